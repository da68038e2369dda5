#include "procedures/Explain.h"

#include <filesystem>

#include "port/HexText.h"
#include "port/Lang.h"

namespace {

const char* const NoSync =
    N_("the chip did not answer the sync byte: check the BOOT0/reset wiring (--reset, --boot), "
       "TX/RX and the baud rate");

// Whether the operation went through `phase`.
bool Ran(const TOutcome& o, TPhase phase) {
    for (const auto& [p, ms] : o.phaseMs)
        if (p == phase) return true;
    return false;
}

// A verify difference: what the two bytes say about the cause. Flash programming only
// clears bits, so a byte still 0xFF was never written; a byte that lacks some of the
// image's set bits but has none the image lacks is the image written over old contents;
// anything else the line or a protection changed.
std::string ExplainDifference(const TOutcome& o) {
    if (!o.hasBytes) return Tr("the flash differs from the image at that offset");
    if (o.actual == 0xFF)
        return Tr(
            "the flash at that offset is blank where the image has data: it was not "
            "programmed (run program or auto; a write protection also ignores writes)");
    // Only a write in the same run can leave the image's bits cleared over older contents; a
    // verify on its own compares with whatever was programmed before.
    if (Ran(o, TPhase::Program) && (o.actual & ~o.expected) == 0)
        return Tr(
            "the flash holds the image's bits cleared over older contents: it was not "
            "erased before programming (auto erases; or erase first)");
    return Tr(
        "the flash holds other data than the image: another image (or another version of "
        "it) was programmed; program or auto writes this one");
}

}  // namespace

std::string ExplainOutcome(const TOutcome& o) {
    switch (o.cause) {
        case TCause::None:
        case TCause::Usage:
        case TCause::WrongChip:  // the command names both product IDs itself
            return {};
        case TCause::Cancelled:
            if (o.completed && o.phase == TPhase::Erase)
                return Tr(
                    "stopped after the erase had finished: the chip is erased and stays in "
                    "its bootloader");
            if (o.completed)
                return Tr(
                    "stopped as the last step finished: its work is done, what was to "
                    "follow did not run; the chip stays in its bootloader");
            if (o.phase == TPhase::Erase)
                return Tr(
                    "cancelled during the erase: a chip left erasing ignores the next "
                    "connection until it is done (up to 40 s), or reset it");
            return Tr("cancelled: the chip stays in its bootloader");
        case TCause::NoSync:
            if (o.phase == TPhase::Protect)
                return Tr(
                    "the chip did not answer after the protection change: it may be at read "
                    "protection level 2 (its bootloader is then off for good), or it does "
                    "not answer at all; reset it and try kolibra-cli identify");
            return Tr(NoSync);
        case TCause::PortGone:
            return Tr(
                "the serial adapter is gone (unplugged?): plug it in again and repeat the "
                "command");
        case TCause::PortError:
            return Tr("the serial port could not be used: check that it exists and is free");
        case TCause::Silent:
            switch (o.phase) {
                case TPhase::Connect:
                    return Tr("the bootloader did not answer the Get command");
                case TPhase::Erase:
                    return Tr("the chip did not answer the erase in time: check the wiring");
                case TPhase::Program:
                    return Tr("the chip stopped answering while programming: check the wiring");
                case TPhase::Go:
                    return Tr("the chip did not answer the Go command: check the wiring");
                default:
                    return Tr(
                        "the chip stopped answering while the flash was read: check the "
                        "wiring and the baud rate");
            }
        // A refusal that the option bytes confirm as a protection's has cause Protection;
        // these are the others.
        case TCause::Nack:
            switch (o.phase) {
                case TPhase::Connect:
                case TPhase::Identify:
                    return Tr(
                        "the bootloader refused a query (NACK): Get, Get Version and Get ID "
                        "are answered even under read protection, so this is a confused "
                        "bootloader or noise on the line: check the wiring and the baud rate");
                case TPhase::Erase:
                    return Tr("the bootloader refused the erase command");
                case TPhase::Program:
                    if (!Ran(o, TPhase::Erase))
                        return Tr(
                            "the bootloader refused the write (NACK): the flash there is "
                            "probably not erased (program writes without erasing); auto "
                            "erases first, and so does program --erase, only the pages or "
                            "sectors the image uses");
                    return Tr(
                        "the bootloader refused the write (NACK) although the erase ran: "
                        "is the flash there write-protected (kolibra-cli protection)?");
                case TPhase::Go:
                    return Tr("the bootloader refused the Go command (NACK)");
                default:
                    return Tr(
                        "the bootloader refused the read (NACK) and no protection was "
                        "found: check the wiring and the baud rate (kolibra-cli protection "
                        "shows the option bytes)");
            }
        case TCause::BadReply:
            return Tr(
                "the bootloader's answer was malformed or cut short: check the wiring and "
                "the baud rate");
        case TCause::AddressRefused:
            return Tr(
                "the bootloader refused the address: does the image fit the chip's flash "
                "(--chip, --flash)?");
        case TCause::Difference:
            if (o.phase == TPhase::Read)
                return Tr(
                    "two reads of the same block differed: the line changes bytes (check the "
                    "wiring, try a lower baud rate)");
            return ExplainDifference(o);
        case TCause::NotBlank:
            return Tr("the flash is not blank: erase it first");
        case TCause::ImageEmpty:
            return Tr(
                "the image holds only 0xFF bytes: there is nothing to write; the chip was "
                "not touched");
        case TCause::ImageTooLarge:
            return Tr(
                "the image holds data beyond the chip's flash end (--chip, --flash-len); the "
                "chip was not touched");
        case TCause::ImageMismatch:
            return Tr(
                "the image's SHA-256 is not the one --expect-sha256 names: is it the file you "
                "meant? The chip was not touched");
        case TCause::ImageInvalid:
            return Tr(
                "the image file did not load: it is malformed or cut short where the text "
                "says");
        case TCause::Protection:
            switch (o.protection) {
                case TProtectionKind::Read:
                    return Tr(
                        "the chip is read-protected (level 1): it refuses every read, write "
                        "and erase; kolibra-cli unprotect --read removes the protection and "
                        "erases the whole flash");
                case TProtectionKind::Write:
                    return Tr(
                        "the flash is write-protected there: kolibra-cli unprotect --write "
                        "removes the write protection and keeps the flash (kolibra-cli "
                        "protection shows the protected groups)");
                case TProtectionKind::None:
                    break;
            }
            if (o.phase == TPhase::Protect) return Tr("the chip refused to change its protection");
            return Tr("the chip refused to remove its read or write protection");
        case TCause::FileError:
            if (o.phase == TPhase::Load) return Tr("the image file is missing or cannot be read");
            return Tr("a file could not be read or written");
    }
    return {};
}

