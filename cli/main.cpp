// kolibra-cli: the command-line front end.
#include <cstdio>
#include <iostream>

#include "cli/CliCommon.h"
#include "files/FileError.h"

int main(int argc, char** argv) {
    CLI::App app{"Kolibra: STM32F programmer via the serial bootloader", "kolibra-cli"};
    app.require_subcommand(1);
    TCommandRunner run;
    RegisterLoadCommand(app, run);
    RegisterIdentifyCommand(app, run);
    RegisterOperationCommands(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? ExitOk : ExitUsage;
    }
    if (!run) return ExitUsage;
    try {
        return run();
    } catch (const TUsageError& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        return ExitUsage;
    } catch (const TFileError& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        return ExitFailed;
    } catch (const std::exception& e) {
        std::cerr << "kolibra-cli: " << e.what() << "\n";
        return ExitFailed;
    }
}
