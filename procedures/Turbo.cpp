// Turbo: programming through the flash loader in the chip's RAM.
#include "procedures/Turbo.h"

#include <algorithm>
#include <vector>

#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Algorithmen.h"
#include "procedures/ChipCrc.h"
#include "procedures/FlashLayout.h"
#include "procedures/ProgramState.h"
#include "procedures/TurboCode.h"
#include "protocol/LoLevel.h"

namespace {

constexpr uint32_t BlockLen = 256;
// The loader's frames: up to 4 KiB, less where the family's smallest member has less RAM.
constexpr uint32_t MaxFrame = 4096;
constexpr uint32_t MinFrame = 512;
constexpr uint32_t StackBytes = 256;
// The loader's own limits (its parameter block): the first frame at a new rate must come
// within ConfirmMs of the greeting, a silent line for IdleMs sends it back into the
// bootloader, a flash operation busy for longer than BusyMs is an error. BusyMs covers the
// longest sector erase (128 KiB at x8, 4 s by the F4 datasheet).
constexpr uint32_t ConfirmMs = 100;
constexpr uint32_t IdleMs = 5000;
constexpr uint32_t BusyMs = 5000;
// The host's waits: the hello after Go, each answer at the bootloader's rate, the greeting
// at the new rate (the loader sends it 20 ms after its ACK), and a frame's answer beyond the
// frame's own time on the line (the flash finishing the frame before: 4 KiB at x8, 4096 accesses of
// at most 100 us).
constexpr uint32_t HelloMs = 200;
constexpr uint32_t CancelPollMs = 50;  // how often a long wait looks for Ctrl+C
constexpr uint32_t GoMs = 1000;        // Go's first ACK, as the bootloader path waits for it
constexpr uint32_t AnswerMs = 100;
constexpr uint32_t GreetingMs = 100;
constexpr uint32_t FrameMs = 1000;
// A frame refused (NACK, a CRC wrong on the line) is sent again this often.
constexpr int FrameRetries = 3;

// The CRC-32 of `len` bytes of 0xFF: a page or sector that is blank.
uint32_t BlankCrc(uint32_t len) {
    static const std::vector<uint8_t> ff(MaxFrame, 0xFF);
    uint32_t crc = 0;
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = std::min<uint32_t>(MaxFrame, len - done);
        crc = Crc32Continue(crc, ff.data(), n);
        done += n;
    }
    return crc;
}

constexpr uint8_t FrameSync = 0x5A;
constexpr uint8_t ReplyAck = 0x79, ReplyNack = 0x1F, ReplyErr = 0xEE;

// What the host needs to know of a family beyond the RAM layout of TCrcFamily: the loader
// built for it and the USARTs its bootloader listens on (base, bus).
struct TTurboFamily {
    uint32_t pid;
    const TTurboCode* code;
    bool f4;
    uint32_t usart[2], apb[2];
};

// The families whose clock tree, flash interface and USART the loader knows (RM0008 F1 low,
// medium and high density; RM0090 F405/F407/F415/F417). The value line (24 MHz at most), XL
// density (two flash banks), the connectivity line (another PLL) and the other F4 lines are
// not among them.
constexpr TTurboFamily Families[] = {
    {0x412, &TurboF1, false, {0x40013800, 0}, {2, 0}},
    {0x410, &TurboF1, false, {0x40013800, 0}, {2, 0}},
    {0x414, &TurboF1, false, {0x40013800, 0}, {2, 0}},
    {0x413, &TurboF4, true, {0x40011000, 0x40004800}, {2, 1}},
};

