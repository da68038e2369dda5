// The virtual chip: a device model of the STM32F system-memory bootloader (AN3155 USART
// protocol) with its flash, protection, timing and injectable faults. Time is counted in
// microseconds on the clock the chip is driven with; the chip works out its answers when a
// byte or a line change reaches it and stamps every byte it sends with the time it is
// complete on the wire.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "port/HostServices.h"

struct TSimFaults {
    std::optional<uint32_t> nackWriteAt;      // NACK the Write Memory data frame at this address
    int nackWriteTimes = -1;                  // ... this many times (-1: every time)
    int silentAfterCommands = -1;             // stop answering after this many commands (-1 off)
    int junkBeforeAck = 0;                    // junk bytes (not 0x79/0x1F) sent before each ACK
    bool noSyncAnswer = false;                // never answer a sync byte
    int answerSyncNumber = 1;                 // answer only the K-th sync byte after a reset
    std::optional<uint8_t> syncReply;         // answer sync with this byte instead of ACK
    uint32_t ackDelayUs = 0;                  // extra delay before every ACK/NACK (sync included)
    std::optional<uint32_t> flipBitOnReadAt;  // read-back of this address has bit 0 flipped
    bool flipBitOnce = false;                 // ... on the next read of it only (a line fault)
    std::optional<int> shortRead;             // Read Memory sends only this many data bytes
    uint8_t junkByte = 0xA5;                  // the value of the junk bytes
    // A stray 0x79 goes out just before each of the next this many NACKs (-1: before every
    // one), as a line that delivers a byte twice or picks one up.
    int strayAckBeforeNack = 0;
    // Write protection that ignores writes and erases of protected pages and still ACKs
    // them (some bootloaders do), instead of answering NACK.
    bool wrpSilent = false;
    bool nackReadoutUnprotect = false;  // ACK Readout Unprotect, then NACK instead of erasing
    // Code that Go starts in RAM finds no flash: its first read of it faults.
    bool codeSeesNoFlash = false;
    // Go's ACK after the address never reaches the host; the jump happens all the same.
    bool goAckLost = false;
    // Code that Go starts in RAM finds its USART set for this rate instead of the one the
    // auto-baud measured (0: that one), as where bootloader and host disagree on the rate.
    uint32_t codeUsartBaud = 0;
    // From the command after this many on, random bytes (never 0x79 or 0x1F) flood the line
    // back to back, as from a floating or noisy receive line (-1 off).
    int floodAfterCommands = -1;
};

struct TSimConfig {
    uint16_t pid = 0x0410;
    uint8_t blVersion = 0x22;       // below 0x30: Erase (0x43), else Extended Erase (0x44)
    std::vector<uint8_t> commands;  // Get's command list; empty: the usual list for blVersion
    uint8_t option1 = 0x00, option2 = 0x00;  // Get Version's option bytes
    uint32_t flashStart = 0x08000000;
    uint32_t flashSize = 128 * 1024;
    uint32_t pageSize = 1024;       // uniform pages (used when sectors is empty)
    std::vector<uint32_t> sectors;  // F2/F4-style sector sizes, in order
    // The flash-size register (16 bits, KiB): at this address (0: where the product ID's
    // family has it), holding this value (default: the flash size).
    uint32_t flashSizeAddress = 0;
    std::optional<uint16_t> flashSizeK;
    // The 96-bit unique device ID, in address order, at the family's address (0: where the
    // reference manual of the product ID's family puts it; no family known: none).
    std::vector<uint8_t> uniqueId = {0x30, 0xFF, 0xD8, 0x05, 0x4B, 0x43,
                                     0x36, 0x33, 0x57, 0x18, 0x21, 0x43};
    uint32_t uniqueIdAddress = 0;
    bool rdp = false;        // readout protection active (level 1)
    bool wrp = false;        // every write-protection group or sector protected
    uint32_t baud = 115200;  // bootloader line rate (byte times)
    // Wiring of reset and BOOT0 to DTR/RTS, as the settings' option indices: 0 "aus",
    // 1 "DTR hi", 2 "DTR lo", 3 "RTS hi", 4 "RTS lo".
    int resetWiring = 1;
    int bootWiring = 3;
    bool startInBootloader = true;  // no reset needed (a pseudo-terminal has no lines)
    // Flash timing, microseconds.
    uint32_t pageEraseUs = 20000;
    uint32_t sectorEraseUsPer16K = 250000;
    uint32_t massEraseUs = 40000;
    uint32_t programUsPerWord = 50;
    uint32_t optionWriteUs = 30000;  // option-byte change of the (un)protect commands
    uint32_t startupUs = 2000;       // from the end of a reset until the code runs
    // RAM at 0x20000000; 0: 20 KiB on page flash (F103), 128 KiB on sector flash (F407).
    uint32_t ramSize = 0;
    // BOOT0 when the boot option is "aus" (or before the host has driven any line): a
    // jumper that selects the bootloader.
    bool bootJumperActive = true;
    bool logBytes = true;  // keep the byte log (a long-running server turns it off)
    // Code that Go starts in RAM runs on an emulated core (where the build has one): the
    // core (0, 3, 4 or 7; -1: 3 on page flash, 4 on sector flash) and the most instructions
    // it may run before the chip counts as hung. Its clock is what the clock tree gives (as
    // the bootloader leaves it: the PLL from HSI, 24 MHz on page flash, 60 MHz on sector
    // flash, until the code changes it); time is one instruction per cycle. Page flash has the F1
    // peripherals, sector flash the F4 ones (sim/SimPeriph.h).
    int cpuCore = -1;
    uint64_t cpuInstructionLimit = 20000000000ull;
    // The flash interface under that code: one programming access (F1 a half-word, F4 one
    // access at its width), in ns; erase times as above. The supply selects the F4's wait
    // states.
    uint32_t ctlProgramNsF1 = 52500;
    uint32_t ctlProgramNsF4 = 16000;
    uint32_t supplyMv = 3300;
    // The application that runs after a reset with the boot line inactive (or Go).
    uint32_t appBaud = 9600;
    std::string appBanner = "Kolibra demo application\r\n";
    TSimFaults faults;
};

