// Program, verify, chip erase and blank check.
#include "procedures/Algorithmen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Blocks.h"
#include "procedures/FlashLayout.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"

TSyncReply ResyncAfterReset(TComPort& port) {
    TSyncReply sync;
    for (int attempt = 0; attempt < 4 && !sync; ++attempt) sync = SyncBootloader(port, IniLines());
    return sync;
}

// Searches backwards from the end of the buffer. With the last used byte at offset 5 the result is
// (5 + 4) & ~3 = 8; at offset 3 it is 4. The bytes added by rounding are 0xFF, so they change
// nothing in the image.
uint32_t UsedEnd() {
    for (uint32_t i = BufSize; i-- > 0;)
        if (ImageBuf[i] != 0xFF) return (i + 4) & ~uint32_t{3};
    return 0;
}

void ShowFinal(IStatusBar& status, TOutcome& o, const std::string& text) {
    o.text = text;
    status.SetText(text);
}

std::string CancelText(uint32_t offset) {
    return TrF("abgebrochen bei ${0}", Hex8(offset));
}

bool Cancelled(IStatusBar& status, uint32_t offset, std::string& Result, TOutcome* outcome) {
    if (!CancelRequested()) return false;
    status.ProgressDone();
    Result = CancelText(offset);
    if (outcome) outcome->FailAt(TCause::Cancelled, offset);
    return true;
}

uint32_t UsedRange(const char* emptyText, std::string& Result, TOutcome& o) {
    Result = Tr(emptyText);
    const uint32_t end = UsedEnd();
    if (end == 0) o.Fail(TCause::ImageEmpty);
    return end;
}

TBlockPass ImagePass(uint32_t end, const TBlockOptions& options, const char* label) {
    return {.from = options.first,
            .to = end,
            .cut = end,
            .onlyUsed = options.onlyUsed,
            .retries = options.retries,
            .label = label};
}

void ProgramImage(TComPort& port, IStatusBar& status, std::string& Result,
                  const TBlockOptions& options, TPhaseClock* run) {
    TRunRef r(run);
    r.clock.Enter(TPhase::Program);
    const uint32_t end = UsedRange(N_("nichts zu programmieren"), Result, r.o);
    if (end == 0) return;
    r.o.bytesDone = 0;
    // A refused write is tried again once at most: flash that is not erased (or protected)
    // refuses it every time, and each try costs a resync.
    TBlockPass pass = ImagePass(end, options, N_("programmiere ${0}"));
    pass.refusedRetries = 1;
    const TBlockEnd e = ForEachBlock(
        port, status, pass,
        [&](uint32_t s, uint32_t n) {
            return CmdWriteMemory(port, ImageMemory(), static_cast<int>(s), static_cast<int>(n));
        },
        [&](uint32_t, uint32_t n) {
            r.o.bytesDone += n;
            return true;
        });
    if (e.how == TBlockEnd::How::Cancelled) {
        Cancelled(status, e.at, Result, &r.o);
        return;
    }
    if (e.how == TBlockEnd::How::Failed) {
        status.ProgressDone();
        Result = TrF("Fehler: {0}", ReplyText(e.reply));
        status.SetText(Result);
        r.o.FailAt(e.cause, e.at);
        NoteMalformedAnswer(r.o, e.reply);
        MessageBeep(MB_ICONWARNING);
        return;
    }
    status.ProgressDone();
    MessageBeep(MB_OK);
    Result = TrF("..ende, programmiert bis {0}", Hex8(end - 1));
}

bool SameAsImage(uint32_t s, uint32_t n, IStatusBar& status, std::string& Result, TOutcome& o) {
    for (uint32_t k = s; k < s + n; ++k) {
        if (ReadBuf[k] == ImageBuf[k]) continue;
        status.ProgressDone();
        Result =
            TrF("Fehler bei {0} ist: {1} soll: {2}", Hex8(k), Hex2(ReadBuf[k]), Hex2(ImageBuf[k]));
        o.FailAt(TCause::Difference, k);
        o.hasBytes = true;
        o.expected = ImageBuf[k];
        o.actual = ReadBuf[k];
        MessageBeep(MB_ICONWARNING);
        return false;
    }
    return true;
}

bool ReadBackAndCompare(TComPort& port, IStatusBar& status, const TBlockPass& pass, bool countBytes,
                        std::string& Result, TOutcome& o) {
    const TBlockEnd e = ForEachBlock(
        port, status, pass,
        [&](uint32_t s, uint32_t n) {
            return CmdReadMemory(port, ReadBackMemory(), ReadBase + s, static_cast<int>(n));
        },
        [&](uint32_t s, uint32_t n) {
            if (!SameAsImage(s, n, status, Result, o)) return false;
            if (countBytes) o.bytesDone += n;
            return true;
        });
    switch (e.how) {
        case TBlockEnd::How::Cancelled:
            Cancelled(status, e.at, Result, &o);
            return false;
        case TBlockEnd::How::Failed:
            status.ProgressDone();
            Result = TrF("Fehler bei ${0}", Hex8(e.at));
            status.SetText(Result);
            o.FailAt(e.cause, e.at);
            NoteMalformedAnswer(o, e.reply);
            return false;
        case TBlockEnd::How::Stopped:
            return false;
        case TBlockEnd::How::Done:
            break;
    }
    return true;
}

