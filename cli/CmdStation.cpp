// kolibra-cli station FILE --port ...: a production station. Board after board on each port:
// wait until a bootloader answers, read its unique ID, take the board's number from the store,
// run AUTO with the board's data over the image, record the result, and wait until that board
// is gone. kolibra-cli station-log prints the record.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliLines.h"
#include "cli/Gang.h"
#include "cli/GangRunner.h"
#include "cli/station/ImageDigest.h"
#include "cli/station/SerialData.h"
#include "cli/station/StationStore.h"
#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Identify.h"
#include "procedures/Operations.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"

namespace {

// How often a waiting station asks the port for a board, and a finished board whether it is
// still there: often enough that a board is taken within a second of its insertion.
constexpr uint32_t PresencePollMs = 250;
// The store of a station that names none, in the working folder.
constexpr const char* DefaultStore = "kolibra-station.db";
// Pools: the counter's, and one per CSV file (its rows, numbered from 1).
constexpr const char* CounterPool = "serial";
// A station's worker reports its board states as lines on stderr: "@board TEXT" for an event
// that stays (a board taken, done, failed), "@state TEXT" for what the live line shows until
// the next one (waiting, remove board).
constexpr const char* WorkerBoardPrefix = "@board ";
constexpr const char* WorkerStatePrefix = "@state ";
// A worker's line for a board that ended: good or failed, so the shift's counts come from the
// kind of line, not from its words.
constexpr const char* WorkerGoodPrefix = "@good ";
constexpr const char* WorkerFailedPrefix = "@failed ";

// How a lasting state line ends a board, if it does.
enum class TBoardEnd { None, Good, Failed };
// Least time between two redraws of the several ports' live lines.
constexpr uint32_t LiveRedrawMs = 200;

struct TStationArgs {
    TCliOptions opts;
    std::string file;
    std::vector<std::string> serialAt;      // --serial ADDR, in order
    std::vector<std::string> serialFormat;  // --serial-format FORMAT, one for all or one each
    int64_t serialStart = 1;
    bool serialStartGiven = false;
    std::string serialCsv;
    std::string store = DefaultStore;
    bool reuseFailed = false;
    bool reprogram = false;
    int count = 0;
    int retries = -1;
    std::string expectSha256;
    bool worker = false;  // one port of a several-port station, started by it
};

// Ctrl+C and SIGTERM: the first ends the shift once the boards in progress are done, the next
// one stops the board in progress at its next block as any command does.
volatile sig_atomic_t gStopRequests = 0;

extern "C" void OnStationStop(int) {
    gStopRequests = gStopRequests + 1;
    if (gStopRequests > 1) RequestCancel();
}

bool StopRequested() {
    return gStopRequests > 0;
}

class TStationSignals {
  public:
    TStationSignals() {
        gStopRequests = 0;
        struct sigaction sa {};
        sa.sa_handler = OnStationStop;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < 2; ++i) sigaction(kSignals[i], &sa, &old_[i]);
    }
    ~TStationSignals() {
        for (size_t i = 0; i < 2; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }
    TStationSignals(const TStationSignals&) = delete;
    TStationSignals& operator=(const TStationSignals&) = delete;

  private:
    static constexpr int kSignals[2] = {SIGINT, SIGTERM};
    struct sigaction old_[2]{};
};

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// One field of per-board data, where it goes and how it is written.
struct TField {
    TSerialField format;
    std::string given;  // the --serial value, for messages
};

// The fields from --serial and --serial-format (offsets from the flash start); TUsageError
// when a value cannot work.
std::vector<TField> FieldsOf(const TStationArgs& a) {
    if (a.serialFormat.size() > 1 && a.serialFormat.size() != a.serialAt.size())
        throw TUsageError(Tr("give one --serial-format for every --serial, or one for all"));
    if (a.serialAt.empty() && (!a.serialFormat.empty() || !a.serialCsv.empty()))
        throw TUsageError(Tr("--serial-format and --serial-csv need --serial ADDR"));
    if (!a.serialCsv.empty() && a.serialStartGiven)
        throw TUsageError(Tr("--serial-start and --serial-csv exclude each other"));
    std::vector<TField> fields;
    for (size_t i = 0; i < a.serialAt.size(); ++i) {
        TField f;
        f.given = a.serialAt[i];
        const std::string form = a.serialFormat.empty()       ? "u32le"
                                 : a.serialFormat.size() == 1 ? a.serialFormat[0]
                                                              : a.serialFormat[i];
        try {
            f.format = ParseSerialFormat(form);
        } catch (const TSerialError& e) {
            throw TUsageError(std::string("--serial-format: ") + e.what());
        }
        const uint32_t at = ParseAmount(f.given, "--serial");
        // A chip address, or an offset from the flash start as the image files have them.
        f.format.offset = at >= Ini.Flash ? at - Ini.Flash : at;
        fields.push_back(f);
    }
    return fields;
}

// Refuses, before the first board, fields that lie outside the flash, over each other or over
// bytes the image programs (the image is in ImageBuf).
void CheckFields(const std::vector<TField>& fields, bool flashKnown) {
    for (size_t i = 0; i < fields.size(); ++i) {
        const TSerialField& f = fields[i].format;
        const uint64_t end = uint64_t{f.offset} + MaxSerialBytes(f);
        const uint64_t limit = flashKnown ? FlashBytes() : BufSize;
        if (end > limit)
            throw TUsageError(
                flashKnown
                    ? TrF("--serial {0}: the field ({1} bytes) ends beyond the chip's flash",
                          fields[i].given, MaxSerialBytes(f))
                    : TrF("--serial {0}: the field ({1} bytes) ends beyond the 2 MiB the image "
                          "can hold",
                          fields[i].given, MaxSerialBytes(f)));
        for (uint32_t k = f.offset; k < end; ++k)
            if (ImageBuf[k] != 0xFF)
                throw TUsageError(
                    TrF("--serial {0}: the field overlaps the image at offset {1} "
                        "(${2}); put it where the image leaves the flash erased",
                        fields[i].given, Hex8(k), Hex8(Ini.Flash + k)));
        for (size_t j = 0; j < i; ++j) {
            const TSerialField& g = fields[j].format;
            if (f.offset < g.offset + MaxSerialBytes(g) && g.offset < end)
                throw TUsageError(
                    TrF("--serial {0} overlaps --serial {1}", fields[i].given, fields[j].given));
        }
    }
}

// The live line of a port and the lines that stay.
class TStationView {
  public:
    TStationView(const std::string& port, bool worker, bool quiet)
        : port_(port), worker_(worker), quiet_(quiet), live_(!worker && isatty(STDERR_FILENO)) {}
    ~TStationView() { EndLive(); }

