// Verify by CRC on the chip: a small routine, loaded into RAM with Write Memory and started
// with Go, computes the CRC-32 of every chunk of the programmed ranges and returns into the
// bootloader; the host reads the results and compares them with the image's CRCs. Only the
// results and any chunk that differs cross the line, instead of the whole flash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "procedures/Algorithmen.h"
#include "protocol/LoLevel.h"
#include "protocol/Outcome.h"

// The routine (procedures/crc/ChipCrc.S, made by scripts/make-chip-crc.sh): two words for the
// stack pointer and entry, the code, and then the place of its parameter block.
extern const uint8_t ChipCrcCode[];
extern const uint32_t ChipCrcCodeSize;

// What the routine needs to know of a family: RAM the bootloader leaves alone (AN2606 lists
// what each family's bootloader uses; the end is that of the smallest member), where its
// system memory starts (the bootloader's vector table) and the clock it starts from after a
// reset, which bounds how long the routine runs.
struct TCrcFamily {
    uint32_t ramFree = 0;  // first byte above the bootloader's RAM
    uint32_t ramEnd = 0;   // one past the last RAM byte of the family's smallest member
    uint32_t sysmem = 0;
    uint32_t clockMHz = 0;
};

// False when the product ID belongs to no family whose layout is known here.
bool CrcFamilyOf(uint32_t pid, TCrcFamily& family);

// Shared with the other code that runs in RAM (turbo): the product ID from Get ID's reply
// (ACK, N, ID bytes, ACK), false when it has none; whether Get's reply (ACK, N, version, N
// commands, ACK) lists the command; `len` bytes at the chip address read into `out` in
// blocks, false when a read fails.
bool ProductId(const std::string& reply, uint32_t& pid);
bool Lists(const std::string& reply, TCmd command);
bool ReadChip(TComPort& port, uint32_t address, uint32_t len, std::vector<uint8_t>& out);

// zlib's crc32 of `len` bytes.
uint32_t Crc32(const uint8_t* data, uint32_t len);
// The CRC-32 of what `crc` covered followed by `data` (0: nothing before).
uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, uint32_t len);

// One chunk the routine checks: offset from the flash start and length.
struct TCrcChunk {
    uint32_t offset;
    uint32_t len;
};

// The ranges of ImageBuf below `end` that a verify checks (all of it, or with `onlyUsed` only
// the blocks that hold data, joined where they touch) as offset and length.
std::vector<TCrcChunk> CrcRanges(uint32_t end, bool onlyUsed, uint32_t first = 0);
// The chunks of those ranges, `chunk` bytes each (the last one of a range shorter).
std::vector<TCrcChunk> CrcChunks(const std::vector<TCrcChunk>& ranges, uint32_t chunk);

// The longest the routine may run for `bytes` in `chunks` at `clockMHz`, with a margin, in ms.
uint32_t CrcRunMs(uint64_t bytes, uint32_t chunks, uint32_t clockMHz);

// VerifyImage by CRC on the chip, with its texts and outcome: "..ende, verifiziert bis $…"
// when every chunk's CRC matched (or a chunk whose CRC differed read back equal), else the
// verify text of the first differing byte, which is read back to name it. When the chip
// cannot run the routine (see TCrcFallback) it shows one line why and verifies by reading
// back. The chip must be synchronised in its bootloader, as for VerifyImage.
void VerifyImageOnChip(TComPort& port, IStatusBar& status, std::string& Result,
                       const TBlockOptions& options = {}, TPhaseClock* run = nullptr);
