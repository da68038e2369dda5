#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "port/CancelWake.h"

namespace {

// A pipe made before main runs, so that a signal handler never has to create it: write(2)
// and read(2) are safe there, and a byte in the pipe makes it readable for every poll.
struct TWakePipe {
    int fds[2] = {-1, -1};
    TWakePipe() {
        if (pipe(fds) != 0) {
            fds[0] = fds[1] = -1;
            return;
        }
        for (int fd : fds) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
};

TWakePipe gWake;

}  // namespace

namespace cancelwake {

void Raise() {
    if (gWake.fds[1] < 0) return;
    const int saved = errno;  // a signal handler must leave errno as it found it
    const char b = 1;
    // A full pipe is readable already; nothing else can go wrong that matters here.
    [[maybe_unused]] ssize_t n = write(gWake.fds[1], &b, 1);
    errno = saved;
}

void Lower() {
    if (gWake.fds[0] < 0) return;
    char buf[64];
    while (read(gWake.fds[0], buf, sizeof buf) > 0) {
    }
}

int Fd() {
    return gWake.fds[0];
}

}  // namespace cancelwake
