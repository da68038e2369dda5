/*
 * Finds the last byte of the image buffer that is not 0xFF and hashes from the start up to there.
 */
#include "station/ImageDigest.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>

#include "files/Inifile.h"
#include "station/Sha256.h"

TImageDigest DigestImage(uint32_t flash) {
    TImageDigest d;
    uint32_t last = BufSize;
    while (last-- > 0 && ImageBuf[last] == 0xFF) {
    }
    // When no used byte is found, the final decrement wraps 0 to UINT32_MAX.
    if (last == UINT32_MAX) return d;
    d.empty = false;
    // Rounds the end, last + 1, up to a word: last 3 gives 4, last 4 gives 8.
    d.bytes = ((last + 4) & ~3u) > BufSize ? BufSize : (last + 4) & ~3u;
    const uint8_t address[4] = {static_cast<uint8_t>(flash >> 24),
                                static_cast<uint8_t>(flash >> 16), static_cast<uint8_t>(flash >> 8),
                                static_cast<uint8_t>(flash)};
    d.sha256 = Sha256Hex({{address, sizeof address}, {ImageBuf, d.bytes}});
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), ImageBuf, d.bytes);
    char c[9];
    std::snprintf(c, sizeof c, "%08lX", static_cast<unsigned long>(crc));
    d.crc32 = c;
    return d;
}

bool IsSha256Text(const std::string& text) {
    if (text.size() != 64) return false;
    // The cast matters because isxdigit is undefined for negative char values.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
