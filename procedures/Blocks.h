// The one pass over 256-byte blocks that program, verify, the blank check, the CRC read-back
// and the read-out share: its range, the used-blocks rule and the retry policy. A pass names
// what it does with a block (a transfer and a check); the loop is this one.
#pragma once

#include <cstdint>
#include <functional>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "protocol/Reply.h"

// The most that one Write Memory or Read Memory command carries.
constexpr uint32_t BlockLen = 256;

// Whether ImageBuf holds nothing but 0xFF from `start` for `len` bytes (nothing to write there).
bool BlankInImage(uint32_t start, uint32_t len);

// Calls `block(s, n)` for the blocks from offset `from` on while s < `to`, each n = 256 bytes or
// what is left before `to`; with `onlyUsed`, not for the blocks that BlankInImage finds empty.
void ForEachImageBlock(uint32_t from, uint32_t to, bool onlyUsed,
                       const std::function<void(uint32_t s, uint32_t n)>& block);

struct TBlockPass {
    // Blocks start at `from`, `from` + 256, ... while below `to`; a block ends at `cut` at the
    // latest (`to` for the passes over the image, a buffer's end for those that read whole
    // blocks).
    uint32_t from = 0;
    uint32_t to = 0;
    uint32_t cut = 0;
    // Blocks of the image that hold nothing but 0xFF are left out.
    bool onlyUsed = false;
    // A failed transfer is tried again this often, each time after a new synchronisation.
    int retries = 0;
    // A transfer the bootloader refused (NACK) is tried again at most this often (-1: as
    // `retries`): a write to flash that is not erased is refused every time.
    int refusedRetries = -1;
    // A pending cancel request ends the pass before the next block.
    bool stopOnCancel = true;
    // The progress bar follows the blocks (offsets from `from` to `to`).
    bool progress = true;
    // The block's progress text: `label` (marked with N_) with the offset, or the chip address
    // `base` + offset, as its {0}.
    const char* label = "";
    bool labelAddress = false;
    uint32_t base = 0;
};

// How a pass ended: it covered its range (Done, `at` the first block start not below `to`); a
// cancel request stopped it before the block at `at` or after that block's failed transfer;
// a transfer failed (Failed: `reply` the last one, `cause` why, NoSync when a retry found no
// chip); or the check of the block at `at` stopped it (Stopped; the check has reported why).
struct TBlockEnd {
    enum class How { Done, Cancelled, Failed, Stopped };
    How how = How::Done;
    uint32_t at = 0;
    TReply reply;
    TCause cause = TCause::None;
};

// The pass: for each block, the progress text, `transfer(s, n)` (with the retries), then
// `check(s, n)` (false stops the pass), then the progress bar.
TBlockEnd ForEachBlock(TComPort& port, IStatusBar& status, const TBlockPass& pass,
                       const std::function<TReply(uint32_t s, uint32_t n)>& transfer,
                       const std::function<bool(uint32_t s, uint32_t n)>& check);
