// In-process port backend that connects a TComPort to a TVirtualChip in virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/PortBackend.h"
#include "sim/VirtualChip.h"

// The backend opens any device name except those listed as absent; it records the name.
struct TSimBackendOptions {
    std::vector<std::string> absentDevices;
    bool refuseLineSettings = false;
    // Raise DTR and RTS at open, as Linux does for a real port.
    bool raiseLinesAtOpen = false;
    // The rate the "driver" makes of a requested one (a USB adapter's divisor); none: exact.
    std::function<uint32_t(uint32_t)> roundBaud;
};

class TSimBackend : public IPortBackend {
  public:
    TSimBackend(TVirtualChip& chip, TVirtualClock& clock, TSimBackendOptions opts = {});
    bool Open(const std::string& device) override;
    void Close() override;
    bool IsOpen() const override;
    bool ApplyLine(const TLineSettings& line) override;
    int QueuedInput() override;
    int Read(uint8_t* buf, int max) override;
    int Write(const uint8_t* data, int len) override;
    void Purge() override;
    bool SetDTR(bool on) override;
    bool SetRTS(bool on) override;
    bool WaitReadable(uint32_t timeout_ms) override;
    bool WaitQueued(int wanted, uint32_t timeout_ms) override;
    bool Gone() const override { return gone; }
    // The adapter is pulled out at `timeUs` on the clock: from then on nothing arrives, reads
    // and writes fail and Gone() is true, until the next Open.
    void UnplugAt(uint64_t timeUs) { unplugAtUs = timeUs; }
    TPortError LastError() const override { return error; }

    const std::string& LastDevice() const { return lastDevice; }
    const TLineSettings& Line() const { return line; }
    bool Dtr() const { return dtr; }
    bool Rts() const { return rts; }
    int OpenCount() const { return openCount; }
    int WriteCalls() const { return writeCalls; }

  private:
    // Moves the chip's answers that have arrived by now into the receive queue.
    void Pump();
    uint64_t ByteUs() const;  // one byte at the current line settings

    TVirtualChip& chip;
    TVirtualClock& clock;
    TSimBackendOptions opts;
    TPortError error;
    bool open = false;
    std::string lastDevice;
    TLineSettings line;
    bool dtr = false, rts = false;
    int openCount = 0;
    int writeCalls = 0;
    uint64_t txFreeUs = 0;  // when the host's transmitter is idle again
    std::deque<uint8_t> rx;
    uint64_t unplugAtUs = UINT64_MAX;
    bool gone = false;
};
