/*
 * Runs Thumb code out of the chip's RAM on Unicorn's Cortex-M core, in virtual time. The
 * constructor maps the memories and takes stack pointer and entry from a vector table in RAM;
 * RunUntil then executes one slice at a time. A hook at the start of each basic block charges one
 * cycle per instruction, ends the slice and skips idle polling rounds. Accesses to flash and
 * peripherals go through callbacks that pass the current time to TSimPeripherals and feed the
 * hashes the skipping relies on. Built without Unicorn, a stub takes its place and reports
 * NoProcessor.
 */
#include "sim/SimCpu.h"

#ifdef KOLIBRA_HAVE_UNICORN

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
// Unicorn 2.0.1 keeps the bitmap it builds for a page of translated code that the code then
// writes into (tb_invalidate_phys_page_fast) past uc_close: its leak, not ours (code in RAM
// writes its variables beside itself, as the turbo loader does).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:tb_invalidate_phys_page_fast\n";
}
#endif

namespace {

// Unicorn maps memory only in whole 4 KiB pages, so the bases and sizes below are rounded to this.
constexpr uint32_t kPage = 4096;
// The system control space: SysTick, and the AIRCR whose write of VECTKEY with SYSRESETREQ
// resets the chip; the rest is kept as plain storage.
constexpr uint32_t kScsPage = 0xE000E000;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kVectKey = 0x05FA0000;
constexpr uint32_t kSysResetReq = 1u << 2;
// The peripheral blocks the model answers for (APB1, APB2 and the F4's AHB1 up to its
// flash interface).
constexpr uint32_t kPeriphStart = 0x40000000;
// Covers 0x40000000 to 0x4002FFFF. An access to an address that is mapped nowhere makes the
// emulator return an error, which RunUntil turns into a Fault.
constexpr uint32_t kPeriphSize = 0x30000;
// Polling loops remembered at once for skipping ahead.
constexpr size_t kLoops = 4;

// Rounds up to whole pages: 4097 becomes 8192, 4096 stays. The argument has 64 bits so that adding
// the page size cannot wrap.
uint32_t Up(uint64_t v) {
    return static_cast<uint32_t>((v + kPage - 1) / kPage * kPage);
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
            // Any other core number is run as a Cortex-M3.
            return UC_CPU_ARM_CORTEX_M3;
    }
}

// The caller makes sure that four bytes exist from `at`; nothing is checked here.
uint32_t Word(const std::vector<uint8_t>& v, size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, v.data() + at, 4);
    return w;
}

// The PC is left out because a loop is already identified by its block address. XPSR is needed,
// since its flags can decide the next branch.
constexpr int kRegs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                         UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                         UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                         UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
constexpr size_t kRegCount = sizeof kRegs / sizeof kRegs[0];
using TRegs = std::array<uint32_t, kRegCount>;

// A block that followed register reads: what the core held there last time.
struct TLoop {
    uint32_t addr = 0;
    bool valid = false;
    bool dirty = false;  // a peripheral was written since
    uint64_t sig = 0;    // the register reads since the last visit, as a hash
    uint64_t prevSig = 0;
    uint64_t wsig = 0;  // the RAM writes since the last visit
    uint64_t prevWsig = 0;
    TRegs regs{};
    uint64_t cycles = 0;
    // Stamp of the last visit, taken from loopUse; it helps choose the slot a new block takes
    // over.
    uint64_t used = 0;
};

// The result depends on the order of the calls, so the same reads in another order give another
// hash.
uint64_t Mix(uint64_t h, uint64_t a, uint64_t v) {
    h ^= a + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0x100000001B3ull;
}

}  // namespace

// The emulator's callbacks receive a pointer to this object, so it must stay at one address while
// the engine is open; the session therefore holds it through a pointer.
struct TCpuSession::Impl {
    uc_engine* uc = nullptr;
    TCpuMemory mem;
    TSimPeripherals* periph = nullptr;
    // One past the system memory. Without such memory it equals sysStart, and no address falls in
    // the range.
    uint32_t sysEnd = 0;
    uint64_t limit = 0;
    TCpuEnd end = TCpuEnd::Running;
    std::string why;
    uint32_t pc = 0;
    std::vector<uint8_t> ramCopy;  // RAM that could not be mapped in place
    std::array<uint8_t, kPage> scs{};
    uc_hook hBlock = 0, hRamWrite = 0;

