// Port discovery against a fake device tree in a temporary folder, laid out as the kernel and
// udev lay out the real one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "port/PortDiscovery.h"

namespace fs = std::filesystem;

namespace {

class PortDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kolibra-ports-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        sys_ = root_ / "sys";
        dev_ = root_ / "dev";
        fs::create_directories(sys_ / "class" / "tty");
        fs::create_directories(dev_ / "pts");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void Attr(const fs::path& dir, const std::string& name, const std::string& value) {
        fs::create_directories(dir);
        std::ofstream(dir / name) << value << "\n";
    }
    // A relative link, as sysfs and udev make them.
    void Link(const fs::path& at, const fs::path& target) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(fs::relative(target, at.parent_path()), at);
    }
    void Bind(const fs::path& dir, const std::string& bus, const std::string& driver) {
        fs::path d = sys_ / "bus" / bus / "drivers" / driver;
        fs::create_directories(d);
        Link(dir / "driver", d);
    }
    void Node(const std::string& name) { std::ofstream(dev_ / name).put('\0'); }
    // /sys/class/tty/<name> with its device link.
    fs::path Tty(const std::string& name, const fs::path& device) {
        fs::path cls = sys_ / "class" / "tty" / name;
        fs::create_directories(device / "tty" / name);
        fs::create_directories(cls.parent_path());
        Link(cls, device / "tty" / name);
        Link(device / "tty" / name / "device", device);
        Node(name);
        return cls;
    }
    fs::path UsbDevice(const std::string& bus, const std::string& vid, const std::string& pid,
                       const std::string& mfr, const std::string& product,
                       const std::string& serial) {
        fs::path d = sys_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / bus;
        Attr(d, "idVendor", vid);
        Attr(d, "idProduct", pid);
        if (!mfr.empty()) Attr(d, "manufacturer", mfr);
        if (!product.empty()) Attr(d, "product", product);
        if (!serial.empty()) Attr(d, "serial", serial);
        Bind(d, "usb", "usb");
        return d;
    }

    fs::path root_, sys_, dev_;
};

const TPortInfo* Find(const std::vector<TPortInfo>& ports, const std::string& name) {
    for (const TPortInfo& p : ports)
        if (p.name == name) return &p;
    return nullptr;
}

