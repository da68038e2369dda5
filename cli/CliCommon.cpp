/*
 * Turns the command line and a configuration file into the settings in Ini, prepares the serial
 * port from them, and builds the messages and the report a command ends with. The option functions
 * register texts and flags in TCliOptions; ApplySettings then lays defaults, configuration and
 * options over one another in Ini. The image checks, PreparePort and FlashBytes read Ini, so
 * ApplySettings must run before them. PreparePort leaves the port closed and OpenPortOrExplain
 * opens it. A mistake of the user travels as TUsageError, which RunReporting prints as JSON in
 * that mode and throws on.
 */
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
#include "port/Lang.h"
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
// Nothing above this passes BaudValue, so ApplySettings can cast the rate to the int32_t of
// Ini.BaudNum without loss.
constexpr uint64_t MaxBaud = 12000000;
// The port number of the start-up defaults, which a first start writes into default.cfp.
constexpr int32_t DefaultComNum = 1;
// The reset line of the start-up defaults: "DTR hi".
constexpr int32_t DefaultResetNum = 1;

// An option given with an empty value is a mistake, never "use the default".
const CLI::Validator NotEmpty(
    [](std::string& v) { return v.empty() ? std::string(Tr("must not be empty")) : std::string(); },
    "", "not empty");

// The port number ranges of the table, adjacent ones joined: "1-96 or 100-999".
std::string PortRanges() {
    // Joining looks at the previous range alone, so it counts on the table listing its ranges in
    // ascending order. Rows 1-32, 33-96 and 100-999 give 1-96 and 100-999, because 32 + 1 is 33
    // but 96 + 1 is not 100.
    std::vector<std::pair<int, int>> joined;
    for (const TPortRange& r : PortTable()) {
        if (!joined.empty() && joined.back().second + 1 == r.first)
            joined.back().second = r.last;
        else
            joined.push_back({r.first, r.last});
    }
    std::string text;
    for (size_t i = 0; i < joined.size(); ++i) {
        // The last range is joined with "or", the earlier ones with commas: "1-4, 8-9 or 20-30".
        if (i) text += i + 1 == joined.size() ? Tr(" or ") : ", ";
        text += std::to_string(joined[i].first) + "-" + std::to_string(joined[i].second);
    }
    return text;
}

// False for an empty text, a sign or a blank, so what passes can go to std::stoi or std::stoull
// once its length is bounded.
bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --port: a number of the table ("COM 33" and "COM33" too) or a path. A path that is not there
// fails when the port is opened, as a number whose device is not there does (exit status 1).
const CLI::Validator PortValue(
    [](std::string& v) -> std::string {
        if (v.empty()) return Tr("must not be empty");
        std::string t = v;
        // The prefix counts when something follows it. "COM 33" loses the three letters and then
        // the blanks and leaves "33"; a text such as "COMx" has no number behind the prefix, so t
        // goes back to the full text and is taken as a path.
        if (t.size() > 3 && (t.compare(0, 3, "COM") == 0 || t.compare(0, 3, "com") == 0)) {
            t = t.substr(3);
            t.erase(0, t.find_first_not_of(' '));
            if (!AllDigits(t)) t = v;
        }
        if (AllDigits(t)) {
            // The length test has to come first: it keeps std::stoi from throwing on a number too
            // long for an int. A number of up to four digits must still belong to a device name in
            // the table.
            if (t.size() > 4 || PortDeviceName(std::stoi(t)).empty())
                return TrF("must be a port number {0} or a device path: {1}",
                           PortTable().empty() ? std::string("(COM n)")
                                               : PortRanges() + " (kolibra-cli ports --table)",
                           v);
            v = t;
            return {};
        }
        return {};
    },
    "", "port");

const CLI::Validator BaudValue(
    [](std::string& v) -> std::string {
        const std::string range = TrF("must be {0}-{1} baud: {2}", MinBaud, MaxBaud, v);
        // At most nine digits keep std::stoull in range, and the largest rate needs eight. Leading
        // zeros count as digits, so "0000115200" with its ten is refused.
        if (!AllDigits(v) || v.size() > 9) return range;
        const uint64_t b = std::stoull(v);
        return b < MinBaud || b > MaxBaud ? range : std::string();
    },
    "", "baud");

}  // namespace

const CLI::Validator& ExpectSha256Value() {
    // Built at the first call and kept for the whole run, so callers can hold the reference.
    static const CLI::Validator v(
        [](std::string& s) {
            return IsSha256Text(s) ? std::string()
                                   : TrF("must be 64 hex digits (a SHA-256): {0}", s);
        },
        "HEX", "sha256");
    return v;
}

const CLI::Validator& NotEmptyValue() {
    // Refers to an object at namespace scope. The static initialisers of another source file can't
    // rely on it being built yet; calls made after main has begun can.
    return NotEmpty;
}

