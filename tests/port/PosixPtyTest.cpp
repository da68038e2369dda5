// TComPort on the POSIX backend against a real pseudo-terminal: the test holds the master
// side, the port opens the slave by its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "port/PortNames.h"
#include "port/PosixTermios2.h"

namespace {

struct TPty {
    int master = -1;
    std::string slave;

    TPty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
    }
    ~TPty() { CloseMaster(); }
    void CloseMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
    void Send(const std::vector<uint8_t>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    // What the port sent, collected until `count` bytes or two seconds without more.
    std::vector<uint8_t> Receive(size_t count) const {
        std::vector<uint8_t> got;
        while (got.size() < count) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            uint8_t buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // The slave's settings as the kernel holds them (a master reports its slave's).
    termios SlaveTermios() const {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
};

std::vector<uint8_t> AllByteValues(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

class PosixPtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(pty.master, 0);
        ASSERT_FALSE(pty.slave.empty());
        port.SetDevicePath(pty.slave);
    }
    // Reads `count` bytes through InCount/Read the way the protocol does, waiting for input
    // in between; records the largest refill seen.
    std::vector<uint8_t> ReadThroughPort(size_t count, int& maxInPtr) {
        std::vector<uint8_t> got;
        maxInPtr = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            if (port.InCount() == 0 && !port.WaitForInput(200)) continue;
            while (port.InCount() > 0 && got.size() < count) {
                got.push_back(port.ReadB());
                maxInPtr = std::max(maxInPtr, port.InPtr());
                EXPECT_LE(port.OutPtr(), port.InPtr());
            }
        }
        return got;
    }

    TPty pty;
    TComPort port;
};

TEST_F(PosixPtyTest, OpensClosesAndReopensBySlavePath) {
    EXPECT_EQ(port.DeviceName(), pty.slave);
    EXPECT_TRUE(port.Open());
    EXPECT_TRUE(port.Opened());
    EXPECT_EQ(port.Baud(), 9600);
    port.Close();
    EXPECT_FALSE(port.Opened());
    // The terminal's exclusive mode ended with the port (it would keep every other user but
    // root out of the pseudo-terminal for as long as its master lives).
    int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int exclusive = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(fd);
    // Closing gives the terminal back: it opens again, also after Open on an open port.
    EXPECT_TRUE(port.Open());
    EXPECT_TRUE(port.Open());
    EXPECT_TRUE(port.Opened());
}

TEST_F(PosixPtyTest, RefusesDevicesThatAreNoTerminalAndSaysWhy) {
    TComPort other;
    other.SetDevicePath("/nonexistent/ttyS0");
    EXPECT_FALSE(other.Open());
    EXPECT_FALSE(other.Opened());
    EXPECT_EQ(other.OpenError().fault, TPortFault::Missing);
    EXPECT_EQ(other.OpenError().text, "no such device");
    other.SetDevicePath("/dev/null");
    EXPECT_FALSE(other.Open());
    EXPECT_FALSE(other.Opened());
    EXPECT_EQ(other.OpenError().fault, TPortFault::NotSerial);
    EXPECT_EQ(other.OpenError().text, "not a serial port");
    // A port number without a device in the table.
    TComPort none;
    none.SetPort(97);
    EXPECT_FALSE(none.Open());
    EXPECT_EQ(none.OpenError().fault, TPortFault::Missing);
    // A clean open forgets the last reason.
    other.SetDevicePath(pty.slave);
    EXPECT_TRUE(other.Open());
    EXPECT_EQ(other.OpenError().fault, TPortFault::None);
}

TEST_F(PosixPtyTest, PortWithoutPermissionSaysSo) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens every device";
    ASSERT_EQ(chmod(pty.slave.c_str(), 0), 0);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.OpenError().fault, TPortFault::NoPermission);
    EXPECT_EQ(port.OpenError().text, "permission denied");
}

TEST_F(PosixPtyTest, SecondOpenOfAPortInUseFails) {
    ASSERT_TRUE(port.Open());
    TComPort second;
    second.SetDevicePath(pty.slave);
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.Opened());
    EXPECT_EQ(second.OpenError().fault, TPortFault::InUse);
    EXPECT_EQ(second.OpenError().text, "in use by another program");
    // Through a symlink it is still the same port.
    auto link =
        std::filesystem::temp_directory_path() / ("kolibra-pty-link-" + std::to_string(getpid()));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(pty.slave, link);
    second.SetDevicePath(link.string());
    EXPECT_FALSE(second.Open());
    // Once the first program lets go, the port is free.
    port.Close();
    EXPECT_TRUE(second.Open());
    EXPECT_FALSE(port.Open());
    second.Close();
    std::filesystem::remove(link);
}

