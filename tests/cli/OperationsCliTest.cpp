// kolibra-cli blank/erase/program/verify/read/auto/ports end to end: the real programs, the
// POSIX serial backend and kolibra-sim on a pseudo-terminal (without pacing).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliFixture.h"
#include "port/ComPort.h"
#include "port/PortNames.h"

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

// Every open of the device raises DTR, which pulses the reset line of a board wired to it: each
// command opens the port once, also where it first asks the chip for its flash size.
TEST_F(TCliOps, EachCommandOpensThePortOnce) {
    SrecCat("-generate 0 0x300 -constant 0x5A -o img.bin -binary");
    struct TCase {
        std::vector<std::string> args;
        bool namedChip;
    };
    const TCase cases[] = {
        {{"identify"}, false},
        {{"blank"}, true},
        {{"blank"}, false},
        {{"erase"}, true},
        {{"program", Path("img.bin")}, true},
        {{"verify", Path("img.bin")}, false},
        {{"read", Path("out.bin"), "--flash-len", "1K"}, true},
        {{"read", Path("out.bin")}, false},
        {{"auto", Path("img.bin")}, true},
        {{"auto", Path("img.bin")}, false},
        {{"protection"}, false},
        {{"go"}, false},
    };
    for (const TCase& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        what += c.namedChip ? "(--chip)" : "(chip asked)";
        Sim({"--count-opens", Path("opens.txt")});
        std::vector<std::string> args = c.args;
        if (!c.namedChip)
            args.insert(args.end(), {"--port", sim->Device(), "--baud", "115200", "--reset", "aus",
                                     "--boot", "aus", "--no-config"});
        const TRun r = Cli(args, c.namedChip);
        EXPECT_LE(r.status, 1) << what << r.out << r.err;  // blank of a written chip: 1
        ASSERT_EQ(sim->Stop(), 0) << what;
        std::ifstream in(Path("opens.txt"));
        int opens = -1;
        in >> opens;
        EXPECT_EQ(opens, 1) << what;
    }
}

// --verify crc: the routine runs on kolibra-sim's core and the report says so; a read-protected
// chip reads back and says why; program --verify proves what it wrote.
TEST_F(TCliOps, VerifyByCrcOnTheChip) {
    SrecCat("-generate 0 0x5000 -repeat-string 'Kolibra crc ' -o img.hex -intel");
    Sim();
    TRun r = Cli({"program", Path("img.hex"), "--verify=crc"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.lines.back().find("..ende, verifiziert bis $00004FFF in "), std::string::npos)
        << r.out;
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "Prüfsumme auf dem Chip.."), 1) << r.out;
    r = Cli({"verify", Path("img.hex"), "--verify", "crc", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["verify"], nlohmann::json({{"method", "crc"}, {"fallback", nullptr}}));
    // Results and a probe instead of 80 blocks of 256 bytes.
    EXPECT_LT(j["bytes_received"].get<int>(), 1000);
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(r.out, dir), "");
    }
    r = Cli({"verify", Path("img.hex"), "--json"});
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["verify"], nlohmann::json({{"method", "readback"}, {"fallback", nullptr}}));
    ASSERT_EQ(sim->Stop(), 0);

    Sim({"--rdp"});
    r = Cli({"verify", Path("img.hex"), "--verify", "crc", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["verify"],
              nlohmann::json({{"method", "readback"}, {"fallback", "read_protected"}}));
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(r.out, dir), "");
    }
    r = Cli({"verify", Path("img.hex"), "--verify", "sometimes"});
    EXPECT_EQ(r.status, 2);
}

