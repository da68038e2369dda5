// The configuration file: LoadConfig and SaveConfig.
#include "files/ConfigFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/Buffers.h"
#include "files/FieldReaders.h"
#include "files/FileError.h"
#include "files/Settings.h"
#include "files/TextLines.h"
#include "port/Lang.h"

namespace {

// Highest flash length a setting may name: the size of the image and read-back buffers.
constexpr uint32_t FlashLenMax = BufSize;
// Highest erase mode: the last of the four items of the erase radio group.
constexpr int32_t EraseModeMax = 3;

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
    // Nor does it name a GPIO line for either pin.
    Ini.ResetLine.clear();
    Ini.BootLine.clear();
    // Nor a language other than German.
    Ini.Lang = TLang::De;
    int32_t L = -1, T = -1, H = -1, W = -1;
    uint32_t lineNo = 0;
    auto warn = [&](const std::string& line, size_t keyLen, const std::string& why, int64_t used) {
        if (!warnings) return;
        std::string key = line.substr(0, keyLen - 1), value = line.substr(keyLen);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        warnings->push_back(
            TrF("{0}:{1}: {2} \"{3}\" {4}; using {5}", FileName, lineNo, key, value, why, used));
    };
    // A numeric setting: the digits of the line, with a warning when the value is not a plain
    // non-negative decimal number.
    auto number = [&](const std::string& line, size_t keyLen) {
        int32_t v = DigitsToInt(line);
        switch (CheckNumber(line, keyLen)) {
            case TNumberFault::NotANumber:
                warn(line, keyLen, Tr("is not a decimal number"), v);
                break;
            case TNumberFault::Negative:
                warn(line, keyLen, Tr("is negative"), v);
                break;
            case TNumberFault::TooLarge:
                warn(line, keyLen, Tr("is too large"), v);
                break;
            case TNumberFault::None:
                break;
        }
        return v;
    };
    // A baud rate: one that reads as 0 (no digits, 0, or too large) cannot set up the port, and
    // the port would be blamed for it. It keeps the rate there was (the built-in default when
    // the settings were fresh), with a warning; other values as `number` reads them.
    auto baud = [&](const std::string& line, size_t keyLen, int32_t& field) {
        if (DigitsToInt(line) == 0)
            warn(line, keyLen, Tr("is no baud rate"), field);
        else
            field = number(line, keyLen);
    };
    std::string_view raw;
    while (in.Next(raw)) {
        ++lineNo;
        std::string line = LineToUtf8(raw);
        if (StartsWith(line, "BAUD ")) baud(line, 5, Ini.BaudNum);
        if (StartsWith(line, "LABER ")) baud(line, 6, Ini.LaberBaud);
        if (StartsWith(line, "FLASH ")) Ini.Flash = static_cast<uint32_t>(number(line, 6));
        if (StartsWith(line, "FLENG ")) {
            // The flash length bounds the binary loader and the blank check: a length of 0,
            // or one that is no number, would make every image "too large for this chip".
            // Such a value keeps the length there was; one beyond the buffers is cut.
            const TNumberFault fault = CheckNumber(line, 6);
            const int32_t v = DigitsToInt(line);
            if (fault != TNumberFault::None || v == 0)
                warn(line, 6, TrF("is no flash length (1 to {0})", FlashLenMax), Ini.FlashLen);
            else if (static_cast<uint32_t>(v) > FlashLenMax)
                warn(line, 6, TrF("is out of range (1 to {0})", FlashLenMax),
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
                warn(line, 7, Tr("is out of range (0 to 3)"), Ini.Entsperr = EraseModeMax);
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
        if (StartsWith(line, "RSTLINE ")) {
            Ini.ResetLine = TextValue(line);
            continue;
        }
        if (StartsWith(line, "LANG ")) {
            // The word after the key, wherever it starts (written at column 9 as every key).
            std::string value = line.substr(5);
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of(" \t") + 1);
            if (auto lang = ParseLang(value))
                Ini.Lang = *lang;
            else if (warnings)
                warnings->push_back(TrF("{0}:{1}: LANG \"{2}\" is no language (de, en); using de",
                                        FileName, lineNo, value));
            continue;
        }
        if (StartsWith(line, "BT0LINE ")) {
            Ini.BootLine = TextValue(line);
            continue;
        }
        if (StartsWith(line, "PORTDEV ")) {
            // A path is a path: nothing in it counts as another key.
            Ini.ComPath = TextValue(line);
            continue;
        }
        if (line.find("COMSCAN") != std::string::npos) Ini.iScan = DigitsToInt(line) != 0;
        if (StartsWith(line, "FAST ")) Ini.Fast = DigitsToInt(line) != 0;
        if (StartsWith(line, "CHIPCRC ")) Ini.ChipCrc = DigitsToInt(line) != 0;
        if (StartsWith(line, "TURBO ")) Ini.Turbo = DigitsToInt(line) != 0;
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
    if (Ini.Turbo) PutLine(f, FileName, "TURBO", "1");
    if (Ini.BinAdresse != 0 && Ini.BinAdresse != Ini.Flash)
        PutLine(f, FileName, "BINADR", std::to_string(Ini.BinAdresse));
    if (!Ini.ResetLine.empty()) PutLine(f, FileName, "RSTLINE", Ini.ResetLine);
    if (!Ini.BootLine.empty()) PutLine(f, FileName, "BT0LINE", Ini.BootLine);
    if (Ini.Lang != TLang::De) PutLine(f, FileName, "LANG", LangCode(Ini.Lang));
    if (std::fflush(f) != 0) {
        int e = errno;
        std::fclose(f);
        throw TFileError(FileName, std::strerror(e));
    }
    if (std::fclose(f) != 0) ThrowFileError(FileName);
}