void VerifyImage(TComPort& port, IStatusBar& status, std::string& Result,
                 const TBlockOptions& options, TPhaseClock* run) {
    TRunRef r(run);
    r.clock.Enter(TPhase::Verify);
    const uint32_t end = UsedRange(N_("nichts zu verifizieren"), Result, r.o);
    if (end == 0) return;
    r.o.verifiedBy = TVerifyWay::ReadBack;
    ReadBase = Ini.Flash;
    r.o.bytesDone = 0;
    if (!ReadBackAndCompare(port, status, ImagePass(end, options, N_("vergleiche ${0}")), true,
                            Result, r.o))
        return;
    status.ProgressDone();
    MessageBeep(MB_OK);
    Result = TrF("..ende, verifiziert bis ${0}", Hex8(end - 1));
}

namespace {

// One protection removal of the erase: its status text, the command, and the new
// synchronisation after the chip's reset. False with the result set when either fails.
bool RemoveProtection(TComPort& port, IStatusBar& status, const char* text,
                      TReply (*command)(TComPort&), std::string (*failText)(const TReply&),
                      std::string& Result, TSyncReply& sync, TOutcome& o) {
    status.SetText(Tr(text));
    status.Repaint();
    const TReply reply = command(port);
    if (!reply) {
        Result = failText(reply);
        o.Fail(reply.cause == TCause::Nack ? TCause::Protection : reply.cause);
        return false;
    }
    sync = ResyncAfterReset(port);
    if (!sync) {
        Result = Tr("keine Verbindung zum Chip");
        o.Fail(TCause::NoSync);
        return false;
    }
    return true;
}

// A Get reply that came but is not whole: not the ACK, the count N, N + 1 bytes and the
// closing ACK (a byte before its ACK, one that shifts its count, a reply cut short). A NACK
// (a refusal) and silence are no such reply.
bool GarbledGet(const std::string& g) {
    if (g.empty() || static_cast<uint8_t>(g[0]) == NACK) return false;
    return g.size() < 2 || static_cast<uint8_t>(g[0]) != ACK ||
           g.size() != static_cast<uint8_t>(g[1]) + 4u || static_cast<uint8_t>(g.back()) != ACK;
}

// The first steps of both erase procedures: connect, learn the erase command from Get, and
// remove the protections when the mode asks for it. False with the result text set when one
// of them fails.
bool PrepareErase(TComPort& port, int mode, IStatusBar& status, std::string& Result, bool& extended,
                  TSyncReply& sync, TRunRef& r) {
    r.clock.Enter(TPhase::Connect);
    status.SetText(status.Text() + Tr(" verbinde"));
    status.Repaint();
    sync = SyncBootloader(port, IniLines());
    if (!sync) {
        Result = Tr("keine Verbindung zum Chip");
        r.o.Fail(TCause::NoSync);
        return false;
    }
    r.clock.Enter(TPhase::Erase);
    status.SetText(Tr("Lese Commands"));
    status.Repaint();
    const std::string answer = CmdGet(port);
    // A garbled answer cannot tell which erase the bootloader takes: the line is not clean.
    if (GarbledGet(answer)) {
        Result = Tr("keine gültige Antwort vom Bootlader");
        r.o.Fail(TCause::BadReply);
        return false;
    }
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
        if (!RemoveProtection(
                port, status, N_("Disable ReadProtect"), CmdReadoutUnprotect,
                [](const TReply&) { return std::string(Tr("Fehler beim Readout Unprotect")); },
                Result, sync, r.o) ||
            !RemoveProtection(
                port, status, N_("Disable WriteProtect"), CmdWriteUnprotect,
                [](const TReply& w) { return TrF("{0}Fehler beim Write Unprotect", ReplyText(w)); },
                Result, sync, r.o))
            return false;
    }
    status.SetText(Tr("Lösche"));
    status.Repaint();
    return true;
}

// The erase's result: its failure text, or success with the text the last command that
// reported one left (a page-wise erase's longest time, else the synchronisation's).
void EraseResult(const TReply& erase, const TSyncReply& sync, std::string& Result, TOutcome& o) {
    if (!erase) {
        Result = ReplyText(erase);
        o.Fail(erase.cause);
        NoteMalformedAnswer(o, erase);
        return;
    }
    Result = TrF("OK, Chip ist gelöscht, {0}", erase.paged ? ReplyText(erase) : SyncText(sync));
}

}  // namespace

