// kolibra-cli identify end to end: the real programs, the POSIX serial backend and
// kolibra-sim on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/SimHarness.h"

namespace {

// Starts the simulator as a process of its own, runs the command line tool on its device through
// the shell, and compares the exit status and the printed lines. The simulator has to be started
// first, since its device path goes into the command; Identify then turns one run of the tool into
// a TRun. Status and text are checked together, because a run that fails halfway still prints what
// it has learned. The directory of the tool is fixed at compile time by a macro.
const std::string kBin = KOLIBRA_BIN_DIR;

// The status stays -1 when the pipe could not be opened or the command did not exit normally, so
// it cannot be mistaken for the 0 or 1 that the tests expect.
struct TRun {
    int status = -1;
    std::vector<std::string> lines;
};

TRun Identify(const std::string& device) {
    std::string cmd = kBin + "/kolibra-cli identify --port '" + device +
                      "' --baud 115200 --reset aus --boot aus 2>/dev/null";
    TRun r;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string text;
    // A line longer than the buffer arrives in several pieces; appending them first and splitting
    // afterwards keeps it whole.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) r.lines.push_back(l);
    return r;
}

TEST(CliIdentify, IdentifiesTheVirtualChipOverAPseudoTerminal) {
    TSimProcess sim;
    ASSERT_TRUE(sim.Start({"--pid", "0x410", "--bl-version", "0x22", "--size-k", "64",
                           "--no-pacing", "--uid", "0123456789abcdef00112233"}));
    TRun r = Identify(sim.Device());
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 21u);
    EXPECT_EQ(r.lines[0], "warte..");
    EXPECT_EQ(r.lines[1].rfind("verbunden beim 1. Sync, nach ", 0), 0u) << r.lines[1];
    const std::vector<std::string> rest(r.lines.begin() + 2, r.lines.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "Bootlader Version 2.2", "00 Get Commands", "01 Get Laderversion",
                        "02 Get Chip ID", "11 Read Memory", "21 Go Command", "31 Write Memory",
                        "43 Simple Erase Memory", "63 Write Protect", "73 Disable Write Protect",
                        "82 Enable Read Protect", "92 Disable Read Protect", "Opts:22 00 00 ",
                        "Chip ID: 0410", "Flashgröße: 64 K",
                        // Read at the F1's 0x1FFFF7E8, the bytes in address order.
                        "Unique ID: 0123456789ABCDEF00112233",
                        "Len 11: 22 00 01 02 11 21 31 43 63 73 82 92  ack 22 00 00 ",
                        // The shipped catalog's entry for 0x0410 of the size the chip reports.
                        "STM32F103x8 (64 K Flash ab $08000000) 64 P",
                        // The summary after the identification's own lines.
                        "STM32F103x8, product ID 0x0410, bootloader 2.2, 64 KiB flash, unique ID "
                        "0123456789ABCDEF00112233"}));
}

TEST(CliIdentify, SilentChipExitsWithOne) {
    TSimProcess sim;
    ASSERT_TRUE(sim.Start({"--no-sync", "--no-pacing"}));
    TRun r = Identify(sim.Device());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "warte..", "Bootlader reagiert nicht  Timeout beim Synchronisieren"}));
}

// A chip that stops answering after Get (or after Get Version) lists what it answered but is
// no success.
TEST(CliIdentify, ChipThatFallsSilentAfterGetExitsWithOne) {
    for (const char* after : {"1", "2"}) {
        SCOPED_TRACE(after);
        TSimProcess sim;
        ASSERT_TRUE(sim.Start({"--silent-after", after, "--no-pacing"}));
        TRun r = Identify(sim.Device());
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.lines.size(), 3u);
        EXPECT_EQ(r.lines[2], "Bootlader Version 2.2");
        // find compares whole lines, so this matches the label with nothing behind it; "Chip ID:
        // 0410" would not do.
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Chip ID: "), r.lines.end());
    }
}

}  // namespace
