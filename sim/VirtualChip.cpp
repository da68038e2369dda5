/*
 * Simulates an STM32-style chip on a serial line, as bootloader, application or code started in
 * RAM. Each host byte or line change carries its time in microseconds; running RAM code first
 * catches up to that time, then the byte goes to that code, the application's echo, the sync
 * detection or the command parser. The parser gathers a frame, acts on flash, RAM or option bytes,
 * and queues answers with their completion times. Changed option bytes restart the chip through
 * the same boot path as a released reset line. Output is collected through NextOutputTime and
 * PopOutput, where a rate mismatch garbles it.
 */
#include "sim/VirtualChip.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <optional>

#include "sim/SimCpu.h"
#include "sim/SimOptionBytes.h"
#include "sim/SimPeriph.h"

// How the model works
// -------------------
// Every input is handled the moment it reaches the chip. The chip keeps two times: when its
// processor is free again (`busyUntil`, after an erase or a programming run) and when its
// transmitter is idle again (`txFree`). An answer is ready at max(input time, busyUntil) plus
// whatever the operation costs; each answer byte is complete on the wire one byte time after
// max(ready, txFree). The bytes wait in a FIFO until the backend collects them.
//
// The bootloader speaks 8 data bits, even parity and two stop bits worth of time (12 bit
// times per byte, what the host sends as well); the application speaks 8N1 (10 bit times).
// A byte sent by one side at another rate than the other side listens at arrives garbled.

namespace {

constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
// The first byte the host sends. A real bootloader measures the line rate from it; here HostByte
// takes the rate from what the host announced.
constexpr uint8_t kSync = 0x7F;

constexpr uint32_t kRamStart = 0x20000000;

// The command codes the bootloader in system memory understands (AN3155).
namespace Op {
constexpr uint8_t Get = 0x00;
constexpr uint8_t GetVersion = 0x01;
constexpr uint8_t GetId = 0x02;
constexpr uint8_t ReadMemory = 0x11;
constexpr uint8_t Go = 0x21;
constexpr uint8_t WriteMemory = 0x31;
constexpr uint8_t Erase = 0x43;
constexpr uint8_t ExtendedErase = 0x44;
constexpr uint8_t WriteProtect = 0x63;
constexpr uint8_t WriteUnprotect = 0x73;
constexpr uint8_t ReadoutProtect = 0x82;
constexpr uint8_t ReadoutUnprotect = 0x92;
}  // namespace Op

// Where the chip keeps its flash size (KiB, 16 bits) and its 96-bit unique device ID, by the
// product ID's family, as the reference manuals' device electronic signature chapters give
// them.
struct TSizeRegister {
    uint32_t address;
    uint32_t uniqueId;
    std::initializer_list<uint16_t> pids;
};
// Searched from the top, first match wins, so a product ID belongs in one row. An address set in
// the configuration takes precedence over this table.
const TSizeRegister kSizeRegisters[] = {
    // F0 (RM0091) and F3 (RM0316, RM0313, RM0364, RM0365)
    {0x1FFFF7CC,
     0x1FFFF7AC,
     {0x440, 0x442, 0x444, 0x445, 0x448, 0x422, 0x432, 0x438, 0x439, 0x446}},
    // F1 (RM0008, RM0041)
    {0x1FFFF7E0, 0x1FFFF7E8, {0x410, 0x412, 0x414, 0x418, 0x420, 0x428, 0x430}},
    // F2 (RM0033), F4 (RM0090, RM0368, RM0383, RM0390, RM0401, RM0402, RM0430, RM0386)
    {0x1FFF7A22,
     0x1FFF7A10,
     {0x411, 0x413, 0x419, 0x421, 0x423, 0x431, 0x433, 0x434, 0x441, 0x458, 0x463}},
    // F74x/F75x (RM0385), F76x/F77x (RM0410)
    {0x1FF0F442, 0x1FF0F420, {0x449, 0x451}},
    // F72x/F73x (RM0431)
    {0x1FF07A22, 0x1FF07A10, {0x452}},
};

// 0 for a product ID of no family above.
uint32_t UniqueIdOf(uint32_t pid) {
    for (const TSizeRegister& r : kSizeRegisters)
        for (uint16_t p : r.pids)
            if (p == pid) return r.uniqueId;
    return 0;
}

// 0 for a product ID of no family above: such a chip has no size register to read.
uint32_t SizeRegisterOf(uint32_t pid) {
    for (const TSizeRegister& r : kSizeRegisters)
        for (uint16_t p : r.pids)
            if (p == pid) return r.address;
    return 0;
}

// Stands in for what a receiver reads at the wrong rate. The result is repeatable, and no byte
// maps to itself: a garbled ACK 0x79 becomes 0x90, so it can't pass for the real answer.
uint8_t Garble(uint8_t b) {
    return static_cast<uint8_t>((b * 0x1D + 0x5B) ^ 0x80);
}

// An address range of the chip. The default size 0 holds no byte, so a region that was not set up
// refuses every access of one byte or more.
struct TRegion {
    uint32_t start = 0;
    uint32_t size = 0;
    bool Contains(uint32_t addr, uint32_t len) const {
        // The length is compared with the size before the subtraction, so nothing wraps around
        // near the top of the address space. In 20480 bytes of RAM, 8 bytes at offset 20476 fail,
        // because 20476 is above 20472.
        return addr >= start && len <= size && addr - start <= size - len;
    }
};

struct TOut {
    uint8_t b;
    // Microseconds at which the last bit has left the chip, not when sending starts.
    uint64_t t;
    uint32_t rate;  // the line rate the byte was sent at
    // Sent by the USART under code in RAM: its rate comes from a divider and a clock, and a
    // receiver within a few per cent of it reads it right.
    bool fromCode = false;
};

// A receiver samples right while the two rates are within a few per cent (the same margin as
// the USART model's).
constexpr uint32_t kRateTolerancePercent = 3;

// The margin is taken from b, the sender's rate, in 64 bits so that the products can't overflow. A
// host at 115200 reads a sender at 112500 (270000 <= 337500) but not one at 111000 (420000 >
// 333000).
bool RatesMatch(uint32_t a, uint32_t b) {
    const uint64_t diff = a > b ? a - b : b - a;
    return diff * 100 <= uint64_t(kRateTolerancePercent) * b;
}

// What the command parser is collecting.
enum class TPhase {
    // Command handles this phase and the next; the others collect bytes in `frame` and are handled
    // by Frame.
    CmdByte,
    CmdComplement,
    Address,    // 4 address bytes + checksum
    ReadLen,    // N, ~N
    WriteData,  // N, N+1 bytes, checksum
    EraseData,  // N (0xFF: global) ... checksum
    // Two-byte code, high byte first. Below 0xFFF0 it is N, followed by N+1 two-byte unit numbers
    // and a checksum; from 0xFFF0 on just the checksum follows.
    ExtEraseData,
    ProtectData,  // N, N+1 sector codes, checksum
};

}  // namespace

