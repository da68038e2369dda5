// The seam under TComPort: what a serial device must offer. Backends: POSIX termios
// (real ttys and pseudo-terminals) and the in-process virtual chip of the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct TLineSettings {
    uint32_t baud = 9600;
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopbits = 2;  // 0 one stop bit, 2 two stop bits
};

// Why a port could not be opened or set up.
enum class TPortFault {
    None,
    Missing,       // no such device (unplugged, mistyped)
    NoPermission,  // the user may not open it
    InUse,         // another program has it open
    NotSerial,     // the file is no terminal
    Refused,       // open, but the driver did not take the line settings
    Other,
};
struct TPortError {
    TPortFault fault = TPortFault::None;
    std::string text;  // the reason in words: "permission denied", "the driver chose 9600 baud"
};

class IPortBackend {
  public:
    virtual ~IPortBackend() = default;
    // Opens the device exclusively; false when it is absent or in use.
    virtual bool Open(const std::string& device) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Applies baud rate, 8 data bits, parity and stop bits; false when refused.
    virtual bool ApplyLine(const TLineSettings& line) = 0;
    // Bytes queued in the driver's receive queue (0 when closed or on error).
    virtual int QueuedInput() = 0;
    // Reads up to `max` queued bytes without waiting; returns the number read.
    virtual int Read(uint8_t* buf, int max) = 0;
    // Writes `len` bytes; returns the number the driver took.
    virtual int Write(const uint8_t* data, int len) = 0;
    // Discards both queues.
    virtual void Purge() = 0;
    // Modem control lines; false when the driver refuses (closed port, pseudo-terminal).
    virtual bool SetDTR(bool on) = 0;
    virtual bool SetRTS(bool on) = 0;
    // Blocks until input is queued or `timeout_ms` has passed on the current clock.
    // True when input is queued. Never burns the processor.
    virtual bool WaitReadable(uint32_t timeout_ms) = 0;
    // Blocks until at least `wanted` bytes are queued (the driver may wake sooner, at a limit
    // of its own), `timeout_ms` has passed, a new cancel request comes (port/CancelWake.h) or
    // the device goes away: one wake-up for a whole block instead of one per byte. True when
    // input is queued. Backends without such a wait wake at the first byte.
    virtual bool WaitQueued(int wanted, uint32_t timeout_ms) {
        (void)wanted;
        return WaitReadable(timeout_ms);
    }
    // The device went away after it was opened (a USB adapter unplugged: reads fail with EIO,
    // the terminal hangs up). Waits end at once; only the next Open clears it.
    virtual bool Gone() const { return false; }
    // Why the last Open or ApplyLine failed; fault None when it did not or nobody knows.
    virtual TPortError LastError() const { return {}; }
};

// The platform's serial backend (POSIX termios here).
std::unique_ptr<IPortBackend> MakeSystemPortBackend();
