// Control lines, synchronisation, framing and the bootloader commands.
//
// Every wait keeps its deadline rule: the deadline is taken once at the start, each pass polls
// the port first and then compares, so at least one poll is made. While the bytes it needs
// are not there the wait blocks in the kernel (WaitForInput) until they are, the time is up,
// a cancel request comes or the adapter goes away; it never sleeps for a guessed wire time.
#include "protocol/LoLevel.h"

#include <algorithm>
#include <optional>

#include "port/Lang.h"

std::string LastMsg;

namespace {

// A whole-flash erase (Erase, Extended Erase 0xFFFF, and the mass erase that Readout
// Unprotect performs before it answers a second time) waits this long for its ACK. The
// sector-based STM32F2/F4/F7 datasheets give a mass erase time of up to 32 s at x8
// parallelism (the bootloader's setting at low supply voltage; 16 s typical); 40 s leaves a
// quarter on top of that maximum for the bootloader's own work and the line.
constexpr uint32_t MassEraseTimeoutMs = 40000;

constexpr uint32_t PageEraseTimeoutMs = 5000;

// A byte that the line delivers right behind an ACK (a stray 0x79 just before the chip's NACK,
// a doubled ACK) comes within a byte time or two, in the same USB packet on an adapter: a
// data frame's ACK counts once the line has stayed quiet this many byte times after it.
constexpr uint32_t TrailingByteTimes = 2;

// The acknowledgement of the Go command: AN3155 names no time for it; the bootloader answers
// at once, and this is the longest command acknowledgement the unit waits for (Write Memory).
constexpr uint32_t GoCommandTimeoutMs = 1000;

// After a cancel request a wait goes on this much longer at most: a chip that answers does so
// within a few milliseconds, so a block in flight still completes and the chip is left
// between two commands, while a long wait (an erase of up to 40 s) ends promptly.
constexpr uint32_t CancelGraceMs = 200;

// A silent wait blocks in the port for at most this long at a time, so that a cancel request
// is seen soon. Short enough for a prompt stop, long enough that waiting costs no processor.
constexpr uint32_t CancelPollMs = 250;

// A bootloader that refuses an operation answers with one NACK and then waits for the next
// command: nothing else follows on the line. The long waits end this long after such a NACK
// once no further byte has come. A refusal is a single byte sent as soon as the command is
// parsed, so the time only has to cover a USB-serial adapter's latency (16 ms at most by
// default) and scheduling; 500 ms leaves a wide margin and still ends the wait at once for a
// user who waited 40 s before.
constexpr uint32_t NackGraceMs = 500;

// The chip acknowledges a command, an address or a length within microseconds, but behind a
// USB adapter (up to 16 ms latency) on a loaded host the answer can reach the program much
// later: a short acknowledgement wait (100 or 200 ms) lasts at least this long. A refusal
// still ends it NackGraceMs after the NACK, silence takes this long to be reported.
constexpr uint32_t LateAnswerMs = 500;

// After a synchronisation in which several sync bytes went out, the line must be quiet this
// much longer than the chip took to answer before its state is probed, and the probe waits
// as long for the chip's NACK. At most SettleMaxMs, whatever the answer time.
constexpr uint32_t SettleMarginMs = 50;
constexpr uint32_t SettleMaxMs = 1000;

// A page list erases page after page: each STM32F0/F1/F3 page takes up to 40 ms (datasheets'
// tERASE maximum), on top of the wait for a single page.
constexpr uint32_t ListPageEraseMs = 40;

// One sector of F2/F4/F7 flash: a 128 KiB sector takes up to 4 s at x8 parallelism (F4
// datasheets' maximum); F7's 256 KiB sectors twice that. A quarter on top, as above.
constexpr uint32_t SectorEraseTimeoutMs = 10000;

// Readout Protect and Write Protect: the chip erases and programs its option bytes before
// the second ACK (tens of milliseconds; an F2/F4 option change waits for the flash to be
// idle). The longest acknowledgement Write Unprotect waits for, 5 s, serves here too.
constexpr uint32_t OptionChangeTimeoutMs = 5000;

// While the chip erases, the installed busy listener hears how long the wait has lasted this
// often: once a second is as fine as a person reads a running count of seconds.
constexpr uint32_t BusyReportMs = 1000;

// Erase carries the page count minus one in one byte and 0xFF means the whole flash: at most
// 255 pages per frame. Extended Erase lists are cut at the same count, so no frame grows past
// 2 + 2 * 255 + 1 bytes.
constexpr size_t PagesPerEraseFrame = 255;

// True while the deadline lies ahead of the tick count. The difference is taken in
// unsigned 32-bit arithmetic, so a wait that spans the wrap of the counter keeps its length.
bool Before(uint32_t deadline, uint32_t now) {
    return static_cast<int32_t>(deadline - now) > 0;
}

// A pending cancel request shortens a wait to the grace time after it was seen.
uint32_t CutForCancel(uint32_t deadline) {
    if (CancelRequested()) {
        const uint32_t cut = CancelSeenAt() + CancelGraceMs;
        if (Before(deadline, cut)) deadline = cut;
    }
    return deadline;
}

uint32_t Late(uint32_t ms) {
    return std::max(ms, LateAnswerMs);
}

// The deadline of one wait and its idle step.
class TWait {
  public:
    explicit TWait(uint32_t timeoutMs) : end_(GetTickCount() + timeoutMs) {}
    uint32_t End() const { return end_; }
    void EndAt(uint32_t end) { end_ = end; }
    // An erase wait: a first cancel request lets the chip finish (it would ignore the next
    // sync bytes while busy); the host hears how long that may take, the status panel says so.
    // A second request ends the wait at once.
    void HoldForCancel(IStatusBar* status) {
        hold_ = true;
        status_ = status;
    }
    bool LeftBusy() const { return leftBusy_; }

