// Image file loaders: Intel HEX, Motorola S-record, raw binary, and the choice by extension.
// An address in an image file is an offset into ImageBuf, i.e. relative to Ini.Flash, when it
// lies below the buffer's size; an address inside the chip's flash window [Ini.Flash,
// Ini.Flash + BufSize) is a chip address, as toolchains write them, and lands at
// address - Ini.Flash (see ImageIndex).
#include "files/ImageLoaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/Buffers.h"
#include "files/FileError.h"
#include "files/RawOpen.h"
#include "files/Settings.h"
#include "files/TextLines.h"
#include "port/Lang.h"

namespace {

// Image readers look at most 2 + 2 * 261 characters into a line; longer lines are cut here
// so that a file of one endless line cannot make a load hold all of it in memory.
constexpr size_t ImageLineLimit = 4096;

struct THexDigits {
    int8_t v[256];
    constexpr THexDigits() : v() {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = static_cast<int8_t>(10 + i);
            v['a' + i] = static_cast<int8_t>(10 + i);
        }
    }
};
constexpr THexDigits HexDigits;

void Tell(TLoadFailure* why, TLoadFailure kind) {
    if (why) *why = kind;
}

std::string Hex(uint32_t v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, static_cast<unsigned>(v));
    return buf;
}

// Where a file address lands in ImageBuf: an offset below `offsetLimit` stays where it is;
// with a flash that starts at or above BufSize, an address in the chip's window
// [Ini.Flash, Ini.Flash + BufSize) lands at address - Ini.Flash. False for anything else.
// With a flash below BufSize the two ranges overlap and only offsets are taken.
bool ImageIndex(uint32_t a, uint32_t offsetLimit, uint32_t& index) {
    if (a < offsetLimit) {
        index = a;
        return true;
    }
    if (Ini.Flash >= BufSize && a >= Ini.Flash && a - Ini.Flash < BufSize) {
        index = a - Ini.Flash;
        return true;
    }
    return false;
}

// ---- Intel HEX ----

const char* const TextMissing = N_("es fehlen Zeichen auf Zeile");
const char* const TextNonHex = N_("non Hex Zeichen");

// State of the Intel HEX load in progress: the line, the 1-based read position, the
// running sum of the record and the error text (null while there is none).
struct THexLoad {
    std::string_view line;
    size_t pos = 2;
    uint8_t sum = 0;
    const char* err = nullptr;
};

inline uint8_t HexNibble(THexLoad& s) {
    if (s.pos > s.line.size()) {
        s.err = TextMissing;
        return 0;
    }
    int8_t d = HexDigits.v[static_cast<unsigned char>(s.line[s.pos - 1])];
    if (d < 0) {
        s.err = TextNonHex;
        return 0;
    }
    ++s.pos;
    return static_cast<uint8_t>(d);
}

inline uint8_t HexByte(THexLoad& s) {
    uint8_t hi = HexNibble(s);
    uint8_t b = static_cast<uint8_t>((hi << 4) | HexNibble(s));
    s.sum = static_cast<uint8_t>(s.sum + b);
    return b;
}

// ---- S-record ----

// Digits of S-records: '0'-'9' and 'A'-'F' only.
struct TSRecDigits {
    int8_t v[256];
    constexpr TSRecDigits() : v() {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) v['A' + i] = static_cast<int8_t>(10 + i);
    }
};
constexpr TSRecDigits SRecDigits;

struct TSRecLoad {
    std::string_view SLine;
    size_t SPos = 3;
    uint32_t LineNo = 0;
    uint32_t SSum = 0;
    int32_t SCount = 0;
    std::string err;       // set when the record fails
    bool outside = false;  // ... because an address lies outside the loadable range
};

// A character of the line as shown in a message; nothing for a position past the line's end.
std::string ShownChar(const TSRecLoad& s, size_t pos) {
    if (pos > s.SLine.size()) return "";
    return Cp1252ToUtf8(static_cast<unsigned char>(s.SLine[pos - 1]));
}

inline bool SRecByte(TSRecLoad& s, uint8_t& b) {
    size_t p = s.SPos;
    s.SPos += 2;
    size_t len = s.SLine.size();
    int d1 = p <= len ? SRecDigits.v[static_cast<unsigned char>(s.SLine[p - 1])] : -1;
    int d2 = p + 1 <= len ? SRecDigits.v[static_cast<unsigned char>(s.SLine[p])] : -1;
    if (d1 < 0 || d2 < 0) {
        s.err = TrF("Fehler in Zeile {0}: falsche Zeichen {1} {2}", s.LineNo, ShownChar(s, p),
                    ShownChar(s, p + 1));
        return false;
    }
    b = static_cast<uint8_t>(d1 * 16 + d2);
    s.SSum += b;
    --s.SCount;
    return true;
}

