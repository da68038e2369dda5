// The fixed mapping of port numbers to device paths on this platform.
#pragma once

#include <string>
#include <vector>

// Device path for port number n; empty when n maps to nothing.
std::string PortDeviceName(int n);
// The port number whose device is `path` (after resolving symlinks); 0 when none.
int PortNumberOfDevice(const std::string& path);
// The same for the path as written, without looking at the file system.
int PortNumberOfPath(const std::string& dev);

struct TPortRange {
    int first, last;     // port numbers
    const char* prefix;  // device prefix; number n maps to prefix + (n - first + offset)
    int offset;
};
// The table behind the mapping, for the README and `kolibra-cli ports`.
const std::vector<TPortRange>& PortTable();
