// kolibra-cli's explanations come from the outcome's fields: a silent chip and a refusing
// one are told apart, and a verify difference names what its two bytes suggest.
#include <gtest/gtest.h>

#include "cli/CliReport.h"

namespace {

// Builds the outcome of a command that failed with this cause in this phase. The phase is set
// after Fail, so the caller's value stands whatever Fail does. No phase times are added here; a
// test that needs a history of earlier phases fills phaseMs itself.
TOutcome Failed(TCause cause, TPhase phase) {
    TOutcome o;
    o.Fail(cause);
    o.phase = phase;
    return o;
}

// A verify failure at one byte: expected is the image's value, actual the one found in the flash.
// hasBytes is set along with them to mark the pair as present.
TOutcome Difference(uint8_t expected, uint8_t actual) {
    TOutcome o = Failed(TCause::Difference, TPhase::Verify);
    o.hasBytes = true;
    o.expected = expected;
    o.actual = actual;
    return o;
}

// A cancel in the given phase; completed tells whether the chip still finished the operation,
// which changes the explanation.
TOutcome Stopped(TPhase phase, bool completed) {
    TOutcome o = Failed(TCause::Cancelled, phase);
    o.completed = completed;
    return o;
}

// Case-sensitive substring search, so the tests pin the telling words and leave the rest of the
// sentence free. An empty part would match every explanation.
bool Says(const TOutcome& o, const std::string& part) {
    return ExplainOutcome(o).find(part) != std::string::npos;
}

TEST(ExplainOutcome, CauseAndBytesChooseTheExplanation) {
    struct TCase {
        const char* what;
        TOutcome outcome;
        const char* part;
    };
    // Programming flash only clears bits. 0x30 has no bit set that 0xF3 lacks, so old contents
    // left under the image can explain it. The Program entry in phaseMs is what separates this
    // case from "a verify alone", which has the same two bytes.
    TOutcome overOld = Difference(0xF3, 0x30);
    overOld.phaseMs = {{TPhase::Program, 3}, {TPhase::Verify, 2}};
    const TCase cases[] = {
        {"flash still erased where the image has data", Difference(0x12, 0xFF), "not programmed"},
        {"image written over old contents", overOld, "not erased"},
        {"a verify alone", Difference(0xF3, 0x30), "the flash holds other data than the image"},
        {"a bit set that the image has clear", Difference(0x30, 0x31),
         "the flash holds other data than the image"},
        {"a silent chip while reading", Failed(TCause::Silent, TPhase::Read), "stopped answering"},
        {"a refused read", Failed(TCause::Nack, TPhase::Blank), "no protection was found"},
        {"a refused Get", Failed(TCause::Nack, TPhase::Identify),
         "answered even under read protection"},
        {"a garbled answer", Failed(TCause::BadReply, TPhase::Erase), "malformed"},
        {"an erase the chip finished after Ctrl+C", Stopped(TPhase::Erase, true),
         "the chip is erased"},
        {"Ctrl+C while programming", Stopped(TPhase::Program, false), "stays in its bootloader"},
        {"a missing image file", Failed(TCause::FileError, TPhase::Load), "missing"},
        {"a binary longer than the flash", Failed(TCause::ImageTooLarge, TPhase::Load),
         "beyond the chip's flash end"},
        {"a silent chip while programming", Failed(TCause::Silent, TPhase::Program),
         "stopped answering while programming"},
        {"a refused write", Failed(TCause::Nack, TPhase::Program), "refused the write"},
        {"the adapter unplugged", Failed(TCause::PortGone, TPhase::Erase), "adapter is gone"},
        {"no sync", Failed(TCause::NoSync, TPhase::Connect), "sync byte"},
        {"an empty image", Failed(TCause::ImageEmpty, TPhase::Load), "not touched"},
    };
    for (const TCase& c : cases)
        EXPECT_TRUE(Says(c.outcome, c.part)) << c.what << ": " << ExplainOutcome(c.outcome);
    // A refused write follows what ran before it: no erase (program), or an erase (auto).
    TOutcome refused = Failed(TCause::Nack, TPhase::Program);
    EXPECT_TRUE(Says(refused, "probably not erased")) << ExplainOutcome(refused);
    EXPECT_TRUE(Says(refused, "program --erase"));
    // With an Erase entry before the write, missing erasure no longer explains the refusal, so the
    // text has to turn to write protection.
    refused.phaseMs = {{TPhase::Connect, 5}, {TPhase::Erase, 40}, {TPhase::Program, 3}};
    EXPECT_FALSE(Says(refused, "not erased")) << ExplainOutcome(refused);
    EXPECT_TRUE(Says(refused, "write-protected"));
    // A silent chip is never explained as a protection, nor is a refusal that the option
    // bytes did not confirm (cause Protection), in any phase.
    EXPECT_FALSE(Says(Failed(TCause::Silent, TPhase::Read), "protect"));
    // Eight phases by three causes. The full phrases are searched because other explanations
    // rightly mention protection, such as that of a refused Get.
    for (TPhase p : {TPhase::Connect, TPhase::Identify, TPhase::Erase, TPhase::Program,
                     TPhase::Verify, TPhase::Blank, TPhase::Read, TPhase::Go})
        for (TCause c : {TCause::Nack, TCause::BadReply, TCause::Silent}) {
            EXPECT_FALSE(Says(Failed(c, p), "may be read-protected"))
                << ExplainOutcome(Failed(c, p));
            EXPECT_FALSE(Says(Failed(c, p), "is read-protected")) << ExplainOutcome(Failed(c, p));
        }
    // An outcome without a failure has nothing to explain.
    EXPECT_TRUE(ExplainOutcome(TOutcome{}).empty());
}

}  // namespace
