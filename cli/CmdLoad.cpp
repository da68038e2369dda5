#include "cli/CliCommon.h"

void RegisterLoadCommand(CLI::App& app, TCommandRunner& run) {
    (void)app;
    (void)run;
}
