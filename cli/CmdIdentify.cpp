#include "cli/CliCommon.h"

void RegisterIdentifyCommand(CLI::App& app, TCommandRunner& run) {
    (void)app;
    (void)run;
}
