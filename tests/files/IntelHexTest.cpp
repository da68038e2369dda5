// Intel HEX loader: every outcome of a load, checked on the text and on ImageBuf.
#include <cctype>
#include <optional>

#include "FilesTestUtil.h"

namespace {

using IntelHexTest = FilesTest;

// Byte count 0, offset 0, type 1: the bytes sum to 1, so the checksum is 0x100 - 1 = FF. It
// carries no line end, so a case can append it bare to test a file that stops right after it.
const std::string End = ":00000001FF";
// Four different bytes, none of them 0xFF, so a lost, swapped or shifted byte stands out against
// the 0xFF fill that ImageIs expects around them. They add up to 0xAA.
const std::vector<uint8_t> Data4 = {0x11, 0x22, 0x33, 0x44};

// Appends `eol` after every line, the last one included; a case that needs an unterminated last
// line adds it outside the call.
std::string Lines(std::initializer_list<std::string> lines, const char* eol = "\r\n") {
    std::string s;
    for (const auto& l : lines) s += l + eol;
    return s;
}

// The record with its checksum byte changed by `delta`.
std::string BadSum(const std::string& rec, int delta) {
    // Needs a record that ends in two hex digits, as HexRecord builds it; std::stoul throws on
    // anything it cannot parse.
    unsigned sum = std::stoul(rec.substr(rec.size() - 2), nullptr, 16);
    char hex[3];
    // The mask keeps the result to two digits for a negative delta too: checksum 0x42 with -3
    // gives 3F, and 01 with -3 wraps to FE. Without it the wrapped value would have eight digits
    // and snprintf would cut it to the leading two.
    std::snprintf(hex, sizeof hex, "%02X", (sum + delta) & 0xFF);
    return rec.substr(0, rec.size() - 2) + hex;
}

std::string Lower(std::string s) {
    // std::tolower is undefined for negative values, hence the detour through unsigned char. The
    // colon and the digits pass unchanged.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One row of the tables below: file content, expected result and exact message, and optionally the
// expected buffer.
struct THexCase {
    const char* what;
    std::string content;
    bool ok;
    std::string msg;
    // Left out, the buffer is not checked. Given as {{0, {}}}, it is checked and must hold 0xFF
    // throughout, which proves that nothing was stored.
    std::optional<std::pair<uint32_t, std::vector<uint8_t>>> image = std::nullopt;  // if given
    // The default lies above the buffer's end, so one row can use plain offsets from 0 and another
    // chip addresses from here on. With it, 0x081FFFFF lands at offset 0x1FFFFF.
    uint32_t flash = 0x08000000;
};

TEST_F(IntelHexTest, Loads) {
    // The nonzero offset shows that a base address is added, not substituted: linear base 0x001F
    // gives 0x1F0000 + 0x10 = 0x1F0010, and segment 0x0800 gives 0x8000 + 0x10 = 0x8010.
    const auto rec = HexRecord(0, 0x0010, Data4);
    // The line count in the message includes address records, skipped records and the end record,
    // but nothing after it.
    const THexCase cases[] = {
        {"offsets from 0",
         Lines({HexRecord(0, 0, Data4), End}),
         true,
         "..erledigt, nach 2 Zeilen",
         {{0, Data4}}},
        {"LF line ends, lower-case digits",
         Lines({Lower(HexRecord(0, 0xABCD, Data4)), End}, "\n"),
         true,
         "..erledigt, nach 2 Zeilen",
         {{0xABCD, Data4}}},
        {"CR-only line ends",
         Lines({HexRecord(0, 0x20, Data4), End}, "\r"),
         true,
         "..erledigt, nach 2 Zeilen",
         {{0x20, Data4}}},
        {"a UTF-8 byte-order mark before the first record",
         "\xEF\xBB\xBF" + Lines({HexRecord(0, 0x20, Data4), End}),
         true,
         "..erledigt, nach 2 Zeilen",
         {{0x20, Data4}}},
        {"no line end after the end record",
         Lines({HexRecord(0, 0, Data4)}) + End,
         true,
         "..erledigt, nach 2 Zeilen",
         {{0, Data4}}},
        {"segment 0x0800 puts offset 0x10 at 0x8010",
         Lines({HexRecord(2, 0, {0x08, 0x00}), rec, End}),
         true,
         "..erledigt, nach 3 Zeilen",
         {{0x8010, Data4}}},
        {"segment 0x1000 puts offset 0x10 at 0x10010",
         Lines({HexRecord(2, 0, {0x10, 0x00}), rec, End}),
         true,
         "..erledigt, nach 3 Zeilen",
         {{0x10010, Data4}}},
        {"linear 0x001F puts offset 0x10 at 0x1F0010",
         Lines({HexRecord(4, 0, {0x00, 0x1F}), rec, End}),
         true,
         "..erledigt, nach 3 Zeilen",
         {{0x1F0010, Data4}}},
        {"start linear address and other types are skipped, checksum and all",
         Lines({HexRecord(5, 0, {0x08, 0, 1, 0x31}), ":0A000006zzzzzzzzzzzz", rec, End}),
         true,
         "..erledigt, nach 4 Zeilen",
         {{0x10, Data4}}},
        {"lines after the end record are never read",
         Lines({rec, End, "garbage", ":zz"}),
         true,
         "..erledigt, nach 2 Zeilen",
         {{0x10, Data4}}},
        {"the end record is not examined",
         Lines({rec, ":FFFFFF01zz"}),
         true,
         "..erledigt, nach 2 Zeilen",
         {{0x10, Data4}}},
        {"empty data record",
         Lines({":0000000000", End}),
         true,
         "..erledigt, nach 2 Zeilen",
         {{0, {}}}},
        {"a long tail after a record is ignored",
         Lines({rec + std::string(100000, 'q'), End}),
         true,
         "..erledigt, nach 2 Zeilen",
         {{0x10, Data4}}},
        {"chip addresses from Ini.Flash land at their offsets",
         Lines({HexRecord(4, 0, {0x08, 0x00}), HexRecord(0, 0, Data4), End}),
         true,
         "..erledigt, nach 3 Zeilen",
         {{0, Data4}}},
        {"last byte of the flash window",
         Lines({HexRecord(4, 0, {0x08, 0x1F}), HexRecord(0, 0xFFFF, {0x5A}), End}),
         true,
         "..erledigt, nach 3 Zeilen",
         {{0x1FFFFF, {0x5A}}}},
        {"a flash above the buffer's end moves the window with it",
         Lines({HexRecord(4, 0, {0x00, 0x30}), HexRecord(0, 0x0010, Data4), End}),
         true,
         "..erledigt, nach 3 Zeilen",
         {{0x10, Data4}},
         0x300000},
        {"last buffer byte",
         Lines({HexRecord(4, 0, {0x00, 0x1F}), HexRecord(0, 0xFFFF, {0x5A}), End}),
         true,
         "..erledigt, nach 3 Zeilen",
         {{0x1FFFFF, {0x5A}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ImageIs wants 0xFF around the data, so zeros left here fail the test. Without this step
        // the fill from the previous row could hide a load that does not reset the buffer.
        std::memset(ImageBuf, 0, sizeof ImageBuf);  // a load starts from 0xFF
        // Set for every row before loading, because a row with its own flash start would otherwise
        // shift the window for the rows after it.
        Ini.Flash = c.flash;
        std::string msg;
        EXPECT_EQ(LoadIntelHex(Write("t.hex", c.content), msg), c.ok);
        EXPECT_EQ(msg, c.msg);
        if (c.image) {
            EXPECT_TRUE(ImageIs(c.image->first, c.image->second));
        }
    }
}

TEST_F(IntelHexTest, Failures) {
    // A valid record with checksum 42, placed first in several rows so that the reported line
    // number must be counted, not fixed at 1.
    const auto rec = HexRecord(0, 0x0010, Data4);
    // The psum in a message is the low byte of the sum over the whole record, 0 when it is intact:
    // rec sums to 0xBE before its checksum, so 0x43 instead of 0x42 gives 01, and 0x3F gives FD.
    // Range errors name the first address that does not fit, and bytes stored before it stay:
    // Data4 at 0x081FFFFE leaves 11 22 in the last two bytes and reports 08200000.
    const THexCase cases[] = {
        {"a line that is not a record", Lines({"hello world", End}), false,
         "Hexfile: Formatfehler auf Zeile 1"},
        {"a line shorter than 11 characters", Lines({rec, ":00000001F"}), false,
         "Hexfile: Formatfehler auf Zeile 2"},
        {"an empty line before the end record", Lines({rec, rec, "", End}), false,
         "Hexfile: Formatfehler auf Zeile 3"},
        {"a record shorter than its byte count", Lines({":0400000011", End}), false,
         "es fehlen Zeichen auf Zeile"},
        {"a header cut short", Lines({":1000000 xx", End}), false, "non Hex Zeichen"},
        {"a non-hex digit in the data", Lines({":0400000011G2334444", End}), false,
         "non Hex Zeichen"},
        {"a lower-case letter beyond f", Lines({":04000000112g334444", End}), false,
         "non Hex Zeichen"},
        {"one past the flash window",
         Lines({HexRecord(4, 0, {0x08, 0x20}), HexRecord(0, 0, Data4), End}),
         false,
         "ausserhalb: 08200000",
         {{0, {}}}},
        {"a record running over the flash window's end",
         Lines({HexRecord(4, 0, {0x08, 0x1F}), HexRecord(0, 0xFFFE, Data4), End}),
         false,
         "ausserhalb: 08200000",
         {{0x1FFFFE, {0x11, 0x22}}}},
        {"just below the flash start",
         Lines({HexRecord(4, 0, {0x07, 0xFF}), HexRecord(0, 0xFFFC, Data4), End}),
         false,
         "ausserhalb: 07FFFFFC",
         {{0, {}}}},
        {"a flash below the buffer's end takes offsets only",
         Lines({HexRecord(0, 0x1000, Data4), End}),
         false,
         "ausserhalb: 00001000",
         {{0, {}}},
         0x1000},
        {"data at Ini.Flash",
         Lines({HexRecord(0, 0x0FFE, Data4), End}),
         false,
         "ausserhalb: 00001000",
         {{0x0FFE, {0x11, 0x22}}},
         0x1000},
        {"data beyond the buffer but below Ini.Flash is not dropped silently",
         Lines({HexRecord(4, 0, {0x00, 0x20}), HexRecord(0, 0, Data4), End}),
         false,
         "ausserhalb: 00200000",
         {{0, {}}}},
        {"a record running over the buffer's end",
         Lines({HexRecord(4, 0, {0x00, 0x1F}), HexRecord(0, 0xFFFE, Data4), End}),
         false,
         "ausserhalb: 00200000",
         {{0x1FFFFE, {0x11, 0x22}}}},
        {"addresses wrap at 32 bits",
         Lines({HexRecord(4, 0, {0xFF, 0xFF}), HexRecord(0, 0xFFFF, Data4), End}),
         false,
         "ausserhalb: FFFFFFFF",
         {{0, {}}}},
        {"checksum one too high", Lines({BadSum(rec, 1), End}), false,
         "Prüfsummenfehler auf Zeile 1 psum=01"},
        {"checksum wrong in line 2", Lines({rec, BadSum(rec, -3), End}), false,
         "Prüfsummenfehler auf Zeile 2 psum=FD"},
        {"extended linear address with a wrong checksum",
         Lines({rec, BadSum(HexRecord(4, 0, {0x00, 0x01}), 1), End}), false,
         "Prüfsummenfehler auf Zeile 2"},
        {"extended segment address of length 3", Lines({HexRecord(2, 0, {0x10, 0x00, 0x00}), End}),
         false, "unerwarteter Record 2: Länge falsch auf Zeile 1"},
        {"extended segment address with a wrong checksum",
         Lines({rec, BadSum(HexRecord(2, 0, {0x10, 0x00}), 1), End}), false,
         "unerwarteter Record 2: Prüfsummenfehler auf Zeile 2"},
        {"start segment address", Lines({rec, HexRecord(3, 0, {0, 0, 1, 0}), End}), false,
         "unerwarteter Record 3 auf Zeile 2"},
        {"extended linear address of length 1", Lines({HexRecord(4, 0, {0x08}), End}), false,
         "Format Record 4 falsch auf Zeile 1"},
        {"no end record", Lines({rec}), false, "Dateeiende ohne Ende-Record", {{0x10, Data4}}},
        {"empty file", "", false, "Dateeiende ohne Ende-Record"},
        {"a line of 100,000 colons", Lines({std::string(100000, ':'), End}), false,
         "non Hex Zeichen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ini.Flash = c.flash;
        std::string msg;
        EXPECT_EQ(LoadIntelHex(Write("t.hex", c.content), msg), c.ok);
        EXPECT_EQ(msg, c.msg);
        // Checked after a failed load as well, since the rows with an image pin down what a
        // refused file leaves behind.
        if (c.image) {
            EXPECT_TRUE(ImageIs(c.image->first, c.image->second));
        }
    }
}

// Records that cross the 256 KiB read blocks, with the block ending at each of their
// characters, load like any other; a skipped record's long tail is cut without harm.
TEST_F(IntelHexTest, RecordsAcrossReadBlocks) {
    const size_t block = 256 * 1024;
    const std::string rec = HexRecord(0, 0x4000, Data4);
    // The filler is block - rec.size() + shift characters long. At shift 0 the block ends right
    // behind the record, at rec.size() right before its colon, and the last two steps put the
    // boundary inside and before the filler's CR LF.
    for (size_t shift = 0; shift <= rec.size() + 2; ++shift) {
        // Type 6 is a skipped type, so the Z's, which are no hex digits, must never be decoded.
        // The 11 stands for the nine characters of the header and the two of the line end.
        std::string filler =
            ":00000006" + std::string(block - 11 - rec.size() + shift, 'Z') + "\r\n";
        // Three lines, the filler being the first, which is why the message below counts 3 for
        // every shift.
        std::string text = filler + rec + "\r\n" + End + "\r\n";
        std::string msg;
        EXPECT_TRUE(LoadIntelHex(Write("b.hex", text), msg)) << shift << " " << msg;
        EXPECT_EQ(msg, "..erledigt, nach 3 Zeilen");
        EXPECT_TRUE(ImageIs(0x4000, Data4)) << shift;
    }
}

TEST_F(IntelHexTest, MissingFile) {
    std::string msg;
    EXPECT_FALSE(LoadIntelHex(Path("none.hex"), msg));
    EXPECT_EQ(msg, "keine Datei");
    // Empties the text so that the next check cannot pass on the message of the first load.
    msg.clear();
    EXPECT_FALSE(LoadIntelHex(dir_.string(), msg));  // a folder is no file
    EXPECT_EQ(msg, "keine Datei");
}

// Random bytes, and records damaged at every position: the load ends with a text and never
// touches memory outside ImageBuf (the sanitizer build checks the latter).
TEST_F(IntelHexTest, GarbageNeverCrashes) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    uint32_t x = 12345;
    // Linear congruential generator; the unsigned 32-bit arithmetic wraps by definition.
    auto rnd = [&x] { return x = x * 1103515245u + 12345u; };
    std::string garbage;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after very short
    // periods.
    for (int i = 0; i < 300000; ++i) garbage += static_cast<char>(rnd() >> 16);
    std::string msg;
    EXPECT_FALSE(LoadIntelHex(Write("g.hex", garbage), msg));
    EXPECT_FALSE(msg.empty());

    const std::string good = HexRecord(0, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8});
    // Stops before the full length, since the uncut record is valid and would load. Cut 0 yields
    // an empty line.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::string shortRec = good.substr(0, cut);
        std::string bad = good;
        // None of the five characters is a hex digit, and position 0 gets the x in place of the
        // colon, so the record is broken wherever the change falls. The NUL byte is written to the
        // file like any other.
        bad[cut] = "xG:\x00\xFF"[cut % 5];
        // The end record follows the damaged line, so the load cannot fail merely because the file
        // lacks one.
        for (const auto& line : {shortRec, bad}) {
            EXPECT_FALSE(LoadIntelHex(Write("d.hex", Lines({line, End})), msg)) << line;
            EXPECT_FALSE(msg.empty());
        }
    }
}

}  // namespace