    // time
    uint64_t cycles = 0, instructions = 0;
    uint64_t baseNs = 0, baseCycles = 0, hz = 8000000;
    uint64_t untilNs = 0;
    bool stopAtOutput = false, outputSeen = false;
    // Tells OnBlock to ignore further blocks, and RunUntil that the halt was one of ours.
    bool stopping = false;

    std::unordered_map<uint64_t, uint32_t> blockInstr;
    std::array<TLoop, kLoops> loops{};
    uint64_t loopUse = 0;
    bool readSinceBlock = false;
    uint32_t lastBlock = 0xFFFFFFFF;

    // Time follows from the cycles counted since the last clock change: 8000 cycles at 8 MHz are
    // 1000000 ns.
    uint64_t Now() const { return baseNs + (cycles - baseCycles) * 1000000000ull / hz; }
    // Keeps the time already passed when the clock changes. After 1 ms at 8 MHz a switch to 72 MHz
    // counts on from 1 ms; merely replacing hz would shrink the past. A rate of 0 is ignored
    // because Now divides by it.
    void Rebase() {
        if (!periph) return;
        const uint64_t now = Now();
        const uint64_t h = periph->HclkHz(now);
        if (h == hz || h == 0) return;
        baseNs = now;
        baseCycles = cycles;
        hz = h;
    }
    void WaitUntil(uint64_t t) {
        const uint64_t now = Now();
        // Rounded up so that the time reaches t: waiting 100 ns at 8 MHz takes one cycle, 125 ns.
        // The instruction count is not touched, so stalls do not use up the limit.
        if (t > now) cycles += ((t - now) * hz + 999999999ull) / 1000000000ull;
    }
    void Stop(TCpuEnd e, const std::string& reason = {}) {
        // The first reason stands; a later stop in the same run cannot overwrite it.
        if (end == TCpuEnd::Running) {
            end = e;
            why = reason;
        }
        stopping = true;
        uc_emu_stop(uc);
    }
    void CheckFault() {
        // A refused access ends the run only if the peripherals left a fault text; otherwise the
        // code goes on.
        if (periph && !periph->Fault().empty()) Stop(TCpuEnd::Fault, periph->Fault());
    }
    void Read(uint32_t addr, uint32_t value) {
        readSinceBlock = true;
        // Every remembered loop collects the read, because their rounds overlap and each hash
        // starts anew only at its own block.
        for (TLoop& l : loops) l.sig = Mix(l.sig, addr, value);
    }
    void Written() {
        for (TLoop& l : loops) l.dirty = true;
    }
    void RamWritten(uint64_t addr, int64_t value) {
        for (TLoop& l : loops) l.wsig = Mix(l.wsig, addr, static_cast<uint64_t>(value));
    }

    uint32_t InstrOf(uint64_t addr, uint32_t size) {
        // The size goes into the key because translated blocks of different length can start at
        // the same address.
        const uint64_t key = addr << 16 | size;
        auto it = blockInstr.find(key);
        if (it != blockInstr.end()) return it->second;
        std::vector<uint8_t> code(size);
        uint32_t n = 0;
        if (uc_mem_read(uc, addr, code.data(), size) == UC_ERR_OK) {
            for (uint32_t i = 0; i + 1 < size;) {
                // The top five bits of the first halfword give the length: F000 yields 0x1E and
                // counts as four bytes, 4770 yields 8 and counts as two.
                const uint16_t hw = static_cast<uint16_t>(code[i] | code[i + 1] << 8);
                // 32-bit Thumb-2 encodings begin with 0b11101, 0b11110 or 0b11111.
                i += (hw >> 11) >= 0x1D ? 4 : 2;
                ++n;
            }
        }
        // A block counts at least one instruction even if its bytes cannot be read, so virtual
        // time always advances.
        if (n == 0) n = 1;
        blockInstr.emplace(key, n);
        return n;
    }

