// kolibra-cli output for terminals, logs and scripts: the line count of each output mode for a
// 128 KiB auto, the progress line seen through a pseudo-terminal, --json parsed back, the
// version and the help text.

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "CliFixture.h"

namespace {

bool HasControlCharacters(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
    });
}

class TCliOutput : public TCliOps {
  protected:
    // 128 KiB of data from offset 0, the whole flash of the simulated chip.
    std::string Image128K() {
        SrecCat("-generate 0 0x20000 -repeat-string 'Kolibra output modes ' -o img.hex -intel");
        return Path("img.hex");
    }

    // kolibra-cli with stderr on a pseudo-terminal; `seen` gets what the terminal showed.
    TRun CliOnTerminal(const std::vector<std::string>& args, std::string& seen) {
        TTerminal terminal;
        EXPECT_TRUE(terminal.Ok());
        if (!terminal.Ok()) return TRun{};
        TRun r = Cli(args, true, terminal.Slave());
        seen = terminal.Finish();
        return r;
    }
};

TEST_F(TCliOutput, LineCountOfEachModeFor128KAuto) {
    const std::string img = Image128K();
    Sim();
    TRun normal = Cli({"auto", img});
    EXPECT_EQ(normal.status, 0) << normal.out << normal.err;
    EXPECT_EQ(normal.lines.size(), 9u) << normal.out;
    EXPECT_EQ(normal.lines[7], "..ende, programmiert bis 0001FFFF");

    // --verbose adds the 512 blocks written and the 512 blocks compared, in order.
    TRun verbose = Cli({"auto", img, "--verbose"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    ASSERT_EQ(verbose.lines.size(), 9u + 512 + 512);
    EXPECT_EQ(verbose.lines[7], "programmiere $00000000");
    EXPECT_EQ(verbose.lines[7 + 511], "programmiere $0001FF00");
    EXPECT_EQ(verbose.lines[8 + 512], "vergleiche $00000000");
    EXPECT_EQ(verbose.lines[verbose.lines.size() - 2], "vergleiche $0001FF00");

    TRun quiet = Cli({"auto", img, "--quiet"});
    EXPECT_EQ(quiet.status, 0);
    ASSERT_EQ(quiet.lines.size(), 1u);
    EXPECT_NE(quiet.lines[0].find("..ende, verifiziert bis $0001FFFF in "), std::string::npos);

    // Neither stdout nor stderr of a run without a terminal holds a control character.
    for (const TRun* r : {&normal, &verbose, &quiet}) {
        EXPECT_FALSE(HasControlCharacters(r->out));
        EXPECT_FALSE(HasControlCharacters(r->err)) << r->err;
    }
    EXPECT_EQ(Cli({"auto", img, "--quiet", "--verbose"}).status, 2);
}

TEST_F(TCliOutput, ProgressLineOnATerminal) {
    const std::string img = Image128K();
    Sim();
    std::string seen;
    TRun r = CliOnTerminal({"program", img}, seen);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.lines, (std::vector<std::string>{"lese Hexdatei..", "verbinde..", "programmiere..",
                                                 "..ende, programmiert bis 0001FFFF"}));
    EXPECT_FALSE(HasControlCharacters(r.out));
    // One line redrawn in place (carriage return, erase to the end of the line) that names
    // the block, bytes, percent and rate, and stays with its final figures and the time.
    EXPECT_NE(seen.find("\r\033[Kprogrammiere $"), std::string::npos) << seen;
    EXPECT_NE(seen.find("KiB/s"), std::string::npos) << seen;
    const size_t last = seen.rfind("\r\033[K");
    ASSERT_NE(last, std::string::npos);
    const std::string final = seen.substr(last + 4);
    EXPECT_EQ(final.rfind("programmiere $0001FF00  131072/131072 bytes  100%  ", 0), 0u) << final;
    EXPECT_TRUE(final.ends_with(" s\r\n")) << final;  // the terminal turns \n into \r\n
}

// A whole-flash erase of a few seconds: the progress line counts the seconds the chip is busy
// and goes when the erase ends; the lines on stdout and a log's stderr stay as they are.
TEST_F(TCliOutput, BusyChipDuringALongErase) {
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->Start({"--pid", "0x410", "--flash-size", "128K", "--page-size", "1K", "--baud",
                            "115200", "--mass-erase-ms", "2600"}));
    std::string seen;
    TRun r = CliOnTerminal({"erase"}, seen);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back().rfind("OK, Chip ist gelöscht, ", 0), 0u) << r.out;
    EXPECT_FALSE(HasControlCharacters(r.out));
    const size_t one = seen.find("\r\033[KLösche  chip busy 1 s");
    const size_t two = seen.find("\r\033[KLösche  chip busy 2 s");
    EXPECT_NE(one, std::string::npos) << seen;
    EXPECT_NE(two, std::string::npos) << seen;
    EXPECT_LT(one, two);
    // The line is cleared once the erase has ended.
    EXPECT_TRUE(seen.ends_with("\r\033[K")) << seen;

    // The chip is synchronised already: the final text names another answer to the sync.
    TRun log = Cli({"erase"});
    EXPECT_EQ(log.status, 0);
    ASSERT_EQ(log.lines.size(), r.lines.size()) << log.out;
    EXPECT_TRUE(std::equal(r.lines.begin(), r.lines.end() - 1, log.lines.begin())) << log.out;
    EXPECT_EQ(log.lines.back().rfind("OK, Chip ist gelöscht, ", 0), 0u) << log.out;
    EXPECT_EQ(log.err.find("busy"), std::string::npos) << log.err;
    EXPECT_FALSE(HasControlCharacters(log.err)) << log.err;
}