// Stores what was typed without reading its meaning. An empty member stands for "option not given"
// in ApplySettings, which is why an empty value is refused here. That --config and --no-config
// exclude each other is checked in ConfigFileToRead.
void AddSettingsOptions(CLI::App* cmd, TCliOptions& o) {
    cmd->add_option("--config", o.config,
                    Tr("configuration file (default: the window's default.cfp when it exists, "
                       "else the start-up defaults)"))
        ->check(NotEmpty);
    cmd->add_flag("--no-config", o.noConfig,
                  Tr("start from the defaults, read no configuration file"));
    cmd->add_option("--flash", o.flash,
                    Tr("flash start address, 0x hex, decimal, K or M (default: the chip's, "
                       "0x08000000)"))
        ->check(NotEmpty);
    cmd->add_option("--flash-len", o.flashLen,
                    Tr("flash length, 0x hex, decimal, K or M, e.g. 128K (default: the chip's as "
                       "--chip or the configuration names it, else as the chip itself tells)"))
        ->check(NotEmpty);
}

void AddFormatOption(CLI::App* cmd, TCliOptions& o) {
    // These words are the ones ImageFormatOption translates. A word added here alone would come
    // out there as Unknown, which its callers treat as "go by the file name".
    cmd->add_option("--format", o.format,
                    Tr("read the image file as Intel HEX, S-records, binary or ELF whatever its "
                       "name (default: by extension: .hex .ihex .ihx / .s19 .s28 .s37 .srec .mot "
                       ".s / .bin / .elf .axf)"))
        ->check(CLI::IsMember({"hex", "srec", "bin", "elf"}));
    cmd->add_flag("--srec-without-end", o.srecWithoutEnd,
                  Tr("load an S-record file that has no S7/S8/S9 end record or S5/S6 count (for "
                     "a tool that writes none; without it such a file counts as cut short)"));
    cmd->add_option("--address", o.address,
                    Tr("binary image: the chip address where it begins, 0x08004000, or +OFFSET "
                       "from the flash start, +16K (default: the flash start); refused for Intel "
                       "HEX, S-records and ELF, which carry their own addresses"))
        ->check(NotEmpty);
}

namespace {

// Wording for the refusal of --address in CheckImageFormat, which has ruled out Binary before it
// asks. Unknown therefore is the case that reaches the last text.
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
    return Tr("no binary image");
}

// Whether the settings name the chip (its flash end is known before the chip is asked).
bool FlashNamed(const TCliOptions& o) {
    // A loaded configuration names a chip unless it still holds the start-up name, the same text
    // as StartupChip in CliChip.cpp; the two must stay equal. Inifilename is set by ApplySettings
    // after a file was read.
    return !o.chip.empty() || !o.flashLen.empty() ||
           (!Ini.Inifilename.empty() && !Ini.ChipName.empty() && Ini.ChipName != "STM32F???");
}

std::string FlashRange() {
    // The end shown is the last byte, not the one after it: 128 KiB from 08000000 run to 0801FFFF.
    return TrF("{0} has {1} (${2} to ${3})", Ini.ChipName, SizeText(FlashBytes()), Hex8(Ini.Flash),
               Hex8(Ini.Flash + FlashBytes() - 1));
}

}  // namespace

// Returns quietly when file, --format and --address fit together and throws TUsageError otherwise.
// It compares against Ini.Flash and Ini.BinAdresse, so the settings must be applied first. The
// parameter shown replaces the file name in messages and nothing else.
void CheckImageFormat(const std::string& file, const TCliOptions& o, const std::string& shown) {
    const std::string& name = shown.empty() ? file : shown;
    if (o.format == "bin" && file != "-") {
        // Raw bytes of an ELF file are no program: they would be written, "verified" and fail
        // to start. The text of a HEX or S-record file neither.
        if (StartsWithElfHeader(file))
            throw TUsageError(
                TrF("{0}: this is an ELF file; drop --format or use --format elf", name));
        // --force lifts this check of HEX and S-record text, but not the ELF check above it.
        if (!o.force) switch (TextImageFormat(file)) {
                case TImageFormat::IntelHex:
                    throw TUsageError(
                        TrF("{0}: this is Intel HEX text, which --format bin would "
                            "write into the flash as it stands; use --format hex "
                            "(or --force if it really is a binary image)",
                            name));
                case TImageFormat::SRecord:
                    throw TUsageError(
                        TrF("{0}: this is S-record text, which --format bin would "
                            "write into the flash as it stands; use --format srec "
                            "(or --force if it really is a binary image)",
                            name));
                default:
                    break;
            }
    }
    // Without --address Ini.BinAdresse is 0, which means "at the flash start" and is no chip
    // address to hold against the flash range.
    if (o.address.empty()) return;
    // A given --format outweighs the file name: image.hex with --format bin counts as binary and
    // may have an address.
    const TImageFormat format = o.format.empty() ? ImageFormatOf(file) : ImageFormatOption(o);
    if (format != TImageFormat::Binary)
        throw TUsageError(TrF("--address places a binary image (.bin or --format bin); {0} is {1}",
                              name, FormatText(format)) +
                          (format == TImageFormat::Unknown
                               ? ""
                               : Tr(", which carries its own addresses: drop --address")));
    // Shows the typed text beside the address it came to, so an offset can be followed: "--address
    // +16K ($08004000)" with the flash at 08000000.
    const std::string given = "--address " + o.address + " ($" + Hex8(Ini.BinAdresse) + ")";
    switch (CheckBinaryAddress(Ini.BinAdresse)) {
        case TBinaryAddressFault::None:
            return;
        case TBinaryAddressFault::BelowFlash:
            throw TUsageError(TrF("{0} lies below the flash start ${1}", given, Hex8(Ini.Flash)));
        case TBinaryAddressFault::NotAligned:
            throw TUsageError(
                TrF("{0} is not a multiple of 4 (Write Memory writes whole words)", given));
        case TBinaryAddressFault::BeyondFlash:
            break;
    }
    // Without a named chip the flash end comes from the chip later; the buffer bounds it now.
    if (!FlashNamed(o)) {
        // The sum is made in 64 bits so that a flash start near the top of the address space can't
        // wrap to a small limit. From 08000000 the limit is 08200000: an address of 081FFFFC
        // passes, 08200000 itself does not.
        if (uint64_t{Ini.BinAdresse} < uint64_t{Ini.Flash} + BufSize) return;
        throw TUsageError(
            TrF("{0} lies beyond the 2 MiB an image can reach from the flash "
                "start ${1}",
                given, Hex8(Ini.Flash)));
    }
    throw TUsageError(TrF("{0} lies at or beyond the flash end: {1}", given, FlashRange()));
}