void EraseChip(TComPort& port, int mode, int pages, IStatusBar& status, std::string& Result,
               TPhaseClock* run) {
    TRunRef r(run);
    bool extended = false;
    TSyncReply sync;
    if (!PrepareErase(port, mode, status, Result, extended, sync, r)) return;
    EraseResult(extended ? CmdExtendedErase(port, mode, pages, status) : CmdErase(port, status),
                sync, Result, r.o);
}

bool UsedEraseUnits(std::vector<uint16_t>& units) {
    units.clear();
    const std::vector<TEraseUnit> layout = EraseUnits(Ini.FlashLen, Ini.PageNum, Ini.PageTyp);
    if (layout.empty()) return false;
    size_t u = 0;
    bool inside = true;
    ForEachImageBlock(0, UsedEnd(), true, [&](uint32_t s, uint32_t) {
        // Units are at least 1 KiB and aligned to it, so a block lies in one unit.
        while (u < layout.size() && s >= layout[u].offset + layout[u].size) ++u;
        if (u == layout.size()) {
            inside = false;
            return;
        }
        if (units.empty() || units.back() != u) units.push_back(static_cast<uint16_t>(u));
    });
    return inside;
}

void EraseImageUnits(TComPort& port, int mode, IStatusBar& status, std::string& Result,
                     TPhaseClock* run) {
    TRunRef r(run);
    bool extended = false;
    TSyncReply sync;
    if (!PrepareErase(port, mode, status, Result, extended, sync, r)) return;
    std::vector<uint16_t> units;
    bool known = UsedEraseUnits(units);
    // Erase names a page in one byte.
    if (!extended && !units.empty() && units.back() > 0xFF) known = false;
    TReply erase;
    if (known)
        erase = CmdErasePageList(port, extended, units, Ini.PageTyp == 'S', status);
    else
        erase = extended ? CmdExtendedErase(port, 0, 0, status) : CmdErase(port, status);
    EraseResult(erase, sync, Result, r.o);
}

void BlankCheck(TComPort& port, IStatusBar& status, std::string& Result, TPhaseClock* run) {
    TRunRef r(run);
    r.clock.Enter(TPhase::Connect);
    // A port the host has opened stays as it is: every open pulses DTR and RTS, which an
    // adapter's reset wiring passes on to the chip.
    if (!port.Opened()) port.Open();
    if (!SyncBootloader(port, IniLines())) {
        Result = Tr("Bootlader reagiert nicht");
        r.o.Fail(TCause::NoSync);
        MessageBeep(MB_ICONINFORMATION);
        return;
    }
    const std::string answer = CmdGet(port);
    if (answer.empty()) {
        Result = Tr("keine Antwort vom Bootlader");
        r.o.Fail(TCause::Silent);
        MessageBeep(MB_ICONINFORMATION);
        return;
    }
    // The rest of a garbled answer would still come and be taken for the flash's bytes.
    if (GarbledGet(answer)) {
        Result = Tr("keine gültige Antwort vom Bootlader");
        r.o.Fail(TCause::BadReply);
        MessageBeep(MB_ICONINFORMATION);
        return;
    }
    r.clock.Enter(TPhase::Blank);
    status.SetText(Tr("Bootlader ok."));
    ReadBase = Ini.Flash;
    // The range ends with ReadBuf: a flash length above its 0x200000 bytes is cut there.
    const uint32_t len = Ini.FlashLen < BufSize ? Ini.FlashLen : BufSize;
    std::memset(ReadBuf, 0xFF, sizeof ReadBuf);
    r.o.bytesDone = 0;
    TBlockPass pass{.to = len,
                    .cut = BufSize,
                    .label = N_("teste ${0}"),
                    .labelAddress = true,
                    .base = ReadBase};
    const TBlockEnd e = ForEachBlock(
        port, status, pass,
        [&](uint32_t s, uint32_t n) {
            return CmdReadMemory(port, ReadBackMemory(), ReadBase + s, static_cast<int>(n));
        },
        [&](uint32_t s, uint32_t n) {
            for (uint32_t k = s; k < s + n; ++k) {
                if (ReadBuf[k] == 0xFF) continue;
                status.ProgressDone();
                Result = TrF("Chip nicht leer bei ${0}", Hex8(k));
                r.o.FailAt(TCause::NotBlank, k);
                r.o.hasBytes = true;
                r.o.expected = 0xFF;
                r.o.actual = ReadBuf[k];
                MessageBeep(MB_ICONINFORMATION);
                return false;
            }
            r.o.bytesDone = s + n;
            return true;
        });
    switch (e.how) {
        case TBlockEnd::How::Cancelled:
            Cancelled(status, e.at, Result, &r.o);
            return;
        case TBlockEnd::How::Failed:
            status.ProgressDone();
            Result = Hex8(e.at) + " " + ReplyText(e.reply);
            r.o.FailAt(e.reply.cause, e.at);
            NoteMalformedAnswer(r.o, e.reply);
            return;
        case TBlockEnd::How::Stopped:
            return;
        case TBlockEnd::How::Done:
            break;
    }
    status.ProgressDone();
    Result = TrF("Chip ist leer bis ${0}", Hex8(e.at));
}
