// The main window: four pages (hardware setup, chip setup, programming, terminal) and the
// protection page (ui/ProtectionPage.h), the page buttons, the chip line and the status bar. Each
// page builds its controls and loads and stores its own settings (ui/PortSetupPage.h,
// ui/ChipSetupPage.h, ui/ProgPage.h, ui/Terminal.h); the window composes them, switches between
// them, owns the port and runs the handlers that open it or talk to the chip. An operation that
// talks to the chip runs on the worker (ui/Worker.h) while the window keeps painting; the pages
// stay readable meanwhile, with the controls that would change the operation disabled.
#pragma once

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/SettingsPlace.h"
#include "port/ComPort.h"
#include "port/PortBackend.h"
#include "protocol/Outcome.h"
#include "ui/ChipSetupPage.h"
#include "ui/Design.h"
#include "ui/ErrorReport.h"
#include "ui/PortSetupPage.h"
#include "ui/ProgPage.h"
#include "ui/ProtectionPage.h"
#include "ui/StatusPanel.h"
#include "ui/Terminal.h"
#include "ui/Worker.h"

class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    // `backend`: the serial device under ComPort (nullptr: the system's serial ports).
    // `programDir`: folder of the program file (empty: the running program's folder).
    // `args`: the command-line arguments after the program name.
    explicit TMainForm(std::unique_ptr<IPortBackend> backend = nullptr,
                       const std::string& programDir = {},
                       const std::vector<std::string>& args = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The serial port component; every operation of the window talks to the chip through it.
    TComPort ComPort;

    // Pages.
    TPortSetupPage* PortSetupPanel;
    TChipSetupPage* ChipSetupPanel;
    TProgPage* MainPanel;
    TTerminalPage* TerminalBox;
    // The protection page ("Schutz"), with its button below the four others.
    TProtectionPage* ProtectionPanel;
    // Page buttons.
    QPushButton* PortSetupButton;
    QPushButton* ChipSetupButton;
    QPushButton* ProgButton;
    QPushButton* TerminalButton;
    QPushButton* ProtectionButton;
    QLineEdit* ChipAnzeige;
    TStaBar* StaBar;

    // The configuration file that start-up loaded, for the tests and the README's promise.
    const std::string& DefaultConfig() const { return MyDefault; }
    // How often HWChanged has run (the start-up runs it at most once).
    int HWChangedRuns() const { return hwChangedRuns; }

    // Test seams for the dialogs of the programming page: when set, they answer in place of
    // the file dialog (an empty answer is a cancel).
    std::function<QString()> KonfigOpenDialog;
    std::function<QString()> HexOpenDialog;
    std::function<QString()> BinSaveDialog;
    // Test seam for the question when the window is closed during an operation: true is yes.
    std::function<bool()> CloseQuestion;

    // Runs `op` on the worker with the controls that would change it disabled and the
    // terminal timer stopped; `done` runs on this thread once it has ended (not after a file
    // error, which is reported in a message box). Nothing happens while another operation
    // runs.
    void RunOperation(TOperationWorker::TOperation op, std::function<void()> done = {});
    // An operation is running.
    bool Busy() const { return worker->Busy(); }
    // Closes the window without the question: a running operation is cancelled first (the
    // stop signals of the program entry).
    void CloseCancelling();

    // The language of every text from now on ("Sprache" on the hardware setup page): the pages'
    // and the window's texts are set again at once, the status texts that follow and the
    // toolkit's dialogs follow it, and Ini.Lang keeps it (the configuration writes "LANG en"
    // for English only). Refused (false) while an operation runs; false too when English is
    // not available: the status says why, and the texts stay German.
    bool SetLanguage(TLang lang);

    // Decimal digits of a control's text as a number; 0 when there are none or too many.
    static int32_t TextToInt(const std::string& text);
    void ShowChipInfo();
    void ResetToApplication(bool start);

  signals:
    // An operation has ended and the controls are enabled again.
    void OperationEnded();

  public slots:
    void FormCreate();
    void HWChanged();
    void ComAktuButtonClick();
    void PortSetupButtonClick();
    void ChipSetupButtonClick();
    void ProgButtonClick();
    void ProtectionButtonClick();
    void Reset_ein_ButtonClick();
    void Reset_aus_ButtonClick();
    void Bootlader_ButtonClick();
    void Normal_ButtonClick();
    // Programming page.
    void KonfigLadeButtonClick();
    void HexLadeButtonClick();
    void LeertestButtonClick();
    void EraseAllButtonClick();
    void ProgStartButtonClick();
    void VerifyButtonClick();
    void AusleseButtonClick();
    void AutoButtonClick();
    // Chip identification.
    void TestChipButtonClick();
    // Terminal page.
    void TerminalButtonClick();
    void LaberBaudComboChange();

  protected:
    // FormClose: restart the chip into its application and save the settings.
    void closeEvent(QCloseEvent* e) override;

  public:
    void FormClose();

  private:
    // Program, verify and AUTO: false, with the reason in the status bar, when "ab Adresse"
    // cannot place the binary image file (the field turns red).
    bool ImageAddressOk();
    void BuildWindow();
    // The window's own captions (title, page buttons); every text of the window and its pages.
    void RetranslateWindow();
    void Retranslate();
    // SetLanguage without the status text: false, with the reason, when English is not
    // available.
    bool TakeLanguage(TLang lang, std::string& why);
    // The status text for English asked for and not available (`why` from SetLang).
    static std::string LanguageMissingText(const std::string& why);
    void ConnectHandlers();
    // A configuration named on the command line adds its warnings to `warnings`.
    void HandleArgument(std::vector<std::string>& warnings);
    // Shows the settings of Ini in every page without running HWChanged.
    void FillControlsFromIni();
    // A saved position that no screen shows, and the first start, centre the window on the
    // primary screen.
    void PlaceOnScreen(bool firstStart);
    void OnOperationEnded();
    // Runs what the protection page asked for on the worker and shows the state it read.
    void RunProtectionRequest(const TProtectRequest& request);
    // Where a file dialog for a field opens: the folder of the file it names.
    QString DialogStart(const QString& field) const;
    void ShowPage(TPage* page);
    // Checks the page button of the page that is shown.
    void ShowPageButton();
    void ShowBootloaderPage(QPushButton* button, TPage* page);
    // The port's device and reason for the port box's tooltip and the second status panel.
    void ShowPortState();
    // The terminal polls while its page is shown, its port is open and no operation runs.
    void UpdateTerminalPoll();
    // "COM 3" for a port number, the path for a typed device path.
    std::string PortName() const;
    // Runs `f`; a file error (or any other exception) is reported in a message box.
    template <class F>
    bool Guarded(F&& f);

    // Where the chip line's size came from: the catalog (or the configuration), or the
    // chip's flash-size register after an identification.
    enum class TSizeSource { Settings, Chip };

    TDesign design;
    std::string MyPath;     // folder of the program file, with a trailing '/'
    std::string MyDefault;  // configuration file that start-up loaded
    TSettingsPlace settings;
    std::vector<std::string> args;
    std::string gpioReason;        // why a GPIO line of the settings could not be had (empty: none)
    bool fillingControls = false;  // start-up steps 13 to 15: HWChanged does not run
    int hwChangedRuns = 0;
    bool closed = false;
    bool defaultTitle = true;  // the caption is the program's (no file named at start)
    TOperationWorker* worker;
    std::function<void()> afterOperation;
    // The running or last operation's outcome: written by the worker's thread while it runs,
    // read by the window's after the thread has ended.
    TOutcome lastOutcome;
    // What the status bar explains of it, where the operation knows more than the outcome
    // (empty: the outcome's own explanation); written and read as lastOutcome is.
    std::string lastExplanation;
    bool closeAfterOperation = false;  // the close was asked for and the operation cancelled
    QPointer<QWidget> focusBefore;     // where the keyboard was when the operation started
    TSizeSource sizeSource = TSizeSource::Settings;
    uint32_t catalogSize = 0;  // the identified entry's own flash size (TSizeSource::Chip)
};

template <class F>
bool TMainForm::Guarded(F&& f) {
    try {
        f();
        return true;
    } catch (...) {
        ReportCurrentException(this);
        return false;
    }
}
