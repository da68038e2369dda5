#include "cli/CliReport.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

namespace {

// The progress line is redrawn at most this often (ms): often enough to look live, rare
// enough that a fast local run does not spend its time writing to the terminal.
constexpr uint32_t BarRedrawMs = 100;
// A batch's worker reports its progress at most this often (ms); the batch redraws its table
// less often still.
constexpr uint32_t ProgressLineMs = 100;

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}
bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}
bool Contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}
bool SamePhase(const char* a, const char* b) {
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

// The sequences' own texts and the phase each belongs to. A text with a prefix marked
// `block` names one block or page; all others mark the start of a phase.
struct TKnownText {
    const char* text;
    bool prefix;  // `text` is a prefix, else the whole text
    TTextKind kind;
};
const TKnownText KnownTexts[] = {
    {"lese Hexdatei..", false, {"load", false}},
    {"Hexdatei gelesen,", false, {"load", false}},
    {"verbinde..", false, {"connect", false}},
    {"warte..", false, {"connect", false}},
    {"Lese Commands", false, {"erase", false}},
    {"Disable ReadProtect", false, {"erase", false}},
    {"Disable WriteProtect", false, {"erase", false}},
    {"Lösche", false, {"erase", false}},
    {"Lösche Page ", true, {"erase", true}},
    {"programmiere..", false, {"program", false}},
    {"programmiere $", true, {"program", true}},
    {"vergleiche $", true, {"verify", true}},
    {"Bootlader ok.", false, {"blank", false}},
    {"teste $", true, {"blank", true}},
    {"lese $", true, {"read", true}},
    {"starte Applikation..", false, {"go", false}},
};

// Explanations of failure texts, tried in order; the first whose every part the text holds
// wins.
struct TExplanation {
    const char* part;
    const char* part2;  // nullptr: only `part`
    const char* text;
};
const char* const NoSync =
    "the chip did not answer the sync byte: check the BOOT0/reset wiring (--reset, --boot), "
    "TX/RX and the baud rate";
const TExplanation Explanations[] = {
    {"Adapter getrennt", nullptr,
     "the serial port went away while the command ran (adapter unplugged, or its driver "
     "failed): plug it in again and repeat the command"},
    {"abgebrochen, der Chip löscht noch", nullptr,
     "cancelled while the chip was erasing: it ignores the next connection until the erase "
     "is over (up to 40 s), or reset it"},
    {"abgebrochen", nullptr, "cancelled: the chip stays in its bootloader"},
    {"keine Verbindung", nullptr, NoSync},
    {"Bootlader reagiert nicht", nullptr, NoSync},
    {"keine Antwort vom Bootlader", nullptr, "the bootloader did not answer the Get command"},
    {"NAK bei $", nullptr,
     "the bootloader refused a block (NACK): is that flash erased and not write-protected?"},
    {"nicht angenommen", nullptr,
     "the bootloader refused the address: does the image fit the chip's flash (--chip, "
     "--flash)?"},
    {"Fehler: ", "Timeout", "the chip stopped answering while programming: check the wiring"},
    {"Fehler: ", "Schreibkommando",
     "the bootloader refused the write command: the chip may be read-protected (erase with "
     "--erase-mode unprotect-all)"},
    {" ist: ", " soll: ",
     "the flash differs from the image at that offset: erase before programming (auto does)"},
    {"Fehler bei $", nullptr,
     "reading the flash back failed at that offset: check the wiring; a read-protected chip "
     "refuses reads"},
    {"Chip nicht leer", nullptr, "the flash is not blank: erase it first"},
    {"nichts zu ", nullptr, "the image holds only 0xFF bytes: there is nothing to write"},
    {"Go-Kommando", nullptr,
     "the bootloader did not take the Go command: the chip may be read-protected"},
    {"Readout Unprotect", nullptr, "the chip refused to remove its read protection"},
    {"Write Unprotect", nullptr, "the chip refused to remove its write protection"},
    {"Löschen", nullptr, "the erase failed or timed out"},
    {"EraseMemory", nullptr, "the bootloader refused the erase command"},
    {"ExtErase", nullptr, "the bootloader refused the erase command"},
    {"keine Datei", nullptr, "the image file does not exist"},
    {"falsche Datei-Endung", nullptr,
     "unknown image file extension: use .hex .ihex .ihx .s19 .s28 .s37 .srec .mot .s .bin, or "
     "--format"},
    {"ausserhalb", nullptr,
     "image data outside the flash: addresses must be offsets below 0x200000 or chip addresses "
     "from the flash start (--flash, --chip)"},
    {"zu groß für diesen Chip", nullptr,
     "the binary is larger than the chip's flash (--chip, --flash-len)"},
    {"Datei ist zu groß", nullptr, "the binary is larger than 2 MiB"},
    {"Lesefehler", nullptr, "the image file could not be read to its end"},
    {"Zeile", nullptr, "the image file is malformed at the line named"},
    {"Hex Zeichen", nullptr, "the image file holds a character that is not a hex digit"},
    {"Dateeiende", nullptr, "the Intel HEX file has no end record: is it cut short?"},
    {"Timeout, gelesen", nullptr, "the chip stopped answering while the flash was read"},
    {"NAK auf ", nullptr, "the bootloader refused the read: the chip may be read-protected"},
};

}  // namespace

TTextKind ClassifyText(const std::string& text) {
    // EraseChip appends " verbinde" to whatever the panel showed.
    if (EndsWith(text, " verbinde")) return {"connect", false};
    for (const TKnownText& k : KnownTexts)
        if (k.prefix ? StartsWith(text, k.text) : text == k.text) return k.kind;
    return {};
}

std::string ExplainFailure(const std::string& text) {
    for (const TExplanation& e : Explanations)
        if (Contains(text, e.part) && (!e.part2 || Contains(text, e.part2))) return e.text;
    return {};
}

