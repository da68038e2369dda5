// Whole-chip procedures built from the bootloader commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "procedures/Blocks.h"
#include "protocol/Outcome.h"
#include "protocol/Reply.h"

// The final text of a sequence: the outcome keeps it, the status bar shows it.
void ShowFinal(IStatusBar& status, TOutcome& o, const std::string& text);

// The text of an operation stopped by a cancel request before the block at `offset`.
std::string CancelText(uint32_t offset);
// True when a cancel request is pending: the bar goes, Result says where the operation
// stopped, and the outcome (when given) is cancelled there. Called at every block boundary
// and after a failed block.
bool Cancelled(IStatusBar& status, uint32_t offset, std::string& Result,
               TOutcome* outcome = nullptr);
// Compares ReadBuf with ImageBuf at offsets s to s + n - 1. At the first difference: the bar
// goes, Result gets the verify text ("Fehler bei … ist: … soll: …"), the outcome the address
// and both bytes, a warning beep sounds, and the answer is false.
bool SameAsImage(uint32_t s, uint32_t n, IStatusBar& status, std::string& Result, TOutcome& o);
// The verify's read-back of the blocks `pass` names: each is read into ReadBuf at ReadBase and
// compared with ImageBuf (SameAsImage). False with Result and the outcome set when a cancel
// request stopped it, a read failed ("Fehler bei $" and the block's offset) or a byte differs;
// `countBytes` adds each block compared to the outcome's bytes.
bool ReadBackAndCompare(TComPort& port, IStatusBar& status, const TBlockPass& pass, bool countBytes,
                        std::string& Result, TOutcome& o);
// The start of program and verify: Result gets the empty image's text, and the answer is
// UsedEnd(); 0 (the outcome failed as ImageEmpty) when the image is empty.
uint32_t UsedRange(const char* emptyText, std::string& Result, TOutcome& o);

// Every procedure below fills, where `run` is given, the outcome that `run` keeps: the cause
// of a failure, its offset and bytes, the bytes done, and the phases it ran through. The
// result text is the one the window shows; nothing decides by it.

// How ProgramImage and VerifyImage walk the image's blocks.
struct TBlockOptions {
    // Blocks that hold nothing but 0xFF are neither written nor read back; the texts stay the
    // same and show the offsets of the blocks that are.
    bool onlyUsed = false;
    // How often a block whose write (or read) failed is tried again, each time after a new
    // synchronisation; 0 stops at the first failed block.
    int retries = 0;
    // Offset of the first block (a multiple of 4): a binary image placed at an address
    // ("ab Adresse") is written and verified from there, and what lies below it on the chip
    // is neither overwritten nor compared.
    uint32_t first = 0;
};

// The pass over the image's used range up to `end` that program and verify make.
TBlockPass ImagePass(uint32_t end, const TBlockOptions& options, const char* label);

void ProgramImage(TComPort& port, IStatusBar& status, std::string& Result,
                  const TBlockOptions& options = {}, TPhaseClock* run = nullptr);
void VerifyImage(TComPort& port, IStatusBar& status, std::string& Result,
                 const TBlockOptions& options = {}, TPhaseClock* run = nullptr);
void EraseChip(TComPort& port, int mode, int pages, IStatusBar& status, std::string& Result,
               TPhaseClock* run = nullptr);
// EraseChip for "nur benutzte Blöcke": the same connection, command choice, protection
// removal and texts, but only the pages or sectors of Ini's flash layout that hold image data
// are erased. When the layout is not known (or a used block lies outside it, or Erase cannot
// name a page) the whole flash is erased, as in EraseChip's bulk modes.
void EraseImageUnits(TComPort& port, int mode, IStatusBar& status, std::string& Result,
                     TPhaseClock* run = nullptr);
// Page or sector numbers that EraseImageUnits erases for ImageBuf and Ini's layout; false
// when the layout is not known or a used block lies outside it.
bool UsedEraseUnits(std::vector<uint16_t>& units);
void BlankCheck(TComPort& port, IStatusBar& status, std::string& Result,
                TPhaseClock* run = nullptr);
// Synchronises again after a protection command (the chip has reset itself): up to 4 calls
// of SyncBootloader, stopping at the first success; the last one's reply.
TSyncReply ResyncAfterReset(TComPort& port);
// End of the used part of ImageBuf: one past the last byte that is not 0xFF, rounded up to a
// multiple of 4 (Write Memory takes only such lengths). 0 when the image is empty.
uint32_t UsedEnd();
