// The virtual chip's bootloader, frame by frame, through a TComPort in virtual time.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/SimHarness.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t ACK = 0x79, NACK = 0x1F;

// Most significant byte first, then the XOR of the four: 0x08000100 becomes 08 00 01 00 09.
Bytes Addr(uint32_t a) {
    Bytes f{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    f.push_back(f[0] ^ f[1] ^ f[2] ^ f[3]);
    return f;
}
// N is the count minus one and is part of the checksum: {1, 2, 3, 4} becomes 03 01 02 03 04 07.
// The input must hold 1 to 256 bytes, as N is a single byte. Page lists for Erase have the same
// form, so {200} becomes 00 C8 C8.
Bytes Data(const Bytes& d) {  // N, data, checksum
    Bytes f{uint8_t(d.size() - 1)};
    f.insert(f.end(), d.begin(), d.end());
    uint8_t x = 0;
    for (uint8_t b : f) x ^= b;
    f.push_back(x);
    return f;
}
// Joins the stages of a command so that one Exchange() sends them all; the chip's answers to the
// stages then come back as one sequence.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The version decides which erase command the chip knows: 0x43 on 2.2, 0x44 on 3.1.
TSimConfig Cfg(uint8_t bl = 0x22) {
    TSimConfig c;
    c.blVersion = bl;
    return c;
}

// A chip in command mode on an 8E2 line at 115200.
struct Synced {
    // EXPECT is used because gtest's fatal assertions do not compile in a constructor. Clearing
    // the log drops the sync byte, so HostBytes() later holds just what the test itself sent.
    explicit Synced(const TSimConfig& cfg = Cfg()) : h(cfg) {
        h.BootloaderLine();
        EXPECT_EQ(h.Exchange({0x7F}), Bytes{ACK});
        h.chip.ClearLog();
    }
    // Needed again after a command that resets the chip, since it then waits for a sync byte
    // before it takes commands. The result is returned so that the caller can stop the test with
    // ASSERT_TRUE.
    bool Sync() { return h.Exchange({0x7F}) == Bytes{ACK}; }
    TSimHarness h;
};

// `expect` is the complete answer in order, so a missing or an extra byte fails the case.
struct FrameCase {
    const char* name;
    uint8_t bl;
    Bytes send;
    Bytes expect;
};

TEST(VirtualChip, AnswersEachFrameAsTheApplicationNoteSays) {
    // A command is a byte and its complement, and each later stage is answered on its own, so the
    // position of the NACK shows which stage was refused. Reading 256 bytes at 0x0801FF80 would
    // end at 0x08020080, 128 bytes past the 128 KiB flash: the address is acknowledged and the
    // length refused. Page 200 is refused because there are 128 pages of 1 KiB.
    const FrameCase cases[] = {
        {"Get 2.2",
         0x22,
         {0x00, 0xFF},
         {ACK, 11, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, ACK}},
        {"Get 3.1",
         0x31,
         {0x00, 0xFF},
         {ACK, 11, 0x31, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63, 0x73, 0x82, 0x92, ACK}},
        {"Get Version", 0x22, {0x01, 0xFE}, {ACK, 0x22, 0x00, 0x00, ACK}},
        {"Get ID", 0x22, {0x02, 0xFD}, {ACK, 0x01, 0x04, 0x10, ACK}},
        {"bad complement", 0x22, {0x00, 0x00}, {NACK}},
        {"Extended Erase on 2.2", 0x22, {0x44, 0xBB}, {NACK}},
        {"Erase on 3.1", 0x31, {0x43, 0xBC}, {NACK}},
        {"unknown command", 0x22, {0x55, 0xAA}, {NACK}},
        // In command mode 0x7F is a command byte; a second sync byte is a bad complement.
        {"sync in command mode", 0x22, {0x7F, 0x7F}, {NACK}},
        {"NACK then next command",
         0x22,
         {0x00, 0x00, 0x02, 0xFD},
         {NACK, ACK, 0x01, 0x04, 0x10, ACK}},
        {"read: bad address checksum", 0x22, {0x11, 0xEE, 0x08, 0, 0, 0, 0x09}, {ACK, NACK}},
        {"read: address outside memory", 0x22, Cat({{0x11, 0xEE}, Addr(0x30000000)}), {ACK, NACK}},
        {"read: bad length complement",
         0x22,
         Cat({{0x11, 0xEE}, Addr(0x08000000), {3, 3}}),
         {ACK, ACK, NACK}},
        {"read: past the end of flash",
         0x22,
         Cat({{0x11, 0xEE}, Addr(0x0801FF80), {0xFF, 0x00}}),
         {ACK, ACK, NACK}},
        {"read erased flash",
         0x22,
         Cat({{0x11, 0xEE}, Addr(0x08000000), {3, 0xFC}}),
         {ACK, ACK, ACK, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"read option bytes",
         0x22,
         Cat({{0x11, 0xEE}, Addr(0x1FFFF800), {1, 0xFE}}),
         {ACK, ACK, ACK, 0xA5, 0x5A}},
        {"write: bad data checksum",
         0x22,
         Cat({{0x31, 0xCE}, Addr(0x08000000), {3, 1, 2, 3, 4, 0x00}}),
         {ACK, ACK, NACK}},
        {"write into system memory", 0x22, Cat({{0x31, 0xCE}, Addr(0x1FFFF000)}), {ACK, NACK}},
        {"Go outside flash and RAM", 0x22, Cat({{0x21, 0xDE}, Addr(0x1FFFF000)}), {ACK, NACK}},
        {"Erase: bad global checksum", 0x22, {0x43, 0xBC, 0xFF, 0xFF}, {ACK, NACK}},
        {"Erase: page beyond flash", 0x22, Cat({{0x43, 0xBC}, Data({200})}), {ACK, NACK}},
        {"Ext Erase: bad checksum", 0x31, {0x44, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x00}, {ACK, NACK}},
        {"Ext Erase: unknown special code", 0x31, {0x44, 0xBB, 0xFF, 0xF0, 0x0F}, {ACK, NACK}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chip for each case, so that a frame refused halfway cannot affect the next one.
        Synced s(Cfg(c.bl));
        EXPECT_EQ(s.h.Exchange(c.send, 200), c.expect);
        // The chip must also have received exactly the bytes sent, including those that follow a
        // NACK.
        EXPECT_EQ(s.h.chip.HostBytes(), c.send);
    }
}

TEST(VirtualChip, WritesOnlyIntoErasedFlashAndReadsItBack) {
    Synced s;
    const Bytes data{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x08000100), Data(data)})),
              (Bytes{ACK, ACK, ACK}));
    // Looks into the flash directly before reading it over the line, so that matching errors in
    // write and read cannot hide each other.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), s.h.chip.Flash().begin() + 0x100));
    // Length byte 7 asks for 8 bytes, and 0xF8 is its complement.
    EXPECT_EQ(s.h.Exchange(Cat({{0x11, 0xEE}, Addr(0x08000100), {7, 0xF8}})),
              Cat({{ACK, ACK, ACK}, data}));

    // The same data again: the cells are no longer erased.
    EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x08000100), Data(data)})),
              (Bytes{ACK, ACK, NACK}));
    // 0xFF over programmed cells changes nothing and is no error.
    EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x08000100), Data({0xFF, 0xFF, 0xFF, 0xFF})})),
              (Bytes{ACK, ACK, ACK}));
    EXPECT_EQ(s.h.chip.Flash()[0x100], 0x12);

    // RAM takes anything, any number of times.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x20000010), Data({1, 2, 3, 4})})),
                  (Bytes{ACK, ACK, ACK}));
    EXPECT_EQ(s.h.Exchange(Cat({{0x11, 0xEE}, Addr(0x20000010), {3, 0xFC}})),
              (Bytes{ACK, ACK, ACK, 1, 2, 3, 4}));
}