// Returns the complaint as text, or an empty string when the image fits, isn't binary, is empty or
// its size can't be read. It measures against FlashBytes, so it tells something about the real
// chip once that is named or identified.
std::string BinaryBeyondFlash(const std::string& file, const TCliOptions& o) {
    const TImageFormat format = o.format.empty() ? ImageFormatOf(file) : ImageFormatOption(o);
    if (format != TImageFormat::Binary) return {};
    std::error_code ec;
    const uint64_t size = fs::file_size(file, ec);
    if (ec || size == 0) return {};
    // One past the last byte, so an image that fills the flash exactly passes. With 128 KiB at
    // 08000000 and an offset of 16 KiB, 114688 bytes end at 08020000 and fit; one byte more gives
    // 08020001 and is refused.
    const uint64_t end = uint64_t{Ini.Flash} + BinaryOffset() + size;  // one past the last byte
    if (end <= uint64_t{Ini.Flash} + FlashBytes()) return {};
    return TrF(
        "the image ({0} bytes from ${1}) ends at ${2}, beyond the flash end: {3}; nothing "
        "was written",
        size, Hex8(Ini.Flash + BinaryOffset()), Hex8(static_cast<uint32_t>(end - 1)), FlashRange());
}

// Unknown means that no --format was given. Callers then ask ImageFormatOf for the format.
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
                    TrF("port number (COM n{0}) or device path (default: the configuration's, "
                        "else the only USB-serial adapter); more than one: the same command on "
                        "every board",
                        PortTable().empty() ? "" : ", " + PortRanges()))
        ->allow_extra_args(false)
        ->check(PortValue)
        ->each([&o](const std::string& port) {
            // The first port given is the one the single-port code reads from o.port; the complete
            // list stays in o.ports.
            if (o.port.empty()) o.port = port;
        });
    cmd->add_option("--baud", o.baud,
                    TrF("baud rate for programming, {0}-{1} (default: the configuration's, else "
                        "{2})",
                        MinBaud, MaxBaud, CliDefaultBaud))
        ->check(BaudValue);
    cmd->add_option("--reset", o.reset,
                    Tr("reset line: aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" or 0-4 "
                       "(default: the configuration's, \"DTR hi\")"))
        ->check(NotEmpty);
    cmd->add_option("--boot", o.boot,
                    Tr("boot-mode line: aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" or "
                       "0-4 (default: the configuration's, no line)"))
        ->check(NotEmpty);
    AddLineOptions(cmd, o);
    // Without these options their members stay empty or false, and ApplySettings then keeps what
    // the configuration or the defaults say.
    if (chipOptions) {
        cmd->add_option("--erase-mode", o.eraseMode,
                        Tr("erase mode: all (0, bulk erase), unprotect-all (1, remove the "
                           "protection, then bulk erase), pages (2, page by page with Extended "
                           "Erase; a bootloader below 3.0, which has only Erase, erases the whole "
                           "chip), unprotect-pages (3) (default: the configuration's, all)"))
            ->check(NotEmpty);
        cmd->add_option("--chip", o.chip,
                        Tr("catalog entry by name (STM32F10x-MD; an x of the name stands for any "
                           "letter or digit: STM32F103C8), by order code (STM32F103RBT6: the "
                           "family's entry of the flash size its letter gives) or product ID "
                           "(0x410); kolibra-cli chips lists them (default: the configuration's "
                           "chip, else the chip's own)"))
            ->check(NotEmpty);
        cmd->add_flag("--force", o.force,
                      Tr("run although the chip's product ID is not the one of the chip named "
                         "(by --chip or the configuration file; without it such a command stops "
                         "before it erases or writes); with --format bin, write a file whose "
                         "first line reads as Intel HEX or S-record text as it stands"));
        cmd->add_option("--appstart", o.appstart,
                        Tr("1: start the application afterwards, 0: stay in the bootloader "
                           "(default: the configuration's, 0)"))
            ->check(NotEmpty);
    }
    // The parser accepts both flags together; OutputMode turns the combination down.
    cmd->add_flag("--quiet", o.quiet, Tr("print only the final text (default: phase texts)"));
    cmd->add_flag("--verbose", o.verbose,
                  Tr("print every block's text too (default: phase texts)"));
}

