// Verify by CRC on the chip.
#include "procedures/ChipCrc.h"

#include <zlib.h>

#include <algorithm>
#include <random>

#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Blocks.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"

namespace {

// The chunk the routine sums up: small enough that a difference costs one short read-back,
// large enough that the results stay a few hundred bytes. Doubled while the results would not
// fit into the free RAM.
constexpr uint32_t ChunkLen = 4096;
constexpr uint32_t MaxChunkLen = 65536;
// The parameter block before the ranges (see ChipCrc.S), and the stack Go sets up above the
// results (the routine uses none; an exception would).
constexpr uint32_t ParamWords = 5;
constexpr uint32_t StackBytes = 64;

// Cycles the routine takes per byte, with its loop around it: ChipCrc.S reads a word and
// takes eight table steps of five instructions, 56 cycles per word on a Cortex-M0 without
// flash wait states (the reset clock needs none); 16 leaves room for a slower flash path.
constexpr uint64_t CyclesPerByte = 16;
constexpr uint64_t CyclesPerChunk = 64;

struct TFamilyRow {
    uint32_t pid;
    TCrcFamily family;
};

// Per product ID: RAM above what AN2606 gives as the bootloader's own (rounded up, and more
// where it names none clearly), the end of the smallest member's RAM, the system memory and
// the reset clock (HSI: 8 MHz on F0/F1/F3, 16 MHz on F2/F4/F7).
constexpr TFamilyRow Families[] = {
    // F0 (Cortex-M0): the bootloader keeps 2 KiB (6 KiB on the chips with USB DFU).
    {0x444, {0x20000800, 0x20001000, 0x1FFFEC00, 8}},  // F030x4/x6, F031, F038: 4 KiB
    {0x440, {0x20000800, 0x20002000, 0x1FFFEC00, 8}},  // F051, F058, F030x8: 8 KiB
    {0x448, {0x20001800, 0x20004000, 0x1FFFC800, 8}},  // F07x: 16 KiB
    {0x442, {0x20001800, 0x20008000, 0x1FFFD800, 8}},  // F09x, F030xC: 32 KiB
    // F1 (Cortex-M3): 512 bytes on low, medium and high density and the value line, 2 KiB
    // on XL density, 4 KiB on connectivity line.
    {0x412, {0x20000200, 0x20001000, 0x1FFFF000, 8}},  // low density: 4 KiB (F101x4)
    {0x410, {0x20000200, 0x20002800, 0x1FFFF000, 8}},  // medium density: 10 KiB
    {0x414, {0x20000200, 0x20008000, 0x1FFFF000, 8}},  // high density: 32 KiB
    {0x420, {0x20000200, 0x20001000, 0x1FFFF000, 8}},  // value line: 4 KiB
    {0x428, {0x20000200, 0x20006000, 0x1FFFF000, 8}},  // value line high density: 24 KiB
    {0x430, {0x20000800, 0x20010000, 0x1FFFE000, 8}},  // XL density: 64 KiB
    {0x418, {0x20001000, 0x20010000, 0x1FFFB000, 8}},  // connectivity line: 64 KiB
    // F3 (Cortex-M4): up to 5 KiB; 6 or 8 KiB kept free of it.
    {0x438, {0x20001800, 0x20003000, 0x1FFFD800, 8}},  // F303x6/x8, F334: 12 KiB
    {0x439, {0x20001800, 0x20004000, 0x1FFFD800, 8}},  // F301, F302x6/x8: 16 KiB
    {0x432, {0x20002000, 0x20004000, 0x1FFFD800, 8}},  // F37x: 16 KiB
    {0x422, {0x20002000, 0x20008000, 0x1FFFD800, 8}},  // F302xB/xC, F303xB/xC: 32 KiB
    {0x446, {0x20002000, 0x20010000, 0x1FFFD800, 8}},  // F302xD/xE, F303xD/xE: 64 KiB
    // F2 (Cortex-M3) 8 KiB, F4 (Cortex-M4) 12 KiB; 16 KiB kept free of it.
    {0x411, {0x20004000, 0x20010000, 0x1FFF0000, 16}},  // F2: 64 KiB
    {0x413, {0x20004000, 0x20020000, 0x1FFF0000, 16}},  // F405/F407/F415/F417: 128 KiB
    {0x419, {0x20004000, 0x20020000, 0x1FFF0000, 16}},  // F42x/F43x: 192 KiB
    {0x423, {0x20004000, 0x20010000, 0x1FFF0000, 16}},  // F401xB/xC: 64 KiB
    {0x433, {0x20004000, 0x20018000, 0x1FFF0000, 16}},  // F401xD/xE: 96 KiB
    {0x431, {0x20004000, 0x20020000, 0x1FFF0000, 16}},  // F411: 128 KiB
    {0x421, {0x20004000, 0x20020000, 0x1FFF0000, 16}},  // F446: 128 KiB
    {0x434, {0x20004000, 0x20020000, 0x1FFF0000, 16}},  // F469/F479
    {0x441, {0x20004000, 0x20020000, 0x1FFF0000, 16}},  // F412
    {0x458, {0x20004000, 0x20008000, 0x1FFF0000, 16}},  // F410: 32 KiB
    {0x463, {0x20004000, 0x20020000, 0x1FFF0000, 16}},  // F413/F423
    // F7 (Cortex-M7): 16 KiB; 32 KiB of the DTCM kept free of it.
    {0x449, {0x20008000, 0x20010000, 0x1FF00000, 16}},  // F74x/F75x
    {0x451, {0x20008000, 0x20020000, 0x1FF00000, 16}},  // F76x/F77x
    {0x452, {0x20008000, 0x20010000, 0x1FF00000, 16}},  // F72x/F73x
};

void PutWord(std::vector<uint8_t>& v, size_t at, uint32_t w) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

uint32_t GetWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

bool ProductId(const std::string& reply, uint32_t& pid) {
    if (reply.size() < 5 || static_cast<uint8_t>(reply[0]) != ACK) return false;
    const size_t n = static_cast<uint8_t>(reply[1]) + 1u;
    if (reply.size() < 2 + n + 1) return false;
    pid = 0;
    for (size_t i = 0; i < n; ++i) pid = pid << 8 | static_cast<uint8_t>(reply[2 + i]);
    return true;
}

bool Lists(const std::string& reply, TCmd command) {
    if (reply.size() < 3 || static_cast<uint8_t>(reply[0]) != ACK) return false;
    const size_t n = static_cast<uint8_t>(reply[1]);
    for (size_t i = 3; i < reply.size() && i < 3 + n; ++i)
        if (static_cast<uint8_t>(reply[i]) == Code(command)) return true;
    return false;
}

bool ReadChip(TComPort& port, uint32_t address, uint32_t len, std::vector<uint8_t>& out) {
    out.assign(len, 0);
    const TChipBuffer into{out.data(), len, address};
    for (uint32_t s = 0; s < len; s += BlockLen) {
        const uint32_t n = std::min(BlockLen, len - s);
        if (!CmdReadMemory(port, into, address + s, static_cast<int>(n))) {
            out.resize(s);
            return false;
        }
    }
    return true;
}

namespace {

// What a verify by CRC does, up to the point where it knows the chunks' CRCs.
class TChipCrc {
  public:
    TChipCrc(TComPort& port, IStatusBar& status) : port_(port), status_(status) {}

