// The line rate a host set on the pseudo-terminal, through termios2 (its own translation
// unit: the kernel's <asm/termbits.h> cannot share one with the C library's <termios.h>).
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

uint32_t PtyRate(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    if ((t.c_cflag & CBAUD) == BOTHER) return t.c_ospeed;
    // The classic constants: the kernel keeps the number in c_ospeed for them too.
    return t.c_ospeed;
}
