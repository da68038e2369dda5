// Windows has no GPIO character device: a GPIO line is refused with a reason.
#include "port/GpioLine.h"
#include "port/Lang.h"

std::vector<TGpioChipInfo> ListGpioChips(const std::string&) {
    return {};
}

std::unique_ptr<IPinLine> OpenGpioLine(const TGpioName&, bool, TPortError& error,
                                       const std::string&) {
    error = {TPortFault::Missing, Tr("GPIO lines need Linux's GPIO character device")};
    return nullptr;
}