enum class TSimDir { HostToChip, ChipToHost };
struct TSimLogEntry {
    TSimDir dir;
    uint8_t byte;
    uint64_t timeUs;
};

// A change of the modem lines as the host drove them.
struct TSimLineEntry {
    bool dtr, rts;  // true = asserted
    uint64_t timeUs;
    size_t bytesBefore;  // entries of Log() that came before it
};

enum class TSimState { Application, BootWaitSync, Command };

// The last run of code that Go started in RAM.
enum class TSimCodeEnd { None, Bootloader, Reset, Fault, Limit, NoProcessor };
struct TSimCodeRun {
    TSimCodeEnd end = TSimCodeEnd::None;
    uint64_t instructions = 0;
    uint64_t us = 0;            // its time at the core's clock
    int runs = 0;               // runs since the chip was made
    bool clockAtReset = false;  // it left the clock tree as after a reset
    std::string fault;          // why it faulted, where the model knows
    uint32_t overruns = 0;      // bytes its USART lost (received while the last was unread)
};

class TVirtualChip {
  public:
    explicit TVirtualChip(const TSimConfig& cfg);
    ~TVirtualChip();

    // --- driven by a backend (in-process or kolibra-sim) ---
    // A byte from the host, complete on the wire at `timeUs`.
    void HostByte(uint8_t b, uint64_t timeUs);
    // Modem lines as the host drives them (true = asserted).
    void Lines(bool dtr, bool rts, uint64_t timeUs);
    // Acts as a reset pulse into the bootloader (kolibra-sim's SIGUSR1).
    void ResetIntoBootloader(uint64_t timeUs);
    // The host's line rate; bytes at another rate than the one being spoken are garbled.
    void HostBaud(uint32_t baud, uint64_t timeUs);
    // The rate the host's side of the line is set to, where it can be read but is not to
    // garble anything (kolibra-sim's pseudo-terminal while the bootloader runs): the
    // bootloader's auto-baud measures it at the sync byte, so that its answers and code that
    // Go starts (its USART set for that rate) speak at it. 0: unknown (the configured rate).
    void SyncRate(uint32_t baud);
    // Code running in RAM runs up to this time (every other call above does so first).
    void RunTo(uint64_t timeUs);
    // ... or only until it has sent a byte, at the latest up to `limitUs`.
    void RunUntilOutput(uint64_t limitUs);
    bool CodeRunning() const;
    // Bytes to the host, stamped with the time they are complete on the wire, in order.
    bool HasOutput() const;
    uint64_t NextOutputTime() const;  // valid when HasOutput()
    uint8_t PopOutput();

    // --- inspection and setup ---
    TSimState State() const;
    const TSimConfig& Config() const;
    TSimFaults& Faults();
    std::vector<uint8_t>& Flash();  // flashSize bytes, erased = 0xFF
    bool ReadProtected() const;
    bool WriteProtected() const;
    // The option bytes as Read Memory would show them (F1 layout on page flash, F4 on sector
    // flash; sim/SimOptionBytes.h), and the read protection level they set.
    std::vector<uint8_t> OptionBytes() const;
    int ReadProtectionLevel() const;
    const std::vector<TSimLogEntry>& Log() const;
    std::vector<uint8_t> HostBytes() const;  // every logged host->chip byte, in order
    std::vector<uint8_t> ChipBytes() const;  // every logged chip->host byte, in order
    // Every call of Lines, in order (ClearLog empties it too).
    const std::vector<TSimLineEntry>& LineLog() const;
    void ClearLog();
    int CommandsSeen() const;
    uint64_t FlashBusyUs() const;  // total simulated erase/program time so far
    const TSimCodeRun& LastCodeRun() const;
    // RAM at 0x20000000 (cfg.ramSize bytes).
    std::vector<uint8_t>& Ram();

  private:
    struct Impl;
    Impl* impl;
};

// Virtual time for tests: starts at 0, moves only when someone waits, sleeps or polls.
class TVirtualClock : public IClock {
  public:
    uint32_t GetTickCount() override;  // each call also lets a little time pass (poll cost)
    void Sleep(uint32_t ms) override;
    uint64_t NowUs() const { return nowUs; }
    void AdvanceUs(uint64_t us) { nowUs += us; }
    void SetUs(uint64_t us) { nowUs = us; }

  private:
    uint64_t nowUs = 0;
};
