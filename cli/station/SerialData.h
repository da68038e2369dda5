// Per-board data: the fields a station writes into each board's flash beside the image (a
// serial number in the format the user picks), and the CSV file rows that can supply them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A field format the user gave that cannot work; the message says why.
struct TSerialError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class TSerialKind {
    U32Le,    // "u32le": the number as 4 bytes, least significant first
    U32Be,    // "u32be": most significant first
    Decimal,  // "dec:W": ASCII decimal digits, zero-padded to W (1 to 20) digits
    Pattern,  // printf-like "SN-%06u": literal text around one %u (flag 0, width), %% a %
};

struct TSerialField {
    uint32_t offset = 0;  // from the flash start
    TSerialKind kind = TSerialKind::U32Le;
    int width = 0;         // Decimal; Pattern: the conversion's width (0: none)
    bool zeroPad = false;  // Pattern: flag 0
    std::string prefix;    // Pattern: text before and after the number
    std::string suffix;
};

// Reads a format ("u32le", "u32be", "dec:8", "SN-%06u"); TSerialError when it is none of them.
// The pattern is parsed here and never handed to printf.
TSerialField ParseSerialFormat(const std::string& form);

// The bytes of one board's field for the number `value` (a CSV cell: its decimal text).
// TSerialError when the value is no number of 0 to 4294967295 (u32le, u32be, pattern) or has
// more digits than the width allows (dec:W).
std::vector<uint8_t> RenderSerial(const TSerialField& field, const std::string& value);

// The most bytes the field can take for any number (the overlap check before the first board).
uint32_t MaxSerialBytes(const TSerialField& field);

// A CSV file (RFC 4180: commas, double quotes, CR LF or LF) read whole: the header line, then
// one row per board. TSerialError naming the line when a quote is not closed or a row has
// another number of columns than the header.
struct TCsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};
TCsvTable ReadCsvFile(const std::string& path);
// One line of a CSV text (values quoted where they need it), without the line end.
std::string CsvLine(const std::vector<std::string>& values);
