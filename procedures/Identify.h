// Chip identification ("Teste Verbindung + Chip") without a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "protocol/Outcome.h"

struct TIdentifyResult {
    std::vector<std::string> lines;  // LiBox lines, in order
    bool getAck = false;             // the bootloader answered Get with an ACK
    // Get, Get Version and Get ID each brought a whole reply: an ACK, the bytes the reply
    // announces and the closing ACK.
    bool complete = false;
    int match = -1;  // index of the matching catalog entry, or -1
    // Ok when `complete`; else the cause (NoSync, Silent for a reply that did not come, Nack,
    // BadReply for one cut short or malformed) with the phase and its times.
    TOutcome outcome;
    // Which reply was missing or malformed and how, in English for the front ends ("Get ID:
    // cut short, 3 of 5 bytes"); empty when all were whole.
    std::string fault;
    bool hasId = false;  // the product ID below came in a reply long enough to hold it
    uint16_t id = 0;
    // The matching entry's size differs from the chip's flash-size register, and Ini took the
    // register's size (and the page count for it) instead of the entry's.
    bool sizeFromChip = false;
    // The bootloader version byte of the Get reply (0x22: 2.2); -1 when the reply held none.
    int version = -1;
    // The flash-size register in KiB; 0 when the family has none or it could not be read.
    uint32_t sizeK = 0;
    // The chip's 96-bit unique device ID, read at its family's address: 24 upper-case hex
    // digits, the bytes in address order; empty when the family is unknown or the chip refused
    // the read (read protection).
    std::string uniqueId;
};

// Opens the port, synchronises, asks Get, Get Version and Get ID, reads the flash-size register
// of the family (one more list line after "Chip ID: "), leaves the status text in `status`,
// and on a catalog match takes the entry into Ini and beeps MB_OK: the entry of the size the
// chip reports, else the first with its product ID (with the size read, when there is one). The
// caller selects the chip-list item and shows the chip info.
TIdentifyResult IdentifyChip(TComPort& port, IStatusBar& status);

// What a command that needs the flash size learns from the chip before it starts: the
// synchronisation, Get ID and the flash-size register, as the identification asks them (without
// its command list, pause and beep). A port the command opened already is not opened again.
struct TChipFacts {
    bool synced = false;  // false: the synchronisation failed
    bool hasId = false;   // Get ID brought a whole reply with a product ID
    // Without one: why (Silent, Nack, BadReply) and what came, in English ("Get ID: the count
    // byte is 79, not 01 (79 79 01 04 10 79)").
    TCause cause = TCause::None;
    std::string fault;
    uint32_t pid = 0;
    uint32_t sizeK = 0;    // the flash-size register in KiB; 0 when unknown or unreadable
    std::string uniqueId;  // as TIdentifyResult::uniqueId
};
// What QueryChip asks after the synchronisation: Get ID, the flash-size register and the unique
// ID; or Get ID alone (an erase checks only that the chip is the one named).
enum class TChipQuery { Full, ProductId };
TChipFacts QueryChip(TComPort& port, TChipQuery what = TChipQuery::Full);

// Reads the 96-bit unique device ID of a chip of product ID `pid` (synchronised in its
// bootloader): 24 upper-case hex digits, bytes in address order; empty when the family is not
// known or the read failed. ReadBase and the read buffer are left as they were.
std::string ReadUniqueId(TComPort& port, uint32_t pid);

// Takes the catalog entry of a product ID into Ini as the identification does: the entry of the
// size the chip reports, else the first with the ID, its size and page count corrected to the
// size read (when there is one). Returns the entry's index, -1 when the catalog has none;
// `sizeFromChip` tells whether the size read replaced the entry's.
int TakeIdentifiedEntry(uint32_t pid, uint32_t sizeK, bool* sizeFromChip = nullptr);
