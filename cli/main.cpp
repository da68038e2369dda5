// kolibra-cli: the command-line front end.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/CliCommon.h"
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

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Kolibra: STM32F programmer via the serial bootloader", "kolibra-cli"};
    // The version of the window's caption ("Rev 1.05"), then the build.
    app.set_version_flag(
        "--version", std::string("kolibra-cli " KOLIBRA_VERSION " (build ") + KOLIBRA_BUILD + ")",
        "print the version and build, then exit");
    app.require_subcommand(1);
    // One line per usage error, as the program's own usage errors.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("kolibra-cli: ") + e.what() + " (kolibra-cli --help)\n";
    });
    TCommandRunner run;
    RememberCommandLine(argc, argv);
    RegisterLoadCommand(app, run);
    RegisterIdentifyCommand(app, run);
    RegisterOperationCommands(app, run);
    RegisterPortsCommand(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? ExitOk : ExitUsage;
    }
    if (!run) return ExitUsage;
    CatchStopSignals();
    try {
        const int rc = run();
        return CancelRequested() ? ExitCancelled : rc;
    } catch (const TUsageError& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        return ExitUsage;
    } catch (const TFileError& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        // A wait for an image's data that Ctrl+C ended is a stop, not a failure.
        return CancelRequested() ? ExitCancelled : ExitFailed;
    } catch (const std::exception& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        return ExitFailed;
    }
}
