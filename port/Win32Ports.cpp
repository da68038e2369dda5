// Port discovery on Windows through the SetupAPI device list of the "Ports" class.
#include "port/Win32Ports.h"

// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <string>

namespace {

// Finds the COM ports in two stages. DeviceManagerPorts walks the present devices of the Ports
// class and pairs each friendly name with the PortName value from the device's registry key;
// ComPortsFromDevices then turns these pairs into entries. Only when that gives no entry are ports
// probed by opening them.
std::string RegistryString(HKEY key, const char* value) {
    char buf[256];
    DWORD type = 0;
    DWORD size = sizeof(buf) - 1;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    // Registry strings may lack their terminator, so one is set behind the bytes read; the size
    // passed in leaves room for it.
    buf[std::min<DWORD>(size, sizeof(buf) - 1)] = 0;
    return buf;
}

std::string FriendlyName(HDEVINFO set, SP_DEVINFO_DATA& info) {
    char buf[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, &type,
                                           reinterpret_cast<BYTE*>(buf), sizeof(buf) - 1,
                                           nullptr) ||
        type != REG_SZ)
        return {};
    buf[sizeof(buf) - 1] = 0;
    return buf;
}

std::vector<win32serial::TDeviceEntry> DeviceManagerPorts() {
    std::vector<win32serial::TDeviceEntry> devices;
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA info{};
    // SetupDiEnumDeviceInfo fails unless cbSize is set beforehand.
    info.cbSize = sizeof(info);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        win32serial::TDeviceEntry d;
        d.friendlyName = FriendlyName(set, info);
        HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // A device whose key does not open is still listed, with an empty portName.
        if (key != INVALID_HANDLE_VALUE) {
            d.portName = RegistryString(key, "PortName");
            RegCloseKey(key);
        }
        devices.push_back(d);
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

// Share mode 0 asks for exclusive access, so a port held elsewhere counts as not opening. The
// handle is closed at once; nothing is sent.
bool Opens(const std::string& device) {
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace

std::vector<win32serial::TComPortEntry> ListComPorts() {
    std::vector<win32serial::TComPortEntry> list =
        win32serial::ComPortsFromDevices(DeviceManagerPorts());
    if (list.empty()) list = win32serial::ProbeComPorts(Opens);
    return list;
}
