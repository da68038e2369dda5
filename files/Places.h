// What the platform says about the program's own folder. POSIX systems: PosixPlaces.cpp;
// Windows: Win32Places.cpp (which also define UserConfigHome of SettingsPlace.h).
#pragma once

#include <string>
#include <vector>

// Folder of the running program, with a trailing separator ("./" when it cannot be found).
std::string ProgramFolder();
// Whether a file can be created in `dir` (with its trailing separator).
bool FolderWritable(const std::string& dir);

// Where the programs look for their message catalogs: <program folder>/locale/ (the build's
// bin folder, the Windows zip), then <program folder>/../share/locale/ (an installed package).
inline std::vector<std::string> ProgramCatalogFolders() {
    const std::string bin = ProgramFolder();
    return {bin + "locale/", bin + "../share/locale/"};
}
