// SHA-256 through Windows' CNG (bcrypt.dll), the platform's own library.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>

#include "cli/station/Sha256.h"
#include "port/Lang.h"

std::string Sha256Hex(const std::vector<std::pair<const uint8_t*, size_t>>& parts) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // A SHA-256 digest is 32 bytes, and BCryptFinishHash wants exactly that size.
    unsigned char md[32];
    // CNG returns an NTSTATUS, which is negative on an error; the && keeps a hash from being
    // created without a provider.
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    for (const auto& [data, len] : parts)
        ok = ok && BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(len), 0) >= 0;
    ok = ok && BCryptFinishHash(hash, md, sizeof md, 0) >= 0;
    // The hash is destroyed before the provider it came from, and both before the throw, so a
    // failure also releases them.
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok) throw std::runtime_error(Tr("SHA-256 failed (bcrypt)"));
    std::string hex;
    char two[3];
    for (unsigned char b : md) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}
