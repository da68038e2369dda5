// Program, verify, chip erase and blank check.
#include "procedures/Algorithmen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "files/Inifile.h"
#include "port/HexText.h"
#include "procedures/FlashLayout.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"

namespace {

constexpr uint32_t BlockLen = 256;

// Whether a block holds nothing but 0xFF (nothing to write there).
bool Blank(uint32_t start, uint32_t len) {
    for (uint32_t i = start; i < start + len; ++i)
        if (ImageBuf[i] != 0xFF) return false;
    return true;
}

// Shows that block `s` is tried again and synchronises anew: a bootloader in command mode
// answers the sync byte with NACK, one still waiting for the rest of a frame takes the sync
// bytes as data and then NACKs the frame. False when the chip no longer answers.
bool RetryBlock(TComPort& port, IStatusBar& status, const char* what, uint32_t s, int attempt) {
    status.SetBlockText(std::string(what) + Hex8(s) + ", Versuch " + std::to_string(attempt + 1));
    status.Repaint();
    DrainInput(port);
    return SyncBootloader(port, IniLines());
}

}  // namespace

bool ResyncAfterReset(TComPort& port) {
    for (int attempt = 0; attempt < 4; ++attempt)
        if (SyncBootloader(port, IniLines())) return true;
    return false;
}

uint32_t UsedEnd() {
    for (uint32_t i = BufSize; i-- > 0;)
        if (ImageBuf[i] != 0xFF) return (i + 4) & ~uint32_t{3};
    return 0;
}

std::string CancelText(uint32_t offset) {
    return "abgebrochen bei $" + Hex8(offset);
}

bool Cancelled(IStatusBar& status, uint32_t offset, std::string& Result, TOutcome* outcome) {
    if (!CancelRequested()) return false;
    status.ProgressDone();
    Result = CancelText(offset);
    if (outcome) outcome->FailAt(TCause::Cancelled, offset);
    return true;
}

void ProgramImage(TComPort& port, IStatusBar& status, std::string& Result,
                  const TBlockOptions& options, TPhaseClock* run) {
    TRunRef r(run);
    r.clock.Enter(TPhase::Program);
    const bool onlyUsed = options.onlyUsed;
    const int retries = options.retries;
    Result = "nichts zu programmieren";
    const uint32_t end = UsedEnd();
    if (end == 0) {
        r.o.Fail(TCause::ImageEmpty);
        return;
    }
    r.o.bytesDone = 0;
    for (uint32_t s = options.first; s < end; s += BlockLen) {
        if (Cancelled(status, s, Result, &r.o)) return;
        const uint32_t n = end - s < BlockLen ? end - s : BlockLen;
        if (onlyUsed && Blank(s, n)) continue;
        status.SetBlockText("programmiere $" + Hex8(s));
        status.Repaint();
        std::string msg;
        TCause cause = TCause::Silent;
        bool ok = CmdWriteMemory(port, ImageMemory(), static_cast<int>(s), static_cast<int>(n), msg,
                                 &cause);
        // A refused write is tried again once at most: flash that is not erased (or protected)
        // refuses it every time, and each try costs a resync.
        for (int attempt = 1;
             !ok && attempt <= (cause == TCause::Nack ? std::min(retries, 1) : retries) &&
             !CancelRequested();
             ++attempt) {
            if (!RetryBlock(port, status, "programmiere $", s, attempt)) {
                cause = TCause::NoSync;
                break;
            }
            ok = CmdWriteMemory(port, ImageMemory(), static_cast<int>(s), static_cast<int>(n), msg,
                                &cause);
        }
        if (!ok) {
            if (Cancelled(status, s, Result, &r.o)) return;
            status.ProgressDone();
            status.SetText("Fehler: " + msg);
            Result = "Fehler: " + msg;
            r.o.FailAt(cause, s);
            MessageBeep(MB_ICONWARNING);
            return;
        }
        r.o.bytesDone += n;
        status.Progress(s + n, end);
    }
    status.ProgressDone();
    MessageBeep(MB_OK);
    Result = "..ende, programmiert bis " + Hex8(end - 1);
}

bool SameAsImage(uint32_t s, uint32_t n, IStatusBar& status, std::string& Result, TOutcome& o) {
    for (uint32_t k = s; k < s + n; ++k) {
        if (ReadBuf[k] == ImageBuf[k]) continue;
        status.ProgressDone();
        Result =
            "Fehler bei " + Hex8(k) + " ist: " + Hex2(ReadBuf[k]) + " soll: " + Hex2(ImageBuf[k]);
        o.FailAt(TCause::Difference, k);
        o.hasBytes = true;
        o.expected = ImageBuf[k];
        o.actual = ReadBuf[k];
        MessageBeep(MB_ICONWARNING);
        return false;
    }
    return true;
}

