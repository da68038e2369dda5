#include "port/PortDiscovery.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "port/Lang.h"
#include "port/PortNames.h"

namespace fs = std::filesystem;

namespace {

// Longest attribute text kept (USB string descriptors hold at most 126 characters).
constexpr size_t AttrMaxLen = 256;
// The kernel's PORT_UNKNOWN in a UART slot's "type" attribute: no UART answered there.
constexpr const char* NoUartType = "0";

// First line of a sysfs attribute, without trailing blanks; empty when it cannot be read.
std::string ReadAttr(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    if (!in || !std::getline(in, s)) return {};
    if (s.size() > AttrMaxLen) s.resize(AttrMaxLen);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    return s;
}

// The driver bound to a device folder (the name its "driver" link points to); empty when none.
// The serial core's own "port" and "ctrl" drivers (serial-base, kernels from 6.5) sit between
// a UART and the driver that found it; they are skipped.
std::string BoundDriver(const fs::path& dir) {
    std::error_code ec;
    fs::path target = fs::read_symlink(dir / "driver", ec);
    if (ec) return {};
    if (target.generic_string().find("/serial-base/") != std::string::npos) return {};
    return target.filename().string();
}

bool IsUnder(const fs::path& p, const fs::path& root) {
    auto r = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r.first == root.end();
}

// Fills driver and USB facts by walking from the tty's device folder up to the USB device
// (the folder holding idVendor and idProduct).
void ReadHardware(const fs::path& device, const fs::path& sysRoot, TPortInfo& info) {
    for (fs::path p = device; IsUnder(p, sysRoot) && p != sysRoot; p = p.parent_path()) {
        if (info.driver.empty()) info.driver = BoundDriver(p);
        if (fs::exists(p / "idVendor") && fs::exists(p / "idProduct")) {
            info.usb = true;
            info.vendorId = ReadAttr(p / "idVendor");
            info.productId = ReadAttr(p / "idProduct");
            info.manufacturer = ReadAttr(p / "manufacturer");
            info.product = ReadAttr(p / "product");
            info.serial = ReadAttr(p / "serial");
            return;
        }
        if (p == p.parent_path()) return;
    }
}

// udev's stable names: each link in <dev>/serial/by-id that points at `device`.
void FindByIdLinks(const fs::path& devRoot, std::vector<TPortInfo>& ports) {
    for (const TByIdLink& l : SerialByIdLinks(devRoot.string()))
        for (TPortInfo& p : ports)
            if (p.byId.empty() && fs::path(p.device).lexically_normal() == fs::path(l.target))
                p.byId = l.link;
}

bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string TPortInfo::Adapter() const {
    if (usb) {
        std::string s = !product.empty()        ? product
                        : !manufacturer.empty() ? manufacturer
                                                : "USB " + vendorId + ":" + productId;
        if (!serial.empty()) s += " (" + serial + ")";
        return s;
    }
    if (driver == "pty") return Tr("pseudo-terminal");
    // Windows: the device manager's name.
    if (!product.empty()) return product;
    return driver.empty() ? "UART" : "UART (" + driver + ")";
}

std::string TPortInfo::ListText() const {
    std::string head = comNum > 0 ? "COM " + std::to_string(comNum) : device;
    return head + "  " + name + "  " + Adapter();
}

std::vector<TPortInfo> DiscoverPorts(const std::string& sysRootText, const std::string& devRootText,
                                     bool all) {
    std::vector<TPortInfo> ports;
    std::error_code ec;
    const fs::path sysRoot = fs::weakly_canonical(sysRootText, ec);
    const fs::path devRoot = fs::path(devRootText).lexically_normal();
    const std::string devPrefix = devRoot.string() + (devRoot.string().ends_with('/') ? "" : "/");

    const fs::path classDir = fs::path(sysRoot) / "class" / "tty";
    for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Terminals without hardware (virtual consoles, /dev/tty, ptmx) have no device link.
        std::error_code cec;
        const fs::path device = fs::canonical(it->path() / "device", cec);
        if (cec) continue;
        // A UART slot that the kernel probed and found empty.
        if (fs::exists(it->path() / "type") && ReadAttr(it->path() / "type") == NoUartType)
            continue;
        if (!fs::exists(devPrefix + name)) continue;
        TPortInfo info;
        info.name = name;
        info.device = devPrefix + name;
        info.comNum = PortNumberOfPath("/dev/" + name);
        ReadHardware(device, sysRoot, info);
        ports.push_back(std::move(info));
    }

    if (all) {
        const fs::path pts = devRoot / "pts";
        for (fs::directory_iterator it(pts, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            if (!AllDigits(n)) continue;
            TPortInfo info;
            info.name = "pts/" + n;
            info.device = devPrefix + info.name;
            info.comNum = PortNumberOfPath("/dev/" + info.name);
            info.driver = "pty";
            ports.push_back(std::move(info));
        }
    }

    FindByIdLinks(devRoot, ports);
    std::sort(ports.begin(), ports.end(), [](const TPortInfo& a, const TPortInfo& b) {
        if ((a.comNum > 0) != (b.comNum > 0)) return a.comNum > 0;
        if (a.comNum != b.comNum) return a.comNum < b.comNum;
        if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
        return a.name < b.name;
    });
    return ports;
}

std::vector<TByIdLink> SerialByIdLinks(const std::string& devRoot) {
    std::vector<TByIdLink> links;
    std::error_code ec;
    const fs::path dir = fs::path(devRoot).lexically_normal() / "serial" / "by-id";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        fs::path target = fs::read_symlink(it->path(), lec);
        if (lec) continue;
        if (target.is_relative()) target = dir / target;
        target = target.lexically_normal();
        if (!fs::exists(target, lec)) continue;
        links.push_back({it->path().string(), target.string()});
    }
    std::sort(links.begin(), links.end(),
              [](const TByIdLink& a, const TByIdLink& b) { return a.link < b.link; });
    return links;
}

std::vector<TPortInfo> UsbSerialPorts(const std::vector<TPortInfo>& ports) {
    std::vector<TPortInfo> usb;
    for (const TPortInfo& p : ports)
        if (p.usb && !p.driver.empty()) usb.push_back(p);
    return usb;
}
