// The settings record Ini, its start-up defaults and the choices its numbers stand for. Texts
// are UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "port/Lang.h"

// The record keeps the numbers that the configuration file holds; the code that acts on them
// reads them through these choices.

// The reset and boot-mode line options (Ini.ResetNum, Ini.BootNum), the items "aus", "DTR hi",
// "DTR lo", "RTS hi", "RTS lo" in this order.
enum class TLineOption : int32_t { Off = 0, DtrHigh = 1, DtrLow = 2, RtsHigh = 3, RtsLow = 4 };
// The option a setting's number selects; a number past the items (the boot line's default 5)
// drives no line, as "aus".
constexpr TLineOption LineOptionOf(int32_t num) {
    return num >= 1 && num <= 4 ? static_cast<TLineOption>(num) : TLineOption::Off;
}

// The erase modes (Ini.Entsperr), the items of the "Lösch-Modus" group in this order.
enum class TEraseMode : int32_t {
    Bulk = 0,            // "nur löschen (Bulk)"
    UnprotectBulk = 1,   // "normal: entsperren+löschen (Bulk)"
    Pages = 2,           // "nur löschen (pageweise)"
    UnprotectPages = 3,  // "entsperren+löschen (pageweise)"
};
// The mode a setting's number selects; a number past the last item selects it, as the group
// does.
constexpr TEraseMode EraseModeOf(int32_t num) {
    return num <= 0   ? TEraseMode::Bulk
           : num >= 3 ? TEraseMode::UnprotectPages
                      : static_cast<TEraseMode>(num);
}
// Whether the mode lifts the read protection before it erases.
constexpr bool Unprotects(TEraseMode m) {
    return m == TEraseMode::UnprotectBulk || m == TEraseMode::UnprotectPages;
}
// Whether the mode erases page by page rather than the whole flash at once.
constexpr bool ErasesPages(TEraseMode m) {
    return m == TEraseMode::Pages || m == TEraseMode::UnprotectPages;
}

// What follows programming and verifying (Ini.Appstart), the items of "Verhalten nach
// Programmierung".
enum class TAppStart : int32_t { StayInBootloader = 0, StartApplication = 1 };
// Only 1 starts the application.
constexpr TAppStart AppStartOf(int32_t num) {
    return num == 1 ? TAppStart::StartApplication : TAppStart::StayInBootloader;
}

struct TIniRec {
    int32_t BaudNum = 0;
    int32_t ComNum = 0;
    int32_t ResetNum = 0;
    int32_t BootNum = 0;
    std::string ChipName;
    uint32_t Flash = 0;
    uint32_t FlashLen = 0;
    int32_t PageNum = 0;
    char PageTyp = 0;
    int32_t Appstart = 0;
    int32_t Entsperr = 0;
    int32_t LaberBaud = 0;
    std::string Inifilename;
    std::string Hexfilename;
    int32_t iLeft = 0;
    int32_t iTop = 0;
    int32_t iHeight = 0;
    int32_t iWidth = 0;
    bool iScan = false;
    // "nur benutzte Blöcke": AUTO erases, writes and verifies only what the image uses. Saved
    // as "FAST" only when set, so files of older builds load unchanged and default files stay
    // as they were.
    bool Fast = false;
    // A device path typed in place of a port number ("/dev/serial/by-id/usb-FTDI_...",
    // "/dev/ttyACM0"): the port to open, whatever number the system gives it. Saved as
    // "PORTDEV" only when set; ComNum keeps the number the path had, for older builds, which
    // read only "COM".
    std::string ComPath;
    // "Prüfsumme auf dem Chip": verify runs a CRC routine on the chip instead of reading the
    // flash back. Saved as "CHIPCRC" only when set, as FAST.
    bool ChipCrc = false;
    // "Turbo (Lader im RAM)": the window's program and AUTO write through the flash loader in
    // the chip's RAM where the chip allows it. Saved as "TURBO" only when set.
    bool Turbo = false;
    // "ab Adresse": the chip address at which a binary image file begins (a boot loader of
    // the user's own below it stays as it is); 0 or Ini.Flash: at the flash start, as the
    // binary loader has always placed it. Image files that carry addresses ignore it. Saved as
    // "BINADR" only when it names another address.
    uint32_t BinAdresse = 0;
    // GPIO lines in place of the reset or boot choice's DTR or RTS, as CHIP:LINE[:low]
    // ("gpiochip0:17", "pinctrl-bcm2835:GPIO27:low"). Saved as "RSTLINE" and "BT0LINE"
    // only when set, as PORTDEV.
    std::string ResetLine;
    std::string BootLine;
    // "Sprache": the language of the window's and the command line's texts. Saved as "LANG en"
    // only when English is chosen; a file without the key is German.
    TLang Lang = TLang::De;
};

extern TIniRec Ini;

// Default of Ini.BootNum (one past the last boot-mode item; drives no line).
constexpr int32_t DefaultBootNum = 5;

// Clears Ini and sets the start-up defaults; the window placement fields get the values
// given (the window's own position and size).
void SetIniDefaults(int32_t left = 0, int32_t top = 0, int32_t height = 0, int32_t width = 0);