TEST_F(TCliOutput, JsonReport) {
    const std::string img = Image128K();
    Sim();
    TRun r = Cli({"auto", img, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    const auto j = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(j["command"], "auto");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["exit_status"], 0);
    EXPECT_EQ(j["text"].get<std::string>().rfind("programmiert in ", 0), 0u);
    EXPECT_TRUE(j["explanation"].is_null());
    EXPECT_EQ(j["port"], sim->Device());
    EXPECT_EQ(j["baud"], 115200);
    EXPECT_EQ(j["chip"], "STM32F10x-MD");
    EXPECT_EQ(j["flash"], 0x08000000u);
    EXPECT_EQ(j["image"]["path"], img);
    EXPECT_EQ(j["image"]["format"], "hex");
    EXPECT_EQ(j["image"]["bytes"], fs::file_size(img));
    EXPECT_EQ(j["image"]["used"]["first"], 0x08000000u);
    EXPECT_EQ(j["image"]["used"]["last"], 0x0801FFFFu);
    std::vector<std::string> phases;
    for (const auto& [name, ms] : j["phases_ms"].items()) {
        phases.push_back(name);
        EXPECT_TRUE(ms.is_number_unsigned()) << name;
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"load", "connect", "erase", "program", "verify"}));
    // Each of the 512 blocks: written with 265 bytes (command, address, count, data, sum),
    // compared with 9 (command, address, count); the data read back and the acknowledgements.
    EXPECT_GE(j["bytes_sent"].get<uint64_t>(), 512u * (265 + 9));
    EXPECT_GE(j["bytes_received"].get<uint64_t>(), 0x20000u + 512 * (3 + 3));
    EXPECT_LT(j["bytes_received"].get<uint64_t>(), 0x20000u + 512 * (3 + 3) + 200);

    // A failure: the chip never answers.
    sim.reset();
    Sim({"--no-sync"});
    r = Cli({"program", img, "--json"});
    EXPECT_EQ(r.status, 1);
    const auto f = nlohmann::json::parse(r.out);
    EXPECT_EQ(f["ok"], false);
    EXPECT_EQ(f["exit_status"], 1);
    EXPECT_EQ(f["text"], "keine Verbindung.");
    EXPECT_NE(f["explanation"].get<std::string>().find("sync byte"), std::string::npos);
    EXPECT_GE(f["bytes_sent"], 10);  // ten sync bytes
    EXPECT_EQ(f["bytes_received"], 0);

    // A usage error found after parsing still gives the object, with exit status 2.
    r = Cli({"program", img, "--json", "--flash", "0xZZ"});
    EXPECT_EQ(r.status, 2);
    const auto u = nlohmann::json::parse(r.out);
    EXPECT_EQ(u["exit_status"], 2);
    EXPECT_NE(u["explanation"].get<std::string>().find("--flash"), std::string::npos);
}

