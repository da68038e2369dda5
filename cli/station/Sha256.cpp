/*
 * Feeds the pieces in order into one OpenSSL digest context and returns the digest as lower-case
 * hex; after a failed step the remaining digest calls are skipped and one exception reports it.
 */
#include "cli/station/Sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "port/Lang.h"

namespace {

struct TMdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string Sha256Hex(const std::vector<std::pair<const uint8_t*, size_t>>& parts) {
    std::unique_ptr<EVP_MD_CTX, TMdFree> ctx(EVP_MD_CTX_new());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    for (const auto& [data, len] : parts) ok = ok && EVP_DigestUpdate(ctx.get(), data, len) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), md, &mdLen) == 1;
    if (!ok) throw std::runtime_error(Tr("SHA-256 failed (OpenSSL)"));
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < mdLen; ++i) {
        // Two digits and the closing null fill the three bytes: 0x0a gives "0a".
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}