    // One idle step while `wanted` more bytes are needed: blocks in the port until they are
    // there or the deadline comes. False when the wait is over: the adapter has gone, or the
    // deadline (cut short by a cancel request) has passed and one more look after it found
    // nothing. That look takes what arrived while the program was held up between its last
    // poll and the clock reading (a loaded host), instead of reporting silence.
    bool GoesOn(TComPort& port, uint32_t wanted = 1) {
        if (port.Gone()) return false;
        uint32_t end = end_;
        if (hold_ && CancelRequested()) {
            if (CancelRequests() > 1) {
                leftBusy_ = true;
                return false;
            }
            if (!told_) {
                told_ = true;
                const uint32_t now = GetTickCount();
                if (status_) {
                    status_->SetText(Tr("warte auf Ende des Löschens"));
                    status_->Repaint();
                }
                ReportEraseCancelWait(Before(end_, now) ? end_ - now : 0);
            }
        } else {
            end = CutForCancel(end_);
        }
        const uint32_t now = GetTickCount();
        if (!Before(end, now)) {
            if (lastLook_ || port.InCount() == 0) return false;
            lastLook_ = true;
            return true;
        }
        if (static_cast<uint32_t>(port.InCount()) < wanted)
            port.WaitForInput(std::clamp<uint32_t>(end - now, 1, CancelPollMs),
                              static_cast<int>(wanted));
        return true;
    }

  private:
    uint32_t end_;
    bool lastLook_ = false;
    bool hold_ = false;
    bool told_ = false;
    bool leftBusy_ = false;
    IStatusBar* status_ = nullptr;
};

// Tells the busy listener, every BusyReportMs while an erase wait runs, how long it has run;
// and once it ends that it has ended, if it said anything before.
class TBusyReport {
  public:
    TBusyReport() : start_(GetTickCount()), next_(start_ + BusyReportMs) {}
    ~TBusyReport() {
        if (reported_) ReportBusyDone();
    }
    TBusyReport(const TBusyReport&) = delete;
    TBusyReport& operator=(const TBusyReport&) = delete;

    void Tick() {
        const uint32_t now = GetTickCount();
        if (Before(next_, now)) return;
        while (!Before(next_, now)) next_ += BusyReportMs;
        reported_ = true;
        ReportBusy(now - start_);
    }

