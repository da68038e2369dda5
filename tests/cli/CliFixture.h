// Fixture of the kolibra-cli end-to-end tests: a temporary folder, srec_cat, kolibra-sim as a
// child process and kolibra-cli run with the simulated chip's settings.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/PortNames.h"
#include "support/SimHarness.h"

namespace fs = std::filesystem;

inline const std::string kBin = KOLIBRA_BIN_DIR;

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Debian's python3-jsonschema (a test-only package, scripts/deps.sh --tests) loads in the
// system's Python.
inline bool HaveJsonSchema() {
    return std::system("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1") == 0;
}

// Checks every line of `out` (JSON Lines) against docs/kolibra-cli-report.schema.json.
// Empty when all are valid, else what the validator says; `folder` takes a scratch file.
inline std::string SchemaErrors(const std::string& out, const std::string& folder) {
    const std::string lines = folder + "/schema-lines.json";
    std::ofstream(lines, std::ios::binary) << out;
    const std::string script =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "v = jsonschema.Draft202012Validator(schema)\n"
        "n = 0\n"
        "for line in open(sys.argv[2], encoding='utf-8'):\n"
        "    n += 1\n"
        "    for e in v.iter_errors(json.loads(line)):\n"
        "        print('line %d: %s at %s' % (n, e.message, list(e.absolute_path)))\n"
        "if n == 0: print('no JSON line')\n";
    const std::string cmd =
        "/usr/bin/python3 -c \"" + script + "\" " +
        Quote(std::string(KOLIBRA_SOURCE_DIR) + "/docs/kolibra-cli-report.schema.json") + " " +
        Quote(lines) + " 2>&1";
    std::string result;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "python3 did not start";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
    const int st = pclose(p);
    if (st != 0 && result.empty()) result = "the validator failed";
    return result;
}

struct TRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> lines;
};

// A pseudo-terminal in the place of the user's terminal: a program writes to Slave(), and
// Finish() returns everything the terminal was shown.
class TTerminal {
  public:
    TTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = ptsname(master_);
        // Held open so that the master side keeps reading after the program has closed it.
        slaveFd_ = open(slave_.c_str(), O_RDWR | O_NOCTTY);
        if (slaveFd_ < 0) return;
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    const ssize_t n = read(master_, buf, sizeof buf);
                    if (n > 0) seen_.append(buf, static_cast<size_t>(n));
                } else if (stop_) {
                    break;
                }
            }
        });
    }
    ~TTerminal() { Finish(); }
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    bool Ok() const { return reader_.joinable(); }
    // Keys typed on the terminal: a program that reads it as stdin gets them.
    void Type(const std::string& keys) {
        if (master_ >= 0 && write(master_, keys.data(), keys.size()) < 0) slave_.clear();
    }
    const std::string& Slave() const { return slave_; }
    // Stops reading once the terminal has been quiet for a moment; what it was shown.
    const std::string& Finish() {
        if (reader_.joinable()) {
            stop_ = true;
            reader_.join();
        }
        if (slaveFd_ >= 0) close(slaveFd_);
        if (master_ >= 0) close(master_);
        slaveFd_ = master_ = -1;
        return seen_;
    }

  private:
    int master_ = -1;
    int slaveFd_ = -1;
    std::string slave_;
    std::string seen_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

class TCliOps : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kolibra-cli-ops-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        sim.reset();  // it writes its dump into the folder
        fs::remove_all(dir);
    }

    std::string Path(const std::string& n) const { return dir + "/" + n; }

    void SrecCat(const std::string& args) {
        std::string cmd = "cd " + Quote(dir) + " && srec_cat " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // Starts a 128 KiB STM32F103 without pacing, plus `extra` options.
    TSimProcess& Sim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--pid",       "0x410",  "--flash-size",  "128K",
                                         "--page-size", "1K",     "--baud",        "115200",
                                         "--no-pacing", "--dump", Path("dump.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<TSimProcess>();
        EXPECT_TRUE(sim->Start(args)) << "kolibra-sim did not start";
        return *sim;
    }

    // kolibra-cli with the settings of the simulated chip after `args`; stderr goes to
    // `stderrPath` when one is given (and is then not read back), stdin comes from
    // `stdinPath` when one is given.
    TRun Cli(const std::vector<std::string>& args, bool portOptions = true,
             const std::string& stderrPath = "", const std::string& stdinPath = "") {
        return CliAt(kBin + "/kolibra-cli", args, portOptions, stderrPath, stdinPath);
    }
    // The same with another copy of the program (its own default.cfp beside it).
    TRun CliAt(const std::string& program, const std::vector<std::string>& args, bool portOptions,
               const std::string& stderrPath = "", const std::string& stdinPath = "") {
        std::string cmd = Quote(program);
        for (const auto& a : args) cmd += " " + Quote(a);
        if (portOptions) {
            cmd += " --port " + Quote(sim ? sim->Device() : "/dev/null/none") +
                   " --baud 115200 --reset aus --boot aus --chip STM32F10x-MD --erase-mode 0"
                   " --appstart 1";
        }
        cmd += " 2>" + Quote(stderrPath.empty() ? Path("stderr.txt") : stderrPath);
        if (!stdinPath.empty()) cmd += " <" + Quote(stdinPath);
        TRun r;
        std::FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (stderrPath.empty()) {
            auto err = ReadFile(Path("stderr.txt"));
            r.err.assign(err.begin(), err.end());
        }
        r.lines = Lines(r.out);
        return r;
    }

    std::string dir;
    std::unique_ptr<TSimProcess> sim;
};
