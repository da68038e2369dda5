// S-record and binary loaders, and the choice of loader by extension.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "FilesTestUtil.h"
#include "port/HostServices.h"

namespace {

using SRecordTest = FilesTest;
using BinaryTest = FilesTest;
using ImageFileTest = FilesTest;

// Four distinct bytes, none of them 0xFF, so ImageIs notices a byte that is missing, swapped or
// shifted. Their sum is 0xAA, which makes the checksums easy to follow: SRecord(1, 0x10, Data4)
// has the byte count 7, and 0xFF - (0x07 + 0x10 + 0xAA) = 0x3E.
const std::vector<uint8_t> Data4 = {0x11, 0x22, 0x33, 0x44};

// Puts `eol` after every line, the last one included, so a case that needs an unterminated last
// line appends it to the result, as the one with "tail" does. An empty string in the list gives a
// blank line.
std::string Lines(std::initializer_list<std::string> lines, const char* eol = "\r\n") {
    std::string s;
    for (const auto& l : lines) s += l + eol;
    return s;
}

// One S-record file with the expected result, message and buffer. A failing case may still name an
// offset: the loader stores bytes as it goes, and what it stored before the error stays in
// ImageBuf.
struct TSRecCase {
    const char* what;
    std::string content;
    bool ok;
    std::string msg;
    uint32_t offset;  // where Data4 (or its start) lands; ~0u: image stays erased
    // How many leading bytes of Data4 reach the buffer. It is 2 where a record crosses the end:
    // with the address 0x1FFFFE, 0x11 and 0x22 fill the last two places and the third byte, for
    // 0x200000, is refused.
    size_t stored = 4;
};

// Loads each file into a dirtied buffer and compares the return value, the exact message and the
// whole image. The message carries either the number of lines read or the line and address of the
// error, so a change in how lines are counted shows here.
TEST_F(SRecordTest, Cases) {
    const std::string s0 = "S00F000068656C6C6F20202020200000";  // header
    // Addresses come in two ranges: small ones are buffer offsets as they stand (0x123456 lands at
    // 0x123456), those from 0x08000000 on count from the flash start (0x081FFFFC lands at
    // 0x1FFFFC). Skipped lines count too: "", "junk", the S1 line, "S7", the lower-case line and
    // "tail" make 6. A record's data is stored before its checksum is compared, so the wrong
    // checksum leaves Data4 at 0x10 and reports address 14, which is 0x10 + 4 in hex.
    const TSRecCase cases[] = {
        {"S1 with header, count and end records",
         Lines({s0, SRecord(1, 0x10, Data4), "S5030001FB", "S9030000FC"}), true,
         "..erledigt, nach 4 Zeilen", 0x10},
        {"S2", Lines({SRecord(2, 0x123456, Data4)}), true, "..erledigt, nach 1 Zeilen", 0x123456},
        {"CR-only line ends", Lines({s0, SRecord(1, 0x10, Data4), "S9030000FC"}, "\r"), true,
         "..erledigt, nach 3 Zeilen", 0x10},
        {"a UTF-8 byte-order mark before the first record",
         "\xEF\xBB\xBF" + Lines({SRecord(1, 0x10, Data4)}), true, "..erledigt, nach 1 Zeilen",
         0x10},
        {"S3 up to the last buffer byte", Lines({SRecord(3, 0x1FFFFC, Data4)}), true,
         "..erledigt, nach 1 Zeilen", 0x1FFFFC},
        {"no end record needed; every line counted",
         Lines({"", "junk", SRecord(1, 0, Data4), "S7", "s1070000112233449E"}) + "tail", true,
         "..erledigt, nach 6 Zeilen", 0},
        {"a line shorter than 9 characters is skipped even with S1",
         Lines({"S1030000", SRecord(1, 0, Data4)}), true, "..erledigt, nach 2 Zeilen", 0},
        {"LF line ends and a long tail", SRecord(1, 8, Data4) + std::string(100000, 'Z') + "\n",
         true, "..erledigt, nach 1 Zeilen", 8},
        {"record without data", Lines({"S1030000FC"}), true, "..erledigt, nach 1 Zeilen", ~0u},
        {"empty file", "", true, "..erledigt, nach 0 Zeilen", ~0u},
        {"lower-case digits", Lines({"S1070000aabbccdd00"}), false,
         "Fehler in Zeile 1: falsche Zeichen a a", ~0u},
        {"bad digit in the byte count", Lines({"S1G70000112233449E"}), false,
         "Fehler in Zeile 1: falsche Zeichen G 7", ~0u},
        {"byte count promising more than the line holds",
         Lines({SRecord(1, 0, Data4), "S10A000011223344"}), false,
         "Fehler in Zeile 2: falsche Zeichen  ", 0},
        {"line ending inside a digit pair", Lines({"S10A0000112233445"}), false,
         "Fehler in Zeile 1: falsche Zeichen 5 ", 0},
        {"non-ASCII character shown as text",
         Lines({"S1070000\xE4"
                "1223344"}),
         false, "Fehler in Zeile 1: falsche Zeichen ä 1", ~0u},
        {"chip address 0x08000000 lands at offset 0", Lines({SRecord(3, 0x08000000, Data4)}), true,
         "..erledigt, nach 1 Zeilen", 0},
        {"last bytes of the flash window", Lines({SRecord(3, 0x081FFFFC, Data4)}), true,
         "..erledigt, nach 1 Zeilen", 0x1FFFFC},
        {"one past the flash window", Lines({SRecord(3, 0x08200000, Data4)}), false,
         "Fehler in Zeile 1: Adresse 8200000 ist ausserhalb Ladebereich", ~0u},
        {"record running over the flash window's end", Lines({SRecord(3, 0x081FFFFE, Data4)}),
         false, "Fehler in Zeile 1: Adresse 8200000 ist ausserhalb Ladebereich", 0x1FFFFE, 2},
        {"just below the flash start", Lines({SRecord(3, 0x07FFFFFC, Data4)}), false,
         "Fehler in Zeile 1: Adresse 7FFFFFC ist ausserhalb Ladebereich", ~0u},
        {"top address bit set", Lines({SRecord(3, 0x80000010, Data4)}), false,
         "Fehler in Zeile 1: Adresse 80000010 ist ausserhalb Ladebereich", ~0u},
        {"record running over the buffer's end", Lines({SRecord(2, 0x1FFFFE, Data4)}), false,
         "Fehler in Zeile 1: Adresse 200000 ist ausserhalb Ladebereich", 0x1FFFFE, 2},
        {"wrong checksum shows the address after the data and the record's checksum",
         Lines({"S0030000FC", "S1070010112233449F"}), false,
         "Fehler in Zeile 2: Adresse 14 Pruefsumme ist 9F", 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The loader has to erase the buffer to 0xFF itself. Without the zeros, the erased image
        // left by one case could pass for the result of the next, above all where nothing is
        // stored.
        std::memset(ImageBuf, 0, sizeof ImageBuf);
        // The old text must be replaced, not appended to, even for an empty file.
        std::string msg = "old";
        // The table's files mostly lack an end record: loaded as --srec-without-end does.
        EXPECT_EQ(LoadSRecord(Write("t.s19", c.content), msg, TLoadOptions{true}), c.ok);
        EXPECT_EQ(msg, c.msg);
        // With no bytes given, ImageIs expects 0xFF in the whole buffer, so the offset passed with
        // them does not matter.
        if (c.offset == ~0u)
            EXPECT_TRUE(ImageIs(0, {}));
        else
            EXPECT_TRUE(
                ImageIs(c.offset, std::vector<uint8_t>(Data4.begin(), Data4.begin() + c.stored)));
    }
}

// A file cut short (an interrupted download) lacks what tools write last: the end record
// S7/S8/S9, or the record count S5/S6 that srec_cat writes when it knows no start address.
// It is refused unless the caller asks for such files.
TEST_F(SRecordTest, FileWithoutItsEndIsRefusedAsCutShort) {
    // One complete record with a valid checksum, so in the cases below the result depends on what
    // follows it.
    const std::string data = SRecord(1, 0x10, Data4);
    struct TCase {
        const char* what;
        std::string content;
        bool ok;
    };
    // Any of S5, S7, S8 and S9 as a closing record is enough. The lower-case "s9" is skipped like
    // any line that is no record, so that file counts as having no end.
    const TCase cases[] = {
        {"S9", Lines({data, "S9030000FC"}), true},
        {"S8", Lines({data, "S804000000FB"}), true},
        {"S7", Lines({data, "S70500000000FA"}), true},
        {"S5 count, as srec_cat writes", Lines({data, "S5030001FB"}), true},
        {"data only", Lines({data, data}), false},
        {"a lower-case end record is none", Lines({data, "s9030000FC"}), false},
        {"nothing at all", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = Write("t.s19", c.content);
        std::string msg;
        EXPECT_EQ(LoadSRecord(p, msg), c.ok);
        if (!c.ok) {
            EXPECT_EQ(msg, "Dateeiende ohne Ende-Record");
        }
        // The same file loads once the end record is waived, which shows that its missing end was
        // the only objection.
        EXPECT_TRUE(LoadSRecord(p, msg, TLoadOptions{true})) << msg;
    }
}

// LoadSRecord reports a file it cannot read by throwing TFileError, while a file with bad content
// makes it return false with a text. Callers have to deal with both.
TEST_F(SRecordTest, MissingOrUnreadableFileRaisesFileError) {
    std::string msg;
    std::string p = Path("none.s19");
    try {
        LoadSRecord(p, msg);
        // Reached when nothing was thrown. FAIL records the failure and returns from the test, so
        // the handler below does not see it.
        FAIL() << "no TFileError";
    } catch (const TFileError& e) {
        EXPECT_EQ(e.Path(), p);
        EXPECT_EQ(e.Reason(), "No such file or directory");
    }
    // On Linux a directory can be opened for reading and fails only when it is read, so this also
    // covers an error that comes after the opening.
    EXPECT_THROW(LoadSRecord(dir_.string(), msg), TFileError);
}

// Ini.FlashLen holds the last offset of the flash, not its size: 0x3FF stands for 1024 bytes. The
// file of exactly that size, one byte more, no bytes at all and no file are each checked with
// their text.
TEST_F(BinaryTest, Cases) {
    Ini.FlashLen = 0x3FF;
    std::vector<uint8_t> kb(0x400);
    // Because 7 is odd, the pattern takes all 256 values before it repeats, so data moved by a few
    // bytes would not match.
    for (size_t i = 0; i < kb.size(); ++i) kb[i] = static_cast<uint8_t>(i * 7 + 1);
    std::string msg;

    std::string p = Write("exact.bin", kb);  // FlashLen + 1 bytes
    EXPECT_TRUE(LoadBinary(p, msg));
    EXPECT_EQ(msg, p + " gelesen. 1024 Bytes");
    EXPECT_TRUE(ImageIs(0, kb));

    // Now 1025 bytes, one more than FlashLen + 1.
    kb.push_back(0);
    EXPECT_FALSE(LoadBinary(Write("over.bin", kb), msg));
    EXPECT_EQ(msg, "Datei ist zu groß für diesen Chip");

    p = Write("empty.bin", "");
    // An empty file is a successful load that must still erase the buffer; starting from zeros
    // proves that it does.
    std::memset(ImageBuf, 0, sizeof ImageBuf);
    EXPECT_TRUE(LoadBinary(p, msg));
    EXPECT_EQ(msg, p + " gelesen. 0 Bytes");
    EXPECT_TRUE(ImageIs(0, {}));

    // Unlike LoadSRecord, LoadBinary returns false for a missing file instead of throwing, and a
    // directory gets the same text.
    EXPECT_FALSE(LoadBinary(Path("none.bin"), msg));
    EXPECT_EQ(msg, "keine Datei");
    EXPECT_FALSE(LoadBinary(dir_.string(), msg));
    EXPECT_EQ(msg, "keine Datei");
}

// "ab Adresse" / --address: the file's bytes begin at Ini.BinAdresse - Ini.Flash, the limits
// count from there, and the loader's texts stay as they are.
TEST_F(BinaryTest, AtAnAddress) {
    Ini.Flash = 0x08000000;
    Ini.FlashLen = 0x7FFF;  // 32 KiB
    std::vector<uint8_t> data(0x1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + 5);
    const std::string p = Write("app.bin", data);
    std::string msg;
    // The file's first byte belongs at 0x08004000 - 0x08000000 = 0x4000.
    Ini.BinAdresse = 0x08004000;
    EXPECT_EQ(BinaryOffset(), 0x4000u);
    ASSERT_TRUE(LoadBinary(p, msg)) << msg;
    EXPECT_EQ(msg, p + " gelesen. 4096 Bytes");
    // The 0x4000 bytes below the start address must read as erased, and ImageIs expects the same
    // behind the data.
    std::vector<uint8_t> expected(0x4000 + data.size(), 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 0x4000);
    EXPECT_TRUE(ImageIs(0, expected));

    // 0x7000 + 0x1000 = 0x8000, which equals FlashLen + 1, so the last byte of the file fills the
    // last byte of the flash. Four bytes higher, the next case no longer fits.
    Ini.BinAdresse = 0x08007000;  // ends exactly at the flash end
    EXPECT_TRUE(LoadBinary(p, msg)) << msg;
    Ini.BinAdresse = 0x08007004;
    EXPECT_FALSE(LoadBinary(p, msg));
    EXPECT_EQ(msg, "Datei ist zu groß für diesen Chip");
    // The largest FlashLen takes the chip limit out of play, so the image buffer decides, with its
    // own text. From offset 0x1FF004 the 0x1000 bytes would end at 0x200004, four bytes past the
    // buffer.
    Ini.FlashLen = 0xFFFFFFFF;
    Ini.BinAdresse = 0x081FF004;  // past the image buffer
    EXPECT_FALSE(LoadBinary(p, msg));
    EXPECT_EQ(msg, "Datei ist zu groß");
    // The difference to the flash start wraps to 0xFFFFF000 in 32 bits, and adding the 0x1000
    // bytes of the file wraps again to 0. A limit check on such a sum would let the file through,
    // so this address must be refused.
    Ini.BinAdresse = 0x07FFF000;  // below the flash: never placed anywhere
    EXPECT_FALSE(LoadBinary(p, msg));
    EXPECT_EQ(msg, "Datei ist zu groß");

    // CheckBinaryAddress judges the start address alone, without a file. With 32 KiB of flash,
    // 0x08007FFC is the last word that passes, 0x08008000 is the first address behind the flash,
    // and 0x08004002 is no multiple of 4.
    Ini.FlashLen = 0x7FFF;
    const struct {
        uint32_t address;
        TBinaryAddressFault fault;
    } cases[] = {
        {0x08000000, TBinaryAddressFault::None},
        {0x08007FFC, TBinaryAddressFault::None},
        {0x07FFFFFC, TBinaryAddressFault::BelowFlash},
        {0x08008000, TBinaryAddressFault::BeyondFlash},
        {0x08004002, TBinaryAddressFault::NotAligned},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckBinaryAddress(c.address), c.fault) << c.address;
}

TEST_F(BinaryTest, BufferSizeLimit) {
    Ini.FlashLen = 0xFFFFFFFF;  // FlashLen + 1 must not wrap to 0
    std::vector<uint8_t> full(BufSize);
    // The low byte of i alone would repeat every 256 bytes. Mixing in the number of the 2 KiB
    // block tells neighbouring blocks apart: offset 0x000 holds 0, offset 0x800 holds 1.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i ^ (i >> 11));
    std::string msg;
    EXPECT_TRUE(LoadBinary(Write("full.bin", full), msg));
    EXPECT_TRUE(ImageIs(0, full));

    std::string p = Write("big.bin", "");
    // Makes the file one byte longer than the buffer without writing 2 MiB of content; its length
    // is what matters here.
    fs::resize_file(p, BufSize + 1);
    EXPECT_FALSE(LoadBinary(p, msg));
    EXPECT_EQ(msg, "Datei ist zu groß");
    Ini.FlashLen = 0x3FF;  // the buffer limit is tested first
    EXPECT_FALSE(LoadBinary(p, msg));
    EXPECT_EQ(msg, "Datei ist zu groß");
}

#if !defined(_WIN32)  // POSIX FIFOs
// A pipe or FIFO has no size: it is read to its end, with the limits applied to what came,
// whichever loader reads it. A FIFO that no one writes to ends on a cancel request.
TEST_F(BinaryTest, FifoLoadsToItsEndAndAWaitForAWriterEndsOnCancel) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening one end of a FIFO waits for the other end, so the writer needs a thread of its own
    // while the loader reads in this one. The path and content are captured by value because the
    // parameter is gone once writeAll returns and the thread may still be running.
    auto writeAll = [&](const std::string& content) {
        return std::thread([fifo, content] {
            std::ofstream out(fifo, std::ios::binary);  // blocks until the reader opens it
            out << content;
        });
    };
    Ini.FlashLen = 0x3FF;
    std::string kb(0x400, '\x5A');
    std::string msg;
    std::thread w = writeAll(kb);
    EXPECT_TRUE(LoadBinary(fifo, msg)) << msg;
    // The writer must be joined before `w` takes the next thread: assigning to a std::thread that
    // is still joinable ends the program.
    w.join();
    EXPECT_EQ(msg, fifo + " gelesen. 1024 Bytes");
    EXPECT_TRUE(ImageIs(0, std::vector<uint8_t>(kb.begin(), kb.end())));

    w = writeAll(kb + "x");  // one byte more than the chip holds
    EXPECT_FALSE(LoadBinary(fifo, msg));
    w.join();
    EXPECT_EQ(msg, "Datei ist zu groß für diesen Chip");

    // No load options are passed, so the S9 record is needed here; without it the text would be
    // refused as cut short.
    w = writeAll(SRecord(1, 0x10, Data4) + "\nS9030000FC\n");
    EXPECT_TRUE(LoadImageFileAs(fifo, TImageFormat::SRecord, msg)) << msg;
    w.join();
    EXPECT_TRUE(ImageIs(0x10, Data4));

    // No writer: Ctrl+C (a cancel request) ends the wait.
    std::thread stop([] {
        // The delay gives LoadBinary below time to be waiting for a writer when the request
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RequestCancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    // A cancelled wait surfaces as TFileError, not as a false return with a text.
    EXPECT_THROW(LoadBinary(fifo, msg), TFileError);
    stop.join();
    // The request was made through a global call, so it is taken back here before other loads run
    // in the same process.
    ClearCancel();
    // About 300 ms of this time is the delay before the request; the rest bounds how long the
    // waiting loader takes to notice it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}
#endif

// A file whose reported length is larger than what can be read: sysfs attributes report 4096
// bytes and hold a few.
TEST_F(BinaryTest, ShortRead) {
    // The file lists the processors that are online, so its content differs between machines and
    // the expected text is built from what was really read.
    const std::string p = "/sys/devices/system/cpu/online";
    std::string content = ReadFile(p);
    std::error_code ec;
    // Where the file does not exist, ReadFile returns an empty string and the test is skipped.
    // Passing `ec` keeps file_size from throwing if the size cannot be had.
    if (content.empty() || fs::file_size(p, ec) != 4096) GTEST_SKIP() << "no sysfs attribute";
    // Leaves room for the reported 4096 bytes, so the chip limit does not answer before the short
    // read is noticed. With a content of "0-3" and a line feed, the message would say 4 bytes read
    // of 4096.
    Ini.FlashLen = 0xFFFF;
    std::string msg;
    EXPECT_FALSE(LoadBinary(p, msg));
    EXPECT_EQ(msg, "Lesefehler: gelesen " + std::to_string(content.size()) + ", Dateilänge 4096");
}

TEST_F(ImageFileTest, ChoosesTheLoaderByExtension) {
    const std::string hex = HexRecord(0, 0, Data4) + "\r\n:00000001FF\r\n";
    // Has no end record, which is why the loop below passes TLoadOptions{true}.
    const std::string srec = SRecord(1, 0, Data4) + "\r\n";
    const std::string bin(Data4.begin(), Data4.end());
    // Must exist before the table is worked through, as Write creates files but no folders. Its
    // name checks that a dot in a folder name is not taken for the file's extension.
    fs::create_directory(dir_ / "folder.hex");
    // What follows the last dot of the file name decides, in any letter case: "x.hex.bin" is read
    // as binary, and "h.hex." has nothing after its last dot and is refused. The refused names
    // mostly hold content that would load under a known extension, so the name alone causes the
    // failure.
    const struct {
        std::string name, content;
        bool ok;
        std::string msg;
    } cases[] = {
        {"a.hex", hex, true, "..erledigt, nach 2 Zeilen"},
        {"b.HeX", hex, true, "..erledigt, nach 2 Zeilen"},
        {"c.s19", srec, true, "..erledigt, nach 1 Zeilen"},
        {"d.S19", srec, true, "..erledigt, nach 1 Zeilen"},
        {"e.Bin", bin, true, Path("e.Bin") + " gelesen. 4 Bytes"},
        {"x.hex.bin", bin, true, Path("x.hex.bin") + " gelesen. 4 Bytes"},
        {"i.ihex", hex, true, "..erledigt, nach 2 Zeilen"},
        {"j.IHX", hex, true, "..erledigt, nach 2 Zeilen"},
        {"f.s28", srec, true, "..erledigt, nach 1 Zeilen"},
        {"k.S37", srec, true, "..erledigt, nach 1 Zeilen"},
        {"g.srec", srec, true, "..erledigt, nach 1 Zeilen"},
        {"l.Mot", srec, true, "..erledigt, nach 1 Zeilen"},
        {"m.s", srec, true, "..erledigt, nach 1 Zeilen"},
        {"n.sx", srec, false, "...falsche Datei-Endung"},
#if defined(_WIN32)  // built without libelf: ELF files are refused by name
        {"o.elf", bin, false, "ELF-Dateien kann diese Version nicht lesen"},
#else
        {"o.elf", bin, false, "keine gültige ELF-Datei"},  // the ELF loader, not the binary one
#endif
        {"noext", hex, false, "...falsche Datei-Endung"},
        {"folder.hex/plain", hex, false, "...falsche Datei-Endung"},
        {"h.hex.", hex, false, "...falsche Datei-Endung"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string msg;
        EXPECT_EQ(LoadImageFile(Write(c.name, c.content), msg, TLoadOptions{true}), c.ok);
        EXPECT_EQ(msg, c.msg);
        if (c.ok) {
            EXPECT_TRUE(ImageIs(0, Data4));
        }
    }
    std::string msg;
    EXPECT_FALSE(LoadImageFile(Path("missing.HEX"), msg));
    EXPECT_EQ(msg, "keine Datei");
}

// A forced format reads any name; an unknown one fails like an unknown extension.
TEST_F(ImageFileTest, ForcedFormat) {
    // The name has no extension, so LoadImageFile would refuse this file; the format passed in
    // replaces that choice.
    const std::string hex = Write("fw", HexRecord(0, 0, Data4) + "\n:00000001FF\n");
    std::string msg;
    EXPECT_TRUE(LoadImageFileAs(hex, TImageFormat::IntelHex, msg)) << msg;
    EXPECT_TRUE(ImageIs(0, Data4));
    // The S-record reader skips every line of a HEX file, finds no end record and refuses
    // it: the forced reader is the one used.
    EXPECT_FALSE(LoadImageFileAs(hex, TImageFormat::SRecord, msg));
    EXPECT_EQ(msg, "Dateeiende ohne Ende-Record");
    // The opposite mismatch: four raw bytes under a .hex name are stored as they are, since the
    // name is not consulted.
    EXPECT_TRUE(LoadImageFileAs(Write("fw.hex", "\x11\x22\x33\x44"), TImageFormat::Binary, msg));
    EXPECT_TRUE(ImageIs(0, Data4));
    EXPECT_FALSE(LoadImageFileAs(hex, TImageFormat::Unknown, msg));
    EXPECT_EQ(msg, "...falsche Datei-Endung");
}

// Beside its text, a failed load says what kind of failure it was, the same for every format:
// no such file, data beyond the flash (or outside the loadable range), anything else.
TEST_F(ImageFileTest, FailureKinds) {
    Ini.FlashLen = 0x3FF;
    struct TCase {
        const char* what;
        std::string file;
        TLoadFailure why;
    };
    // TooLarge covers two situations: a binary longer than the flash (0x401 bytes against 0x400)
    // and a record whose address lies outside. In the HEX case the type 4 record supplies the
    // upper address half 0x2000, so Data4 would go to 0x20000000. Broken content, a missing end
    // record and an unknown extension all count as Malformed.
    const TCase cases[] = {
        {"a HEX file", Write("ok.hex", HexRecord(0, 0, Data4) + "\n:00000001FF\n"),
         TLoadFailure::None},
        {"no such HEX file", Path("none.hex"), TLoadFailure::Missing},
        {"no such binary", Path("none.bin"), TLoadFailure::Missing},
        {"no such ELF file", Path("none.elf"), TLoadFailure::Missing},
        {"a binary one byte longer than the flash", Write("big.bin", std::string(0x401, 'x')),
         TLoadFailure::TooLarge},
        {"a binary as long as the flash", Write("fit.bin", std::string(0x400, 'x')),
         TLoadFailure::None},
        {"a HEX address outside the loadable range",
         Write("out.hex",
               HexRecord(4, 0, {0x20, 0x00}) + "\n" + HexRecord(0, 0, Data4) + "\n:00000001FF\n"),
         TLoadFailure::TooLarge},
        {"an S-record address outside the loadable range",
         Write("out.s19", Lines({SRecord(3, 0x30000000, Data4), "S9030000FC"})),
         TLoadFailure::TooLarge},
        {"a HEX checksum error", Write("sum.hex", ":0400000011223344AA\n"),
         TLoadFailure::Malformed},
        {"an S-record file cut short", Write("cut.s19", Lines({SRecord(1, 0, Data4)})),
         TLoadFailure::Malformed},
        {"an unknown extension", Write("fw.txt", "x"), TLoadFailure::Malformed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string msg;
        // Starts as a failure, so a successful load has to set None itself.
        TLoadFailure why = TLoadFailure::Malformed;
        // The return value and the kind must agree: true goes with None and false with each of the
        // other kinds.
        EXPECT_EQ(LoadImageFile(c.file, msg, {}, &why), c.why == TLoadFailure::None) << msg;
        EXPECT_EQ(why, c.why) << msg;
    }
}

// The text formats are told by their first line, whatever the file is called: what a binary
// reader would write into the flash as characters.
TEST_F(ImageFileTest, TextImagesAreToldByTheirFirstLine) {
    const std::string hexLine = HexRecord(0, 0, Data4);
    const std::string srecLine = SRecord(1, 0x10, Data4);
    struct TCase {
        const char* what;
        std::string content;
        TImageFormat format;
    };
    // The lengths given to std::string are needed because these contents hold zero bytes, and a
    // plain literal would end at the first one. The shortest HEX line has 10 digits: byte count,
    // two offset bytes, type and checksum. ":0000" has 4 and ":00000001F" has 9, so neither counts
    // as Intel HEX.
    const TCase cases[] = {
        {"Intel HEX, LF", hexLine + "\n:00000001FF\n", TImageFormat::IntelHex},
        {"Intel HEX, CR LF", hexLine + "\r\n:00000001FF\r\n", TImageFormat::IntelHex},
        {"Intel HEX, one record without a line end", ":00000001FF", TImageFormat::IntelHex},
        {"S-records from the header", "S00F000068656C6C6F20202020200000\r\n" + srecLine,
         TImageFormat::SRecord},
        {"S-records from a data record", srecLine + "\n", TImageFormat::SRecord},
        {"a binary that starts with ':'", std::string(":\x00\x50\x00\x20", 5),
         TImageFormat::Unknown},
        {"a binary that starts with 'S' and a digit", std::string("S1\x01\xFF\x00\x20", 6),
         TImageFormat::Unknown},
        {"':' and too few digits", ":0000\n", TImageFormat::Unknown},
        {"':' and an odd number of digits", ":00000001F\n", TImageFormat::Unknown},
        {"an empty file", "", TImageFormat::Unknown},
        {"a vector table", std::string("\x00\x50\x00\x20\x01\x01\x00\x08", 8),
         TImageFormat::Unknown},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each content is written under the same .bin name, replacing the one before, so the
        // answer can come from the first line alone.
        EXPECT_EQ(TextImageFormat(Write("fw.bin", c.content)), c.format);
    }
    // A file that cannot be read gives Unknown, the same answer as for a binary, and no exception.
    EXPECT_EQ(TextImageFormat(Path("none.bin")), TImageFormat::Unknown);
    EXPECT_EQ(TextImageFormat(dir_.string()), TImageFormat::Unknown);
}

}  // namespace
