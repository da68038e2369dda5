// Upper-case hexadecimal numbers as the program's texts write them (every floor uses them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string HexDigits(uint32_t v, int digits) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

inline std::string Hex2(uint8_t v) {
    return HexDigits(v, 2);
}
inline std::string Hex4(uint32_t v) {
    return HexDigits(v & 0xFFFF, 4);
}
inline std::string Hex8(uint32_t v) {
    return HexDigits(v, 8);
}
