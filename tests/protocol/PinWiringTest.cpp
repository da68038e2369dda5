// GPIO lines and the user's sequences behind SetResetLine and SetBootLine: the reset pulses
// drive whatever line reaches the pin, without knowing what kind it is.
#include "ProtocolTestSupport.h"
#include "port/PinWiring.h"

namespace {

struct TPinEvent {
    std::string pin;
    bool level;
    uint32_t ms;  // virtual time since the start of the test
    bool operator==(const TPinEvent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TPinEvent& e) {
    return os << e.pin << "=" << e.level << "@" << e.ms;
}

// A GPIO line's double: it records each level it is given and, as the wire to the chip's
// pin, hands it on to the virtual chip (wired for reset on "DTR hi", boot on "RTS hi", so the
// chip reads NRST low as DTR asserted and BOOT0 high as RTS asserted).
class TRecordingPin : public IPinLine {
  public:
    TRecordingPin(const std::string& pin, TSimHarness& h, std::vector<TPinEvent>& log)
        : pin_(pin), h_(h), log_(log) {}
    bool SetLevel(bool high) override {
        log_.push_back({pin_, high, static_cast<uint32_t>(h_.clock.NowUs() / 1000)});
        return pin_ == "reset" ? h_.Backend().SetDTR(!high) : h_.Backend().SetRTS(high);
    }
    std::string Name() const override { return pin_ + " double"; }

