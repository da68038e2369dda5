#include "port/PortNames.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "port/PortDiscovery.h"

// Port numbers of the settings map to Linux devices through one fixed table. The gap 97-99
// keeps the pseudo-terminals at round numbers (COM 100 is /dev/pts/0).
const std::vector<TPortRange>& PortTable() {
    static const std::vector<TPortRange> table = {
        {1, 32, "/dev/ttyS", 0},
        {33, 64, "/dev/ttyUSB", 0},
        {65, 96, "/dev/ttyACM", 0},
        {100, 999, "/dev/pts/", 0},
    };
    return table;
}

std::string PortDeviceName(int n) {
    for (const TPortRange& r : PortTable())
        if (n >= r.first && n <= r.last) return r.prefix + std::to_string(n - r.first + r.offset);
    return {};
}

int PortNumberOfDevice(const std::string& path) {
    std::string dev = path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) dev = resolved;
    return PortNumberOfPath(dev);
}

int PortNumberOfPath(const std::string& dev) {
    for (const TPortRange& r : PortTable()) {
        size_t plen = std::strlen(r.prefix);
        if (dev.size() <= plen || dev.compare(0, plen, r.prefix) != 0) continue;
        std::string digits = dev.substr(plen);
        // Plain decimal without leading zeros ("ttyS01" is not ttyS1), at most three digits.
        if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) continue;
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        int n = std::atoi(digits.c_str()) - r.offset + r.first;
        if (n >= r.first && n <= r.last) return n;
    }
    return 0;
}

std::vector<TPortInfo> PresentSerialPorts(bool all) {
    return DiscoverPorts("/sys", "/dev", all);
}
