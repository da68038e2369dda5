// The rule for reading line settings back after writing them: what counts as the driver
// refusing them. Platform-neutral, so every backend (and the virtual one) applies the same.
#pragma once

#include <cstdint>
#include <string>

#include "port/PosixTermios2.h"

namespace posixserial {

// Compares what the driver holds after SetRawLine with what was asked for. Empty when the
// line is usable, else the difference in words ("the driver chose 9600 baud instead of
// 4000000"). A rate within BaudTolerancePercent is usable; a pseudo-terminal keeps no parity
// or stop-bit setting, which is no refusal there.
std::string LineDifference(uint32_t baud, int parity, bool twoStop, const TTermLine& got,
                           bool pseudoTerminal);

}  // namespace posixserial