  private:
    uint32_t start_, next_;
    bool reported_ = false;
};

// What a wait for one answer byte takes as its end.
enum class TAnswer {
    Ack,  // an ACK; a NACK ends the wait once NackGraceMs have passed without another byte
    Any,  // the first byte that is not 0x00
};

// The one wait for an answer byte. Returns ACK, the answer, the last byte received, or 0
// for silence. `erase`: the chip is busy erasing; the listener hears so and a cancel request
// waits for the chip (TWait::HoldForCancel); `leftBusy` tells whether a second request left
// it busy.
uint8_t Await(TComPort& port, uint32_t timeoutMs, TAnswer answer, uint32_t graceMs,
              bool erase = false, IStatusBar* status = nullptr, bool* leftBusy = nullptr) {
    std::optional<TBusyReport> busy;
    if (erase) busy.emplace();
    TWait wait(timeoutMs);
    if (erase) wait.HoldForCancel(status);
    const uint32_t deadline = wait.End();
    uint8_t reply = 0;
    bool nacked = false;
    for (;;) {
        if (port.InCount() != 0) {
            reply = port.ReadB();
            if (answer == TAnswer::Any && reply != 0) return reply;
            nacked = nacked || reply == NACK;
            const uint32_t quietUntil = GetTickCount() + graceMs;
            if (nacked && Before(deadline, quietUntil)) wait.EndAt(quietUntil);
        }
        if (reply == ACK) return reply;
        if (busy) busy->Tick();
        if (!wait.GoesOn(port)) break;
    }
    if (leftBusy) *leftBusy = wait.LeftBusy();
    return reply;
}

// How long the line must stay quiet after a NACK before a wait of `timeoutMs` ends.
uint32_t NackGrace(uint32_t timeoutMs) {
    return std::min(timeoutMs, NackGraceMs);
}

// WaitAck for a short acknowledgement of `ms`: it waits at least LateAnswerMs for a late one,
// and a NACK still ends it `ms` after it came, as the short wait itself would have ended.
uint8_t LateAck(TComPort& port, uint32_t ms) {
    return Await(port, Late(ms), TAnswer::Ack, NackGrace(ms));
}

// WaitReply for an erase: the chip is busy, and the listener hears so.
uint8_t WaitEraseReply(TComPort& port, uint32_t timeout_ms, IStatusBar& status, bool& leftBusy) {
    return Await(port, timeout_ms, TAnswer::Any, 0, true, &status, &leftBusy);
}

// Waits until the tick count has advanced by `ms`, sleeping rather than spinning.
void Pause(uint32_t ms) {
    uint32_t start = GetTickCount();
    for (;;) {
        uint32_t passed = GetTickCount() - start;
        if (passed >= ms) return;
        Sleep(ms - passed);
    }
}

// Whatever is still queued (a late or stray reply to the previous command) goes before a
// command's bytes, so that it cannot be taken as this command's answer and push every later
// answer one reply back.
void SendCommand(TComPort& port, TCmd cmd) {
    DrainInput(port);
    port.WriteB(Code(cmd));
    port.WriteB(static_cast<uint8_t>(Code(cmd) ^ 0xFF));
}

// Get, Get Version, Get ID: the raw reply, ACKs included, at most 255 bytes.
std::string Query(TComPort& port, TCmd cmd) {
    DrainInput(port);
    SendCommand(port, cmd);
    std::string reply;
    size_t expected = 100;
    TWait wait(300);
    for (;;) {
        bool done = false;
        // Everything that has arrived, byte by byte.
        while (!done && port.InCount() != 0) {
            uint8_t b = port.ReadB();
            if (reply.size() < 255) reply.push_back(static_cast<char>(b));
            if (reply.size() == 1 && static_cast<uint8_t>(reply[0]) != ACK) done = true;
            if (reply.size() == 2) expected = static_cast<uint8_t>(reply[1]) + 4u;
            if (reply.size() >= expected) done = true;
        }
        if (done) break;
        // Once the count byte is in, the reply's length is known.
        const size_t missing = reply.size() >= 2 ? expected - reply.size() : 1;
        if (!wait.GoesOn(port, static_cast<uint32_t>(missing))) break;
    }
    return reply;
}

void DriveLine(TComPort& port, int32_t option, bool active) {
    switch (option) {
        case 1:
            port.AssignDTR(active);
            break;
        case 2:
            port.AssignDTR(!active);
            break;
        case 3:
            port.AssignRTS(active);
            break;
        case 4:
            port.AssignRTS(!active);
            break;
        default:
            break;  // "aus" and unknown options drive nothing
    }
}

}  // namespace

void SetResetLine(TComPort& port, const TLineWiring& lines, bool active) {
    if (IPinLine* line = port.Wiring().reset.get())
        line->SetLevel(!active);  // NRST low holds the chip in reset
    else
        DriveLine(port, lines.reset, active);
}

