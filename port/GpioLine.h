// GPIO lines of the kernel's GPIO character device (/dev/gpiochipN) as the chip's reset or
// boot-mode line, through the v2 interface of <linux/gpio.h>: a single-board computer's
// header pins in place of an adapter's DTR and RTS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/PinWiring.h"
#include "port/PortBackend.h"

// A line as the user names it: "CHIP:LINE" or "CHIP:LINE:low". CHIP is a /dev/gpiochipN path,
// the chip's name (gpiochip0), its number or its label (pinctrl-bcm2835); LINE an offset or
// the line's name (GPIO17). `:low`: the wiring inverts the line between the computer and the
// chip (a transistor), so the line is driven low for a high pin.
struct TGpioName {
    std::string chip, line;
    bool activeLow = false;
    bool operator==(const TGpioName&) const = default;
};
// False, with `error` saying why, when `text` is no CHIP:LINE[:low].
bool ParseGpioName(const std::string& text, TGpioName& gpio, std::string& error);
std::string GpioNameText(const TGpioName& gpio);

// The name every line that Kolibra holds shows as its consumer (gpioinfo, the kernel's debugfs).
constexpr const char* GpioConsumer = "kolibra";

struct TGpioLineInfo {
    uint32_t offset = 0;
    std::string name;      // empty when the chip names none
    std::string consumer;  // who holds it; empty while nobody does
    bool used = false;     // held by a program, a driver or the kernel (not free to request)
    bool output = false;
};
struct TGpioChipInfo {
    std::string path;   // /dev/gpiochip0
    std::string name;   // gpiochip0
    std::string label;  // pinctrl-bcm2835, 9030000.pl061
    std::vector<TGpioLineInfo> lines;
    std::string error;  // why the chip could not be read (no permission); lines empty then
};
// The GPIO chips under `devDir` (gpiochip0, gpiochip1, ... in number order) with their lines;
// none where the system has none (or no GPIO character device).
std::vector<TGpioChipInfo> ListGpioChips(const std::string& devDir = "/dev");

// Requests the line as an output with consumer "kolibra", its pin at `level` from the start,
// and holds it until the returned line is destroyed. Null when that fails, with `error`
// saying why: no such chip or line (Missing), no permission (NoPermission, the gpio group),
// held by another program or driver (InUse, naming the holder).
std::unique_ptr<IPinLine> OpenGpioLine(const TGpioName& gpio, bool level, TPortError& error,
                                       const std::string& devDir = "/dev");

// Gives back the wiring's GPIO lines, then requests the ones `resetLine` and `bootLine` name
// (CHIP:LINE[:low]; empty: the reset or boot choice drives that pin), their pins inactive
// (NRST high, BOOT0 low). Empty when every line named was had; else why not, naming the line
// and the pin ("cannot use GPIO line gpiochip0:3 for the reset pin: gpiochip0 line 3 is in
// use by ..."); a line that was had stays held.
std::string HoldGpioLines(TPinWiring& wiring, const std::string& resetLine,
                          const std::string& bootLine, const std::string& devDir = "/dev");
