// Erase, Extended Erase, Write Unprotect, Readout Unprotect.
#include <algorithm>

#include "ProtocolTestSupport.h"

namespace {

using EraseTest = ProtocolTest;

// Everything except the version keeps its default, so a test can set sizes, sectors or protections
// on the result before it builds the chip. Tests of the plain Erase command use an unchanged
// TSimConfig instead.
TSimConfig ExtEraseChip() {
    TSimConfig cfg;
    cfg.blVersion = 0x31;  // lists Extended Erase
    return cfg;
}

// A flash that already holds 0xFF passes too, so a test that wants proof of an erase fills the
// flash with 0x00 first.
bool AllErased(TVirtualChip& chip) {
    return std::all_of(chip.Flash().begin(), chip.Flash().end(),
                       [](uint8_t b) { return b == 0xFF; });
}

// Takes the number out of the closing text of a page-wise erase: "größte Löschzeit: 1001 ms" gives
// 1001, as stoul stops at the blank. The checks are EXPECT because gtest allows ASSERT only in
// functions that return void.
uint32_t LongestOf(const std::string& msg) {
    const std::string head = "größte Löschzeit: ";
    EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
    EXPECT_EQ(msg.substr(msg.size() - 3), " ms") << msg;
    return static_cast<uint32_t>(std::stoul(msg.substr(head.size())));
}

TEST_F(EraseTest, EraseSendsTheWholeFlashFrameWhateverTheMode) {
    // Erase takes no mode: whatever the erase mode, EraseChip's Erase is this frame.
    TSyncedChip c;
    ASSERT_TRUE(c.synced);
    std::fill(c.h.chip.Flash().begin(), c.h.chip.Flash().end(), 0x00);
    const std::string syncText = LastMsg;
    TRecordingStatus status;
    EXPECT_TRUE(CmdErase(c.h.port, status));
    EXPECT_EQ(c.h.chip.HostBytes(), (Bytes{0x43, 0xBC, 0xFF, 0x00}));
    EXPECT_EQ(Exchange(c.h.chip), (std::vector<TRun>{Host({0x43, 0xBC}), Answer({0x79}),
                                                     Host({0xFF, 0x00}), Answer({0x79})}));
    EXPECT_EQ(LastMsg, syncText);  // success leaves the text alone
    EXPECT_TRUE(status.texts.empty());
    EXPECT_TRUE(AllErased(c.h.chip));
}

// Modes 0 and 1 both end in the special code FFFF for the whole flash, and the page count of 128
// is ignored. The last byte is the XOR of the two before it: FF ^ FF = 00.
TEST_F(EraseTest, ExtendedEraseWholeFlashInModes0And1) {
    for (int mode : {0, 1}) {
        TSyncedChip c(ExtEraseChip());
        std::fill(c.h.chip.Flash().begin(), c.h.chip.Flash().end(), 0x00);
        const std::string syncText = LastMsg;
        TRecordingStatus status;
        EXPECT_TRUE(CmdExtendedErase(c.h.port, mode, 128, status));
        EXPECT_EQ(c.h.chip.HostBytes(), (Bytes{0x44, 0xBB, 0xFF, 0xFF, 0x00}));
        EXPECT_EQ(Exchange(c.h.chip),
                  (std::vector<TRun>{Host({0x44, 0xBB}), Answer({0x79}), Host({0xFF, 0xFF, 0x00}),
                                     Answer({0x79})}));
        EXPECT_EQ(LastMsg, syncText);
        EXPECT_TRUE(AllErased(c.h.chip));
    }
}

// The sector-based F2/F4/F7 chips need seconds for a mass erase; a slow one still succeeds.
TEST_F(EraseTest, SlowMassEraseSucceeds) {
    TSimConfig cfg;
    cfg.massEraseUs = 10000000;  // 10 s
    {
        TSyncedChip c(cfg);
        TRecordingStatus status;
        uint64_t t0 = c.NowUs();
        EXPECT_TRUE(CmdErase(c.h.port, status));
        EXPECT_GE(c.NowUs() - t0, 10000000u);
    }
    cfg.blVersion = 0x31;
    for (int mode : {0, 1}) {
        TSyncedChip c(cfg);
        TRecordingStatus status;
        EXPECT_TRUE(CmdExtendedErase(c.h.port, mode, 0, status));
    }
    {
        cfg.rdp = true;
        TSyncedChip c(cfg);
        std::fill(c.h.chip.Flash().begin(), c.h.chip.Flash().end(), 0x00);
        uint64_t t0 = c.NowUs();
        EXPECT_TRUE(CmdReadoutUnprotect(c.h.port));
        EXPECT_GE(c.NowUs() - t0, 10000000u);
        EXPECT_FALSE(c.h.chip.ReadProtected());
        EXPECT_TRUE(AllErased(c.h.chip));
    }
}

TEST_F(EraseTest, MassEraseGivesUpAfterFortySeconds) {
    TSimConfig cfg;
    cfg.massEraseUs = 41000000;
    {
        TSyncedChip c(cfg);
        TRecordingStatus status;
        uint64_t t0 = c.NowUs();
        EXPECT_FALSE(CmdErase(c.h.port, status));
        EXPECT_EQ(LastMsg, " Timeout beim Löschen ");
        uint64_t us = c.NowUs() - t0;
        // 40000 ticks of the millisecond count: the wait may start late inside a millisecond.
        EXPECT_GE(us, 39999000u);
        EXPECT_LT(us, 40100000u);
    }
    cfg.blVersion = 0x31;
    {
        TSyncedChip c(cfg);
        TRecordingStatus status;
        EXPECT_FALSE(CmdExtendedErase(c.h.port, 1, 0, status));
        EXPECT_EQ(LastMsg, "Timeout beim Löschen (ExtErase) ");
    }
    {
        TSyncedChip c(cfg);
        LastMsg = "vorher";
        EXPECT_FALSE(CmdReadoutUnprotect(c.h.port));
        EXPECT_EQ(LastMsg, "vorher");
    }
}

// setup changes the configuration before the chip exists, while afterSync acts on the running chip
// once it is synchronised; either may be null. The two texts are those of Erase and Extended Erase
// for the same failure.
struct TFailCase {
    const char* what;
    std::function<void(TSimConfig&)> setup;
    std::function<void(TSyncedChip&)> afterSync;
    const char* eraseText;
    const char* extEraseText;
};

TEST_F(EraseTest, WholeFlashFailureTexts) {
    const TFailCase cases[] = {
        {"command refused", [](TSimConfig& c) { c.rdp = true; }, nullptr,
         " NAK auf EraseMemory-Kommando ", "NAK auf ExtErase Kommando "},
        {"command unanswered", nullptr,
         [](TSyncedChip& c) { c.h.chip.Faults().silentAfterCommands = c.h.chip.CommandsSeen(); },
         " Timeout bei EraseMemory-Kommando ", "Timeout auf ExtErase Kommando"},
        {"erase refused", [](TSimConfig& c) { c.wrp = true; }, nullptr, "NAK nach Löschen ",
         "NAK nach Löschen (ExtErase) "},
    };
    for (const TFailCase& fc : cases) {
        for (bool ext : {false, true}) {
            SCOPED_TRACE(std::string(fc.what) + (ext ? " ext" : ""));
            TSimConfig cfg = ext ? ExtEraseChip() : TSimConfig{};
            if (fc.setup) fc.setup(cfg);
            TSyncedChip c(cfg);
            ASSERT_TRUE(c.synced);
            if (fc.afterSync) fc.afterSync(c);
            TRecordingStatus status;
            uint64_t t0 = c.NowUs();
            bool ok =
                (ext ? CmdExtendedErase(c.h.port, 0, 8, status) : CmdErase(c.h.port, status)).Ok();
            EXPECT_FALSE(ok);
            EXPECT_EQ(LastMsg, ext ? fc.extEraseText : fc.eraseText);
            if (std::string(fc.what) == "command refused") {
                // A NACK to the command byte waits out the full 100 ms.
                EXPECT_GE(c.NowUs() - t0, 100000u);
                EXPECT_LT(c.NowUs() - t0, 101000u);
                EXPECT_EQ(c.h.chip.HostBytes(), ext ? (Bytes{0x44, 0xBB}) : (Bytes{0x43, 0xBC}));
            }
        }
    }
}

// Modes 2 and 3 both erase page by page. A page costs seven bytes here: the command pair, the page
// count less one (00 00), the page number in two bytes and the XOR of those four. For page 2 that
// is 44 BB 00 00 00 02 02.
TEST_F(EraseTest, PageWiseEraseSendsOneCommandPerPage) {
    for (int mode : {2, 3}) {
        TSimConfig cfg = ExtEraseChip();
        cfg.flashSize = 96 * 1024;
        // The sizes differ so that the longest time is not simply that of the first page: 64 KiB
        // is four times 16 KiB and takes 4 * 250 = 1000 ms.
        cfg.sectors = {16 * 1024, 16 * 1024, 64 * 1024};  // 250, 250 and 1000 ms
        TSyncedChip c(cfg);
        std::fill(c.h.chip.Flash().begin(), c.h.chip.Flash().end(), 0x00);
        TRecordingStatus status;
        EXPECT_TRUE(CmdExtendedErase(c.h.port, mode, 3, status));
        EXPECT_EQ(c.h.chip.HostBytes(),
                  (Bytes{0x44, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xBB, 0x00, 0x00,
                         0x00, 0x01, 0x01, 0x44, 0xBB, 0x00, 0x00, 0x00, 0x02, 0x02}));
        std::vector<TRun> exchange;
        // With a count field of zero and a page number below 256, the XOR equals the page number,
        // hence page twice.
        for (uint8_t page = 0; page < 3; ++page)
            exchange.insert(exchange.end(), {Host({0x44, 0xBB}), Answer({0x79}),
                                             Host({0x00, 0x00, 0x00, page, page}), Answer({0x79})});
        EXPECT_EQ(Exchange(c.h.chip), exchange);
        EXPECT_EQ(status.texts,
                  (std::vector<std::string>{"Lösche Page 0", "Lösche Page 1", "Lösche Page 2"}));
        // Each text has to be repainted as well as set.
        EXPECT_EQ(status.repainted, status.texts);
        // Progress is reported before a page is erased, so it ends at 2 of 3; the end of the
        // operation is signalled separately, and once.
        EXPECT_EQ(status.progress,
                  (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {1, 3}, {2, 3}}));
        EXPECT_EQ(status.progressDone, 1);
        uint32_t longest = LongestOf(LastMsg);
        // The time is measured in whole milliseconds and includes the transfer, so it may lie
        // slightly above the chip's 1000 ms.
        EXPECT_GE(longest, 1000u);
        EXPECT_LE(longest, 1002u);
        EXPECT_TRUE(AllErased(c.h.chip));
    }
}

