// Turbo on the programming sequences: AUTO and program through the flash loader on the
// virtual F103 and F407, the rate agreed and stepped down, the verify by the loader's CRC and,
// where it differs, by reading back with the verify's own text; every way turbo cannot run
// falls back to the bootloader path with its reason, never to a success of its own.
#include <fstream>
#include <functional>

#include "port/HexText.h"
#include "procedures/Algorithmen.h"
#include "procedures/Operations.h"
#include "procedures/ProcFixture.h"
#include "procedures/ProgramState.h"
#include "procedures/Turbo.h"
#include "protocol/LoLevel.h"
#include "sim/SimCpu.h"

namespace {

constexpr uint32_t K = 1024;

TLayout F103() {
    TSimConfig cfg;  // medium density: 1 KiB pages, 20 KiB RAM
    cfg.flashSize = 64 * K;
    return {"F103", cfg, 64 * K, 64, 'P'};
}

TLayout F407() {
    TSimConfig cfg;
    cfg.pid = 0x413;
    cfg.blVersion = 0x31;
    cfg.sectors = {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K, 128 * K, 128 * K};
    return {"F407", cfg, 512 * K, 8, 'S'};
}

class TurboTest : public TProcTest {
  protected:
    void SetUp() override {
        TProcTest::SetUp();
        if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
    }

