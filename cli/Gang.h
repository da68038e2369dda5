// kolibra-cli COMMAND --port A --port B ...: the same command on several boards at once, one
// worker process per port, one verdict per board and a summary.
#pragma once

#include <string>
#include <vector>

#include "cli/CliCommon.h"

// Keeps the program's own command line, from which the workers' command lines are made.
void RememberCommandLine(int argc, char** argv);

// A worker's command line for `port`: this program, the user's command line without the
// batch's options (--port, --json, --quiet, --verbose), then `extra` after the command's name.
std::vector<std::string> WorkerCommandLine(const std::string& port,
                                           const std::vector<std::string>& extra);

// Adds the workers' hidden --progress-lines.
void AddGangOptions(CLI::App* cmd, TCliOptions& o);

// True when the options name more than one board, so the command runs as a batch.
bool IsGang(const TCliOptions& o);

// Runs `command` ("auto", "program", "verify", "erase", "blank", "identify") on every port.
// `image` is the image file of the commands that load one (checked here, once, before any
// worker starts), empty for the others. Returns the exit status: 0 only when every board
// succeeded.
int RunGang(const std::string& command, const TCliOptions& o, const std::string& image);

// Texts of the batch, shared with the tests' expectations.
std::string GangSummary(size_t boards, size_t ok, size_t stopped = 0);
