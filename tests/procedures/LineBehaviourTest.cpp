// The line as real hardware behaves: answers that come late, a cancel while the chip erases,
// an adapter that is pulled out, and a port the host has opened already.
#include <algorithm>

#include "procedures/Identify.h"
#include "procedures/Operations.h"
#include "procedures/ProcFixture.h"

namespace {

// A status panel that raises the cancel request when it is given a text that begins with
// `trigger`, and then runs `then` (once).
class TTriggerStatus : public TRecordingStatus {
  public:
    TTriggerStatus(std::string trigger, std::function<void()> then)
        : trigger(std::move(trigger)), then(std::move(then)) {}
    void SetText(const std::string& t) override {
        TRecordingStatus::SetText(t);
        if (!fired && t.rfind(trigger, 0) == 0) {
            fired = true;
            then();
        }
    }
    bool fired = false;

  private:
    std::string trigger;
    std::function<void()> then;
};

// Hears the offer to wait for the erase; optionally asks a second time at once.
class TEraseWaitListener : public IBusyListener {
  public:
    explicit TEraseWaitListener(bool askAgain) : askAgain(askAgain) {}
    void Busy(uint32_t) override {}
    void EraseCancelWait(uint32_t leftMs) override {
        offers.push_back(leftMs);
        if (askAgain) RequestCancel();
    }
    std::vector<uint32_t> offers;

  private:
    bool askAgain;
};

class TLineTest : public TProcTest {
  protected:
    void SetUp() override {
        TProcTest::SetUp();
        ClearCancel();
    }
    void TearDown() override {
        InstallBusyListener(nullptr);
        ClearCancel();
        TProcTest::TearDown();
    }
    void Image4K() {
        SrecCat("-generate 0 0x1000 -repeat-string Kolibra -o img.hex -intel");
        Ini.Hexfilename = Path("img.hex");
    }
    // No reset line: only the bootloader's own state decides whether the next operation can
    // talk to it.
    static TSimConfig WithoutReset(TSimConfig cfg) {
        cfg.resetWiring = 0;
        cfg.bootWiring = 0;
        cfg.bootJumperActive = true;
        Ini.ResetNum = 0;
        Ini.BootNum = 0;
        return cfg;
    }
};

// An answer later than the 30 ms rhythm of the sync bytes (a USB adapter's latency, a loaded
// host) used to leave the chip holding the later sync bytes as the start of a command, and
// every following command was refused. With every answer of the chip late by up to 200 ms,
// each operation succeeds, one after the other on the same chip.
TEST_F(TLineTest, LateAnswersKeepTheChipInStep) {
    for (uint32_t delayMs : {0u, 35u, 60u, 120u, 200u}) {
        SCOPED_TRACE(testing::Message() << "answers " << delayMs << " ms late");
        TSimConfig cfg;
        cfg.faults.ackDelayUs = delayMs * 1000;
        TSimHarness& chip = Chip(cfg);
        Image4K();
        TRecordingStatus s;
        EXPECT_TRUE(RunBlankTest(chip.port, s)) << s.text;
        EXPECT_TRUE(RunAuto(chip.port, s, TEraseMode::Bulk)) << s.text;
        EXPECT_TRUE(RunVerify(chip.port, s)) << s.text;
        EXPECT_TRUE(RunReadOut(chip.port, s, 0xFFF, Path("out.bin"))) << s.text;
        const auto data = ReadFile(Path("out.bin"));
        ASSERT_EQ(data.size(), 0x1000u);
        for (uint32_t i = 0; i < 0x1000; ++i) ASSERT_EQ(data[i], chip.chip.Flash()[i]) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), 7), "Kolibra");
    }
}