    // False with the reason when the routine could not give them; `synchronised` then says
    // whether the chip may still be in step.
    bool Run(const std::vector<TCrcChunk>& ranges, std::vector<TCrcChunk>& chunks,
             std::vector<uint32_t>& crcs, TCrcFallback& why, std::string& text,
             bool& synchronised) {
        synchronised = true;
        const std::string get = CmdGet(port_);
        if (!Lists(get, TCmd::Go) || !Lists(get, TCmd::WriteMemory)) {
            why = TCrcFallback::NoCommands;
            text = Tr("Go oder Write Memory fehlt");
            return false;
        }
        // A read-protected chip refuses Read Memory (and Write Memory and Go with it).
        std::vector<uint8_t> probe;
        if (!ReadChip(port_, Ini.Flash, 4, probe)) {
            why = TCrcFallback::ReadProtected;
            text = Tr("Chip ist lesegeschützt");
            synchronised = false;
            return false;
        }
        TCrcFamily family;
        uint32_t pid = 0;
        if (!ProductId(CmdGetID(port_), pid) || !CrcFamilyOf(pid, family)) {
            why = TCrcFallback::UnknownFamily;
            text = Tr("Chipfamilie unbekannt");
            return false;
        }
        // Routine, parameters with the ranges, done word and results, stack: the chunk grows
        // until they fit.
        const uint32_t base = family.ramFree;
        const uint32_t params = base + ChipCrcCodeSize;
        const uint32_t results = params + 4 * ParamWords + 8 * static_cast<uint32_t>(ranges.size());
        uint32_t chunk = ChunkLen;
        for (;;) {
            chunks = CrcChunks(ranges, chunk);
            const uint64_t top = uint64_t{results} + 4 + 4 * chunks.size() + StackBytes;
            if (top <= family.ramEnd) break;
            if (chunk >= MaxChunkLen) {
                why = TCrcFallback::NoRoom;
                text = Tr("zu wenig RAM");
                return false;
            }
            chunk *= 2;
        }
        const uint32_t stack =
            (results + 4 + 4 * static_cast<uint32_t>(chunks.size()) + StackBytes) & ~7u;
        std::random_device random;
        const uint32_t nonce = random();
        std::vector<uint8_t> blob(ChipCrcCode, ChipCrcCode + ChipCrcCodeSize);
        blob.resize(results + 4 - base, 0);
        PutWord(blob, 0, stack);
        PutWord(blob, 4, base + 8 + 1);  // Thumb code follows the two words
        const uint32_t p = params - base;
        PutWord(blob, p + 0, family.sysmem);
        PutWord(blob, p + 4, chunk);
        PutWord(blob, p + 8, static_cast<uint32_t>(ranges.size()));
        PutWord(blob, p + 12, results);
        PutWord(blob, p + 16, nonce);
        for (size_t i = 0; i < ranges.size(); ++i) {
            PutWord(blob, p + 20 + 8 * i, Ini.Flash + ranges[i].offset);
            PutWord(blob, p + 24 + 8 * i, ranges[i].len);
        }
        // The done word stays 0 until the routine has written every result.
        for (uint32_t s = 0; s < blob.size(); s += BlockLen) {
            const uint32_t n = std::min<uint32_t>(BlockLen, static_cast<uint32_t>(blob.size()) - s);
            if (!CmdWriteMemoryAt(port_, base + s, blob.data() + s, static_cast<int>(n))) {
                why = TCrcFallback::LoadFailed;
                text = Tr("Routine nicht geladen");
                synchronised = false;
                return false;
            }
        }
        status_.SetText(Tr("Prüfsumme auf dem Chip.."));
        status_.Repaint();
        if (!CmdGo(port_, base)) {
            why = TCrcFallback::GoRefused;
            text = Tr("Go abgelehnt");
            synchronised = false;
            return false;
        }
        synchronised = false;
        uint64_t bytes = 0;
        for (const TCrcChunk& c : chunks) bytes += c.len;
        const uint32_t waitMs =
            CrcRunMs(bytes, static_cast<uint32_t>(chunks.size()), family.clockMHz);
        const uint32_t start = GetTickCount();
        for (uint32_t passed = 0; passed < waitMs; passed = GetTickCount() - start) {
            if (CancelRequested()) {
                why = TCrcFallback::NoAnswer;
                text = Tr("abgebrochen");
                return false;
            }
            Sleep(std::min<uint32_t>(waitMs - passed, 50));
        }
        if (!SyncBootloader(port_, IniLines())) {
            why = TCrcFallback::NoAnswer;
            text = Tr("keine Antwort nach der Routine");
            return false;
        }
        synchronised = true;
        std::vector<uint8_t> got;
        const uint32_t want = 4 + 4 * static_cast<uint32_t>(chunks.size());
        if (!ReadChip(port_, results, want, got) || got.size() != want ||
            GetWord(got.data()) != ~nonce) {
            why = TCrcFallback::BadResult;
            text = Tr("Ergebnis fehlt");
            return false;
        }
        crcs.clear();
        for (size_t i = 0; i < chunks.size(); ++i) crcs.push_back(GetWord(got.data() + 4 + 4 * i));
        return true;
    }

