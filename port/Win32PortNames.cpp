// Port numbers on Windows: number n is the system's own COMn, so there is no table.
#include "port/PortNames.h"
#include "port/Win32Line.h"

std::string PortDeviceName(int n) {
    return win32serial::ComDeviceName(n);
}

int PortNumberOfDevice(const std::string& path) {
    return win32serial::ComNumberOfName(path);
}

const std::vector<TPortRange>& PortTable() {
    static const std::vector<TPortRange> none;
    return none;
}
