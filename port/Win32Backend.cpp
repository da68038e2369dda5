// The serial backend on Windows: a COM port through the Win32 communications API, opened for
// synchronous (non-overlapped) use. The decisions that need no handle (device names, the
// device control block, time-outs) live in Win32Line.cpp.
#include <windows.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "port/Lang.h"
#include "port/PortBackend.h"
#include "port/Win32Line.h"

namespace {

using win32serial::TCommTimeouts;

COMMTIMEOUTS ToSystem(const TCommTimeouts& t) {
    COMMTIMEOUTS c{};
    c.ReadIntervalTimeout = t.readInterval;
    c.ReadTotalTimeoutMultiplier = t.readTotalMultiplier;
    c.ReadTotalTimeoutConstant = t.readTotalConstant;
    c.WriteTotalTimeoutMultiplier = t.writeTotalMultiplier;
    c.WriteTotalTimeoutConstant = t.writeTotalConstant;
    return c;
}

class TWin32Backend : public IPortBackend {
  public:
    ~TWin32Backend() override { Close(); }

    bool Open(const std::string& device) override {
        Close();
        // No sharing: a port belongs to one program at a time.
        HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        h_ = h;
        gone_ = false;
        // Reads must never wait on whatever time-outs the driver holds from another program.
        SetTimeouts(win32serial::PollTimeouts(baud_));
        return true;
    }

    void Close() override {
        if (h_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        peek_.clear();
        timeoutsSet_ = false;
        gone_ = false;
    }

    bool IsOpen() const override { return h_ != INVALID_HANDLE_VALUE; }

    bool ApplyLine(const TLineSettings& line) override {
        error_ = {};
        if (h_ == INVALID_HANDLE_VALUE) return false;
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!GetCommState(h_, &dcb))
            return Fail(TPortFault::Refused, Tr("the driver does not report its line settings"));
        win32serial::ApplyLineToDcb(dcb, line);
        // SetCommState's answer alone does not decide, as on Linux. Success: Wine sets a rate
        // it has no code for as 38400 and says nothing. Failure: Wine on a Linux
        // pseudo-terminal passes on the C library's complaint that the kernel dropped the
        // parity, which a pseudo-terminal never keeps, after the rest was taken. What the
        // driver holds afterwards decides.
        const bool taken = SetCommState(h_, &dcb) != 0;
        DCB got{};
        got.DCBlength = sizeof(got);
        if (!GetCommState(h_, &got))
            return Fail(TPortFault::Refused,
                        taken ? Tr("the driver does not report its line settings")
                              : Tr("the driver refused the line settings"));
        DWORD modem = 0;
        const bool modemLines = GetCommModemStatus(h_, &modem) != 0;
        const std::string diff = win32serial::DcbDifference(got, line, modemLines);
        if (!diff.empty()) return Fail(TPortFault::Refused, diff);
        baud_ = line.baud;
        return SetTimeouts(win32serial::PollTimeouts(baud_));
    }

    int QueuedInput() override {
        if (h_ == INVALID_HANDLE_VALUE) return 0;
        // The error flags are cleared and ignored; a byte with a line error counts as any.
        DWORD errors = 0;
        COMSTAT stat{};
        int n = 0;
        if (ClearCommError(h_, &errors, &stat))
            n = static_cast<int>(stat.cbInQue);
        else
            NoteError(GetLastError());
        return n + static_cast<int>(peek_.size());
    }

    int Read(uint8_t* buf, int max) override {
        if (h_ == INVALID_HANDLE_VALUE || max <= 0) return 0;
        int done = 0;
        while (done < max && !peek_.empty()) {
            buf[done++] = peek_.front();
            peek_.pop_front();
        }
        if (done < max) {
            if (!SetTimeouts(win32serial::PollTimeouts(baud_))) return done;
            DWORD got = 0;
            if (ReadFile(h_, buf + done, static_cast<DWORD>(max - done), &got, nullptr))
                done += static_cast<int>(got);
            else
                NoteError(GetLastError());
        }
        return done;
    }

