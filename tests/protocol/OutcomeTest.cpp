// The typed outcome: stable codes for reports, and phase times kept in virtual time.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "port/HostServices.h"
#include "protocol/Outcome.h"
#include "sim/VirtualChip.h"

namespace {

TEST(OutcomeTest, EveryCauseHasItsOwnCode) {
    std::set<std::string> codes;
    // A duplicate code makes insert return false, and the message then gives the cause's number.
    // The loop counts through the enum's values, so a cause placed before None or after Usage
    // would escape the check.
    for (int c = static_cast<int>(TCause::None); c <= static_cast<int>(TCause::Usage); ++c)
        EXPECT_TRUE(codes.insert(CauseCode(static_cast<TCause>(c))).second) << c;
    EXPECT_STREQ(CauseCode(TCause::PortGone), "port_gone");
    EXPECT_STREQ(CauseCode(TCause::Silent), "silent");
    EXPECT_STREQ(CauseCode(TCause::Nack), "nack");
    EXPECT_STREQ(CauseCode(TCause::NoSync), "no_sync");

    TOutcome o;
    o.FailAt(TCause::Cancelled, 0x100);
    EXPECT_EQ(o.status, TStatus::Cancelled);
    EXPECT_TRUE(o.hasAddress);
    // Failing the same outcome again replaces the Cancelled status with Failed.
    o.Fail(TCause::Nack);
    EXPECT_EQ(o.status, TStatus::Failed);
    EXPECT_FALSE(o.Ok());
}

struct TPhaseLog : IPhaseListener {
    std::vector<TPhase> seen;
    void PhaseChanged(TPhase phase) override { seen.push_back(phase); }
};

TEST(OutcomeTest, PhaseClockSumsAPhaseThatRunsTwiceAndTellsTheListener) {
    TVirtualClock clock;
    InstallClock(&clock);
    TPhaseLog log;
    InstallPhaseListener(&log);
    TOutcome o;
    {
        // Leaving this block ends the last phase: its 50 ms are added and the listener gets None.
        // Both need the clock and listener still installed.
        TPhaseClock phases(o);
        phases.Enter(TPhase::Connect);
        clock.AdvanceUs(120000);
        phases.Enter(TPhase::Program);
        clock.AdvanceUs(300000);
        phases.Enter(TPhase::Connect);  // a resync during programming
        clock.AdvanceUs(30000);
        phases.Enter(TPhase::Program);
        clock.AdvanceUs(50000);
    }
    // The globals point at locals of this test, so they are cleared before the ASSERT below can
    // return early.
    InstallPhaseListener(nullptr);
    InstallClock(nullptr);
    // Re-entering a phase adds to its existing entry, in order of first entry: Connect 120 + 30
    // ms, Program 300 + 50 ms.
    ASSERT_EQ(o.phaseMs.size(), 2u);
    EXPECT_EQ(o.phaseMs[0].first, TPhase::Connect);
    EXPECT_EQ(o.phaseMs[1].first, TPhase::Program);
    // The virtual clock lets a little time pass per reading: allow for it.
    EXPECT_NEAR(o.phaseMs[0].second, 150, 2);
    EXPECT_NEAR(o.phaseMs[1].second, 350, 2);
    // The closing None reaches only the listener; the outcome keeps the last phase entered.
    EXPECT_EQ(o.phase, TPhase::Program);
    EXPECT_EQ(log.seen, (std::vector<TPhase>{TPhase::Connect, TPhase::Program, TPhase::Connect,
                                             TPhase::Program, TPhase::None}));
}

}  // namespace