    // A polling loop that comes round to the same block with the same registers, no
    // peripheral written, the same values read and the same RAM writes (a call's stack
    // frame) as the round before runs the same way until a register changes: skip whole
    // rounds up to the next change (or the end of the slice).
    void MaybeSkip(uint32_t addr) {
        TLoop* l = nullptr;
        for (TLoop& c : loops)
            if (c.valid && c.addr == addr) l = &c;
        if (!l) {
            l = &loops[0];
            for (TLoop& c : loops)
                if (!c.valid || c.used < l->used) l = &c;
            *l = TLoop{};
            // A block new to the table starts with valid false, so its first visit only records
            // and cannot skip.
            l->addr = addr;
        }
        TRegs regs{};
        void* ptrs[kRegCount];
        for (size_t i = 0; i < kRegCount; ++i) ptrs[i] = &regs[i];
        uc_reg_read_batch(uc, const_cast<int*>(kRegs), ptrs, static_cast<int>(kRegCount));
        // A loop that reads registers skips at its third visit at the earliest, as two full rounds
        // must match; one that neither reads nor writes can skip at the second. The test on cycles
        // also keeps the division by period from dividing by zero.
        if (l->valid && !l->dirty && l->sig == l->prevSig && l->wsig == l->prevWsig &&
            regs == l->regs && cycles > l->cycles) {
            const uint64_t period = cycles - l->cycles;
            const uint64_t now = Now();
            uint64_t target = untilNs;
            // The round's reads were made since its start: a change after that start may
            // not show in them yet.
            const uint64_t roundNs = (period * 1000000000ull + hz - 1) / hz;
            // The inner min keeps the start time from going below zero near the beginning of the
            // clock.
            if (periph)
                target = std::min(target, periph->NextChangeNs(now - std::min(now, roundNs)));
            // Without any bound there is nothing to skip to, so the loop just runs on.
            if (target != UINT64_MAX && target > now) {
                const uint64_t spare = (target - now) * hz / 1000000000ull;
                // Rounded down so that the change is not jumped over. With 1 ms left at 8 MHz and
                // a round of 9 cycles, 888 rounds (7992 cycles) are skipped and the last 8 cycles
                // run normally.
                const uint64_t rounds = spare / period;
                // The other loops' last visits lie before the skipped time: start them anew.
                if (rounds)
                    for (TLoop& c : loops)
                        if (&c != l) c.valid = false;
                cycles += rounds * period;
                // Skipped rounds count against the instruction limit as well, so endless polling
                // still reaches it.
                instructions += rounds * period;
            }
        }
        l->valid = true;
        l->dirty = false;
        l->prevSig = l->sig;
        l->sig = 0;
        l->prevWsig = l->wsig;
        l->wsig = 0;
        l->regs = regs;
        // Taken after the skip, so that the next period again measures a single round.
        l->cycles = cycles;
        l->used = ++loopUse;
    }