// A chip that differs from the image only in the last byte of a 256-byte block: verify
// through the command line fails there, names the offset and both bytes in the text and in
// the report, and is not fooled by the blocks on either side being equal.
TEST_F(TCliOps, VerifyFindsADifferenceInABlocksLastByte) {
    SrecCat("-generate 0 0x800 -repeat-string 'Kolibra last byte ' -o img.bin -binary");
    const auto image = ReadFile(Path("img.bin"));
    ASSERT_EQ(image.size(), 0x800u);
    for (const uint32_t at : {0x0FFu, 0x3FFu, 0x7FFu}) {
        SCOPED_TRACE(at);
        auto flash = image;
        flash[at] ^= 0x81;
        std::ofstream(Path("flash.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(flash.data()),
                   static_cast<std::streamsize>(flash.size()));
        Sim({"--load", Path("flash.bin")});
        char expect[64];
        std::snprintf(expect, sizeof expect, "Fehler bei %08X ist: %02X soll: %02X", at, flash[at],
                      image[at]);
        TRun r = Cli({"verify", Path("img.bin")});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), expect);
        r = Cli({"verify", Path("img.bin"), "--json"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["cause"], "difference");
        EXPECT_EQ(j["address"], at);
        EXPECT_EQ(j["expected"], image[at]);
        EXPECT_EQ(j["actual"], flash[at]);
        ASSERT_EQ(sim->Stop(), 0);
    }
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
         "the flash at that offset is blank where the image has data: it was not programmed"},
        {{"auto", Path("img.hex")},
         1,
         "Fehler: 1F NAK bei $00000200",
         "the bootloader refused the write (NACK)"},
        {{"program", Path("missing.hex")}, 1, "keine Datei", "the image file does not exist"},
        {{"program", Path("img.txt")},
         1,
         "...falsche Datei-Endung",
         "unknown image file extension"},
        {{"blank"}, 1, "Chip nicht leer bei $00000000", "the flash is not blank"},
        {{"erase"}, 0, "OK, Chip ist gelöscht, ", ""},
        {{"blank"}, 0, "Chip ist leer bis $00020000", ""},
        {{"read", Path("x.bin"), "--to", "bis"}, 2, "", ""},
        // a zero flash length would check or read nothing and pass
        {{"blank", "--flash-len", "0"}, 2, "", ""},
        {{"read", Path("x.bin"), "--flash-len", "0"}, 2, "", ""},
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
            // Only the header line naming port, baud rate, chip and configuration.
            EXPECT_EQ(r.err.rfind("kolibra-cli: port " + sim->Device() + " (COM ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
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
    EXPECT_NE(r.err.find("invalid --to 'bis xyz'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("none.bin")));

    // A file that cannot be created: exit 1 with the path.
    r = Cli({"read", Path("no/folder/x.bin"), "--to", "bis FF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(Path("no/folder/x.bin")), std::string::npos) << r.err;
}

// Without --to the read-out covers the flash length of the settings: a catalog entry gives
// its byte count (FlEnde - Flash + 1) like the window's pick, and --flash-len after it counts
// bytes as it does without --chip.
TEST_F(TCliOps, ReadOutLengthFromChipAndFlashLen) {
    SrecCat("-generate 0 0x20000 -repeat-string 'whole flash ' -o flash.bin -binary");
    const auto flash = ReadFile(Path("flash.bin"));
    Sim({"--load", Path("flash.bin")});
    struct TCase {
        std::vector<std::string> settings;
        size_t bytes;
    };
    const TCase cases[] = {
        {{"--chip", "STM32F10x-MD"}, 0x20000},
        {{"--chip", "STM32F103x8"}, 0x10000},
        {{"--chip", "STM32F10x-MD", "--flash-len", "0x1000"}, 0x1000},
        {{"--flash-len", "0x1000"}, 0x1000},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"read",   Path("out.bin"), "--port",  sim->Device(),
                                         "--baud", "115200",        "--reset", "aus",
                                         "--boot", "aus",           "--quiet"};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        std::string settings;
        for (const auto& a : c.settings) settings += " " + a;
        SCOPED_TRACE(settings);
        const TRun r = Cli(args, false);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto out = ReadFile(Path("out.bin"));
        ASSERT_EQ(out.size(), c.bytes);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), flash.begin()));
        char last[32];
        std::snprintf(last, sizeof last, "gelesen bis $%08zX,", c.bytes - 1);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back().rfind(last, 0), 0u) << r.lines.back();
    }
}