// The whole state of the chip. The public class below forwards to it, and its times are in
// microseconds; they are turned into nanoseconds where they pass to the core and peripheral
// models.
struct TVirtualChip::Impl {
    // A copy of the caller's settings, because the constructor fills in defaults and some fault
    // counters count down in it while the chip runs.
    TSimConfig cfg;
    // The emulated core and its peripherals get pointers to these vectors, so code in RAM and the
    // bootloader commands see each other's changes.
    std::vector<uint8_t> flash;
    std::vector<uint8_t> ram;
    std::vector<uint8_t> sysmem;
    TRegion flashRegion, ramRegion, sysRegion, optRegion, sizeRegion, uidRegion;
    // What the flash size register reads. The configuration can make it differ from the real size
    // of `flash`.
    uint16_t sizeK = 0;
    struct TUnit {
        uint32_t offset, size;
    };
    std::vector<TUnit> units;  // pages or sectors
    std::vector<bool> wrp;     // per unit, as the option bytes say (TakeOptions)
    bool rdp = false;          // read protection level 1 or 2
    bool level2 = false;       // level 2: the bootloader never answers again
    // A placeholder until SetUpOptions, called from the constructor, replaces it with the layout
    // that fits the flash.
    TSimOptionBytes opt{TSimOptionBytes::TLayout::F1, false, false};
    std::vector<uint32_t> sectorStarts;  // sector flash: where each sector begins

    TSimState state = TSimState::BootWaitSync;
    bool resetHeld = false;
    // False until the first call of Lines. Until then the BOOT0 jumper setting counts, since the
    // initial false levels of DTR and RTS would read as active for inverted wiring.
    bool linesKnown = false;
    bool dtr = false, rts = false;
    uint32_t hostBaud = 0;  // 0: the host never said
    uint32_t syncRate = 0;  // the host's rate for the auto-baud only (SyncRate)
    uint32_t blBaud = 0;    // the rate measured at the sync byte
    int syncCount = 0;
    // Unlike `crashed`, this is not cleared by a reset.
    bool hung = false;  // silent after N commands
    // Code started in RAM faulted or never returned: silent until the next reset.
    bool crashed = false;
    // Code that Go started in RAM, with the peripherals it drives; while it runs the
    // bootloader hears nothing, and a reset ends it.
    std::unique_ptr<TSimPeripherals> periph;
    // Holds a pointer to `periph`, so it must go first. Declaring it after `periph` gives that
    // order in the destructor, and the code that ends a run resets the two in the same order.
    std::unique_ptr<TCpuSession> cpu;
    uint64_t codeStartUs = 0;
    TSimCodeRun codeRun;
    bool flooding = false;
    uint64_t noiseNext = 0;  // time the next noise byte is complete
    uint32_t noiseSeed = 12345;

    uint64_t busyUntil = 0;
    uint64_t txFree = 0;
    std::deque<TOut> out;
    // Filled when cfg.logBytes is set. It holds bytes as sent, before PopOutput garbles any.
    std::vector<TSimLogEntry> log;
    std::vector<TSimLineEntry> lineLog;
    // Counts commands with a correct complement and a known code. The flood and silence faults
    // compare against it, and a reset does not restart it.
    int commandsSeen = 0;
    // The sum of the times that bootloader erase and programming commands took. Option-byte writes
    // and flash work by code in RAM are not added.
    uint64_t flashBusy = 0;

    TPhase phase = TPhase::CmdByte;
    uint8_t cmd = 0;
    uint32_t address = 0;
    std::vector<uint8_t> frame;

    // The order matters: the units fix the flash size, the size fixes the arrays and regions, and
    // SetUpOptions needs the finished units. Starting the application comes last because it may
    // already queue its banner.
    explicit Impl(const TSimConfig& c) : cfg(c) {
        if (cfg.commands.empty()) {
            cfg.commands = {Op::Get,
                            Op::GetVersion,
                            Op::GetId,
                            Op::ReadMemory,
                            Op::Go,
                            Op::WriteMemory,
                            cfg.blVersion < 0x30 ? Op::Erase : Op::ExtendedErase,
                            Op::WriteProtect,
                            Op::WriteUnprotect,
                            Op::ReadoutProtect,
                            Op::ReadoutUnprotect};
        }
        // A sector list also selects F4 behaviour elsewhere (option bytes, core, peripherals), and
        // its sum replaces any configured flash size. Without one the chip has F1-style pages.
        if (!cfg.sectors.empty()) {
            uint32_t off = 0;
            for (uint32_t s : cfg.sectors) {
                units.push_back({off, s});
                off += s;
            }
            cfg.flashSize = off;
            sysRegion = {0x1FFF0000, 30 * 1024};
        } else {
            uint32_t page = cfg.pageSize ? cfg.pageSize : 1024;
            // The last page is cut when the size is no multiple of the page size: 2500 bytes in
            // pages of 1024 give 1024, 1024 and 452.
            for (uint32_t off = 0; off < cfg.flashSize; off += page)
                units.push_back({off, std::min(page, cfg.flashSize - off)});
            sysRegion = {0x1FFFF000, 2048};
        }
        flash.assign(cfg.flashSize, 0xFF);
        if (cfg.ramSize == 0) cfg.ramSize = cfg.sectors.empty() ? 20 * 1024 : 128 * 1024;
        ram.assign(cfg.ramSize, 0x00);
        sysmem.resize(sysRegion.size);
        // A fixed pattern that changes from byte to byte, so a read from a shifted address shows
        // different data.
        for (size_t i = 0; i < sysmem.size(); ++i) sysmem[i] = static_cast<uint8_t>(i * 7 + 3);
        // The bootloader's vector table: its stack in RAM, its entry inside system memory.
        PutWord(sysmem, 0, kRamStart + 0x800);
        // The low bit marks Thumb code, as Cortex-M vectors require; the entry itself lies at
        // offset 0x100.
        PutWord(sysmem, 4, sysRegion.start + 0x101);
        flashRegion = {cfg.flashStart, cfg.flashSize};
        const uint32_t sizeAt =
            cfg.flashSizeAddress ? cfg.flashSizeAddress : SizeRegisterOf(cfg.pid);
        // With no address known, the region stays empty and a read there gets a NACK.
        if (sizeAt != 0) sizeRegion = {sizeAt, 2};
        const uint32_t uidAt = cfg.uniqueIdAddress ? cfg.uniqueIdAddress : UniqueIdOf(cfg.pid);
        if (uidAt != 0) uidRegion = {uidAt, static_cast<uint32_t>(cfg.uniqueId.size())};
        sizeK = cfg.flashSizeK ? *cfg.flashSizeK : static_cast<uint16_t>(cfg.flashSize / 1024);
        ramRegion = {kRamStart, cfg.ramSize};
        SetUpOptions();
        blBaud = cfg.baud;
        state = cfg.startInBootloader ? TSimState::BootWaitSync : TSimState::Application;
        if (state == TSimState::Application) StartApplication(0);
    }

