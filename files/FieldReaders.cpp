// Value and field readers of the configuration file and the catalog.
#include "files/FieldReaders.h"

namespace {

bool IsHexFieldChar(char c) {
    return c == ' ' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
           (c >= 'a' && c <= 'f');
}

}  // namespace

int32_t DigitsToInt(const std::string& Line) {
    uint64_t v = 0;
    bool any = false;
    for (char c : Line) {
        if (c < '0' || c > '9') continue;
        any = true;
        if (v <= 0x7FFFFFFF) v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!any || v > 0x7FFFFFFF) return 0;
    return static_cast<int32_t>(v);
}

char KeyValueChar(const std::string& Line) {
    size_t len = Line.size();
    size_t i = 1;  // 1-based
    while (i < len && Line[i - 1] != ' ') ++i;
    while (i < len && Line[i - 1] == ' ') ++i;
    return i <= len ? Line[i - 1] : ' ';
}

uint32_t NextHexField(const std::string& Line, uint32_t& Pos) {
    const size_t len = Line.size();
    size_t p = Pos;
    while (p < len && Line[p - 1] == ' ') ++p;
    uint64_t v = 0;
    bool overflow = false;
    while (p >= 1 && p <= len && IsHexFieldChar(Line[p - 1])) {
        char c = Line[p - 1];
        if (c != ' ' && c != '-') {
            int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            if (v >> 60) overflow = true;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
        ++p;
    }
    if (p >= 1 && p <= len && Line[p - 1] == ';') ++p;
    Pos = static_cast<uint32_t>(p);
    return overflow ? 0 : static_cast<uint32_t>(v);
}

uint32_t NextDecField(const std::string& Line, uint32_t& Pos) {
    const size_t len = Line.size();
    size_t p = Pos;
    while (p < len && Line[p - 1] == ' ') ++p;
    uint64_t v = 0;
    bool overflow = false;
    while (p >= 1 && p <= len && Line[p - 1] >= '0' && Line[p - 1] <= '9') {
        uint64_t d = static_cast<uint64_t>(Line[p - 1] - '0');
        if (v > (UINT64_MAX - d) / 10) overflow = true;
        if (!overflow) v = v * 10 + d;
        ++p;
    }
    if (p >= 1 && p <= len && Line[p - 1] == ';') ++p;
    Pos = static_cast<uint32_t>(p);
    return overflow ? 0 : static_cast<uint32_t>(v);
}

char NextTypeField(const std::string& Line, uint32_t& Pos) {
    const size_t len = Line.size();
    size_t p = Pos;
    while (p < len && Line[p - 1] == ' ') ++p;
    Pos = static_cast<uint32_t>(p);
    char c = p >= 1 && p <= len ? Line[p - 1] : ' ';
    return c == 'S' || c == 'P' ? c : '?';
}
