// File helpers shared by the configuration, catalog and image readers: a line reader that
// reads the file in large blocks, file existence, and the CP1252 fallback for settings text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Only the first this many characters of a configuration or catalog line count, as in the
// image readers: no valid line is longer than a path, and a file that is one huge line must
// not be held in memory whole.
constexpr size_t SettingsLineLimit = 4096;

// True when a file (not a folder) of that name exists.
bool FileExists(const std::string& FileName);

// Throws TFileError for FileName with the reason of the current errno.
[[noreturn]] void ThrowFileError(const std::string& FileName);

// Opens a file to read the bytes it holds; throws TFileError when it cannot be opened. A
// FIFO is opened without waiting for its writer (ReadSome waits for the data).
int OpenToRead(const std::string& FileName);
// Reads up to `len` bytes: 0 at the end. Waits for a pipe's or FIFO's data in short slices,
// so that a cancel request (Ctrl+C, SIGTERM, the window's stop) ends the wait: then, and
// when reading fails, it throws TFileError naming FileName.
size_t ReadSome(int fd, void* buf, size_t len, const std::string& FileName);

// Reads a file line by line. CR, LF and CR LF each end a line; the last line needs no line
// end, and a UTF-8 byte-order mark at the start of the file is skipped. Lines longer than the limit
// given to the constructor keep only their first `limit` bytes (the image readers never look
// further than a few hundred characters into a line, so a limit of some KiB changes nothing for
// them).
class TLineReader {
  public:
    // Opens the file; throws TFileError when it cannot be opened.
    explicit TLineReader(const std::string& FileName, size_t limit = SIZE_MAX);
    ~TLineReader();
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;

    // The next line, valid until the next call; false at the end of the file. Throws
    // TFileError when reading fails.
    bool Next(std::string_view& line);

  private:
    bool Fill();
    std::string name_;
    int fd_ = -1;
    size_t limit_;
    std::unique_ptr<char[]> buf_;
    size_t start_ = 0;  // first unread byte in buf_
    size_t end_ = 0;    // one past the last byte in buf_
    bool eof_ = false;
    bool first_ = true;    // nothing handed out yet (a byte-order mark may come)
    bool skipLf_ = false;  // the last line ended at a CR that may be followed by its LF
    std::string carry_;    // a line that crosses a block boundary
};

// The line as UTF-8: unchanged when it is valid UTF-8, else read as CP1252 and converted.
std::string LineToUtf8(std::string_view line);
// The UTF-8 character that begins at byte `pos` of `s` as one CP1252 character ('?' when CP1252
// has no such character, the byte itself when it begins no valid UTF-8 character).
char Utf8CharToCp1252(std::string_view s, size_t pos);
// One CP1252 character as UTF-8 (ASCII stays as it is).
std::string Cp1252ToUtf8(unsigned char c);
