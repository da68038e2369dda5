#include "port/LineCheck.h"

#include "port/Lang.h"

namespace posixserial {

std::string LineDifference(uint32_t baud, int parity, bool twoStop, const TTermLine& got,
                           bool pseudoTerminal) {
    if (!got.cs8) return Tr("the driver did not keep 8 data bits");
    // Drivers round the rate to what their divisor makes (a CP2102 has a fixed table, an
    // FTDI chip steps of 1/8 of its base clock) and report the rounded one. A UART samples
    // in the middle of each bit, so 3 % leaves margin for the chip's own clock error; the
    // bootloader measures the host's rate from the sync byte anyway.
    constexpr uint64_t BaudTolerancePercent = 3;
    const uint64_t diff = got.baud > baud ? got.baud - baud : baud - got.baud;
    if (diff * 100 > uint64_t(baud) * BaudTolerancePercent)
        return TrF("the driver chose {0} baud instead of {1}", got.baud, baud);
    if (pseudoTerminal) return {};
    if (got.parityOn != (parity != 0) || got.parityOdd != (parity == 1 || parity == 3) ||
        got.paritySticky != (parity == 3 || parity == 4))
        return Tr("the driver did not keep the parity setting");
    if (got.twoStop != twoStop) return Tr("the driver did not keep the stop bits");
    return {};
}

}  // namespace posixserial
