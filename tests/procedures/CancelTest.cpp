// Cancelling a running sequence: it stops at the next block boundary (or ends a long wait
// after a short grace), never reports success, says where it stopped and leaves the chip in
// its bootloader.
#include <functional>

#include "procedures/Operations.h"
#include "procedures/ProcFixture.h"

namespace {

// A status panel that raises the cancel request when it is given a text that begins with
// `trigger`, as a user pressing "Abbrechen" while that text is shown.
class TCancellingStatus : public TRecordingStatus {
  public:
    explicit TCancellingStatus(std::string trigger) : trigger(std::move(trigger)) {}
    void SetText(const std::string& t) override {
        TRecordingStatus::SetText(t);
        if (t.rfind(trigger, 0) == 0) RequestCancel();
    }

  private:
    std::string trigger;
};

class TCancelTest : public TProcTest {
  protected:
    void SetUp() override {
        TProcTest::SetUp();
        ClearCancel();
    }
    void TearDown() override {
        ClearCancel();
        TProcTest::TearDown();
    }
    // 4 KiB of data at offset 0 written as the image file.
    void Image4K() {
        std::string cmd = "-generate 0 0x1000 -repeat-string Kolibra -o img.hex -intel";
        SrecCat(cmd);
        Ini.Hexfilename = Path("img.hex");
    }
};

struct TCancelCase {
    const char* name;
    const char* trigger;  // status text at which the user cancels
    std::function<bool(const std::string& out, TComPort&, IStatusBar&)> run;
    const char* finalText;
    bool programFirst = false;
};

TEST_F(TCancelTest, SequencesStopWhereTheyAreAndNeverSucceed) {
    const TCancelCase cases[] = {
        {"program", "programmiere $00000200",
         [](const std::string&, TComPort& p, IStatusBar& s) { return RunProgram(p, s); },
         "abgebrochen bei $00000300"},
        {"verify", "vergleiche $00000100",
         [](const std::string&, TComPort& p, IStatusBar& s) { return RunVerify(p, s); },
         "abgebrochen bei $00000200", true},
        {"blank", "teste $08000400",
         [](const std::string&, TComPort& p, IStatusBar& s) { return RunBlankTest(p, s); },
         "abgebrochen bei $00000500"},
        {"auto during programming", "programmiere $00000000",
         [](const std::string&, TComPort& p, IStatusBar& s) {
             return RunAuto(p, s, TEraseMode::Bulk);
         },
         "abgebrochen bei $00000100"},
        {"read-out", "lese $08000200",
         [](const std::string& out, TComPort& p, IStatusBar& s) {
             return RunReadOut(p, s, 0xFFF, out);
         },
         "abgebrochen bei $00000300"},
    };
    for (const TCancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCancel();
        TSimHarness& chip = Chip();
        Image4K();
        if (c.programFirst) {
            TRecordingStatus plain;
            ASSERT_TRUE(RunProgram(chip.port, plain));
        }
        TCancellingStatus s(c.trigger);
        EXPECT_FALSE(c.run(Path("out.bin"), chip.port, s));
        EXPECT_EQ(s.text, c.finalText);
        // No restart into the application although Appstart asks for it.
        EXPECT_NE(chip.chip.State(), TSimState::Application);
        // The chip is between two commands: it answers Get at once without a new sync.
        ClearCancel();
        EXPECT_EQ(chip.Exchange({0x00, 0xFF}, 20).front(), ACK);
    }
}

TEST_F(TCancelTest, ProgrammedBlocksAreThoseBeforeTheStop) {
    TSimHarness& chip = Chip();
    Image4K();
    TCancellingStatus s("programmiere $00000200");
    ASSERT_FALSE(RunProgram(chip.port, s));
    const auto& flash = chip.chip.Flash();
    EXPECT_NE(flash[0x2FF], 0xFF);  // the block in flight when the request came completed
    EXPECT_EQ(flash[0x300], 0xFF);  // the next one was never sent
    EXPECT_EQ(s.progressDone, 1);
}

TEST_F(TCancelTest, ReadOutKeepsWhatArrived) {
    TSimHarness& chip = Chip();
    for (uint32_t i = 0; i < 0x1000; ++i) chip.chip.Flash()[i] = static_cast<uint8_t>(i * 7);
    TCancellingStatus s("lese $08000200");
    TOutcome o;
    ASSERT_FALSE(RunReadOut(chip.port, s, 0xFFF, Path("out.bin"), {}, &o));
    EXPECT_EQ(o.status, TStatus::Cancelled);
    EXPECT_EQ(o.cause, TCause::Cancelled);
    EXPECT_EQ(o.bytesDone, 0x300u);
    EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));
    const auto data = ReadFile(Path("out.bin.partial"));
    ASSERT_EQ(data.size(), 0x1000u);  // the whole range, as after any failed read-out
    EXPECT_EQ(data[0x2FF], static_cast<uint8_t>(0x2FF * 7));
    EXPECT_EQ(data[0x300], 0xFF);
}

// A long wait ends soon after the request: a chip that never answers the sync byte. (An
// erase is waited for: LineBehaviourTest.)
TEST_F(TCancelTest, LongWaitsEndAfterTheGrace) {
    struct TWaitCase {
        const char* name;
        std::function<void(TSimConfig&)> setup;
        const char* trigger;
        std::function<bool(TComPort&, IStatusBar&)> run;
        const char* finalText;
    };
    const TWaitCase cases[] = {
        {"silent sync", [](TSimConfig& c) { c.faults.noSyncAnswer = true; }, "verbinde..",
         [](TComPort& p, IStatusBar& s) { return RunProgram(p, s); },
         "abgebrochen, keine Verbindung."},
    };
    for (const TWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCancel();
        TSimConfig cfg;
        c.setup(cfg);
        TSimHarness& chip = Chip(cfg);
        Image4K();
        TCancellingStatus s(c.trigger);
        const uint64_t t0 = chip.clock.NowUs();
        EXPECT_FALSE(c.run(chip.port, s));
        EXPECT_EQ(s.text, c.finalText);
        EXPECT_LT(chip.clock.NowUs() - t0, 500'000u);  // virtual time
    }
}

}  // namespace
