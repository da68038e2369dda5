// The command sequences of the programming page, shared by the window's buttons and
// kolibra-cli. Each shows its texts in `status` in the window's order and leaves the final
// text there; the result says whether the operation succeeded.
#pragma once

#include <cstdint>
#include <string>

#include "files/Inifile.h"
#include "port/ComPort.h"
#include "port/HostServices.h"

bool RunBlankTest(TComPort& port, IStatusBar& status);                // "Leertest"
bool RunEraseAll(TComPort& port, IStatusBar& status, int eraseMode);  // "alles Löschen"

// Choices the command line adds to the sequences that load the image file; the defaults are
// the buttons' behaviour.
struct TImageOptions {
    // The reader for Ini.Hexfilename; Unknown: chosen by the file name's extension.
    TImageFormat format = TImageFormat::Unknown;
};

bool RunProgram(TComPort& port, IStatusBar& status,
                const TImageOptions& options = {});  // "Programmieren"
bool RunVerify(TComPort& port, IStatusBar& status,
               const TImageOptions& options = {});  // "Verifizieren"
// "AUTO"; with Ini.Fast ("nur benutzte Blöcke") only the pages or sectors and the blocks
// that the image uses are erased, written and verified.
bool RunAuto(TComPort& port, IStatusBar& status, int eraseMode, const TImageOptions& options = {});

// Parses the read-out end field ("bis 0003FFFF"); false when it holds no number (the field
// turns red). N falls back to Ini.FlashLen for 0 and for values of 0x200000 and above.
bool ParseAusleseBis(const std::string& text, uint32_t& N);
// "Chip auslesen" after the file was chosen and the field parsed: creates or empties
// `outPath` (TFileError when that fails) and reads offsets 0..N into it.
// Each block goes into the file as soon as it has been read; a write that fails ends the
// read-out at once (TFileError). With `check` every block is read twice and a difference
// fails the read-out, naming its offset (Read Memory carries no checksum).
bool RunReadOut(TComPort& port, IStatusBar& status, uint32_t N, const std::string& outPath,
                bool check = false);
