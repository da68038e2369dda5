// kolibra-cli against kolibra-sim on what a newcomer trips over first: a binary image at an
// address, the explanations that follow the cause, the texts and exit statuses of the first
// failures.
#include <nlohmann/json.hpp>

#include "CliFixture.h"

namespace {

class TNewcomer : public TCliOps {
  protected:
    // A binary file of `len` bytes, each from its offset.
    std::string Binary(const std::string& name, size_t len, uint8_t salt) {
        std::string data(len, '\0');
        for (size_t i = 0; i < len; ++i) data[i] = static_cast<char>(i * 7 + salt);
        std::ofstream(Path(name), std::ios::binary) << data;
        return Path(name);
    }
};

// --address: program, verify and AUTO --fast write and prove the binary there and leave the
// boot loader below it; load places it there too.
TEST_F(TNewcomer, BinaryImageAtAnAddress) {
    const std::string boot = Binary("boot.bin", 0x4000, 3);
    const std::string app = Binary("app.bin", 0x1800, 11);
    Sim({"--load", boot});
    TRun r = Cli({"program", app, "--address", "0x08004000"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "..ende, programmiert bis 000057FF");
    r = Cli({"verify", app, "--address", "+16K"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "..ende, verifiziert bis $000057FF");
    // Without the address the same file is compared from the flash start.
    r = Cli({"verify", app});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_EQ(sim->Stop(), 0);
    auto dump = ReadFile(Path("dump.bin"));
    const auto bootBytes = ReadFile(boot), appBytes = ReadFile(app);
    EXPECT_TRUE(std::equal(bootBytes.begin(), bootBytes.end(), dump.begin()));
    EXPECT_TRUE(std::equal(appBytes.begin(), appBytes.end(), dump.begin() + 0x4000));

    Sim({"--load", boot});
    r = Cli({"auto", app, "--address", "0x08004000", "--fast"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(sim->Stop(), 0);
    dump = ReadFile(Path("dump.bin"));
    EXPECT_TRUE(std::equal(bootBytes.begin(), bootBytes.end(), dump.begin()));
    EXPECT_TRUE(std::equal(appBytes.begin(), appBytes.end(), dump.begin() + 0x4000));

    r = Cli({"load", app, "--address", "+0x4000", "--save-bin", Path("saved.bin")}, false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto saved = ReadFile(Path("saved.bin"));
    ASSERT_EQ(saved.size(), 0x5800u);
    EXPECT_EQ(saved[0x3FFF], 0xFF);
    EXPECT_TRUE(std::equal(appBytes.begin(), appBytes.end(), saved.begin() + 0x4000));
}

// Without --chip the chip tells its size: a binary image larger than the start-up settings'
// 256 KiB is not refused before it is asked.
TEST_F(TNewcomer, LargeBinaryWithoutChipWaitsForTheChipsSize) {
    const std::string big = Binary("big.bin", 0x48000, 9);
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->Start({"--pid", "0x413", "--flash-size", "512K", "--sectors",
                            "16K,16K,16K,16K,64K,128K,128K,128K", "--no-pacing", "--dump",
                            Path("dump.bin")}));
    TRun r = Cli({"program", big, "--port", sim->Device(), "--reset", "aus", "--boot", "aus",
                  "--no-config", "--address", "+0x8000"},
                 false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(sim->Stop(), 0);
    const auto dump = ReadFile(Path("dump.bin")), bytes = ReadFile(big);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), dump.begin() + 0x8000));
}

// Refused before the port opens: a file that carries its own addresses, an address below the
// flash, one that is not a multiple of 4, one beyond the named chip's flash end; an image that
// runs past the flash end names both ends.
TEST_F(TNewcomer, BinaryAddressRefusals) {
    SrecCat("-generate 0 0x100 -constant 1 -o fw.hex -intel");
    const std::string app = Binary("app.bin", 0x1000, 5);
    struct TCase {
        std::vector<std::string> args;
        const char* err;
    };
    const TCase cases[] = {
        {{"program", Path("fw.hex"), "--address", "0x08004000"},
         "--address places a binary image (.bin or --format bin); "},
        {{"program", app, "--address", "0x07FF0000"},
         "--address 0x07FF0000 ($07FF0000) lies below the flash start $08000000"},
        {{"verify", app, "--address", "0x08004002"},
         "--address 0x08004002 ($08004002) is not a multiple of 4 (Write Memory writes whole "
         "words)"},
        {{"auto", app, "--address", "+128K"},
         "--address +128K ($08020000) lies at or beyond the flash end: STM32F10x-MD has 128 KiB "
         "($08000000 to $0801FFFF)"},
        {{"load", app, "--address", "abc"}, "invalid --address"},
    };
    Sim({"--count-opens", Path("opens.txt")});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const TRun r = Cli(c.args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    TRun r = Cli({"program", Path("fw.hex"), "--address", "0x08004000", "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(nlohmann::json::parse(r.out)["cause"], "usage");
    ASSERT_EQ(sim->Stop(), 0);
    const auto opens = ReadFile(Path("opens.txt"));
    EXPECT_EQ(std::string(opens.begin(), opens.end()).substr(0, 1), "0");

    Sim();
    r = Cli({"program", app, "--address", "0x0801F800", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["cause"], "image_too_large");
    EXPECT_EQ(j["explanation"],
              "the image (4096 bytes from $0801F800) ends at $080207FF, beyond the flash end: "
              "STM32F10x-MD has 128 KiB ($08000000 to $0801FFFF); nothing was written");
    // AUTO without --fast erases below the address too, and says so.
    r = Cli({"auto", app, "--address", "+0x4000"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("note: auto erases the whole flash, also below --address +0x4000; "
                         "--fast erases only the pages or sectors the image uses"),
              std::string::npos)
        << r.err;
}

// program on a chip that is not erased: the refused block is tried again once, not as often
// as --retries says; the explanation names the cause and auto or program --erase, which erases
// only the pages the image uses and then writes it.
TEST_F(TNewcomer, ProgramOnAChipThatIsNotErased) {
    const std::string old = Binary("old.bin", 0x8000, 1);
    Sim({"--load", old});
    SrecCat("-generate 0 0x800 -constant 0x5A -o fw.hex -intel");
    TRun r = Cli({"program", Path("fw.hex"), "--verbose", "--retries", "5"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Fehler: 1F NAK bei $00000000");
    EXPECT_NE(r.out.find("programmiere $00000000, Versuch 2"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Versuch 3"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the bootloader refused the write (NACK): the flash there is probably "
                         "not erased (program writes without erasing); auto erases first, and "
                         "so does program --erase"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("unprotect-all"), std::string::npos) << r.err;

    r = Cli({"program", Path("fw.hex"), "--erase"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "..ende, programmiert bis 000007FF");
    ASSERT_EQ(sim->Stop(), 0);
    const auto dump = ReadFile(Path("dump.bin")), before = ReadFile(old);
    for (size_t i = 0; i < 0x800; ++i) ASSERT_EQ(dump[i], 0x5A) << i;
    // The pages after the image's two keep what they held.
    EXPECT_TRUE(std::equal(before.begin() + 0x800, before.end(), dump.begin() + 0x800));
}

// A chip that does not answer while the command asks for its size first: the command ends
// with its own sequence's text, not the identification's; on a pseudo-terminal, where DTR and
// RTS cannot be driven, the explanation says so.
TEST_F(TNewcomer, NoAnswerEndsWithTheOperationsOwnText) {
    Sim();
    SrecCat("-generate 0 0x100 -constant 1 -o fw.hex -intel");
    // The simulated chip runs its application: only a reset line would bring it back.
    const std::vector<std::string> port = {"--port", sim->Device(), "--no-config"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), port.begin(), port.end());
        return Cli(args, false);
    };
    TRun r = run({"go", "--reset", "aus", "--boot", "aus"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const struct {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"program", Path("fw.hex")}, "keine Verbindung."},
        {{"verify", Path("fw.hex")}, "keine Verbindung."},
        {{"read", Path("out.bin")}, "keine Verbindung."},
        {{"auto", Path("fw.hex")}, "keine Verbindung zum Chip"},
        {{"blank"}, "Bootlader reagiert nicht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        r = run(c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), c.text);
        EXPECT_EQ(r.out.find("Bootlader reagiert nicht "), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("refused DTR/RTS: the reset and boot lines (--reset, --boot) could "
                             "not be driven there"),
                  std::string::npos)
            << r.err;
        // No size was told or named: the header names none.
        EXPECT_EQ(r.err.find("KiB"), std::string::npos) << r.err;
    }
    // Without reset lines the usual explanation stays.
    r = run({"program", Path("fw.hex"), "--reset", "aus", "--boot", "aus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the chip did not answer the sync byte: check the BOOT0/reset wiring"),
              std::string::npos)
        << r.err;
}

// Explanations that follow the cause: a verify against another image says so; a HEX image
// larger than the chip names its end and the flash end.
TEST_F(TNewcomer, ExplanationsFollowTheCause) {
    Sim();
    SrecCat("-generate 0 0x400 -repeat-string 'first image ' -o one.hex -intel");
    SrecCat("-generate 0 0x400 -repeat-string 'other image ' -o two.hex -intel");
    TRun r = Cli({"auto", Path("one.hex")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = Cli({"verify", Path("two.hex")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the flash holds other data than the image"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wiring"), std::string::npos) << r.err;

    SrecCat(
        "-generate 0 0x10 -constant 1 -generate 0x20000 0x20010 -constant 2 -o big.hex "
        "-intel");
    r = Cli({"program", Path("big.hex"), "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["cause"], "image_too_large");
    EXPECT_EQ(j["explanation"],
              "the chip has 128 KiB (to $0801FFFF); the image ends at $0802000F: nothing was "
              "written");
}

// The identification ends with one summary line (catalog entry, product ID, bootloader
// version, flash size, unique ID), in JSON too.
TEST_F(TNewcomer, IdentificationSummary) {
    const struct {
        std::vector<std::string> sim;
        const char* summary;
        int sizeK;
    } cases[] = {
        {{"--pid", "0x413", "--bl-version", "0x31", "--flash-size", "1M", "--sectors",
          "16K,16K,16K,16K,64K,128K,128K,128K,128K,128K,128K,128K"},
         "STM32F40x/F41x, product ID 0x0413, bootloader 3.1, 1024 KiB flash, unique ID "
         "30FFD8054B43363357182143",
         1024},
        {{"--pid", "0x999"},
         "no catalog entry, product ID 0x0999, bootloader 2.2, flash size "
         "unknown",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        std::vector<std::string> args = c.sim;
        args.push_back("--no-pacing");
        sim = std::make_unique<TSimProcess>();
        ASSERT_TRUE(sim->Start(args));
        const std::vector<std::string> cmd = {"identify", "--port", sim->Device(), "--reset",
                                              "aus",      "--boot", "aus",         "--no-config"};
        TRun r = Cli(cmd, false);
        ASSERT_FALSE(r.lines.empty()) << r.err;
        EXPECT_EQ(r.lines.back(), c.summary);
        std::vector<std::string> json = cmd;
        json.push_back("--json");
        r = Cli(json, false);
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["summary"], c.summary);
        if (c.sizeK) {
            EXPECT_EQ(j["flash_size_k"], c.sizeK);
        } else {
            EXPECT_TRUE(j["flash_size_k"].is_null());
        }
        if (HaveJsonSchema()) {
            EXPECT_EQ(SchemaErrors(r.out, dir), "");
        }
        sim.reset();
    }
}

// --json: one report object whatever ends the run, usage errors of the option parser and of the
// command included; go and load report too.
TEST_F(TNewcomer, JsonWhateverEndsTheRun) {
    Sim();
    SrecCat("-generate 0 0x100 -constant 1 -o fw.hex -intel");
    const struct {
        std::vector<std::string> args;
        const char* command;
        int status;
        const char* cause;
    } cases[] = {
        {{"program", "--json"}, "program", 2, "usage"},                // FILE missing
        {{"erase", "--bogus", "--json"}, "erase", 2, "usage"},         // unknown option
        {{"blank", "--port", "97", "--json"}, "blank", 2, "usage"},    // no such port number
        {{"erase", "--reset", "dtr", "--json"}, "erase", 2, "usage"},  // no such line item
        {{"identify", "--config", Path("none.cfp"), "--json"}, "identify", 2, "usage"},
        {{"load", Path("fw.hex"), "--json"}, "load", 0, "none"},
        {{"load", Path("fw.hex"), "--format", "srec", "--json"}, "load", 1, "image_invalid"},
        {{"go", "--port", "", "--reset", "aus", "--boot", "aus", "--json"}, "go", 0, "none"},
        {{"go", "--port", "/dev/ttyUSB77", "--json"}, "go", 1, "port_error"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a.empty()) a = sim->Device();
        SCOPED_TRACE(args[0] + " " + args[1]);
        const TRun r = Cli(args, false);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        ASSERT_EQ(r.lines.size(), 1u) << r.out << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["command"], c.command);
        EXPECT_EQ(j["cause"], c.cause);
        EXPECT_EQ(j["exit_status"], c.status);
        if (c.status == 2) {
            EXPECT_FALSE(j["explanation"].get<std::string>().empty());
        }
        if (HaveJsonSchema()) {
            EXPECT_EQ(SchemaErrors(r.out, dir), "");
        }
    }
}

// An option error names the option and the values it takes, as an unknown command does.
TEST_F(TNewcomer, OptionErrorsNameTheValidValues) {
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"erase", "--reset", "dtr"},
         "kolibra-cli: --reset must be aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" "
         "(quoted) or 0-4: dtr; did you mean \"DTR hi\" or \"DTR lo\"?\n"},
        {{"erase", "--boot", "7"},
         "kolibra-cli: --boot must be aus, \"DTR hi\", \"DTR lo\", \"RTS hi\", \"RTS lo\" "
         "(quoted) or 0-4: 7\n"},
        {{"erase", "--baud", "57600", "--baud", "115200"},
         "kolibra-cli: --baud is given more than once; give it once (kolibra-cli --help)\n"},
        {{"program", "fw.hex", "--format", "ihex"},
         "kolibra-cli: --format: ihex not in {hex,srec,bin,elf} (kolibra-cli --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "/dev/null", "--no-config"});
        const TRun r = Cli(args, false);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// A sparse image (code at the start, a configuration block at the top of the flash): AUTO says
// before it starts in how many ranges the data lies and what --fast would save; --fast does not.
TEST_F(TNewcomer, SparseImageHint) {
    Sim();
    SrecCat(
        "-generate 0 0x800 -constant 0x11 -generate 0x1FC00 0x1FD00 -constant 0x22 -o "
        "sparse.hex -intel");
    TRun r = Cli({"auto", Path("sparse.hex")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("hint: the image holds data in 2 separate ranges, 9 of the 509 blocks up "
                         "to its end: writing and verifying all of them takes about 29 s at "
                         "115200 baud; --fast would skip the other 500 (125 KiB), take about "
                         "0.5 s and erase only the pages or sectors it uses"),
              std::string::npos)
        << r.err;
    r = Cli({"auto", Path("sparse.hex"), "--fast"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("hint:"), std::string::npos) << r.err;
}

// Settings the user did not name: the window's default.cfp beside the program sets 28800 baud
// and no retries; the header's second line names the file and each value beside the command
// line's own default, and says nothing of what an option names.
TEST_F(TNewcomer, ConfigurationValuesThatDifferAreNamed) {
    Sim();
    SrecCat("-generate 0 0x100 -constant 1 -o fw.hex -intel");
    std::ofstream(Path("k.cfp"), std::ios::binary)
        << "BAUD    28800\r\nRESET   0\r\nBOOT    0\r\nUNLOCK  1\r\nAPSTART 1\r\n";
    const std::vector<std::string> base = {"--config",    Path("k.cfp"), "--port",
                                           sim->Device(), "--chip",      "STM32F10x-MD"};
    std::vector<std::string> args = {"verify", Path("fw.hex")};
    args.insert(args.end(), base.begin(), base.end());
    TRun r = Cli(args, false);
    EXPECT_NE(r.err.find("kolibra-cli: " + Path("k.cfp") +
                         " sets 28800 baud, 0 retries, reset \"aus\", boot \"aus\", erase mode "
                         "unprotect-all, appstart 1 (without it: 115200 baud, 2 retries, reset "
                         "\"DTR hi\", boot no line, erase mode all, appstart 0; options override "
                         "it, --no-config ignores it)\n"),
              std::string::npos)
        << r.err;
    args.insert(args.end(), {"--baud", "28800", "--retries", "0", "--erase-mode", "1"});
    r = Cli(args, false);
    EXPECT_NE(r.err.find(" sets reset \"aus\", boot \"aus\", appstart 1 (without it: reset "
                         "\"DTR hi\", boot no line, appstart 0;"),
              std::string::npos)
        << r.err;
}

}  // namespace
