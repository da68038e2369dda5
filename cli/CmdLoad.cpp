// kolibra-cli load FILE [--save-bin OUT]: loads an image file as the programming page would
// and prints the loader's text.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "cli/CliCommon.h"
#include "files/Inifile.h"
#include "files/SafeFile.h"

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

int RunLoad(const TLoadArgs& a) {
    ApplySettings(a.opts);
    CheckImageFormat(a.file, a.opts);
    std::string msg;
    const TImageFormat format = ImageFormatOption(a.opts);
    const TLoadOptions load{a.opts.srecWithoutEnd};
    bool ok = format == TImageFormat::Unknown ? LoadImageFile(a.file, msg, load)
                                              : LoadImageFileAs(a.file, format, msg, load);
    std::cout << msg << std::endl;
    if (!ok) return ExitFailed;
    // A failed load leaves a partial image; only a complete one is written out.
    if (!a.saveBin.empty()) SaveUsedImage(a.saveBin);
    return ExitOk;
}

}  // namespace

void RegisterLoadCommand(CLI::App& app, TCommandRunner& run) {
    auto args = std::make_shared<TLoadArgs>();
    CLI::App* cmd = app.add_subcommand(
        "load",
        "load an image file (Intel HEX, S-records, binary) into the image buffer and print the "
        "result");
    cmd->add_option("FILE", args->file, "image file")->required();
    cmd->add_option("--save-bin", args->saveBin,
                    "write the loaded image from offset 0 to its last byte that is not 0xFF");
    // The common options too, so that one option set serves every command; the port options
    // are not used here.
    AddPortOptions(cmd, args->opts, true);
    AddFormatOption(cmd, args->opts);
    cmd->callback([args, &run] { run = [args] { return RunLoad(*args); }; });
}
