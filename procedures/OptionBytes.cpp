// Option bytes of the STM32F families.
#include "procedures/OptionBytes.h"

#include <algorithm>
#include <cstdio>

#include "port/HexText.h"
#include "port/Lang.h"

namespace {

// ---- Layouts, one per family ----
//
// F0 (RM0091), F1 (RM0008), F3 (RM0316): 16 bytes at 0x1FFFF800, every byte followed by its
// complement: RDP, USER, Data0, Data1, WRP0, WRP1, WRP2, WRP3. F1 knows only "0xA5: no read
// protection"; F0 and F3 have level 0 = 0xAA and level 2 = 0xCC.
// F2 (RM0033), F4 (RM0090 and the smaller F4 manuals): at 0x1FFFC000 USER (byte 0) and RDP
// (byte 1), at 0x1FFFC008 nWRP bits 11:0 for sectors 0-11; the 2 MiB F42x/F43x and F469/F479
// keep nWRP of sectors 12-23 at 0x1FFEC008.
// F7 (RM0385, RM0410, RM0431): at 0x1FFF0000 USER (byte 0) and RDP (byte 1) followed by their
// complements, at 0x1FFF0008 nWRP bits 7:0, bits 11:8 in the low half of the next byte (F76x),
// BOOT_ADD0 and BOOT_ADD1 at 0x1FFF0010 and 0x1FFF0018.
//                       family   address     len bank2       rdp AA/A5 CC  user wrp  compl sect
const TOptionLayout F0 = {"F0", 0x1FFFF800, 16, 0, 0, 0xAA, 0xCC, 2, 8, true, false};
const TOptionLayout F1 = {"F1", 0x1FFFF800, 16, 0, 0, 0xA5, 0x00, 2, 8, true, false};
const TOptionLayout F3 = {"F3", 0x1FFFF800, 16, 0, 0, 0xAA, 0xCC, 2, 8, true, false};
const TOptionLayout F24 = {"F2/F4", 0x1FFFC000, 16, 0, 1, 0xAA, 0xCC, 0, 8, false, true};
const TOptionLayout F24Dual = {"F2/F4", 0x1FFFC000, 16, 0x1FFEC000, 1,   0xAA,
                               0xCC,    0,          8,  false,      true};
const TOptionLayout F7 = {"F7", 0x1FFF0000, 32, 0, 1, 0xAA, 0xCC, 0, 8, false, true};

// The page families' write protection groups: one WRP bit per 4 KiB (F1 low and medium
// density: 4 pages of 1 KiB; high density, connectivity and XL: 2 pages of 2 KiB; F3: 2 pages
// of 2 KiB). F1 and F3: the last bit, 31, covers everything from 124 KiB to the end. F0: the
// bits cover equal groups of at least 4 KiB (F09x: 8 KiB, 4 pages of 2 KiB).
constexpr uint32_t WrpGroupBytes = 4 * 1024;
constexpr int WrpBits = 32;

// Sectors of F2/F4 and F72x/F73x: 4 x 16 KiB, 64 KiB, then 128 KiB; F74x-F77x twice that.
// Dual-bank parts repeat the sequence for bank 2 (sectors 12-23).
constexpr uint32_t SmallSector = 16 * 1024;
constexpr int SectorsPerBank = 12;
constexpr uint32_t DualBankBytes = 2 * 1024 * 1024;

// A user bit: its place, and the meaning of 1 and of 0 (shown in the current language).
struct TUserBitDef {
    const char* name;
    int bit;
    const char* one;
    const char* zero;
};

const TUserBitDef F1User[] = {
    {"WDG_SW", 0, N_("Watchdog per Software"), N_("Watchdog per Hardware (immer an)")},
    {"nRST_STOP", 1, N_("kein Reset bei Stop"), N_("Reset bei Stop")},
    {"nRST_STDBY", 2, N_("kein Reset bei Standby"), N_("Reset bei Standby")},
};
const TUserBitDef F0User[] = {
    {"WDG_SW", 0, N_("Watchdog per Software"), N_("Watchdog per Hardware (immer an)")},
    {"nRST_STOP", 1, N_("kein Reset bei Stop"), N_("Reset bei Stop")},
    {"nRST_STDBY", 2, N_("kein Reset bei Standby"), N_("Reset bei Standby")},
    {"nBOOT1", 4, N_("BOOT0 startet den System-Speicher"), N_("BOOT0 startet das SRAM")},
    {"VDDA_MONITOR", 5, N_("VDDA-Überwachung an"), N_("VDDA-Überwachung aus")},
    {"RAM_PARITY_CHECK", 6, N_("RAM-Parität nicht geprüft"), N_("RAM-Parität geprüft")},
};
const TUserBitDef F3User[] = {
    {"WDG_SW", 0, N_("Watchdog per Software"), N_("Watchdog per Hardware (immer an)")},
    {"nRST_STOP", 1, N_("kein Reset bei Stop"), N_("Reset bei Stop")},
    {"nRST_STDBY", 2, N_("kein Reset bei Standby"), N_("Reset bei Standby")},
    {"nBOOT1", 4, N_("BOOT0 startet den System-Speicher"), N_("BOOT0 startet das SRAM")},
    {"VDDA_MONITOR", 5, N_("VDDA-Überwachung an"), N_("VDDA-Überwachung aus")},
    {"SRAM_PE", 6, N_("SRAM-Parität nicht geprüft"), N_("SRAM-Parität geprüft")},
};
const TUserBitDef F24User[] = {
    {"WDG_SW", 5, N_("Watchdog per Software"), N_("Watchdog per Hardware (immer an)")},
    {"nRST_STOP", 6, N_("kein Reset bei Stop"), N_("Reset bei Stop")},
    {"nRST_STDBY", 7, N_("kein Reset bei Standby"), N_("Reset bei Standby")},
};
const TUserBitDef F7User[] = {
    {"WWDG_SW", 4, N_("Fenster-Watchdog per Software"), N_("Fenster-Watchdog per Hardware")},
    {"IWDG_SW", 5, N_("Watchdog per Software"), N_("Watchdog per Hardware (immer an)")},
    {"nRST_STOP", 6, N_("kein Reset bei Stop"), N_("Reset bei Stop")},
    {"nRST_STDBY", 7, N_("kein Reset bei Standby"), N_("Reset bei Standby")},
};

// BOR_LEV (F2/F4/F7, USER bits 3:2): the brown-out reset threshold.
const char* const BorLevels[] = {N_("Brown-out Stufe 3 (2,70 V)"), N_("Brown-out Stufe 2 (2,40 V)"),
                                 N_("Brown-out Stufe 1 (2,10 V)"), N_("Brown-out aus")};

template <size_t N>
void AddUserBits(const TUserBitDef (&defs)[N], uint8_t user, std::vector<TUserBit>& out) {
    for (const TUserBitDef& d : defs) {
        const int v = user >> d.bit & 1;
        out.push_back({d.name, v, Tr(v ? d.one : d.zero)});
    }
}

bool Is(uint32_t pid, std::initializer_list<uint32_t> ids) {
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

bool IsF0(uint32_t pid) {
    return Is(pid, {0x440, 0x442, 0x444, 0x445, 0x448});
}
bool IsF1(uint32_t pid) {
    return Is(pid, {0x410, 0x412, 0x414, 0x418, 0x420, 0x428, 0x430});
}
bool IsF3(uint32_t pid) {
    return Is(pid, {0x422, 0x432, 0x438, 0x439, 0x446});
}
bool IsF24(uint32_t pid) {
    return Is(pid, {0x411, 0x413, 0x419, 0x421, 0x423, 0x431, 0x433, 0x434, 0x441, 0x458, 0x463});
}
bool IsF7(uint32_t pid) {
    return Is(pid, {0x449, 0x451, 0x452});
}

uint32_t SectorSize(uint32_t first, int i) {
    return i < 4 ? first : i == 4 ? 4 * first : 8 * first;
}

}  // namespace

TOptionLayout OptionLayoutFor(uint32_t pid) {
    if (IsF0(pid)) return F0;
    if (IsF1(pid)) return F1;
    if (IsF3(pid)) return F3;
    if (Is(pid, {0x419, 0x434})) return F24Dual;
    if (IsF24(pid)) return F24;
    if (IsF7(pid)) return F7;
    return {};
}

std::vector<TWrpGroup> WrpGroups(uint32_t pid, uint32_t flash, uint32_t flashBytes) {
    std::vector<TWrpGroup> groups;
    if (flashBytes == 0) return groups;
    const TOptionLayout layout = OptionLayoutFor(pid);
    if (!layout.Known()) return groups;
    if (!layout.sectors) {
        uint32_t size = WrpGroupBytes;
        bool lastTakesRest = true;
        if (IsF0(pid)) {
            size = std::max(WrpGroupBytes, flashBytes / WrpBits);
            lastTakesRest = false;
        }
        for (int g = 0; g < WrpBits; ++g) {
            const uint32_t first = static_cast<uint32_t>(g) * size;
            if (first >= flashBytes) break;
            uint32_t end = std::min(first + size, flashBytes);
            if (g == WrpBits - 1 && lastTakesRest) end = flashBytes;
            groups.push_back({g, flash + first, flash + end - 1});
        }
        return groups;
    }
    const uint32_t small = Is(pid, {0x449, 0x451}) ? 2 * SmallSector : SmallSector;
    const bool dual = !layout.bank2 ? false : flashBytes == DualBankBytes;
    const uint32_t bankBytes = dual ? flashBytes / 2 : flashBytes;
    uint32_t offset = 0;
    for (int bank = 0; bank < (dual ? 2 : 1); ++bank) {
        uint32_t inBank = 0;
        for (int i = 0; i < SectorsPerBank && inBank < bankBytes; ++i) {
            const uint32_t size = SectorSize(small, i);
            groups.push_back(
                {bank * SectorsPerBank + i, flash + offset, flash + offset + size - 1});
            offset += size;
            inBank += size;
        }
    }
    return groups;
}

bool DecodeOptionBytes(const TOptionLayout& layout, const std::vector<uint8_t>& raw,
                       std::vector<TWrpGroup> groups, TProtectionState& state) {
    const size_t need = layout.length + (layout.bank2 ? layout.length : 0);
    if (!layout.Known() || raw.size() < layout.length) return false;
    state.family = layout.family;
    state.readable = true;
    state.raw = raw;
    state.groups = std::move(groups);
    const uint8_t rdp = raw[layout.rdpIndex];
    state.rdp = rdp == layout.rdpLevel0 ? 0 : layout.rdpLevel2 && rdp == layout.rdpLevel2 ? 2 : 1;

    state.wrp.clear();
    for (const TWrpGroup& g : state.groups) {
        const auto n = static_cast<uint32_t>(g.number);
        bool isProtected = false;
        if (!layout.sectors) {
            isProtected = (raw[layout.wrpIndex + 2 * (n / 8)] >> (n % 8) & 1) == 0;
        } else {
            // Bank 2's bits, when they were read, else those of bank 1.
            const bool second = n >= static_cast<uint32_t>(SectorsPerBank);
            const size_t at = (second ? layout.length : 0) + layout.wrpIndex;
            const uint32_t bit = second ? n - SectorsPerBank : n;
            if (second && raw.size() < need) continue;
            const uint32_t bits = raw[at] | uint32_t{raw[at + 1]} << 8;
            isProtected = (bits >> bit & 1) == 0;
        }
        if (isProtected) state.wrp.push_back(g.number);
    }

    state.user.clear();
    const uint8_t user = raw[layout.userIndex];
    const std::string family = layout.family;
    if (family == "F1") AddUserBits(F1User, user, state.user);
    if (family == "F0") AddUserBits(F0User, user, state.user);
    if (family == "F3") AddUserBits(F3User, user, state.user);
    if (layout.sectors) {
        const int bor = user >> 2 & 3;
        state.user.push_back({"BOR_LEV", bor, Tr(BorLevels[bor])});
        if (family == "F7")
            AddUserBits(F7User, user, state.user);
        else
            AddUserBits(F24User, user, state.user);
    }
    return true;
}

std::string GroupListText(const std::vector<int>& groups) {
    std::string t;
    for (size_t i = 0; i < groups.size();) {
        size_t j = i;
        while (j + 1 < groups.size() && groups[j + 1] == groups[j] + 1) ++j;
        if (!t.empty()) t += ", ";
        t += std::to_string(groups[i]);
        if (j > i) t += "-" + std::to_string(groups[j]);
        i = j + 1;
    }
    return t;
}

bool ParseGroupList(const std::string& text, int count, std::vector<int>& groups,
                    std::string& why) {
    groups.clear();
    if (text == "all") {
        if (count <= 0) {
            why = Tr("the chip's groups are not known");
            return false;
        }
        for (int g = 0; g < count; ++g) groups.push_back(g);
        return true;
    }
    auto number = [&](const std::string& s, int& v) {
        if (s.empty() || s.size() > 3 ||
            !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        v = std::stoi(s);
        return true;
    };
    size_t from = 0;
    while (from <= text.size()) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        const std::string part = text.substr(from, comma - from);
        const size_t dash = part.find('-');
        int a = 0, b = 0;
        const bool ok = dash == std::string::npos
                            ? number(part, a) && number(part, b)
                            : number(part.substr(0, dash), a) && number(part.substr(dash + 1), b);
        if (!ok || b < a) {
            why = TrF("not a group list: '{0}' (numbers and ranges like 0,2-3, or all)", text);
            return false;
        }
        for (int g = a; g <= b; ++g) groups.push_back(g);
        from = comma + 1;
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    if (count >= 0 && !groups.empty() && groups.back() >= count) {
        why = TrF("the chip has groups 0-{0}, not {1}", count - 1, groups.back());
        return false;
    }
    return true;
}

std::string TProtectionState::Summary() const {
    std::string t = rdp == 0 ? Tr("Leseschutz aus") : TrF("Leseschutz Level {0}", rdp);
    if (!readable) return t;
    t += wrp.empty() ? Tr(", Schreibschutz keiner")
                     : TrF(", Schreibschutz Gruppen {0}", GroupListText(wrp));
    return t;
}

std::vector<std::string> TProtectionState::Lines() const {
    std::vector<std::string> lines;
    lines.push_back(TrF("Familie {0}, Chip ID {1}", family, Hex4(pid)));
    if (!readable) {
        lines.push_back(Tr("Leseschutz Level 1: Option-Bytes nicht lesbar"));
        return lines;
    }
    lines.push_back(rdp == 0 ? Tr("Leseschutz aus") : TrF("Leseschutz Level {0}", rdp));
    if (wrp.empty()) {
        lines.push_back(TrF("Schreibschutz keiner ({0} Gruppen)", groups.size()));
    } else {
        lines.push_back(TrF("Schreibschutz Gruppen {0}", GroupListText(wrp)));
        for (int n : wrp)
            for (const TWrpGroup& g : groups)
                if (g.number == n)
                    lines.push_back(TrF("  Gruppe {0}: ${1}-${2}", n, Hex8(g.first), Hex8(g.last)));
    }
    for (const TUserBit& u : user)
        lines.push_back(u.name + "=" + std::to_string(u.value) + " (" + u.meaning + ")");
    // Eight bytes a line, each line with the offset of its first.
    for (size_t i = 0; i < raw.size(); i += 8) {
        std::string hex = TrF("Bytes +{0}:", i);
        for (size_t k = i; k < raw.size() && k < i + 8; ++k) hex += " " + Hex2(raw[k]);
        lines.push_back(hex);
    }
    return lines;
}
