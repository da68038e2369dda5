// Which serial devices are present on this machine, and what is behind each: read from the
// kernel's device tree (sysfs) and the /dev folder. The folders are arguments, so tests hand
// in a fake tree.
#pragma once

#include <string>
#include <vector>

struct TPortInfo {
    std::string device;        // "/dev/ttyUSB0", as the system names it (under the /dev root)
    std::string name;          // "ttyUSB0", "pts/5"
    int comNum = 0;            // number in the port table; 0 when the table has none
    std::string driver;        // "ftdi_sio", "cp210x", "cdc_acm", "serial8250", "pty"
    bool usb = false;          // a USB device is behind it
    std::string vendorId;      // "0403" (USB only, as the kernel writes it)
    std::string productId;     // "6001"
    std::string manufacturer;  // "FTDI"
    std::string product;       // "FT232R USB UART"
    std::string serial;        // "A50285BI"
    std::string byId;          // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"

    // What the user knows the device by: "FT232R USB UART (A50285BI)", "on-board UART
    // (serial8250)", "pseudo-terminal".
    std::string Adapter() const;
    // One line for a list: "COM 33  ttyUSB0  FT232R USB UART (A50285BI)".
    std::string ListText() const;
};

// The serial devices present, sorted by port number (devices outside the table last, by
// name). Consoles and other terminals without hardware are left out; an on-board UART slot
// is listed only when the kernel found a UART there; pseudo-terminals only with `all`.
std::vector<TPortInfo> DiscoverPorts(const std::string& sysRoot = "/sys",
                                     const std::string& devRoot = "/dev", bool all = false);

// The serial ports present on this platform, as DiscoverPorts lists them: on Linux from
// /sys and /dev; on Windows the device manager's COM ports (there without driver or USB
// details, and never a pseudo-terminal).
std::vector<TPortInfo> PresentSerialPorts(bool all = false);

// A stable name udev made for a serial device: a link in <dev>/serial/by-id and the device it
// points at (resolved, under the /dev root).
struct TByIdLink {
    std::string link;    // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
    std::string target;  // "/dev/ttyUSB0"
};

// The links in <dev>/serial/by-id whose device exists, by name; empty where there is no such
// folder (no udev, Windows).
std::vector<TByIdLink> SerialByIdLinks(const std::string& devRoot = "/dev");

// The present USB-serial adapters (driver bound, a USB device behind it).
std::vector<TPortInfo> UsbSerialPorts(const std::vector<TPortInfo>& ports);