std::string ExplainIdentify(const TIdentifyResult& r) {
    if (r.outcome.Ok()) return {};
    const std::string why = ExplainOutcome(r.outcome);
    if (r.fault.empty()) return why;
    return r.fault + (why.empty() ? std::string() : "; " + why);
}

std::string ExplainProtection(const TOutcome& o, const TProtectionState& s) {
    if (o.cause == TCause::Usage)
        return TrF("no such group: the chip has groups 0-{0} (kolibra-cli protection lists them)",
                   s.groups.size() - 1);
    if (o.cause == TCause::BadReply && o.phase == TPhase::Identify && s.pid != 0)
        return TrF(
            "the option bytes of product ID 0x{0} are not known to Kolibra (F0, F1, F2, F3, "
            "F4 and F7 are)",
            Hex4(s.pid));
    return ExplainOutcome(o);
}

std::string ExplainImageLoad(const TOutcome& o, const std::string& path, TImageFormat format,
                             const TLoadOptions& load) {
    if (o.cause != TCause::ImageInvalid &&
        !(o.cause == TCause::FileError && o.phase == TPhase::Load))
        return {};
    if (format == TImageFormat::Unknown) format = ImageFormatOf(path);
    if (format == TImageFormat::Unknown)
        return Tr(
            "unknown image file extension: use .hex .ihex .ihx .s19 .s28 .s37 .srec .mot .s "
            ".bin .elf .axf, or --format");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Tr("the image file does not exist");
    // An S-record file that loads once its end record is not asked for was cut short.
    if (format == TImageFormat::SRecord && !load.srecWithoutEnd) {
        std::string msg;
        if (LoadImageFileAs(path, format, msg, TLoadOptions{true}))
            return Tr(
                "the S-record file has no end record (S7/S8/S9) or record count (S5/S6): is "
                "it cut short (an interrupted download)? --srec-without-end loads it anyway");
    }
    return {};
}
