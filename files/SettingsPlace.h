// Where the programs keep default.cfp and read targets.cfi from.
#pragma once

#include <string>

struct TSettingsPlace {
    std::string folder;   // folder of default.cfp, with a trailing '/'
    std::string catalog;  // full path of targets.cfi to read (may not exist)
};

// programDir and dataDir end in '/'. dataDir is the installed data folder (share/kolibra/)
// of a program that runs from an installed tree, empty otherwise.
// - Installed: settings in the user's configuration folder (configHome + "/kolibra/"); the
//   catalog from there when the user has one, else the installed one from dataDir.
// - Not installed: beside the program when its folder can be written; otherwise in the user's
//   configuration folder, with the catalog from there or else from beside the program.
// Without a configuration home (no $XDG_CONFIG_HOME, no $HOME) everything stays beside the
// program.
TSettingsPlace ChooseSettingsPlace(const std::string& programDir, bool programDirWritable,
                                   const std::string& configHome,
                                   const std::string& dataDir = std::string());

// The user's configuration home: $XDG_CONFIG_HOME, else $HOME/.config; on Windows
// %APPDATA%. Empty when the environment names none.
std::string UserConfigHome();

// The installed data folder that belongs to a program in programDir (the installed share/
// kolibra/ folder, found relative to the installed bin/ folder), when that folder exists;
// empty for a program that runs from a build tree or a folder of its own.
std::string InstalledDataDir(const std::string& programDir);

// ChooseSettingsPlace for the program in programDir, with the facts taken from the file
// system and the environment.
TSettingsPlace FindSettingsPlace(const std::string& programDir);
