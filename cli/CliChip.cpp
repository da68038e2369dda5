// How a command that needs the flash size knows the chip: from --chip, --flash-len or the
// configuration, else from the chip itself; and the checks that keep a range inside it.
#include <cstdio>
#include <iostream>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Identify.h"
#include "protocol/LoLevel.h"

namespace {

// The window's start-up chip: a configuration that still holds it has never named one.
const char* const StartupChip = "STM32F???";

constexpr uint32_t BlockLen = 256;
// What one 256-byte block costs to write and read back, for the estimate of the --fast hint:
// the bytes of Write Memory and Read Memory with their ACKs (about 540) at 11 bits each (8
// data bits, even parity, a stop bit), and six turnarounds, each one USB-serial latency tick
// (1 ms; FTDI's default of 16 ms makes it slower still).
constexpr uint32_t BlockWireBytes = 540;
constexpr uint32_t TurnaroundsPerBlock = 6;
constexpr double TurnaroundSeconds = 0.001;

double BlockSeconds(uint32_t baud) {
    if (baud == 0) baud = 115200;
    return BlockWireBytes * 11.0 / baud + TurnaroundsPerBlock * TurnaroundSeconds;
}

// Turns a product ID into the form the messages use, such as 0x410.
std::string Pid(uint32_t pid) {
    return "0x" + Hex4(pid);
}

}  // namespace

TChipSource ChipSourceOf(const TCliOptions& o, const std::string& configUsed) {
    TChipSource src;
    // Has to run before either search below: ApplySettings loads the catalog only when --chip is
    // given, so a chip named by the configuration would otherwise be looked up in a catalog nobody
    // has read.
    LoadCatalog();
    if (!o.chip.empty()) {
        src.named = "--chip";
        src.entry = FindCatalogEntry(o.chip);
    } else if (!o.flashLen.empty()) {
        // The entry stays -1 because a length says nothing about the product ID; LearnChip then
        // compares sizes only.
        src.named = "--flash-len";
    } else if (!configUsed.empty() && !Ini.ChipName.empty() && Ini.ChipName != StartupChip) {
        src.named = configUsed;
        src.entry = FindCatalogEntry(Ini.ChipName);
    }
    return src;
}

TChipCheck LearnChip(TComPort& port, TChipSource& src, bool force, TChipQuery what) {
    const TChipFacts f = QueryChip(port, what);
    if (!f.synced) return TChipCheck::NoAnswer;
    src.uniqueId = f.uniqueId;
    if (!src.named.empty()) {
        // A chip that says it is another stops the command: its geometry (pages, sectors,
        // size) would be the wrong one for every erase and write. --force runs it anyway.
        if (f.hasId && src.entry >= 0 && Targets[src.entry].PID != f.pid) {
            std::string own;
            for (int i = 0; i <= TargetMax && i < TargetCount && own.empty(); ++i)
                if (!Targets[i].Name.empty() && Targets[i].PID == f.pid) own = Targets[i].Name;
            src.wrongChip =
                TrF("the chip answers product ID {0}{1}, {2} names {3} ({4})", Pid(f.pid),
                    own.empty() ? std::string(Tr(" (not in the catalog)")) : " (" + own + ")",
                    src.named, Ini.ChipName, Pid(Targets[src.entry].PID));
            if (!force) return TChipCheck::WrongChip;
            std::cerr << "kolibra-cli: "
                      << TrF("warning: {0}; --force: using {1}", src.wrongChip, Ini.ChipName)
                      << "\n";
        } else if (f.sizeK != 0 && uint64_t{f.sizeK} * 1024 != FlashBytes())
            std::cerr << "kolibra-cli: "
                      << TrF("warning: the chip reports {0} KiB of flash, {1} gives {2}; using {2}",
                             f.sizeK, src.named, SizeText(FlashBytes()))
                      << "\n";
        return TChipCheck::Named;
    }
    const std::string nameIt =
        Tr("; name it with --chip (kolibra-cli chips lists the catalog) or --flash-len");
    if (!f.hasId)
        throw TChipError(TrF("the chip did not tell its product ID ({0})", f.fault) + nameIt,
                         f.cause, TPhase::Identify);
    if (TakeIdentifiedEntry(f.pid, f.sizeK) < 0) {
        // Nothing the chip could say better: the user has to name it.
        if (f.sizeK == 0)
            throw TUsageError(TrF("the chip's product ID {0} is not in the catalog and its flash "
                                  "size is unknown",
                                  Pid(f.pid)) +
                              nameIt);
        Ini.ChipName = "PID " + Pid(f.pid);
        Ini.FlashLen = f.sizeK * 1024;
        Ini.PageNum = 1;
        Ini.PageTyp = 'P';
        std::cerr << "kolibra-cli: "
                  << TrF("warning: the chip's product ID {0} is not in the catalog; using the "
                         "{1} KiB of flash it reports, erased as a whole",
                         Pid(f.pid), f.sizeK)
                  << "\n";
    }
    src.identified = true;
    return TChipCheck::Identified;
}

