// Program, verify, chip erase and blank check against the virtual chip in virtual time.
#include <algorithm>
#include <cstring>

#include "procedures/Algorithmen.h"
#include "procedures/ProcFixture.h"
#include "procedures/ProgramState.h"
#include "sim/SimBackend.h"

namespace {

constexpr uint32_t kFlash = 0x08000000;

// ---------------------------------------------------------------- program and verify

TEST_F(TProcTest, EmptyImageSendsNothingAndDoesNotBeep) {
    Chip();
    std::string result;
    ProgramImage(h->port, status, result);
    EXPECT_EQ(result, "nichts zu programmieren");
    VerifyImage(h->port, status, result);
    EXPECT_EQ(result, "nichts zu verifizieren");
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(status.texts.empty());
    EXPECT_TRUE(beeper.beeps.empty());
}

struct TRangeCase {
    uint32_t lastByte;  // offset of the only byte that is not 0xFF ... with data below it
    uint32_t end;       // E
    int blocks;
};

class TUsedRange : public TProcTest, public ::testing::WithParamInterface<TRangeCase> {};

// The used range ends at the last byte that is not 0xFF, rounded up to 4; programming and
// verification cover it in 256-byte blocks, and the chip holds the image afterwards.
TEST_P(TUsedRange, ProgramsAndVerifiesUpToTheRoundedEnd) {
    const TRangeCase c = GetParam();
    TSimConfig cfg;
    cfg.flashSize = 0x200000;
    Chip(cfg);
    // Data in the first byte and at the last used offset; 0xFF in between.
    ImageBuf[0] = 0x11;
    ImageBuf[c.lastByte] = 0x5A;
    const uint8_t first = ImageBuf[0];
    ASSERT_TRUE(SyncBootloader(h->port, IniLines())) << LastMsg;
    h->chip.ClearLog();

    std::string result;
    ProgramImage(h->port, status, result);
    char expect[64];
    std::snprintf(expect, sizeof expect, "..ende, programmiert bis %08X", c.end - 1);
    EXPECT_EQ(result, expect);
    auto progTexts = status.Starting("programmiere $");
    ASSERT_EQ(progTexts.size(), static_cast<size_t>(c.blocks));
    EXPECT_EQ(progTexts.front(), "programmiere $00000000");
    // Every progress text was repainted as it was shown.
    EXPECT_EQ(status.repainted.size(), progTexts.size());
    ASSERT_FALSE(status.progress.empty());
    EXPECT_EQ(status.progress.back(), std::make_pair(c.end, c.end));
    EXPECT_EQ(status.progressDone, 1);
    EXPECT_EQ(beeper.beeps, std::vector<uint32_t>{MB_OK});

    // The last frame carries E minus the block start bytes, 0xFF where the buffer has it.
    const uint32_t lastLen = c.end - (c.end - 1) / 256 * 256;
    auto sent = Sent();
    ASSERT_GE(sent.size(), lastLen + 2);
    const size_t frame = sent.size() - lastLen - 2;
    EXPECT_EQ(sent[frame], lastLen - 1);
    for (uint32_t k = 0; k < lastLen; ++k)
        EXPECT_EQ(sent[frame + 1 + k], ImageBuf[c.end - lastLen + k]);

    auto& flash = h->chip.Flash();
    EXPECT_EQ(flash[0], first);
    EXPECT_EQ(flash[c.lastByte], 0x5A);
    EXPECT_EQ(0, std::memcmp(flash.data(), ImageBuf, c.end));

    h->chip.ClearLog();
    beeper.beeps.clear();
    VerifyImage(h->port, status, result);
    std::snprintf(expect, sizeof expect, "..ende, verifiziert bis $%08X", c.end - 1);
    EXPECT_EQ(result, expect);
    EXPECT_EQ(ReadBase, kFlash);
    EXPECT_EQ(status.Starting("vergleiche $").size(), static_cast<size_t>(c.blocks));
    EXPECT_EQ(beeper.beeps, std::vector<uint32_t>{MB_OK});
}

INSTANTIATE_TEST_SUITE_P(Ends, TUsedRange,
                         ::testing::Values(TRangeCase{0x000, 0x004, 1}, TRangeCase{0x100, 0x104, 2},
                                           TRangeCase{0x102, 0x104, 2},
                                           TRangeCase{0x1FFFFF, 0x200000, 8192}));

TEST_F(TProcTest, VerifyReportsTheFirstDifferenceAsOneText) {
    Chip();
    for (uint32_t k = 0; k < 0x2000; ++k) ImageBuf[k] = 0xFF;
    ImageBuf[0x1234] = 0x12;
    ImageBuf[0x1F00] = 0x34;  // a later difference is never reached
    ASSERT_TRUE(SyncBootloader(h->port, IniLines()));
    std::string result;
    VerifyImage(h->port, status, result);
    EXPECT_EQ(result, "Fehler bei 00001234 ist: FF soll: 12");
    EXPECT_EQ(status.text, "vergleiche $00001200");
    EXPECT_EQ(beeper.beeps, std::vector<uint32_t>{MB_ICONWARNING});
}

// A difference at the edges of the 256-byte blocks and at the image's last byte: the last
// byte of a block, the first of the next, the last of an image that ends inside a block and of
// one that ends on a block's end.
TEST_F(TProcTest, VerifyFindsADifferenceAtEveryBlockEdge) {
    const struct {
        uint32_t size, at;
    } cases[] = {{0x2345, 0x0FF}, {0x2345, 0x100}, {0x2345, 0x2344}, {0x2400, 0x23FF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        Chip();
        std::memset(ImageBuf, 0xFF, BufSize);
        for (uint32_t k = 0; k < c.size; ++k) ImageBuf[k] = static_cast<uint8_t>(k * 5 + 1);
        ImageBuf[c.size - 1] = 0x3C;  // the last byte is data, whatever the pattern gives
        auto& flash = h->chip.Flash();
        std::memcpy(flash.data(), ImageBuf, c.size);
        flash[c.at] ^= 0x81;
        ASSERT_TRUE(SyncBootloader(h->port, IniLines()));
        std::string result;
        VerifyImage(h->port, status, result);
        char expect[64];
        std::snprintf(expect, sizeof expect, "Fehler bei %08X ist: %02X soll: %02X", c.at,
                      flash[c.at], ImageBuf[c.at]);
        EXPECT_EQ(result, expect);
        // Without the difference the same image verifies to its last word.
        flash[c.at] ^= 0x81;
        VerifyImage(h->port, status, result);
        std::snprintf(expect, sizeof expect, "..ende, verifiziert bis $%08X",
                      ((c.size + 3) & ~3u) - 1);
        EXPECT_EQ(result, expect);
    }
}

TEST_F(TProcTest, VerifyStopsAtAFailedReadWithoutBeep) {
    Chip();
    std::memset(ImageBuf, 0x00, 0x1000);
    ASSERT_TRUE(SyncBootloader(h->port, IniLines()));
    h->chip.Faults().silentAfterCommands = h->chip.CommandsSeen() + 2;  // third read unanswered
    // The chip already holds the image up to 0x200, so the first two blocks match.
    std::memset(h->chip.Flash().data(), 0x00, 0x1000);
    std::string result;
    VerifyImage(h->port, status, result);
    EXPECT_EQ(result, "Fehler bei $00000200");
    EXPECT_EQ(status.text, "Fehler bei $00000200");
    EXPECT_TRUE(beeper.beeps.empty());
}

TEST_F(TProcTest, FailedThirdBlockStopsProgrammingAndKeepsTheFirstTwo) {
    TSimConfig cfg;
    cfg.faults.nackWriteAt = kFlash + 0x200;
    Chip(cfg);
    for (uint32_t k = 0; k < 0x400; ++k) ImageBuf[k] = static_cast<uint8_t>(k * 3);
    ASSERT_TRUE(SyncBootloader(h->port, IniLines()));
    std::string result;
    ProgramImage(h->port, status, result);
    EXPECT_EQ(result, "Fehler: 1F NAK bei $00000200");
    EXPECT_EQ(status.text, result);
    EXPECT_EQ(status.Starting("programmiere $").size(), 3u);
    EXPECT_EQ(beeper.beeps, std::vector<uint32_t>{MB_ICONWARNING});
    auto& flash = h->chip.Flash();
    EXPECT_EQ(0, std::memcmp(flash.data(), ImageBuf, 0x200));
    EXPECT_EQ(flash[0x300], 0xFF);  // nothing after the failed block
}

// ---------------------------------------------------------------- erase

struct TEraseChoice {
    const char* name;
    std::vector<uint8_t> commands;  // Get's list (empty: the usual one for the version)
    uint8_t version;
    uint8_t expectCmd;  // erase command the host sends
};

class TEraseChoiceTest : public TProcTest, public ::testing::WithParamInterface<TEraseChoice> {};

TEST_P(TEraseChoiceTest, GetAnswerChoosesTheEraseCommand) {
    const TEraseChoice c = GetParam();
    TSimConfig cfg;
    cfg.blVersion = c.version;
    cfg.commands = c.commands;
    Chip(cfg);
    std::memset(h->chip.Flash().data(), 0x00, 0x100);
    std::string result;
    EraseChip(h->port, 0, 128, status, result);
    EXPECT_TRUE(SentCommand(c.expectCmd)) << c.name;
    EXPECT_FALSE(SentCommand(c.expectCmd == 0x44 ? 0x43 : 0x44)) << c.name;
    const bool listed =
        std::find(cfg.commands.begin(), cfg.commands.end(), c.expectCmd) != cfg.commands.end() ||
        cfg.commands.empty();
    if (listed) {
        EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;
        EXPECT_EQ(h->chip.Flash()[0], 0xFF);
    } else {
        // The chip refuses the command it does not offer.
        EXPECT_EQ(result, c.expectCmd == 0x43 ? " NAK auf EraseMemory-Kommando "
                                              : "NAK auf ExtErase Kommando ");
    }
    EXPECT_TRUE(beeper.beeps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Choice, TEraseChoiceTest,
    ::testing::Values(
        TEraseChoice{"extended", {}, 0x31, 0x44}, TEraseChoice{"plain", {}, 0x22, 0x43},
        TEraseChoice{"neither", {0x00, 0x01, 0x02, 0x11, 0x31}, 0x22, 0x43},
        // The version byte takes part, but a later command code decides.
        TEraseChoice{"version 0x44, list 0x43", {0x00, 0x01, 0x02, 0x11, 0x31, 0x43}, 0x44, 0x43},
        TEraseChoice{"version 0x44 alone", {0x00, 0x01, 0x02, 0x11, 0x31}, 0x44, 0x44}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(TProcTest, EraseWithAnEmptyGetAnswerUsesErase) {
    TSimConfig cfg;
    cfg.faults.silentAfterCommands = 0;  // Get goes unanswered
    Chip(cfg);
    std::string result;
    EraseChip(h->port, 0, 128, status, result);
    EXPECT_TRUE(SentCommand(0x43));
    EXPECT_FALSE(SentCommand(0x44));
    EXPECT_EQ(result, " Timeout bei EraseMemory-Kommando ");
}

TEST_F(TProcTest, EraseModesShowTheirStepsInOrder) {
    struct TCase {
        int mode;
        std::vector<std::string> texts;
    };
    const TCase cases[] = {
        {0, {" verbinde", "Lese Commands", "Lösche"}},
        {1,
         {" verbinde", "Lese Commands", "Disable ReadProtect", "Disable WriteProtect", "Lösche"}},
    };
    for (const TCase& c : cases) {
        TSimConfig cfg;
        cfg.blVersion = 0x31;
        cfg.rdp = c.mode == 1;
        cfg.wrp = c.mode == 1;
        Chip(cfg);
        status = TRecordingStatus{};
        std::string result;
        EraseChip(h->port, c.mode, 128, status, result);
        EXPECT_EQ(status.texts, c.texts) << "mode " << c.mode;
        EXPECT_EQ(status.repainted, c.texts) << "mode " << c.mode;
        EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;
        EXPECT_FALSE(h->chip.ReadProtected());
        EXPECT_FALSE(h->chip.WriteProtected());
        EXPECT_EQ(SentCommand(0x92), c.mode == 1);
        EXPECT_EQ(SentCommand(0x73), c.mode == 1);
    }
}

TEST_F(TProcTest, EraseAppendsConnectToTheCallersText) {
    Chip();
    status.SetText("Hexdatei gelesen,");
    std::string result;
    EraseChip(h->port, 0, 128, status, result);
    EXPECT_EQ(status.repainted.front(), "Hexdatei gelesen, verbinde");
}

TEST_F(TProcTest, PagewiseEraseReportsTheLongestPageTime) {
    TSimConfig cfg;
    cfg.blVersion = 0x31;
    Chip(cfg);
    std::memset(h->chip.Flash().data(), 0x00, 0x1000);
    std::string result;
    EraseChip(h->port, 2, 4, status, result);
    EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, größte Löschzeit: ", 0), 0u) << result;
    EXPECT_EQ(result.substr(result.size() - 3), " ms");
    EXPECT_EQ(h->chip.Flash()[0xFFF], 0xFF);  // pages 0-3
    EXPECT_EQ(status.Starting("Lösche Page ").size(), 4u);
}

TEST_F(TProcTest, EraseWithoutConnection) {
    TSimConfig cfg;
    cfg.faults.noSyncAnswer = true;
    Chip(cfg);
    std::string result;
    EraseChip(h->port, 1, 128, status, result);
    EXPECT_EQ(result, "keine Verbindung zum Chip");
    EXPECT_FALSE(SentCommand(0x92));
}

// A chip behind a tap, so that it can stop answering right after a given command.
struct TTapChip {
    TVirtualClock clock;
    TVirtualChip chip;
    TComPort port;
    explicit TTapChip(const TSimConfig& cfg, std::function<void(TTapChip&, const uint8_t*, int)> f)
        : chip(cfg),
          port(std::make_unique<TTapBackend>(
              std::make_unique<TSimBackend>(chip, clock),
              [this, f](const uint8_t* d, int n) { f(*this, d, n); })) {
        InstallClock(&clock);
        port.Open();
        port.SetBaud(115200);
        port.SetParity(2);
    }
    ~TTapChip() {
        port.Close();
        InstallClock(nullptr);
    }
};

TEST_F(TProcTest, ReadoutUnprotectWithoutResyncGivesUp) {
    TSimConfig cfg;
    cfg.rdp = true;
    uint8_t prev = 0;
    TTapChip t(cfg, [&prev](TTapChip& self, const uint8_t* d, int n) {
        // The chip does not come back after the readout unprotect.
        for (int i = 0; i < n; ++i) {
            if (prev == 0x92 && d[i] == 0x6D) self.chip.Faults().noSyncAnswer = true;
            prev = d[i];
        }
    });
    std::string result;
    EraseChip(t.port, 1, 128, status, result);
    EXPECT_EQ(result, "keine Verbindung zum Chip");
    auto sent = t.chip.HostBytes();
    // The sync byte went out after the unprotect in four attempts, and no Write Unprotect.
    size_t ru = 0;
    for (size_t i = 0; i + 1 < sent.size(); ++i)
        if (sent[i] == 0x92 && sent[i + 1] == 0x6D) ru = i;
    ASSERT_NE(ru, 0u);
    for (size_t i = ru; i + 1 < sent.size(); ++i)
        EXPECT_FALSE(sent[i] == 0x73 && sent[i + 1] == 0x8C);
    EXPECT_EQ(status.texts.back(), "Disable ReadProtect");
}

TEST_F(TProcTest, FailedWriteUnprotectKeepsItsReport) {
    TSimConfig cfg;
    cfg.commands = {0x00, 0x01, 0x02, 0x11, 0x31, 0x43, 0x92};  // no Write Unprotect
    Chip(cfg);
    std::string result;
    EraseChip(h->port, 3, 128, status, result);
    EXPECT_EQ(result, "no cmd wunprot 1FFehler beim Write Unprotect");
    EXPECT_FALSE(SentCommand(0x43));
}

// ---------------------------------------------------------------- blank check

TEST_F(TProcTest, BlankCheckRangeFollowsFlashLen) {
    struct TCase {
        uint32_t flashLen;
        size_t reads;
        const char* result;
    };
    const TCase cases[] = {
        {0, 0, "Chip ist leer bis $00000000"},
        {0xFFFF, 256, "Chip ist leer bis $00010000"},
        {0x10000, 256, "Chip ist leer bis $00010000"},
        {0x10001, 257, "Chip ist leer bis $00010100"},
    };
    for (const TCase& c : cases) {
        Chip();
        status = TRecordingStatus{};
        beeper.beeps.clear();
        Ini.FlashLen = c.flashLen;
        std::string result;
        BlankCheck(h->port, status, result);
        EXPECT_EQ(result, c.result);
        auto tests = status.Starting("teste $");
        EXPECT_EQ(tests.size(), c.reads) << c.flashLen;
        if (!tests.empty()) {
            EXPECT_EQ(tests.front(), "teste $08000000");
        }
        EXPECT_EQ(status.texts.front(), "Bootlader ok.");
        EXPECT_TRUE(beeper.beeps.empty());
        EXPECT_EQ(ReadBase, kFlash);
    }
}

// A flash length beyond ReadBuf ends the range with the buffer.
TEST_F(TProcTest, BlankCheckCutsTheRangeAtTheBufferEnd) {
    TSimConfig cfg;
    cfg.flashSize = 0x200000;
    Chip(cfg);
    Ini.FlashLen = 0xFFFFFFFF;
    std::string result;
    BlankCheck(h->port, status, result);
    EXPECT_EQ(result, "Chip ist leer bis $00200000");
    EXPECT_EQ(status.Starting("teste $").back(), "teste $081FFF00");
    EXPECT_EQ(status.progress.back(), std::make_pair(0x200000u, 0x200000u));
}

TEST_F(TProcTest, BlankCheckFindsTheFirstUsedByte) {
    Chip();
    h->chip.Flash()[0x3456] = 0x00;
    h->chip.Flash()[0x3500] = 0x00;
    std::string result;
    BlankCheck(h->port, status, result);
    EXPECT_EQ(result, "Chip nicht leer bei $00003456");
    EXPECT_EQ(status.text, "teste $08003400");
    EXPECT_EQ(beeper.beeps, std::vector<uint32_t>{MB_ICONINFORMATION});
    EXPECT_EQ(ReadBuf[0x3500], 0xFF);  // the next block was never read
}

TEST_F(TProcTest, BlankCheckReportsAFailedRead) {
    TSimConfig cfg;
    cfg.faults.silentAfterCommands = 1 + 8;  // Get, then reads of 0x000 ... 0x700
    Chip(cfg);
    std::string result;
    BlankCheck(h->port, status, result);
    EXPECT_EQ(result, "00000800 NAK auf Lesekommando ");
    EXPECT_TRUE(beeper.beeps.empty());
}

TEST_F(TProcTest, BlankCheckWithoutBootloader) {
    struct TCase {
        TSimFaults faults;
        const char* result;
    };
    TSimFaults noSync;
    noSync.noSyncAnswer = true;
    TSimFaults silentGet;
    silentGet.silentAfterCommands = 0;
    for (const TCase& c : {TCase{noSync, "Bootlader reagiert nicht"},
                           TCase{silentGet, "keine Antwort vom Bootlader"}}) {
        TSimConfig cfg;
        cfg.faults = c.faults;
        Chip(cfg);
        h->port.Close();  // the blank check opens the port itself
        beeper.beeps.clear();
        std::string result;
        BlankCheck(h->port, status, result);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(h->port.Opened());
        EXPECT_EQ(beeper.beeps, std::vector<uint32_t>{MB_ICONINFORMATION});
    }
}

// --retries: a block NACKed `times` times is written again after a resync, up to `retries`
// times; the blocks around it are written once.
// A NACKed block is written again once at most, whatever the retries allow: flash that is not
// erased refuses it every time.
TEST_F(TProcTest, RetriesWriteAFailedBlockAgainAfterAResync) {
    const struct {
        int times, retries;
        bool ok;
    } cases[] = {{1, 1, true}, {1, 3, true}, {2, 3, false}, {2, 1, false}, {1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.times) + " NACKs, " + std::to_string(c.retries) + " retries");
        TSimConfig cfg;
        cfg.faults.nackWriteAt = kFlash + 0x200;
        cfg.faults.nackWriteTimes = c.times;
        Chip(cfg);
        status = TRecordingStatus{};
        for (uint32_t k = 0; k < 0x400; ++k) ImageBuf[k] = static_cast<uint8_t>(k * 3);
        ASSERT_TRUE(SyncBootloader(h->port, IniLines()));
        std::string result;
        ProgramImage(h->port, status, result, {.retries = c.retries});
        const size_t tries = static_cast<size_t>(std::min({c.times, c.retries, 1})) + 1;
        EXPECT_EQ(status.Starting("programmiere $00000200").size(), tries);
        if (c.ok) {
            EXPECT_EQ(result, "..ende, programmiert bis 000003FF");
            EXPECT_EQ(0, std::memcmp(h->chip.Flash().data(), ImageBuf, 0x400));
            EXPECT_EQ(status.Starting("programmiere $00000300").size(), 1u);
        } else {
            EXPECT_EQ(result, "Fehler: 1F NAK bei $00000200");
            EXPECT_EQ(h->chip.Flash()[0x300], 0xFF);
        }
    }
}

}  // namespace
