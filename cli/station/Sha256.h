// SHA-256 from the platform's well-kept library: OpenSSL's libcrypto on POSIX systems,
// Windows' CNG (bcrypt) in the Windows build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The SHA-256 of the pieces one after another, as 64 lower-case hex digits; std::runtime_error
// when the library fails.
std::string Sha256Hex(const std::vector<std::pair<const uint8_t*, size_t>>& parts);
