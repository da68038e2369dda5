// Go (0x21): its frames, the application start on the virtual chip, and the failure texts.
#include <algorithm>

#include "ProtocolTestSupport.h"

namespace {

using GoTest = ProtocolTest;

TEST_F(GoTest, StartsTheApplicationAtTheAddress) {
    TSyncedChip c;
    ASSERT_TRUE(c.synced);
    c.h.chip.ClearLog();
    std::string msg;
    ASSERT_TRUE(Said(CmdGo(c.h.port, 0x08000000), msg));
    EXPECT_EQ(msg, "Applikation gestartet bei $08000000");
    EXPECT_EQ(c.h.chip.HostBytes(), (Bytes{0x21, 0xDE, 0x08, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(c.h.chip.State(), TSimState::Application);
    // Two ACKs, then the application's banner.
    c.h.AdvanceMs(100);
    const Bytes banner = ToBytes(c.h.chip.Config().appBanner);
    const Bytes out = c.h.chip.ChipBytes();
    ASSERT_GE(out.size(), 2 + banner.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{0x79, 0x79}));
    EXPECT_EQ(Bytes(out.end() - static_cast<long>(banner.size()), out.end()), banner);
}

TEST_F(GoTest, FailureTexts) {
    // An address outside flash and RAM is refused; the chip stays in its bootloader.
    TSyncedChip c;
    ASSERT_TRUE(c.synced);
    std::string msg;
    EXPECT_FALSE(Said(CmdGo(c.h.port, 0x00000000), msg));
    EXPECT_EQ(msg, "1F Adresse (00000000) nicht angenommen");
    EXPECT_EQ(c.h.chip.State(), TSimState::Command);

    // The command itself refused, or not answered.
    for (uint8_t reply : {uint8_t{0x1F}, uint8_t{0x00}}) {
        TScriptLine s;
        s.line->onByte = [&](uint8_t) {
            if (s.line->written.size() == 2 && reply != 0) s.line->Schedule(100, {reply});
        };
        EXPECT_FALSE(Said(CmdGo(s.port, 0x08000000), msg));
        EXPECT_EQ(msg, reply ? "NAK auf Go-Kommando" : "00 Timeout auf Go-Kommando");
        EXPECT_EQ(s.line->written, (Bytes{0x21, 0xDE}));
    }
}

}  // namespace
