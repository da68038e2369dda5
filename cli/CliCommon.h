// Options and set-up shared by the kolibra-cli commands.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CliReport.h"
#include "files/Inifile.h"
#include "port/ComPort.h"
#include "port/HostServices.h"
#include "procedures/Identify.h"
#include "procedures/Operations.h"
#include "procedures/Turbo.h"

// CLI11 by name only: the files that add options or commands include <CLI/CLI.hpp>
// themselves, so the files that only share the set-up do not compile it.
namespace CLI {
class App;
class Validator;
class Option;
}  // namespace CLI

// Exit statuses.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
// Stopped by SIGINT or SIGTERM (128 + SIGINT, as shells report an interrupted program).
constexpr int ExitCancelled = 130;

// Without a configuration file: the baud rate and the retries per block.
constexpr int32_t CliDefaultBaud = 115200;
constexpr int CliDefaultRetries = 2;

struct TCliOptions {
    std::string config;              // --config FILE
    std::string flash;               // --flash ADDR
    std::string flashLen;            // --flash-len LEN
    std::string port;                // --port N|PATH
    std::string baud;                // --baud RATE
    std::string reset;               // --reset ITEM|INDEX
    std::string boot;                // --boot ITEM|INDEX
    std::string eraseMode;           // --erase-mode 0-3
    std::string chip;                // --chip NAME|PID
    std::string appstart;            // --appstart 0|1
    std::string format;              // --format hex|srec|bin
    std::string address;             // --address ADDR|+OFFSET: where a binary image begins
    bool srecWithoutEnd = false;     // --srec-without-end
    bool quiet = false;              // --quiet
    bool verbose = false;            // --verbose
    bool json = false;               // --json (operations only)
    std::vector<std::string> ports;  // every --port, in order (more than one: a batch)
    bool progressLines = false;      // --progress-lines: a batch's worker
    bool fast = false;               // --fast (auto): only the pages and blocks the image uses
    std::string verify;              // --verify readback|crc (auto, verify, program)
    bool turboGiven = false;         // --turbo[=RATE] (program, auto)
    bool noTurbo = false;            // --no-turbo: not even where the configuration says TURBO 1
    std::string turbo;               // its rate; empty: the fastest that works
    std::string flashWidth;          // --flash-width 8|16|32 (with --turbo, F4)
    bool noConfig = false;           // --no-config
    bool force = false;              // --force: a chip whose product ID is not the named one;
                                     // --format bin also for a file that reads as text
    std::string resetLine;           // --reset-line CHIP:LINE[:low]
    std::string bootLine;            // --boot-line CHIP:LINE[:low]
    std::string enter;               // --enter SEQ
    std::string exit;                // --exit SEQ
};

// A usage error found after parsing (bad option value); main turns it into exit status 2.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The chip's answer to what a command asked before its sequence (its product ID) that came
// but cannot be used, or did not come: the report takes its cause and phase (exit status 1).
struct TChipError : std::runtime_error {
    TChipError(const std::string& what, TCause why, TPhase where)
        : std::runtime_error(what), cause(why), phase(where) {}
    TCause cause;
    TPhase phase;
};

// The report's port, adapter, baud rate, chip and flash from the port and the settings.
void ReportPortAndChip(TRunReport& report, const TComPort& port);

// A port that did not open ends the run in the connect phase: the report says why (printed
// with --json); returns the exit status.
int ReportPortFailure(TRunReport& report, const TComPort& port, TOutputMode mode);

// The image part of the --json report: the file, its format and size, and, when the load
// succeeded (the outcome went past its load phase), the chip addresses of its used range.
void DescribeImage(TRunReport& r, const std::string& path, TImageFormat format);
// An explanation for an image that did not load, where the file itself tells more than the
// outcome; empty otherwise.
std::string ExplainImage(const std::string& path, const TRunOptions& options);

// Runs a command that fills `report` (command `name`); with --json, a usage or file error that
// ends it before its result still prints the report (PrintJsonError) before it goes on up.
int RunReporting(const char* name, const TCliOptions& o,
                 const std::function<int(TRunReport& report)>& run);

// The JSON report of a run that a usage error (exit status 2) or a file error (1) ended
// before its result; after Ctrl+C or SIGTERM a file error (the wait for a FIFO's writer) is
// the stop (130).
void PrintJsonError(TRunReport& report, const std::exception& e);

