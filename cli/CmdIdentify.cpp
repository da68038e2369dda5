// kolibra-cli identify: "Teste Verbindung + Chip" without a window.
#include <iostream>

#include "cli/CliCommon.h"
#include "files/Inifile.h"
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

int RunIdentify(const TCliOptions& o) {
    ApplySettings(o);
    std::vector<std::string> chipList = LoadCatalog();
    TComPort port;
    SetupPort(port, o);
    TConsoleStatus console(OutputMode(o));
    THeldStatus status(console);
    TIdentifyResult r = IdentifyChip(port, status);
    if (!port.Opened()) std::cerr << "kolibra-cli: cannot open " << port.DeviceName() << "\n";
    for (const std::string& line : r.lines) std::cout << line << "\n";
    std::cout.flush();
    status.Show();
    console.Finish(r.getAck);
    if (r.match >= 0 && static_cast<size_t>(r.match) < chipList.size())
        std::cout << chipList[static_cast<size_t>(r.match)] << std::endl;
    return r.getAck ? ExitOk : ExitFailed;
}

}  // namespace

void RegisterIdentifyCommand(CLI::App& app, TCommandRunner& run) {
    auto opts = std::make_shared<TCliOptions>();
    CLI::App* cmd = app.add_subcommand(
        "identify",
        "reset the chip into its bootloader, list its commands, version, options and product "
        "ID, and pick the matching catalog entry");
    AddPortOptions(cmd, *opts, false);
    cmd->callback([&run, opts] { run = [opts] { return RunIdentify(*opts); }; });
}
