// kolibra-cli identify: "Teste Verbindung + Chip" without a window.
#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/Gang.h"
#include "files/Inifile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Identify.h"

namespace {

// Shows a text on the console when the identification repaints, and holds back the last
// one, so the final status text follows the list lines as it would below the list box.
class THeldStatus : public IStatusBar {
  public:
    explicit THeldStatus(TConsoleStatus& out) : out_(out) {}
    void SetText(const std::string& text) override {
        text_ = text;
        held_ = true;
    }
    std::string Text() const override { return text_; }
    void Repaint() override { Show(); }
    void Show() {
        if (held_) out_.SetText(text_);
        held_ = false;
    }

  private:
    TConsoleStatus& out_;
    std::string text_;
    bool held_ = false;
};

// The flash size the identification knows: the chip's register, else the matched entry's.
uint32_t KnownSizeK(const TIdentifyResult& r) {
    if (r.sizeK != 0) return r.sizeK;
    if (r.match < 0) return 0;
    const TTargetRec& t = Targets[r.match];
    return t.FlEnde >= t.Flash ? (t.FlEnde - t.Flash + 1) / 1024 : 0;
}

std::string VersionText(const TIdentifyResult& r) {
    if (r.version < 0) return {};
    return std::to_string(r.version >> 4) + "." + std::to_string(r.version & 0x0F);
}

// One line after the list: what the chip is, in the words a user looks for.
std::string Summary(const TIdentifyResult& r) {
    std::string t = r.match >= 0 ? Targets[r.match].Name : std::string(Tr("no catalog entry"));
    t += r.hasId ? TrF(", product ID 0x{0}", Hex4(r.id)) : std::string(Tr(", no product ID"));
    t += r.version >= 0 ? TrF(", bootloader {0}", VersionText(r)) : std::string();
    const uint32_t k = KnownSizeK(r);
    t += k != 0 ? TrF(", {0} flash", SizeText(k * 1024)) : std::string(Tr(", flash size unknown"));
    if (!r.uniqueId.empty()) t += TrF(", unique ID {0}", r.uniqueId);
    return t;
}

// The identification as one JSON object: the operations' report, the list lines, the
// product ID as the "Chip ID: " line shows it, and the summary.
void PrintJson(const TComPort& port, const TIdentifyResult& r, const std::string& explanation) {
    TRunReport report;
    report.command = "identify";
    report.outcome = r.outcome;
    SettleExitStatus(report);
    report.explanation = explanation;
    ReportPortAndChip(report, port);
    if (r.match < 0) report.chip.clear();
    report.hasPid = r.hasId;
    report.pid = r.id;
    report.identify = true;
    report.productId = r.hasId ? Hex4(r.id) : std::string();
    report.lines = r.lines;
    if (r.outcome.phase != TPhase::Connect || r.outcome.Ok()) report.summary = Summary(r);
    report.bootloaderVersion = VersionText(r);
    report.flashSizeK = KnownSizeK(r);
    report.uniqueId = r.uniqueId;
    std::cout << JsonReport(report) << std::endl;
}

int RunIdentify(const TCliOptions& o) {
    const std::string configUsed = ApplySettings(o);
    std::vector<std::string> chipList = LoadCatalog();
    TComPort port;
    const THeader header;
    PreparePort(port, o, configUsed, &header);
    const int named = o.chip.empty() ? -1 : FindCatalogEntry(o.chip);
    const TOutputMode mode = OutputMode(o);
    TConsoleStatus console(mode);
    THeldStatus status(console);
    if (!OpenPortOrExplain(port)) {
        if (mode == TOutputMode::Json) {
            TIdentifyResult none;
            none.outcome.Fail(TCause::PortError);
            none.outcome.phase = TPhase::Connect;
            PrintJson(port, none, ExplainPortError(port.DeviceName(), port.OpenError()));
        }
        return ExitFailed;
    }
    TIdentifyResult r = IdentifyChip(port, status);
    if (named >= 0 && r.match >= 0 && Targets[r.match].PID != Targets[named].PID)
        std::cerr << "kolibra-cli: "
                  << TrF("warning: the chip answers product ID 0x{0} ({1}), not the 0x{2} of "
                         "--chip {3}",
                         Hex4(Targets[r.match].PID), Targets[r.match].Name,
                         Hex4(Targets[named].PID), Targets[named].Name)
                  << "\n";
    if (mode != TOutputMode::Json)
        for (const std::string& line : r.lines) std::cout << line << "\n";
    // The unique device ID is the command line's own line after the list (the window's list
    // has none).
    if (mode != TOutputMode::Json && !r.uniqueId.empty())
        std::cout << TrF("Unique ID: {0}", r.uniqueId) << "\n";
    std::cout.flush();
    status.Show();
    // The explanation names the reply that failed; Finish adds none of its own.
    console.Finish(TOutcome{});
    const std::string why = ExplainIdentify(r);
    if (mode == TOutputMode::Json)
        PrintJson(port, r, why);
    else {
        if (!why.empty()) std::cerr << "kolibra-cli: " << why << "\n";
        if (r.match >= 0 && static_cast<size_t>(r.match) < chipList.size())
            std::cout << chipList[static_cast<size_t>(r.match)] << std::endl;
        if (r.getAck) std::cout << Summary(r) << std::endl;
    }
    // Success means the chip answered all three questions; the list above shows what it did
    // answer either way.
    return r.outcome.Ok() ? ExitOk : ExitFailed;  // main makes a stopped one ExitCancelled
}

}  // namespace

void RegisterIdentifyCommand(CLI::App& app, TCommandRunner& run) {
    auto opts = std::make_shared<TCliOptions>();
    CLI::App* cmd = app.add_subcommand(
        "identify",
        Tr("reset the chip into its bootloader, list its commands, version, options and product "
           "ID, and pick the matching catalog entry"));
    // All common options, so that one option set serves every command; the identification
    // picks the chip itself and says when --chip names another.
    AddPortOptions(cmd, *opts, true);
    cmd->add_flag("--json", opts->json,
                  Tr("print one JSON object at the end instead of the texts (fields: see README)"));

    AddGangOptions(cmd, *opts);
    cmd->callback([&run, opts] {
        if (IsGang(*opts))
            run = [opts] { return RunGang("identify", *opts, ""); };
        else
            run = [opts] { return RunIdentify(*opts); };
    });
}
