#include "files/SettingsPlace.h"

#include <filesystem>

#include "files/Places.h"

namespace fs = std::filesystem;

// Path from the installed bin/ folder to the installed data folder; the build derives it from
// the install directories (GNUInstallDirs), "../share/kolibra" with the usual layout.
#ifndef KOLIBRA_DATA_FROM_BIN
#define KOLIBRA_DATA_FROM_BIN "../share/kolibra"
#endif

namespace {

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A folder name ends in a separator: '/', or on Windows also '\'.
std::string WithSlash(std::string dir) {
#if defined(_WIN32)
    if (!dir.empty() && dir.back() == '\\') return dir;
#endif
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

TSettingsPlace ChooseSettingsPlace(const std::string& programDir, bool programDirWritable,
                                   const std::string& configHome, const std::string& dataDir) {
    const bool installed = !dataDir.empty();
    if (configHome.empty() || (!installed && programDirWritable))
        return {programDir, programDir + "targets.cfi"};
    const std::string folder = WithSlash(configHome) + "kolibra/";
    const std::string own = folder + "targets.cfi";
    if (FileExists(own)) return {folder, own};
    return {folder, (installed ? dataDir : programDir) + "targets.cfi"};
}

std::string InstalledDataDir(const std::string& programDir) {
    if (programDir.empty()) return {};
    std::error_code ec;
    const fs::path data = fs::path(programDir) / KOLIBRA_DATA_FROM_BIN;
    if (!fs::is_directory(data, ec)) return {};
    return WithSlash(data.lexically_normal().string());
}

TSettingsPlace FindSettingsPlace(const std::string& programDir) {
    const std::string dir = WithSlash(programDir);
    return ChooseSettingsPlace(dir, FolderWritable(dir), UserConfigHome(), InstalledDataDir(dir));
}
