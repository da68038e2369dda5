// What identifies an image as it goes into the chip: the SHA-256 of the bytes to be programmed
// with their addresses, and their CRC-32.
#pragma once

#include <cstdint>
#include <string>

struct TImageDigest {
    bool empty = true;   // ImageBuf holds only 0xFF: nothing to program, no digest
    std::string sha256;  // 64 lower-case hex digits
    std::string crc32;   // 8 upper-case hex digits
    uint32_t bytes = 0;  // bytes covered: from the flash start to the used range's end
};

// The digest of ImageBuf as the sequences write it: the flash start address `flash` as 4
// bytes, most significant first, then offsets 0 to E - 1, E the end of the used range rounded
// up to 4 bytes (0xFF where the file has nothing). The CRC-32 (zlib's) covers the same bytes
// without the address.
TImageDigest DigestImage(uint32_t flash);

// True when `text` is 64 hex digits (either case).
bool IsSha256Text(const std::string& text);
