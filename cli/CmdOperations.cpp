// kolibra-cli blank | erase | program FILE | verify FILE | read OUT [--to TEXT] | auto FILE:
// the commands of the programming page, each running the same sequence as its button.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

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
#include "files/HexText.h"
#include "files/Inifile.h"
#include "files/TextLines.h"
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
};

// What a read-out that did not complete leaves: `out` stays as it was; the bytes read so far
// went to the outcome's file (OUT.partial: the whole range, 0xFF where nothing arrived).
void TellPartial(const TOutcome& o, const std::string& out) {
    if (o.file.empty()) {
        std::cerr << "kolibra-cli: nothing was read; " << out << " is left as it was\n";
        return;
    }
    std::cerr << "kolibra-cli: the " << o.bytesDone << " bytes read so far are in " << o.file
              << " (0xFF where nothing arrived); " << out << " is left as it was\n";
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
    throw TFileError(dir.string(), "no free name for a temporary file");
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
            if (!out) throw TFileError(to, "write failed");
        }
    } catch (...) {
        if (!stdinToo) ::close(in);
        throw;
    }
    if (!stdinToo) ::close(in);
    out.flush();
    if (!out) throw TFileError(to, "write failed");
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
        if (!out) throw TFileError(what, "write failed");
    }
    if (in.bad()) throw TFileError(what, "read failed");
    out.flush();
    if (!out) throw TFileError(what, "write failed");
}

const char* FormatName(TImageFormat f) {
    switch (f) {
        case TImageFormat::IntelHex:
            return "hex";
        case TImageFormat::SRecord:
            return "srec";
        case TImageFormat::Binary:
            return "bin";
        case TImageFormat::Elf:
            return "elf";
        case TImageFormat::Unknown:
            break;
    }
    return "";
}

// The image part of the --json report. The used range is given only when the load
// succeeded, that is when the sequence went on past its load phase.
void DescribeImage(TRunReport& r, const std::string& path, TImageFormat format) {
    r.hasImage = true;
    r.imagePath = path;
    r.imageFormat = FormatName(format == TImageFormat::Unknown ? ImageFormatOf(path) : format);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    r.imageBytes = ec ? 0 : size;
    if (r.outcome.phase == TPhase::Load && !r.outcome.Ok()) return;
    uint32_t first = 0;
    while (first < BufSize && ImageBuf[first] == 0xFF) ++first;
    if (first == BufSize) return;
    uint32_t last = BufSize - 1;
    while (ImageBuf[last] == 0xFF) --last;
    r.imageUsed = true;
    r.usedFirst = Ini.Flash + first;
    r.usedLast = Ini.Flash + last;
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
    const bool loaded = options.format == TImageFormat::Unknown
                            ? LoadImageFile(file, msg, options.load)
                            : LoadImageFileAs(file, options.format, msg, options.load);
    TCause cause = TCause::ImageInvalid;
    if (loaded && (!mustFit || ImageFitsChip(msg, cause))) return true;
    o.Fail(cause);
    o.text = msg;
    return false;
}

// An explanation for an image that did not load, where the file itself tells more than the
// outcome.
std::string ExplainImage(const std::string& path, const TRunOptions& options) {
    const TImageFormat format =
        options.format == TImageFormat::Unknown ? ImageFormatOf(path) : options.format;
    if (format == TImageFormat::Unknown)
        return "unknown image file extension: use .hex .ihex .ihx .s19 .s28 .s37 .srec .mot .s "
               ".bin .elf .axf, or --format";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "the image file does not exist";
    // An S-record file that loads once its end record is not asked for was cut short.
    if (format == TImageFormat::SRecord && !options.load.srecWithoutEnd) {
        std::string msg;
        if (LoadImageFileAs(path, format, msg, TLoadOptions{true}))
            return "the S-record file has no end record (S7/S8/S9) or record count (S5/S6): is "
                   "it cut short (an interrupted download)? --srec-without-end loads it anyway";
    }
    return {};
}

