// kolibra-sim as a child process (POSIX only: it serves a pseudo-terminal).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/SimHarness.h"

TSimProcess::~TSimProcess() {
    if (pid > 0) Stop();
}

bool TSimProcess::Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string prog = std::string(KOLIBRA_BIN_DIR) + "/kolibra-sim";
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(prog.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // _exit keeps the child from running the parent's exit handlers or flushing its copied
        // buffers.
        _exit(127);
    }
    // While the parent held this end too, read would never see the end of the pipe after the child
    // exits.
    close(fds[1]);
    // Two lines: the device path and its COM number.
    std::string text;
    int lines = 0;
    while (lines < 2) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') ++lines;
        text += c;
    }
    close(fds[0]);
    size_t nl = text.find('\n');
    if (lines < 2 || nl == std::string::npos) {
        Stop();
        return false;
    }
    device = text.substr(0, nl);
    // For "/dev/pts/3\n103\n" nl is 10: the device is the first ten characters, and atoi reads 103
    // up to the newline.
    comNumber = std::atoi(text.c_str() + nl + 1);
    return true;
}

void TSimProcess::Signal(int signal) const {
    if (pid > 0) kill(pid, signal);
}

int TSimProcess::Stop() {
    // Guards kill: a pid of -1 would signal every process the user may signal. Resetting pid below
    // makes a second Stop harmless.
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
