// Port numbers on Windows: number n is the system's own COMn, so there is no table.
#include "port/PortDiscovery.h"
#include "port/PortNames.h"
#include "port/Win32Line.h"
#include "port/Win32Ports.h"

// Converts between port numbers and device names through the win32serial helpers, and copies what
// ListComPorts finds into TPortInfo records.
std::string PortDeviceName(int n) {
    return win32serial::ComDeviceName(n);
}

int PortNumberOfDevice(const std::string& path) {
    return win32serial::ComNumberOfName(path);
}

int PortNumberOfPath(const std::string& dev) {
    return win32serial::ComNumberOfName(dev);
}

// Static, so the returned reference stays valid after the call.
const std::vector<TPortRange>& PortTable() {
    static const std::vector<TPortRange> none;
    return none;
}

// The flag has no effect here: the entries of ListComPorts are all passed on, in their order.
std::vector<TPortInfo> PresentSerialPorts(bool) {
    std::vector<TPortInfo> ports;
    for (const win32serial::TComPortEntry& e : ListComPorts()) {
        TPortInfo p;
        p.device = e.device;
        p.name = "COM" + std::to_string(e.comNum);
        p.comNum = e.comNum;
        p.product = e.adapter;
        ports.push_back(p);
    }
    return ports;
}