TOutputMode OutputMode(const TCliOptions& o) {
    // Counts the flags set, so any pair is caught by one test: --quiet with --json gives 2 and
    // throws.
    const int chosen = int{o.quiet} + int{o.verbose} + int{o.json};
    if (chosen > 1) throw TUsageError(Tr("choose one of --quiet, --verbose and --json"));
    if (o.json) return TOutputMode::Json;
    if (o.quiet) return TOutputMode::Quiet;
    if (o.verbose) return TOutputMode::Verbose;
    return TOutputMode::Normal;
}

// Accepts decimal or 0x digits and nothing else: no sign, blank or K and M suffix. A leading zero
// doesn't mean octal, so "010" is ten. The parameter what names the option in the error text.
uint32_t ParseNumber(const std::string& text, const char* what) {
    std::string t = text;
    int base = 10;
    // A bare "0x" is too short for the prefix and is read as decimal, where the x makes it
    // invalid.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t = t.substr(2);
    }
    if (t.empty()) throw TUsageError(TrF("invalid {0}: {1}", what, text));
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
            throw TUsageError(TrF("invalid {0}: {1}", what, text));
        v = v * base + d;
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit value can't overflow however long the text is. "0x100000000" fails at its ninth
        // digit.
        if (v > 0xFFFFFFFFull) throw TUsageError(TrF("{0} too large: {1}", what, text));
    }
    return static_cast<uint32_t>(v);
}

namespace {

// The position is the number: it becomes the TLineOption, is stored in Ini.ResetNum and
// Ini.BootNum, and is accepted as 0-4 on the command line. Reordering the items would change the
// meaning of saved configurations.
const char* const kLineItems[] = {"aus", "DTR hi", "DTR lo", "RTS hi", "RTS lo"};

// Tries the item names first, ignoring case, then a number. "dtr LO" and "2" both give the item at
// index 2.
TLineOption LineOption(const std::string& text, const char* what) {
    for (int i = 0; i < 5; ++i) {
        std::string a = text, b = kLineItems[i];
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        if (a == b) return static_cast<TLineOption>(i);
    }
    // 5 is one past the last item. It stays when ParseNumber throws, so a word and a number out of
    // range end in the same message below, which names the allowed items, instead of the plainer
    // one of ParseNumber.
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
            // A match anywhere in the item counts: "dtr" finds both DTR items, "hi" finds "DTR hi"
            // and "RTS hi". An empty text would be found in every item and so is kept out.
            if (!lower.empty() && l.find(lower) != std::string::npos)
                near.push_back("\"" + std::string(item) + "\"");
        }
        std::string hint;
        for (size_t i = 0; i < near.size(); ++i)
            hint += (i == 0 ? "" : i + 1 == near.size() ? Tr(" or ") : ", ") + near[i];
        if (!hint.empty()) hint = TrF("; did you mean {0}?", hint);
        throw TUsageError(TrF("{0} must be aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" "
                              "(quoted) or 0-4: {1}",
                              what, text) +
                          hint);
    }
    return static_cast<TLineOption>(v);
}

// The erase modes by name, in the order of the chip page's "Lösch-Modus" items.
const char* const kEraseModes[] = {"all", "unprotect-all", "pages", "unprotect-pages"};

// The names must match exactly, in lower case, unlike the line items. "pages" and "2" give the
// same mode.
TEraseMode EraseModeOption(const std::string& text) {
    for (int i = 0; i < 4; ++i)
        if (text == kEraseModes[i]) return static_cast<TEraseMode>(i);
    // 4 marks "no valid mode" and survives a failed ParseNumber, so bad words and large numbers
    // share one error text.
    uint32_t m = 4;
    try {
        m = ParseNumber(text, "--erase-mode");
    } catch (const TUsageError&) {
    }
    if (m > 3)
        throw TUsageError(TrF(
            "--erase-mode must be all, unprotect-all, pages, unprotect-pages or 0-3: {0}", text));
    return static_cast<TEraseMode>(m);
}

bool IsNumber(const std::string& s) {
    return AllDigits(s);
}

