// "nur benutzte Blöcke": AUTO erases only the pages or sectors the image uses and writes and
// verifies only its blocks with data, and still leaves the flash that the full AUTO leaves in
// every page it touches; the flash layouts behind it.
#include <cctype>
#include <fstream>
#include <set>

#include "port/HexText.h"
#include "procedures/Algorithmen.h"
#include "procedures/FlashLayout.h"
#include "procedures/Operations.h"
#include "procedures/ProcFixture.h"

namespace {

constexpr uint32_t K = 1024;

std::vector<uint32_t> Sizes(const std::vector<TEraseUnit>& units) {
    std::vector<uint32_t> v;
    for (const auto& u : units) v.push_back(u.size / K);
    return v;
}

std::vector<uint32_t> Repeat(uint32_t sizeK, int n) {
    return std::vector<uint32_t>(static_cast<size_t>(n), sizeK);
}

std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST(EraseUnits, LayoutsOfTheFamilies) {
    const auto f4Bank = Join({Repeat(16, 4), {64}, Repeat(128, 7)});
    struct TCase {
        const char* what;
        uint32_t flashLen;
        int32_t count;
        char type;
        std::vector<uint32_t> sizesK;
    };
    const TCase cases[] = {
        {"F103 medium density", 0x20000, 128, 'P', Repeat(1, 128)},
        {"one less, as the chip list stores it", 0x1FFFF, 128, 'P', Repeat(1, 128)},
        {"F10x high density, 2 KiB pages", 0x80000, 256, 'P', Repeat(2, 256)},
        {"start-up default: one page of 256 KiB", 0x40000, 1, 'P', {}},
        {"pages of 3 KiB", 0xC000, 16, 'P', {}},
        {"no pages", 0x20000, 0, 'P', {}},
        {"F40x 1 MiB", 0xFFFFF, 12, 'S', f4Bank},
        {"F407xE 512 KiB", 0x80000, 8, 'S', Join({Repeat(16, 4), {64}, Repeat(128, 3)})},
        {"F410x8 64 KiB", 0x10000, 4, 'S', Repeat(16, 4)},
        {"F42x 2 MiB in two banks", 0x200000, 24, 'S', Join({f4Bank, f4Bank})},
        {"F74x 1 MiB, 32 KiB sectors", 0x100000, 8, 'S',
         Join({Repeat(32, 4), {128}, Repeat(256, 3)})},
        {"F72x 512 KiB, 16 KiB sectors", 0x80000, 8, 'S',
         Join({Repeat(16, 4), {64}, Repeat(128, 3)})},
        {"sector count that fits no layout", 0x100000, 10, 'S', {}},
        {"unknown type", 0x20000, 128, '?', {}},
    };
    for (const TCase& c : cases) {
        const auto units = EraseUnits(c.flashLen, c.count, c.type);
        EXPECT_EQ(Sizes(units), c.sizesK) << c.what;
        uint32_t offset = 0;
        for (const auto& u : units) {
            EXPECT_EQ(u.offset, offset) << c.what;
            offset += u.size;
        }
    }
}

// A flash layout of the virtual chip and the settings that describe it.
struct TChipCase {
    const char* what;
    TSimConfig cfg;
    uint32_t flashLen;  // as the chip list stores it
    int32_t pageNum;
    char pageTyp;
};

TSimConfig PageChip(uint8_t blVersion) {
    TSimConfig cfg;
    cfg.blVersion = blVersion;
    cfg.flashSize = 128 * K;
    cfg.pageSize = K;
    return cfg;
}

TSimConfig SectorChip(uint16_t pid, std::vector<uint32_t> sectorsK) {
    TSimConfig cfg;
    cfg.pid = pid;
    cfg.blVersion = 0x31;
    for (uint32_t s : sectorsK) cfg.sectors.push_back(s * K);
    return cfg;
}

std::vector<TChipCase> Chips() {
    const auto f4Bank = Join({Repeat(16, 4), {64}, Repeat(128, 7)});
    return {
        {"F103, Erase with a page list", PageChip(0x22), 0x1FFFF, 128, 'P'},
        {"F103, Extended Erase with a page list", PageChip(0x31), 0x1FFFF, 128, 'P'},
        {"F407, one sector per command", SectorChip(0x413, f4Bank), 0xFFFFF, 12, 'S'},
        {"F429, two banks", SectorChip(0x419, Join({f4Bank, f4Bank})), 0x1FFFFF, 24, 'S'},
    };
}

// Images as (offset, bytes) pieces.
struct TImage {
    const char* what;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pieces;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

std::vector<TImage> Images() {
    return {
        {"4 KiB at the start, 1 KiB of settings at 0x1F000",
         {{0, Pattern(4 * K, 1)}, {0x1F000, Pattern(K, 2)}}},
        {"both sides of a page edge and a 0xFF gap inside a block",
         {{0x3FE, {0x11, 0x22, 0x33, 0x44}}, {0x7F0, {0x55}}, {0x7FF, {0x66}}}},
        {"one byte in the last page", {{0x1FFFF, {0x77}}}},
        {"sector edges", {{0x3FFF, {0x01}}, {0x4000, {0x02}}, {0x10000, Pattern(300, 3)}}},
        {"one byte in the second bank", {{0x100003, {0x04}}}},
    };
}

class FastModeTest : public TProcTest {
  protected:
    // Writes the image as a binary file (0xFF in the gaps) and names it in Ini.
    void UseImage(const TImage& image) {
        std::vector<uint8_t> data;
        for (const auto& [offset, bytes] : image.pieces) {
            if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size(), 0xFF);
            std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
        }
        const std::string path = Path("image.bin");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        Ini.Hexfilename = path;
    }

