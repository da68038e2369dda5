// Code that Go starts in the virtual chip's RAM runs on its emulated core: a jump into system
// memory returns to the bootloader, SYSRESETREQ resets the chip, a fault or an endless loop
// leaves it silent until the next reset. Hand-assembled Thumb, so no toolchain is needed.
#include <gtest/gtest.h>

#include "files/Inifile.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"
#include "sim/SimCpu.h"
#include "support/SimHarness.h"

namespace {

constexpr uint32_t kAt = 0x20001000;

// A vector table (stack pointer, entry at kAt + 8 in Thumb) and then `code`.
std::vector<uint8_t> Program(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> p = {0x00, 0x20, 0x00, 0x20, 0x09, 0x10, 0x00, 0x20};  // 0x20002000
    p.insert(p.end(), code.begin(), code.end());
    while (p.size() % 4) p.push_back(0);
    return p;
}

// ldr r0, =0x1FFFF000; ldr r1, [r0, #4]; bx r1: into the bootloader's entry.
const std::vector<uint8_t> kBack = {0x01, 0x48, 0x41, 0x68, 0x08, 0x47,
                                    0x00, 0xBF, 0x00, 0xF0, 0xFF, 0x1F};
// ldr r0, =AIRCR; ldr r1, =VECTKEY | SYSRESETREQ; str r1, [r0]; b .
const std::vector<uint8_t> kReset = {0x01, 0x48, 0x02, 0x49, 0x01, 0x60, 0xFE, 0xE7,
                                     0x0C, 0xED, 0x00, 0xE0, 0x04, 0x00, 0xFA, 0x05};
// b .
const std::vector<uint8_t> kLoop = {0xFE, 0xE7};
// ldr r0, =0x60000000; ldr r0, [r0]: nothing is mapped there.
const std::vector<uint8_t> kFault = {0x00, 0x48, 0x00, 0x68, 0x00, 0x00, 0x00, 0x60};

class SimCpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
        ResetGlobals();
        SetIniDefaults();
        Ini.ResetNum = 1;
        Ini.BootNum = 3;
    }

    // Loads `code` into RAM, starts it with Go and says whether the bootloader then answers
    // the sync byte again without a reset.
    bool RunAndResync(TSimHarness& h, const std::vector<uint8_t>& code) {
        h.BootloaderLine(115200);
        EXPECT_TRUE(SyncBootloader(h.port, IniLines()));
        const std::vector<uint8_t> p = Program(code);
        const TReply load = CmdWriteMemoryAt(h.port, kAt, p.data(), static_cast<int>(p.size()));
        EXPECT_TRUE(load) << ReplyText(load);
        const TReply go = CmdGo(h.port, kAt);
        EXPECT_TRUE(go) << ReplyText(go);
        h.AdvanceMs(50);
        return h.Exchange({0x7F}, 50) == std::vector<uint8_t>{0x79};
    }
};

TEST_F(SimCpuTest, JumpIntoSystemMemoryReturnsToTheBootloader) {
    TSimHarness h;
    EXPECT_TRUE(RunAndResync(h, kBack));
    EXPECT_EQ(h.chip.LastCodeRun().end, TSimCodeEnd::Bootloader);
    EXPECT_EQ(h.chip.LastCodeRun().instructions, 3u);
    EXPECT_EQ(h.chip.State(), TSimState::Command);
}

TEST_F(SimCpuTest, SysResetReqResetsIntoWhatBoot0Selects) {
    TSimHarness h;  // BOOT0 by jumper: the bootloader again
    EXPECT_TRUE(RunAndResync(h, kReset));
    EXPECT_EQ(h.chip.LastCodeRun().end, TSimCodeEnd::Reset);
}

TEST_F(SimCpuTest, FaultOrEndlessLoopIsSilentUntilReset) {
    struct TCase {
        const char* what;
        std::vector<uint8_t> code;
        TSimCodeEnd end;
    };
    for (const TCase& c : {TCase{"fault", kFault, TSimCodeEnd::Fault},
                           TCase{"endless loop", kLoop, TSimCodeEnd::Limit}}) {
        SCOPED_TRACE(c.what);
        TSimConfig cfg;
        cfg.cpuInstructionLimit = 100000;
        TSimHarness h(cfg);
        EXPECT_FALSE(RunAndResync(h, c.code));
        EXPECT_EQ(h.chip.LastCodeRun().end, c.end);
        h.AdvanceMs(1000);
        EXPECT_TRUE(h.Exchange({0x7F}, 50).empty());
        // The reset pulse of a sync brings it back.
        EXPECT_TRUE(SyncBootloader(h.port, IniLines()));
    }
}

}  // namespace