// The final text of each sequence when the chip does not answer its synchronisation.
std::string NoConnectionText(TOp op) {
    switch (op) {
        case TOp::Blank:
            return "Bootlader reagiert nicht";
        case TOp::Auto:
        case TOp::Erase:
            return "keine Verbindung zum Chip";
        case TOp::Program:
        case TOp::Verify:
        case TOp::Read:
            break;
    }
    return "keine Verbindung.";
}

int RunOperation(TOp op, const TOpArgs& a, TOutputMode mode, TRunReport& report) {
    const std::string configUsed = ApplySettings(a.opts);
    // A zero length would check or read nothing and still report success.
    if ((op == TOp::Blank || op == TOp::Read) && Ini.FlashLen == 0)
        throw TUsageError(
            "the flash length is 0 (--flash-len, the chip or the configuration "
            "file): there is nothing to " +
            std::string(op == TOp::Blank ? "check" : "read"));
    // Every option value is checked before the port opens.
    uint32_t toOffset = 0;
    if (op == TOp::Read && a.toGiven) toOffset = ParseReadEnd(a.to);
    const uint32_t from = a.from.empty() ? 0 : ParseAmount(a.from, "--from");
    const bool loadsImage = op == TOp::Program || op == TOp::Verify || op == TOp::Auto;
    const bool piped = a.file == "-";
    if (piped && mode == TOutputMode::Json && op == TOp::Read)
        throw TUsageError("--json and OUT \"-\" both need stdout: choose one");
    if (piped && loadsImage && a.opts.format.empty())
        throw TUsageError("an image on stdin (FILE \"-\") needs --format hex|srec|bin|elf");
    if (loadsImage) CheckImageFormat(a.file, a.opts);
    TRunOptions options;
    options.format = ImageFormatOption(a.opts);
    // Without a configuration file a block gets two more tries; a configuration keeps the
    // window's none.
    options.retries = a.retries >= 0 ? a.retries : configUsed.empty() ? CliDefaultRetries : 0;
    options.load.srecWithoutEnd = a.opts.srecWithoutEnd;
    options.check = a.check;
    options.verifyAfterProgram = op == TOp::Program && a.verifyGiven;
    options.eraseFirst = op == TOp::Program && a.erase;
    options.readFrom = from;
    uint32_t goAddress = Ini.Flash;
    if (a.goGiven) {
        if (!a.go.empty()) goAddress = ParseAmount(a.go, "--go");
        // The sequence must leave the chip in its bootloader for Go to reach it.
        if (Ini.Appstart == 1 && !a.opts.appstart.empty())
            throw TUsageError("--go starts the application itself: leave out --appstart 1");
        Ini.Appstart = 0;
    }
    // Every command but the erase needs the flash size: from the user, else from the chip.
    const bool needsSize = op != TOp::Erase;
    TChipSource chip;
    if (needsSize) chip = ChipSourceOf(a.opts, configUsed);
    // stdin and stdout pass through a temporary file: the loaders and the read-out work on
    // files. So does an image from a pipe or FIFO (`<(cat fw.bin)`), which can be read only
    // once but is loaded twice: checked before the port opens, then by the sequence.
    std::unique_ptr<TTempFile> temp;
    std::string file = a.file;
    std::error_code ec;
    const bool stream = !piped && loadsImage && std::filesystem::exists(a.file, ec) &&
                        !std::filesystem::is_regular_file(a.file, ec);
    if ((piped && (loadsImage || op == TOp::Read)) || stream) {
        temp = std::make_unique<TTempFile>();
        file = temp->Path();
        if (loadsImage) {
            BinaryMode(stdin);
            CopyToFile(piped ? "stdin" : a.file, file);
        }
    }
    if (loadsImage) Ini.Hexfilename = file;

    TComPort port(MakeCountingBackend(MakeSystemPortBackend(), report.traffic));
    // The header waits for the chip where the chip decides the flash size.
    const THeader header{false, needsSize, loadsImage ? options.retries : -1};
    PreparePort(port, a.opts, configUsed, needsSize ? nullptr : &header);
    ReportPortAndChip(report, port);
    std::string explanation;  // replaces the outcome's own where the command knows more
    auto finishReport = [&] {
        report.ok = report.outcome.Ok();
        report.exitStatus = report.ok ? ExitOk : ExitFailed;
        report.explanation = explanation.empty() ? ExplainOutcome(report.outcome) : explanation;
        if (loadsImage) {
            if (report.outcome.cause == TCause::ImageInvalid) {
                const std::string why = ExplainImage(file, options);
                if (!why.empty()) report.explanation = why;
            }
            DescribeImage(report, file, options.format);
            report.imagePath = a.file;
        }
        if (mode == TOutputMode::Json) std::cout << JsonReport(report) << std::endl;
        return report.exitStatus;
    };
    // The image check; a binary image that ends beyond the flash is too large, not invalid,
    // and the explanation names both ends.
    auto imagePasses = [&](bool mustFit) {
        if (ImagePasses(file, options, mustFit, report)) return true;
        const std::string beyond = BinaryBeyondFlash(file, a.opts);
        if (!beyond.empty()) {
            report.outcome.cause = TCause::ImageTooLarge;
            explanation = beyond;
        } else if (report.outcome.cause == TCause::ImageTooLarge) {
            explanation = ImageBeyondFlash();
        }
        return false;
    };
    // Program and AUTO: the image is checked before the port is opened; against the flash
    // only where the user named the chip (else the chip tells its size first, and a binary
    // image may then fill the image buffer).
    bool passes = true;
    if (op == TOp::Program || op == TOp::Auto) {
        const uint32_t flashLen = Ini.FlashLen;
        if (chip.named.empty()) Ini.FlashLen = BufSize - 1;
        passes = imagePasses(!chip.named.empty());
        Ini.FlashLen = flashLen;
    }
    if (!passes) {
        const int rc = finishReport();
        if (mode != TOutputMode::Json) {
            std::cout << report.outcome.text << std::endl;
            if (!report.explanation.empty())
                std::cerr << "kolibra-cli: " << report.explanation << "\n";
        }
        return rc;
    }
    // A port that cannot be opened or set up ends the command here, with the reason, rather
    // than after half a second of synchronisation that blames the chip.
    if (!OpenPortOrExplain(port)) {
        if (needsSize) PrintHeader(port, a.opts, configUsed, THeader{});
        report.outcome = TOutcome{};
        return ReportPortFailure(report, port, mode);
    }

    // With the read-out on stdout, the texts go to stderr.
    TConsoleStatus status(mode, piped && op == TOp::Read ? std::cerr : std::cout);
    status.ReportProgressLines(a.opts.progressLines);
    TOutcome& o = report.outcome;
    bool ok = true;
    if (needsSize) {
        const TChipCheck check = LearnChip(port, chip, a.opts.force);
        // A chip that did not answer told no size, and nobody named one.
        const bool sizeKnown = check != TChipCheck::NoAnswer || !chip.named.empty();
        PrintHeader(port, a.opts, configUsed,
                    THeader{chip.identified, sizeKnown, loadsImage ? options.retries : -1});
        report.chip = Ini.ChipName;
        report.flash = Ini.Flash;
        report.flashLen = Ini.FlashLen;
        if (check == TChipCheck::NoAnswer && chip.named.empty()) {
            // Without the chip's answer its flash size is unknown: nothing runs on a guess. The
            // command ends with the text its own sequence gives a chip that does not answer.
            o.Fail(TCause::NoSync);
            o.phase = TPhase::Connect;
            o.text = NoConnectionText(op);
            status.SetText(o.text);
            ok = false;
        } else if (check == TChipCheck::WrongChip) {
            o.Fail(TCause::WrongChip);
            o.phase = TPhase::Identify;
            o.text = "falscher Chip";
            explanation =
                chip.wrongChip +
                ": nothing was erased or written; name the chip that is there (kolibra-cli "
                "identify tells it), or --force runs anyway";
            status.SetText(o.text);
            ok = false;
        }
    }
    uint32_t N = 0;
    if (ok && op == TOp::Read) {
        // The last offset: --to, else the end of the flash (0 in the field means that too).
        N = a.toGiven && toOffset != 0 ? toOffset : FlashBytes() - 1;
        CheckReadRange(N, a.to);
        if (options.readFrom > N)
            throw TUsageError("--from " + a.from + " lies beyond the end of the read-out " +
                              Hex8(N));
    }
    const bool loads = ok && loadsImage && imagePasses(false);
    if (ok && loadsImage && !loads && o.cause == TCause::ImageTooLarge) {
        // A binary image beyond the flash: stopped here with both ends named (a file that does
        // not load for another reason fails in the sequence, with its texts).
        ok = false;
        status.SetText(o.text);
    } else if (loads) {
        // The image against the flash the chip has, before any byte moves (the sequence loads
        // it again as the buttons do, and a file that does not load fails there).
        explanation = ImageBeyondFlash();
        if (!explanation.empty()) {
            o.Fail(TCause::ImageTooLarge);
            o.phase = TPhase::Load;
            o.text = "Datei ist zu groß für diesen Chip";
            status.SetText(o.text);
            ok = false;
        } else if (op == TOp::Auto && !Ini.Fast && mode != TOutputMode::Quiet &&
                   !a.opts.progressLines) {
            const std::string hint = FastHint();
            if (!hint.empty()) std::cerr << "kolibra-cli: " << hint << "\n";
        }
    }
    if (ok) {
        o = TOutcome{};
        switch (op) {
            case TOp::Blank:
                ok = RunBlankTest(port, status, options, &o);
                break;
            case TOp::Erase:
                ok = RunEraseAll(port, status, Ini.Entsperr, &o);
                break;
            case TOp::Program:
                ok = RunProgram(port, status, options, &o);
                break;
            case TOp::Verify:
                ok = RunVerify(port, status, options, &o);
                break;
            case TOp::Read:
                ok = RunReadOut(port, status, N, file, options, &o);
                if (piped) {
                    // Only bytes that were read go to stdout: all of them after a success, the
                    // ones before the failed block otherwise.
                    report.output = a.file;
                    if (!o.file.empty()) {
                        std::ifstream in(o.file, std::ios::binary);
                        std::cout.flush();
                        BinaryMode(stdout);
                        CopyStream(in, std::cout, "stdout", o.bytesDone);
                        if (o.file != file) std::remove(o.file.c_str());
                    }
                } else {
                    report.output = o.file;
                    if (!ok) TellPartial(o, a.file);
                }
                break;
            case TOp::Auto:
                ok = RunAuto(port, status, Ini.Entsperr, options, &o);
                break;
        }
        if (ok && a.goGiven) ok = RunGo(port, status, goAddress, &o);
    }
    if (!o.Ok() && o.cause == TCause::NoSync && port.LineRefused() &&
        ((Ini.ResetNum >= 1 && Ini.ResetNum <= 4) || (Ini.BootNum >= 1 && Ini.BootNum <= 4)))
        explanation = "the chip did not answer the sync byte, and " + port.DeviceName() +
                      (report.adapter.empty() ? "" : " (" + report.adapter + ")") +
                      " refused DTR/RTS: the reset and boot lines (--reset, --boot) could not "
                      "be driven there; reset the chip into its bootloader by hand and use "
                      "--reset aus --boot aus, or a USB-serial adapter with DTR and RTS";
    status.Finish(o, explanation);
    return finishReport();
}