// Settles the report's ok and exit status from its outcome: a run that Ctrl+C or SIGTERM
// stopped is cancelled in the phase it was in (a failure then is the stop's consequence, a
// success the stop came too late for: completed) and exits with ExitCancelled, as main does.
// Returns the exit status.
int SettleExitStatus(TRunReport& report);

// Folder of the running program, with a trailing separator.
std::string ProgramDir();

// Refuses an empty option value.
const CLI::Validator& NotEmptyValue();
// Adds --config, --flash, --flash-len.
void AddSettingsOptions(CLI::App* cmd, TCliOptions& o);
// Adds --format, --srec-without-end and --address for commands that load an image file.
void AddFormatOption(CLI::App* cmd, TCliOptions& o);
// After ApplySettings, refuses (TUsageError naming `shown`, else `file`) --format bin for a
// file that starts with an ELF header, or (without --force) whose first line is plainly an
// Intel HEX or S-record text, and --address for a file that carries its own addresses or for
// an address the image cannot begin at: below the flash, not a multiple of 4, or beyond the
// flash end (the named chip's, else the image buffer's).
void CheckImageFormat(const std::string& file, const TCliOptions& o, const std::string& shown = "");
// With a binary image file at --address: why its end lies beyond the flash of the settings
// (both ends named); empty when it fits or the file is no binary image.
std::string BinaryBeyondFlash(const std::string& file, const TCliOptions& o);
// The reader --format forces; Unknown (choose by the file name's extension) without it.
TImageFormat ImageFormatOption(const TCliOptions& o);
// Adds --port, --baud, --reset, --boot, the GPIO lines and sequences (cli/CliLines.h) (and,
// when `chipOptions`, --erase-mode, --chip, --appstart), --quiet and --verbose.
void AddPortOptions(CLI::App* cmd, TCliOptions& o, bool chipOptions);
// --quiet, --verbose and --json as one output mode.
TOutputMode OutputMode(const TCliOptions& o);

// The configuration file the command line reads: `config` (--config; TUsageError when it is
// not there or `noConfig` is set too), else default.cfp where the window keeps it unless
// `noConfig` (--no-config); empty: none.
std::string ConfigFileToRead(const std::string& config, bool noConfig);
// Start-up defaults, then the configuration file (--config, else default.cfp where the window
// keeps it, unless --no-config), then the option values. Never writes a configuration file.
// Returns the configuration file read (empty: none). Throws TUsageError for an unreadable
// option value.
std::string ApplySettings(const TCliOptions& o);
// Loads targets.cfi from where the window reads it (if any) into Targets; returns the
// chip-list texts.
std::vector<std::string> LoadCatalog();
// Port set up from Ini (ComNum, BaudNum, even parity) or the --port path; not opened.
void SetupPort(TComPort& port, const TCliOptions& o);
// What the header line says besides the port and the configuration.
struct THeader {
    bool identified = false;    // the chip was identified, not named by the user
    bool size = false;          // the flash size
    int retries = -1;           // retries per block; -1: not shown
    bool retriesGiven = false;  // --retries named them (else the configuration decides)
    bool writes = false;        // program or auto: the configuration's TURBO counts
};
// The port of a command that talks to the chip: --port, else the configuration's port, else
// the only USB-serial adapter present (said on stderr); with none or several it throws
// TUsageError listing the candidates. Sets the port up (not opened), requests the GPIO lines
// (TLineError when one cannot be had), makes every open drive the reset and boot lines
// inactive at once, and, given a `header`, prints the header line (PrintHeader).
void PreparePort(TComPort& port, const TCliOptions& o, const std::string& configUsed,
                 const THeader* header);
// The header line on stderr: the port (device, COM number, adapter), the baud rate, the chip
// and the configuration file; not with --quiet. When the configuration file sets line or
// sequence values that differ from the command line's own defaults (and no option names
// them), a second line names the file and each such value beside the default.
void PrintHeader(const TComPort& port, const TCliOptions& o, const std::string& configUsed,
                 const THeader& header);
