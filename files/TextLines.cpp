#include "files/TextLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <cerrno>
#include <cstring>

#include "files/FileError.h"
#include "files/RawOpen.h"
#include "port/HostServices.h"
#include "port/Lang.h"

namespace {

constexpr size_t BlockSize = 256 * 1024;

// A wait for a pipe's data looks at the cancel request this often (ms): soon enough for a
// prompt stop, rare enough to cost nothing.
constexpr int StreamPollMs = 250;

// CP1252 0x80..0x9F; the five unassigned codes map to the C1 controls of the same value.
const char16_t Cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool ValidUtf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool FileExists(const std::string& FileName) {
    struct stat st;
    return !FileName.empty() && stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void ThrowFileError(const std::string& FileName) {
    int e = errno;
    throw TFileError(FileName, std::strerror(e));
}

int OpenToRead(const std::string& FileName) {
    int flags = RawReadFlags;
#ifndef _WIN32
    // Opening a FIFO blocks until a writer comes, past any signal; without waiting, the wait
    // moves to ReadSome, which a cancel request ends.
    struct stat st;
    if (stat(FileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) flags |= O_NONBLOCK;
#endif
    int fd;
    do {
        fd = ::open(FileName.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowFileError(FileName);
    return fd;
}

size_t ReadSome(int fd, void* buf, size_t len, const std::string& FileName) {
    for (;;) {
#ifndef _WIN32
        // A FIFO opened without a writer reports nothing until one has come (and its end
        // after that), so its data or end is waited for here, never in read().
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, StreamPollMs);
        if (ready < 0 && errno != EINTR) ThrowFileError(FileName);
        if (ready <= 0) {
            if (CancelRequested()) throw TFileError(FileName, Tr("stopped while waiting for data"));
            continue;
        }
#endif
        const ssize_t got = ::read(fd, buf, len);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR && errno != EAGAIN) ThrowFileError(FileName);
        if (CancelRequested()) throw TFileError(FileName, Tr("stopped while waiting for data"));
    }
}

TLineReader::TLineReader(const std::string& FileName, size_t limit)
    : name_(FileName), limit_(limit), buf_(new char[BlockSize]) {
    fd_ = OpenToRead(FileName);
}

TLineReader::~TLineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool TLineReader::Fill() {
    start_ = end_ = 0;
    if (eof_) return false;
    const size_t got = ReadSome(fd_, buf_.get(), BlockSize, name_);
    if (got == 0) {
        eof_ = true;
        return false;
    }
    end_ = got;
    return true;
}

bool TLineReader::Next(std::string_view& line) {
    carry_.clear();
    size_t total = 0;  // length of the line so far, including bytes beyond the limit
    bool any = false;  // a line has begun (even an empty last line without its end)
    for (;;) {
        if (start_ == end_ && !Fill()) break;
        if (first_) {
            // A byte-order mark some editors put in front of UTF-8 text is no part of the
            // first line.
            first_ = false;
            if (end_ - start_ >= 3 && std::memcmp(buf_.get() + start_, "\xEF\xBB\xBF", 3) == 0)
                start_ += 3;
            if (start_ == end_) continue;
        }
        if (skipLf_) {
            // The LF of a CR LF whose CR ended the previous line.
            skipLf_ = false;
            if (buf_[start_] == '\n' && ++start_ == end_) continue;
        }
        const char* p = buf_.get() + start_;
        size_t avail = end_ - start_;
        size_t len = 0;
        while (len < avail && p[len] != '\n' && p[len] != '\r') ++len;
        const bool ended = len < avail;
        if (ended) {
            // CR, LF and CR LF all end a line.
            size_t skip = 1;
            if (p[len] == '\r') {
                if (len + 1 < avail)
                    skip += p[len + 1] == '\n' ? 1 : 0;
                else
                    skipLf_ = true;
            }
            if (total == 0) {
                // The whole line lies in the block: hand it out in place.
                start_ += len + skip;
                line = std::string_view(p, len < limit_ ? len : limit_);
                return true;
            }
            start_ += len + skip;
        } else {
            start_ += len;
        }
        any = true;
        if (total < limit_) {
            size_t room = limit_ - total;
            carry_.append(p, len < room ? len : room);
        }
        total += len;
        if (ended) break;
    }
    if (!any) return false;
    line = carry_;
    return true;
}

char Utf8CharToCp1252(std::string_view s, size_t pos) {
    if (pos >= s.size()) return ' ';
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    if (c < 0x80 || len == 1 || pos + len > s.size() || !ValidUtf8(s.substr(pos, len)))
        return static_cast<char>(c);
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i)
        if (Cp1252High[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}

std::string Cp1252ToUtf8(unsigned char c) {
    std::string out;
    if (c >= 0x80 && c < 0xA0)
        AppendUtf8(out, Cp1252High[c - 0x80]);
    else
        AppendUtf8(out, c);
    return out;
}

std::string LineToUtf8(std::string_view line) {
    if (ValidUtf8(line)) return std::string(line);
    std::string out;
    out.reserve(line.size() * 2);
    for (char ch : line) {
        unsigned char c = static_cast<unsigned char>(ch);
        AppendUtf8(out, c >= 0x80 && c < 0xA0 ? Cp1252High[c - 0x80] : c);
    }
    return out;
}
