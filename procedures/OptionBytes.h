// The option bytes of the STM32F families: where they lie, how the read protection level, the
// write protection and the user bits are coded in them, and the decoded state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One family's layout (from its reference manual).
struct TOptionLayout {
    const char* family = nullptr;  // "F0", "F1", "F3", "F2/F4", "F7"; nullptr: not known
    uint32_t address = 0;          // first option byte
    uint32_t length = 0;           // bytes read
    uint32_t bank2 = 0;            // second bank's option bytes (2 MiB F42x/F43x, F469/F479)
    uint32_t rdpIndex = 0;         // byte that holds RDP
    // RDP values: level 0; level 2 (0: the family has no level 2). Any other value is level 1.
    uint8_t rdpLevel0 = 0;
    uint8_t rdpLevel2 = 0;
    uint32_t userIndex = 0;  // byte that holds the user bits
    uint32_t wrpIndex = 0;   // first byte of the write protection bits (0 = protected)
    // Page flash: WRP bytes stand at every other byte (each is followed by its complement).
    bool complements = false;
    bool sectors = false;  // a write protection bit per sector, else per group of pages
    bool Known() const { return family != nullptr; }
};

// The layout of a product ID's family (Known() false for an ID of no family known here).
TOptionLayout OptionLayoutFor(uint32_t pid);

// A write protection group (page flash: a WRP bit's pages) or sector, as chip addresses.
struct TWrpGroup {
    int number = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};

// The groups of a flash of `flashBytes` bytes from `flash` for the product ID's family; empty
// when the family or its layout for that size is not known.
std::vector<TWrpGroup> WrpGroups(uint32_t pid, uint32_t flash, uint32_t flashBytes);

// A user option bit (or field) by its reference-manual name, with its value and meaning.
struct TUserBit {
    std::string name;     // "WDG_SW", "nRST_STOP", "BOR_LEV", ...
    int value = 0;        // the bit (BOR_LEV: 0-3)
    std::string meaning;  // in the current language: "Watchdog per Software"
};

// What the option bytes say.
struct TProtectionState {
    std::string family;
    uint32_t pid = 0;
    // The option bytes could be read. A chip at read protection level 1 refuses Read Memory,
    // so then only `rdp` is known (1).
    bool readable = false;
    int rdp = 0;                    // 0, 1 or 2
    std::vector<TWrpGroup> groups;  // every group of the flash
    std::vector<int> wrp;           // the protected ones, ascending
    std::vector<TUserBit> user;
    std::vector<uint8_t> raw;  // the bytes read (bank 2's follow bank 1's on 2 MiB parts)

    bool WriteProtected() const { return !wrp.empty(); }
    // German lines for the window's list and the command line's output.
    std::vector<std::string> Lines() const;
    // "Leseschutz aus, Schreibschutz keiner" (or "Gruppen 0, 2-3").
    std::string Summary() const;
};

// Decodes the bytes of `layout` (`raw`: `layout.length` bytes, then bank 2's when there is
// one) into `state`, with the groups of the given flash; false when `raw` is too short.
bool DecodeOptionBytes(const TOptionLayout& layout, const std::vector<uint8_t>& raw,
                       std::vector<TWrpGroup> groups, TProtectionState& state);

// "0, 2-3": group numbers with runs joined.
std::string GroupListText(const std::vector<int>& groups);
// Parses "0,2-3" or "all" (every group of `count`); false with `why` for bad syntax or a
// number not below `count` (count < 0: not checked).
bool ParseGroupList(const std::string& text, int count, std::vector<int>& groups, std::string& why);
