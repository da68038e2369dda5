// kolibra-cli: the command-line front end.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliLang.h"
#include "cli/Gang.h"
#include "files/FileError.h"

// Set by CMake: the commit and build type the program was configured from.
#ifndef KOLIBRA_BUILD
#define KOLIBRA_BUILD "unknown"
#endif

namespace {

// Ctrl+C and SIGTERM ask the running sequence to stop at its next block; the chip stays in
// its bootloader and the command ends with ExitCancelled.
extern "C" void OnStopSignal(int) {
    RequestCancel();
}

void CatchStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

// Words other programmers use for a command, and the commands they mean here.
const std::pair<const char*, const char*> kSynonyms[] = {
    {"flash", "program"}, {"flash", "auto"},      {"write", "program"},  {"write", "auto"},
    {"burn", "program"},  {"upload", "program"},  {"dump", "read"},      {"backup", "read"},
    {"check", "verify"},  {"check", "blank"},     {"compare", "verify"}, {"info", "identify"},
    {"id", "identify"},   {"detect", "identify"}, {"probe", "identify"}, {"list", "ports"},
    {"list", "chips"},    {"run", "go"},          {"start", "go"},       {"jump", "go"},
    {"targets", "chips"}, {"catalog", "chips"},   {"clear", "erase"},    {"wipe", "erase"},
};

std::vector<std::string> CommandNames(CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// "unknown command 'flash'; did you mean 'program' or 'auto'?"
std::string UnknownCommand(CLI::App& app, const std::string& word) {
    std::vector<std::string> near;
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [other, ours] : kSynonyms)
        if (lower == other) near.push_back(ours);
    for (const std::string& n : Closest(word, CommandNames(app)))
        if (std::find(near.begin(), near.end(), n) == near.end()) near.push_back(n);
    if (near.size() > 2) near.resize(2);
    return TrF("unknown command '{0}'{1} (kolibra-cli --help lists them)", word, DidYouMean(near));
}

// The options of a command, long and short, as they are written.
std::vector<std::string> OptionNames(const CLI::App* cmd) {
    std::vector<std::string> names;
    for (const CLI::Option* o : cmd->get_options()) {
        for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
        for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    }
    return names;
}

// An argument the command did not take: an unknown option with the closest ones, or a value
// too many.
std::string Unexpected(const CLI::App* cmd, const std::string& arg) {
    const std::string where = cmd->get_parent() ? TrF(" for {0}", cmd->get_name()) : std::string();
    const std::string help = cmd->get_parent() ? cmd->get_name() + " " : std::string();
    if (arg.size() > 1 && arg[0] == '-') {
        const std::string name = arg.substr(0, arg.find('='));
        return TrF("unknown option '{0}'{1}{2} (kolibra-cli {3}--help)", name, where,
                   DidYouMean(Closest(name, OptionNames(cmd))), help);
    }
    return TrF("unexpected argument '{0}'{1} (kolibra-cli {2}--help)", arg, where, help);
}

// A parse error as one line that names the option and what it takes. CLI11 says "--baud: At
// Most 1 required but received 2" for an option given twice.
std::string UsageText(const CLI::App* failed, const CLI::Error& e) {
    std::string what = e.what();
    const std::string help =
        " (kolibra-cli " +
        (failed && failed->get_parent() ? failed->get_name() + " " : std::string()) + "--help)";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) &&
        what.find("At Most 1 required") != std::string::npos) {
        const std::string option = what.substr(0, what.find(':'));
        return TrF("{0} is given more than once; give it once", option) + help;
    }
    return what + help;
}

// With --json anywhere after the command, a usage error or a failure that ended the run
// before the command printed its report still prints one: a script reads one object whatever
// ended the run.
class TJsonFallback {
  public:
    TJsonFallback(int argc, char** argv) {
        if (argc > 1 && argv[1][0] != '-') command_ = argv[1];
        for (int i = 2; i < argc; ++i)
            if (std::string(argv[i]) == "--json") wanted_ = true;
    }
    void Usage(const std::string& message) const { Print(TUsageError(message)); }
    void Print(const std::exception& e) const {
        if (!wanted_ || JsonReportMade()) return;
        TRunReport report;
        report.command = command_;
        PrintJsonError(report, e);
    }

