// Windows has no GPIO character device: a GPIO line is refused with a reason.
#include "port/GpioLine.h"

std::vector<TGpioChipInfo> ListGpioChips(const std::string&) {
    return {};
}

std::unique_ptr<IPinLine> OpenGpioLine(const TGpioName&, bool, TPortError& error,
                                       const std::string&) {
    error = {TPortFault::Missing, "GPIO lines need Linux's GPIO character device"};
    return nullptr;
}
