// What the platform says about the program's own folder. POSIX systems: PosixPlaces.cpp;
// Windows: Win32Places.cpp (which also define UserConfigHome of SettingsPlace.h).
#pragma once

#include <string>

// Folder of the running program, with a trailing separator ("./" when it cannot be found).
std::string ProgramFolder();
// Whether a file can be created in `dir` (with its trailing separator).
bool FolderWritable(const std::string& dir);