void SetBootLine(TComPort& port, const TLineWiring& lines, bool active) {
    if (IPinLine* line = port.Wiring().boot.get())
        line->SetLevel(active);  // BOOT0 high starts the bootloader
    else
        DriveLine(port, lines.boot, active);
}

void RunLineSequence(TComPort& port, const TLineWiring& lines, const TLineSequence& seq) {
    for (const TLineStep& s : seq.steps) {
        switch (s.line) {
            case TSeqLine::Reset:
                SetResetLine(port, lines, !s.level);
                break;
            case TSeqLine::Boot:
                SetBootLine(port, lines, s.level);
                break;
            case TSeqLine::Dtr:
                port.AssignDTR(s.level);
                break;
            case TSeqLine::Rts:
                port.AssignRTS(s.level);
                break;
            case TSeqLine::Delay:
                Pause(s.ms);
                break;
        }
    }
}

void DriveLinesInactive(TComPort& port, const TLineWiring& lines) {
    SetBootLine(port, lines, false);
    SetResetLine(port, lines, false);
}

void InactiveLinesAtOpen(TComPort& port, std::function<TLineWiring()> lines) {
    port.SetOpenHook([lines = std::move(lines)](TComPort& p) { DriveLinesInactive(p, lines()); });
}

void ResetToApplication(TComPort& port, const TLineWiring& lines, bool start) {
    if (!start) return;
    if (const auto& exit = port.Wiring().exit) {
        RunLineSequence(port, lines, *exit);
        return;
    }
    SetResetLine(port, lines, true);
    SetBootLine(port, lines, false);
    Pause(20);
    SetResetLine(port, lines, false);
}

void DrainInput(TComPort& port) {
    while (port.InCount() != 0) port.ReadB();
}

// A NACK ends the wait once the line has been quiet for NackGraceMs after it (with the last
// byte, as the wait gives it): a refusing chip sends nothing more. Bytes that keep coming
// (noise) keep it going up to its time-out.
uint8_t WaitAck(TComPort& port, uint32_t timeout_ms) {
    return Await(port, timeout_ms, TAnswer::Ack, NackGrace(timeout_ms));
}

uint8_t WaitReply(TComPort& port, uint32_t timeout_ms) {
    return Await(port, timeout_ms, TAnswer::Any, 0);
}

uint8_t WaitLongAck(TComPort& port, uint32_t timeout_ms) {
    return Await(port, timeout_ms, TAnswer::Ack, NackGrace(timeout_ms), true);
}

uint8_t SendAddress(TComPort& port, uint32_t address) {
    uint8_t b[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                    static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    for (uint8_t x : b) port.WriteB(x);
    port.WriteB(static_cast<uint8_t>(b[0] ^ b[1] ^ b[2] ^ b[3]));
    return LateAck(port, 200);
}

namespace {

// Drains the input until the line has been quiet for `quietMs` (at most SettleMaxMs in all).
void AwaitQuiet(TComPort& port, uint32_t quietMs) {
    const uint32_t limit = GetTickCount() + SettleMaxMs;
    for (;;) {
        DrainInput(port);
        TWait wait(quietMs);
        while (port.InCount() == 0 && wait.GoesOn(port)) {
        }
        if (port.InCount() == 0 || port.Gone() || !Before(limit, GetTickCount())) return;
    }
}

// After a synchronisation in which more than one sync byte went out, the chip may have taken
// the later ones as the start of a command: an answer that came later than the 30 ms rhythm
// (adapter latency, a loaded host) was taken as the answer to the last byte. Each pair of
// such bytes it refused with a NACK; an odd one it still holds. This brings it back to rest
// between two commands without running one. `answerMs`: the longest the chip can have taken
// to answer.
void SettleAfterSync(TComPort& port, uint32_t answerMs) {
    const uint32_t wait = std::min(answerMs + SettleMarginMs, SettleMaxMs);
    // The refusals of the later sync bytes come first.
    AwaitQuiet(port, wait);
    if (port.Gone() || CancelRequested()) return;
    // A chip that holds a sync byte refuses 0x00 as its complement and is idle; one at rest
    // takes 0x00 as a command byte and refuses a second 0x00 as its complement. Either way it
    // ends idle, and no command is run.
    for (int probe = 0; probe < 2; ++probe) {
        port.WriteB(0x00);
        TWait refusal(wait);
        for (;;) {
            if (port.InCount() != 0 && port.ReadB() == NACK) return;
            if (!refusal.GoesOn(port)) break;
        }
    }
}

}  // namespace

TSyncReply Synchronise(TComPort& port, const TLineWiring& lines) {
    port.Flush();
    port.SetParity(TParity::Even);
    if (const auto& enter = port.Wiring().enter) {
        RunLineSequence(port, lines, *enter);  // the user's pulse and settling time
    } else {
        SetBootLine(port, lines, true);
        SetResetLine(port, lines, true);
        Pause(20);
        SetResetLine(port, lines, false);
        Pause(100);
    }
    DrainInput(port);

    uint32_t firstSent = 0;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        uint32_t sent = GetTickCount();
        if (attempt == 1) firstSent = sent;
        port.WriteB(SYNC_BYTE);
        TWait wait(30);
        for (;;) {
            if (port.InCount() != 0) {
                uint8_t b = port.ReadB();
                uint32_t received = GetTickCount();
                if (b == ACK || b == NACK) {
                    if (attempt > 1) SettleAfterSync(port, received - firstSent);
                    return {true, b, attempt, received - sent};
                }
            }
            if (!wait.GoesOn(port)) break;
        }
        // An adapter that is gone answers nothing: no need to try ten times.
        if (port.Gone()) break;
    }
    SetBootLine(port, lines, false);
    return {};
}

