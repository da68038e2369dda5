// The same command on several boards at once. Every board gets its own kolibra-cli worker
// process (this program, started again with one --port and --json), so the settings, the
// image buffer and the port of one board are never shared with another; the batch only reads
// the workers' progress lines and JSON reports and shows one verdict per board.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Gang.h"
#include "cli/GangRunner.h"
#include "files/Inifile.h"
#include "port/Lang.h"
#include "port/PortNames.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Least time between two redraws of the live table: often enough to watch, rarely enough that
// eight boards cost the terminal nothing.
constexpr uint32_t TableRedrawMs = 200;

// Least widths of columns whose texts are short: the final lines' port (a port given by its
// number), the live table's phase (the longest phase code with room) and done ("100 %").
constexpr size_t MinPortWidth = 4;
constexpr size_t MinPhaseWidth = 10;
constexpr size_t MinDoneWidth = 5;

// Exit status of a batch that was stopped by the user, as a shell reports SIGINT.
constexpr int ExitStopped = 130;

std::vector<std::string> gCommandLine;

// Options of the batch itself, which the workers do not get; true: the option takes a value.
const std::pair<const char*, bool> kBatchOptions[] = {
    {"--port", true},
    {"--json", false},
    {"--quiet", false},
    {"--verbose", false},
    {"--progress-lines", false},
    // A station's shift count is the station's, not each port's.
    {"--count", true},
};

// Options before the command's name that take a value: the value is no command's name.
const char* const kGlobalOptionsWithValue[] = {"--lang"};

}  // namespace

// The worker's command line: this program, the user's command line without the batch's
// options, and one port and `extra` right after the command's name.
std::vector<std::string> WorkerCommandLine(const std::string& port,
                                           const std::vector<std::string>& extra) {
    std::vector<std::string> args = {OwnProgramPath()};
    bool commandSeen = false;
    for (size_t i = 1; i < gCommandLine.size(); ++i) {
        const std::string& a = gCommandLine[i];
        bool skip = false;
        for (const auto& [name, takesValue] : kBatchOptions) {
            const std::string n = name;
            if (a == n) {
                skip = true;
                if (takesValue) ++i;
            } else if (takesValue && a.compare(0, n.size() + 1, n + "=") == 0) {
                skip = true;
            }
        }
        if (skip) continue;
        args.push_back(a);
        if (!commandSeen && i + 1 < gCommandLine.size() &&
            std::find(std::begin(kGlobalOptionsWithValue), std::end(kGlobalOptionsWithValue), a) !=
                std::end(kGlobalOptionsWithValue)) {
            args.push_back(gCommandLine[++i]);
            continue;
        }
        if (!commandSeen && !a.empty() && a[0] != '-') {
            commandSeen = true;
            args.insert(args.end(), {"--port", port});
            args.insert(args.end(), extra.begin(), extra.end());
        }
    }
    return args;
}

namespace {

std::vector<std::string> WorkerArgs(const std::string& port) {
    return WorkerCommandLine(port, {"--json", "--progress-lines"});
}

std::string DeviceOf(const std::string& port) {
    const bool number = !port.empty() && std::all_of(port.begin(), port.end(), ::isdigit);
    return number ? PortDeviceName(std::atoi(port.c_str())) : port;
}

std::string Canonical(const std::string& device) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(device, ec);
    return ec ? device : p.string();
}

// The boards in the order of --port.
std::vector<TBoard> Boards(const TCliOptions& o) {
    std::vector<TBoard> boards;
    std::vector<std::string> seen;
    for (const std::string& port : o.ports) {
        TBoard b;
        b.port = port;
        b.device = DeviceOf(port);
        const std::string canon = Canonical(b.device);
        if (std::find(seen.begin(), seen.end(), canon) != seen.end())
            throw TUsageError(TrF("--port {0}: the same device is given twice ({1})", port, canon));
        seen.push_back(canon);
        b.adapter = AdapterOf(b.device);
        b.argv = WorkerArgs(port);
        boards.push_back(std::move(b));
    }
    return boards;
}

