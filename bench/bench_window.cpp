// The window's AUTO next to kolibra-cli's on the same job: kolibra-sim in real time on its
// pseudo-terminal, an STM32F103 (128 KiB, 1 KiB pages) at 115200 baud, a dense image of random
// data from the flash start. Each round starts a fresh simulator for each front end, the
// window (offscreen, in this process, its settings from a configuration file as at start-up)
// and `kolibra-cli auto` with the same configuration file; the flash the simulator dumps at the
// end must equal the image, else the row counts as failed. Goal: the window within 5 % of the
// command line.
// Run: build/bin/bench_window [KiB, default 128] [rounds, default 2]
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSim.h"
#include "files/Inifile.h"
#include "port/PortNames.h"
#include "protocol/LoLevel.h"
#include "ui/STUnit.h"

namespace {

namespace fs = std::filesystem;

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder with the image, the configuration naming it and the simulator's port.
struct TJob {
    std::string folder, image, config, dump;
    std::vector<uint8_t> data;

    TJob(size_t bytes, unsigned seed) {
        char tmpl[] = "/tmp/kolibra-bench-window-XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "";
        image = folder + "/image.bin";
        config = folder + "/default.cfp";
        dump = folder + "/dump.bin";
        std::mt19937 rng(seed);
        data.resize(bytes);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    ~TJob() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    void WriteConfig(const std::string& device) const {
        SetIniDefaults();
        Ini.ComNum = PortNumberOfDevice(device);
        Ini.ResetNum = 0;  // a pseudo-terminal has no modem lines
        Ini.BootNum = 0;
        Ini.BaudNum = 115200;
        Ini.Flash = 0x08000000;
        Ini.FlashLen = 0x1FFFF;
        Ini.PageNum = 128;
        Ini.PageTyp = 'P';
        Ini.Appstart = 0;
        Ini.Fast = false;
        Ini.Hexfilename = image;
        SaveConfig(config);
        ResetGlobals();
    }

    // The flash the simulator left behind starts with the image.
    bool FlashHoldsImage() const {
        const std::vector<uint8_t> flash = ReadAll(dump);
        return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
    }
};

const std::vector<std::string> kSimArgs = {"--pid",       "0x410", "--flash-size", "128K",
                                           "--page-size", "1K",    "--baud",       "115200"};

double Cpu(int who) {
    rusage r{};
    getrusage(who, &r);
    return CpuSeconds(r);
}

struct TResult {
    double wall = 0, cpu = 0;
    bool ok = false;
    std::string text;  // the window's last status text
};

TResult RunWindow(size_t bytes, unsigned seed) {
    TJob job(bytes, seed);
    TSim sim(kSimArgs, job.dump);
    if (sim.device.empty()) return {};
    job.WriteConfig(sim.device);
    TResult r;
    {
        ResetGlobals();
        LastMsg.clear();
        TMainForm form(nullptr, job.folder);
        form.show();
        QEventLoop loop;
        QTimer poll;
        // Polls for the end of the operation; 2 ms steps cost at most that much of the time.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!form.Busy()) loop.quit();
        });
        const double c0 = Cpu(RUSAGE_SELF);
        const double t0 = Now();
        form.MainPanel->AutoButton->click();
        poll.start(2);
        loop.exec();
        r.wall = Now() - t0;
        r.cpu = Cpu(RUSAGE_SELF) - c0;
        r.text = form.StaBar->Text();
    }
    sim.Stop();
    r.ok = job.FlashHoldsImage();
    return r;
}

TResult RunCli(size_t bytes, unsigned seed) {
    TJob job(bytes, seed);
    TSim sim(kSimArgs, job.dump);
    if (sim.device.empty()) return {};
    job.WriteConfig(sim.device);
    const std::string cmd = std::string(KOLIBRA_BIN_DIR) + "/kolibra-cli auto '" + job.image +
                            "' --config '" + job.config + "' --quiet >/dev/null 2>&1";
    const double c0 = Cpu(RUSAGE_CHILDREN);
    const double t0 = Now();
    const int st = std::system(cmd.c_str());
    TResult r;
    r.wall = Now() - t0;
    r.cpu = Cpu(RUSAGE_CHILDREN) - c0;  // the shell and kolibra-cli; the simulator still runs
    sim.Stop();
    r.ok = st == 0 && job.FlashHoldsImage();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 128;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    if (kib == 0 || kib > 128 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_window [KiB 1-128] [rounds]\n");
        return 2;
    }
    double bestWindow = 1e9, bestCli = 1e9;
    bool allOk = true;
    std::printf(
        "AUTO of %zu KiB at 115200 baud against kolibra-sim (machine shared: figures "
        "vary)\nround  window s (CPU %%)  kolibra-cli s (CPU %%)  window/cli\n",
        kib);
    for (int i = 0; i < rounds; ++i) {
        // Alternating the order spreads any drift of the machine's load over both.
        TResult w, c;
        if (i % 2 == 0) {
            w = RunWindow(kib * 1024, 1000 + i);
            c = RunCli(kib * 1024, 1000 + i);
        } else {
            c = RunCli(kib * 1024, 1000 + i);
            w = RunWindow(kib * 1024, 1000 + i);
        }
        std::printf("%5d  %8.3f%s (%5.2f)  %13.3f%s (%5.2f)  %10.3f\n", i + 1, w.wall,
                    w.ok ? "" : "!", w.wall > 0 ? 100 * w.cpu / w.wall : 0, c.wall, c.ok ? "" : "!",
                    c.wall > 0 ? 100 * c.cpu / c.wall : 0, c.wall > 0 ? w.wall / c.wall : 0);
        std::printf("       window: %s\n", w.text.c_str());
        allOk = allOk && w.ok && c.ok;
        if (w.ok) bestWindow = std::min(bestWindow, w.wall);
        if (c.ok) bestCli = std::min(bestCli, c.wall);
    }
    if (!allOk) {
        std::printf("(!: the flash did not hold the image afterwards, or the tool failed)\n");
        return 1;
    }
    std::printf("best: window %.3f s, kolibra-cli %.3f s, window/cli %.3f (goal at most 1.05)\n",
                bestWindow, bestCli, bestWindow / bestCli);
    return 0;
}