  private:
    std::string command_;
    bool wanted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // The language comes first, so that the commands' --help texts are made in it; --lang
    // goes no further (CLI11 sees the rest). A batch's workers get the whole command line.
    RememberCommandLine(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const TLangChoice lang = ChooseLanguage(args);
    std::vector<char*> kept{argv[0]};
    for (std::string& a : args) kept.push_back(a.data());
    kept.push_back(nullptr);
    argc = static_cast<int>(kept.size()) - 1;
    argv = kept.data();
    if (!lang.warning.empty()) std::cerr << "kolibra-cli: warning: " << lang.warning << "\n";

    CLI::App app{Tr("Kolibra: STM32F programmer via the serial bootloader"), "kolibra-cli"};
    // The version of the window's caption ("Rev 1.05"), then the build.
    app.set_version_flag(
        "-V,--version",
        std::string("kolibra-cli " KOLIBRA_VERSION " (build ") + KOLIBRA_BUILD + ")",
        Tr("print the version and build, then exit"));
    app.require_subcommand(1);
    // One line per usage error, as the program's own usage errors.
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return std::string("kolibra-cli: ") + UsageText(failed, e) + "\n";
    });
    TCommandRunner run;
    RegisterLoadCommand(app, run);
    RegisterIdentifyCommand(app, run);
    RegisterOperationCommands(app, run);
    RegisterPortsCommand(app, run);
    RegisterChipsCommand(app, run);
    RegisterGoCommand(app, run);
    RegisterProtectionCommands(app, run);
#ifndef _WIN32
    RegisterStationCommands(app, run);
#endif
    // --lang is taken before CLI11 parses (ChooseLanguage); here it is only listed.
    std::string langShown;
    const std::string langHelp =
        Tr("language of the texts: de (German, the default) or en (English); before or after "
           "the command; beats the configuration file's LANG, the environment's LANG does not "
           "switch it");
    app.add_option("--lang", langShown, langHelp)->type_name("de|en");
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        sub->add_option("--lang", langShown, langHelp)->type_name("de|en");
    const TJsonFallback json(argc, argv);
    if (!lang.usageError.empty()) {
        std::cerr << "kolibra-cli: " << lang.usageError << "\n";
        json.Usage(lang.usageError);
        return ExitUsage;
    }
    // Alone, the program shows how it is used (and fails like any other usage error).
    if (argc < 2) {
        std::cerr << app.help();
        return ExitUsage;
    }
    const std::string first = argv[1];
    if (first.empty() || first[0] != '-') {
        const auto names = CommandNames(app);
        if (std::find(names.begin(), names.end(), first) == names.end()) {
            std::cerr << "kolibra-cli: " << UnknownCommand(app, first) << "\n";
            json.Usage(UnknownCommand(app, first));
            return ExitUsage;
        }
    }
    // Unknown options are named with the closest ones the command has (see Unexpected).
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) sub->allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (dynamic_cast<const CLI::ExtrasError*>(&e) && !first.empty() && first[0] == '-') {
            std::cerr << "kolibra-cli: " << Unexpected(&app, first)
                      << Tr("; the options follow the command: kolibra-cli COMMAND [OPTIONS]")
                      << "\n";
            return ExitUsage;
        }
        int rc = app.exit(e);
        if (rc != 0) json.Usage(UsageText(nullptr, e));
        return rc == 0 ? ExitOk : ExitUsage;
    }
    for (const CLI::App* sub : app.get_subcommands()) {
        const std::vector<std::string> extra = sub->remaining();
        if (!extra.empty()) {
            std::cerr << "kolibra-cli: " << Unexpected(sub, extra.front()) << "\n";
            json.Usage(Unexpected(sub, extra.front()));
            return ExitUsage;
        }
    }
    if (!run) return ExitUsage;
    CatchStopSignals();
    try {
        const int rc = run();
        return CancelRequested() ? ExitCancelled : rc;
    } catch (const TUsageError& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        json.Print(e);
        return ExitUsage;
    } catch (const TFileError& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        json.Print(e);
        // A wait for an image's data that Ctrl+C ended is a stop, not a failure.
        return CancelRequested() ? ExitCancelled : ExitFailed;
    } catch (const std::exception& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        json.Print(e);
        return CancelRequested() ? ExitCancelled : ExitFailed;
    }
}