// The flash size of the settings in bytes: Ini.FlashLen rounded up to whole KiB (the chip page
// stores one less than the byte count).
uint32_t FlashBytes();
// "128 KiB", or a byte count that is no whole KiB.
std::string SizeText(uint32_t bytes);
// Opens the port; when it cannot be opened or the driver does not take the line settings,
// says why on stderr (with the hint a user needs) and returns false: the command then stops.
bool OpenPortOrExplain(TComPort& port);
// The explanation of a port error for stderr, with the hint a user needs.
std::string ExplainPortError(const std::string& device, const TPortError& e);
// The adapter behind `device` as the port discovery names it ("FT232R USB UART (A50285BI)",
// "pseudo-terminal"); empty when the device is not listed.
std::string AdapterOf(const std::string& device);

// Where a command that needs the flash size has the chip from.
struct TChipSource {
    std::string named;  // who names the chip: "--chip", "--flash-len", the configuration file;
                        // empty: nobody (the configuration still holds the start-up chip)
    int entry = -1;     // the catalog entry named, -1: none (or not in the catalog)
    bool identified = false;  // the settings are the chip's own catalog entry
    std::string wrongChip;    // WrongChip: both product IDs and who named the chip
    std::string uniqueId;     // LearnChip: the chip's unique device ID, when it could be read
};
// Loads the catalog and decides, after ApplySettings, who names the chip.
TChipSource ChipSourceOf(const TCliOptions& o, const std::string& configUsed);
enum class TChipCheck { NoAnswer, Named, Identified, WrongChip };
// Asks the open port's chip for its product ID and flash size. When nobody names the chip, its
// catalog entry goes into Ini (TChipError when the chip does not tell its product ID,
// TUsageError when the catalog does not know it and the chip's size is unknown). A product ID
// other than the named catalog entry's is WrongChip (src.wrongChip says which): the command
// stops before it erases or writes; with `force` a warning goes to stderr and the named entry
// stays. A named size that differs from the chip's gets a warning. NoAnswer: the chip did not
// answer the sync (LastMsg says how). TChipQuery::ProductId asks Get ID alone: the check
// against the named entry without the size and the unique ID.
TChipCheck LearnChip(TComPort& port, TChipSource& src, bool force = false,
                     TChipQuery what = TChipQuery::Full);
// Refuses (TUsageError) a read-out whose last offset lies beyond the flash of the settings.
void CheckReadRange(uint32_t last, const std::string& given);
// With an image in ImageBuf: why it does not fit the flash of the settings; empty when it does.
std::string ImageBeyondFlash();
// With an image in ImageBuf whose passes begin at offset `first`: the line that says how much
// AUTO's --fast would skip, in how many ranges the data lies, and about how long writing and
// verifying take with and without it at Ini.BaudNum, when the image leaves most of its range
// blank; empty otherwise.
std::string FastHint(uint32_t first = 0);

// --turbo[=RATE] and --flash-width on `cmd`; the --turbo option, whose count tells whether it
// was given (TCliOptions::turboGiven).
CLI::Option* AddTurboOptions(CLI::App* cmd, TCliOptions& opts);
// The turbo choice of the options; throws TUsageError for a rate or width that cannot work.
TTurboOptions TurboOption(const TCliOptions& o);

// --expect-sha256: 64 hex digits.
const CLI::Validator& ExpectSha256Value();
// With the image in ImageBuf: true when `expectSha256` is empty or the image's SHA-256;
// otherwise `o` fails with TCause::ImageMismatch in the load phase and a text naming both.
bool ImageIsExpected(const std::string& expectSha256, TOutcome& o);

// Parses "0x1F", "31" or a plain number; throws TUsageError naming `what` when invalid.
uint32_t ParseNumber(const std::string& text, const char* what);

// Command registration; each lives in its own file.
using TCommandRunner = std::function<int()>;
void RegisterLoadCommand(CLI::App& app, TCommandRunner& run);
void RegisterIdentifyCommand(CLI::App& app, TCommandRunner& run);
void RegisterOperationCommands(CLI::App& app, TCommandRunner& run);
void RegisterPortsCommand(CLI::App& app, TCommandRunner& run);
void RegisterChipsCommand(CLI::App& app, TCommandRunner& run);
void RegisterGoCommand(CLI::App& app, TCommandRunner& run);
void RegisterProtectionCommands(CLI::App& app, TCommandRunner& run);
void RegisterStationCommands(CLI::App& app, TCommandRunner& run);  // station, station-log
