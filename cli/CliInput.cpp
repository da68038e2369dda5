#include "cli/CliInput.h"

#include <algorithm>
#include <cctype>

#include "cli/CliCommon.h"
#include "files/Inifile.h"
#include "port/Lang.h"

namespace {

// std::tolower is undefined for negative values other than EOF, and a byte of UTF-8 text can be
// negative in a plain char, hence the cast to unsigned char first.
char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Digits in `base` to a number; false when a character is no digit or the value exceeds 32
// bits.
bool Digits(const std::string& t, int base, uint64_t& v) {
    // An amount of just "K" arrives here empty once its suffix is off; it is refused, not read as
    // 0.
    if (t.empty()) return false;
    v = 0;
    for (char c : t) {
        if (base == 10 ? !IsDigit(c) : !IsHexDigit(c)) return false;
        // The check above has let only digits through, so a letter maps to 10 to 15: 'B' becomes
        // 'b' - 'a' + 10 = 11.
        const int d = IsDigit(c) ? c - '0' : Lower(c) - 'a' + 10;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, so v is at most 32 bits wide before the next multiplication
        // and the 64-bit sum cannot wrap, however long the text is.
        if (v > 0xFFFFFFFFull) return false;
    }
    return true;
}

std::string Spellings() {
    return Tr("0x hexadecimal, decimal, or decimal with K or M (0x08000000, 65536, 64K, 1M)");
}

// The names a catalog name stands for: "STM32F40x/F41x" is STM32F40x and STM32F41x (a name
// after the slash that does not start like the first takes the first one's prefix up to its
// "F").
std::vector<std::string> NameParts(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        // An empty name still yields one (empty) part, so parts[0] exists below.
        const size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // For "STM32F40x/F41x" the first 'F' is at index 5, so "F41x" gets "STM32" in front. A later
    // part that does not start with 'F' stays as written.
    const size_t f = parts[0].find('F');
    for (size_t i = 1; i < parts.size(); ++i)
        if (f != std::string::npos && !parts[i].empty() && parts[i][0] == 'F')
            parts[i] = parts[0].substr(0, f) + parts[i];
    return parts;
}

// The wildcard works one way: a lower-case 'x' in the catalog's part takes any letter or digit, so
// "STM32F10x" matches "STM32F103", but an 'x' typed by the user does not match a catalog '3'.
bool PartMatches(const std::string& part, const std::string& given) {
    if (part.size() != given.size()) return false;
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] == 'x' && std::isalnum(static_cast<unsigned char>(given[i]))) continue;
        if (Lower(part[i]) != Lower(given[i])) return false;
    }
    return true;
}

// An order code's family and flash size: "STM32F103RB" (or with a package and temperature
// suffix, "STM32F103RBT6") is the family STM32F103 with the flash-size letter B, 128 KiB.
struct TOrderCode {
    std::string family;  // "STM32F" and three characters
    uint32_t bytes = 0;
};

bool ParseOrderCode(const std::string& chip, TOrderCode& code) {
    // STM32's flash-size letters, as the datasheets' ordering information lists them.
    static const struct {
        char letter;
        uint32_t kib;
    } Sizes[] = {{'4', 16},  {'6', 32},  {'8', 64},   {'B', 128},  {'C', 256}, {'D', 384},
                 {'E', 512}, {'F', 768}, {'G', 1024}, {'H', 1536}, {'I', 2048}};
    if (chip.size() < 11 || !ChipNameMatches("STM32F", chip.substr(0, 6))) return false;
    for (size_t i = 6; i < 9; ++i)
        if (!std::isalnum(static_cast<unsigned char>(chip[i]))) return false;
    if (!std::isalpha(static_cast<unsigned char>(chip[9]))) return false;  // the pin count
    const char size = static_cast<char>(std::toupper(static_cast<unsigned char>(chip[10])));
    for (const auto& s : Sizes)
        if (s.letter == size) {
            code.family = chip.substr(0, 9);
            code.bytes = s.kib * 1024;
            return true;
        }
    return false;
}

// The catalog entries of an order code's family: a name part that begins with the family (an x
// standing for any character) and names no size of its own ("STM32F10x-MD", "STM32F446"),
// with the number of x its match took. Entries that name a size ("STM32F103x8") match by
// name already.
std::vector<std::pair<int, int>> FamilyEntries(const TOrderCode& code) {
    std::vector<std::pair<int, int>> found;
    for (int i = 0; i <= TargetMax && i < TargetCount; ++i) {
        if (Targets[i].Name.empty()) continue;
        int best = -1;
        for (const std::string& part : NameParts(Targets[i].Name)) {
            if (part.size() < 9 || (part.size() > 9 && part[9] != '-')) continue;
            if (!PartMatches(part.substr(0, 9), code.family)) continue;
            const int wild = static_cast<int>(std::count(part.begin(), part.begin() + 9, 'x'));
            if (best < 0 || wild < best) best = wild;
        }
        if (best >= 0) found.push_back({i, best});
    }
    return found;
}

