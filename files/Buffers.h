// The image and read-back buffers.
#pragma once

#include <cstdint>

constexpr uint32_t BufSize = 0x200000;

// The image to program, at offset = chip address - Ini.Flash; 0xFF where there is nothing.
extern uint8_t ImageBuf[BufSize];
// The bytes read back, at index = chip address - ReadBase.
extern uint8_t ReadBuf[BufSize];
extern uint32_t ReadBase;
