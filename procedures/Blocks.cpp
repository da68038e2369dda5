// The pass over 256-byte blocks.
#include "procedures/Blocks.h"

#include <algorithm>
#include <string>

#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/ProgramState.h"

namespace {

// Shows that block `s` is tried again and synchronises anew: a bootloader in command mode
// answers the sync byte with NACK, one still waiting for the rest of a frame takes the sync
// bytes as data and then NACKs the frame. False when the chip no longer answers.
bool RetryBlock(TComPort& port, IStatusBar& status, const std::string& text, int attempt) {
    status.SetBlockText(TrF("{0}, Versuch {1}", text, attempt + 1));
    status.Repaint();
    DrainInput(port);
    return static_cast<bool>(SyncBootloader(port, IniLines()));
}

TBlockEnd Ended(TBlockEnd::How how, uint32_t at) {
    TBlockEnd end;
    end.how = how;
    end.at = at;
    return end;
}

}  // namespace

bool BlankInImage(uint32_t start, uint32_t len) {
    return std::all_of(ImageBuf + start, ImageBuf + start + len,
                       [](uint8_t b) { return b == 0xFF; });
}

void ForEachImageBlock(uint32_t from, uint32_t to, bool onlyUsed,
                       const std::function<void(uint32_t s, uint32_t n)>& block) {
    for (uint32_t s = from; s < to; s += BlockLen) {
        const uint32_t n = std::min(BlockLen, to - s);
        if (onlyUsed && BlankInImage(s, n)) continue;
        block(s, n);
    }
}

TBlockEnd ForEachBlock(TComPort& port, IStatusBar& status, const TBlockPass& pass,
                       const std::function<TReply(uint32_t s, uint32_t n)>& transfer,
                       const std::function<bool(uint32_t s, uint32_t n)>& check) {
    uint32_t s = pass.from;
    for (; s < pass.to; s += BlockLen) {
        if (pass.stopOnCancel && CancelRequested()) return Ended(TBlockEnd::How::Cancelled, s);
        const uint32_t n = std::min(BlockLen, pass.cut - s);
        if (pass.onlyUsed && BlankInImage(s, n)) continue;
        const std::string text = Fill(Tr(pass.label), Hex8(pass.labelAddress ? pass.base + s : s));
        status.SetBlockText(text);
        status.Repaint();
        TReply reply = transfer(s, n);
        TCause cause = reply.cause;
        // A malformed answer in any try: the line garbles, and a refusal that followed may be
        // its consequence. Only a resync that finds no chip says more.
        bool garbled = cause == TCause::BadReply;
        const auto allowed = [&pass](TCause why) {
            return why == TCause::Nack && pass.refusedRetries >= 0
                       ? std::min(pass.refusedRetries, pass.retries)
                       : pass.retries;
        };
        for (int attempt = 1; !reply && attempt <= allowed(cause) && !CancelRequested();
             ++attempt) {
            if (!RetryBlock(port, status, text, attempt)) {
                cause = TCause::NoSync;
                garbled = false;
                break;
            }
            reply = transfer(s, n);
            cause = reply.cause;
            garbled = garbled || cause == TCause::BadReply;
        }
        if (!reply && garbled) cause = TCause::BadReply;
        if (!reply) {
            if (pass.stopOnCancel && CancelRequested()) return Ended(TBlockEnd::How::Cancelled, s);
            TBlockEnd failed = Ended(TBlockEnd::How::Failed, s);
            failed.reply = reply;
            failed.cause = cause;
            return failed;
        }
        if (!check(s, n)) return Ended(TBlockEnd::How::Stopped, s);
        if (pass.progress)
            status.Progress(std::min(s + n, pass.to) - pass.from, pass.to - pass.from);
    }
    return Ended(TBlockEnd::How::Done, s);
}