// The image is read once, here, before any board is touched: a file that does not load
// stops the batch, and so does an image with nothing to program, which would only erase
// every chip and then fail.
bool CheckImage(const std::string& command, const TCliOptions& o, const std::string& image,
                std::string& why) {
    if (image.empty()) return true;
    ApplySettings(o);
    CheckImageFormat(image, o);
    std::string msg;
    const TImageFormat format = ImageFormatOption(o);
    const TLoadOptions load{o.srecWithoutEnd};
    const bool loaded = format == TImageFormat::Unknown ? LoadImageFile(image, msg, load)
                                                        : LoadImageFileAs(image, format, msg, load);
    if (!loaded) {
        why = image + ": " + msg;
        return false;
    }
    if (command != "verify" &&
        std::all_of(ImageBuf, ImageBuf + BufSize, [](uint8_t b) { return b == 0xFF; })) {
        why = TrF("{0}: nothing to program, the image holds only 0xFF", image);
        return false;
    }
    return true;
}

// What a board's worker reported, or what is known without a report.
struct TVerdict {
    bool ok = false;
    // Stopped by the user's request (Ctrl+C, SIGTERM): no failure of the board.
    bool stopped = false;
    std::string chip;
    std::string text;
    ordered_json report;  // the worker's object, empty without one
};

std::string SignalName(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
#if defined(SIGKILL)  // Windows' C library has no SIGKILL
        case SIGKILL:
            return "SIGKILL";
#endif
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        default:
            return TrF("signal {0}", sig);
    }
}

TVerdict Judge(const TBoard& b) {
    TVerdict v;
    // The report is the last line of the worker's stdout that is a JSON object.
    size_t end = b.out.size();
    while (end > 0) {
        size_t start = b.out.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        const std::string line = b.out.substr(start, end - start);
        if (!line.empty() && line[0] == '{') {
            v.report = ordered_json::parse(line, nullptr, false);
            if (v.report.is_discarded() || !v.report.is_object()) v.report = ordered_json();
            break;
        }
        end = start == 0 ? 0 : start - 1;
    }
    const bool hasReport = v.report.is_object();
    if (hasReport) {
        v.text = v.report.value("text", std::string());
        v.chip = v.report.value("chip", std::string());
        const std::string id = v.report.value("product_id", std::string());
        if (!id.empty()) v.chip = v.chip.empty() ? id : id + " " + v.chip;
        // A board counts as programmed only when its worker says so twice: in its report and
        // in its exit status.
        v.ok = v.report.value("ok", false) && b.exitStatus == 0;
        v.stopped = !v.ok && v.report.value("status", std::string()) == "cancelled";
    }
    std::string why;
    if (!b.startError.empty())
        why = b.startError;
    else if (b.termSignal != 0)
        why = TrF("worker ended by {0}", SignalName(b.termSignal));
    else if (!hasReport)
        why = TrF("worker ended without a report (exit status {0})", b.exitStatus);
    if (!why.empty()) {
        // A worker that the stop request ended before it could report was stopped too.
        v.stopped = CancelRequested() && (b.termSignal == SIGINT || b.termSignal == SIGTERM ||
                                          b.exitStatus == ExitStopped);
        // The phase is the worker's phase code, as the JSON names it.
        if (!b.phase.empty()) {
            why = b.total > 0 ? TrF("{0} during {1} at {2} %", why, b.phase,
                                    uint64_t{b.done} * 100 / b.total)
                              : TrF("{0} during {1}", why, b.phase);
        }
        if (!b.messages.empty()) why += ": " + b.messages.back();
        v.text = v.text.empty() ? why : v.text + " (" + why + ")";
        v.ok = false;
    }
    return v;
}

