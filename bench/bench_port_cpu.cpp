// Processor time of waiting on the serial port. The protocol polls TComPort::InCount against
// tick-count deadlines and blocks in WaitForInput in between; this measures what that costs
// on the real POSIX backend over a pseudo-terminal:
//   wait-2s      one 2 s wait on a silent line (an answer that never comes)
//   wait-10ms    2 s of back-to-back 10 ms waits on a silent line (retries, short time-outs)
//   paced-115k2  2 s of input arriving at the pace of a 115200-baud line (11520 bytes/s, in
//                1 ms chunks like a low-latency USB adapter), read in blocks of 256 bytes as
//                Read Memory reads: each wait asks the port for the bytes still missing
// For each: wall time, CPU time of the reading thread and of the whole process (the paced
// case includes the writer thread standing in for the line), as a share of wall time. The
// paced case also counts how often the reading thread was put to sleep per block: with VMIN
// at the bytes still missing a block needs one wake-up, but a kernel that wakes the waiting
// thread for every chunk that arrives (Linux 6.x does) costs one per chunk.
// Target: under 5 %. Run: build/bin/bench_port_cpu
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"

namespace {

double ClockSeconds(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct TSample {
    double wall, threadCpu, processCpu;
};

TSample Take() {
    return {ClockSeconds(CLOCK_MONOTONIC), ClockSeconds(CLOCK_THREAD_CPUTIME_ID),
            ClockSeconds(CLOCK_PROCESS_CPUTIME_ID)};
}

// Times the calling thread gave up the processor to wait.
long ThreadSleeps() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_nvcsw;
}

void Report(const char* name, const TSample& a, const TSample& b, const std::string& extra) {
    double wall = b.wall - a.wall;
    double th = b.threadCpu - a.threadCpu;
    double pr = b.processCpu - a.processCpu;
    std::printf(
        "%-12s wall %6.3f s  reader CPU %7.4f s (%5.2f %%)  process CPU %7.4f s (%5.2f %%)%s\n",
        name, wall, th, 100 * th / wall, pr, 100 * pr / wall, extra.c_str());
}

// The protocol's wait: poll InCount, take what came, block until the bytes still missing are
// there or the deadline has come. Returns the number of bytes read.
size_t WaitLikeTheProtocol(TComPort& port, uint32_t timeout_ms, size_t want) {
    size_t got = 0;
    const uint32_t deadline = GetTickCount() + timeout_ms;
    for (;;) {
        // Everything that has arrived, in one read, as Read Memory takes its block.
        uint8_t buf[256];
        got += static_cast<size_t>(
            port.ReadAvailable(buf, static_cast<int>(std::min<size_t>(want - got, sizeof buf))));
        if (got >= want) return got;
        const uint32_t now = GetTickCount();
        if (static_cast<int32_t>(deadline - now) <= 0) return got;
        if (port.InCount() == 0)
            port.WaitForInput(std::max<uint32_t>(1, deadline - now), static_cast<int>(want - got));
    }
}

struct TPty {
    int master = -1;
    std::string slave;
    TPty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~TPty() {
        if (master >= 0) close(master);
    }
};

}  // namespace

int main() {
    TPty pty;
    if (pty.slave.empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    TComPort port;
    port.SetDevicePath(pty.slave);
    port.SetBaud(115200);
    if (!port.Open()) {
        std::fprintf(stderr, "cannot open %s\n", pty.slave.c_str());
        return 1;
    }

    // (a) One long wait on a silent line.
    TSample a = Take();
    size_t n = WaitLikeTheProtocol(port, 2000, 1);
    TSample b = Take();
    Report("wait-2s", a, b, n ? "  (unexpected input)" : "");

    // (a') Many short waits.
    a = Take();
    int waits = 0;
    while (Take().wall - a.wall < 2.0) {
        WaitLikeTheProtocol(port, 10, 1);
        ++waits;
    }
    b = Take();
    Report("wait-10ms", a, b, "  (" + std::to_string(waits) + " waits)");

    // (b) Input at the pace of a 115200-baud line for about 2 s.
    constexpr size_t kBytesPerSecond = 11520;
    constexpr size_t kTotal = kBytesPerSecond * 2;
    std::atomic<bool> stop{false};
    std::thread line([&] {
        std::vector<uint8_t> chunk(64);
        size_t sent = 0;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        const double t0 = ClockSeconds(CLOCK_MONOTONIC);
        while (sent < kTotal && !stop) {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            // Everything that has "arrived on the wire" by now.
            size_t due =
                static_cast<size_t>((ClockSeconds(CLOCK_MONOTONIC) - t0) * kBytesPerSecond);
            due = std::min(due, kTotal);
            while (sent < due) {
                size_t k = std::min(chunk.size(), due - sent);
                for (size_t i = 0; i < k; ++i) chunk[i] = static_cast<uint8_t>(sent + i);
                ssize_t w = write(pty.master, chunk.data(), k);
                if (w <= 0) return;
                sent += static_cast<size_t>(w);
            }
        }
    });
    a = Take();
    const long sleeps0 = ThreadSleeps();
    size_t got = 0;
    int blocks = 0;
    const double limit = a.wall + 10;
    while (got < kTotal && Take().wall < limit) {
        got += WaitLikeTheProtocol(port, 2000, std::min<size_t>(256, kTotal - got));
        ++blocks;
    }
    b = Take();
    const long sleeps = ThreadSleeps() - sleeps0;
    stop = true;
    line.join();
    char perBlock[64];
    std::snprintf(perBlock, sizeof perBlock, ", %.1f sleeps per 256-byte block",
                  blocks ? static_cast<double>(sleeps) / blocks : 0.0);
    Report(
        "paced-115k2", a, b,
        "  (" + std::to_string(got) + " of " + std::to_string(kTotal) + " bytes" + perBlock + ")");
    return got == kTotal ? 0 : 1;
}
