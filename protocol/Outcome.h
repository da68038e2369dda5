// The outcome of an operation as data: what happened, why, where, and how long each phase
// took. The sequences and commands fill it; the German status texts are made from it, and
// front ends decide from its fields (exit status, explanations, JSON), never from a text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class TStatus { Ok, Failed, Cancelled };

// Why an operation did not succeed. A closed set: front ends switch over it, and each has a
// stable English code for reports (CauseCode).
enum class TCause {
    None,            // "none": it succeeded
    NoSync,          // "no_sync": the chip did not answer the sync byte
    PortGone,        // "port_gone": the port vanished (adapter unplugged) during the operation
    PortError,       // "port_error": the port could not be opened or written
    Nack,            // "nack": the bootloader refused a command or its data (a NACK)
    Silent,          // "silent": the chip did not answer in time
    BadReply,        // "bad_reply": an answer that was cut short or malformed
    AddressRefused,  // "address_refused": the bootloader refused the address
    Difference,      // "difference": flash and image differ (or a double read differs)
    NotBlank,        // "not_blank": the blank check found a programmed byte
    ImageEmpty,      // "image_empty": the image holds nothing to write
    ImageTooLarge,   // "image_too_large": image data beyond the chip's flash end (a binary
                     // longer than the flash, an address outside the loadable range)
    ImageInvalid,    // "image_invalid": the image file is malformed or cut short
    ImageMismatch,   // "image_mismatch": the image is not the one expected (--expect-sha256)
    Protection,      // "protection": a protection refused it (TOutcome::protection says
                     // which), or removing or setting a protection failed
    FileError,       // "file_error": a file is missing, or could not be created, written or
                     // read
    Cancelled,       // "cancelled": the user stopped the operation
    Usage,           // "usage": a setting or argument that cannot work (zero length, ...)
    WrongChip,       // "wrong_chip": the chip's product ID is not the one of the chip named
};

// The phases of a sequence, in the order they may run.
enum class TPhase {
    None,
    Load,
    Connect,
    Identify,
    Erase,
    Program,
    Verify,
    Blank,
    Read,
    Go,
    Protect,  // a protection command and the synchronisation after the chip's reset
};

// Which protection refused an operation (cause Protection): the read protection (the chip
// refuses reads, writes and erases), or the write protection of the pages or sectors hit.
enum class TProtectionKind { None, Read, Write };

// How a verify proved the flash: by reading it back, or by CRCs that a routine computed on
// the chip itself.
enum class TVerifyWay { None, ReadBack, Crc, LoaderCrc };

// Why a verify by CRC on the chip read the flash back instead.
enum class TCrcFallback {
    None,
    NoCommands,     // "no_go_or_write": Get lists no Go or no Write Memory
    ReadProtected,  // "read_protected": the bootloader refuses to read (read protection)
    UnknownFamily,  // "unknown_family": no RAM layout or system memory known for the chip
    NoRoom,         // "no_room": routine, ranges and results do not fit into the free RAM
    LoadFailed,     // "load_failed": the routine could not be written into RAM
    GoRefused,      // "go_refused": Go was refused or not answered
    NoAnswer,       // "no_answer": no answer to the sync after the routine's time
    BadResult,      // "bad_result": results missing, incomplete or not the routine's
};

// Stable English codes: "ok"/"failed"/"cancelled", "no_sync", ..., "load", "connect", ...
const char* StatusCode(TStatus status);
const char* CauseCode(TCause cause);
const char* PhaseCode(TPhase phase);  // nullptr for TPhase::None
// Why turbo (the flash loader in RAM) was asked for and the bootloader path ran instead.
enum class TTurboFallback {
    None,
    UnknownFamily,  // "unknown_family": no loader for the chip's family
    ReadProtected,  // "read_protected": read protection is on
    NoCommands,     // "no_go_or_write": Get lists no Go or no Write Memory
    NoRoom,         // "no_room": the loader and its buffers do not fit the family's RAM
    LoadFailed,     // "load_failed": the loader could not be written into RAM or started
    NoGreeting,     // "no_greeting": no greeting at any rate tried
};

