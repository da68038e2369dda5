// kolibra-cli load FILE [--save-bin OUT]: loads an image file as the programming page would
// and prints the loader's text.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "cli/CliCommon.h"
#include "cli/station/ImageDigest.h"
#include "files/Inifile.h"
#include "files/SafeFile.h"
#include "port/Lang.h"

namespace {

struct TLoadArgs {
    TCliOptions opts;
    std::string file;
    std::string saveBin;
};

// Writes ImageBuf from offset 0 up to its last byte that is not 0xFF (nothing when all are),
// as `read` writes its file: an existing OUT is replaced only by a complete one.
void SaveUsedImage(const std::string& path) {
    uint32_t used = BufSize;
    while (used > 0 && ImageBuf[used - 1] == 0xFF) --used;
    WriteFileSafely(path, ImageBuf, used);
}

int RunLoad(const TLoadArgs& a, TRunReport& report) {
    ApplySettings(a.opts);
    const TOutputMode mode = OutputMode(a.opts);
    CheckImageFormat(a.file, a.opts);
    std::string msg;
    TRunOptions options;
    options.format = ImageFormatOption(a.opts);
    options.load.srecWithoutEnd = a.opts.srecWithoutEnd;
    TOutcome& o = report.outcome;
    bool ok = false;
    {
        TPhaseClock clock(o);
        clock.Enter(TPhase::Load);
        ok = options.format == TImageFormat::Unknown
                 ? LoadImageFile(a.file, msg, options.load)
                 : LoadImageFileAs(a.file, options.format, msg, options.load);
        if (!ok) o.Fail(TCause::ImageInvalid);
    }
    o.text = msg;
    if (mode != TOutputMode::Json) std::cout << msg << std::endl;
    // What --expect-sha256 compares, for the image at the flash start of the settings.
    if (ok) {
        const TImageDigest d = DigestImage(Ini.Flash);
        if (!d.empty && !a.opts.quiet)
            std::cerr << "kolibra-cli: " << TrF("image SHA-256 {0}, CRC-32 {1}", d.sha256, d.crc32)
                      << "\n";
    }
    // A failed load leaves a partial image; only a complete one is written out.
    if (ok && !a.saveBin.empty()) {
        SaveUsedImage(a.saveBin);
        report.output = a.saveBin;
    }
    report.ok = ok;
    report.exitStatus = ok ? ExitOk : ExitFailed;
    report.flash = Ini.Flash;
    report.flashLen = Ini.FlashLen;
    report.chip = Ini.ChipName;
    report.explanation = ok ? std::string() : ExplainImage(a.file, options);
    if (!ok && report.explanation.empty()) report.explanation = ExplainOutcome(o);
    DescribeImage(report, a.file, options.format);
    if (mode == TOutputMode::Json) std::cout << JsonReport(report) << std::endl;
    return report.exitStatus;
}

int RunLoad(const TLoadArgs& a) {
    return RunReporting("load", a.opts, [&a](TRunReport& report) { return RunLoad(a, report); });
}

}  // namespace

void RegisterLoadCommand(CLI::App& app, TCommandRunner& run) {
    auto args = std::make_shared<TLoadArgs>();
    CLI::App* cmd = app.add_subcommand(
        "load",
        Tr("load an image file (Intel HEX, S-records, binary, ELF) into the image buffer and "
           "print the result"));
    cmd->add_option("FILE", args->file, Tr("image file (Intel HEX, S-records, binary or ELF)"))
        ->required();
    cmd->add_option("--save-bin", args->saveBin,
                    Tr("write the loaded image from offset 0 to its last byte that is not 0xFF"));
    // The common options too, so that one option set serves every command; the port options
    // are not used here.
    AddPortOptions(cmd, args->opts, true);
    AddFormatOption(cmd, args->opts);
    cmd->add_flag("--json", args->opts.json,
                  Tr("print one JSON object at the end instead of the text (fields: see README)"));

    cmd->callback([args, &run] { run = [args] { return RunLoad(*args); }; });
}