// Every command's --json object, success and failure, fits the documented schema, and the
// typed fields say what happened: cause, phase, offset and bytes.
TEST_F(TCliOutput, EveryCommandsJsonFitsTheSchema) {
    if (!HaveJsonSchema())
        GTEST_SKIP() << "python3-jsonschema is missing (scripts/deps.sh --tests)";
    SrecCat("-generate 0 0x300 -repeat-string 'schema ' -o img.hex -intel");
    SrecCat("-generate 0 0x100 -constant 0xFF -o blank.hex -intel");
    Sim();
    std::string all;
    // identify takes only the port's options.
    auto run = [&](std::vector<std::string> args, int status) {
        args.push_back("--json");
        const std::string port = sim ? sim->Device() : "/dev/null";  // no serial port
        const bool identify = args[0] == "identify";
        if (identify || !sim)
            args.insert(args.end(),
                        {"--port", port, "--baud", "115200", "--reset", "aus", "--boot", "aus"});
        TRun r = Cli(args, !identify && sim);
        EXPECT_EQ(r.status, status) << args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(r.lines.size(), 1u) << args[0] << "\n" << r.out;
        all += r.out;
        return r.lines.empty() ? nlohmann::json() : nlohmann::json::parse(r.lines.back());
    };
    auto j = run({"identify"}, 0);
    EXPECT_EQ(j["pid"], 0x410);
    EXPECT_EQ(j["adapter"], "pseudo-terminal");
    j = run({"blank"}, 0);
    EXPECT_EQ(j["cause"], "none");
    EXPECT_TRUE(j["phases_ms"].contains("connect")) << j.dump();
    EXPECT_TRUE(j["phases_ms"].contains("blank")) << j.dump();
    j = run({"auto", Path("img.hex")}, 0);
    EXPECT_EQ(j["bytes_done"], 0x300);
    j = run({"program", Path("img.hex")}, 1);  // over itself: written flash refuses
    EXPECT_EQ(j["cause"], "nack");
    EXPECT_EQ(j["phase"], "program");
    j = run({"verify", Path("img.hex")}, 0);
    j = run({"read", Path("out.bin"), "--to", "bis FFF"}, 0);
    EXPECT_EQ(j["output"], Path("out.bin"));
    EXPECT_EQ(j["bytes_done"], 0x1000);
    // Failures with their typed fields.
    j = run({"blank"}, 1);
    EXPECT_EQ(j["cause"], "not_blank");
    EXPECT_EQ(j["phase"], "blank");
    EXPECT_EQ(j["address"], 0);
    EXPECT_EQ(j["expected"], 0xFF);
    j = run({"program", Path("blank.hex")}, 1);
    EXPECT_EQ(j["cause"], "image_empty");
    EXPECT_EQ(j["bytes_sent"], 0);  // the port was never opened
    run({"erase"}, 0);
    j = run({"verify", Path("img.hex")}, 1);
    EXPECT_EQ(j["cause"], "difference");
    EXPECT_EQ(j["address"], 0);
    EXPECT_EQ(j["actual"], 0xFF);
    EXPECT_EQ(j["expected"], 's');
    EXPECT_NE(j["explanation"].get<std::string>().find("not programmed"), std::string::npos);
    j = run({"read", Path("x.bin"), "--to", "bis"}, 2);
    EXPECT_EQ(j["cause"], "usage");
    sim.reset();
    j = run({"erase"}, 1);
    EXPECT_EQ(j["cause"], "port_error");
    j = run({"identify"}, 1);
    EXPECT_EQ(j["cause"], "port_error");
    EXPECT_EQ(SchemaErrors(all, dir), "");
}

TEST_F(TCliOutput, VersionHelpAndEraseModeNames) {
    TRun v = Cli({"--version"}, false);
    EXPECT_EQ(v.status, 0);
    ASSERT_EQ(v.lines.size(), 1u) << v.out;
    EXPECT_EQ(v.lines[0].rfind("kolibra-cli " KOLIBRA_VERSION " (build ", 0), 0u) << v.lines[0];

    TRun h = Cli({"auto", "--help"}, false);
    EXPECT_EQ(h.status, 0);
    for (const char* part :
         {"all (0", "unprotect-all (1", "pages (2", "unprotect-pages", "--json", "--verbose",
          "--format", "(default: the configuration's, else 115200)"})
        EXPECT_NE(h.out.find(part), std::string::npos) << part;

    // Erase modes by name; the fixture's own --erase-mode is left out here.
    Sim();
    const std::vector<std::string> port = {"--port",  sim->Device(), "--baud", "115200",
                                           "--reset", "aus",         "--boot", "aus"};
    auto erase = [&](const char* mode) {
        std::vector<std::string> args = {"erase", "--erase-mode", mode};
        args.insert(args.end(), port.begin(), port.end());
        return Cli(args, false);
    };
    TRun r = erase("unprotect-all");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Disable ReadProtect"), r.lines.end())
        << r.out;
    r = erase("all");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(std::find(r.lines.begin(), r.lines.end(), "Disable ReadProtect"), r.lines.end());
    EXPECT_EQ(erase("1").status, 0);
    r = erase("bulk");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unprotect-pages"), std::string::npos) << r.err;
}

}  // namespace