// Characters of a UTF-8 text as the terminal shows them (one column each).
size_t Columns(const std::string& s) {
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// `s` and blanks to `width` columns.
std::string Pad(const std::string& s, size_t width) {
    const size_t n = Columns(s);
    return n >= width ? s : s + std::string(width - n, ' ');
}

// Blanks, then `s`, to `width` columns.
std::string PadLeft(const std::string& s, size_t width) {
    const size_t n = Columns(s);
    return n >= width ? s : std::string(width - n, ' ') + s;
}

// A finished board's state as its line and the table show it.
const char* EndWord(bool ok, bool stopped) {
    return ok        ? TrC("board state", "ok")
           : stopped ? TrC("board state", "STOPPED")
                     : TrC("board state", "FAILED");
}

class TGangView {
  public:
    TGangView(std::vector<TBoard>& boards, TOutputMode mode, const std::string& command)
        : boards_(boards),
          mode_(mode),
          command_(command),
          live_(mode != TOutputMode::Json && mode != TOutputMode::Quiet &&
                isatty(STDOUT_FILENO) == 1) {
        // The columns are as wide as their widest text in the language shown: the final
        // lines' state (one blank after the longest), the table's headings and phases.
        for (bool ok : {true, false})
            for (bool stopped : {true, false})
                endWidth_ = std::max(endWidth_, Columns(EndWord(ok, stopped)) + 1);
        phaseWidth_ = std::max({phaseWidth_, Columns(TrC("batch table", "phase")),
                                Columns(TrC("batch table", "start")), endWidth_ - 1});
        doneWidth_ = std::max(doneWidth_, Columns(TrC("batch table", "done")));
        for (const TBoard& b : boards) {
            portWidth_ = std::max(portWidth_, Columns(b.port));
            adapterWidth_ = std::max(adapterWidth_, b.adapter.empty() ? 1 : Columns(b.adapter));
        }
        tablePortWidth_ = std::max(portWidth_, Columns(TrC("batch table", "port")));
        verdicts_.resize(boards.size());
    }

    void Progress() {
        if (!live_) return;
        const uint32_t now = GetTickCount();
        if (drawn_ > 0 && now - lastDraw_ < TableRedrawMs) return;
        Draw(now);
    }

    void Finished(size_t i) {
        verdicts_[i] = Judge(boards_[i]);
        if (verdicts_[i].ok) ++ok_;
        if (verdicts_[i].stopped) ++stopped_;
        if (live_) {
            Draw(GetTickCount());
            return;
        }
        if (mode_ == TOutputMode::Json)
            std::cout << BoardJson(i).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << std::endl;
        else
            std::cout << FinalLine(i) << std::endl;
    }

    // Replaces the live table by the final lines, then the summary. Returns the exit status.
    int End(bool stopped) {
        if (live_) {
            Erase();
            for (size_t i = 0; i < boards_.size(); ++i) std::cout << FinalLine(i) << "\n";
        }
        const std::string summary = GangSummary(boards_.size(), ok_, stopped_);
        const int status = ok_ == boards_.size() ? ExitOk : stopped ? ExitStopped : ExitFailed;
        if (mode_ == TOutputMode::Json) {
            ordered_json j;
            j["summary"] = summary;
            j["boards"] = boards_.size();
            j["succeeded"] = ok_;
            j["failed"] = boards_.size() - ok_ - stopped_;
            j["stopped"] = stopped;
            j["stopped_boards"] = stopped_;
            j["exit_status"] = status;
            std::cout << j.dump() << std::endl;
        } else {
            std::cout << summary << std::endl;
        }
        if (stopped) std::cerr << Tr("kolibra-cli: stopped by request") << "\n";
        return status;
    }

  private:
    std::string FinalLine(size_t i) const {
        const TBoard& b = boards_[i];
        const TVerdict& v = verdicts_[i];
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", b.ElapsedMs(GetTickCount()) / 1000.0);
        std::string line = Pad(EndWord(v.ok, v.stopped), endWidth_);
        line += Pad(b.port, portWidth_) + "  " +
                Pad(b.adapter.empty() ? "-" : b.adapter, adapterWidth_) + "  " +
                (v.chip.empty() ? "-" : v.chip) + "  " + v.text + "  " + time;
        return line;
    }

    ordered_json BoardJson(size_t i) const {
        const TBoard& b = boards_[i];
        const TVerdict& v = verdicts_[i];
        ordered_json j;
        j["board"] = i + 1;
        j["adapter"] = b.adapter;
        j["time_ms"] = b.ElapsedMs(GetTickCount());
        if (v.report.is_object()) {
            for (auto it = v.report.begin(); it != v.report.end(); ++it) j[it.key()] = it.value();
        } else {
            // A worker that ended without its report: the same fields, with what is known.
            TRunReport r;
            r.command = command_;
            r.exitStatus = b.exitStatus == 0 ? ExitFailed : b.exitStatus;
            r.outcome.status = TStatus::Failed;
            r.port = b.device;
            r.adapter = b.adapter;
            const ordered_json known = ordered_json::parse(JsonReport(r));
            for (auto it = known.begin(); it != known.end(); ++it) j[it.key()] = it.value();
            j["cause"] = nullptr;  // unknown
        }
        // The batch's verdict and text stand, also over a report that says more than its
        // exit status allows: then it is a failure of unknown cause, with the worker's status.
        if (!v.ok && j.value("ok", false)) {
            j["status"] = "failed";
            j["cause"] = nullptr;
            j["exit_status"] = b.exitStatus == 0 ? ExitFailed : b.exitStatus;
            j.erase("completed");
        }
        j["ok"] = v.ok;
        j["text"] = v.text;
        if (!b.messages.empty()) j["messages"] = b.messages;
        return j;
    }

    void Draw(uint32_t now) {
        Erase();
        auto row = [this](const std::string& port, const std::string& phase,
                          const std::string& done, const std::string& rate) {
            return Pad(port, tablePortWidth_) + "  " + Pad(phase, phaseWidth_) + " " +
                   PadLeft(done, doneWidth_) + "  " + rate + "\n";
        };
        std::string out = row(TrC("batch table", "port"), TrC("batch table", "phase"),
                              TrC("batch table", "done"), TrC("batch table", "rate"));
        for (size_t i = 0; i < boards_.size(); ++i) {
            const TBoard& b = boards_[i];
            // A running board's phase is its worker's phase code, as the JSON names it.
            std::string phase = b.phase.empty() ? TrC("batch table", "start") : b.phase;
            std::string done, rate;
            if (b.finished) {
                phase = EndWord(verdicts_[i].ok, verdicts_[i].stopped);
            } else if (b.total > 0) {
                done = std::to_string(uint64_t{b.done} * 100 / b.total) + " %";
                const double r = b.Rate(now);
                char buf[32];
                if (b.phase == "erase") {
                    std::snprintf(buf, sizeof buf, "%.1f", r);
                    rate = TrF("{0} pages/s", buf);
                } else {
                    std::snprintf(buf, sizeof buf, "%.1f", r / 1024.0);
                    rate = TrF("{0} KiB/s", buf);
                }
            }
            out += row(b.port, phase, done, rate);
        }
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        drawn_ = boards_.size() + 1;
        lastDraw_ = now;
    }

    void Erase() {
        if (drawn_ == 0) return;
        std::printf("\033[%zuA\033[J", drawn_);
        drawn_ = 0;
    }

    std::vector<TBoard>& boards_;
    TOutputMode mode_;
    std::string command_;
    bool live_;
    std::vector<TVerdict> verdicts_;
    size_t ok_ = 0;
    size_t stopped_ = 0;
    size_t endWidth_ = 0;
    size_t portWidth_ = MinPortWidth;  // the final lines'
    size_t tablePortWidth_ = 0;        // the live table's, with its heading
    size_t phaseWidth_ = MinPhaseWidth;
    size_t doneWidth_ = MinDoneWidth;
    size_t adapterWidth_ = 1;
    size_t drawn_ = 0;
    uint32_t lastDraw_ = 0;
};

}  // namespace