TEST_F(PosixPtyTest, AcceptsLineSettingsAndAppliesThemRaw) {
    struct Case {
        int baud, parity, stopbits;
    };
    // 250000 and 1000000 are no standard termios rates; parity is dropped by the kernel on a
    // pseudo-terminal, which must not count as refused.
    const Case cases[] = {{9600, 0, 2},  {115200, 2, 2},  {250000, 2, 0}, {57600, 1, 0},
                          {28800, 3, 2}, {1000000, 4, 0}, {19200, 0, 0}};
    ASSERT_TRUE(port.Open());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.baud << " parity " << c.parity << " stop " << c.stopbits);
        port.Close();
        port.SetBaud(c.baud);
        port.SetParity(c.parity);
        port.SetStopbits(c.stopbits);
        EXPECT_TRUE(port.Open());
        EXPECT_TRUE(port.DcbValid());
        EXPECT_EQ(port.Baud(), c.baud);
        posixserial::TTermLine line;
        ASSERT_TRUE(posixserial::GetLine(pty.master, line));
        EXPECT_EQ(line.baud, static_cast<uint32_t>(c.baud));
        EXPECT_EQ(line.twoStop, c.stopbits == 2);
        termios t = pty.SlaveTermios();
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP));
        EXPECT_FALSE(t.c_oflag & OPOST);
    }
}

TEST_F(PosixPtyTest, EveryByteValuePassesUnchangedBothWays) {
    ASSERT_TRUE(port.Open());
    // CR, LF, ^C, ^S, ^Q, ^D, DEL and 0x00: nothing may be translated, eaten or echoed.
    std::vector<uint8_t> out = AllByteValues(3000);
    EXPECT_EQ(port.WritePB(out.data(), static_cast<uint32_t>(out.size())), out.size());
    EXPECT_EQ(pty.Receive(out.size()), out);

    std::vector<uint8_t> in = AllByteValues(1000);
    std::reverse(in.begin(), in.end());
    pty.Send(in);
    int maxInPtr = 0;
    EXPECT_EQ(ReadThroughPort(in.size(), maxInPtr), in);
    // Nothing came back to the master side (no echo).
    pollfd p{pty.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);
}

TEST_F(PosixPtyTest, TwentyThousandBytesComeThroughTheRefillBuffer) {
    ASSERT_TRUE(port.Open());
    std::vector<uint8_t> data = AllByteValues(20000);
    std::thread writer([&] { pty.Send(data); });
    int maxInPtr = 0;
    std::vector<uint8_t> got = ReadThroughPort(data.size(), maxInPtr);
    writer.join();
    EXPECT_EQ(got, data);
    // Each refill took everything queued at once (many bytes), never beyond 16383.
    EXPECT_GT(maxInPtr, 1);
    EXPECT_LE(maxInPtr, TComPort::RxRefillMax);
    EXPECT_EQ(port.InCount(), 0);
}

TEST_F(PosixPtyTest, FlushDiscardsPendingInput) {
    ASSERT_TRUE(port.Open());
    pty.Send(AllByteValues(500));
    ASSERT_TRUE(port.WaitForInput(2000));
    port.ReadB();  // part in the receive buffer, the rest still queued in the driver
    ASSERT_GT(port.InCount(), 0);
    port.Flush();
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_EQ(port.InPtr(), 0);
    EXPECT_EQ(port.OutPtr(), 0);
    EXPECT_FALSE(port.WaitForInput(50));
    // The port carries on normally afterwards.
    pty.Send({0x79});
    ASSERT_TRUE(port.WaitForInput(2000));
    EXPECT_EQ(port.ReadB(), 0x79);
}

TEST_F(PosixPtyTest, ModemLinesFailHarmlesslyOnAPseudoTerminal) {
    ASSERT_TRUE(port.Open());
    EXPECT_FALSE(port.Backend().SetDTR(true));
    EXPECT_FALSE(port.Backend().SetDTR(false));
    EXPECT_FALSE(port.Backend().SetRTS(true));
    EXPECT_FALSE(port.Backend().SetRTS(false));
    port.AssignDTR(true);
    port.AssignRTS(false);
    EXPECT_TRUE(port.Opened());
    EXPECT_EQ(port.Write("ok"), 2u);
    EXPECT_EQ(pty.Receive(2), (std::vector<uint8_t>{'o', 'k'}));
    port.Close();
    EXPECT_FALSE(port.Backend().SetDTR(true));
}

