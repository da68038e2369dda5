// Flash geometry of the STM32F families: where a chip tells its flash size, and which pages or
// sectors the erase commands address.
#pragma once

#include <cstdint>
#include <vector>

#include "files/Inifile.h"

// One page or sector; its number on the wire is its index in the list.
struct TEraseUnit {
    uint32_t offset;  // from the flash start
    uint32_t size;
};

// Chip address of the 16-bit flash-size register (size in KiB) of a product ID; 0 when the
// product ID belongs to no family known here.
uint32_t FlashSizeRegister(uint32_t pid);

// Length of the unique device ID: 96 bits.
constexpr uint32_t UniqueIdBytes = 12;
// Chip address of the 96-bit unique device ID of a product ID (three 32-bit words, lowest
// first); 0 when the family is not known here.
uint32_t UniqueIdRegister(uint32_t pid);

// Pages or sectors of a flash of `flashLen` bytes (rounded up to whole KiB, since the chip
// setup stores one less than the byte count) with `unitCount` units of type `unitType`.
// Page flash ('P'): equal pages of 1 to 4 KiB. Sector flash ('S'): the F2/F4/F7 sequence of
// four small sectors, one of four times their size, then sectors of eight times their size,
// in one bank or in two equal banks. Empty when the settings describe no such layout.
std::vector<TEraseUnit> EraseUnits(uint32_t flashLen, int32_t unitCount, char unitType);

// The catalog entry as a layout: its flash, page count and type, with the first unit's size
// from SecLen. Used to correct the page count when a chip reports a smaller size than the
// entry: the units of the same family that cover `sizeBytes`, or the entry's own count when
// the family's layout is not known.
int32_t UnitCountForSize(const TTargetRec& entry, uint32_t sizeBytes);
