#include "cli/CliCommon.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli/CliInput.h"
#include "cli/CliLines.h"
#include "cli/station/ImageDigest.h"
#include "files/Inifile.h"
#include "files/Places.h"
#include "files/SettingsPlace.h"
#include "port/HexText.h"
#include "port/PortDiscovery.h"
#include "port/PortNames.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"

namespace fs = std::filesystem;

std::string ProgramDir() {
    return ProgramFolder();
}

namespace {

// Rates a serial port can be asked for: the slowest standard rate up to the fastest
// USB-serial adapters (FT232H and FT4232H make 12 Mbaud).
constexpr uint64_t MinBaud = 110;
constexpr uint64_t MaxBaud = 12000000;
// The port number of the start-up defaults, which a first start writes into default.cfp.
constexpr int32_t DefaultComNum = 1;
// The reset line of the start-up defaults: "DTR hi".
constexpr int32_t DefaultResetNum = 1;

// An option given with an empty value is a mistake, never "use the default".
const CLI::Validator NotEmpty(
    [](std::string& v) { return v.empty() ? std::string("must not be empty") : std::string(); }, "",
    "not empty");

// The port number ranges of the table, adjacent ones joined: "1-96 or 100-999".
std::string PortRanges() {
    std::vector<std::pair<int, int>> joined;
    for (const TPortRange& r : PortTable()) {
        if (!joined.empty() && joined.back().second + 1 == r.first)
            joined.back().second = r.last;
        else
            joined.push_back({r.first, r.last});
    }
    std::string text;
    for (size_t i = 0; i < joined.size(); ++i) {
        if (i) text += i + 1 == joined.size() ? " or " : ", ";
        text += std::to_string(joined[i].first) + "-" + std::to_string(joined[i].second);
    }
    return text;
}

bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --port: a number of the table ("COM 33" and "COM33" too) or a path. A path that is not there
// fails when the port is opened, as a number whose device is not there does (exit status 1).
const CLI::Validator PortValue(
    [](std::string& v) -> std::string {
        if (v.empty()) return "must not be empty";
        std::string t = v;
        if (t.size() > 3 && (t.compare(0, 3, "COM") == 0 || t.compare(0, 3, "com") == 0)) {
            t = t.substr(3);
            t.erase(0, t.find_first_not_of(' '));
            if (!AllDigits(t)) t = v;
        }
        if (AllDigits(t)) {
            if (t.size() > 4 || PortDeviceName(std::stoi(t)).empty())
                return "must be a port number " +
                       (PortTable().empty() ? std::string("(COM n)")
                                            : PortRanges() + " (kolibra-cli ports --table)") +
                       " or a device path: " + v;
            v = t;
            return {};
        }
        return {};
    },
    "", "port");

const CLI::Validator BaudValue(
    [](std::string& v) -> std::string {
        const std::string range =
            "must be " + std::to_string(MinBaud) + "-" + std::to_string(MaxBaud) + " baud: " + v;
        if (!AllDigits(v) || v.size() > 9) return range;
        const uint64_t b = std::stoull(v);
        return b < MinBaud || b > MaxBaud ? range : std::string();
    },
    "", "baud");

}  // namespace

const CLI::Validator& ExpectSha256Value() {
    static const CLI::Validator v(
        [](std::string& s) {
            return IsSha256Text(s) ? std::string() : "must be 64 hex digits (a SHA-256): " + s;
        },
        "HEX", "sha256");
    return v;
}

const CLI::Validator& NotEmptyValue() {
    return NotEmpty;
}

void AddSettingsOptions(CLI::App* cmd, TCliOptions& o) {
    cmd->add_option("--config", o.config,
                    "configuration file (default: the window's default.cfp when it exists, "
                    "else the start-up defaults)")
        ->check(NotEmpty);
    cmd->add_flag("--no-config", o.noConfig, "start from the defaults, read no configuration file");
    cmd->add_option("--flash", o.flash,
                    "flash start address, 0x hex, decimal, K or M (default: the chip's, "
                    "0x08000000)")
        ->check(NotEmpty);
    cmd->add_option("--flash-len", o.flashLen,
                    "flash length, 0x hex, decimal, K or M, e.g. 128K (default: the chip's as "
                    "--chip or the configuration names it, else as the chip itself tells)")
        ->check(NotEmpty);
}