// One data record with n address bytes.
bool SRecData(TSRecLoad& s, int n) {
    s.SPos = 3;
    s.SSum = 0;
    uint8_t b;
    if (!SRecByte(s, b)) return false;
    s.SCount = b;
    uint32_t a = 0;
    for (int i = 0; i < n; ++i) {
        if (!SRecByte(s, b)) return false;
        a = (a << 8) | b;
    }
    while (s.SCount > 1) {
        if (!SRecByte(s, b)) return false;
        uint32_t index;
        if (!ImageIndex(a, BufSize, index)) {
            s.err = TrF("Fehler in Zeile {0}: Adresse {1} ist ausserhalb Ladebereich", s.LineNo,
                        Hex(a, 1));
            s.outside = true;
            return false;
        }
        ImageBuf[index] = b;
        ++a;
    }
    uint8_t cc;
    if (!SRecByte(s, cc)) return false;
    if ((s.SSum & 0xFF) != 0xFF) {
        // The message shows the checksum byte as the record has it.
        s.err = TrF("Fehler in Zeile {0}: Adresse {1} Pruefsumme ist {2}", s.LineNo, Hex(a, 1),
                    Hex(cc, 2));
        return false;
    }
    return true;
}

}  // namespace

bool LoadIntelHex(const std::string& FileName, std::string& Msg, TLoadFailure* why) {
    Msg = Tr("keine Datei");
    Tell(why, TLoadFailure::Missing);
    if (!FileExists(FileName)) return false;
    Tell(why, TLoadFailure::Malformed);
    TLineReader in(FileName, ImageLineLimit);
    uint32_t lineNo = 0;
    uint32_t base = 0;
    std::memset(ImageBuf, 0xFF, sizeof ImageBuf);
    // Offsets at or above Ini.Flash are chip addresses beyond the 32-bit space; offsets at or
    // above the buffer's end cannot be stored. Both fail the load rather than drop the data,
    // unless they are chip addresses inside the flash window (ImageIndex).
    const uint32_t limit = Ini.Flash < BufSize ? Ini.Flash : BufSize;
    THexLoad s;
    std::string errText;  // error texts built from numbers
    std::string_view line;
    for (;;) {
        if (!in.Next(line)) {
            errText = Tr("Dateeiende ohne Ende-Record");
            break;
        }
        ++lineNo;
        s.line = line;
        s.sum = 0;
        s.pos = 2;
        if (line.size() < 11 || line[0] != ':') {
            Msg = TrF("Hexfile: Formatfehler auf Zeile {0}", lineNo);
            return false;
        }
        uint32_t n = HexByte(s);
        uint32_t hi = HexByte(s);
        uint32_t lo = HexByte(s);
        uint8_t type = HexByte(s);
        uint32_t offset = hi * 256 + lo;
        if (s.err) break;
        if (type == 0x00) {
            bool outside = false;
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t a = base + offset + i;
                uint32_t index;
                if (!ImageIndex(a, limit, index)) {
                    errText = TrF("ausserhalb: {0}", Hex(a, 8));
                    Tell(why, TLoadFailure::TooLarge);
                    outside = true;
                    break;
                }
                ImageBuf[index] = HexByte(s);
            }
            if (outside) break;
            HexByte(s);
            if (s.err) break;
            if (s.sum != 0) {
                errText = TrF("Prüfsummenfehler auf Zeile {0} psum={1}", lineNo, Hex(s.sum, 2));
                break;
            }
        } else if (type == 0x01) {
            Msg = TrF("..erledigt, nach {0} Zeilen", lineNo);
            Tell(why, TLoadFailure::None);
            return true;
        } else if (type == 0x02) {
            if (n != 2) {
                Msg = TrF("unerwarteter Record 2: Länge falsch auf Zeile {0}", lineNo);
                break;
            }
            uint32_t seg = HexByte(s) * 256u;
            seg += HexByte(s);
            base = seg * 16;
            HexByte(s);
            if (s.err) break;
            if (s.sum != 0) {
                errText = TrF("unerwarteter Record 2: Prüfsummenfehler auf Zeile {0}", lineNo);
                break;
            }
        } else if (type == 0x03) {
            Msg = TrF("unerwarteter Record 3 auf Zeile {0}", lineNo);
            break;
        } else if (type == 0x04) {
            if (n != 2) {
                Msg = TrF("Format Record 4 falsch auf Zeile {0}", lineNo);
                break;
            }
            uint32_t upper = HexByte(s) * 256u;
            upper += HexByte(s);
            base = upper * 65536;
            HexByte(s);
            if (s.err) break;
            if (s.sum != 0) {
                errText = TrF("Prüfsummenfehler auf Zeile {0}", lineNo);
                break;
            }
        }
        // Types 05 to FF: the rest of the line is ignored.
    }
    if (!errText.empty())
        Msg = errText;
    else if (s.err)
        Msg = Tr(s.err);
    return false;
}