    int Write(const uint8_t* data, int len) override {
        if (h_ == INVALID_HANDLE_VALUE || len <= 0) return 0;
        DWORD written = 0;
        if (!WriteFile(h_, data, static_cast<DWORD>(len), &written, nullptr)) {
            NoteError(GetLastError());
            // A write time-out still reports what the driver took before it.
            return static_cast<int>(std::min<DWORD>(written, static_cast<DWORD>(len)));
        }
        return static_cast<int>(written);
    }

    void Purge() override {
        if (h_ == INVALID_HANDLE_VALUE) return;
        peek_.clear();
        PurgeComm(h_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }

    bool SetDTR(bool on) override { return Escape(on ? SETDTR : CLRDTR); }
    bool SetRTS(bool on) override { return Escape(on ? SETRTS : CLRRTS); }

    bool WaitReadable(uint32_t timeout_ms) override { return WaitQueued(1, timeout_ms); }

    // Waits in one ReadFile of the bytes still missing under read time-outs that end it when
    // they are all there (one byte: as soon as it arrives); what it read is kept and handed
    // out first by the next Read. The wait cannot see a cancel request: the protocol waits
    // in slices short enough for that.
    bool WaitQueued(int wanted, uint32_t timeout_ms) override {
        if (h_ == INVALID_HANDLE_VALUE) {
            ::Sleep(timeout_ms);
            return false;
        }
        const int queued = QueuedInput();
        if (queued >= std::max(wanted, 1) || gone_) return queued > 0;
        if (timeout_ms == 0) return queued > 0;
        const int need = std::max(wanted, 1) - static_cast<int>(peek_.size());
        const win32serial::TCommTimeouts t = need <= 1
                                                 ? win32serial::WaitTimeouts(baud_, timeout_ms)
                                                 : win32serial::BlockTimeouts(baud_, timeout_ms);
        if (!SetTimeouts(t)) {
            // Without read time-outs the wait cannot block in the driver; let the time
            // pass instead of spinning.
            ::Sleep(timeout_ms);
            return QueuedInput() > 0;
        }
        std::vector<uint8_t> buf(static_cast<size_t>(need));
        DWORD got = 0;
        if (ReadFile(h_, buf.data(), static_cast<DWORD>(need), &got, nullptr))
            peek_.insert(peek_.end(), buf.begin(), buf.begin() + got);
        else
            NoteError(GetLastError());
        return QueuedInput() > 0;
    }

    bool Gone() const override { return gone_; }

    TPortError LastError() const override { return error_; }

  private:
    bool Fail(TPortFault fault, std::string text) {
        error_ = {fault, std::move(text)};
        return false;
    }

    // Errors that mean the device is no longer there (a USB adapter pulled out).
    void NoteError(DWORD e) {
        if (e == ERROR_ACCESS_DENIED || e == ERROR_BAD_COMMAND || e == ERROR_GEN_FAILURE ||
            e == ERROR_DEVICE_NOT_CONNECTED || e == ERROR_DEVICE_REMOVED ||
            e == ERROR_INVALID_HANDLE)
            gone_ = true;
    }

    bool Escape(DWORD func) {
        if (h_ == INVALID_HANDLE_VALUE) return false;
        return EscapeCommFunction(h_, func) != 0;
    }

    // Sets the time-outs unless they are in force already.
    bool SetTimeouts(const TCommTimeouts& t) {
        if (timeoutsSet_ && t == timeouts_) return true;
        COMMTIMEOUTS c = ToSystem(t);
        timeoutsSet_ = SetCommTimeouts(h_, &c) != 0;
        timeouts_ = t;
        return timeoutsSet_;
    }

    HANDLE h_ = INVALID_HANDLE_VALUE;
    uint32_t baud_ = 9600;
    std::deque<uint8_t> peek_;  // bytes a wait has read, handed out first
    bool gone_ = false;
    bool timeoutsSet_ = false;
    TCommTimeouts timeouts_;
    TPortError error_;
};

}  // namespace

std::unique_ptr<IPortBackend> MakeSystemPortBackend() {
    return std::make_unique<TWin32Backend>();
}
