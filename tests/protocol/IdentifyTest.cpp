// Chip identification ("Teste Verbindung + Chip") without a window.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ProtocolTestSupport.h"
#include "port/PortNames.h"
#include "procedures/Identify.h"

namespace {

namespace fs = std::filesystem;

class IdentifyTest : public ProtocolTest {
  protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        InstallBeeper(&beeper);
        dir = fs::temp_directory_path() /
              ("kolibra-identify-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        ProtocolTest::TearDown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Writes a catalog file and loads it as the program does at start-up.
    std::vector<std::string> LoadCatalog(const std::string& text) {
        fs::path p = dir / "targets.cfi";
        std::ofstream(p) << text;
        std::vector<std::string> list;
        LoadTargets(p.string(), list);
        return list;
    }

    TRecordingBeeper beeper;
    fs::path dir;
};

const char* const kCatalog =
    "; test catalog\n"
    "STM32F40x;  0413; 0800 0000; 4000; 080F FFFF; 1FFF C000; 12; S\n"
    "STM32F10x-MD; 0410; 0800 0000; 400; 0801 FFFF; 1FFF F800; 128; P\n"
    "STM32F103x8;  0410; 0800 0000; 400; 0800 FFFF; 1FFF F800;  64; P\n";

TEST_F(IdentifyTest, VersionTwoTwoWithElevenCommandsAndAMatch) {
    ASSERT_EQ(LoadCatalog(kCatalog).size(), 3u);
    TSimHarness h;  // bootloader 2.2, eleven commands, PID 0x0410, option bytes 00 00
    TRecordingStatus status;

    TIdentifyResult r = IdentifyChip(h.port, status);

    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "Bootlader Version 2.2", "00 Get Commands", "01 Get Laderversion",
                           "02 Get Chip ID", "11 Read Memory", "21 Go Command", "31 Write Memory",
                           "43 Simple Erase Memory", "63 Write Protect", "73 Disable Write Protect",
                           "82 Enable Read Protect", "92 Disable Read Protect", "Opts:22 00 00 ",
                           "Chip ID: 0410"}));
    EXPECT_EQ(status.Text(), "Len 11: 22 00 01 02 11 21 31 43 63 73 82 92  ack 22 00 00 ");
    ASSERT_EQ(status.texts.size(), 3u);
    EXPECT_EQ(status.texts[0], "warte..");
    EXPECT_EQ(status.texts[1], LastMsg);
    EXPECT_EQ(LastMsg.rfind("verbunden beim 1. Sync, nach ", 0), 0u) << LastMsg;
    EXPECT_EQ(status.repainted, (std::vector<std::string>{"warte..", LastMsg}));
    EXPECT_TRUE(r.getAck);

    // The first of the two entries with this product ID is taken, with its byte count.
    EXPECT_EQ(r.match, 1);
    EXPECT_EQ(Ini.ChipName, "STM32F10x-MD");
    EXPECT_EQ(Ini.Flash, 0x08000000u);
    EXPECT_EQ(Ini.FlashLen, 0x20000u);
    EXPECT_EQ(Ini.PageNum, 128);
    EXPECT_EQ(Ini.PageTyp, 'P');
    EXPECT_EQ(beeper.beeps, std::vector<uint32_t>{MB_OK});
    EXPECT_EQ(h.chip.State(), TSimState::Command);  // left in its bootloader

    // On the wire: the sync byte, then Get, Get Version, Get ID; Get half a second after
    // the sync answer.
    Bytes host = h.chip.HostBytes();
    EXPECT_EQ(host, (Bytes{0x7F, 0x00, 0xFF, 0x01, 0xFE, 0x02, 0xFD}));
    uint64_t syncAck = 0, getSent = 0;
    for (const TSimLogEntry& e : h.chip.Log()) {
        if (e.dir == TSimDir::ChipToHost && syncAck == 0) syncAck = e.timeUs;
        if (e.dir == TSimDir::HostToChip && e.byte == 0x00 && getSent == 0) getSent = e.timeUs;
    }
    EXPECT_GE(getSent - syncAck, 500000u);
}

