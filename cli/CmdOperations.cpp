#include "cli/CliCommon.h"

void RegisterOperationCommands(CLI::App& app, TCommandRunner& run) {
    (void)app;
    (void)run;
}