    // A state the line shows until the next one; `lasting`: also as a line of its own.
    void State(const std::string& state, bool lasting, TBoardEnd end = TBoardEnd::None) {
        state_ = state;
        percent_ = -1;
        if (worker_) {
            const char* prefix = !lasting                   ? WorkerStatePrefix
                                 : end == TBoardEnd::Good   ? WorkerGoodPrefix
                                 : end == TBoardEnd::Failed ? WorkerFailedPrefix
                                                            : WorkerBoardPrefix;
            std::cerr << prefix << state << std::endl;
            return;
        }
        if (lasting && !quiet_) {
            EndLive();
            std::cout << port_ << ": " << state << std::endl;
        }
        Draw();
    }
    void Percent(int p) {
        if (p == percent_) return;
        percent_ = p;
        if (worker_) {
            std::cerr << WorkerProgressPrefix << p << " 100" << std::endl;
            return;
        }
        Draw();
    }
    void Counts(int good, int failed, int refused) {
        good_ = good;
        failed_ = failed;
        refused_ = refused;
    }

  private:
    void Draw() {
        if (!live_) return;
        std::string line = port_ + ": " + state_;
        if (percent_ >= 0) line += " " + std::to_string(percent_) + " %";
        line += "  | " + TrF("{0} good, {1} failed", good_, failed_);
        if (refused_) line += TrF(", {0} refused", refused_);
        std::cerr << "\r\033[K" << line << std::flush;
        drawn_ = true;
    }
    void EndLive() {
        if (!drawn_) return;
        std::cerr << "\r\033[K" << std::flush;
        drawn_ = false;
    }

    std::string port_;
    bool worker_, quiet_, live_;
    bool drawn_ = false;
    std::string state_;
    int percent_ = -1;
    int good_ = 0, failed_ = 0, refused_ = 0;
};

// The sequence's texts go nowhere but its progress onto the live line.
class TStationStatus : public IStatusBar {
  public:
    explicit TStationStatus(TStationView& view) : view_(view) {}
    void SetText(const std::string& text) override { text_ = text; }
    std::string Text() const override { return text_; }
    void Progress(uint32_t done, uint32_t total) override {
        if (total > 0) view_.Percent(static_cast<int>(uint64_t{done} * 100 / total));
    }

