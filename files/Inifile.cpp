// Settings record, target catalog, buffers and the configuration file.
#include "files/Inifile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/HexText.h"
#include "files/TextLines.h"

TIniRec Ini;
std::array<TTargetRec, TargetCount> Targets;
int32_t TargetMax = 0;
uint8_t ImageBuf[BufSize];
uint8_t ReadBuf[BufSize];
uint32_t ReadBase = 0;

namespace {

// Only the first this many characters of a configuration or catalog line count, as in the
// image readers: no valid line is longer than a path, and a file that is one huge line must
// not be held in memory whole.
constexpr size_t SettingsLineLimit = 4096;

// Highest flash length a setting may name: the size of the image and read-back buffers.
constexpr uint32_t FlashLenMax = BufSize;
// Highest erase mode: the last of the four items of the erase radio group.
constexpr int32_t EraseModeMax = 3;

// Fills ImageBuf with 0xFF before the first use (the window does it at start-up; this also
// covers hosts that load an image without further set-up).
struct TBufInit {
    TBufInit() { std::memset(ImageBuf, 0xFF, sizeof ImageBuf); }
} BufInit;

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The value of a text setting: the line without its first 7 characters, then without the
// blanks in front. Characters, not bytes: a multi-byte UTF-8 character counts once.
std::string TextValue(const std::string& line) {
    size_t i = 0;
    for (int n = 0; n < 7 && i < line.size(); ++n) {
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
    }
    while (i < line.size() && line[i] == ' ') ++i;
    return line.substr(i);
}

bool IsHexFieldChar(char c) {
    return c == ' ' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
           (c >= 'a' && c <= 'f');
}

// What is wrong with the number after a key, if anything.
enum class TNumberFault { None, NotANumber, Negative, TooLarge };

TNumberFault CheckNumber(const std::string& line, size_t keyLen) {
    size_t b = keyLen, e = line.size();
    while (b < e && line[b] == ' ') ++b;
    while (e > b && line[e - 1] == ' ') --e;
    bool negative = b < e && line[b] == '-';
    if (negative) ++b;
    if (b == e) return TNumberFault::NotANumber;
    uint64_t v = 0;
    for (size_t i = b; i < e; ++i) {
        if (line[i] < '0' || line[i] > '9') return TNumberFault::NotANumber;
        if (v <= 0x7FFFFFFF) v = v * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    if (negative && v != 0) return TNumberFault::Negative;
    if (v > 0x7FFFFFFF) return TNumberFault::TooLarge;
    return TNumberFault::None;
}

// The PAGETYP value as the CP1252 character it stands for: the first character after the key
// (a blank when there is none), decoded from UTF-8; '?' for one that CP1252 cannot hold.
char PageTypValue(const std::string& line) {
    size_t len = line.size();
    size_t i = 1;  // 1-based, as KeyValueChar counts
    while (i < len && line[i - 1] != ' ') ++i;
    while (i < len && line[i - 1] == ' ') ++i;
    if (i > len) return ' ';
    return Utf8CharToCp1252(line, i - 1);
}

void PutLine(std::FILE* f, const std::string& FileName, const char* key, const std::string& value) {
    std::string line = key;
    line.resize(8, ' ');
    line += value;
    line += "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) {
        int e = errno;
        std::fclose(f);
        throw TFileError(FileName, std::strerror(e));
    }
}

}  // namespace

void SetIniDefaults(int32_t left, int32_t top, int32_t height, int32_t width) {
    Ini = TIniRec{};
    Ini.BaudNum = 28800;
    Ini.LaberBaud = 9600;
    Ini.ComNum = 1;
    Ini.ResetNum = 1;
    Ini.BootNum = DefaultBootNum;
    Ini.ChipName = "STM32F???";
    Ini.Flash = 0x08000000;
    Ini.FlashLen = 0x40000;
    Ini.PageNum = 1;
    Ini.PageTyp = 'P';
    Ini.iLeft = left;
    Ini.iTop = top;
    Ini.iHeight = height;
    Ini.iWidth = width;
}

// The state right after the window's start-up defaults: Ini with its defaults, an empty
// catalog, ImageBuf erased (0xFF), ReadBuf zero and ReadBase 0.
void ResetGlobals() {
    SetIniDefaults();
    for (auto& t : Targets) t = TTargetRec{};
    TargetMax = 0;
    std::memset(ImageBuf, 0xFF, sizeof ImageBuf);
    std::memset(ReadBuf, 0, sizeof ReadBuf);
    ReadBase = 0;
}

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

