// kolibra-cli chips [PATTERN] [--json]: the catalog entries (targets.cfi), with the names that
// --chip takes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"

namespace {

// Lists the chip catalog as an aligned table or, with --json, as one array. The registration at
// the end fills the arguments while the command line is parsed and leaves a job in the runner;
// that job loads the catalog, collects the indexes of the matching entries and prints them. Both
// output forms work from that one index list, and no port is opened.
struct TChipsArgs {
    TCliOptions opts;  // accepted as on every command; the catalog does not depend on them
    std::string pattern;
    bool json = false;
};

std::string UnitText(const TTargetRec& t) {
    const char* kind = t.PageTyp == 'S'   ? N_("{0} sectors")
                       : t.PageTyp == 'P' ? N_("{0} pages")
                                          : N_("{0} units");
    return TrF(kind, t.PageNum);
}

// FlEnde is the last byte, not one past it, hence the + 1: $08000000 to $0800FFFF gives 65536.
// Widening before the addition keeps a range of the full 32 bits from wrapping to 0.
uint64_t FlashBytesOf(const TTargetRec& t) {
    return uint64_t{t.FlEnde - t.Flash} + 1;
}

int RunChips(const TChipsArgs& a) {
    const std::vector<std::string> list = LoadCatalog();
    if (list.empty())
        throw std::runtime_error(Tr("no chip catalog: targets.cfi is missing or holds no entry"));
    std::vector<int> shown;
    for (int i = 0; i <= TargetMax && i < TargetCount; ++i)
        if (!Targets[i].Name.empty() &&
            (a.pattern.empty() || ChipPatternMatches(Targets[i], a.pattern)))
            shown.push_back(i);
    if (shown.empty()) {
        std::cerr << "kolibra-cli: "
                  << TrF("no catalog entry matches '{0}'{1}", a.pattern,
                         DidYouMean(ClosestChipNames(a.pattern)))
                  << "\n";
        if (a.json) std::cout << "[]" << std::endl;
        return ExitFailed;
    }
    if (a.json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (int i : shown) {
            const TTargetRec& t = Targets[i];
            out.push_back({{"name", t.Name},
                           {"product_id", Hex4(t.PID)},
                           {"flash", t.Flash},
                           {"flash_end", t.FlEnde},
                           {"flash_bytes", FlashBytesOf(t)},
                           {"units", t.PageNum},
                           {"unit_type", t.PageTyp == 'S'   ? "sectors"
                                         : t.PageTyp == 'P' ? "pages"
                                                            : "unknown"},
                           {"text", list[static_cast<size_t>(i)]}});
        }
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return ExitOk;
    }
    // The column heads; a translation keeps their widths.
    const std::string name = TrC("chips table", "name");
    size_t width = name.size();
    for (int i : shown) width = std::max(width, Targets[i].Name.size());
    std::cout << std::left << std::setw(static_cast<int>(width)) << name
              << TrC("chips table", "  PID   flash                  size       erase units")
              << "\n";
    for (int i : shown) {
        const TTargetRec& t = Targets[i];
        const std::string size = std::to_string(FlashBytesOf(t) / 1024) + " KiB";
        std::cout << std::left << std::setw(static_cast<int>(width)) << t.Name << "  "
                  << Hex4(t.PID) << "  $" << Hex8(t.Flash) << "-$" << Hex8(t.FlEnde) << "    "
                  << std::setw(9) << size << "  " << UnitText(t) << "\n";
    }
    return ExitOk;
}

}  // namespace

void RegisterChipsCommand(CLI::App& app, TCommandRunner& run) {
    auto args = std::make_shared<TChipsArgs>();
    CLI::App* cmd = app.add_subcommand(
        "chips",
        Tr("list the chip catalog (targets.cfi): name, product ID, flash, pages or sectors"));
    cmd->add_option("PATTERN", args->pattern,
                    Tr("only the entries whose name holds PATTERN (an x of a catalog name stands "
                       "for any letter or digit: F103C8 finds STM32F103x8) or whose product ID "
                       "it is (0x410)"));
    cmd->add_flag("--json", args->json, Tr("print the entries as JSON"));

    AddPortOptions(cmd, args->opts, true);
    cmd->callback([args, &run] { run = [args] { return RunChips(*args); }; });
}
