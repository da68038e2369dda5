// Services the core needs from whoever hosts it (the window, the command line, the tests):
// the millisecond clock, the status panel, the beeper and a listener for a busy chip. The
// core never talks to a toolkit directly; each host installs its own implementations.
#pragma once

#include <cstdint>
#include <string>

// Millisecond time base of every protocol wait.
class IClock {
  public:
    virtual ~IClock() = default;
    // Millisecond tick count; wraps like a 32-bit counter.
    virtual uint32_t GetTickCount() = 0;
    // Lets `ms` milliseconds pass without using the processor.
    virtual void Sleep(uint32_t ms) = 0;
};

// The first (only) panel of the status bar.
class IStatusBar {
  public:
    virtual ~IStatusBar() = default;
    virtual void SetText(const std::string& text) = 0;
    virtual std::string Text() const = 0;
    // The text of one block or page of a long operation ("programmiere $00000100"), as
    // opposed to a phase's or a result's: shown as SetText shows it, unless the host chooses
    // to show such texts differently.
    virtual void SetBlockText(const std::string& text) { SetText(text); }
    // Shows the current text at once (a handler blocks the event loop while it runs).
    virtual void Repaint() {}
    // Progress of a long operation (bytes done of total); hosts may show a bar. Never
    // changes the text.
    virtual void Progress(uint32_t /*done*/, uint32_t /*total*/) {}
    // The long operation has ended; a bar, if shown, goes away.
    virtual void ProgressDone() {}
};

class IBeeper {
  public:
    virtual ~IBeeper() = default;
    virtual void Beep(uint32_t type) = 0;
};

// Beep types, with the values Windows gives them.
constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_ICONWARNING = 0x00000030;
constexpr uint32_t MB_ICONINFORMATION = 0x00000040;

// Told while the chip works on something that takes seconds and sends nothing meanwhile (a
// flash erase): hosts may show that it is busy. Purely informative; the status text and the
// outcome of the wait do not depend on it.
class IBusyListener {
  public:
    virtual ~IBusyListener() = default;
    // The wait has lasted `elapsedMs` so far. Called about once a second while it goes on,
    // starting a second in, so a wait that ends sooner reports nothing.
    virtual void Busy(uint32_t elapsedMs) = 0;
    // A wait that reported Busy has ended, whatever its outcome.
    virtual void BusyDone() {}
    // A cancel request came while the chip erases: the wait goes on for at most `leftMs` so
    // the chip is left idle; a second request leaves it busy at once. Hosts say so.
    virtual void EraseCancelWait(uint32_t /*leftMs*/) {}
};

// Installs the host's services; nullptr restores the defaults (the real monotonic clock and
// a silent beeper). The objects must outlive their installation.
void InstallClock(IClock* clock);
void InstallBeeper(IBeeper* beeper);
IClock& CurrentClock();
// nullptr: nobody listens (the default).
void InstallBusyListener(IBusyListener* listener);
void ReportBusy(uint32_t elapsedMs);
void ReportBusyDone();
void ReportEraseCancelWait(uint32_t leftMs);

// Cancelling the running operation. Any thread, or a signal handler, may raise the request;
// the sequences look at it at every block boundary and in every wait, and then stop with a
// failure whose text begins with "abgebrochen". The host clears it before it starts the next
// operation. Each request also wakes a wait that blocks in the kernel (port/CancelWake.h).
void RequestCancel();
void ClearCancel();
bool CancelRequested();
// Requests since the last ClearCancel: a second one leaves even a wait that a first one lets
// finish (an erase the chip is busy with).
int CancelRequests();
// Tick count at which the core first saw the pending request (the clock is read by the
// operation's own thread, never by whoever raised the request).
uint32_t CancelSeenAt();

// Short forms used throughout the core.
uint32_t GetTickCount();
void Sleep(uint32_t ms);
void MessageBeep(uint32_t type);

// The real clock: CLOCK_MONOTONIC in milliseconds; Sleep blocks in the operating system.
class TRealClock : public IClock {
  public:
    uint32_t GetTickCount() override;
    void Sleep(uint32_t ms) override;
};

// A status panel that only keeps its text; useful for tests and as a default.
class TTextStatusBar : public IStatusBar {
  public:
    void SetText(const std::string& text) override { text_ = text; }
    std::string Text() const override { return text_; }

  private:
    std::string text_;
};
