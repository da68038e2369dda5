// Shared by the benchmarks: kolibra-sim as a child process on its pseudo-terminal, and the
// clocks they read.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Seconds of the steady clock.
inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// User and system time of a resource report, in seconds.
inline double CpuSeconds(const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
           r.ru_stime.tv_usec / 1e6;
}

// kolibra-sim with `args`, writing its flash to `dump` when it ends; `device` is its
// pseudo-terminal (empty when it did not start).
class TSim {
  public:
    TSim(const std::vector<std::string>& args, const std::string& dump) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::string exe = std::string(KOLIBRA_BIN_DIR) + "/kolibra-sim";
            std::vector<std::string> all = {exe};
            all.insert(all.end(), args.begin(), args.end());
            all.push_back("--dump");
            all.push_back(dump);
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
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
    // Stops the simulator, which then writes its dump.
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~TSim() {
        Stop();
        if (out) std::fclose(out);
    }
    TSim(const TSim&) = delete;
    TSim& operator=(const TSim&) = delete;

    std::string device;

  private:
    pid_t pid = -1;
    std::FILE* out = nullptr;
};
