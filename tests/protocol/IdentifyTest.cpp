// Chip identification ("Teste Verbindung + Chip") without a window.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ProtocolTestSupport.h"
#include "port/HexText.h"
#include "port/PortNames.h"
#include "procedures/FlashLayout.h"
#include "procedures/Identify.h"

namespace {

namespace fs = std::filesystem;

// Fixture for the IdentifyChip tests. It records beeps instead of sounding them and gives each
// test a directory of its own for catalog files.
class IdentifyTest : public ProtocolTest {
  protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        InstallBeeper(&beeper);
        // The process ID keeps test processes running side by side apart, the test name keeps the
        // tests of one process apart.
        dir = fs::temp_directory_path() /
              ("kolibra-identify-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        ProtocolTest::TearDown();
        // With an error code remove_all reports a failure there instead of throwing, so a
        // directory that cannot be removed does not fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Writes a catalog file and loads it as the program does at start-up.
    std::vector<std::string> LoadCatalog(const std::string& text) {
        fs::path p = dir / "targets.cfi";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. A named stream would still hold the text in its buffer when LoadTargets reads
        // the file.
        std::ofstream(p) << text;
        std::vector<std::string> list;
        LoadTargets(p.string(), list);
        return list;
    }

    TRecordingBeeper beeper;
    fs::path dir;
};

// Entries 1 and 2 share product ID 0410 and differ in flash size, 128 K against 64 K. Their order
// matters: the tests expect index 1 when the size is 128 K or cannot be read.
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
                           "Chip ID: 0410", "Flashgröße: 128 K"}));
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

    // On the wire: the sync byte, then Get, Get Version, Get ID, the read of the two bytes of
    // the F1's flash-size register and of the 12 bytes of its unique device ID at 0x1FFFF7E8;
    // Get half a second after the sync answer.
    Bytes host = h.chip.HostBytes();
    EXPECT_EQ(host,
              (Bytes{0x7F, 0x00, 0xFF, 0x01, 0xFE, 0x02, 0xFD, 0x11, 0xEE, 0x1F, 0xFF, 0xF7, 0xE0,
                     0xF7, 0x01, 0xFE, 0x11, 0xEE, 0x1F, 0xFF, 0xF7, 0xE8, 0xFF, 0x0B, 0xF4}));
    EXPECT_EQ(r.uniqueId, "30FFD8054B43363357182143");  // the virtual chip's default
    uint64_t syncAck = 0, getSent = 0;
    for (const TSimLogEntry& e : h.chip.Log()) {
        if (e.dir == TSimDir::ChipToHost && syncAck == 0) syncAck = e.timeUs;
        if (e.dir == TSimDir::HostToChip && e.byte == 0x00 && getSent == 0) getSent = e.timeUs;
    }
    EXPECT_GE(getSent - syncAck, 500000u);
}

TEST_F(IdentifyTest, NoMatchLeavesTheSettingsAlone) {
    for (bool withCatalog : {true, false}) {
        // The second pass needs an empty catalog, so the entries loaded by the first must be gone.
        ResetGlobals();
        Ini.ResetNum = 1;
        Ini.BootNum = 3;
        if (withCatalog) LoadCatalog(kCatalog);
        TSimConfig cfg;
        // Without a catalog every entry is empty: product ID 0 must not match one.
        cfg.pid = withCatalog ? 0x0999 : 0x0000;
        TSimHarness h(cfg);
        // Taken after the harness is built, so that only changes made by IdentifyChip count as
        // differences.
        const TIniRec before = Ini;
        TRecordingStatus status;
        TIdentifyResult r = IdentifyChip(h.port, status);
        EXPECT_TRUE(r.getAck);
        EXPECT_EQ(r.match, -1);
        // The list ends with the product ID here; no flash-size line follows it.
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
        // Takes both settings because a fault can lie in the chip (no answer) or in the backend
        // (the device does not exist).
        std::function<void(TSimConfig&, TSimBackendOptions&)> setup;
    };
    // A missing device gives the same text as a chip that ignores the sync byte. In the third case
    // the sync succeeds and Get stays unanswered; in the fourth Get is not among the chip's
    // commands.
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
    // Checked once after the loop: the recorder collects over all cases, so a beep in any of them
    // would show here.
    EXPECT_TRUE(beeper.beeps.empty());
}