// Searches the catalog in memory, so LoadCatalog has to come first; with an empty catalog a
// correct name would be reported as unknown.
void TakeCatalogEntry(const std::string& chip) {
    const int found = FindCatalogEntry(chip);
    if (found < 0)
        throw TUsageError(
            TrF("unknown chip '{0}'{1} (kolibra-cli chips lists the catalog; "
                "without --chip the chip is identified)",
                chip, DidYouMean(ClosestChipNames(chip))));
    TakeTarget(Targets[found]);
}

}  // namespace

std::vector<std::string> LoadCatalog() {
    std::vector<std::string> list;
    std::string path = FindSettingsPlace(ProgramDir()).catalog;
    std::vector<std::string> warnings;
    // A missing catalog file is no error here: the list comes back empty, and a command that needs
    // an entry fails when it looks for it. Warnings go to stderr, which keeps them out of the JSON
    // on stdout.
    if (fs::exists(path)) LoadTargets(path, list, &warnings);
    for (const std::string& w : warnings)
        std::cerr << "kolibra-cli: " << TrF("warning: {0}", w) << "\n";
    return list;
}

// An empty result means that no file is read and the defaults apply. A file named by the user must
// exist, whereas default.cfp may be absent without a word.
std::string ConfigFileToRead(const std::string& config, bool noConfig) {
    if (noConfig && !config.empty())
        throw TUsageError(Tr("--config and --no-config exclude each other"));
    if (config.empty()) {
        std::string def = FindSettingsPlace(ProgramDir()).folder + "default.cfp";
        return !noConfig && fs::exists(def) ? def : std::string();
    }
    if (!fs::exists(config)) throw TUsageError(TrF("configuration file not found: {0}", config));
    return config;
}

std::string ApplySettings(const TCliOptions& o) {
    // Ini is shared by the whole program, so it is reset first; otherwise values from earlier use
    // would show through where neither file nor option sets them.
    SetIniDefaults();
    const std::string cfg = ConfigFileToRead(o.config, o.noConfig);
    if (!cfg.empty()) {
        std::vector<std::string> warnings;
        LoadConfig(cfg, &warnings);
        for (const std::string& w : warnings)
            std::cerr << "kolibra-cli: " << TrF("warning: {0}", w) << "\n";
        // Marks that a file was really read; FlashNamed tests it before it believes the chip name.
        Ini.Inifilename = cfg;
    } else {
        // Without a configuration file the command line uses a rate every USB-serial adapter
        // and bootloader manage (the window's start-up default is 28800).
        Ini.BaudNum = CliDefaultBaud;
    }
    // The chip comes before --flash and --flash-len, so that these two have the last word over the
    // values of the catalog entry.
    if (!o.chip.empty()) {
        LoadCatalog();
        TakeCatalogEntry(o.chip);
    }
    if (!o.flash.empty()) Ini.Flash = ParseAmount(o.flash, "--flash");
    if (!o.flashLen.empty()) {
        Ini.FlashLen = ParseAmount(o.flashLen, "--flash-len");
        // The length may not exceed the image buffer, which is indexed by the offset from the
        // flash start. Zero would leave no flash at all.
        if (Ini.FlashLen == 0 || Ini.FlashLen > BufSize)
            throw TUsageError(TrF("--flash-len must be 1 to 2M (0x200000): {0}", o.flashLen));
    }
    // A device path isn't stored in Ini; SetupPort takes it from the options.
    if (!o.port.empty() && IsNumber(o.port))
        Ini.ComNum = static_cast<int32_t>(ParseNumber(o.port, "--port"));
    if (!o.baud.empty()) Ini.BaudNum = static_cast<int32_t>(ParseNumber(o.baud, "--baud"));
    // The settings keep the numbers of the configuration file.
    if (!o.reset.empty()) Ini.ResetNum = static_cast<int32_t>(LineOption(o.reset, "--reset"));
    if (!o.boot.empty()) Ini.BootNum = static_cast<int32_t>(LineOption(o.boot, "--boot"));
    if (!o.eraseMode.empty()) Ini.Entsperr = static_cast<int32_t>(EraseModeOption(o.eraseMode));
    // These options change what they name and nothing more: --fast can switch the setting on but
    // not off, and without --verify the configuration's choice between CRC and reading back stays.
    if (o.fast) Ini.Fast = true;
    if (o.verify == "crc") Ini.ChipCrc = true;
    if (o.verify == "readback") Ini.ChipCrc = false;
    if (!o.appstart.empty()) {
        uint32_t a = ParseNumber(o.appstart, "--appstart");
        if (a > 1) throw TUsageError(Tr("--appstart must be 0 or 1"));
        Ini.Appstart = static_cast<int32_t>(a);
    }
    // The window's "ab Adresse" belongs to its own image file: a FILE of the command line
    // begins where --address says, else at the flash start.
    Ini.BinAdresse = 0;
    // Comes after --flash was applied, because an offset counts from the final flash start.
    if (!o.address.empty()) {
        // An absolute chip address, or with "+" an offset from the flash start.
        const bool offset = o.address[0] == '+';
        const uint64_t v = ParseAmount(offset ? o.address.substr(1) : o.address, "--address");
        // Added in 64 bits so that an overflow is seen and not wrapped: 08000000 plus an offset of
        // F8000000 is 100000000 and is refused below.
        const uint64_t at = offset ? uint64_t{Ini.Flash} + v : v;
        if (at > 0xFFFFFFFFull) throw TUsageError(TrF("--address too large: {0}", o.address));
        Ini.BinAdresse = static_cast<uint32_t>(at);
    }
    ApplyLineOptions(o);
    return cfg;
}

