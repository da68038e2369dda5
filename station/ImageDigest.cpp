#include "station/ImageDigest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "files/Inifile.h"

namespace {

struct TMdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

TImageDigest DigestImage(uint32_t flash) {
    TImageDigest d;
    uint32_t last = BufSize;
    while (last-- > 0 && ImageBuf[last] == 0xFF) {
    }
    if (last == UINT32_MAX) return d;
    d.empty = false;
    d.bytes = ((last + 4) & ~3u) > BufSize ? BufSize : (last + 4) & ~3u;
    const uint8_t address[4] = {static_cast<uint8_t>(flash >> 24),
                                static_cast<uint8_t>(flash >> 16), static_cast<uint8_t>(flash >> 8),
                                static_cast<uint8_t>(flash)};
    std::unique_ptr<EVP_MD_CTX, TMdFree> ctx(EVP_MD_CTX_new());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), address, sizeof address) != 1 ||
        EVP_DigestUpdate(ctx.get(), ImageBuf, d.bytes) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), md, &mdLen) != 1)
        throw std::runtime_error("SHA-256 failed (OpenSSL)");
    char hex[3];
    for (unsigned int i = 0; i < mdLen; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", md[i]);
        d.sha256 += hex;
    }
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), ImageBuf, d.bytes);
    char c[9];
    std::snprintf(c, sizeof c, "%08lX", static_cast<unsigned long>(crc));
    d.crc32 = c;
    return d;
}

bool IsSha256Text(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
