#include <windows.h>

#include "port/CancelWake.h"

namespace {

// Made before main runs; the console's Ctrl+C handler runs on a thread of its own and may
// set it at any time.
HANDLE gEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

}  // namespace

namespace cancelwake {

void Raise() {
    if (gEvent) SetEvent(gEvent);
}

void Lower() {
    if (gEvent) ResetEvent(gEvent);
}

void* Handle() {
    return gEvent;
}

}  // namespace cancelwake
