// kolibra-cli while the chip erases, on a pseudo-terminal against kolibra-sim in real time: an
// adapter that goes away ends the wait at once, Ctrl+C waits for the chip (and a second
// Ctrl+C does not), and the next command finds the chip idle.
#include <chrono>
#include <nlohmann/json.hpp>

#include "CliFixture.h"

namespace {

using namespace std::chrono_literals;

class TEraseWait : public TCliOps {
  protected:
    // kolibra-sim, paced, whose whole-flash erase takes `eraseMs`.
    void SlowEraseSim(int eraseMs) {
        sim = std::make_unique<TSimProcess>();
        ASSERT_TRUE(sim->Start({"--pid", "0x410", "--flash-size", "128K", "--page-size", "1K",
                                "--baud", "115200", "--mass-erase-ms", std::to_string(eraseMs)}));
    }

    // Starts `kolibra-cli erase` in the background; its output goes to out.txt and err.txt.
    void StartErase(const std::string& extra = "") {
        const std::string cmd =
            Quote(kBin + "/kolibra-cli") + " erase --port " + Quote(sim->Device()) +
            " --baud 115200 --reset aus --boot aus --chip STM32F10x-MD"
            " --erase-mode 0" +
            extra + " >" + Quote(Path("out.txt")) + " 2>" + Quote(Path("err.txt"));
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    std::string Text(const char* name) {
        const auto b = ReadFile(Path(name));
        return std::string(b.begin(), b.end());
    }
    // Waits (up to 10 s) until `name` holds `what`.
    bool WaitFor(const char* name, const std::string& what) {
        for (int i = 0; i < 200; ++i) {
            if (Text(name).find(what) != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    }
    // The exit status of the background command and how long it took from `since`.
    int Exit(std::chrono::steady_clock::time_point since, std::chrono::milliseconds& took) {
        int st = 0;
        waitpid(pid, &st, 0);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - since);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        TCliOps::TearDown();
    }

    pid_t pid = -1;
};

// The simulator's side of the pseudo-terminal closes during a 30 s erase, as an adapter that
// is pulled out: the command ends at once and says the adapter is gone.
TEST_F(TEraseWait, AdapterGoneDuringAnEraseEndsTheCommandAtOnce) {
    SlowEraseSim(30000);
    StartErase();
    ASSERT_TRUE(WaitFor("out.txt", "Lösche")) << Text("out.txt") << Text("err.txt");
    usleep(300000);
    const auto t0 = std::chrono::steady_clock::now();
    sim->Signal(SIGKILL);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Exit(t0, took), 1);
    EXPECT_LT(took, 5000ms);  // the erase wait alone lasts 40 s
    const auto lines = Lines(Text("out.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Adapter getrennt, ", 0), 0u) << lines.back();
    EXPECT_NE(Text("err.txt").find("adapter is gone"), std::string::npos) << Text("err.txt");
}

// Ctrl+C during an erase waits for the chip and says so; the next command then works at
// once, without a reset.
TEST_F(TEraseWait, CtrlCDuringAnEraseWaitsForTheChip) {
    SlowEraseSim(2500);
    StartErase();
    ASSERT_TRUE(WaitFor("out.txt", "Lösche")) << Text("out.txt") << Text("err.txt");
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    EXPECT_TRUE(WaitFor("err.txt", "waiting up to ")) << Text("err.txt");
    EXPECT_NE(Text("err.txt").find("press Ctrl+C again to leave it busy"), std::string::npos);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Exit(t0, took), 130);
    EXPECT_LT(took, 5000ms);
    const auto lines = Lines(Text("out.txt"));
    ASSERT_FALSE(lines.empty());
    // The chip finished the erase, but the command was stopped: the text says both, without
    // the success mark.
    EXPECT_EQ(lines.back().rfind("abgebrochen, Chip ist gelöscht, ", 0), 0u) << lines.back();
    TRun blank = Cli({"blank", "--flash-len", "0x1000"});
    EXPECT_EQ(blank.status, 0) << blank.out << blank.err;
    ASSERT_FALSE(blank.lines.empty());
    EXPECT_EQ(blank.lines.back().rfind("Chip ist leer bis $", 0), 0u) << blank.out;
}

// The report of that stop: cancelled in the erase, exit status 130 as the process's, and the
// erase completed; it fits the schema.
TEST_F(TEraseWait, CtrlCDuringAnEraseReportsACompletedCancel) {
    SlowEraseSim(4000);
    StartErase(" --json");
    // The header comes before the connection; the erase starts well within a second of it.
    ASSERT_TRUE(WaitFor("err.txt", "kolibra-cli")) << Text("err.txt");
    usleep(800000);
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    EXPECT_TRUE(WaitFor("err.txt", "waiting up to ")) << Text("err.txt");
    std::chrono::milliseconds took{};
    EXPECT_EQ(Exit(t0, took), 130);
    const nlohmann::json j = nlohmann::json::parse(Text("out.txt"));
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["status"], "cancelled");
    EXPECT_EQ(j["cause"], "cancelled");
    EXPECT_EQ(j["exit_status"], 130);
    EXPECT_EQ(j["phase"], "erase");
    EXPECT_EQ(j["completed"], true);
    EXPECT_EQ(j["text"].get<std::string>().rfind("abgebrochen, Chip ist gelöscht, ", 0), 0u);
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(Text("out.txt"), dir), "");
    }
}

// Ctrl+C while the command still looks for the chip: the report is a cancel in the connect
// phase, not a chip that did not answer.
TEST_F(TEraseWait, CtrlCWhileConnectingIsACancel) {
    sim = std::make_unique<TSimProcess>();
    ASSERT_TRUE(sim->Start({"--pid", "0x410", "--flash-size", "128K", "--no-sync"}));
    StartErase(" --json");
    // The header comes just before the synchronisation, which takes more than 400 ms.
    ASSERT_TRUE(WaitFor("err.txt", "kolibra-cli")) << Text("err.txt");
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Exit(t0, took), 130);
    const nlohmann::json j = nlohmann::json::parse(Text("out.txt"));
    EXPECT_EQ(j["status"], "cancelled") << Text("out.txt");
    EXPECT_EQ(j["cause"], "cancelled");
    EXPECT_EQ(j["exit_status"], 130);
    EXPECT_EQ(j["phase"], "connect");
    EXPECT_EQ(j["completed"], false);
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(Text("out.txt"), dir), "");
    }
}

TEST_F(TEraseWait, SecondCtrlCLeavesTheChipBusy) {
    SlowEraseSim(30000);
    StartErase();
    ASSERT_TRUE(WaitFor("out.txt", "Lösche")) << Text("out.txt") << Text("err.txt");
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitFor("err.txt", "waiting up to ")) << Text("err.txt");
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Exit(t0, took), 130);
    EXPECT_LT(took, 2000ms);
    const auto lines = Lines(Text("out.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "abgebrochen, der Chip löscht noch");
}

}  // namespace