void AddFormatOption(CLI::App* cmd, TCliOptions& o) {
    cmd->add_option("--format", o.format,
                    "read the image file as Intel HEX, S-records, binary or ELF whatever its name "
                    "(default: by extension: .hex .ihex .ihx / .s19 .s28 .s37 .srec .mot .s / "
                    ".bin / .elf .axf)")
        ->check(CLI::IsMember({"hex", "srec", "bin", "elf"}));
    cmd->add_flag("--srec-without-end", o.srecWithoutEnd,
                  "load an S-record file that has no S7/S8/S9 end record or S5/S6 count (for "
                  "a tool that writes none; without it such a file counts as cut short)");
    cmd->add_option("--address", o.address,
                    "binary image: the chip address where it begins, 0x08004000, or +OFFSET from "
                    "the flash start, +16K (default: the flash start); refused for Intel HEX, "
                    "S-records and ELF, which carry their own addresses")
        ->check(NotEmpty);
}

namespace {

const char* FormatText(TImageFormat f) {
    switch (f) {
        case TImageFormat::IntelHex:
            return "Intel HEX";
        case TImageFormat::SRecord:
            return "S-records";
        case TImageFormat::Elf:
            return "ELF";
        case TImageFormat::Binary:
        case TImageFormat::Unknown:
            break;
    }
    return "no binary image";
}

// Whether the settings name the chip (its flash end is known before the chip is asked).
bool FlashNamed(const TCliOptions& o) {
    return !o.chip.empty() || !o.flashLen.empty() ||
           (!Ini.Inifilename.empty() && !Ini.ChipName.empty() && Ini.ChipName != "STM32F???");
}

std::string FlashRange() {
    return Ini.ChipName + " has " + SizeText(FlashBytes()) + " ($" + Hex8(Ini.Flash) + " to $" +
           Hex8(Ini.Flash + FlashBytes() - 1) + ")";
}

}  // namespace

void CheckImageFormat(const std::string& file, const TCliOptions& o, const std::string& shown) {
    const std::string& name = shown.empty() ? file : shown;
    if (o.format == "bin" && file != "-") {
        // Raw bytes of an ELF file are no program: they would be written, "verified" and fail
        // to start. The text of a HEX or S-record file neither.
        if (StartsWithElfHeader(file))
            throw TUsageError(name + ": this is an ELF file; drop --format or use --format elf");
        if (!o.force) switch (TextImageFormat(file)) {
                case TImageFormat::IntelHex:
                    throw TUsageError(name +
                                      ": this is Intel HEX text, which --format bin would write "
                                      "into the flash as it stands; use --format hex (or --force "
                                      "if it really is a binary image)");
                case TImageFormat::SRecord:
                    throw TUsageError(name +
                                      ": this is S-record text, which --format bin would write "
                                      "into the flash as it stands; use --format srec (or --force "
                                      "if it really is a binary image)");
                default:
                    break;
            }
    }
    if (o.address.empty()) return;
    const TImageFormat format = o.format.empty() ? ImageFormatOf(file) : ImageFormatOption(o);
    if (format != TImageFormat::Binary)
        throw TUsageError("--address places a binary image (.bin or --format bin); " + name +
                          " is " + FormatText(format) +
                          (format == TImageFormat::Unknown
                               ? ""
                               : ", which carries its own addresses: drop --address"));
    const std::string given = "--address " + o.address + " ($" + Hex8(Ini.BinAdresse) + ")";
    switch (CheckBinaryAddress(Ini.BinAdresse)) {
        case TBinaryAddressFault::None:
            return;
        case TBinaryAddressFault::BelowFlash:
            throw TUsageError(given + " lies below the flash start $" + Hex8(Ini.Flash));
        case TBinaryAddressFault::NotAligned:
            throw TUsageError(given + " is not a multiple of 4 (Write Memory writes whole words)");
        case TBinaryAddressFault::BeyondFlash:
            break;
    }
    // Without a named chip the flash end comes from the chip later; the buffer bounds it now.
    if (!FlashNamed(o)) {
        if (uint64_t{Ini.BinAdresse} < uint64_t{Ini.Flash} + BufSize) return;
        throw TUsageError(given +
                          " lies beyond the 2 MiB an image can reach from the flash "
                          "start $" +
                          Hex8(Ini.Flash));
    }
    throw TUsageError(given + " lies at or beyond the flash end: " + FlashRange());
}