void VerifyImage(TComPort& port, IStatusBar& status, std::string& Result,
                 const TBlockOptions& options, TPhaseClock* run) {
    TRunRef r(run);
    r.clock.Enter(TPhase::Verify);
    const bool onlyUsed = options.onlyUsed;
    const int retries = options.retries;
    Result = "nichts zu verifizieren";
    const uint32_t end = UsedEnd();
    if (end == 0) {
        r.o.Fail(TCause::ImageEmpty);
        return;
    }
    r.o.verifiedBy = TVerifyWay::ReadBack;
    ReadBase = Ini.Flash;
    r.o.bytesDone = 0;
    for (uint32_t s = options.first; s < end; s += BlockLen) {
        if (Cancelled(status, s, Result, &r.o)) return;
        const uint32_t n = end - s < BlockLen ? end - s : BlockLen;
        if (onlyUsed && Blank(s, n)) continue;
        status.SetBlockText("vergleiche $" + Hex8(s));
        status.Repaint();
        std::string msg;
        TCause cause = TCause::Silent;
        bool ok =
            CmdReadMemory(port, ReadBackMemory(), ReadBase + s, static_cast<int>(n), msg, &cause);
        for (int attempt = 1; !ok && attempt <= retries && !CancelRequested(); ++attempt) {
            if (!RetryBlock(port, status, "vergleiche $", s, attempt)) {
                cause = TCause::NoSync;
                break;
            }
            ok = CmdReadMemory(port, ReadBackMemory(), ReadBase + s, static_cast<int>(n), msg,
                               &cause);
        }
        if (!ok) {
            if (Cancelled(status, s, Result, &r.o)) return;
            status.ProgressDone();
            status.SetText("Fehler bei $" + Hex8(s));
            Result = "Fehler bei $" + Hex8(s);
            r.o.FailAt(cause, s);
            return;
        }
        if (!SameAsImage(s, n, status, Result, r.o)) return;
        r.o.bytesDone += n;
        status.Progress(s + n, end);
    }
    status.ProgressDone();
    MessageBeep(MB_OK);
    Result = "..ende, verifiziert bis $" + Hex8(end - 1);
}

namespace {

// The first steps of both erase procedures: connect, learn the erase command from Get, and
// remove the protections when the mode asks for it. False with the result text set when one
// of them fails.
bool PrepareErase(TComPort& port, int mode, IStatusBar& status, std::string& Result, bool& extended,
                  TRunRef& r) {
    r.clock.Enter(TPhase::Connect);
    status.SetText(status.Text() + " verbinde");
    status.Repaint();
    if (!SyncBootloader(port, IniLines())) {
        Result = "keine Verbindung zum Chip";
        r.o.Fail(TCause::NoSync);
        return false;
    }
    r.clock.Enter(TPhase::Erase);
    status.SetText("Lese Commands");
    status.Repaint();
    const std::string answer = CmdGet(port);
    // Every byte of the answer takes part; the last erase command code listed decides.
    extended = false;
    for (char c : answer) {
        const auto b = static_cast<uint8_t>(c);
        if (b == Code(TCmd::ExtendedErase))
            extended = true;
        else if (b == Code(TCmd::Erase))
            extended = false;
    }
    if (mode == 1 || mode == 3) {
        status.SetText("Disable ReadProtect");
        status.Repaint();
        TCause cause = TCause::Silent;
        if (!CmdReadoutUnprotect(port, &cause)) {
            Result = "Fehler beim Readout Unprotect";
            r.o.Fail(cause == TCause::Nack ? TCause::Protection : cause);
            return false;
        }
        if (!ResyncAfterReset(port)) {
            Result = "keine Verbindung zum Chip";
            r.o.Fail(TCause::NoSync);
            return false;
        }
        status.SetText("Disable WriteProtect");
        status.Repaint();
        if (!CmdWriteUnprotect(port, &cause)) {
            Result = LastMsg + "Fehler beim Write Unprotect";
            r.o.Fail(cause == TCause::Nack ? TCause::Protection : cause);
            return false;
        }
        if (!ResyncAfterReset(port)) {
            Result = "keine Verbindung zum Chip";
            r.o.Fail(TCause::NoSync);
            return false;
        }
    }
    status.SetText("Lösche");
    status.Repaint();
    return true;
}

}  // namespace

