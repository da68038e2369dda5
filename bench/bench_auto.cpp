// AUTO (erase, program, verify) against kolibra-sim in real time over its pseudo-terminal, in
// the default sequence and with "nur benutzte Blöcke" (fast mode), next to stm32flash -w -v on
// the same image file and a fresh simulator, in one run:
//   dense   128 KiB of random data, STM32F103 (128 KiB, 1 KiB pages), 115200 baud
//   dense64 64 KiB of random data from the flash start, same chip and rate
//   ideal64 dense64 on an ideal line: the simulator hands each answer byte over as soon as
//           it is complete (--latency-us 0) instead of in the 1 ms batches of a USB-serial
//           adapter's latency timer, so wall minus wire time is the tools' own turnaround
//   sparse  4 KiB at the flash start and 1 KiB of settings at 0x1F000, same chip and rate
//   f4      512 KiB of random data, STM32F407 (1 MiB in sectors 4 x 16, 64, 7 x 128 KiB),
//           921600 baud; the chip's whole-flash erase takes 16 s (F4 datasheets' typical at
//           x8 parallelism, the rate the simulator's sector erase follows)
// Reports per case and tool: wall time, the wire-time minimum (bytes each way x 12 bits / baud,
// 8E2, plus the simulated flash busy time), this process's CPU time / wall time, and the
// result. Goals: sparse fast at least 10x faster than stm32flash; dense default no slower than
// stm32flash; f4 fast faster than stm32flash; CPU at most 3 % of wall everywhere. The dense
// and f4 cases run once more with the verify by CRC on the chip (--verify crc), whose goal on
// dense is at most 0.65 x stm32flash's time.
// The turbo cases write through the flash loader in RAM (--turbo, F4 at --flash-width 32,
// only the used pages or sectors erased) against stm32flash at the same starting rate:
//   t103_115, t103_921  64 KiB of random data, STM32F103, 115200 and 921600 baud
//   t407_115, t407_921  512 KiB of random data, STM32F407, 115200 and 921600 baud
//   t103_115_old, t407_921_old  the same on a chip holding an older image: the loader finds
//           no page or sector blank and erases every one the image uses (on a new chip it
//           leaves the blank ones as they are)
// Goals: t103_115 at most 0.25 x stm32flash's time, t407 at most 0.15 x. Their rows show the
// time split: erase through the bootloader (none where the loader erases: then each page or
// sector is erased just before its first frame, and its time is part of the frames'), loader
// upload, rate agreement, frames, the loader's CRC.
// Run: build/bin/bench_auto (one case: --benchmark_filter=sparse)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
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
#include "files/Inifile.h"
#include "port/ComPort.h"
#include "port/HostServices.h"
#include "procedures/Operations.h"
#include "protocol/LoLevel.h"
#include "sim/VirtualChip.h"

namespace {

namespace fs = std::filesystem;

constexpr double kBitsPerByte = 12.0;  // start, 8 data, parity, 2 stop

// A benchmark case: the simulated chip, the line rate, the image and the settings that
// describe the chip.
struct TCase {
    const char* name;
    std::vector<std::string> simArgs;
    TSimConfig sim;  // the same chip, for replaying the traffic into the flash model
    uint32_t baud;
    std::vector<std::pair<uint32_t, uint32_t>> data;  // (offset, length) of random data
    uint32_t flashLen;                                // as the chip list stores it
    int32_t pageNum;
    char pageTyp;
};

TSimConfig F103() {
    TSimConfig cfg;
    cfg.pid = 0x410;
    cfg.flashSize = 128 * 1024;
    cfg.pageSize = 1024;
    return cfg;
}

TSimConfig F407() {
    TSimConfig cfg;
    cfg.pid = 0x413;
    cfg.blVersion = 0x31;
    for (int i = 0; i < 4; ++i) cfg.sectors.push_back(16 * 1024);
    cfg.sectors.push_back(64 * 1024);
    for (int i = 0; i < 7; ++i) cfg.sectors.push_back(128 * 1024);
    cfg.massEraseUs = 16000000;
    return cfg;
}

const std::vector<std::string> kF103Args = {"--pid",       "0x410", "--flash-size", "128K",
                                            "--page-size", "1K",    "--baud",       "115200"};
const std::vector<std::string> kF407Args = {
    "--pid",  "0x413",     "--bl-version",
    "0x31",   "--sectors", "16K,16K,16K,16K,64K,128K,128K,128K,128K,128K,128K,128K",
    "--baud", "921600",    "--mass-erase-ms",
    "16000"};

std::vector<std::string> IdealLine(std::vector<std::string> args) {
    args.insert(args.end(), {"--latency-us", "0"});
    return args;
}

std::vector<std::string> AtBaud(std::vector<std::string> args, const char* baud) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--baud") args[i + 1] = baud;
    return args;
}