    // Control point of the emulation, called before a block runs. The order matters: the stop
    // conditions come first, then the skip, and only then is the block charged. Its accesses
    // therefore see the time at the end of the block, and a slice may overrun its end by the last
    // block.
    static void OnBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
        auto* s = static_cast<Impl*>(user);
        if (s->stopping) return;
        const auto addr = static_cast<uint32_t>(address);
        // A jump into the system memory ends the session; what follows there is left to the
        // caller.
        if (addr >= s->mem.sysStart && addr < s->sysEnd) return s->Stop(TCpuEnd::Bootloader);
        // Ends only the slice: `end` stays Running, so the next RunUntil can carry on.
        if (s->Now() >= s->untilNs || (s->stopAtOutput && s->outputSeen)) {
            s->stopping = true;
            uc_emu_stop(s->uc);
            return;
        }
        // Looks for a loop only after a block that read something, or when a block repeats itself,
        // which spares other code the cost of fetching all registers.
        if (s->readSinceBlock || addr == s->lastBlock) s->MaybeSkip(addr);
        s->readSinceBlock = false;
        s->lastBlock = addr;
        const uint32_t n = s->InstrOf(address, size);
        s->cycles += n;
        s->instructions += n;
        if (s->instructions > s->limit) s->Stop(TCpuEnd::Limit);
    }

    // RAM writes go into the hash only and do not mark the loop dirty, so a polling loop that
    // pushes the same stack frame each round can still be skipped.
    static void OnRamWrite(uc_engine*, uc_mem_type, uint64_t addr, int, int64_t value, void* user) {
        static_cast<Impl*>(user)->RamWritten(addr, value);
    }

    static uint64_t PeriphRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* s = static_cast<Impl*>(user);
        const auto addr = static_cast<uint32_t>(kPeriphStart + offset);
        uint32_t v = 0;
        if (s->periph && !s->periph->Read(addr, size, s->Now(), v)) s->CheckFault();
        s->Read(addr, v);
        return v;
    }
    static void PeriphWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                            void* user) {
        auto* s = static_cast<Impl*>(user);
        s->Written();
        if (!s->periph) return;
        // Output is noticed by the length of LineOut changing across the write; with stopAtOutput
        // the slice then ends at the next block.
        const size_t before = s->periph->LineOut().size();
        if (!s->periph->Write(static_cast<uint32_t>(kPeriphStart + offset), size,
                              static_cast<uint32_t>(value), s->Now()))
            s->CheckFault();
        if (s->periph->LineOut().size() != before) s->outputSeen = true;
        // Done after the write, since the write itself may have switched the clock.
        s->Rebase();
    }
    static uint64_t ScsRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* s = static_cast<Impl*>(user);
        const auto addr = static_cast<uint32_t>(kScsPage + offset);
        uint32_t v = 0;
        // SysTick goes to the peripherals because its counter depends on the current time, which
        // plain storage could not provide.
        if (s->periph && offset >= 0x10 && offset < 0x20) {
            s->periph->Read(addr, size, s->Now(), v);
        } else {
            for (unsigned i = 0; i < size && offset + i < kPage; ++i)
                v |= uint32_t(s->scs[offset + i]) << (8 * i);
        }
        s->Read(addr, v);
        return v;
    }
    static void ScsWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto* s = static_cast<Impl*>(user);
        s->Written();
        const auto addr = static_cast<uint32_t>(kScsPage + offset);
        const auto v = static_cast<uint32_t>(value);
        // Only a full word with the key in its upper half resets, for example 0x05FA0004. Any
        // other value is stored like the rest of the page.
        if (addr == kAircr && size == 4 && (v & 0xFFFF0000u) == kVectKey && (v & kSysResetReq) != 0)
            return s->Stop(TCpuEnd::Reset);
        if (s->periph && offset >= 0x10 && offset < 0x20) {
            s->periph->Write(addr, size, v, s->Now());
            return;
        }
        for (unsigned i = 0; i < size && offset + i < kPage; ++i)
            s->scs[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    static uint64_t FlashRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* s = static_cast<Impl*>(user);
        // Offsets count from the page the mapping begins on, so the distance from there to the
        // flash start is taken off.
        const auto off = static_cast<uint32_t>(offset - (s->mem.flashStart % kPage));
        uint32_t v = 0;
        if (s->periph) {
            // The clock moves first, so the read below happens at the time the stall is over.
            s->WaitUntil(s->periph->StallUntilNs(s->Now()));
            if (!s->periph->FlashRead(off, size, s->Now(), v)) s->CheckFault();
        } else if (off < s->mem.flash->size()) {
            for (unsigned i = 0; i < size && off + i < s->mem.flash->size(); ++i)
                v |= uint32_t((*s->mem.flash)[off + i]) << (8 * i);
        }
        s->Read(s->mem.flashStart + off, v);
        return v;
    }
    static void FlashWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto* s = static_cast<Impl*>(user);
        s->Written();
        const auto off = static_cast<uint32_t>(offset - (s->mem.flashStart % kPage));
        if (!s->periph) return s->Stop(TCpuEnd::Fault, "write to the flash");
        s->WaitUntil(s->periph->StallUntilNs(s->Now()));
        if (!s->periph->FlashWrite(off, size, static_cast<uint32_t>(value), s->Now()))
            s->CheckFault();
    }

    // Copies the data into memory owned by the emulator, so later changes to the vector do not
    // show there. An empty vector maps nothing and counts as success.
    bool Map(uint32_t start, const std::vector<uint8_t>& data, uint32_t perms) {
        if (data.empty()) return true;
        const uint32_t base = start / kPage * kPage;
        const uint32_t size = Up(uint64_t{start - base} + data.size());
        if (uc_mem_map(uc, base, size, perms) != UC_ERR_OK) return false;
        return uc_mem_write(uc, start, data.data(), data.size()) == UC_ERR_OK;
    }

    bool Setup() {
        sysEnd = mem.sysStart + static_cast<uint32_t>(mem.sysmem ? mem.sysmem->size() : 0);
        bool ok = true;
        if (mem.flash && !mem.flash->empty()) {
            const uint32_t base = mem.flashStart / kPage * kPage;
            // Flash is mapped as I/O rather than memory so that each data access reaches the
            // callbacks, with their stalls and faults.
            ok = uc_mmio_map(uc, base, Up(uint64_t{mem.flashStart - base} + mem.flash->size()),
                             FlashRead, this, FlashWrite, this) == UC_ERR_OK;
        }
        // RAM in place where it fills whole pages, so every write lands in the chip's own.
        if (ok && mem.ramStart % kPage == 0 && mem.ram->size() % kPage == 0) {
            // The emulator works directly on the vector's storage, so the vector must neither be
            // resized nor destroyed while the session lives.
            ok = uc_mem_map_ptr(uc, mem.ramStart, mem.ram->size(), UC_PROT_ALL, mem.ram->data()) ==
                 UC_ERR_OK;
        } else if (ok) {
            ok = Map(mem.ramStart, *mem.ram, UC_PROT_ALL);
            // The single element is only a flag: it makes RunUntil copy RAM in before each slice
            // and back out after it.
            ramCopy.resize(1);
        }
        ok = ok && (!mem.sysmem || Map(mem.sysStart, *mem.sysmem, UC_PROT_READ | UC_PROT_EXEC)) &&
             uc_mmio_map(uc, kScsPage, kPage, ScsRead, this, ScsWrite, this) == UC_ERR_OK &&
             uc_mmio_map(uc, kPeriphStart, kPeriphSize, PeriphRead, this, PeriphWrite, this) ==
                 UC_ERR_OK;
        // A begin of 1 above an end of 0 is Unicorn's way of hooking all addresses. The RAM range
        // includes its last address, hence the minus one.
        ok = ok &&
             uc_hook_add(uc, &hBlock, UC_HOOK_BLOCK, reinterpret_cast<void*>(OnBlock), this, 1,
                         0) == UC_ERR_OK &&
             uc_hook_add(uc, &hRamWrite, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(OnRamWrite),
                         this, mem.ramStart, mem.ramStart + mem.ram->size() - 1) == UC_ERR_OK;
        return ok;
    }
};