TEST_F(PosixPtyTest, WaitOnASilentLineLastsItsTimeAndAHungUpOneEndsAtOnce) {
    ASSERT_TRUE(port.Open());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.WaitForInput(100));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(95));
    EXPECT_FALSE(port.Gone());
    // With the master gone the device is gone, as an unplugged adapter: the wait ends at once
    // and says so, and every later one too.
    pty.CloseMaster();
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.WaitForInput(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_TRUE(port.Gone());
    EXPECT_FALSE(port.WaitForInput(5000));
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_EQ(port.Read(), 0);
    // Nothing takes the bytes any more: the write reports none written.
    EXPECT_EQ(port.Write("lost"), 0u);
}

// A wait for N bytes wakes once they are all there (VMIN), not at the first of them; a cancel
// request ends it at once.
TEST_F(PosixPtyTest, WaitForBytesEndsWhenAllAreThereOrACancelComes) {
    ASSERT_TRUE(port.Open());
    std::thread sender([this] {
        pty.Send({1, 2, 3, 4, 5});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pty.Send({6, 7, 8, 9, 10});
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.WaitForInput(3000, 10));
    const auto took = std::chrono::steady_clock::now() - t0;
    sender.join();
    EXPECT_EQ(port.InCount(), 10);
    EXPECT_GE(took, std::chrono::milliseconds(140));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    uint8_t buf[16];
    EXPECT_EQ(port.ReadAvailable(buf, 16), 10);

    ClearCancel();
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RequestCancel();
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.WaitForInput(5000));
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    ClearCancel();
    // A request that was raised before the wait does not end it early over and over.
    RequestCancel();
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.WaitForInput(100));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(95));
    ClearCancel();
}

TEST_F(PosixPtyTest, WriteThatNobodyTakesGivesUpInsteadOfHanging) {
    ASSERT_TRUE(port.Open());
    // The master never reads: the terminal's buffers fill up and stay full.
    std::vector<uint8_t> big(1 << 20, 0x55);
    uint32_t n = port.WritePB(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size());
    // What was reported written did arrive.
    std::vector<uint8_t> got = pty.Receive(n);
    EXPECT_EQ(got.size(), n);
}

TEST(PortNamesTest, PortNumbersMapThroughTheFixedTable) {
    const std::pair<int, const char*> cases[] = {{1, "/dev/ttyS0"},
                                                 {9, "/dev/ttyS8"},
                                                 {10, "/dev/ttyS9"},
                                                 {32, "/dev/ttyS31"},
                                                 {33, "/dev/ttyUSB0"},
                                                 {64, "/dev/ttyUSB31"},
                                                 {65, "/dev/ttyACM0"},
                                                 {96, "/dev/ttyACM31"},
                                                 {97, ""},
                                                 {99, ""},
                                                 {100, "/dev/pts/0"},
                                                 {105, "/dev/pts/5"},
                                                 {999, "/dev/pts/899"},
                                                 {1000, ""},
                                                 {0, ""},
                                                 {-1, ""}};
    for (auto [n, dev] : cases) EXPECT_EQ(PortDeviceName(n), dev) << n;
    for (int n = 1; n <= 999; ++n) {
        std::string dev = PortDeviceName(n);
        if (!dev.empty()) {
            EXPECT_EQ(PortNumberOfDevice(dev), n) << dev;
        }
    }
}

TEST(PortNamesTest, DevicePathsMapBackToPortNumbers) {
    const std::pair<const char*, int> cases[] = {
        {"/dev/ttyS01", 0},   {"/dev/ttyS", 0},    {"/dev/ttyS32", 0}, {"/dev/ttyUSB32", 0},
        {"/dev/pts/900", 0},  {"/dev/pts/1x", 0},  {"/tmp/ttyS1", 0},  {"", 0},
        {"/dev/ttyACM3", 68}, {"/dev/ttyUSB0", 33}};
    for (auto [dev, n] : cases) EXPECT_EQ(PortNumberOfDevice(dev), n) << dev;

    // A symlink (as udev's /dev/serial/by-id or kolibra-sim --link make) names its target.
    TPty pty;
    ASSERT_FALSE(pty.slave.empty());
    auto link =
        std::filesystem::temp_directory_path() / ("kolibra-name-link-" + std::to_string(getpid()));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(pty.slave, link);
    int n = PortNumberOfDevice(link.string());
    std::filesystem::remove(link);
    ASSERT_GE(n, 100);
    EXPECT_EQ(PortDeviceName(n), pty.slave);
}

}  // namespace
