// Several boards at once on Windows: not built yet (the runner on POSIX systems starts its
// workers with fork and signals). Every board reports that it was not started, so the
// command fails instead of pretending to have run.
#include <windows.h>

#include "cli/GangRunner.h"
#include "port/Lang.h"

double TBoard::Rate(uint32_t now) const {
    const uint32_t ms = now - phaseTick;
    return ms > 0 ? done * 1000.0 / ms : 0.0;
}

bool RunBoards(std::vector<TBoard>& boards, const TGangEvents& events) {
    for (size_t i = 0; i < boards.size(); ++i) {
        TBoard& b = boards[i];
        b.startError = Tr("several boards at once are not available on Windows yet");
        b.finished = true;
        if (events.finished) events.finished(i);
    }
    return false;
}

std::string OwnProgramPath() {
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::string("kolibra-cli.exe") : std::string(buf, n);
}
