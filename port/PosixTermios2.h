// Any baud rate on Linux through the termios2 interface (TCGETS2/TCSETS2 with BOTHER).
// Kept in its own translation unit: the kernel's <asm/termbits.h> cannot share one with
// the C library's <termios.h>.
#pragma once

#include <cstdint>

namespace posixserial {

// Sets input and output rate of the open terminal `fd` to `baud` bit/s, leaving every other
// setting as it is. False when the driver refuses the call.
bool SetBaudRate(int fd, uint32_t baud);
// The output rate the driver reports; false when it cannot be read.
bool GetBaudRate(int fd, uint32_t& baud);

}  // namespace posixserial