// What turbo did: asked for, used, at which rate, how many frames, and the time split.
struct TTurboReport {
    bool asked = false;
    bool used = false;
    uint32_t rate = 0;  // bit/s
    uint32_t frames = 0;
    uint32_t erased = 0;      // pages or sectors the loader erased
    uint32_t blankUnits = 0;  // pages or sectors the loader found blank and left as they were
    TTurboFallback fallback = TTurboFallback::None;
    uint32_t uploadMs = 0, rateMs = 0, framesMs = 0, crcMs = 0;
};

// "readback", "crc", "loader_crc"; nullptr for None
const char* VerifyWayCode(TVerifyWay way);
const char* TurboFallbackCode(TTurboFallback why);  // nullptr for None
const char* CrcFallbackCode(TCrcFallback why);      // nullptr for None
// "read", "write"; nullptr for None.
const char* ProtectionCode(TProtectionKind kind);

struct TOutcome {
    TStatus status = TStatus::Ok;
    TCause cause = TCause::None;
    // The phase the operation ended in (the failing one, or the last one).
    TPhase phase = TPhase::None;
    // The offset from the flash start where it failed (a block, the differing byte, the first
    // programmed byte); valid when hasAddress.
    bool hasAddress = false;
    uint32_t address = 0;
    // Verify and the blank check: the byte the image (or a blank chip) holds, and the one the
    // chip returned; valid when hasBytes.
    bool hasBytes = false;
    uint8_t expected = 0;
    uint8_t actual = 0;
    // How the verify went about it (None: no verify ran) and, when it was asked to use CRCs
    // on the chip but read back, why.
    TVerifyWay verifiedBy = TVerifyWay::None;
    TCrcFallback crcFallback = TCrcFallback::None;
    TTurboReport turbo;
    // Bytes written, read or compared (pages for an erase) before the operation ended.
    uint32_t bytesDone = 0;
    // Milliseconds spent in each phase, in the order the phases began.
    std::vector<std::pair<TPhase, uint32_t>> phaseMs;
    // Cause Protection: which protection it was, when known.
    TProtectionKind protection = TProtectionKind::None;
    // Status Cancelled: the work was done when the stop took effect (an erase that the chip
    // finished while the program waited for it: the chip is erased), only what was to follow
    // (the restart, the next step) did not run.
    bool completed = false;
    // The final German status text, as the window shows it.
    std::string text;
    // A read-out: the file that holds what was read (the target when complete, NAME.partial
    // after a failure; empty when nothing was kept).
    std::string file;

    bool Ok() const { return status == TStatus::Ok; }
    // A stop request that came while the operation succeeded: cancelled, the work completed.
    void StoppedAfterSuccess();
    // Marks a failure with its cause (Cancelled makes the status Cancelled).
    void Fail(TCause why);
    void FailAt(TCause why, uint32_t offset);
};

// Told when an operation enters a new phase (TPhase::None: it has ended). Hosts may show it;
// nothing in the core depends on it.
class IPhaseListener {
  public:
    virtual ~IPhaseListener() = default;
    virtual void PhaseChanged(TPhase phase) = 0;
};

// nullptr: nobody listens (the default). The listener must outlive its installation.
void InstallPhaseListener(IPhaseListener* listener);

// Keeps the phase times of one outcome: Enter closes the running phase (adding its time to
// the outcome, to the entry of the same phase if it ran before) and tells the listener.
// End closes the last phase; the destructor does so too.
class TPhaseClock {
  public:
    explicit TPhaseClock(TOutcome& outcome) : outcome_(outcome) {}
    ~TPhaseClock() { End(); }
    TPhaseClock(const TPhaseClock&) = delete;
    TPhaseClock& operator=(const TPhaseClock&) = delete;

    void Enter(TPhase phase);
    void End() { Enter(TPhase::None); }
    TOutcome& Outcome() { return outcome_; }

  private:
    TOutcome& outcome_;
    TPhase current_ = TPhase::None;
    uint32_t start_ = 0;
};

// The phase clock and outcome a procedure fills: the caller's, or one of its own when the
// caller wants none.
class TRunRef {
  public:
    explicit TRunRef(TPhaseClock* run) : clock(run ? *run : own_), o(clock.Outcome()) {}
    TRunRef(const TRunRef&) = delete;
    TRunRef& operator=(const TRunRef&) = delete;

  private:
    TOutcome ownOutcome_;
    TPhaseClock own_{ownOutcome_};

  public:
    TPhaseClock& clock;
    TOutcome& o;
};
