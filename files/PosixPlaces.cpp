/*
 * Finds the program's folder, tests a folder for write access and picks the user's settings home;
 * failed lookups give a fallback value.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "files/Places.h"
#include "files/SettingsPlace.h"

std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    std::string dir = exe.parent_path().string();
    // parent_path() drops the slash: "/opt/k/bin/app" gives "/opt/k/bin", then "/opt/k/bin/".
    return dir.empty() || dir.back() != '/' ? dir + "/" : dir;
}

bool FolderWritable(const std::string& dir) {
    return ::access(dir.c_str(), W_OK) == 0;
}

std::string UserConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config";
    return {};
}
