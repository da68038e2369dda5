// Chip identification: sync, Get, Get Version, Get ID, catalog match.
#include "procedures/Identify.h"

#include <cstdio>
#include <cstring>

#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Algorithmen.h"
#include "procedures/FlashLayout.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"

namespace {

// The largest flash of an STM32F is 2 MiB, as much as the image buffer holds; a larger value
// (or the 0xFFFF of an unprogrammed register) is no size this program can use.
constexpr uint32_t MaxFlashSizeK = BufSize / 1024;

uint8_t At(const std::string& s, size_t i) {
    return static_cast<uint8_t>(s[i]);
}

std::string CommandLine(uint8_t code) {
    switch (static_cast<TCmd>(code)) {
        case TCmd::Get:
            return Tr("00 Get Commands");
        case TCmd::GetVersion:
            return Tr("01 Get Laderversion");
        case TCmd::GetId:
            return Tr("02 Get Chip ID");
        case TCmd::ReadMemory:
            return Tr("11 Read Memory");
        case TCmd::Go:
            return Tr("21 Go Command");
        case TCmd::WriteMemory:
            return Tr("31 Write Memory");
        case TCmd::Erase:
            return Tr("43 Simple Erase Memory");
        case TCmd::ExtendedErase:
            return Tr("44 Extended Erase Memory");
        case TCmd::WriteProtect:
            return Tr("63 Write Protect");
        case TCmd::WriteUnprotect:
            return Tr("73 Disable Write Protect");
        case TCmd::ReadoutProtect:
            return Tr("82 Enable Read Protect");
        case TCmd::ReadoutUnprotect:
            return Tr("92 Disable Read Protect");
    }
    return TrF("{0} etc", Hex2(code));
}

// A whole reply: ACK first and last, `len` bytes in all.
bool WholeReply(const std::string& r, size_t len) {
    return r.size() == len && At(r, 0) == ACK && At(r, len - 1) == ACK;
}

// What is wrong with the reply `r` to the query `name` that should be `len` bytes long,
// framed by ACKs (len 0: not known, the reply is too short to say); empty when it is whole.
std::string ReplyFault(const char* name, const std::string& r, size_t len, TCause& cause) {
    if (r.empty()) {
        cause = TCause::Silent;
        return TrF("{0}: no reply", name);
    }
    if (At(r, 0) == NACK) {
        cause = TCause::Nack;
        return TrF("{0}: refused (NACK)", name);
    }
    cause = TCause::BadReply;
    if (At(r, 0) != ACK)
        return TrF("{0}: the reply begins with {1}, not ACK", name, Hex2(At(r, 0)));
    if (len == 0) return TrF("{0}: cut short, {1} of at least 2 bytes", name, r.size());
    if (r.size() < len) return TrF("{0}: cut short, {1} of {2} bytes", name, r.size(), len);
    if (At(r, len - 1) != ACK)
        return TrF("{0}: the closing byte is {1}, not ACK", name, Hex2(At(r, len - 1)));
    return {};
}

// Reads `count` bytes at a chip address into `into`; false when the chip refuses the read (read
// protection). ReadBuf and ReadBase are not touched.
bool ReadRegister(TComPort& port, uint32_t address, uint32_t count, uint8_t* into) {
    return static_cast<bool>(
        CmdReadMemory(port, {into, count, address}, address, static_cast<int>(count)));
}

// The bytes of a reply as the fault texts show them: "79 79 01 04 10 79".
std::string BytesSeen(const std::string& r) {
    std::string seen;
    for (size_t i = 0; i < r.size(); ++i) seen += (i ? " " : "") + Hex2(At(r, i));
    return seen;
}

// The STM32F bootloaders answer Get ID with one more byte than the count byte says: two.
constexpr uint8_t GetIdCount = 1;

// Whether the Get ID reply `d` carries a product ID: an ACK, the count byte 1 and both ID
// bytes. Anything else (a stray byte that shifts the reply, say) carries none.
bool HoldsId(const std::string& d) {
    return d.size() >= 4 && At(d, 0) == ACK && At(d, 1) == GetIdCount;
}

// What is wrong with a Get ID reply, with the bytes seen; empty when it is whole.
std::string GetIdFault(const std::string& d, TCause& cause) {
    std::string fault;
    if (d.size() >= 2 && At(d, 0) == ACK && At(d, 1) != GetIdCount) {
        cause = TCause::BadReply;
        fault = TrF("Get ID: the count byte is {0}, not 01", Hex2(At(d, 1)));
    } else {
        fault = ReplyFault("Get ID", d, GetIdCount + 4u, cause);
    }
    if (!fault.empty() && !d.empty()) fault += " (" + BytesSeen(d) + ")";
    return fault;
}

// Reads the chip's flash-size register (KiB, little-endian); 0 when the chip refuses the read
// (read protection). ReadBase and the read buffer's contents are left as they were.
uint32_t ReadFlashSizeK(TComPort& port, uint32_t address) {
    uint8_t b[2] = {0, 0};
    if (!ReadRegister(port, address, 2, b)) return 0;
    return b[0] | uint32_t{b[1]} << 8;
}

// The catalog entry for a product ID: the first one of the size the chip reports, else the
// first one with that ID (-1 when there is none).
int FindEntry(uint32_t id, uint32_t sizeK, bool& sizeFound) {
    int first = -1;
    sizeFound = false;
    for (int k = 0; k <= TargetMax && k < TargetCount; ++k) {
        const TTargetRec& t = Targets[k];
        if (t.Name.empty() || t.PID != id) continue;
        if (first < 0) first = k;
        if (sizeK != 0 && uint64_t{t.FlEnde - t.Flash} + 1 == uint64_t{sizeK} * 1024) {
            sizeFound = true;
            return k;
        }
    }
    return first;
}

}  // namespace

