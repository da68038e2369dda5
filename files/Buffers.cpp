// The image and read-back buffers.
#include "files/Buffers.h"

#include <cstring>

uint8_t ImageBuf[BufSize];
uint8_t ReadBuf[BufSize];
uint32_t ReadBase = 0;

namespace {

// Fills ImageBuf with 0xFF before the first use (the window does it at start-up; this also
// covers hosts that load an image without further set-up).
struct TBufInit {
    TBufInit() { std::memset(ImageBuf, 0xFF, sizeof ImageBuf); }
} BufInit;

}  // namespace
