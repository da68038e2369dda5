/*
 * Carries GPIO line names and pin sequences from the command line into a port's wiring, in three
 * steps. AddLineOptions registers the options and checks their syntax during parsing,
 * ApplyLineOptions merges the line names into the global Ini, and WireLines takes the names from
 * Ini but the sequences straight from the options. The merge has to come before the wiring,
 * because WireLines looks for line names only in Ini.
 */
#include "cli/CliLines.h"

#include <CLI/CLI.hpp>

#include "files/Inifile.h"
#include "port/GpioLine.h"
#include "port/Lang.h"
#include "port/LineSequence.h"

namespace {

// CLI11 takes an empty string as acceptance and any other as the error to show. The parsed result
// is dropped here; Sequence parses the text again when it is needed.
const CLI::Validator SequenceValue(
    [](std::string& v) -> std::string {
        std::string error;
        return ParseLineSequence(v, error) ? std::string() : error;
    },
    "SEQ", "sequence");

const CLI::Validator GpioValue(
    [](std::string& v) -> std::string {
        TGpioName gpio;
        std::string error;
        return ParseGpioName(v, gpio, error) ? std::string() : error;
    },
    "CHIP:LINE[:low]", "GPIO line");

TLineSequence Sequence(const std::string& text) {
    std::string error;
    std::optional<TLineSequence> seq = ParseLineSequence(text, error);
    if (!seq) throw TUsageError(error);
    return *seq;
}

// Reads the wiring from Ini, so it answers correctly only once the options have been merged. An
// empty text means the option was not given and passes.
void CheckWired(const std::string& text, const char* option) {
    if (text.empty()) return;
    const bool resetWired =
        !Ini.ResetLine.empty() || LineOptionOf(Ini.ResetNum) != TLineOption::Off;
    const bool bootWired = !Ini.BootLine.empty() || LineOptionOf(Ini.BootNum) != TLineOption::Off;
    const std::string why = SequenceWiringProblem(Sequence(text), resetWired, bootWired);
    if (!why.empty()) throw TUsageError(TrF("{0} {1}: {2}", option, text, why));
}

}  // namespace

void AddLineOptions(CLI::App* cmd, TCliOptions& o) {
    cmd->add_option("--reset-line", o.resetLine,
                    Tr("GPIO line to the chip's reset pin in place of --reset: CHIP:LINE, CHIP a "
                       "/dev/gpiochipN path, name or label, LINE an offset or name, :low when the "
                       "wiring inverts it (e.g. gpiochip0:17, pinctrl-bcm2835:GPIO17:low)"))
        ->check(GpioValue);
    cmd->add_option("--boot-line", o.bootLine,
                    Tr("GPIO line to the chip's BOOT0 pin in place of --boot, as --reset-line"))
        ->check(GpioValue);
    cmd->add_option("--enter", o.enter,
                    Tr("sequence in place of the reset pulse into the bootloader: steps "
                       "reset=0|1, boot=0|1 (levels at the chip's pins), dtr=0|1, rts=0|1 and "
                       "delays (20ms, 1s), e.g. boot=1,reset=0,20ms,reset=1,100ms"))
        ->check(SequenceValue);
    cmd->add_option("--exit", o.exit,
                    Tr("sequence in place of the restart into the application, as --enter, e.g. "
                       "boot=0,reset=0,20ms,reset=1"))
        ->check(SequenceValue);
    // GPIO lines belong to one board: every board of a batch would ask for the same line.
    cmd->parse_complete_callback([&o] {
        // Runs after the whole command is parsed, so the order of --port and the line options does
        // not matter; o is held by reference and must outlive the parse.
        if (o.ports.size() > 1 && (!o.resetLine.empty() || !o.bootLine.empty()))
            throw CLI::ValidationError(
                Tr("--reset-line and --boot-line drive the pins of one board; give one --port "
                   "with them"));
    });
}

void ApplyLineOptions(const TCliOptions& o) {
    if (!o.resetLine.empty())
        Ini.ResetLine = o.resetLine;
    else if (!o.reset.empty())
        Ini.ResetLine.clear();
    if (!o.bootLine.empty())
        Ini.BootLine = o.bootLine;
    else if (!o.boot.empty())
        Ini.BootLine.clear();
    // Two empty names are equal too; the first test keeps a setup without GPIO lines from being
    // refused.
    if (!Ini.ResetLine.empty() && Ini.ResetLine == Ini.BootLine)
        throw TUsageError(
            TrF("the reset and the boot-mode pin cannot share GPIO line {0}", Ini.ResetLine));

    CheckWired(o.enter, "--enter");
    CheckWired(o.exit, "--exit");
}

void WireLines(TComPort& port, const TCliOptions& o) {
    TPinWiring& w = port.Wiring();
    // Names from the configuration did not pass the option validators, so their syntax is checked
    // before a line is requested.
    for (const std::string& text : {Ini.ResetLine, Ini.BootLine}) {
        TGpioName gpio;
        std::string error;
        if (!text.empty() && !ParseGpioName(text, gpio, error)) throw TUsageError(error);
    }
    const std::string why = HoldGpioLines(w, Ini.ResetLine, Ini.BootLine);
    if (!why.empty()) throw TLineError(why);
    if (!o.enter.empty()) w.enter = Sequence(o.enter);
    if (!o.exit.empty()) w.exit = Sequence(o.exit);
}
