// The flash loader that turbo runs in the chip's RAM (procedures/turbo/TurboLoader.c, made by
// scripts/make-turbo.sh), one build per family, each linked at the address it is loaded to.
//
// Its first words: stack pointer (0: the host fills it in), entry, the magic "KTL1", the end
// of the RAM the loader itself uses (code and variables); from byte 16 on the parameter
// block (TTurboParams) that the host fills in before Go.
#pragma once

#include <cstdint>

struct TTurboCode {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t origin;  // where it runs
};

extern const TTurboCode TurboF1;
extern const TTurboCode TurboF4;

// The parameter block, word by word from byte 16 of the loader (struct params there).
enum TTurboParam : uint32_t {
    TurboSysmem,
    TurboFlashStart,
    TurboFlashSize,
    TurboUsart0,
    TurboUsart1,
    TurboUsartApb0,
    TurboUsartApb1,
    TurboBuf0,
    TurboBuf1,
    TurboBufSize,
    TurboPsize,
    TurboConfirmMs,
    TurboIdleMs,
    TurboBusyMs,
    TurboParamCount
};
constexpr uint32_t TurboParamsAt = 16;
constexpr uint32_t TurboMagic = 0x314C544B;  // "KTL1"
