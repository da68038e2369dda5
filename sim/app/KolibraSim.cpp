// kolibra-sim: serves the virtual chip on a pseudo-terminal, so that kolibra, kolibra-cli or
// any other host tool for the STM32 serial bootloader can talk to it like to a real chip.
//
// The first line on stdout is the device path of the pseudo-terminal, the second its COM
// number. A pseudo-terminal has no DTR/RTS, so the chip starts in its bootloader waiting for
// the sync byte; SIGUSR1 resets it into the bootloader again. SIGINT/SIGTERM end the program
// after the flash has been written to the --dump file.
//
// With --pins FIFO the chip's NRST and BOOT0 pins come from lines written into that FIFO
// ("reset=0", "boot=1": the pins' levels, as a test that watches GPIO lines sees them): the
// chip then starts in its application, and only a reset with BOOT0 high brings it into its
// bootloader. Each change is told on stdout ("pins reset=1 boot=1 bootloader").
//
// Time: the chip runs on the monotonic clock in microseconds. With pacing (the default) each
// byte from the host is taken to be complete one byte time (12 bits at --baud) after the
// previous one at the earliest, and each answer byte is handed to the host when the chip's
// model says it is complete on the wire, flash erase and programming times included. With
// --no-pacing every answer goes out at once.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "port/PortNames.h"
#include "sim/VirtualChip.h"

// sim/app/PtyRate.cpp
uint32_t PtyRate(int fd);

namespace {

uint64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

// "128K", "1M", "0x20000", "512" -> bytes.
uint32_t ParseSize(const std::string& text) {
    std::string s = text;
    uint32_t mul = 1;
    if (!s.empty() && (s.back() == 'K' || s.back() == 'k'))
        mul = 1024, s.pop_back();
    else if (!s.empty() && (s.back() == 'M' || s.back() == 'm'))
        mul = 1024 * 1024, s.pop_back();
    size_t used = 0;
    unsigned long v = std::stoul(s, &used, 0);
    if (used != s.size() || s.empty()) throw CLI::ValidationError("size", "bad size: " + text);
    return static_cast<uint32_t>(v * mul);
}

uint32_t ParseNumber(const std::string& text) {
    size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size()) throw CLI::ValidationError("number", "bad number: " + text);
    return static_cast<uint32_t>(v);
}

struct TOptions {
    std::string pid = "0x410", blVersion = "0x22", flashStart = "0x08000000", flashSize = "128K",
                pageSize = "1K", sectors, load, dump, link, countOpens, pins;
    bool rdp = false, wrp = false, noPacing = false;
    uint32_t baud = 115200, appBaud = 9600;
    std::string banner = "Kolibra demo application";
    std::string nackWriteAt, flipBitAt, uid;
    int silentAfter = -1, junkBeforeAck = 0, answerSync = 1, ackDelayMs = 0, shortRead = -1;
    bool noSync = false, wrpSilent = false, nackRdpUnprotect = false, flipOnce = false;
    int floodAfter = -1;
    int strayAck = 0;
    std::string junkByte;
    int massEraseMs = -1, sizeK = -1;
    int nackWriteTimes = -1;
    uint32_t latencyUs = 1000;
};

class TServer {
  public:
    TServer(TVirtualChip& chip, bool pacing, uint64_t batchUs)
        : chip(chip), pacing(pacing), batchUs(batchUs) {}
    ~TServer() {
        for (int fd : {master, slave, sigFd, inoFd, pinFd})
            if (fd >= 0) close(fd);
    }

