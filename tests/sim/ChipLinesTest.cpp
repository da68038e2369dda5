// Reset and boot wiring, the application, byte timing and the injectable faults.

#include <gtest/gtest.h>

#include "support/SimHarness.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t ACK = 0x79, NACK = 0x1F;

// Drives one wired line to its active or inactive level, as the settings' options mean.
void Drive(TSimHarness& h, int option, bool active) {
    switch (option) {
        case 1:
            h.port.AssignDTR(active);
            break;
        case 2:
            h.port.AssignDTR(!active);
            break;
        case 3:
            h.port.AssignRTS(active);
            break;
        case 4:
            h.port.AssignRTS(!active);
            break;
        default:
            break;
    }
}

// Reset pulse of 20 ms with the boot line at `boot`, then 100 ms to start.
void ResetPulse(TSimHarness& h, bool boot) {
    const auto& c = h.chip.Config();
    Drive(h, c.bootWiring, boot);
    Drive(h, c.resetWiring, true);
    h.AdvanceMs(20);
    Drive(h, c.resetWiring, false);
    h.AdvanceMs(100);
}

std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(ChipLines, EveryWiringResetsIntoBootloaderOrApplication) {
    const std::pair<int, int> wirings[] = {{1, 3}, {2, 4}, {3, 1}, {4, 2}};
    for (auto [reset, boot] : wirings) {
        SCOPED_TRACE("reset " + std::to_string(reset) + " boot " + std::to_string(boot));
        TSimConfig c;
        c.resetWiring = reset;
        c.bootWiring = boot;
        c.startInBootloader = false;  // running its application
        TSimHarness h(c);
        h.BootloaderLine();
        h.Collect(50);                           // its banner, garbage at this rate
        EXPECT_EQ(h.Exchange({0x7F}), Bytes{});  // the application does not sync
        ResetPulse(h, true);
        EXPECT_EQ(h.chip.State(), TSimState::BootWaitSync);
        EXPECT_EQ(h.Exchange({0x7F}), Bytes{ACK});
        EXPECT_EQ(h.chip.State(), TSimState::Command);

        h.port.SetParity(0);
        h.port.SetBaud(9600);
        ResetPulse(h, false);
        EXPECT_EQ(h.chip.State(), TSimState::Application);
    }
}

TEST(ChipLines, ResetHeldSilencesTheChipAndCutsItsAnswer) {
    TSimHarness h;  // reset on DTR hi, boot on RTS hi
    h.BootloaderLine();
    ResetPulse(h, true);
    ASSERT_EQ(h.Exchange({0x7F}), Bytes{ACK});
    // A 256-byte read takes about 27 ms at 115200; a reset 5 ms in cuts it short.
    h.port.WritePB(Bytes{0x11, 0xEE, 0x08, 0, 0, 0, 0x08, 0xFF, 0x00}.data(), 9);
    h.AdvanceMs(5);
    h.port.AssignDTR(true);
    Bytes got = h.Collect(100);
    EXPECT_GT(got.size(), 3u);
    EXPECT_LT(got.size(), 60u);
    EXPECT_EQ(h.Exchange({0x7F}), Bytes{});  // held in reset
    h.port.AssignDTR(false);
    h.AdvanceMs(10);
    EXPECT_EQ(h.Exchange({0x7F}), Bytes{ACK});
}

TEST(ChipLines, ApplicationPrintsBannerAndEchoesAtItsOwnRate) {
    TSimConfig c;
    c.appBaud = 57600;
    c.appBanner = "Hallo\r\n";
    TSimHarness h(c);
    h.port.SetParity(0);
    h.port.SetBaud(57600);
    ResetPulse(h, false);
    EXPECT_EQ(Text(h.Collect(10)), "Hallo\r\n");
    EXPECT_EQ(Text(h.Exchange({'a', 'b', 0x7F})), "ab\x7F");  // no sync in the application

    // At another rate the host's bytes are garbage to the chip and the banner to the host.
    h.port.SetBaud(9600);
    EXPECT_EQ(h.Exchange({'x'}), Bytes{});
    ResetPulse(h, false);
    Bytes garbled = h.Collect(10);
    EXPECT_EQ(garbled.size(), 7u);
    EXPECT_NE(Text(garbled), "Hallo\r\n");
}

// Bytes are complete on the wire 12 bit times after they start (8E2 host, bootloader).
TEST(ChipLines, BytesTakeTheirTimeOnTheWire) {
    for (int baud : {9600, 115200}) {
        SCOPED_TRACE(baud);
        const uint64_t byteUs = (12 * 1000000 + baud - 1) / baud;
        TSimHarness h;
        h.BootloaderLine(baud);
        ResetPulse(h, true);
        h.chip.ClearLog();
        uint64_t t0 = h.clock.NowUs();
        ASSERT_EQ(h.Exchange({0x7F}), Bytes{ACK});
        ASSERT_EQ(h.Exchange({0x00, 0xFF}).size(), 15u);
        const auto& log = h.chip.Log();
        ASSERT_EQ(log.size(), 19u);
        EXPECT_EQ(log[0].timeUs, t0 + byteUs);             // sync byte sent
        EXPECT_EQ(log[1].timeUs, log[0].timeUs + byteUs);  // ACK right behind it
        EXPECT_EQ(log[4].timeUs, log[3].timeUs + byteUs);
        EXPECT_EQ(log[18].timeUs - log[4].timeUs, 14 * byteUs);  // Get reply back to back
    }
}

