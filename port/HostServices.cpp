/*
 * Holds the process-wide clock, beeper, busy listener and cancel state, and forwards the free
 * functions to whatever the host has installed. The clock and beeper pointers always have a
 * default to fall back on, so calls through them need no null check, while the listener may be
 * absent.
 */
#include "port/HostServices.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "port/CancelWake.h"

namespace {

class TSilentBeeper : public IBeeper {
  public:
    void Beep(uint32_t) override {}
};

TRealClock gRealClock;
TSilentBeeper gSilentBeeper;
IClock* gClock = &gRealClock;
IBeeper* gBeeper = &gSilentBeeper;
IBusyListener* gBusy = nullptr;

// Lock-free, so that a signal handler may raise the request.
std::atomic<int> gCancel{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool gCancelSeen = false;
uint32_t gCancelSeenAt = 0;

}  // namespace

void InstallClock(IClock* clock) {
    gClock = clock ? clock : &gRealClock;
}
void InstallBeeper(IBeeper* beeper) {
    gBeeper = beeper ? beeper : &gSilentBeeper;
}
IClock& CurrentClock() {
    return *gClock;
}
void InstallBusyListener(IBusyListener* listener) {
    gBusy = listener;
}
void ReportBusy(uint32_t elapsedMs) {
    if (gBusy) gBusy->Busy(elapsedMs);
}
void ReportBusyDone() {
    if (gBusy) gBusy->BusyDone();
}

void ReportEraseCancelWait(uint32_t leftMs) {
    if (gBusy) gBusy->EraseCancelWait(leftMs);
}

void RequestCancel() {
    // Count first, then wake: a wait that is woken must already find the request when it looks.
    gCancel.fetch_add(1);
    cancelwake::Raise();
}
void ClearCancel() {
    gCancel.store(0);
    cancelwake::Lower();
    gCancelSeen = false;
}
bool CancelRequested() {
    return gCancel.load() > 0;
}
int CancelRequests() {
    return gCancel.load();
}
uint32_t CancelSeenAt() {
    // The first call after a clear fixes the tick and later calls return the same one, so time
    // limits run from one moment even if more requests come.
    if (!gCancelSeen) {
        gCancelSeen = true;
        gCancelSeenAt = GetTickCount();
    }
    return gCancelSeenAt;
}

uint32_t GetTickCount() {
    return gClock->GetTickCount();
}
void Sleep(uint32_t ms) {
    gClock->Sleep(ms);
}
void MessageBeep(uint32_t type) {
    gBeeper->Beep(type);
}

uint32_t TRealClock::GetTickCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned
    // subtraction of two ticks still gives the right interval across the wrap.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void TRealClock::Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