// Precedence of the port: a path from --port, then a number from --port, then the configuration's
// path, then its number. A number on the command line has to beat a path in the configuration,
// hence the test that o.port is empty.
void SetupPort(TComPort& port, const TCliOptions& o) {
    port.Close();
    if (!o.port.empty() && !IsNumber(o.port))
        port.SetDevicePath(o.port);
    else if (o.port.empty() && !Ini.ComPath.empty())
        port.SetDevicePath(Ini.ComPath);  // a path the window's user typed
    port.SetPort(Ini.ComNum);
    port.SetBaud(Ini.BaudNum);
    // The STM32 bootloader's serial protocol uses 8 data bits with even parity, so this isn't a
    // setting.
    port.SetParity(TParity::Even);
}

namespace {

// The result points into the list passed in and lives as long as that list; it is null when the
// device isn't there. Resolving the name lets a link under /dev/serial/by-id find the adapter
// listed as /dev/ttyUSB0.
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

// Called when the number of USB-serial adapters isn't one. With none it lists other ports, leaving
// out pseudo-terminals; with several it lists the adapters and their by-id names to choose from.
std::string NoPortText(const std::vector<TPortInfo>& usb, const std::vector<TPortInfo>& present) {
    std::string t;
    if (usb.empty()) {
        t =
            Tr("no port given and no USB-serial adapter found; plug one in or choose a port with "
               "--port");
        std::string others;
        for (const TPortInfo& p : present)
            if (p.driver != "pty") others += "\n  " + p.ListText();
        if (!others.empty()) t += Tr("; present:") + others;
        return t;
    }
    t = TrF("no port given and {0} USB-serial adapters present; choose one with --port:",
            usb.size());
    for (const TPortInfo& p : usb)
        t += "\n  " + p.ListText() + (p.byId.empty() ? "" : "  " + p.byId);
    return t;
}

}  // namespace

