// kolibra-cli blank/erase/program/verify/read/auto/ports end to end: the real programs, the
// POSIX serial backend and kolibra-sim on a pseudo-terminal (without pacing).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/PortNames.h"
#include "support/SimHarness.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = KOLIBRA_BIN_DIR;

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct TRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> lines;
};

class TCliOps : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kolibra-cli-ops-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        sim.reset();  // it writes its dump into the folder
        fs::remove_all(dir);
    }

    std::string Path(const std::string& n) const { return dir + "/" + n; }

    void SrecCat(const std::string& args) {
        std::string cmd = "cd " + Quote(dir) + " && srec_cat " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // Starts a 128 KiB STM32F103 without pacing, plus `extra` options.
    TSimProcess& Sim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--pid",       "0x410",  "--flash-size",  "128K",
                                         "--page-size", "1K",     "--baud",        "115200",
                                         "--no-pacing", "--dump", Path("dump.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<TSimProcess>();
        EXPECT_TRUE(sim->Start(args)) << "kolibra-sim did not start";
        return *sim;
    }

    // kolibra-cli with the settings of the simulated chip after `args`.
    TRun Cli(const std::vector<std::string>& args, bool portOptions = true) {
        std::string cmd = Quote(kBin + "/kolibra-cli");
        for (const auto& a : args) cmd += " " + Quote(a);
        if (portOptions) {
            cmd += " --port " + Quote(sim ? sim->Device() : "/dev/null/none") +
                   " --baud 115200 --reset aus --boot aus --chip STM32F10x-MD --erase-mode 0"
                   " --appstart 1";
        }
        cmd += " 2>" + Quote(Path("stderr.txt"));
        TRun r;
        std::FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        auto err = ReadFile(Path("stderr.txt"));
        r.err.assign(err.begin(), err.end());
        r.lines = Lines(r.out);
        return r;
    }

    std::string dir;
    std::unique_ptr<TSimProcess> sim;
};