std::string BinaryBeyondFlash(const std::string& file, const TCliOptions& o) {
    const TImageFormat format = o.format.empty() ? ImageFormatOf(file) : ImageFormatOption(o);
    if (format != TImageFormat::Binary) return {};
    std::error_code ec;
    const uint64_t size = fs::file_size(file, ec);
    if (ec || size == 0) return {};
    const uint64_t end = uint64_t{Ini.Flash} + BinaryOffset() + size;  // one past the last byte
    if (end <= uint64_t{Ini.Flash} + FlashBytes()) return {};
    return "the image (" + std::to_string(size) + " bytes from $" +
           Hex8(Ini.Flash + BinaryOffset()) + ") ends at $" + Hex8(static_cast<uint32_t>(end - 1)) +
           ", beyond the flash end: " + FlashRange() + "; nothing was written";
}

TImageFormat ImageFormatOption(const TCliOptions& o) {
    if (o.format == "hex") return TImageFormat::IntelHex;
    if (o.format == "srec") return TImageFormat::SRecord;
    if (o.format == "bin") return TImageFormat::Binary;
    if (o.format == "elf") return TImageFormat::Elf;
    return TImageFormat::Unknown;
}

void AddPortOptions(CLI::App* cmd, TCliOptions& o, bool chipOptions) {
    AddSettingsOptions(cmd, o);
    // Given more than once, the command runs on every port at the same time (a batch).
    cmd->add_option("--port", o.ports,
                    "port number (COM n" + (PortTable().empty() ? "" : ", " + PortRanges()) +
                        ") or device path (default: the configuration's, else the only "
                        "USB-serial adapter); more than one: the same command on every board")
        ->allow_extra_args(false)
        ->check(PortValue)
        ->each([&o](const std::string& port) {
            if (o.port.empty()) o.port = port;
        });
    cmd->add_option("--baud", o.baud,
                    "baud rate for programming, " + std::to_string(MinBaud) + "-" +
                        std::to_string(MaxBaud) + " (default: the configuration's, else " +
                        std::to_string(CliDefaultBaud) + ")")
        ->check(BaudValue);
    cmd->add_option("--reset", o.reset,
                    "reset line: aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" or 0-4 "
                    "(default: the configuration's, \"DTR hi\")")
        ->check(NotEmpty);
    cmd->add_option("--boot", o.boot,
                    "boot-mode line: aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" or 0-4 "
                    "(default: the configuration's, no line)")
        ->check(NotEmpty);
    AddLineOptions(cmd, o);
    if (chipOptions) {
        cmd->add_option("--erase-mode", o.eraseMode,
                        "erase mode: all (0, bulk erase), unprotect-all (1, remove the "
                        "protection, then bulk erase), pages (2, page by page with Extended "
                        "Erase; a bootloader below 3.0, which has only Erase, erases the whole "
                        "chip), unprotect-pages (3) (default: the configuration's, all)")
            ->check(NotEmpty);
        cmd->add_option("--chip", o.chip,
                        "catalog entry by name (STM32F10x-MD; an x of the name stands for any "
                        "letter or digit: STM32F103C8), by order code (STM32F103RBT6: the "
                        "family's entry of the flash size its letter gives) or product ID "
                        "(0x410); kolibra-cli chips lists them (default: the configuration's "
                        "chip, else the chip's own)")
            ->check(NotEmpty);
        cmd->add_flag("--force", o.force,
                      "run although the chip's product ID is not the one of the chip named (by "
                      "--chip or the configuration file; without it such a command stops "
                      "before it erases or writes); with --format bin, write a file whose first "
                      "line reads as Intel HEX or S-record text as it stands");
        cmd->add_option("--appstart", o.appstart,
                        "1: start the application afterwards, 0: stay in the bootloader "
                        "(default: the configuration's, 0)")
            ->check(NotEmpty);
    }
    cmd->add_flag("--quiet", o.quiet, "print only the final text (default: phase texts)");
    cmd->add_flag("--verbose", o.verbose, "print every block's text too (default: phase texts)");
}