// The simulator's flash holding an older image (every byte 0x00) instead of a new chip's
// 0xFF: the loader finds no unit blank and erases each one the image uses.
const char* const kOldContents = "@old@";
std::vector<std::string> WithOldContents(std::vector<std::string> args) {
    args.insert(args.end(), {"--load", kOldContents});
    return args;
}

// The simulator's arguments for one run in `folder`.
std::vector<std::string> SimArgs(const TCase& c, const std::string& folder) {
    std::vector<std::string> args = c.simArgs;
    for (std::string& a : args)
        if (a == kOldContents) {
            a = folder + "/old.bin";
            std::ofstream(a, std::ios::binary) << std::string(c.flashLen + 1, '\0');
        }
    return args;
}

const TCase kTurboCases[] = {
    {"t103_115", kF103Args, F103(), 115200, {{0, 64 * 1024}}, 0x1FFFF, 128, 'P'},
    {"t103_921", AtBaud(kF103Args, "921600"), F103(), 921600, {{0, 64 * 1024}}, 0x1FFFF, 128, 'P'},
    {"t407_115", AtBaud(kF407Args, "115200"), F407(), 115200, {{0, 512 * 1024}}, 0xFFFFF, 12, 'S'},
    {"t407_921", kF407Args, F407(), 921600, {{0, 512 * 1024}}, 0xFFFFF, 12, 'S'},
    {"t103_115_old",
     WithOldContents(kF103Args),
     F103(),
     115200,
     {{0, 64 * 1024}},
     0x1FFFF,
     128,
     'P'},
    {"t407_921_old",
     WithOldContents(kF407Args),
     F407(),
     921600,
     {{0, 512 * 1024}},
     0xFFFFF,
     12,
     'S'},
};

const TCase kCases[] = {
    {"dense", kF103Args, F103(), 115200, {{0, 128 * 1024}}, 0x1FFFF, 128, 'P'},
    {"dense64", kF103Args, F103(), 115200, {{0, 64 * 1024}}, 0x1FFFF, 128, 'P'},
    {"ideal64", IdealLine(kF103Args), F103(), 115200, {{0, 64 * 1024}}, 0x1FFFF, 128, 'P'},
    {"sparse", kF103Args, F103(), 115200, {{0, 4096}, {0x1F000, 1024}}, 0x1FFFF, 128, 'P'},
    {"f4", kF407Args, F407(), 921600, {{0, 512 * 1024}}, 0xFFFFF, 12, 'S'},
};

double SelfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

// The system backend, counting the traffic and the calls.
class TCountingBackend : public IPortBackend {
  public:
    explicit TCountingBackend(std::unique_ptr<IPortBackend> inner) : inner(std::move(inner)) {}
    bool Open(const std::string& d) override { return inner->Open(d); }
    void Close() override { inner->Close(); }
    bool IsOpen() const override { return inner->IsOpen(); }
    bool ApplyLine(const TLineSettings& l) override { return inner->ApplyLine(l); }
    int QueuedInput() override {
        ++queueCalls;
        return inner->QueuedInput();
    }
    int Read(uint8_t* buf, int max) override {
        int n = inner->Read(buf, max);
        if (n > 0) received += static_cast<uint64_t>(n);
        ++readCalls;
        return n;
    }
    int Write(const uint8_t* data, int len) override {
        int n = inner->Write(data, len);
        if (n > 0) sent.insert(sent.end(), data, data + n);
        ++writeCalls;
        return n;
    }
    void Purge() override { inner->Purge(); }
    bool SetDTR(bool on) override { return inner->SetDTR(on); }
    bool SetRTS(bool on) override { return inner->SetRTS(on); }
    bool WaitReadable(uint32_t t) override {
        ++waitCalls;
        return inner->WaitReadable(t);
    }
    bool WaitQueued(int n, uint32_t t) override {
        ++waitCalls;
        return inner->WaitQueued(n, t);
    }
    bool Gone() const override { return inner->Gone(); }

    std::vector<uint8_t> sent;
    uint64_t received = 0;
    uint64_t writeCalls = 0, readCalls = 0, queueCalls = 0, waitCalls = 0;

  private:
    std::unique_ptr<IPortBackend> inner;
};