TEST(VirtualChip, ErasesPagesAndWholeFlash) {
    Synced s;
    // A reference, not a copy: the checks after each command see the chip's current memory.
    auto& f = s.h.chip.Flash();
    // Zeros make an erased cell (0xFF) distinguishable from an untouched one.
    std::fill(f.begin(), f.end(), 0x00);
    // Erase pages 0 and 2: N = 1, pages 0x00 0x02, checksum 1^0^2 = 3.
    EXPECT_EQ(s.h.Exchange({0x43, 0xBC, 0x01, 0x00, 0x02, 0x03}), (Bytes{ACK, ACK}));
    // With 1 KiB pages, page 0 covers 0 to 1023 and page 2 starts at 2048. The first bytes of
    // pages 1 and 3 must still be zero.
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1023], 0xFF);
    EXPECT_EQ(f[1024], 0x00);
    EXPECT_EQ(f[2048], 0xFF);
    EXPECT_EQ(f[3072], 0x00);
    EXPECT_EQ(s.h.Exchange({0x43, 0xBC, 0xFF, 0x00}), (Bytes{ACK, ACK}));
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0xFF; }));

    // Extended Erase sends the count minus one and the page numbers as two bytes each, high byte
    // first, followed by the XOR of them all.
    Synced x(Cfg(0x31));
    auto& g = x.h.chip.Flash();
    std::fill(g.begin(), g.end(), 0x00);
    // Page 300 would be beyond 128 pages; page 1: 00 00 00 01 01.
    EXPECT_EQ(x.h.Exchange({0x44, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x01}), (Bytes{ACK, ACK}));
    EXPECT_EQ(g[1023], 0x00);
    EXPECT_EQ(g[1024], 0xFF);
    EXPECT_EQ(g[2048], 0x00);
    // 0x012C is page 300. The checksum 01 ^ 2C = 2D is correct, so the NACK comes from the page
    // number.
    EXPECT_EQ(x.h.Exchange({0x44, 0xBB, 0x00, 0x00, 0x01, 0x2C, 0x2D}), (Bytes{ACK, NACK}));
    // The special code 0xFFFF takes the place of a count and erases everything; its checksum is FF
    // ^ FF = 00.
    EXPECT_EQ(x.h.Exchange({0x44, 0xBB, 0xFF, 0xFF, 0x00}), (Bytes{ACK, ACK}));
    EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(VirtualChip, SectorsEraseOneSectorPerNumber) {
    TSimConfig c = Cfg(0x31);
    c.sectors = {16 * 1024, 16 * 1024, 64 * 1024, 128 * 1024};
    Synced s(c);
    auto& f = s.h.chip.Flash();
    ASSERT_EQ(f.size(), 224u * 1024);
    std::fill(f.begin(), f.end(), 0x00);
    uint64_t before = s.h.chip.FlashBusyUs();
    // Sector 2 follows two sectors of 16 KiB, so it runs from 32 KiB up to 96 KiB. The checks
    // below look at the bytes on both sides of each edge.
    EXPECT_EQ(s.h.Exchange({0x44, 0xBB, 0x00, 0x00, 0x00, 0x02, 0x02}, 2000), (Bytes{ACK, ACK}));
    EXPECT_EQ(f[32 * 1024 - 1], 0x00);
    EXPECT_EQ(f[32 * 1024], 0xFF);
    EXPECT_EQ(f[96 * 1024 - 1], 0xFF);
    EXPECT_EQ(f[96 * 1024], 0x00);
    // Busy time grows with sector size: 64 KiB count as four units of 16 KiB.
    EXPECT_EQ(s.h.chip.FlashBusyUs() - before, 4u * c.sectorEraseUsPer16K);  // 64 KiB
}

