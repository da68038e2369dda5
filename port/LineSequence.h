// Reset and boot sequences that the user writes (--enter, --exit): steps over the chip's
// reset and boot-mode pins, the port's DTR and RTS, and delays.
//
//   boot=1,reset=0,20ms,reset=1,50ms
//
// Steps are separated by commas (spaces around them are ignored). `reset=0` and `reset=1`,
// `boot=0` and `boot=1` name the level at the chip's pin (reset=0 holds NRST low), whatever
// the line that reaches it inverts; `dtr=1` and `rts=1` assert the port's line, `=0` clears
// it. A delay is a whole number with its unit, `ms` or `s`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TSeqLine { Reset, Boot, Dtr, Rts, Delay };

struct TLineStep {
    TSeqLine line = TSeqLine::Delay;
    bool level = false;  // the pin's level (Reset, Boot) or the line asserted (Dtr, Rts)
    uint32_t ms = 0;     // Delay only
    bool operator==(const TLineStep&) const = default;
};

struct TLineSequence {
    std::vector<TLineStep> steps;
    bool operator==(const TLineSequence&) const = default;
    // Whether a step drives `line`.
    bool Uses(TSeqLine line) const;
};

// The longest delay one step may ask for: a reset pulse or a start-up wait is milliseconds
// long; ten seconds already is a typo (a missing unit read as seconds, say) rather than a
// board's need.
constexpr uint32_t MaxSequenceDelayMs = 10000;
// The most steps a sequence may have: a hand-written sequence has a handful.
constexpr size_t MaxSequenceSteps = 64;

// Parses `text`; without a value, `error` says which step is wrong and why.
std::optional<TLineSequence> ParseLineSequence(const std::string& text, std::string& error);
// The sequence written back in the syntax above (delays in ms).
std::string LineSequenceText(const TLineSequence& seq);
// Why `seq` cannot run with this wiring: it drives the reset or boot-mode pin while no line
// reaches it. Empty when it can.
std::string SequenceWiringProblem(const TLineSequence& seq, bool resetWired, bool bootWired);
