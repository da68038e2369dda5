/*
 * Runs code placed in the virtual chip's RAM on a Unicorn ARM engine and reports how it ended.
 * RunCode builds a new engine for each call, copies the memories into it, adds two hooks that
 * share one TRunState, and starts at the entry word. OnCode counts instructions and stops at
 * system memory; OnScsWrite stops at a reset request. Once a run has started, its RAM is copied
 * back whatever the end. Without KOLIBRA_HAVE_UNICORN the two public functions are stubs that run
 * nothing.
 */
#include "sim/SimCpu.h"

#ifdef KOLIBRA_HAVE_UNICORN

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kPage = 4096;
// The system control block's AIRCR: a write of VECTKEY with SYSRESETREQ resets the chip.
constexpr uint32_t kScsPage = 0xE000E000;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kVectKey = 0x05FA0000;
constexpr uint32_t kSysResetReq = 1u << 2;

// Unicorn maps whole pages only: 1 becomes 4096, 4096 stays, 4097 becomes 8192.
uint32_t Up(uint64_t v) {
    return static_cast<uint32_t>((v + kPage - 1) / kPage * kPage);
}

// Lives on RunCode's stack; `stopped` tells a hook's own stop from an engine error or a spent
// limit.
struct TRunState {
    uint32_t sysStart = 0, sysEnd = 0;
    uint64_t count = 0;
    TCpuEnd end = TCpuEnd::Limit;
    bool stopped = false;
};

// Called before each instruction, so the one at the system memory address is neither executed nor
// counted.
void OnCode(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto* s = static_cast<TRunState*>(user);
    if (address >= s->sysStart && address < s->sysEnd) {
        s->end = TCpuEnd::Bootloader;
        s->stopped = true;
        uc_emu_stop(uc);
        return;
    }
    ++s->count;
}

void OnScsWrite(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value, void* user) {
    auto* s = static_cast<TRunState*>(user);
    // Only a whole-word store counts: 0x05FA0004 resets, 0x00000004 lacks the key and does
    // nothing.
    if (address != kAircr || size != 4) return;
    const auto v = static_cast<uint32_t>(value);
    if ((v & 0xFFFF0000u) == kVectKey && (v & kSysResetReq) != 0) {
        s->end = TCpuEnd::Reset;
        s->stopped = true;
        uc_emu_stop(uc);
    }
}

int Model(int core) {
    switch (core) {
        case 0:
            return UC_CPU_ARM_CORTEX_M0;
        case 4:
            return UC_CPU_ARM_CORTEX_M4;
        case 7:
            return UC_CPU_ARM_CORTEX_M7;
        default:
            return UC_CPU_ARM_CORTEX_M3;
    }
}

// Start 0x08000100 with 0x1000 bytes maps 0x2000 bytes from 0x08000000. Empty data maps nothing,
// so an access there faults.
bool MapCopy(uc_engine* uc, uint32_t start, const std::vector<uint8_t>& data, uint32_t perms) {
    if (data.empty()) return true;
    const uint32_t base = start / kPage * kPage;
    const uint32_t size = Up(uint64_t{start - base} + data.size());
    if (uc_mem_map(uc, base, size, perms) != UC_ERR_OK) return false;
    return uc_mem_write(uc, start, data.data(), data.size()) == UC_ERR_OK;
}

uint32_t Word(const std::vector<uint8_t>& v, size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, v.data() + at, 4);
    return w;
}

}  // namespace

bool CpuAvailable() {
    return true;
}

TCpuRun RunCode(const TCpuMemory& mem, uint32_t vectors, int core, uint64_t instructionLimit) {
    TCpuRun run;
    run.end = TCpuEnd::Fault;
    // Both vector words, 8 bytes, must lie in RAM; the lower bound is tested first so that the
    // subtraction cannot wrap.
    if (!mem.ram || vectors < mem.ramStart || vectors - mem.ramStart + 8 > mem.ram->size())
        return run;
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) !=
        UC_ERR_OK)
        return run;
    uc_ctl_set_cpu_model(uc, Model(core));
    TRunState s;
    s.sysStart = mem.sysStart;
    s.sysEnd = mem.sysStart + static_cast<uint32_t>(mem.sysmem ? mem.sysmem->size() : 0);
    bool ok =
        MapCopy(uc, mem.flashStart, *mem.flash, UC_PROT_READ | UC_PROT_EXEC) &&
        MapCopy(uc, mem.ramStart, *mem.ram, UC_PROT_ALL) &&
        (!mem.sysmem || MapCopy(uc, mem.sysStart, *mem.sysmem, UC_PROT_READ | UC_PROT_EXEC)) &&
        uc_mem_map(uc, kScsPage, kPage, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK;
    uc_hook code = 0, scs = 0;
    if (ok) {
        ok = uc_hook_add(uc, &code, UC_HOOK_CODE, reinterpret_cast<void*>(OnCode), &s, 1, 0) ==
                 UC_ERR_OK &&
             uc_hook_add(uc, &scs, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(OnScsWrite), &s,
                         kScsPage, kScsPage + kPage - 1) == UC_ERR_OK;
    }
    if (ok) {
        const size_t at = vectors - mem.ramStart;
        uint32_t sp = Word(*mem.ram, at);
        const uint32_t entry = Word(*mem.ram, at + 4);
        uc_reg_write(uc, UC_ARM_REG_SP, &sp);
        // An entry without the Thumb bit faults on a Cortex-M at once.
        if ((entry & 1) != 0) {
            // Unicorn also returns UC_ERR_OK when the instruction count is used up, so OK without
            // a hook's stop means Limit.
            const uc_err err = uc_emu_start(uc, entry, 0, 0, instructionLimit);
            if (err != UC_ERR_OK && !s.stopped)
                s.end = TCpuEnd::Fault;
            else if (!s.stopped)
                s.end = TCpuEnd::Limit;
            run.end = s.end;
            uc_mem_read(uc, mem.ramStart, mem.ram->data(), mem.ram->size());
        }
    }
    run.instructions = s.count;
    uc_close(uc);
    return run;
}

#else

bool CpuAvailable() {
    return false;
}

TCpuRun RunCode(const TCpuMemory&, uint32_t, int, uint64_t) {
    return TCpuRun{};
}

#endif