TEST(ChipLines, FlashOperationsTakeTheirTime) {
    TSimHarness h;
    h.BootloaderLine();
    ASSERT_EQ(h.Exchange({0x7F}), Bytes{ACK});
    const uint64_t byteUs = 105;
    const auto& cfg = h.chip.Config();
    struct Case {
        const char* name;
        Bytes send;
        uint64_t busyUs;
    };
    Bytes write{0x31, 0xCE, 0x08, 0, 0, 0, 0x08, 0xFF};
    uint8_t x = 0xFF;
    for (int i = 0; i < 256; ++i) write.push_back(uint8_t(i)), x ^= uint8_t(i);
    write.push_back(x);
    const Case cases[] = {
        {"page erase", {0x43, 0xBC, 0x00, 0x05, 0x05}, cfg.pageEraseUs},
        {"two pages", {0x43, 0xBC, 0x01, 0x05, 0x06, 0x02}, 2ull * cfg.pageEraseUs},
        {"mass erase", {0x43, 0xBC, 0xFF, 0x00}, cfg.massEraseUs},
        {"256-byte write", write, 64ull * cfg.programUsPerWord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.chip.ClearLog();
        EXPECT_EQ(h.Exchange(c.send, 1000).back(), ACK);
        const auto& log = h.chip.Log();
        uint64_t lastHost = 0, lastChip = 0;
        for (const auto& e : log) (e.dir == TSimDir::HostToChip ? lastHost : lastChip) = e.timeUs;
        EXPECT_EQ(lastChip, lastHost + c.busyUs + byteUs);
    }
}

struct FaultCase {
    const char* name;
    void (*setup)(TSimFaults&);
    bool synced;  // start in command mode
    Bytes send;
    Bytes expect;
};

TEST(ChipFaults, EachFaultDoesWhatItSays) {
    const Bytes read4{0x11, 0xEE, 0x08, 0, 0, 0, 0x08, 0x03, 0xFC};
    const FaultCase cases[] = {
        {"no sync answer",
         [](TSimFaults& f) { f.noSyncAnswer = true; },
         false,
         Bytes(10, 0x7F),
         {}},
        {"answer only the 3rd sync",
         [](TSimFaults& f) { f.answerSyncNumber = 3; },
         false,
         {0x7F, 0x7F, 0x7F},
         {ACK}},
        {"sync answered with NACK",
         [](TSimFaults& f) { f.syncReply = NACK; },
         false,
         {0x7F},
         {NACK}},
        {"junk before each ACK",
         [](TSimFaults& f) { f.junkBeforeAck = 2; },
         false,
         {0x7F, 0x02, 0xFD},
         {0xA5, 0xA5, ACK, 0xA5, 0xA5, ACK, 0x01, 0x04, 0x10, 0xA5, 0xA5, ACK}},
        {"silent after 1 command",
         [](TSimFaults& f) { f.silentAfterCommands = 1; },
         true,
         {0x02, 0xFD, 0x02, 0xFD, 0x00, 0xFF},
         {ACK, 0x01, 0x04, 0x10, ACK}},
        {"NACK the write at an address",
         [](TSimFaults& f) { f.nackWriteAt = 0x08000102; },
         true,
         {0x31, 0xCE, 0x08, 0, 1, 0, 0x09, 0x03, 1, 2, 3, 4, 0x07},
         {ACK, ACK, NACK}},
        {"write elsewhere passes",
         [](TSimFaults& f) { f.nackWriteAt = 0x08000104; },
         true,
         {0x31, 0xCE, 0x08, 0, 1, 0, 0x09, 0x03, 1, 2, 3, 4, 0x07},
         {ACK, ACK, ACK}},
        {"flipped bit on read-back",
         [](TSimFaults& f) { f.flipBitOnReadAt = 0x08000002; },
         true,
         read4,
         {ACK, ACK, ACK, 0xFF, 0xFF, 0xFE, 0xFF}},
        {"short read",
         [](TSimFaults& f) { f.shortRead = 2; },
         true,
         read4,
         {ACK, ACK, ACK, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSimHarness h;
        h.BootloaderLine();
        c.setup(h.chip.Faults());
        if (c.synced) {
            ASSERT_EQ(h.Exchange({0x7F}), Bytes{ACK});
        }
        Bytes got;
        for (uint8_t b : c.send) {  // one byte at a time, 35 ms apart, as a sync loop does
            Bytes r = h.Exchange({b}, 35);
            got.insert(got.end(), r.begin(), r.end());
        }
        EXPECT_EQ(got, c.expect);
    }
}

TEST(ChipFaults, SlowAcknowledgements) {
    TSimHarness h;
    h.BootloaderLine();
    h.chip.Faults().ackDelayUs = 50000;
    h.chip.ClearLog();
    EXPECT_EQ(h.Exchange({0x7F}, 45), Bytes{});
    EXPECT_EQ(h.Collect(10), Bytes{ACK});
    EXPECT_EQ(h.chip.Log()[1].timeUs - h.chip.Log()[0].timeUs, 50000u + 105);
    EXPECT_EQ(h.Exchange({0x00, 0x00}, 45), Bytes{});  // a NACK waits as long
    EXPECT_EQ(h.Collect(10), Bytes{NACK});
}

}  // namespace
