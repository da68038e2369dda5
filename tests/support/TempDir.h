// A fresh temporary folder for one test, on every platform (mkdtemp is POSIX only).
#pragma once

#include <filesystem>
#include <random>
#include <string>

// Creates temp/<prefix>XXXXXXXX with a random suffix; empty path when that fails.
inline std::filesystem::path MakeTempDir(const std::string& prefix) {
    static std::mt19937_64 rng{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
        std::filesystem::path p = base / (prefix + suffix);
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) return p;
    }
    return {};
}
