// Read and write protection through the bootloader.
#include "procedures/Protection.h"

#include <algorithm>
#include <cstring>

#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Algorithmen.h"
#include "procedures/FlashLayout.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"

namespace {

// A plain char may be signed, so a reply byte such as 0x90 would otherwise become -112 and spoil
// comparisons and sums.
uint8_t At(const std::string& s, size_t i) {
    return static_cast<uint8_t>(s[i]);
}

// Reads `count` bytes (at most 256) at a chip address into `out`; ReadBase and ReadBuf,
// which hold what the host read before, stay as they are.
bool ReadBytes(TComPort& port, uint32_t address, uint32_t count, std::vector<uint8_t>& out,
               TCause& cause) {
    out.assign(count, 0);
    const TReply rd =
        CmdReadMemory(port, {out.data(), count, address}, address, static_cast<int>(count));
    cause = rd.cause;
    return rd.Ok();
}

// The product ID from Get ID; false when the reply holds none.
bool ProductId(TComPort& port, uint32_t& pid) {
    const std::string d = CmdGetID(port);
    // The reply is ACK, a count byte, then the ID with its high byte first, so four bytes suffice.
    // ID bytes 0x04 and 0x10 give 4 * 256 + 16 = 0x410.
    if (d.size() < 4 || At(d, 0) != ACK) return false;
    pid = At(d, 2) * 256u + At(d, 3);
    return true;
}

// The flash size in bytes: the chip's flash-size register, else the settings'.
uint32_t FlashBytesOf(TComPort& port, uint32_t pid) {
    const uint32_t reg = FlashSizeRegister(pid);
    std::vector<uint8_t> b;
    TCause cause;
    if (reg != 0 && ReadBytes(port, reg, 2, b, cause)) {
        // The register counts KiB, low byte first: 0x80, 0x00 is 128 and gives 131072 bytes. Zero
        // or a size beyond the image buffer is not taken, and the settings decide instead.
        const uint32_t k = b[0] | uint32_t{b[1]} << 8;
        if (k != 0 && k <= BufSize / 1024) return k * 1024;
    }
    // Rounds up to whole KiB (1025 becomes 2048); the 64-bit sum keeps the added 1023 from
    // wrapping.
    return static_cast<uint32_t>((uint64_t{Ini.FlashLen} + 1023) / 1024 * 1024);
}

// Reads and decodes the option bytes of a synchronised chip. A refused Read Memory command is
// read protection: `state.rdp` 1, not readable. False with `cause` when the chip did not
// answer.
bool ReadState(TComPort& port, uint32_t pid, uint32_t flashBytes, TProtectionState& state,
               TCause& cause) {
    const TOptionLayout layout = OptionLayoutFor(pid);
    state = TProtectionState{};
    state.pid = pid;
    // The family must be known: a std::string cannot be made from a null pointer, so both callers
    // test Known() first.
    state.family = layout.family;
    std::vector<uint8_t> raw;
    if (!ReadBytes(port, layout.address, layout.length, raw, cause)) {
        // Only a NACK to the command or the length counts as read protection. A refused address
        // comes back as AddressRefused and is reported as a failure.
        if (cause != TCause::Nack) return false;
        state.rdp = 1;
        return true;
    }
    if (layout.bank2) {
        std::vector<uint8_t> second;
        // A part with one bank of that family answers with a refusal: bank 1's bits only.
        if (ReadBytes(port, layout.bank2, layout.length, second, cause))
            raw.insert(raw.end(), second.begin(), second.end());
    }
    DecodeOptionBytes(layout, raw, WrpGroups(pid, Ini.Flash, flashBytes), state);
    state.pid = pid;
    return true;
}

const char* ActionText(TProtectAction a) {
    switch (a) {
        case TProtectAction::ProtectRead:
            return Tr("setze Leseschutz..");
        case TProtectAction::UnprotectRead:
            return Tr("entferne Leseschutz, lösche den Chip..");
        case TProtectAction::ProtectWrite:
            return Tr("setze Schreibschutz..");
        case TProtectAction::UnprotectWrite:
            return Tr("entferne Schreibschutz..");
        case TProtectAction::Show:
            break;
    }
    return "";
}

const char* DoneText(TProtectAction a) {
    switch (a) {
        case TProtectAction::ProtectRead:
            return Tr("Leseschutz gesetzt: {0}");
        case TProtectAction::UnprotectRead:
            return Tr("Leseschutz entfernt, Chip gelöscht: {0}");
        case TProtectAction::ProtectWrite:
            return Tr("Schreibschutz gesetzt: {0}");
        case TProtectAction::UnprotectWrite:
            return Tr("Schreibschutz entfernt: {0}");
        case TProtectAction::Show:
            break;
    }
    return Tr("Schutz: {0}");
}

void ProtectionSteps(TComPort& port, IStatusBar& status, const TProtectRequest& req,
                     TProtectionState& state, TPhaseClock& clock, TOutcome& o) {
    clock.Enter(TPhase::Connect);
    // A port the host has opened stays as it is: every open pulses DTR and RTS.
    if (!port.Opened()) port.Open();
    status.SetText(Tr("verbinde.."));
    status.Repaint();
    const TSyncReply sync = SyncBootloader(port, IniLines());
    if (!sync) {
        ShowFinal(status, o, Tr("Bootlader reagiert nicht"));
        o.Fail(TCause::NoSync);
        return;
    }
    clock.Enter(TPhase::Identify);
    status.SetText(Tr("lese Option-Bytes.."));
    status.Repaint();
    uint32_t pid = 0;
    if (!ProductId(port, pid)) {
        ShowFinal(status, o, Tr("keine Chip ID vom Bootlader"));
        o.Fail(ReplyCause(port, 0));
        return;
    }
    if (!OptionLayoutFor(pid).Known()) {
        state = TProtectionState{};
        state.pid = pid;
        ShowFinal(status, o, TrF("Option-Bytes der Chip ID {0} unbekannt", Hex4(pid)));
        o.Fail(TCause::BadReply);
        return;
    }
    const uint32_t flashBytes = FlashBytesOf(port, pid);
    TCause cause = TCause::Silent;
    if (!ReadState(port, pid, flashBytes, state, cause)) {
        ShowFinal(status, o, Tr("Option-Bytes nicht lesbar"));
        o.Fail(cause);
        return;
    }
    const TProtectAction a = req.action;
    if (a == TProtectAction::Show) {
        ShowFinal(status, o, TrF("Schutz: {0}", state.Summary()));
        return;
    }

    // What the change needs, before anything is sent.
    std::vector<uint8_t> codes;
    if (a == TProtectAction::ProtectWrite || a == TProtectAction::UnprotectWrite) {
        if (state.rdp != 0) {
            // The bootloader refuses Write Protect and Write Unprotect while it is on.
            ShowFinal(status, o, Tr("Chip ist lesegeschützt, Schreibschutz nicht änderbar"));
            o.Fail(TCause::Protection);
            o.protection = TProtectionKind::Read;
            return;
        }
    }
    if (a == TProtectAction::ProtectWrite) {
        const int count = static_cast<int>(state.groups.size());
        std::vector<int> wanted = req.groups;
        if (req.allGroups)
            for (const TWrpGroup& g : state.groups) wanted.push_back(g.number);
        for (int g : wanted) {
            if (g < 0 || g >= count) {
                ShowFinal(status, o, TrF("Gruppe {0} gibt es nicht (0-{1})", g, count - 1));
                o.Fail(TCause::Usage);
                return;
            }
        }
        if (wanted.empty()) {
            ShowFinal(status, o, Tr("keine Gruppe angegeben"));
            o.Fail(TCause::Usage);
            return;
        }
        // The bootloader protects exactly the codes it gets (some add them): the ones
        // protected already go along, so both end the same.
        std::vector<int> all = state.wrp;
        all.insert(all.end(), wanted.begin(), wanted.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        if (all == state.wrp) {
            ShowFinal(status, o, TrF("Schreibschutz schon gesetzt: {0}", state.Summary()));
            return;
        }
        for (int g : all) codes.push_back(static_cast<uint8_t>(g));
    }
    if (a == TProtectAction::ProtectRead && state.rdp != 0) {
        ShowFinal(status, o, TrF("Leseschutz schon gesetzt: {0}", state.Summary()));
        return;
    }
    if (a == TProtectAction::UnprotectRead && state.rdp == 0) {
        ShowFinal(status, o, TrF("Leseschutz ist aus, nichts gelöscht: {0}", state.Summary()));
        return;
    }
    if (a == TProtectAction::UnprotectWrite && !state.WriteProtected()) {
        ShowFinal(status, o, TrF("Schreibschutz ist aus: {0}", state.Summary()));
        return;
    }

    clock.Enter(TPhase::Protect);
    status.SetText(ActionText(a));
    status.Repaint();
    TReply reply{.cause = TCause::Silent};
    switch (a) {
        case TProtectAction::ProtectRead:
            reply = CmdReadoutProtect(port);
            break;
        case TProtectAction::UnprotectRead:
            reply = CmdReadoutUnprotect(port);
            break;
        case TProtectAction::ProtectWrite:
            reply = CmdWriteProtect(port, codes);
            break;
        case TProtectAction::UnprotectWrite:
            reply = CmdWriteUnprotect(port);
            break;
        case TProtectAction::Show:
            break;
    }
    if (!reply) {
        // Readout Unprotect reports nothing of its own; the text is still the connection's.
        const std::string said =
            a == TProtectAction::UnprotectRead ? SyncText(sync) : ReplyText(reply);
        ShowFinal(status, o, TrF("Fehler: {0} {1}", ActionText(a), said));
        o.Fail(reply.cause == TCause::Nack ? TCause::Protection : reply.cause);
        return;
    }
    status.SetText(Tr("warte auf Neustart des Chips.."));
    status.Repaint();
    if (!ResyncAfterReset(port)) {
        ShowFinal(status, o,
                  Tr("keine Verbindung nach der Schutzänderung (Leseschutz Level 2 oder Chip "
                     "antwortet nicht)"));
        o.Fail(TCause::NoSync);
        return;
    }
    clock.Enter(TPhase::Identify);
    if (!ReadState(port, pid, flashBytes, state, cause)) {
        ShowFinal(status, o, Tr("Option-Bytes nach der Schutzänderung nicht lesbar"));
        o.Fail(cause);
        return;
    }
    ShowFinal(status, o, Fill(DoneText(a), state.Summary()));
}

}  // namespace

bool RunProtection(TComPort& port, IStatusBar& status, const TProtectRequest& request,
                   TProtectionState& state, TOutcome* outcome) {
    TOutcome own;
    TOutcome& o = outcome ? *outcome : own;
    o = TOutcome{};
    {
        TPhaseClock clock(o);
        ProtectionSteps(port, status, request, state, clock, o);
    }
    if (!o.Ok() && port.Gone()) {
        o.status = TStatus::Failed;
        o.cause = TCause::PortGone;
    } else if (!o.Ok() && CancelRequested()) {
        o.status = TStatus::Cancelled;
        o.cause = TCause::Cancelled;
    } else if (CancelRequested()) {
        o.StoppedAfterSuccess();
    }
    return o.Ok();
}

void ExplainRefusal(TComPort& port, TOutcome& o) {
    if (o.cause != TCause::Nack && o.cause != TCause::AddressRefused) return;
    const TPhase p = o.phase;
    if (p != TPhase::Erase && p != TPhase::Program && p != TPhase::Verify && p != TPhase::Blank &&
        p != TPhase::Read)
        return;
    if (port.Gone() || CancelRequested()) return;
    // A look at the chip after the user's operation: LastMsg stays as that operation left it.
    uint32_t pid = 0;
    bool resynced = false;
    if (!ProductId(port, pid)) {
        // The chip was restarted into its application after the failure.
        if (!Synchronise(port, IniLines()) || !ProductId(port, pid)) return;
        resynced = true;
    }
    TProtectionState state;
    TCause cause = TCause::Silent;
    if (OptionLayoutFor(pid).Known() &&
        ReadState(port, pid, FlashBytesOf(port, pid), state, cause)) {
        TProtectionKind kind = TProtectionKind::None;
        if (state.rdp != 0) {
            kind = TProtectionKind::Read;
        } else if (state.WriteProtected() && (p == TPhase::Erase || p == TPhase::Program)) {
            // A whole-flash erase is refused when any group is protected; a page erase or a
            // write when its own is. Without an address any protected group is the reason.
            bool hit = p == TPhase::Erase || !o.hasAddress;
            for (int n : state.wrp)
                for (const TWrpGroup& g : state.groups)
                    if (g.number == n && o.hasAddress && Ini.Flash + o.address >= g.first &&
                        Ini.Flash + o.address <= g.last)
                        hit = true;
            if (hit) kind = TProtectionKind::Write;
        }
        if (kind != TProtectionKind::None) {
            o.cause = TCause::Protection;
            o.protection = kind;
        }
    }
    if (resynced) ResetToApplication(port, IniLines(), Ini.Appstart == 1);
}
