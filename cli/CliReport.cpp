/*
 * Shows a running command's state to the user and turns its result into text or JSON.
 * TConsoleStatus registers itself as the busy and phase listener, writes status lines to its
 * output stream and keeps one redrawn progress line on stderr; Finish closes that line and prints
 * the result. A wrapper around a port backend counts the bytes that pass through it. JsonReport
 * builds a single JSON object from a finished run and records that it was called, which
 * JsonReportMade reports.
 */
#include "cli/CliReport.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "port/Lang.h"

namespace {

// The progress line is redrawn at most this often (ms): often enough to look live, rare
// enough that a fast local run does not spend its time writing to the terminal.
constexpr uint32_t BarRedrawMs = 100;
// A batch's worker reports its progress at most this often (ms); the batch redraws its table
// less often still.
constexpr uint32_t ProgressLineMs = 100;

// Phase codes may be null, meaning no code. Two nulls are equal, one null differs from any code,
// and otherwise the characters decide, since equal codes need not share an address.
bool SamePhase(const char* a, const char* b) {
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

}  // namespace

TConsoleStatus::TConsoleStatus(TOutputMode mode, bool progressLine, std::ostream& out)
    : mode_(mode), bar_(progressLine && mode != TOutputMode::Quiet), out_(out) {
    // The listeners keep a pointer to this object, so the destructor has to unregister it.
    InstallBusyListener(this);
    InstallPhaseListener(this);
}

TConsoleStatus::TConsoleStatus(TOutputMode mode, std::ostream& out)
    : TConsoleStatus(mode, isatty(STDERR_FILENO) == 1, out) {}

TConsoleStatus::TConsoleStatus(TOutputMode mode) : TConsoleStatus(mode, std::cout) {}

TConsoleStatus::~TConsoleStatus() {
    // Unregistering comes first, so that no notification arrives after the line has been closed.
    InstallPhaseListener(nullptr);
    InstallBusyListener(nullptr);
    EndBar();
}

void TConsoleStatus::PhaseChanged(TPhase phase) {
    const char* code = PhaseCode(phase);
    if (SamePhase(code, phase_)) return;
    phase_ = code;
    if (progressLines_ && code) {
        std::fprintf(stderr, "@phase %s\n", code);
        // Setting the time back by one interval makes the first Progress call of the new phase
        // report at once instead of being held back by the last report of the old one.
        lastLine_ = GetTickCount() - ProgressLineMs;
    }
}

void TConsoleStatus::SetText(const std::string& text) {
    // Kept even in the modes that print nothing here, because Finish prints the last text in Quiet
    // mode and Busy shows it on its line.
    text_ = text;
    if (mode_ == TOutputMode::Quiet || mode_ == TOutputMode::Json) return;
    if (text.empty() || text == printed_) return;
    Print(text);
}

// A block's text shows on the progress line; as a line of its own only with --verbose.
void TConsoleStatus::SetBlockText(const std::string& text) {
    text_ = text;
    blockText_ = text;
    if (mode_ != TOutputMode::Verbose) return;
    if (text.empty() || text == printed_) return;
    Print(text);
}

// The output stream and stderr usually share one terminal row, so the progress line is erased and
// flushed before the text goes out. std::endl then flushes the text before the bar is drawn
// beneath it.
void TConsoleStatus::Print(const std::string& line) {
    // The line goes above the progress line, which is drawn again below it.
    const bool redraw = barShown_;
    if (barShown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        barShown_ = false;
    }
    out_ << line << std::endl;
    printed_ = line;
    if (redraw) DrawBar(false);
}

// Serves two independent outputs, the @progress lines and the drawn bar, each with its own time
// limit. The last step (done == total) ignores the limit, so the final figures are not lost. A
// total of 0 is ignored by both, which also keeps DrawBar from dividing by zero.
void TConsoleStatus::Progress(uint32_t done, uint32_t total) {
    if (progressLines_ && total > 0) {
        const uint32_t now = GetTickCount();
        if (now - lastLine_ >= ProgressLineMs || done == total) {
            lastLine_ = now;
            std::fprintf(stderr, "@progress %u %u\n", done, total);
        }
    }
    if (!bar_ || total == 0) return;
    const uint32_t now = GetTickCount();
    // The first call after EndBar starts the clock for rate and duration; setting lastDraw_ back
    // makes the bar appear immediately.
    if (!barStarted_) {
        barStarted_ = true;
        barStart_ = now;
        lastDraw_ = now - BarRedrawMs;
    }
    done_ = done;
    total_ = total;
    if (now - lastDraw_ >= BarRedrawMs || done == total) {
        lastDraw_ = now;
        DrawBar(false);
    }
}

// Draws from the stored figures, so Print, Busy and BusyDone can refresh the line without new
// ones. With final set, it shows the time taken, ends the row with a newline and leaves no bar to
// erase.
void TConsoleStatus::DrawBar(bool final) {
    if (!barStarted_) return;
    const double secs = (GetTickCount() - barStart_) / 1000.0;
    const bool pages = SamePhase(phase_, "erase");
    // The product needs 64 bits: 50,000,000 bytes times 100 is already above the 32-bit range. The
    // division truncates, so 3 of 8 gives 37, and 100 appears only when the work is complete.
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3u",
                  static_cast<unsigned>(uint64_t{done_} * 100 / total_));
    std::string figures;
    if (pages) {
        figures = TrF("{0}/{1} pages  {2}%", done_, total_, percent);
    } else {
        // The average since the bar started: 65536 bytes after 4 s are 16384 bytes/s, shown as
        // 16.0 KiB/s. With a total of 262144 the remaining 196608 bytes give "12 s left" below. At
        // zero seconds the rate is 0 and no estimate is shown.
        const double rate = secs > 0 ? done_ / secs : 0;
        char kib[32];
        std::snprintf(kib, sizeof kib, "%.1f", rate / 1024.0);
        figures = TrF("{0}/{1} bytes  {2}%  {3} KiB/s", done_, total_, percent, kib);
    }
    std::string time;
    // A busy chip makes no progress to estimate from, so the waiting time takes the place of the
    // time left.
    if (busySeconds_ > 0 && !final) {
        time = TrF("chip busy {0} s", busySeconds_);
    } else if (final) {
        char t[32];
        std::snprintf(t, sizeof t, "%.1f s", secs);
        time = t;
    } else {
        const double rate = secs > 0 ? done_ / secs : 0;
        if (rate > 0) {
            char t[32];
            std::snprintf(t, sizeof t, "%.0f", (total_ - done_) / rate);
            time = TrF("{0} s left", t);
        }
    }
    std::fprintf(stderr, "\r\033[K%s  %s  %s", blockText_.c_str(), figures.c_str(), time.c_str());
    if (final) std::fputs("\n", stderr);
    std::fflush(stderr);
    barShown_ = !final;
}