// A cancel while the chip erases waits for the chip's answer, says so, and leaves the chip
// idle: the next operation works without a reset. A second request leaves at once and says
// that the chip is still busy.
TEST_F(TLineTest, CancelDuringAnEraseWaitsForTheChip) {
    TSimConfig cfg = WithoutReset(TSimConfig{});
    cfg.massEraseUs = 30'000'000;
    TSimHarness& chip = Chip(cfg);
    Image4K();
    TEraseWaitListener listener(false);
    InstallBusyListener(&listener);
    TTriggerStatus s("Lösche", [] { RequestCancel(); });
    const uint64_t t0 = chip.clock.NowUs();
    // The erase the chip was asked for completed, but the operation was stopped: it is
    // cancelled, its work completed, and its text says both without the success mark.
    TOutcome o;
    EXPECT_FALSE(RunEraseAll(chip.port, s, TEraseMode::Bulk, &o)) << s.text;
    EXPECT_EQ(s.text.rfind("abgebrochen, Chip ist gelöscht, ", 0), 0u) << s.text;
    EXPECT_EQ(o.status, TStatus::Cancelled);
    EXPECT_EQ(o.cause, TCause::Cancelled);
    EXPECT_EQ(o.phase, TPhase::Erase);
    EXPECT_TRUE(o.completed);
    EXPECT_TRUE(std::all_of(chip.chip.Flash().begin(), chip.chip.Flash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_GE(chip.clock.NowUs() - t0, 30'000'000u);
    EXPECT_NE(std::find(s.texts.begin(), s.texts.end(), "warte auf Ende des Löschens"),
              s.texts.end());
    ASSERT_EQ(listener.offers.size(), 1u);
    EXPECT_GT(listener.offers[0], 39'000u);  // the erase's own limit, 40 s, less what passed
    EXPECT_LE(listener.offers[0], 40'000u);

    // No reset line, no power cycle: the chip answers the next AUTO.
    ClearCancel();
    chip.chip.Flash()[0x10] = 0x00;
    TRecordingStatus next;
    EXPECT_TRUE(RunAuto(chip.port, next, TEraseMode::Bulk)) << next.text;
    EXPECT_EQ(chip.chip.Flash()[0], 'K');
}

TEST_F(TLineTest, SecondCancelLeavesTheChipBusy) {
    TSimConfig cfg = WithoutReset(TSimConfig{});
    cfg.massEraseUs = 30'000'000;
    TSimHarness& chip = Chip(cfg);
    Image4K();
    TEraseWaitListener listener(true);
    InstallBusyListener(&listener);
    TTriggerStatus s("Lösche", [] { RequestCancel(); });
    const uint64_t t0 = chip.clock.NowUs();
    TOutcome o;
    EXPECT_FALSE(RunAuto(chip.port, s, TEraseMode::Bulk, {}, &o));
    EXPECT_EQ(s.text, "abgebrochen, der Chip löscht noch");
    EXPECT_EQ(o.cause, TCause::Cancelled);
    EXPECT_EQ(o.phase, TPhase::Erase);
    EXPECT_LT(chip.clock.NowUs() - t0, 1'000'000u);
    EXPECT_EQ(listener.offers.size(), 1u);
    EXPECT_EQ(chip.chip.Flash()[0], 0xFF);  // nothing was programmed
}

// An adapter pulled out ends every wait at once, also the 40 s of an erase, and the final
// text says that the adapter is gone.
TEST_F(TLineTest, AdapterPulledOutEndsTheWaitAtOnce) {
    struct TCase {
        const char* name;
        const char* trigger;
        std::function<bool(TComPort&, IStatusBar&, TOutcome*)> run;
    };
    const TCase cases[] = {
        {"erase", "Lösche",
         [](TComPort& p, IStatusBar& s, TOutcome* o) {
             return RunEraseAll(p, s, TEraseMode::Bulk, o);
         }},
        {"auto", "programmiere $00000400",
         [](TComPort& p, IStatusBar& s, TOutcome* o) {
             return RunAuto(p, s, TEraseMode::Bulk, {}, o);
         }},
        {"read-out", "lese $08000800",
         [this](TComPort& p, IStatusBar& s, TOutcome* o) {
             return RunReadOut(p, s, 0xFFF, Path("o.bin"), {}, o);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSimConfig cfg;
        cfg.massEraseUs = 30'000'000;
        TSimHarness& chip = Chip(cfg);
        Image4K();
        uint64_t t0 = 0;
        TTriggerStatus s(c.trigger, [&chip, &t0] {
            t0 = chip.clock.NowUs();
            chip.Backend().UnplugAt(t0);
        });
        TOutcome o;
        EXPECT_FALSE(c.run(chip.port, s, &o));
        EXPECT_TRUE(s.fired);
        EXPECT_TRUE(chip.port.Gone());
        EXPECT_EQ(o.cause, TCause::PortGone);
        EXPECT_EQ(o.status, TStatus::Failed);
        EXPECT_EQ(s.text.rfind(AdapterGoneText, 0), 0u) << s.text;
        EXPECT_LT(chip.clock.NowUs() - t0, 2'000'000u);
    }
}

// The front ends open the port before they start a sequence; the blank check and the chip
// identification used to open it a second time, and every open pulses DTR and RTS, which an
// adapter's reset wiring passes on to the chip.
TEST_F(TLineTest, EachCommandOpensThePortOnce) {
    struct TCase {
        const char* name;
        std::function<void(TComPort&, IStatusBar&)> run;
    };
    const TCase cases[] = {
        {"blank", [](TComPort& p, IStatusBar& s) { RunBlankTest(p, s); }},
        {"identify", [](TComPort& p, IStatusBar& s) { IdentifyChip(p, s); }},
    };
    for (const TCase& c : cases) {
        for (bool openFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (openFirst ? " on an open port" : ""));
            TSimHarness& chip = Chip();
            chip.port.Close();
            const int before = chip.Backend().OpenCount();
            if (openFirst) {
                ASSERT_TRUE(chip.port.Open());
            }
            TRecordingStatus s;
            c.run(chip.port, s);
            EXPECT_EQ(chip.Backend().OpenCount(), before + 1);
            EXPECT_TRUE(chip.port.Opened());
            EXPECT_GT(chip.chip.CommandsSeen(), 0) << s.text;  // it did talk to the chip
        }
    }
}

}  // namespace