// Replies no sound bootloader gives, from a scripted line.
TEST_F(IdentifyTest, UnusualRepliesAreListedAsTheyCame) {
    struct TCase {
        Bytes get, version, id;
        std::vector<std::string> lines;
        std::string status;
    };
    // ACK, version 2.2, two option bytes, ACK. The ID reply below has a count of 01, meaning two
    // bytes follow, 04 and 10.
    const Bytes version{0x79, 0x22, 0x00, 0x00, 0x79};
    const Bytes id{0x79, 0x01, 0x04, 0x10, 0x79};
    // A bad Get reply does not stop the later queries. In the second case 32 is no known command
    // and is listed as "etc". In the third the count promises twelve bytes but three come: 22 and
    // 00 are listed, and the last one, 01, is shown as "?01" where "ack" would stand. In the
    // fourth the version and ID lines keep their labels with nothing behind them.
    const TCase cases[] = {
        {{0x79},
         version,
         id,
         {"Opts:22 00 00 ", "Chip ID: 0410", "Flashgröße: nicht lesbar"},
         "Len 0:  ack 22 00 00 "},
        {{0x79, 0x02, 0x31, 0x00, 0x32, 0x79},
         version,
         id,
         {"Bootlader Version 3.1", "00 Get Commands", "32 etc", "Opts:22 00 00 ", "Chip ID: 0410",
          "Flashgröße: nicht lesbar"},
         "Len 2: 31 00 32  ack 22 00 00 "},
        {{0x79, 0x0B, 0x22, 0x00, 0x01},  // cut short
         version,
         id,
         {"Bootlader Version 2.2", "00 Get Commands", "Opts:22 00 00 ", "Chip ID: 0410",
          "Flashgröße: nicht lesbar"},
         "Len 11: 22 00 ?0122 00 00 "},
        {{0x79, 0x00, 0x79}, {}, {0x1F}, {"Opts:", "Chip ID: "}, "Len 0:  ack "},
    };
    LoadCatalog(kCatalog);
    for (const TCase& c : cases) {
        TScriptLine s;
        // Replies are triggered by the complement, the second byte of a command, so they start
        // only once the command is complete: FF ends Get, FE Get Version, FD Get ID. Nothing
        // answers EE, the end of Read Memory, hence "nicht lesbar" for the flash size.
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
        // Holds even where Get ID is refused: every Get reply in the table starts with an ACK.
        EXPECT_TRUE(r.getAck);
        // Four bytes are enough to hold both ID bytes, 04 and 10. With the size unreadable the
        // first 0410 entry, index 1, is taken.
        EXPECT_EQ(r.match, c.id.size() >= 4 ? 1 : -1);
    }
}

// An identification that fails names the reply that was missing or malformed, and its cause
// tells silence from a refusal and from a reply cut short.
TEST_F(IdentifyTest, FailureNamesTheReply) {
    struct TCase {
        Bytes get, version, id;
        const char* fault;
        TCause cause;
    };
    const Bytes get{0x79, 0x01, 0x22, 0x00, 0x79};
    const Bytes version{0x79, 0x22, 0x00, 0x00, 0x79};
    const Bytes id{0x79, 0x01, 0x04, 0x10, 0x79};
    const TCase cases[] = {
        {get, version, id, "", TCause::None},
        {{}, version, id, "Get: no reply", TCause::Silent},
        {{0x1F}, version, id, "Get: refused (NACK)", TCause::Nack},
        {{0x79}, version, id, "Get: cut short, 1 of at least 2 bytes (79)", TCause::BadReply},
        {{0x79, 0x0B, 0x22, 0x00, 0x01},
         version,
         id,
         "Get: cut short, 5 of 15 bytes (79 0B 22 00 01)",
         TCause::BadReply},
        {get, {}, id, "Get Version: no reply", TCause::Silent},
        // a stray byte where the closing ACK belongs
        {get,
         {0x79, 0x22, 0x00, 0x00, 0x42},
         id,
         "Get Version: the closing byte is 42, not ACK (79 22 00 00 42)",
         TCause::BadReply},
        {get,
         version,
         {0x79, 0x01, 0x04},
         "Get ID: cut short, 3 of 5 bytes (79 01 04)",
         TCause::BadReply},
        {get, version, {0x1F}, "Get ID: refused (NACK) (1F)", TCause::Nack},
        // a stray ACK before the reply shifts it: its count byte is no 1, and the bytes after
        // it are no product ID
        {get,
         version,
         {0x79, 0x79, 0x01, 0x04, 0x10, 0x79},
         "Get ID: the count byte is 79, not 01 (79 79 01 04 10 79)",
         TCause::BadReply},
    };
    LoadCatalog(kCatalog);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.fault);
        TScriptLine s;
        s.line->onByte = [&](uint8_t b) {
            if (b == 0x7F) s.line->Schedule(200, {0x79});
            if (b == 0xFF) s.line->Schedule(200, c.get);
            if (b == 0xFE) s.line->Schedule(200, c.version);
            if (b == 0xFD) s.line->Schedule(200, c.id);
        };
        TRecordingStatus status;
        TIdentifyResult r = IdentifyChip(s.port, status);
        EXPECT_EQ(r.fault, c.fault);
        EXPECT_EQ(r.outcome.cause, c.cause);
        EXPECT_EQ(r.outcome.Ok(), r.complete);
        EXPECT_EQ(r.outcome.text, status.Text());
        EXPECT_EQ(r.outcome.phase, TPhase::Identify);
        // Only a whole Get ID reply names a product ID (and with it a catalog entry).
        if (c.cause != TCause::None && c.fault[4] == 'I') {
            EXPECT_FALSE(r.hasId);
            EXPECT_EQ(r.match, -1);
        }
    }
}

