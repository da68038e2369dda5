// Image loaders against srec_cat: a full 2 MiB image as Intel HEX and as S-records (both
// written by srec_cat), loaded into ImageBuf; in the same run srec_cat converts the same
// files to binary. Prints MB/s of file text and the speed ratio.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "files/Inifile.h"

namespace fs = std::filesystem;

namespace {

// Does its work in the constructor: ok turns true only once both conversions have succeeded, and
// the sizes stay 0 otherwise. The folder lives as long as the object.
struct TBenchFiles {
    fs::path dir;
    std::string hex, srec;
    uint64_t hexSize = 0, srecSize = 0;
    bool ok = false;

    TBenchFiles() {
        std::string tmpl = (fs::temp_directory_path() / "kolibra-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the writable buffer. On failure dir stays
        // empty, which the destructor checks before it deletes anything.
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        std::string bin = (dir / "image.bin").string();
        {
            // The fixed seed gives the same image on every run, so results can be compared.
            std::mt19937 rng(42);
            std::string data(BufSize, '\0');
            for (auto& c : data) c = static_cast<char>(rng());
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before srec_cat reads it.
            std::ofstream(bin, std::ios::binary) << data;
        }
        hex = (dir / "image.hex").string();
        srec = (dir / "image.s19").string();
        ok = std::system(("srec_cat " + bin + " -binary -o " + hex + " -intel").c_str()) == 0 &&
             std::system(("srec_cat " + bin + " -binary -o " + srec +
                          " -motorola -execution-start-address=0")
                             .c_str()) == 0;
        if (ok) {
            hexSize = fs::file_size(hex);
            srecSize = fs::file_size(srec);
        }
    }
    ~TBenchFiles() {
        // With an error code, a failed removal is reported here instead of thrown out of the
        // destructor.
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// Builds the files on the first call. Each benchmark calls it to check ok before its timed loop,
// so making the images is not measured.
TBenchFiles& Files() {
    static TBenchFiles f;
    return f;
}

// Mean seconds per run of the last measurement of each benchmark.
double TimeHex = 0, TimeSRec = 0, TimeSrecCatHex = 0, TimeSrecCatSRec = 0;

// Times each call of fn itself and stores the average in mean. The library may call a benchmark
// several times with growing iteration counts; each completed call overwrites mean. A failed run
// returns early and leaves mean as it was.
template <typename Fn>
void Measure(benchmark::State& state, uint64_t bytes, double& mean, Fn fn) {
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!fn()) {
            state.SkipWithError("run failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    mean = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

bool Load(bool hex) {
    Ini.Flash = 0x08000000;
    // The last offset, not the size: 0x1FFFFF + 1 = 2097152 bytes, 2 MiB.
    Ini.FlashLen = 0x1FFFFF;
    std::string msg;
    bool ok = hex ? LoadIntelHex(Files().hex, msg) : LoadSRecord(Files().srec, msg);
    // Counts as a use of the buffer's last byte, so the compiler cannot drop the load as unused.
    benchmark::DoNotOptimize(ImageBuf[BufSize - 1]);
    return ok;
}

// The measured time includes starting the shell and srec_cat and writing out.bin, which each run
// overwrites.
bool SrecCat(bool hex) {
    std::string out = (Files().dir / "out.bin").string();
    std::string cmd = "srec_cat " + (hex ? Files().hex + " -intel" : Files().srec + " -motorola") +
                      " -o " + out + " -binary";
    return std::system(cmd.c_str()) == 0;
}

void BM_LoadIntelHex(benchmark::State& state) {
    if (!Files().ok) return state.SkipWithError("srec_cat could not make the images");
    Measure(state, Files().hexSize, TimeHex, [] { return Load(true); });
}
void BM_LoadSRecord(benchmark::State& state) {
    if (!Files().ok) return state.SkipWithError("srec_cat could not make the images");
    Measure(state, Files().srecSize, TimeSRec, [] { return Load(false); });
}
void BM_SrecCatIntelHexToBinary(benchmark::State& state) {
    if (!Files().ok) return state.SkipWithError("srec_cat could not make the images");
    Measure(state, Files().hexSize, TimeSrecCatHex, [] { return SrecCat(true); });
}
void BM_SrecCatSRecordToBinary(benchmark::State& state) {
    if (!Files().ok) return state.SkipWithError("srec_cat could not make the images");
    Measure(state, Files().srecSize, TimeSrecCatSRec, [] { return SrecCat(false); });
}

// Real time is needed for the srec_cat pair, whose work happens in a child process that this
// process's CPU clock does not count; the loaders use it too, to match.
BENCHMARK(BM_LoadIntelHex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadSRecord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SrecCatIntelHexToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SrecCatSRecordToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

// Skips the line if either mean is still 0, as when a filter left out one of the pair. For 5 MB of
// text, 10 ms against 50 ms prints 500 MB/s, 100 MB/s and ratio 5.0x.
void PrintRatio(const char* what, uint64_t bytes, double ours, double theirs) {
    if (ours <= 0 || theirs <= 0) return;
    std::printf(
        "%-10s %6.2f MB text: load %7.1f MB/s (%.1f ms), srec_cat %6.1f MB/s (%.1f ms), "
        "ratio %.1fx (target >= 3x)\n",
        what, bytes / 1e6, bytes / ours / 1e6, ours * 1e3, bytes / theirs / 1e6, theirs * 1e3,
        theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio("Intel HEX", Files().hexSize, TimeHex, TimeSrecCatHex);
    PrintRatio("S-record", Files().srecSize, TimeSRec, TimeSrecCatSRec);
    return 0;
}
