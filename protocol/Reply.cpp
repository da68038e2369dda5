// The texts of the bootloader commands, made from their replies.
#include "protocol/Reply.h"

#include "port/HexText.h"

namespace {

// The text of an erase that a second cancel request left while the chip still erases.
const char* const LeftBusyText = "abgebrochen, der Chip löscht noch";

bool Nacked(const TReply& r) {
    return r.reply == NACK;
}

std::string AddressRefusedText(const TReply& r) {
    return Hex2(r.reply) + " Adresse (" + Hex8(r.address) + ") nicht angenommen";
}

std::string ReadText(const TReply& r) {
    switch (r.step) {
        case TStep::BadLength:
            return "len zu gross";
        case TStep::BadAddress:
            return "adr < anfang";
        case TStep::Command:
            return "NAK auf Lesekommando ";
        case TStep::Address:
            return "(" + Hex2(r.reply) + ") NAK auf Adresse " + Hex8(r.address);
        case TStep::Length:
            return "NAK auf Länge";
        case TStep::Data:
            return "Timeout, gelesen: " + std::to_string(r.received) + " Bytes";
        default:
            return "";
    }
}

std::string WriteText(const TReply& r) {
    switch (r.step) {
        case TStep::BadLength:
        case TStep::BadAddress:
            return "odd len";
        case TStep::Command:
            return Nacked(r) ? " NAK auf Schreibkommando"
                             : Hex2(r.reply) + " Timeout auf Schreibkommando";
        case TStep::Address:
            return AddressRefusedText(r);
        case TStep::Data:
            return Hex2(r.reply) + (Nacked(r) ? " NAK bei $" : " Timeout bei $") + Hex8(r.at);
        case TStep::Trailing:
            return Hex2(r.reply) + " nach Ack bei $" + Hex8(r.at);
        default:
            return "";
    }
}

std::string GoText(const TReply& r) {
    switch (r.step) {
        case TStep::None:
            return "Applikation gestartet bei $" + Hex8(r.address);
        case TStep::Command:
            return Nacked(r) ? "NAK auf Go-Kommando" : Hex2(r.reply) + " Timeout auf Go-Kommando";
        case TStep::Address:
            return AddressRefusedText(r);
        default:
            return "";
    }
}

std::string EraseText(const TReply& r) {
    const bool ext = r.cmd == TCmd::ExtendedErase;
    switch (r.step) {
        case TStep::None:
            return r.paged ? "größte Löschzeit: " + std::to_string(r.longestMs) + " ms" : "";
        case TStep::BadMode:
            return "Lösch-Modus " + std::to_string(static_cast<int32_t>(r.at)) +
                   " unbekannt, nichts gelöscht";
        case TStep::Stopped:
            return "abgebrochen vor Page " + std::to_string(r.at);
        case TStep::Command:
            if (ext)
                return Nacked(r) ? "NAK auf ExtErase Kommando " : "Timeout auf ExtErase Kommando";
            return Nacked(r) ? " NAK auf EraseMemory-Kommando "
                             : " Timeout bei EraseMemory-Kommando ";
        case TStep::Erase:
            if (r.cause == TCause::Cancelled) return LeftBusyText;
            if (ext)
                return (Nacked(r) ? "NAK nach Löschen (ExtErase) "
                                  : "Timeout beim Löschen (ExtErase) ") +
                       (r.paged ? "Page " + std::to_string(r.at) : std::string());
            return Nacked(r) ? "NAK nach Löschen " : " Timeout beim Löschen ";
        default:
            return "";
    }
}

// Write Unprotect, Readout Protect, Write Protect: which acknowledgement did not come ("no cmd
// wunprot 1F"), or on success the second one ("no proc wunprot 79").
std::string ProtectionText(const TReply& r, const char* name) {
    if (r.step == TStep::BadLength)
        return std::string(name) + ": " + std::to_string(r.at) + " Sektoren";
    return std::string(r.step == TStep::Command ? "no cmd " : "no proc ") + name + " " +
           Hex2(r.reply);
}

}  // namespace

void NoteMalformedAnswer(TOutcome& o, const TReply& r) {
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
            break;
    }
    return "";
}

std::string SyncText(const TSyncReply& s) {
    if (!s.answered) return " Timeout beim Synchronisieren";
    return (s.reply == ACK ? std::string("verbunden") : "Antwort " + Hex2(s.reply)) + " beim " +
           std::to_string(s.attempt) + ". Sync, nach " + std::to_string(s.ms) + " ms";
}
