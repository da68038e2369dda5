// Control lines, synchronisation and the shared waits.
#include <algorithm>

#include "ProtocolTestSupport.h"

namespace {

using SyncTest = ProtocolTest;

struct TLineCase {
    int option;
    bool active;
    // Expected line levels after the call, starting from DTR and RTS both asserted.
    bool dtr, rts;
};

TEST_F(SyncTest, ResetAndBootLinesFollowTheWiringOption) {
    const TLineCase cases[] = {
        {0, true, true, true},   {0, false, true, true},  {1, true, true, true},
        {1, false, false, true}, {2, true, false, true},  {2, false, true, true},
        {3, true, true, true},   {3, false, true, false}, {4, true, true, false},
        {4, false, true, true},  {5, true, true, true},   {-1, false, true, true},
    };
    for (const TLineCase& c : cases) {
        for (bool boot : {false, true}) {
            TSimHarness h;
            h.port.AssignDTR(true);
            h.port.AssignRTS(true);
            Ini.ResetNum = boot ? 0 : c.option;
            Ini.BootNum = boot ? c.option : 0;
            if (boot)
                SetBootLine(h.port, IniLines(), c.active);
            else
                SetResetLine(h.port, IniLines(), c.active);
            SCOPED_TRACE(testing::Message() << "option " << c.option << " active " << c.active
                                            << (boot ? " boot" : " reset"));
            EXPECT_EQ(h.Backend().Dtr(), c.dtr);
            EXPECT_EQ(h.Backend().Rts(), c.rts);
        }
    }
}

TEST_F(SyncTest, ResetPulseBringsARunningChipIntoItsBootloader) {
    TSimConfig cfg;
    cfg.startInBootloader = false;
    cfg.bootJumperActive = false;
    TSimHarness h(cfg);
    h.port.SetBaud(115200);
    ASSERT_EQ(h.chip.State(), TSimState::Application);
    int opensBefore = h.Backend().OpenCount();

    uint64_t t0 = h.clock.NowUs();
    ASSERT_TRUE(SyncBootloader(h.port, IniLines()));
    EXPECT_EQ(h.chip.State(), TSimState::Command);
    // Even parity, set by a reopen before any line moved.
    EXPECT_EQ(h.port.Parity(), 2);
    EXPECT_EQ(h.Backend().Line().parity, 2);
    EXPECT_EQ(h.Backend().OpenCount(), opensBefore + 1);
    // Reset released, boot line still active.
    EXPECT_FALSE(h.Backend().Dtr());
    EXPECT_TRUE(h.Backend().Rts());
    // 20 ms reset pulse and 100 ms settling before the first sync byte.
    EXPECT_GE(h.clock.NowUs() - t0, 120000u);
    EXPECT_EQ(h.chip.HostBytes(), Bytes{0x7F});
    EXPECT_EQ(LastMsg.rfind("verbunden beim 1. Sync, nach ", 0), 0u) << LastMsg;

    // The application starts again after ResetToApplication.
    ResetToApplication(h.port, IniLines(), false);
    EXPECT_EQ(h.chip.State(), TSimState::Command);
    ResetToApplication(h.port, IniLines(), true);
    h.AdvanceMs(10);
    h.Collect(1);
    EXPECT_EQ(h.chip.State(), TSimState::Application);
    EXPECT_FALSE(h.Backend().Dtr());
    EXPECT_FALSE(h.Backend().Rts());
}

TEST_F(SyncTest, ReportsAttemptAndTimeOfTheAnswer) {
    struct TCase {
        int answerSync;
        std::optional<uint8_t> reply;
        uint32_t delayUs;
        const char* text;
    };
    const TCase cases[] = {
        {1, std::nullopt, 5000, "verbunden beim 1. Sync, nach 5 ms"},
        {2, uint8_t{0x1F}, 15000, "Antwort 1F beim 2. Sync, nach 15 ms"},
        {10, std::nullopt, 2000, "verbunden beim 10. Sync, nach 3 ms"},
    };
    for (const TCase& c : cases) {
        TSimConfig cfg;
        cfg.faults.answerSyncNumber = c.answerSync;
        cfg.faults.syncReply = c.reply;
        cfg.faults.ackDelayUs = c.delayUs;
        TSimHarness h(cfg);
        h.BootloaderLine();
        EXPECT_TRUE(SyncBootloader(h.port, IniLines()));
        EXPECT_EQ(LastMsg, c.text);
        // The sync bytes one by one, each after the wait for an answer to the one before.
        // After more than one, the chip is brought back to rest: one that answered the last
        // takes 0x00 as a command byte and refuses a second 0x00.
        Bytes sent(c.answerSync, 0x7F);
        if (c.answerSync > 1) sent.insert(sent.end(), {0x00, 0x00});
        EXPECT_EQ(h.chip.HostBytes(), sent);
        std::vector<uint64_t> syncTimes;
        for (const TSimLogEntry& e : h.chip.Log())
            if (e.dir == TSimDir::HostToChip && e.byte == 0x7F) syncTimes.push_back(e.timeUs);
        for (size_t i = 1; i < syncTimes.size(); ++i) EXPECT_GT(syncTimes[i], syncTimes[i - 1]);
        EXPECT_EQ(h.chip.State(), TSimState::Command);
        EXPECT_EQ(h.chip.CommandsSeen(), 0);  // no command ran
    }
}

TEST_F(SyncTest, SilentChipFailsAfterTenAttemptsWithBootLineInactive) {
    TSimConfig cfg;
    cfg.faults.noSyncAnswer = true;
    TSimHarness h(cfg);
    h.BootloaderLine();
    LastMsg = "vorher";
    uint64_t t0 = h.clock.NowUs();
    EXPECT_FALSE(SyncBootloader(h.port, IniLines()));
    EXPECT_EQ(LastMsg, " Timeout beim Synchronisieren");
    EXPECT_EQ(h.chip.HostBytes(), Bytes(10, 0x7F));
    EXPECT_FALSE(h.Backend().Rts());  // boot line inactive
    EXPECT_FALSE(h.Backend().Dtr());  // reset released
    uint64_t ms = (h.clock.NowUs() - t0) / 1000;
    EXPECT_GE(ms, 120u + 10 * 30);
    EXPECT_LE(ms, 120u + 10 * 31 + 5);
}

TEST_F(SyncTest, JunkDuringTheSyncWindowsIsIgnored) {
    TScriptLine s;
    s.line->onByte = [&](uint8_t b) {
        if (b == 0x7F) s.line->Schedule(2000, {0xA5, 0x00, 0xFF});
    };
    EXPECT_FALSE(SyncBootloader(s.port, IniLines()));
    EXPECT_EQ(LastMsg, " Timeout beim Synchronisieren");
    EXPECT_EQ(s.line->written, Bytes(10, 0x7F));

    // Junk and then an ACK within the window: the ACK counts.
    TScriptLine s2;
    s2.line->onByte = [&](uint8_t b) {
        if (b == 0x7F) s2.line->Schedule(3000, {0xA5, 0x79});
    };
    EXPECT_TRUE(SyncBootloader(s2.port, IniLines()));
    EXPECT_EQ(LastMsg.rfind("verbunden beim 1. Sync, nach 3 ms", 0), 0u) << LastMsg;
}

TEST_F(SyncTest, SyncDiscardsWhatTheResetLeftInTheLine) {
    TScriptLine s;
    s.line->Schedule(50000, {0x79, 0x79});  // arrives during the settling time
    s.line->onByte = [&](uint8_t b) {
        if (b == 0x7F && s.line->written.size() == 2) s.line->Schedule(1000, {0x79});
    };
    EXPECT_TRUE(SyncBootloader(s.port, IniLines()));
    // The early ACKs were drained; the answer to the second sync byte connected.
    EXPECT_EQ(LastMsg, "verbunden beim 2. Sync, nach 1 ms");
}

TEST_F(SyncTest, ClosedPortFailsLikeASilentChip) {
    TSimHarness h(TSimConfig{}, {}, false);
    EXPECT_FALSE(SyncBootloader(h.port, IniLines()));
    EXPECT_EQ(LastMsg, " Timeout beim Synchronisieren");
    EXPECT_TRUE(h.chip.HostBytes().empty());
}

TEST_F(SyncTest, WaitAckEndsAGraceAfterANack) {
    TScriptLine s;
    s.line->Schedule(10000, {0x1F});
    uint64_t t0 = s.clock.NowUs();
    EXPECT_EQ(WaitAck(s.port, 100), 0x1F);
    uint64_t us = s.clock.NowUs() - t0;
    EXPECT_GE(us, 100000u);
    EXPECT_LT(us, 101000u);

    // A byte after the NACK replaces it; an ACK ends the wait at once.
    s.line->Schedule(10000, {0x1F, 0x33});
    EXPECT_EQ(WaitAck(s.port, 100), 0x33);
    s.line->Schedule(10000, {0x1F, 0xA5, 0x79, 0x1F});
    t0 = s.clock.NowUs();
    EXPECT_EQ(WaitAck(s.port, 100), 0x79);
    EXPECT_LT(s.clock.NowUs() - t0, 11000u);
    DrainInput(s.port);
    EXPECT_EQ(s.port.InCount(), 0);

    // Silence: 0 after the time-out.
    t0 = s.clock.NowUs();
    EXPECT_EQ(WaitAck(s.port, 5000), 0);
    EXPECT_GE(s.clock.NowUs() - t0, 5000000u);

    // A long wait ends half a second after a NACK that nothing follows: a refused Write
    // Unprotect no longer takes its whole 5 s.
    s.line->onByte = [&](uint8_t b) {
        if (b == 0x8C) s.line->Schedule(2000, {0x1F});
    };
    t0 = s.clock.NowUs();
    EXPECT_FALSE(CmdWriteUnprotect(s.port));
    EXPECT_EQ(LastMsg, "no cmd wunprot 1F");
    EXPECT_GE(s.clock.NowUs() - t0, 502000u);
    EXPECT_LT(s.clock.NowUs() - t0, 503000u);
}

TEST_F(SyncTest, WaitReplySkipsZeroBytesAndTakesTheFirstOther) {
    TScriptLine s;
    s.line->Schedule(1000, {0x00, 0x00, 0x79});
    EXPECT_EQ(WaitReply(s.port, 100), 0x79);
    s.line->Schedule(1000, {0x00, 0x1F, 0x79});
    EXPECT_EQ(WaitReply(s.port, 100), 0x1F);
    EXPECT_EQ(s.port.InCount(), 1);  // the ACK behind it stays for later
    DrainInput(s.port);
    uint64_t t0 = s.clock.NowUs();
    s.line->Schedule(1000, {0x00});
    EXPECT_EQ(WaitReply(s.port, 700), 0);
    EXPECT_GE(s.clock.NowUs() - t0, 700000u);
}

TEST_F(SyncTest, SilentWaitsBlockInsteadOfPolling) {
    TScriptLine s;
    uint64_t t0 = s.clock.NowUs();
    EXPECT_EQ(WaitAck(s.port, 5000), 0);
    EXPECT_EQ(WaitReply(s.port, 2000), 0);
    EXPECT_FALSE(SyncBootloader(s.port, IniLines()));
    EXPECT_GE(s.clock.NowUs() - t0, 7000000u + 420000u);
    // A spinning wait would ask the line hundreds of thousands of times.
    EXPECT_LT(s.line->polls, 200);
}

TEST_F(SyncTest, ZeroTimeOutStillPollsOnce) {
    TScriptLine s;
    s.line->Schedule(0, {0x79});
    EXPECT_EQ(WaitAck(s.port, 0), 0x79);
    s.line->Schedule(0, {0x42});
    EXPECT_EQ(WaitReply(s.port, 0), 0x42);
}

TEST_F(SyncTest, WaitKeepsItsLengthAcrossTheWrapOfTheTickCounter) {
    TScriptLine s;
    s.clock.SetUs((uint64_t(0xFFFFFFFFu) - 50) * 1000);  // 50 ms before the wrap
    uint64_t t0 = s.clock.NowUs();
    EXPECT_EQ(WaitAck(s.port, 200), 0);
    uint64_t us = s.clock.NowUs() - t0;
    EXPECT_GE(us, 200000u);
    EXPECT_LT(us, 201000u);
}

TEST_F(SyncTest, SendAddressFramesMostSignificantFirstWithXor) {
    struct TCase {
        uint32_t address;
        Bytes frame;
    };
    const TCase cases[] = {
        {0x08000000, {0x08, 0x00, 0x00, 0x00, 0x08}},
        {0x08000100, {0x08, 0x00, 0x01, 0x00, 0x09}},
        {0x20001234, {0x20, 0x00, 0x12, 0x34, 0x06}},
    };
    for (const TCase& c : cases) {
        TScriptLine s;
        s.line->onByte = [&](uint8_t) {
            if (s.line->written.size() == 5) s.line->Schedule(100, {0x79});
        };
        EXPECT_EQ(SendAddress(s.port, c.address), 0x79);
        EXPECT_EQ(s.line->written, c.frame);
        EXPECT_EQ(s.line->writeCalls, 5);
    }
    // Refused address: the reply is handed back; silence after 200 ms gives 0.
    TScriptLine s;
    uint64_t t0 = s.clock.NowUs();
    EXPECT_EQ(SendAddress(s.port, 0x08000000), 0);
    EXPECT_GE(s.clock.NowUs() - t0, 200000u);
}

}  // namespace