  private:
    TStationView& view_;
    std::string text_;
};

struct TShift {
    int good = 0;
    int failed = 0;
    int refused = 0;  // boards already recorded as good, or that the station could not take
};

class TStation {
  public:
    TStation(const TStationArgs& a, TStationStore& store, const std::vector<TField>& fields,
             const TCsvTable* csv, const TRunOptions& run, const TImageDigest& digest,
             bool chipNamed)
        : a_(a),
          store_(store),
          fields_(fields),
          csv_(csv),
          run_(run),
          digest_(digest),
          chipNamed_(chipNamed),
          view_(a.opts.port, a.worker, a.opts.quiet) {
        port_ = std::make_unique<TComPort>();
        SetupPort(*port_, a.opts);
        // Reset and boot lines on GPIO pins where the options say so, as every command has them.
        WireLines(*port_, a.opts);
        InactiveLinesAtOpen(*port_, IniLines);
        device_ = port_->DeviceName();
        host_ = HostName();
        sequence_ = std::string("auto") + (Ini.Fast ? " --fast" : "") +
                    (Ini.ChipCrc ? " --verify crc" : "") + (run.turbo.on ? " --turbo" : "");
        pool_ = csv ? "csv:" + std::filesystem::path(a.serialCsv).filename().string() : CounterPool;
    }

    TShift Run() {
        const int left = store_.MarkInterrupted(host_, device_);
        if (left > 0)
            std::cerr << (left == 1
                              ? TrF("kolibra-cli: {0} board of an earlier run on this port did "
                                    "not finish; recorded as failed (interrupted), their "
                                    "numbers stay spent",
                                    left)
                              : TrF("kolibra-cli: {0} boards of an earlier run on this port did "
                                    "not finish; recorded as failed (interrupted), their "
                                    "numbers stay spent",
                                    left))
                      << "\n";
        while (!StopRequested() && !CancelRequested()) {
            if (a_.count > 0 && shift_.good >= a_.count) break;
            TChipFacts chip;
            if (!WaitForBoard(chip)) break;
            const bool finished = Board(chip);
            view_.Counts(shift_.good, shift_.failed, shift_.refused);
            if (!finished) break;
            if (a_.count > 0 && shift_.good >= a_.count) break;
            WaitUntilGone(chip.uniqueId);
        }
        port_->Close();
        return shift_;
    }

  private:
    // Until a bootloader answers on the port (false: the shift ends first).
    bool WaitForBoard(TChipFacts& chip) {
        view_.State(Tr("waiting"), false);
        while (!StopRequested() && !CancelRequested()) {
            if (!port_->Opened()) port_->Open();
            if (port_->Opened() && port_->DcbValid()) {
                // A board is there when its bootloader answers the sync and Get ID: a chip
                // left in the middle of a command (a station that was killed) answers the sync
                // bytes with a NACK that ends that command, and Get ID at the next try.
                chip = QueryChip(*port_);
                if (chip.synced && chip.hasId && !port_->Gone()) return true;
            }
            // An adapter that went away, or a port the next board's adapter will bring.
            if (port_->Gone() || !port_->DcbValid()) port_->Close();
            Sleep(PresencePollMs);
        }
        return false;
    }

    // Until the board with `uid` has left the port: its adapter went away, its bootloader stops
    // answering, or another board answers in its place.
    void WaitUntilGone(const std::string& uid) {
        view_.State(Tr("remove board"), false);
        while (!StopRequested() && !CancelRequested()) {
            Sleep(PresencePollMs);
            if (!port_->Opened() || port_->Gone()) break;
            const std::string id = CmdGetID(*port_);
            if (port_->Gone()) break;
            if (id.size() >= 4 && static_cast<uint8_t>(id[0]) == ACK) continue;
            // It did not answer in command mode: a board that restarted, or a new one.
            if (!SyncBootloader(*port_, IniLines())) break;
            const std::string d = CmdGetID(*port_);
            if (d.size() < 4) break;
            const uint32_t pid = static_cast<uint8_t>(d[2]) * 256u + static_cast<uint8_t>(d[3]);
            if (uid.empty() || ReadUniqueId(*port_, pid) != uid) break;
        }
        port_->Close();
    }