TEST_F(PortDiscoveryTest, UsbAdaptersUartsAndTerminalsAreToldApart) {
    // An FTDI adapter: tty -> usb-serial port (ftdi_sio) -> interface -> USB device.
    fs::path ftdi = UsbDevice("1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    fs::path ftdiPort = ftdi / "1-2:1.0" / "ttyUSB0";
    Bind(ftdiPort, "usb-serial", "ftdi_sio");
    Tty("ttyUSB0", ftdiPort);
    fs::create_directories(dev_ / "serial" / "by-id");
    Link(dev_ / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         dev_ / "ttyUSB0");

    // A CDC-ACM device (an ST-LINK's virtual COM port): tty -> interface (cdc_acm).
    fs::path stlink = UsbDevice("1-3", "0483", "374b", "STMicroelectronics", "STM32 STLink", "");
    fs::path acmIf = stlink / "1-3:1.2";
    Bind(acmIf, "usb", "cdc_acm");
    Tty("ttyACM0", acmIf);

    // Two on-board UART slots: ttyS0 with a 16550A, ttyS1 probed empty. On kernels from 6.5
    // the serial core's "port" device sits between the tty and the UART's own driver.
    fs::path pnp = sys_ / "devices" / "pnp0" / "00:05";
    Bind(pnp, "pnp", "serial");
    fs::path s0 = pnp / "00:05:0" / "00:05:0.0";
    Bind(s0, "serial-base", "port");
    Attr(Tty("ttyS0", s0), "type", "4");
    fs::path platform = sys_ / "devices" / "platform" / "serial8250";
    Bind(platform, "platform", "serial8250");
    Attr(Tty("ttyS1", platform), "type", "0");

    // A virtual console (no device link) and two pseudo-terminals.
    fs::create_directories(sys_ / "devices" / "virtual" / "tty" / "tty1");
    Link(sys_ / "class" / "tty" / "tty1", sys_ / "devices" / "virtual" / "tty" / "tty1");
    Node("tty1");
    std::ofstream(dev_ / "pts" / "3").put('\0');
    std::ofstream(dev_ / "pts" / "ptmx").put('\0');

    std::vector<TPortInfo> ports = DiscoverPorts(sys_.string(), dev_.string());
    ASSERT_EQ(ports.size(), 3u);
    // Sorted by port number.
    EXPECT_EQ(ports[0].name, "ttyS0");
    EXPECT_EQ(ports[1].name, "ttyUSB0");
    EXPECT_EQ(ports[2].name, "ttyACM0");

    const TPortInfo& u = ports[1];
    EXPECT_EQ(u.device, (dev_ / "ttyUSB0").string());
    EXPECT_EQ(u.comNum, 33);
    EXPECT_EQ(u.driver, "ftdi_sio");
    EXPECT_TRUE(u.usb);
    EXPECT_EQ(u.vendorId, "0403");
    EXPECT_EQ(u.productId, "6001");
    EXPECT_EQ(u.manufacturer, "FTDI");
    EXPECT_EQ(u.serial, "A50285BI");
    EXPECT_EQ(
        u.byId,
        (dev_ / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string());
    EXPECT_EQ(u.ListText(), "COM 33  ttyUSB0  FT232R USB UART (A50285BI)");

    const TPortInfo& a = ports[2];
    EXPECT_EQ(a.comNum, 65);
    EXPECT_EQ(a.driver, "cdc_acm");
    EXPECT_EQ(a.vendorId, "0483");
    EXPECT_EQ(a.Adapter(), "STM32 STLink");
    EXPECT_TRUE(a.byId.empty());

    // The by-id links on their own: also one to a device that discovery leaves out (a
    // pseudo-terminal), not one whose device is gone.
    Link(dev_ / "serial" / "by-id" / "usb-Sim_Board-if00", dev_ / "pts" / "3");
    Link(dev_ / "serial" / "by-id" / "usb-Gone_Adapter-if00", dev_ / "ttyUSB7");
    const std::vector<TByIdLink> links = SerialByIdLinks(dev_.string());
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(
        links[0].link,
        (dev_ / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string());
    EXPECT_EQ(links[0].target, (dev_ / "ttyUSB0").string());
    EXPECT_EQ(links[1].link, (dev_ / "serial" / "by-id" / "usb-Sim_Board-if00").string());
    EXPECT_EQ(links[1].target, (dev_ / "pts" / "3").string());
    EXPECT_TRUE(SerialByIdLinks((root_ / "nowhere").string()).empty());

    const TPortInfo& s = ports[0];
    EXPECT_EQ(s.comNum, 1);
    EXPECT_EQ(s.driver, "serial");
    EXPECT_FALSE(s.usb);
    EXPECT_EQ(s.ListText(), "COM 1  ttyS0  UART (serial)");

    // Only the two USB devices count as adapters.
    std::vector<TPortInfo> usb = UsbSerialPorts(ports);
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[0].name, "ttyUSB0");

    // With `all` the pseudo-terminal comes too (ptmx is no terminal of its own).
    std::vector<TPortInfo> every = DiscoverPorts(sys_.string(), dev_.string(), true);
    ASSERT_EQ(every.size(), 4u);
    const TPortInfo* pty = Find(every, "pts/3");
    ASSERT_NE(pty, nullptr);
    EXPECT_EQ(pty->comNum, 103);
    EXPECT_EQ(pty->driver, "pty");
    EXPECT_EQ(pty->device, (dev_ / "pts" / "3").string());
    EXPECT_EQ(Find(every, "ttyS1"), nullptr);
    EXPECT_EQ(Find(every, "tty1"), nullptr);
}

TEST_F(PortDiscoveryTest, DevicesOutsideTheTableAndGoneNodes) {
    // A board's own UART outside the number table keeps its path; a tty whose /dev node is
    // gone (unplugged while listing) is not offered.
    fs::path amba = sys_ / "devices" / "platform" / "fe201000.serial";
    Bind(amba, "amba", "uart-pl011");
    Attr(Tty("ttyAMA0", amba), "type", "91");
    fs::path cp = UsbDevice("1-4", "10c4", "ea60", "Silicon Labs", "", "0001");
    fs::path cpPort = cp / "1-4:1.0" / "ttyUSB1";
    Bind(cpPort, "usb-serial", "cp210x");
    Tty("ttyUSB1", cpPort);
    fs::remove(dev_ / "ttyUSB1");

    std::vector<TPortInfo> ports = DiscoverPorts(sys_.string(), dev_.string());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].comNum, 0);
    EXPECT_EQ(ports[0].ListText(), (dev_ / "ttyAMA0").string() + "  ttyAMA0  UART (uart-pl011)");

    // Back again: a product without a name is shown by its maker.
    std::ofstream(dev_ / "ttyUSB1").put('\0');
    ports = DiscoverPorts(sys_.string(), dev_.string());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].ListText(), "COM 34  ttyUSB1  Silicon Labs (0001)");
}

TEST_F(PortDiscoveryTest, MissingTreeListsNothing) {
    EXPECT_TRUE(
        DiscoverPorts((root_ / "nothing").string(), (root_ / "none").string(), true).empty());
}

}  // namespace