// Flash busy time of the traffic: the host's bytes replayed into a virtual chip of the
// simulator's configuration.
double FlashSeconds(const TCase& c, const std::vector<uint8_t>& hostBytes) {
    TSimConfig cfg = c.sim;
    cfg.resetWiring = 0;
    cfg.bootWiring = 0;
    cfg.logBytes = false;
    TVirtualChip chip(cfg);
    uint64_t t = 0;
    const uint64_t byteUs = static_cast<uint64_t>(kBitsPerByte * 1e6 / c.baud + 1);
    for (uint8_t b : hostBytes) {
        t += byteUs;
        chip.HostByte(b, t);
        while (chip.HasOutput()) chip.PopOutput();
    }
    return chip.FlashBusyUs() / 1e6;
}

struct TFolder {
    TFolder() {
        char tmpl[] = "/tmp/kolibra-bench-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TFolder() {
        if (!path.empty()) fs::remove_all(path);
    }
    std::string path;
};

// The image as a binary file, 0xFF in the gaps.
std::string MakeImage(const TCase& c, const std::string& folder) {
    std::vector<uint8_t> data;
    std::mt19937 rng(4711);
    for (const auto& [offset, len] : c.data) {
        if (data.size() < offset + len) data.resize(offset + len, 0xFF);
        for (uint32_t i = 0; i < len; ++i) data[offset + i] = static_cast<uint8_t>(rng());
        data[offset + len - 1] = 0x5A;  // used to its last byte
    }
    std::string path = folder + "/image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
}

// One row of the table.
struct TRow {
    std::string caseName, tool;
    double wall = 0, wire = 0, cpu = 0;
    uint64_t toChip = 0, fromChip = 0, waitCalls = 0;
    bool ok = false;
    std::string text;
};
std::vector<TRow> gRows;

void RunKolibra(benchmark::State& state, const TCase& c, bool fast, bool crc, bool turbo) {
    TRow row;
    row.caseName = c.name;
    row.tool = turbo  ? "kolibra --turbo --fast"
               : crc  ? "kolibra --verify crc"
               : fast ? "kolibra --fast"
                      : "kolibra";
    for (auto _ : state) {
        TFolder folder;
        const std::string image = MakeImage(c, folder.path);
        TSim sim(SimArgs(c, folder.path), folder.path + "/dump.bin");
        if (sim.device.empty()) {
            state.SkipWithError("kolibra-sim did not start");
            return;
        }
        ResetGlobals();
        LastMsg.clear();
        SetIniDefaults();
        Ini.ResetNum = 0;  // a pseudo-terminal has no modem lines
        Ini.BootNum = 0;
        Ini.BaudNum = static_cast<int32_t>(c.baud);
        Ini.Flash = 0x08000000;
        Ini.FlashLen = c.flashLen;
        Ini.PageNum = c.pageNum;
        Ini.PageTyp = c.pageTyp;
        Ini.Appstart = 0;
        Ini.Fast = fast;
        Ini.ChipCrc = crc;
        Ini.Hexfilename = image;

        auto counting = std::make_unique<TCountingBackend>(MakeSystemPortBackend());
        TCountingBackend* counter = counting.get();
        TComPort port(std::move(counting));
        port.SetDevicePath(sim.device);
        port.SetBaud(static_cast<int>(c.baud));
        port.SetParity(2);
        port.Open();
        TTextStatusBar status;

        TRunOptions options;
        options.turbo.on = turbo;
        options.turbo.flashWidth = 32;
        TOutcome o;
        const double cpu0 = SelfCpu();
        const double t0 = Now();
        row.ok = RunAuto(port, status, TEraseMode::Bulk, options, &o);
        const double t1 = Now();
        const double cpu1 = SelfCpu();
        port.Close();
        sim.Stop();

        row.text = status.Text();
        if (turbo) {
            uint32_t eraseMs = 0;
            for (const auto& [phase, ms] : o.phaseMs)
                if (phase == TPhase::Erase) eraseMs += ms;
            char split[240];
            std::snprintf(split, sizeof split,
                          "%u bit/s, %u frames, %u units erased by the loader, %u found blank; "
                          "erase %.2f s, "
                          "upload %.2f, rate %.2f, frames %.2f, crc %.2f",
                          o.turbo.rate, o.turbo.frames, o.turbo.erased, o.turbo.blankUnits,
                          eraseMs / 1e3, o.turbo.uploadMs / 1e3, o.turbo.rateMs / 1e3,
                          o.turbo.framesMs / 1e3, o.turbo.crcMs / 1e3);
            row.text = split;
            if (!o.turbo.used) row.text = "no turbo: " + status.Text();
            if (!o.Ok()) row.text += "; " + o.text;
        }
        row.wall = t1 - t0;
        row.cpu = cpu1 - cpu0;
        row.toChip = counter->sent.size();
        row.fromChip = counter->received;
        row.waitCalls = counter->waitCalls;
        row.wire =
            (row.toChip + row.fromChip) * kBitsPerByte / c.baud + FlashSeconds(c, counter->sent);
        state.SetIterationTime(row.wall);
        if (!row.ok) state.SkipWithError(("AUTO failed: " + row.text).c_str());
    }
    state.counters["wall_s"] = row.wall;
    state.counters["wire_min_s"] = row.wire;
    state.counters["cpu_pct"] = row.wall > 0 ? 100 * row.cpu / row.wall : 0;
    gRows.push_back(row);
}