TSyncReply SyncBootloader(TComPort& port, const TLineWiring& lines) {
    const TSyncReply s = Synchronise(port, lines);
    LastMsg = SyncText(s);
    return s;
}

TCause ReplyCause(TComPort& port, uint8_t reply) {
    if (port.Gone()) return TCause::PortGone;
    if (reply == 0) return TCause::Silent;
    return reply == NACK ? TCause::Nack : TCause::BadReply;
}

std::string CmdGet(TComPort& port) {
    return Query(port, TCmd::Get);
}

std::string CmdGetVersion(TComPort& port) {
    return Query(port, TCmd::GetVersion);
}

std::string CmdGetID(TComPort& port) {
    return Query(port, TCmd::GetId);
}

namespace {

// A failed step of `r`'s command: the reply byte that came instead of the ACK, and why.
TReply Failed(TComPort& port, TReply r, TStep step, uint8_t reply) {
    r.step = step;
    r.reply = reply;
    r.cause = ReplyCause(port, reply);
    if (step == TStep::Address && reply == NACK) r.cause = TCause::AddressRefused;
    return r;
}

// A refusal before a byte went out.
TReply Refused(TReply r, TStep step) {
    r.step = step;
    r.cause = TCause::Usage;
    return r;
}

// The commands whose texts go to LastMsg leave them there.
TReply Leave(const TReply& r) {
    LastMsg = ReplyText(r);
    return r;
}

}  // namespace

TReply CmdReadMemory(TComPort& port, const TChipBuffer& into, uint32_t address, int count) {
    TReply reply{.cmd = TCmd::ReadMemory, .address = address};
    if (count > 256) return Refused(reply, TStep::BadLength);
    if (address < into.base) return Refused(reply, TStep::BadAddress);
    // No caller asks for nothing; reading nothing succeeds without a word to the chip.
    if (count < 1) return reply;
    reply.expected = static_cast<uint32_t>(count);

    SendCommand(port, TCmd::ReadMemory);
    uint8_t r = LateAck(port, 100);
    if (r != ACK) return Failed(port, reply, TStep::Command, r);

    r = SendAddress(port, address);
    if (r != ACK) return Failed(port, reply, TStep::Address, r);

    uint8_t n = static_cast<uint8_t>(count - 1);
    port.WriteB(n);
    port.WriteB(static_cast<uint8_t>(n ^ 0xFF));
    r = LateAck(port, 100);
    if (r != ACK) return Failed(port, reply, TStep::Length, r);

    uint32_t position = address - into.base;
    int received = 0;
    TWait wait(2000);
    uint8_t chunk[256];
    for (;;) {
        // Everything that has arrived, in one read.
        const int got = port.ReadAvailable(chunk, count - received);
        for (int i = 0; i < got; ++i, ++position) {
            // Bytes that would land beyond the buffer are counted but not stored.
            if (position < into.size) into.data[position] = chunk[i];
        }
        received += got;
        reply.received = static_cast<uint32_t>(received);
        if (received >= count) return reply;
        if (!wait.GoesOn(port, static_cast<uint32_t>(count - received))) break;
    }
    return Failed(port, reply, TStep::Data, 0);
}

