/*
 * Reads and writes a terminal's line settings through the kernel's termios2 structure, keeping no
 * state between calls. SetRawLine and SetMinBytes fetch the current structure, change their own
 * fields and put the whole back, so other settings survive. The backend calls SetRawLine first,
 * then GetLine to learn what the driver really holds, and SetMinBytes before waits. Each
 * SetRawLine puts VMIN back to 1.
 */
#include "port/PosixTermios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace posixserial {

bool SetRawLine(int fd, uint32_t baud, int parity, bool twoStop) {
    tcflag_t par;
    switch (parity) {
        case 0:
            par = 0;
            break;
        case 1:
            par = PARENB | PARODD;
            break;
        case 2:
            par = PARENB;
            break;
        case 3:
            // CMSPAR makes the parity bit constant, and PARODD then picks its level: set for mark
            // (1), clear for space (0).
            par = PARENB | PARODD | CMSPAR;
            break;
        case 4:
            par = PARENB | CMSPAR;
            break;
        default:
            return false;
    }
    if (baud == 0) return false;  // rate 0 would hang the line up
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    // Raw mode as cfmakeraw makes it; bytes with parity or framing errors pass unmarked.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                     IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The next statement only ORs bits in, so an old size, rate code or separate input rate left
    // here would mix with the new values.
    tio.c_cflag &=
        ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= CS8 | CLOCAL | CREAD | par | (twoStop ? CSTOPB : 0) | BOTHER;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // Input rate: CIBAUD 0 means "as output".
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

bool GetLine(int fd, TTermLine& line) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    line.baud = tio.c_ospeed;
    line.cs8 = (tio.c_cflag & CSIZE) == CS8;
    line.parityOn = tio.c_cflag & PARENB;
    line.parityOdd = tio.c_cflag & PARODD;
    line.paritySticky = tio.c_cflag & CMSPAR;
    line.twoStop = tio.c_cflag & CSTOPB;
    return true;
}

bool SetMinBytes(int fd, int vmin) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cc[VMIN] = static_cast<cc_t>(vmin);
    tio.c_cc[VTIME] = 0;
    // TCSETS2 acts at once, neither draining output nor discarding input, so bytes already queued
    // survive a change between reads.
    return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace posixserial
