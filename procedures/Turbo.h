// Turbo: the image goes into the flash through Kolibra's flash loader in the chip's RAM
// (procedures/TurboCode.h) instead of the bootloader's Write Memory. The loader is written
// into RAM and started with Go, the host and the loader agree on a higher line rate, and the
// image follows in frames of a few KiB with a CRC-32 each, answered one by one, while the
// flash programs the frame before. At the end the loader reports the CRC-32 of what it
// programmed, read from the flash, and returns into the bootloader. docs/turbo.md describes
// the line protocol.
//
// Turbo is the user's choice; where it cannot run (a family without a loader here, read
// protection, no Go or Write Memory, no loader greeting at any rate) the bootloader path
// runs instead and the outcome says why.
#pragma once

#include <cstdint>
#include <string>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "protocol/Outcome.h"

// The rates tried, fastest first, when no rate is given.
constexpr uint32_t TurboRates[] = {2000000, 1000000, 921600, 460800};

struct TTurboOptions {
    bool on = false;
    uint32_t rate = 0;        // 0: the fastest of TurboRates the adapter and the loader take
    uint32_t flashWidth = 8;  // F4 programming width in bits: 8 (any supply), 16, 32 (2.7-3.6 V)
    // The loader erases the pages or sectors that hold image data (UsedEraseUnits), each just
    // before its first frame and at the programming width, while that frame arrives.
    bool erase = false;
};

enum class TTurboRun {
    Programmed,  // every frame programmed; `flashCrc` is the loader's CRC of [first, end)
    Fallback,    // nothing written: the bootloader path is to run (o.turbo says why)
    Failed,      // stopped: Result and the outcome say why
};

// Programs ImageBuf[first, UsedEnd()) through the loader; the chip synchronised in its
// bootloader as for ProgramImage, which it leaves synchronised in its bootloader again (the port
// at the rate it had). Result gets ProgramImage's texts ("..ende, programmiert bis …",
// "Fehler: …"). `first` (a multiple of 4) is TBlockOptions::first: a binary image placed at an
// address is sent from there, and `flashCrc` covers [first, UsedEnd()) only, so that what lies
// below it on the chip (a boot loader of the user's own) is neither written nor compared.
TTurboRun TurboProgram(TComPort& port, IStatusBar& status, const TTurboOptions& options,
                       std::string& Result, uint32_t& flashCrc, TPhaseClock& run,
                       uint32_t first = 0);

// The one line a fallback shows: "Turbo nicht möglich: " and the reason.
std::string TurboFallbackText(TTurboFallback why);