    // One board, from its unique ID to its record. False when the shift cannot go on.
    bool Board(const TChipFacts& chip) {
        const std::string who =
            chip.uniqueId.empty() ? std::string(Tr("board (no unique ID)")) : chip.uniqueId;
        if (!chip.uniqueId.empty() && !a_.reprogram) {
            if (const auto good = store_.GoodBoard(chip.uniqueId)) {
                ++shift_.refused;
                view_.State(TrF("{0}: already programmed, serial {1} on {2} (--reprogram gives it "
                                "a new number)",
                                who, good->serial, good->time),
                            true);
                return true;
            }
        }
        if (!chipNamed_) {
            if (!chip.hasId || TakeIdentifiedEntry(chip.pid, chip.sizeK) < 0) {
                ++shift_.refused;
                view_.State(
                    chip.hasId
                        ? TrF("{0}: not taken, product ID {1} is not in the catalog (name the "
                              "chip with --chip)",
                              who, Hex4(chip.pid))
                        : TrF("{0}: not taken, product ID unknown is not in the catalog (name the "
                              "chip with --chip)",
                              who),
                    true);
                return true;
            }
        }
        std::string why;
        TCause cause = TCause::None;
        if (!ImageFitsChip(why, cause)) {
            ++shift_.refused;
            view_.State(TrF("{0}: not taken, the image does not fit this chip ({1})", who, why),
                        true);
            return true;
        }

        TBoardRecord rec;
        rec.station = host_;
        rec.port = device_;
        rec.adapter = AdapterOf(device_);
        rec.productId = chip.hasId ? Hex4(chip.pid) : std::string();
        rec.uniqueId = chip.uniqueId;
        rec.imageSha256 = digest_.sha256;
        rec.imageCrc32 = digest_.crc32;
        rec.sequence = sequence_;
        // The number is spent from here on, whatever becomes of the board.
        const uint32_t start = GetTickCount();
        // The board's fields for a number, and the serial text recorded with it: the
        // first field's text for a text format, else the number (a CSV file: its first
        // column). A value that cannot be written fails the board.
        std::string dataFault;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> data;
        auto render = [&](int64_t number) {
            data.clear();
            dataFault.clear();
            if (csv_ && (number < 1 || static_cast<size_t>(number) > csv_->rows.size()))
                return std::string();
            std::string serial =
                csv_ ? csv_->rows[static_cast<size_t>(number) - 1][0] : std::to_string(number);
            try {
                for (size_t i = 0; i < fields_.size(); ++i) {
                    const std::string value = csv_ ? csv_->rows[static_cast<size_t>(number) - 1][i]
                                                   : std::to_string(number);
                    data.emplace_back(fields_[i].format.offset,
                                      RenderSerial(fields_[i].format, value));
                    const TSerialKind kind = fields_[i].format.kind;
                    if (i == 0 && !csv_ && kind != TSerialKind::U32Le && kind != TSerialKind::U32Be)
                        serial.assign(data[0].second.begin(), data[0].second.end());
                }
            } catch (const TSerialError& e) {
                dataFault = e.what();
            }
            return serial;
        };
        TTaken taken = store_.Take(pool_, csv_ ? 1 : a_.serialStart, a_.reuseFailed, rec, render);
        if (csv_ && (taken.number < 1 || static_cast<size_t>(taken.number) > csv_->rows.size())) {
            store_.Finish(taken.id, "failed", "no_row", std::nullopt, 0);
            ++shift_.failed;
            view_.State(TrF("{0}: the CSV file has no unused row left (row {1}); the shift ends",
                            who, taken.number),
                        true);
            return false;
        }
        TRunOptions run = run_;
        run.boardData = data;
        const std::string serial = render(taken.number);
        view_.State(taken.reused ? TrF("{0}: number {1} (reused), serial {2}, programming", who,
                                       taken.number, serial)
                                 : TrF("{0}: number {1}, serial {2}, programming", who,
                                       taken.number, serial),
                    true);
        TOutcome o;
        if (dataFault.empty()) {
            TStationStatus status(view_);
            RunAuto(*port_, status, EraseModeOf(Ini.Entsperr), run, &o);
            // The sequence loads the file again for every board: what it wrote must still be
            // the image of the record (a file replaced during the shift is not).
            if (o.Ok() && !SameImage()) {
                o.Fail(TCause::ImageMismatch);
                o.text = Tr("die Datei hat sich während der Schicht geändert");
                imageChanged_ = true;
            }
        } else {
            o.Fail(TCause::Usage);
            o.text = dataFault;
        }
        const double seconds = (GetTickCount() - start) / 1000.0;
        const std::optional<int64_t> at =
            o.hasAddress ? std::optional<int64_t>(o.address) : std::nullopt;
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f s", seconds);
        if (o.Ok()) {
            store_.Finish(taken.id, "good", "", std::nullopt, seconds);
            ++shift_.good;
            // With --turbo the line says whether the loader wrote the board, or why not.
            std::string how;
            if (o.turbo.used)
                how = TrF(" (turbo {0} bit/s)", o.turbo.rate);
            else if (o.turbo.asked && TurboFallbackCode(o.turbo.fallback))
                how = TrF(" (through the bootloader: {0})", TurboFallbackCode(o.turbo.fallback));
            view_.State(TrF("{0}: done {1} OK in {2}", who, serial, secs) + how, true,
                        TBoardEnd::Good);
        } else {
            store_.Finish(taken.id, "failed", CauseCode(o.cause), at, seconds);
            ++shift_.failed;
            view_.State(TrF("{0}: failed: {1} ({2}), number {3} spent", who, CauseCode(o.cause),
                            o.text, taken.number),
                        true, TBoardEnd::Failed);
        }
        return !imageChanged_;
    }

