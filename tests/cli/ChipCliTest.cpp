// kolibra-cli without --chip against kolibra-sim: the chip's own catalog entry decides the
// range; a named chip that is not the one there stops the command (--force runs it); a range
// beyond the flash is refused before any byte moves; the defaults without a configuration file;
// the commands and suggestions a newcomer meets first.
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliFixture.h"
#include "port/HexText.h"

namespace {

class TCliChip : public TCliOps {
  protected:
    // A simulated chip of the given product ID and geometry, unpaced.
    void Chip(const std::vector<std::string>& geometry, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--no-pacing", "--dump", Path("dump.bin")};
        args.insert(args.end(), geometry.begin(), geometry.end());
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<TSimProcess>();
        ASSERT_TRUE(sim->Start(args)) << "kolibra-sim did not start";
    }
    // kolibra-cli with the port options only: no --chip, no configuration file.
    TRun Run(std::vector<std::string> args) {
        for (const char* a : {"--port", "", "--reset", "aus", "--boot", "aus", "--no-config"})
            args.push_back(*a ? a : sim->Device());
        return Cli(args, false);
    }
};

struct TSizeClass {
    std::vector<std::string> geometry;
    const char* entry;
    uint32_t bytes;
};

std::string Sectors1M() {
    return "16K,16K,16K,16K,64K,128K,128K,128K,128K,128K,128K,128K";
}

// Read, blank and AUTO cover the whole flash of each chip, as its catalog entry gives it; the
// header says the chip was identified.
TEST_F(TCliChip, ReadBlankAndAutoCoverTheWholeFlashOfEachSizeClass) {
    const TSizeClass classes[] = {
        {{"--pid", "0x444", "--flash-size", "32K", "--page-size", "1K"}, "STM32F03x", 0x8000},
        {{"--pid", "0x410", "--flash-size", "64K", "--page-size", "1K"}, "STM32F103x8", 0x10000},
        {{"--pid", "0x410", "--flash-size", "128K", "--page-size", "1K"}, "STM32F10x-MD", 0x20000},
        {{"--pid", "0x413", "--flash-size", "1M", "--sectors", Sectors1M()},
         "STM32F40x/F41x",
         0x100000},
    };
    for (const TSizeClass& c : classes) {
        SCOPED_TRACE(c.entry);
        const std::string size = "0x" + Hex8(c.bytes);
        SrecCat("-generate 0 " + size + " -repeat-string 'the whole flash ' -o flash.bin -binary");
        Chip(c.geometry, {"--load", Path("flash.bin")});
        TRun r = Run({"read", Path("out.bin")});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("chip ") + c.entry + ", identified, " +
                             std::to_string(c.bytes / 1024) + " KiB"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFile(Path("out.bin")), ReadFile(Path("flash.bin")));

        // A blank chip: the blank check reaches the flash end; AUTO writes an image whose last
        // bytes lie in the last page and says how much --fast would skip.
        Chip(c.geometry);
        r = Run({"blank"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), "Chip ist leer bis $" + Hex8(c.bytes));
        const std::string last = "0x" + Hex8(c.bytes - 32);
        SrecCat("-generate 0 0x20 -constant 0x11 -generate " + last + " " + size +
                " -constant 0x22 -o img.hex -intel");
        r = Run({"auto", Path("img.hex")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("--fast would skip"), std::string::npos) << r.err;
        ASSERT_EQ(sim->Stop(), 0);
        const auto dump = ReadFile(Path("dump.bin"));
        ASSERT_EQ(dump.size(), c.bytes);
        EXPECT_EQ(dump[0x1F], 0x11);
        EXPECT_EQ(dump[0x20], 0xFF);
        EXPECT_EQ(dump[c.bytes - 33], 0xFF);
        EXPECT_EQ(dump[c.bytes - 1], 0x22);
    }
}

// A chip whose product ID is not the named one stops the command before anything is erased or
// written, naming both IDs (exit 1, cause wrong_chip); --force runs it with a warning. The erase,
// which needs no flash size, asks the chip as well when a catalog entry is named. A range beyond
// the flash is refused before anything is read, written or erased.
TEST_F(TCliChip, WrongChipStopsUnlessForcedAndRangesBeyondTheFlashAreRefused) {
    // The first sector blank (for the image), the second holding data (for the erase).
    SrecCat(
        "-generate 0x4000 0x8000 -repeat-string 'keep me ' -fill 0xFF 0 0x4000 -o "
        "held.bin -binary");
    const auto held = ReadFile(Path("held.bin"));
    Chip({"--pid", "0x413", "--flash-size", "1M", "--sectors", Sectors1M()},
         {"--load", Path("held.bin")});
    SrecCat("-generate 0 0x400 -constant 0x5A -o img.hex -intel");
    const std::string named =
        "the chip answers product ID 0x0413 (STM32F40x/F41x), --chip names STM32F10x-MD (0x0410)";
    for (const char* op : {"auto", "program", "verify", "blank", "read", "erase"}) {
        SCOPED_TRACE(op);
        std::vector<std::string> args = {op};
        if (std::string(op) == "read")
            args.push_back(Path("a.bin"));
        else if (std::string(op) != "blank" && std::string(op) != "erase")
            args.push_back(Path("img.hex"));
        args.insert(args.end(), {"--chip", "STM32F10x-MD"});
        TRun r = Run(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(named + ": nothing was erased or written"), std::string::npos)
            << r.err;
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), "falscher Chip");
        args.push_back("--json");
        r = Run(args);
        EXPECT_EQ(r.status, 1);
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["cause"], "wrong_chip");
        EXPECT_EQ(j["phase"], "identify");
        EXPECT_NE(j["explanation"].get<std::string>().find(named), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(Path("a.bin")));
    ASSERT_EQ(sim->Stop(), 0);
    auto dump = ReadFile(Path("dump.bin"));
    ASSERT_EQ(dump.size(), 0x100000u);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), dump.begin()));
    EXPECT_TRUE(
        std::all_of(dump.begin() + held.size(), dump.end(), [](uint8_t b) { return b == 0xFF; }));

    Chip({"--pid", "0x413", "--flash-size", "1M", "--sectors", Sectors1M()},
         {"--load", Path("held.bin")});
    TRun r = Run({"read", Path("a.bin"), "--chip", "STM32F10x-MD", "--quiet", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + named + "; --force: using STM32F10x-MD"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(Path("a.bin")).size(), 0x20000u);
    r = Run({"erase", "--chip", "STM32F10x-MD", "--force"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("warning: " + named + "; --force: using STM32F10x-MD"), std::string::npos)
        << r.err;
    ASSERT_EQ(sim->Stop(), 0);
    dump = ReadFile(Path("dump.bin"));
    EXPECT_TRUE(std::all_of(dump.begin(), dump.end(), [](uint8_t b) { return b == 0xFF; }));

    SrecCat("-generate 0 0x20000 -repeat-string 'keep me ' -o flash.bin -binary");
    const auto flash = ReadFile(Path("flash.bin"));
    Chip({"--pid", "0x410", "--flash-size", "128K", "--page-size", "1K"},
         {"--load", Path("flash.bin")});
    // --to one byte beyond the 128 KiB: a usage error, no file, no read-out text.
    r = Run({"read", Path("b.bin"), "--to", "bis 00020000"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("the chip has 128 KiB (to $0801FFFF); --to bis 00020000 ends at offset "
                         "00020000 ($08020000)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Path("b.bin")));
    // An image that ends past the flash: refused before the erase.
    SrecCat(
        "-generate 0 0x10 -constant 1 -generate 0x20000 0x20010 -constant 2 -o big.hex "
        "-intel");
    r = Run({"auto", Path("big.hex")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the chip has 128 KiB (to $0801FFFF); the image ends at $0802000F"),
              std::string::npos)
        << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Datei ist zu groß für diesen Chip");
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(Path("dump.bin")), flash);
}

// Without a configuration file: 115200 baud and 2 retries, shown in the header; a
// configuration keeps its values, and one that still holds the start-up chip names none.
TEST_F(TCliChip, DefaultsWithoutAndWithAConfiguration) {
    SrecCat("-generate 0 0x400 -constant 0x5A -o img.hex -intel");
    Chip({"--pid", "0x410", "--flash-size", "128K", "--page-size", "1K"});
    TRun r = Run({"program", Path("img.hex")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(", 115200 baud, 2 retries, chip STM32F10x-MD, identified, 128 KiB, "
                         "configuration none (defaults)\n"),
              std::string::npos)
        << r.err;
    // No fast hint where the image fills its range.
    EXPECT_EQ(r.err.find("--fast"), std::string::npos) << r.err;

    const std::vector<std::string> port = {"--port", sim->Device(), "--reset",
                                           "aus",    "--boot",      "aus"};
    auto withConfig = [&](const std::string& text, std::vector<std::string> args = {}) {
        std::ofstream(Path("k.cfp"), std::ios::binary) << text;
        if (args.empty()) args = {"verify", Path("img.hex")};
        args.insert(args.end(), {"--config", Path("k.cfp")});
        args.insert(args.end(), port.begin(), port.end());
        return Cli(args, false);
    };
    r = withConfig("BAUD    57600\r\nCHIPNAM STM32F103x8\r\nFLENG   65535\r\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(", 57600 baud, 0 retries, chip STM32F103x8, 64 KiB, configuration "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: the chip reports 128 KiB of flash"), std::string::npos);
    // A configuration that names another chip stops the command as --chip does, the erase too.
    for (const char* op : {"verify", "erase"}) {
        SCOPED_TRACE(op);
        r = withConfig("BAUD    57600\r\nCHIPNAM STM32F10x-LD\r\nFLENG   32767\r\n",
                       std::string(op) == "erase" ? std::vector<std::string>{"erase"}
                                                  : std::vector<std::string>{});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("the chip answers product ID 0x0410 (STM32F10x-MD), " + Path("k.cfp") +
                             " names STM32F10x-LD (0x0412): nothing was erased or written"),
                  std::string::npos)
            << r.err;
    }
    r = withConfig("BAUD    57600\r\nCHIPNAM STM32F???\r\nFLENG   262144\r\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(", 57600 baud, 0 retries, chip STM32F10x-MD, identified, 128 KiB"),
              std::string::npos)
        << r.err;

    TRun h = Cli({"program", "--help"}, false);
    EXPECT_NE(h.out.find("(default: 2 without a configuration file, else 0)"), std::string::npos);
    EXPECT_NE(h.out.find("(default: the configuration's, else 115200)"), std::string::npos);
}

// The first things a newcomer types.
TEST_F(TCliChip, UsageSuggestionsChipsAndGo) {
    TRun r = Cli({}, false);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Subcommands:"), std::string::npos) << r.err;
    const std::pair<std::vector<std::string>, const char*> wrong[] = {
        {{"flash", "fw.hex"}, "unknown command 'flash'; did you mean 'program' or 'auto'?"},
        {{"verfy"}, "unknown command 'verfy'; did you mean 'verify'?"},
        {{"program", "fw.hex", "--fo"}, "unknown option '--fo' for program; did you mean '--go'"},
        {{"read", "x.bin", "--baudrate", "9600"},
         "unknown option '--baudrate' for read; did you "
         "mean '--baud'?"},
        {{"load", "fw.hex", "--chip", "STM32F407VX"},
         "unknown chip 'STM32F407VX'; did you mean 'STM32F407xE'?"},
        {{"read", "x.bin", "--to", "4096"}, "--to 4096 is ambiguous"},
        {{"load", "fw.hex", "--flash", "08000000"}, "write 0x08000000 for hexadecimal"},
    };
    for (const auto& [args, message] : wrong) {
        r = Cli(args, false);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    EXPECT_EQ(Cli({"-V"}, false).status, 0);

    r = Cli({"chips", "F103C8"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 2u) << r.out;
    EXPECT_EQ(r.lines[1].rfind("STM32F103x8  0410  $08000000-$0800FFFF", 0), 0u) << r.lines[1];
    r = Cli({"chips", "0x413", "--json"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["name"], "STM32F40x/F41x");
    EXPECT_EQ(j[0]["product_id"], "0413");
    EXPECT_EQ(j[0]["flash_bytes"], 0x100000);
    EXPECT_EQ(j[0]["units"], 12);
    EXPECT_EQ(j[0]["unit_type"], "sectors");
    r = Cli({"chips", "F1O3"}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no catalog entry matches 'F1O3'"), std::string::npos) << r.err;

    // One option set for every command, also where a command does not need it.
    Sim();
    SrecCat("-generate 0 0x10 -constant 1 -o fw.hex -intel");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"identify"}, {"load", Path("fw.hex")}, {"ports"}, {"chips"}}) {
        r = Cli(args);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out << r.err;
    }
    r = Cli({"go"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Applikation gestartet bei $08000000");
    Sim();
    r = Cli({"go", "0x08000100"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Applikation gestartet bei $08000100");
}

}  // namespace
