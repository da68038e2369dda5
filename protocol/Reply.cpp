// The texts of the bootloader commands, made from their replies.
#include "protocol/Reply.h"

#include "port/HexText.h"
#include "port/Lang.h"

namespace {

// The text of an erase that a second cancel request left while the chip still erases.
const char* const LeftBusyText = N_("abgebrochen, der Chip löscht noch");

// Only an actual 1F counts as a refusal. The texts that split on this say "Timeout" for 0 (no byte
// came) and for an unexpected byte alike, and some of them print the byte so the two can be told
// apart.
bool Nacked(const TReply& r) {
    return r.reply == NACK;
}

// Shared by Write Memory and Go. The wording is the same for a NAK and for silence, so the leading
// hex byte is what tells them apart: 1F for a NAK, 00 when nothing came.
std::string AddressRefusedText(const TReply& r) {
    return TrF("{0} Adresse ({1}) nicht angenommen", Hex2(r.reply), Hex8(r.address));
}

std::string ReadText(const TReply& r) {
    switch (r.step) {
        case TStep::BadLength:
            return Tr("len zu gross");
        case TStep::BadAddress:
            return Tr("adr < anfang");
        case TStep::Command:
            return Tr("NAK auf Lesekommando ");
        case TStep::Address:
            return TrF("({0}) NAK auf Adresse {1}", Hex2(r.reply), Hex8(r.address));
        case TStep::Length:
            return Tr("NAK auf Länge");
        case TStep::Data:
            // Here received is below the awaited count. The text names only what came, not how
            // much was asked for.
            return TrF("Timeout, gelesen: {0} Bytes", r.received);
        default:
            return "";
    }
}

std::string WriteText(const TReply& r) {
    switch (r.step) {
        case TStep::BadLength:
        // A write reports both refusals with the same text, while a read keeps them apart.
        case TStep::BadAddress:
            return Tr("odd len");
        case TStep::Command:
            return Nacked(r) ? Tr(" NAK auf Schreibkommando")
                             : TrF("{0} Timeout auf Schreibkommando", Hex2(r.reply));
        case TStep::Address:
            return AddressRefusedText(r);
        case TStep::Data:
            // The number behind the $ is the offset in the written buffer, not the chip address; a
            // block at offset 256 shows as 100 in hex.
            return Nacked(r) ? TrF("{0} NAK bei ${1}", Hex2(r.reply), Hex8(r.at))
                             : TrF("{0} Timeout bei ${1}", Hex2(r.reply), Hex8(r.at));
        case TStep::Trailing:
            return TrF("{0} nach Ack bei ${1}", Hex2(r.reply), Hex8(r.at));
        default:
            return "";
    }
}

std::string GoText(const TReply& r) {
    switch (r.step) {
        // Unlike a read or a write, a successful Go has a text of its own, so an empty string is
        // not the general sign of success.
        case TStep::None:
            return TrF("Applikation gestartet bei ${0}", Hex8(r.address));
        case TStep::Command:
            return Nacked(r) ? Tr("NAK auf Go-Kommando")
                             : TrF("{0} Timeout auf Go-Kommando", Hex2(r.reply));
        case TStep::Address:
            return AddressRefusedText(r);
        default:
            return "";
    }
}

std::string EraseText(const TReply& r) {
    // Both erase commands pass through the same steps; this flag only selects the wording.
    const bool ext = r.cmd == TCmd::ExtendedErase;
    switch (r.step) {
        case TStep::None:
            // An erase that is not page-wise succeeds without a text.
            return r.paged ? TrF("größte Löschzeit: {0} ms", r.longestMs) : "";
        case TStep::BadMode:
            // The field is unsigned, but the cast shows a negative mode as it was given: a stored
            // 4294967295 prints as -1.
            return TrF("Lösch-Modus {0} unbekannt, nichts gelöscht", static_cast<int32_t>(r.at));
        case TStep::Stopped:
            return TrF("abgebrochen vor Page {0}", r.at);
        case TStep::Command:
            if (ext)
                return Nacked(r) ? Tr("NAK auf ExtErase Kommando ")
                                 : Tr("Timeout auf ExtErase Kommando");
            return Nacked(r) ? Tr(" NAK auf EraseMemory-Kommando ")
                             : Tr(" Timeout bei EraseMemory-Kommando ");
        case TStep::Erase:
            // Must come before the NAK and timeout choice below: the cause, not the reply byte,
            // tells that the chip was left erasing. The constant is only marked for translation
            // where it is defined, so it is translated here.
            if (r.cause == TCause::Cancelled) return Tr(LeftBusyText);
            if (ext)
                return std::string(Nacked(r) ? Tr("NAK nach Löschen (ExtErase) ")
                                             : Tr("Timeout beim Löschen (ExtErase) ")) +
                       (r.paged ? TrF("Page {0}", r.at) : std::string());
            return Nacked(r) ? Tr("NAK nach Löschen ") : Tr(" Timeout beim Löschen ");
        default:
            return "";
    }
}

// Write Unprotect, Readout Protect, Write Protect: which acknowledgement did not come ("no cmd
// wunprot 1F"), or on success the second one ("no proc wunprot 79").
std::string ProtectionText(const TReply& r, const char* name) {
    // In this step the field holds the number of sector codes that was refused.
    if (r.step == TStep::BadLength) return TrF("{0}: {1} Sektoren", name, r.at);
    // Success (step None) and a missing second acknowledgement (step Done) both take the second
    // form. Only the byte separates them: 79 is success, 00 means nothing came.
    return r.step == TStep::Command ? TrF("no cmd {0} {1}", name, Hex2(r.reply))
                                    : TrF("no proc {0} {1}", name, Hex2(r.reply));
}

}  // namespace

void NoteMalformedAnswer(TOutcome& o, const TReply& r) {
    // A reply of 0 stands for "no byte came", so it must not be entered as a received byte; the
    // outcome then stays untouched.
    if (r.cause != TCause::BadReply || r.reply == 0) return;
    o.hasBytes = true;
    o.expected = ACK;
    o.actual = r.reply;
}

std::string ReplyText(const TReply& r) {
    switch (r.cmd) {
        case TCmd::ReadMemory:
            return ReadText(r);
        case TCmd::WriteMemory:
            return WriteText(r);
        case TCmd::Go:
            return GoText(r);
        case TCmd::Erase:
        case TCmd::ExtendedErase:
            return EraseText(r);
        case TCmd::WriteUnprotect:
            return ProtectionText(r, "wunprot");
        case TCmd::ReadoutProtect:
            return ProtectionText(r, "rprot");
        case TCmd::WriteProtect:
            return ProtectionText(r, "wprot");
        case TCmd::Get:
        case TCmd::GetVersion:
        case TCmd::GetId:
        case TCmd::ReadoutUnprotect:
            // These commands report nothing. They are listed instead of a default so that a
            // compiler warning about unhandled enumerators can point here when a command is added.
            break;
    }
    return "";
}

std::string SyncText(const TSyncReply& s) {
    // Has to be tested first, because reply, attempt and ms keep their zero defaults when no sync
    // byte was answered.
    if (!s.answered) return Tr(" Timeout beim Synchronisieren");
    if (s.reply == ACK) return TrF("verbunden beim {0}. Sync, nach {1} ms", s.attempt, s.ms);
    return TrF("Antwort {0} beim {1}. Sync, nach {2} ms", Hex2(s.reply), s.attempt, s.ms);
}