bool LoadSRecord(const std::string& FileName, std::string& Msg, const TLoadOptions& options,
                 TLoadFailure* why) {
    Msg.clear();
    Tell(why, TLoadFailure::Malformed);
    TLineReader in(FileName, ImageLineLimit);
    TSRecLoad s;
    std::memset(ImageBuf, 0xFF, sizeof ImageBuf);
    std::string_view line;
    bool ended = false;
    while (in.Next(line)) {
        ++s.LineNo;
        // S7, S8, S9: the end record (its start address is not used); S5, S6: the record
        // count, which tools that know no start address (srec_cat) write last instead.
        if (line.size() >= 2 && line[0] == 'S' && line[1] >= '5' && line[1] <= '9') ended = true;
        if (line.size() < 9 || line[0] != 'S' || line[1] < '1' || line[1] > '3') continue;
        s.SLine = line;
        if (!SRecData(s, line[1] - '1' + 2)) {
            Msg = s.err;
            if (s.outside) Tell(why, TLoadFailure::TooLarge);
            return false;
        }
    }
    // A file cut short (an interrupted download) lacks its end record: loading it would
    // program and verify a fragment.
    if (!ended && !options.srecWithoutEnd) {
        Msg = Tr("Dateeiende ohne Ende-Record");
        return false;
    }
    Msg = TrF("..erledigt, nach {0} Zeilen", s.LineNo);
    Tell(why, TLoadFailure::None);
    return true;
}

uint32_t BinaryOffset() {
    return Ini.BinAdresse == 0 ? 0 : Ini.BinAdresse - Ini.Flash;
}

uint64_t BinaryFlashEnd() {
    // The window keeps one less than the byte count in FlashLen, the identification the count
    // itself: whole words up to FlashLen + 1 are the flash either way.
    const uint64_t len = (uint64_t{Ini.FlashLen} + 1) & ~uint64_t{3};
    return uint64_t{Ini.Flash} + std::min<uint64_t>(len, BufSize);
}

TBinaryAddressFault CheckBinaryAddress(uint32_t address) {
    if (address < Ini.Flash) return TBinaryAddressFault::BelowFlash;
    if (address >= BinaryFlashEnd()) return TBinaryAddressFault::BeyondFlash;
    if (address % 4 != 0) return TBinaryAddressFault::NotAligned;
    return TBinaryAddressFault::None;
}

