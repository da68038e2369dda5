// kolibra-cli --turbo end to end: the flash loader runs on kolibra-sim's core behind a
// pseudo-terminal (paced, so the new rate is what the bytes take on the line), the report's
// turbo object says at which rate and in how many frames, and a chip the loader does not know
// is written through the bootloader with one line why.
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliFixture.h"

namespace {

// A 64 KiB F103 behind kolibra-sim, paced at 115200 (the loader's bytes at its rate take their
// time on the line as well), its flash dumped into dump.bin at the end.
class TTurboCli : public TCliOps {
  protected:
    bool StartPacedF103() {
        sim = std::make_unique<TSimProcess>();
        return sim->Start({"--pid", "0x410", "--flash-size", "64K", "--page-size", "1K", "--baud",
                           "115200", "--dump", Path("dump.bin")});
    }
};

TEST_F(TTurboCli, TurboAutoThroughTheLoaderAndItsFallback) {
    SrecCat("-generate 0 0x3000 -repeat-string 'Kolibra turbo e2e ' -o img.bin -binary");
    const auto image = ReadFile(Path("img.bin"));
    ASSERT_TRUE(StartPacedF103());
    TRun r = Cli({"auto", Path("img.bin"), "--turbo", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto j = nlohmann::json::parse(r.out);
    // 2000000 as a rule; on a loaded machine kolibra-sim may notice the host's new rate too
    // late for the greeting, and the step down is then right.
    EXPECT_GE(j["turbo"]["rate"].get<int>(), 460800) << r.out;
    EXPECT_EQ(j["turbo"]["fallback"], nullptr);
    EXPECT_GE(j["turbo"]["frames"].get<int>(), 4);
    EXPECT_EQ(j["verify"]["method"], "loader_crc");
    EXPECT_EQ(j["text"].get<std::string>().find("programmiert in "), 0u) << j["text"];
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(r.out, dir), "");
    }
    ASSERT_EQ(sim->Stop(), 0);
    auto dump = ReadFile(Path("dump.bin"));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));

    // A value line chip (24 MHz at most): no loader for it.
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->Start({"--pid", "0x420", "--flash-size", "64K", "--page-size", "1K", "--baud",
                            "115200", "--no-pacing", "--dump", Path("dump.bin")}));
    r = Cli({"auto", Path("img.bin"), "--turbo", "--force"});  // not the named chip
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(
        std::count(r.lines.begin(), r.lines.end(), "Turbo nicht möglich: Chipfamilie ohne Lader"),
        1)
        << r.out;
    EXPECT_NE(r.err.find("kolibra-cli: turbo: unknown_family, written through the bootloader"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(sim->Stop(), 0);
    dump = ReadFile(Path("dump.bin"));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));

    // Usage: a rate out of reach, a width without turbo.
    EXPECT_EQ(Cli({"auto", Path("img.bin"), "--turbo=100"}, false).status, 2);
    EXPECT_EQ(Cli({"auto", Path("img.bin"), "--flash-width", "32"}, false).status, 2);
}