TOutputMode OutputMode(const TCliOptions& o) {
    const int chosen = int{o.quiet} + int{o.verbose} + int{o.json};
    if (chosen > 1) throw TUsageError("choose one of --quiet, --verbose and --json");
    if (o.json) return TOutputMode::Json;
    if (o.quiet) return TOutputMode::Quiet;
    if (o.verbose) return TOutputMode::Verbose;
    return TOutputMode::Normal;
}

uint32_t ParseNumber(const std::string& text, const char* what) {
    std::string t = text;
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t = t.substr(2);
    }
    if (t.empty()) throw TUsageError(std::string("invalid ") + what + ": " + text);
    uint64_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            throw TUsageError(std::string("invalid ") + what + ": " + text);
        v = v * base + d;
        if (v > 0xFFFFFFFFull) throw TUsageError(std::string(what) + " too large: " + text);
    }
    return static_cast<uint32_t>(v);
}

namespace {

const char* const kLineItems[] = {"aus", "DTR hi", "DTR lo", "RTS hi", "RTS lo"};

TLineOption LineOption(const std::string& text, const char* what) {
    for (int i = 0; i < 5; ++i) {
        std::string a = text, b = kLineItems[i];
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        if (a == b) return static_cast<TLineOption>(i);
    }
    uint32_t v = 5;
    try {
        v = ParseNumber(text, what);
    } catch (const TUsageError&) {
    }
    if (v > 4) {
        // "dtr" is half of two items: name both, quoted as the shell needs them.
        std::vector<std::string> near;
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        for (const char* item : kLineItems) {
            std::string l = item;
            std::transform(l.begin(), l.end(), l.begin(), ::tolower);
            if (!lower.empty() && l.find(lower) != std::string::npos)
                near.push_back("\"" + std::string(item) + "\"");
        }
        std::string hint;
        for (size_t i = 0; i < near.size(); ++i)
            hint += (i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ") + near[i];
        if (!hint.empty()) hint += "?";
        throw TUsageError(std::string(what) +
                          " must be aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" "
                          "(quoted) or 0-4: " +
                          text + hint);
    }
    return static_cast<TLineOption>(v);
}

// The erase modes by name, in the order of the chip page's "Lösch-Modus" items.
const char* const kEraseModes[] = {"all", "unprotect-all", "pages", "unprotect-pages"};

TEraseMode EraseModeOption(const std::string& text) {
    for (int i = 0; i < 4; ++i)
        if (text == kEraseModes[i]) return static_cast<TEraseMode>(i);
    uint32_t m = 4;
    try {
        m = ParseNumber(text, "--erase-mode");
    } catch (const TUsageError&) {
    }
    if (m > 3)
        throw TUsageError(
            "--erase-mode must be all, unprotect-all, pages, unprotect-pages or "
            "0-3: " +
            text);
    return static_cast<TEraseMode>(m);
}

bool IsNumber(const std::string& s) {
    return AllDigits(s);
}

void TakeCatalogEntry(const std::string& chip) {
    const int found = FindCatalogEntry(chip);
    if (found < 0)
        throw TUsageError(
            "unknown chip '" + chip + "'" + DidYouMean(ClosestChipNames(chip)) +
            " (kolibra-cli chips lists the catalog; without --chip the chip is identified)");
    TakeTarget(Targets[found]);
}

}  // namespace

std::vector<std::string> LoadCatalog() {
    std::vector<std::string> list;
    std::string path = FindSettingsPlace(ProgramDir()).catalog;
    std::vector<std::string> warnings;
    if (fs::exists(path)) LoadTargets(path, list, &warnings);
    for (const std::string& w : warnings) std::cerr << "kolibra-cli: warning: " << w << "\n";
    return list;
}

std::string ApplySettings(const TCliOptions& o) {
    SetIniDefaults();
    std::string cfg = o.config;
    if (o.noConfig && !o.config.empty())
        throw TUsageError("--config and --no-config exclude each other");
    if (cfg.empty()) {
        std::string def = FindSettingsPlace(ProgramDir()).folder + "default.cfp";
        if (!o.noConfig && fs::exists(def)) cfg = def;
    } else if (!fs::exists(cfg)) {
        throw TUsageError("configuration file not found: " + cfg);
    }
    if (!cfg.empty()) {
        std::vector<std::string> warnings;
        LoadConfig(cfg, &warnings);
        for (const std::string& w : warnings) std::cerr << "kolibra-cli: warning: " << w << "\n";
        Ini.Inifilename = cfg;
    } else {
        // Without a configuration file the command line uses a rate every USB-serial adapter
        // and bootloader manage (the window's start-up default is 28800).
        Ini.BaudNum = CliDefaultBaud;
    }
    if (!o.chip.empty()) {
        LoadCatalog();
        TakeCatalogEntry(o.chip);
    }
    if (!o.flash.empty()) Ini.Flash = ParseAmount(o.flash, "--flash");
    if (!o.flashLen.empty()) {
        Ini.FlashLen = ParseAmount(o.flashLen, "--flash-len");
        if (Ini.FlashLen == 0 || Ini.FlashLen > BufSize)
            throw TUsageError("--flash-len must be 1 to 2M (0x200000): " + o.flashLen);
    }
    if (!o.port.empty() && IsNumber(o.port))
        Ini.ComNum = static_cast<int32_t>(ParseNumber(o.port, "--port"));
    if (!o.baud.empty()) Ini.BaudNum = static_cast<int32_t>(ParseNumber(o.baud, "--baud"));
    // The settings keep the numbers of the configuration file.
    if (!o.reset.empty()) Ini.ResetNum = static_cast<int32_t>(LineOption(o.reset, "--reset"));
    if (!o.boot.empty()) Ini.BootNum = static_cast<int32_t>(LineOption(o.boot, "--boot"));
    if (!o.eraseMode.empty()) Ini.Entsperr = static_cast<int32_t>(EraseModeOption(o.eraseMode));
    if (o.fast) Ini.Fast = true;
    if (o.verify == "crc") Ini.ChipCrc = true;
    if (o.verify == "readback") Ini.ChipCrc = false;
    if (!o.appstart.empty()) {
        uint32_t a = ParseNumber(o.appstart, "--appstart");
        if (a > 1) throw TUsageError("--appstart must be 0 or 1");
        Ini.Appstart = static_cast<int32_t>(a);
    }
    // The window's "ab Adresse" belongs to its own image file: a FILE of the command line
    // begins where --address says, else at the flash start.
    Ini.BinAdresse = 0;
    if (!o.address.empty()) {
        // An absolute chip address, or with "+" an offset from the flash start.
        const bool offset = o.address[0] == '+';
        const uint64_t v = ParseAmount(offset ? o.address.substr(1) : o.address, "--address");
        const uint64_t at = offset ? uint64_t{Ini.Flash} + v : v;
        if (at > 0xFFFFFFFFull) throw TUsageError("--address too large: " + o.address);
        Ini.BinAdresse = static_cast<uint32_t>(at);
    }
    ApplyLineOptions(o);
    return cfg;
}

void SetupPort(TComPort& port, const TCliOptions& o) {
    port.Close();
    if (!o.port.empty() && !IsNumber(o.port))
        port.SetDevicePath(o.port);
    else if (o.port.empty() && !Ini.ComPath.empty())
        port.SetDevicePath(Ini.ComPath);  // a path the window's user typed
    port.SetPort(Ini.ComNum);
    port.SetBaud(Ini.BaudNum);
    port.SetParity(TParity::Even);
}

namespace {

const TPortInfo* FindPort(const std::vector<TPortInfo>& ports, const std::string& device) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(device, ec);
    for (const TPortInfo& p : ports)
        if (p.device == device || (!ec && p.device == real.string())) return &p;
    return nullptr;
}

// A configuration names the port (a typed device path always) unless its number is the start-up
// default's COM 1 (written into default.cfp at a first start) while no UART is behind /dev/ttyS0:
// then the number was never the user's choice.
bool ConfigNamesPort(const std::string& configUsed, const std::vector<TPortInfo>& present) {
    if (configUsed.empty()) return false;
    if (!Ini.ComPath.empty()) return true;
    if (Ini.ComNum <= 0) return false;
    if (Ini.ComNum != DefaultComNum) return true;
    return std::any_of(present.begin(), present.end(),
                       [](const TPortInfo& p) { return p.comNum == DefaultComNum; });
}

std::string NoPortText(const std::vector<TPortInfo>& usb, const std::vector<TPortInfo>& present) {
    std::string t = "no port given";
    if (usb.empty()) {
        t += " and no USB-serial adapter found; plug one in or choose a port with --port";
        std::string others;
        for (const TPortInfo& p : present)
            if (p.driver != "pty") others += "\n  " + p.ListText();
        if (!others.empty()) t += "; present:" + others;
        return t;
    }
    t += " and " + std::to_string(usb.size()) +
         " USB-serial adapters present; choose one with --port:";
    for (const TPortInfo& p : usb)
        t += "\n  " + p.ListText() + (p.byId.empty() ? "" : "  " + p.byId);
    return t;
}

}  // namespace

