/*
 * Holds the 16 option bytes of a virtual STM32 and derives read and write protection from them on
 * each query. Changes to the F1 layout go through SetF1, which keeps every value paired with its
 * complement; the F4 layout is written directly. In both layouts a cleared write-protection bit
 * means protected. A caller that keeps its own copy of the protection must fetch it again after a
 * change.
 */
#include "sim/SimOptionBytes.h"

#include <algorithm>

namespace {

// F1 byte offsets of the values (each followed by its complement).
constexpr uint32_t F1Rdp = 0, F1User = 2, F1Wrp0 = 8;
constexpr uint8_t F1Unprotected = 0xA5;
// F4 byte offsets.
constexpr uint32_t F4User = 0, F4Rdp = 1, F4Wrp = 8;
constexpr uint8_t F4Level0 = 0xAA, F4Level2 = 0xCC;
// Write protection group of the F1 layout.
constexpr uint32_t F1GroupBytes = 4 * 1024;

}  // namespace

TSimOptionBytes::TSimOptionBytes(TLayout layout, bool readProtected, bool allWriteProtected)
    : layout_(layout), bytes_(16, 0xFF) {
    if (layout_ == TLayout::F1) {
        SetF1(F1Rdp, readProtected ? 0x00 : F1Unprotected);
        SetF1(F1User, 0xFF);
        SetF1(4, 0xFF);
        SetF1(6, 0xFF);
        for (uint32_t i = 0; i < 4; ++i) SetF1(F1Wrp0 + 2 * i, allWriteProtected ? 0x00 : 0xFF);
    } else {
        // BOR off, software watchdog, no reset on Stop or Standby.
        bytes_[F4User] = 0xEC;
        bytes_[F4Rdp] = readProtected ? 0x55 : F4Level0;
        bytes_[F4Wrp] = allWriteProtected ? 0x00 : 0xFF;
        // The layout has 12 sector bits, so the upper nibble stays zero; 0x0F leaves sectors 8 to
        // 11 unprotected.
        bytes_[F4Wrp + 1] = allWriteProtected ? 0x00 : 0x0F;
    }
}

void TSimOptionBytes::SetF1(uint32_t index, uint8_t value) {
    bytes_[index] = value;
    bytes_[index + 1] = static_cast<uint8_t>(~value);
}

int TSimOptionBytes::ReadLevel() const {
    if (layout_ == TLayout::F1) return bytes_[F1Rdp] == F1Unprotected ? 0 : 1;
    if (bytes_[F4Rdp] == F4Level0) return 0;
    return bytes_[F4Rdp] == F4Level2 ? 2 : 1;
}

// In F1, offset 0x5000 gives group 5, and 0x20000 would give 32 but is held at 31. In F4 the last
// start not above the offset wins, so the starts must ascend.
int TSimOptionBytes::GroupOf(uint32_t offset, const std::vector<uint32_t>& sectorStarts) const {
    if (layout_ == TLayout::F1)
        return static_cast<int>(std::min<uint32_t>(offset / F1GroupBytes, 31));
    int sector = 0;
    for (size_t i = 0; i < sectorStarts.size(); ++i)
        if (offset >= sectorStarts[i]) sector = static_cast<int>(i);
    return sector;
}

bool TSimOptionBytes::GroupProtected(int group) const {
    if (group < 0 || group >= Groups()) return false;
    const auto bit = static_cast<uint32_t>(group);
    // Group 10 is bit 2 of the value at byte 8 + 2 * 1 = 10; the step of 2 skips the complements.
    // In F4, sector 10 is bit 2 of byte 9.
    if (layout_ == TLayout::F1) return (bytes_[F1Wrp0 + 2 * (bit / 8)] >> (bit % 8) & 1) == 0;
    return (bytes_[F4Wrp + bit / 8] >> (bit % 8) & 1) == 0;
}

bool TSimOptionBytes::AnyProtected() const {
    for (int g = 0; g < Groups(); ++g)
        if (GroupProtected(g)) return true;
    return false;
}

void TSimOptionBytes::ReadoutProtect() {
    if (layout_ == TLayout::F1)
        SetF1(F1Rdp, 0x00);
    else
        bytes_[F4Rdp] = 0x55;
}

void TSimOptionBytes::ReadoutUnprotect() {
    if (layout_ == TLayout::F1) {
        std::fill(bytes_.begin(), bytes_.end(), 0xFF);
        for (uint32_t i = 0; i < 16; i += 2) SetF1(i, 0xFF);
        SetF1(F1Rdp, F1Unprotected);
    } else {
        bytes_[F4Rdp] = F4Level0;
    }
}

void TSimOptionBytes::WriteProtect(const std::vector<uint8_t>& codes) {
    // Clearing first makes the list replace the old set, so an empty list leaves nothing
    // protected.
    WriteUnprotect();
    for (uint8_t c : codes) {
        if (c >= Groups()) continue;
        // Code 10 gives mask 0xFB, which clears bit 2; a repeated code changes nothing more.
        const uint8_t mask = static_cast<uint8_t>(~(1u << (c % 8)));
        if (layout_ == TLayout::F1)
            SetF1(F1Wrp0 + 2 * (c / 8u), bytes_[F1Wrp0 + 2 * (c / 8u)] & mask);
        else
            bytes_[F4Wrp + c / 8u] &= mask;
    }
}

void TSimOptionBytes::WriteUnprotect() {
    if (layout_ == TLayout::F1) {
        for (uint32_t i = 0; i < 4; ++i) SetF1(F1Wrp0 + 2 * i, 0xFF);
    } else {
        bytes_[F4Wrp] = 0xFF;
        bytes_[F4Wrp + 1] = 0x0F;
    }
}

bool TSimOptionBytes::Write(uint32_t offset, const std::vector<uint8_t>& data) {
    // Subtracting after the offset test avoids a wrap; a refused range changes no byte.
    if (offset > bytes_.size() || data.size() > bytes_.size() - offset) return false;
    for (size_t k = 0; k < data.size(); ++k) {
        const uint32_t i = offset + static_cast<uint32_t>(k);
        if (layout_ == TLayout::F1) {
            // Writing A5 00 at offset 0 stores A5 5A, since the odd byte is derived and not taken
            // from the data.
            if (i % 2 == 0) SetF1(i, data[k]);
        } else if (i == F4User || i == F4Rdp || i == F4Wrp) {
            bytes_[i] = data[k];
        } else if (i == F4Wrp + 1) {
            bytes_[i] = data[k] & 0x0F;
        }
    }
    return true;
}