// "TURBO 1" in the configuration file (the window's check box) turns turbo on as --turbo does,
// and the header line says so; --no-turbo writes through the bootloader all the same.
TEST_F(TTurboCli, TurboFromTheConfigurationFile) {
    SrecCat("-generate 0 0x1000 -repeat-string 'Kolibra turbo cfp ' -o img.bin -binary");
    std::ofstream(Path("t.cfp"), std::ios::binary) << "TURBO   1\r\n";
    ASSERT_TRUE(StartPacedF103());
    TRun r = Cli({"auto", Path("img.bin"), "--config", Path("t.cfp"), "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_GE(j["turbo"]["rate"].get<int>(), 460800) << r.out;
    EXPECT_NE(r.err.find(" sets 0 retries, turbo (without it: 2 retries, no turbo;"),
              std::string::npos)
        << r.err;

    r = Cli({"auto", Path("img.bin"), "--config", Path("t.cfp"), "--no-turbo", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_FALSE(j.contains("turbo")) << r.out;
    EXPECT_EQ(r.err.find(", turbo (without it:"), std::string::npos) << r.err;
    EXPECT_EQ(Cli({"auto", Path("img.bin"), "--turbo", "--no-turbo"}, false).status, 2);
}

// The line at 460800 from the start, kolibra-sim paced at its own 115200: the bootloader's
// auto-baud takes the host's rate, the loader keeps it for its hello, and turbo runs.
TEST_F(TTurboCli, TurboFromAFasterBootloaderRate) {
    SrecCat("-generate 0 0x2000 -repeat-string 'Kolibra turbo 460800 ' -o img.bin -binary");
    const auto image = ReadFile(Path("img.bin"));
    ASSERT_TRUE(StartPacedF103());
    const TRun r = Cli(
        {"auto", Path("img.bin"), "--turbo", "--json", "--port", sim->Device(), "--baud", "460800",
         "--reset", "aus", "--boot", "aus", "--chip", "STM32F10x-MD", "--appstart", "1"},
        false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_GE(j["turbo"]["rate"].get<int>(), 460800) << r.out;
    EXPECT_EQ(j["turbo"]["fallback"], nullptr) << r.out;
    ASSERT_EQ(sim->Stop(), 0);
    const auto dump = ReadFile(Path("dump.bin"));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));
}

// A binary image at an address, a boot loader of the user's own below it: the flash loader
// writes from that address on and leaves the flash below as it was, and its CRC covers exactly
// the image (the verify needs no read-back). An address inside a frame of the flash start's
// grid, AUTO --fast on pages that held an older firmware (an F407's sectors: TurboTest).
TEST_F(TCliOps, TurboWritesABinaryImageFromItsAddressOnly) {
    struct TCase {
        const char* what;
        std::vector<std::string> args;  // the command, then the options after the image file
        uint32_t at;                    // the image's offset
        uint32_t unit;                  // AUTO --fast: the erase unit; 0: the flash above stays
    };
    const TCase cases[] = {
        {"program at 0x08004000", {"program", "--address", "0x08004000", "--verify"}, 0x4000, 0},
        // inside the loader's 3 KiB frame that begins at 0x3C00
        {"program at +0x4100", {"program", "--address", "+0x4100", "--verify"}, 0x4100, 0},
        {"auto --fast at +0x4000", {"auto", "--address", "+0x4000", "--fast"}, 0x4000, 0x400},
    };
    SrecCat("-generate 0 0x1A00 -repeat-string 'application at an address ' -o app.bin -binary");
    const auto app = ReadFile(Path("app.bin"));
    constexpr uint32_t Held = 0x10000;  // the flash the test looks at
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Below the image's address a boot loader; above it an older firmware.
        SrecCat("-generate 0 " + std::to_string(c.at) +
                " -repeat-string 'boot loader ' -generate " + std::to_string(c.at) + " " +
                std::to_string(Held) + " -constant 0x00 -o start.bin -binary");
        auto start = ReadFile(Path("start.bin"));
        // program writes without erasing: there the flash above the boot loader starts blank.
        if (c.args[0] == "program") std::fill(start.begin() + c.at, start.end(), 0xFF);
        std::ofstream(Path("start.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(start.data()),
                   static_cast<std::streamsize>(start.size()));
        // Paced, as a real line: the loader's bytes at 2 Mbit/s take their time.
        sim = std::make_unique<TSimProcess>();
        ASSERT_TRUE(
            sim->Start({"--pid", "0x410", "--flash-size", "64K", "--page-size", "1K", "--baud",
                        "115200", "--load", Path("start.bin"), "--dump", Path("dump.bin")}));
        std::vector<std::string> args = {c.args[0], Path("app.bin")};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        args.insert(args.end(), {"--turbo", "--json", "--port", sim->Device(), "--reset", "aus",
                                 "--boot", "aus", "--no-config"});
        const TRun r = Cli(args, false);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out << r.err;
        EXPECT_EQ(j["turbo"]["fallback"], nullptr) << r.out;
        // The loader's CRC over the image's range alone agrees: no read-back.
        EXPECT_EQ(j["verify"]["method"], "loader_crc") << r.out;
        EXPECT_EQ(j["bytes_done"], app.size()) << r.out;
        ASSERT_EQ(sim->Stop(), 0);
        const auto dump = ReadFile(Path("dump.bin"));
        ASSERT_GE(dump.size(), Held);
        EXPECT_TRUE(std::equal(start.begin(), start.begin() + c.at, dump.begin()))
            << "the boot loader below the address changed";
        EXPECT_TRUE(std::equal(app.begin(), app.end(), dump.begin() + c.at));
        // Above the image: blank up to the end of its last erase unit, then as it was.
        const uint32_t end = c.at + static_cast<uint32_t>(app.size());
        const uint32_t erased = c.unit ? (end + c.unit - 1) / c.unit * c.unit : end;
        for (uint32_t i = end; i < Held; ++i) ASSERT_EQ(dump[i], i < erased ? 0xFF : start[i]) << i;
    }
}

}  // namespace
