// Line settings of a Linux terminal through the termios2 interface (TCGETS2/TCSETS2), which
// takes any baud rate (BOTHER). Kept in its own translation unit: the kernel's
// <asm/termbits.h> cannot share one with the C library's <termios.h>. The whole setting goes
// out in one call; the C library's tcsetattr is avoided on purpose, since it reports EINVAL
// whenever the kernel dropped PARENB, which a pseudo-terminal always does.
#pragma once

#include <cstdint>

namespace posixserial {

struct TTermLine {
    uint32_t baud = 0;                                               // output rate
    bool cs8 = false;                                                // 8 data bits
    bool parityOn = false, parityOdd = false, paritySticky = false;  // PARENB PARODD CMSPAR
    bool twoStop = false;                                            // CSTOPB
};

// Raw mode (no line editing, echo, signals, translation or flow control), receiver on,
// modem status ignored, 8 data bits, `baud` in both directions, parity 0 none, 1 odd, 2 even,
// 3 mark, 4 space, one or two stop bits. False when the driver refuses the call or the
// values are invalid.
bool SetRawLine(int fd, uint32_t baud, int parity, bool twoStop);
// The settings the driver holds now; false when they cannot be read.
bool GetLine(int fd, TTermLine& line);
// Sets how many bytes make the terminal readable (VMIN, 1..255, with VTIME 0): n_tty's poll
// then reports input only once that many have arrived. Everything else stays as it is.
bool SetMinBytes(int fd, int vmin);

}  // namespace posixserial
