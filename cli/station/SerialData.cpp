/*
 * Turns a serial format string into a TSerialField, renders one value's text into the bytes that
 * field describes, and reads and writes CSV text. ParseSerialFormat comes first: its result steers
 * both RenderSerial and MaxSerialBytes, which therefore have to agree on widths. Values stay text
 * until RenderSerial checks them. Bad formats, values and CSV contents are thrown as TSerialError,
 * a CSV file that cannot be opened as TFileError.
 */
#include "cli/station/SerialData.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "files/FileError.h"
#include "port/Lang.h"

namespace {

// An ASCII decimal field holds at most the digits of a 64-bit number.
constexpr int MaxDecimalWidth = 20;
// The longest number a u32 or pattern field takes: 4294967295.
constexpr uint32_t MaxNumberDigits = 10;

// The length limit keeps the sum below 10^10, so the 64-bit n cannot overflow before the range
// check. "4294967296" fails that check, and an eleven-character "00000000001" fails on length
// alone. On failure v is left untouched.
bool ParseU32(const std::string& text, uint32_t& v) {
    if (text.empty() || text.size() > MaxNumberDigits) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFull) return false;
    v = static_cast<uint32_t>(n);
    return true;
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

TSerialField ParseSerialFormat(const std::string& form) {
    TSerialField f;
    // Relies on a default-constructed TSerialField already meaning u32le.
    if (form == "u32le") return f;
    if (form == "u32be") {
        f.kind = TSerialKind::U32Be;
        return f;
    }
    if (form.compare(0, 4, "dec:") == 0) {
        const std::string w = form.substr(4);
        // The digit and length tests run first, so std::stoi sees only one or two digits and
        // cannot throw.
        if (!AllDigits(w) || w.size() > 2 || std::stoi(w) < 1 || std::stoi(w) > MaxDecimalWidth)
            throw TSerialError(
                TrF("dec:W takes a width of 1 to {0} digits: {1}", MaxDecimalWidth, form));
        f.kind = TSerialKind::Decimal;
        f.width = std::stoi(w);
        return f;
    }
    // Any other text is a pattern. Literal characters go through `into`, to the prefix until the
    // number is found and to the suffix after it: "SN-%06u/A" gives prefix "SN-", zeroPad, width 6
    // and suffix "/A".
    f.kind = TSerialKind::Pattern;
    bool seen = false;
    std::string* into = &f.prefix;
    for (size_t i = 0; i < form.size(); ++i) {
        const char c = form[i];
        if (c != '%') {
            *into += c;
            continue;
        }
        // Tested before `seen`, so %% is allowed on either side of the number.
        if (i + 1 < form.size() && form[i + 1] == '%') {
            *into += '%';
            ++i;
            continue;
        }
        if (seen) throw TSerialError(TrF("the format holds more than one %u: {0}", form));
        size_t j = i + 1;
        // Only the first 0 is the flag; later zeros count as width digits.
        if (j < form.size() && form[j] == '0') {
            f.zeroPad = true;
            ++j;
        }
        std::string width;
        while (j < form.size() && std::isdigit(static_cast<unsigned char>(form[j])))
            width += form[j++];
        if (j >= form.size() || (form[j] != 'u' && form[j] != 'd'))
            throw TSerialError(
                TrF("the format must be u32le, u32be, dec:W or text with one %u (flag 0 and a "
                    "width allowed, %% for a %): {0}",
                    form));
        if (width.size() > 2 || (!width.empty() && std::stoi(width) > MaxDecimalWidth))
            throw TSerialError(TrF("the width of %u is at most {0}: {1}", MaxDecimalWidth, form));
        f.width = width.empty() ? 0 : std::stoi(width);
        seen = true;
        into = &f.suffix;
        // Leaves i on the u or d; the loop's own increment steps past it.
        i = j;
    }
    if (!seen)
        throw TSerialError(
            TrF("the format must be u32le, u32be, dec:W or text with one %u: {0}", form));
    return f;
}

std::vector<uint8_t> RenderSerial(const TSerialField& field, const std::string& value) {
    std::vector<uint8_t> out;
    if (field.kind == TSerialKind::Decimal) {
        // The length test also keeps the unsigned subtraction below from wrapping. The digits are
        // never converted, so values beyond 32 bits fit; "42" in dec:5 becomes "00042".
        if (!AllDigits(value) || value.size() > static_cast<size_t>(field.width))
            throw TSerialError(
                TrF("'{0}' is no number of at most {1} digits (dec:{1})", value, field.width));
        out.assign(static_cast<size_t>(field.width) - value.size(), '0');
        out.insert(out.end(), value.begin(), value.end());
        return out;
    }
    uint32_t v = 0;
    if (!ParseU32(value, v))
        throw TSerialError(TrF("'{0}' is no number of 0 to 4294967295", value));
    switch (field.kind) {
        case TSerialKind::U32Le:
            // Lowest byte first: 258 gives 02 01 00 00.
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
            return out;
        case TSerialKind::U32Be:
            for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
            return out;
        default:
            break;
    }
    // Leading zeros typed in the value are lost here, and the width is only a minimum: 12345 with
    // %03u keeps all five digits.
    std::string digits = std::to_string(v);
    if (digits.size() < static_cast<size_t>(field.width))
        digits.insert(0, static_cast<size_t>(field.width) - digits.size(),
                      field.zeroPad ? '0' : ' ');
    const std::string text = field.prefix + digits + field.suffix;
    return {text.begin(), text.end()};
}

uint32_t MaxSerialBytes(const TSerialField& field) {
    switch (field.kind) {
        case TSerialKind::U32Le:
        case TSerialKind::U32Be:
            return 4;
        case TSerialKind::Decimal:
            return static_cast<uint32_t>(field.width);
        case TSerialKind::Pattern:
            break;
    }
    // A number may outgrow its width, so at least ten digits are counted: "SN-%06u" can need 3 +
    // 10 = 13 bytes.
    const uint32_t digits =
        field.width > static_cast<int>(MaxNumberDigits) ? field.width : MaxNumberDigits;
    return static_cast<uint32_t>(field.prefix.size() + field.suffix.size()) + digits;
}

TCsvTable ReadCsvFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TFileError(path, Tr("cannot be opened"));
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false, any = false;
    size_t line = 1, rowLine = 1;
    auto endRow = [&] {
        // Blank lines are skipped; `any` keeps a row whose only cell is a quoted empty one.
        if (any || !cell.empty() || !row.empty()) {
            row.push_back(cell);
            lines.push_back(row);
        }
        row.clear();
        cell.clear();
        any = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote must be recognised before a closing one.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // A line break inside quotes belongs to the cell, so only the line count moves;
                // rowLine stays at the row's start for the error message.
                if (c == '\n') ++line;
                cell += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
            any = true;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        } else if (c == '\n') {
            endRow();
            rowLine = ++line;
        } else {
            cell += c;
        }
    }
    if (quoted) throw TSerialError(TrF("{0}:{1}: a quote is not closed", path, rowLine));
    // Takes a last row that has no line break; after a final line break it adds nothing.
    endRow();
    TCsvTable t;
    if (lines.empty()) throw TSerialError(TrF("{0}: the file has no header line", path));
    t.header = lines.front();
    for (size_t k = 1; k < lines.size(); ++k) {
        // k counts data rows from 1, without the header and skipped blank lines, so it can differ
        // from the file's line number.
        if (lines[k].size() != t.header.size())
            throw TSerialError(TrF("{0}: row {1} has {2} columns, the header {3}", path, k,
                                   lines[k].size(), t.header.size()));
        t.rows.push_back(lines[k]);
    }
    return t;
}

// Quotes only values holding a comma, quote, CR or LF, doubling inner quotes as ReadCsvFile
// expects. No line end is appended.
std::string CsvLine(const std::vector<std::string>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += ',';
        const std::string& v = values[i];
        if (v.find_first_of(",\"\r\n") == std::string::npos) {
            line += v;
            continue;
        }
        line += '"';
        for (char c : v) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    return line;
}
