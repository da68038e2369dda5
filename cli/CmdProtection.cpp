// kolibra-cli protection | protect --read|--write LIST | unprotect --read|--write: the read and
// write protection of the chip, shown decoded from its option bytes, set and removed.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/CliCommon.h"
#include "cli/Gang.h"
#include "files/Inifile.h"
#include "port/Lang.h"
#include "procedures/Identify.h"
#include "procedures/Protection.h"

namespace {

// Shows, sets and removes the chip's read and write protection through three subcommands that
// share one set of options and one run path. AddProtectionCommand registers the options that fit
// the command's name, and its callback stores a runner: Run for a single port, RunGang for
// several. Run has RequestOf turn the options into a request before any port is prepared.
// RunProtectionCommand then prepares the port, asks for confirmation, opens the port, runs the
// procedure and fills the report, which supplies the explanation, the JSON output and the exit
// status.
struct TProtectArgs {
    TCliOptions opts;
    bool read = false;
    std::string write;  // protect: the group list
    bool unprotectWrite = false;
    int level = 1;
    bool yes = false;
};

// The read protection's level 2 is irreversible: the bootloader and the debug port are off for
// good and the flash can never be changed again. Nothing here ever writes it.
const char* const Level2Refusal =
    N_("level 2 is never set: it is irreversible (the chip never answers its bootloader or a "
       "debugger again, and its flash can never be changed); protect --read sets level 1");

// What a step that costs the flash or locks the chip does, asked before it; nullptr when
// nothing is to be asked.
const char* Consequence(TProtectAction a) {
    // The texts are only marked with N_ here; Confirmed translates them when it shows them. Every
    // other action falls through to nullptr and runs without a question.
    if (a == TProtectAction::UnprotectRead) return N_("unprotect --read erases the whole flash");
    if (a == TProtectAction::ProtectRead)
        return N_(
            "protect --read makes the chip refuse every read, write and erase until "
            "unprotect --read, which erases the whole flash");
    return nullptr;
}

// Asks on the terminal. Without one it refuses (TUsageError) unless --yes was given.
bool Confirmed(const char* consequence, const TProtectArgs& a) {
    // Tested first, so --yes works without a terminal and Tr below never gets a null text.
    if (!consequence || a.yes) return true;
    // The answer is read from stdin, so stdin is what must be a terminal. The question itself goes
    // to stderr and keeps stdout for the results.
    if (isatty(STDIN_FILENO) != 1)
        throw TUsageError(
            TrF("{0}: there is no terminal to ask on; confirm it with --yes", Tr(consequence)));
    std::cerr << TrF("{0}. Continue? [y/N] ", Tr(consequence)) << std::flush;
    std::string answer;
    // At end of input the answer stays empty, which counts as no. So does any spelling not listed
    // below, such as "YES".
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

int RunProtectionCommand(const TProtectRequest& req, const TProtectArgs& a, TOutputMode mode,
                         TRunReport& report) {
    const std::string configUsed = ApplySettings(a.opts);
    LoadCatalog();
    TComPort port(MakeCountingBackend(MakeSystemPortBackend(), report.traffic));
    const THeader header;
    PreparePort(port, a.opts, configUsed, &header);
    ReportPortAndChip(report, port);
    // Asked while the port is still closed, so a no ends the run before anything is sent to the
    // chip by the procedure.
    if (!Confirmed(Consequence(req.action), a)) {
        std::cerr << "kolibra-cli: " << Tr("not confirmed; nothing was changed") << "\n";
        return ExitFailed;
    }
    if (!OpenPortOrExplain(port)) {
        return ReportPortFailure(report, port, mode);
    }
    TConsoleStatus status(mode);
    TProtectionState state;
    RunProtection(port, status, req, state, &report.outcome);
    const TOutcome& o = report.outcome;
    // A failed run can still have learned the state: readable option bytes or a nonzero rdp are
    // enough to show and report it.
    const bool known = o.Ok() || state.readable || state.rdp != 0;
    if (known && mode != TOutputMode::Json && mode != TOutputMode::Quiet)
        for (const std::string& line : state.Lines()) std::cout << line << "\n";
    status.Finish(TOutcome{});
    SettleExitStatus(report);
    report.explanation = ExplainProtection(o, state);
    if (!o.Ok() && mode != TOutputMode::Json && !report.explanation.empty())
        std::cerr << "kolibra-cli: " << report.explanation << "\n";
    // Without --chip the report names the chip by what it answered (the catalog entry of its
    // product ID and the flash size the groups cover), as an identification would.
    if (state.pid != 0 && a.opts.chip.empty()) {
        // `last` is the inclusive end address of a group, hence the + 1. With a flash start of
        // 0x08000000 and a last group ending at 0x0801FFFF this gives 0x20000 / 1024 = 128. It
        // relies on the group with the highest address being last in the list; without groups the
        // size is 0.
        const uint32_t sizeK =
            state.groups.empty() ? 0 : (state.groups.back().last - Ini.Flash + 1) / 1024;
        // A negative result means no catalog entry was taken, and the report keeps the chip it
        // already names. The Ini fields are read only after the entry is taken.
        if (TakeIdentifiedEntry(state.pid, sizeK) >= 0) {
            report.chip = Ini.ChipName;
            report.flash = Ini.Flash;
            report.flashLen = Ini.FlashLen;
        }
    }
    // A pid of 0 stands for "not learned", so hasPid tells a reader whether the number below
    // counts.
    report.hasPid = state.pid != 0;
    report.pid = static_cast<uint16_t>(state.pid);
    report.protection = known;
    report.protectionState = state;
    if (mode == TOutputMode::Json) std::cout << JsonReport(report) << std::endl;
    return report.exitStatus;
}

TProtectRequest RequestOf(const std::string& name, const TProtectArgs& a);

int Run(const std::string& name, const TProtectArgs& a) {
    TRunReport report;
    report.command = name;
    // Declared outside the try so that the handler can read it. If OutputMode itself throws, it is
    // still Normal and no JSON error is printed.
    TOutputMode mode = TOutputMode::Normal;
    try {
        mode = OutputMode(a.opts);
        const TProtectRequest req = RequestOf(name, a);
        return RunProtectionCommand(req, a, mode, report);
    } catch (const std::exception& e) {
        // A usage or file error ends the run before its result; --json still reports it.
        if (mode == TOutputMode::Json) PrintJsonError(report, e);
        // Rethrown with its original type, so the caller can still tell a TUsageError from other
        // errors.
        throw;
    }
}

// The request the options make; TUsageError for a combination that cannot work.
TProtectRequest RequestOf(const std::string& name, const TProtectArgs& a) {
    // A request left at its defaults is the plain display, which is why "protection" returns it
    // untouched.
    TProtectRequest r;
    if (name == "protection") return r;
    // --write is a group list for protect but a plain flag for unprotect; both become one bool
    // here.
    const bool write = name == "protect" ? !a.write.empty() : a.unprotectWrite;
    // Equal values mean that neither or both were given, so one comparison refuses both cases.
    if (a.read == write)
        throw TUsageError(
            TrF("{0} takes one of --read and --write (kolibra-cli {0} --help)", name));
    if (name == "protect" && a.read) {
        // Level 2 gets its own text that says why. The default level is 1, so a bare --read passes
        // both checks.
        if (a.level == 2) throw TUsageError(Tr(Level2Refusal));
        if (a.level != 1) throw TUsageError(Tr("--level must be 1"));
        r.action = TProtectAction::ProtectRead;
    } else if (name == "protect") {
        r.action = TProtectAction::ProtectWrite;
        std::string why;
        // Only the exact word "all" sets the flag; anything else must parse as a group list, and
        // the parser's reason goes into the message.
        if (a.write == "all")
            r.allGroups = true;
        else if (!ParseGroupList(a.write, -1, r.groups, why))
            throw TUsageError(TrF("--write: {0}", why));
    } else {
        // Only unprotect gets here, and the check above left exactly one of the two options set,
        // so --read alone decides.
        r.action = a.read ? TProtectAction::UnprotectRead : TProtectAction::UnprotectWrite;
    }
    return r;
}

void AddProtectionCommand(CLI::App& app, TCommandRunner& run, const std::string& name,
                          const std::string& help) {
    auto a = std::make_shared<TProtectArgs>();
    CLI::App* cmd = app.add_subcommand(name, help);
    // Stays null for the commands without --level; the callback tests for that before it asks for
    // the count.
    CLI::Option* level = nullptr;
    if (name == "protect") {
        cmd->add_flag("--read", a->read,
                      Tr("set the read protection (level 1): the chip then refuses every read, "
                         "write and erase until unprotect --read, which erases the flash; asks "
                         "first"));
        cmd->add_option("--write", a->write,
                        Tr("write-protect the groups (pages: WRP groups, sectors: sector "
                           "numbers) of LIST, e.g. 0,2-3, or all; the ones protected already "
                           "stay"))
            ->check(NotEmptyValue());
        level = cmd->add_option("--level", a->level,
                                Tr("with --read: the level to set; only 1 (level 2 is "
                                   "irreversible and is refused)"));
    } else if (name == "unprotect") {
        cmd->add_flag(
            "--read", a->read,
            Tr("remove the read protection: the chip erases its whole flash; asks first"));
        // Goes into unprotectWrite, not into the string that protect's --write fills.
        cmd->add_flag("--write", a->unprotectWrite,
                      Tr("remove the write protection of every group (the flash stays)"));
    }
    if (name != "protection")
        cmd->add_flag("--yes", a->yes,
                      Tr("do not ask before a step that erases the flash or locks the chip "
                         "(needed without a terminal and with several --port)"));
    AddPortOptions(cmd, a->opts, true);
    cmd->add_flag("--json", a->opts.json,
                  Tr("print one JSON object at the end instead of the texts (fields: see README)"));
    AddGangOptions(cmd, a->opts);
    // `name` is captured by value because the caller's string is a temporary that is gone when the
    // callback runs. `run` is a reference and must outlive the parsing.
    cmd->callback([&run, a, name, level] {
        // The count tells a given --level 1 from the default 1, so protect --write 0 --level 1 is
        // refused although the value is valid.
        if (level && level->count() > 0 && !a->read)
            throw CLI::ValidationError("--level", Tr("--level goes with --read"));
        if (IsGang(a->opts)) {
            run = [a, name] {
                // Checked here, before any board is touched.
                RequestOf(name, *a);
                // Stricter than for one board: protect --write 0 on a single port runs without a
                // question, but on several ports it needs --yes too.
                if (name != "protection" && !a->yes)
                    throw TUsageError(
                        TrF("{0} on several boards asks nothing per board: confirm it with --yes",
                            name));
                return RunGang(name, a->opts, "");
            };
        } else {
            run = [a, name] { return Run(name, *a); };
        }
    });
}

}  // namespace

// The names passed here also select the options in AddProtectionCommand and the action in
// RequestOf, so a renamed command must be changed in all three places.
void RegisterProtectionCommands(CLI::App& app, TCommandRunner& run) {
    AddProtectionCommand(app, run, "protection",
                         Tr("show the read and write protection and the user option bits, "
                            "decoded from the chip's option bytes"));
    AddProtectionCommand(app, run, "protect",
                         Tr("set the read protection (--read) or write-protect groups (--write "
                            "LIST); the chip resets and the new state is shown"));
    AddProtectionCommand(app, run, "unprotect",
                         Tr("remove the read protection (--read, erases the whole flash) or the "
                            "write protection (--write); the chip resets and the new state is "
                            "shown"));
}
