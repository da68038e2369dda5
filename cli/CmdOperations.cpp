// kolibra-cli blank | erase | program FILE | verify FILE | read OUT [--to TEXT] | auto FILE:
// the commands of the programming page, each running the same sequence as its button.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/Gang.h"
#include "cli/station/ImageDigest.h"
#include "files/Inifile.h"
#include "files/TextLines.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Operations.h"
#include "protocol/LoLevel.h"

namespace {

enum class TOp { Blank, Erase, Program, Verify, Read, Auto };

struct TOpArgs {
    TCliOptions opts;
    std::string file;  // image file, or the read-out file; "-": stdin, or stdout
    std::string to;    // read: end field text
    bool toGiven = false;
    bool check = false;  // read: every block twice
    std::string from;    // read: first offset
    std::string go;      // program/auto: Go address (empty: the flash start)
    bool goGiven = false;
    bool verifyGiven = false;  // program: --verify
    bool erase = false;        // program: --erase, the pages or sectors the image uses first
    int retries = -1;          // program/verify/auto; -1: not given
    std::string expectSha256;  // program/auto: the image's SHA-256 must be this
};

// What a read-out that did not complete leaves: `out` stays as it was; the bytes read so far
// went to the outcome's file (OUT.partial: the whole range, 0xFF where nothing arrived).
void TellPartial(const TOutcome& o, const std::string& out) {
    if (o.file.empty()) {
        std::cerr << "kolibra-cli: " << TrF("nothing was read; {0} is left as it was", out) << "\n";
        return;
    }
    std::cerr << "kolibra-cli: "
              << TrF("the {0} bytes read so far are in {1} (0xFF where nothing arrived); {2} is "
                     "left as it was",
                     o.bytesDone, o.file, out)
              << "\n";
}

// A new, empty file in the temporary folder.
std::string NewTempFile() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    auto seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        char name[32];
        std::snprintf(name, sizeof name, "kolibra.%06X", static_cast<unsigned>(seed >> 40));
        const std::string path = (dir / name).string();
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) continue;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) throw TFileError(path, std::strerror(errno));
        std::fclose(f);
        return path;
    }
    throw TFileError(dir.string(), Tr("no free name for a temporary file"));
}

// A temporary file that stands in for stdin or stdout, removed when it goes.
class TTempFile {
  public:
    TTempFile() : path_(NewTempFile()) {}
    ~TTempFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Copies stdin (`from` "stdin") or a pipe or FIFO to the end into `to`. A wait for data ends
// on Ctrl+C or SIGTERM (TFileError).
void CopyToFile(const std::string& from, const std::string& to) {
    const bool stdinToo = from == "stdin";
    const int in = stdinToo ? 0 : OpenToRead(from);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buf(65536);
    try {
        for (;;) {
            const size_t n = ReadSome(in, buf.data(), buf.size(), from);
            if (n == 0) break;
            out.write(buf.data(), static_cast<std::streamsize>(n));
            if (!out) throw TFileError(to, Tr("write failed"));
        }
    } catch (...) {
        if (!stdinToo) ::close(in);
        throw;
    }
    if (!stdinToo) ::close(in);
    out.flush();
    if (!out) throw TFileError(to, Tr("write failed"));
}

// Windows opens stdin and stdout in text mode, which turns CR LF into LF and ends a read at
// Ctrl+Z: an image or a read-out passes through them unchanged only in binary mode.
void BinaryMode(std::FILE* f) {
#ifdef _WIN32
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}

// Copies a stream into another, at most `limit` bytes; TFileError naming `what` when it
// fails.
void CopyStream(std::istream& in, std::ostream& out, const std::string& what,
                uint64_t limit = UINT64_MAX) {
    char buf[65536];
    while (limit > 0 &&
           (in.read(buf, static_cast<std::streamsize>(std::min<uint64_t>(sizeof buf, limit))) ||
            in.gcount() > 0)) {
        out.write(buf, in.gcount());
        limit -= static_cast<uint64_t>(in.gcount());
        if (!out) throw TFileError(what, Tr("write failed"));
    }
    if (in.bad()) throw TFileError(what, Tr("read failed"));
    out.flush();
    if (!out) throw TFileError(what, Tr("write failed"));
}

// The image check before the port is opened: an image that does not load, holds nothing
// to write or does not fit the chip never reaches a board (the sequence checks it again as
// it loads it). False with the report filled.
bool ImagePasses(const std::string& file, const TRunOptions& options, bool mustFit,
                 TRunReport& report) {
    TOutcome& o = report.outcome;
    TPhaseClock clock(o);
    clock.Enter(TPhase::Load);
    std::string msg;
    TLoadFailure why = TLoadFailure::None;
    const bool loaded = LoadImageAs(file, options, msg, why);
    TCause cause = LoadCause(why);
    if (loaded && (!mustFit || ImageFitsChip(msg, cause))) return true;
    o.Fail(cause);
    o.text = msg;
    return false;
}

// The final text of each sequence when the chip does not answer its synchronisation.
std::string NoConnectionText(TOp op) {
    switch (op) {
        case TOp::Blank:
            return Tr("Bootlader reagiert nicht");
        case TOp::Auto:
        case TOp::Erase:
            return Tr("keine Verbindung zum Chip");
        case TOp::Program:
        case TOp::Verify:
        case TOp::Read:
            break;
    }
    return Tr("keine Verbindung.");
}

}  // namespace

