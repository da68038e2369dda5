// kolibra-cli blank | erase | program FILE | verify FILE | read OUT [--to TEXT] | auto FILE |
// ports: the commands of the programming page, each running the same sequence as its button.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/CliCommon.h"
#include "files/HexText.h"
#include "files/Inifile.h"
#include "port/PortNames.h"
#include "procedures/Operations.h"

namespace {

enum class TOp { Blank, Erase, Program, Verify, Read, Auto };

struct TOpArgs {
    TCliOptions opts;
    std::string file;  // image file, or the read-out file
    std::string to;    // read: end field text
    bool toGiven = false;
};

// Opens the port as the window's change handler does. A port that cannot be opened is not
// fatal here: the sequence then reports the missing connection in its own words. A driver
// that does not confirm every line setting still leaves the port open; the exchange with the
// bootloader shows whether it works.
void OpenPort(TComPort& port) {
    port.Open();
    if (!port.Opened()) std::cerr << "kolibra-cli: cannot open " << port.DeviceName() << "\n";
}

int RunOperation(TOp op, const TOpArgs& a) {
    ApplySettings(a.opts);
    uint32_t N = 0;
    if (op == TOp::Read) {
        // The field's text as the window would show it: "bis " and the last offset (the
        // start-up text uses Ini.FlashLen - 1, picking a catalog entry Ini.FlashLen).
        std::string text = a.to;
        if (!a.toGiven) text = "bis " + Hex8(a.opts.chip.empty() ? Ini.FlashLen - 1 : Ini.FlashLen);
        if (!ParseAusleseBis(text, N)) throw TUsageError("no number in --to: \"" + a.to + "\"");
    }
    if (op == TOp::Program || op == TOp::Verify || op == TOp::Auto) Ini.Hexfilename = a.file;

    TComPort port;
    SetupPort(port, a.opts);
    // The blank check opens the port itself.
    if (op != TOp::Blank) OpenPort(port);

    TConsoleStatus status(a.opts.quiet);
    bool ok = false;
    switch (op) {
        case TOp::Blank:
            ok = RunBlankTest(port, status);
            break;
        case TOp::Erase:
            ok = RunEraseAll(port, status, Ini.Entsperr);
            break;
        case TOp::Program:
            ok = RunProgram(port, status);
            break;
        case TOp::Verify:
            ok = RunVerify(port, status);
            break;
        case TOp::Read:
            ok = RunReadOut(port, status, N, a.file);
            break;
        case TOp::Auto:
            ok = RunAuto(port, status, Ini.Entsperr);
            break;
    }
    status.Finish();
    return ok ? ExitOk : ExitFailed;
}

bool DevicePresent(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The table of port numbers, then the numbers whose device exists, consecutive ones as one
// range.
int RunPorts() {
    std::cout << "port numbers and their devices:\n";
    for (const TPortRange& r : PortTable())
        std::cout << "  " << r.first << "-" << r.last << "  " << PortDeviceName(r.first) << " .. "
                  << PortDeviceName(r.last) << "\n";
    std::cout << "present (*):\n";
    for (const TPortRange& r : PortTable()) {
        for (int n = r.first; n <= r.last; ++n) {
            if (!DevicePresent(PortDeviceName(n))) continue;
            int last = n;
            while (last < r.last && DevicePresent(PortDeviceName(last + 1))) ++last;
            if (last == n)
                std::cout << "  * " << n << "  " << PortDeviceName(n) << "\n";
            else
                std::cout << "  * " << n << "-" << last << "  " << PortDeviceName(n) << " .. "
                          << PortDeviceName(last) << "\n";
            n = last;
        }
    }
    return ExitOk;
}

void AddOperation(CLI::App& app, TCommandRunner& run, TOp op, const char* name, const char* help,
                  const char* fileHelp) {
    auto args = std::make_shared<TOpArgs>();
    CLI::App* cmd = app.add_subcommand(name, help);
    if (fileHelp)
        cmd->add_option(op == TOp::Read ? "OUT" : "FILE", args->file, fileHelp)->required();
    CLI::Option* to = nullptr;
    if (op == TOp::Read) {
        to = cmd->add_option("--to", args->to,
                             "end of the read-out as in the window's field, e.g. \"bis 0001FFFF\" "
                             "(default: the field's text for the flash length)");
    }
    AddPortOptions(cmd, args->opts, true);
    cmd->callback([args, to, op, &run] {
        args->toGiven = to && to->count() > 0;
        run = [args, op] { return RunOperation(op, *args); };
    });
}

}  // namespace

void RegisterOperationCommands(CLI::App& app, TCommandRunner& run) {
    AddOperation(app, run, TOp::Blank, "blank", "blank test (\"Leertest\")", nullptr);
    AddOperation(app, run, TOp::Erase, "erase", "erase the chip (\"alles Löschen\")", nullptr);
    AddOperation(app, run, TOp::Program, "program", "load FILE and program it (\"Programmieren\")",
                 "image file (.hex, .s19, .bin)");
    AddOperation(app, run, TOp::Verify, "verify", "load FILE and verify the chip against it",
                 "image file (.hex, .s19, .bin)");
    AddOperation(app, run, TOp::Read, "read", "read the flash out into OUT (\"Chip auslesen\")",
                 "binary output file");
    AddOperation(app, run, TOp::Auto, "auto", "load FILE, erase, program and verify (\"AUTO\")",
                 "image file (.hex, .s19, .bin)");
    CLI::App* ports = app.add_subcommand("ports", "list the port numbers and their devices");
    ports->callback([&run] { run = [] { return RunPorts(); }; });
}
