// The peripherals that code in the virtual chip's RAM drives, register by register and in
// virtual time, against what RM0008 (F1) and RM0090 (F4) say they do.
#include <gtest/gtest.h>

#include "sim/SimPeriph.h"

namespace {

constexpr uint32_t F1Rcc = 0x40021000, F1Flash = 0x40022000, F1Usart = 0x40013800;
constexpr uint32_t F4Rcc = 0x40023800, F4Flash = 0x40023C00, F4Usart = 0x40011000;
constexpr uint32_t SysTick = 0xE000E010;
constexpr uint64_t Us = 1000, Ms = 1000000;

struct TRig {
    std::vector<uint8_t> flash;
    std::vector<bool> wrp;
    TSimPeripherals p;
    uint64_t now = 0;

    static TPeriphSetup Setup(TMcuKind kind, std::vector<uint8_t>& flash, std::vector<bool>& wrp,
                              uint32_t supplyMv) {
        TPeriphSetup s;
        s.kind = kind;
        s.flash = &flash;
        s.wrp = &wrp;
        s.supplyMv = supplyMv;
        if (kind == TMcuKind::F1) {
            for (uint32_t o = 0; o < flash.size(); o += 1024) s.units.push_back({o, 1024});
        } else {
            const uint32_t sizes[] = {16384, 16384, 16384, 16384, 65536, 131072};
            uint32_t o = 0;
            for (uint32_t z : sizes) s.units.push_back({o, z}), o += z;
        }
        wrp.assign(s.units.size(), false);
        return s;
    }
    explicit TRig(TMcuKind kind, uint32_t supplyMv = 3300)
        : flash(kind == TMcuKind::F1 ? 64 * 1024 : 256 * 1024, 0xFF),
          p(Setup(kind, flash, wrp, supplyMv)) {}

