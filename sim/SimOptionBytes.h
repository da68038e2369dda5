// The option bytes of the virtual chip, in one of two layouts:
//
//   F1 (STM32F0/F1/F3, RM0008): 16 bytes at 0x1FFFF800, each byte followed by its complement:
//   RDP, USER, Data0, Data1, WRP0..WRP3. RDP 0xA5 is "no read protection", any other value
//   level 1. WRP bit i (0 = protected) covers 4 KiB of flash from offset i * 4 KiB; bit 31
//   covers everything from 124 KiB on.
//
//   F4 (STM32F2/F4, RM0090): 16 bytes at 0x1FFFC000: USER (BOR_LEV bits 3:2, WDG_SW bit 5,
//   nRST_STOP bit 6, nRST_STDBY bit 7), RDP (0xAA level 0, 0xCC level 2, others level 1), six
//   reserved bytes, nWRP bits 11:0 (0 = sector protected), six reserved bytes.
//
// The bootloader changes them through Readout Protect and Unprotect, Write Protect (a list of
// group or sector codes: it replaces the protected set), Write Unprotect and Write Memory into
// the option area; after each the chip resets itself.
#pragma once

#include <cstdint>
#include <vector>

class TSimOptionBytes {
  public:
    enum class TLayout { F1, F4 };

    TSimOptionBytes(TLayout layout, bool readProtected, bool allWriteProtected);

    TLayout Layout() const { return layout_; }
    uint32_t Address() const { return layout_ == TLayout::F1 ? 0x1FFFF800 : 0x1FFFC000; }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    uint8_t Byte(uint32_t i) const { return i < bytes_.size() ? bytes_[i] : 0xFF; }

    // 0, 1 or 2 (level 2 only in the F4 layout: the bootloader is then gone for good).
    int ReadLevel() const;
    // The write-protection group (F1) or sector (F4) that holds flash offset `offset`, given
    // the sector list of sector flash (`sectorStarts`, empty for page flash).
    int GroupOf(uint32_t offset, const std::vector<uint32_t>& sectorStarts) const;
    bool GroupProtected(int group) const;
    bool AnyProtected() const;

    void ReadoutProtect();
    // Level 1 to 0; the F1 layout's other bytes are erased with it, as the chip does.
    void ReadoutUnprotect();
    // Protects exactly the listed groups; codes beyond the layout's groups are ignored, as
    // the bootloader does not check them.
    void WriteProtect(const std::vector<uint8_t>& codes);
    void WriteUnprotect();
    // Write Memory into the option area from byte `offset`: F1 takes the value bytes (even
    // offsets) and makes their complements; F4 takes USER, RDP and nWRP. False when the range
    // lies outside the area.
    bool Write(uint32_t offset, const std::vector<uint8_t>& data);

  private:
    int Groups() const { return layout_ == TLayout::F1 ? 32 : 12; }
    void SetF1(uint32_t index, uint8_t value);

    TLayout layout_;
    std::vector<uint8_t> bytes_;
};
