// Target catalog: entry lines, field readers, limits, and the shipped targets.cfi.
#include <map>
#include <set>

#include "FilesTestUtil.h"

namespace {

using CatalogTest = FilesTest;

// Fields stand in the order name, PID, flash start, SecLen, flash end, options, page count, page
// type. The size in the list text is worked out from both ends: (0x0800FFFF - 0x08000000 + 1) /
// 1024 = 64 K.
TEST_F(CatalogTest, ExampleEntry) {
    std::vector<std::string> list;
    LoadTargets(Write("t.cfi", "MyChip; 0410; 0800 0000; 400; 0800 FFFF; 0; 64; P\r\n"), list);
    ASSERT_EQ(list, std::vector<std::string>{"MyChip (64 K Flash ab $08000000) 64 P"});
    // TargetMax is the index of the last entry, not the number of entries, so a single entry gives
    // 0.
    EXPECT_EQ(TargetMax, 0);
    const TTargetRec& t = Targets[0];
    EXPECT_EQ(t.Name, "MyChip");
    EXPECT_EQ(t.PID, 0x410u);
    EXPECT_EQ(t.Flash, 0x08000000u);
    EXPECT_EQ(t.SecLen, 0x400u);
    EXPECT_EQ(t.FlEnde, 0x0800FFFFu);
    EXPECT_EQ(t.Opts, 0u);
    EXPECT_EQ(t.PageNum, 64);
    EXPECT_EQ(t.PageTyp, 'P');
}

// One catalog line with the record and the list text it must give. want is filled by position in
// TTargetRec's member order, which has Opts last, while in the line the options stand before the
// page count.
struct TCatalogCase {
    const char* what;
    std::string line;
    TTargetRec want;  // Name, PID, Flash, SecLen, FlEnde, PageNum, PageTyp, Opts
    // The size is rounded down to whole K: a flash from 0 to 5FE has 1535 bytes and shows as 1 K,
    // one from 0 to 0 shows as 0 K.
    std::string text;
};

// The field readers pass one position along the line, which explains the odd results. In
// "0x08000000" the hex reader stays on the 'x', so the later fields meet that same 'x' and give 0
// or '?'. In "64 ;P" the decimal reader stops on the blank, and the type reader then finds ';'
// instead of 'P'. Sixteen hex digits still fit 64 bits and keep their low 32, so the options read
// FFFFFFFF; the 17 digits of the flash start read 0.
TEST_F(CatalogTest, EntryLines) {
    const TCatalogCase cases[] = {
        {"dashes and blanks group digits, lower case digits",
         "L;4-10;08-00-00-00;400;08 0f ff ff;1f;3;S",
         {"L", 0x410, 0x08000000, 0x400, 0x080FFFFF, 3, 'S', 0x1F},
         "L (1024 K Flash ab $08000000) 3 S"},
        {"digits after the stop read nothing",
         "B;410;0x08000000;400;0800FFFF;0;64;P",
         {"B", 0x410, 0, 0, 0, 0, '?', 0},
         "B (0 K Flash ab $00000000) 0 ?"},
        {"blank before the page count's ';' gives '?'",
         "C;1;0;0;3FF;0;64 ;P",
         {"C", 1, 0, 0, 0x3FF, 64, '?', 0},
         "C (1 K Flash ab $00000000) 64 ?"},
        {"blanks before the page count and type are skipped",
         "D;1;0;0;7FF;0;   2;   S",
         {"D", 1, 0, 0, 0x7FF, 2, 'S', 0},
         "D (2 K Flash ab $00000000) 2 S"},
        {"lower-case type is '?'",
         "E;1;0;0;7FF;0;2;s",
         {"E", 1, 0, 0, 0x7FF, 2, '?', 0},
         "E (2 K Flash ab $00000000) 2 ?"},
        {"name kept as written; missing fields read 0",
         " Name with blanks ;413",
         {" Name with blanks ", 0x413, 0, 0, 0, 0, '?', 0},
         " Name with blanks  (0 K Flash ab $00000000) 0 ?"},
        {"remainder dropped",
         "R;1;0;0;5FE;0;1;P",
         {"R", 1, 0, 0, 0x5FE, 1, 'P', 0},
         "R (1 K Flash ab $00000000) 1 P"},
        {"more than 64 bits of hex read 0; leading zeros are fine",
         "H;0000000000000000000000413;12345678901234567;0;0;FFFFFFFFFFFFFFFF;99999999999999999999;"
         "P",
         {"H", 0x413, 0, 0, 0, 0, 'P', 0xFFFFFFFF},
         "H (0 K Flash ab $00000000) 0 P"},
        {"options before page count",
         "O;1;0;0;0;ABC;7;P",
         {"O", 1, 0, 0, 0, 7, 'P', 0xABC},
         "O (0 K Flash ab $00000000) 7 P"},
        {"CP1252 name",
         "Gr\xFCn;1;0;0;3FF;0;1;P",
         {"Grün", 1, 0, 0, 0x3FF, 1, 'P', 0},
         "Grün (1 K Flash ab $00000000) 1 P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> list;
        LoadTargets(Write("t.cfi", c.line + "\r\n"), list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], c.text);
        const TTargetRec& t = Targets[0];
        EXPECT_EQ(t.Name, c.want.Name);
        EXPECT_EQ(t.PID, c.want.PID);
        EXPECT_EQ(t.Flash, c.want.Flash);
        EXPECT_EQ(t.SecLen, c.want.SecLen);
        EXPECT_EQ(t.FlEnde, c.want.FlEnde);
        EXPECT_EQ(t.PageNum, c.want.PageNum);
        EXPECT_EQ(t.PageTyp, c.want.PageTyp);
        EXPECT_EQ(t.Opts, c.want.Opts);
    }
}

// A line whose flash ends before it starts describes no flash (a blank check would pass
// without reading): it is skipped with a warning naming the line, and the entries after it
// keep their place beside the chip list's items.
TEST_F(CatalogTest, LinesWhoseFlashEndsBeforeItStartsAreSkipped) {
    const std::string p =
        Write("t.cfi",
              "; comment\r\n"
              "A;4-10;08-00-00-00;0x;08 0f ff ff;1f;3;S\r\n"  // an 'x' stops the later fields
              "W;1;08000000;0;07FFFFFF;0;1;P\r\n"
              "Good;410;08000000;400;0801FFFF;0;128;P\r\n"
              "V;1;00000400;0;0;0;1;P\r\n"
              "Same;1;08000000;0;08000000;0;1;P\r\n");  // one byte: start and end agree
    std::vector<std::string> list, warnings;
    LoadTargets(p, list, &warnings);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Targets[0].Name, "Good");
    EXPECT_EQ(Targets[1].Name, "Same");
    EXPECT_EQ(TargetMax, 1);
    EXPECT_TRUE(Targets[2].Name.empty());
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  p + ":2: A: the flash end 00000000 lies before its start 08000000; the line "
                      "is skipped",
                  p + ":3: W: the flash end 07FFFFFF lies before its start 08000000; the line "
                      "is skipped",
                  p + ":5: V: the flash end 00000000 lies before its start 00000400; the line "
                      "is skipped"}));
}

