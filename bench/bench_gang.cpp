// Several boards at once: `kolibra-cli auto IMAGE --port A --port B ...` against 1, 2, 4 and 8
// kolibra-sim boards paced in real time at 115200 baud, 64 KiB each.
//
// Reports per board count: the batch's wall time, wall time of N boards / wall time of one
// board (goal: at most 1.2 for 8 boards), and the CPU time of kolibra-cli and its workers per
// board as a share of the wall time (goal: at most 3 %). The simulators' own CPU time is
// left out; they stand for the chips. Run: build/bin/bench_gang [max boards]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSim.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBaud = "115200";
constexpr uint32_t kImageSize = 64 * 1024;
// The goals of the batch on the 2-core build machine.
constexpr double kWallRatioGoal = 1.2;
constexpr double kCpuShareGoal = 0.03;

// kolibra-sim: STM32F103 with 128 KiB in 1 KiB pages, paced in real time.
std::vector<std::string> SimArgs() {
    return {"--pid", "0x410", "--flash-size", "128K", "--page-size", "1K", "--baud", kBaud};
}

struct TRun {
    double wall = 0;
    double cpu = 0;  // kolibra-cli and its workers
    int status = -1;
};

TRun Batch(const std::string& folder, const std::string& image, int boards) {
    std::vector<std::unique_ptr<TSim>> sims;
    for (int i = 0; i < boards; ++i)
        sims.push_back(
            std::make_unique<TSim>(SimArgs(), folder + "/dump" + std::to_string(i) + ".bin"));
    std::vector<std::string> args = {std::string(KOLIBRA_BIN_DIR) + "/kolibra-cli", "auto", image};
    for (const auto& s : sims) args.insert(args.end(), {"--port", s->device});
    args.insert(args.end(),
                {"--baud", kBaud, "--reset", "aus", "--boot", "aus", "--flash", "0x08000000",
                 "--flash-len", "0x1FFFF", "--erase-mode", "0", "--appstart", "0", "--quiet"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    TRun r;
    const double t0 = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    r.wall = Now() - t0;
    r.cpu = CpuSeconds(ru);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int most = argc > 1 ? std::atoi(argv[1]) : 8;
    char tmpl[] = "/tmp/kolibra-bench-gang-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string folder = tmpl;
    const std::string image = folder + "/image.bin";
    {
        std::vector<char> data(kImageSize);
        std::mt19937 rng(4711);
        for (auto& b : data) b = static_cast<char>(rng());
        std::ofstream(image, std::ios::binary).write(data.data(), data.size());
    }
    std::printf("boards  wall s  N/one  CPU s  CPU per board  exit\n");
    double one = 0;
    bool met = true;
    for (int n = 1; n <= most; n *= 2) {
        const TRun r = Batch(folder, image, n);
        if (n == 1) one = r.wall;
        const double ratio = one > 0 ? r.wall / one : 0;
        const double share = r.wall > 0 ? r.cpu / n / r.wall : 0;
        std::printf("%6d  %6.2f  %5.2f  %5.2f  %12.1f %%  %4d\n", n, r.wall, ratio, r.cpu,
                    share * 100, r.status);
        std::fflush(stdout);
        if (r.status != 0) met = false;
        if (n == most && (ratio > kWallRatioGoal || share > kCpuShareGoal)) met = false;
    }
    std::printf("goal at %d boards: N/one <= %.1f, CPU per board <= %.0f %%: %s\n", most,
                kWallRatioGoal, kCpuShareGoal * 100, met ? "met" : "NOT met");
    fs::remove_all(folder);
    return met ? 0 : 1;
}
