// The main window: four pages (hardware setup, chip setup, programming, terminal), the page
// buttons, the chip line and the status bar. The handlers run on the user-interface thread;
// an operation that talks to the chip runs on the worker (ui/Worker.h) while the window
// keeps painting, with its controls disabled until the operation has ended.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/SettingsPlace.h"
#include "port/ComPort.h"
#include "port/PortBackend.h"
#include "port/PortDiscovery.h"
#include "ui/ErrorReport.h"
#include "ui/RadioGroup.h"
#include "ui/StatusPanel.h"
#include "ui/Worker.h"

class TProtectionPage;
struct TProtectRequest;

// Baud rates offered by both baud-rate combo boxes, in this order.
constexpr std::array<int32_t, 10> BaudRates = {2400,  4800,  7200,  9600,  14400,
                                               19200, 28800, 38400, 57600, 115200};

// Adds items to a combo box without touching its text or selecting an item.
void AddItemsKeepText(QComboBox* box, const QStringList& items);

// Keeps child widgets placed as designed while their parent changes size: each side either
// keeps its distance to the parent's left/top edge or to its right/bottom edge.
class TAnchorArea : public QWidget {
    Q_OBJECT
  public:
    enum Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
    TAnchorArea(QSize designSize, double scale, QWidget* parent = nullptr);
    // Places `w` at the design rectangle (left, top, width, height at 120 dpi).
    void Place(QWidget* w, QRect design, int anchors = Left | Top);

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    struct TItem {
        QWidget* w;
        QRect design;
        int anchors;
    };
    void Apply(const TItem& it);
    QSize designSize;
    double scale;
    std::vector<TItem> items;
};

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
    QGroupBox* PortSetupPanel;
    QGroupBox* ChipSetupPanel;
    QGroupBox* MainPanel;
    QGroupBox* TerminalBox;
    // The protection page ("Schutz", ui/ProtectionPage.h) and its page button below the others.
    TProtectionPage* ProtectionPanel;
    QPushButton* ProtectionButton;
    // Page buttons and the terminal's baud rate.
    QPushButton* PortSetupButton;
    QPushButton* ChipSetupButton;
    QPushButton* ProgButton;
    QGroupBox* LaberBaudBox;
    QComboBox* LaberBaudCombo;
    QPushButton* TerminalButton;
    QLineEdit* ChipAnzeige;
    TStaBar* StaBar;
    // Hardware setup page.
    QGroupBox* PortBox;
    QComboBox* PortComboBox;
    QPushButton* ComAktuButton;
    QCheckBox* CbCOMScan;
    QComboBox* BaudrateBox;
    TRadioGroup* ChipresetRadio;
    TRadioGroup* BootmodeRadio;
    QGroupBox* GroupBox1;
    QPushButton* Reset_ein_Button;
    QPushButton* Reset_aus_Button;
    QGroupBox* GroupBox2;
    QPushButton* Bootlader_Button;
    QPushButton* Normal_Button;
    // Chip setup page.
    QComboBox* ChipTypCombo;
    QPushButton* TestChipButton;
    QListWidget* LiBox;
    TRadioGroup* NachProgRadio;
    TRadioGroup* EraRadio;
    // "nur benutzte Blöcke": AUTO erases, writes and verifies only what the image uses
    // (Ini.Fast). Like CbCOMScan it has no handler: AUTO and closing read it.
    QCheckBox* CbNurBenutzte;
    // Programming page.
    QGroupBox* GroupBox3;
    QLineEdit* KonfigDateiEdit;
    QPushButton* KonfigLadeButton;
    QLabel* Label1;
    QLineEdit* HexDateiEdit;
    QPushButton* HexLadeButton;
    QPushButton* LeertestButton;
    QPushButton* EraseAllButton;
    QPushButton* ProgStartButton;
    QPushButton* VerifyButton;
    QPushButton* AusleseButton;
    QLineEdit* AusleseBisEdit;
    QPushButton* AutoButton;
    // Terminal page.
    QListWidget* LaberBox;
    QTimer* LiBoTimer;

    // Settings folder state, for the tests and the README's promise.
    const std::string& ProgramPath() const { return MyPath; }
    const std::string& DefaultConfig() const { return MyDefault; }
    const std::string& SettingsFolder() const { return settings.folder; }
    int32_t LaberDelayTicks() const { return LaberDelay; }
    // How often HWChanged has run (the start-up runs it at most once).
    int HWChangedRuns() const { return hwChangedRuns; }

    // Test seams for the dialogs of the programming page: when set, they answer in place of
    // the file dialog (an empty answer is a cancel).
    std::function<QString()> KonfigOpenDialog;
    std::function<QString()> HexOpenDialog;
    std::function<QString()> BinSaveDialog;
    // Test seam for the question when the window is closed during an operation: true is yes.
    std::function<bool()> CloseQuestion;

    // Runs `op` on the worker with the window's controls disabled and the terminal timer
    // stopped; `done` runs on this thread once it has ended (not after a file error, which
    // is reported in a message box). Nothing happens while another operation runs.
    void RunOperation(TOperationWorker::TOperation op, std::function<void()> done = {});
    // An operation is running.
    bool Busy() const { return worker->Busy(); }
    // Closes the window without the question: a running operation is cancelled first (the
    // stop signals of the program entry).
    void CloseCancelling();
    // The serial devices present, for the port list and its tooltip (tests hand in a fixed
    // list).
    std::function<std::vector<TPortInfo>()> PresentPorts = [] { return PresentSerialPorts(); };

    // Decimal digits of a control's text as a number; 0 when there are none or too many.
    static int32_t TextToInt(const std::string& text);
    // The port number that the port box's text stands for: a list item's number, a typed
    // device path or by-id link mapped through the port table, else TextToInt.
    int32_t PortNumberOfText(const QString& text) const;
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
    void NachProgRadioClick();
    void EraRadioClick();
    void Reset_ein_ButtonClick();
    void Reset_aus_ButtonClick();
    void Bootlader_ButtonClick();
    void Normal_ButtonClick();
    // Programming page (ProgPage.cpp).
    void KonfigLadeButtonClick();
    void HexLadeButtonClick();
    void LeertestButtonClick();
    void EraseAllButtonClick();
    void ProgStartButtonClick();
    void VerifyButtonClick();
    void AusleseButtonClick();
    void AusleseBisEditClick();
    void AutoButtonClick();
    // Chip identification (ChipSetupPage.cpp).
    void TestChipButtonClick();
    // Terminal page (Terminal.cpp).
    void TerminalButtonClick();
    void LaberBaudComboChange();
    void OnLiBoTimer();
    // Key handlers of LaberBox; true when the key or character was consumed.
    bool LaberBoxKeyDown(int key, Qt::KeyboardModifiers shift);
    bool LaberBoxKeyPress(int ch);

  protected:
    // FormClose: restart the chip into its application and save the settings.
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

  public:
    void FormClose();

  private:
    void BuildWindow();
    void ConnectHandlers();
    // Each page builds and wires its own controls, in its own file: PortSetupPage.cpp,
    // ChipSetupPage.cpp, ProgPage.cpp, Terminal.cpp. Building comes first for all pages,
    // wiring after, so that the defaults set while building run no handler.
    void BuildPortSetupPage();
    void BuildChipSetupPage();
    void BuildProgPage();
    void BuildTerminalPage();
    void ConnectPortSetupPage();
    void ConnectChipSetupPage();
    void ConnectProgPage();
    void ConnectTerminalPage();
    // Runs `handler` when the user picks an item of `box` that changes its text. The click
    // that opens the list selects the item of the shown text on release; that is no pick.
    void ConnectPick(QComboBox* box, void (TMainForm::*handler)());
    // A key pressed in the terminal list; true when it was consumed.
    bool LaberBoxKey(QKeyEvent* k);
    // Design values (pixels at 120 dpi) on this screen.
    int Px(int v) const;
    QRect PxRect(int x, int y, int w, int h) const;
    QFont DesignFont(const char* family, int px) const;
    // A configuration named on the command line adds its warnings to `warnings`.
    void HandleArgument(std::vector<std::string>& warnings);
    // Shows the settings of Ini in the setup controls, the image file field and the read-out
    // field without running their handlers.
    void FillControlsFromIni();
    // A saved position that no screen shows, and the first start, centre the window on the
    // primary screen.
    void PlaceOnScreen(bool firstStart);
    void OnOperationEnded();
    // Runs what the protection page asked for on the worker and shows the state it read.
    void RunProtectionRequest(const TProtectRequest& request);
    // Where a file dialog for `field` opens: the folder of the file it names.
    QString DialogStart(const QLineEdit* field) const;
    void ShowPage(QGroupBox* page);
    // Checks the page button of the page that is shown.
    void ShowPageButton();
    void ShowBootloaderPage(QPushButton* button, QGroupBox* page);
    void UpdatePortHint();
    // Runs `f`; a file error (or any other exception) is reported in a message box.
    template <class F>
    bool Guarded(F&& f);

    std::string MyPath;     // folder of the program file, with a trailing '/'
    std::string MyDefault;  // configuration file that start-up loaded
    int32_t LaberDelay = 0;
    TSettingsPlace settings;
    std::vector<std::string> args;
    double scale = 1.0;
    bool fillingControls = false;  // start-up steps 13 to 15: HWChanged does not run
    int hwChangedRuns = 0;
    bool closed = false;
    TOperationWorker* worker;
    std::function<void()> afterOperation;
    bool closeAfterOperation = false;
    QPointer<QWidget> focusBefore;
    std::map<QComboBox*, QString>
        textBeforePick;  // at the last press, key or wheel  // where the keyboard was when the
                         // operation started  // the close was asked for and the operation
                         // cancelled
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