    // Stores the word little-endian: 0x20000800 becomes 00 08 00 20. The vector must already hold
    // four bytes from `at`.
    static void PutWord(std::vector<uint8_t>& v, size_t at, uint32_t w) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(w >> (8 * i));
    }

    // Go into RAM: the code runs on the emulated core, from the time `t` on, in step with
    // the host (RunTo).
    void RunInRam(uint32_t vectors, uint64_t t) {
        const bool sectors = !cfg.sectors.empty();
        // A negative cpuCore leaves the choice to the flash layout: core 4 with sectors, 3 with
        // pages.
        const int core = cfg.cpuCore >= 0 ? cfg.cpuCore : (sectors ? 4 : 3);
        TPeriphSetup ps;
        ps.kind = sectors ? TMcuKind::F4 : TMcuKind::F1;
        ps.flashStart = flashRegion.start;
        ps.flash = &flash;
        for (const TUnit& u : units) ps.units.push_back({u.offset, u.size});
        ps.wrp = &wrp;
        // A rate forced by the fault settings comes first, then the rate measured at the sync
        // byte, then the configured one.
        ps.blBaud = cfg.faults.codeUsartBaud ? cfg.faults.codeUsartBaud
                    : blBaud                 ? blBaud
                                             : cfg.baud;
        ps.supplyMv = cfg.supplyMv;
        ps.programNs = uint64_t(sectors ? cfg.ctlProgramNsF4 : cfg.ctlProgramNsF1);
        ps.pageEraseNs = uint64_t(cfg.pageEraseUs) * 1000;
        ps.sectorEraseNsPer16K = uint64_t(cfg.sectorEraseUsPer16K) * 1000;
        ps.massEraseNs = uint64_t(cfg.massEraseUs) * 1000;
        // Must exist before the session below, which keeps its address.
        periph = std::make_unique<TSimPeripherals>(ps);
        // Static because the session may read through the pointer long after this function has
        // returned.
        static std::vector<uint8_t> none;
        const TCpuMemory mem{flashRegion.start, cfg.faults.codeSeesNoFlash ? &none : &flash,
                             kRamStart,         &ram,
                             sysRegion.start,   &sysmem};
        cpu = std::make_unique<TCpuSession>(mem, periph.get(), vectors, core,
                                            cfg.cpuInstructionLimit, t * 1000);
        codeStartUs = t;
        ++codeRun.runs;
        codeRun.end = TSimCodeEnd::None;
        codeRun.instructions = 0;
        codeRun.us = 0;
        codeRun.fault.clear();
        // The session may be over already, for example when there is no processor to run it. RunTo
        // does nothing for code that isn't running, so without this call such an end would never
        // be dealt with.
        CodeEnded();
    }

    bool CodeRunning() const { return cpu && cpu->End() == TCpuEnd::Running; }

    // Runs the code up to `t` (or, with stopAtOutput, until it has sent a byte) and takes
    // what its USART sent.
    void RunTo(uint64_t t, bool stopAtOutput = false) {
        if (!CodeRunning()) return;
        // The core model counts in nanoseconds, hence the factor 1000.
        cpu->RunUntil(t * 1000, stopAtOutput);
        TakeCodeOutput();
        CodeEnded();
    }

    // Moves the bytes the code has sent into the chip's own queue. Times are rounded up, 86801 ns
    // to 87 us, so no byte appears before it is complete. Raising txFree makes later bootloader or
    // application output wait behind the code's last byte.
    void TakeCodeOutput() {
        auto& line = periph->LineOut();
        while (!line.empty()) {
            const TUsartOut o = line.front();
            line.pop_front();
            const uint64_t at = (o.endNs + 999) / 1000;
            out.push_back({o.byte, at, o.baud, true});
            txFree = std::max(txFree, at);
            if (cfg.logBytes) log.push_back({TSimDir::ChipToHost, o.byte, at});
        }
    }

    // Settles a run that has ended: it saves the results and the remaining output while the core
    // and peripherals still exist, destroys both, then puts the chip in the state the end calls
    // for. While the code is running, or when there is none, it does nothing.
    void CodeEnded() {
        if (!cpu || cpu->End() == TCpuEnd::Running) return;
        // Kept in a local because `cpu` is gone by the time of the switch.
        const TCpuEnd end = cpu->End();
        const uint64_t done = (cpu->NowNs() + 999) / 1000;
        codeRun.instructions = cpu->Instructions();
        codeRun.us = done > codeStartUs ? done - codeStartUs : 0;
        codeRun.clockAtReset = periph->ClockAtReset();
        codeRun.fault = cpu->FaultWhy();
        codeRun.overruns = periph->Overruns();
        TakeCodeOutput();
        cpu.reset();
        periph.reset();
        switch (end) {
            // The code went back into the bootloader without a reset, so the chip waits for a new
            // sync byte, with no startup time added.
            case TCpuEnd::Bootloader:
                codeRun.end = TSimCodeEnd::Bootloader;
                state = TSimState::BootWaitSync;
                syncCount = 0;
                ToIdle();
                busyUntil = std::max(busyUntil, done);
                return;
            // A reset asked for by the code goes through Boot, so BOOT0 decides what runs next.
            case TCpuEnd::Reset:
                codeRun.end = TSimCodeEnd::Reset;
                Boot(done);
                return;
            case TCpuEnd::Fault:
            case TCpuEnd::Limit:
                codeRun.end = end == TCpuEnd::Fault ? TSimCodeEnd::Fault : TSimCodeEnd::Limit;
                crashed = true;
                return;
            // Without an emulator the Go command is treated as if it had started the application
            // at that moment. Running can't get here, as the function has returned for it above.
            case TCpuEnd::NoProcessor:
            case TCpuEnd::Running:
                codeRun.end = TSimCodeEnd::NoProcessor;
                StartApplication(codeStartUs);
                return;
        }
    }

    // ---- output ----
    uint32_t SpeakRate() const {
        return state == TSimState::Application ? cfg.appBaud : (blBaud ? blBaud : cfg.baud);
    }
    // Rounds up to whole microseconds: 12 bits at 115200 take 104.17, so 105. A rate of 0 counts
    // as 1 to avoid dividing by zero.
    uint64_t ByteUs(uint32_t rate, int bits) const {
        if (rate == 0) rate = 1;
        return (uint64_t(bits) * 1000000 + rate - 1) / rate;
    }
    // Queues one byte behind those already being sent. At 115200 with 12 bits, a byte ready at
    // 1000 while txFree is 1050 starts at 1050 and is complete at 1155. Because each byte starts
    // no earlier than the last one ended, the queue stays in time order.
    void Emit(uint8_t b, uint64_t ready) {
        if (hung || crashed) return;
        uint32_t rate = SpeakRate();
        int bits = state == TSimState::Application ? 10 : 12;
        uint64_t start = std::max(ready, txFree);
        uint64_t end = start + ByteUs(rate, bits);
        txFree = end;
        out.push_back({b, end, rate});
        if (cfg.logBytes) log.push_back({TSimDir::ChipToHost, b, end});
    }
    void EmitAll(const std::vector<uint8_t>& bytes, uint64_t ready) {
        for (uint8_t b : bytes) Emit(b, ready);
    }
    void Ack(uint64_t ready) {
        ready += cfg.faults.ackDelayUs;
        for (int i = 0; i < cfg.faults.junkBeforeAck; ++i) Emit(cfg.faults.junkByte, ready);
        Emit(kAck, ready);
    }
    void Nack(uint64_t ready) {
        ready += cfg.faults.ackDelayUs;
        // A reference into the settings, so the countdown lasts across calls: a positive value
        // gives that many stray ACKs, a negative one gives them without end, 0 turns them off.
        int& stray = cfg.faults.strayAckBeforeNack;
        if (stray != 0) {
            Emit(kAck, ready);
            if (stray > 0) --stray;
        }
        Emit(kNack, ready);
    }
    // A command that a read-protected chip refuses; otherwise it goes on with `next`.
    void AckUnlessProtected(TPhase next, uint64_t now) {
        // Refusing leaves the phase at CmdByte, which StartCommand has just set, so the next byte
        // is read as a new command.
        if (rdp) return Nack(now);
        Ack(now);
        phase = next;
    }

    // Output not yet on the wire at `t` never leaves the chip.
    void CutOutput(uint64_t t) {
        // The queue is in time order, so it is enough to remove from the back until a byte was
        // complete by `t`. Bytes the host has already collected are not affected.
        while (!out.empty() && out.back().t > t) {
            out.pop_back();
            if (!cfg.logBytes) continue;
            // Takes the newest chip byte out of the log too, stepping over host bytes logged after
            // it, so the log doesn't show a byte that was never sent.
            for (auto it = log.rbegin(); it != log.rend(); ++it) {
                if (it->dir == TSimDir::ChipToHost) {
                    // A reverse iterator's base points one element further on; std::next steps
                    // back so that the entry found is the one erased.
                    log.erase(std::next(it).base());
                    break;
                }
            }
        }
        txFree = std::min(txFree, t);
    }

    // ---- reset and boot ----
    // Whether the control line that a wiring option names is at its active level; none for
    // an option that wires no line.
    std::optional<bool> WiredActive(int wiring) const {
        // Odd options are active when the line is set, even ones when it is clear.
        switch (wiring) {
            case 1:
                return dtr;
            case 2:
                return !dtr;
            case 3:
                return rts;
            case 4:
                return !rts;
            default:
                return std::nullopt;
        }
    }
    bool ResetActive() const { return WiredActive(cfg.resetWiring).value_or(false); }
    // The jumper setting decides when BOOT0 hangs on no control line or the host has not set the
    // lines yet.
    bool BootActive() const {
        if (!linesKnown) return cfg.bootJumperActive;
        return WiredActive(cfg.bootWiring).value_or(cfg.bootJumperActive);
    }
    void EnterReset(uint64_t t) {
        // The code first runs up to the moment of reset, so what it sent by then counts. It may
        // end by itself on the way, which is why CodeRunning is asked again afterwards.
        RunTo(t);
        if (CodeRunning()) {  // a reset ends the code where it is
            codeRun.instructions = cpu->Instructions();
            codeRun.us = t > codeStartUs ? t - codeStartUs : 0;
            codeRun.end = TSimCodeEnd::None;
            cpu.reset();
            periph.reset();
        }
        // Comes after RunTo, which may still have added bytes complete before the reset; those
        // stay.
        CutOutput(t);
        crashed = false;
        resetHeld = true;
        phase = TPhase::CmdByte;
        frame.clear();
    }
    // The chip leaves reset at `t` and starts what BOOT0 selects.
    void Boot(uint64_t t) {
        resetHeld = false;
        phase = TPhase::CmdByte;
        frame.clear();
        syncCount = 0;
        // The larger value is kept, so a startup can't shorten an operation that is still going
        // on.
        busyUntil = std::max(busyUntil, t + cfg.startupUs);
        if (BootActive()) {
            state = TSimState::BootWaitSync;
        } else {
            StartApplication(t);
        }
    }
    void StartApplication(uint64_t t) {
        state = TSimState::Application;
        phase = TPhase::CmdByte;
        // Go into flash gets here without Boot, so the startup time is worked out here as well.
        // After Boot the result is the same, since busyUntil already includes it.
        uint64_t at = std::max(busyUntil, t + cfg.startupUs);
        for (char c : cfg.appBanner) Emit(static_cast<uint8_t>(c), at);
    }
    // Reset the chip performs by itself after an option-byte change.
    void SelfReset(uint64_t t) {
        // Ack has just moved txFree to the end of its byte. Starting from there lets the host
        // receive the whole acknowledgement before the chip restarts.
        uint64_t after = std::max(t, txFree);
        Boot(after);
    }

    // ---- memory ----
    bool Readable(uint32_t addr, uint32_t len) const {
        // The whole range must lie in one region; a read that runs from one into another is
        // refused.
        return flashRegion.Contains(addr, len) || ramRegion.Contains(addr, len) ||
               sysRegion.Contains(addr, len) || optRegion.Contains(addr, len) ||
               sizeRegion.Contains(addr, len) || uidRegion.Contains(addr, len);
    }
    uint8_t OptionByte(uint32_t i) const { return opt.Byte(i); }

    // ---- option bytes ----
    // The layout follows the flash: sector flash has the F4 option bytes, page flash the F1
    // ones. The protection the rest of the model checks (rdp, wrp per unit) is taken from
    // them after every change.
    void SetUpOptions() {
        const bool sectors = !cfg.sectors.empty();
        opt = TSimOptionBytes(sectors ? TSimOptionBytes::TLayout::F4 : TSimOptionBytes::TLayout::F1,
                              cfg.rdp, cfg.wrp);
        sectorStarts.clear();
        // Must be filled before TakeOptions, which uses it to find each sector's protection group.
        // For page flash it stays empty.
        if (sectors)
            for (const TUnit& u : units) sectorStarts.push_back(u.offset);
        optRegion = {opt.Address(), opt.Size()};
        TakeOptions();
    }
    void TakeOptions() {
        const int level = opt.ReadLevel();
        rdp = level != 0;
        level2 = level == 2;
        // Refilled in place, since the flash model of running code holds a pointer to this vector.
        wrp.assign(units.size(), false);
        for (size_t u = 0; u < units.size(); ++u)
            wrp[u] = opt.GroupProtected(opt.GroupOf(units[u].offset, sectorStarts));
    }
    // An option-byte change: the chip needs the programming time, acknowledges, and resets.
    void OptionsChanged(uint64_t now) {
        // The sequence is what the host sees: the chip is busy for the write time, sends the ACK
        // at the bootloader's rate, then restarts. Booting before the ACK could send it at the
        // application's rate instead.
        TakeOptions();
        uint64_t done = now + cfg.optionWriteUs;
        busyUntil = done;
        Ack(done);
        SelfReset(done);
    }
    // Write Memory into the option area.
    void WriteOptions(uint32_t addr, const std::vector<uint8_t>& data, uint64_t now) {
        if (!opt.Write(addr - optRegion.start, data)) return Nack(now);
        OptionsChanged(now);
    }
    uint8_t ReadByte(uint32_t addr) const {
        if (flashRegion.Contains(addr, 1)) return flash[addr - flashRegion.start];
        if (ramRegion.Contains(addr, 1)) return ram[addr - ramRegion.start];
        // Size and unique ID are looked up before system memory because on F1 parts they lie
        // inside its range: 0x1FFFF7E0 is within 0x1FFFF000 plus 2048 bytes. In the other order
        // the fill pattern would be returned. The size reads low byte first.
        if (sizeRegion.Contains(addr, 1))
            return static_cast<uint8_t>(addr == sizeRegion.start ? sizeK : sizeK >> 8);
        if (uidRegion.Contains(addr, 1)) return cfg.uniqueId[addr - uidRegion.start];
        if (sysRegion.Contains(addr, 1)) return sysmem[addr - sysRegion.start];
        if (optRegion.Contains(addr, 1)) return OptionByte(addr - optRegion.start);
        return 0;
    }
    // Gives the page or sector that holds a flash offset, or -1 past the end.
    int UnitOf(uint32_t offset) const {
        for (size_t i = 0; i < units.size(); ++i)
            if (offset >= units[i].offset && offset - units[i].offset < units[i].size)
                return static_cast<int>(i);
        return -1;
    }
    uint64_t UnitEraseUs(size_t u) const {
        if (cfg.sectors.empty()) return cfg.pageEraseUs;
        // Time grows with the sector's size: a 128 KiB sector takes eight times the 16 KiB figure.
        return uint64_t(cfg.sectorEraseUsPer16K) * units[u].size / (16 * 1024);
    }
    void EraseUnit(size_t u) {
        std::fill(flash.begin() + units[u].offset, flash.begin() + units[u].offset + units[u].size,
                  0xFF);
    }

    // ---- input ----
    void HostByte(uint8_t b, uint64_t t) {
        // Must come first: the code may end before `t`, and then this byte belongs to the
        // bootloader or the application.
        RunTo(t);
        if (cfg.logBytes) log.push_back({TSimDir::HostToChip, b, t});
        if (CodeRunning()) {
            periph->LineIn(b, hostBaud ? hostBaud : blBaud, t * 1000);
            return;
        }
        if (resetHeld || hung || crashed) return;
        if (state == TSimState::Application) {
            if (hostBaud != 0 && hostBaud != cfg.appBaud) return;  // garbled, dropped
            Emit(b, std::max(t, busyUntil));
            return;
        }
        if (state == TSimState::BootWaitSync) {
            // Other bytes are ignored until the sync byte. No rate check applies here, because the
            // rate is just being learned.
            if (b != kSync || level2) return;
            uint64_t now = std::max(t, busyUntil);
            ++syncCount;
            if (cfg.faults.noSyncAnswer) return;
            // Just the sync byte with the set number is answered; 0 counts as 1. With 3, the first
            // two get no reply and the third opens the command state.
            if (syncCount != std::max(1, cfg.faults.answerSyncNumber)) return;
            // Set before the answer goes out, since Emit sends at this rate.
            blBaud = hostBaud ? hostBaud : syncRate ? syncRate : cfg.baud;
            state = TSimState::Command;
            phase = TPhase::CmdByte;
            if (cfg.faults.syncReply) {
                Emit(*cfg.faults.syncReply, now + cfg.faults.ackDelayUs);
            } else {
                Ack(now);
            }
            return;
        }
        // After the sync the rate is fixed, so a host that changes its own without a new sync
        // sends bytes that no longer mean what it intended.
        if (hostBaud != 0 && hostBaud != blBaud) b = Garble(b);
        Command(b, std::max(t, busyUntil));
    }

    void ToIdle() {
        phase = TPhase::CmdByte;
        frame.clear();
    }

    // Takes the parser one byte further. The command and its complement are checked here; later
    // bytes are added to `frame`, and Frame returns without an answer until the frame is complete.
    void Command(uint8_t b, uint64_t now) {
        switch (phase) {
            case TPhase::CmdByte:
                cmd = b;
                phase = TPhase::CmdComplement;
                return;
            case TPhase::CmdComplement: {
                // A command is valid when its second byte is its bitwise complement, 0x11 followed
                // by 0xEE, and the configured list contains it. Otherwise the parser is back at
                // the start before the NACK goes out.
                if (b != static_cast<uint8_t>(cmd ^ 0xFF) ||
                    std::find(cfg.commands.begin(), cfg.commands.end(), cmd) ==
                        cfg.commands.end()) {
                    ToIdle();
                    Nack(now);
                    return;
                }
                ++commandsSeen;
                // With a limit of 2 the third command starts the noise; a negative limit turns the
                // fault off. The command itself is still answered.
                if (!flooding && cfg.faults.floodAfterCommands >= 0 &&
                    commandsSeen > cfg.faults.floodAfterCommands) {
                    flooding = true;
                    noiseNext = now + ByteUs(SpeakRate(), 12);
                }
                if (cfg.faults.silentAfterCommands >= 0 &&
                    commandsSeen > cfg.faults.silentAfterCommands) {
                    // The command that passes the limit is swallowed: neither an ACK nor any data
                    // follows.
                    hung = true;
                    return;
                }
                StartCommand(now);
                return;
            }
            default:
                frame.push_back(b);
                Frame(now);
                return;
        }
    }

    void StartCommand(uint64_t now) {
        // Commands without data are finished when this function returns, so the parser is made
        // ready first; those with data then set their own phase.
        ToIdle();
        switch (cmd) {
            case Op::Get: {
                Ack(now);
                // The length byte is one less than the number of bytes that follow. Those are the
                // version and the command list, so it equals the size of the list.
                Emit(static_cast<uint8_t>(cfg.commands.size()), now);
                Emit(cfg.blVersion, now);
                EmitAll(cfg.commands, now);
                Ack(now);
                return;
            }
            case Op::GetVersion:
                Ack(now);
                EmitAll({cfg.blVersion, cfg.option1, cfg.option2}, now);
                Ack(now);
                return;
            case Op::GetId:
                Ack(now);
                // 0x01 announces two bytes, high byte first: product ID 0x410 is sent as 04 10.
                EmitAll({0x01, static_cast<uint8_t>(cfg.pid >> 8),
                         static_cast<uint8_t>(cfg.pid & 0xFF)},
                        now);
                Ack(now);
                return;
            case Op::ReadMemory:
            case Op::Go:
            case Op::WriteMemory:
                return AckUnlessProtected(TPhase::Address, now);
            case Op::Erase:
                return AckUnlessProtected(TPhase::EraseData, now);
            case Op::ExtendedErase:
                return AckUnlessProtected(TPhase::ExtEraseData, now);
            case Op::WriteProtect:
                return AckUnlessProtected(TPhase::ProtectData, now);
            case Op::WriteUnprotect: {
                if (rdp) return Nack(now);
                Ack(now);
                opt.WriteUnprotect();
                return OptionsChanged(now);
            }
            case Op::ReadoutProtect: {
                if (rdp) return Nack(now);
                Ack(now);
                opt.ReadoutProtect();
                return OptionsChanged(now);
            }
            // Not refused while read protected, as this is the way out of protection. The flash is
            // erased before the protection is lifted, so the old contents can't be read
            // afterwards.
            case Op::ReadoutUnprotect: {
                Ack(now);
                if (cfg.faults.nackReadoutUnprotect) return Nack(now);
                std::fill(flash.begin(), flash.end(), 0xFF);
                opt.ReadoutUnprotect();
                flashBusy += cfg.massEraseUs;
                // The option write starts after the mass erase, so the second ACK comes after both
                // times have passed.
                return OptionsChanged(now + cfg.massEraseUs);
            }
            default:
                Nack(now);
                return;
        }
    }

    // The checksum over v[from] up to, but not including, v[to].
    static uint8_t Xor(const std::vector<uint8_t>& v, size_t from, size_t to) {
        uint8_t x = 0;
        for (size_t i = from; i < to; ++i) x ^= v[i];
        return x;
    }

    // A byte of a frame after the command has been acknowledged.
    void Frame(uint64_t now) {
        // Called after each byte, so each phase first works out how many bytes it needs and
        // returns while there are fewer.
        const size_t n = frame.size();
        switch (phase) {
            case TPhase::Address: {
                if (n < 5) return;
                uint32_t addr = (uint32_t(frame[0]) << 24) | (uint32_t(frame[1]) << 16) |
                                (uint32_t(frame[2]) << 8) | frame[3];
                bool ok = Xor(frame, 0, 4) == frame[4];
                frame.clear();
                // Here just the first byte is checked, because the length is not known yet.
                // ReadLen and WriteData check the full range later.
                if (cmd == Op::ReadMemory) ok = ok && Readable(addr, 1);
                if (cmd == Op::WriteMemory)
                    ok = ok && (flashRegion.Contains(addr, 1) || ramRegion.Contains(addr, 1) ||
                                optRegion.Contains(addr, 1));
                if (cmd == Op::Go)
                    ok = ok && (flashRegion.Contains(addr, 1) || ramRegion.Contains(addr, 1));
                if (!ok) {
                    ToIdle();
                    return Nack(now);
                }
                address = addr;
                if (cmd != Op::Go || !cfg.faults.goAckLost) Ack(now);
                if (cmd == Op::ReadMemory) phase = TPhase::ReadLen;
                if (cmd == Op::WriteMemory) phase = TPhase::WriteData;
                if (cmd == Op::Go) {
                    // The parser is made idle before the jump, so it holds nothing of this command
                    // if the bootloader runs again.
                    ToIdle();
                    // Code in RAM needs room for the first two vectors, stack pointer and entry, 8
                    // bytes in all. Any other accepted address counts as starting the application.
                    // Either way the start waits until the ACK has left the line.
                    if (ramRegion.Contains(addr, 8))
                        RunInRam(addr, std::max(now, txFree));
                    else
                        StartApplication(std::max(now, txFree));
                }
                return;
            }
            case TPhase::ReadLen: {
                if (n < 2) return;
                // N is one less than the length, so 0xFF asks for 256 bytes.
                uint32_t len = uint32_t(frame[0]) + 1;
                bool ok =
                    frame[1] == static_cast<uint8_t>(frame[0] ^ 0xFF) && Readable(address, len);
                ToIdle();
                if (!ok) return Nack(now);
                Ack(now);
                uint32_t count = len;
                if (cfg.faults.shortRead)
                    count = std::min<uint32_t>(count, std::max(0, *cfg.faults.shortRead));
                for (uint32_t i = 0; i < count; ++i) {
                    uint8_t v = ReadByte(address + i);
                    if (cfg.faults.flipBitOnReadAt && *cfg.faults.flipBitOnReadAt == address + i) {
                        v ^= 0x01;
                        // With the one-time option the flip is switched off after use, and reading
                        // the same address again gives the true value.
                        if (cfg.faults.flipBitOnce) cfg.faults.flipBitOnReadAt.reset();
                    }
                    Emit(v, now);
                }
                return;
            }
            case TPhase::WriteData: {
                // N, N+1 data bytes and the checksum make N+3 bytes: N = 3 needs 6.
                if (n < 1 || n < size_t(frame[0]) + 3) return;
                uint32_t len = uint32_t(frame[0]) + 1;
                bool ok = Xor(frame, 0, len + 1) == frame[len + 1];
                // Copied before ToIdle, which empties the frame.
                std::vector<uint8_t> data(frame.begin() + 1, frame.begin() + 1 + len);
                ToIdle();
                // The fault hits when its address lies inside this block. A positive count is used
                // up by one each time, a negative one never runs out.
                if (ok && cfg.faults.nackWriteAt && *cfg.faults.nackWriteAt >= address &&
                    *cfg.faults.nackWriteAt - address < len && cfg.faults.nackWriteTimes != 0) {
                    ok = false;
                    if (cfg.faults.nackWriteTimes > 0) --cfg.faults.nackWriteTimes;
                }
                if (!ok) return Nack(now);
                if (ramRegion.Contains(address, len)) {
                    std::copy(data.begin(), data.end(), ram.begin() + (address - kRamStart));
                    return Ack(now);
                }
                if (optRegion.Contains(address, 1)) return WriteOptions(address, data, now);
                if (!flashRegion.Contains(address, len)) return Nack(now);
                uint32_t off = address - flashRegion.start;
                // Looks at each unit the block touches before any cell changes, so a block that
                // reaches into a protected unit is refused as a whole.
                for (int u = UnitOf(off); u >= 0 && u <= UnitOf(off + len - 1); ++u)
                    if (wrp[u] && !cfg.faults.wrpSilent) return Nack(now);
                // Programs in order; a cell that is not erased stops the run with an error.
                uint32_t written = 0;
                for (; written < len; ++written) {
                    if (wrp[UnitOf(off + written)]) continue;  // silently ignored
                    uint8_t& cell = flash[off + written];
                    uint8_t v = data[written];
                    // 0xFF can be written over anything and changes nothing; any other value needs
                    // an erased cell. Bytes programmed before the failing one stay in the flash.
                    if (v != 0xFF && cell != 0xFF) {
                        ok = false;
                        break;
                    }
                    cell &= v;
                }
                // Counted in started words: 10 bytes written cost three. After an error the time
                // covers the cells up to the failure, and the NACK comes at its end.
                uint64_t t = uint64_t(cfg.programUsPerWord) * ((written + 3) / 4);
                flashBusy += t;
                busyUntil = now + t;
                return ok ? Ack(now + t) : Nack(now + t);
            }
            case TPhase::EraseData: {
                // 0xFF followed by 0x00 erases everything. A list can therefore name at most 255
                // pages, with N up to 0xFE.
                if (frame[0] == 0xFF) {
                    if (n < 2) return;
                    bool ok = frame[1] == 0x00;
                    ToIdle();
                    if (!ok) return Nack(now);
                    return EraseAll(now);
                }
                size_t need = size_t(frame[0]) + 3;
                if (n < need) return;
                bool ok = Xor(frame, 0, need - 1) == frame[need - 1];
                std::vector<size_t> pages(frame.begin() + 1, frame.begin() + need - 1);
                ToIdle();
                if (!ok) return Nack(now);
                return ErasePages(pages, now);
            }
            case TPhase::ExtEraseData: {
                if (n < 2) return;
                uint32_t code = (uint32_t(frame[0]) << 8) | frame[1];
                if (code >= 0xFFF0) {
                    if (n < 3) return;
                    bool ok = (frame[0] ^ frame[1]) == frame[2];
                    ToIdle();
                    if (!ok) return Nack(now);
                    if (code == 0xFFFF) return EraseAll(now);
                    // The two bank erases are modelled as the lower and upper half of the units;
                    // with an odd number the upper half gets the extra one.
                    if (code == 0xFFFE || code == 0xFFFD) {
                        std::vector<size_t> pages;
                        size_t half = units.size() / 2;
                        size_t from = code == 0xFFFE ? 0 : half;
                        size_t to = code == 0xFFFE ? half : units.size();
                        for (size_t u = from; u < to; ++u) pages.push_back(u);
                        return ErasePages(pages, now);
                    }
                    return Nack(now);
                }
                // The two-byte N, two bytes per unit and the checksum: N = 1 names two units and
                // needs 7 bytes. The loop below then takes indices 2 and 4 and stops before the
                // checksum.
                size_t need = 2 + 2 * (size_t(code) + 1) + 1;
                if (n < need) return;
                bool ok = Xor(frame, 0, need - 1) == frame[need - 1];
                std::vector<size_t> pages;
                for (size_t i = 2; i + 1 < need; i += 2)
                    pages.push_back((size_t(frame[i]) << 8) | frame[i + 1]);
                ToIdle();
                if (!ok) return Nack(now);
                return ErasePages(pages, now);
            }
            case TPhase::ProtectData: {
                size_t need = size_t(frame[0]) + 3;
                if (n < need) return;
                bool ok = Xor(frame, 0, need - 1) == frame[need - 1];
                std::vector<uint8_t> codes(frame.begin() + 1, frame.begin() + need - 1);
                ToIdle();
                if (!ok) return Nack(now);
                opt.WriteProtect(codes);
                return OptionsChanged(now);
            }
            default:
                ToIdle();
                return;
        }
    }

    void EraseAll(uint64_t now) {
        // One protected unit is enough to refuse the mass erase. With wrpSilent the chip
        // acknowledges it but leaves the protected units as they were.
        if (std::find(wrp.begin(), wrp.end(), true) != wrp.end()) {
            if (!cfg.faults.wrpSilent) return Nack(now);
            for (size_t u = 0; u < units.size(); ++u)
                if (!wrp[u]) EraseUnit(u);
        } else {
            std::fill(flash.begin(), flash.end(), 0xFF);
        }
        flashBusy += cfg.massEraseUs;
        busyUntil = now + cfg.massEraseUs;
        Ack(busyUntil);
    }

    void ErasePages(const std::vector<size_t>& pages, uint64_t now) {
        // The complete list is checked before anything is erased, so one bad number leaves the
        // flash unchanged.
        for (size_t p : pages)
            if (p >= units.size() || (wrp[p] && !cfg.faults.wrpSilent)) return Nack(now);
        uint64_t t = 0;
        for (size_t p : pages) {
            if (!wrp[p]) EraseUnit(p);
            // Every entry costs its time, including a protected unit skipped under wrpSilent and a
            // unit named twice.
            t += UnitEraseUs(p);
        }
        flashBusy += t;
        busyUntil = now + t;
        Ack(busyUntil);
    }

    void Lines(bool d, bool r, uint64_t t) {
        RunTo(t);
        dtr = d;
        rts = r;
        linesKnown = true;
        // Acts on changes of the reset level alone. BOOT0 is read when reset is released, with the
        // new levels already stored, so both lines may change in one call.
        bool active = ResetActive();
        if (active && !resetHeld)
            EnterReset(t);
        else if (!active && resetHeld)
            Boot(t);
    }
};