TEST_F(EraseTest, PageNumbersAbove255GoOutInTwoBytes) {
    TSimConfig cfg = ExtEraseChip();
    // Large enough for page 300 to exist; otherwise the chip would refuse it.
    cfg.flashSize = 512 * 1024;  // 512 pages of 1 KiB
    TSyncedChip c(cfg);
    TRecordingStatus status;
    EXPECT_TRUE(CmdExtendedErase(c.h.port, 2, 301, status));
    Bytes sent = c.h.chip.HostBytes();
    ASSERT_EQ(sent.size(), 301u * 7);
    // The last page is 300 = 0x012C, high byte first, and the XOR is 01 ^ 2C = 2D. The size check
    // before this guarantees that there are seven bytes to step back.
    EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), (Bytes{0x44, 0xBB, 0x00, 0x00, 0x01, 0x2C, 0x2D}));
    EXPECT_EQ(status.texts.back(), "Lösche Page 300");
}

// A page count of zero or below is a success with nothing sent and a longest time of 0 ms. One
// chip serves the whole test, so the empty byte log at the end covers all the calls, including
// those with an unknown mode.
TEST_F(EraseTest, NothingToEraseAndUnknownModes) {
    TSyncedChip c(ExtEraseChip());
    TRecordingStatus status;
    EXPECT_TRUE(CmdExtendedErase(c.h.port, 2, 0, status));
    EXPECT_EQ(LastMsg, "größte Löschzeit: 0 ms");
    EXPECT_TRUE(CmdExtendedErase(c.h.port, 3, -5, status));
    EXPECT_EQ(LastMsg, "größte Löschzeit: 0 ms");
    // A mode the erase radio group does not have sends nothing and so cannot succeed.
    for (int mode : {-1, 4, 7}) {
        // Reset in each round, so that the message of the previous mode cannot satisfy the check.
        LastMsg = "vorher";
        EXPECT_FALSE(CmdExtendedErase(c.h.port, mode, 10, status));
        EXPECT_EQ(LastMsg, "Lösch-Modus " + std::to_string(mode) + " unbekannt, nichts gelöscht");
    }
    EXPECT_TRUE(c.h.chip.HostBytes().empty());
    EXPECT_TRUE(status.texts.empty());
}

