// The virtual chip's processor: code that the bootloader's Go starts in RAM runs on an
// emulated Cortex-M core (the Unicorn engine) over the chip's own memories.
#pragma once

#include <cstdint>
#include <vector>

// How a run of code ended.
enum class TCpuEnd {
    Bootloader,   // it jumped into system memory: the bootloader starts again
    Reset,        // it wrote SYSRESETREQ: the chip resets
    Fault,        // a fault (unmapped or protected access, undefined instruction, ...)
    Limit,        // it ran past the instruction limit (a loop that never ends)
    NoProcessor,  // this build has no processor emulation
};

struct TCpuRun {
    TCpuEnd end = TCpuEnd::NoProcessor;
    uint64_t instructions = 0;
};

// The memories the code sees. Flash and system memory are read-only to it; RAM is written
// back after the run.
struct TCpuMemory {
    uint32_t flashStart = 0;
    const std::vector<uint8_t>* flash = nullptr;
    uint32_t ramStart = 0;
    std::vector<uint8_t>* ram = nullptr;
    uint32_t sysStart = 0;
    const std::vector<uint8_t>* sysmem = nullptr;
};

// The cores of the STM32F families: 0 (Cortex-M0), 3, 4 or 7.
// Starts as Go does: the stack pointer from the word at `vectors`, the entry from the next.
TCpuRun RunCode(const TCpuMemory& mem, uint32_t vectors, int core, uint64_t instructionLimit);
// Whether this build can run code at all.
bool CpuAvailable();
