// TComPort: the serial port component. One instance per window; every other part reaches
// the chip through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port/PinWiring.h"
#include "port/PortBackend.h"

// Parity as the Windows codes number it: the bootloader talks with even parity, the terminal
// with none.
enum class TParity : int { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

class TComPort {
  public:
    static constexpr int RxBuffSize = 16384;
    static constexpr int RxRefillMax = 16383;

    // Closed, 9600 baud, port 1, parity 0, two stop bits, no local echo. Without a backend
    // the system backend is used.
    explicit TComPort(std::unique_ptr<IPortBackend> backend = nullptr);
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    bool Open();
    void Close();
    uint32_t Write(const std::string& sData);
    bool WriteB(uint8_t sData);
    uint32_t WritePB(const uint8_t* pData, uint32_t len);
    char Read();
    uint8_t ReadB();
    void Flush();
    void SetLocal(bool ifLocal);
    void AssignDTR(bool state);
    void AssignRTS(bool state);
    int GetInCount();
    bool GetOpened() const;

    void SetBaud(int value);
    // Changes the rate of the open port in place, without the close and reopen of SetBaud (so
    // the modem lines stay as they are): false when the driver refuses it, and the old rate
    // stays.
    bool ChangeBaud(int value);
    // The Windows parity code (0 none, 1 odd, 2 even, 3 mark, 4 space).
    void SetParity(int value);
    void SetParity(TParity value) { SetParity(static_cast<int>(value)); }
    void SetPort(int value);
    void SetStopbits(int value);

    // Properties.
    int Baud() const { return lBaud; }
    int Port() const { return nPort; }
    int Stopbits() const { return nStopbits; }
    int InCount() { return GetInCount(); }
    bool Opened() const { return GetOpened(); }
    bool Local() const { return hLocal; }
    int Parity() const { return nParity; }

    // An explicit device path that replaces the port-number mapping (empty: use the
    // mapping). A change while open reopens the port.
    void SetDevicePath(const std::string& path);
    const std::string& DevicePath() const { return devicePath; }
    // The device that Open will use: the explicit path, else the mapped port number.
    std::string DeviceName() const;

    // Blocks until InCount reaches `wanted`, `timeout_ms` has passed, a new cancel request
    // comes or the device goes away; returns InCount != 0. The protocol's waits use it
    // instead of spinning or sleeping for a guessed wire time.
    bool WaitForInput(uint32_t timeout_ms, int wanted = 1);
    // The open device went away (an adapter unplugged); cleared by the next Open.
    bool Gone() const { return hPort && backend->Gone(); }
    // Takes up to `max` bytes that have arrived, the local buffer's first, in at most one read
    // of the driver and without asking for its queue; returns how many. Never waits.
    int ReadAvailable(uint8_t* buf, int max);
    // Microseconds that `bytes` bytes take on the line at the current baud rate and format
    // (start bit, 8 data bits, parity bit when parity is on, stop bits).
    uint64_t WireTimeUs(uint32_t bytes) const;

    // Why the last Open failed or reported the settings as refused (fault None after a
    // clean open).
    const TPortError& OpenError() const { return openError; }

    // Runs right after the device has been opened, before the line settings are written and
    // before anything else reaches the port: Linux raises DTR and RTS at open, which the
    // reset wiring turns into a reset pulse, so the host drives both lines back at once.
    using TOpenHook = std::function<void(TComPort&)>;
    void SetOpenHook(TOpenHook hook) { openHook = std::move(hook); }

    IPortBackend& Backend() { return *backend; }

    // Lines and sequences that take the place of the reset and boot choices' DTR and RTS
    // (empty: the choices); they stay with the port through closes and reopens.
    TPinWiring& Wiring() { return wiring; }
    const TPinWiring& Wiring() const { return wiring; }

    // Receive buffer state, for tests and diagnostics.
    int InPtr() const { return inPtr; }
    int OutPtr() const { return outPtr; }
    bool DcbValid() const { return dcbValid; }
    // Whether the driver refused to set DTR or RTS on an open port (a pseudo-terminal has no
    // modem lines): the reset and boot wiring then did nothing. Cleared by the next Open.
    bool LineRefused() const { return lineRefused; }

  private:
    void Reopen();

    std::unique_ptr<IPortBackend> backend;
    bool hPort = false;  // open handle
    int nPort = 1;
    int lBaud = 9600;
    bool hLocal = false;
    uint8_t RxBuff[RxBuffSize] = {};
    int inPtr = 0;
    int outPtr = 0;
    int nParity = 0;
    bool lineRefused = false;
    int nStopbits = 2;
    TLineSettings dcbPort;
    bool dcbValid = false;
    std::string devicePath;
    TPortError openError;
    TOpenHook openHook;
    TPinWiring wiring;
};

// A port error for the user, with the hint that helps: "cannot open /dev/ttyUSB0: permission
// denied; join the dialout group (...)", "/dev/ttyUSB0 does not take the line settings: the
// driver chose 9600 baud instead of 4000000".
std::string PortErrorText(const std::string& device, const TPortError& e);