TEST_F(EraseTest, PageWiseFailureTexts) {
    {  // the command is refused
        TSimConfig cfg = ExtEraseChip();
        cfg.rdp = true;
        TSyncedChip c(cfg);
        TRecordingStatus status;
        EXPECT_FALSE(CmdExtendedErase(c.h.port, 2, 4, status));
        EXPECT_EQ(LastMsg, "NAK auf ExtErase Kommando ");
        // The progress display is finished on failure too.
        EXPECT_EQ(status.progressDone, 1);
    }
    {  // the chip stops answering at the third page's command
        TSyncedChip c(ExtEraseChip());
        // Two more commands are answered, those of pages 0 and 1; the one for page 2 meets
        // silence.
        c.h.chip.Faults().silentAfterCommands = c.h.chip.CommandsSeen() + 2;
        TRecordingStatus status;
        EXPECT_FALSE(CmdExtendedErase(c.h.port, 2, 4, status));
        EXPECT_EQ(LastMsg, "Timeout auf ExtErase Kommando");
        EXPECT_EQ(status.text, "Lösche Page 2");
    }
    {  // a page beyond the chip is refused; the pages before it are erased
        TSimConfig cfg = ExtEraseChip();
        // Four pages of 1 KiB, numbered 0 to 3. Of the six pages asked for, page 4 is the first
        // that does not exist, and the erase stops there.
        cfg.flashSize = 4 * 1024;
        TSyncedChip c(cfg);
        std::fill(c.h.chip.Flash().begin(), c.h.chip.Flash().end(), 0x00);
        TRecordingStatus status;
        EXPECT_FALSE(CmdExtendedErase(c.h.port, 3, 6, status));
        EXPECT_EQ(LastMsg, "NAK nach Löschen (ExtErase) Page 4");
        EXPECT_TRUE(AllErased(c.h.chip));
    }
    {  // write protection refuses the first page
        TSimConfig cfg = ExtEraseChip();
        // Unlike read protection, this lets the command byte through; the NACK comes after the
        // page frame, so the text names the page.
        cfg.wrp = true;
        TSyncedChip c(cfg);
        TRecordingStatus status;
        EXPECT_FALSE(CmdExtendedErase(c.h.port, 2, 4, status));
        EXPECT_EQ(LastMsg, "NAK nach Löschen (ExtErase) Page 0");
    }
    {  // a page that takes longer than 5000 ms
        TSimConfig cfg = ExtEraseChip();
        cfg.pageEraseUs = 6000000;
        TSyncedChip c(cfg);
        TRecordingStatus status;
        uint64_t t0 = c.NowUs();
        EXPECT_FALSE(CmdExtendedErase(c.h.port, 2, 4, status));
        EXPECT_EQ(LastMsg, "Timeout beim Löschen (ExtErase) Page 0");
        // 5000 ticks of the millisecond count: t0 lies inside a millisecond.
        EXPECT_GE(c.NowUs() - t0, 4999000u);
        EXPECT_LT(c.NowUs() - t0, 5100000u);
    }
    {  // a page that takes 4.5 s is fine and is the longest
        TSimConfig cfg = ExtEraseChip();
        // Just under the 5000 ms limit for one page. The limit applies to each page anew: two of
        // these take 9 s together and still succeed.
        cfg.pageEraseUs = 4500000;
        TSyncedChip c(cfg);
        TRecordingStatus status;
        EXPECT_TRUE(CmdExtendedErase(c.h.port, 2, 2, status));
        uint32_t longest = LongestOf(LastMsg);
        EXPECT_GE(longest, 4500u);
        EXPECT_LE(longest, 4502u);
    }
}