void TConsoleStatus::ProgressDone() {
    EndBar();
}

// A long erase: the seconds go on the progress line, after the figures when it shows some,
// else after the current text ("Lösche  chip busy 12 s"). A batch's worker has no line.
void TConsoleStatus::Busy(uint32_t elapsedMs) {
    if (!bar_ || progressLines_) return;
    // Whole seconds, rounded down: 999 ms gives 0 and draws nothing, 1500 ms gives 1.
    busySeconds_ = elapsedMs / 1000;
    if (busySeconds_ == 0) return;
    if (barStarted_) {
        DrawBar(false);
        return;
    }
    std::fprintf(stderr, "\r\033[K%s  %s", text_.c_str(),
                 TrF("chip busy {0} s", busySeconds_).c_str());
    std::fflush(stderr);
    // Shown but not started: this pair of flags tells BusyDone and EndBar to erase the line
    // instead of drawing final figures.
    barShown_ = true;
}

void TConsoleStatus::EraseCancelWait(uint32_t leftMs) {
    if (bar_) std::fputs("\r\033[K", stderr);  // the progress line comes back at its next tick
    // Written with or without a progress line. The seconds are rounded up, so 1 ms reads as 1 s
    // and 2001 ms as 3 s.
    std::fprintf(stderr, "kolibra-cli: %s\n",
                 TrF("waiting up to {0} s for the chip to finish erasing; press Ctrl+C again to "
                     "leave it busy",
                     (leftMs + 999) / 1000)
                     .c_str());

    std::fflush(stderr);
}

void TConsoleStatus::BusyDone() {
    // Zero means that no busy time is on display, so there is nothing to take back.
    if (busySeconds_ == 0) return;
    busySeconds_ = 0;
    if (barStarted_) {
        DrawBar(false);
    } else if (barShown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        barShown_ = false;
    }
}