    bool Start() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return Fail("pty");
        const char* name = ptsname(master);
        if (!name) return Fail("ptsname");
        path = name;
        // Holding the slave open keeps the master from seeing a hang-up (and failing reads
        // with EIO) whenever the host closes the port; the line settings survive as well.
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave < 0) return Fail(path.c_str());
        termios tio{};
        if (tcgetattr(slave, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slave, TCSANOW, &tio);
        }
        // Opens and closes of the device by hosts: output while nobody listens is lost (as
        // on a wire), and a host that leaves its exclusive-open flag behind must not lock
        // the next one out.
        inoFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inoFd >= 0 && inotify_add_watch(inoFd, path.c_str(),
                                            IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            close(inoFd);
            inoFd = -1;
        }
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGHUP}) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        sigFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (sigFd < 0) return Fail("signalfd");
        return true;
    }

    // Pin levels from the FIFO at `fifo` (opened for writing too, so that a writer that closes
    // it leaves no hang-up behind).
    bool WatchPins(const std::string& fifo) {
        pinFd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (pinFd < 0) return Fail(fifo.c_str());
        return true;
    }

    const std::string& Path() const { return path; }
    // Opens of the device by hosts so far (0 without the inotify watch).
    int Opens() {
        if (inoFd >= 0) HandleOpenClose();  // events that came with the stop request
        return opens;
    }

    void Run(uint32_t baud) {
        baudOption = baud ? baud : 1;
        hostByteUs = (12ull * 1000000 + baudOption - 1) / baudOption;
        bool running = true;
        while (running) {
            uint64_t now = MonotonicUs();
            TrackHostRate(now);
            chip.RunTo(now);
            CollectOutput(now);
            FlushPending();
            pollfd fds[4] = {
                {master, POLLIN, 0}, {sigFd, POLLIN, 0}, {inoFd, POLLIN, 0}, {pinFd, POLLIN, 0}};
            if (!pending.empty()) fds[0].events |= POLLOUT;
            timespec timeout{};
            timespec* tp = nullptr;
            if (pending.empty() && chip.HasOutput()) {
                uint64_t next = chip.NextOutputTime();
                // Answers leave in batches at most batchUs apart, as from a USB-serial
                // adapter with its latency timer (1 ms by default): never before a byte is
                // complete, at most that much later; one wake-up per byte (0) costs far more
                // CPU but gives an ideal line.
                uint64_t due = std::max(next, lastWake + batchUs);
                uint64_t wait = due > now ? due - now : 0;
                if (chip.CodeRunning()) wait = std::min<uint64_t>(wait, kCodeSliceUs);
                timeout.tv_sec = static_cast<time_t>(wait / 1000000);
                timeout.tv_nsec = static_cast<long>((wait % 1000000) * 1000);
                tp = &timeout;
            }
            if (!tp && chip.CodeRunning()) {
                // Code in RAM runs in step with the clock: wake up for it.
                timeout.tv_nsec = static_cast<long>(kCodeSliceUs * 1000);
                tp = &timeout;
            }
            int n = ppoll(fds, 4, tp, nullptr);  // negative descriptors are skipped
            lastWake = MonotonicUs();
            if (n < 0) {
                if (errno == EINTR) continue;
                perror("kolibra-sim: poll");
                break;
            }
            if (fds[1].revents & POLLIN) running = HandleSignals();
            if (inoFd >= 0 && (fds[2].revents & POLLIN)) HandleOpenClose();
            if (pinFd >= 0 && (fds[3].revents & POLLIN)) ReadPins();
            if (fds[0].revents & POLLIN) ReadHost();
        }
    }

  private:
    // How often code running in the chip's RAM is brought up to the clock when nothing
    // else happens.
    static constexpr uint64_t kCodeSliceUs = 1000;

    // While code runs in the chip's RAM, the rate the host set on its side of the line counts:
    // the chip hears it (a byte at another rate than the one spoken arrives garbled), and
    // pacing counts byte times at it. The bootloader itself is left as it always was here: a
    // pseudo-terminal passes bytes at any rate, so hosts may come and go at theirs.
    void TrackHostRate(uint64_t now) {
        const uint32_t rate = chip.CodeRunning() ? PtyRate(slave) : 0;
        if (rate == hostRate) return;
        hostRate = rate;
        chip.HostBaud(rate, now);
        const uint32_t paced = rate ? rate : baudOption;
        hostByteUs = (12ull * 1000000 + paced - 1) / paced;
    }

    bool Fail(const char* what) {
        std::fprintf(stderr, "kolibra-sim: %s: %s\n", what, std::strerror(errno));
        return false;
    }

    bool HandleSignals() {
        signalfd_siginfo si{};
        bool keepRunning = true;
        while (read(sigFd, &si, sizeof si) == sizeof si) {
            if (si.ssi_signo == SIGUSR1) {
                chip.ResetIntoBootloader(MonotonicUs());
            } else {
                keepRunning = false;
            }
        }
        return keepRunning;
    }

    void HandleOpenClose() {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(inoFd, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                if (ev->mask & IN_OPEN) {
                    ++hosts;
                    ++opens;
                }
                if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    if (hosts > 0) --hosts;
                    if (hosts == 0) {
                        ioctl(slave, TIOCNXCL);
                        tcflush(slave, TCIFLUSH);
                        pending.clear();
                    }
                }
                p += sizeof(inotify_event) + ev->len;
            }
        }
    }

    // "reset=L" and "boot=L" lines; anything else is ignored.
    void ReadPins() {
        char buf[512];
        ssize_t n;
        while ((n = read(pinFd, buf, sizeof buf)) > 0) {
            pinText.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pinText.find('\n')) != std::string::npos;) {
                const std::string line = pinText.substr(0, nl);
                pinText.erase(0, nl + 1);
                if (line == "reset=0" || line == "reset=1")
                    resetPin = line.back() == '1';
                else if (line == "boot=0" || line == "boot=1")
                    bootPin = line.back() == '1';
                else
                    continue;
                // The chip's wiring with --pins: reset "DTR hi", boot "RTS hi".
                chip.Lines(!resetPin, bootPin, MonotonicUs());
                const TSimState st = chip.State();
                std::printf("pins reset=%d boot=%d %s\n", resetPin ? 1 : 0, bootPin ? 1 : 0,
                            !resetPin                      ? "held"
                            : st == TSimState::Application ? "application"
                                                           : "bootloader");
                std::fflush(stdout);
            }
        }
    }

    void ReadHost() {
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0) {
            uint64_t now = MonotonicUs();
            // The bootloader's auto-baud takes the rate the host set (nothing is garbled by it).
            if (!chip.CodeRunning()) chip.SyncRate(PtyRate(slave));
            for (ssize_t i = 0; i < n; ++i) {
                // A pseudo-terminal moves bytes at once; a serial line needs a byte time each.
                // A write larger than the pseudo-terminal's buffer comes in pieces, the next
                // once this one has been taken (and the code in RAM has run through it, which
                // may take longer than the bytes' time on the line): on a wire it follows
                // without a gap.
                uint64_t t = pacing ? std::max(streaming ? 0 : now, lastHostEnd + hostByteUs) : now;
                lastHostEnd = t;
                chip.HostByte(buf[i], t);
            }
            streaming = n >= kPtyHolds;
        }
    }

    // Takes the answers that are due (all of them without pacing) from the chip.
    void CollectOutput(uint64_t now) {
        while (chip.HasOutput() && (!pacing || chip.NextOutputTime() <= now)) {
            uint8_t b = chip.PopOutput();
            // Without the inotify watch every host counts as listening.
            if (inoFd < 0 || hosts > 0) pending.push_back(b);
        }
    }

    void FlushPending() {
        while (!pending.empty()) {
            ssize_t w = write(master, pending.data(), pending.size());
            if (w <= 0) return;  // the host is not reading; POLLOUT tells when to go on
            pending.erase(pending.begin(), pending.begin() + w);
        }
    }

    TVirtualChip& chip;
    bool pacing;
    int master = -1, slave = -1, sigFd = -1, inoFd = -1, pinFd = -1;
    bool resetPin = true, bootPin = false;
    std::string pinText;
    uint32_t hostRate = 0;    // 0: not told to the chip
    uint32_t baudOption = 1;  // --baud
    int hosts = 0, opens = 0;
    std::string path;
    std::vector<uint8_t> pending;
    uint64_t hostByteUs = 0;
    uint64_t lastHostEnd = 0;
    // The most a pseudo-terminal holds for the reader (the line discipline's 4096-byte buffer
    // less one): a read that brings as much found it full, and the rest of that write follows.
    static constexpr ssize_t kPtyHolds = 4095;
    bool streaming = false;
    uint64_t lastWake = 0;
    uint64_t batchUs;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kolibra-sim: a virtual STM32F bootloader on a pseudo-terminal"};
    TOptions o;
    app.add_option("--pid", o.pid, "product ID (Get ID)")->capture_default_str();
    app.add_option("--bl-version", o.blVersion, "bootloader version; from 0x30 on Extended Erase")
        ->capture_default_str();
    app.add_option("--flash-start", o.flashStart, "flash start address")->capture_default_str();
    app.add_option("--flash-size", o.flashSize, "flash size (K/M suffix)")->capture_default_str();
    auto* page =
        app.add_option("--page-size", o.pageSize, "uniform page size")->capture_default_str();
    app.add_option("--sectors", o.sectors, "sector sizes instead of pages, e.g. 16K,16K,64K")
        ->excludes(page);
    app.add_option("--mass-erase-ms", o.massEraseMs,
                   "time of a whole-flash erase (default 40 ms, an F1's; an F4's 1 MiB takes "
                   "8-16 s)");
    app.add_option("--size-k", o.sizeK,
                   "value of the flash-size register in KiB (default: the flash size)");
    app.add_option("--uid", o.uid,
                   "96-bit unique device ID as 24 hex digits, bytes in address order (default: "
                   "30FFD8054B43363357182143), so that each board of a test can have its own");
    app.add_option("--load", o.load, "binary file loaded into the flash at its start")
        ->check(CLI::ExistingFile);
    app.add_flag("--rdp", o.rdp, "read protection level 1 (in the option bytes)");
    app.add_flag("--wrp", o.wrp, "every write protection group (or sector) protected");
    app.add_flag("--wrp-silent", o.wrpSilent,
                 "write protection ignores writes and erases of protected pages yet ACKs them");
    app.add_option("--baud", o.baud, "bootloader baud rate for pacing")->capture_default_str();
    app.add_flag("--no-pacing", o.noPacing, "answer at once instead of in real time");
    app.add_option("--latency-us", o.latencyUs,
                   "answers leave in batches this far apart, like a USB-serial adapter's "
                   "latency timer; 0: each byte as soon as it is complete")
        ->capture_default_str();
    app.add_option("--dump", o.dump, "write the flash to this file at exit");
    app.add_option("--link", o.link, "symbolic link to the device");
    app.add_option("--pins", o.pins,
                   "FIFO of the chip's pin levels (lines reset=0|1, boot=0|1); the chip starts "
                   "in its application and enters the bootloader only after a reset with "
                   "boot=1");
    app.add_option("--count-opens", o.countOpens,
                   "write how often hosts opened the device to this file at exit");
    app.add_option("--app-baud", o.appBaud, "baud rate of the application")->capture_default_str();
    app.add_option("--banner", o.banner, "application banner (CR LF is appended)")
        ->capture_default_str();
    app.add_option("--nack-write-at", o.nackWriteAt, "NACK the Write Memory frame at ADDR");
    app.add_option("--nack-write-times", o.nackWriteTimes,
                   "NACK that frame only the first N times (default: every time)");
    app.add_option("--silent-after", o.silentAfter, "stop answering after N commands");
    app.add_option("--junk-before-ack", o.junkBeforeAck, "send N junk bytes before each ACK");
    app.add_option("--junk-byte", o.junkByte, "the value of those junk bytes (default 0xA5)");
    app.add_option("--stray-ack-before-nack", o.strayAck,
                   "send a stray 0x79 before each of the next N NACKs (-1: before every one)");
    app.add_flag("--no-sync", o.noSync, "never answer the sync byte");
    app.add_option("--answer-sync", o.answerSync, "answer only the K-th sync byte");
    app.add_option("--ack-delay-ms", o.ackDelayMs, "delay every ACK/NACK by N ms");
    app.add_option("--flip-bit-at", o.flipBitAt, "flip bit 0 of ADDR on read-back");
    app.add_flag("--flip-once", o.flipOnce, "flip that bit on the first read of ADDR only");
    app.add_option("--short-read", o.shortRead, "Read Memory sends only N data bytes");
    app.add_flag("--nack-readout-unprotect", o.nackRdpUnprotect,
                 "ACK Readout Unprotect, then NACK it instead of erasing");
    app.add_option("--flood-after", o.floodAfter,
                   "after N commands, random bytes flood the line without pause");
    CLI11_PARSE(app, argc, argv);

    TSimConfig cfg;
    try {
        cfg.pid = static_cast<uint16_t>(ParseNumber(o.pid));
        cfg.blVersion = static_cast<uint8_t>(ParseNumber(o.blVersion));
        cfg.flashStart = ParseNumber(o.flashStart);
        cfg.flashSize = ParseSize(o.flashSize);
        cfg.pageSize = ParseSize(o.pageSize);
        if (!o.sectors.empty()) {
            std::string s = o.sectors;
            for (size_t pos = 0; pos <= s.size();) {
                size_t comma = s.find(',', pos);
                if (comma == std::string::npos) comma = s.size();
                std::string item = s.substr(pos, comma - pos);
                if (!item.empty()) cfg.sectors.push_back(ParseSize(item));
                pos = comma + 1;
            }
        }
        if (!o.nackWriteAt.empty()) cfg.faults.nackWriteAt = ParseNumber(o.nackWriteAt);
        cfg.faults.nackWriteTimes = o.nackWriteTimes;
        if (!o.flipBitAt.empty()) cfg.faults.flipBitOnReadAt = ParseNumber(o.flipBitAt);
        if (!o.uid.empty()) {
            if (o.uid.size() != 24 ||
                o.uid.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw CLI::ValidationError("--uid", "must be 24 hex digits: " + o.uid);
            cfg.uniqueId.clear();
            for (size_t i = 0; i < 24; i += 2)
                cfg.uniqueId.push_back(
                    static_cast<uint8_t>(std::stoul(o.uid.substr(i, 2), nullptr, 16)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kolibra-sim: %s\n", e.what());
        return 2;
    }
    if (cfg.pageSize == 0 || cfg.flashSize == 0 || o.baud == 0 || o.appBaud == 0) {
        std::fprintf(stderr, "kolibra-sim: sizes and baud rates must not be 0\n");
        return 2;
    }
    cfg.rdp = o.rdp;
    cfg.wrp = o.wrp;
    cfg.baud = o.baud;
    cfg.appBaud = o.appBaud;
    cfg.appBanner = o.banner + "\r\n";
    cfg.resetWiring = 0;  // a pseudo-terminal carries no modem lines
    cfg.bootWiring = 0;
    cfg.bootJumperActive = true;
    cfg.startInBootloader = true;
    if (!o.pins.empty()) {
        // The pins arrive as DTR (reset, asserted while NRST is low) and RTS (BOOT0 high).
        cfg.resetWiring = 1;
        cfg.bootWiring = 3;
        cfg.bootJumperActive = false;
        cfg.startInBootloader = false;
    }
    cfg.logBytes = false;
    cfg.faults.silentAfterCommands = o.silentAfter;
    cfg.faults.junkBeforeAck = o.junkBeforeAck;
    if (!o.junkByte.empty()) cfg.faults.junkByte = static_cast<uint8_t>(ParseNumber(o.junkByte));
    cfg.faults.strayAckBeforeNack = o.strayAck;
    cfg.faults.noSyncAnswer = o.noSync;
    cfg.faults.answerSyncNumber = o.answerSync;
    cfg.faults.ackDelayUs = static_cast<uint32_t>(std::max(0, o.ackDelayMs)) * 1000;
    if (o.shortRead >= 0) cfg.faults.shortRead = o.shortRead;
    cfg.faults.wrpSilent = o.wrpSilent;
    cfg.faults.flipBitOnce = o.flipOnce;
    cfg.faults.nackReadoutUnprotect = o.nackRdpUnprotect;
    cfg.faults.floodAfterCommands = o.floodAfter;
    if (o.massEraseMs >= 0) cfg.massEraseUs = static_cast<uint32_t>(o.massEraseMs) * 1000;
    if (o.sizeK >= 0) cfg.flashSizeK = static_cast<uint16_t>(o.sizeK);

    TVirtualChip chip(cfg);
    if (!o.load.empty()) {
        std::ifstream in(o.load, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (data.size() > chip.Flash().size()) {
            std::fprintf(stderr, "kolibra-sim: %s is larger than the flash\n", o.load.c_str());
            return 2;
        }
        std::copy(data.begin(), data.end(), chip.Flash().begin());
    }

    // Whoever started the program may stop reading its output (a test that took the device
    // path): a later line then fails instead of ending the chip.
    signal(SIGPIPE, SIG_IGN);
    TServer server(chip, !o.noPacing, o.latencyUs);
    if (!server.Start()) return 1;
    if (!o.pins.empty() && !server.WatchPins(o.pins)) return 1;
    if (!o.link.empty()) {
        unlink(o.link.c_str());  // a stale link of an earlier run
        if (symlink(server.Path().c_str(), o.link.c_str()) != 0) {
            std::fprintf(stderr, "kolibra-sim: link %s: %s\n", o.link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n%d\n", server.Path().c_str(), PortNumberOfDevice(server.Path()));
    std::fflush(stdout);

    server.Run(o.baud);

    int rc = 0;
    if (!o.dump.empty()) {
        std::ofstream out(o.dump, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(chip.Flash().data()),
                  static_cast<std::streamsize>(chip.Flash().size()));
        if (!out) {
            std::fprintf(stderr, "kolibra-sim: cannot write %s\n", o.dump.c_str());
            rc = 1;
        }
    }
    if (!o.countOpens.empty()) {
        std::ofstream out(o.countOpens, std::ios::trunc);
        out << server.Opens() << "\n";
        if (!out) {
            std::fprintf(stderr, "kolibra-sim: cannot write %s\n", o.countOpens.c_str());
            rc = 1;
        }
    }
    if (!o.link.empty()) unlink(o.link.c_str());
    return rc;
}