    // ImageBuf as the last sequence loaded it, without the board's data, is the image whose
    // digest the shift records.
    bool SameImage() const {
        for (const TField& f : fields_)
            for (uint32_t k = 0; k < MaxSerialBytes(f.format) && f.format.offset + k < BufSize; ++k)
                ImageBuf[f.format.offset + k] = 0xFF;
        return DigestImage(Ini.Flash).sha256 == digest_.sha256;
    }

    const TStationArgs& a_;
    TStationStore& store_;
    const std::vector<TField>& fields_;
    const TCsvTable* csv_;
    TRunOptions run_;
    TImageDigest digest_;
    bool chipNamed_;
    TStationView view_;
    std::unique_ptr<TComPort> port_;
    std::string device_, host_, sequence_, pool_;
    TShift shift_;
    bool imageChanged_ = false;
};

std::string ShiftSummary(const TShift& s) {
    std::string t = TrF("shift: {0} good, {1} failed", s.good, s.failed);
    if (s.refused) t += TrF(", {0} not taken", s.refused);
    return t;
}

int RunStation(const TStationArgs& a) {
    const std::string configUsed = ApplySettings(a.opts);
    const TChipSource chip = ChipSourceOf(a.opts, configUsed);
    const bool chipNamed = !chip.named.empty();
    CheckImageFormat(a.file, a.opts);
    TRunOptions run;
    run.format = ImageFormatOption(a.opts);
    run.retries = a.retries >= 0 ? a.retries : configUsed.empty() ? CliDefaultRetries : 0;
    run.load.srecWithoutEnd = a.opts.srecWithoutEnd;
    run.turbo = TurboOption(a.opts);
    Ini.Hexfilename = a.file;
    const std::vector<TField> fields = FieldsOf(a);
    std::unique_ptr<TCsvTable> csv;
    if (!a.serialCsv.empty()) {
        try {
            csv = std::make_unique<TCsvTable>(ReadCsvFile(a.serialCsv));
        } catch (const TSerialError& e) {
            throw TUsageError(std::string("--serial-csv: ") + e.what());
        }
        if (csv->header.size() < fields.size())
            throw TUsageError(TrF("--serial-csv {0} has {1} columns for {2} --serial fields",
                                  a.serialCsv, csv->header.size(), fields.size()));
        // Every row is checked now rather than at its board.
        for (size_t r = 0; r < csv->rows.size(); ++r)
            for (size_t i = 0; i < fields.size(); ++i) try {
                    RenderSerial(fields[i].format, csv->rows[r][i]);
                } catch (const TSerialError& e) {
                    throw TUsageError(
                        TrF("--serial-csv {0}, row {1}: {2}", a.serialCsv, r + 1, e.what()));
                }
    }

    // The image before the port opens: it loads, it is the one expected, and the fields lie
    // where it leaves the flash erased.
    TOutcome o;
    std::string msg;
    TLoadFailure why = TLoadFailure::None;
    const bool loaded = LoadImageAs(a.file, run, msg, why);
    TCause cause = LoadCause(why);
    if (!loaded || !ImageFitsChip(msg, cause)) {
        if (loaded && !chipNamed && cause == TCause::ImageTooLarge) {
            // Checked against each board's own flash.
        } else {
            std::cout << msg << std::endl;
            std::cerr << Tr("kolibra-cli: the image did not pass its check; no board was touched")
                      << "\n";
            return ExitFailed;
        }
    }
    const TImageDigest digest = DigestImage(Ini.Flash);
    if (!a.opts.quiet)
        std::cerr << TrF("kolibra-cli: image SHA-256 {0}, CRC-32 {1}", digest.sha256, digest.crc32)
                  << "\n";
    if (!ImageIsExpected(a.expectSha256, o)) {
        std::cout << o.text << std::endl;
        std::cerr << "kolibra-cli: " << ExplainOutcome(o) << "\n";
        return ExitFailed;
    }
    CheckFields(fields, chipNamed);

    std::unique_ptr<TStationStore> store;
    try {
        store = TStationStore::Open(a.store);
    } catch (const TStoreError& e) {
        throw std::runtime_error(TrF("store: {0}", e.what()));
    }
    // The store as it may be shown: a URL's password never reaches the terminal or a log.
    if (!a.opts.quiet && !a.worker)
        std::cerr << TrF("kolibra-cli: station on {0}, store {1}; Ctrl+C ends the shift after "
                         "the board in progress",
                         a.opts.port, StoreForDisplay(a.store))
                  << "\n";
    TStationSignals signals;
    TShift shift;
    try {
        TStation station(a, *store, fields, csv.get(), run, digest, chipNamed);
        shift = station.Run();
    } catch (const TStoreError& e) {
        throw std::runtime_error(
            TrF("store: {0}; the shift stops (no board is written without its record)", e.what()));
    }
    std::cout << ShiftSummary(shift) << std::endl;
    if (CancelRequested()) return ExitCancelled;
    return shift.failed == 0 ? ExitOk : ExitFailed;
}

// Several ports: one station worker per port (this program again with one --port), all on the
// same store, whose transactions keep their numbers apart. The workers' events become lines
// of this station; on a terminal a live line per port shows its state and the counts. --count
// is the shift's: the workers get none, and once that many boards are good every worker is
// asked to stop after its board in progress.
int RunStations(const TStationArgs& a) {
    std::vector<TBoard> boards;
    for (const std::string& port : a.opts.ports) {
        TBoard b;
        b.port = port;
        b.device = port;
        b.argv = WorkerCommandLine(port, {"--station-worker"});
        boards.push_back(std::move(b));
    }
    const bool live = isatty(STDERR_FILENO) == 1 && !a.opts.quiet;
    std::vector<size_t> seen(boards.size(), 0);
    std::vector<std::string> state(boards.size(), Tr("starting"));
    size_t width = 4;
    for (const TBoard& b : boards) width = std::max(width, b.port.size());
    int good = 0, failed = 0;
    bool countReached = false;
    size_t drawn = 0;
    uint32_t lastDraw = 0;
    auto erase = [&] {
        if (drawn == 0) return;
        std::fprintf(stderr, "\033[%zuA\033[J", drawn);
        drawn = 0;
    };
    auto draw = [&](bool force) {
        if (!live) return;
        const uint32_t now = GetTickCount();
        if (!force && drawn > 0 && now - lastDraw < LiveRedrawMs) return;
        erase();
        std::string out;
        for (size_t i = 0; i < boards.size(); ++i) {
            std::string line = boards[i].port;
            line.resize(width, ' ');
            line += "  " + state[i];
            // Progress since the last state line: the board being written.
            if (!boards[i].finished && boards[i].total > 0)
                line +=
                    " " + std::to_string(uint64_t{boards[i].done} * 100 / boards[i].total) + " %";
            out += line + "\n";
        }
        out += TrF("shift: {0} good, {1} failed", good, failed) + "\n";
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
        drawn = boards.size() + 1;
        lastDraw = now;
    };
    auto showNew = [&] {
        bool lines = false;
        for (size_t i = 0; i < boards.size(); ++i) {
            for (; seen[i] < boards[i].messages.size(); ++seen[i]) {
                const std::string& m = boards[i].messages[seen[i]];
                const std::string st = WorkerStatePrefix;
                if (m.compare(0, st.size(), st) == 0) {
                    state[i] = m.substr(st.size());
                    boards[i].done = boards[i].total = 0;
                    continue;
                }
                if (!lines) erase();
                lines = true;
                const std::string lasting[] = {WorkerBoardPrefix, WorkerGoodPrefix,
                                               WorkerFailedPrefix};
                size_t kind = 0;
                while (kind < 3 && m.compare(0, lasting[kind].size(), lasting[kind]) != 0) ++kind;
                if (kind == 3) {
                    std::cerr << boards[i].port << ": " << m << "\n";
                    continue;
                }
                state[i] = m.substr(lasting[kind].size());
                boards[i].done = boards[i].total = 0;
                std::cout << boards[i].port << ": " << state[i] << std::endl;
                if (kind == 1) ++good;
                if (kind == 2) ++failed;
            }
        }
        if (a.count > 0 && good >= a.count && !countReached) {
            countReached = true;
            // The runner passes a stop request on to every worker still running.
            std::raise(SIGINT);
        }
        draw(lines);
    };
    TGangEvents events;
    events.progress = showNew;
    events.finished = [&](size_t) { showNew(); };
    const bool stopped = RunBoards(boards, events);
    showNew();
    erase();
    int rc = ExitOk;
    for (const TBoard& b : boards) {
        std::cout << b.port << ": "
                  << (b.out.empty() ? Tr("no summary") + std::string("\n") : b.out);
        if (b.exitStatus != 0)
            rc = stopped && !countReached && b.termSignal != 0 ? ExitCancelled : ExitFailed;
    }
    std::cout << TrF("shift: {0} good, {1} failed on {2} ports", good, failed, boards.size())
              << std::endl;
    return rc;
}

}  // namespace

