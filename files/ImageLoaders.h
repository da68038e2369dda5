// The image file loaders: Intel HEX, S-records, binary and ELF into ImageBuf.
#pragma once

#include <cstdint>
#include <string>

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

// Why an image did not load, beside its German text.
enum class TLoadFailure {
    None,
    Missing,    // there is no such file ("keine Datei")
    TooLarge,   // data beyond the chip's flash end or the image buffer, or outside the
                // loadable range
    Malformed,  // anything else: a format or checksum error, a file cut short, an unknown
                // extension, an ELF file with nothing to load
};

// Image loaders; Msg receives the completion or failure text, `why` (when given) the kind of
// a failure. Every loader reads its file to the end, so a pipe or FIFO loads as a file does (a
// wait for its data ends on a cancel request with TFileError).
bool LoadIntelHex(const std::string& FileName, std::string& Msg, TLoadFailure* why = nullptr);
bool LoadSRecord(const std::string& FileName, std::string& Msg, const TLoadOptions& options = {},
                 TLoadFailure* why = nullptr);
// Places byte k of the file at offset BinaryOffset() + k; the size limits count from there.
bool LoadBinary(const std::string& FileName, std::string& Msg, TLoadFailure* why = nullptr);
// Loads by the extension (ImageFormatOf); "...falsche Datei-Endung" for any other.
bool LoadImageFile(const std::string& FileName, std::string& Msg, const TLoadOptions& options = {},
                   TLoadFailure* why = nullptr);

enum class TImageFormat { Unknown, IntelHex, SRecord, Binary, Elf };
// ELF (.elf, .axf): the loadable segments with file bytes at their physical addresses, placed
// as the HEX loader places addresses; refused when none holds bytes or one lies outside the
// loadable range.
bool LoadElf(const std::string& FileName, std::string& Msg, TLoadFailure* why = nullptr);
// Whether the file begins with the ELF magic (0x7F "ELF").
bool StartsWithElfHeader(const std::string& FileName);
// Whether the file's first line is plainly an Intel HEX record (':' and hex digit pairs) or an
// S-record ('S', a record type digit and hex digit pairs): a text that a binary reader would
// write into the flash as it stands. IntelHex, SRecord, or Unknown for anything else.
TImageFormat TextImageFormat(const std::string& FileName);
// The reader that the file name's extension selects, in any letter case: .hex .ihex .ihx
// (Intel HEX), .s19 .s28 .s37 .srec .mot .s (S-records), .bin, .elf .axf (ELF); Unknown for
// anything else.
TImageFormat ImageFormatOf(const std::string& FileName);
// Loads with the given reader whatever the name; Unknown fails like an unknown extension.
bool LoadImageFileAs(const std::string& FileName, TImageFormat Format, std::string& Msg,
                     const TLoadOptions& options = {}, TLoadFailure* why = nullptr);
