// Helpers for the protocol tests: a fixture that puts the globals back and wires a virtual
// chip, and a scripted line for replies no sound chip would give (junk, cut-off frames).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "files/Inifile.h"
#include "port/ComPort.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"
#include "sim/VirtualChip.h"
#include "support/Recorders.h"
#include "support/SimHarness.h"

using Bytes = std::vector<uint8_t>;

// Whether a command succeeded, with the text it reports in `msg`.
inline bool Said(const TReply& r, std::string& msg) {
    msg = ReplyText(r);
    return r.Ok();
}

inline Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The exchange on the wire, as the chip's log holds it: runs of bytes in one direction, the
// host's and the chip's in turn. How many writes carried the host's bytes does not show; a
// host that sends a command's next bytes before the chip has answered shows them in the wrong
// run.
struct TRun {
    bool host;
    Bytes bytes;
    bool operator==(const TRun&) const = default;
};
inline TRun Host(Bytes b) {
    return {true, std::move(b)};
}
inline TRun Answer(Bytes b) {
    return {false, std::move(b)};
}
inline std::vector<TRun> Exchange(const TVirtualChip& chip) {
    std::vector<TRun> runs;
    for (const TSimLogEntry& e : chip.Log()) {
        const bool host = e.dir == TSimDir::HostToChip;
        if (runs.empty() || runs.back().host != host) runs.push_back({host, {}});
        runs.back().bytes.push_back(e.byte);
    }
    return runs;
}
inline void PrintTo(const TRun& r, std::ostream* os) {
    *os << (r.host ? "host" : "chip");
    for (uint8_t b : r.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        *os << hex;
    }
}

// A line whose far end answers from a script: each byte the host writes may schedule reply
// bytes at given delays. Time is virtual; waiting moves the clock to the next arrival.
class TScriptBackend : public IPortBackend {
  public:
    explicit TScriptBackend(TVirtualClock& clock) : clock(clock) {}

    // Called with every byte the host writes; may Schedule replies.
    std::function<void(uint8_t)> onByte;

    void Schedule(uint32_t delayUs, const Bytes& bytes) {
        for (uint8_t b : bytes) pending.emplace(clock.NowUs() + delayUs, b);
    }

    bool Open(const std::string&) override { return open = true; }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    bool ApplyLine(const TLineSettings&) override { return open; }
    int QueuedInput() override {
        ++polls;
        Pump();
        return open ? static_cast<int>(rx.size()) : 0;
    }
    int Read(uint8_t* buf, int max) override {
        Pump();
        int n = 0;
        while (n < max && !rx.empty()) {
            buf[n++] = rx.front();
            rx.pop_front();
        }
        return n;
    }
    int Write(const uint8_t* data, int len) override {
        ++writeCalls;
        for (int i = 0; i < len; ++i) {
            written.push_back(data[i]);
            if (onByte) onByte(data[i]);
        }
        return len;
    }
    void Purge() override {
        Pump();
        rx.clear();
    }
    bool SetDTR(bool) override { return open; }
    bool SetRTS(bool) override { return open; }
    bool WaitReadable(uint32_t timeout_ms) override { return WaitQueued(1, timeout_ms); }
    // As a terminal with VMIN at `wanted`: the wait ends when that many bytes are there.
    bool WaitQueued(int wanted, uint32_t timeout_ms) override {
        ++waits;
        Pump();
        const size_t want = static_cast<size_t>(std::max(wanted, 1));
        const uint64_t deadline = clock.NowUs() + uint64_t(timeout_ms) * 1000;
        while (rx.size() < want && !pending.empty() && pending.begin()->first <= deadline) {
            clock.SetUs(std::max(clock.NowUs(), pending.begin()->first));
            Pump();
        }
        if (rx.size() >= want) return true;
        clock.SetUs(std::max(clock.NowUs(), deadline));
        Pump();
        return !rx.empty();
    }

    Bytes written;
    int writeCalls = 0;
    int polls = 0;  // InCount queries that reached the line
    int waits = 0;  // waits that blocked in the line

  private:
    void Pump() {
        while (!pending.empty() && pending.begin()->first <= clock.NowUs()) {
            if (open) rx.push_back(pending.begin()->second);
            pending.erase(pending.begin());
        }
    }
    TVirtualClock& clock;
    std::multimap<uint64_t, uint8_t> pending;  // arrival time -> byte; equal times keep order
    std::deque<uint8_t> rx;
    bool open = false;
};

// A port on a scripted line, with the virtual clock installed.
struct TScriptLine {
    TScriptLine() : port(MakeBackend()) {
        InstallClock(&clock);
        port.SetParity(2);
        port.Open();
    }
    ~TScriptLine() {
        port.Close();
        InstallClock(nullptr);
    }
    uint64_t NowMs() const { return clock.NowUs() / 1000; }

    TVirtualClock clock;
    TScriptBackend* line = nullptr;
    TComPort port;

  private:
    std::unique_ptr<IPortBackend> MakeBackend() {
        auto b = std::make_unique<TScriptBackend>(clock);
        line = b.get();
        return b;
    }
};

// Program state back to its start; the chip's wiring (reset "DTR hi", boot "RTS hi") in Ini.
class ProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGlobals();
        LastMsg.clear();
        Ini.ResetNum = 1;
        Ini.BootNum = 3;
    }
    void TearDown() override {
        InstallBeeper(nullptr);
        ResetGlobals();
        LastMsg.clear();
    }
};

// A chip synchronised at 115200 baud, its byte log cleared, ready for one command.
struct TSyncedChip {
    explicit TSyncedChip(const TSimConfig& cfg = TSimConfig{}) : h(cfg) {
        h.BootloaderLine(115200);
        synced = static_cast<bool>(SyncBootloader(h.port, IniLines()));
        h.chip.ClearLog();
    }
    uint64_t NowUs() const { return h.clock.NowUs(); }

    TSimHarness h;
    bool synced = false;
};
