#include "port/PosixTermios2.h"

#if defined(__linux__)

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace posixserial {

bool SetBaudRate(int fd, uint32_t baud) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    // BOTHER with the same rate for input: CIBAUD zero means "input as output".
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

bool GetBaudRate(int fd, uint32_t& baud) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    baud = tio.c_ospeed;
    return true;
}

}  // namespace posixserial

#else  // other POSIX systems take the rate as a plain number

#include <termios.h>

namespace posixserial {

bool SetBaudRate(int fd, uint32_t baud) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return false;
    if (cfsetspeed(&tio, static_cast<speed_t>(baud)) != 0) return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool GetBaudRate(int fd, uint32_t& baud) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return false;
    baud = static_cast<uint32_t>(cfgetospeed(&tio));
    return true;
}

}  // namespace posixserial

#endif