// The text ends in the answer byte in hex: 79 for an ACK, 1F for a NACK, 00 for none. "cmd" stands
// for the first answer and "proc" for the second. Success leaves a "no proc" text as well, so the
// return value decides and not the wording.
TEST_F(EraseTest, WriteUnprotect) {
    {
        TSimConfig cfg;
        cfg.wrp = true;
        TSyncedChip c(cfg);
        EXPECT_TRUE(CmdWriteUnprotect(c.h.port));
        EXPECT_EQ(LastMsg, "no proc wunprot 79");
        // Both ACKs form one run because the host sends nothing between them.
        EXPECT_EQ(Exchange(c.h.chip),
                  (std::vector<TRun>{Host({0x73, 0x8C}), Answer({0x79, 0x79})}));
        EXPECT_FALSE(c.h.chip.WriteProtected());
    }
    {  // no answer: False after 5000 ms
        TSyncedChip c;
        c.h.chip.Faults().silentAfterCommands = c.h.chip.CommandsSeen();
        uint64_t t0 = c.NowUs();
        EXPECT_FALSE(CmdWriteUnprotect(c.h.port));
        EXPECT_EQ(LastMsg, "no cmd wunprot 00");
        EXPECT_GE(c.NowUs() - t0, 5000000u);
        EXPECT_LT(c.NowUs() - t0, 5001000u);
    }
    {  // refused (read protection): the NACK after the full 5000 ms
        TSimConfig cfg;
        cfg.rdp = true;
        TSyncedChip c(cfg);
        EXPECT_FALSE(CmdWriteUnprotect(c.h.port));
        EXPECT_EQ(LastMsg, "no cmd wunprot 1F");
    }
    {  // the option change takes longer than the second wait
        TSimConfig cfg;
        // The first ACK arrives, but the second comes only after the option bytes are written, and
        // 1.5 s is too long for that wait.
        cfg.optionWriteUs = 1500000;
        TSyncedChip c(cfg);
        EXPECT_FALSE(CmdWriteUnprotect(c.h.port));
        EXPECT_EQ(LastMsg, "no proc wunprot 00");
    }
}

