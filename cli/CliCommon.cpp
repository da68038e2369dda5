#include "cli/CliCommon.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "files/Inifile.h"
#include "files/Places.h"
#include "files/SettingsPlace.h"

namespace fs = std::filesystem;

std::string ProgramDir() {
    return ProgramFolder();
}

void AddSettingsOptions(CLI::App* cmd, TCliOptions& o) {
    cmd->add_option("--config", o.config,
                    "configuration file (default: the window's default.cfp when it exists, "
                    "else the start-up defaults)");
    cmd->add_option("--flash", o.flash,
                    "flash start address, 0x hex or decimal (default: the configuration's, "
                    "0x08000000)");
    cmd->add_option("--flash-len", o.flashLen,
                    "flash length, 0x hex or decimal (default: the configuration's, 0x40000)");
}

void AddFormatOption(CLI::App* cmd, TCliOptions& o) {
    cmd->add_option("--format", o.format,
                    "read the image file as Intel HEX, S-records or binary whatever its name "
                    "(default: by extension: .hex .ihex .ihx / .s19 .s28 .s37 .srec .mot .s / "
                    ".bin)")
        ->check(CLI::IsMember({"hex", "srec", "bin"}));
}

TImageFormat ImageFormatOption(const TCliOptions& o) {
    if (o.format == "hex") return TImageFormat::IntelHex;
    if (o.format == "srec") return TImageFormat::SRecord;
    if (o.format == "bin") return TImageFormat::Binary;
    return TImageFormat::Unknown;
}