// The highest rate turbo may ask for: USART1 at 84 MHz with 16 samples a bit makes 5.25 Mbit/s.
constexpr uint32_t MaxTurboRate = 5250000;

TTurboOptions TurboOption(const TCliOptions& o) {
    TTurboOptions t;
    // The configuration's "Turbo (Lader im RAM)" as in the window, unless --no-turbo.
    t.on = o.turboGiven || (Ini.Turbo && !o.noTurbo);
    if (!o.turbo.empty()) {
        t.rate = ParseAmount(o.turbo, "--turbo");
        if (t.rate < 9600 || t.rate > MaxTurboRate)
            throw TUsageError(TrF("--turbo: a rate from 9600 to {0} bit/s", MaxTurboRate));
    }
    if (!o.flashWidth.empty()) {
        if (!t.on) throw TUsageError(Tr("--flash-width goes with --turbo"));
        t.flashWidth = static_cast<uint32_t>(std::stoul(o.flashWidth));
    }
    return t;
}

CLI::Option* AddTurboOptions(CLI::App* cmd, TCliOptions& opts) {
    CLI::Option* turbo =
        cmd->add_option("--turbo", opts.turbo,
                        Tr("write through Kolibra's flash loader in the chip's RAM at RATE bit/s "
                           "(default: the fastest of 2000000, 1000000, 921600, 460800 that "
                           "works); falls back to the bootloader where the chip cannot run it. "
                           "Put it after FILE, or write --turbo=RATE"))
            ->expected(0, 1);
    cmd->add_flag("--no-turbo", opts.noTurbo,
                  Tr("write through the bootloader even where the configuration file says TURBO 1"))
        ->excludes(turbo);
    cmd->add_option("--flash-width", opts.flashWidth,
                    Tr("with --turbo on an F4: programming width in bits, 8 (the default, any "
                       "supply), 16 (2.1-3.6 V) or 32 (2.7-3.6 V, the fastest)"))
        ->check(CLI::IsMember({"8", "16", "32"}));
    return turbo;
}

bool ImageIsExpected(const std::string& expectSha256, TOutcome& o) {
    if (expectSha256.empty()) return true;
    std::string want = expectSha256;
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const TImageDigest d = DigestImage(Ini.Flash);
    if (d.sha256 == want) return true;
    o.Fail(TCause::ImageMismatch);
    o.phase = TPhase::Load;
    o.text = TrF("SHA-256 der Datei ist {0}, erwartet {1}", d.sha256, want);
    return false;
}