uint32_t EntryBytes(const TTargetRec& t) {
    return t.FlEnde >= t.Flash ? t.FlEnde - t.Flash + 1 : 0;
}

}  // namespace

uint32_t ParseAmount(const std::string& text, const std::string& what) {
    const auto bad = [&] {
        return TUsageError(TrF("invalid {0} '{1}': write {2}", what, text, Spellings()));
    };
    uint64_t v = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!Digits(text.substr(2), 16, v)) throw bad();
        return static_cast<uint32_t>(v);
    }
    std::string digits = text;
    uint64_t unit = 1;
    if (!digits.empty()) {
        const char last = digits.back();
        if (last == 'K' || last == 'k') unit = 1024;
        if (last == 'M' || last == 'm') unit = 1024 * 1024;
        if (unit != 1) digits.pop_back();
    }
    if (digits.size() > 1 && digits[0] == '0' &&
        std::all_of(digits.begin(), digits.end(), IsDigit)) {
        const std::string suffix = unit == 1 ? "" : std::string(1, text.back());
        const size_t nonZero = std::min(digits.find_first_not_of('0'), digits.size() - 1);
        throw TUsageError(
            TrF("invalid {0} '{1}': with its leading 0 it may be meant as "
                "hexadecimal; write 0x{2} for hexadecimal or {3} for decimal",
                what, text, digits, digits.substr(nonZero) + suffix));
    }
    if (!Digits(digits, 10, v) || v * unit > 0xFFFFFFFFull) throw bad();
    return static_cast<uint32_t>(v * unit);
}

uint32_t ParseReadEnd(const std::string& text) {
    const std::string both =
        Tr("write the last offset as in the window's field, \"bis 0001FFFF\", or as 0x1FFFF, or "
           "the size read as 128K");
    std::string t = text;
    t.erase(0, t.find_first_not_of(' '));
    if (t.size() >= 3 && Lower(t[0]) == 'b' && Lower(t[1]) == 'i' && Lower(t[2]) == 's') {
        std::string digits = t.substr(3);
        digits.erase(0, digits.find_first_not_of(' '));
        while (!digits.empty() && digits.back() == ' ') digits.pop_back();
        uint64_t v = 0;
        if (digits.size() > 8 || !Digits(digits, 16, v))
            throw TUsageError(
                TrF("invalid --to '{0}': after \"bis\" come up to 8 hexadecimal "
                    "digits; {1}",
                    text, both));
        return static_cast<uint32_t>(v);
    }
    if (!t.empty() && std::all_of(t.begin(), t.end(), IsDigit))
        throw TUsageError(
            TrF("--to {0} is ambiguous: {1} (\"bis {2}\" and 0x{2} read it as "
                "hexadecimal)",
                text, both, t));
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return ParseAmount(t, "--to");
    const char last = t.empty() ? '\0' : t.back();
    if (last != 'K' && last != 'k' && last != 'M' && last != 'm')
        throw TUsageError(TrF("invalid --to '{0}': {1}", text, both));
    const uint32_t size = ParseAmount(t, "--to");
    if (size == 0) throw TUsageError(TrF("--to {0} reads nothing: {1}", text, both));
    return size - 1;
}

// d[i][j] is the cost of turning the first i characters of a into the first j of b; row and column
// 0 are pure deletions and insertions.
size_t EditDistance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost one edit instead of two substitutions: "earse" to
            // "erase" is 1. The index checks keep i - 2 and j - 2 from going below 0.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::vector<std::string> Closest(const std::string& word,
                                 const std::vector<std::string>& candidates, size_t max) {
    // Words of up to 5 letters allow one edit, a word of 9 allows three.
    const size_t limit = std::max<size_t>(1, word.size() / 3);
    std::vector<std::pair<size_t, std::string>> near;
    for (const std::string& c : candidates) {
        size_t d = EditDistance(word, c);
        // A distance of 0 serves as equality without regard to case. "prog" is 3 edits from
        // "program" but its limit is 1; capping at the limit lets it in, ranked behind anything
        // nearer.
        if (word.size() >= 2 && c.size() > word.size() &&
            EditDistance(word, c.substr(0, word.size())) == 0)
            d = std::min(d, limit);
        // The word with something added ("--baudrate" for "--baud").
        if (c.size() >= 4 && word.size() > c.size() &&
            EditDistance(word.substr(0, c.size()), c) == 0)
            d = std::min(d, limit);
        if (d <= limit) near.push_back({d, c});
    }
    // Stable, so candidates at the same distance keep the order the caller gave them.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (const auto& [d, c] : near) {
        if (out.size() == max) break;
        // A repeated candidate is skipped and does not use up one of the max places.
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

std::string DidYouMean(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) list += i + 1 == names.size() ? Tr(" or ") : ", ";
        list += "'" + names[i] + "'";
    }
    return TrF("; did you mean {0}?", list);
}