TEST_F(IdentifyTest, NoMatchLeavesTheSettingsAlone) {
    for (bool withCatalog : {true, false}) {
        ResetGlobals();
        Ini.ResetNum = 1;
        Ini.BootNum = 3;
        if (withCatalog) LoadCatalog(kCatalog);
        TSimConfig cfg;
        // Without a catalog every entry is empty: product ID 0 must not match one.
        cfg.pid = withCatalog ? 0x0999 : 0x0000;
        TSimHarness h(cfg);
        const TIniRec before = Ini;
        TRecordingStatus status;
        TIdentifyResult r = IdentifyChip(h.port, status);
        EXPECT_TRUE(r.getAck);
        EXPECT_EQ(r.match, -1);
        EXPECT_EQ(r.lines.back(), withCatalog ? "Chip ID: 0999" : "Chip ID: 0000");
        EXPECT_EQ(Ini.ChipName, before.ChipName);
        EXPECT_EQ(Ini.Flash, before.Flash);
        EXPECT_EQ(Ini.FlashLen, before.FlashLen);
        EXPECT_EQ(Ini.PageNum, before.PageNum);
        EXPECT_EQ(Ini.PageTyp, before.PageTyp);
        EXPECT_TRUE(beeper.beeps.empty());
    }
}

TEST_F(IdentifyTest, FailureTexts) {
    struct TCase {
        const char* text;
        std::function<void(TSimConfig&, TSimBackendOptions&)> setup;
    };
    const TCase cases[] = {
        {"Bootlader reagiert nicht  Timeout beim Synchronisieren",
         [](TSimConfig& c, TSimBackendOptions&) { c.faults.noSyncAnswer = true; }},
        {"Bootlader reagiert nicht  Timeout beim Synchronisieren",
         [](TSimConfig&, TSimBackendOptions& o) { o.absentDevices = {PortDeviceName(1)}; }},
        {"keine gültige Antwort vom Bootlader",
         [](TSimConfig& c, TSimBackendOptions&) { c.faults.silentAfterCommands = 0; }},
        {"kein Ack vom Bootlader",
         [](TSimConfig& c, TSimBackendOptions&) {
             c.commands = {0x01, 0x02, 0x11, 0x31};
         }},
    };
    LoadCatalog(kCatalog);
    for (const TCase& c : cases) {
        TSimConfig cfg;
        TSimBackendOptions opts;
        c.setup(cfg, opts);
        TSimHarness h(cfg, opts, false);
        const TIniRec before = Ini;
        TRecordingStatus status;
        TIdentifyResult r = IdentifyChip(h.port, status);
        EXPECT_EQ(status.Text(), c.text);
        EXPECT_TRUE(r.lines.empty());
        EXPECT_FALSE(r.getAck);
        EXPECT_EQ(r.match, -1);
        EXPECT_EQ(Ini.ChipName, before.ChipName);
    }
    EXPECT_TRUE(beeper.beeps.empty());
}

// Replies no sound bootloader gives, from a scripted line.
TEST_F(IdentifyTest, UnusualRepliesAreListedAsTheyCame) {
    struct TCase {
        Bytes get, version, id;
        std::vector<std::string> lines;
        std::string status;
    };
    const Bytes version{0x79, 0x22, 0x00, 0x00, 0x79};
    const Bytes id{0x79, 0x01, 0x04, 0x10, 0x79};
    const TCase cases[] = {
        {{0x79}, version, id, {"Opts:22 00 00 ", "Chip ID: 0410"}, "Len 0:  ack 22 00 00 "},
        {{0x79, 0x02, 0x31, 0x00, 0x32, 0x79},
         version,
         id,
         {"Bootlader Version 3.1", "00 Get Commands", "32 etc", "Opts:22 00 00 ", "Chip ID: 0410"},
         "Len 2: 31 00 32  ack 22 00 00 "},
        {{0x79, 0x0B, 0x22, 0x00, 0x01},  // cut short
         version,
         id,
         {"Bootlader Version 2.2", "00 Get Commands", "Opts:22 00 00 ", "Chip ID: 0410"},
         "Len 11: 22 00 ?0122 00 00 "},
        {{0x79, 0x00, 0x79}, {}, {0x1F}, {"Opts:", "Chip ID: "}, "Len 0:  ack "},
    };
    LoadCatalog(kCatalog);
    for (const TCase& c : cases) {
        TScriptLine s;
        s.line->onByte = [&](uint8_t b) {
            if (b == 0x7F) s.line->Schedule(200, {0x79});
            if (b == 0xFF) s.line->Schedule(200, c.get);
            if (b == 0xFE) s.line->Schedule(200, c.version);
            if (b == 0xFD) s.line->Schedule(200, c.id);
        };
        TRecordingStatus status;
        TIdentifyResult r = IdentifyChip(s.port, status);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(status.Text(), c.status);
        EXPECT_TRUE(r.getAck);
        EXPECT_EQ(r.match, c.id.size() >= 4 ? 1 : -1);
    }
}

}  // namespace