bool LoadBinary(const std::string& FileName, std::string& Msg, TLoadFailure* why) {
    Msg = Tr("keine Datei");
    Tell(why, TLoadFailure::Missing);
    if (!FileExists(FileName)) return false;
    // Every failure below but a short read is a size beyond the flash or the buffer.
    Tell(why, TLoadFailure::TooLarge);
    std::memset(ImageBuf, 0xFF, sizeof ImageBuf);
    // "ab Adresse": the file's bytes begin there; the limits below count from it. An address
    // below the flash start wraps far beyond the buffer and fails as too large.
    const uint64_t base = BinaryOffset();
    const int fd = OpenToRead(FileName);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw TFileError(FileName, std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        // A pipe or FIFO has no size: it is read to its end, and the limits apply to what
        // came.
        const uint64_t room = base < BufSize ? BufSize - base : 0;
        uint64_t got = 0;
        uint8_t spill[1];
        try {
            for (;;) {
                const size_t n = got < room ? ReadSome(fd, ImageBuf + base + got,
                                                       static_cast<size_t>(room - got), FileName)
                                            : ReadSome(fd, spill, 1, FileName);
                if (n == 0) break;
                got += n;
                if (got > room) break;
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        if (got > room) {
            Msg = Tr("Datei ist zu groß");
            return false;
        }
        if (base + got > static_cast<uint64_t>(Ini.FlashLen) + 1) {
            Msg = Tr("Datei ist zu groß für diesen Chip");
            return false;
        }
        Msg = TrF("{0} gelesen. {1} Bytes", FileName, got);
        Tell(why, TLoadFailure::None);
        return true;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (base + size > BufSize) {
        ::close(fd);
        Msg = Tr("Datei ist zu groß");
        return false;
    }
    if (base + size > static_cast<uint64_t>(Ini.FlashLen) + 1) {
        ::close(fd);
        Msg = Tr("Datei ist zu groß für diesen Chip");
        return false;
    }
    uint64_t got = 0;
    while (got < size) {
        ssize_t r = ::read(fd, ImageBuf + base + got, size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int e = errno;
            ::close(fd);
            throw TFileError(FileName, std::strerror(e));
        }
        if (r == 0) break;
        got += static_cast<uint64_t>(r);
    }
    ::close(fd);
    if (got != size) {
        Msg = TrF("Lesefehler: gelesen {0}, Dateilänge {1}", got, size);
        Tell(why, TLoadFailure::Malformed);
        return false;
    }
    Msg = TrF("{0} gelesen. {1} Bytes", FileName, got);
    Tell(why, TLoadFailure::None);
    return true;
}

TImageFormat ImageFormatOf(const std::string& FileName) {
    // Extensions as toolchains write them (objcopy, srec_cat, IDEs), in any letter case.
    static const struct {
        const char* ext;
        TImageFormat format;
    } Extensions[] = {
        {".HEX", TImageFormat::IntelHex}, {".IHEX", TImageFormat::IntelHex},
        {".IHX", TImageFormat::IntelHex}, {".S19", TImageFormat::SRecord},
        {".S28", TImageFormat::SRecord},  {".S37", TImageFormat::SRecord},
        {".SREC", TImageFormat::SRecord}, {".MOT", TImageFormat::SRecord},
        {".S", TImageFormat::SRecord},    {".BIN", TImageFormat::Binary},
        {".ELF", TImageFormat::Elf},      {".AXF", TImageFormat::Elf},
    };
    size_t slash = FileName.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = FileName.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot >= nameStart) ext = FileName.substr(dot);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto& e : Extensions)
        if (ext == e.ext) return e.format;
    return TImageFormat::Unknown;
}

bool LoadImageFileAs(const std::string& FileName, TImageFormat Format, std::string& Msg,
                     const TLoadOptions& options, TLoadFailure* why) {
    switch (Format) {
        case TImageFormat::IntelHex:
            return LoadIntelHex(FileName, Msg, why);
        case TImageFormat::SRecord:
            return LoadSRecord(FileName, Msg, options, why);
        case TImageFormat::Binary:
            return LoadBinary(FileName, Msg, why);
        case TImageFormat::Elf:
            return LoadElf(FileName, Msg, why);
        case TImageFormat::Unknown:
            break;
    }
    Msg = Tr("...falsche Datei-Endung");
    Tell(why, TLoadFailure::Malformed);
    return false;
}

bool LoadImageFile(const std::string& FileName, std::string& Msg, const TLoadOptions& options,
                   TLoadFailure* why) {
    return LoadImageFileAs(FileName, ImageFormatOf(FileName), Msg, options, why);
}

TImageFormat TextImageFormat(const std::string& FileName) {
    // Only a regular file can be looked into (a FIFO would wait for its writer, a pipe would
    // lose the bytes looked at).
    struct stat st;
    if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TImageFormat::Unknown;
    std::FILE* f = std::fopen(FileName.c_str(), "rb");
    if (!f) return TImageFormat::Unknown;
    // The longest record either format has: 2 + 2 * 261 characters.
    char head[600];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    size_t from = 0;
    TImageFormat format = TImageFormat::Unknown;
    if (n >= 1 && head[0] == ':') {
        format = TImageFormat::IntelHex;
        from = 1;
    } else if (n >= 2 && head[0] == 'S' && head[1] >= '0' && head[1] <= '9') {
        format = TImageFormat::SRecord;
        from = 2;
    } else {
        return TImageFormat::Unknown;
    }
    // Hex digit pairs, at least a count, an address and a checksum, up to the line's end (or
    // the end of a file of one record).
    size_t digits = 0;
    size_t i = from;
    for (; i < n && HexDigits.v[static_cast<unsigned char>(head[i])] >= 0; ++i) ++digits;
    const bool lineEnds = i == n || head[i] == '\r' || head[i] == '\n';
    if (!lineEnds || digits < 8 || digits > 520 || digits % 2 != 0) return TImageFormat::Unknown;
    return format;
}
