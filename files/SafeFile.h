// Writing a file so that a failure never leaves it half-written: into a temporary file beside
// it, renamed over it only when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A new, empty file beside `path` (same folder, so that a rename replaces `path` in one step),
// created as `path` itself would be, with the permissions a new file gets. TFileError naming
// `path` when it cannot be made.
std::string TempBeside(const std::string& path);

// Whether `path` exists and is no regular file (a device, a FIFO): such a target is written
// as it is, since a rename would replace the node by a file.
bool IsSpecialFile(const std::string& path);

// The file a rename must replace for `path`: the file a link points to, else `path`.
std::string ReplaceTarget(const std::string& path);

// Moves `from` to `to`, replacing a file there in one step. (The C library's rename refuses an
// existing target on Windows.) Empty when done, else why not.
std::string MoveOver(const std::string& from, const std::string& to);

// Writes `len` bytes as the whole new contents of `path`. A regular file (or a new one) is
// replaced only when every byte is written and flushed; on a full disk the old file stays.
// TFileError when it fails.
void WriteFileSafely(const std::string& path, const uint8_t* data, size_t len);