    TSimHarness& Board(const TLayout& l, TSimBackendOptions opts = {}) {
        h.reset();
        h = std::make_unique<TSimHarness>(l.cfg, std::move(opts));
        h->BootloaderLine(115200);
        Ini.FlashLen = l.flashLen - 1;
        Ini.PageNum = l.pages;
        Ini.PageTyp = l.type;
        return *h;
    }
    // An image of `len` bytes from srec_cat, as the file to program.
    void Image(uint32_t len) {
        SrecCat("-generate 0 " + std::to_string(len) +
                " -repeat-string 'Kolibra turbo ' -o image.bin -binary");
        Ini.Hexfilename = Path("image.bin");
    }
    TRunOptions Turbo(uint32_t rate = 0) {
        TRunOptions o;
        o.turbo.on = true;
        o.turbo.rate = rate;
        return o;
    }
    std::vector<uint8_t> File() { return ReadFile(Path("image.bin")); }
};

TEST_F(TurboTest, AutoProgramsAndVerifiesThroughTheLoader) {
    for (const TLayout& l : {F103(), F407()}) {
        SCOPED_TRACE(l.name);
        status.texts.clear();
        TSimHarness& chip = Board(l);
        Image(60 * K + 6);
        TOutcome o;
        ASSERT_TRUE(RunAuto(chip.port, status, TEraseMode::Bulk, Turbo(), &o)) << status.Text();
        EXPECT_TRUE(o.turbo.used);
        EXPECT_EQ(o.turbo.rate, 2000000u);
        EXPECT_EQ(o.turbo.fallback, TTurboFallback::None);
        // 4 KiB frames; 3 KiB where the smallest medium-density F1 has 10 KiB of RAM.
        EXPECT_EQ(o.turbo.frames, l.cfg.sectors.empty() ? 21u : 16u);
        EXPECT_EQ(o.verifiedBy, TVerifyWay::LoaderCrc);
        const std::vector<uint8_t> file = File();
        EXPECT_TRUE(std::equal(file.begin(), file.end(), chip.chip.Flash().begin()));
        EXPECT_NE(status.Text().find("..ende, verifiziert bis $0000F007"), std::string::npos)
            << status.Text();
        EXPECT_EQ(status.Starting("..ende, programmiert bis 0000F007").size(), 1u);
        // No Write Memory went to the flash: only the loader into RAM.
        EXPECT_EQ(chip.chip.LastCodeRun().end, TSimCodeEnd::Bootloader);
        EXPECT_TRUE(chip.chip.LastCodeRun().clockAtReset);
    }
}

// AUTO with "nur benutzte Blöcke": the loader erases the pages or sectors that hold image data,
// each before its first frame (no erase through the bootloader; on the F4 at x32), and leaves
// the others as they were; a write-protected sector stops the erase with the bit and the
// offset. At x8 the F4's sectors are the bootloader's to erase.
TEST_F(TurboTest, FastAutoErasesTheUsedUnitsThroughTheLoader) {
    Ini.Fast = true;
    // Old contents everywhere (every used unit erased), and a new chip (every unit found
    // blank, none erased: the flash ends the same as after an erase).
    for (const uint8_t old : {0x00, 0xFF})
        for (const TLayout& l : {F103(), F407()}) {
            SCOPED_TRACE(std::string(l.name) + (old == 0xFF ? " blank" : " old contents"));
            TSimHarness& chip = Board(l);
            std::fill(chip.chip.Flash().begin(), chip.chip.Flash().end(), old);
            // The image fills the first 40 KiB and 1 KiB at 52 KiB.
            SrecCat(
                "-generate 0 0xA000 -repeat-string 'Kolibra turbo ' -generate 0xD000 0xD400 "
                "-constant 0x42 -fill 0xFF 0xA000 0xD000 -o image.bin -binary");
            Ini.Hexfilename = Path("image.bin");
            TOutcome o;
            TRunOptions opts = Turbo();
            opts.turbo.flashWidth = 32;
            ASSERT_TRUE(RunAuto(chip.port, status, TEraseMode::Bulk, opts, &o)) << status.Text();
            EXPECT_TRUE(o.turbo.used);
            // The bootloader erased nothing.
            EXPECT_TRUE(std::none_of(o.phaseMs.begin(), o.phaseMs.end(),
                                     [](const auto& p) { return p.first == TPhase::Erase; }));
            // F1: pages 0-39 and 52; F4: sectors 0-2 (0-48 KiB) and 3 (48-64 KiB).
            const bool f1 = l.cfg.sectors.empty();
            const uint32_t used = f1 ? 41u : 4u;
            EXPECT_EQ(o.turbo.erased, old == 0xFF ? 0u : used);
            EXPECT_EQ(o.turbo.blankUnits, old == 0xFF ? used : 0u);
            const std::vector<uint8_t> file = File();
            const std::vector<uint8_t>& flash = chip.chip.Flash();
            EXPECT_TRUE(std::equal(file.begin(), file.begin() + 0xA000, flash.begin()));
            EXPECT_TRUE(std::equal(file.begin() + 0xD000, file.end(), flash.begin() + 0xD000));
            // Beside the image: erased where a used unit reaches, old contents elsewhere.
            for (uint32_t at : {0xA000u, 0xCFFFu, 0xD400u, 0xFFFFu})
                EXPECT_EQ(flash[at], f1 ? old : 0xFF) << Hex8(at);
            if (!f1) {
                EXPECT_EQ(flash[0x10000], old);
            }
        }
    // Sector 1 write-protected over old contents: the loader's erase of it fails, named as
    // the erase's; on a blank chip the write into it fails.
    for (const uint8_t old : {0x00, 0xFF}) {
        TSimHarness& chip = Board(F407());
        std::fill(chip.chip.Flash().begin(), chip.chip.Flash().end(), old);
        ASSERT_TRUE(SyncBootloader(chip.port, IniLines()));
        ASSERT_TRUE(CmdWriteProtect(chip.port, {1}));
        Image(40 * K);
        TOutcome o;
        TRunOptions x32 = Turbo();
        x32.turbo.flashWidth = 32;
        EXPECT_FALSE(RunAuto(chip.port, status, TEraseMode::Bulk, x32, &o));
        EXPECT_EQ(o.cause, TCause::Protection);
        EXPECT_EQ(o.address, 0x4000u);
        EXPECT_NE(status.Text().find(old == 0xFF ? "Fehler: WRPERR bei $00004000"
                                                 : "Fehler: WRPERR beim Löschen bei $00004000"),
                  std::string::npos)
            << status.Text();
        EXPECT_EQ(chip.chip.Flash()[0x4000], old);
    }

    // x8: the bootloader erases, the loader writes.
    TSimHarness& x8 = Board(F407());
    Image(40 * K);
    TOutcome o;
    ASSERT_TRUE(RunAuto(x8.port, status, TEraseMode::Bulk, Turbo(), &o)) << status.Text();
    EXPECT_TRUE(o.turbo.used);
    EXPECT_EQ(o.turbo.erased, 0u);
    EXPECT_TRUE(std::any_of(o.phaseMs.begin(), o.phaseMs.end(),
                            [](const auto& p) { return p.first == TPhase::Erase; }));
}

// An image up to the flash's last byte, with the chip list's length as the last offset
// (0xFFFF for 64 KiB): the last frame ends at the flash end and is taken.
TEST_F(TurboTest, AnImageToTheFlashEnd) {
    TSimHarness& chip = Board(F103());
    ASSERT_EQ(Ini.FlashLen, 0xFFFFu);
    Image(64 * K);
    TOutcome o;
    ASSERT_TRUE(RunAuto(chip.port, status, TEraseMode::Bulk, Turbo(), &o)) << status.Text();
    EXPECT_TRUE(o.turbo.used);
    const std::vector<uint8_t> file = File();
    EXPECT_TRUE(std::equal(file.begin(), file.end(), chip.chip.Flash().begin()));
}

// Flash that holds something the image does not (program writes no erase, and leaves what
// the image has as 0xFF alone): the loader's CRC differs, the flash is read back, and the
// text is the verify's own.
TEST_F(TurboTest, ADifferenceIsNamedByTheReadBack) {
    TSimHarness& chip = Board(F103());
    std::vector<uint8_t> image(8 * K, 0x5A);
    std::fill(image.begin() + 0x120, image.begin() + 0x128, 0xFF);
    {
        std::ofstream f(Path("image.bin"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()),
                static_cast<std::streamsize>(image.size()));
    }
    Ini.Hexfilename = Path("image.bin");
    chip.chip.Flash()[0x123] = 0x00;  // left from before
    TRunOptions opts = Turbo();
    opts.verifyAfterProgram = true;
    TOutcome o;
    EXPECT_FALSE(RunProgram(chip.port, status, opts, &o));
    EXPECT_TRUE(o.turbo.used);
    EXPECT_EQ(o.cause, TCause::Difference);
    EXPECT_EQ(o.verifiedBy, TVerifyWay::ReadBack);
    EXPECT_NE(status.Text().find("Fehler bei 00000123 ist: 00 soll: FF"), std::string::npos)
        << status.Text();
}

// A binary image placed at an address ("ab Adresse") above a boot loader of the user's own:
// the frames start at the address (an address inside a frame of the flash start's grid makes
// fewer of them), the boot loader stays byte for byte, and the loader's CRC covers the image
// alone, so the verify agrees without reading back.
TEST_F(TurboTest, ABinaryAtAnAddressIsSentAndComparedFromThere) {
    struct TCase {
        TLayout layout;
        uint32_t at, len;
        uint32_t frames;  // from the address; from the flash start's grid there would be one more
    };
    const TCase cases[] = {
        {F103(), 0x4000, 0x1A00, 3},  // 3 KiB frames
        {F103(), 0x4100, 0x1400, 2},  // frames at 0x4100, 0x4D00 (not 0x3C00, 0x4800, 0x5400)
        {F407(), 0x4100, 0x1F80, 2},  // 4 KiB frames at 0x4100, 0x5100 (not 0x4000 ... 0x6000)
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.layout.name) + " at " + Hex8(c.at));
        TSimHarness& chip = Board(c.layout);
        for (uint32_t i = 0; i < c.at; ++i) chip.chip.Flash()[i] = static_cast<uint8_t>(i * 13 + 1);
        const std::vector<uint8_t> boot(chip.chip.Flash().begin(),
                                        chip.chip.Flash().begin() + c.at);
        Image(c.len);
        Ini.BinAdresse = Ini.Flash + c.at;
        TRunOptions opts = Turbo();
        opts.verifyAfterProgram = true;
        TOutcome o;
        ASSERT_TRUE(RunProgram(chip.port, status, opts, &o)) << status.Text();
        EXPECT_TRUE(o.turbo.used);
        EXPECT_EQ(o.turbo.frames, c.frames);
        EXPECT_EQ(o.verifiedBy, TVerifyWay::LoaderCrc);
        EXPECT_EQ(o.bytesDone, c.len);
        const auto& flash = chip.chip.Flash();
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), flash.begin()));
        const std::vector<uint8_t> file = File();
        EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin() + c.at));
        EXPECT_EQ(flash[c.at + c.len], 0xFF);
    }
}

