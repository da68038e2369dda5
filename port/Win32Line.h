// What the Windows serial backend decides without a handle: the device name of a COM number,
// the line settings it writes into the device control block, the time-outs it sets, and the
// port list it builds from the device manager's entries. Free of <windows.h>, so the same
// code is tested on every platform; Win32Backend.cpp and Win32Ports.cpp apply it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port/LineCheck.h"
#include "port/PortBackend.h"

namespace win32serial {

// Highest COM number a device name carries (three digits).
constexpr int MaxComNumber = 999;
// The port list probes COM 1 to COM 99 when the device manager lists nothing, as the
// window's "COM's scannen" does.
constexpr int ProbeLastCom = 99;

// "COM1" to "COM9"; from 10 upward with the device namespace prefix, "\\.\COM10", which
// CreateFileA needs for those. Empty outside 1 to 999.
std::string ComDeviceName(int n);
// The COM number a name stands for: "COM5", "com5", "\\.\COM12", "COM5:"; 0 for anything
// else (LPT1, COM0, COM1000, "COM 5").
int ComNumberOfName(const std::string& name);

// Values of the device control block (DCB) that the backend sets, as Windows codes them.
enum : uint8_t { DtrControlEnable = 1, DtrControlHandshake = 2 };
enum : uint8_t { RtsControlEnable = 1, RtsControlHandshake = 2, RtsControlToggle = 3 };

// Writes the line settings into a device control block read from the driver: baud rate,
// 8 data bits, the parity code (0 none .. 4 space) and the stop-bit code (0 one, 2 two) as
// they are. Besides these the bytes must pass unchanged, whatever another program left in
// the driver: no XON/XOFF (0x11 and 0x13 are image bytes), no CTS/DSR gating of writes
// (adapters leave those inputs open), no dropped 0x00 bytes, no DSR gating of reads, no
// replaced error bytes, no abort on a line error. DTR and RTS stay under the program's
// control: a handshake or toggle mode, which would make EscapeCommFunction fail, becomes
// "enabled"; a plain enabled or disabled level is kept, so opening moves no line. `Dcb` is
// the system's DCB (tests use a struct with the same members).
template <class Dcb>
void ApplyLineToDcb(Dcb& d, const TLineSettings& line) {
    d.BaudRate = line.baud;
    d.ByteSize = 8;
    d.Parity = static_cast<uint8_t>(line.parity & 0xFF);
    d.StopBits = static_cast<uint8_t>(line.stopbits & 0xFF);
    d.fBinary = 1;
    d.fOutxCtsFlow = 0;
    d.fOutxDsrFlow = 0;
    d.fDsrSensitivity = 0;
    d.fOutX = 0;
    d.fInX = 0;
    d.fErrorChar = 0;
    d.fNull = 0;
    d.fAbortOnError = 0;
    if (d.fDtrControl == DtrControlHandshake) d.fDtrControl = DtrControlEnable;
    if (d.fRtsControl == RtsControlHandshake || d.fRtsControl == RtsControlToggle)
        d.fRtsControl = RtsControlEnable;
}

// Whether the settings a driver holds make the line asked for, judged by the same rule as on
// Linux (posixserial::LineDifference): a rate within the tolerance, 8 data bits, the parity
// and stop bits asked for, and no flow control or byte filtering left on. Empty when usable,
// else the difference in words. `got` is the block GetCommState reads back after
// SetCommState, whatever that answered. A device without modem lines (GetCommModemStatus
// fails) is a byte pipe, not a UART: Wine's COM port on a Linux pseudo-terminal, whose kernel
// drops parity. It has no framing to keep, so parity and stop bits are not judged there; rate,
// data bits and flow control still are.
std::string LineDifference(const TLineSettings& asked, const posixserial::TTermLine& got,
                           bool bytesAltered, bool modemLines);
template <class Dcb>
std::string DcbDifference(const Dcb& got, const TLineSettings& asked, bool modemLines) {
    posixserial::TTermLine held;
    held.baud = got.BaudRate;
    held.cs8 = got.ByteSize == 8;
    held.parityOn = got.Parity != 0;
    held.parityOdd = got.Parity == 1 || got.Parity == 3;
    held.paritySticky = got.Parity == 3 || got.Parity == 4;
    held.twoStop = got.StopBits == 2;
    const bool altered = got.fOutxCtsFlow || got.fOutxDsrFlow || got.fDsrSensitivity || got.fOutX ||
                         got.fInX || got.fNull || got.fDtrControl == DtrControlHandshake ||
                         got.fRtsControl == RtsControlHandshake ||
                         got.fRtsControl == RtsControlToggle;
    return LineDifference(asked, held, altered, modemLines);
}

// The members of COMMTIMEOUTS, in its order.
struct TCommTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
    bool operator==(const TCommTimeouts&) const = default;
};

constexpr uint32_t MaxDword = 0xFFFFFFFFu;
// A write that the line does not take gives up after this long beyond the time its bytes
// need on the wire (a stopped peer, a dead adapter); the POSIX backend allows the same.
constexpr uint32_t WriteStallMs = 1000;

// Time-outs while nobody waits: a read returns at once with what is queued (the port never
// asks for more than that). A write may take twice its time on the wire at `baud`, 12 bits
// a byte rounded up to whole milliseconds, plus WriteStallMs.
TCommTimeouts PollTimeouts(uint32_t baud);
// Time-outs for waiting: a read of one byte returns as soon as a byte arrives, or after
// `waitMs` (at least 1 ms, below MAXDWORD) with nothing. Writes as in PollTimeouts.
TCommTimeouts WaitTimeouts(uint32_t baud, uint32_t waitMs);
// Time-outs for waiting for a whole block: a read of N bytes returns once all N are there, or
// after `waitMs` (at least 1 ms, below MAXDWORD) with what came. Writes as in PollTimeouts.
TCommTimeouts BlockTimeouts(uint32_t baud, uint32_t waitMs);

// One serial device of the device manager's "Ports" class.
struct TDeviceEntry {
    std::string portName;      // registry value "PortName": "COM5", "LPT1"
    std::string friendlyName;  // "USB-SERIAL CH340 (COM5)"; may be empty
};

// An entry of the port list.
struct TComPortEntry {
    int comNum = 0;       // 5 for COM5
    std::string device;   // what CreateFileA opens: "COM5", "\\.\COM12"
    std::string adapter;  // the friendly name, or empty when probing found the port
    bool operator==(const TComPortEntry&) const = default;
};

// The COM ports among the device manager's entries, by number, each once; printer ports
// and names without a COM number are left out. A device whose port name is missing counts
// when its friendly name ends in "(COMn)".
std::vector<TComPortEntry> ComPortsFromDevices(const std::vector<TDeviceEntry>& devices);
// The ports among COM 1 .. ProbeLastCom that `opens` can open, by number.
std::vector<TComPortEntry> ProbeComPorts(const std::function<bool(const std::string&)>& opens);

}  // namespace win32serial