TEST(VirtualChip, ReadoutProtectionRefusesAllButUnprotect) {
    TSimConfig c;
    c.rdp = true;
    Synced s(c);
    // A known non-blank pattern, so that the mass erase done by Readout Unprotect can be seen.
    std::fill(s.h.chip.Flash().begin(), s.h.chip.Flash().end(), 0x42);
    // Just the command byte and its complement are sent: protection is reported there, before an
    // address or data is asked for.
    const Bytes refused[] = {{0x11, 0xEE}, {0x31, 0xCE}, {0x43, 0xBC}, {0x21, 0xDE},
                             {0x73, 0x8C}, {0x63, 0x9C}, {0x82, 0x7D}};
    for (const auto& cmd : refused) EXPECT_EQ(s.h.Exchange(cmd), Bytes{NACK}) << int(cmd[0]);
    EXPECT_EQ(s.h.Exchange({0x02, 0xFD}), (Bytes{ACK, 0x01, 0x04, 0x10, ACK}));

    // Readout Unprotect: two ACKs (the second after the mass erase), then the chip resets.
    EXPECT_EQ(s.h.Exchange({0x92, 0x6D}, 500), (Bytes{ACK, ACK}));
    EXPECT_FALSE(s.h.chip.ReadProtected());
    EXPECT_TRUE(std::all_of(s.h.chip.Flash().begin(), s.h.chip.Flash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(s.h.chip.State(), TSimState::BootWaitSync);
    EXPECT_EQ(s.h.Exchange({0x00, 0xFF}), Bytes{});  // not synchronised: no answer
    ASSERT_TRUE(s.Sync());
    EXPECT_EQ(s.h.Exchange(Cat({{0x11, 0xEE}, Addr(0x08000000), {0, 0xFF}})),
              (Bytes{ACK, ACK, ACK, 0xFF}));

    // Readout Protect sets it again, with a reset.
    EXPECT_EQ(s.h.Exchange({0x82, 0x7D}, 500), (Bytes{ACK, ACK}));
    EXPECT_TRUE(s.h.chip.ReadProtected());
    ASSERT_TRUE(s.Sync());
    EXPECT_EQ(s.h.Exchange({0x11, 0xEE}), Bytes{NACK});
}

TEST(VirtualChip, WriteProtectionRefusesWritesAndErasesOfProtectedPages) {
    TSimConfig c;
    c.wrp = true;
    Synced s(c);
    // Write protection shows later than readout protection: command and address are acknowledged,
    // and the NACK comes after the data.
    EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x08000000), Data({1, 2, 3, 4})})),
              (Bytes{ACK, ACK, NACK}));
    // A global erase is refused as well, as is the erase of a single protected page.
    EXPECT_EQ(s.h.Exchange({0x43, 0xBC, 0xFF, 0x00}), (Bytes{ACK, NACK}));
    EXPECT_EQ(s.h.Exchange({0x43, 0xBC, 0x00, 0x05, 0x05}), (Bytes{ACK, NACK}));
    EXPECT_EQ(s.h.chip.Flash()[0], 0xFF);

    EXPECT_EQ(s.h.Exchange({0x73, 0x8C}, 500), (Bytes{ACK, ACK}));
    EXPECT_FALSE(s.h.chip.WriteProtected());
    EXPECT_EQ(s.h.chip.State(), TSimState::BootWaitSync);
    // Write Unprotect ended in a reset, so the chip must be synchronised before the same write can
    // succeed.
    ASSERT_TRUE(s.Sync());
    EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x08000000), Data({1, 2, 3, 4})})),
              (Bytes{ACK, ACK, ACK}));

    // Write Protect of groups 2 and 3 (N = 1, checksum 1^2^3 = 0), then a reset. A group is
    // a WRP bit: 4 KiB, pages 8 to 15 here.
    EXPECT_EQ(s.h.Exchange({0x63, 0x9C, 0x01, 0x02, 0x03, 0x00}, 500), (Bytes{ACK, ACK}));
    EXPECT_EQ(s.h.chip.State(), TSimState::BootWaitSync);
    ASSERT_TRUE(s.Sync());
    // 0x08002000 is the start of page 8, the first of group 2; 0x08001C00 is page 7, just below it
    // and still writable.
    EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x08002000), Data({1, 2, 3, 4})})),
              (Bytes{ACK, ACK, NACK}));
    EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x08001C00), Data({1, 2, 3, 4})})),
              (Bytes{ACK, ACK, ACK}));
    // The upper edge: page 15 is the last of group 3, page 16 the first one outside it.
    EXPECT_EQ(s.h.Exchange({0x43, 0xBC, 0x00, 0x0F, 0x0F}), (Bytes{ACK, NACK}));
    EXPECT_EQ(s.h.Exchange({0x43, 0xBC, 0x00, 0x10, 0x10}), (Bytes{ACK, ACK}));
    // WRP0 = 0xF3 (bits 2 and 3 clear) and its complement; the other WRP bytes untouched.
    const Bytes opt = s.h.chip.OptionBytes();
    // The WRP bytes start at offset 8 of the option bytes.
    EXPECT_EQ((Bytes(opt.begin() + 8, opt.end())),
              (Bytes{0xF3, 0x0C, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}));
}

