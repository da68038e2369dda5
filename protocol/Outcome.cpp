#include "protocol/Outcome.h"

#include "port/HostServices.h"

namespace {

// Shared by every TPhaseClock and not owned here; null means that phase changes go unreported.
IPhaseListener* gPhaseListener = nullptr;

}  // namespace

const char* StatusCode(TStatus status) {
    switch (status) {
        case TStatus::Ok:
            return "ok";
        case TStatus::Failed:
            return "failed";
        case TStatus::Cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new enumerator lacks its case.
    return "failed";
}

const char* CauseCode(TCause cause) {
    switch (cause) {
        case TCause::None:
            return "none";
        case TCause::NoSync:
            return "no_sync";
        case TCause::PortGone:
            return "port_gone";
        case TCause::PortError:
            return "port_error";
        case TCause::Nack:
            return "nack";
        case TCause::Silent:
            return "silent";
        case TCause::BadReply:
            return "bad_reply";
        case TCause::AddressRefused:
            return "address_refused";
        case TCause::Difference:
            return "difference";
        case TCause::NotBlank:
            return "not_blank";
        case TCause::ImageEmpty:
            return "image_empty";
        case TCause::ImageTooLarge:
            return "image_too_large";
        case TCause::ImageInvalid:
            return "image_invalid";
        case TCause::ImageMismatch:
            return "image_mismatch";
        case TCause::Protection:
            return "protection";
        case TCause::FileError:
            return "file_error";
        case TCause::Cancelled:
            return "cancelled";
        case TCause::Usage:
            return "usage";
        case TCause::WrongChip:
            return "wrong_chip";
    }
    return "none";
}

// Unlike CauseCode, which gives "none", this returns nullptr for None, so callers must test the
// result before using it as a string.
const char* PhaseCode(TPhase phase) {
    switch (phase) {
        case TPhase::None:
            return nullptr;
        case TPhase::Load:
            return "load";
        case TPhase::Connect:
            return "connect";
        case TPhase::Identify:
            return "identify";
        case TPhase::Erase:
            return "erase";
        case TPhase::Program:
            return "program";
        case TPhase::Verify:
            return "verify";
        case TPhase::Blank:
            return "blank";
        case TPhase::Read:
            return "read";
        case TPhase::Go:
            return "go";
        case TPhase::Protect:
            return "protect";
    }
    return nullptr;
}

const char* ProtectionCode(TProtectionKind kind) {
    switch (kind) {
        case TProtectionKind::None:
            return nullptr;
        case TProtectionKind::Read:
            return "read";
        case TProtectionKind::Write:
            return "write";
    }
    return nullptr;
}

const char* VerifyWayCode(TVerifyWay way) {
    switch (way) {
        case TVerifyWay::None:
            return nullptr;
        case TVerifyWay::ReadBack:
            return "readback";
        case TVerifyWay::Crc:
            return "crc";
        case TVerifyWay::LoaderCrc:
            return "loader_crc";
    }
    return nullptr;
}

const char* TurboFallbackCode(TTurboFallback why) {
    switch (why) {
        case TTurboFallback::None:
            return nullptr;
        case TTurboFallback::UnknownFamily:
            return "unknown_family";
        case TTurboFallback::ReadProtected:
            return "read_protected";
        case TTurboFallback::NoCommands:
            return "no_go_or_write";
        case TTurboFallback::NoRoom:
            return "no_room";
        case TTurboFallback::LoadFailed:
            return "load_failed";
        case TTurboFallback::NoGreeting:
            return "no_greeting";
    }
    return nullptr;
}

const char* CrcFallbackCode(TCrcFallback why) {
    switch (why) {
        case TCrcFallback::None:
            return nullptr;
        case TCrcFallback::NoCommands:
            return "no_go_or_write";
        case TCrcFallback::ReadProtected:
            return "read_protected";
        case TCrcFallback::UnknownFamily:
            return "unknown_family";
        case TCrcFallback::NoRoom:
            return "no_room";
        case TCrcFallback::LoadFailed:
            return "load_failed";
        case TCrcFallback::GoRefused:
            return "go_refused";
        case TCrcFallback::NoAnswer:
            return "no_answer";
        case TCrcFallback::BadResult:
            return "bad_result";
    }
    return nullptr;
}

// Status follows from the cause: Cancelled gives Cancelled, and any other value gives Failed, even
// None.
void TOutcome::Fail(TCause why) {
    cause = why;
    status = why == TCause::Cancelled ? TStatus::Cancelled : TStatus::Failed;
}

void TOutcome::StoppedAfterSuccess() {
    if (!Ok()) return;
    Fail(TCause::Cancelled);
    completed = true;
}

void TOutcome::FailAt(TCause why, uint32_t offset) {
    Fail(why);
    hasAddress = true;
    address = offset;
}

void InstallPhaseListener(IPhaseListener* listener) {
    gPhaseListener = listener;
}

// Re-entering the running phase does nothing, so its time runs on, and the destructor's End after
// an explicit End does not notify the listener twice.
void TPhaseClock::Enter(TPhase phase) {
    if (phase == current_) return;
    const uint32_t now = GetTickCount();
    if (current_ != TPhase::None) {
        // Unsigned subtraction stays right across one wrap of the tick counter: start 0xFFFFFFF0
        // and now 0x10 give 32 ms.
        const uint32_t spent = now - start_;
        bool found = false;
        // A phase that runs again adds to its first entry: Program 300 ms, Verify 100 ms, Program
        // 200 ms leaves Program 500, Verify 100.
        for (auto& p : outcome_.phaseMs)
            if (p.first == current_) {
                p.second += spent;
                found = true;
            }
        if (!found) outcome_.phaseMs.emplace_back(current_, spent);
    }
    current_ = phase;
    start_ = now;
    // None only stops the clock; the outcome keeps the last real phase.
    if (phase != TPhase::None) outcome_.phase = phase;
    // Called last, when clock and outcome already hold the new state.
    if (gPhaseListener) gPhaseListener->PhaseChanged(phase);
}
