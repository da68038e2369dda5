// The peripherals that code in the virtual chip's RAM can drive, modelled from the reference
// manuals (RM0008 for the F1 family, RM0090 for the F4): the clock tree (RCC) as far as it sets
// the core's and the buses' clocks, the flash interface (wait states, keys, programming and
// erasing with their times and error bits), USART1 and the core's SysTick timer.
//
// Everything is a function of time: each access carries the time it happens (nanoseconds on
// the chip's clock) and the model works out what has happened by then (a PLL locked, a byte
// arrived or left the shift register, the flash finished). NextChangeNs says when a register
// may next change by itself, so a core that only polls can skip ahead.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

enum class TMcuKind { F1, F4 };

struct TFlashUnit {
    uint32_t offset, size;  // a page (F1) or sector (F4), from the flash start
};

struct TPeriphSetup {
    TMcuKind kind = TMcuKind::F1;
    uint32_t flashStart = 0x08000000;
    std::vector<uint8_t>* flash = nullptr;  // erased = 0xFF
    std::vector<TFlashUnit> units;
    const std::vector<bool>* wrp = nullptr;  // per unit: write protected
    // The rate the bootloader's USART1 runs at when the code starts (its BRR is set for it
    // at the reset clock, HSI), in bit/s.
    uint32_t blBaud = 115200;
    uint32_t supplyMv = 3300;  // selects the F4's wait-state table
    // Times: F1 half-word programming and page erase; F4 one programming access and the
    // erase of 16 KiB at x32 (x16 takes 1.2 times, x8 1.6 times as long); mass erase.
    uint64_t programNs = 52500;
    uint64_t pageEraseNs = 20000000;
    uint64_t sectorEraseNsPer16K = 250000000;
    uint64_t massEraseNs = 40000000;
};

// A byte the USART sent: complete on the wire at endNs, at that rate and line format.
struct TUsartOut {
    uint8_t byte;
    uint64_t endNs;
    uint32_t baud;
};

class TSimPeripherals {
  public:
    explicit TSimPeripherals(const TPeriphSetup& setup);

    // Register access by the core. False: nothing answers there (a bus fault).
    bool Read(uint32_t addr, unsigned size, uint64_t nowNs, uint32_t& value);
    bool Write(uint32_t addr, unsigned size, uint32_t value, uint64_t nowNs);
    // The flash array as the core reads and programs it (offset from the flash start). An
    // access while the flash is busy waits until it is free: StallUntilNs says until when.
    // False: the access faults (Fault() says why).
    bool FlashRead(uint32_t offset, unsigned size, uint64_t nowNs, uint32_t& value);
    bool FlashWrite(uint32_t offset, unsigned size, uint32_t value, uint64_t nowNs);
    uint64_t StallUntilNs(uint64_t nowNs) const;

    // The core's clock (HCLK) at `nowNs`.
    uint64_t HclkHz(uint64_t nowNs);
    // The earliest time after `fromNs` at which a register may change without an access
    // (a byte still waiting to be taken into the receive register counts at once).
    uint64_t NextChangeNs(uint64_t fromNs);

    // A byte on the USART1 receive line, complete at `atNs`, sent at `baud`.
    void LineIn(uint8_t b, uint32_t baud, uint64_t atNs);
    // Bytes the USART sent, in order; the owner takes them.
    std::deque<TUsartOut>& LineOut() { return out; }
    uint32_t UsartBaud(uint64_t nowNs);

    // Whether the clock tree is back at its reset state (HSI, PLL off, no prescaler, no wait
    // state): what the bootloader expects when it starts again.
    bool ClockAtReset() const;
    const std::string& Fault() const { return fault; }
    uint32_t Overruns() const { return overruns; }

  private:
    struct TRcc;
    bool ReadRcc(uint32_t off, uint64_t now, uint32_t& v);
    void WriteRcc(uint32_t off, uint32_t v, uint64_t now);
    bool ReadFlashCtl(uint32_t off, uint64_t now, uint32_t& v);
    void WriteFlashCtl(uint32_t off, uint32_t v, uint64_t now);
    bool ReadUsart(uint32_t off, uint64_t now, uint32_t& v);
    void WriteUsart(uint32_t off, uint32_t v, uint64_t now);
    bool ReadSysTick(uint32_t off, uint64_t now, uint32_t& v);
    void WriteSysTick(uint32_t off, uint32_t v, uint64_t now);

    uint64_t PllHz() const;
    uint64_t SysclkHz(uint64_t now);
    uint64_t Apb2Hz(uint64_t now);
    uint64_t Apb1Hz(uint64_t now);
    uint32_t NeededLatency(uint64_t sysclk) const;
    void ClockChanged(uint64_t now);
    void UsartReset();
    void UsartUpdate(uint64_t now);
    unsigned UsartBits() const;
    void FlashUpdate(uint64_t now);
    void FlashError(uint32_t bit);
    bool FlashUnitProtected(uint32_t offset) const;
    int UnitOf(uint32_t offset) const;
    uint64_t SysTickTicks(uint64_t now) const;
    void SysTickRebase(uint64_t now);
    bool Fail(const std::string& why);

    TPeriphSetup s;
    bool f4;
    uint32_t hsiHz;
    std::string fault;

    // RCC
    uint32_t rccCr = 0x83;
    uint64_t hsiReadyAt = 0, pllReadyAt = UINT64_MAX;
    uint32_t pllCfgr = 0x24003010;  // F4
    uint32_t cfgr = 0;
    uint32_t apb2enr = 0, apb1enr = 0, ahbenr = 0, apb2rstr = 0;
    uint64_t lastHclk = 0;

    // flash interface
    uint32_t acr = 0;
    uint32_t fcr = 0;
    uint32_t fsr = 0;
    uint32_t far = 0;
    int keyStep = 0;
    bool keyLockout = false;
    uint64_t flashBusyUntil = 0;
    bool eopPending = false;

    // USART1
    uint32_t usr = 0xC0, ucr1 = 0, ucr2 = 0, ucr3 = 0, ubrr = 0, ugtpr = 0;
    uint16_t rdr = 0;
    bool rxne = false, ore = false, fe = false, srRead = false;
    uint64_t tdrFreeAt = 0;  // the transmit data register empties (TXE)
    uint64_t txDoneAt = 0;   // the last byte has left the shift register (TC)
    bool tcCleared = false;
    struct TIn {
        uint8_t b;
        uint32_t baud;
        uint64_t at;
    };
    std::deque<TIn> in;
    std::deque<TUsartOut> out;
    uint32_t overruns = 0;

    // SysTick
    uint32_t stCsr = 0, stRvr = 0, stStartVal = 0;
    uint64_t stStartNs = 0, stHz = 0;
    uint64_t stFlagCheckedTicks = 0;
    bool stFlag = false;
};
