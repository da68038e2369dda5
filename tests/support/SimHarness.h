// Test fixture: a TComPort wired to a virtual chip in virtual time.
//
//   TSimHarness h;                       // default chip: PID 0x410, bootloader 2.2, 128 KiB
//   TSimHarness h(cfg);                  // a chip of your own
//   h.port.SetParity(2); ...             // the port is open (device "COM1" mapping) already
//   h.chip.HostBytes() / ChipBytes()     // exact frames in both directions
//
// The harness installs its virtual clock as the program's clock for its lifetime, so every
// GetTickCount/Sleep of the code under test runs in virtual time. The chip's default wiring is
// reset on "DTR hi" (1) and boot on "RTS hi" (3); set Ini.ResetNum/BootNum to match or change
// cfg.resetWiring/bootWiring.
#pragma once

#include <string>
#include <vector>

#include "port/ComPort.h"
#include "sim/SimBackend.h"
#include "sim/VirtualChip.h"

struct TSimHarness {
    explicit TSimHarness(const TSimConfig& cfg = TSimConfig{}, TSimBackendOptions opts = {},
                         bool openPort = true);
    ~TSimHarness();
    TSimHarness(const TSimHarness&) = delete;
    TSimHarness& operator=(const TSimHarness&) = delete;

    // Lets virtual time pass.
    void AdvanceMs(uint32_t ms) { clock.AdvanceUs(uint64_t(ms) * 1000); }
    // The port at the bootloader's line format (8E2) and this baud rate.
    void BootloaderLine(int baud = 115200);
    // Sends bytes as the protocol does (one write call) and returns everything the chip
    // answers within `waitMs` of virtual time.
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& bytes, uint32_t waitMs = 50);
    // Reads whatever has arrived within `waitMs` (virtual) without sending.
    std::vector<uint8_t> Collect(uint32_t waitMs);

    TSimBackend& Backend() { return *backend; }

    TVirtualClock clock;
    TVirtualChip chip;
    TSimBackend* backend = nullptr;  // owned by port
    TComPort port;

  private:
    std::unique_ptr<IPortBackend> MakeBackend(TSimBackendOptions opts);
};

// kolibra-sim as a child process: Start runs build/bin/kolibra-sim with the given options and
// reads the device path and COM number it prints; Stop sends SIGTERM and waits for it.
class TSimProcess {
  public:
    TSimProcess() = default;
    ~TSimProcess();
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    // False when the program could not be started or printed no device within 5 s.
    bool Start(const std::vector<std::string>& args);
    // Sends SIGTERM (or `signal`) and waits; returns the exit code (-1 when killed).
    int Stop();
    void Signal(int signal) const;

    const std::string& Device() const { return device; }
    int ComNumber() const { return comNumber; }
    int Pid() const { return pid; }

  private:
    int pid = -1;
    std::string device;
    int comNumber = 0;
};