    uint32_t R(uint32_t addr, unsigned size = 4) {
        uint32_t v = 0;
        EXPECT_TRUE(p.Read(addr, size, now, v)) << std::hex << addr << " " << p.Fault();
        return v;
    }
    bool W(uint32_t addr, uint32_t v, unsigned size = 4) { return p.Write(addr, size, v, now); }
    // From the bootloader's clock (the PLL) to the reset state: HSI, PLL off.
    void ToHsi(TMcuKind kind) {
        const uint32_t rcc = kind == TMcuKind::F1 ? F1Rcc : F4Rcc;
        W(rcc + (kind == TMcuKind::F1 ? 0x04 : 0x08), 0);
        W(rcc, R(rcc) & ~(1u << 24));
        if (kind == TMcuKind::F4) W(F4Flash, 0);
    }
};

TEST(SimPeriph, F1PllFromHsiLocksAndFeedsTheCore) {
    TRig r(TMcuKind::F1);
    // The bootloader's 24 MHz (HSI/2 x6), then the reset clock.
    EXPECT_EQ(r.p.HclkHz(0), 24000000u);
    EXPECT_FALSE(r.p.ClockAtReset());
    r.ToHsi(TMcuKind::F1);
    EXPECT_EQ(r.p.HclkHz(0), 8000000u);
    EXPECT_TRUE(r.p.ClockAtReset());
    // HSI/2 x16, APB1 /2: 64 MHz.
    r.W(F1Rcc + 0x04, (14u << 18) | (4u << 8));
    r.W(F1Rcc + 0x00, r.R(F1Rcc) | (1u << 24));
    EXPECT_EQ(r.R(F1Rcc) & (1u << 25), 0u) << "PLLRDY before the lock time";
    // Selecting the PLL before it is locked leaves the core on HSI.
    r.W(F1Rcc + 0x04, r.R(F1Rcc + 0x04) | 2);
    EXPECT_EQ(r.p.HclkHz(r.now), 8000000u);
    EXPECT_EQ(r.R(F1Rcc + 0x04) & 0xC, 0u);
    r.now += 200 * Us;
    EXPECT_NE(r.R(F1Rcc) & (1u << 25), 0u);
    EXPECT_EQ(r.R(F1Rcc + 0x04) & 0xC, 8u);
    EXPECT_EQ(r.p.HclkHz(r.now), 64000000u);
    // PLLMUL is fixed while the PLL runs; the PLL that feeds the core cannot be stopped.
    r.W(F1Rcc + 0x04, (r.R(F1Rcc + 0x04) & ~(0xFu << 18)) | (7u << 18));
    r.W(F1Rcc + 0x00, r.R(F1Rcc) & ~(1u << 24));
    EXPECT_EQ(r.p.HclkHz(r.now), 64000000u);
    EXPECT_FALSE(r.p.ClockAtReset());
    EXPECT_TRUE(r.p.Fault().empty());
}

TEST(SimPeriph, BusClocksAboveTheirMaximumFault) {
    TRig r(TMcuKind::F1);
    r.ToHsi(TMcuKind::F1);
    r.W(F1Rcc + 0x04, 14u << 18);  // 64 MHz, APB1 undivided: above its 36 MHz
    r.W(F1Rcc + 0x00, r.R(F1Rcc) | (1u << 24));
    r.now += 200 * Us;
    r.W(F1Rcc + 0x04, r.R(F1Rcc + 0x04) | 2);
    EXPECT_EQ(r.p.Fault(), "APB1 clock above its maximum");
}

// Wait states against the clock: F1 two at 64 MHz; F4 one per 30 MHz at 3.3 V, per 20 MHz at
// 2 V.
TEST(SimPeriph, FlashReadsNeedTheWaitStatesOfTheClock) {
    struct TCase {
        TMcuKind kind;
        uint32_t supplyMv, latency;
        bool ok;
    };
    for (const TCase& c : {TCase{TMcuKind::F1, 3300, 1, false}, TCase{TMcuKind::F1, 3300, 2, true},
                           TCase{TMcuKind::F4, 3300, 4, false}, TCase{TMcuKind::F4, 3300, 5, true},
                           TCase{TMcuKind::F4, 2000, 7, false}}) {
        SCOPED_TRACE(std::to_string(c.supplyMv) + " mV, " + std::to_string(c.latency));
        TRig r(c.kind, c.supplyMv);
        r.ToHsi(c.kind);
        if (c.kind == TMcuKind::F1) {
            r.W(F1Flash, c.latency | 0x10);
            r.W(F1Rcc + 0x04, (14u << 18) | (4u << 8));
            r.W(F1Rcc, r.R(F1Rcc) | (1u << 24));
            r.now += Ms;
            r.W(F1Rcc + 0x04, r.R(F1Rcc + 0x04) | 2);
        } else {
            r.W(F4Flash, c.latency);
            // HSI/8 x168 /2 = 168 MHz, APB2 /2, APB1 /4.
            r.W(F4Rcc + 0x04, 8u | (168u << 6) | (7u << 24));
            r.W(F4Rcc + 0x08, (4u << 13) | (5u << 10));
            r.W(F4Rcc, r.R(F4Rcc) | (1u << 24));
            r.now += Ms;
            r.W(F4Rcc + 0x08, r.R(F4Rcc + 0x08) | 2);
            EXPECT_EQ(r.p.HclkHz(r.now), 168000000u);
        }
        uint32_t v = 0;
        EXPECT_EQ(r.p.FlashRead(0, 4, r.now, v), c.ok) << r.p.Fault();
    }
}

TEST(SimPeriph, UsartSendsAtItsRateAndOneByteAfterTheOther) {
    TRig r(TMcuKind::F1);
    // The bootloader's 115200 at 24 MHz: BRR 208, 115385 bit/s.
    EXPECT_EQ(r.p.UsartBaud(0), 115384u);
    r.W(F1Usart + 0x08, 12, 2);  // 24 MHz / 12 = 2 Mbit/s
    EXPECT_EQ(r.p.UsartBaud(0), 2000000u);
    EXPECT_NE(r.R(F1Usart) & 0x80, 0u);  // TXE
    r.W(F1Usart + 0x04, 0x55, 2);
    r.W(F1Usart + 0x04, 0x66, 2);  // into the data register behind the shift register
    EXPECT_EQ(r.R(F1Usart) & 0xC0, 0u) << "neither TXE nor TC while both are full";
    r.W(F1Usart + 0x04, 0x77, 2);  // written while full: lost
    // 8 data bits, parity, start and stop: 11 bits, 5.5 us each at 2 Mbit/s.
    ASSERT_EQ(r.p.LineOut().size(), 2u);
    EXPECT_EQ(r.p.LineOut()[0].endNs, 5500u);
    EXPECT_EQ(r.p.LineOut()[1].endNs, 11000u);
    EXPECT_EQ(r.p.LineOut()[1].baud, 2000000u);
    EXPECT_EQ(r.p.Overruns(), 1u);
    r.now = 5500;
    EXPECT_EQ(r.R(F1Usart) & 0xC0, 0x80u);
    r.now = 11000;
    EXPECT_EQ(r.R(F1Usart) & 0xC0, 0xC0u);
    EXPECT_EQ(r.p.NextChangeNs(r.now), UINT64_MAX);
}

TEST(SimPeriph, UsartReceiverKeepsOneByteAndLosesTheNextOnOverrun) {
    TRig r(TMcuKind::F4);
    const uint32_t baud = r.p.UsartBaud(0);  // 60 MHz / 521 = 115163
    r.p.LineIn(0x41, 115200, 100 * Us);
    r.p.LineIn(0x42, 115200, 200 * Us);
    r.p.LineIn(0x43, 115200, 300 * Us);
    EXPECT_EQ(r.p.NextChangeNs(0), 100 * Us);
    r.now = 50 * Us;
    EXPECT_EQ(r.R(F4Usart) & 0x20, 0u);
    r.now = 150 * Us;
    EXPECT_EQ(r.R(F4Usart) & 0x28, 0x20u);
    // With even parity on 9 bits the parity bit reads as bit 8: 0x41 has two ones.
    EXPECT_EQ(r.R(F4Usart + 4), 0x41u);
    r.now = 350 * Us;  // 0x42 arrived, 0x43 came while it was unread: overrun
    EXPECT_EQ(r.R(F4Usart) & 0x28, 0x28u);
    EXPECT_EQ(r.R(F4Usart + 4), 0x42u);
    EXPECT_EQ(r.R(F4Usart) & 0x28, 0u) << "ORE cleared by SR then DR";
    EXPECT_EQ(r.p.Overruns(), 1u);
    // A byte at another rate than the receiver's arrives garbled, with a framing error.
    r.p.LineIn(0x41, baud * 2, 400 * Us);
    r.now = 500 * Us;
    EXPECT_EQ(r.R(F4Usart) & 0x22, 0x22u);
    EXPECT_NE(r.R(F4Usart + 4) & 0xFF, 0x41u);
}

TEST(SimPeriph, F1FlashKeysProgrammingAndErrors) {
    TRig r(TMcuKind::F1);
    r.W(F1Flash + 0x10, 1);  // locked: ignored
    EXPECT_EQ(r.R(F1Flash + 0x10), 0x80u);
    r.W(F1Flash + 0x04, 0x45670123);
    r.W(F1Flash + 0x04, 0xCDEF89AB);
    EXPECT_EQ(r.R(F1Flash + 0x10), 0u);
    r.W(F1Flash + 0x10, 1);  // PG
    ASSERT_TRUE(r.p.FlashWrite(0x10, 2, 0x1234, r.now));
    EXPECT_EQ(r.R(F1Flash + 0x0C), 1u) << "BSY while programming";
    EXPECT_EQ(r.p.StallUntilNs(r.now), 52500u);
    r.now = 52500;
    EXPECT_EQ(r.R(F1Flash + 0x0C), 0x20u) << "EOP";
    EXPECT_EQ(r.flash[0x10], 0x34);
    EXPECT_EQ(r.flash[0x11], 0x12);
    // Not erased: PGERR and nothing written. Protected page: WRPRTERR.
    ASSERT_TRUE(r.p.FlashWrite(0x10, 2, 0x0000, r.now));
    EXPECT_EQ(r.R(F1Flash + 0x0C) & 0x14, 0x04u);
    EXPECT_EQ(r.flash[0x10], 0x34);
    r.W(F1Flash + 0x0C, 0x34);
    r.wrp[3] = true;
    ASSERT_TRUE(r.p.FlashWrite(3 * 1024, 2, 0x0000, r.now));
    EXPECT_EQ(r.R(F1Flash + 0x0C) & 0x14, 0x10u);
    EXPECT_EQ(r.flash[3 * 1024], 0xFF);
    // Page erase: BSY for the page time; a protected page is refused.
    r.W(F1Flash + 0x0C, 0x34);
    r.W(F1Flash + 0x10, 2);
    r.W(F1Flash + 0x14, 0x08000000);
    r.W(F1Flash + 0x10, 2 | 0x40);
    EXPECT_EQ(r.R(F1Flash + 0x0C) & 1, 1u);
    r.now += 20 * Ms;
    EXPECT_EQ(r.R(F1Flash + 0x0C), 0x20u);
    EXPECT_EQ(r.flash[0x10], 0xFF);
    r.W(F1Flash + 0x14, 0x08000000 + 3 * 1024);
    r.W(F1Flash + 0x10, 2 | 0x40);
    EXPECT_EQ(r.R(F1Flash + 0x0C) & 0x11, 0x10u);
    // A word write is no F1 programming access: the core faults.
    r.W(F1Flash + 0x10, 1);
    EXPECT_FALSE(r.p.FlashWrite(0x20, 4, 0, r.now));
}

TEST(SimPeriph, F1WrongKeyLocksUntilReset) {
    TRig r(TMcuKind::F1);
    r.W(F1Flash + 0x04, 0x45670123);
    r.W(F1Flash + 0x04, 0x12345678);
    r.W(F1Flash + 0x04, 0x45670123);
    r.W(F1Flash + 0x04, 0xCDEF89AB);
    EXPECT_EQ(r.R(F1Flash + 0x10), 0x80u);
}

TEST(SimPeriph, F4FlashErrorBitsAndWidths) {
    struct TCase {
        const char* what;
        uint32_t cr;  // written after unlocking
        uint32_t offset;
        unsigned size;
        uint32_t sr;  // error bits afterwards
    };
    const uint32_t x8 = 0, x32 = 2u << 8;
    for (const TCase& c : {
             TCase{"x32 word", 1 | x32, 0x100, 4, 0}, TCase{"x8 byte", 1 | x8, 0x101, 1, 0},
             TCase{"no PG", x32, 0x100, 4, 0x80},                 // PGSERR
             TCase{"byte at x32", 1 | x32, 0x100, 1, 0x40},       // PGPERR
             TCase{"misaligned word", 1 | x32, 0x102, 4, 0x20},   // PGAERR
             TCase{"protected sector", 1 | x32, 0x4100, 4, 0x10}  // WRPERR
         }) {
        SCOPED_TRACE(c.what);
        TRig r(TMcuKind::F4);
        r.wrp[1] = true;
        r.W(F4Flash + 0x04, 0x45670123);
        r.W(F4Flash + 0x04, 0xCDEF89AB);
        r.W(F4Flash + 0x10, c.cr);
        EXPECT_TRUE(r.p.FlashWrite(c.offset, c.size, 0x12345678, r.now));
        r.now += Ms;
        EXPECT_EQ(r.R(F4Flash + 0x0C) & 0xF2, c.sr);
        EXPECT_EQ(r.flash[c.offset] != 0xFF, c.sr == 0);
    }
    // A sector erase takes longer the narrower the width: 16 KiB at x32 250 ms, x8 400 ms.
    for (uint32_t psize : {0u, 2u}) {
        TRig r(TMcuKind::F4);
        r.W(F4Flash + 0x04, 0x45670123);
        r.W(F4Flash + 0x04, 0xCDEF89AB);
        r.flash[0x10] = 0;
        r.W(F4Flash + 0x10, 2 | (psize << 8) | (0u << 3) | (1u << 16));
        EXPECT_EQ(r.p.StallUntilNs(0), psize == 0 ? 400 * Ms : 250 * Ms);
        EXPECT_EQ(r.flash[0x10], 0xFF);
    }
}

TEST(SimPeriph, SysTickCountsAtTheCoreClock) {
    TRig r(TMcuKind::F1);
    r.ToHsi(TMcuKind::F1);
    r.W(SysTick + 4, 7999);  // 1 ms at 8 MHz
    r.W(SysTick + 8, 0);
    r.W(SysTick, 5);  // processor clock, on
    EXPECT_EQ(r.p.NextChangeNs(0), 1000 * Us);
    r.now = 999 * Us;
    EXPECT_EQ(r.R(SysTick) & 0x10000, 0u);
    r.now = 1000 * Us;
    EXPECT_NE(r.R(SysTick) & 0x10000, 0u);
    EXPECT_EQ(r.R(SysTick) & 0x10000, 0u) << "COUNTFLAG cleared by the read";
    r.now = 1500 * Us;
    EXPECT_EQ(r.R(SysTick + 8), 4000u);
}

}  // namespace