TEST_F(TCliOps, AutoProgramsTheSimulatedChip) {
    // An image with a gap, at an offset that is not a block boundary.
    SrecCat(
        "-generate 0x10 0x1500 -repeat-string 'Kolibra e2e ' -generate 0x2003 0x2411 "
        "-constant 0x5A -o img.hex -intel");
    SrecCat("img.hex -intel -fill 0xFF 0 0x2411 -o img.bin -binary");
    const auto image = ReadFile(Path("img.bin"));
    ASSERT_EQ(image.size(), 0x2411u);

    Sim();
    TRun r = Cli({"auto", Path("img.hex")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(r.lines.size(), 5u);
    EXPECT_EQ(r.lines[0], "lese Hexdatei..");
    EXPECT_EQ(r.lines[1], "Hexdatei gelesen,");
    EXPECT_EQ(r.lines[2], "Hexdatei gelesen, verbinde");
    EXPECT_NE(r.out.find("programmiere $00002400\n"), std::string::npos);
    EXPECT_EQ(r.lines.back().rfind("programmiert in ", 0), 0u) << r.lines.back();
    EXPECT_NE(r.lines.back().find("..ende, verifiziert bis $00002413 in "), std::string::npos);

    ASSERT_EQ(sim->Stop(), 0);
    const auto dump = ReadFile(Path("dump.bin"));
    ASSERT_EQ(dump.size(), 128u * 1024);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));
    EXPECT_TRUE(
        std::all_of(dump.begin() + image.size(), dump.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(TCliOps, QuietPrintsOnlyTheFinalText) {
    SrecCat("-generate 0 0x400 -repeat-data 1 2 3 5 8 13 21 -o img.hex -intel");
    Sim();
    TRun r = Cli({"program", Path("img.hex"), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.lines, std::vector<std::string>{"..ende, programmiert bis 000003FF"});
    r = Cli({"verify", Path("img.hex"), "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{"..ende, verifiziert bis $000003FF"});
}

// A failure never exits 0; usage errors exit 2.
TEST_F(TCliOps, ExitStatusOfFailuresAndUsageErrors) {
    SrecCat("-generate 0 0x400 -constant 0x12 -o img.hex -intel");
    Sim({"--nack-write-at", "0x08000200"});
    struct TCase {
        std::vector<std::string> args;
        int status;
        const char* last;  // start of the final line (empty: not checked)
    };
    const TCase cases[] = {
        {{"verify", Path("img.hex")}, 1, "Fehler bei 00000000 ist: FF soll: 12"},
        {{"auto", Path("img.hex")}, 1, "Fehler: 1F NAK bei $00000200"},
        {{"program", Path("missing.hex")}, 1, ""},
        {{"blank"}, 1, "Chip nicht leer bei $00000000"},
        {{"erase"}, 0, "OK, Chip ist gelöscht, "},
        {{"blank"}, 0, "Chip ist leer bis $00020000"},
        {{"read", Path("x.bin"), "--to", "bis"}, 2, ""},
        {{"erase", "--erase-mode", "7"}, 2, ""},
        {{"program"}, 2, ""},
    };
    for (const TCase& c : cases) {
        TRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
        if (*c.last) {
            ASSERT_FALSE(r.lines.empty()) << c.args[0];
            EXPECT_EQ(r.lines.back().rfind(c.last, 0), 0u) << r.lines.back();
        }
    }
    EXPECT_FALSE(fs::exists(Path("x.bin")));
}

TEST_F(TCliOps, ReadOutFileRules) {
    // Flash content loaded into the simulator.
    SrecCat("-generate 0 0x20000 -repeat-string 'read-out ' -o flash.bin -binary");
    const auto flash = ReadFile(Path("flash.bin"));
    Sim({"--load", Path("flash.bin")});

    TRun r = Cli({"read", Path("part.bin"), "--to", "bis 00000FFF"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto part = ReadFile(Path("part.bin"));
    ASSERT_EQ(part.size(), 0x1000u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), flash.begin()));
    EXPECT_EQ(r.lines.back().rfind("gelesen bis $00000FFF, fertig nach ", 0), 0u);

    // Default: the field as the chip pick fills it, the whole flash.
    r = Cli({"read", Path("all.bin"), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(Path("all.bin")), flash);

    // "no number": usage error, no file.
    r = Cli({"read", Path("none.bin"), "--to", "bis xyz"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no number in --to"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("none.bin")));

    // A file that cannot be created: exit 1 with the path.
    r = Cli({"read", Path("no/folder/x.bin"), "--to", "FF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(Path("no/folder/x.bin")), std::string::npos) << r.err;
}

TEST_F(TCliOps, ReadOutWithoutConnectionLeavesAnEmptyFile) {
    Sim({"--no-sync"});
    TRun r = Cli({"read", Path("empty.bin"), "--to", "FF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "keine Verbindung.");
    ASSERT_TRUE(fs::exists(Path("empty.bin")));
    EXPECT_EQ(fs::file_size(Path("empty.bin")), 0u);
}

TEST_F(TCliOps, PortsMarksTheSimulatorsDevice) {
    Sim();
    TRun r = Cli({"ports"}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("/dev/ttyS0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/dev/pts/"), std::string::npos);
    // The simulator's pseudo-terminal is listed as present, alone or inside a range.
    const int number = PortNumberOfDevice(sim->Device());
    ASSERT_GE(number, 100);
    bool marked = false;
    for (const auto& l : r.lines) {
        int first = 0, last = 0;
        if (std::sscanf(l.c_str(), "  * %d-%d", &first, &last) == 2)
            marked |= first <= number && number <= last;
        else if (std::sscanf(l.c_str(), "  * %d", &first) == 1)
            marked |= first == number && l.find(sim->Device()) != std::string::npos;
    }
    EXPECT_TRUE(marked) << r.out;
}

}  // namespace