bool LoadConfig(const std::string& FileName, std::vector<std::string>* warnings) {
    if (FileName.empty()) return false;
    // Open first: a file that cannot be opened leaves the settings as they were.
    TLineReader in(FileName, SettingsLineLimit);
    Ini.ChipName.clear();
    Ini.Inifilename.clear();
    // A file without a typed port path names its port by number.
    Ini.ComPath.clear();
    // The address of a binary image goes with the image file the configuration names.
    Ini.BinAdresse = 0;
    int32_t L = -1, T = -1, H = -1, W = -1;
    uint32_t lineNo = 0;
    auto warn = [&](const std::string& line, size_t keyLen, const std::string& why, int64_t used) {
        if (!warnings) return;
        std::string key = line.substr(0, keyLen - 1), value = line.substr(keyLen);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        warnings->push_back(FileName + ":" + std::to_string(lineNo) + ": " + key + " \"" + value +
                            "\" " + why + "; using " + std::to_string(used));
    };
    // A numeric setting: the digits of the line, with a warning when the value is not a plain
    // non-negative decimal number.
    auto number = [&](const std::string& line, size_t keyLen) {
        int32_t v = DigitsToInt(line);
        switch (CheckNumber(line, keyLen)) {
            case TNumberFault::NotANumber:
                warn(line, keyLen, "is not a decimal number", v);
                break;
            case TNumberFault::Negative:
                warn(line, keyLen, "is negative", v);
                break;
            case TNumberFault::TooLarge:
                warn(line, keyLen, "is too large", v);
                break;
            case TNumberFault::None:
                break;
        }
        return v;
    };
    std::string_view raw;
    while (in.Next(raw)) {
        ++lineNo;
        std::string line = LineToUtf8(raw);
        if (StartsWith(line, "BAUD ")) Ini.BaudNum = number(line, 5);
        if (StartsWith(line, "LABER ")) Ini.LaberBaud = number(line, 6);
        if (StartsWith(line, "FLASH ")) Ini.Flash = static_cast<uint32_t>(number(line, 6));
        if (StartsWith(line, "FLENG ")) {
            // The flash length bounds the binary loader and the blank check: a length of 0,
            // or one that is no number, would make every image "too large for this chip".
            // Such a value keeps the length there was; one beyond the buffers is cut.
            const TNumberFault fault = CheckNumber(line, 6);
            const int32_t v = DigitsToInt(line);
            if (fault != TNumberFault::None || v == 0)
                warn(line, 6, "is no flash length (1 to " + std::to_string(FlashLenMax) + ")",
                     Ini.FlashLen);
            else if (static_cast<uint32_t>(v) > FlashLenMax)
                warn(line, 6, "is out of range (1 to " + std::to_string(FlashLenMax) + ")",
                     Ini.FlashLen = FlashLenMax);
            else
                Ini.FlashLen = static_cast<uint32_t>(v);
        }
        if (StartsWith(line, "PAGES ")) Ini.PageNum = number(line, 6);
        if (StartsWith(line, "PAGETYP ")) Ini.PageTyp = PageTypValue(line);
        if (StartsWith(line, "COM ")) Ini.ComNum = number(line, 4);
        if (StartsWith(line, "RESET ")) Ini.ResetNum = number(line, 6);
        if (StartsWith(line, "BOOT ")) Ini.BootNum = number(line, 5);
        if (StartsWith(line, "APSTART ")) Ini.Appstart = number(line, 8);
        if (StartsWith(line, "UNLOCK ")) {
            // The erase mode is an item of the erase radio group; a higher index selects its
            // last item, as the group itself does.
            Ini.Entsperr = number(line, 7);
            if (Ini.Entsperr > EraseModeMax)
                warn(line, 7, "is out of range (0 to 3)", Ini.Entsperr = EraseModeMax);
        }
        if (StartsWith(line, "SCRNPL ")) L = DigitsToInt(line);
        if (StartsWith(line, "SCRNPT ")) T = DigitsToInt(line);
        if (StartsWith(line, "SCRNPH ")) H = DigitsToInt(line);
        if (StartsWith(line, "SCRNPW ")) W = DigitsToInt(line);
        if (StartsWith(line, "CHIPNAM ")) {
            line = TextValue(line);
            Ini.ChipName = line;
        }
        if (StartsWith(line, "INI ")) {
            line = TextValue(line);
            Ini.Inifilename = line;
        }
        if (StartsWith(line, "HEX ")) {
            line = TextValue(line);
            Ini.Hexfilename = line;
        }
        if (StartsWith(line, "PORTDEV ")) {
            // A path is a path: nothing in it counts as another key.
            Ini.ComPath = TextValue(line);
            continue;
        }
        if (line.find("COMSCAN") != std::string::npos) Ini.iScan = DigitsToInt(line) != 0;
        if (StartsWith(line, "FAST ")) Ini.Fast = DigitsToInt(line) != 0;
        if (StartsWith(line, "CHIPCRC ")) Ini.ChipCrc = DigitsToInt(line) != 0;
        if (StartsWith(line, "BINADR ")) Ini.BinAdresse = static_cast<uint32_t>(number(line, 7));
    }
    if (L >= 0 && T > 0 && H >= 0 && W > 0) {
        Ini.iLeft = L;
        Ini.iTop = T;
        Ini.iHeight = H;
        Ini.iWidth = W;
    }
    return true;
}

