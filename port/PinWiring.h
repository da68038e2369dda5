// What drives the chip's reset and boot-mode pins besides the reset and boot choices: a line
// of its own for either pin (a GPIO line of the kernel), and the user's own sequences in place
// of the reset pulses. TComPort carries it, so SetResetLine, SetBootLine and the pulses built
// from them drive whatever reaches the pin without knowing what kind of line it is.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "port/LineSequence.h"

// A line that reaches one pin of the chip in place of DTR or RTS: a GPIO line
// (port/GpioLine.h), or a recording double in the tests.
class IPinLine {
  public:
    virtual ~IPinLine() = default;
    // Drives the chip's pin to `high`; an inversion between the computer and the chip (the
    // `:low` of the line's name) is applied below. False when the driver refused.
    virtual bool SetLevel(bool high) = 0;
    // The line as the user named it: "gpiochip0:17", "pinctrl-bcm2835:GPIO17:low".
    virtual std::string Name() const = 0;
};

struct TPinWiring {
    // Null: the reset or boot choice (Ini.ResetNum, Ini.BootNum) drives DTR or RTS.
    std::unique_ptr<IPinLine> reset, boot;
    // No value: the reset pulse into the bootloader, and the restart into the application.
    std::optional<TLineSequence> enter, exit;
};