  private:
    std::string pin_;
    TSimHarness& h_;
    std::vector<TPinEvent>& log_;
};

TSimConfig RunningChip() {
    TSimConfig cfg;
    cfg.startInBootloader = false;
    cfg.bootJumperActive = false;
    return cfg;
}

TLineSequence Seq(const std::string& text) {
    std::string error;
    auto seq = ParseLineSequence(text, error);
    EXPECT_TRUE(seq) << error;
    return seq.value_or(TLineSequence{});
}

// Times relative to the first event, rounded down to whole milliseconds of virtual time (each
// clock reading lets a few microseconds pass).
std::vector<TPinEvent> Relative(std::vector<TPinEvent> log) {
    const uint32_t t0 = log.empty() ? 0 : log.front().ms;
    for (TPinEvent& e : log) e.ms -= t0;
    return log;
}

// The restart into the application, and the chip running it a moment later.
void RestartIntoApplication(TSimHarness& h) {
    ResetToApplication(h.port, IniLines(), true);
    h.AdvanceMs(10);
    h.Collect(1);
    EXPECT_EQ(h.chip.State(), TSimState::Application);
}

using PinWiringTest = ProtocolTest;

TEST_F(PinWiringTest, BothPinsOnLinesTakeTheResetPulsesAndNoModemLineMoves) {
    TSimHarness h(RunningChip());
    h.port.SetBaud(115200);
    std::vector<TPinEvent> log;
    h.port.Wiring().reset = std::make_unique<TRecordingPin>("reset", h, log);
    h.port.Wiring().boot = std::make_unique<TRecordingPin>("boot", h, log);
    ASSERT_EQ(h.chip.State(), TSimState::Application);

    ASSERT_TRUE(SyncBootloader(h.port, IniLines())) << LastMsg;
    EXPECT_EQ(h.chip.State(), TSimState::Command);
    EXPECT_EQ(Relative(log), (std::vector<TPinEvent>{
                                 {"boot", true, 0}, {"reset", false, 0}, {"reset", true, 20}}));
    // Every line change the chip saw came through the doubles: DTR and RTS of the choices
    // (Ini.ResetNum 1, Ini.BootNum 3) were left alone.
    EXPECT_EQ(h.chip.LineLog().size(), log.size());

    log.clear();
    RestartIntoApplication(h);
    EXPECT_EQ(Relative(log), (std::vector<TPinEvent>{
                                 {"reset", false, 0}, {"boot", false, 0}, {"reset", true, 20}}));
    EXPECT_EQ(h.chip.LineLog().size(), 6u);

    // A failed synchronisation leaves the boot line inactive, on the line too.
    h.chip.Faults().noSyncAnswer = true;
    log.clear();
    EXPECT_FALSE(SyncBootloader(h.port, IniLines()));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (TPinEvent{"boot", false, log.back().ms}));
}

TEST_F(PinWiringTest, OnePinOnALineTheOtherOnItsChoice) {
    for (bool resetOnLine : {true, false}) {
        SCOPED_TRACE(resetOnLine ? "reset on a line, boot on RTS hi"
                                 : "boot on a line, reset on DTR hi");
        TSimHarness h(RunningChip());
        h.port.SetBaud(115200);
        std::vector<TPinEvent> log;
        if (resetOnLine)
            h.port.Wiring().reset = std::make_unique<TRecordingPin>("reset", h, log);
        else
            h.port.Wiring().boot = std::make_unique<TRecordingPin>("boot", h, log);
        ASSERT_TRUE(SyncBootloader(h.port, IniLines())) << LastMsg;
        EXPECT_EQ(h.chip.State(), TSimState::Command);
        if (resetOnLine)
            EXPECT_EQ(Relative(log),
                      (std::vector<TPinEvent>{{"reset", false, 0}, {"reset", true, 20}}));
        else
            EXPECT_EQ(Relative(log), (std::vector<TPinEvent>{{"boot", true, 0}}));
        // The other pin moved through the port's line, once for the boot line and twice for
        // the reset pulse.
        EXPECT_EQ(h.chip.LineLog().size(), 3u);
        EXPECT_EQ(resetOnLine ? h.Backend().Rts() : !h.Backend().Dtr(), true);
    }
}

TEST_F(PinWiringTest, SequencesTakeThePlaceOfThePulses) {
    TSimHarness h(RunningChip());
    h.port.SetBaud(115200);
    std::vector<TPinEvent> log;
    h.port.Wiring().reset = std::make_unique<TRecordingPin>("reset", h, log);
    h.port.Wiring().boot = std::make_unique<TRecordingPin>("boot", h, log);
    h.port.Wiring().enter = Seq("reset=0,5ms,boot=1,10ms,reset=1,30ms");
    h.port.Wiring().exit = Seq("boot=0,reset=0,7ms,reset=1");

    const uint64_t t0 = h.clock.NowUs();
    ASSERT_TRUE(SyncBootloader(h.port, IniLines())) << LastMsg;
    EXPECT_EQ(h.chip.State(), TSimState::Command);
    EXPECT_EQ(Relative(log), (std::vector<TPinEvent>{
                                 {"reset", false, 0}, {"boot", true, 5}, {"reset", true, 15}}));
    // The sequence's last delay in place of the 100 ms settling time: the sync byte follows
    // 45 ms after the start, not 120.
    const uint64_t syncAt = h.chip.Log().front().timeUs;
    EXPECT_GE(syncAt - t0, 45000u);
    EXPECT_LT(syncAt - t0, 60000u);

    log.clear();
    RestartIntoApplication(h);
    EXPECT_EQ(Relative(log), (std::vector<TPinEvent>{
                                 {"boot", false, 0}, {"reset", false, 0}, {"reset", true, 7}}));
    // No restart asked for: the exit sequence does not run either.
    log.clear();
    ResetToApplication(h.port, IniLines(), false);
    EXPECT_TRUE(log.empty());
}

// A sequence over the port's own lines, the reset and boot choices in place: the values are
// the levels at the chip's pins, whatever the choice inverts.
TEST_F(PinWiringTest, SequenceStepsDriveTheChoicesAndTheModemLines) {
    TSimConfig cfg = RunningChip();
    cfg.resetWiring = 2;  // "DTR lo": DTR cleared holds the chip in reset
    cfg.bootWiring = 4;   // "RTS lo": RTS cleared selects the bootloader
    TSimHarness h(cfg);
    h.port.SetBaud(115200);
    Ini.ResetNum = 2;
    Ini.BootNum = 4;
    h.port.Wiring().enter = Seq("boot=1,reset=0,20ms,reset=1,50ms");
    ASSERT_TRUE(SyncBootloader(h.port, IniLines())) << LastMsg;
    EXPECT_EQ(h.chip.State(), TSimState::Command);
    std::vector<std::pair<bool, bool>> lines;
    for (const TSimLineEntry& e : h.chip.LineLog()) lines.emplace_back(e.dtr, e.rts);
    // boot=1: RTS cleared; reset=0: DTR cleared; reset=1: DTR asserted.
    EXPECT_EQ(lines,
              (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}, {true, false}}));

    h.port.Wiring().enter = Seq("dtr=1,rts=1,1ms,rts=0");
    h.chip.ClearLog();
    SyncBootloader(h.port, IniLines());
    lines.clear();
    for (const TSimLineEntry& e : h.chip.LineLog()) lines.emplace_back(e.dtr, e.rts);
    EXPECT_EQ(lines,
              (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}, {true, false}}));
}

}  // namespace