TVirtualChip::TVirtualChip(const TSimConfig& cfg) : impl(new Impl(cfg)) {}
TVirtualChip::~TVirtualChip() {
    delete impl;
}

void TVirtualChip::HostByte(uint8_t b, uint64_t timeUs) {
    impl->HostByte(b, timeUs);
}
void TVirtualChip::Lines(bool dtr, bool rts, uint64_t timeUs) {
    // The log's length places the line change among the bytes. It is taken before the change is
    // carried out, which may add or remove entries.
    impl->lineLog.push_back({dtr, rts, timeUs, impl->log.size()});
    impl->Lines(dtr, rts, timeUs);
}
// Resets into the bootloader whatever the wiring and BOOT0 say, and releases reset at once. The
// host must send a sync byte again, answered at the earliest after the startup time.
void TVirtualChip::ResetIntoBootloader(uint64_t timeUs) {
    impl->EnterReset(timeUs);
    impl->resetHeld = false;
    impl->phase = TPhase::CmdByte;
    impl->syncCount = 0;
    impl->busyUntil = std::max(impl->busyUntil, timeUs + impl->cfg.startupUs);
    impl->state = TSimState::BootWaitSync;
}
void TVirtualChip::SyncRate(uint32_t baud) {
    impl->syncRate = baud;
}
void TVirtualChip::HostBaud(uint32_t baud, uint64_t timeUs) {
    // The code catches up first, so the new rate applies from this time on.
    impl->RunTo(timeUs);
    impl->hostBaud = baud;
}
void TVirtualChip::RunTo(uint64_t timeUs) {
    impl->RunTo(timeUs);
}
// Returns early once the code has sent a byte, so the caller can handle it before time moves on.
void TVirtualChip::RunUntilOutput(uint64_t limitUs) {
    impl->RunTo(limitUs, true);
}
bool TVirtualChip::CodeRunning() const {
    return impl->CodeRunning();
}
bool TVirtualChip::HasOutput() const {
    return impl->flooding || !impl->out.empty();
}
// Returns 0 when nothing is waiting, so HasOutput must be asked first. When noise and a real byte
// are due at the same time, the real byte goes first.
uint64_t TVirtualChip::NextOutputTime() const {
    if (impl->flooding && (impl->out.empty() || impl->noiseNext < impl->out.front().t))
        return impl->noiseNext;
    return impl->out.empty() ? 0 : impl->out.front().t;
}
uint8_t TVirtualChip::PopOutput() {
    // The same test as in NextOutputTime, so the byte taken is the one whose time was reported.
    if (impl->flooding && (impl->out.empty() || impl->noiseNext < impl->out.front().t)) {
        impl->noiseNext += impl->ByteUs(impl->SpeakRate(), 12);
        uint8_t b;
        do {
            // A generator with a fixed seed, so each run gives the same noise. ACK and NACK values
            // are drawn again, so noise can't be mistaken for an answer.
            impl->noiseSeed = impl->noiseSeed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(impl->noiseSeed >> 16);
        } while (b == kAck || b == kNack);
        return b;
    }
    if (impl->out.empty()) return 0;
    // The host's receiver judges the byte at the rate it listens at when the byte arrives.
    TOut o = impl->out.front();
    impl->out.pop_front();
    // A byte from code in RAM may be a few per cent off; bootloader and application bytes must
    // match the host's rate exactly. A host that set no rate reads everything as sent.
    if (impl->hostBaud != 0 && o.fromCode && !RatesMatch(impl->hostBaud, o.rate))
        return Garble(o.b);
    if (impl->hostBaud != 0 && !o.fromCode && impl->hostBaud != o.rate) return Garble(o.b);
    return o.b;
}