namespace {

// One run of an operation command, in four steps: Validate checks every option value before
// anything happens; Stage gets the files, the port and the chip ready and checks the image
// against them; Run runs the button's sequence (and Go); Report gives the verdict, the exit
// status and, with --json, the report.
class TOperationRun {
  public:
    TOperationRun(TOp op, const TOpArgs& a, TOutputMode mode, TRunReport& report)
        : op_(op), a_(a), mode_(mode), report_(report) {}

    int Execute() {
        Validate();
        StageFiles();
        TComPort port(MakeCountingBackend(MakeSystemPortBackend(), report_.traffic));
        if (const int rc = StagePort(port); rc >= 0) return rc;
        // With the read-out on stdout, the texts go to stderr.
        TConsoleStatus status(mode_, piped_ && op_ == TOp::Read ? std::cerr : std::cout);
        status.ReportProgressLines(a_.opts.progressLines);
        if (StageChip(port, status)) Run(port, status);
        ExplainLines(port);
        status.Finish(report_.outcome, explanation_);
        return Report();
    }

  private:
    void Validate();
    void StageFiles();
    int StagePort(TComPort& port);
    bool StageChip(TComPort& port, TConsoleStatus& status);
    void Run(TComPort& port, TConsoleStatus& status);
    int Report();
    // The image check (ImagePasses) that names both ends of a binary image beyond the flash.
    bool ImageFits(bool mustFit);
    // A chip that did not answer on a port that refused DTR/RTS: the lines were not driven.
    void ExplainLines(const TComPort& port);

    const TOp op_;
    const TOpArgs& a_;
    const TOutputMode mode_;
    TRunReport& report_;

