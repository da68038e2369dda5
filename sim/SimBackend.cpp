#include "sim/SimBackend.h"

#include <algorithm>

#include "port/LineCheck.h"

// The host side of the virtual line. Bytes written go to the chip at once, each stamped with
// the time its last stop bit leaves the host's transmitter; the host's clock does not move
// (a driver buffers writes). The chip's answers become readable when their stamp has been
// reached on the clock. Bytes that arrive while the port is closed are lost, as on a real
// line. Purge discards what has arrived; bytes still on their way (stamped in the future)
// arrive later, as they would on a real line.

TSimBackend::TSimBackend(TVirtualChip& chip, TVirtualClock& clock, TSimBackendOptions opts)
    : chip(chip), clock(clock), opts(std::move(opts)) {}

void TSimBackend::Pump() {
    chip.RunTo(clock.NowUs());
    if (open && !gone && clock.NowUs() >= unplugAtUs) {
        gone = true;
        rx.clear();
    }
    if (gone) {
        while (chip.HasOutput() && chip.NextOutputTime() <= clock.NowUs()) chip.PopOutput();
        return;
    }
    while (chip.HasOutput() && chip.NextOutputTime() <= clock.NowUs()) {
        uint8_t b = chip.PopOutput();
        if (open) rx.push_back(b);
    }
}

bool TSimBackend::Open(const std::string& device) {
    Pump();
    error = {};
    if (open) {
        error = {TPortFault::InUse, "in use by another program"};
        return false;
    }
    if (std::find(opts.absentDevices.begin(), opts.absentDevices.end(), device) !=
        opts.absentDevices.end()) {
        error = {TPortFault::Missing, "no such device"};
        return false;
    }
    open = true;
    gone = false;
    unplugAtUs = UINT64_MAX;
    ++openCount;
    lastDevice = device;
    rx.clear();
    if (opts.raiseLinesAtOpen) {
        dtr = rts = true;
        chip.Lines(dtr, rts, clock.NowUs());
    }
    return true;
}

void TSimBackend::Close() {
    Pump();
    open = false;
    rx.clear();
}

bool TSimBackend::IsOpen() const {
    return open;
}

bool TSimBackend::ApplyLine(const TLineSettings& l) {
    Pump();  // what arrived so far was received at the old settings
    error = {};
    if (!open) return false;
    if (opts.refuseLineSettings) {
        error = {TPortFault::Refused, "the driver refused the line settings"};
        return false;
    }
    line = l;
    if (opts.roundBaud) line.baud = opts.roundBaud(l.baud);
    chip.HostBaud(line.baud, clock.NowUs());
    // The same read-back rule as on a real port.
    posixserial::TTermLine got;
    got.baud = line.baud;
    got.cs8 = true;
    got.parityOn = l.parity != 0;
    got.parityOdd = l.parity == 1 || l.parity == 3;
    got.paritySticky = l.parity == 3 || l.parity == 4;
    got.twoStop = l.stopbits == 2;
    std::string diff = posixserial::LineDifference(l.baud, l.parity, got.twoStop, got, false);
    if (!diff.empty()) {
        error = {TPortFault::Refused, diff};
        return false;
    }
    return true;
}

int TSimBackend::QueuedInput() {
    Pump();
    return open ? static_cast<int>(rx.size()) : 0;
}

int TSimBackend::Read(uint8_t* buf, int max) {
    Pump();
    if (!open) return 0;
    int n = 0;
    while (n < max && !rx.empty()) {
        buf[n++] = rx.front();
        rx.pop_front();
    }
    return n;
}

uint64_t TSimBackend::ByteUs() const {
    int bits = 1 + 8 + (line.parity != 0 ? 1 : 0) + (line.stopbits == 2 ? 2 : 1);
    uint32_t baud = line.baud ? line.baud : 1;
    return (uint64_t(bits) * 1000000 + baud - 1) / baud;
}

int TSimBackend::Write(const uint8_t* data, int len) {
    Pump();
    if (!open || gone) return 0;
    ++writeCalls;
    for (int i = 0; i < len; ++i) {
        txFreeUs = std::max(txFreeUs, clock.NowUs()) + ByteUs();
        chip.HostByte(data[i], txFreeUs);
    }
    return len;
}

void TSimBackend::Purge() {
    Pump();
    rx.clear();
}

bool TSimBackend::SetDTR(bool on) {
    if (!open) return false;
    Pump();
    dtr = on;
    chip.Lines(dtr, rts, clock.NowUs());
    return true;
}

bool TSimBackend::SetRTS(bool on) {
    if (!open) return false;
    Pump();
    rts = on;
    chip.Lines(dtr, rts, clock.NowUs());
    return true;
}

bool TSimBackend::WaitReadable(uint32_t timeout_ms) {
    return WaitQueued(1, timeout_ms);
}

// Lets virtual time pass until `wanted` bytes have arrived, the time is up or the adapter is
// pulled out.
bool TSimBackend::WaitQueued(int wanted, uint32_t timeout_ms) {
    Pump();
    const size_t want = static_cast<size_t>(std::max(wanted, 1));
    if (!open || gone || rx.size() >= want) return open && !rx.empty();
    const uint64_t deadline = std::min(clock.NowUs() + uint64_t(timeout_ms) * 1000, unplugAtUs);
    while (rx.size() < want) {
        // Code running on the chip answers only as it runs: let it run until it sends.
        if (chip.CodeRunning() && !(chip.HasOutput() && chip.NextOutputTime() <= deadline))
            chip.RunUntilOutput(deadline);
        if (!chip.HasOutput() || chip.NextOutputTime() > deadline) break;
        clock.SetUs(std::max(clock.NowUs(), chip.NextOutputTime()));
        Pump();
    }
    if (rx.size() >= want) return true;
    clock.SetUs(std::max(clock.NowUs(), deadline));
    Pump();
    return open && !rx.empty();
}