TCpuSession::TCpuSession(const TCpuMemory& mem, TSimPeripherals* periph, uint32_t vectors, int core,
                         uint64_t instructionLimit, uint64_t startNs)
    : impl(std::make_unique<Impl>()) {
    Impl& s = *impl;
    s.mem = mem;
    s.periph = periph;
    s.limit = instructionLimit;
    s.baseNs = startNs;
    // Set before the checks, so that an early return leaves a session that RunUntil refuses to
    // run; Running comes only at the very end.
    s.end = TCpuEnd::Fault;
    if (periph) s.hz = periph->HclkHz(startNs);
    // The first two words of the table must lie in RAM. Comparing with ramStart first keeps the
    // subtraction from wrapping.
    if (!mem.ram || vectors < mem.ramStart || vectors - mem.ramStart + 8 > mem.ram->size()) return;
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &s.uc) !=
        UC_ERR_OK) {
        s.uc = nullptr;
        return;
    }
    // Must precede Setup, because Unicorn fixes the model when the engine is first used.
    uc_ctl_set_cpu_model(s.uc, Model(core));
    if (!s.Setup()) return;
    const size_t at = vectors - mem.ramStart;
    // Word 0 of the table is the initial stack pointer, word 1 the entry address.
    uint32_t sp = Word(*mem.ram, at);
    const uint32_t entry = Word(*mem.ram, at + 4);
    uc_reg_write(s.uc, UC_ARM_REG_SP, &sp);
    // An entry without the Thumb bit faults on a Cortex-M at once.
    if ((entry & 1) == 0) return;
    s.pc = entry;
    s.end = TCpuEnd::Running;
}

