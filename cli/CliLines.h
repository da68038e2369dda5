// The command line's reset and boot lines besides --reset and --boot: GPIO lines
// (--reset-line, --boot-line) and the user's own sequences (--enter, --exit).
#pragma once

#include <stdexcept>

#include "cli/CliCommon.h"
#include "port/ComPort.h"

// A GPIO line that cannot be had (absent, no permission, held by another program): the
// command stops before it touches the chip, with exit status 1.
struct TLineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Adds --reset-line, --boot-line, --enter and --exit; their syntax is checked as they are
// parsed, and GPIO lines are refused for a batch (they belong to one board).
void AddLineOptions(CLI::App* cmd, TCliOptions& o);
// After the configuration is read: the options into Ini (a --reset or --boot choice given
// without its --...-line drops the configuration's line for that pin), then refuses
// (TUsageError) a sequence that drives a pin no line reaches and a line named for both pins.
void ApplyLineOptions(const TCliOptions& o);
// Requests the GPIO lines of Ini, their pins inactive (NRST high, BOOT0 low), and installs
// them and the sequences in the port's wiring for the rest of the command. Throws TLineError
// when a line cannot be had.
void WireLines(TComPort& port, const TCliOptions& o);