void PreparePort(TComPort& port, const TCliOptions& o, const std::string& configUsed,
                 const THeader* header) {
    const std::vector<TPortInfo> present = PresentSerialPorts(true);
    std::string chosenPath;
    if (o.port.empty() && !ConfigNamesPort(configUsed, present)) {
        const std::vector<TPortInfo> usb = UsbSerialPorts(present);
        if (usb.size() != 1) throw TUsageError(NoPortText(usb, present));
        if (usb[0].comNum > 0)
            Ini.ComNum = usb[0].comNum;
        else
            chosenPath = usb[0].device;
        std::cerr << "kolibra-cli: no port given; using the only USB-serial adapter, "
                  << usb[0].ListText() << "\n";
    }
    SetupPort(port, o);
    if (!chosenPath.empty()) port.SetDevicePath(chosenPath);
    WireLines(port, o);
    InactiveLinesAtOpen(port, IniLines);
    if (header) PrintHeader(port, o, configUsed, *header);
}

void PrintHeader(const TComPort& port, const TCliOptions& o, const std::string& configUsed,
                 const THeader& h) {
    // A batch's worker: the batch names each board on its own lines.
    if (o.quiet || o.progressLines) return;

    const std::vector<TPortInfo> present = PresentSerialPorts(true);
    const std::string device = port.DeviceName();
    const int number = port.DevicePath().empty() ? port.Port() : PortNumberOfDevice(device);
    std::string where;
    if (number > 0) where = "COM " + std::to_string(number);
    if (const TPortInfo* info = FindPort(present, device))
        where += (where.empty() ? "" : ", ") + info->Adapter();
    std::string chip = Ini.ChipName;
    if (h.identified) chip += ", identified";
    if (h.size) chip += ", " + SizeText(FlashBytes());
    std::cerr << "kolibra-cli: port " << device << (where.empty() ? "" : " (" + where + ")") << ", "
              << Ini.BaudNum << " baud"
              << (h.retries >= 0 ? ", " + std::to_string(h.retries) + " retries" : std::string())
              << ", chip " << chip
              << (Ini.ResetLine.empty() ? "" : ", reset on GPIO line " + Ini.ResetLine)
              << (Ini.BootLine.empty() ? "" : ", boot on GPIO line " + Ini.BootLine)
              << ", configuration " << (configUsed.empty() ? "none (defaults)" : configUsed)
              << "\n";
    if (configUsed.empty()) return;
    // What the configuration changes against the command line's own defaults: the window's
    // default.cfp makes every later command run at its rate and without retries.
    std::vector<std::pair<std::string, std::string>> differs;  // the file's value, the default
    const auto item = [](int32_t n) {
        return n >= 0 && n <= 4 ? "\"" + std::string(kLineItems[n]) + "\"" : std::string("no line");
    };
    if (o.baud.empty() && Ini.BaudNum != CliDefaultBaud)
        differs.push_back(
            {std::to_string(Ini.BaudNum) + " baud", std::to_string(CliDefaultBaud) + " baud"});
    if (h.retries >= 0 && !h.retriesGiven && h.retries != CliDefaultRetries)
        differs.push_back({std::to_string(h.retries) + " retries",
                           std::to_string(CliDefaultRetries) + " retries"});
    if (o.reset.empty() && Ini.ResetNum != DefaultResetNum)
        differs.push_back({"reset " + item(Ini.ResetNum), "reset " + item(DefaultResetNum)});
    if (o.boot.empty() && Ini.BootNum != DefaultBootNum && !(Ini.BootNum < 0 || Ini.BootNum > 4))
        differs.push_back({"boot " + item(Ini.BootNum), "boot " + item(DefaultBootNum)});
    if (o.eraseMode.empty() && Ini.Entsperr != 0)
        differs.push_back({std::string("erase mode ") + kEraseModes[std::clamp(Ini.Entsperr, 0, 3)],
                           "erase mode all"});
    if (o.appstart.empty() && Ini.Appstart != 0)
        differs.push_back({"appstart " + std::to_string(Ini.Appstart), "appstart 0"});
    if (h.writes && Ini.Turbo && !o.turboGiven && !o.noTurbo)
        differs.push_back({"turbo", "no turbo"});
    if (differs.empty()) return;
    std::string own, theirs;
    for (size_t i = 0; i < differs.size(); ++i) {
        own += (i ? ", " : "") + differs[i].first;
        theirs += (i ? ", " : "") + differs[i].second;
    }
    std::cerr << "kolibra-cli: " << configUsed << " sets " << own << " (without it: " << theirs
              << "; options override it, --no-config ignores it)\n";
}