  private:
    TComPort& port_;
    IStatusBar& status_;
};

}  // namespace

bool CrcFamilyOf(uint32_t pid, TCrcFamily& family) {
    for (const TFamilyRow& row : Families) {
        if (row.pid == pid) {
            family = row.family;
            return true;
        }
    }
    return false;
}

uint32_t Crc32(const uint8_t* data, uint32_t len) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, len));
}

uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, uint32_t len) {
    return static_cast<uint32_t>(crc32(crc, data, len));
}

std::vector<TCrcChunk> CrcRanges(uint32_t end, bool onlyUsed, uint32_t first) {
    std::vector<TCrcChunk> ranges;
    ForEachImageBlock(first, end, onlyUsed, [&](uint32_t s, uint32_t n) {
        if (!ranges.empty() && ranges.back().offset + ranges.back().len == s)
            ranges.back().len += n;
        else
            ranges.push_back({s, n});
    });
    return ranges;
}

std::vector<TCrcChunk> CrcChunks(const std::vector<TCrcChunk>& ranges, uint32_t chunk) {
    std::vector<TCrcChunk> chunks;
    for (const TCrcChunk& r : ranges)
        for (uint32_t s = 0; s < r.len; s += chunk)
            chunks.push_back({r.offset + s, std::min(chunk, r.len - s)});
    return chunks;
}

