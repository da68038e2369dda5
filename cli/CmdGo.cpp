// kolibra-cli go [ADDRESS]: starts the application with the bootloader's Go command, for a
// chip left in its bootloader (a board without a reset line, a program without --go).
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "files/Inifile.h"
#include "port/Lang.h"
#include "procedures/Operations.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"

namespace {

// Registers the go subcommand and runs it. Parsing only stores a closure in the caller's runner;
// the work starts when that runner is called. The run then applies the settings, opens the port,
// synchronises with the bootloader and hands over to RunGo, while one report collects the outcome
// for the exit status and the JSON output.
struct TGoArgs {
    TCliOptions opts;
    std::string address;
};

int RunGoCommand(const TGoArgs& a, TRunReport& report) {
    const std::string configUsed = ApplySettings(a.opts);
    // Must follow ApplySettings: without ADDRESS the start is Ini.Flash as the settings leave it.
    // With a flash start of 0x08000000, a plain go starts there.
    const uint32_t address = a.address.empty() ? Ini.Flash : ParseAmount(a.address, "ADDRESS");
    const TOutputMode mode = OutputMode(a.opts);
    TComPort port(MakeCountingBackend(MakeSystemPortBackend(), report.traffic));
    const THeader header;
    PreparePort(port, a.opts, configUsed, &header);
    ReportPortAndChip(report, port);
    if (!OpenPortOrExplain(port)) return ReportPortFailure(report, port, mode);
    TConsoleStatus status(mode);
    TOutcome& o = report.outcome;
    status.SetText(Tr("verbinde.."));
    const TSyncReply sync = SyncBootloader(port, IniLines());
    bool ok = static_cast<bool>(sync);
    // RunGo is skipped without a sync, so the cause, phase and text it would have been handed &o
    // for are set here.
    if (!ok) {
        o.Fail(TCause::NoSync);
        o.phase = TPhase::Connect;
        o.text = TrF("Bootlader reagiert nicht {0}", SyncText(sync));
        status.SetText(o.text);
    } else {
        ok = RunGo(port, status, address, &o);
    }
    status.Finish(o);
    report.ok = ok;
    report.exitStatus = ok ? ExitOk : ExitFailed;
    report.explanation = ExplainOutcome(o);
    if (mode == TOutputMode::Json) std::cout << JsonReport(report) << std::endl;
    return report.exitStatus;
}

int RunGoCommand(const TGoArgs& a) {
    return RunReporting("go", a.opts, [&a](TRunReport& report) { return RunGoCommand(a, report); });
}

}  // namespace

void RegisterGoCommand(CLI::App& app, TCommandRunner& run) {
    // Shared because the parser writes into these fields after this function has returned; the
    // callback and the stored runner each hold a copy of the pointer.
    auto args = std::make_shared<TGoArgs>();
    CLI::App* cmd = app.add_subcommand(
        "go",
        Tr("start the application with the bootloader's Go command (\"Applikation starten\")"));
    cmd->add_option("ADDRESS", args->address,
                    Tr("where to start, 0x hex or decimal (default: the flash start)"))
        ->check(NotEmptyValue());
    AddPortOptions(cmd, args->opts, true);
    cmd->add_flag("--json", args->opts.json,
                  Tr("print one JSON object at the end instead of the texts (fields: see README)"));

    // run is held by reference and must outlive the parse.
    cmd->callback([args, &run] { run = [args] { return RunGoCommand(*args); }; });
}
