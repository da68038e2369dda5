// kolibra-sim from the outside: a TComPort with the real POSIX backend on its pseudo-terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "port/ComPort.h"
#include "support/SimHarness.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Sends bytes one write each and collects the answer for up to `ms` (real time).
Bytes Exchange(TComPort& port, const Bytes& send, uint32_t ms = 300) {
    for (uint8_t b : send) port.WriteB(b);
    Bytes got;
    while (port.WaitForInput(ms)) {
        while (port.GetInCount() > 0) got.push_back(port.ReadB());
        ms = 50;  // the rest follows closely
    }
    return got;
}

TEST(KolibraSim, ServesTheChipOnAPseudoTerminal) {
    fs::path dir = fs::temp_directory_path() / ("kolibra-simapp-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path link = dir / "ttyChip";
    fs::path dump = dir / "dump.bin";
    {
        std::ofstream img(dir / "img.bin", std::ios::binary);
        img << "ABCD";
    }
    TSimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--pid", "0x413", "--bl-version", "0x31", "--load", (dir / "img.bin").string(),
                   "--link", link.string(), "--dump", dump.string()}));
    ASSERT_EQ(sim.Device().rfind("/dev/pts/", 0), 0u) << sim.Device();
    EXPECT_EQ(sim.ComNumber(), 100 + std::stoi(sim.Device().substr(9)));
    EXPECT_EQ(fs::read_symlink(link), sim.Device());

    TComPort port;
    port.SetDevicePath(link.string());  // through the link, as a user would
    port.SetBaud(115200);
    port.SetParity(2);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(Exchange(port, {0x7F}), Bytes{0x79});
    EXPECT_EQ(Exchange(port, {0x02, 0xFD}), (Bytes{0x79, 0x01, 0x04, 0x13, 0x79}));
    EXPECT_EQ(Exchange(port, {0x11, 0xEE, 0x08, 0, 0, 0, 0x08, 0x03, 0xFC}),
              (Bytes{0x79, 0x79, 0x79, 'A', 'B', 'C', 'D'}));

    // Closing and reopening the port keeps the link working; the chip is still in command
    // mode, so a sync byte is a command byte now and the next one its bad complement.
    port.Close();
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(Exchange(port, {0x7F, 0x7F}), Bytes{0x1F});

    // SIGUSR1 resets it into the bootloader.
    sim.Signal(SIGUSR1);
    usleep(100000);
    EXPECT_EQ(Exchange(port, {0x7F}), Bytes{0x79});
    // Programs a word so that the dump shows it.
    EXPECT_EQ(Exchange(port, {0x31, 0xCE, 0x08, 0, 0, 4, 0x0C, 0x03, 1, 2, 3, 4, 0x07}),
              (Bytes{0x79, 0x79, 0x79}));
    port.Close();

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::is_symlink(link));
    std::ifstream in(dump, std::ios::binary);
    Bytes flash{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(flash.size(), 128u * 1024);
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 9),
              (Bytes{'A', 'B', 'C', 'D', 1, 2, 3, 4, 0xFF}));
    fs::remove_all(dir);
}

}  // namespace