// The progress line stays on the screen with its last figures and the time taken; the
// phase's result follows on the next line.
void TConsoleStatus::EndBar() {
    // Cleared first, so a later drawing does not bring back an old busy time. Both bar flags end
    // up false, which makes a second call harmless, such as the destructor's after Finish.
    busySeconds_ = 0;
    if (barStarted_ && bar_) {
        DrawBar(true);
    } else if (barShown_) {  // a busy line without figures goes
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    barShown_ = false;
    barStarted_ = false;
}

void TConsoleStatus::Finish(const TOutcome& o, const std::string& explanation) {
    // The bar is closed before the phase changes, because its last drawing still reads phase_ to
    // choose between pages and bytes.
    EndBar();
    PhaseChanged(TPhase::None);
    // Quiet mode held back every earlier text, so the last one is printed here even if empty. The
    // other text modes print it only if it is not the line printed last. Failures go to stderr in
    // all modes, JSON included.
    if (mode_ == TOutputMode::Quiet)
        out_ << text_ << std::endl;
    else if (mode_ != TOutputMode::Json && !text_.empty() && text_ != printed_)
        Print(text_);
    if (!o.Ok()) {
        const std::string why = explanation.empty() ? ExplainOutcome(o) : explanation;
        if (!why.empty()) std::cerr << "kolibra-cli: " << why << "\n";
    }
}

namespace {

// Owns the wrapped backend and forwards every call to it; only Read and Write add to the totals.
// The TTraffic object is held by reference and must outlive the backend. Nothing here resets it,
// so the counts continue across Close and a new Open.
class TCountingBackend : public IPortBackend {
  public:
    TCountingBackend(std::unique_ptr<IPortBackend> inner, TTraffic& traffic)
        : inner_(std::move(inner)), traffic_(traffic) {}
    bool Open(const std::string& device) override { return inner_->Open(device); }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    bool ApplyLine(const TLineSettings& line) override { return inner_->ApplyLine(line); }
    int QueuedInput() override { return inner_->QueuedInput(); }
    int Read(uint8_t* buf, int max) override {
        const int n = inner_->Read(buf, max);
        // A negative result would become a huge unsigned number, so only positive ones are added.
        // Write does likewise, and counts what was accepted: 100 of 256 bytes add 100.
        if (n > 0) traffic_.received += static_cast<uint64_t>(n);
        return n;
    }
    int Write(const uint8_t* data, int len) override {
        const int n = inner_->Write(data, len);
        if (n > 0) traffic_.sent += static_cast<uint64_t>(n);
        return n;
    }
    void Purge() override { inner_->Purge(); }
    bool SetDTR(bool on) override { return inner_->SetDTR(on); }
    bool SetRTS(bool on) override { return inner_->SetRTS(on); }
    bool WaitReadable(uint32_t timeout_ms) override { return inner_->WaitReadable(timeout_ms); }
    bool WaitQueued(int wanted, uint32_t timeout_ms) override {
        return inner_->WaitQueued(wanted, timeout_ms);
    }
    bool Gone() const override { return inner_->Gone(); }
    TPortError LastError() const override { return inner_->LastError(); }

  private:
    std::unique_ptr<IPortBackend> inner_;
    TTraffic& traffic_;
};

}  // namespace

std::unique_ptr<IPortBackend> MakeCountingBackend(std::unique_ptr<IPortBackend> inner,
                                                  TTraffic& traffic) {
    return std::make_unique<TCountingBackend>(std::move(inner), traffic);
}

namespace {

// A default-constructed JSON value is null, which keeps an absent address distinct from address 0.
nlohmann::ordered_json Hex32OrNull(bool has, uint32_t v) {
    return has ? nlohmann::ordered_json(v) : nlohmann::ordered_json();
}

}  // namespace

namespace {
bool gJsonReportMade = false;
}  // namespace

bool JsonReportMade() {
    return gJsonReportMade;
}

std::string JsonReport(const TRunReport& r) {
    // Set before the report is built and not cleared again here.
    gJsonReportMade = true;
    using nlohmann::ordered_json;
    const TOutcome& o = r.outcome;
    ordered_json j;
    j["command"] = r.command;
    j["ok"] = r.ok;
    j["exit_status"] = r.exitStatus;
    // A failed run whose outcome was never filled in still holds Ok and None. These are reported
    // as Failed and Usage, so that "ok": false does not appear beside a status or cause that
    // denies it.
    j["status"] = r.ok ? "ok" : StatusCode(o.status == TStatus::Ok ? TStatus::Failed : o.status);
    j["cause"] = r.ok ? "none" : CauseCode(o.cause == TCause::None ? TCause::Usage : o.cause);
    // PhaseCode may return null, and a JSON string cannot be built from a null pointer, so the
    // code is tested first. The fallback codes further down are handled the same way.
    j["phase"] = PhaseCode(o.phase) ? ordered_json(PhaseCode(o.phase)) : ordered_json();
    // A stop: whether the work was done before it took effect (an erase: the chip is erased).
    if (!r.ok && o.status == TStatus::Cancelled) j["completed"] = o.completed;
    j["text"] = o.text;
    j["explanation"] = r.explanation.empty() ? ordered_json() : ordered_json(r.explanation);
    // Offsets count from the flash start; the chip address is flash + address.
    j["address"] = Hex32OrNull(o.hasAddress, o.address);
    j["expected"] = o.hasBytes ? ordered_json(o.expected) : ordered_json();
    j["actual"] = o.hasBytes ? ordered_json(o.actual) : ordered_json();
    j["bytes_done"] = o.bytesDone;
    j["port"] = r.port;
    j["adapter"] = r.adapter.empty() ? ordered_json() : ordered_json(r.adapter);
    j["baud"] = r.baud;
    j["chip"] = r.chip;
    j["pid"] = r.hasPid ? ordered_json(r.pid) : ordered_json();
    j["flash"] = r.flash;
    j["flash_len"] = r.flashLen;
    // The image key is present in either case, null without an image. The two checksums depend on
    // imageSha256 alone: without it, both are left out.
    if (r.hasImage) {
        ordered_json image;
        image["path"] = r.imagePath;
        image["format"] = r.imageFormat;
        image["bytes"] = r.imageBytes;
        if (!r.imageSha256.empty()) {
            image["sha256"] = r.imageSha256;
            image["crc32"] = r.imageCrc32;
        }
        if (r.imageUsed)
            image["used"] = {{"first", r.usedFirst}, {"last", r.usedLast}};
        else
            image["used"] = nullptr;
        j["image"] = image;
    } else {
        j["image"] = nullptr;
    }
    // From here on, several keys are left out when they do not apply, instead of being null as
    // above, so a reader has to test for their presence.
    if (!r.output.empty()) j["output"] = r.output;
    if (!r.uniqueId.empty()) j["unique_id"] = r.uniqueId;
    if (r.identify) {
        j["product_id"] = r.productId;
        j["lines"] = r.lines;
        j["summary"] = r.summary;
        j["bootloader_version"] = r.bootloaderVersion.empty() ? nlohmann::json(nullptr)
                                                              : nlohmann::json(r.bootloaderVersion);
        j["flash_size_k"] =
            r.flashSizeK == 0 ? nlohmann::json(nullptr) : nlohmann::json(r.flashSizeK);
    }
    if (o.protection != TProtectionKind::None) j["blocked_by"] = ProtectionCode(o.protection);
    if (r.protection) {
        const TProtectionState& s = r.protectionState;
        j["family"] = s.family;
        j["rdp"] = s.rdp;
        if (s.readable) {
            j["wrp"] = s.wrp;
            ordered_json ranges = ordered_json::array();
            // Looks up the address range of each protected group, in the order of wrp. If wrp is
            // 2, 5 and groups describes only 2, one range is added and 5 appears in "wrp" alone.
            for (int n : s.wrp)
                for (const TWrpGroup& g : s.groups)
                    if (g.number == n)
                        ranges.push_back({{"group", n}, {"first", g.first}, {"last", g.last}});
            j["wrp_ranges"] = ranges;
            j["groups"] = s.groups.size();
            ordered_json user = ordered_json::object();
            for (const TUserBit& u : s.user) user[u.name] = u.value;
            j["user"] = user;
            std::string raw;
            for (uint8_t b : s.raw) {
                char hex[3];
                // Two digits and the terminator fill the buffer exactly; bytes A5 and 0F become
                // "A50F".
                std::snprintf(hex, sizeof hex, "%02X", b);
                raw += hex;
            }
            j["raw"] = raw;
        } else {
            // Read protection: the option bytes cannot be read.
            for (const char* k : {"wrp", "wrp_ranges", "groups", "user", "raw"}) j[k] = nullptr;
        }
    }
    ordered_json phases = ordered_json::object();
    // The code serves as the key, so each phase listed must have one; a repeated phase would keep
    // its last time.
    for (const auto& p : o.phaseMs) phases[PhaseCode(p.first)] = p.second;
    j["phases_ms"] = phases;
    if (o.verifiedBy != TVerifyWay::None) {
        const char* fallback = CrcFallbackCode(o.crcFallback);
        j["verify"] = {{"method", VerifyWayCode(o.verifiedBy)},
                       {"fallback", fallback ? ordered_json(fallback) : ordered_json()}};
    }
    // Present whenever turbo was asked for, even if it was not used; the rate is then null and the
    // fallback code, if there is one, gives the reason.
    if (o.turbo.asked) {
        const char* fallback = TurboFallbackCode(o.turbo.fallback);
        j["turbo"] = {{"rate", o.turbo.used ? ordered_json(o.turbo.rate) : ordered_json()},
                      {"frames", o.turbo.frames},
                      {"fallback", fallback ? ordered_json(fallback) : ordered_json()},
                      {"ms",
                       {{"upload", o.turbo.uploadMs},
                        {"rate", o.turbo.rateMs},
                        {"frames", o.turbo.framesMs},
                        {"crc", o.turbo.crcMs}}}};
    }
    j["bytes_sent"] = r.traffic.sent;
    j["bytes_received"] = r.traffic.received;
    // Texts are UTF-8 already; a stray byte is replaced rather than ending the program.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
