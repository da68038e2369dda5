// Settings record, target catalog, image and read-back buffers, configuration file and
// image file loaders. Texts are UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files/FileError.h"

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
    // "ab Adresse": the chip address at which a binary image file begins (a boot loader of
    // the user's own below it stays as it is); 0 or Ini.Flash: at the flash start, as the
    // binary loader has always placed it. Image files that carry addresses ignore it. Saved as
    // "BINADR" only when it names another address.
    uint32_t BinAdresse = 0;
};

struct TTargetRec {
    std::string Name;
    uint32_t PID = 0;
    uint32_t Flash = 0;
    uint32_t SecLen = 0;
    uint32_t FlEnde = 0;
    int32_t PageNum = 0;
    char PageTyp = 0;
    uint32_t Opts = 0;
};

constexpr uint32_t BufSize = 0x200000;
constexpr int TargetCount = 256;

extern TIniRec Ini;
extern std::array<TTargetRec, TargetCount> Targets;
extern int32_t TargetMax;
extern uint8_t ImageBuf[BufSize];
extern uint8_t ReadBuf[BufSize];
extern uint32_t ReadBase;

// Default of Ini.BootNum (one past the last boot-mode item; drives no line).
constexpr int32_t DefaultBootNum = 5;

// Clears Ini and sets the start-up defaults; the window placement fields get the values
// given (the window's own position and size).
void SetIniDefaults(int32_t left = 0, int32_t top = 0, int32_t height = 0, int32_t width = 0);
// Puts every global of this unit back to its program-start state (tests use it).
void ResetGlobals();

// Values that are out of range (a flash length of 0, beyond the buffers or no number, a
// negative number, an erase mode above 3) are replaced as the comments in LoadConfig say; each
// adds a line to `warnings` naming the file, the line and the value used instead.
bool LoadConfig(const std::string& FileName, std::vector<std::string>* warnings = nullptr);
void SaveConfig(const std::string& FileName);
// Fills Targets and TargetMax and appends one chip-list text per entry to ChipList.
// A line whose flash end lies before its start describes no flash: it is skipped, with a
// warning naming the file and line when `warnings` is given.
void LoadTargets(const std::string& FileName, std::vector<std::string>& ChipList,
                 std::vector<std::string>* warnings = nullptr);
// The chip-list text of a catalog entry ("MyChip (64 K Flash ab $08000000) 64 P").
std::string TargetListText(const TTargetRec& t);
// Takes a catalog entry into the settings: name, flash start, flash length in bytes, page
// count and page type. The window's chip pick, the identification and the command line's
// --chip all go through here.
void TakeTarget(const TTargetRec& t);

int32_t DigitsToInt(const std::string& Line);
char KeyValueChar(const std::string& Line);
// Field readers of LoadTargets; Pos is 1-based and shared with the caller.
uint32_t NextHexField(const std::string& Line, uint32_t& Pos);
uint32_t NextDecField(const std::string& Line, uint32_t& Pos);
char NextTypeField(const std::string& Line, uint32_t& Pos);

// Where a binary image file goes in ImageBuf: Ini.BinAdresse - Ini.Flash, 0 without an address.
uint32_t BinaryOffset();
// Why a binary image file cannot begin at a chip address with the flash of the settings: below
// the flash start, at or beyond the flash end, or not a multiple of 4 (Write Memory writes
// whole words). The window's "ab Adresse" and kolibra-cli's --address both check here.
enum class TBinaryAddressFault { None, BelowFlash, BeyondFlash, NotAligned };
TBinaryAddressFault CheckBinaryAddress(uint32_t address);
// One past the last chip address a binary image may reach with the settings' flash.
uint64_t BinaryFlashEnd();

// Choices of the image loaders.
struct TLoadOptions {
    // An S-record file with neither an S7/S8/S9 end record nor an S5/S6 record count (both
    // come last) loads anyway (for the rare tool that writes none); by default it is refused
    // as cut short ("Dateeiende ohne Ende-Record"), as an Intel HEX file without its end
    // record is.
    bool srecWithoutEnd = false;
};

// Image loaders; Msg receives the completion or failure text. Every loader reads its file
// to the end, so a pipe or FIFO loads as a file does (a wait for its data ends on a cancel
// request with TFileError).
bool LoadIntelHex(const std::string& FileName, std::string& Msg);
bool LoadSRecord(const std::string& FileName, std::string& Msg, const TLoadOptions& options = {});
// Places byte k of the file at offset BinaryOffset() + k; the size limits count from there.
bool LoadBinary(const std::string& FileName, std::string& Msg);
// Loads by the extension (ImageFormatOf); "...falsche Datei-Endung" for any other.
bool LoadImageFile(const std::string& FileName, std::string& Msg, const TLoadOptions& options = {});

enum class TImageFormat { Unknown, IntelHex, SRecord, Binary, Elf };
// ELF (.elf, .axf): the loadable segments with file bytes at their physical addresses, placed
// as the HEX loader places addresses; refused when none holds bytes or one lies outside the
// loadable range.
bool LoadElf(const std::string& FileName, std::string& Msg);
// Whether the file begins with the ELF magic (0x7F "ELF").
bool StartsWithElfHeader(const std::string& FileName);
// The reader that the file name's extension selects, in any letter case: .hex .ihex .ihx
// (Intel HEX), .s19 .s28 .s37 .srec .mot .s (S-records), .bin, .elf .axf (ELF); Unknown for
// anything else.
TImageFormat ImageFormatOf(const std::string& FileName);
// Loads with the given reader whatever the name; Unknown fails like an unknown extension.
bool LoadImageFileAs(const std::string& FileName, TImageFormat Format, std::string& Msg,
                     const TLoadOptions& options = {});