// OUT is replaced only by a complete read-out: a silent chip or a read that fails midway
// leaves an existing OUT as it was, and what was read goes to OUT.partial.
TEST_F(TCliOps, FailedReadOutNeverTouchesOut) {
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    {
        Sim({"--no-sync"});
        std::ofstream(Path("keep.bin"), std::ios::binary) << "mine";
        TRun r = Cli({"read", Path("keep.bin"), "--to", "bis FF"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.lines.back(), "keine Verbindung.");
        EXPECT_EQ(ReadFile(Path("keep.bin")), mine);
        EXPECT_FALSE(fs::exists(Path("keep.bin.partial")));
        EXPECT_NE(r.err.find("nothing was read"), std::string::npos) << r.err;
    }
    {
        // Six commands answered, three of them the chip check before the read-out (Get ID, the
        // flash-size register and the unique ID): the read-out stops in its fourth block.
        Sim({"--silent-after", "6"});
        TRun r = Cli({"read", Path("keep.bin"), "--to", "bis 7FF"});
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.lines.empty());
        const unsigned long failed = std::stoul(r.lines.back().substr(0, 8), nullptr, 16);
        EXPECT_EQ(failed, 0x300u) << r.out;
        EXPECT_EQ(ReadFile(Path("keep.bin")), mine);
        const auto partial = ReadFile(Path("keep.bin.partial"));
        ASSERT_EQ(partial.size(), 0x800u);  // the whole range, 0xFF from the failed block on
        EXPECT_TRUE(std::all_of(partial.begin() + static_cast<long>(failed), partial.end(),
                                [](uint8_t b) { return b == 0xFF; }));
        EXPECT_NE(r.err.find("the " + std::to_string(failed) + " bytes read so far"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(Path("keep.bin.partial")), std::string::npos) << r.err;
        // No temporary file is left behind.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string().rfind(".keep.bin", 0), 0u) << e.path();
    }
}

// --check reads every block twice: a byte the line changed once fails the read-out, naming
// its offset; the default single read takes it unnoticed.
TEST_F(TCliOps, ReadCheckFindsAByteChangedOnTheLine) {
    Sim({"--flip-bit-at", "0x08000123", "--flip-once"});
    TRun r = Cli({"read", Path("c.bin"), "--to", "0xFFF", "--check"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.lines.back(), "Prüflesen: Abweichung bei 00000123, gelesen FE und FF");
    EXPECT_FALSE(fs::exists(Path("c.bin")));
    r = Cli({"read", Path("c.bin"), "--to", "4K"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(Path("c.bin")).size(), 0x1000u);
}

// Ctrl+C during a read-out: the program stops within a block, says where, exits 130, keeps
// the bytes read so far beside OUT and never leaves a half-written OUT.
TEST_F(TCliOps, InterruptedReadOutExitsWith130) {
    sim = std::make_unique<TSimProcess>();
    // Paced at 9600 baud the whole flash takes minutes.
    ASSERT_TRUE(sim->Start({"--pid", "0x410", "--flash-size", "128K", "--baud", "9600"}));
    const std::string cmd = Quote(kBin + "/kolibra-cli") + " read " + Quote(Path("out.bin")) +
                            " --port " + Quote(sim->Device()) +
                            " --baud 9600 --reset aus --boot aus --chip STM32F10x-MD >" +
                            Quote(Path("out.txt")) + " 2>" + Quote(Path("err.txt"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until the read-out has begun and a few blocks have gone by.
    for (int i = 0; i < 200; ++i) {
        const auto out = ReadFile(Path("out.txt"));
        if (std::string(out.begin(), out.end()).find("verbinde") != std::string::npos) break;
        usleep(50000);
    }
    usleep(1500000);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 130);
    const auto outText = ReadFile(Path("out.txt"));
    const auto lines = Lines(std::string(outText.begin(), outText.end()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("abgebrochen bei $", 0), 0u) << lines.back();
    EXPECT_FALSE(fs::exists(Path("out.bin")));
    EXPECT_EQ(ReadFile(Path("out.bin.partial")).size(), 0x20000u);
}

TEST_F(TCliOps, PortsListsPresentDevicesAndKeepsTheNumberTable) {
    Sim();
    const int number = PortNumberOfDevice(sim->Device());
    ASSERT_GE(number, 100);

    // Pseudo-terminals only with --all; then the simulator's comes with its number.
    TRun plain = Cli({"ports"}, false);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.find(sim->Device()), std::string::npos) << plain.out;
    TRun all = Cli({"ports", "--all"}, false);
    EXPECT_EQ(all.status, 0);
    bool listed = false;
    for (const auto& l : all.lines)
        listed |= l.rfind(std::to_string(number) + "  " + sim->Device() + " ", 0) == 0 &&
                  l.find(" pty ") != std::string::npos;
    EXPECT_TRUE(listed) << all.out;

    TRun json = Cli({"ports", "--all", "--json"}, false);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out.front(), '[');
    EXPECT_NE(json.out.find("\"device\": \"" + sim->Device() + "\""), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"com\": " + std::to_string(number) + ","), std::string::npos);

    // The fixed table, with the present numbers marked, alone or inside a range.
    TRun r = Cli({"ports", "--table"}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("/dev/ttyS0"), std::string::npos) << r.out;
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

TEST_F(TCliOps, BadOptionValuesAreUsageErrorsNamingTheValidRange) {
    struct TCase {
        std::vector<std::string> args;
        std::string message;
    };
    const TCase cases[] = {
        {{"--baud", "0"}, "--baud: must be 110-12000000 baud: 0"},
        {{"--baud", "1"}, "--baud: must be 110-12000000 baud: 1"},
        {{"--baud=-9600"}, "--baud: must be 110-12000000 baud: -9600"},
        {{"--baud", "99999999999"}, "--baud: must be 110-12000000 baud: 99999999999"},
        {{"--baud", "fast"}, "--baud: must be 110-12000000 baud: fast"},
        {{"--port", ""}, "--port: must not be empty"},
        {{"--port", "0"}, "--port: must be a port number 1-96 or 100-999"},
        {{"--port", "97"}, "--port: must be a port number 1-96 or 100-999"},
        {{"--port", "COM 1000"}, "--port: must be a port number 1-96 or 100-999"},
        {{"--flash", ""}, "--flash: must not be empty"},
        {{"--chip", ""}, "--chip: must not be empty"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"erase"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TRun r = Cli(args, false);
        SCOPED_TRACE(args.back());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        // One line, naming the option and what it takes.
        EXPECT_EQ(r.err.rfind("kolibra-cli: " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(TCliOps, PortThatCannotBeOpenedStopsBeforeAnySync) {
    Sim();
    // Another program holds the simulator's port.
    TComPort holder;
    holder.SetDevicePath(sim->Device());
    ASSERT_TRUE(holder.Open());
    for (const char* cmd : {"identify", "erase", "blank"}) {
        TRun r = Cli({cmd, "--port", sim->Device(), "--reset", "aus", "--boot", "aus"}, false);
        SCOPED_TRACE(cmd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");  // no "warte..", no "verbinde": nothing was sent
        EXPECT_NE(
            r.err.find("kolibra-cli: cannot open " + sim->Device() + ": in use by another program"),
            std::string::npos)
            << r.err;
    }
    holder.Close();

    // A number of the table whose device is not there.
    const int absent = 64;  // /dev/ttyUSB31
    ASSERT_FALSE(fs::exists(PortDeviceName(absent)));
    TRun r =
        Cli({"read", Path("out.bin"), "--port", std::to_string(absent), "--reset", "aus"}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot open " + PortDeviceName(absent) + ": no such device"),
              std::string::npos)
        << r.err;
    // The same device by its path: the same exit status and reason, also in JSON.
    for (const std::string& port : {std::to_string(absent), PortDeviceName(absent)}) {
        SCOPED_TRACE(port);
        r = Cli({"blank", "--port", port, "--reset", "aus"}, false);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot open " + PortDeviceName(absent) +
                             ": no such device (kolibra-cli ports lists the present ones)"),
                  std::string::npos)
            << r.err;
        r = Cli({"blank", "--port", port, "--reset", "aus", "--json"}, false);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(nlohmann::json::parse(r.out)["cause"], "port_error");
    }
}

TEST_F(TCliOps, PortComesFromTheConfigurationOrAnAdapterAndIsNamedInTheHeader) {
    Sim();
    // A copy of the program with its own settings beside it.
    const std::string cli = Path("kolibra-cli");
    fs::copy_file(kBin + "/kolibra-cli", cli);
    fs::copy_file(kBin + "/targets.cfi", Path("targets.cfi"));
    const int number = PortNumberOfDevice(sim->Device());
    {
        std::ofstream cfg(Path("default.cfp"), std::ios::binary);
        cfg << "BAUD    115200\r\nCOM     " << number
            << "\r\nRESET   0\r\nBOOT    0\r\nCHIPNAM STM32F10x-MD\r\n";
    }
    TRun r = CliAt(cli, {"identify"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    // The header, then what the configuration sets against the command line's own defaults.
    EXPECT_EQ(r.err, "kolibra-cli: port " + sim->Device() + " (COM " + std::to_string(number) +
                         ", pseudo-terminal), 115200 baud, chip STM32F10x-MD, configuration " +
                         Path("default.cfp") + "\nkolibra-cli: " + Path("default.cfp") +
                         " sets reset \"aus\", boot \"aus\" (without it: reset \"DTR hi\", "
                         "boot no line; options override it, --no-config ignores it)\n");

    // --no-config: the defaults name no port; without a USB-serial adapter that is a usage
    // error listing what is there.
    r = CliAt(cli, {"identify", "--no-config"}, false);
    if (r.err.find("using the only USB-serial adapter") != std::string::npos)
        GTEST_SKIP() << "this machine has a USB-serial adapter: " << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no port given and "), std::string::npos) << r.err;
    // With --port the same settings work, and the header says where they came from.
    r = CliAt(cli,
              {"identify", "--no-config", "--port", sim->Device(), "--baud", "57600", "--reset",
               "aus", "--boot", "aus"},
              false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(", 57600 baud, chip STM32F???, configuration none (defaults)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(
        CliAt(cli, {"identify", "--no-config", "--config", Path("default.cfp")}, false).status, 2);
}

}  // namespace