TEST_F(EraseTest, ReadoutUnprotect) {
    {  // second ACK after 2500 ms
        TSimConfig cfg;
        cfg.rdp = true;
        // The second ACK follows the erase and the option write: 2000 + 500 = 2500 ms.
        cfg.massEraseUs = 2000000;
        cfg.optionWriteUs = 500000;
        TSyncedChip c(cfg);
        LastMsg = "vorher";
        EXPECT_TRUE(CmdReadoutUnprotect(c.h.port));
        EXPECT_EQ(LastMsg, "vorher");
        EXPECT_EQ(Exchange(c.h.chip),
                  (std::vector<TRun>{Host({0x92, 0x6D}), Answer({0x79, 0x79})}));
        EXPECT_FALSE(c.h.chip.ReadProtected());
    }
    {  // no answer
        TSyncedChip c;
        c.h.chip.Faults().silentAfterCommands = c.h.chip.CommandsSeen();
        LastMsg = "vorher";
        uint64_t t0 = c.NowUs();
        EXPECT_FALSE(CmdReadoutUnprotect(c.h.port));
        EXPECT_EQ(LastMsg, "vorher");
        // The wait for the first ACK ends after one second, far below the 40 s allowed for the
        // second.
        EXPECT_GE(c.NowUs() - t0, 1000000u);
        EXPECT_LT(c.NowUs() - t0, 1001000u);
    }
    {  // leftovers in the line are drained first
        TScriptLine s;
        // Two old ACKs lie in the input before the command is sent. Taken for its answers, they
        // would make the call succeed at once. The script then gives a single real ACK, on the
        // complement byte 0x6D, so a call that drains the line first has to fail.
        s.line->Schedule(0, {0x79, 0x79});
        s.clock.AdvanceUs(1000);
        s.line->onByte = [&](uint8_t b) {
            if (b == 0x6D) s.line->Schedule(500, {0x79});
        };
        uint64_t t0 = s.clock.NowUs();
        EXPECT_FALSE(CmdReadoutUnprotect(s.port));
        EXPECT_GE(s.clock.NowUs() - t0, 40000000u);  // waited for the second ACK in vain
    }
}