TSimState TVirtualChip::State() const {
    return impl->state;
}
const TSimConfig& TVirtualChip::Config() const {
    return impl->cfg;
}
// The live settings: a change takes effect the next time the chip looks at that fault.
TSimFaults& TVirtualChip::Faults() {
    return impl->cfg.faults;
}
// Direct access to the array, past protection, erase rules and timing.
std::vector<uint8_t>& TVirtualChip::Flash() {
    return impl->flash;
}
bool TVirtualChip::ReadProtected() const {
    return impl->rdp;
}
bool TVirtualChip::WriteProtected() const {
    return std::find(impl->wrp.begin(), impl->wrp.end(), true) != impl->wrp.end();
}
std::vector<uint8_t> TVirtualChip::OptionBytes() const {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < impl->opt.Size(); ++i) v.push_back(impl->opt.Byte(i));
    return v;
}
int TVirtualChip::ReadProtectionLevel() const {
    return impl->opt.ReadLevel();
}
const std::vector<TSimLogEntry>& TVirtualChip::Log() const {
    return impl->log;
}
std::vector<uint8_t> TVirtualChip::HostBytes() const {
    std::vector<uint8_t> v;
    for (const auto& e : impl->log)
        if (e.dir == TSimDir::HostToChip) v.push_back(e.byte);
    return v;
}
// Bytes in the order they were queued, including those not collected yet. Noise is not among them.
std::vector<uint8_t> TVirtualChip::ChipBytes() const {
    std::vector<uint8_t> v;
    for (const auto& e : impl->log)
        if (e.dir == TSimDir::ChipToHost) v.push_back(e.byte);
    return v;
}
const std::vector<TSimLineEntry>& TVirtualChip::LineLog() const {
    return impl->lineLog;
}
// Leaves the command count and the flash time as they are.
void TVirtualChip::ClearLog() {
    impl->log.clear();
    impl->lineLog.clear();
}
int TVirtualChip::CommandsSeen() const {
    return impl->commandsSeen;
}
uint64_t TVirtualChip::FlashBusyUs() const {
    return impl->flashBusy;
}

// Instruction count, duration and fault text are cleared when a run starts and filled in when it
// ends.
const TSimCodeRun& TVirtualChip::LastCodeRun() const {
    return impl->codeRun;
}
std::vector<uint8_t>& TVirtualChip::Ram() {
    return impl->ram;
}

uint32_t TVirtualClock::GetTickCount() {
    // 50 calls add up to one millisecond.
    nowUs += 20;  // every poll costs a little time, so polling loops end
    return static_cast<uint32_t>(nowUs / 1000);
}
void TVirtualClock::Sleep(uint32_t ms) {
    nowUs += uint64_t(ms) * 1000;
}
