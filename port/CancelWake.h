// The operating system's side of a cancel request: a descriptor (an event handle on Windows)
// that becomes readable the moment the request is raised, so a wait that blocks in the kernel
// for bytes ends at once instead of at its next time slice. RequestCancel raises it (safe in
// a signal handler), ClearCancel lowers it.
#pragma once

namespace cancelwake {

void Raise();
void Lower();
#if defined(_WIN32)
// A manual-reset event, signalled while a request is pending.
void* Handle();
#else
// Readable while a request is pending; -1 when the system gave none (waits then end at their
// time slice, as before).
int Fd();
#endif

}  // namespace cancelwake
