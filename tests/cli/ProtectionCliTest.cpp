// kolibra-cli protection, protect and unprotect against kolibra-sim on a pseudo-terminal: an
// F1 (pages, 4 pages of 1 KiB per WRP group) and an F4 (sectors); the questions and refusals
// before a step that costs the flash; a protected chip explained by the other commands.
#include <nlohmann/json.hpp>

#include "cli/CliFixture.h"

namespace {

using nlohmann::json;

class ProtectionCli : public TCliOps {
  protected:
    // The F4 chip: 512 KiB in sectors of 16, 16, 16, 16, 64, 128, 128 and 128 KiB.
    void SimF4() {
        sim = std::make_unique<TSimProcess>();
        ASSERT_TRUE(
            sim->Start({"--pid", "0x413", "--bl-version", "0x31", "--sectors",
                        "16K,16K,16K,16K,64K,128K,128K,128K", "--baud", "115200", "--no-pacing"}));
    }
    // kolibra-cli with the port options but no chip: the command reads what it needs.
    TRun Bare(std::vector<std::string> args) {
        for (const char* a :
             {"--port", "", "--baud", "115200", "--reset", "aus", "--boot", "aus", "--no-config"})
            args.push_back(a);
        args[args.size() - 8] = sim->Device();
        return Cli(args, false);
    }
    static json Json(const TRun& r) {
        if (r.lines.empty()) return json();
        return json::parse(r.lines.back(), nullptr, false);
    }
};

TEST_F(ProtectionCli, F1GroupsReadProtectionAndTheExplanations) {
    Sim();
    // The factory state: decoded, and the raw bytes.
    TRun r = Bare({"protection", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json j = Json(r);
    EXPECT_EQ(j["family"], "F1");
    EXPECT_EQ(j["chip"], "STM32F10x-MD");  // the catalog entry of what the chip answered
    EXPECT_EQ(j["pid"], 0x410);
    EXPECT_EQ(j["rdp"], 0);
    EXPECT_EQ(j["wrp"], json::array());
    EXPECT_EQ(j["groups"], 32);
    EXPECT_EQ(j["raw"], "A55AFF00FF00FF00FF00FF00FF00FF00");
    EXPECT_EQ(j["user"]["WDG_SW"], 1);
    EXPECT_EQ(j["user"]["nRST_STOP"], 1);
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(r.out, dir), "");
    }

    // Groups 0, 2 and 3: pages 0-3 and 8-15, shown with their ranges.
    r = Bare({"protect", "--write", "0,2-3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Schreibschutz Gruppen 0, 2-3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Gruppe 2: $08002000-$08002FFF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Schreibschutz gesetzt: Leseschutz aus, Schreibschutz Gruppen 0, 2-3"),
              std::string::npos);
    r = Bare({"protection", "--json"});
    j = Json(r);
    EXPECT_EQ(j["wrp"], json({0, 2, 3}));
    EXPECT_EQ(j["wrp_ranges"][0],
              json({{"group", 0}, {"first", 0x08000000}, {"last", 0x08000FFF}}));
    EXPECT_EQ(j["raw"].get<std::string>().substr(16, 4), "F20D");
    // A group the chip does not have is a usage error, before anything changes.
    r = Bare({"protect", "--write", "40"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the chip has groups 0-31"), std::string::npos) << r.err;

    // Read protection: asked for, so without a terminal refused unless --yes.
    r = Bare({"protect", "--read"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no terminal to ask on; confirm it with --yes"), std::string::npos)
        << r.err;
    r = Bare({"protect", "--read", "--level", "2", "--yes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("level 2 is never set: it is irreversible"), std::string::npos) << r.err;
    r = Bare({"protection", "--json"});
    EXPECT_EQ(Json(r)["rdp"], 0);  // neither changed anything

    r = Bare({"protect", "--read", "--yes", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    j = Json(r);
    EXPECT_EQ(j["rdp"], 1);
    EXPECT_TRUE(j["wrp"].is_null());
    EXPECT_EQ(j["text"], "Leseschutz gesetzt: Leseschutz Level 1");
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(r.out, dir), "");
    }

    // What the other commands say on the protected chip: the cause, and the way out.
    SrecCat("-generate 0 0x800 -constant 0x5A -o fw.hex -intel");
    for (const std::vector<std::string>& cmd : {std::vector<std::string>{"auto", Path("fw.hex")},
                                                {"erase"},
                                                {"verify", Path("fw.hex")},
                                                {"read", Path("out.bin"), "--to", "0xFFF"},
                                                {"blank"}}) {
        r = Cli(cmd);
        EXPECT_EQ(r.status, 1) << cmd[0];
        EXPECT_NE(r.err.find("read-protected (level 1)"), std::string::npos) << cmd[0] << r.err;
        EXPECT_NE(r.err.find("kolibra-cli unprotect --read removes the protection and erases the "
                             "whole flash"),
                  std::string::npos)
            << cmd[0];
    }
    std::vector<std::string> autoJson = {"auto", Path("fw.hex"), "--json"};
    r = Cli(autoJson);
    j = Json(r);
    EXPECT_EQ(j["cause"], "protection");
    EXPECT_EQ(j["blocked_by"], "read");
    EXPECT_EQ(j["phase"], "erase");
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(r.out, dir), "");
    }

    r = Bare({"unprotect", "--read", "--yes", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    j = Json(r);
    EXPECT_EQ(j["rdp"], 0);
    // The chip erased its option bytes with the flash: the groups are free again.
    EXPECT_EQ(j["wrp"], json::array());
    r = Cli({"auto", Path("fw.hex")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(ProtectionCli, F4Sectors) {
    SimF4();
    TRun r = Bare({"protection", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json j = Json(r);
    EXPECT_EQ(j["family"], "F2/F4");
    EXPECT_EQ(j["groups"], 8);
    EXPECT_EQ(j["user"]["BOR_LEV"], 3);
    EXPECT_EQ(j["raw"], "ECAAFFFFFFFFFFFFFF0FFFFFFFFFFFFF");

    r = Bare({"protect", "--write", "1,5", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    j = Json(r);
    EXPECT_EQ(j["wrp"], json({1, 5}));
    EXPECT_EQ(j["wrp_ranges"][1],
              json({{"group", 5}, {"first", 0x08020000}, {"last", 0x0803FFFF}}));
    EXPECT_EQ(j["phase"], "identify");  // the state was read again after the reset
    EXPECT_NE(j["phases_ms"].find("protect"), j["phases_ms"].end());

    // The erase now meets the write protection.
    r = Bare({"erase", "--erase-mode", "all", "--json"});
    j = Json(r);
    EXPECT_EQ(j["cause"], "protection");
    EXPECT_EQ(j["blocked_by"], "write");
    EXPECT_NE(j["explanation"].get<std::string>().find("kolibra-cli unprotect --write"),
              std::string::npos);

    r = Bare({"unprotect", "--write"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Schreibschutz entfernt: Leseschutz aus, Schreibschutz keiner"),
              std::string::npos)
        << r.out;
    r = Bare({"protect", "--write", "all", "--json"});
    EXPECT_EQ(Json(r)["wrp"], json({0, 1, 2, 3, 4, 5, 6, 7}));
}

// On a terminal the question comes first; anything but yes changes nothing.
TEST_F(ProtectionCli, AsksOnATerminal) {
    Sim({"--rdp"});
    for (const char* answer : {"n\n", "y\n"}) {
        TTerminal terminal;
        ASSERT_TRUE(terminal.Ok());
        terminal.Type(answer);
        std::vector<std::string> args = {"unprotect", "--read", "--port",     sim->Device(),
                                         "--baud",    "115200", "--reset",    "aus",
                                         "--boot",    "aus",    "--no-config"};
        TRun r = Cli(args, false, "", terminal.Slave());
        EXPECT_NE(r.err.find("unprotect --read erases the whole flash. Continue? [y/N]"),
                  std::string::npos)
            << r.err;
        if (answer[0] == 'n') {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("not confirmed; nothing was changed"), std::string::npos);
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Leseschutz entfernt, Chip gelöscht"), std::string::npos);
        }
    }
}

// Several boards: protect and unprotect need --yes there; with it every board is done.
TEST_F(ProtectionCli, SeveralBoardsNeedYes) {
    TSimProcess second;
    Sim();
    ASSERT_TRUE(second.Start({"--pid", "0x410", "--no-pacing"}));
    const std::vector<std::string> ports = {"--port", sim->Device(), "--port",     second.Device(),
                                            "--baud", "115200",      "--reset",    "aus",
                                            "--boot", "aus",         "--no-config"};
    std::vector<std::string> args = {"protect", "--write", "1"};
    args.insert(args.end(), ports.begin(), ports.end());
    TRun r = Cli(args, false);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("confirm it with --yes"), std::string::npos) << r.err;
    args.push_back("--yes");
    args.push_back("--json");
    r = Cli(args, false);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(json::parse(r.lines[i])["wrp"], json({1}));
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(r.out, dir), "");
    }
}

}  // namespace