// Chooses and configures the port but doesn't open it. A null header means that no header line is
// printed, which leaves the caller free to print it once the chip is known.
void PreparePort(TComPort& port, const TCliOptions& o, const std::string& configUsed,
                 const THeader* header) {
    const std::vector<TPortInfo> present = PresentSerialPorts(true);
    std::string chosenPath;
    if (o.port.empty() && !ConfigNamesPort(configUsed, present)) {
        const std::vector<TPortInfo> usb = UsbSerialPorts(present);
        // An adapter is taken unasked when it is the single one present; with two the choice could
        // reach the wrong board.
        if (usb.size() != 1) throw TUsageError(NoPortText(usb, present));
        // A numbered adapter goes through Ini.ComNum, which SetupPort reads and the report can
        // show. One without a number has nothing but its path, which is set after SetupPort.
        if (usb[0].comNum > 0)
            Ini.ComNum = usb[0].comNum;
        else
            chosenPath = usb[0].device;
        std::cerr << "kolibra-cli: "
                  << TrF("no port given; using the only USB-serial adapter, {0}", usb[0].ListText())
                  << "\n";
    }
    SetupPort(port, o);
    if (!chosenPath.empty()) port.SetDevicePath(chosenPath);
    // The control lines are settled before the port is opened, because opening a serial port on
    // Linux raises DTR and RTS, and these can be wired to the board's reset and boot pins.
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
    // With a path set, port.Port() needn't belong to the device, so the number is looked up from
    // the device name. Zero or less leaves it out.
    const int number = port.DevicePath().empty() ? port.Port() : PortNumberOfDevice(device);
    std::string where;
    if (number > 0) where = "COM " + std::to_string(number);
    // The pointer refers into present, so that list has to stay alive for this statement.
    if (const TPortInfo* info = FindPort(present, device))
        where += (where.empty() ? "" : ", ") + info->Adapter();
    std::string chip = Ini.ChipName;
    if (h.identified) chip += Tr(", identified");
    if (h.size) chip += ", " + SizeText(FlashBytes());
    std::cerr << "kolibra-cli: " << TrF("port {0}", device)
              << (where.empty() ? "" : " (" + where + ")") << ", " << TrF("{0} baud", Ini.BaudNum)
              << (h.retries >= 0 ? ", " + TrF("{0} retries", h.retries) : std::string()) << ", "
              << TrF("chip {0}", chip)
              << (Ini.ResetLine.empty() ? "" : ", " + TrF("reset on GPIO line {0}", Ini.ResetLine))
              << (Ini.BootLine.empty() ? "" : ", " + TrF("boot on GPIO line {0}", Ini.BootLine))
              << ", "
              << TrF("configuration {0}",
                     configUsed.empty() ? std::string(Tr("none (defaults)")) : configUsed)
              << "\n";
    // Without a file the values are the defaults or the user's own options, and there is nothing
    // to explain.
    if (configUsed.empty()) return;
    // What the configuration changes against the command line's own defaults: the window's
    // default.cfp makes every later command run at its rate and without retries.
    std::vector<std::pair<std::string, std::string>> differs;  // the file's value, the default
    const auto item = [](int32_t n) {
        return n >= 0 && n <= 4 ? "\"" + std::string(kLineItems[n]) + "\""
                                : std::string(Tr("no line"));
    };
    // Each test below has the same pattern: an entry is made when the command line didn't set the
    // value and it differs from the default. Options the user typed are therefore never blamed on
    // the file.
    if (o.baud.empty() && Ini.BaudNum != CliDefaultBaud)
        differs.push_back({TrF("{0} baud", Ini.BaudNum), TrF("{0} baud", CliDefaultBaud)});
    if (h.retries >= 0 && !h.retriesGiven && h.retries != CliDefaultRetries)
        differs.push_back({TrF("{0} retries", h.retries), TrF("{0} retries", CliDefaultRetries)});
    if (o.reset.empty() && Ini.ResetNum != DefaultResetNum)
        differs.push_back(
            {TrF("reset {0}", item(Ini.ResetNum)), TrF("reset {0}", item(DefaultResetNum))});
    if (o.boot.empty() && Ini.BootNum != DefaultBootNum && !(Ini.BootNum < 0 || Ini.BootNum > 4))
        differs.push_back(
            {TrF("boot {0}", item(Ini.BootNum)), TrF("boot {0}", item(DefaultBootNum))});
    // A configuration may hold any number; the clamp keeps the index inside the four names.
    if (o.eraseMode.empty() && Ini.Entsperr != 0)
        differs.push_back({TrF("erase mode {0}", kEraseModes[std::clamp(Ini.Entsperr, 0, 3)]),
                           TrF("erase mode {0}", "all")});
    if (o.appstart.empty() && Ini.Appstart != 0)
        differs.push_back({TrF("appstart {0}", Ini.Appstart), TrF("appstart {0}", 0)});
    // Mentioned for commands that write, and not when the command line itself decided about turbo.
    if (h.writes && Ini.Turbo && !o.turboGiven && !o.noTurbo)
        differs.push_back({Tr("turbo"), Tr("no turbo")});
    if (differs.empty()) return;
    std::string own, theirs;
    // Both lists keep the same order, so they can be read in pairs: "erase mode pages, appstart 1"
    // without the file is "erase mode all, appstart 0".
    for (size_t i = 0; i < differs.size(); ++i) {
        own += (i ? ", " : "") + differs[i].first;
        theirs += (i ? ", " : "") + differs[i].second;
    }
    std::cerr << "kolibra-cli: "
              << TrF("{0} sets {1} (without it: {2}; options override it, --no-config ignores it)",
                     configUsed, own, theirs)
              << "\n";
}

// Rounds Ini.FlashLen up to whole KiB, so both ways of storing the length agree: 131071 and 131072
// each give 131072, and a --flash-len of 1000 gives 1024. The addition is made in 64 bits so that
// a length near the 32-bit limit doesn't wrap; 0 stays 0.
uint32_t FlashBytes() {
    // The chip page stores one less than the byte count, the identification the count itself.
    return static_cast<uint32_t>((uint64_t{Ini.FlashLen} + 1023) / 1024 * 1024);
}

std::string SizeText(uint32_t bytes) {
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return TrF("{0} bytes", bytes);
}

std::string ExplainPortError(const std::string& device, const TPortError& e) {
    std::string t = PortErrorText(device, e);
    if (e.fault == TPortFault::Missing) t += Tr(" (kolibra-cli ports lists the present ones)");
    return t;
}

// The port counts as open when its line settings are valid too. On false the reason is already on
// stderr and the caller has just to end with a failure.
bool OpenPortOrExplain(TComPort& port) {
    port.Open();
    if (port.Opened() && port.DcbValid()) return true;
    std::cerr << "kolibra-cli: " << ExplainPortError(port.DeviceName(), port.OpenError()) << "\n";
    return false;
}

// Like FindPort but resolves the names on both sides, so a link in either place matches. The text
// is returned by value because the port list ends with the loop; it is empty for an unknown
// device.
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

