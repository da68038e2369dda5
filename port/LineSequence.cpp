/*
 * Turns the text of a reset or boot sequence into steps and back, and checks that the pins it
 * drives are wired. ParseLineSequence cuts the text at commas and hands each trimmed item to
 * ParseStep, which reports a failure through its error text, not through the step it returns. The
 * caller puts the step's number and text in front of that reason. Parsing stops at the first
 * mistake and hands out no partial sequence.
 */
#include "port/LineSequence.h"

#include <algorithm>
#include <cctype>

#include "port/Lang.h"

namespace {

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct TLineName {
    const char* name;
    TSeqLine line;
};
// Serves both directions: ParseStep looks names up here and NameOf reads them back. Names must be
// lower case, because the input is lowered before the comparison. Delay has no entry, so NameOf
// gives an empty string for it.
constexpr TLineName kLines[] = {{"reset", TSeqLine::Reset},
                                {"boot", TSeqLine::Boot},
                                {"dtr", TSeqLine::Dtr},
                                {"rts", TSeqLine::Rts}};

const char* NameOf(TSeqLine line) {
    for (const TLineName& l : kLines)
        if (l.line == line) return l.name;
    return "";
}

// One step; empty `error` on success.
TLineStep ParseStep(const std::string& item, std::string& error) {
    TLineStep step;
    const size_t eq = item.find('=');
    // The equals sign alone decides that an item is a line step, so "20=1" is reported as the
    // unknown line '20', not as a bad delay.
    if (eq != std::string::npos) {
        const std::string name = Lower(Trim(item.substr(0, eq)));
        const std::string value = Trim(item.substr(eq + 1));
        const auto it = std::find_if(std::begin(kLines), std::end(kLines),
                                     [&](const TLineName& l) { return name == l.name; });
        if (it == std::end(kLines)) {
            error = TrF("unknown line '{0}' (lines: reset, boot, dtr, rts)", name);
            return step;
        }
        if (value != "0" && value != "1") {
            error = TrF("{0} takes 0 or 1, not '{1}'", it->name, value);
            return step;
        }
        step.line = it->line;
        step.level = value == "1";
        return step;
    }
    // Only leading digits form the number. "-5ms" has none and is refused here, while "1.5s" gives
    // the number 1 and the unit ".5s", which is refused as unknown.
    size_t digits = 0;
    while (digits < item.size() && std::isdigit(static_cast<unsigned char>(item[digits]))) ++digits;
    if (digits == 0) {
        error = Tr("neither a line (reset=0) nor a delay (20ms)");
        return step;
    }
    const std::string number = item.substr(0, digits);
    const std::string unit = Lower(Trim(item.substr(digits)));
    if (unit.empty()) {
        error = TrF("a delay needs its unit: {0}ms", number);
        return step;
    }
    uint32_t scale = 0;
    if (unit == "ms")
        scale = 1;
    else if (unit == "s")
        scale = 1000;
    else {
        error = TrF("unknown unit '{0}' (delays are in ms or s)", unit);
        return step;
    }
    // More digits than any allowed delay has: too long, and no overflow below.
    const uint64_t value =
        number.size() > 6 ? uint64_t{MaxSequenceDelayMs} + 1 : std::stoull(number) * scale;
    // "10s" becomes 10 * 1000 = 10000 and passes; "11s" becomes 11000 and is refused. The limit
    // also makes the narrowing to 32 bits below lossless.
    if (value > MaxSequenceDelayMs) {
        error = TrF("delay longer than {0} s", MaxSequenceDelayMs / 1000);
        return step;
    }
    step.ms = static_cast<uint32_t>(value);
    return step;
}

}  // namespace

bool TLineSequence::Uses(TSeqLine line) const {
    return std::any_of(steps.begin(), steps.end(),
                       [line](const TLineStep& s) { return s.line == line; });
}

std::optional<TLineSequence> ParseLineSequence(const std::string& text, std::string& error) {
    error.clear();
    TLineSequence seq;
    if (Trim(text).empty()) {
        error = Tr("empty sequence");
        return std::nullopt;
    }
    size_t pos = 0;
    // Steps are counted from 1 for the messages. The loop ends only after the item behind the last
    // comma, so "boot=1," fails with step 2 empty.
    for (int n = 1;; ++n) {
        const size_t comma = text.find(',', pos);
        const std::string item =
            Trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (item.empty()) {
            error = TrF("step {0} is empty", n);
            return std::nullopt;
        }
        std::string why;
        const TLineStep step = ParseStep(item, why);
        if (!why.empty()) {
            error = TrF("step {0} '{1}': {2}", n, item, why);
            return std::nullopt;
        }
        seq.steps.push_back(step);
        // Checked after each push, so a long text is refused at the first step over the limit
        // instead of being read to its end.
        if (seq.steps.size() > MaxSequenceSteps) {
            error = TrF("more than {0} steps", MaxSequenceSteps);
            return std::nullopt;
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return seq;
}

// A delay loses its unit: "2s" comes back as "2000ms". Parsing that again gives an equal sequence,
// since the longest delay, 10000, stays within the six digits ParseStep accepts.
std::string LineSequenceText(const TLineSequence& seq) {
    std::string t;
    for (const TLineStep& s : seq.steps) {
        if (!t.empty()) t += ',';
        if (s.line == TSeqLine::Delay)
            t += std::to_string(s.ms) + "ms";
        else
            t += std::string(NameOf(s.line)) + (s.level ? "=1" : "=0");
    }
    return t;
}

// Only reset and boot are checked; dtr and rts steps pass whatever the wiring. When both pins lack
// a line, reset is the one reported.
std::string SequenceWiringProblem(const TLineSequence& seq, bool resetWired, bool bootWired) {
    if (seq.Uses(TSeqLine::Reset) && !resetWired)
        return Tr("it drives reset, but no line reaches the reset pin (--reset or --reset-line)");
    if (seq.Uses(TSeqLine::Boot) && !bootWired)
        return Tr("it drives boot, but no line reaches the boot-mode pin (--boot or --boot-line)");
    return {};
}