// Where each family keeps its flash-size register, from the reference manuals: RM0091 (F0),
// RM0316 and RM0313 (F3), RM0008 (F1), RM0033 (F2), RM0090 and RM0430 (F4), RM0385 and
// RM0410 (F74x-F77x), RM0431 (F72x/F73x). Every product ID of the shipped catalog has one.
TEST(FlashSizeRegister, AddressesByProductId) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x444, 0x1FFFF7CC}, {0x448, 0x1FFFF7CC}, {0x422, 0x1FFFF7CC}, {0x432, 0x1FFFF7CC},
        {0x410, 0x1FFFF7E0}, {0x430, 0x1FFFF7E0}, {0x418, 0x1FFFF7E0}, {0x420, 0x1FFFF7E0},
        {0x411, 0x1FFF7A22}, {0x413, 0x1FFF7A22}, {0x419, 0x1FFF7A22}, {0x463, 0x1FFF7A22},
        {0x449, 0x1FF0F442}, {0x451, 0x1FF0F442}, {0x452, 0x1FF07A22}, {0x999, 0},
    };
    for (const auto& [pid, address] : cases)
        EXPECT_EQ(FlashSizeRegister(pid), address) << std::hex << pid;

    // This test does not use the fixture, so it clears the global catalog itself, before loading
    // and again at the end.
    ResetGlobals();
    std::vector<std::string> list;
    LoadTargets(std::string(KOLIBRA_SOURCE_DIR) + "/files/targets.cfi", list);
    // Keeps the loop from passing on a catalog that failed to load. TargetMax is the highest
    // index, not the number of entries, hence the <= below.
    ASSERT_GT(TargetMax, 10);
    for (int k = 0; k <= TargetMax; ++k)
        EXPECT_NE(FlashSizeRegister(Targets[k].PID), 0u) << Targets[k].Name;
    ResetGlobals();
}

// The size the chip reports picks the catalog entry of that size; a size the catalog does not
// list corrects the first entry; a read-protected chip keeps the first entry.
TEST_F(IdentifyTest, FlashSizePicksTheEntry) {
    struct TCase {
        uint16_t pid;
        uint16_t sizeK;
        bool rdp;
        const char* name;
        uint32_t flashLen;
        int32_t pageNum;
        const char* line;
    };
    // Page counts follow the corrected size. For 0x413, 256 K is four sectors of 16 K, one of 64 K
    // and one of 128 K, so 6; for 0x410, 32 K is 32 pages of 1 K. A reported 65535 K is listed as
    // read but not adopted: the entry keeps its 0x80000 bytes.
    const TCase cases[] = {
        {0x413, 512, false, "STM32F407xE", 0x80000, 8, "Flashgröße: 512 K"},
        {0x413, 1024, false, "STM32F40x/F41x", 0x100000, 12, "Flashgröße: 1024 K"},
        {0x413, 256, false, "STM32F40x/F41x", 0x40000, 6, "Flashgröße: 256 K"},
        {0x419, 2048, false, "STM32F42x/F43x", 0x200000, 24, "Flashgröße: 2048 K"},
        {0x419, 512, false, "STM32F42x/F43x", 0x80000, 8, "Flashgröße: 512 K"},
        {0x452, 256, false, "STM32F722xC", 0x40000, 6, "Flashgröße: 256 K"},
        {0x444, 16, false, "STM32F030x4", 0x4000, 16, "Flashgröße: 16 K"},
        {0x410, 64, false, "STM32F103x8", 0x10000, 64, "Flashgröße: 64 K"},
        {0x410, 32, false, "STM32F10x-MD", 0x8000, 32, "Flashgröße: 32 K"},
        {0x410, 64, true, "STM32F10x-MD", 0x20000, 128, "Flashgröße: nicht lesbar"},
        {0x414, 0xFFFF, false, "STM32F10x-HD", 0x80000, 256, "Flashgröße: 65535 K"},
    };
    std::vector<std::string> list;
    // Loaded once for all cases, so a corrected size must go into Ini and leave the catalog entry
    // as it was: the 32 K case sets 0x8000 for STM32F10x-MD, and the read-protected case after it
    // expects 0x20000 from the same entry.
    LoadTargets(std::string(KOLIBRA_SOURCE_DIR) + "/files/targets.cfi", list);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line);
        TSimConfig cfg;
        cfg.pid = c.pid;
        cfg.flashSizeK = c.sizeK;
        cfg.rdp = c.rdp;
        TSimHarness h(cfg);
        TRecordingStatus status;
        TIdentifyResult r = IdentifyChip(h.port, status);
        // Stops here without a match, since -1 would index before the start of Targets below.
        ASSERT_GE(r.match, 0);
        EXPECT_EQ(Targets[r.match].Name, c.name);
        EXPECT_EQ(Ini.ChipName, c.name);
        EXPECT_EQ(Ini.FlashLen, c.flashLen);
        EXPECT_EQ(Ini.PageNum, c.pageNum);
        ASSERT_GE(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[r.lines.size() - 2], "Chip ID: " + Hex4(c.pid));
        EXPECT_EQ(r.lines.back(), c.line);
    }
}

}  // namespace
