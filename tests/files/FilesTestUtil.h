// Helpers for the settings and image file tests: a temporary folder per test, file
// writing and reading, and running external programs.
#pragma once

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/Inifile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// Fixture: fresh globals and a temporary folder that is removed afterwards.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGlobals();
        dir_ = MakeTempDir("kolibra-files-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::string Write(const std::string& name, const std::string& content) const {
        std::string p = Path(name);
        std::ofstream f(p, std::ios::binary);
        f << content;
        EXPECT_TRUE(f.good()) << p;
        return p;
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& content) const {
        return Write(name, std::string(content.begin(), content.end()));
    }

    fs::path dir_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command; returns its exit status (-1 when it did not exit normally).
inline int Shell(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
#if defined(_WIN32)
    return rc;
#else
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
}

// Intel HEX record with the right checksum: byte count, 16-bit offset, type, data.
inline std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                              static_cast<uint8_t>(offset), type};
    b.insert(b.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
    b.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string s = ":";
    char hex[3];
    for (uint8_t x : b) {
        std::snprintf(hex, sizeof hex, "%02X", x);
        s += hex;
    }
    return s;
}

// S-record of type 1, 2 or 3 with the right checksum.
inline std::string SRecord(int type, uint32_t addr, const std::vector<uint8_t>& data) {
    int alen = type + 1;
    std::vector<uint8_t> b = {static_cast<uint8_t>(alen + data.size() + 1)};
    for (int i = alen - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(addr >> (8 * i)));
    b.insert(b.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
    b.push_back(static_cast<uint8_t>(0xFF - sum));
    std::string s = "S" + std::to_string(type);
    char hex[3];
    for (uint8_t x : b) {
        std::snprintf(hex, sizeof hex, "%02X", x);
        s += hex;
    }
    return s;
}

// True when ImageBuf holds 0xFF everywhere except the given bytes at `offset`.
inline ::testing::AssertionResult ImageIs(uint32_t offset, const std::vector<uint8_t>& bytes) {
    for (uint32_t i = 0; i < BufSize; ++i) {
        uint8_t want = i >= offset && i - offset < bytes.size() ? bytes[i - offset] : 0xFF;
        if (ImageBuf[i] != want) {
            char text[64];
            std::snprintf(text, sizeof text, "ImageBuf[0x%X] = 0x%02X, expected 0x%02X", i,
                          ImageBuf[i], want);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}