namespace {

void IdentifySteps(TComPort& port, IStatusBar& status, TIdentifyResult& result,
                   TPhaseClock& clock) {
    TOutcome& out = result.outcome;
    clock.Enter(TPhase::Connect);
    // A port the host has opened stays as it is: every open pulses DTR and RTS, which an
    // adapter's reset wiring passes on to the chip.
    if (!port.Opened()) port.Open();
    status.SetText(Tr("warte.."));
    status.Repaint();
    const TSyncReply sync = SyncBootloader(port, IniLines());
    if (!sync) {
        ShowFinal(status, out, TrF("Bootlader reagiert nicht {0}", SyncText(sync)));
        out.Fail(TCause::NoSync);
        result.fault = Tr("no answer to the sync byte");
        return;
    }
    status.SetText(SyncText(sync));
    status.Repaint();
    Sleep(500);

    clock.Enter(TPhase::Identify);
    std::string g = CmdGet(port);
    TCause cause = TCause::None;
    if (g.empty()) {
        ShowFinal(status, out, Tr("keine gültige Antwort vom Bootlader"));
        result.fault = ReplyFault("Get", g, 0, cause);
        out.Fail(cause);
        return;
    }
    if (At(g, 0) != ACK) {
        ShowFinal(status, out, Tr("kein Ack vom Bootlader"));
        result.fault = ReplyFault("Get", g, 0, cause);
        out.Fail(cause);
        return;
    }
    result.getAck = true;

    std::string s = TrF("Len {0}: ", g.size() >= 2 ? At(g, 1) : 0);
    for (size_t i = 2; i + 1 < g.size(); ++i) {
        uint8_t b = At(g, i);
        s += Hex2(b) + " ";
        if (i == 2) result.version = b;
        if (i == 2)
            result.lines.push_back(TrF("Bootlader Version {0}.{1}", b >> 4, b & 0x0F));
        else
            result.lines.push_back(CommandLine(b));
    }
    uint8_t last = At(g, g.size() - 1);
    s += last == ACK ? std::string(Tr(" ack ")) : "?" + Hex2(last);

    std::string v = CmdGetVersion(port);
    std::string o;
    for (size_t i = 1; i + 1 < v.size(); ++i) o += Hex2(At(v, i)) + " ";
    s += o;
    result.lines.push_back(TrF("Opts:{0}", o));

    // A reply that does not hold a product ID (too short, or shifted by a stray byte so that
    // its count byte is not 1) shows an empty ID and matches nothing.
    std::string d = CmdGetID(port);
    bool hasId = HoldsId(d);
    uint32_t id = hasId ? At(d, 2) * 256u + At(d, 3) : 0;
    result.lines.push_back(TrF("Chip ID: {0}", hasId ? Hex4(id) : std::string()));

    // The flash-size register tells which member of the family this is; the catalog lists the
    // largest first.
    const uint32_t sizeRegister = hasId ? FlashSizeRegister(id) : 0;
    uint32_t sizeK = 0;
    if (sizeRegister != 0) {
        sizeK = ReadFlashSizeK(port, sizeRegister);
        result.lines.push_back(sizeK != 0 ? TrF("Flashgröße: {0} K", sizeK)
                                          : std::string(Tr("Flashgröße: nicht lesbar")));
        if (sizeK > MaxFlashSizeK) sizeK = 0;
    }
    result.sizeK = sizeK;
    if (hasId) result.uniqueId = ReadUniqueId(port, id);

    ShowFinal(status, out, s);
    // Get: ACK, N, version, N codes, ACK. Get Version: ACK, version, two option bytes, ACK.
    // Get ID: ACK, N, N + 1 ID bytes, ACK.
    result.complete = g.size() >= 2 && WholeReply(g, At(g, 1) + 4u) && WholeReply(v, 5) && hasId &&
                      WholeReply(d, GetIdCount + 4u);
    result.hasId = hasId;
    result.id = static_cast<uint16_t>(id);
    if (!result.complete) {
        // The first reply that is not whole names the fault.
        const struct {
            const char* name;
            const std::string& reply;
            size_t len;
        } replies[] = {{"Get", g, g.size() >= 2 ? At(g, 1) + 4u : 0}, {"Get Version", v, 5}};
        for (const auto& r : replies) {
            result.fault = ReplyFault(r.name, r.reply, r.len, cause);
            if (!result.fault.empty()) {
                if (!r.reply.empty()) result.fault += " (" + BytesSeen(r.reply) + ")";
                break;
            }
        }
        if (result.fault.empty()) result.fault = GetIdFault(d, cause);
        if (result.fault.empty()) {
            cause = TCause::BadReply;
            result.fault = Tr("a reply was not whole");
        }
        out.Fail(cause);
    }

    const int k = hasId ? TakeIdentifiedEntry(id, sizeK, &result.sizeFromChip) : -1;
    if (k >= 0) {
        result.match = k;
        MessageBeep(MB_OK);
    }
}

}  // namespace