    std::string configUsed_;  // the configuration file read (empty: none)
    TRunOptions options_;
    uint32_t toOffset_ = 0;  // read: --to as an offset
    uint32_t goAddress_ = 0;
    bool loadsImage_ = false;
    bool piped_ = false;  // FILE or OUT is "-"
    // Every command but the erase needs the flash size: from the user, else from the chip.
    bool needsSize_ = false;
    // The chip is asked before the sequence runs: for its flash size, and whether it is the chip
    // named. The erase asks only the latter, and only where a catalog entry is named.
    bool asksChip_ = false;
    TChipSource chip_;
    // The file the sequence works on: FILE or OUT, or the temporary file standing in for it.
    std::string file_;
    std::unique_ptr<TTempFile> temp_;
    uint32_t lastOffset_ = 0;  // read: the last offset read
    std::string explanation_;  // replaces the outcome's own where the command knows more
};

void TOperationRun::Validate() {
    configUsed_ = ApplySettings(a_.opts);
    // A zero length would check or read nothing and still report success.
    if ((op_ == TOp::Blank || op_ == TOp::Read) && Ini.FlashLen == 0)
        throw TUsageError(op_ == TOp::Blank
                              ? Tr("the flash length is 0 (--flash-len, the chip or the "
                                   "configuration file): there is nothing to check")
                              : Tr("the flash length is 0 (--flash-len, the chip or the "
                                   "configuration file): there is nothing to read"));
    // Every option value is checked before the port opens.
    if (op_ == TOp::Read && a_.toGiven) toOffset_ = ParseReadEnd(a_.to);
    const uint32_t from = a_.from.empty() ? 0 : ParseAmount(a_.from, "--from");
    loadsImage_ = op_ == TOp::Program || op_ == TOp::Verify || op_ == TOp::Auto;
    piped_ = a_.file == "-";
    if (piped_ && mode_ == TOutputMode::Json && op_ == TOp::Read)
        throw TUsageError(Tr("--json and OUT \"-\" both need stdout: choose one"));
    if (piped_ && loadsImage_ && a_.opts.format.empty())
        throw TUsageError(Tr("an image on stdin (FILE \"-\") needs --format hex|srec|bin|elf"));
    if (loadsImage_) CheckImageFormat(a_.file, a_.opts);
    options_.format = ImageFormatOption(a_.opts);
    // Without a configuration file a block gets two more tries; a configuration keeps the
    // window's none.
    options_.retries = a_.retries >= 0 ? a_.retries : configUsed_.empty() ? CliDefaultRetries : 0;
    options_.load.srecWithoutEnd = a_.opts.srecWithoutEnd;
    options_.check = a_.check;
    options_.verifyAfterProgram = op_ == TOp::Program && a_.verifyGiven;
    options_.turbo = TurboOption(a_.opts);
    options_.eraseFirst = op_ == TOp::Program && a_.erase;
    options_.readFrom = from;
    goAddress_ = Ini.Flash;
    if (a_.goGiven) {
        if (!a_.go.empty()) goAddress_ = ParseAmount(a_.go, "--go");
        // The sequence must leave the chip in its bootloader for Go to reach it.
        if (AppStartOf(Ini.Appstart) == TAppStart::StartApplication && !a_.opts.appstart.empty())
            throw TUsageError(Tr("--go starts the application itself: leave out --appstart 1"));
        Ini.Appstart = static_cast<int32_t>(TAppStart::StayInBootloader);
    }
    needsSize_ = op_ != TOp::Erase;
    chip_ = ChipSourceOf(a_.opts, configUsed_);
    // An erase with a catalog entry named (--chip, the configuration's chip) erases with that
    // entry's pages or sectors: a chip that is another is stopped before it, as the other
    // commands stop it. Without one (nobody, or --flash-len) it asks nothing first.
    asksChip_ = needsSize_ || chip_.entry >= 0;
}

// stdin and stdout pass through a temporary file: the loaders and the read-out work on
// files. So does an image from a pipe or FIFO (`<(cat fw.bin)`), which can be read only
// once but is loaded twice: checked before the port opens, then by the sequence.
void TOperationRun::StageFiles() {
    file_ = a_.file;
    std::error_code ec;
    const bool stream = !piped_ && loadsImage_ && std::filesystem::exists(a_.file, ec) &&
                        !std::filesystem::is_regular_file(a_.file, ec);
    if ((piped_ && (loadsImage_ || op_ == TOp::Read)) || stream) {
        temp_ = std::make_unique<TTempFile>();
        file_ = temp_->Path();
        if (loadsImage_) {
            BinaryMode(stdin);
            try {
                CopyToFile(piped_ ? "stdin" : a_.file, file_);
            } catch (...) {
                // The wait for the stream's data is the load phase (a stop ends it there).
                report_.outcome.phase = TPhase::Load;
                throw;
            }
            CheckImageFormat(file_, a_.opts, piped_ ? "stdin" : a_.file);
        }
    }
    if (loadsImage_) Ini.Hexfilename = file_;
}

// Sets the port up and opens it, after the image check that needs no chip. Returns the exit
// status when the run ends here, -1 when it goes on.
int TOperationRun::StagePort(TComPort& port) {
    // The header waits for the chip where the chip decides the flash size.
    const THeader header{false, needsSize_, loadsImage_ ? options_.retries : -1, a_.retries >= 0,
                         op_ == TOp::Program || op_ == TOp::Auto};
    PreparePort(port, a_.opts, configUsed_, asksChip_ ? nullptr : &header);
    ReportPortAndChip(report_, port);
    // Program and AUTO: the image is checked before the port is opened; against the flash
    // only where the user named the chip (else the chip tells its size first, and a binary
    // image may fill the image buffer until then).
    bool imageOk = op_ != TOp::Program && op_ != TOp::Auto;
    if (!imageOk) {
        const uint32_t flashLen = Ini.FlashLen;
        if (chip_.named.empty()) Ini.FlashLen = BufSize - 1;
        const bool fits = ImageFits(!chip_.named.empty());
        Ini.FlashLen = flashLen;
        if (fits) {
            imageOk = ImageIsExpected(a_.expectSha256, report_.outcome);
            const TImageDigest d = DigestImage(Ini.Flash);
            if (mode_ != TOutputMode::Quiet && mode_ != TOutputMode::Json && !a_.opts.progressLines)
                std::cerr << "kolibra-cli: "
                          << TrF("image SHA-256 {0}, CRC-32 {1}", d.sha256, d.crc32) << "\n";
        }
    }
    if (!imageOk) {
        const int rc = Report();
        if (mode_ != TOutputMode::Json) {
            std::cout << report_.outcome.text << std::endl;
            if (!report_.explanation.empty())
                std::cerr << "kolibra-cli: " << report_.explanation << "\n";
        }
        return rc;
    }
    // A port that cannot be opened or set up ends the command here, with the reason, rather
    // than after half a second of synchronisation that blames the chip.
    if (!OpenPortOrExplain(port)) {
        if (asksChip_) PrintHeader(port, a_.opts, configUsed_, THeader{});
        report_.outcome = TOutcome{};
        return ReportPortFailure(report_, port, mode_);
    }
    return -1;
}

// The chip's flash size (where nobody named it), the read-out's range and the image against
// the flash, before any byte moves. False when the run ends here, with the outcome set.
bool TOperationRun::StageChip(TComPort& port, TConsoleStatus& status) {
    TOutcome& o = report_.outcome;
    if (asksChip_) {
        const TChipCheck check = LearnChip(port, chip_, a_.opts.force,
                                           needsSize_ ? TChipQuery::Full : TChipQuery::ProductId);
        // A chip that did not answer told no size, and nobody named one.
        const bool sizeKnown = check != TChipCheck::NoAnswer || !chip_.named.empty();
        PrintHeader(
            port, a_.opts, configUsed_,
            THeader{chip_.identified, needsSize_ && sizeKnown, loadsImage_ ? options_.retries : -1,
                    a_.retries >= 0, op_ == TOp::Program || op_ == TOp::Auto});
        report_.chip = Ini.ChipName;
        report_.flash = Ini.Flash;
        report_.flashLen = Ini.FlashLen;
        report_.uniqueId = chip_.uniqueId;
        if (check == TChipCheck::NoAnswer && chip_.named.empty()) {
            // Without the chip's answer its flash size is unknown: nothing runs on a guess. The
            // command ends with the text its own sequence gives a chip that does not answer.
            o.Fail(TCause::NoSync);
            o.phase = TPhase::Connect;
            o.text = NoConnectionText(op_);
            status.SetText(o.text);
            return false;
        }
        if (check == TChipCheck::WrongChip) {
            o.Fail(TCause::WrongChip);
            o.phase = TPhase::Identify;
            o.text = Tr("falscher Chip");
            explanation_ =
                TrF("{0}: nothing was erased or written; name the chip that is there "
                    "(kolibra-cli identify tells it), or --force runs anyway",
                    chip_.wrongChip);
            status.SetText(o.text);
            return false;
        }
    }
    if (op_ == TOp::Read) {
        // The last offset: --to, else the end of the flash (0 in the field means that too).
        lastOffset_ = a_.toGiven && toOffset_ != 0 ? toOffset_ : FlashBytes() - 1;
        CheckReadRange(lastOffset_, a_.to);
        if (options_.readFrom > lastOffset_)
            throw TUsageError(TrF("--from {0} lies beyond the end of the read-out {1}", a_.from,
                                  Hex8(lastOffset_)));
    }
    const bool loads = loadsImage_ && ImageFits(false);
    if (loadsImage_ && !loads && o.cause == TCause::ImageTooLarge) {
        // A binary image beyond the flash: stopped here with both ends named (a file that does
        // not load for another reason fails in the sequence, with its texts).
        status.SetText(o.text);
        return false;
    }
    if (loads) {
        // The image against the flash the chip has, before any byte moves (the sequence loads
        // it again as the buttons do, and a file that does not load fails there).
        explanation_ = ImageBeyondFlash();
        if (!explanation_.empty()) {
            o.Fail(TCause::ImageTooLarge);
            o.phase = TPhase::Load;
            o.text = Tr("Datei ist zu groß für diesen Chip");
            status.SetText(o.text);
            return false;
        }
        // A binary image at an address, below which a boot loader of the user's own may lie: the
        // whole-flash erase takes that too.
        if (op_ == TOp::Auto && !Ini.Fast && BinaryOffset() != 0 && !a_.opts.address.empty() &&
            mode_ != TOutputMode::Quiet && !a_.opts.progressLines)
            std::cerr << "kolibra-cli: "
                      << TrF("note: auto erases the whole flash, also below --address {0}; "
                             "--fast erases only the pages or sectors the image uses",
                             a_.opts.address)
                      << "\n";
        if (op_ == TOp::Auto && !Ini.Fast && mode_ != TOutputMode::Quiet &&
            !a_.opts.progressLines) {
            const TImageFormat format =
                options_.format == TImageFormat::Unknown ? ImageFormatOf(file_) : options_.format;
            const std::string hint =
                FastHint(format == TImageFormat::Binary ? BinaryOffset() & ~uint32_t{3} : 0);
            if (!hint.empty()) std::cerr << "kolibra-cli: " << hint << "\n";
        }
    }
    return true;
}

bool TOperationRun::ImageFits(bool mustFit) {
    if (ImagePasses(file_, options_, mustFit, report_)) return true;
    const std::string beyond = BinaryBeyondFlash(file_, a_.opts);
    if (!beyond.empty()) {
        report_.outcome.cause = TCause::ImageTooLarge;
        explanation_ = beyond;
    } else if (report_.outcome.cause == TCause::ImageTooLarge) {
        explanation_ = ImageBeyondFlash();
    }
    return false;
}

void TOperationRun::ExplainLines(const TComPort& port) {
    const TOutcome& o = report_.outcome;
    const auto wired = [](int32_t n) { return n >= 1 && n <= 4; };
    if (o.Ok() || o.cause != TCause::NoSync || !port.LineRefused() ||
        !(wired(Ini.ResetNum) || wired(Ini.BootNum)))
        return;
    explanation_ =
        TrF("the chip did not answer the sync byte, and {0}{1} refused DTR/RTS: the "
            "reset and boot lines (--reset, --boot) could not be driven there; reset "
            "the chip into its bootloader by hand and use --reset aus --boot aus, or "
            "a USB-serial adapter with DTR and RTS",
            port.DeviceName(), report_.adapter.empty() ? "" : " (" + report_.adapter + ")");
}

// The button's sequence, then Go where asked and the sequence succeeded.
void TOperationRun::Run(TComPort& port, TConsoleStatus& status) {
    TOutcome& o = report_.outcome;
    o = TOutcome{};
    bool ok = false;
    switch (op_) {
        case TOp::Blank:
            ok = RunBlankTest(port, status, options_, &o);
            break;
        case TOp::Erase:
            ok = RunEraseAll(port, status, EraseModeOf(Ini.Entsperr), &o);
            break;
        case TOp::Program:
            ok = RunProgram(port, status, options_, &o);
            break;
        case TOp::Verify:
            ok = RunVerify(port, status, options_, &o);
            break;
        case TOp::Read:
            ok = RunReadOut(port, status, lastOffset_, file_, options_, &o);
            if (piped_) {
                // Only bytes that were read go to stdout: all of them after a success, the
                // ones before the failed block otherwise.
                report_.output = a_.file;
                if (!o.file.empty()) {
                    std::ifstream in(o.file, std::ios::binary);
                    std::cout.flush();
                    BinaryMode(stdout);
                    CopyStream(in, std::cout, "stdout", o.bytesDone);
                    if (o.file != file_) std::remove(o.file.c_str());
                }
            } else {
                report_.output = o.file;
                if (!ok) TellPartial(o, a_.file);
            }
            break;
        case TOp::Auto:
            ok = RunAuto(port, status, EraseModeOf(Ini.Entsperr), options_, &o);
            break;
    }
    if (ok && a_.goGiven) RunGo(port, status, goAddress_, &o);
}

// The verdict into the report: exit status, explanation, the image; printed with --json.
int TOperationRun::Report() {
    SettleExitStatus(report_);
    report_.explanation = explanation_.empty() ? ExplainOutcome(report_.outcome) : explanation_;
    if (loadsImage_) {
        const std::string why =
            ExplainImageLoad(report_.outcome, file_, options_.format, options_.load);
        if (!why.empty()) report_.explanation = why;
        DescribeImage(report_, file_, options_.format);
        report_.imagePath = a_.file;
    }
    const TTurboReport& turbo = report_.outcome.turbo;
    if (turbo.asked && !turbo.used && mode_ != TOutputMode::Json && !a_.opts.quiet)
        std::cerr << "kolibra-cli: "
                  << TrF("turbo: {0}, written through the bootloader",
                         TurboFallbackCode(turbo.fallback))
                  << "\n";
    if (mode_ == TOutputMode::Json) std::cout << JsonReport(report_) << std::endl;
    return report_.exitStatus;
}

int RunOperation(TOp op, const char* name, const TOpArgs& a) {
    TRunReport report;
    report.command = name;
    TOutputMode mode = TOutputMode::Normal;
    try {
        mode = OutputMode(a.opts);
        return TOperationRun(op, a, mode, report).Execute();
    } catch (const std::exception& e) {
        // A usage or file error ends the run before its result; --json still reports it.
        if (mode == TOutputMode::Json) PrintJsonError(report, e);
        throw;
    }
}

void AddOperation(CLI::App& app, TCommandRunner& run, TOp op, const char* name, const char* help,
                  const char* fileHelp) {
    auto args = std::make_shared<TOpArgs>();
    CLI::App* cmd = app.add_subcommand(name, help);
    if (fileHelp)
        cmd->add_option(op == TOp::Read ? "OUT" : "FILE", args->file, fileHelp)->required();
    CLI::Option* to = nullptr;
    CLI::Option* go = nullptr;
    CLI::Option* verify = nullptr;
    CLI::Option* turbo = nullptr;
    if (op == TOp::Read) {
        to = cmd->add_option("--to", args->to,
                             Tr("last offset read: \"bis 0001FFFF\" as in the window's field, or "
                                "0x1FFFF; or the size read, 128K (default: the whole flash)"))
                 ->check(NotEmptyValue());
        cmd->add_flag(
            "--check", args->check,
            Tr("read every block twice and fail on a difference (the line has no checksum)"));
        cmd->add_option("--from", args->from,
                        Tr("first offset of the read-out, 0x hex, decimal, K or M; OUT starts "
                           "with it (default: 0)"))
            ->check(NotEmptyValue());
    }
    if (op == TOp::Program || op == TOp::Auto) {
        go = cmd->add_option("--go", args->go,
                             Tr("after success, start the application with the bootloader's Go "
                                "command at ADDRESS, 0x hex or decimal (default: the flash "
                                "start); works without a reset line. Put it after FILE, or write "
                                "--go=ADDRESS"))
                 ->expected(0, 1);
    }
    if (op == TOp::Program || op == TOp::Auto) {
        turbo = AddTurboOptions(cmd, args->opts);
    }
    if (op == TOp::Program)
        cmd->add_flag("--erase", args->erase,
                      Tr("erase the pages or sectors the image uses first (as auto --fast does, "
                         "in the --erase-mode); without it program writes over what the flash "
                         "holds"));
    if (op == TOp::Program || op == TOp::Auto)
        cmd->add_option("--expect-sha256", args->expectSha256,
                        Tr("refuse, before the port opens, an image whose SHA-256 (of the bytes "
                           "to be programmed with their addresses, as the report prints it) is "
                           "not HEX"))
            ->check(ExpectSha256Value());
    if (op == TOp::Program || op == TOp::Verify || op == TOp::Auto) {
        const char* how =
            Tr("readback reads the flash back (the default; the configuration's \"Prüfsumme auf "
               "dem Chip\" makes crc the default), crc runs a CRC routine in the chip's RAM and "
               "reads only its results, and reads back when the chip cannot run it");
        if (op == TOp::Program)
            verify = cmd->add_option("--verify", args->opts.verify,
                                     TrF("verify after programming: {0}. Put it after FILE, or "
                                         "write --verify=crc",
                                         how))
                         ->expected(0, 1)
                         ->check(CLI::IsMember({"readback", "crc"}));
        else
            cmd->add_option("--verify", args->opts.verify, TrF("how to verify: {0}", how))
                ->check(CLI::IsMember({"readback", "crc"}));
        cmd->add_option("--retries", args->retries,
                        Tr("try a NACKed or timed-out block again up to N times, each after a "
                           "resync (default: 2 without a configuration file, else 0)"))
            ->check(CLI::Range(0, 100));
    }
    AddPortOptions(cmd, args->opts, true);
    if (op == TOp::Program || op == TOp::Verify || op == TOp::Auto)
        AddFormatOption(cmd, args->opts);
    cmd->add_flag("--json", args->opts.json,
                  Tr("print one JSON object at the end instead of the texts (fields: see README)"));
    if (op != TOp::Read) AddGangOptions(cmd, args->opts);
    if (op == TOp::Auto)
        cmd->add_flag("--fast", args->opts.fast,
                      Tr("erase only the pages or sectors the image uses and write and verify "
                         "only its blocks that hold data (\"nur benutzte Blöcke\"); other pages "
                         "keep their contents"));
    cmd->callback([args, to, go, verify, turbo, op, name, &run] {
        args->opts.turboGiven = turbo && turbo->count() > 0;
        args->toGiven = to && to->count() > 0;
        args->goGiven = go && go->count() > 0;
        args->verifyGiven = verify && verify->count() > 0;
        if (op == TOp::Read && args->opts.ports.size() > 1)
            throw CLI::ValidationError("--port", Tr("read takes one port (it writes one file)"));
        const bool image = op == TOp::Program || op == TOp::Verify || op == TOp::Auto;
        if (IsGang(args->opts))
            run = [args, name, image] {
                return RunGang(name, args->opts, image ? args->file : "");
            };
        else
            run = [args, op, name] { return RunOperation(op, name, *args); };
    });
}

}  // namespace

void RegisterOperationCommands(CLI::App& app, TCommandRunner& run) {
    const char* image =
        Tr("image file (Intel HEX, S-records, binary or ELF); \"-\" reads it from "
           "stdin (with --format)");
    AddOperation(app, run, TOp::Blank, "blank", Tr("blank test (\"Leertest\")"), nullptr);
    AddOperation(app, run, TOp::Erase, "erase", Tr("erase the chip (\"alles Löschen\")"), nullptr);
    AddOperation(app, run, TOp::Program, "program",
                 Tr("load FILE and program it (\"Programmieren\")"), image);
    AddOperation(app, run, TOp::Verify, "verify", Tr("load FILE and verify the chip against it"),
                 image);
    AddOperation(app, run, TOp::Read, "read", Tr("read the flash out into OUT (\"Chip auslesen\")"),
                 Tr("binary output file; \"-\" writes it to stdout (the texts then go to stderr)"));
    AddOperation(app, run, TOp::Auto, "auto", Tr("load FILE, erase, program and verify (\"AUTO\")"),
                 image);
}
