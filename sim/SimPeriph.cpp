/*
 * Models the registers of the clock tree, flash interface, USART1 and SysTick of an F1 or F4 chip.
 * Read and Write pick the block by address and pass the word offset and the time to its handler.
 * Nothing runs in the background: an operation stores the time at which it ends, and flags,
 * received bytes and counter values are worked out from `now` at the next access, so times must
 * not go backwards. Baud rate, needed wait states and SysTick rate all derive from the RCC
 * settings. The first fault is kept and makes Read and Write return false from then on.
 */
#include "sim/SimPeriph.h"

#include <algorithm>

namespace {

// Register blocks (RM0008 memory map for F1, RM0090 for F4).
constexpr uint32_t kF1Rcc = 0x40021000, kF1Flash = 0x40022000, kF1Usart1 = 0x40013800;
constexpr uint32_t kF4Rcc = 0x40023800, kF4Flash = 0x40023C00, kF4Usart1 = 0x40011000;
constexpr uint32_t kSysTick = 0xE000E010;
constexpr uint32_t kBlock = 0x400;

// The unlock keys of the flash interface (both families).
constexpr uint32_t kKey1 = 0x45670123, kKey2 = 0xCDEF89AB;

// RCC_CR
constexpr uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kPllOn = 1u << 24, kPllRdy = 1u << 25;
// Oscillator start-up and PLL lock times (datasheets: HSI a few µs, PLL lock at most 200 µs).
constexpr uint64_t kHsiStartNs = 2000;
constexpr uint64_t kPllLockNs = 100000;

// USART
constexpr uint32_t kPe = 1u << 0, kFe = 1u << 1, kOre = 1u << 3, kRxne = 1u << 5, kTc = 1u << 6,
                   kTxe = 1u << 7;
constexpr uint32_t kRe = 1u << 2, kTe = 1u << 3, kPce = 1u << 10, kM = 1u << 12, kUe = 1u << 13,
                   kOver8 = 1u << 15;
// A receiver samples a byte right while the two rates are within a few per cent.
constexpr uint32_t kRateTolerancePercent = 3;

// F1 flash interface
constexpr uint32_t kF1Bsy = 1u << 0, kF1PgErr = 1u << 2, kF1WrpErr = 1u << 4, kF1Eop = 1u << 5;
constexpr uint32_t kF1Pg = 1u << 0, kF1Per = 1u << 1, kF1Mer = 1u << 2, kF1Strt = 1u << 6,
                   kF1Lock = 1u << 7;
// F4 flash interface
constexpr uint32_t kF4Eop = 1u << 0, kF4OpErr = 1u << 1, kF4WrpErr = 1u << 4, kF4PgaErr = 1u << 5,
                   kF4PgpErr = 1u << 6, kF4PgsErr = 1u << 7, kF4Bsy = 1u << 16;
constexpr uint32_t kF4Pg = 1u << 0, kF4Ser = 1u << 1, kF4Mer = 1u << 2, kF4Strt = 1u << 16,
                   kF4Lock = 1u << 31;

// SysTick CSR
constexpr uint32_t kStEnable = 1u << 0, kStClkSource = 1u << 2, kStCountFlag = 1u << 16;

// Stands in for a byte sampled at the wrong rate. It is repeatable, and the result differs from
// the input for every byte: 0x00 gives 0xDB, 0xFF gives 0xBE.
uint8_t Garble(uint8_t b) {
    return static_cast<uint8_t>((b * 0x1D + 0x5B) ^ 0x80);
}

// True for an odd number of ones, which is the value of the ninth bit under even parity: 0x7F has
// seven ones, so the bit is 1.
bool Parity(uint8_t b) {
    return (__builtin_popcount(b) & 1) != 0;
}

// AHB divider from the 4-bit HPRE field. Values below 8 do not divide, and the steps jump from 16
// to 64, so the table cannot become a plain shift. `bits` must be at most 15, which the caller's
// mask ensures.
uint32_t Hpre(uint32_t bits) {
    static const uint32_t div[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return bits < 8 ? 1 : div[bits - 8];
}

// APB divider from a 3-bit field: 0 to 3 give 1, then 4 gives 2 and 7 gives 16.
uint32_t Ppre(uint32_t bits) {
    return bits < 4 ? 1 : 1u << (bits - 3);
}

// Rounds up, so that at the returned time SysTickTicks, which rounds down, has really reached the
// tick. One tick at 3 MHz gives 334 ns; at 333 ns the count would still be 0. A stopped clock (0
// Hz) gives UINT64_MAX, "never".
uint64_t NsFor(uint64_t ticks, uint64_t hz) {
    return hz ? (ticks * 1000000000ull + hz - 1) / hz : UINT64_MAX;
}

}  // namespace

TSimPeripherals::TSimPeripherals(const TPeriphSetup& setup)
    : s(setup), f4(setup.kind == TMcuKind::F4), hsiHz(f4 ? 16000000 : 8000000) {
    acr = f4 ? 0 : 0x30;
    fcr = f4 ? kF4Lock : kF1Lock;
    // What the bootloader leaves: USART1 and its port clocked, USART1 at its rate, 8 data
    // bits with even parity, transmitter and receiver on.
    if (f4) {
        apb2enr = 1u << 4;
        ahbenr = 1u << 0;
    } else {
        apb2enr = (1u << 14) | (1u << 2) | (1u << 0);
    }
    // Its clock (AN2606): the PLL from HSI, F1 HSI/2 x6 = 24 MHz with no wait state, F4
    // HSI/8 x120 /4 = 60 MHz with APB1 at half of it.
    rccCr |= kPllOn;
    // Locked since time 0, so the Apb2Hz(0) and HclkHz(0) calls below already see the PLL. Were it
    // later, the baud divisor would be worked out from HSI instead.
    pllReadyAt = 0;
    if (f4) {
        pllCfgr = 8u | (120u << 6) | (1u << 16) | (5u << 24);
        // SW = 2 selects the PLL; PPRE1 = 4 halves APB1.
        cfgr = 2u | (4u << 10);
        acr = 3;
    } else {
        // A PLLMUL field of 4 means times 6, as PllHz adds 2 to it.
        cfgr = 2u | (4u << 18);
    }
    ucr1 = kUe | kM | kPce | kTe | kRe;
    const uint64_t pclk = Apb2Hz(0);
    // Nearest whole divisor: 24 MHz at 115200 baud gives 208. The second test only avoids a
    // division by zero when no baud rate is set.
    ubrr = static_cast<uint32_t>((pclk + s.blBaud / 2) / (s.blBaud ? s.blBaud : 1));
    // Must follow the clock set-up above: ClockChanged compares with this value to see whether the
    // SysTick rate has to change.
    lastHclk = HclkHz(0);
    stHz = lastHclk / 8;
}

// Keeps only the first cause, since later faults tend to follow from it. The false result lets a
// caller write `return Fail(...)`.
bool TSimPeripherals::Fail(const std::string& why) {
    if (fault.empty()) fault = why;
    return false;
}

// ---------------------------------------------------------------- clocks

uint64_t TSimPeripherals::PllHz() const {
    // The frequency the PLL settings ask for, whether or not the PLL is on or locked; 0 means they
    // cannot work, and callers then treat the PLL as never ready.
    if (f4) {
        const uint32_t m = pllCfgr & 0x3F, n = (pllCfgr >> 6) & 0x1FF;
        const uint32_t p = 2 * (((pllCfgr >> 16) & 3) + 1);
        if ((pllCfgr & (1u << 22)) != 0 || m < 2 || n < 50 || n > 432) return 0;  // no HSE
        // With the bootloader's F4 settings: 16 MHz / 8 = 2 MHz in, times 120 = 240 MHz at the
        // VCO, and with p = 4 the result is 60 MHz.
        const uint64_t in = hsiHz / m, vco = in * n;
        // RM0090: VCO input 1 to 2 MHz, VCO output 100 to 432 MHz, at most 168 MHz out.
        if (in < 950000 || in > 2100000 || vco < 100000000 || vco > 432000000) return 0;
        return vco / p;
    }
    if ((cfgr & (1u << 16)) != 0) return 0;  // HSE: no crystal on the virtual board
    // Field 0 means times 2 and 14 means times 16; 15 would come to 17 and is capped at 16.
    const uint32_t mul = std::min<uint32_t>(((cfgr >> 18) & 0xF) + 2, 16);
    return uint64_t(hsiHz / 2) * mul;
}

// The PLL counts only once it is on, locked and validly set; until then, and for any other SW
// value, the chip runs from HSI. The result is therefore never 0, and it can change with time
// alone, when the lock time passes.
uint64_t TSimPeripherals::SysclkHz(uint64_t now) {
    const uint32_t sw = cfgr & 3;
    const bool pllReady = (rccCr & kPllOn) && now >= pllReadyAt && PllHz() != 0;
    if (sw == 2 && pllReady) return PllHz();
    return hsiHz;
}

uint64_t TSimPeripherals::HclkHz(uint64_t now) {
    return SysclkHz(now) / Hpre((cfgr >> 4) & 0xF);
}

uint64_t TSimPeripherals::Apb2Hz(uint64_t now) {
    return HclkHz(now) / Ppre((cfgr >> (f4 ? 13 : 11)) & 7);
}

uint64_t TSimPeripherals::Apb1Hz(uint64_t now) {
    return HclkHz(now) / Ppre((cfgr >> (f4 ? 10 : 8)) & 7);
}

uint32_t TSimPeripherals::NeededLatency(uint64_t sysclk) const {
    if (!f4) return sysclk <= 24000000 ? 0 : sysclk <= 48000000 ? 1 : 2;  // RM0008 3.3.3
    // RM0090 table 10: one wait state per 30 MHz at 2.7-3.6 V, 24 at 2.4-2.7 V, 22 at
    // 2.1-2.4 V, 20 at 1.8-2.1 V.
    const uint64_t step = s.supplyMv >= 2700   ? 30000000
                          : s.supplyMv >= 2400 ? 24000000
                          : s.supplyMv >= 2100 ? 22000000
                                               : 20000000;
    // The -1 keeps an exact multiple in the lower band: at 3.3 V, 120 MHz needs 3 wait states and
    // 168 MHz needs 5.
    return static_cast<uint32_t>((sysclk - 1) / step);
}

// Runs after every RCC write. It checks the bus limits of the family and carries a new HCLK over
// to SysTick.
void TSimPeripherals::ClockChanged(uint64_t now) {
    const uint64_t hclk = HclkHz(now);
    const uint64_t maxHclk = f4 ? 168000000 : 72000000;
    const uint64_t maxApb2 = f4 ? 84000000 : 72000000, maxApb1 = f4 ? 42000000 : 36000000;
    if (hclk > maxHclk) Fail("HCLK above its maximum");
    if (Apb2Hz(now) > maxApb2) Fail("APB2 clock above its maximum");
    if (Apb1Hz(now) > maxApb1) Fail("APB1 clock above its maximum");
    if (hclk != lastHclk) {
        // Before stHz changes: the ticks counted so far must be worked out at the old rate.
        SysTickRebase(now);
        lastHclk = hclk;
        stHz = (stCsr & kStClkSource) ? hclk : hclk / 8;
    }
}

bool TSimPeripherals::ClockAtReset() const {
    // Masks for HPRE, PPRE1 and PPRE2, which sit at different bits in the two families.
    const uint32_t prescalers = f4 ? 0xFCF0 : 0x3FF0;
    return (cfgr & 3) == 0 && (rccCr & kPllOn) == 0 && (cfgr & prescalers) == 0 && (acr & 7) == 0;
}

bool TSimPeripherals::ReadRcc(uint32_t off, uint64_t now, uint32_t& v) {
    const uint32_t cfgrOff = f4 ? 0x08 : 0x04;
    if (off == 0x00) {
        // The ready flags are never taken from the stored register but worked out from the time,
        // so a loop waiting for PLLRDY ends as soon as the lock time has passed.
        v = rccCr & ~(kHsiRdy | kPllRdy);
        if ((rccCr & kHsiOn) && now >= hsiReadyAt) v |= kHsiRdy;
        if ((rccCr & kPllOn) && now >= pllReadyAt && PllHz() != 0) v |= kPllRdy;
    } else if (f4 && off == 0x04) {
        v = pllCfgr;
    } else if (off == cfgrOff) {
        // SWS repeats SW, except while the PLL is selected but not usable: it then reads 0 (HSI),
        // so code waiting for the switch keeps waiting until the PLL has locked.
        const uint32_t sws = SysclkHz(now) == hsiHz && (cfgr & 3) == 2 && HclkHz(now) != 0 &&
                                     !((rccCr & kPllOn) && now >= pllReadyAt && PllHz())
                                 ? 0
                                 : (cfgr & 3);
        v = (cfgr & ~0xCu) | (sws << 2);
    } else if (off == (f4 ? 0x44u : 0x18u)) {
        v = apb2enr;
    } else if (off == (f4 ? 0x40u : 0x1Cu)) {
        v = apb1enr;
    } else if (off == (f4 ? 0x30u : 0x14u)) {
        v = ahbenr;
    } else if (off == (f4 ? 0x24u : 0x0Cu)) {
        v = apb2rstr;
    } else {
        v = 0;
    }
    return true;
}

void TSimPeripherals::WriteRcc(uint32_t off, uint32_t v, uint64_t now) {
    const uint32_t cfgrOff = f4 ? 0x08 : 0x04;
    if (off == 0x00) {
        // The ready flags are read-only, so whatever the code writes there is dropped.
        uint32_t next = (rccCr & (kHsiRdy | kPllRdy)) | (v & ~(kHsiRdy | kPllRdy));
        const bool sysOnPll = (cfgr & 3) == 2 && SysclkHz(now) != hsiHz;
        // The running system clock and what feeds it cannot be switched off.
        if (!(next & kHsiOn)) next |= kHsiOn;
        // Code has to move SW back to HSI before it can stop the PLL and, on F1, change its
        // multiplier.
        if (sysOnPll && !(next & kPllOn)) next |= kPllOn;
        if (!(rccCr & kHsiOn) && (next & kHsiOn)) hsiReadyAt = now + kHsiStartNs;
        // The lock time starts only on the change from off to on; writing the bit again while the
        // PLL runs does not restart it.
        if (!(rccCr & kPllOn) && (next & kPllOn)) pllReadyAt = now + kPllLockNs;
        if (!(next & kPllOn)) pllReadyAt = UINT64_MAX;
        rccCr = next;
    } else if (f4 && off == 0x04) {
        if (!(rccCr & kPllOn)) pllCfgr = v;  // written only while the PLL is off
    } else if (off == cfgrOff) {
        // F1: PLLSRC, PLLXTPRE and PLLMUL only while the PLL is off.
        const uint32_t pllBits = f4 ? 0 : 0x003F0000u;
        // SWS is not stored, since ReadRcc makes it up on each read.
        uint32_t next = v & ~0xCu;
        if (rccCr & kPllOn) next = (next & ~pllBits) | (cfgr & pllBits);
        cfgr = next;
    } else if (off == (f4 ? 0x44u : 0x18u)) {
        apb2enr = v;
    } else if (off == (f4 ? 0x40u : 0x1Cu)) {
        apb1enr = v;
    } else if (off == (f4 ? 0x30u : 0x14u)) {
        ahbenr = v;
    } else if (off == (f4 ? 0x24u : 0x0Cu)) {
        apb2rstr = v;
        // The reset happens at the write that sets the bit.
        if (v & (f4 ? (1u << 4) : (1u << 14))) UsartReset();
    }
    // Even a write that leaves the clocks alone ends here; with HCLK unchanged SysTick keeps its
    // count undisturbed.
    ClockChanged(now);
}

// ---------------------------------------------------------------- flash interface

int TSimPeripherals::UnitOf(uint32_t offset) const {
    // Units may differ in size (F4 sectors), so the index is searched, not computed. The test
    // subtracts instead of adding offset and size, which could wrap. -1 means the offset lies in
    // no unit.
    for (size_t i = 0; i < s.units.size(); ++i)
        if (offset >= s.units[i].offset && offset - s.units[i].offset < s.units[i].size)
            return static_cast<int>(i);
    return -1;
}

// An offset outside all units, a missing protection list or one too short for the unit all count
// as unprotected.
bool TSimPeripherals::FlashUnitProtected(uint32_t offset) const {
    const int u = UnitOf(offset);
    return u >= 0 && s.wrp && static_cast<size_t>(u) < s.wrp->size() && (*s.wrp)[u];
}

// Finishes an operation whose time has passed: EOP is raised once and STRT drops. It has to run
// before the registers are looked at or changed, otherwise code would see a finished erase without
// its EOP.
void TSimPeripherals::FlashUpdate(uint64_t now) {
    if (now < flashBusyUntil) return;
    if (eopPending) {
        fsr |= f4 ? kF4Eop : kF1Eop;
        eopPending = false;
    }
    fcr &= ~(f4 ? kF4Strt : kF1Strt);
}

// Error flags stay set until the code writes ones to them in FLASH_SR. The refused operation takes
// no time and raises no EOP.
void TSimPeripherals::FlashError(uint32_t bit) {
    fsr |= bit;
}

// When the flash is next free: `nowNs` itself if it is idle, otherwise the end of the running
// operation.
uint64_t TSimPeripherals::StallUntilNs(uint64_t nowNs) const {
    return std::max(nowNs, flashBusyUntil);
}

bool TSimPeripherals::ReadFlashCtl(uint32_t off, uint64_t now, uint32_t& v) {
    FlashUpdate(now);
    const bool busy = now < flashBusyUntil;
    switch (off) {
        case 0x00:
            v = acr;
            return true;
        case 0x0C:
            v = fsr | (busy ? (f4 ? kF4Bsy : kF1Bsy) : 0);
            return true;
        case 0x10:
            v = fcr;
            return true;
        case 0x14:
            // F1: FLASH_AR; F4: FLASH_OPTCR with its nWRP bits from the protection.
            if (!f4) {
                v = far;
            } else {
                // Starts with all 12 sectors unprotected and clears a bit for each protected one:
                // sectors 0 and 1 protected give 0xFFC.
                uint32_t nwrp = 0xFFF;
                for (size_t u = 0; u < s.units.size() && u < 12; ++u)
                    if (s.wrp && u < s.wrp->size() && (*s.wrp)[u]) nwrp &= ~(1u << u);
                v = (nwrp << 16) | 0xAAEDu;
            }
            return true;
        case 0x20:
            if (f4) break;
            {
                // FLASH_WRPR: one bit per group of 4 pages (1 KiB pages), 0 = protected.
                uint32_t w = 0xFFFFFFFF;
                // One protected page is enough to clear its group's bit. Pages 0 to 3 share bit 0,
                // and from page 124 on everything falls on bit 31.
                for (size_t u = 0; u < s.units.size() && s.wrp; ++u)
                    if (u < s.wrp->size() && (*s.wrp)[u]) w &= ~(1u << std::min<size_t>(u / 4, 31));
                v = w;
            }
            return true;
        default:
            break;
    }
    v = 0;
    return true;
}

void TSimPeripherals::WriteFlashCtl(uint32_t off, uint32_t v, uint64_t now) {
    FlashUpdate(now);
    const bool busy = now < flashBusyUntil;
    const uint32_t lock = f4 ? kF4Lock : kF1Lock;
    switch (off) {
        case 0x00:
            // On F1 bit 5 (PRFTBS) is read-only: the written value is ignored here and the next
            // line sets the bit from PRFTBE.
            acr = f4 ? (v & 0x1F07) : ((v & 0x1F) | (acr & 0x20));
            if (!f4) acr = (acr & ~0x20u) | ((acr & 0x10) ? 0x20 : 0);  // PRFTBS follows PRFTBE
            return;
        case 0x04:
            if (keyLockout || !(fcr & lock)) {
                keyLockout = true;  // a wrong sequence locks the interface until reset
                if (f4) Fail("flash key written out of sequence (bus error)");
                return;
            }
            // The two keys must come in this order; the lock opens only at the second. keyStep
            // returns to 0 then, so the sequence works again after the code has set the lock bit
            // once more.
            if (keyStep == 0 && v == kKey1) {
                keyStep = 1;
            } else if (keyStep == 1 && v == kKey2) {
                keyStep = 0;
                fcr &= ~lock;
            } else {
                keyLockout = true;
                if (f4) Fail("wrong flash key (bus error)");
            }
            return;
        case 0x0C: {
            const uint32_t clear =
                f4 ? (kF4Eop | kF4OpErr | kF4WrpErr | kF4PgaErr | kF4PgpErr | kF4PgsErr)
                   : (kF1PgErr | kF1WrpErr | kF1Eop);
            // A one clears its flag and a zero leaves it, so code can clear EOP without losing an
            // error it has not yet seen.
            fsr &= ~(v & clear);
            return;
        }
        case 0x10:
            break;
        case 0x14:
            if (!f4 && !(fcr & lock)) far = v;
            return;
        default:
            return;
    }
    // FLASH_CR
    if (fcr & lock) return;  // locked: only a reset or the keys open it
    if (busy) return;        // changed only while no operation runs
    const uint32_t strt = f4 ? kF4Strt : kF1Strt;
    // STRT is stored only further down, once the operation is accepted. The lock bit is stored
    // here, so writing it closes the interface again.
    fcr = v & ~strt;
    if (!(v & strt)) return;
    if (!f4) {
        // Mass erase wins when both MER and PER are set. One protected page refuses the whole
        // erase, and nothing is changed.
        if (v & kF1Mer) {
            for (size_t u = 0; u < s.units.size(); ++u)
                if (FlashUnitProtected(s.units[u].offset)) return FlashError(kF1WrpErr);
            std::fill(s.flash->begin(), s.flash->end(), 0xFF);
            flashBusyUntil = now + s.massEraseNs;
        } else if (v & kF1Per) {
            // An address below the flash wraps to a huge offset, so it too ends as -1.
            const int u = UnitOf(far - s.flashStart);
            if (u < 0) return;  // an address outside the flash erases nothing
            if (FlashUnitProtected(s.units[u].offset)) return FlashError(kF1WrpErr);
            std::fill(s.flash->begin() + s.units[u].offset,
                      s.flash->begin() + s.units[u].offset + s.units[u].size, 0xFF);
            // The bytes already read 0xFF; the duration shows only in BSY, STRT and the late EOP.
            flashBusyUntil = now + s.pageEraseNs;
        } else {
            return;
        }
        // STRT reads back as set until FlashUpdate finds the time over.
        fcr |= strt;
        eopPending = true;
        return;
    }
    const uint32_t psize = (v >> 8) & 3;
    // Erase time in tenths by PSIZE: byte-wide operation takes 1.6 times as long as word-wide,
    // half-word 1.2 times.
    const uint64_t factor10 = psize == 0 ? 16 : psize == 1 ? 12 : 10;
    if (v & kF4Mer) {
        for (size_t u = 0; u < s.units.size(); ++u)
            if (FlashUnitProtected(s.units[u].offset)) return FlashError(kF4WrpErr);
        std::fill(s.flash->begin(), s.flash->end(), 0xFF);
        flashBusyUntil = now + s.massEraseNs * factor10 / 10;
    } else if (v & kF4Ser) {
        const uint32_t snb = (v >> 3) & 0x1F;
        if (snb >= s.units.size()) return FlashError(kF4PgsErr);
        const TFlashUnit& unit = s.units[snb];
        if (FlashUnitProtected(unit.offset)) return FlashError(kF4WrpErr);
        std::fill(s.flash->begin() + unit.offset, s.flash->begin() + unit.offset + unit.size, 0xFF);
        // Time grows with sector size: a 64 KiB sector at PSIZE 1 takes 4 x 1.2 = 4.8 times the 16
        // KiB figure. Multiplying before dividing by 10 keeps the fraction.
        flashBusyUntil = now + s.sectorEraseNsPer16K * (unit.size / 16384) * factor10 / 10;
    } else {
        return;
    }
    fcr |= strt;
    eopPending = true;
}

// Checks the wait states on every read, against the clock at that moment, so code that raises the
// clock before ACR faults at its next flash read. `value` is set only on success, lowest byte
// first.
bool TSimPeripherals::FlashRead(uint32_t offset, unsigned size, uint64_t now, uint32_t& value) {
    if (offset >= s.flash->size() || size > s.flash->size() - offset)
        return Fail("read outside the flash");
    const uint32_t need = NeededLatency(SysclkHz(now));
    if ((acr & 7) < need)
        return Fail("flash read at " + std::to_string(SysclkHz(now) / 1000000) + " MHz with " +
                    std::to_string(acr & 7) + " wait states (needs " + std::to_string(need) + ")");
    value = 0;
    for (unsigned i = 0; i < size; ++i) value |= uint32_t((*s.flash)[offset + i]) << (8 * i);
    return true;
}

// Two kinds of refusal: Fail returns false and ends in a fault, while an error flag in FLASH_SR
// returns true, so the code runs on and has to check the flag itself. In both cases the flash
// keeps its contents.
bool TSimPeripherals::FlashWrite(uint32_t offset, unsigned size, uint32_t value, uint64_t now) {
    FlashUpdate(now);
    if (offset >= s.flash->size() || size > s.flash->size() - offset)
        return Fail("write outside the flash");
    if (!f4) {
        if (!(fcr & kF1Pg) || (fcr & kF1Lock)) return Fail("write to the flash without PG");
        if (size != 2 || (offset & 1)) return Fail("F1 flash programmed other than by half-word");
        if (FlashUnitProtected(offset)) {
            FlashError(kF1WrpErr);
            return true;
        }
        const uint16_t cur =
            static_cast<uint16_t>((*s.flash)[offset] | (*s.flash)[offset + 1] << 8);
        if (cur != 0xFFFF) {
            FlashError(kF1PgErr);  // RM0008: the half-word was not erased
            return true;
        }
        (*s.flash)[offset] = static_cast<uint8_t>(value);
        (*s.flash)[offset + 1] = static_cast<uint8_t>(value >> 8);
    } else {
        if (!(fcr & kF4Pg) || (fcr & kF4Lock)) {
            FlashError(kF4PgsErr);
            return true;
        }
        // PSIZE 0, 1 and 2 stand for accesses of 1, 2 and 4 bytes; an access of another width is
        // refused.
        const unsigned width = 1u << ((fcr >> 8) & 3);
        // The flags are gathered first, so one bad write can report several errors together.
        uint32_t err = 0;
        if (size != width) err |= kF4PgpErr;
        if (offset % size != 0) err |= kF4PgaErr;
        if (FlashUnitProtected(offset)) err |= kF4WrpErr;
        if (err) {
            FlashError(err);
            return true;
        }
        // Programming only clears bits; a cell is set again only by an erase.
        for (unsigned i = 0; i < size; ++i)
            (*s.flash)[offset + i] &= static_cast<uint8_t>(value >> (8 * i));
    }
    // Only an accepted write gets here; it keeps the interface busy and raises EOP at the end.
    flashBusyUntil = now + s.programNs;
    eopPending = true;
    return true;
}

// ---------------------------------------------------------------- USART1

unsigned TSimPeripherals::UsartBits() const {
    // In half bits: start, 8 or 9 data bits (the parity is the last), stop bits.
    static const unsigned stopHalf[4] = {2, 1, 4, 3};
    // Half bits keep 1.5 stop bits whole. With M set and one stop bit this is 2 x (1 + 9) + 2 =
    // 22, or 11 bit times.
    return 2 * (1 + ((ucr1 & kM) ? 9 : 8)) + stopHalf[(ucr2 >> 12) & 3];
}

uint32_t TSimPeripherals::UsartBaud(uint64_t now) {
    const uint64_t pclk = Apb2Hz(now);
    uint32_t div = ubrr & 0xFFFF;
    // With OVER8 the fraction has only 3 bits, so the divisor is 8 x mantissa + fraction: BRR 0x45
    // gives 8 x 4 + 5 = 37, where without OVER8 it would be 69.
    if (f4 && (ucr1 & kOver8)) div = 8 * (div >> 4) + (div & 7);
    // No divisor, no rate: the transmitter then drops the byte, and a received one counts as
    // garbled.
    if (div == 0) return 0;
    return static_cast<uint32_t>(pclk / div);
}

void TSimPeripherals::UsartReset() {
    usr = 0xC0;
    ucr1 = ucr2 = ucr3 = ubrr = ugtpr = 0;
    rxne = ore = fe = srRead = false;
}

// Takes in the bytes that have arrived by `now`, in queue order. WriteUsart calls it before it
// changes a register, so bytes that came earlier are still judged by the old settings.
void TSimPeripherals::UsartUpdate(uint64_t now) {
    const bool clocked = (apb2enr & (f4 ? (1u << 4) : (1u << 14))) != 0;
    while (!in.empty() && in.front().at <= now) {
        const TIn b = in.front();
        in.pop_front();
        // Without clock, UE or RE the byte is gone; it is not kept for later.
        if (!clocked || (ucr1 & (kUe | kRe)) != (kUe | kRe)) continue;
        // The rate at the byte's arrival, not at `now`.
        const uint32_t rate = UsartBaud(b.at);
        const uint64_t diff = rate > b.baud ? rate - b.baud : b.baud - rate;
        uint8_t v = b.b;
        bool frameError = false;
        // Compared without division: a line at 115200 and a receiver at 115384 differ by 184, and
        // 18400 is below 3 x 115200, so the byte is good.
        if (diff * 100 > uint64_t(kRateTolerancePercent) * b.baud) {
            v = Garble(v);
            frameError = true;
        }
        if (rxne) {
            ore = true;  // the data register still holds the last byte: this one is lost
            ++overruns;
            continue;
        }
        rdr = v;
        // With 9-bit frames and parity on, the parity bit shows up in bit 8 of the data register:
        // 0x7F reads as 0x17F, and the code has to mask it.
        if ((ucr1 & kM) && (ucr1 & kPce) && Parity(v)) rdr |= 0x100;
        rxne = true;
        fe = frameError;
    }
}

// Bytes must be queued in order of `atNs`: UsartUpdate and NextChangeNs look only at the front, so
// an early byte behind a later one would wait for it.
void TSimPeripherals::LineIn(uint8_t b, uint32_t baud, uint64_t atNs) {
    in.push_back({b, baud, atNs});
}

bool TSimPeripherals::ReadUsart(uint32_t off, uint64_t now, uint32_t& v) {
    if (!(apb2enr & (f4 ? (1u << 4) : (1u << 14)))) {
        v = 0;
        return true;
    }
    UsartUpdate(now);
    switch (off) {
        case 0x00:
            // TXE and TC come from the two times set by the last accepted send; the other flags
            // are stored state.
            v = (rxne ? kRxne : 0) | (ore ? kOre : 0) | (fe ? kFe : 0) |
                (now >= tdrFreeAt ? kTxe : 0) | (now >= txDoneAt && !tcCleared ? kTc : 0);
            (void)kPe;
            srRead = true;
            return true;
        case 0x04:
            v = rdr;
            rxne = false;
            // Overrun and framing errors go away only when a status read came before this data
            // read; a data read alone clears RXNE and leaves them set.
            if (srRead) ore = fe = false;
            srRead = false;
            return true;
        case 0x08:
            v = ubrr;
            return true;
        case 0x0C:
            v = ucr1;
            return true;
        case 0x10:
            v = ucr2;
            return true;
        case 0x14:
            v = ucr3;
            return true;
        case 0x18:
            v = ugtpr;
            return true;
        default:
            v = 0;
            return true;
    }
}

void TSimPeripherals::WriteUsart(uint32_t off, uint32_t v, uint64_t now) {
    if (!(apb2enr & (f4 ? (1u << 4) : (1u << 14)))) return;
    UsartUpdate(now);
    switch (off) {
        case 0x00:
            // TC is cleared by writing a zero to it, and stays clear until another byte has been
            // sent.
            if (!(v & kTc)) tcCleared = true;
            return;
        case 0x04: {
            if ((ucr1 & (kUe | kTe)) != (kUe | kTe)) return;
            if (now < tdrFreeAt) {
                ++overruns;  // written while the data register was full: the byte is lost
                return;
            }
            const uint32_t baud = UsartBaud(now);
            if (baud == 0) return;
            // Models a data register in front of a shift register. At 115200 baud with 22 half
            // bits, a byte written at time 0 ends at 95487 ns. A second one written meanwhile
            // waits until then and ends at 190974 ns; a third before 95487 ns finds the register
            // full and is lost.
            const uint64_t start = std::max(now, txDoneAt);
            tdrFreeAt = start;
            txDoneAt =
                start + (uint64_t(UsartBits()) * 1000000000ull + 2ull * baud - 1) / (2ull * baud);
            tcCleared = false;
            // Queued at once, but stamped with the time its last stop bit ends, which is still to
            // come.
            out.push_back({static_cast<uint8_t>(v), txDoneAt, baud});
            return;
        }
        case 0x08:
            ubrr = v & 0xFFFF;
            return;
        case 0x0C:
            ucr1 = v & 0xFFFF;
            return;
        case 0x10:
            ucr2 = v & 0xFFFF;
            return;
        case 0x14:
            ucr3 = v & 0xFFFF;
            return;
        case 0x18:
            ugtpr = v & 0xFFFF;
            return;
        default:
            return;
    }
}

// ---------------------------------------------------------------- SysTick

uint64_t TSimPeripherals::SysTickTicks(uint64_t now) const {
    // A stopped counter has made no ticks, so it keeps showing its start value.
    if (!(stCsr & kStEnable) || now < stStartNs) return 0;
    return (now - stStartNs) * stHz / 1000000000ull;
}

namespace {

// Counter value `k` ticks after it stood at `start`. Zero lasts one tick, then the reload value
// follows, so the period is reload + 1. Start 5, reload 9: tick 5 gives 0, tick 6 gives 9, tick 15
// gives 0 again. With reload 0 it stays at 0.
uint32_t CounterAt(uint32_t start, uint32_t reload, uint64_t k) {
    if (k <= start) return static_cast<uint32_t>(start - k);
    if (reload == 0) return 0;
    return reload - static_cast<uint32_t>((k - start - 1) % (uint64_t(reload) + 1));
}

// The first tick after `after` at which the counter reaches zero (UINT64_MAX: never).
uint64_t NextZero(uint32_t start, uint32_t reload, uint64_t after) {
    // The first run down from `start`. A counter that starts at 0 has not reached zero by
    // counting, so that case goes on to the full periods below.
    if (start >= 1 && after < start) return start;
    if (reload == 0) return UINT64_MAX;
    const uint64_t p = uint64_t(reload) + 1;
    // Always a zero later than `after`: with start 5 and reload 9, after = 5 gives 15 and after =
    // 20 gives 25. Repeated checks thus never report the same zero twice.
    const uint64_t base = after < start ? 0 : (after - start) / p + 1;
    return start + base * p;
}

}  // namespace

// Makes the present counter value the new starting point. It must run before the rate, the reload
// value or the enable bit changes, because the count is derived from the start and a single set of
// settings.
void TSimPeripherals::SysTickRebase(uint64_t now) {
    const uint64_t k = SysTickTicks(now);
    // A zero passed since the last check is latched here; it would be forgotten when the tick
    // count starts again from 0.
    if (NextZero(stStartVal, stRvr, stFlagCheckedTicks) <= k) stFlag = true;
    stStartVal = CounterAt(stStartVal, stRvr, k);
    stStartNs = now;
    stFlagCheckedTicks = 0;
}

bool TSimPeripherals::ReadSysTick(uint32_t off, uint64_t now, uint32_t& v) {
    const uint64_t k = SysTickTicks(now);
    switch (off) {
        case 0x0:
            if (NextZero(stStartVal, stRvr, stFlagCheckedTicks) <= k) stFlag = true;
            v = (stCsr & 7) | (stFlag ? kStCountFlag : 0);
            // Reading the control register clears COUNTFLAG, and noting `k` makes the next read
            // look only for later zeros.
            stFlag = false;
            stFlagCheckedTicks = k;
            return true;
        case 0x4:
            v = stRvr;
            return true;
        case 0x8:
            v = CounterAt(stStartVal, stRvr, k);
            return true;
        case 0xC:
            // Taken from HSI, not the present clock: 999 on F1, 1999 on F4.
            v = static_cast<uint32_t>(hsiHz / 8 / 1000 - 1);  // CALIB: 1 ms at HCLK/8
            return true;
        default:
            v = 0;
            return true;
    }
}

void TSimPeripherals::WriteSysTick(uint32_t off, uint32_t v, uint64_t now) {
    SysTickRebase(now);
    switch (off) {
        case 0x0:
            stCsr = v & 7;
            stHz = (stCsr & kStClkSource) ? lastHclk : lastHclk / 8;
            return;
        case 0x4:
            // Takes effect at the next wrap; the current run down from stStartVal goes on
            // unchanged.
            stRvr = v & 0xFFFFFF;
            return;
        case 0x8:
            // Any written value sets the counter to 0, so the next tick loads the reload value.
            // The flag goes too, including one the rebase above has just latched.
            stStartVal = 0;
            stFlag = false;
            return;
        default:
            return;
    }
}

// ---------------------------------------------------------------- dispatch

bool TSimPeripherals::Read(uint32_t addr, unsigned size, uint64_t nowNs, uint32_t& value) {
    // The handlers work on whole words; narrower reads are cut out afterwards. Their side effects
    // are those of the full register, so a byte read of USART_DR also clears RXNE.
    const uint32_t word = addr & ~3u, shift = (addr & 3) * 8;
    const uint32_t rcc = f4 ? kF4Rcc : kF1Rcc, flashCtl = f4 ? kF4Flash : kF1Flash,
                   usart = f4 ? kF4Usart1 : kF1Usart1;
    uint32_t v = 0;
    bool ok = true;
    // One unsigned comparison checks both ends of a block: an address below its start wraps to a
    // large number.
    if (word - rcc < kBlock)
        ok = ReadRcc(word - rcc, nowNs, v);
    else if (word - flashCtl < kBlock)
        ok = ReadFlashCtl(word - flashCtl, nowNs, v);
    else if (word - usart < kBlock)
        ok = ReadUsart(word - usart, nowNs, v);
    else if (word - kSysTick < 0x10)
        ok = ReadSysTick(word - kSysTick, nowNs, v);
    else
        v = 0;  // another peripheral, unclocked: reads as zero
    // A 4-byte access is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    value = (v >> shift) & mask;
    return ok && fault.empty();
}

bool TSimPeripherals::Write(uint32_t addr, unsigned size, uint32_t value, uint64_t nowNs) {
    const uint32_t word = addr & ~3u, shift = (addr & 3) * 8;
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    // Moves the value to its place in the word; the other bits reach the handler as zeros.
    const uint32_t v = (value & mask) << shift;
    const uint32_t rcc = f4 ? kF4Rcc : kF1Rcc, flashCtl = f4 ? kF4Flash : kF1Flash,
                   usart = f4 ? kF4Usart1 : kF1Usart1;
    if (word - rcc < kBlock)
        WriteRcc(word - rcc, v, nowNs);
    else if (word - flashCtl < kBlock)
        WriteFlashCtl(word - flashCtl, v, nowNs);
    else if (word - usart < kBlock)
        WriteUsart(word - usart, v, nowNs);
    else if (word - kSysTick < 0x10)
        WriteSysTick(word - kSysTick, v, nowNs);
    return fault.empty();
}

// The next time after `fromNs` at which a register may change by itself, so a polling loop can be
// skipped up to it. UINT64_MAX means nothing is pending. A new timed event needs an entry here, or
// the skip would jump past it.
uint64_t TSimPeripherals::NextChangeNs(uint64_t fromNs) {
    uint64_t next = UINT64_MAX;
    auto consider = [&](uint64_t t) {
        if (t > fromNs) next = std::min(next, t);
    };
    if (rccCr & kPllOn) consider(pllReadyAt);
    consider(hsiReadyAt);
    consider(flashBusyUntil);
    // A byte already due but not yet taken in still counts as a change, one nanosecond ahead,
    // since the next USART access will show it.
    if (!in.empty()) next = std::min(next, std::max(in.front().at, fromNs + 1));
    consider(tdrFreeAt);
    consider(txDoneAt);
    // With stFlag already set, the next control register read shows COUNTFLAG without any wait.
    if ((stCsr & kStEnable) && !stFlag && stHz) {
        const uint64_t z = NextZero(stStartVal, stRvr, stFlagCheckedTicks);
        if (z != UINT64_MAX) consider(stStartNs + NsFor(z, stHz));
    }
    return next;
}
