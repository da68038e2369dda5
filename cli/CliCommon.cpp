#include "cli/CliCommon.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "files/Inifile.h"
#include "files/SettingsPlace.h"

namespace fs = std::filesystem;

std::string ProgramDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    std::string dir = exe.parent_path().string();
    return dir.empty() || dir.back() != '/' ? dir + "/" : dir;
}

void AddSettingsOptions(CLI::App* cmd, TCliOptions& o) {
    cmd->add_option("--config", o.config, "configuration file (default: the window's default.cfp)");
    cmd->add_option("--flash", o.flash, "flash start address (0x hex or decimal)");
    cmd->add_option("--flash-len", o.flashLen, "flash length (0x hex or decimal)");
}

void AddPortOptions(CLI::App* cmd, TCliOptions& o, bool chipOptions) {
    AddSettingsOptions(cmd, o);
    cmd->add_option("--port", o.port, "port number (COM n) or device path");
    cmd->add_option("--baud", o.baud, "baud rate for programming");
    cmd->add_option("--reset", o.reset,
                    "reset line: aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" or 0-4");
    cmd->add_option("--boot", o.boot,
                    "boot-mode line: aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" or 0-4");
    if (chipOptions) {
        cmd->add_option("--erase-mode", o.eraseMode, "erase mode 0-3");
        cmd->add_option("--chip", o.chip, "catalog entry by name or product ID (0x410)");
        cmd->add_option("--appstart", o.appstart,
                        "1: start the application afterwards, 0: stay in the bootloader");
    }
    cmd->add_flag("--quiet", o.quiet, "print only the final text");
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
    Ini.FlashLen = e.FlEnde - e.Flash;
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
        LoadConfig(cfg);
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
    if (!o.eraseMode.empty()) {
        uint32_t m = ParseNumber(o.eraseMode, "--erase-mode");
        if (m > 3) throw TUsageError("--erase-mode must be 0-3");
        Ini.Entsperr = static_cast<int32_t>(m);
    }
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

TConsoleStatus::TConsoleStatus(bool quiet) : quiet_(quiet), tty_(isatty(STDERR_FILENO) == 1) {}

TConsoleStatus::~TConsoleStatus() {
    ClearBar();
}

void TConsoleStatus::SetText(const std::string& text) {
    text_ = text;
    if (quiet_ || text == printed_) return;
    ClearBar();
    std::cout << text << std::endl;
    printed_ = text;
}

void TConsoleStatus::Progress(uint32_t done, uint32_t total) {
    if (!tty_ || quiet_ || total == 0) return;
    uint32_t now = GetTickCount();
    if (!started_) {
        started_ = true;
        startTick_ = now;
    }
    double secs = (now - startTick_) / 1000.0;
    double rate = secs > 0 ? done / secs : 0;
    double left = rate > 0 ? (total - done) / rate : 0;
    int width = 30;
    int filled = static_cast<int>(static_cast<uint64_t>(done) * width / total);
    std::fprintf(stderr, "\r[%.*s%*s] %u/%u bytes  %.1f KiB/s  %.0f s left ", filled,
                 "##############################", width - filled, "", done, total, rate / 1024.0,
                 left);
    std::fflush(stderr);
    barShown_ = true;
}

void TConsoleStatus::ProgressDone() {
    ClearBar();
    started_ = false;
}

void TConsoleStatus::ClearBar() {
    if (!barShown_) return;
    std::fprintf(stderr, "\r%*s\r", 79, "");
    std::fflush(stderr);
    barShown_ = false;
}

void TConsoleStatus::Finish() {
    ClearBar();
    if (quiet_)
        std::cout << text_ << std::endl;
    else if (text_ != printed_)
        std::cout << text_ << std::endl;
}