void AddPortOptions(CLI::App* cmd, TCliOptions& o, bool chipOptions) {
    AddSettingsOptions(cmd, o);
    // Given more than once, the command runs on every port at the same time (a batch).
    cmd->add_option("--port", o.ports,
                    "port number (COM n, see `ports`) or device path (default: the "
                    "configuration's, 1); more than one: the same command on every board")
        ->allow_extra_args(false)
        ->each([&o](const std::string& port) {
            if (o.port.empty()) o.port = port;
        });
    cmd->add_option("--baud", o.baud,
                    "baud rate for programming (default: the configuration's, 28800)");
    cmd->add_option("--reset", o.reset,
                    "reset line: aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" or 0-4 "
                    "(default: the configuration's, \"DTR hi\")");
    cmd->add_option("--boot", o.boot,
                    "boot-mode line: aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" or 0-4 "
                    "(default: the configuration's, no line)");
    if (chipOptions) {
        cmd->add_option("--erase-mode", o.eraseMode,
                        "erase mode: all (0, bulk erase), unprotect-all (1, remove the "
                        "protection, then bulk erase), pages (2, page by page), unprotect-pages "
                        "(3) (default: the configuration's, all)");
        cmd->add_option("--chip", o.chip,
                        "catalog entry by name or product ID (0x410) (default: the "
                        "configuration's chip settings)");
        cmd->add_option("--appstart", o.appstart,
                        "1: start the application afterwards, 0: stay in the bootloader "
                        "(default: the configuration's, 0)");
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

int32_t LineOption(const std::string& text, const char* what) {
    for (int i = 0; i < 5; ++i) {
        std::string a = text, b = kLineItems[i];
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        if (a == b) return i;
    }
    uint32_t v = ParseNumber(text, what);
    if (v > 4) throw TUsageError(std::string(what) + " must be 0-4 or an item name: " + text);
    return static_cast<int32_t>(v);
}

// The erase modes by name, in the order of the chip page's "Lösch-Modus" items.
const char* const kEraseModes[] = {"all", "unprotect-all", "pages", "unprotect-pages"};

int32_t EraseModeOption(const std::string& text) {
    for (int i = 0; i < 4; ++i)
        if (text == kEraseModes[i]) return i;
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
    return static_cast<int32_t>(m);
}

bool IsNumber(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void TakeCatalogEntry(const std::string& chip) {
    int found = -1;
    for (int i = 0; i <= TargetMax && found < 0; ++i)
        if (!Targets[i].Name.empty() && Targets[i].Name == chip) found = i;
    if (found < 0) {
        std::string lc = chip;
        std::transform(lc.begin(), lc.end(), lc.begin(), ::tolower);
        for (int i = 0; i <= TargetMax && found < 0; ++i) {
            std::string n = Targets[i].Name;
            std::transform(n.begin(), n.end(), n.begin(), ::tolower);
            if (!n.empty() && n == lc) found = i;
        }
    }
    if (found < 0) {
        uint32_t pid = 0;
        bool isPid = true;
        try {
            pid = ParseNumber(
                chip.rfind("0x", 0) == 0 || chip.rfind("0X", 0) == 0 ? chip : "0x" + chip,
                "--chip");
        } catch (const TUsageError&) {
            isPid = false;
        }
        for (int i = 0; isPid && i <= TargetMax && found < 0; ++i)
            if (!Targets[i].Name.empty() && Targets[i].PID == pid) found = i;
    }
    if (found < 0) throw TUsageError("no catalog entry named or with product ID " + chip);
    const TTargetRec& e = Targets[found];
    Ini.ChipName = e.Name;
    Ini.Flash = e.Flash;
    // The byte count of the flash, as the window's chip pick and the identification store it.
    Ini.FlashLen = e.FlEnde - e.Flash + 1;
    Ini.PageNum = e.PageNum;
    Ini.PageTyp = e.PageTyp;
}

}  // namespace

std::vector<std::string> LoadCatalog() {
    std::vector<std::string> list;
    std::string path = FindSettingsPlace(ProgramDir()).catalog;
    if (fs::exists(path)) LoadTargets(path, list);
    return list;
}

void ApplySettings(const TCliOptions& o) {
    SetIniDefaults();
    std::string cfg = o.config;
    if (cfg.empty()) {
        std::string def = FindSettingsPlace(ProgramDir()).folder + "default.cfp";
        if (fs::exists(def)) cfg = def;
    } else if (!fs::exists(cfg)) {
        throw TUsageError("configuration file not found: " + cfg);
    }
    if (!cfg.empty()) {
        std::vector<std::string> warnings;
        LoadConfig(cfg, &warnings);
        for (const std::string& w : warnings) std::cerr << "kolibra-cli: warning: " << w << "\n";
        Ini.Inifilename = cfg;
    }
    if (!o.chip.empty()) {
        LoadCatalog();
        TakeCatalogEntry(o.chip);
    }
    if (!o.flash.empty()) Ini.Flash = ParseNumber(o.flash, "--flash");
    if (!o.flashLen.empty()) Ini.FlashLen = ParseNumber(o.flashLen, "--flash-len");
    if (!o.port.empty() && IsNumber(o.port))
        Ini.ComNum = static_cast<int32_t>(ParseNumber(o.port, "--port"));
    if (!o.baud.empty()) Ini.BaudNum = static_cast<int32_t>(ParseNumber(o.baud, "--baud"));
    if (!o.reset.empty()) Ini.ResetNum = LineOption(o.reset, "--reset");
    if (!o.boot.empty()) Ini.BootNum = LineOption(o.boot, "--boot");
    if (!o.eraseMode.empty()) Ini.Entsperr = EraseModeOption(o.eraseMode);
    if (o.fast) Ini.Fast = true;
    if (!o.appstart.empty()) {
        uint32_t a = ParseNumber(o.appstart, "--appstart");
        if (a > 1) throw TUsageError("--appstart must be 0 or 1");
        Ini.Appstart = static_cast<int32_t>(a);
    }
}

void SetupPort(TComPort& port, const TCliOptions& o) {
    port.Close();
    if (!o.port.empty() && !IsNumber(o.port)) port.SetDevicePath(o.port);
    port.SetPort(Ini.ComNum);
    port.SetBaud(Ini.BaudNum);
    port.SetParity(2);
}
