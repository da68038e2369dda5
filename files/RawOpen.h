// open(2) flags for reading a file as the bytes it holds.
#pragma once

#include <fcntl.h>

// Windows' C library translates CR LF in text mode and lets child programs inherit the
// descriptor unless told otherwise; POSIX systems only need the latter.
#if defined(_WIN32)
constexpr int RawReadFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
constexpr int RawReadFlags = O_RDONLY | O_CLOEXEC;
#endif