// An adapter that cannot make 2 Mbit/s (nor 1 Mbit/s) is asked for the next rate.
TEST_F(TurboTest, RefusedRatesStepDown) {
    TSimBackendOptions opts;
    opts.roundBaud = [](uint32_t baud) { return baud >= 1000000 ? baud / 2 * 3 / 2 : baud; };
    TSimHarness& chip = Board(F103(), opts);
    Image(4 * K);
    TOutcome o;
    ASSERT_TRUE(RunAuto(chip.port, status, TEraseMode::Bulk, Turbo(), &o)) << status.Text();
    EXPECT_EQ(o.turbo.rate, 921600u);
}

// Every way turbo cannot run: the bootloader path programs, one line says why.
TEST_F(TurboTest, FallsBackToTheBootloaderWithItsReason) {
    struct TCase {
        const char* what;
        std::function<void(TSimConfig&)> setup;
        TTurboFallback why;
        const char* line;
    };
    const std::vector<TCase> cases = {
        {"unknown family", [](TSimConfig& c) { c.pid = 0x420; }, TTurboFallback::UnknownFamily,
         "Turbo nicht möglich: Chipfamilie ohne Lader"},
        {"no Go", [](TSimConfig& c) { c.commands = {0x00, 0x01, 0x02, 0x11, 0x31, 0x43}; },
         TTurboFallback::NoCommands, "Turbo nicht möglich: Go oder Write Memory fehlt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TLayout l = F103();
        c.setup(l.cfg);
        TSimHarness& chip = Board(l);
        Image(4 * K);
        TOutcome o;
        status.texts.clear();
        EXPECT_TRUE(RunAuto(chip.port, status, TEraseMode::Bulk, Turbo(), &o)) << status.Text();
        EXPECT_TRUE(o.turbo.asked);
        EXPECT_FALSE(o.turbo.used);
        EXPECT_EQ(o.turbo.fallback, c.why);
        EXPECT_EQ(status.Starting("Turbo nicht"), std::vector<std::string>{c.line});
        EXPECT_EQ(o.verifiedBy, TVerifyWay::ReadBack);
        const std::vector<uint8_t> file = File();
        EXPECT_TRUE(std::equal(file.begin(), file.end(), chip.chip.Flash().begin()));
    }
}

// Read protection: the loader is not loaded, the bootloader path runs (and is refused). An
// adapter that takes none of the fast rates: the loader is told to leave, the bootloader
// writes the image.
TEST_F(TurboTest, ReadProtectionAndNoFastRateFallBack) {
    TLayout l = F103();
    l.cfg.rdp = true;
    TSimHarness& chip = Board(l);
    Image(4 * K);
    TOutcome o;
    EXPECT_FALSE(RunProgram(chip.port, status, Turbo(), &o));
    EXPECT_EQ(o.turbo.fallback, TTurboFallback::ReadProtected);
    EXPECT_EQ(status.Starting("Turbo nicht"),
              std::vector<std::string>{"Turbo nicht möglich: Chip ist lesegeschützt"});
    EXPECT_EQ(chip.chip.LastCodeRun().runs, 0);

    status.texts.clear();
    TSimBackendOptions slow;
    slow.roundBaud = [](uint32_t baud) { return baud >= 460800 ? baud / 2 : baud; };
    TSimHarness& plain = Board(F103(), slow);
    Image(4 * K);
    o = TOutcome{};
    EXPECT_TRUE(RunAuto(plain.port, status, TEraseMode::Bulk, Turbo(), &o)) << status.Text();
    EXPECT_EQ(o.turbo.fallback, TTurboFallback::NoGreeting);
    EXPECT_FALSE(o.turbo.used);
    EXPECT_EQ(plain.chip.LastCodeRun().end, TSimCodeEnd::Bootloader);
    const std::vector<uint8_t> file = File();
    EXPECT_TRUE(std::equal(file.begin(), file.end(), plain.chip.Flash().begin()));
}

// A write-protected sector: the error names the bit and the offset, nothing is reported as
// programmed.
TEST_F(TurboTest, WriteProtectionFailsWithTheBitAndTheOffset) {
    TSimHarness& chip = Board(F407());
    ASSERT_TRUE(SyncBootloader(chip.port, IniLines()));
    ASSERT_TRUE(CmdWriteProtect(chip.port, {1}));  // sector 1: 0x4000..0x7FFF
    Image(40 * K);
    TOutcome o;
    // Program alone: no erase, which the protected sector would refuse first.
    EXPECT_FALSE(RunProgram(chip.port, status, Turbo(), &o));
    EXPECT_EQ(o.cause, TCause::Protection);
    EXPECT_EQ(o.address, 0x4000u);
    EXPECT_NE(status.Text().find("Fehler: WRPERR bei $00004000"), std::string::npos)
        << status.Text();
}

// A loader that stops answering (its core hangs after 0.3 s): the sequence ends with its
// own cause within a second of the frame's deadline, says how far the flash was programmed,
// and leaves the chip in its bootloader again through the reset line.
TEST_F(TurboTest, SilentLoaderEndsWithItsCauseAndTheState) {
    TLayout l = F103();
    l.cfg.cpuInstructionLimit = 64000000ull * 3 / 10;  // 0.3 s at 64 MHz
    TSimHarness& chip = Board(l);
    Image(32 * K);
    TOutcome o;
    const uint64_t t0 = chip.clock.NowUs();
    EXPECT_FALSE(RunProgram(chip.port, status, Turbo(), &o));
    EXPECT_EQ(o.cause, TCause::Silent);
    EXPECT_EQ(chip.chip.LastCodeRun().end, TSimCodeEnd::Limit);
    EXPECT_LT(chip.clock.NowUs() - t0, 0.3e6 + 2 * 1.1e6 + 0.5e6);
    EXPECT_NE(status.Text().find("Fehler: Turbo-Lader antwortet nicht bei $"), std::string::npos)
        << status.Text();
    EXPECT_NE(status.Text().find(", programmiert bis $"), std::string::npos) << status.Text();
    // Restarted into the application afterwards: the reset line brought it back.
    EXPECT_EQ(chip.chip.State(), TSimState::Application);
}

// Wherever the loader may run without having come into step, the chip is back in its
// bootloader before the bootloader path starts, or the command ends with the loader's own
// cause: Go's last ACK lost (the hello proves the loader runs); a loader that listens at
// another rate than the host (it neither greets nor hears the request to leave, and is waited
// for until it leaves by itself); a loader that hangs before its hello or before its greeting
// at the new rate, with no reset line (the command ends within a second of the time by which
// the loader would have left, and says that nothing was programmed) and with one (the reset
// brings the bootloader back).
TEST_F(TurboTest, AStartedLoaderNeverLeavesTheChipOutOfReach) {
    struct TCase {
        const char* what;
        std::function<void(TSimConfig&)> setup;
        bool resetWired, ok, used;
        TTurboFallback why;
    };
    const auto hangAfter = [](uint64_t instructions) {
        return [instructions](TSimConfig& c) { c.cpuInstructionLimit = instructions; };
    };
    const std::vector<TCase> cases = {
        {"Go's ACK lost", [](TSimConfig& c) { c.faults.goAckLost = true; }, false, true, true,
         TTurboFallback::None},
        {"another rate",
         [](TSimConfig& c) {
             c.faults.goAckLost = true;
             c.faults.codeUsartBaud = 57600;
         },
         false, true, false, TTurboFallback::LoadFailed},
        {"hangs before its hello", hangAfter(1000), false, false, false,
         TTurboFallback::LoadFailed},
        {"hangs before its greeting", hangAfter(640000), false, false, false,
         TTurboFallback::NoGreeting},
        {"hangs, a reset line", hangAfter(1000), true, true, false, TTurboFallback::LoadFailed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TLayout l = F103();
        c.setup(l.cfg);
        TSimHarness& chip = Board(l);
        // The virtual chip's wiring (reset on DTR, BOOT0 on RTS), or no lines.
        Ini.ResetNum = c.resetWired ? 1 : 0;
        Ini.BootNum = c.resetWired ? 3 : 0;
        Image(4 * K);
        status.texts.clear();
        TOutcome o;
        EXPECT_EQ(RunProgram(chip.port, status, Turbo(), &o), c.ok) << status.Text();
        EXPECT_EQ(o.turbo.used, c.used);
        EXPECT_EQ(o.turbo.fallback, c.why);
        const std::vector<uint8_t> file = File();
        const bool written = std::equal(file.begin(), file.end(), chip.chip.Flash().begin());
        EXPECT_EQ(written, c.ok);
        if (c.ok) continue;
        EXPECT_EQ(o.cause, TCause::Silent);
        EXPECT_EQ(status.Text(),
                  "Fehler: Turbo-Lader antwortet nicht nach dem Start, nichts programmiert");
        // The host fell silent for the loader's idle time (5 s) and ended within a second of
        // it.
        uint64_t last = 0, deadline = 0;
        for (const TSimLogEntry& e : chip.chip.Log()) {
            if (e.dir != TSimDir::HostToChip) continue;
            if (last && e.timeUs - last >= 5000000) deadline = last + 5000000;
            last = e.timeUs;
        }
        ASSERT_NE(deadline, 0u);
        EXPECT_LT(chip.clock.NowUs() - deadline, 1000000u);
    }
}

// Ctrl+C while the host waits for a loader that does not hear it (another rate) to leave by
// itself: the wait ends at once, the sequence stops as cancelled, nothing is written.
TEST_F(TurboTest, CancelEndsTheWaitForTheLoaderToLeave) {
    class TCancelling : public TRecordingStatus {
      public:
        void SetText(const std::string& t) override {
            TRecordingStatus::SetText(t);
            if (t.rfind("Turbo nicht möglich", 0) == 0) RequestCancel();
        }
    } cancelling;
    ClearCancel();
    TLayout l = F103();
    l.cfg.faults.codeUsartBaud = 57600;
    TSimHarness& chip = Board(l);
    Ini.ResetNum = Ini.BootNum = 0;
    Image(4 * K);
    TOutcome o;
    const uint64_t t0 = chip.clock.NowUs();
    EXPECT_FALSE(RunProgram(chip.port, cancelling, Turbo(), &o));
    ClearCancel();
    EXPECT_EQ(o.status, TStatus::Cancelled);
    EXPECT_EQ(o.turbo.fallback, TTurboFallback::LoadFailed);
    EXPECT_LT(chip.clock.NowUs() - t0, 2000000u);
    EXPECT_TRUE(std::all_of(chip.chip.Flash().begin(), chip.chip.Flash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
}

// Ctrl+C while the frames go out: the frame on its way is finished, the sequence stops before
// the next, the frames before stay programmed, the rest of the flash is untouched, and the
// chip is back in its bootloader.
TEST_F(TurboTest, CancelStopsBetweenFrames) {
    class TCancelling : public TRecordingStatus {
      public:
        void SetText(const std::string& t) override {
            TRecordingStatus::SetText(t);
            if (t == "programmiere $00001800") RequestCancel();
        }
    } cancelling;
    ClearCancel();
    TSimHarness& chip = Board(F103());
    Image(12 * K);
    TOutcome o;
    EXPECT_FALSE(RunProgram(chip.port, cancelling, Turbo(), &o));
    ClearCancel();
    EXPECT_EQ(o.status, TStatus::Cancelled);
    EXPECT_EQ(o.address, 0x2400u);
    EXPECT_EQ(o.turbo.frames, 3u);  // 3 KiB frames: 0x0000, 0x0C00 and the one shown, 0x1800
    const std::vector<uint8_t> file = File();
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 0x2400, chip.chip.Flash().begin()));
    EXPECT_TRUE(std::all_of(chip.chip.Flash().begin() + 0x2400, chip.chip.Flash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(chip.chip.LastCodeRun().end, TSimCodeEnd::Bootloader);
    EXPECT_NE(chip.chip.State(), TSimState::Application);
}

}  // namespace
