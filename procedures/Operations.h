// The command sequences of the programming page, shared by the window's buttons and
// kolibra-cli. Each shows its texts in `status` in the window's order and leaves the final
// text there; the result says whether the operation succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/Inifile.h"
#include "port/ComPort.h"
#include "port/HostServices.h"
#include "procedures/Turbo.h"
#include "protocol/Outcome.h"

// Choices a host adds to the sequences; the defaults are the buttons' plain behaviour.
struct TRunOptions {
    // The reader for Ini.Hexfilename; Unknown: chosen by the file name's extension.
    TImageFormat format = TImageFormat::Unknown;
    // Program and verify: how often a failed block is tried again after a resync.
    int retries = 0;
    // "Applikation starten" with no reset line ("aus"): start the application with the
    // bootloader's Go command at Ini.Flash, where the sequence left the chip synchronised in
    // its bootloader. The window asks for it; without it such a chip stays in its bootloader.
    bool goWithoutReset = false;
    // Read-out: the first offset read (the file starts with it).
    uint32_t readFrom = 0;
    // Read-out: every block read twice, a difference fails (the line may change a byte).
    bool check = false;
    // "Programmieren": verify after a successful write (the way Ini.ChipCrc says).
    bool verifyAfterProgram = false;
    // Program and AUTO write through the flash loader in RAM (procedures/Turbo.h) where the
    // chip allows it; their verify is then the loader's CRC of the flash against the image's.
    TTurboOptions turbo{};
    // "Programmieren": erase the pages or sectors the image uses first, as AUTO's "nur benutzte
    // Blöcke" does, in the erase mode of Ini.Entsperr (kolibra-cli program --erase).
    bool eraseFirst = false;
    // Choices of the loaders (an S-record file without its end record).
    TLoadOptions load{};
    // Program and AUTO: bytes put over the loaded image at their offsets from the flash start
    // (a station's serial number), written and verified with it.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> boardData{};
};

// The beginning of a failed operation's final text when the port went away while it ran (a USB
// adapter unplugged): "Adapter getrennt, " and the text of the step it was in.
extern const char* const AdapterGoneText;

// Each sequence fills `outcome`, when given, with its typed result (status, cause, phase,
// offset, bytes, phase times and the final text); the result says outcome->Ok(). Phase
// changes reach the installed IPhaseListener as they happen.
bool RunBlankTest(TComPort& port, IStatusBar& status, const TRunOptions& options = {},
                  TOutcome* outcome = nullptr);  // "Leertest"
bool RunEraseAll(TComPort& port, IStatusBar& status, TEraseMode eraseMode,
                 TOutcome* outcome = nullptr);  // "alles Löschen"
bool RunProgram(TComPort& port, IStatusBar& status, const TRunOptions& options = {},
                TOutcome* outcome = nullptr);  // "Programmieren"
bool RunVerify(TComPort& port, IStatusBar& status, const TRunOptions& options = {},
               TOutcome* outcome = nullptr);  // "Verifizieren"
// Verify, AUTO and program's verify prove the flash by CRCs on the chip when Ini.ChipCrc
// ("Prüfsumme auf dem Chip") is set, else by reading it back.
// "AUTO"; with Ini.Fast ("nur benutzte Blöcke") only the pages or sectors and the blocks
// that the image uses are erased, written and verified.
bool RunAuto(TComPort& port, IStatusBar& status, TEraseMode eraseMode,
             const TRunOptions& options = {}, TOutcome* outcome = nullptr);
// Starts the application with the bootloader's Go command at `address`; the chip must be
// synchronised in its bootloader. Shows "starte Applikation.." and then Go's text. With an
// outcome, the Go phase and a failure's cause are added to it.
bool RunGo(TComPort& port, IStatusBar& status, uint32_t address, TOutcome* outcome = nullptr);

// The cause of an image that did not load: no such file is a file error, data beyond the
// flash end (or outside the loadable range) an image too large, anything else an invalid image.
TCause LoadCause(TLoadFailure why);
// Loads `file` into ImageBuf with the reader options.format names (Unknown: by the file
// name's extension); false with the loader's text in `msg` and the kind of failure in `why`.
bool LoadImageAs(const std::string& file, const TRunOptions& options, std::string& msg,
                 TLoadFailure& why);

// Program, verify and AUTO refuse, before a byte goes to the chip, an image that holds
// nothing to write ("nichts zu programmieren", TCause::ImageEmpty) or data beyond the chip's
// flash end, offset Ini.FlashLen ("Datei ist zu groß für diesen Chip",
// TCause::ImageTooLarge): an erase would otherwise wipe the board for nothing. Checks
// ImageBuf as loaded; true when it may be written, else `text` and `cause` say why.
bool ImageFitsChip(std::string& text, TCause& cause);

// Parses the read-out end field ("bis 0003FFFF"); false when it holds no number (the field
// turns red). N falls back to Ini.FlashLen for 0 and for values of 0x200000 and above.
bool ParseAusleseBis(const std::string& text, uint32_t& N);
// "Chip auslesen" after the file was chosen and the field parsed: creates or empties
// `outPath` (TFileError when that fails) and reads offsets options.readFrom..N into it.
// Each block goes into the file as soon as it has been read; a write that fails ends the
// read-out at once (TFileError). With options.check every block is read twice and a
// difference fails the read-out, naming its offset (Read Memory carries no checksum).
bool RunReadOut(TComPort& port, IStatusBar& status, uint32_t N, const std::string& outPath,
                const TRunOptions& options = {}, TOutcome* outcome = nullptr);
