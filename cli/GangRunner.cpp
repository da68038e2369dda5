#include "cli/GangRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "port/HostServices.h"
#include "port/Lang.h"

namespace {

// Longest wait for worker output before the loop looks at stop requests again: a signal that
// arrives between the check and poll() is seen after this at the latest.
constexpr int PollSliceMs = 100;

// The one variable shared with the handler, of a type a handler may write. It is process-wide, so
// only one batch can run at a time.
volatile sig_atomic_t gStopRequests = 0;

void OnStopSignal(int) {
    gStopRequests = gStopRequests + 1;
}

// Installs the stop handler for the batch and restores the previous handlers afterwards.
class TStopSignals {
  public:
    TStopSignals() {
        // Cleared before the handlers go in, so a signal that arrives right after is not lost.
        gStopRequests = 0;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: poll() returns at once
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &old_[i]);
    }
    ~TStopSignals() {
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }
    // A copy would restore the old handlers a second time, possibly too early.
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

  private:
    static constexpr size_t kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[kCount] {};
};

// The parent's read ends; -1 means never opened or already closed, and the loop runs until all are
// -1.
struct TPipes {
    int out = -1;
    int err = -1;
    std::string errLine;  // an unfinished stderr line
};

bool StartWorker(TBoard& b, TPipes& p) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        b.startError = TrF("cannot create a pipe: {0}", std::strerror(errno));
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        b.startError = TrF("cannot create a pipe: {0}", std::strerror(errno));
        close(out[0]);
        close(out[1]);
        return false;
    }
    std::vector<char*> argv;
    for (std::string& a : b.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Looked up before the fork: the child only writes it.
    const std::string cannotRun =
        std::string(Tr("kolibra-cli: cannot run the worker program")) + "\n";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        b.startError = TrF("cannot start a worker: {0}", std::strerror(errno));
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        // Its own process group: a Ctrl+C on the terminal reaches only the runner, which
        // passes it on once. It ends with the runner if that dies.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        (void)!write(STDERR_FILENO, cannotRun.data(), cannotRun.size());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    p.out = out[0];
    p.err = err[0];
    b.pid = pid;
    b.started = true;
    b.startTick = b.phaseTick = GetTickCount();
    return true;
}

// One complete stderr line of a worker: a progress report or a message; true when it was
// either.
bool TakeErrLine(TBoard& b, const std::string& line) {
    const std::string phase = WorkerPhasePrefix, progress = WorkerProgressPrefix;
    if (line.compare(0, phase.size(), phase) == 0) {
        b.phase = line.substr(phase.size());
        b.done = b.total = 0;
        b.phaseTick = GetTickCount();
        return true;
    }
    if (line.compare(0, progress.size(), progress) == 0) {
        unsigned long done = 0, total = 0;
        if (std::sscanf(line.c_str() + progress.size(), "%lu %lu", &done, &total) == 2) {
            b.done = static_cast<uint32_t>(done);
            b.total = static_cast<uint32_t>(total);
            return true;
        }
    }
    // A message is news too (a station's worker reports its boards so).
    if (line.empty()) return false;
    b.messages.push_back(line);
    return true;
}

// Reads what is there; false at the end of the pipe.
bool Drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // An empty pipe stays open; any other error is treated like its end.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Blocks until the child has ended, so it is called after its pipes closed or after SIGKILL.
void Reap(TBoard& b) {
    int st = 0;
    while (waitpid(b.pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) b.exitStatus = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) b.termSignal = WTERMSIG(st);
    b.finished = true;
    b.endTick = GetTickCount();
}

}  // namespace

double TBoard::Rate(uint32_t now) const {
    // Unsigned subtraction survives a tick wrap: from 0xFFFFFF00 to 0x100 is 512 ms, and 1024
    // bytes in that time give 2000 per second.
    const uint32_t ms = now - phaseTick;
    return ms > 0 ? done * 1000.0 / ms : 0.0;
}

std::string OwnProgramPath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

bool RunBoards(std::vector<TBoard>& boards, const TGangEvents& events) {
    TStopSignals stopSignals;
    std::vector<TPipes> pipes(boards.size());
    for (size_t i = 0; i < boards.size(); ++i) {
        if (StartWorker(boards[i], pipes[i])) continue;
        // A board that failed to start counts as finished with no elapsed time; the others go on.
        boards[i].finished = true;
        boards[i].startTick = boards[i].endTick = GetTickCount();
        if (events.finished) events.finished(i);
    }
    int forwarded = 0;
    for (;;) {
        // Rebuilt on each pass because pipes close; owner[k] tells whose pipe fds[k] is.
        std::vector<pollfd> fds;
        std::vector<std::pair<size_t, bool>> owner;  // board, is stderr
        for (size_t i = 0; i < boards.size(); ++i) {
            if (pipes[i].out >= 0) {
                fds.push_back({pipes[i].out, POLLIN, 0});
                owner.emplace_back(i, false);
            }
            if (pipes[i].err >= 0) {
                fds.push_back({pipes[i].err, POLLIN, 0});
                owner.emplace_back(i, true);
            }
        }
        if (fds.empty()) break;

        // Stop requests: the first asks every running worker to stop at its next block,
        // another one ends them.
        const int requests = gStopRequests;
        // Two signals within one pass make requests 2, and SIGKILL goes out at once. Unfinished
        // boards are not yet reaped, so their pid cannot belong to another process.
        if (requests > forwarded) {
            for (TBoard& b : boards)
                if (b.started && !b.finished) kill(b.pid, requests == 1 ? SIGINT : SIGKILL);
            forwarded = requests;
        }

        const int n = poll(fds.data(), fds.size(), PollSliceMs);
        // An interrupted poll goes round again and picks up the new stop request.
        if (n < 0 && errno != EINTR) break;
        bool changed = false;
        for (size_t k = 0; n > 0 && k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            const size_t i = owner[k].first;
            TPipes& p = pipes[i];
            TBoard& b = boards[i];
            if (!owner[k].second) {
                if (!Drain(p.out, b.out)) {
                    close(p.out);
                    p.out = -1;
                }
                continue;
            }
            const bool open = Drain(p.err, p.errLine);
            size_t nl;
            // One read may bring several lines or part of one; the unfinished rest waits in
            // errLine.
            while ((nl = p.errLine.find('\n')) != std::string::npos) {
                changed |= TakeErrLine(b, p.errLine.substr(0, nl));
                p.errLine.erase(0, nl + 1);
            }
            if (!open) {
                // Takes a last line that had no newline.
                TakeErrLine(b, p.errLine);
                p.errLine.clear();
                close(p.err);
                p.err = -1;
            }
        }
        // Waiting for both pipes means the finished event sees the complete output.
        for (size_t i = 0; i < boards.size(); ++i) {
            if (!boards[i].started || boards[i].finished || pipes[i].out >= 0 || pipes[i].err >= 0)
                continue;
            Reap(boards[i]);
            if (events.finished) events.finished(i);
        }
        if (changed && events.progress) events.progress();
    }
    // Workers whose pipes broke off without an end of file.
    for (size_t i = 0; i < boards.size(); ++i) {
        // Finds boards only after poll failed; a normal end has reaped them all.
        if (!boards[i].started || boards[i].finished) continue;
        for (int fd : {pipes[i].out, pipes[i].err})
            if (fd >= 0) close(fd);
        kill(boards[i].pid, SIGKILL);
        Reap(boards[i]);
        if (events.finished) events.finished(i);
    }
    return gStopRequests > 0;
}
