// Flash geometry of the STM32F families.
#include "procedures/FlashLayout.h"

namespace {

// Page flash: STM32F0, F1 and F3 pages are 1 or 2 KiB (RM0091, RM0008, RM0316, RM0313). A page
// size outside 1 to 4 KiB means the settings do not describe the chip (the start-up default of
// one page of 256 KiB, say), and nothing is erased page by page on such a guess.
constexpr uint32_t MinPageSize = 1024;
constexpr uint32_t MaxPageSize = 4096;

// Sector flash: four sectors of the smallest size, one of four times and then sectors of
// eight times that size per bank. The smallest sector is 16 KiB on F2, F4 and F72x/F73x
// (RM0033, RM0090, RM0431) and 32 KiB on F74x/F75x and F76x/F77x (RM0385, RM0410).
constexpr uint32_t SmallSectorSizes[] = {16 * 1024, 32 * 1024};
constexpr int SmallSectors = 4;

// No STM32F flash has more erase units than the 2 MiB image buffer holds pages of 1 KiB; a
// larger count comes from a damaged setting.
constexpr int32_t MaxUnits = 2048;

uint32_t SectorSize(uint32_t first, int i) {
    if (i < SmallSectors) return first;
    if (i == SmallSectors) return 4 * first;
    return 8 * first;
}

// Bytes of the first `count` sectors of one bank.
uint64_t BankBytes(uint32_t first, int count) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += SectorSize(first, i);
    return sum;
}

void AppendBank(std::vector<TEraseUnit>& units, uint32_t first, int count) {
    uint32_t offset = units.empty() ? 0 : units.back().offset + units.back().size;
    for (int i = 0; i < count; ++i) {
        units.push_back({offset, SectorSize(first, i)});
        offset += SectorSize(first, i);
    }
}

bool IsPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

uint32_t FlashSizeRegister(uint32_t pid) {
    switch (pid) {
        // F0 (RM0091) and F3 (RM0316, RM0313, RM0364, RM0365): "Flash size data register".
        case 0x440:
        case 0x442:
        case 0x444:
        case 0x445:
        case 0x448:
        case 0x422:
        case 0x432:
        case 0x438:
        case 0x439:
        case 0x446:
            return 0x1FFFF7CC;
        // F1 low, medium, high, XL density, connectivity and value lines (RM0008, RM0041).
        case 0x410:
        case 0x412:
        case 0x414:
        case 0x418:
        case 0x420:
        case 0x428:
        case 0x430:
            return 0x1FFFF7E0;
        // F2 (RM0033) and F4 (RM0090, RM0368, RM0383, RM0390, RM0401, RM0402, RM0430, RM0386).
        case 0x411:
        case 0x413:
        case 0x419:
        case 0x421:
        case 0x423:
        case 0x431:
        case 0x433:
        case 0x434:
        case 0x441:
        case 0x458:
        case 0x463:
            return 0x1FFF7A22;
        // F74x/F75x (RM0385) and F76x/F77x (RM0410).
        case 0x449:
        case 0x451:
            return 0x1FF0F442;
        // F72x/F73x (RM0431).
        case 0x452:
            return 0x1FF07A22;
        default:
            return 0;
    }
}

uint32_t UniqueIdRegister(uint32_t pid) {
    // The unique ID lies a fixed distance from the flash-size register in every family:
    // F0 and F3 at 0x1FFFF7AC (RM0091, RM0316), F1 at 0x1FFFF7E8 (RM0008), F2 and F4 at
    // 0x1FFF7A10 (RM0033, RM0090), F74x to F77x at 0x1FF0F420 (RM0385, RM0410), F72x/F73x at
    // 0x1FF07A10 (RM0431).
    switch (FlashSizeRegister(pid)) {
        case 0x1FFFF7CC:
            return 0x1FFFF7AC;
        case 0x1FFFF7E0:
            return 0x1FFFF7E8;
        case 0x1FFF7A22:
            return 0x1FFF7A10;
        case 0x1FF0F442:
            return 0x1FF0F420;
        case 0x1FF07A22:
            return 0x1FF07A10;
        default:
            return 0;
    }
}

std::vector<TEraseUnit> EraseUnits(uint32_t flashLen, int32_t unitCount, char unitType) {
    std::vector<TEraseUnit> units;
    if (unitCount <= 0 || unitCount > MaxUnits) return units;
    const uint64_t bytes = (uint64_t{flashLen} + 1023) / 1024 * 1024;
    const auto n = static_cast<uint32_t>(unitCount);
    if (unitType == 'P') {
        if (bytes == 0 || bytes % n != 0) return units;
        const uint64_t page = bytes / n;
        if (page < MinPageSize || page > MaxPageSize || !IsPowerOfTwo(static_cast<uint32_t>(page)))
            return units;
        for (uint32_t i = 0; i < n; ++i)
            units.push_back({static_cast<uint32_t>(i * page), static_cast<uint32_t>(page)});
        return units;
    }
    if (unitType != 'S') return units;
    for (uint32_t first : SmallSectorSizes) {
        if (BankBytes(first, unitCount) == bytes) {
            AppendBank(units, first, unitCount);
            return units;
        }
        if (n % 2 == 0 && 2 * BankBytes(first, unitCount / 2) == bytes) {
            AppendBank(units, first, unitCount / 2);
            AppendBank(units, first, unitCount / 2);
            return units;
        }
    }
    return units;
}

int32_t UnitCountForSize(const TTargetRec& entry, uint32_t sizeBytes) {
    const uint32_t first = entry.SecLen;
    if (first == 0 || sizeBytes == 0 || entry.PageNum <= 0 || entry.PageNum > MaxUnits)
        return entry.PageNum;
    if (entry.PageTyp == 'P') return static_cast<int32_t>((sizeBytes + first - 1) / first);
    if (entry.PageTyp != 'S') return entry.PageNum;
    // The entry's own layout says whether the family has two banks; a smaller member whose
    // flash fits into one bank has one (the 512 KiB and 1 MiB parts of the F42x/F43x).
    const uint64_t entryBytes = uint64_t{entry.FlEnde - entry.Flash} + 1;
    const int half = entry.PageNum / 2;
    const bool dual = BankBytes(first, entry.PageNum) != entryBytes && entry.PageNum % 2 == 0 &&
                      2 * BankBytes(first, half) == entryBytes &&
                      sizeBytes > BankBytes(first, half);
    const uint64_t bank = dual ? sizeBytes / 2 : sizeBytes;
    int count = 0;
    for (uint64_t sum = 0; sum < bank; ++count) sum += SectorSize(first, count);
    return dual ? 2 * count : count;
}