TIdentifyResult IdentifyChip(TComPort& port, IStatusBar& status) {
    TIdentifyResult result;
    {
        TPhaseClock clock(result.outcome);
        IdentifySteps(port, status, result, clock);
    }
    // A stop request makes every end a cancelled one (a failure its consequence).
    TOutcome& o = result.outcome;
    if (CancelRequested()) {
        if (o.Ok())
            o.StoppedAfterSuccess();
        else
            o.Fail(TCause::Cancelled);
    }
    return result;
}

int TakeIdentifiedEntry(uint32_t pid, uint32_t sizeK, bool* sizeFromChip) {
    bool sizeFound = false;
    const int k = FindEntry(pid, sizeK, sizeFound);
    if (sizeFromChip) *sizeFromChip = false;
    if (k < 0) return k;
    const TTargetRec& t = Targets[k];
    TakeTarget(t);
    if (sizeK != 0 && !sizeFound) {
        Ini.FlashLen = sizeK * 1024;
        Ini.PageNum = UnitCountForSize(t, Ini.FlashLen);
        if (sizeFromChip) *sizeFromChip = true;
    }
    return k;
}

TChipFacts QueryChip(TComPort& port, TChipQuery what) {
    TChipFacts f;
    // Every open pulses the reset line of a board wired to DTR: open only a closed port.
    if (!port.Opened()) port.Open();
    if (!SyncBootloader(port, IniLines())) return f;
    f.synced = true;
    const std::string d = CmdGetID(port);
    f.fault = GetIdFault(d, f.cause);
    if (!f.fault.empty()) return f;
    f.hasId = true;
    f.pid = At(d, 2) * 256u + At(d, 3);
    if (what == TChipQuery::ProductId) return f;
    const uint32_t sizeRegister = FlashSizeRegister(f.pid);
    if (sizeRegister != 0) f.sizeK = ReadFlashSizeK(port, sizeRegister);
    if (f.sizeK > MaxFlashSizeK) f.sizeK = 0;
    f.uniqueId = ReadUniqueId(port, f.pid);
    return f;
}

std::string ReadUniqueId(TComPort& port, uint32_t pid) {
    const uint32_t at = UniqueIdRegister(pid);
    uint8_t b[UniqueIdBytes];
    if (at == 0 || !ReadRegister(port, at, UniqueIdBytes, b)) return {};
    std::string hex;
    for (uint8_t v : b) hex += Hex2(v);
    return hex;
}
