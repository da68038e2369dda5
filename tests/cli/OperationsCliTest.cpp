// kolibra-cli blank/erase/program/verify/read/auto/ports end to end: the real programs, the
// POSIX serial backend and kolibra-sim on a pseudo-terminal (without pacing).
#include <algorithm>

#include "CliFixture.h"

namespace {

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
    // The phase texts, one per line; the blocks' texts only with --verbose.
    ASSERT_EQ(r.lines.size(), 9u) << r.out;
    EXPECT_EQ(r.lines[0], "lese Hexdatei..");
    EXPECT_EQ(r.lines[1], "Hexdatei gelesen,");
    EXPECT_EQ(r.lines[2], "Hexdatei gelesen, verbinde");
    EXPECT_EQ(r.lines[3], "Lese Commands");
    EXPECT_EQ(r.lines[4], "Lösche");
    EXPECT_EQ(r.lines[5].rfind("OK, Chip ist gelöscht, ", 0), 0u) << r.lines[5];
    EXPECT_EQ(r.lines[6], "programmiere..");
    EXPECT_EQ(r.lines[7], "..ende, programmiert bis 00002413");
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
        const char* hint;  // part of the explanation on stderr (empty: none expected)
    };
    const TCase cases[] = {
        {{"verify", Path("img.hex")},
         1,
         "Fehler bei 00000000 ist: FF soll: 12",
         "the flash differs from the image"},
        {{"auto", Path("img.hex")},
         1,
         "Fehler: 1F NAK bei $00000200",
         "the bootloader refused a block (NACK)"},
        {{"program", Path("missing.hex")}, 1, "keine Datei", "the image file does not exist"},
        {{"program", Path("img.txt")},
         1,
         "...falsche Datei-Endung",
         "unknown image file extension"},
        {{"blank"}, 1, "Chip nicht leer bei $00000000", "the flash is not blank"},
        {{"erase"}, 0, "OK, Chip ist gelöscht, ", ""},
        {{"blank"}, 0, "Chip ist leer bis $00020000", ""},
        {{"read", Path("x.bin"), "--to", "bis"}, 2, "", ""},
        {{"erase", "--erase-mode", "7"}, 2, "", ""},
        {{"program"}, 2, "", ""},
    };
    for (const TCase& c : cases) {
        TRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
        if (*c.last) {
            ASSERT_FALSE(r.lines.empty()) << c.args[0];
            EXPECT_EQ(r.lines.back().rfind(c.last, 0), 0u) << r.lines.back();
        }
        if (*c.hint) {
            EXPECT_NE(r.err.find(std::string("kolibra-cli: ") + c.hint), std::string::npos)
                << r.err;
        } else if (c.status == 0) {
            EXPECT_EQ(r.err, "");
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