void SaveConfig(const std::string& FileName) {
    if (FileName.empty()) return;
    std::FILE* f = std::fopen(FileName.c_str(), "wb");
    if (!f) ThrowFileError(FileName);
    auto num = [](int64_t v) { return std::to_string(v); };
    PutLine(f, FileName, "BAUD", num(Ini.BaudNum));
    PutLine(f, FileName, "COM", num(Ini.ComNum));
    PutLine(f, FileName, "RESET", num(Ini.ResetNum));
    PutLine(f, FileName, "BOOT", num(Ini.BootNum));
    PutLine(f, FileName, "APSTART", num(Ini.Appstart));
    PutLine(f, FileName, "UNLOCK", num(Ini.Entsperr));
    PutLine(f, FileName, "CHIPNAM", Ini.ChipName);
    PutLine(f, FileName, "FLASH", num(Ini.Flash));
    PutLine(f, FileName, "FLENG", num(Ini.FlashLen));
    PutLine(f, FileName, "PAGES", num(Ini.PageNum));
    PutLine(f, FileName, "PAGETYP", Cp1252ToUtf8(static_cast<unsigned char>(Ini.PageTyp)));
    PutLine(f, FileName, "INI", Ini.Inifilename);
    PutLine(f, FileName, "HEX", Ini.Hexfilename);
    PutLine(f, FileName, "LABER", num(Ini.LaberBaud));
    PutLine(f, FileName, "SCRNPL", num(Ini.iLeft));
    PutLine(f, FileName, "SCRNPT", num(Ini.iTop));
    PutLine(f, FileName, "SCRNPH", num(Ini.iHeight));
    PutLine(f, FileName, "SCRNPW", num(Ini.iWidth));
    PutLine(f, FileName, "COMSCAN", Ini.iScan ? "1" : "0");
    if (Ini.Fast) PutLine(f, FileName, "FAST", "1");
    if (!Ini.ComPath.empty()) PutLine(f, FileName, "PORTDEV", Ini.ComPath);
    if (Ini.ChipCrc) PutLine(f, FileName, "CHIPCRC", "1");
    if (Ini.BinAdresse != 0 && Ini.BinAdresse != Ini.Flash)
        PutLine(f, FileName, "BINADR", num(Ini.BinAdresse));
    if (std::fflush(f) != 0) {
        int e = errno;
        std::fclose(f);
        throw TFileError(FileName, std::strerror(e));
    }
    if (std::fclose(f) != 0) ThrowFileError(FileName);
}

std::string TargetListText(const TTargetRec& t) {
    uint32_t k = (t.FlEnde - t.Flash + 1u) / 1024u;
    char flash[16];
    std::snprintf(flash, sizeof flash, "%08X", static_cast<unsigned>(t.Flash));
    return t.Name + " (" + std::to_string(k) + " K Flash ab $" + flash + ") " +
           std::to_string(t.PageNum) + " " + std::string(1, t.PageTyp);
}

void LoadTargets(const std::string& FileName, std::vector<std::string>& ChipList,
                 std::vector<std::string>* warnings) {
    for (auto& t : Targets) t = TTargetRec{};
    TargetMax = 0;
    TLineReader in(FileName, SettingsLineLimit);
    int i = 0;
    uint32_t lineNo = 0;
    std::string_view raw;
    while (in.Next(raw)) {
        ++lineNo;
        // Entries past the last table slot are ignored (the rest of the file is still read,
        // so a read error still surfaces).
        if (i >= TargetCount) continue;
        if (raw.empty() || raw[0] == ';') continue;
        std::string line = LineToUtf8(raw);
        const size_t len = line.size();
        size_t p = 1;
        while (p < len && line[p - 1] != ';') ++p;
        if (!(p < len && line[p - 1] == ';')) continue;
        TTargetRec& t = Targets[i];
        t.Name = line.substr(0, p - 1);
        uint32_t pos = static_cast<uint32_t>(p + 1);
        t.PID = NextHexField(line, pos);
        t.Flash = NextHexField(line, pos);
        t.SecLen = NextHexField(line, pos);
        t.FlEnde = NextHexField(line, pos);
        t.Opts = NextHexField(line, pos);
        t.PageNum = static_cast<int32_t>(NextDecField(line, pos));
        t.PageTyp = NextTypeField(line, pos);
        // Such an entry would give a flash length that wraps around (a blank check of
        // nothing, a read-out of the whole buffer).
        if (t.FlEnde < t.Flash) {
            if (warnings)
                warnings->push_back(FileName + ":" + std::to_string(lineNo) + ": " + t.Name +
                                    ": the flash end " + Hex8(t.FlEnde) +
                                    " lies before its start " + Hex8(t.Flash) +
                                    "; the line is skipped");
            t = TTargetRec{};
            continue;
        }
        ChipList.push_back(TargetListText(t));
        TargetMax = i;
        ++i;
    }
}

void TakeTarget(const TTargetRec& t) {
    Ini.ChipName = t.Name;
    Ini.Flash = t.Flash;
    // The byte count (the read-out field shows the last offset, one less).
    Ini.FlashLen = t.FlEnde - t.Flash + 1;
    Ini.PageNum = t.PageNum;
    Ini.PageTyp = t.PageTyp;
}
