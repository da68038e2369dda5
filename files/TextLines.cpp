#include "files/TextLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/FileError.h"
#include "files/RawOpen.h"

namespace {

constexpr size_t BlockSize = 256 * 1024;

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

TLineReader::TLineReader(const std::string& FileName, size_t limit)
    : name_(FileName), limit_(limit), buf_(new char[BlockSize]) {
    do {
        fd_ = ::open(FileName.c_str(), RawReadFlags);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) ThrowFileError(FileName);
}

TLineReader::~TLineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool TLineReader::Fill() {
    start_ = end_ = 0;
    if (eof_) return false;
    ssize_t got;
    do {
        got = ::read(fd_, buf_.get(), BlockSize);
    } while (got < 0 && errno == EINTR);
    if (got < 0) ThrowFileError(name_);
    if (got == 0) {
        eof_ = true;
        return false;
    }
    end_ = static_cast<size_t>(got);
    return true;
}

bool TLineReader::Next(std::string_view& line) {
    carry_.clear();
    size_t total = 0;  // length of the line so far, including bytes beyond the limit
    bool any = false;  // a line has begun (even an empty last line without its end)
    for (;;) {
        if (start_ == end_ && !Fill()) break;
        const char* p = buf_.get() + start_;
        size_t avail = end_ - start_;
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
        size_t len = nl ? static_cast<size_t>(nl - p) : avail;
        if (nl && total == 0) {
            // The whole line lies in the block: hand it out in place.
            start_ += len + 1;
            if (len > 0 && p[len - 1] == '\r') --len;
            line = std::string_view(p, len < limit_ ? len : limit_);
            return true;
        }
        any = true;
        if (total < limit_) {
            size_t room = limit_ - total;
            carry_.append(p, len < room ? len : room);
        }
        total += len;
        start_ += nl ? len + 1 : len;
        if (nl) break;
    }
    if (!any) return false;
    // A CR before the line end belongs to the line end; it is kept only when it lies
    // beyond the limit anyway.
    if (total <= limit_ && !carry_.empty() && carry_.back() == '\r') carry_.pop_back();
    line = carry_;
    return true;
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