    // AUTO on a chip whose flash holds old data everywhere; the flash afterwards.
    std::vector<uint8_t> Auto(const TChipCase& c, bool fast, bool& ok, std::string& text) {
        TSimHarness& chip = Chip(c.cfg);
        std::vector<uint8_t>& flash = chip.chip.Flash();
        for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i % 251);
        Ini.FlashLen = c.flashLen;
        Ini.PageNum = c.pageNum;
        Ini.PageTyp = c.pageTyp;
        Ini.Fast = fast;
        status = TRecordingStatus{};
        ok = RunAuto(chip.port, status, TEraseMode::Bulk);
        text = WithoutTimes(status.Text());
        return flash;
    }
};

// The promise of the fast mode: the same result text, and in every page or sector that holds
// image data the same bytes as after the full AUTO; every other page keeps its old contents.
TEST_F(FastModeTest, SameFlashAsTheFullAutoInEveryUsedUnit) {
    for (const TChipCase& c : Chips()) {
        for (const TImage& image : Images()) {
            uint32_t last = 0;
            for (const auto& [offset, bytes] : image.pieces)
                last = std::max<uint32_t>(last, offset + static_cast<uint32_t>(bytes.size()));
            if (last > c.flashLen + 1) continue;  // beyond this chip's flash
            SCOPED_TRACE(std::string(c.what) + " / " + image.what);
            UseImage(image);

            bool okFull = false, okFast = false;
            std::string full, fast;
            const std::vector<uint8_t> afterFull = Auto(c, false, okFull, full);
            const std::vector<uint8_t> afterFast = Auto(c, true, okFast, fast);
            std::vector<uint8_t> before(afterFast.size());
            for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i % 251);
            ASSERT_TRUE(okFull) << full;
            ASSERT_TRUE(okFast) << fast;
            EXPECT_EQ(fast, full);

            const auto units = EraseUnits(c.flashLen, c.pageNum, c.pageTyp);
            ASSERT_FALSE(units.empty());
            std::set<size_t> used;
            for (const auto& [offset, bytes] : image.pieces)
                for (size_t u = 0; u < units.size(); ++u)
                    if (offset < units[u].offset + units[u].size &&
                        offset + bytes.size() > units[u].offset)
                        used.insert(u);
            for (size_t u = 0; u < units.size(); ++u) {
                const auto from = afterFast.begin() + units[u].offset;
                const auto to = from + units[u].size;
                const auto& expected = used.count(u) ? afterFull : before;
                EXPECT_TRUE(std::equal(from, to, expected.begin() + units[u].offset))
                    << "unit " << u << (used.count(u) ? " (used)" : " (untouched)");
            }
        }
    }
}