const TTurboFamily* FamilyOf(uint32_t pid) {
    for (const TTurboFamily& f : Families)
        if (f.pid == pid) return &f;
    return nullptr;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t w) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<uint8_t> Frame(uint8_t cmd, uint32_t addr, const uint8_t* data, uint32_t len) {
    std::vector<uint8_t> body = {cmd, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(addr >> (8 * i)));
    body.reserve(body.size() + len + 4);
    for (uint32_t i = 0; i < len; ++i) body.push_back(data[i]);
    const uint32_t crc = Crc32(body.data(), static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> f = {FrameSync};
    for (uint8_t b : body) f.push_back(b);
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return f;
}

std::vector<uint8_t> WordFrame(uint8_t cmd, uint32_t addr, uint32_t word) {
    const uint8_t w[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                          static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    return Frame(cmd, addr, w, 4);
}

// The loader's answer to a frame.
struct TLoaderReply {
    uint8_t code = 0;  // 0: none in time
    uint8_t err = 0;
    uint32_t addr = 0, sr = 0;
};

// The names of the flash status register's error bits (RM0008: PGERR, WRPRTERR; RM0090:
// OPERR, WRPERR, PGAERR, PGPERR, PGSERR).
std::string ErrorBits(uint32_t sr, bool f4) {
    struct TBit {
        uint32_t mask;
        const char* name;
    };
    static const TBit f1Bits[] = {{1u << 2, "PGERR"}, {1u << 4, "WRPRTERR"}};
    static const TBit f4Bits[] = {{1u << 1, "OPERR"},
                                  {1u << 4, "WRPERR"},
                                  {1u << 5, "PGAERR"},
                                  {1u << 6, "PGPERR"},
                                  {1u << 7, "PGSERR"}};
    std::string names;
    for (const TBit& b : f4 ? std::vector<TBit>(std::begin(f4Bits), std::end(f4Bits))
                            : std::vector<TBit>(std::begin(f1Bits), std::end(f1Bits)))
        if (sr & b.mask) names += (names.empty() ? "" : "+") + std::string(b.name);
    return names.empty() ? TrF("Status {0}", Hex8(sr)) : names;
}

class TTurbo {
  public:
    TTurbo(TComPort& port, IStatusBar& status, const TTurboOptions& options, uint32_t first,
           TPhaseClock& run)
        : port_(port),
          status_(status),
          options_(options),
          first_(first),
          run_(run),
          o_(run.Outcome()) {}

    TTurboRun Run(std::string& Result, uint32_t& flashCrc) {
        o_.turbo.asked = true;
        const uint32_t end = UsedEnd();
        uint32_t t = GetTickCount();
        if (!Load()) return Fallback(Result);
        o_.turbo.uploadMs = GetTickCount() - t;
        t = GetTickCount();
        if (!AgreeRate()) return Fallback(Result);
        o_.turbo.rateMs = GetTickCount() - t;
        o_.turbo.used = true;
        t = GetTickCount();
        const bool programmed = Frames(end, Result);
        o_.turbo.framesMs = GetTickCount() - t;
        t = GetTickCount();
        bool crcKnown = false;
        if (programmed) crcKnown = LoaderCrc(end, flashCrc, Result);
        o_.turbo.crcMs = GetTickCount() - t;
        if (!lost_) Quit();
        BackToBootloader();
        if (!programmed || !crcKnown) return TTurboRun::Failed;
        Result = TrF("..ende, programmiert bis {0}", Hex8(end - 1));
        o_.bytesDone = end - first_;
        return TTurboRun::Programmed;
    }

  private:
    // The bootloader path is to run: the chip must be in its bootloader for it. A loader that
    // may run (Go was sent) but did not come into step is asked to leave; one that does not
    // hear that (another rate) is waited for, as it returns into the bootloader after its idle
    // time, and a reset line wired brings the chip back at once. A chip that answers neither
    // ends the sequence: the loader hangs, and the bootloader path would only time out.
    TTurboRun Fallback(std::string& Result) {
        status_.SetText(TurboFallbackText(o_.turbo.fallback));
        status_.Repaint();
        bool left = false;
        if (started_) {
            port_.ChangeBaud(static_cast<int>(bootRate_));
            DrainInput(port_);
            left = Quit();
        }
        if (synchronised_ || SyncBootloader(port_, IniLines())) return TTurboRun::Fallback;
        if (started_ && !left) {
            // Ctrl+C ends the wait: the loader still leaves by itself.
            for (uint32_t waited = 0; waited < IdleMs + HelloMs && !CancelRequested();
                 waited += CancelPollMs)
                Sleep(CancelPollMs);
            if (CancelRequested()) return TTurboRun::Fallback;  // the bootloader path stops
            if (SyncBootloader(port_, IniLines())) return TTurboRun::Fallback;
        }
        if (!started_) return TTurboRun::Fallback;  // the bootloader path says it is gone
        Result = Tr("Fehler: Turbo-Lader antwortet nicht nach dem Start, nichts programmiert");
        o_.Fail(TCause::Silent);
        status_.SetText(Result);
        return TTurboRun::Failed;
    }
    bool Refuse(TTurboFallback why, bool synchronised = true) {
        o_.turbo.fallback = why;
        synchronised_ = synchronised;
        return false;
    }

    // Writes the loader with its parameters into RAM, starts it and waits for its hello.
    bool Load() {
        const std::string get = CmdGet(port_);
        if (!Lists(get, TCmd::Go) || !Lists(get, TCmd::WriteMemory))
            return Refuse(TTurboFallback::NoCommands);
        std::vector<uint8_t> probe;
        if (!ReadChip(port_, Ini.Flash, 4, probe))
            return Refuse(TTurboFallback::ReadProtected, false);
        uint32_t pid = 0;
        TCrcFamily layout;
        if (!ProductId(CmdGetID(port_), pid) || !(family_ = FamilyOf(pid)) ||
            !CrcFamilyOf(pid, layout) || layout.ramFree != family_->code->origin)
            return Refuse(TTurboFallback::UnknownFamily);
        const TTurboCode& code = *family_->code;
        std::vector<uint8_t> blob(code.bytes, code.bytes + code.size);
        while (blob.size() % 4) blob.push_back(0xFF);
        if (blob.size() < TurboParamsAt + 4 * TurboParamCount || Get32(&blob[8]) != TurboMagic)
            return Refuse(TTurboFallback::LoadFailed);
        // Code and variables, then two frame buffers, then the stack at the RAM's end.
        const uint32_t bufs = (Get32(&blob[12]) + 7) & ~7u;
        const uint32_t room =
            layout.ramEnd > bufs + StackBytes ? layout.ramEnd - bufs - StackBytes : 0;
        frame_ = std::min<uint32_t>(MaxFrame, room / 2 / BlockLen * BlockLen);
        if (frame_ < MinFrame) return Refuse(TTurboFallback::NoRoom);
        const uint32_t psize = options_.flashWidth == 32 ? 2 : options_.flashWidth == 16 ? 1 : 0;
        // The chip list stores the length (0x10000) or the last offset (0xFFFF).
        const uint32_t flashSize = (Ini.FlashLen + 1023) & ~1023u;
        const uint32_t params[TurboParamCount] = {layout.sysmem,
                                                  Ini.Flash,
                                                  flashSize,
                                                  family_->usart[0],
                                                  family_->usart[1],
                                                  family_->apb[0],
                                                  family_->apb[1],
                                                  bufs,
                                                  bufs + frame_,
                                                  frame_,
                                                  psize,
                                                  ConfirmMs,
                                                  IdleMs,
                                                  BusyMs};
        Put32(blob, 0, layout.ramEnd);
        for (uint32_t i = 0; i < TurboParamCount; ++i)
            Put32(blob, TurboParamsAt + 4 * i, params[i]);
        status_.SetText(Tr("lade Turbo-Lader.."));
        status_.Repaint();
        for (uint32_t s = 0; s < blob.size(); s += BlockLen) {
            const uint32_t n = std::min<uint32_t>(BlockLen, static_cast<uint32_t>(blob.size()) - s);
            if (!CmdWriteMemoryAt(port_, code.origin + s, blob.data() + s, static_cast<int>(n)))
                return Refuse(TTurboFallback::LoadFailed, false);
        }
        bootRate_ = port_.Baud();
        if (!Go(code.origin)) return Refuse(TTurboFallback::LoadFailed, false);
        return true;
    }

    // Go and the loader's hello. Go's last ACK comes just before the jump: lost on the line,
    // it leaves the loader running all the same, so the hello (after the ACK or without it)
    // tells; from the address on, the loader counts as started.
    bool Go(uint32_t origin) {
        DrainInput(port_);
        const uint8_t go[2] = {Code(TCmd::Go), static_cast<uint8_t>(Code(TCmd::Go) ^ 0xFF)};
        port_.WritePB(go, 2);
        if (WaitAck(port_, GoMs) != ACK) return false;
        const uint8_t at[5] = {
            static_cast<uint8_t>(origin >> 24), static_cast<uint8_t>(origin >> 16),
            static_cast<uint8_t>(origin >> 8), static_cast<uint8_t>(origin),
            static_cast<uint8_t>((origin >> 24) ^ (origin >> 16) ^ (origin >> 8) ^ origin)};
        port_.WritePB(at, 5);
        started_ = true;
        std::vector<uint8_t> got = Read(4, HelloMs);
        if (!got.empty() && got[0] == ACK) got.erase(got.begin());
        return got == std::vector<uint8_t>{'K', 'T', 1};
    }

    std::vector<uint8_t> Read(size_t n, uint32_t ms) {
        std::vector<uint8_t> got;
        const uint32_t start = GetTickCount();
        while (got.size() < n) {
            while (got.size() < n && port_.InCount() > 0) got.push_back(port_.ReadB());
            const uint32_t passed = GetTickCount() - start;
            if (got.size() >= n || passed >= ms) break;
            port_.WaitForInput(ms - passed, static_cast<int>(n - got.size()));
        }
        return got;
    }
    bool Hello(uint32_t ms) { return Read(3, ms) == std::vector<uint8_t>{'K', 'T', 1}; }

    TLoaderReply Ask(const std::vector<uint8_t>& frame, uint32_t ms) {
        port_.WritePB(frame.data(), static_cast<uint32_t>(frame.size()));
        TLoaderReply r;
        const std::vector<uint8_t> first = Read(1, ms + WireMs(frame.size()));
        if (first.empty()) return r;
        r.code = first[0];
        if (r.code == ReplyErr) {
            const std::vector<uint8_t> rest = Read(9, AnswerMs);
            if (rest.size() != 9) {
                r.code = 0;
                return r;
            }
            r.err = rest[0];
            r.addr = Get32(&rest[1]);
            r.sr = Get32(&rest[5]);
        }
        return r;
    }
    uint32_t WireMs(size_t bytes) const {
        return static_cast<uint32_t>(port_.WireTimeUs(static_cast<uint32_t>(bytes)) / 1000 + 1);
    }

    // The fastest rate that the adapter takes, the loader accepts and its greeting proves.
    bool AgreeRate() {
        std::vector<uint32_t> rates;
        if (options_.rate)
            rates.push_back(options_.rate);
        else
            rates.assign(std::begin(TurboRates), std::end(TurboRates));
        status_.SetText(Tr("Turbo: Rate.."));
        status_.Repaint();
        for (uint32_t rate : rates) {
            // An adapter that refuses the rate is asked for the next one.
            if (!port_.ChangeBaud(static_cast<int>(rate))) continue;
            port_.ChangeBaud(static_cast<int>(bootRate_));
            if (Ask(WordFrame('B', rate, 0), AnswerMs).code != ReplyAck) continue;
            if (!port_.ChangeBaud(static_cast<int>(rate))) continue;
            DrainInput(port_);
            if (Read(4, GreetingMs) == std::vector<uint8_t>{0xA5, 'T', 'K', 0x5A} &&
                Ask(Frame('P', 0, nullptr, 0), AnswerMs).code == ReplyAck) {
                o_.turbo.rate = rate;
                return true;
            }
            // The loader goes back to the old rate by itself and says hello there.
            port_.ChangeBaud(static_cast<int>(bootRate_));
            DrainInput(port_);
            if (!Hello(ConfirmMs + HelloMs)) break;
        }
        port_.ChangeBaud(static_cast<int>(bootRate_));
        return Refuse(TTurboFallback::NoGreeting, false);
    }

    bool Blank(uint32_t s, uint32_t n) const {
        for (uint32_t i = s; i < s + n; ++i)
            if (ImageBuf[i] != 0xFF) return false;
        return true;
    }

    // One frame per frame_ bytes that hold data, from the image's first offset on (nothing
    // below it is sent); every answer is the state of the frames before, the ping after the
    // last one that of the last. Erasing, the pages or sectors a frame reaches are erased just
    // before it: each erase runs while the next frame arrives.
    bool Frames(uint32_t end, std::string& Result) {
        run_.Enter(TPhase::Program);
        std::vector<uint16_t> units;
        const std::vector<TEraseUnit> layout = EraseUnits(Ini.FlashLen, Ini.PageNum, Ini.PageTyp);
        if (options_.erase && !UsedEraseUnits(units)) units.clear();
        size_t next = 0;  // the next of `units` to erase
        for (uint32_t s = first_; s < end; s += frame_) {
            const uint32_t n = std::min(frame_, end - s);
            if (Blank(s, n)) continue;
            if (Cancelled(status_, s, Result, &o_)) return false;
            for (; next < units.size() && layout[units[next]].offset < s + n; ++next) {
                const TEraseUnit& u = layout[units[next]];
                bool blank = false;
                if (!UnitBlank(u, blank, Result)) return false;
                if (blank) continue;
                status_.SetText(TrF("lösche ${0}", Hex8(u.offset)));
                status_.Repaint();
                if (!Send(WordFrame('E', Ini.Flash + u.offset, units[next]), u.offset, Result))
                    return false;
                erasing_ = true;
                erasedEnd_ = u.offset + u.size;
                ++o_.turbo.erased;
            }
            status_.SetText(TrF("programmiere ${0}", Hex8(s)));
            status_.Repaint();
            // A length the width divides: the image's end is a multiple of 4.
            const std::vector<uint8_t> f = Frame('W', Ini.Flash + s, &ImageBuf[s], n);
            if (!Send(f, s, Result)) return false;
            ++o_.turbo.frames;
            done_ = s + n;
        }
        return Send(Frame('P', 0, nullptr, 0), end, Result);
    }

    bool Send(const std::vector<uint8_t>& f, uint32_t offset, std::string& Result) {
        // The answer after an erase comes when the erase is done.
        const uint32_t ms = erasing_ ? BusyMs + FrameMs : FrameMs;
        erasing_ = false;
        for (int attempt = 0; attempt <= FrameRetries; ++attempt) {
            const TLoaderReply r = Ask(f, ms);
            if (r.code == ReplyAck) return true;
            if (r.code == ReplyNack) continue;
            if (r.code == ReplyErr) return FlashError(r, Result);
            break;
        }
        // Silence, or a frame refused every time: the loader is not in step any more.
        return Lost(offset, Result);
    }

    // The loader no longer answers at `offset`: what was programmed (and erased) so far.
    bool Lost(uint32_t offset, std::string& Result) {
        lost_ = true;
        Result = done_ ? TrF("Fehler: Turbo-Lader antwortet nicht bei ${0}, programmiert bis ${1}",
                             Hex8(offset), Hex8(done_ - 1))
                       : TrF("Fehler: Turbo-Lader antwortet nicht bei ${0}, nichts programmiert",
                             Hex8(offset));
        Result += ErasedText();
        o_.FailAt(TCause::Silent, offset);
        status_.SetText(Result);
        return false;
    }

    // Whether a page or sector holds only 0xFF already (a new chip, or one erased before):
    // its erase is then skipped, and the flash is the same as after it. The loader's CRC of
    // the unit is compared with that of as many 0xFF bytes; the CRC over the image after the
    // last frame checks the result either way.
    bool UnitBlank(const TEraseUnit& u, bool& blank, std::string& Result) {
        // The answer comes when the frames and any erase before are done.
        const uint32_t ms = (erasing_ ? BusyMs : 0) + FrameMs + u.size / 4096;
        erasing_ = false;
        TLoaderReply r;
        uint32_t crc = 0;
        if (!AskCrc(u.offset, u.size, ms, r, crc))
            return r.code == ReplyErr ? FlashError(r, Result) : Lost(u.offset, Result);
        blank = crc == BlankCrc(u.size);
        if (blank) ++o_.turbo.blankUnits;
        return true;
    }

    // The loader's CRC of `len` bytes at `offset`, read from the flash once the frames before
    // are done; false when it reported a flash error (`r`'s code ReplyErr) or gave none.
    bool AskCrc(uint32_t offset, uint32_t len, uint32_t ms, TLoaderReply& r, uint32_t& crc) {
        r = Ask(WordFrame('C', Ini.Flash + offset, len), ms);
        if (r.code != ReplyAck) return false;
        const std::vector<uint8_t> w = Read(4, AnswerMs);
        if (w.size() != 4) {
            r.code = 0;
            return false;
        }
        crc = Get32(w.data());
        return true;
    }

    bool FlashError(const TLoaderReply& r, std::string& Result) {
        const uint32_t offset = r.addr - Ini.Flash;
        switch (r.err) {
            case 1:
            case 2:
                Result = r.err == 2 ? TrF("Fehler: {0} beim Löschen bei ${1}",
                                          ErrorBits(r.sr, family_->f4), Hex8(offset))
                                    : TrF("Fehler: {0} bei ${1}", ErrorBits(r.sr, family_->f4),
                                          Hex8(offset));
                break;
            case 3:
                Result = TrF("Fehler: Turbo: Adresse außerhalb bei ${0}", Hex8(offset));
                break;
            case 4:
                Result = Tr("Fehler: Turbo: Flash nicht entsperrt");
                break;
            case 5:
                Result = TrF("Fehler: Turbo: Flash bleibt beschäftigt bei ${0}", Hex8(offset));
                break;
            default:
                Result = TrF("Fehler: Turbo: liest anders zurück bei ${0}", Hex8(offset));
                break;
        }
        // Write protection: WRPRTERR (F1) and WRPERR (F4) are the same bit.
        const bool wrp = (r.err == 1 || r.err == 2) && (r.sr & (1u << 4));
        o_.FailAt(wrp ? TCause::Protection : TCause::Nack, offset);
        if (wrp) o_.protection = TProtectionKind::Write;
        status_.SetText(Result);
        MessageBeep(MB_ICONWARNING);
        return false;
    }

    // The CRC of exactly the image's range [first_, end) in the flash.
    bool LoaderCrc(uint32_t end, uint32_t& crc, std::string& Result) {
        const uint32_t len = end - first_;
        TLoaderReply r;
        if (AskCrc(first_, len, FrameMs + len / 4096, r, crc)) return true;
        if (r.code == ReplyErr) return FlashError(r, Result);
        lost_ = true;
        Result = TrF("Fehler: Turbo-Lader antwortet nicht bei ${0}, programmiert bis ${1}",
                     Hex8(end - 1), Hex8(end - 1));
        o_.FailAt(TCause::Silent, end - 1);
        status_.SetText(Result);
        return false;
    }

    // How far the loader erased beyond what it programmed.
    std::string ErasedText() const {
        return erasedEnd_ > done_ ? TrF(", gelöscht bis ${0}", Hex8(erasedEnd_ - 1)) : "";
    }

    bool Quit() { return Ask(Frame('Q', 0, nullptr, 0), AnswerMs).code == ReplyAck; }

    // The loader returns into the bootloader at its rate (or, lost, is reset there).
    void BackToBootloader() {
        port_.ChangeBaud(static_cast<int>(bootRate_));
        DrainInput(port_);
        SyncBootloader(port_, IniLines());
    }

    TComPort& port_;
    IStatusBar& status_;
    const TTurboOptions& options_;
    const uint32_t first_;  // the image's first offset (a binary image at an address)
    TPhaseClock& run_;
    TOutcome& o_;
    const TTurboFamily* family_ = nullptr;
    uint32_t frame_ = MaxFrame, bootRate_ = 0, done_ = 0, erasedEnd_ = 0;
    bool synchronised_ = true, lost_ = false, started_ = false, erasing_ = false;
};

}  // namespace

std::string TurboFallbackText(TTurboFallback why) {
    switch (why) {
        case TTurboFallback::UnknownFamily:
            return Tr("Turbo nicht möglich: Chipfamilie ohne Lader");
        case TTurboFallback::ReadProtected:
            return Tr("Turbo nicht möglich: Chip ist lesegeschützt");
        case TTurboFallback::NoCommands:
            return Tr("Turbo nicht möglich: Go oder Write Memory fehlt");
        case TTurboFallback::NoRoom:
            return Tr("Turbo nicht möglich: zu wenig RAM");
        case TTurboFallback::LoadFailed:
            return Tr("Turbo nicht möglich: Lader nicht gestartet");
        case TTurboFallback::NoGreeting:
            return Tr("Turbo nicht möglich: kein Gruß auf schneller Rate");
        case TTurboFallback::None:
            break;
    }
    return {};
}

TTurboRun TurboProgram(TComPort& port, IStatusBar& status, const TTurboOptions& options,
                       std::string& Result, uint32_t& flashCrc, TPhaseClock& run, uint32_t first) {
    TTurbo t(port, status, options, first, run);
    return t.Run(Result, flashCrc);
}
