/*
 * Turns the user's CHIP:LINE[:low] texts into GPIO names and puts the requested lines into the
 * port's wiring. HoldGpioLines parses each text with ParseGpioName, opens the line and leaves it
 * in TPinWiring, whose pointers own it.
 */
#include "port/GpioLine.h"

#include <algorithm>
#include <cctype>

#include "port/Lang.h"

namespace {

// CHIP:LINE, both parts non-empty, split at the last colon.
bool SplitChipLine(const std::string& t, TGpioName& gpio) {
    // The last colon, so a chip part may contain colons itself: "a:b:3" gives chip "a:b" and line
    // "3".
    const size_t colon = t.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == t.size()) return false;
    gpio.chip = t.substr(0, colon);
    gpio.line = t.substr(colon + 1);
    return true;
}

}  // namespace

bool ParseGpioName(const std::string& text, TGpioName& gpio, std::string& error) {
    gpio = {};
    const std::string low = ":low";
    if (text.size() > low.size()) {
        std::string tail = text.substr(text.size() - low.size());
        // Makes the suffix match in any case: "gpiochip0:17:LOW" gives chip "gpiochip0", line "17"
        // and activeLow.
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // "gpiochip0:low" is the line named low, not an inverted line without a chip.
        if (tail == low && SplitChipLine(text.substr(0, text.size() - low.size()), gpio)) {
            gpio.activeLow = true;
            return true;
        }
    }
    if (SplitChipLine(text, gpio)) return true;
    error =
        TrF("'{0}' is no CHIP:LINE[:low] (e.g. gpiochip0:17, pinctrl-bcm2835:GPIO17:low)", text);
    return false;
}

std::string GpioNameText(const TGpioName& gpio) {
    return gpio.chip + ":" + gpio.line + (gpio.activeLow ? ":low" : "");
}

std::string HoldGpioLines(TPinWiring& wiring, const std::string& resetLine,
                          const std::string& bootLine, const std::string& devDir) {
    // Given back first: the same line may be asked for again, for the same pin or the other.
    wiring.reset.reset();
    wiring.boot.reset();
    std::string why;
    auto hold = [&](const std::string& text, bool level, const char* pin) {
        std::unique_ptr<IPinLine> line;
        // An empty text is no error: the pin gets no line and why stays as it is.
        if (text.empty()) return line;
        TGpioName gpio;
        std::string error;
        TPortError e;
        if (!ParseGpioName(text, gpio, error))
            e.text = error;
        else
            line = OpenGpioLine(gpio, level, e, devDir);
        // The first failure is the one reported; a later one does not replace it.
        if (!line && why.empty())
            why = TrF("cannot use GPIO line {0} for the {1} pin: {2}", text, pin, e.text);
        return line;
    };
    wiring.reset = hold(resetLine, true, "reset");
    // Tried even when the reset line failed, so one pin may end up with its line and the other
    // without.
    wiring.boot = hold(bootLine, false, "boot-mode");
    return why;
}
