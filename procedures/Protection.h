// Read and write protection: showing them, setting and removing them, and telling after a
// refused operation whether a protection was the reason.
#pragma once

#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "procedures/OptionBytes.h"
#include "protocol/Outcome.h"

enum class TProtectAction {
    Show,            // read the state only
    ProtectRead,     // Readout Protect: level 1 (never level 2)
    UnprotectRead,   // Readout Unprotect: level 0, the chip erases its whole flash
    ProtectWrite,    // Write Protect of the given groups (added to those protected already)
    UnprotectWrite,  // Write Unprotect of every group
};

struct TProtectRequest {
    TProtectAction action = TProtectAction::Show;
    std::vector<int> groups;  // ProtectWrite: group or sector numbers
    bool allGroups = false;   // ProtectWrite: every group of the chip
};

// Connects (opening the port when it is closed), learns the family from Get ID and the flash
// size from the chip (else Ini's), reads the option bytes into `state`; for a change sends its
// command, synchronises again after the chip's reset (up to 4 times, as the erase does after
// an unprotect) and reads the state anew. Shows its texts in `status` and leaves the final
// one there ("Schutz: Leseschutz aus, Schreibschutz keiner"). A change that is there already
// sends nothing; groups the chip does not have fail with TCause::Usage before anything is
// changed. The outcome (when given) says why it failed; the result is outcome->Ok().
bool RunProtection(TComPort& port, IStatusBar& status, const TProtectRequest& request,
                   TProtectionState& state, TOutcome* outcome = nullptr);

// After an operation that the chip refused (cause Nack or AddressRefused, in the erase,
// program, verify, blank check or read-out): reads the option bytes and, when the read
// protection or the write protection of what was hit explains the refusal, turns the cause
// into TCause::Protection with `protection` set. A chip that left its bootloader (restarted
// after the failure) is synchronised for it and restarted again. LastMsg, ReadBase and
// ReadBuf are left as they were.
void ExplainRefusal(TComPort& port, TOutcome& o);