// Of these lines only X and Y become entries: a ';' as the first or the last character does not
// make one. CR LF and bare LF line ends are mixed in the same file.
TEST_F(CatalogTest, LinesWithoutEntries) {
    // Comments and empty lines first and last, a lone ';' at the end, no ';' at all.
    std::string text =
        "; first\r\n\r\nX;1;0;0;3FF;0;1;P\r\nonly at the end;\r\nno separator\r\n"
        "   \r\n;\r\nY;2;0;0;7FF;0;2;S\n\n; last";
    std::vector<std::string> list;
    LoadTargets(Write("t.cfi", text), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(TargetMax, 1);
    EXPECT_EQ(Targets[0].Name, "X");
    EXPECT_EQ(Targets[1].Name, "Y");
    EXPECT_EQ(Targets[2].Name, "");
}

// TargetMax is 0 for an empty catalog as well as for one entry, so only the list or an empty
// Targets[0].Name tells the two apart.
TEST_F(CatalogTest, NoEntriesLeavesTargetMaxZeroAndClearsOldEntries) {
    std::vector<std::string> list;
    LoadTargets(Write("a.cfi", "A;1;0;0;0;0;1;P\nB;2;0;0;0;0;1;P\n"), list);
    ASSERT_EQ(TargetMax, 1);
    list.clear();
    LoadTargets(Write("b.cfi", "; nothing\n"), list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(TargetMax, 0);
    EXPECT_EQ(Targets[0].Name, "");
    // B sat in this slot with PID 2. Slots behind the new TargetMax have to be cleared too, not
    // just those a load fills again.
    EXPECT_EQ(Targets[1].PID, 0u);
}

// The table ends at index 255, and later lines are dropped without an exception. The PIDs are
// written in decimal but read as hex, so Chip255 has PID 0x255; the test does not look at them.
TEST_F(CatalogTest, EntriesPastThe256thAreIgnored) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "Chip" + std::to_string(i) + ";" + std::to_string(i) + ";0;0;3FF;0;1;P\r\n";
    text += "L" + std::string(100000, 'x') + ";1;0;0;0;0;1;P\r\n";
    std::vector<std::string> list;
    LoadTargets(Write("big.cfi", text), list);
    ASSERT_EQ(list.size(), 256u);
    EXPECT_EQ(TargetMax, 255);
    EXPECT_EQ(Targets[255].Name, "Chip255");
    EXPECT_EQ(list[255], "Chip255 (1 K Flash ab $00000000) 1 P");
}

TEST_F(CatalogTest, LongAndGarbageLines) {
    std::string garbage;
    // 7919 is odd, so the low byte takes all 256 values in every 256 steps, ';', CR and LF
    // included, and the garbage falls into many lines.
    for (int i = 0; i < 50000; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
    // Only the first 4096 characters of a line count: the entry whose ";" lies beyond them is
    // no entry, the one after it is read whole.
    std::string text = std::string(100000, ';') + "\n" + garbage + "\nZ" +
                       std::string(100000, ' ') + ";1;0;0;0;0;1;P\rY" + std::string(4000, ' ') +
                       ";1;0;0;0;0;1;P\r";
    std::vector<std::string> list;
    LoadTargets(Write("g.cfi", text), list);
    ASSERT_FALSE(list.empty());
    EXPECT_LE(TargetMax, 255);
    // The name and the fields of Y make 4001 + 14 = 4015 characters, within the limit. Y as the
    // last entry shows that reading goes on after the cut Z line, that a lone CR ends a line and
    // that the garbage left a slot free.
    EXPECT_EQ(Targets[TargetMax].Name, "Y" + std::string(4000, ' '));
    EXPECT_EQ(Targets[TargetMax].PageTyp, 'P');
    // The garbage cannot produce such a name itself: each step adds 239 modulo 256, so LF (0x0A)
    // is followed by 0xF9 and CR (0x0D) by 0xFC, and its first byte is 0.
    for (int i = 0; i <= TargetMax; ++i) EXPECT_NE(Targets[i].Name.substr(0, 1), "Z");
}

TEST_F(CatalogTest, MissingFileRaisesFileError) {
    std::vector<std::string> list;
    EXPECT_THROW(LoadTargets(Path("none.cfi"), list), TFileError);
    EXPECT_THROW(LoadTargets(dir_.string(), list), TFileError);
}

// Positions count from 1. On "  12 34;x" the hex reader skips blanks and steps over the ';',
// giving 0x1234 and position 9; the decimal reader stops at the blank after 12, at position 5, and
// steps over a ';' only directly behind its digits. The type reader stays on the character it
// judged. A start behind the end, as with "P" at 2, leaves the position alone and gives 0 or '?'.
TEST(FieldReaders, PositionsAndValues) {
    struct {
        std::string line;
        uint32_t pos;
        uint32_t hex, hexPos;
        uint32_t dec, decPos;
        char typ;
        uint32_t typPos;
    } cases[] = {
        {"  12 34;x", 1, 0x1234, 9, 12, 5, '?', 3},
        {"1-2;", 1, 0x12, 5, 1, 2, '?', 1},
        {"AB", 1, 0xAB, 3, 0, 1, '?', 1},
        {"   ", 1, 0, 4, 0, 3, '?', 3},
        {"P", 2, 0, 2, 0, 2, '?', 2},
        {"  S", 1, 0, 3, 0, 3, 'S', 3},
        {"7;", 1, 7, 3, 7, 3, '?', 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        uint32_t p = c.pos;
        EXPECT_EQ(NextHexField(c.line, p), c.hex);
        EXPECT_EQ(p, c.hexPos);
        p = c.pos;
        EXPECT_EQ(NextDecField(c.line, p), c.dec);
        EXPECT_EQ(p, c.decPos);
        p = c.pos;
        EXPECT_EQ(NextTypeField(c.line, p), c.typ);
        EXPECT_EQ(p, c.typPos);
    }
}

// The shipped catalog: every line an entry the window can use.
TEST(ShippedCatalog, EntriesAreConsistent) {
    // A plain TEST has no fixture, and the catalog table is global state that other tests fill
    // too.
    ResetGlobals();
    std::vector<std::string> list;
    LoadTargets(KOLIBRA_SOURCE_DIR "/files/targets.cfi", list);
    ASSERT_GE(list.size(), 30u);
    EXPECT_EQ(static_cast<size_t>(TargetMax) + 1, list.size());
    std::set<std::string> names;
    std::map<uint32_t, uint32_t> firstSize;  // PID -> flash size of its first entry
    for (int i = 0; i <= TargetMax; ++i) {
        const TTargetRec& t = Targets[i];
        SCOPED_TRACE(t.Name);
        EXPECT_TRUE(names.insert(t.Name).second) << "duplicate name";
        EXPECT_EQ(t.Flash, 0x08000000u);
        // Fatal, because the unsigned subtraction below would wrap round to a huge size if the end
        // lay before the start.
        ASSERT_GT(t.FlEnde, t.Flash);
        uint32_t size = t.FlEnde - t.Flash + 1;
        EXPECT_EQ(size % 1024, 0u);
        EXPECT_LE(size, BufSize);
        EXPECT_TRUE(t.PageTyp == 'P' || t.PageTyp == 'S');
        EXPECT_GT(t.PageNum, 0);
        // Pages of type P share one length, so 64 K with a SecLen of 0x400 must have 64 of them.
        // Type S is not held to this.
        if (t.PageTyp == 'P') {
            EXPECT_EQ(size / t.SecLen, static_cast<uint32_t>(t.PageNum));
        }
        // The order of lines in the catalog matters: where chips share a PID, no later entry may
        // be larger than the first. The map also serves the check for the common IDs below.
        if (firstSize.count(t.PID))
            EXPECT_LE(size, firstSize[t.PID]) << "the first entry of a PID is its largest";
        else
            firstSize[t.PID] = size;
    }
    // The common product IDs are all there.
    for (uint32_t pid :
         {0x440u, 0x444u, 0x445u, 0x448u, 0x442u, 0x412u, 0x410u, 0x414u, 0x430u, 0x418u, 0x420u,
          0x428u, 0x411u, 0x422u, 0x432u, 0x438u, 0x439u, 0x446u, 0x413u, 0x419u, 0x423u, 0x433u,
          0x431u, 0x441u, 0x421u, 0x434u, 0x458u, 0x463u, 0x449u, 0x451u, 0x452u})
        EXPECT_TRUE(firstSize.count(pid)) << std::hex << pid;
    EXPECT_EQ(list[0], "STM32F03x (32 K Flash ab $08000000) 32 P");
}

}  // namespace