void EraseChip(TComPort& port, int mode, int pages, IStatusBar& status, std::string& Result,
               TPhaseClock* run) {
    TRunRef r(run);
    bool extended = false;
    if (!PrepareErase(port, mode, status, Result, extended, r)) return;
    TCause cause = TCause::Silent;
    const bool ok = extended ? CmdExtendedErase(port, mode, pages, status, &cause)
                             : CmdErase(port, status, &cause);
    if (!ok) {
        Result = LastMsg;
        r.o.Fail(cause);
        return;
    }
    Result = "OK, Chip ist gelöscht, " + LastMsg;
}

bool UsedEraseUnits(std::vector<uint16_t>& units) {
    units.clear();
    const std::vector<TEraseUnit> layout = EraseUnits(Ini.FlashLen, Ini.PageNum, Ini.PageTyp);
    if (layout.empty()) return false;
    const uint32_t end = UsedEnd();
    size_t u = 0;
    for (uint32_t s = 0; s < end; s += BlockLen) {
        const uint32_t n = end - s < BlockLen ? end - s : BlockLen;
        if (Blank(s, n)) continue;
        // Units are at least 1 KiB and aligned to it, so a block lies in one unit.
        while (u < layout.size() && s >= layout[u].offset + layout[u].size) ++u;
        if (u == layout.size()) return false;
        if (units.empty() || units.back() != u) units.push_back(static_cast<uint16_t>(u));
    }
    return true;
}

void EraseImageUnits(TComPort& port, int mode, IStatusBar& status, std::string& Result,
                     TPhaseClock* run) {
    TRunRef r(run);
    bool extended = false;
    if (!PrepareErase(port, mode, status, Result, extended, r)) return;
    std::vector<uint16_t> units;
    bool known = UsedEraseUnits(units);
    // Erase names a page in one byte.
    if (!extended && !units.empty() && units.back() > 0xFF) known = false;
    bool ok;
    TCause cause = TCause::Silent;
    if (known)
        ok = CmdErasePageList(port, extended, units, Ini.PageTyp == 'S', status, &cause);
    else
        ok = extended ? CmdExtendedErase(port, 0, 0, status, &cause)
                      : CmdErase(port, status, &cause);
    if (!ok) {
        Result = LastMsg;
        r.o.Fail(cause);
        return;
    }
    Result = "OK, Chip ist gelöscht, " + LastMsg;
}

void BlankCheck(TComPort& port, IStatusBar& status, std::string& Result, TPhaseClock* run) {
    TRunRef r(run);
    r.clock.Enter(TPhase::Connect);
    // A port the host has opened stays as it is: every open pulses DTR and RTS, which an
    // adapter's reset wiring passes on to the chip.
    if (!port.Opened()) port.Open();
    if (!SyncBootloader(port, IniLines())) {
        Result = "Bootlader reagiert nicht";
        r.o.Fail(TCause::NoSync);
        MessageBeep(MB_ICONINFORMATION);
        return;
    }
    if (CmdGet(port).empty()) {
        Result = "keine Antwort vom Bootlader";
        r.o.Fail(TCause::Silent);
        MessageBeep(MB_ICONINFORMATION);
        return;
    }
    r.clock.Enter(TPhase::Blank);
    status.SetText("Bootlader ok.");
    ReadBase = Ini.Flash;
    // The range ends with ReadBuf: a flash length above its 0x200000 bytes is cut there.
    const uint32_t len = Ini.FlashLen < BufSize ? Ini.FlashLen : BufSize;
    std::memset(ReadBuf, 0xFF, sizeof ReadBuf);
    uint32_t s = 0;
    r.o.bytesDone = 0;
    for (; s < len; s += BlockLen) {
        if (Cancelled(status, s, Result, &r.o)) return;
        status.SetBlockText("teste $" + Hex8(ReadBase + s));
        status.Repaint();
        std::string msg;
        TCause cause = TCause::Silent;
        if (!CmdReadMemory(port, ReadBackMemory(), ReadBase + s, BlockLen, msg, &cause)) {
            if (Cancelled(status, s, Result, &r.o)) return;
            status.ProgressDone();
            Result = Hex8(s) + " " + msg;
            r.o.FailAt(cause, s);
            return;
        }
        for (uint32_t k = s; k < s + BlockLen; ++k) {
            if (ReadBuf[k] != 0xFF) {
                status.ProgressDone();
                Result = "Chip nicht leer bei $" + Hex8(k);
                r.o.FailAt(TCause::NotBlank, k);
                r.o.hasBytes = true;
                r.o.expected = 0xFF;
                r.o.actual = ReadBuf[k];
                MessageBeep(MB_ICONINFORMATION);
                return;
            }
        }
        r.o.bytesDone = s + BlockLen;
        status.Progress(s + BlockLen < len ? s + BlockLen : len, len);
    }
    status.ProgressDone();
    Result = "Chip ist leer bis $" + Hex8(s);
}