// After a NACK the long wait of Readout Unprotect ends once the line has been quiet for half
// a second; bytes that keep coming (noise) keep it going up to its 40 s limit, and a slow
// F4-sized mass erase still succeeds.
TEST_F(EraseTest, RefusedReadoutUnprotectEndsSoonAfterItsNack) {
    struct TCase {
        const char* what;
        bool nack, flood;
        uint32_t massEraseUs;
        bool ok;
        uint64_t minUs, maxUs;
    };
    const TCase cases[] = {
        {"NACK, then silence", true, false, 40000, false, 500000, 520000},
        {"NACK in a flood of noise", true, true, 40000, false, 39500000, 40100000},
        {"20 s mass erase", false, false, 20000000, true, 20000000, 20100000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TSimConfig cfg;
        cfg.massEraseUs = c.massEraseUs;
        TSyncedChip chip(cfg);
        chip.h.chip.Faults().nackReadoutUnprotect = c.nack;
        if (c.flood) chip.h.chip.Faults().floodAfterCommands = chip.h.chip.CommandsSeen();
        const uint64_t t0 = chip.NowUs();
        EXPECT_EQ(CmdReadoutUnprotect(chip.h.port).Ok(), c.ok);
        EXPECT_GE(chip.NowUs() - t0, c.minUs);
        EXPECT_LT(chip.NowUs() - t0, c.maxUs);
    }
}

// While the chip erases, the busy listener hears about once a second how long the wait has
// lasted, from a second in, and once that it has ended; the outcome and the texts stay as
// without a listener, and waits under a second say nothing.
TEST_F(EraseTest, LongErasesReportTheChipBusy) {
    struct TCase {
        const char* what;
        std::function<void(TSimConfig&)> setup;
        std::function<bool(TSyncedChip&, IStatusBar&)> run;
        bool ok;
        size_t minReports, maxReports;
        int waits;  // busy waits that reported
        uint32_t lastAtLeast;
    };
    const auto mass20s = [](TSimConfig& c) { c.massEraseUs = 20000000; };
    const TCase cases[] = {
        {"Erase, whole flash, 20 s", mass20s,
         [](TSyncedChip& c, IStatusBar& s) { return CmdErase(c.h.port, s).Ok(); }, true, 19, 20, 1,
         19000},
        {"Extended Erase 0xFFFF, 20 s",
         [&](TSimConfig& c) {
             mass20s(c);
             c.blVersion = 0x31;
         },
         [](TSyncedChip& c, IStatusBar& s) { return CmdExtendedErase(c.h.port, 1, 0, s).Ok(); },
         true, 19, 20, 1, 19000},
        {"Readout Unprotect, 20 s",
         [&](TSimConfig& c) {
             mass20s(c);
             c.rdp = true;
         },
         [](TSyncedChip& c, IStatusBar&) { return CmdReadoutUnprotect(c.h.port).Ok(); }, true, 19,
         20, 1, 19000},
        {"mass erase that never ends", [](TSimConfig& c) { c.massEraseUs = 60000000; },
         [](TSyncedChip& c, IStatusBar& s) { return CmdErase(c.h.port, s).Ok(); }, false, 39, 40, 1,
         39000},
        {"two pages of 2.5 s each",
         [](TSimConfig& c) {
             c.blVersion = 0x31;
             c.pageEraseUs = 2500000;
         },
         [](TSyncedChip& c, IStatusBar& s) { return CmdExtendedErase(c.h.port, 2, 2, s).Ok(); },
         true, 4, 4, 2, 2000},
        {"a list of two sectors, 4 s each",
         [](TSimConfig& c) {
             c.blVersion = 0x31;
             c.flashSize = 256 * 1024;
             c.sectors = {128 * 1024, 128 * 1024};
             c.sectorEraseUsPer16K = 500000;
         },
         [](TSyncedChip& c, IStatusBar& s) {
             return CmdErasePageList(c.h.port, true, {0, 1}, true, s).Ok();
         },
         true, 6, 8, 2, 3000},
        {"mass erase under a second", [](TSimConfig& c) { c.massEraseUs = 900000; },
         [](TSyncedChip& c, IStatusBar& s) { return CmdErase(c.h.port, s).Ok(); }, true, 0, 0, 0,
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TSimConfig cfg;
        c.setup(cfg);
        // The texts a run leaves without a listener...
        std::string quietText;
        std::vector<std::string> quietTexts;
        {
            TSyncedChip chip(cfg);
            TRecordingStatus status;
            LastMsg = "vorher";
            EXPECT_EQ(c.run(chip, status), c.ok);
            quietText = LastMsg;
            quietTexts = status.texts;
        }
        // ... are those it leaves with one.
        TSyncedChip chip(cfg);
        TRecordingStatus status;
        TRecordingBusy busy;
        LastMsg = "vorher";
        EXPECT_EQ(c.run(chip, status), c.ok);
        EXPECT_EQ(LastMsg, quietText);
        EXPECT_EQ(status.texts, quietTexts);
        EXPECT_GE(busy.elapsed.size(), c.minReports);
        EXPECT_LE(busy.elapsed.size(), c.maxReports);
        EXPECT_EQ(busy.done, c.waits);
        if (busy.elapsed.empty()) continue;
        EXPECT_GE(busy.elapsed.front(), 1000u);
        EXPECT_LE(busy.elapsed.front(), 1250u);
        EXPECT_GE(busy.elapsed.back(), c.lastAtLeast);
        // Rising by about a second within a wait; a new wait starts again from a second.
        for (size_t i = 1; i < busy.elapsed.size(); ++i) {
            if (busy.elapsed[i] < busy.elapsed[i - 1]) {
                EXPECT_LE(busy.elapsed[i], 1250u) << i;
                continue;
            }
            EXPECT_GE(busy.elapsed[i] - busy.elapsed[i - 1], 750u) << i;
            EXPECT_LE(busy.elapsed[i] - busy.elapsed[i - 1], 1250u) << i;
        }
    }
}

}  // namespace
