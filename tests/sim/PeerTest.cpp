// The virtual chip against an independent host tool for the same bootloader: stm32flash talks
// to kolibra-sim over a pseudo-terminal, exactly as it would to a chip on a USB-serial adapter.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/SimHarness.h"

namespace fs = std::filesystem;

namespace {

// The shell's own lookup decides: `command -v` exits with 0 when the tool is on PATH, and its
// output is discarded.
bool HaveStm32flash() {
    return std::system("command -v stm32flash >/dev/null 2>&1") == 0;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PeerTest : ::testing::Test {
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, but TearDown() still runs, with
        // `dir` left empty.
        if (!HaveStm32flash())
            GTEST_SKIP() << "stm32flash is not installed (apt install stm32flash)";
        dir = fs::temp_directory_path() / ("kolibra-peer-" + std::to_string(getpid()));
        fs::create_directories(dir);
        image.resize(64 * 1024);
        // The fixed seed gives the same 64 KiB on every run, so a failing comparison can be
        // reproduced.
        std::mt19937 rng(4711);
        for (auto& b : image) b = static_cast<uint8_t>(rng());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before stm32flash opens it.
        std::ofstream(dir / "random64k.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    void TearDown() override {
        // After a skip `dir` was never set, and there is nothing to remove.
        if (!dir.empty()) fs::remove_all(dir);
    }
    // Runs stm32flash at 115200 8N1 on the simulator's device; returns its exit code and
    // leaves its output in `output`.
    int Stm32flash(const std::string& args, const std::string& device) {
        fs::path log = dir / "stm32flash.log";
        // `timeout` ends a hung transfer with a nonzero exit code, so the test fails instead of
        // blocking.
        std::string cmd = "timeout 120 stm32flash -b 115200 -m 8n1 " + args + " " + device + " >" +
                          log.string() + " 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream in(log);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // std::system returns a wait status, not an exit code. A shell that did not exit normally
        // gives -1, which cannot pass for success.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    fs::path dir;
    std::vector<uint8_t> image;
    std::string output;
};

TEST_F(PeerTest, IdentifiesWritesVerifiesAndReadsBack) {
    TSimProcess sim;
    fs::path dump = dir / "dump.bin";
    ASSERT_TRUE(sim.Start({"--no-pacing", "--dump", dump.string()}));

    ASSERT_EQ(Stm32flash("", sim.Device()), 0) << output;
    EXPECT_NE(output.find("Version      : 0x22"), std::string::npos) << output;
    EXPECT_NE(output.find("Device ID    : 0x0410"), std::string::npos) << output;

    // 64 KiB from 0x08000000 end at 0x08010000, the address in the final progress message expected
    // below.
    ASSERT_EQ(
        Stm32flash("-w " + (dir / "random64k.bin").string() + " -v -S 0x08000000", sim.Device()), 0)
        << output;
    EXPECT_NE(output.find("Wrote and verified address 0x08010000 (100.00%) Done."),
              std::string::npos)
        << output.substr(output.size() > 400 ? output.size() - 400 : 0);

    fs::path back = dir / "readback.bin";
    // The explicit length limits the read to the image's size, since the vector comparison below
    // also compares sizes.
    ASSERT_EQ(Stm32flash("-r " + back.string() + " -S 0x08000000:65536", sim.Device()), 0)
        << output.substr(0, 400);
    EXPECT_EQ(ReadAll(back), image);

    // The dump is read after the simulator has stopped. It covers the whole 128 KiB, so the half
    // above the image can be checked for stray writes.
    ASSERT_EQ(sim.Stop(), 0);
    std::vector<uint8_t> flash = ReadAll(dump);
    ASSERT_EQ(flash.size(), 128u * 1024);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.end(),
                            [](uint8_t b) { return b == 0xFF; }));
}

// Bootloader 3.1 offers Extended Erase instead of Erase; the F4-style chip has sectors.
TEST_F(PeerTest, ErasesAChipWithExtendedErase) {
    TSimProcess sim;
    fs::path dump = dir / "dump.bin";
    // The sizes add up to 4 * 16 + 64 + 3 * 128 = 512 KiB. The random image is loaded first
    // because on blank flash the all-0xFF check would prove nothing.
    ASSERT_TRUE(sim.Start({"--no-pacing", "--bl-version", "0x31", "--pid", "0x413", "--sectors",
                           "16K,16K,16K,16K,64K,128K,128K,128K", "--load",
                           (dir / "random64k.bin").string(), "--dump", dump.string()}));
    ASSERT_EQ(Stm32flash("-o", sim.Device()), 0) << output;
    ASSERT_EQ(sim.Stop(), 0);
    std::vector<uint8_t> flash = ReadAll(dump);
    ASSERT_EQ(flash.size(), 512u * 1024);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace
