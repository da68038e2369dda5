// Verify by CRC on the chip: the routine runs on the virtual chip's emulated core over an F1
// and an F4 layout; a good image passes with a few commands, a byte that was not written fails
// with the verify text at its offset, and every way the routine cannot give its results falls
// back to the read-back, saying why, and never to a success of its own.
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "port/HexText.h"
#include "procedures/Algorithmen.h"
#include "procedures/ChipCrc.h"
#include "procedures/Operations.h"
#include "procedures/ProcFixture.h"
#include "procedures/ProgramState.h"
#include "sim/SimCpu.h"

namespace {

constexpr uint32_t K = 1024;

struct TLayout {
    const char* name;
    TSimConfig cfg;
    uint32_t flashLen;
    int32_t pages;
    char type;
};

TLayout F1() {
    TSimConfig cfg;  // STM32F103 medium density: 128 KiB in 1 KiB pages, 20 KiB RAM
    return {"F1", cfg, 128 * K, 128, 'P'};
}

TLayout F4() {
    TSimConfig cfg;  // STM32F407xE: 512 KiB in sectors, 128 KiB RAM
    cfg.pid = 0x413;
    cfg.blVersion = 0x31;
    cfg.sectors = {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K, 128 * K, 128 * K};
    cfg.ramSize = 128 * K;
    return {"F4", cfg, 512 * K, 8, 'S'};
}

// Read Memory commands among the host's bytes.
int ReadCommands(const std::vector<uint8_t>& sent) {
    int n = 0;
    for (size_t i = 0; i + 1 < sent.size(); ++i)
        if (sent[i] == 0x11 && sent[i + 1] == 0xEE) ++n;
    return n;
}

class ChipCrcTest : public TProcTest {
  protected:
    // The chip of `layout` holding an image of `len` random bytes, which ImageBuf holds too.
    TSimHarness& Programmed(const TLayout& layout, uint32_t len) {
        TSimHarness& chip = Chip(layout.cfg);
        Ini.FlashLen = layout.flashLen - 1;
        Ini.PageNum = layout.pages;
        Ini.PageTyp = layout.type;
        std::mt19937 random(len);
        for (uint32_t i = 0; i < len; ++i) ImageBuf[i] = static_cast<uint8_t>(random());
        std::copy(ImageBuf, ImageBuf + len, chip.chip.Flash().begin());
        return chip;
    }

    // VerifyImageOnChip on a synchronised chip, with its outcome.
    std::string Verify(TSimHarness& chip, TOutcome& o, bool onlyUsed = false) {
        EXPECT_TRUE(SyncBootloader(chip.port, IniLines()));
        chip.chip.ClearLog();
        std::string result;
        TPhaseClock clock(o);
        VerifyImageOnChip(chip.port, status, result, {onlyUsed, 0}, &clock);
        return result;
    }
};

TEST(ChipCrcRoutine, CrcIsZlibsAndTheWaitCoversTheRoutine) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc32(check, 9), 0xCBF43926u);
    // 128 KiB at the F1's 8 MHz: well under a second, more than the routine's own time.
    const uint32_t ms = CrcRunMs(128 * K, 32, 8);
    EXPECT_GT(ms, 128 * K * 14 / 8000);
    EXPECT_LT(ms, 500u);
    TCrcFamily f;
    ASSERT_TRUE(CrcFamilyOf(0x410, f));
    EXPECT_EQ(f.sysmem, 0x1FFFF000u);
    EXPECT_FALSE(CrcFamilyOf(0x999, f));
}

// The checked-in bytes are what the assembler makes of the source.
TEST(ChipCrcRoutine, GeneratedSourceMatchesTheAssembler) {
    if (std::system("command -v arm-none-eabi-gcc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gcc-arm-none-eabi is not installed";
    const std::string src = KOLIBRA_SOURCE_DIR;
    const std::string out = ::testing::TempDir() + "/ChipCrcCode.cpp";
    const std::string cmd = src + "/scripts/make-chip-crc.sh --stdout > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(slurp(out), slurp(src + "/procedures/ChipCrcCode.cpp"));
}

TEST_F(ChipCrcTest, GoodImagePassesWithAFewReads) {
    if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
    for (const TLayout& layout : {F1(), F4()}) {
        SCOPED_TRACE(layout.name);
        // Not a multiple of the chunk: the last chunk is short.
        const uint32_t len = layout.flashLen - 3 * K - 12;
        TSimHarness& chip = Programmed(layout, len);
        TOutcome o;
        EXPECT_EQ(Verify(chip, o), "..ende, verifiziert bis $" + Hex8(len - 1));
        EXPECT_TRUE(o.Ok());
        EXPECT_EQ(o.verifiedBy, TVerifyWay::Crc);
        EXPECT_EQ(o.crcFallback, TCrcFallback::None);
        EXPECT_EQ(o.bytesDone, len);
        EXPECT_EQ(chip.chip.LastCodeRun().end, TSimCodeEnd::Bootloader);
        // The probe and the results (two reads for the F4's 128 chunks and more): not one per
        // block as the read-back.
        EXPECT_LE(ReadCommands(chip.chip.HostBytes()), 4);
        EXPECT_TRUE(status.Starting("Prüfsumme nicht").empty());
    }
}

TEST_F(ChipCrcTest, ByteNotWrittenFailsWithTheVerifyText) {
    if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
    for (const TLayout& layout : {F1(), F4()}) {
        SCOPED_TRACE(layout.name);
        TSimHarness& chip = Programmed(layout, 100 * K);
        // A page that ignored its write (silently write-protected) holds 0xFF.
        const uint32_t at = 0x9C35;
        ImageBuf[at] = 0x5A;
        chip.chip.Flash()[at] = 0xFF;
        TOutcome o;
        EXPECT_EQ(Verify(chip, o), "Fehler bei " + Hex8(at) + " ist: FF soll: 5A");
        EXPECT_FALSE(o.Ok());
        EXPECT_EQ(o.cause, TCause::Difference);
        EXPECT_EQ(o.address, at);
        EXPECT_EQ(o.expected, 0x5A);
        EXPECT_EQ(o.actual, 0xFF);
        EXPECT_EQ(o.verifiedBy, TVerifyWay::Crc);
        // The results and the one chunk read back (16 blocks), no more.
        EXPECT_LE(ReadCommands(chip.chip.HostBytes()), 2 + 4 + 16);
    }
}

// With "nur benutzte Blöcke" only the image's blocks count: old data elsewhere is no fault.
TEST_F(ChipCrcTest, OnlyUsedBlocksAreChecked) {
    if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
    TSimHarness& chip = Programmed(F1(), 64 * K);
    std::fill(ImageBuf + 0x2000, ImageBuf + 0x2300, 0xFF);
    std::fill(ImageBuf + 0x8100, ImageBuf + 0xA000, 0xFF);
    TOutcome o;
    EXPECT_EQ(Verify(chip, o, true), "..ende, verifiziert bis $" + Hex8(64 * K - 1));
    EXPECT_EQ(o.verifiedBy, TVerifyWay::Crc);
    EXPECT_EQ(o.bytesDone, 64 * K - 0x300 - 0x1F00);
    // Without it the same chip differs at the first block the image leaves blank.
    TOutcome full;
    EXPECT_EQ(Verify(chip, full, false),
              "Fehler bei 00002000 ist: " + Hex2(chip.chip.Flash()[0x2000]) + " soll: FF");
}

TEST_F(ChipCrcTest, FallsBackToTheReadBackAndSaysWhy) {
    if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
    struct TCase {
        const char* what;
        std::function<void(TSimConfig&)> set;
        TCrcFallback why;
        const char* line;
        TSimCodeEnd run;
    };
    const TCase cases[] = {
        {"routine faults", [](TSimConfig& c) { c.faults.codeSeesNoFlash = true; },
         TCrcFallback::BadResult, "Ergebnis fehlt", TSimCodeEnd::Fault},
        {"routine never returns", [](TSimConfig& c) { c.cpuInstructionLimit = 5000; },
         TCrcFallback::BadResult, "Ergebnis fehlt", TSimCodeEnd::Limit},
        {"no Go", [](TSimConfig& c) { c.commands = {0x00, 0x01, 0x02, 0x11, 0x31, 0x43}; },
         TCrcFallback::NoCommands, "Go oder Write Memory fehlt", TSimCodeEnd::None},
        {"unknown family", [](TSimConfig& c) { c.pid = 0x499; }, TCrcFallback::UnknownFamily,
         "Chipfamilie unbekannt", TSimCodeEnd::None},
        {"RAM the routine cannot go into", [](TSimConfig& c) { c.ramSize = 512; },
         TCrcFallback::LoadFailed, "Routine nicht geladen", TSimCodeEnd::None},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TLayout layout = F1();
        c.set(layout.cfg);
        TSimHarness& chip = Programmed(layout, 20 * K);
        status = TRecordingStatus{};
        TOutcome o;
        EXPECT_EQ(Verify(chip, o), "..ende, verifiziert bis $" + Hex8(20 * K - 1));
        EXPECT_TRUE(o.Ok());
        EXPECT_EQ(o.verifiedBy, TVerifyWay::ReadBack);
        EXPECT_EQ(o.crcFallback, c.why);
        EXPECT_EQ(status.Starting("Prüfsumme nicht möglich: "),
                  std::vector<std::string>{std::string("Prüfsumme nicht möglich: ") + c.line +
                                           ", lese zurück"});
        EXPECT_EQ(chip.chip.LastCodeRun().end, c.run);
        // The read-back: one read per block.
        EXPECT_GE(ReadCommands(chip.chip.HostBytes()), 80);
    }
}

// A chip whose routine hung and that no reset line reaches stays silent: the verify fails.
TEST_F(ChipCrcTest, HungChipWithoutResetLineFails) {
    if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
    TLayout layout = F1();
    layout.cfg.cpuInstructionLimit = 5000;
    layout.cfg.resetWiring = 0;
    Ini.ResetNum = 0;
    TSimHarness& chip = Programmed(layout, 8 * K);
    TOutcome o;
    const std::string result = Verify(chip, o);
    EXPECT_FALSE(o.Ok()) << result;
    EXPECT_EQ(o.cause, TCause::NoSync);
    EXPECT_EQ(o.crcFallback, TCrcFallback::NoAnswer);
}

TEST_F(ChipCrcTest, ReadProtectedChipFallsBackWithItsReason) {
    TLayout layout = F1();
    layout.cfg.rdp = true;
    TSimHarness& chip = Programmed(layout, 8 * K);
    TOutcome o;
    EXPECT_EQ(Verify(chip, o), "Fehler bei $00000000");
    EXPECT_FALSE(o.Ok());
    EXPECT_EQ(o.crcFallback, TCrcFallback::ReadProtected);
    EXPECT_EQ(
        status.Starting("Prüfsumme nicht möglich: "),
        std::vector<std::string>{"Prüfsumme nicht möglich: Chip ist lesegeschützt, lese zurück"});
    EXPECT_EQ(chip.chip.LastCodeRun().runs, 0);
}

// AUTO with the setting: erase, program, and the verify by CRC in one sequence.
TEST_F(ChipCrcTest, AutoVerifiesOnTheChip) {
    if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
    TSimHarness& chip = Chip(F1().cfg);
    Ini.FlashLen = 128 * K - 1;
    SrecCat("-generate 0 0x7FF0 -repeat-string 'Kolibra ' -o image.bin -binary");
    Ini.Hexfilename = Path("image.bin");
    Ini.ChipCrc = true;
    TOutcome o;
    ASSERT_TRUE(RunAuto(chip.port, status, TEraseMode::Bulk, {}, &o)) << status.Text();
    EXPECT_EQ(o.verifiedBy, TVerifyWay::Crc);
    EXPECT_EQ(o.crcFallback, TCrcFallback::None);
    EXPECT_NE(status.Text().find("..ende, verifiziert bis $00007FEF"), std::string::npos);
    EXPECT_EQ(chip.chip.LastCodeRun().end, TSimCodeEnd::Bootloader);
}

}  // namespace
