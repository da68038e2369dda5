// Options and set-up shared by the kolibra-cli commands.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "port/ComPort.h"
#include "port/HostServices.h"

// Exit statuses.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

struct TCliOptions {
    std::string config;     // --config FILE
    std::string flash;      // --flash ADDR
    std::string flashLen;   // --flash-len LEN
    std::string port;       // --port N|PATH
    std::string baud;       // --baud RATE
    std::string reset;      // --reset ITEM|INDEX
    std::string boot;       // --boot ITEM|INDEX
    std::string eraseMode;  // --erase-mode 0-3
    std::string chip;       // --chip NAME|PID
    std::string appstart;   // --appstart 0|1
    bool quiet = false;     // --quiet
};

// A usage error found after parsing (bad option value); main turns it into exit status 2.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Folder of the running program, with a trailing '/'.
std::string ProgramDir();

// Adds --config, --flash, --flash-len.
void AddSettingsOptions(CLI::App* cmd, TCliOptions& o);
// Adds --port, --baud, --reset, --boot (and, when `chipOptions`, --erase-mode, --chip,
// --appstart) and --quiet.
void AddPortOptions(CLI::App* cmd, TCliOptions& o, bool chipOptions);

// Start-up defaults, then the configuration file (--config, else the window's default.cfp
// when it exists), then the option values. Never writes a configuration file.
// Throws TUsageError for an unreadable option value.
void ApplySettings(const TCliOptions& o);
// Loads the window's targets.cfi (if any) into Targets; returns the chip-list texts.
std::vector<std::string> LoadCatalog();
// Port set up from Ini (ComNum, BaudNum, even parity) or the --port path; not opened.
void SetupPort(TComPort& port, const TCliOptions& o);

// Parses "0x1F", "31" or a plain number; throws TUsageError naming `what` when invalid.
uint32_t ParseNumber(const std::string& text, const char* what);

// A status panel that prints every new text on its own line (only the last with --quiet)
// and, on a terminal, draws a progress bar on stderr.
class TConsoleStatus : public IStatusBar {
  public:
    explicit TConsoleStatus(bool quiet);
    ~TConsoleStatus() override;
    void SetText(const std::string& text) override;
    std::string Text() const override { return text_; }
    void Progress(uint32_t done, uint32_t total) override;
    void ProgressDone() override;
    // Prints the final text (with --quiet the only line printed).
    void Finish();

  private:
    void ClearBar();
    std::string text_;
    std::string printed_;
    bool quiet_;
    bool tty_;
    bool barShown_ = false;
    uint32_t startTick_ = 0;
    bool started_ = false;
};

// Command registration; each lives in its own file.
using TCommandRunner = std::function<int()>;
void RegisterLoadCommand(CLI::App& app, TCommandRunner& run);
void RegisterIdentifyCommand(CLI::App& app, TCommandRunner& run);
void RegisterOperationCommands(CLI::App& app, TCommandRunner& run);