namespace {

// Whether a byte arrives within TrailingByteTimes byte times (at least 1 ms) after an answer;
// `first` is the first that did. Every byte that came is consumed.
bool TrailingByte(TComPort& port, uint8_t& first) {
    // 12 bits a byte: start, 8 data, parity, 2 stop.
    const uint32_t baud = port.Baud() > 0 ? static_cast<uint32_t>(port.Baud()) : 9600;
    const uint32_t ms = std::max<uint32_t>(1, (TrailingByteTimes * 12 * 1000 + baud - 1) / baud);
    TWait wait(ms);
    while (port.InCount() == 0 && wait.GoesOn(port)) {
    }
    if (port.InCount() == 0) return false;
    first = port.ReadB();
    DrainInput(port);
    return true;
}

// Write Memory of `len` bytes (a multiple of 4, 4 to 256) from `data` to `reply.address`.
TReply WriteFrame(TComPort& port, TReply reply, const uint8_t* data, int len) {
    SendCommand(port, TCmd::WriteMemory);
    uint8_t r = WaitAck(port, 1000);
    if (r != ACK) return Failed(port, reply, TStep::Command, r);

    r = SendAddress(port, reply.address);
    if (r != ACK) return Failed(port, reply, TStep::Address, r);

    DrainInput(port);
    uint8_t n = static_cast<uint8_t>(len - 1);
    uint8_t block[256];
    std::copy(data, data + len, block);
    uint8_t checksum = n;
    for (int i = 0; i < len; ++i) checksum ^= block[i];
    port.WriteB(n);
    port.WritePB(block, static_cast<uint32_t>(len));
    port.WriteB(checksum);

    r = WaitReply(port, 2000);
    if (r != ACK) return Failed(port, reply, TStep::Data, r);
    // Whatever follows the ACK before the next command belongs to this answer: the block is
    // not confirmed (a stray 0x79 followed by the chip's NACK, say).
    uint8_t trailing = 0;
    if (TrailingByte(port, trailing)) {
        reply = Failed(port, reply, TStep::Trailing, trailing);
        if (reply.cause != TCause::PortGone) reply.cause = TCause::BadReply;
    }
    return reply;
}

}  // namespace

TReply CmdWriteMemory(TComPort& port, const TChipBuffer& image, int index, int len) {
    const auto at = static_cast<uint32_t>(index);
    TReply reply{.cmd = TCmd::WriteMemory, .address = at + image.base, .at = at};
    if ((len & 3) != 0 || len > 256) return Refused(reply, TStep::BadLength);
    // A block must lie inside the image buffer; no caller passes one outside.
    if (index < 0 ||
        static_cast<uint64_t>(index) + static_cast<uint64_t>(std::max(len, 0)) > image.size)
        return Refused(reply, TStep::BadAddress);
    // Nothing to write: done without a word to the chip.
    if (len <= 0) return reply;
    return WriteFrame(port, reply, image.data + index, len);
}

TReply CmdWriteMemoryAt(TComPort& port, uint32_t address, const uint8_t* data, int len) {
    const TReply reply{.cmd = TCmd::WriteMemory, .address = address, .at = address};
    if ((len & 3) != 0 || len > 256 || len <= 0) return Refused(reply, TStep::BadLength);
    return WriteFrame(port, reply, data, len);
}

TReply CmdGo(TComPort& port, uint32_t address) {
    const TReply reply{.cmd = TCmd::Go, .address = address};
    DrainInput(port);
    SendCommand(port, TCmd::Go);
    uint8_t r = WaitAck(port, GoCommandTimeoutMs);
    if (r != ACK) return Failed(port, reply, TStep::Command, r);
    r = SendAddress(port, address);
    if (r != ACK) return Failed(port, reply, TStep::Address, r);
    return reply;
}

