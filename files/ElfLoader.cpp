// ELF images (.elf, .axf): what the linker writes, read through libelf. The loadable segments
// with bytes in the file (PT_LOAD, p_filesz > 0) go to their physical (load) addresses, as
// `objcopy -O ihex` places them; addresses follow the HEX loader's rule (offsets below 2 MiB,
// chip addresses from the flash start).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "files/Buffers.h"
#include "files/ImageLoaders.h"
#include "files/Settings.h"
#include "files/TextLines.h"
#include "port/Lang.h"

#ifdef KOLIBRA_HAVE_LIBELF
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include "files/FileError.h"
#include "files/RawOpen.h"
#include "port/HexText.h"

namespace {

// Closes the libelf handle and the file however the load ends.
struct TElfFile {
    int fd = -1;
    Elf* elf = nullptr;
    ~TElfFile() {
        if (elf) elf_end(elf);
        if (fd >= 0) ::close(fd);
    }
};

// Where a chip or offset address lands in ImageBuf (the HEX loader's rule); false outside.
bool Place(uint64_t a, uint32_t& index) {
    if (a < BufSize) {
        index = static_cast<uint32_t>(a);
        return true;
    }
    if (Ini.Flash >= BufSize && a >= Ini.Flash && a - Ini.Flash < BufSize) {
        index = static_cast<uint32_t>(a - Ini.Flash);
        return true;
    }
    return false;
}

}  // namespace

bool LoadElf(const std::string& FileName, std::string& Msg, TLoadFailure* why) {
    Msg = Tr("keine Datei");
    if (why) *why = TLoadFailure::Missing;
    if (!FileExists(FileName)) return false;
    if (why) *why = TLoadFailure::Malformed;
    std::memset(ImageBuf, 0xFF, sizeof ImageBuf);
    TElfFile f;
    do {
        f.fd = ::open(FileName.c_str(), RawReadFlags);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) ThrowFileError(FileName);
    if (elf_version(EV_CURRENT) == EV_NONE) {
        Msg = Tr("ELF-Datei: libelf nicht bereit");
        return false;
    }
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    size_t fileSize = 0;
    const char* raw = f.elf ? elf_rawfile(f.elf, &fileSize) : nullptr;
    size_t count = 0;
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF || !raw || elf_getphdrnum(f.elf, &count) != 0) {
        Msg = Tr("keine gültige ELF-Datei");
        return false;
    }
    uint64_t bytes = 0;
    int segments = 0;
    for (size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(f.elf, static_cast<int>(i), &ph)) {
            Msg = Tr("keine gültige ELF-Datei");
            return false;
        }
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        uint32_t first = 0, last = 0;
        if (!Place(ph.p_paddr, first) || !Place(ph.p_paddr + ph.p_filesz - 1, last) ||
            last - first + 1 != ph.p_filesz) {
            Msg = TrF("ELF-Datei: Segment bei ${0} ist ausserhalb Ladebereich",
                      Hex8(static_cast<uint32_t>(ph.p_paddr)));
            if (why) *why = TLoadFailure::TooLarge;
            return false;
        }
        if (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset) {
            Msg = Tr("Lesefehler: ELF-Datei ist zu kurz");
            return false;
        }
        std::memcpy(ImageBuf + first, raw + ph.p_offset, ph.p_filesz);
        bytes += ph.p_filesz;
        ++segments;
    }
    if (segments == 0) {
        Msg = Tr("ELF-Datei: nichts zu laden");
        return false;
    }
    Msg = segments == 1 ? TrF("{0} gelesen. {1} Bytes in {2} Segment", FileName, bytes, segments)
                        : TrF("{0} gelesen. {1} Bytes in {2} Segmenten", FileName, bytes, segments);
    if (why) *why = TLoadFailure::None;
    return true;
}

#else

// Builds without libelf (the Windows cross build) refuse ELF files.
bool LoadElf(const std::string& FileName, std::string& Msg, TLoadFailure* why) {
    const bool exists = FileExists(FileName);
    Msg = exists ? Tr("ELF-Dateien kann diese Version nicht lesen") : Tr("keine Datei");
    if (why) *why = exists ? TLoadFailure::Malformed : TLoadFailure::Missing;
    return false;
}

#endif

bool StartsWithElfHeader(const std::string& FileName) {
    // Only a regular file can be looked into: opening a FIFO would wait for its writer, and
    // reading from a pipe would take the bytes away from the loader.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec)) return false;
    FILE* f = std::fopen(FileName.c_str(), "rb");
    if (!f) return false;
    unsigned char magic[4] = {};
    const size_t n = std::fread(magic, 1, 4, f);
    std::fclose(f);
    return n == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}
