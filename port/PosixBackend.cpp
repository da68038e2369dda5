// The serial backend on POSIX systems: a terminal device in raw mode through termios.
// Real UARTs, USB-serial adapters and pseudo-terminals all come through here.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cstring>

#include "port/CancelWake.h"
#include "port/HostServices.h"
#include "port/Lang.h"
#include "port/LineCheck.h"
#include "port/PortBackend.h"
#include "port/PosixTermios2.h"

namespace {

// Monotonic milliseconds, for the remaining time of interrupted waits.
int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int64_t ms) {
    if (ms <= 0) return;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A write that makes no progress for a second gives up (a pseudo-terminal nobody reads, a
// stopped peer). A real line without flow control keeps taking bytes; at slow rates the
// limit grows by the time a 64-byte hardware FIFO needs to drain.
int WriteStallMs(uint32_t baud) {
    return 1000 + static_cast<int>(64u * 12u * 1000u / (baud ? baud : 1));
}

class TPosixBackend : public IPortBackend {
  public:
    ~TPosixBackend() override { Close(); }

    bool Open(const std::string& device) override {
        Close();
        error_ = {};
        int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            const TPortFault f = OpenFault(e);
            return Fail(f, f == TPortFault::Missing        ? Tr("no such device")
                           : f == TPortFault::NoPermission ? Tr("permission denied")
                           : f == TPortFault::InUse        ? Tr("in use by another program")
                                                           : std::strerror(e));
        }
        if (!isatty(fd)) {
            ::close(fd);
            return Fail(TPortFault::NotSerial, Tr("not a serial port"));
        }
        // A port belongs to one program at a time. TIOCEXCL stops further opens of the
        // terminal (except by root); the lock also stops root and every program that locks.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK || e == EBUSY)
                return Fail(TPortFault::InUse, Tr("in use by another program"));
            return Fail(TPortFault::Other, std::strerror(e));
        }
        fd_ = fd;
        gone_ = false;
        vmin_ = -1;
        pty_ = IsPseudoTerminal(fd);
        RequestLowLatency();
        return true;
    }

    void Close() override {
        if (fd_ < 0) return;
        // The exclusive flag outlives this descriptor on a pseudo-terminal whose master
        // stays open; clear it so the port can be opened again.
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
        pty_ = false;
        gone_ = false;
    }

    bool IsOpen() const override { return fd_ >= 0; }

    bool ApplyLine(const TLineSettings& line) override {
        error_ = {};
        if (fd_ < 0) return false;
        if (line.stopbits != 0 && line.stopbits != 2)
            return Fail(TPortFault::Refused, Tr("invalid stop-bit setting"));
        const bool twoStop = line.stopbits == 2;
        if (!posixserial::SetRawLine(fd_, line.baud, line.parity, twoStop))
            return Fail(TPortFault::Refused,
                        TrF("the driver refused the line settings ({0})", std::strerror(errno)));
        baud_ = line.baud;
        vmin_ = 1;  // what SetRawLine leaves

        // Drivers take what they can and say nothing: read back what matters.
        posixserial::TTermLine got;
        if (!posixserial::GetLine(fd_, got))
            return Fail(TPortFault::Refused, Tr("the driver does not report its line settings"));
        std::string diff = posixserial::LineDifference(line.baud, line.parity, twoStop, got, pty_);
        if (!diff.empty()) return Fail(TPortFault::Refused, diff);
        return true;
    }

    int QueuedInput() override {
        if (fd_ < 0) return 0;
        int n = 0;
        if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) {
            NoteError(errno);
            return 0;
        }
        return n;
    }

    int Read(uint8_t* buf, int max) override {
        if (fd_ < 0 || max <= 0) return 0;
        for (;;) {
            ssize_t n = ::read(fd_, buf, static_cast<size_t>(max));
            // A terminal that was hung up reads as end of file; one whose other side is
            // gone fails with EIO.
            if (n == 0) gone_ = true;
            if (n >= 0) return static_cast<int>(n);
            if (errno == EINTR) continue;
            NoteError(errno);
            return 0;
        }
    }

    int Write(const uint8_t* data, int len) override {
        if (fd_ < 0 || len <= 0) return 0;
        int done = 0;
        int64_t lastProgress = NowMs();
        while (done < len) {
            ssize_t n = ::write(fd_, data + done, static_cast<size_t>(len - done));
            if (n > 0) {
                done += static_cast<int>(n);
                lastProgress = NowMs();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                NoteError(errno);
                break;
            }
            // The driver's queue is full: wait until it takes more.
            int64_t left = WriteStallMs(baud_) - (NowMs() - lastProgress);
            if (left <= 0) break;
            pollfd p{fd_, POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) gone_ = true;
            if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
        }
        return done;
    }

    void Purge() override {
        if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
    }

    bool SetDTR(bool on) override { return ModemLine(TIOCM_DTR, on); }
    bool SetRTS(bool on) override { return ModemLine(TIOCM_RTS, on); }

    bool WaitReadable(uint32_t timeout_ms) override { return WaitQueued(1, timeout_ms); }

    // Blocks in poll on the terminal and the cancel pipe. With VMIN at the bytes still
    // missing (VTIME 0) n_tty's poll reports the terminal readable only once they are all
    // there, so a block costs one wake-up however fast or slow the line runs.
    bool WaitQueued(int wanted, uint32_t timeout_ms) override {
        const int64_t deadline = NowMs() + timeout_ms;
        if (fd_ < 0) {
            SleepMs(timeout_ms);
            return false;
        }
        wanted = std::clamp(wanted, 1, MaxMinBytes);
        if (wanted != vmin_ && posixserial::SetMinBytes(fd_, wanted)) vmin_ = wanted;
        // The pipe only wakes; the request itself is counted in CancelRequests. Empty it, so
        // that a request seen before this wait does not end every poll at once.
        const int cancelFd = cancelwake::Fd();
        cancelwake::Lower();
        const int requests = CancelRequests();
        for (;;) {
            const int queued = QueuedInput();
            if (queued >= wanted || gone_) return queued > 0;
            const int64_t left = deadline - NowMs();
            if (left <= 0) return queued > 0;
            pollfd p[2] = {{fd_, POLLIN, 0}, {cancelFd, POLLIN, 0}};
            const int r = ::poll(p, cancelFd >= 0 ? 2 : 1, static_cast<int>(left));
            if (r < 0) {
                if (errno == EINTR) continue;
                SleepMs(deadline - NowMs());
                return QueuedInput() > 0;
            }
            if (r == 0) return QueuedInput() > 0;
            if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // The adapter was unplugged, or the other side of a pseudo-terminal closed:
                // the device is gone once nothing is left to read.
                const int rest = QueuedInput();
                if (rest == 0) gone_ = true;
                return rest > 0;
            }
            if (p[0].revents & POLLIN) return QueuedInput() > 0;
            if (CancelRequests() != requests) return QueuedInput() > 0;
            // A stale wake-up of the pipe: empty it and go on waiting.
            cancelwake::Lower();
        }
    }

    bool Gone() const override { return gone_; }

    TPortError LastError() const override { return error_; }

  private:
    bool Fail(TPortFault fault, std::string text) {
        error_ = {fault, std::move(text)};
        return false;
    }

    static TPortFault OpenFault(int e) {
        switch (e) {
            case ENOENT:
            case ENXIO:
            case ENODEV:
            case ENOTDIR:
                return TPortFault::Missing;
            case EACCES:
            case EPERM:
                return TPortFault::NoPermission;
            case EBUSY:
                return TPortFault::InUse;
            default:
                return TPortFault::Other;
        }
    }

    static bool IsPseudoTerminal(int fd) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
        const unsigned maj = major(st.st_rdev);
        // Unix98 pseudo-terminal slaves (136-143) and the old BSD-style ones (3).
        return (maj >= 136 && maj <= 143) || maj == 3;
    }

    void RequestLowLatency() {
#if defined(__linux__)
        // USB-serial drivers otherwise hold received bytes back for their latency timer
        // (16 ms on ftdi_sio). Drivers without the option refuse; nothing changes then.
        serial_struct ss;
        if (ioctl(fd_, TIOCGSERIAL, &ss) != 0) return;
        if (ss.flags & ASYNC_LOW_LATENCY) return;
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd_, TIOCSSERIAL, &ss);
#endif
    }

    // Errors that mean the device is no longer there.
    void NoteError(int e) {
        if (e == EIO || e == ENXIO || e == ENODEV || e == EBADF) gone_ = true;
    }

    bool ModemLine(int bit, bool on) {
        if (fd_ < 0) return false;
        return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
    }

    // VMIN is one byte wide.
    static constexpr int MaxMinBytes = 255;

    int fd_ = -1;
    bool pty_ = false;
    bool gone_ = false;
    int vmin_ = -1;  // VMIN in force; -1 unknown
    TPortError error_;
    uint32_t baud_ = 9600;
};

}  // namespace

std::unique_ptr<IPortBackend> MakeSystemPortBackend() {
    return std::make_unique<TPosixBackend>();
}
