// The configuration file (.cfp): Ini read from it and written to it.
#pragma once

#include <string>
#include <vector>

// Values that are out of range (a flash length of 0, beyond the buffers or no number, a
// negative number, an erase mode above 3) are replaced as the comments in LoadConfig say; each
// adds a line to `warnings` naming the file, the line and the value used instead.
bool LoadConfig(const std::string& FileName, std::vector<std::string>* warnings = nullptr);
void SaveConfig(const std::string& FileName);
