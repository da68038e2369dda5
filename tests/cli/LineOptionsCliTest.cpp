// --reset-line, --boot-line, --enter and --exit on the command line, and kolibra-sim's pins.
#include <sys/stat.h>

#include "cli/CliFixture.h"

namespace {

using LineOptionsCli = TCliOps;

int Opens(const std::string& file) {
    std::ifstream in(file);
    int opens = -1;
    in >> opens;
    return opens;
}

// Every wrong sequence or line is refused before the port is opened.
TEST_F(LineOptionsCli, WrongSequencesAndLinesStopBeforeThePortOpens) {
    struct TCase {
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    const TCase cases[] = {
        {{"--enter", "boot=1,reset=0,20,reset=1"}, 2, "step 3 '20': a delay needs its unit: 20ms"},
        {{"--exit", "nrst=0"}, 2, "unknown line 'nrst'"},
        // The fixture's --reset aus and --boot aus: no line reaches either pin.
        {{"--enter", "reset=0,20ms,reset=1"},
         2,
         "--enter reset=0,20ms,reset=1: it drives reset, but no line reaches the reset pin "
         "(--reset or --reset-line)"},
        {{"--exit", "boot=0,dtr=1"}, 2, "no line reaches the boot-mode pin"},
        {{"--reset-line", "gpiochip0"}, 2, "'gpiochip0' is no CHIP:LINE[:low]"},
        {{"--reset-line", "gpiochip0:3", "--boot-line", "gpiochip0:3"},
         2,
         "the reset and the boot-mode pin cannot share GPIO line gpiochip0:3"},
        {{"--reset-line", "/dev/null:3"},
         1,
         "cannot use GPIO line /dev/null:3 for the reset pin: /dev/null is no GPIO chip"},
        {{"--boot-line", "/dev/null:GPIO17:low", "--reset-line", "/dev/null:3"},
         1,
         "cannot use GPIO line /dev/null:3 for the reset pin"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        Sim({"--count-opens", Path("opens.txt")});
        std::vector<std::string> args = {"identify", "--no-config"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun r = Cli(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        ASSERT_EQ(sim->Stop(), 0);
        EXPECT_EQ(Opens(Path("opens.txt")), 0);
    }
    // A batch: the same GPIO line for every board cannot be.
    Sim();
    const TRun r =
        Cli({"identify", "--no-config", "--port", "/dev/null", "--reset-line", "gpiochip0:17"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--reset-line and --boot-line drive the pins of one board"),
              std::string::npos)
        << r.err;
}

// kolibra-sim --pins: the chip runs its application until the pins reset it with BOOT0 high;
// a sequence of the port's own lines runs where the reset pulse would (a pseudo-terminal has
// no DTR or RTS, so nothing moves the chip).
TEST_F(LineOptionsCli, SimPinsResetTheChipIntoItsBootloader) {
    const std::string fifo = Path("pins");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Sim({"--pins", fifo});
    const std::vector<std::string> identify = {
        "identify", "--no-config", "--quiet", "--enter", "dtr=1,5ms,dtr=0,5ms", "--exit", "rts=1"};
    TRun r = Cli(identify);
    EXPECT_EQ(r.status, 1) << "the chip runs its application: " << r.out << r.err;
    EXPECT_NE(r.out.find("Timeout beim Synchronisieren"), std::string::npos) << r.out;

    std::ofstream(fifo) << "reset=0\nboot=1\nreset=1\n";
    for (int i = 0; i < 25; ++i) {
        r = Cli(identify);
        if (r.status == 0) break;
        usleep(20000);  // the chip takes the lines when its server has read them
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("STM32F10x"), std::string::npos) << r.out;
}

}  // namespace
