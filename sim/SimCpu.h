// The virtual chip's processor: code that the bootloader's Go starts in RAM runs on an
// emulated Cortex-M core (the Unicorn engine) over the chip's own memories and the
// peripherals of sim/SimPeriph.h, in step with the chip's clock: the session runs in slices
// up to a given time, so the code and the host take turns as their bytes cross the line.
//
// Time is one cycle per instruction at the core clock the clock tree gives. A loop that only
// polls registers (the same registers read back the same values, nothing written) is skipped
// ahead to the next time a register can change, as the real core would spin through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimPeriph.h"

// How a run of code ended.
enum class TCpuEnd {
    Running,      // not yet
    Bootloader,   // it jumped into system memory: the bootloader starts again
    Reset,        // it wrote SYSRESETREQ: the chip resets
    Fault,        // a fault (unmapped or protected access, undefined instruction, ...)
    Limit,        // it ran past the instruction limit (a loop that never ends)
    NoProcessor,  // this build has no processor emulation
};

// The memories the code sees. System memory is read-only; flash is read and programmed
// through the flash interface; RAM is the chip's own (the code writes into it directly).
struct TCpuMemory {
    uint32_t flashStart = 0;
    std::vector<uint8_t>* flash = nullptr;  // null or empty: no flash is mapped
    uint32_t ramStart = 0;
    std::vector<uint8_t>* ram = nullptr;
    uint32_t sysStart = 0;
    const std::vector<uint8_t>* sysmem = nullptr;
};

class TCpuSession {
  public:
    // Starts as Go does: the stack pointer from the word at `vectors`, the entry from the
    // next, at `startNs` on the chip's clock. `periph` may be null (no peripherals).
    // The cores of the STM32F families: 0 (Cortex-M0), 3, 4 or 7.
    TCpuSession(const TCpuMemory& mem, TSimPeripherals* periph, uint32_t vectors, int core,
                uint64_t instructionLimit, uint64_t startNs);
    ~TCpuSession();
    TCpuSession(const TCpuSession&) = delete;
    TCpuSession& operator=(const TCpuSession&) = delete;

    // Runs until the chip's clock reaches `untilNs`, the code ends, or (with stopAtOutput)
    // the USART has taken a byte to send.
    void RunUntil(uint64_t untilNs, bool stopAtOutput);
    TCpuEnd End() const;
    uint64_t NowNs() const;
    uint64_t Instructions() const;
    // Why a fault ended the run, where the model knows it.
    const std::string& FaultWhy() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl;
};

// Whether this build can run code at all.
bool CpuAvailable();
