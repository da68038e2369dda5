#include "port/GpioLine.h"

#include <algorithm>
#include <cctype>

namespace {

// CHIP:LINE, both parts non-empty, split at the last colon.
bool SplitChipLine(const std::string& t, TGpioSpec& spec) {
    const size_t colon = t.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == t.size()) return false;
    spec.chip = t.substr(0, colon);
    spec.line = t.substr(colon + 1);
    return true;
}

}  // namespace

bool ParseGpioSpec(const std::string& text, TGpioSpec& spec, std::string& error) {
    spec = {};
    const std::string low = ":low";
    if (text.size() > low.size()) {
        std::string tail = text.substr(text.size() - low.size());
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // "gpiochip0:low" is the line named low, not an inverted line without a chip.
        if (tail == low && SplitChipLine(text.substr(0, text.size() - low.size()), spec)) {
            spec.activeLow = true;
            return true;
        }
    }
    if (SplitChipLine(text, spec)) return true;
    error = "'" + text + "' is no CHIP:LINE[:low] (e.g. gpiochip0:17, pinctrl-bcm2835:GPIO17:low)";
    return false;
}

std::string GpioSpecText(const TGpioSpec& spec) {
    return spec.chip + ":" + spec.line + (spec.activeLow ? ":low" : "");
}

std::string HoldGpioLines(TPinWiring& wiring, const std::string& resetLine,
                          const std::string& bootLine, const std::string& devDir) {
    // Given back first: the same line may be asked for again, for the same pin or the other.
    wiring.reset.reset();
    wiring.boot.reset();
    std::string why;
    auto hold = [&](const std::string& text, bool level, const char* pin) {
        std::unique_ptr<IPinLine> line;
        if (text.empty()) return line;
        TGpioSpec spec;
        std::string error;
        TPortError e;
        if (!ParseGpioSpec(text, spec, error))
            e.text = error;
        else
            line = OpenGpioLine(spec, level, e, devDir);
        if (!line && why.empty())
            why = "cannot use GPIO line " + text + " for the " + pin + " pin: " + e.text;
        return line;
    };
    wiring.reset = hold(resetLine, true, "reset");
    wiring.boot = hold(bootLine, false, "boot-mode");
    return why;
}