bool ChipNameMatches(const std::string& catalogName, const std::string& given) {
    if (catalogName.empty()) return false;
    // The sizes are compared first because std::equal takes its length from the first range alone.
    // This test also accepts a whole name with its slash, which no single part would match.
    if (catalogName.size() == given.size() &&
        std::equal(catalogName.begin(), catalogName.end(), given.begin(),
                   [](char a, char b) { return Lower(a) == Lower(b); }))
        return true;
    for (const std::string& part : NameParts(catalogName))
        if (PartMatches(part, given)) return true;
    return false;
}

int FindCatalogEntry(const std::string& chip) {
    // An exact name first, so that "STM32F103x8" is that entry and not one whose 'x' matches.
    for (int i = 0; i <= TargetMax && i < TargetCount; ++i)
        if (!Targets[i].Name.empty() && Targets[i].Name.size() == chip.size() &&
            EditDistance(Targets[i].Name, chip) == 0)
            return i;
    for (int i = 0; i <= TargetMax && i < TargetCount; ++i)
        if (ChipNameMatches(Targets[i].Name, chip)) return i;
    // An order code: the family's entry of the flash size its letter gives, the one that names
    // the family most exactly (STM32F100-MD before STM32F10x-MD for an STM32F100RB).
    TOrderCode code;
    if (ParseOrderCode(chip, code)) {
        // With a package and temperature suffix ("STM32F103C8T6"): the entry of its first
        // eleven characters.
        if (chip.size() > 11)
            for (int i = 0; i <= TargetMax && i < TargetCount; ++i)
                for (const std::string& part : NameParts(Targets[i].Name))
                    if (part.size() == 11 && PartMatches(part, chip.substr(0, 11))) return i;
        int best = -1, bestWild = 0;
        for (const auto& [i, wild] : FamilyEntries(code))
            if (EntryBytes(Targets[i]) == code.bytes && (best < 0 || wild < bestWild)) {
                best = i;
                bestWild = wild;
            }
        if (best >= 0) return best;
    }
    std::string hex = chip;
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    uint64_t pid = 0;
    if (hex.size() <= 4 && Digits(hex, 16, pid))
        for (int i = 0; i <= TargetMax && i < TargetCount; ++i)
            if (!Targets[i].Name.empty() && Targets[i].PID == pid) return i;
    return -1;
}

std::vector<std::string> ClosestChipNames(const std::string& chip) {
    // An order code whose size no entry of its family has: the family's entries (the density
    // entries of an STM32F1), smallest flash first.
    TOrderCode code;
    if (ParseOrderCode(chip, code)) {
        auto family = FamilyEntries(code);
        std::stable_sort(family.begin(), family.end(), [](const auto& a, const auto& b) {
            return EntryBytes(Targets[a.first]) < EntryBytes(Targets[b.first]);
        });
        std::vector<std::string> names;
        for (const auto& [i, wild] : family)
            if (names.size() < 5) names.push_back(Targets[i].Name);
        if (!names.empty()) return names;
    }
    // Distance to one of a catalog entry's names, where its 'x' costs nothing against any letter
    // or digit.
    std::vector<std::pair<size_t, std::string>> near;
    for (int i = 0; i <= TargetMax && i < TargetCount; ++i) {
        const std::string& name = Targets[i].Name;
        if (name.empty()) continue;
        size_t best = EditDistance(name, chip);
        for (std::string part : NameParts(name)) {
            for (size_t k = 0; k < part.size() && k < chip.size(); ++k)
                if (part[k] == 'x' && std::isalnum(static_cast<unsigned char>(chip[k])))
                    part[k] = chip[k];
            best = std::min(best, EditDistance(part, chip));
        }
        near.push_back({best, name});
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    // Within a third of the name, and as near as the nearest.
    const size_t limit = std::max<size_t>(2, chip.size() / 3);
    for (const auto& [d, n] : near)
        if (d <= limit && d == near.front().first && out.size() < 3) out.push_back(n);
    return out;
}

bool ChipPatternMatches(const TTargetRec& entry, const std::string& pattern) {
    if (pattern.empty()) return true;
    std::vector<std::string> parts = NameParts(entry.Name);
    // The whole name is added so that a pattern reaching across the slash, such as "40x/F41", is
    // found too.
    parts.push_back(entry.Name);
    // Slides a window of the pattern's length over each part: "F103" fits "STM32F10x" at index 5.
    // A pattern longer than the part gets no window.
    for (const std::string& part : parts)
        for (size_t at = 0; at + pattern.size() <= part.size(); ++at)
            if (PartMatches(part.substr(at, pattern.size()), pattern)) return true;
    std::string hex = pattern;
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    uint64_t pid = 0;
    return hex.size() <= 4 && Digits(hex, 16, pid) && entry.PID == pid;
}