int RunOperation(TOp op, const char* name, const TOpArgs& a) {
    TRunReport report;
    report.command = name;
    TOutputMode mode = TOutputMode::Normal;
    try {
        mode = OutputMode(a.opts);
        return RunOperation(op, a, mode, report);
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
    if (op == TOp::Read) {
        to = cmd->add_option("--to", args->to,
                             "last offset read: \"bis 0001FFFF\" as in the window's field, or "
                             "0x1FFFF; or the size read, 128K (default: the whole flash)")
                 ->check(NotEmptyValue());
        cmd->add_flag("--check", args->check,
                      "read every block twice and fail on a difference (the line has no checksum)");
        cmd->add_option("--from", args->from,
                        "first offset of the read-out, 0x hex, decimal, K or M; OUT starts with it "
                        "(default: 0)")
            ->check(NotEmptyValue());
    }
    if (op == TOp::Program || op == TOp::Auto) {
        go = cmd->add_option("--go", args->go,
                             "after success, start the application with the bootloader's Go "
                             "command at ADDRESS, 0x hex or decimal (default: the flash start); "
                             "works without a reset line. Put it after FILE, or write "
                             "--go=ADDRESS")
                 ->expected(0, 1);
    }
    if (op == TOp::Program)
        cmd->add_flag("--erase", args->erase,
                      "erase the pages or sectors the image uses first (as auto --fast does, in "
                      "the --erase-mode); without it program writes over what the flash holds");
    if (op == TOp::Program || op == TOp::Verify || op == TOp::Auto) {
        const char* how =
            "readback reads the flash back (the default; the configuration's \"Prüfsumme auf "
            "dem Chip\" makes crc the default), crc runs a CRC routine in the chip's RAM and "
            "reads only its results, and reads back when the chip cannot run it";
        if (op == TOp::Program)
            verify = cmd->add_option("--verify", args->opts.verify,
                                     std::string("verify after programming: ") + how +
                                         ". Put it after FILE, or write --verify=crc")
                         ->expected(0, 1)
                         ->check(CLI::IsMember({"readback", "crc"}));
        else
            cmd->add_option("--verify", args->opts.verify, std::string("how to verify: ") + how)
                ->check(CLI::IsMember({"readback", "crc"}));
        cmd->add_option("--retries", args->retries,
                        "try a NACKed or timed-out block again up to N times, each after a "
                        "resync (default: 2 without a configuration file, else 0)")
            ->check(CLI::Range(0, 100));
    }
    AddPortOptions(cmd, args->opts, true);
    if (op == TOp::Program || op == TOp::Verify || op == TOp::Auto)
        AddFormatOption(cmd, args->opts);
    cmd->add_flag("--json", args->opts.json,
                  "print one JSON object at the end instead of the texts (fields: see README)");
    if (op != TOp::Read) AddGangOptions(cmd, args->opts);
    if (op == TOp::Auto)
        cmd->add_flag("--fast", args->opts.fast,
                      "erase only the pages or sectors the image uses and write and verify only "
                      "its blocks that hold data (\"nur benutzte Blöcke\"); other pages keep "
                      "their contents");
    cmd->callback([args, to, go, verify, op, name, &run] {
        args->toGiven = to && to->count() > 0;
        args->goGiven = go && go->count() > 0;
        args->verifyGiven = verify && verify->count() > 0;
        if (op == TOp::Read && args->opts.ports.size() > 1)
            throw CLI::ValidationError("--port", "read takes one port (it writes one file)");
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
    AddOperation(app, run, TOp::Blank, "blank", "blank test (\"Leertest\")", nullptr);
    AddOperation(app, run, TOp::Erase, "erase", "erase the chip (\"alles Löschen\")", nullptr);
    AddOperation(
        app, run, TOp::Program, "program", "load FILE and program it (\"Programmieren\")",
        "image file (Intel HEX, S-records or binary); \"-\" reads it from stdin (with --format)");
    AddOperation(
        app, run, TOp::Verify, "verify", "load FILE and verify the chip against it",
        "image file (Intel HEX, S-records or binary); \"-\" reads it from stdin (with --format)");
    AddOperation(app, run, TOp::Read, "read", "read the flash out into OUT (\"Chip auslesen\")",
                 "binary output file; \"-\" writes it to stdout (the texts then go to stderr)");
    AddOperation(
        app, run, TOp::Auto, "auto", "load FILE, erase, program and verify (\"AUTO\")",
        "image file (Intel HEX, S-records or binary); \"-\" reads it from stdin (with --format)");
}
