#include "files/SafeFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "files/FileError.h"
#include "port/Lang.h"

std::string TempBeside(const std::string& path) {
    const std::filesystem::path p(path);
    const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : ".";
    auto seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06X", static_cast<unsigned>(seed >> 40));
        const std::string name = (dir / ("." + p.filename().string() + "." + suffix)).string();
        std::error_code ec;
        if (std::filesystem::exists(name, ec)) continue;
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) throw TFileError(path, std::strerror(errno));
        std::fclose(f);
        return name;
    }
    throw TFileError(path, Tr("no free name for a temporary file beside it"));
}

bool IsSpecialFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    return std::filesystem::exists(st) && !std::filesystem::is_regular_file(st);
}

std::string ReplaceTarget(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself; status would follow it and never report one.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
        if (!ec) return real.string();
    }
    return path;
}

std::string MoveOver(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec ? ec.message() : std::string();
}

void WriteFileSafely(const std::string& path, const uint8_t* data, size_t len) {
    const bool special = IsSpecialFile(path);
    const std::string target = special ? path : ReplaceTarget(path);
    // Made beside the resolved target, not beside the link, because a rename cannot cross file
    // systems.
    const std::string tmp = special ? path : TempBeside(target);
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    // The reason arrives as a finished string, before fclose and remove can change errno.
    auto fail = [&](const std::string& why) {
        if (f) std::fclose(f);
        if (!special) std::remove(tmp.c_str());
        throw TFileError(path, why);
    };
    if (!f) fail(std::strerror(errno));
    if (len > 0 && std::fwrite(data, 1, len, f) != len) fail(std::strerror(errno));
    if (std::fflush(f) != 0) fail(std::strerror(errno));
    const int closed = std::fclose(f);
    // fclose ends the stream even when it fails, so fail must not close it again.
    f = nullptr;
    if (closed != 0) fail(std::strerror(errno));
    if (!special) {
        const std::string why = MoveOver(tmp, target);
        if (!why.empty()) fail(why);
    }
}