void RegisterStationCommands(CLI::App& app, TCommandRunner& run) {
    auto a = std::make_shared<TStationArgs>();
    CLI::App* cmd = app.add_subcommand(
        "station",
        Tr("production station: board after board on each --port, AUTO with each board's own "
           "serial number, every board on record in the store"));
    cmd->add_option("FILE", a->file, Tr("image file (Intel HEX, S-records, binary or ELF)"))
        ->required();
    AddPortOptions(cmd, a->opts, true);
    // A station's port need not be there yet: a board's USB adapter brings it (a path is
    // then waited for; a number must still be one of the table).
    if (CLI::Validator* present = cmd->get_option("--port")->get_validator("port")) {
        const CLI::Validator tableOrPath = *present;
        present->active(false);
        cmd->get_option("--port")->check(CLI::Validator(
            [tableOrPath](std::string& v) {
                if (!v.empty() && v.find('/') != std::string::npos) return std::string();
                return tableOrPath(v);
            },
            "", "station port"));
    }
    AddFormatOption(cmd, a->opts);
    cmd->add_flag("--fast", a->opts.fast,
                  Tr("erase, write and verify only the pages and blocks the image (and the board's "
                     "data) use"));
    cmd->add_option("--verify", a->opts.verify, Tr("how to verify: readback (default) or crc"))
        ->check(CLI::IsMember({"readback", "crc"}));
    cmd->add_option("--retries", a->retries,
                    Tr("try a NACKed or timed-out block again up to N times (default: 2 without a "
                       "configuration file, else 0)"))
        ->check(CLI::Range(0, 100));
    cmd->add_option("--serial", a->serialAt,
                    Tr("write the board's serial number at ADDR (a chip address, or an offset from "
                       "the flash start) where the image leaves the flash erased; more than once: "
                       "one field each (with --serial-csv one column each)"))
        ->check(NotEmptyValue());
    cmd->add_option(
           "--serial-format", a->serialFormat,
           Tr("u32le (default), u32be, dec:W (ASCII decimal, W digits) or text with one %u "
              "(\"SN-%06u\"); one for every --serial, or one for all"))
        ->check(NotEmptyValue());
    CLI::Option* start =
        cmd->add_option("--serial-start", a->serialStart,
                        Tr("the first serial number of a new store's counter; a higher one moves "
                           "the counter up (default: 1)"))
            ->check(CLI::Range(int64_t{0}, int64_t{4294967295}));
    cmd->add_option("--serial-csv", a->serialCsv,
                    Tr("take each board's values from the next unused row of this CSV file (a "
                       "header line, then one row per board; column k for the k-th --serial)"))
        ->check(CLI::ExistingFile);
    cmd->add_option("--store", a->store,
                    Tr("the record: an SQLite file (default: kolibra-station.db in the working "
                       "folder) or a postgresql:// URL shared by several stations"))
        ->check(NotEmptyValue());
    cmd->add_flag("--reuse-failed", a->reuseFailed,
                  Tr("give failed boards' numbers out again (smallest first) before new ones"));
    cmd->add_flag(
        "--reprogram", a->reprogram,
        Tr("program a board whose unique ID is recorded as good again, with a new number"));
    cmd->add_option("--count", a->count, Tr("end the shift after N good boards (default: no end)"))
        ->check(CLI::Range(1, 1000000000));
    cmd->add_option("--expect-sha256", a->expectSha256,
                    Tr("refuse, before a port opens, an image whose SHA-256 is not HEX"))
        ->check(ExpectSha256Value());
    CLI::Option* turbo = AddTurboOptions(cmd, a->opts);
    cmd->add_flag("--station-worker", a->worker, Tr("(for several ports) one port's station"))
        ->group("");
    cmd->callback([a, start, turbo, &run] {
        a->serialStartGiven = start->count() > 0;
        a->opts.turboGiven = turbo->count() > 0;
        if (a->opts.ports.empty())
            throw CLI::ValidationError("--port", Tr("a station needs --port (one or several)"));
        if (a->opts.ports.size() > 1)
            run = [a] { return RunStations(*a); };
        else
            run = [a] { return RunStation(*a); };
    });

    auto log = std::make_shared<std::pair<std::string, bool>>(DefaultStore, false);
    CLI::App* logCmd = app.add_subcommand(
        "station-log", Tr("print the station's record: one CSV line per board, or JSON Lines"));
    logCmd
        ->add_option("--store", log->first,
                     Tr("the SQLite file (default: kolibra-station.db) or postgresql:// URL"))
        ->check(NotEmptyValue());
    logCmd->add_flag("--json", log->second, Tr("JSON Lines instead of CSV"));
    logCmd->callback([log, &run] {
        run = [log] {
            std::error_code ec;
            if (!IsDatabaseUrl(log->first) && !std::filesystem::exists(log->first, ec))
                throw TUsageError(TrF("no store {0} (--store names it)", log->first));
            std::unique_ptr<TStationStore> store;
            std::vector<TBoardRecord> rows;
            try {
                store = TStationStore::Open(log->first);
                rows = store->Boards();
            } catch (const TStoreError& e) {
                throw std::runtime_error(TrF("store: {0}", e.what()));
            }
            const std::vector<std::string> names = {
                "id",        "time",   "station", "port",    "adapter",      "product_id",
                "unique_id", "pool",   "number",  "serial",  "image_sha256", "image_crc32",
                "sequence",  "result", "cause",   "address", "seconds"};
            if (!log->second) std::cout << CsvLine(names) << "\n";
            for (const TBoardRecord& b : rows) {
                char secs[32];
                std::snprintf(secs, sizeof secs, "%.3f", b.seconds);
                const std::vector<std::string> v = {
                    std::to_string(b.id),
                    b.time,
                    b.station,
                    b.port,
                    b.adapter,
                    b.productId,
                    b.uniqueId,
                    b.pool,
                    std::to_string(b.number),
                    b.serial,
                    b.imageSha256,
                    b.imageCrc32,
                    b.sequence,
                    b.result,
                    b.cause,
                    b.address ? Hex8(static_cast<uint32_t>(*b.address)) : std::string(),
                    secs};
                if (!log->second) {
                    std::cout << CsvLine(v) << "\n";
                    continue;
                }
                nlohmann::ordered_json j;
                for (size_t i = 0; i < names.size(); ++i) j[names[i]] = v[i];
                j["id"] = b.id;
                j["number"] = b.number;
                j["seconds"] = b.seconds;
                if (b.address)
                    j["address"] = *b.address;
                else
                    j["address"] = nullptr;
                for (const char* k : {"adapter", "product_id", "unique_id", "cause"})
                    if (j[k] == "") j[k] = nullptr;
                std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          << "\n";
            }
            std::cout.flush();
            return ExitOk;
        };
    });
}