// The sparse image: one erase command for the five pages, status texts for the blocks that
// are written and read, and the same result texts.
TEST_F(FastModeTest, SparseImageOnAPageChip) {
    UseImage(Images()[0]);
    bool ok = false;
    std::string text;
    Auto(Chips()[0], true, ok, text);
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(text, "programmiert in # ms, ..ende, verifiziert bis $0001F3FF in # ms");

    // Erase (bootloader 2.2) with the list of pages 0-3 and 124, checksum over count and list.
    const std::vector<uint8_t> frame = {0x43, 0xBC, 0x04, 0, 1, 2, 3, 124, 0x04 ^ 1 ^ 2 ^ 3 ^ 124};
    const auto sent = Sent();
    EXPECT_NE(std::search(sent.begin(), sent.end(), frame.begin(), frame.end()), sent.end());
    EXPECT_EQ(status.Starting("Lösche Page "), std::vector<std::string>{"Lösche Page 0"});
    EXPECT_EQ(status.Starting("OK, Chip ist gelöscht, größte Löschzeit: ").size(), 1u);

    std::vector<std::string> blocks;
    for (uint32_t s = 0; s < 0x1000; s += 0x100) blocks.push_back(Hex8(s));
    for (uint32_t s = 0x1F000; s < 0x1F400; s += 0x100) blocks.push_back(Hex8(s));
    std::vector<std::string> programmed, compared;
    for (const auto& b : blocks) {
        programmed.push_back("programmiere $" + b);
        compared.push_back("vergleiche $" + b);
    }
    EXPECT_EQ(status.Starting("programmiere $"), programmed);
    EXPECT_EQ(status.Starting("vergleiche $"), compared);
}

// Without a layout it knows (the start-up default of one page), or when Erase cannot name a
// page above 255, the fast mode erases the whole flash and still writes only the used blocks.
TEST_F(FastModeTest, WholeFlashWhenNoPageCanBeNamed) {
    struct TCase {
        const char* what;
        uint8_t blVersion;
        uint32_t flashSize;
        uint32_t flashLen;
        int32_t pageNum;
        uint32_t offset;
        std::vector<uint8_t> wholeErase;
    };
    const TCase cases[] = {
        {"one page of 256 KiB", 0x31, 256 * K, 0x40000, 1, 0x100, {0x44, 0xBB, 0xFF, 0xFF, 0x00}},
        {"page 300 with Erase", 0x22, 512 * K, 0x7FFFF, 512, 300 * K, {0x43, 0xBC, 0xFF, 0x00}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TSimConfig cfg = PageChip(c.blVersion);
        cfg.flashSize = c.flashSize;
        UseImage({"", {{c.offset, {0x12, 0x34}}}});
        TSimHarness& chip = Chip(cfg);
        chip.chip.Flash()[0] = 0x00;
        status = TRecordingStatus{};
        Ini.FlashLen = c.flashLen;
        Ini.PageNum = c.pageNum;
        Ini.Fast = true;
        ASSERT_TRUE(RunAuto(chip.port, status, TEraseMode::Bulk)) << status.Text();
        const auto sent = Sent();
        EXPECT_NE(std::search(sent.begin(), sent.end(), c.wholeErase.begin(), c.wholeErase.end()),
                  sent.end());
        EXPECT_EQ(chip.chip.Flash()[0], 0xFF);
        EXPECT_EQ(chip.chip.Flash()[c.offset + 1], 0x34);
        EXPECT_EQ(status.Starting("programmiere $").size(), 1u);
    }
}

// A page the chip refuses to erase ends the fast AUTO at the erase, with the command's text.
TEST_F(FastModeTest, RefusedPageEraseStopsBeforeWriting) {
    TSimConfig cfg = PageChip(0x31);
    cfg.wrp = true;
    UseImage(Images()[0]);
    TSimHarness& chip = Chip(cfg);
    Ini.Fast = true;
    EXPECT_FALSE(RunAuto(chip.port, status, TEraseMode::Bulk));
    EXPECT_EQ(status.Text(), "NAK nach Löschen (ExtErase) Page 0");
    EXPECT_FALSE(SentCommand(0x31));
}

}  // namespace
