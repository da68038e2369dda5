// The programming page's sequences: status texts, restarts, the read-out field and file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "port/HexText.h"
#include "procedures/Operations.h"
#include "procedures/ProcFixture.h"

namespace {

constexpr uint32_t kFlash = 0x08000000;

// ---------------------------------------------------------------- read-out field

TEST(ParseAusleseBis, FieldTexts) {
    ResetGlobals();
    Ini.FlashLen = 0x1FFFF;
    struct TCase {
        const char* text;
        bool ok;
        uint32_t N;
    };
    const TCase cases[] = {
        {"bis 0000FFFF", true, 0xFFFF},
        {"7fff", true, 0x7FFF},
        {"bis 0", true, 0x1FFFF},       // 0 falls back to the flash length
        {"bis 200000", true, 0x1FFFF},  // beyond the buffer: likewise
        {"bis 1FFFFF", true, 0x1FFFFF},
        {"ab 1000", true, 0x1FFFF},  // no "BIS": A and B are digits, 0xAB1000 is too large
        {"BIS 0x100", true, 0x100},  // X is dropped, the 0 before it counts
        {"  bis 12", true, 0x12},    // counting starts at the fourth character, not after BIS
        {"bis", false, 0},
        {"", false, 0},
        {"bis xyz", false, 0},
        {"12345678901234567", false, 0},  // more than 64 bits
        {"1234567890123456F", false, 0},
        {"0000000000000000001", true, 1},    // leading zeros do not count against 64 bits
        {"FFFFFFFF00001000", true, 0x1000},  // the low 32 bits
    };
    for (const TCase& c : cases) {
        uint32_t N = 0xDEAD;
        EXPECT_EQ(ParseAusleseBis(c.text, N), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(N, c.N) << '"' << c.text << '"';
        }
    }
}

// The fall-back length is not bounded by the settings; the read-out stays inside ReadBuf.
TEST(ParseAusleseBis, FallbackIsCutToTheBuffer) {
    ResetGlobals();
    Ini.FlashLen = 0x300000;
    uint32_t N = 0;
    ASSERT_TRUE(ParseAusleseBis("bis 0", N));
    EXPECT_EQ(N, 0x1FFFFFu);
}

// ---------------------------------------------------------------- read-out file

class TReadOut : public TProcTest {
  protected:
    // A chip whose flash holds a pattern, so that every byte read can be checked.
    void PatternChip(TSimConfig cfg = TSimConfig{}) {
        Chip(cfg);
        auto& f = h->chip.Flash();
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
};

TEST_F(TReadOut, CompleteReadOutHoldsNPlusOneBytes) {
    PatternChip();
    const std::string out = Path("out.bin");
    ASSERT_TRUE(RunReadOut(h->port, status, 0xFFFF, out));
    auto data = ReadFile(out);
    ASSERT_EQ(data.size(), 0x10000u);
    EXPECT_EQ(0, std::memcmp(data.data(), h->chip.Flash().data(), data.size()));
    EXPECT_EQ(status.texts.front(), "verbinde..");
    auto reads = status.Starting("lese $");
    ASSERT_EQ(reads.size(), 256u);
    EXPECT_EQ(reads.front(), "lese $08000000");
    EXPECT_EQ(reads.back(), "lese $0800FF00");
    EXPECT_EQ(WithoutTimes(status.text), "gelesen bis $0000FFFF, fertig nach # ms.");
    EXPECT_EQ(status.repainted.back(), status.text);
    EXPECT_EQ(status.progress.back(), std::make_pair(0x10000u, 0x10000u));
    EXPECT_EQ(status.progressDone, 1);
    EXPECT_EQ(h->chip.State(), TSimState::Application);  // Appstart 1
}

TEST_F(TReadOut, EndThatIsNoBlockBoundaryStillWritesNPlusOne) {
    PatternChip();
    Ini.Appstart = 0;
    const std::string out = Path("out.bin");
    ASSERT_TRUE(RunReadOut(h->port, status, 0x7FFF + 0x10, out));
    EXPECT_EQ(ReadFile(out).size(), 0x8010u);
    EXPECT_EQ(status.Starting("lese $").size(), 0x81u);
    EXPECT_NE(h->chip.State(), TSimState::Application);  // Appstart 0
}

// The bytes at the edges of the 256-byte blocks reach the file: a read-out that ends on the
// last byte of the first block, on the first of the second, and inside a block.
TEST_F(TReadOut, EdgesOfTheBlocksReachTheFile) {
    for (uint32_t N : {0x0FFu, 0x100u, 0x2344u}) {
        SCOPED_TRACE(N);
        PatternChip();
        auto& f = h->chip.Flash();
        f[0x0FF] = 0xA1, f[0x100] = 0xB2, f[0x2344] = 0xC3;
        const std::string out = Path("edge.bin");
        ASSERT_TRUE(RunReadOut(h->port, status, N, out));
        const auto data = ReadFile(out);
        ASSERT_EQ(data.size(), N + 1);
        EXPECT_EQ(data[0x0FF], 0xA1);
        if (N >= 0x100) {
            EXPECT_EQ(data[0x100], 0xB2);
        }
        EXPECT_EQ(data[N], f[N]);
        EXPECT_EQ(0, std::memcmp(data.data(), f.data(), data.size()));
    }
}

// A read-out that fails leaves the chosen file as it was, whatever it held; nothing read
// leaves nothing beside it.
TEST_F(TReadOut, NoConnectionLeavesTheFileAsItWas) {
    TSimConfig cfg;
    cfg.faults.noSyncAnswer = true;
    PatternChip(cfg);
    const std::string out = Path("out.bin");
    {
        std::ofstream old(out);
        old << "old contents";
    }
    TOutcome o;
    EXPECT_FALSE(RunReadOut(h->port, status, 0xFFFF, out, {}, &o));
    EXPECT_EQ(status.texts, (std::vector<std::string>{"verbinde..", "keine Verbindung."}));
    EXPECT_EQ(ReadFile(out),
              (std::vector<uint8_t>{'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
    EXPECT_EQ(o.cause, TCause::NoSync);
    EXPECT_EQ(o.phase, TPhase::Connect);
    EXPECT_TRUE(o.file.empty());
    EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("")),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left behind
}

// The bytes read before a failure go to NAME.partial: the whole range, 0xFF from the failed
// block on; the outcome counts the bytes really read and tells silence from a refusal.
TEST_F(TReadOut, FailedReadKeepsTheWholeRangeAsPartial) {
    TSimConfig cfg;
    cfg.faults.silentAfterCommands = 4;  // blocks 0x000 ... 0x300 answered
    PatternChip(cfg);
    const std::string out = Path("out.bin");
    TOutcome o;
    EXPECT_FALSE(RunReadOut(h->port, status, 0xFFFF, out, {}, &o));
    EXPECT_EQ(status.text, "00000400 NAK auf Lesekommando ");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(o.file, out + ".partial");
    EXPECT_EQ(o.bytesDone, 0x400u);
    EXPECT_EQ(o.cause, TCause::Silent);  // the text says NAK; the chip said nothing
    EXPECT_EQ(o.phase, TPhase::Read);
    ASSERT_TRUE(o.hasAddress);
    EXPECT_EQ(o.address, 0x400u);
    auto data = ReadFile(out + ".partial");
    ASSERT_EQ(data.size(), 0x10000u);
    EXPECT_EQ(0, std::memcmp(data.data(), h->chip.Flash().data(), 0x400));
    EXPECT_TRUE(std::all_of(data.begin() + 0x400, data.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_NE(h->chip.State(), TSimState::Application);  // not restarted after a failure

    // A complete read-out replaces the old file.
    PatternChip();
    ASSERT_TRUE(RunReadOut(h->port, status, 0xFFFF, out, {}, &o));
    EXPECT_EQ(ReadFile(out).size(), 0x10000u);
    EXPECT_EQ(o.file, out);
    EXPECT_EQ(o.bytesDone, 0x10000u);
}

TEST_F(TReadOut, EndBeyondTheBufferIsCut) {
    TSimConfig cfg;
    cfg.flashSize = 0x200000;
    PatternChip(cfg);
    const std::string out = Path("out.bin");
    ASSERT_TRUE(RunReadOut(h->port, status, 0xFFFFFFFF, out));
    auto data = ReadFile(out);
    ASSERT_EQ(data.size(), 0x200000u);
    EXPECT_EQ(0, std::memcmp(data.data(), h->chip.Flash().data(), data.size()));
    EXPECT_EQ(status.Starting("lese $").back(), "lese $081FFF00");
}

TEST_F(TReadOut, FileThatCannotBeCreatedIsAFileError) {
    PatternChip();
    const std::string out = Path("no/such/folder/out.bin");
    try {
        RunReadOut(h->port, status, 0xFF, out);
        FAIL() << "no TFileError";
    } catch (const TFileError& e) {
        EXPECT_EQ(e.Path(), out);
        EXPECT_FALSE(e.Reason().empty());
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(status.texts.empty());
}

// Every block goes into the file as it arrives: a write that fails (a full disk) ends the
// read-out at once with the reason, after the first block instead of after the whole flash.
TEST_F(TReadOut, FullDiskStopsAtTheFirstBlock) {
    PatternChip();
    try {
        RunReadOut(h->port, status, 0xFFFF, "/dev/full");
        FAIL() << "no TFileError";
    } catch (const TFileError& e) {
        EXPECT_EQ(e.Path(), "/dev/full");
        EXPECT_EQ(e.Reason(), std::strerror(ENOSPC));
    }
    EXPECT_EQ(h->chip.CommandsSeen(), 1);
}

// With the check every block is read twice: a byte the line changed in one read fails the
// read-out with its offset; the file keeps N bytes as after any failed read.
TEST_F(TReadOut, CheckReadsEveryBlockTwice) {
    TSimConfig cfg;
    cfg.faults.flipBitOnReadAt = kFlash + 0x234;
    cfg.faults.flipBitOnce = true;
    PatternChip(cfg);
    const std::string out = Path("c.bin");
    TOutcome o;
    EXPECT_FALSE(RunReadOut(h->port, status, 0x3FF, out, {.check = true}, &o));
    const uint8_t want = h->chip.Flash()[0x234];
    EXPECT_EQ(status.text, "Prüflesen: Abweichung bei 00000234, gelesen " +
                               Hex2(static_cast<uint8_t>(want ^ 1)) + " und " + Hex2(want));
    EXPECT_EQ(o.cause, TCause::Difference);
    EXPECT_EQ(o.address, 0x234u);
    EXPECT_EQ(o.bytesDone, 0x200u);
    const auto partial = ReadFile(out + ".partial");
    ASSERT_EQ(partial.size(), 0x400u);
    EXPECT_TRUE(std::equal(partial.begin(), partial.begin() + 0x200, h->chip.Flash().begin()));
    EXPECT_TRUE(std::all_of(partial.begin() + 0x200, partial.end(),
                            [](uint8_t b) { return b == 0xFF; }));  // the doubtful block too
    EXPECT_EQ(h->chip.CommandsSeen(), 6);  // blocks 0 and 1 twice, block 2 twice

    PatternChip();
    EXPECT_TRUE(RunReadOut(h->port, status, 0x3FF, out, {.check = true}));
    EXPECT_EQ(h->chip.CommandsSeen(), 8);
    const auto data = ReadFile(out);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), h->chip.Flash().begin()));
}

// ---------------------------------------------------------------- AUTO and the buttons

class TAuto : public TProcTest {
  protected:
    // An Intel HEX image of `len` bytes at offset 0, made by srec_cat.
    std::string HexImage(uint32_t len, const std::string& name = "img.hex") {
        char range[64];
        std::snprintf(range, sizeof range, "0 0x%X", len);
        SrecCat("-generate " + std::string(range) + " -repeat-string 'Kolibra AUTO' -o " + name +
                " -intel");
        return Path(name);
    }
    static bool Has(const std::vector<std::string>& texts, const std::string& t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }
};

TEST_F(TAuto, SuccessShowsEveryStepAndStartsTheApplication) {
    Chip();
    Ini.Hexfilename = HexImage(0x1235);
    ASSERT_TRUE(RunAuto(h->port, status, TEraseMode::Bulk));
    const std::vector<std::string> head = {"lese Hexdatei..", "Hexdatei gelesen,",
                                           "Hexdatei gelesen, verbinde", "Lese Commands", "Lösche"};
    ASSERT_GT(status.texts.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(status.texts.begin(), status.texts.begin() + head.size()),
              head);
    EXPECT_EQ(status.texts[5].rfind("OK, Chip ist gelöscht, ", 0), 0u) << status.texts[5];
    EXPECT_EQ(status.texts[6], "programmiere..");
    EXPECT_EQ(status.texts[7], "programmiere $00000000");
    EXPECT_TRUE(Has(status.texts, "..ende, programmiert bis 00001237"));
    EXPECT_TRUE(Has(status.texts, "vergleiche $00001200"));
    EXPECT_EQ(WithoutTimes(status.text),
              "programmiert in # ms, ..ende, verifiziert bis $00001237 in # ms");
    EXPECT_EQ(0, std::memcmp(h->chip.Flash().data(), ImageBuf, 0x1238));
    EXPECT_EQ(h->chip.Flash()[0x1234], static_cast<uint8_t>(ImageBuf[0x1234]));
    EXPECT_EQ(h->chip.State(), TSimState::Application);
    EXPECT_EQ(beeper.beeps, (std::vector<uint32_t>{MB_OK, MB_OK}));
}

TEST_F(TAuto, MissingImageFileStopsBeforeTheChip) {
    Chip();
    Ini.Hexfilename = Path("missing.hex");
    EXPECT_FALSE(RunAuto(h->port, status, TEraseMode::Bulk));
    ASSERT_EQ(status.texts.size(), 2u);
    EXPECT_EQ(status.texts[0], "lese Hexdatei..");
    EXPECT_FALSE(status.texts[1].empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(TAuto, FailedEraseStopsWithTheEraseResult) {
    TSimConfig cfg;
    cfg.commands = {0x00, 0x01, 0x02, 0x11, 0x31};  // neither erase command
    Chip(cfg);
    Ini.Hexfilename = HexImage(0x100);
    EXPECT_FALSE(RunAuto(h->port, status, TEraseMode::Bulk));
    EXPECT_EQ(status.text, " NAK auf EraseMemory-Kommando ");
    EXPECT_FALSE(SentCommand(0x31));
    EXPECT_EQ(h->chip.State(), TSimState::Command);  // still in the bootloader
}

// An image with nothing to write, or with data beyond the chip's flash end, is refused
// before a byte goes to the chip: the erase would wipe the board for nothing.
TEST_F(TAuto, ImageThatCannotBeWrittenIsRefusedBeforeTheChip) {
    struct TCase {
        const char* srec;  // srec_cat generator
        const char* text;
        TCause cause;
    };
    const TCase cases[] = {
        {"-generate 0 0x100 -constant 0xFF", "nichts zu programmieren", TCause::ImageEmpty},
        // Ini.FlashLen 0x1FFFF: one byte at 0x20000 lies beyond the flash end
        {"-generate 0x1FF00 0x20001 -constant 0x11", "Datei ist zu groß für diesen Chip",
         TCause::ImageTooLarge},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool program : {false, true}) {
            Chip();
            std::memset(h->chip.Flash().data(), 0x00, 0x100);
            SrecCat(std::string(c.srec) + " -o img.hex -intel");
            Ini.Hexfilename = Path("img.hex");
            TOutcome o;
            EXPECT_FALSE(program ? RunProgram(h->port, status, {}, &o)
                                 : RunAuto(h->port, status, TEraseMode::Bulk, {}, &o));
            EXPECT_EQ(status.text, c.text);
            EXPECT_EQ(o.cause, c.cause);
            EXPECT_EQ(o.phase, TPhase::Load);
            EXPECT_EQ(h->chip.Flash()[0], 0x00);  // not erased
            EXPECT_TRUE(Sent().empty());
        }
    }
    // The last byte of the flash is still inside.
    Chip();
    SrecCat("-generate 0x1FFFC 0x20000 -constant 0x11 -o img.hex -intel");
    Ini.Hexfilename = Path("img.hex");
    EXPECT_TRUE(RunAuto(h->port, status, TEraseMode::Bulk)) << status.text;
}

TEST_F(TAuto, FailedProgrammingStopsBeforeVerification) {
    TSimConfig cfg;
    cfg.faults.nackWriteAt = kFlash + 0x100;
    Chip(cfg);
    Ini.Hexfilename = HexImage(0x400);
    EXPECT_FALSE(RunAuto(h->port, status, TEraseMode::Bulk));
    EXPECT_EQ(status.text, "Fehler: 1F NAK bei $00000100");
    EXPECT_TRUE(status.Starting("vergleiche").empty());
    EXPECT_EQ(h->chip.State(), TSimState::Command);
}

TEST_F(TAuto, VerifyDifferenceEndsTheSequenceAsAFailure) {
    TSimConfig cfg;
    cfg.faults.flipBitOnReadAt = kFlash + 0x10;
    Chip(cfg);
    Ini.Hexfilename = HexImage(0x400);
    EXPECT_FALSE(RunAuto(h->port, status, TEraseMode::Bulk));
    char diff[64];
    std::snprintf(diff, sizeof diff, "Fehler bei 00000010 ist: %02X soll: %02X", ImageBuf[0x10] ^ 1,
                  ImageBuf[0x10]);
    EXPECT_EQ(WithoutTimes(status.text), "programmiert in # ms, " + std::string(diff) + " in # ms");
    EXPECT_EQ(h->chip.State(), TSimState::Application);  // restarted once verification ran
    EXPECT_EQ(beeper.beeps, (std::vector<uint32_t>{MB_OK, MB_ICONWARNING}));
}

TEST_F(TAuto, ProgramButtonRestartsTheChipAlsoAfterAFailedWrite) {
    TSimConfig cfg;
    cfg.faults.nackWriteAt = kFlash + 0x100;
    Chip(cfg);
    Ini.Hexfilename = HexImage(0x400);
    EXPECT_FALSE(RunProgram(h->port, status));
    EXPECT_EQ(std::vector<std::string>(status.texts.begin(), status.texts.begin() + 4),
              (std::vector<std::string>{"lese Hexdatei..", "verbinde..", "programmiere..",
                                        "programmiere $00000000"}));
    EXPECT_EQ(status.text, "Fehler: 1F NAK bei $00000100");
    EXPECT_EQ(status.repainted.back(), status.text);
    EXPECT_EQ(h->chip.State(), TSimState::Application);
}

TEST_F(TAuto, ProgramThenVerifyButtons) {
    Chip();
    Ini.Hexfilename = HexImage(0x300);
    ASSERT_TRUE(RunProgram(h->port, status));
    EXPECT_EQ(status.text, "..ende, programmiert bis 000002FF");
    status = TRecordingStatus{};
    ASSERT_TRUE(RunVerify(h->port, status));
    EXPECT_EQ(status.texts.front(), "lese Hexdatei..");
    EXPECT_EQ(status.texts[1], "verbinde..");
    EXPECT_EQ(status.text, "..ende, verifiziert bis $000002FF");
    // "verbinde.." is not repainted by the verify button, and the result neither.
    EXPECT_FALSE(Has(status.repainted, "verbinde.."));
    EXPECT_NE(status.repainted.back(), status.text);
}

// A binary image at an address ("ab Adresse", --address): written and verified from there on;
// a boot loader of the user's own below it is neither overwritten nor compared.
TEST_F(TAuto, BinaryImageAtAnAddressLeavesWhatLiesBelow) {
    Chip();
    auto& flash = h->chip.Flash();
    for (uint32_t i = 0; i < 0x4000; ++i) flash[i] = static_cast<uint8_t>(i * 5 + 1);
    const std::vector<uint8_t> below(flash.begin(), flash.begin() + 0x4000);
    std::vector<uint8_t> app(0x300);
    for (size_t i = 0; i < app.size(); ++i) app[i] = static_cast<uint8_t>(i ^ 0x5A);
    Ini.Hexfilename = Path("app.bin");
    std::ofstream(Ini.Hexfilename, std::ios::binary)
        .write(reinterpret_cast<const char*>(app.data()), static_cast<std::streamsize>(app.size()));
    Ini.BinAdresse = kFlash + 0x4000;
    ASSERT_TRUE(RunProgram(h->port, status)) << status.text;
    EXPECT_EQ(status.texts[3], "programmiere $00004000");
    EXPECT_EQ(status.text, "..ende, programmiert bis 000042FF");
    EXPECT_TRUE(std::equal(below.begin(), below.end(), flash.begin()));
    EXPECT_TRUE(std::equal(app.begin(), app.end(), flash.begin() + 0x4000));
    status = TRecordingStatus{};
    ASSERT_TRUE(RunVerify(h->port, status)) << status.text;
    EXPECT_EQ(status.text, "..ende, verifiziert bis $000042FF");
    EXPECT_FALSE(Has(status.texts, "vergleiche $00000000"));
    // The same file without the address is compared from the flash start, and differs there.
    Ini.BinAdresse = 0;
    status = TRecordingStatus{};
    EXPECT_FALSE(RunVerify(h->port, status));
}

TEST_F(TAuto, VerifyButtonWithoutConnection) {
    TSimConfig cfg;
    cfg.faults.noSyncAnswer = true;
    Chip(cfg);
    Ini.Hexfilename = HexImage(0x100);
    EXPECT_FALSE(RunVerify(h->port, status));
    EXPECT_EQ(status.text, "keine Verbindung.");
}

TEST_F(TAuto, BlankTestAlwaysRestartsTheChip) {
    Chip();
    h->chip.Flash()[0x20] = 0x00;
    EXPECT_FALSE(RunBlankTest(h->port, status));
    EXPECT_EQ(status.text, "Chip nicht leer bei $00000020");
    EXPECT_EQ(h->chip.State(), TSimState::Application);

    Chip();
    Ini.FlashLen = 0x400;
    EXPECT_TRUE(RunBlankTest(h->port, status));
    EXPECT_EQ(status.text, "Chip ist leer bis $00000400");
}

TEST_F(TAuto, EraseButtonStartsFromAnEmptyTextAndStaysInTheBootloader) {
    Chip();
    status.SetText("alter Text");
    EXPECT_TRUE(RunEraseAll(h->port, status, TEraseMode::Bulk));
    EXPECT_EQ(status.repainted.front(), " verbinde");
    EXPECT_EQ(status.text.rfind("OK, Chip ist gelöscht, ", 0), 0u);
    EXPECT_EQ(h->chip.State(), TSimState::Command);
}

// "Applikation starten" with no reset line: the window's sequences start the application
// with Go where they left the chip synchronised; the plain sequences, a chip told to stay in
// its bootloader and a failed synchronisation send nothing.
TEST_F(TAuto, GoStartsTheApplicationWhenTheResetLineIsOff) {
    TRunOptions window;
    window.goWithoutReset = true;
    const struct {
        const char* what;
        bool windowOptions, noSync;
        int appstart;
        bool go;
    } cases[] = {
        {"window, synchronised", true, false, 1, true},
        {"plain sequence", false, false, 1, false},
        {"stay in the bootloader", true, false, 0, false},
        {"no synchronisation", true, true, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSimConfig cfg;
        cfg.faults.noSyncAnswer = c.noSync;
        Chip(cfg);
        Ini.ResetNum = 0;
        Ini.Appstart = c.appstart;
        RunBlankTest(h->port, status, c.windowOptions ? window : TRunOptions{});
        EXPECT_EQ(SentCommand(0x21), c.go);
        EXPECT_EQ(h->chip.State() == TSimState::Application, c.go);
    }

    // After programming: Go at the flash start, and the application's banner arrives.
    Chip();
    Ini.ResetNum = 0;
    Ini.Hexfilename = HexImage(0x300);
    ASSERT_TRUE(RunProgram(h->port, status, window));
    const std::vector<uint8_t> go = {0x21, 0xDE, 0x08, 0x00, 0x00, 0x00, 0x08};
    const auto sent = Sent();
    EXPECT_TRUE(std::equal(go.begin(), go.end(), sent.end() - static_cast<long>(go.size())));
    EXPECT_EQ(h->chip.State(), TSimState::Application);
    h->AdvanceMs(100);
    const std::string banner = h->chip.Config().appBanner;
    const auto out = h->chip.ChipBytes();
    EXPECT_EQ(std::string(out.end() - static_cast<long>(banner.size()), out.end()), banner);
}

}  // namespace

namespace {

// An erase mode from a configuration file, 0 to 9, against a bootloader with Erase (2.2) and
// one with Extended Erase (3.1): the flash is erased, or the erase fails; an "OK" on a chip
// that still holds data never happens. Above 3 the mode is taken as the erase radio group
// takes it, its last item.
TEST_F(TAuto, EraseModeFromAFileNeverReportsAnUnerasedChipAsErased) {
    for (uint8_t version : {0x22, 0x31}) {
        for (int mode = 0; mode <= 9; ++mode) {
            SCOPED_TRACE("bootloader " + Hex2(version) + ", UNLOCK " + std::to_string(mode));
            TSimConfig cfg;
            cfg.blVersion = version;
            Chip(cfg);
            std::fill(h->chip.Flash().begin(), h->chip.Flash().end(), 0x00);
            std::ofstream(Path("m.cfp")) << "UNLOCK  " << mode << "\r\n";
            ASSERT_TRUE(LoadConfig(Path("m.cfp")));
            EXPECT_EQ(Ini.Entsperr, std::min(mode, 3));
            const bool ok = RunEraseAll(h->port, status, EraseModeOf(Ini.Entsperr));
            const bool erased = std::all_of(h->chip.Flash().begin(), h->chip.Flash().end(),
                                            [](uint8_t b) { return b == 0xFF; });
            EXPECT_EQ(ok, status.text.find("OK,") != std::string::npos) << status.text;
            EXPECT_TRUE(ok) << status.text;
            if (ok) {
                EXPECT_TRUE(erased);
            }
            EXPECT_EQ(SentCommand(0x92), mode % 2 == 1 || mode > 3);
        }
    }
}

// A mode that reaches the erase unchecked (not through the settings) fails where Extended
// Erase would send nothing; Erase always erases the whole flash.
TEST_F(TAuto, UnknownEraseModeFailsInsteadOfReportingSuccess) {
    for (uint8_t version : {0x22, 0x31}) {
        TSimConfig cfg;
        cfg.blVersion = version;
        Chip(cfg);
        std::fill(h->chip.Flash().begin(), h->chip.Flash().end(), 0x00);
        const bool ok = RunEraseAll(h->port, status, static_cast<TEraseMode>(7));
        const bool erased = std::all_of(h->chip.Flash().begin(), h->chip.Flash().end(),
                                        [](uint8_t b) { return b == 0xFF; });
        EXPECT_EQ(ok, erased) << status.text;
        EXPECT_EQ(ok, version == 0x22) << status.text;
        if (!ok) {
            EXPECT_EQ(status.text, "Lösch-Modus 7 unbekannt, nichts gelöscht");
        }
    }
}

}  // namespace
