// Several boards at once: one kolibra-cli worker process per port, each running one command
// with `--json` and reporting its progress as lines on stderr. The workers share nothing; the
// runner only starts them, reads their pipes, forwards a stop request and collects what each
// reported.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Progress lines a worker writes on stderr (one per line, nothing else on it):
//   "@phase NAME"             a new phase began ("erase", "program", "verify", ...)
//   "@progress DONE TOTAL"    the current phase is at DONE of TOTAL (bytes or pages)
// Every other stderr line is kept as a message of the board.
constexpr const char* WorkerPhasePrefix = "@phase ";
constexpr const char* WorkerProgressPrefix = "@progress ";

struct TBoard {
    // Given before the start.
    std::string port;     // as the user gave it (number or path)
    std::string device;   // the device it names
    std::string adapter;  // what is behind it ("FT232R USB UART (A50285BI)"), may be empty
    std::vector<std::string> argv;  // the worker's command line, program first

    // While it runs.
    pid_t pid = -1;
    bool started = false;
    bool finished = false;
    std::string phase;
    uint32_t done = 0;
    uint32_t total = 0;
    uint32_t startTick = 0;
    uint32_t phaseTick = 0;  // when the current phase began
    uint32_t endTick = 0;

    // When it has ended.
    int exitStatus = -1;                // -1 when it did not exit normally
    int termSignal = 0;                 // the signal that ended it, 0 when none
    std::string out;                    // everything on its stdout (its JSON report)
    std::vector<std::string> messages;  // its other stderr lines
    std::string startError;             // why it could not be started

    uint32_t ElapsedMs(uint32_t now) const { return (finished ? endTick : now) - startTick; }
    // Bytes (or pages) per second in the current phase.
    double Rate(uint32_t now) const;
};

// What the runner tells its host while the boards run; called on the runner's thread.
struct TGangEvents {
    std::function<void()> progress;              // some board's phase or figures changed
    std::function<void(size_t board)> finished;  // this board's worker has ended
};

// Starts one worker per board, all at once, and returns when every worker has ended. A stop
// request (SIGINT, SIGTERM, SIGHUP to this process) is passed on to every worker still
// running as SIGINT, so each stops at its next block and reports; a second request ends the
// workers with SIGKILL. Returns true when a stop was requested.
bool RunBoards(std::vector<TBoard>& boards, const TGangEvents& events);

// The program file of this process (for starting workers of the same build).
std::string OwnProgramPath();
