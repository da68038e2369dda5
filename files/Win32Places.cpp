#include <windows.h>

#include <cstdlib>

#include "files/Places.h"
#include "files/SettingsPlace.h"

std::string ProgramFolder() {
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return ".\\";
    std::string path(buf, n);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

// The folder's read-only attribute says nothing about the user's rights ("Program Files"
// has none set): try to create a file there.
bool FolderWritable(const std::string& dir) {
    const std::string probe = dir + "kolibra-write-test.tmp";
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// The roaming application data folder; the settings go into its "kolibra" subfolder.
std::string UserConfigHome() {
    const char* appData = std::getenv("APPDATA");
    return appData && *appData ? appData : std::string();
}
