// Get, Get Version, Get ID.
#include "ProtocolTestSupport.h"

namespace {

using QueryTest = ProtocolTest;

TEST_F(QueryTest, RepliesOfTheChipAreReturnedRawAsSoonAsComplete) {
    TSimConfig cfg;
    cfg.pid = 0x0413;
    cfg.blVersion = 0x31;
    cfg.option1 = 0x12;
    cfg.option2 = 0x34;
    TSyncedChip c(cfg);
    ASSERT_TRUE(c.synced);

    uint64_t t0 = c.NowUs();
    std::string g = CmdGet(c.h.port);
    EXPECT_LT(c.NowUs() - t0, 10000u);  // ends with the final ACK, not at 300 ms
    EXPECT_EQ(ToBytes(g), (Bytes{0x79, 0x0B, 0x31, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63,
                                 0x73, 0x82, 0x92, 0x79}));

    std::string id = CmdGetID(c.h.port);
    EXPECT_EQ(ToBytes(id), (Bytes{0x79, 0x01, 0x04, 0x13, 0x79}));

    // Get Version's second byte is the version, so it collects until its 300 ms limit.
    t0 = c.NowUs();
    std::string v = CmdGetVersion(c.h.port);
    uint64_t us = c.NowUs() - t0;
    EXPECT_EQ(ToBytes(v), (Bytes{0x79, 0x31, 0x12, 0x34, 0x79}));
    EXPECT_GT(us, 299000u);  // 300 ticks of the millisecond clock
    EXPECT_LT(us, 301000u);

    // Each command after the whole answer to the one before.
    EXPECT_EQ(Exchange(c.h.chip),
              (std::vector<TRun>{Host({0x00, 0xFF}), Answer(ToBytes(g)), Host({0x02, 0xFD}),
                                 Answer(ToBytes(id)), Host({0x01, 0xFE}), Answer(ToBytes(v))}));
    EXPECT_TRUE(LastMsg.rfind("verbunden", 0) == 0);  // untouched by the queries
}

TEST_F(QueryTest, RefusalIsReturnedAtOnceAndSilenceAfter300Ms) {
    TSimConfig cfg;
    cfg.commands = {0x01, 0x02};  // a bootloader that does not know Get: NACK
    TSyncedChip c(cfg);
    ASSERT_TRUE(c.synced);
    uint64_t t0 = c.NowUs();
    EXPECT_EQ(ToBytes(CmdGet(c.h.port)), Bytes{0x1F});
    EXPECT_LT(c.NowUs() - t0, 5000u);

    c.h.chip.Faults().silentAfterCommands = c.h.chip.CommandsSeen();
    t0 = c.NowUs();
    EXPECT_EQ(CmdGetID(c.h.port), "");
    EXPECT_GE(c.NowUs() - t0, 300000u);
    EXPECT_LT(c.NowUs() - t0, 301000u);
}

TEST_F(QueryTest, LeftoversAreDrainedBeforeTheCommand) {
    TScriptLine s;
    s.line->Schedule(0, {0x79, 0x79, 0x33});
    s.clock.AdvanceUs(1000);
    s.line->onByte = [&](uint8_t b) {
        if (b == 0xFD) s.line->Schedule(500, {0x79, 0x01, 0x04, 0x10, 0x79});
    };
    EXPECT_EQ(ToBytes(CmdGetID(s.port)), (Bytes{0x79, 0x01, 0x04, 0x10, 0x79}));
}

TEST_F(QueryTest, ReplyIsCappedAt255Bytes) {
    struct TCase {
        uint8_t count;    // the second byte
        size_t streamed;  // bytes the far end sends after it
        size_t size;      // expected result length
        bool early;       // ends before 300 ms
    };
    const TCase cases[] = {
        {0xFF, 400, 255, false},  // expected 259 can never be reached
        {0xFC, 300, 255, false},  // expected 256 neither
        {0xFB, 300, 255, true},   // expected 255: done at the cap
        {0x0B, 5, 7, false},      // cut short: what came, after 300 ms
    };
    for (const TCase& c : cases) {
        TScriptLine s;
        s.line->onByte = [&](uint8_t b) {
            if (b != 0xFF) return;
            Bytes reply{0x79, c.count};
            for (size_t i = 0; i < c.streamed; ++i) reply.push_back(static_cast<uint8_t>(i + 1));
            s.line->Schedule(1000, reply);
        };
        uint64_t t0 = s.clock.NowUs();
        std::string g = CmdGet(s.port);
        SCOPED_TRACE(testing::Message() << "count " << int(c.count));
        EXPECT_EQ(g.size(), c.size);
        EXPECT_EQ(static_cast<uint8_t>(g[1]), c.count);
        EXPECT_EQ(static_cast<uint8_t>(g.back()), static_cast<uint8_t>(c.size - 2));
        if (c.early)
            EXPECT_LT(s.clock.NowUs() - t0, 300000u);
        else
            EXPECT_GE(s.clock.NowUs() - t0, 300000u);
    }
}

}  // namespace