namespace {

// How an erase frame goes out: byte by byte, as the bootloader's own frames do, or in one
// write (a page list of up to 511 bytes).
enum class TFrameWrite { ByteWise, OneWrite };

// One erase exchange: the command, its ACK, the frame, the wait of up to `timeoutMs` for the
// erase's ACK. A failed step (or a second cancel request that left the chip erasing) is in
// the reply; `ms` gets the time from the command to the erase's ACK.
TReply EraseFrame(TComPort& port, TReply reply, const std::vector<uint8_t>& frame, TFrameWrite how,
                  uint32_t timeoutMs, IStatusBar& status, uint32_t* ms = nullptr) {
    SendCommand(port, reply.cmd);
    const uint32_t t0 = GetTickCount();
    uint8_t r = LateAck(port, 100);
    if (r != ACK) return Failed(port, reply, TStep::Command, r);
    DrainInput(port);
    if (how == TFrameWrite::OneWrite)
        port.WritePB(frame.data(), static_cast<uint32_t>(frame.size()));
    else
        for (uint8_t b : frame) port.WriteB(b);
    bool leftBusy = false;
    r = WaitEraseReply(port, timeoutMs, status, leftBusy);
    if (r != ACK) {
        reply = Failed(port, reply, TStep::Erase, r);
        if (leftBusy) reply.cause = TCause::Cancelled;
        return reply;
    }
    if (ms) *ms = GetTickCount() - t0;
    return reply;
}

// A cancel request before the next page stops the erase there.
bool CancelledBeforePage(TReply& reply, int page, IStatusBar& status) {
    if (!CancelRequested()) return false;
    reply.step = TStep::Stopped;
    reply.cause = TCause::Cancelled;
    reply.at = static_cast<uint32_t>(page);
    status.ProgressDone();
    return true;
}

void ShowPage(IStatusBar& status, int page, uint32_t done, uint32_t all) {
    status.SetBlockText(TrF("Lösche Page {0}", page));
    status.Repaint();
    status.Progress(done, all);
}

// A failed erase leaves its text in LastMsg; a whole-flash erase that succeeded leaves
// LastMsg as it was.
TReply LeaveOnFailure(const TReply& r) {
    return r.Ok() ? r : Leave(r);
}

}  // namespace

TReply CmdErase(TComPort& port, IStatusBar& status) {
    return LeaveOnFailure(EraseFrame(port, {.cmd = TCmd::Erase}, {0xFF, 0x00},
                                     TFrameWrite::ByteWise, MassEraseTimeoutMs, status));
}

TReply CmdExtendedErase(TComPort& port, int mode, int pages, IStatusBar& status) {
    TReply reply{.cmd = TCmd::ExtendedErase};
    DrainInput(port);
    if (mode == 0 || mode == 1)
        return LeaveOnFailure(EraseFrame(port, reply, {0xFF, 0xFF, 0x00}, TFrameWrite::ByteWise,
                                         MassEraseTimeoutMs, status));
    if (mode != 2 && mode != 3) {
        // No erase is sent for a mode the erase radio group does not have, so there is
        // nothing the chip could have acknowledged.
        reply.at = static_cast<uint32_t>(mode);
        return Leave(Refused(reply, TStep::BadMode));
    }

    // Page numbers are 16 bits wide on the wire: at most 65536 pages can be named.
    reply.paged = true;
    int count = std::min(pages, 0x10000);
    for (int p = 0; p < count; ++p) {
        if (CancelledBeforePage(reply, p, status)) return Leave(reply);
        ShowPage(status, p, static_cast<uint32_t>(p), static_cast<uint32_t>(count));
        reply.at = static_cast<uint32_t>(p);
        const uint8_t hi = static_cast<uint8_t>(p >> 8), lo = static_cast<uint8_t>(p & 0xFF);
        uint32_t ms = 0;
        reply = EraseFrame(port, reply, {0x00, 0x00, hi, lo, static_cast<uint8_t>(hi ^ lo)},
                           TFrameWrite::ByteWise, PageEraseTimeoutMs, status, &ms);
        if (!reply.Ok()) {
            status.ProgressDone();
            return Leave(reply);
        }
        reply.longestMs = std::max(reply.longestMs, ms);
    }
    if (count > 0) status.ProgressDone();
    reply.at = 0;
    return Leave(reply);
}