// The words of --format, left untranslated because they are values in the report that programs
// read. FormatText has the wording for people.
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
    // A file whose size can't be read is reported with 0 bytes, and the report goes on.
    r.imageBytes = ec ? 0 : size;
    // After a failed load the buffer may hold nothing or part of an image, so no range or digest
    // is given. ImageMismatch is the exception and is described like a loaded image.
    if (r.outcome.phase == TPhase::Load && !r.outcome.Ok() &&
        r.outcome.cause != TCause::ImageMismatch)
        return;
    uint32_t first = 0;
    while (first < BufSize && ImageBuf[first] == 0xFF) ++first;
    // This return also protects the search from the end below, which has no lower bound of its own
    // and stops because a byte other than 0xFF is known to exist.
    if (first == BufSize) return;
    uint32_t last = BufSize - 1;
    while (ImageBuf[last] == 0xFF) --last;
    r.imageUsed = true;
    // Both ends are chip addresses of bytes in use: data from offset 0 to 1233 hex is reported as
    // 08000000 to 08001233. Blank 0xFF bytes at either end of the file don't count.
    r.usedFirst = Ini.Flash + first;
    r.usedLast = Ini.Flash + last;
    const TImageDigest d = DigestImage(Ini.Flash);
    r.imageSha256 = d.sha256;
    r.imageCrc32 = d.crc32;
}

// An explanation for an image that did not load, where the file itself tells more than the
// outcome.
std::string ExplainImage(const std::string& path, const TRunOptions& options) {
    // An empty result means that the file tells nothing beyond the outcome. The format is judged
    // before existence, so a missing file with an unknown extension gets the text about
    // extensions.
    const TImageFormat format =
        options.format == TImageFormat::Unknown ? ImageFormatOf(path) : options.format;
    if (format == TImageFormat::Unknown)
        return Tr(
            "unknown image file extension: use .hex .ihex .ihx .s19 .s28 .s37 .srec .mot "
            ".s .bin .elf .axf, or --format");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Tr("the image file does not exist");
    // An S-record file that loads once its end record is not asked for was cut short.
    if (format == TImageFormat::SRecord && !options.load.srecWithoutEnd) {
        std::string msg;
        // The second attempt is the proof: when the file loads without its end record, nothing
        // else was wrong with it. The message of this attempt isn't used.
        if (LoadImageFileAs(path, format, msg, TLoadOptions{true}))
            return Tr(
                "the S-record file has no end record (S7/S8/S9) or record count (S5/S6): "
                "is it cut short (an interrupted download)? --srec-without-end loads it "
                "anyway");
    }
    return {};
}

int RunReporting(const char* name, const TCliOptions& o,
                 const std::function<int(TRunReport& report)>& run) {
    // Lives outside the try block so that the handler can print whatever run had filled in before
    // it threw.
    TRunReport report;
    report.command = name;
    // Stays Normal if OutputMode itself throws, so --json together with --quiet ends in a plain
    // text error.
    TOutputMode mode = TOutputMode::Normal;
    try {
        mode = OutputMode(o);
        return run(report);
    } catch (const std::exception& e) {
        if (mode == TOutputMode::Json) PrintJsonError(report, e);
        // Throws the same object on with its type kept, so the caller can still tell a usage error
        // from a failure.
        throw;
    }
}

void PrintJsonError(TRunReport& report, const std::exception& e) {
    // The type of the exception decides the cause. TChipError brings its own cause and phase, the
    // others map to usage or port error, and an exception of another type is reported as a file
    // error.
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

// Belongs after the outcome is final and before the report is printed, because it sets ok and
// exitStatus from it. A requested stop overrides both success and failure, while an outcome
// already cancelled is left as it is.
int SettleExitStatus(TRunReport& report) {
    TOutcome& o = report.outcome;
    if (CancelRequested() && o.status != TStatus::Cancelled) {
        if (o.Ok())
            o.StoppedAfterSuccess();
        else
            o.Fail(TCause::Cancelled);
    }
    report.ok = o.Ok();
    // Cancellation is tested before the usage cause, so a stopped run ends with ExitCancelled.
    // PrintJsonError therefore skips this function for usage errors.
    report.exitStatus = o.Ok()                           ? ExitOk
                        : o.status == TStatus::Cancelled ? ExitCancelled
                        : o.cause == TCause::Usage       ? ExitUsage
                                                         : ExitFailed;
    return report.exitStatus;
}

// Copies Ini as it is at the call, so it belongs after identification when the report is to name
// the chip found. flashLen is the stored number, which can be one less than the byte count, not
// the rounded value of FlashBytes.
void ReportPortAndChip(TRunReport& report, const TComPort& port) {
    report.port = port.DeviceName();
    report.adapter = AdapterOf(port.DeviceName());
    report.baud = Ini.BaudNum;
    report.chip = Ini.ChipName;
    report.flash = Ini.Flash;
    report.flashLen = Ini.FlashLen;
}

// For use after a failed open, while port still holds its error. Modes other than JSON get no text
// from here; OpenPortOrExplain writes it when it does the opening.
int ReportPortFailure(TRunReport& report, const TComPort& port, TOutputMode mode) {
    report.outcome.Fail(TCause::PortError);
    report.outcome.phase = TPhase::Connect;
    // Runs before the JSON is built, so the printed exit status is the one returned, even when a
    // stop came during the attempt to open.
    SettleExitStatus(report);
    report.explanation = ExplainPortError(port.DeviceName(), port.OpenError());
    if (mode == TOutputMode::Json) std::cout << JsonReport(report) << std::endl;
    return report.exitStatus;
}
