// AUTO (erase, program, verify) of a 128 KiB random image at 115200 baud against kolibra-sim
// in real time over its pseudo-terminal, compared with the least time the same traffic needs
// on the wire and with stm32flash writing and verifying the same image on a fresh simulator.
//
// Reports wall time, the wire-time minimum (bytes each way x 12 bits / baud, 8E2, plus the
// simulated flash busy time), their ratio, this process's CPU time / wall time, and
// stm32flash's wall time. Run: build/bin/bench_auto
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

#include "files/Inifile.h"
#include "port/ComPort.h"
#include "port/HostServices.h"
#include "procedures/Operations.h"
#include "protocol/LoLevel.h"
#include "sim/VirtualChip.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBaud = 115200;
constexpr uint32_t kImageSize = 128 * 1024;
constexpr double kBitsPerByte = 12.0;  // start, 8 data, parity, 2 stop

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double CpuSeconds(const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
           r.ru_stime.tv_usec / 1e6;
}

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

    std::vector<uint8_t> sent;
    uint64_t received = 0;
    uint64_t writeCalls = 0, readCalls = 0, queueCalls = 0, waitCalls = 0;

  private:
    std::unique_ptr<IPortBackend> inner;
};

// kolibra-sim as in the demo (STM32F103, 128 KiB, 1 KiB pages), real-time pacing.
class TSim {
  public:
    explicit TSim(const std::string& dump) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::string exe = std::string(KOLIBRA_BIN_DIR) + "/kolibra-sim";
            execl(exe.c_str(), exe.c_str(), "--pid", "0x410", "--flash-size", "128K", "--page-size",
                  "1K", "--baud", "115200", "--dump", dump.c_str(), nullptr);
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
        char line[256];
        if (out && std::fgets(line, sizeof line, out)) {
            device = line;
            while (!device.empty() && device.back() == '\n') device.pop_back();
        }
    }
    // Stops the simulator; its CPU time in seconds.
    double Stop() {
        if (pid <= 0) return 0;
        kill(pid, SIGINT);
        int st = 0;
        rusage r{};
        wait4(pid, &st, 0, &r);
        pid = -1;
        return CpuSeconds(r);
    }
    ~TSim() {
        Stop();
        if (out) std::fclose(out);
    }
    std::string device;

  private:
    pid_t pid = -1;
    std::FILE* out = nullptr;
};