TReply CmdErasePageList(TComPort& port, bool extended, const std::vector<uint16_t>& pages,
                        bool onePerCommand, IStatusBar& status) {
    TReply reply{.cmd = extended ? TCmd::ExtendedErase : TCmd::Erase, .paged = true};
    const size_t perFrame = onePerCommand ? 1 : PagesPerEraseFrame;
    for (size_t from = 0; from < pages.size(); from += perFrame) {
        const size_t count = std::min(perFrame, pages.size() - from);
        const uint16_t firstPage = pages[from];
        if (CancelledBeforePage(reply, firstPage, status)) return Leave(reply);
        ShowPage(status, firstPage, static_cast<uint32_t>(from),
                 static_cast<uint32_t>(pages.size()));
        reply.at = firstPage;

        std::vector<uint8_t> frame;
        if (extended) {
            frame.push_back(static_cast<uint8_t>((count - 1) >> 8));
            frame.push_back(static_cast<uint8_t>(count - 1));
            for (size_t i = from; i < from + count; ++i) {
                frame.push_back(static_cast<uint8_t>(pages[i] >> 8));
                frame.push_back(static_cast<uint8_t>(pages[i]));
            }
        } else {
            frame.push_back(static_cast<uint8_t>(count - 1));
            for (size_t i = from; i < from + count; ++i)
                frame.push_back(static_cast<uint8_t>(pages[i]));
        }
        uint8_t checksum = 0;
        for (uint8_t b : frame) checksum ^= b;
        frame.push_back(checksum);

        const uint32_t timeout =
            onePerCommand ? SectorEraseTimeoutMs
                          : PageEraseTimeoutMs + static_cast<uint32_t>(count) * ListPageEraseMs;
        uint32_t ms = 0;
        DrainInput(port);
        reply = EraseFrame(port, reply, frame, TFrameWrite::OneWrite, timeout, status, &ms);
        if (!reply.Ok()) {
            status.ProgressDone();
            return Leave(reply);
        }
        reply.longestMs = std::max(reply.longestMs, ms);
    }
    if (!pages.empty()) status.ProgressDone();
    reply.at = 0;
    return Leave(reply);
}

TReply CmdWriteUnprotect(TComPort& port) {
    const TReply reply{.cmd = TCmd::WriteUnprotect};
    SendCommand(port, TCmd::WriteUnprotect);
    uint8_t r = WaitAck(port, 5000);
    if (r != ACK) return Leave(Failed(port, reply, TStep::Command, r));
    r = WaitAck(port, 1000);
    if (r != ACK) return Leave(Failed(port, reply, TStep::Done, r));
    return Leave(reply);
}

TReply CmdReadoutUnprotect(TComPort& port) {
    const TReply reply{.cmd = TCmd::ReadoutUnprotect};
    SendCommand(port, TCmd::ReadoutUnprotect);
    uint8_t r = WaitAck(port, 1000);
    if (r != ACK) return Failed(port, reply, TStep::Command, r);
    // The chip erases the whole flash before its second ACK.
    r = WaitLongAck(port, MassEraseTimeoutMs);
    if (r != ACK) return Failed(port, reply, TStep::Done, r);
    return reply;
}

namespace {

// The two acknowledgements of a protection command: the command's and the one after the
// option bytes were written; the codes of Write Protect go out between them.
TReply ProtectionAcks(TComPort& port, const TReply& reply, const std::vector<uint8_t>* codes) {
    uint8_t r = WaitAck(port, 1000);
    if (r != ACK) return Leave(Failed(port, reply, TStep::Command, r));
    if (codes) {
        std::vector<uint8_t> frame{static_cast<uint8_t>(codes->size() - 1)};
        frame.insert(frame.end(), codes->begin(), codes->end());
        uint8_t checksum = 0;
        for (uint8_t b : frame) checksum ^= b;
        frame.push_back(checksum);
        port.WritePB(frame.data(), static_cast<uint32_t>(frame.size()));
    }
    r = WaitLongAck(port, OptionChangeTimeoutMs);
    if (r != ACK) return Leave(Failed(port, reply, TStep::Done, r));
    return Leave(reply);
}

}  // namespace

TReply CmdReadoutProtect(TComPort& port) {
    SendCommand(port, TCmd::ReadoutProtect);
    return ProtectionAcks(port, {.cmd = TCmd::ReadoutProtect}, nullptr);
}

TReply CmdWriteProtect(TComPort& port, const std::vector<uint8_t>& codes) {
    TReply reply{.cmd = TCmd::WriteProtect};
    if (codes.empty() || codes.size() > 256) {
        reply.at = static_cast<uint32_t>(codes.size());
        return Leave(Refused(reply, TStep::BadLength));
    }
    SendCommand(port, TCmd::WriteProtect);
    return ProtectionAcks(port, reply, &codes);
}