uint32_t FlashBytes() {
    // The chip page stores one less than the byte count, the identification the count itself.
    return static_cast<uint32_t>((uint64_t{Ini.FlashLen} + 1023) / 1024 * 1024);
}

std::string SizeText(uint32_t bytes) {
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string ExplainPortError(const std::string& device, const TPortError& e) {
    std::string t = PortErrorText(device, e);
    if (e.fault == TPortFault::Missing) t += " (kolibra-cli ports lists the present ones)";
    return t;
}

bool OpenPortOrExplain(TComPort& port) {
    port.Open();
    if (port.Opened() && port.DcbValid()) return true;
    std::cerr << "kolibra-cli: " << ExplainPortError(port.DeviceName(), port.OpenError()) << "\n";
    return false;
}

std::string AdapterOf(const std::string& device) {
    std::error_code ec;
    const std::filesystem::path want = std::filesystem::weakly_canonical(device, ec);
    for (const TPortInfo& p : PresentSerialPorts(true)) {
        std::error_code ec2;
        if (p.device == device || std::filesystem::weakly_canonical(p.device, ec2) == want)
            return p.Adapter();
    }
    return {};
}

namespace {

const char* FormatName(TImageFormat f) {
    switch (f) {
        case TImageFormat::IntelHex:
            return "hex";
        case TImageFormat::SRecord:
            return "srec";
        case TImageFormat::Binary:
            return "bin";
        case TImageFormat::Elf:
            return "elf";
        case TImageFormat::Unknown:
            break;
    }
    return "";
}

}  // namespace

// The image part of the --json report. The used range is given only when the load
// succeeded, that is when the sequence went on past its load phase.
void DescribeImage(TRunReport& r, const std::string& path, TImageFormat format) {
    r.hasImage = true;
    r.imagePath = path;
    r.imageFormat = FormatName(format == TImageFormat::Unknown ? ImageFormatOf(path) : format);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    r.imageBytes = ec ? 0 : size;
    if (r.outcome.phase == TPhase::Load && !r.outcome.Ok() &&
        r.outcome.cause != TCause::ImageMismatch)
        return;
    uint32_t first = 0;
    while (first < BufSize && ImageBuf[first] == 0xFF) ++first;
    if (first == BufSize) return;
    uint32_t last = BufSize - 1;
    while (ImageBuf[last] == 0xFF) --last;
    r.imageUsed = true;
    r.usedFirst = Ini.Flash + first;
    r.usedLast = Ini.Flash + last;
    const TImageDigest d = DigestImage(Ini.Flash);
    r.imageSha256 = d.sha256;
    r.imageCrc32 = d.crc32;
}

// An explanation for an image that did not load, where the file itself tells more than the
// outcome.
std::string ExplainImage(const std::string& path, const TRunOptions& options) {
    const TImageFormat format =
        options.format == TImageFormat::Unknown ? ImageFormatOf(path) : options.format;
    if (format == TImageFormat::Unknown)
        return "unknown image file extension: use .hex .ihex .ihx .s19 .s28 .s37 .srec .mot .s "
               ".bin .elf .axf, or --format";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "the image file does not exist";
    // An S-record file that loads once its end record is not asked for was cut short.
    if (format == TImageFormat::SRecord && !options.load.srecWithoutEnd) {
        std::string msg;
        if (LoadImageFileAs(path, format, msg, TLoadOptions{true}))
            return "the S-record file has no end record (S7/S8/S9) or record count (S5/S6): is "
                   "it cut short (an interrupted download)? --srec-without-end loads it anyway";
    }
    return {};
}

int RunReporting(const char* name, const TCliOptions& o,
                 const std::function<int(TRunReport& report)>& run) {
    TRunReport report;
    report.command = name;
    TOutputMode mode = TOutputMode::Normal;
    try {
        mode = OutputMode(o);
        return run(report);
    } catch (const std::exception& e) {
        if (mode == TOutputMode::Json) PrintJsonError(report, e);
        throw;
    }
}

void PrintJsonError(TRunReport& report, const std::exception& e) {
    const bool usage = dynamic_cast<const TUsageError*>(&e) != nullptr;
    const auto* chip = dynamic_cast<const TChipError*>(&e);
    const bool line = dynamic_cast<const TLineError*>(&e) != nullptr;
    report.ok = false;
    report.exitStatus = usage ? ExitUsage : ExitFailed;
    if (chip) {
        report.outcome.Fail(chip->cause);
        report.outcome.phase = chip->phase;
    } else {
        report.outcome.Fail(usage ? TCause::Usage : line ? TCause::PortError : TCause::FileError);
    }
    report.explanation = e.what();
    // main ends a run that a stop interrupted with ExitCancelled, unless it was a usage error.
    if (!usage) SettleExitStatus(report);
    std::cout << JsonReport(report) << std::endl;
}

int SettleExitStatus(TRunReport& report) {
    TOutcome& o = report.outcome;
    if (CancelRequested() && o.status != TStatus::Cancelled) {
        if (o.Ok())
            o.StoppedAfterSuccess();
        else
            o.Fail(TCause::Cancelled);
    }
    report.ok = o.Ok();
    report.exitStatus = o.Ok()                           ? ExitOk
                        : o.status == TStatus::Cancelled ? ExitCancelled
                        : o.cause == TCause::Usage       ? ExitUsage
                                                         : ExitFailed;
    return report.exitStatus;
}

void ReportPortAndChip(TRunReport& report, const TComPort& port) {
    report.port = port.DeviceName();
    report.adapter = AdapterOf(port.DeviceName());
    report.baud = Ini.BaudNum;
    report.chip = Ini.ChipName;
    report.flash = Ini.Flash;
    report.flashLen = Ini.FlashLen;
}

int ReportPortFailure(TRunReport& report, const TComPort& port, TOutputMode mode) {
    report.outcome.Fail(TCause::PortError);
    report.outcome.phase = TPhase::Connect;
    SettleExitStatus(report);
    report.explanation = ExplainPortError(port.DeviceName(), port.OpenError());
    if (mode == TOutputMode::Json) std::cout << JsonReport(report) << std::endl;
    return report.exitStatus;
}