TCpuSession::~TCpuSession() {
    if (impl->uc) uc_close(impl->uc);
}

// Does nothing once the session has ended or if the time has already been reached. Otherwise it
// runs until a block hook stops it or the emulator reports an error, and keeps the PC for the next
// slice.
void TCpuSession::RunUntil(uint64_t untilNs, bool stopAtOutput) {
    Impl& s = *impl;
    if (s.end != TCpuEnd::Running || untilNs <= s.Now()) return;
    s.untilNs = untilNs;
    s.stopAtOutput = stopAtOutput;
    s.outputSeen = false;
    s.stopping = false;
    s.lastBlock = 0xFFFFFFFF;
    // Brings in whatever changed in the chip's RAM between slices.
    if (!s.ramCopy.empty())
        uc_mem_write(s.uc, s.mem.ramStart, s.mem.ram->data(), s.mem.ram->size());
    // The PC read back lacks the Thumb bit, so it is set again at each start.
    const uc_err err = uc_emu_start(s.uc, s.pc | 1, 0, 0, 0);
    uint32_t pc = 0;
    uc_reg_read(s.uc, UC_ARM_REG_PC, &pc);
    s.pc = pc;
    if (!s.ramCopy.empty()) uc_mem_read(s.uc, s.mem.ramStart, s.mem.ram->data(), s.mem.ram->size());
    // An error is recorded only if no callback has already given the reason for the end.
    if (s.end == TCpuEnd::Running && err != UC_ERR_OK) {
        s.end = TCpuEnd::Fault;
        s.why = uc_strerror(err);
    }
    if (s.end == TCpuEnd::Running && !s.stopping) {
        // The code left the emulator's loop by itself without any of our stops: treat as a
        // fault, the chip would not be anywhere known.
        s.end = TCpuEnd::Fault;
        s.why = "stopped";
    }
}

TCpuEnd TCpuSession::End() const {
    return impl->end;
}
uint64_t TCpuSession::NowNs() const {
    return impl->Now();
}
uint64_t TCpuSession::Instructions() const {
    return impl->instructions;
}
const std::string& TCpuSession::FaultWhy() const {
    return impl->why;
}

bool CpuAvailable() {
    return true;
}

#else

struct TCpuSession::Impl {
    uint64_t startNs = 0;
};

TCpuSession::TCpuSession(const TCpuMemory&, TSimPeripherals*, uint32_t, int, uint64_t,
                         uint64_t startNs)
    : impl(std::make_unique<Impl>()) {
    impl->startNs = startNs;
}
TCpuSession::~TCpuSession() = default;
void TCpuSession::RunUntil(uint64_t, bool) {}
TCpuEnd TCpuSession::End() const {
    return TCpuEnd::NoProcessor;
}
uint64_t TCpuSession::NowNs() const {
    return impl->startNs;
}
uint64_t TCpuSession::Instructions() const {
    return 0;
}
const std::string& TCpuSession::FaultWhy() const {
    // Static because a reference is returned and must outlive the call.
    static const std::string none;
    return none;
}

bool CpuAvailable() {
    return false;
}

#endif