void CheckReadRange(uint32_t last, const std::string& given) {
    const uint32_t size = FlashBytes();
    if (last < size) return;
    throw TUsageError(TrF("the chip has {0} (to ${1}); --to {2} ends at offset {3} (${4})",
                          SizeText(size), Hex8(Ini.Flash + size - 1), given, Hex8(last),
                          Hex8(Ini.Flash + last)));
}

std::string ImageBeyondFlash() {
    const uint32_t size = FlashBytes();
    uint32_t last = BufSize;
    while (last > 0 && ImageBuf[last - 1] == 0xFF) --last;
    if (last <= size) return {};
    return TrF("the chip has {0} (to ${1}); the image ends at ${2}: nothing was written",
               SizeText(size), Hex8(Ini.Flash + size - 1), Hex8(Ini.Flash + last - 1));
}

std::string FastHint(uint32_t first) {
    uint32_t end = BufSize;
    while (end > 0 && ImageBuf[end - 1] == 0xFF) --end;
    uint32_t blocks = 0, used = 0, ranges = 0;
    bool inRange = false;
    for (uint32_t s = first; s < end; s += BlockLen, ++blocks) {
        const uint32_t n = end - s < BlockLen ? end - s : BlockLen;
        bool data = false;
        for (uint32_t i = s; i < s + n && !data; ++i) data = ImageBuf[i] != 0xFF;
        if (data) ++used;
        if (data && !inRange) ++ranges;
        inRange = data;
    }
    // Most of the range blank, and enough of it to be worth minutes on a slow line.
    const uint32_t skipped = blocks - used;
    if (blocks == 0 || skipped * 2 <= blocks || skipped < 16) return {};
    const auto seconds = [](uint32_t n) {
        const double s = n * BlockSeconds(static_cast<uint32_t>(Ini.BaudNum));
        char t[32];
        std::snprintf(t, sizeof t, s < 10 ? "%.1f s" : "%.0f s", s);
        return std::string(t);
    };
    return TrF(ranges == 1 ? N_("hint: the image holds data in {0} range, {1} of the {2} blocks "
                                "up to its end: writing and verifying all of them takes about "
                                "{3} at {4} baud; --fast would skip the other {5} ({6}), take "
                                "about {7} and erase only the pages or sectors it uses")
                           : N_("hint: the image holds data in {0} separate ranges, {1} of the "
                                "{2} blocks up to its end: writing and verifying all of them "
                                "takes about {3} at {4} baud; --fast would skip the other {5} "
                                "({6}), take about {7} and erase only the pages or sectors it "
                                "uses"),
               ranges, used, blocks, seconds(blocks), Ini.BaudNum, skipped,
               SizeText(skipped * BlockLen), seconds(used));
}