void RememberCommandLine(int argc, char** argv) {
    gCommandLine.assign(argv, argv + argc);
}

void AddGangOptions(CLI::App* cmd, TCliOptions& o) {
    cmd->add_flag("--progress-lines", o.progressLines,
                  Tr("(for batches) report progress as lines on stderr"))
        ->group("");
}

bool IsGang(const TCliOptions& o) {
    return o.ports.size() > 1;
}

std::string GangSummary(size_t boards, size_t ok, size_t stopped) {
    const size_t failed = boards - ok - stopped;
    std::string s = boards == 1 ? TrF("{0} board: {1} ok, {2} failed", boards, ok, failed)
                                : TrF("{0} boards: {1} ok, {2} failed", boards, ok, failed);
    if (stopped) s += TrF(", {0} stopped", stopped);
    return s;
}

int RunGang(const std::string& command, const TCliOptions& o, const std::string& image) {
    const TOutputMode mode = OutputMode(o);
    std::vector<TBoard> boards = Boards(o);
    std::string why;
    if (!CheckImage(command, o, image, why)) {
        if (mode == TOutputMode::Json) {
            ordered_json j;
            j["summary"] = why;
            j["boards"] = boards.size();
            j["succeeded"] = 0;
            j["failed"] = 0;
            j["stopped"] = false;
            j["exit_status"] = ExitFailed;
            std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << std::endl;
        } else {
            std::cout << why << std::endl;
        }
        std::cerr << Tr("kolibra-cli: the image did not pass its check; no board was touched")
                  << "\n";
        return ExitFailed;
    }
    TGangView view(boards, mode, command);
    TGangEvents events;
    events.progress = [&view] { view.Progress(); };
    events.finished = [&view](size_t i) { view.Finished(i); };
    const bool stopped = RunBoards(boards, events);
    return view.End(stopped);
}