// Flash busy time of the traffic: the host's bytes replayed into a virtual chip with the
// simulator's configuration.
double FlashSeconds(const std::vector<uint8_t>& hostBytes) {
    TSimConfig cfg;
    cfg.pid = 0x410;
    cfg.flashSize = 128 * 1024;
    cfg.pageSize = 1024;
    cfg.resetWiring = 0;
    cfg.bootWiring = 0;
    TVirtualChip chip(cfg);
    uint64_t t = 0;
    const uint64_t byteUs = static_cast<uint64_t>(kBitsPerByte * 1e6 / kBaud + 1);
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

std::string MakeImage(const std::string& folder) {
    std::vector<uint8_t> data(kImageSize);
    std::mt19937 rng(4711);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    data.back() = 0x5A;  // the whole 128 KiB are used
    std::string path = folder + "/image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
}

struct TResults {
    double wall = 0, wire = 0, flash = 0, cpu = 0, simCpu = 0;
    uint64_t toChip = 0, fromChip = 0, writeCalls = 0, waitCalls = 0;
    bool ok = false;
    std::string text;
    double peerWall = 0, peerCpu = 0;
    int peerStatus = -1;
} gResults;

void BM_AutoKolibra(benchmark::State& state) {
    for (auto _ : state) {
        TFolder folder;
        const std::string image = MakeImage(folder.path);
        TSim sim(folder.path + "/dump.bin");
        if (sim.device.empty()) {
            state.SkipWithError("kolibra-sim did not start");
            return;
        }
        ResetGlobals();
        LastMsg.clear();
        SetIniDefaults();
        Ini.ResetNum = 0;  // a pseudo-terminal has no modem lines
        Ini.BootNum = 0;
        Ini.BaudNum = kBaud;
        Ini.Flash = 0x08000000;
        Ini.FlashLen = kImageSize - 1;
        Ini.PageNum = 128;
        Ini.Appstart = 0;
        Ini.Hexfilename = image;

        auto counting = std::make_unique<TCountingBackend>(MakeSystemPortBackend());
        TCountingBackend* c = counting.get();
        TComPort port(std::move(counting));
        port.SetDevicePath(sim.device);
        port.SetBaud(kBaud);
        port.SetParity(2);
        port.Open();
        TTextStatusBar status;

        const double cpu0 = SelfCpu();
        const double t0 = Now();
        gResults.ok = RunAuto(port, status, 0);
        const double t1 = Now();
        const double cpu1 = SelfCpu();
        port.Close();
        gResults.simCpu = sim.Stop();

        gResults.text = status.Text();
        gResults.wall = t1 - t0;
        gResults.cpu = cpu1 - cpu0;
        gResults.toChip = c->sent.size();
        gResults.fromChip = c->received;
        gResults.writeCalls = c->writeCalls;
        gResults.waitCalls = c->waitCalls;
        gResults.flash = FlashSeconds(c->sent);
        gResults.wire =
            (gResults.toChip + gResults.fromChip) * kBitsPerByte / kBaud + gResults.flash;
        state.SetIterationTime(gResults.wall);
        if (!gResults.ok) state.SkipWithError(("AUTO failed: " + gResults.text).c_str());
    }
    state.counters["wall_s"] = gResults.wall;
    state.counters["wire_min_s"] = gResults.wire;
    state.counters["ratio"] = gResults.wire > 0 ? gResults.wall / gResults.wire : 0;
    state.counters["cpu_pct"] = gResults.wall > 0 ? 100 * gResults.cpu / gResults.wall : 0;
}

void BM_Stm32flash(benchmark::State& state) {
    for (auto _ : state) {
        TFolder folder;
        const std::string image = MakeImage(folder.path);
        TSim sim(folder.path + "/dump.bin");
        if (sim.device.empty()) {
            state.SkipWithError("kolibra-sim did not start");
            return;
        }
        const double t0 = Now();
        pid_t pid = fork();
        if (pid == 0) {
            std::string log = folder.path + "/stm32flash.log";
            std::FILE* f = std::freopen(log.c_str(), "w", stdout);
            (void)f;
            dup2(STDOUT_FILENO, STDERR_FILENO);
            execlp("stm32flash", "stm32flash", "-b", "115200", "-m", "8n1", "-w", image.c_str(),
                   "-v", "-S", "0x08000000", sim.device.c_str(), nullptr);
            _exit(127);
        }
        int st = 0;
        rusage r{};
        wait4(pid, &st, 0, &r);
        const double t1 = Now();
        sim.Stop();
        gResults.peerWall = t1 - t0;
        gResults.peerCpu = CpuSeconds(r);
        gResults.peerStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        state.SetIterationTime(gResults.peerWall);
        if (gResults.peerStatus != 0) state.SkipWithError("stm32flash failed");
    }
    state.counters["wall_s"] = gResults.peerWall;
    state.counters["cpu_pct"] =
        gResults.peerWall > 0 ? 100 * gResults.peerCpu / gResults.peerWall : 0;
}

BENCHMARK(BM_AutoKolibra)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Stm32flash)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void PrintTable() {
    const TResults& r = gResults;
    std::printf("\nAUTO of %u KiB at %u baud against kolibra-sim (real-time pacing)\n",
                kImageSize / 1024, kBaud);
    std::printf("  result                     %s\n", r.text.c_str());
    std::printf("  bytes to chip / from chip  %llu / %llu\n",
                static_cast<unsigned long long>(r.toChip),
                static_cast<unsigned long long>(r.fromChip));
    std::printf("  write calls / input waits  %llu / %llu\n",
                static_cast<unsigned long long>(r.writeCalls),
                static_cast<unsigned long long>(r.waitCalls));
    std::printf("  simulated flash busy time  %8.3f s\n", r.flash);
    std::printf("  wire-time minimum          %8.3f s  (target: wall within 10 %%)\n", r.wire);
    std::printf("  wall time                  %8.3f s\n", r.wall);
    std::printf("  wall / wire minimum        %8.3f\n", r.wire > 0 ? r.wall / r.wire : 0);
    std::printf("  CPU / wall                 %7.2f %%  (target: under 5 %%)\n",
                r.wall > 0 ? 100 * r.cpu / r.wall : 0);
    std::printf("  kolibra-sim CPU / wall     %7.2f %%\n",
                r.wall > 0 ? 100 * r.simCpu / r.wall : 0);
    std::printf("stm32flash -w -v of the same image on a fresh kolibra-sim\n");
    std::printf("  exit status                %d\n", r.peerStatus);
    std::printf("  wall time                  %8.3f s  (target: kolibra not slower)\n", r.peerWall);
    std::printf("  CPU / wall                 %7.2f %%\n",
                r.peerWall > 0 ? 100 * r.peerCpu / r.peerWall : 0);
    if (r.peerWall > 0) std::printf("  kolibra / stm32flash       %8.3f\n", r.wall / r.peerWall);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