TConsoleStatus::TConsoleStatus(TOutputMode mode, bool progressLine, std::ostream& out)
    : mode_(mode), bar_(progressLine && mode != TOutputMode::Quiet), out_(out) {
    InstallBusyListener(this);
}

TConsoleStatus::TConsoleStatus(TOutputMode mode, std::ostream& out)
    : TConsoleStatus(mode, isatty(STDERR_FILENO) == 1, out) {}

TConsoleStatus::TConsoleStatus(TOutputMode mode) : TConsoleStatus(mode, std::cout) {}

TConsoleStatus::~TConsoleStatus() {
    InstallBusyListener(nullptr);
    EndBar();
}

void TConsoleStatus::EnterPhase(const char* phase) {
    const uint32_t now = GetTickCount();
    if (phase_) {
        const uint32_t spent = now - phaseStart_;
        bool found = false;
        for (auto& p : phases_)
            if (p.first == phase_) {
                p.second += spent;
                found = true;
            }
        if (!found) phases_.emplace_back(phase_, spent);
    }
    phase_ = phase;
    phaseStart_ = now;
    if (progressLines_ && phase) {
        std::fprintf(stderr, "@phase %s\n", phase);
        lastLine_ = now - ProgressLineMs;
    }
}

void TConsoleStatus::SetText(const std::string& text) {
    text_ = text;
    const TTextKind kind = ClassifyText(text);
    if (!SamePhase(kind.phase, phase_)) EnterPhase(kind.phase);
    if (kind.block) {
        blockText_ = text;
        if (mode_ != TOutputMode::Verbose) return;
    }
    if (mode_ == TOutputMode::Quiet || mode_ == TOutputMode::Json) return;
    if (text.empty() || text == printed_) return;
    Print(text);
}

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

void TConsoleStatus::DrawBar(bool final) {
    if (!barStarted_) return;
    const double secs = (GetTickCount() - barStart_) / 1000.0;
    const bool pages = SamePhase(phase_, "erase");
    char figures[160];
    if (pages) {
        std::snprintf(figures, sizeof figures, "%u/%u pages  %3u%%", done_, total_,
                      static_cast<unsigned>(uint64_t{done_} * 100 / total_));
    } else {
        const double rate = secs > 0 ? done_ / secs : 0;
        std::snprintf(figures, sizeof figures, "%u/%u bytes  %3u%%  %.1f KiB/s", done_, total_,
                      static_cast<unsigned>(uint64_t{done_} * 100 / total_), rate / 1024.0);
    }
    char time[64];
    if (busySeconds_ > 0 && !final) {
        std::snprintf(time, sizeof time, "chip busy %u s", busySeconds_);
    } else if (final) {
        std::snprintf(time, sizeof time, "%.1f s", secs);
    } else {
        const double rate = secs > 0 ? done_ / secs : 0;
        time[0] = '\0';
        if (rate > 0) std::snprintf(time, sizeof time, "%.0f s left", (total_ - done_) / rate);
    }
    std::fprintf(stderr, "\r\033[K%s  %s  %s", blockText_.c_str(), figures, time);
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
    busySeconds_ = elapsedMs / 1000;
    if (busySeconds_ == 0) return;
    if (barStarted_) {
        DrawBar(false);
        return;
    }
    std::fprintf(stderr, "\r\033[K%s  chip busy %u s", text_.c_str(), busySeconds_);
    std::fflush(stderr);
    barShown_ = true;
}

void TConsoleStatus::EraseCancelWait(uint32_t leftMs) {
    if (bar_) std::fputs("\r\033[K", stderr);  // the progress line comes back at its next tick
    std::fprintf(stderr,
                 "kolibra-cli: waiting up to %u s for the chip to finish erasing; press Ctrl+C "
                 "again to leave it busy\n",
                 (leftMs + 999) / 1000);
    std::fflush(stderr);
}

void TConsoleStatus::BusyDone() {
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

void TConsoleStatus::Finish(bool ok) {
    EndBar();
    EnterPhase(nullptr);
    if (mode_ == TOutputMode::Quiet)
        out_ << text_ << std::endl;
    else if (mode_ != TOutputMode::Json && !text_.empty() && text_ != printed_)
        Print(text_);
    if (!ok) {
        const std::string why = ExplainFailure(text_);
        if (!why.empty()) std::cerr << "kolibra-cli: " << why << "\n";
    }
}

namespace {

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

std::string JsonReport(const TRunReport& r) {
    using nlohmann::ordered_json;
    ordered_json j;
    j["command"] = r.command;
    j["ok"] = r.ok;
    j["exit_status"] = r.exitStatus;
    j["text"] = r.text;
    j["explanation"] = r.explanation.empty() ? ordered_json() : ordered_json(r.explanation);
    j["port"] = r.port;
    j["baud"] = r.baud;
    j["chip"] = r.chip;
    j["flash"] = r.flash;
    if (r.hasImage) {
        ordered_json image;
        image["path"] = r.imagePath;
        image["format"] = r.imageFormat;
        image["bytes"] = r.imageBytes;
        if (r.imageUsed)
            image["used"] = {{"first", r.usedFirst}, {"last", r.usedLast}};
        else
            image["used"] = nullptr;
        j["image"] = image;
    } else {
        j["image"] = nullptr;
    }
    if (!r.output.empty()) j["output"] = r.output;
    ordered_json phases = ordered_json::object();
    for (const auto& p : r.phases) phases[p.first] = p.second;
    j["phases_ms"] = phases;
    j["bytes_sent"] = r.traffic.sent;
    j["bytes_received"] = r.traffic.received;
    // Texts are UTF-8 already; a stray byte is replaced rather than ending the program.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