void RunStm32flash(benchmark::State& state, const TCase& c) {
    TRow row;
    row.caseName = c.name;
    row.tool = "stm32flash -w -v";
    for (auto _ : state) {
        TFolder folder;
        const std::string image = MakeImage(c, folder.path);
        TSim sim(SimArgs(c, folder.path), folder.path + "/dump.bin");
        if (sim.device.empty()) {
            state.SkipWithError("kolibra-sim did not start");
            return;
        }
        const std::string baud = std::to_string(c.baud);
        const double t0 = Now();
        pid_t pid = fork();
        if (pid == 0) {
            std::string log = folder.path + "/stm32flash.log";
            std::FILE* f = std::freopen(log.c_str(), "w", stdout);
            (void)f;
            dup2(STDOUT_FILENO, STDERR_FILENO);
            execlp("stm32flash", "stm32flash", "-b", baud.c_str(), "-m", "8n1", "-w", image.c_str(),
                   "-v", "-S", "0x08000000", sim.device.c_str(), nullptr);
            _exit(127);
        }
        int st = 0;
        rusage r{};
        wait4(pid, &st, 0, &r);
        const double t1 = Now();
        sim.Stop();
        row.wall = t1 - t0;
        row.cpu = CpuSeconds(r);
        const int exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        row.ok = exitStatus == 0;
        row.text = "exit status " + std::to_string(exitStatus);
        state.SetIterationTime(row.wall);
        if (!row.ok) state.SkipWithError("stm32flash failed");
    }
    state.counters["wall_s"] = row.wall;
    state.counters["cpu_pct"] = row.wall > 0 ? 100 * row.cpu / row.wall : 0;
    gRows.push_back(row);
}

void PrintTable() {
    std::printf("\nAUTO against kolibra-sim in real time (machine shared: figures vary)\n");
    std::printf("%-8s %-22s %9s %9s %7s %9s  %s\n", "case", "tool", "wall s", "wire s", "CPU %",
                "x stm32f", "result");
    for (const TRow& r : gRows) {
        double peer = 0;
        for (const TRow& p : gRows)
            if (p.caseName == r.caseName && p.tool == "stm32flash -w -v") peer = p.wall;
        std::printf("%-8s %-22s %9.3f %9.3f %7.2f %9.2f  %s\n", r.caseName.c_str(), r.tool.c_str(),
                    r.wall, r.wire, r.wall > 0 ? 100 * r.cpu / r.wall : 0,
                    r.wall > 0 && peer > 0 ? peer / r.wall : 0, r.text.c_str());
    }
    std::printf(
        "(x stm32f: stm32flash's wall time / this row's; wire s: least time the row's "
        "traffic and flash work need)\n");
}

// One run of each case and tool, timed by its own wall clock.
template <class... TArgs>
void Register(const std::string& name, void (*fn)(benchmark::State&, TArgs...), TArgs... args) {
    benchmark::RegisterBenchmark(name.c_str(), fn, args...)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
    using TKolibra = void (*)(benchmark::State&, const TCase&, bool, bool, bool);
    const TKolibra kolibra = RunKolibra;
    for (const TCase& c : kTurboCases) {
        const std::string n = c.name;
        Register<const TCase&, bool, bool, bool>(n + "/kolibra_turbo", kolibra, c, true, false,
                                                 true);
        Register<const TCase&>(n + "/stm32flash", RunStm32flash, c);
    }
    for (const TCase& c : kCases) {
        const std::string n = c.name;
        Register<const TCase&, bool, bool, bool>(n + "/kolibra", kolibra, c, false, false, false);
        if (n.rfind("dense", 0) != 0)
            Register<const TCase&, bool, bool, bool>(n + "/kolibra_fast", kolibra, c, true, false,
                                                     false);
        if (n == "dense" || n == "f4")
            Register<const TCase&, bool, bool, bool>(n + "/kolibra_crc", kolibra, c, false, true,
                                                     false);
        Register<const TCase&>(n + "/stm32flash", RunStm32flash, c);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