uint32_t CrcRunMs(uint64_t bytes, uint32_t chunks, uint32_t clockMHz) {
    const uint64_t cycles = bytes * CyclesPerByte + uint64_t{chunks} * CyclesPerChunk + 1000;
    const uint64_t ms = (cycles + clockMHz * 1000 - 1) / (clockMHz * 1000ull);
    // A quarter on top, and the bootloader's own start.
    return static_cast<uint32_t>(ms + ms / 4 + 20);
}

void VerifyImageOnChip(TComPort& port, IStatusBar& status, std::string& Result,
                       const TBlockOptions& options, TPhaseClock* run) {
    TRunRef r(run);
    r.clock.Enter(TPhase::Verify);
    const uint32_t end = UsedRange(N_("nichts zu verifizieren"), Result, r.o);
    if (end == 0) return;
    r.o.verifiedBy = TVerifyWay::Crc;
    r.o.crcFallback = TCrcFallback::None;
    r.o.bytesDone = 0;
    const std::vector<TCrcChunk> ranges = CrcRanges(end, options.onlyUsed, options.first);
    std::vector<TCrcChunk> chunks;
    std::vector<uint32_t> crcs;
    TCrcFallback why = TCrcFallback::None;
    std::string text;
    bool synchronised = true;
    TChipCrc chip(port, status);
    if (!chip.Run(ranges, chunks, crcs, why, text, synchronised)) {
        ReadBase = Ini.Flash;
        if (CancelRequested() && Cancelled(status, 0, Result, &r.o)) return;
        // One line says why; the read-back then proves the flash as it always does.
        status.SetText(TrF("Prüfsumme nicht möglich: {0}, lese zurück", text));
        status.Repaint();
        if (!synchronised && !SyncBootloader(port, IniLines()) &&
            !SyncBootloader(port, IniLines())) {
            Result = Tr("keine Verbindung.");
            status.SetText(Result);
            r.o.Fail(TCause::NoSync);
            r.o.crcFallback = why;
            return;
        }
        VerifyImage(port, status, Result, options, &r.clock);
        r.o.crcFallback = why;
        return;
    }
    ReadBase = Ini.Flash;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const TCrcChunk& c = chunks[i];
        if (crcs[i] != Crc32(ImageBuf + c.offset, c.len)) {
            // The chunk read back names the first byte that differs; a chunk that reads back
            // equal is proven by that.
            const uint32_t to = c.offset + c.len;
            const TBlockPass pass{.from = c.offset,
                                  .to = to,
                                  .cut = to,
                                  .stopOnCancel = false,
                                  .progress = false,
                                  .label = N_("vergleiche ${0}")};
            if (!ReadBackAndCompare(port, status, pass, false, Result, r.o)) return;
        }
        r.o.bytesDone += c.len;
    }
    status.ProgressDone();
    MessageBeep(MB_OK);
    Result = TrF("..ende, verifiziert bis ${0}", Hex8(end - 1));
}
