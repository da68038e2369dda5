// The --enter/--exit sequence syntax and the CHIP:LINE[:low] names of GPIO lines.
#include <gtest/gtest.h>

#include "port/GpioLine.h"
#include "port/LineSequence.h"

namespace {

// Fills the delay with 0, as Wait fills the level with false, so an expected step has a definite
// value in every field when whole step lists are compared.
TLineStep Set(TSeqLine line, bool level) {
    return {line, level, 0};
}
TLineStep Wait(uint32_t ms) {
    return {TSeqLine::Delay, false, ms};
}

TEST(LineSequence, GoodSequences) {
    using L = TSeqLine;
    struct TCase {
        const char* text;
        std::vector<TLineStep> steps;
        const char* written;  // as LineSequenceText gives it back
    };
    // The written form is normalised: names in lower case, no blanks, no leading zeros and each
    // delay in ms, so "1s" comes back as "1000ms". The two 10-second entries sit exactly on the
    // longest delay accepted; 10001ms is refused in the next test.
    const TCase cases[] = {
        {"boot=1,reset=0,20ms,reset=1,50ms",
         {Set(L::Boot, true), Set(L::Reset, false), Wait(20), Set(L::Reset, true), Wait(50)},
         "boot=1,reset=0,20ms,reset=1,50ms"},
        {" boot = 1 , reset=0 ,\t1s ,reset=1",
         {Set(L::Boot, true), Set(L::Reset, false), Wait(1000), Set(L::Reset, true)},
         "boot=1,reset=0,1000ms,reset=1"},
        {"DTR=1,RTS=0,0ms,dtr=0",
         {Set(L::Dtr, true), Set(L::Rts, false), Wait(0), Set(L::Dtr, false)},
         "dtr=1,rts=0,0ms,dtr=0"},
        {"10S", {Wait(10000)}, "10000ms"},
        {"10000ms", {Wait(10000)}, "10000ms"},
        {"007ms", {Wait(7)}, "7ms"},
        {"reset=0", {Set(L::Reset, false)}, "reset=0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<TLineSequence> seq = ParseLineSequence(c.text, error);
        // Must be an ASSERT, because seq is dereferenced below. A failure here also ends the loop,
        // so the cases after it do not run.
        ASSERT_TRUE(seq) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(seq->steps, c.steps);
        EXPECT_EQ(LineSequenceText(*seq), c.written);
        // What is written back reads as the same sequence.
        EXPECT_EQ(ParseLineSequence(LineSequenceText(*seq), error), seq);
    }
}

TEST(LineSequence, BadSequencesSayWhichStepAndWhy) {
    struct TCase {
        const char* text;
        const char* error;
    };
    // Steps count from 1 and an empty piece between commas counts as one, so "boot=1," fails at
    // step 2. The twenty-digit delay is larger than a 64-bit integer can hold and still has to be
    // reported as too long, not wrap round to a small value.
    const TCase cases[] = {
        {"", "empty sequence"},
        {"  ", "empty sequence"},
        {"boot=1,,reset=0", "step 2 is empty"},
        {"boot=1,", "step 2 is empty"},
        {",boot=1", "step 1 is empty"},
        {"nrst=0", "step 1 'nrst=0': unknown line 'nrst' (lines: reset, boot, dtr, rts)"},
        {"boot=1,reset=0,20", "step 3 '20': a delay needs its unit: 20ms"},
        {"20 ", "step 1 '20': a delay needs its unit: 20ms"},
        {"20us", "step 1 '20us': unknown unit 'us' (delays are in ms or s)"},
        {"reset=2", "step 1 'reset=2': reset takes 0 or 1, not '2'"},
        {"reset=", "step 1 'reset=': reset takes 0 or 1, not ''"},
        {"reset=high", "step 1 'reset=high': reset takes 0 or 1, not 'high'"},
        {"=1", "step 1 '=1': unknown line ''"},
        {"reset", "step 1 'reset': neither a line (reset=0) nor a delay (20ms)"},
        {"-5ms", "step 1 '-5ms': neither a line (reset=0) nor a delay (20ms)"},
        {"11s", "step 1 '11s': delay longer than 10 s"},
        {"10001ms", "step 1 '10001ms': delay longer than 10 s"},
        {"99999999999999999999ms", "delay longer than 10 s"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseLineSequence(c.text, error));
        // Searches for a part of the message, which lets an entry leave out the "step N" prefix,
        // as the twenty-digit one does.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::string many;
    // The <= makes one step more than the limit: with 64 allowed, i runs from 0 to 64 and gives 65
    // delays. The first gets no comma, as a leading one would be an empty step and fail for
    // another reason.
    for (size_t i = 0; i <= MaxSequenceSteps; ++i) many += i ? ",1ms" : "1ms";
    std::string error;
    EXPECT_FALSE(ParseLineSequence(many, error));
    // The number is spelled out here, so a change to MaxSequenceSteps needs this text changed too.
    EXPECT_EQ(error, "more than 64 steps");
}

TEST(LineSequence, APinTheSequenceDrivesMustBeWired) {
    std::string error;
    // Both texts have to parse, since the result is dereferenced without a check.
    const TLineSequence both = *ParseLineSequence("boot=1,reset=0,20ms,reset=1", error);
    const TLineSequence lines = *ParseLineSequence("dtr=1,20ms,rts=0", error);
    // The flags say whether reset and boot are wired, in that order; an empty string means there
    // is no problem.
    EXPECT_EQ(SequenceWiringProblem(both, true, true), "");
    EXPECT_NE(SequenceWiringProblem(both, false, true).find("no line reaches the reset pin"),
              std::string::npos);
    EXPECT_NE(SequenceWiringProblem(both, true, false).find("no line reaches the boot-mode pin"),
              std::string::npos);
    // DTR and RTS are the port's own: nothing to wire.
    EXPECT_EQ(SequenceWiringProblem(lines, false, false), "");
}

TEST(GpioName, NamesOfLines) {
    struct TCase {
        const char* text;
        bool ok;
        TGpioName gpio;
    };
    // A final ":low" in either case counts as the active-low mark only if CHIP:LINE remains
    // without it. "gpiochip0:17:low:low" loses one ":low", then splits at the last colon into chip
    // "gpiochip0:17" and line "low".
    const TCase cases[] = {
        {"gpiochip0:17", true, {"gpiochip0", "17", false}},
        {"pinctrl-bcm2835:GPIO17:low", true, {"pinctrl-bcm2835", "GPIO17", true}},
        {"/dev/gpiochip1:GPIO27:LOW", true, {"/dev/gpiochip1", "GPIO27", true}},
        {"0:3", true, {"0", "3", false}},
        // A line named "low" is still a line.
        {"gpiochip0:low", true, {"gpiochip0", "low", false}},
        {"gpiochip0", false, {}},
        {"gpiochip0:", false, {}},
        {":17", false, {}},
        {"gpiochip0:17:low:low", true, {"gpiochip0:17", "low", true}},
        {"", false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TGpioName gpio;
        std::string error;
        EXPECT_EQ(ParseGpioName(c.text, gpio, error), c.ok) << error;
        // For refused names only the message is checked; what the parser leaves in gpio is not.
        if (c.ok) {
            EXPECT_EQ(gpio, c.gpio);
        } else {
            EXPECT_NE(error.find("is no CHIP:LINE[:low]"), std::string::npos) << error;
        }
    }
}

#ifndef _WIN32
// Without GPIO chips (a folder with none, as on a PC) a line is refused with the reason.
TEST(GpioLine, MissingChipsAndLinesAreNamed) {
    // The folder passed on is a subfolder that this test never creates, so listing it has to give
    // an empty list.
    const std::string empty = ::testing::TempDir();
    EXPECT_TRUE(ListGpioChips(empty + "/no-such-folder").empty());
    TPortError error;
    EXPECT_FALSE(
        OpenGpioLine({"pinctrl-bcm2835", "GPIO17", false}, true, error, empty + "/no-such-folder"));
    EXPECT_EQ(error.fault, TPortFault::Missing);
    EXPECT_EQ(error.text, "no GPIO chip named or labelled pinctrl-bcm2835 (this system has none)");
    // A name of the gpiochipN form is opened as a file in the given folder, while the label above
    // was looked up among the chips found, hence the different message.
    EXPECT_FALSE(OpenGpioLine({"gpiochip7", "1", false}, true, error, empty + "/no-such-folder"));
    EXPECT_EQ(error.fault, TPortFault::Missing);
    // The match stops after the colon because the rest of the message is not fixed here.
    EXPECT_NE(error.text.find("cannot open " + empty + "/no-such-folder/gpiochip7: "),
              std::string::npos)
        << error.text;
    // A file that is no GPIO chip.
    EXPECT_FALSE(OpenGpioLine({"/dev/null", "1", false}, true, error));
    // /dev/null exists, so this reaches a different refusal from the missing chips above.
    EXPECT_NE(error.text.find("/dev/null is no GPIO chip"), std::string::npos) << error.text;
}
#endif

}  // namespace