// The option bytes as Read Memory shows them, and how each command and a Write Memory into
// them change them, in both layouts. Each change resets the chip.
TEST(VirtualChip, OptionBytesInBothLayouts) {
    struct Case {
        const char* name;
        bool sectors;
        Bytes fresh;  // the 16 bytes of a chip without protection
    };
    const Case cases[] = {
        {"F1 at 0x1FFFF800",
         false,
         {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
          0x00}},
        {"F4 at 0x1FFFC000",
         true,
         {0xEC, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSimConfig cfg;
        // The product ID and the sector list together select the F4 layout; the default
        // configuration has the F1 one.
        if (c.sectors) {
            cfg.pid = 0x413;
            cfg.sectors = {16384, 16384, 16384, 16384, 65536, 131072};
        }
        Synced s(cfg);
        const uint32_t at = c.sectors ? 0x1FFFC000 : 0x1FFFF800;
        Bytes read = s.h.Exchange(Cat({{0x11, 0xEE}, Addr(at), {0x0F, 0xF0}}));
        EXPECT_EQ(read, Cat({{ACK, ACK, ACK}, c.fresh}));

        // Write Protect of group/sector 1, then read back.
        EXPECT_EQ(s.h.Exchange({0x63, 0x9C, 0x00, 0x01, 0x01}, 500), (Bytes{ACK, ACK}));
        ASSERT_TRUE(s.Sync());
        // Clearing bit 1 turns 0xFF into 0xFD in both layouts. F1 stores the complement 0x02 next
        // to it, while F4 has the next protection byte there, which stays 0x0F.
        read = s.h.Exchange(Cat({{0x11, 0xEE}, Addr(at + 8), {0x01, 0xFE}}));
        EXPECT_EQ(read, (c.sectors ? Bytes{ACK, ACK, ACK, 0xFD, 0x0F}
                                   : Bytes{ACK, ACK, ACK, 0xFD, 0x02}));
        EXPECT_TRUE(s.h.chip.WriteProtected());

        // Write Memory of the first 4 bytes with read protection on: acknowledged, reset, and
        // from then on Read Memory is refused.
        const Bytes level1 =
            c.sectors ? Bytes{0xEC, 0x55, 0xFF, 0xFF} : Bytes{0x00, 0xFF, 0xFF, 0x00};
        // The protection byte is the first one on F1 (0x00, followed by its complement) and the
        // second on F4 (0x55 instead of 0xAA).
        EXPECT_EQ(s.h.Exchange(Cat({{0x31, 0xCE}, Addr(at), Data(level1)}), 500),
                  (Bytes{ACK, ACK, ACK}));
        EXPECT_EQ(s.h.chip.State(), TSimState::BootWaitSync);
        EXPECT_EQ(s.h.chip.ReadProtectionLevel(), 1);
        ASSERT_TRUE(s.Sync());
        EXPECT_EQ(s.h.Exchange({0x11, 0xEE}), Bytes{NACK});
        // Readout Unprotect erases and lifts it; F1 erases its other option bytes with it.
        EXPECT_EQ(s.h.Exchange({0x92, 0x6D}, 500), (Bytes{ACK, ACK}));
        EXPECT_EQ(s.h.chip.ReadProtectionLevel(), 0);
        // The sector 1 protection set above survives on F4 but not on F1, so the expected value
        // equals `c.sectors`.
        EXPECT_EQ(s.h.chip.WriteProtected(), c.sectors);
    }
}

// Level 2 (only the F4 layout has it): after the reset the bootloader never answers again.
TEST(VirtualChip, Level2SilencesTheBootloader) {
    TSimConfig cfg;
    cfg.pid = 0x413;
    cfg.sectors = {16384, 16384, 16384, 16384, 65536, 131072};
    Synced s(cfg);
    // 0xCC in the second byte selects level 2. The write itself is still acknowledged in full.
    EXPECT_EQ(
        s.h.Exchange(Cat({{0x31, 0xCE}, Addr(0x1FFFC000), Data({0xEC, 0xCC, 0xFF, 0xFF})}), 500),
        (Bytes{ACK, ACK, ACK}));
    EXPECT_EQ(s.h.chip.ReadProtectionLevel(), 2);
    // Asked twice, so that a single swallowed sync byte cannot pass for lasting silence.
    EXPECT_EQ(s.h.Exchange({0x7F}, 100), Bytes{});
    EXPECT_EQ(s.h.Exchange({0x7F}, 100), Bytes{});
}

TEST(VirtualChip, GoStartsTheApplication) {
    Synced s;
    // The short wait returns soon after the two ACKs, leaving time to change the port's settings
    // before the banner is collected at 9600.
    EXPECT_EQ(s.h.Exchange(Cat({{0x21, 0xDE}, Addr(0x08000000)}), 1), (Bytes{ACK, ACK}));
    EXPECT_EQ(s.h.chip.State(), TSimState::Application);
    s.h.port.SetParity(0);
    s.h.port.SetBaud(9600);
    Bytes banner = s.h.Collect(100);
    // Compares the whole text, so bytes garbled by wrong line settings or left over from the
    // bootloader would fail.
    EXPECT_EQ(std::string(banner.begin(), banner.end()), "Kolibra demo application\r\n");
}

}  // namespace
