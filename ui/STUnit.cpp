#include "ui/STUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstring>
#include <filesystem>

#include "files/FileError.h"
#include "files/Inifile.h"
#include "port/GpioLine.h"
#include "procedures/Explain.h"
#include "procedures/Identify.h"
#include "procedures/Operations.h"
#include "procedures/ProgramState.h"
#include "procedures/Protection.h"
#include "protocol/LoLevel.h"
#include "ui/Texts.h"

namespace fs = std::filesystem;

namespace {

// Design values are pixels at 120 dots per inch.
constexpr double DesignDpi = 120.0;
constexpr int DesignClientWidth = 774;
constexpr int DesignClientHeight = 458;
constexpr int DesignStatusHeight = 39;
// A saved position must leave at least this much of the window on some screen (enough to
// reach the title bar with the mouse); otherwise the window opens centred.
constexpr int MinVisibleWidth = 100;
constexpr int MinVisibleHeight = 50;

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// The dialogs' filters, as the Windows program shows them ("alle Dateien (*.*)"); the image
// filters list every extension the loaders take.
const char* const KonfigFilter[] = {N_("Kolibra Konfiguration (*.cfp)"), N_("alle Dateien (*.*)")};
const char* const HexFilter[] = {N_("Intel Hexfile (*.hex *.ihex *.ihx)"),
                                 N_("Motorola Hexfile (*.s19 *.s28 *.s37 *.srec *.mot *.s)"),
                                 N_("Binärfile (*.bin)"), N_("ELF-Datei (*.elf *.axf)"),
                                 N_("alle Dateien (*.*)")};
const char* const BinFilter[] = {N_("Binärdatei (*.bin)"), N_("alle Dateien (*.*)")};

// "Applikation starten" of the programming page also works without a reset line: the
// bootloader's Go command starts the application where a sequence left the chip synchronised.
// A failure that a protection of the chip explains names the button of the "Schutz" page that
// lifts it.
std::string ProtectionHint(const TOutcome& o) {
    if (o.cause != TCause::Protection) return {};
    switch (o.protection) {
        case TProtectionKind::Read:
            return Tr(
                "Chip lesegeschützt: Seite \"Schutz\", \"Leseschutz entfernen (löscht den "
                "Chip)\"");
        case TProtectionKind::Write:
            return Tr("Seiten schreibgeschützt: Seite \"Schutz\", \"Schreibschutz entfernen\"");
        case TProtectionKind::None:
            break;
    }
    return Tr("Chip geschützt: Seite \"Schutz\", \"Schutz lesen\"");
}

TRunOptions WindowRunOptions() {
    TRunOptions o;
    o.goWithoutReset = true;
    o.turbo.on = Ini.Turbo;
    return o;
}

// Runs a file dialog; an empty answer is a cancel. The save dialog asks before it
// overwrites an existing file (the toolkit's default).
QString RunDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QStringList& filter,
                  const QString& suffix, const QString& current) {
    QFileDialog dlg(parent);
    // Open where the current file lies; the toolkit's default would be the working folder.
    const QFileInfo info(current);
    if (!current.isEmpty() && info.dir().exists()) dlg.setDirectory(info.dir());
    dlg.setAcceptMode(mode);
    dlg.setNameFilters(filter);
    dlg.setDefaultSuffix(suffix);
    dlg.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                    : QFileDialog::AnyFile);
    dlg.setSizeGripEnabled(true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The window

TMainForm::TMainForm(std::unique_ptr<IPortBackend> backend, const std::string& programDir,
                     const std::vector<std::string>& arguments, QWidget* parent)
    : QMainWindow(parent), ComPort(std::move(backend)), args(arguments) {
    std::string dir =
        programDir.empty() ? QCoreApplication::applicationDirPath().toStdString() : programDir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    MyPath = dir;
    settings = FindSettingsPlace(MyPath);
    worker = new TOperationWorker(this);
    InactiveLinesAtOpen(ComPort, IniLines);
    BuildWindow();
    ConnectHandlers();
    FormCreate();
}

TMainForm::~TMainForm() {
    // The operation's thread uses ComPort, which goes before the worker does.
    if (Busy()) {
        RequestCancel();
        worker->Join();
    }
}

void TMainForm::BuildWindow() {
    design.scale = logicalDpiX() / DesignDpi;

    setFont(design.Font("Tahoma", 14));
    // The minimum outer size is 782 x 490; without the frame that leaves the designed client.
    setMinimumSize(design.Px(782 - 8), design.Px(490 - 32));
    resize(design.Px(DesignClientWidth), design.Px(DesignClientHeight));
    move(design.Px(686), design.Px(386));

    auto* area = new TAnchorArea(QSize(DesignClientWidth, DesignClientHeight - DesignStatusHeight),
                                 design.scale, this);
    setCentralWidget(area);
    using A = TAnchorArea;
    const int all = A::Left | A::Top | A::Right | A::Bottom;
    const int right = A::Top | A::Right;

    PortSetupPanel = new TPortSetupPage(design, area);
    ChipSetupPanel = new TChipSetupPage(design, area);
    MainPanel = new TProgPage(design, area);
    TerminalBox = new TTerminalPage(ComPort, design, area, area);
    area->Place(PortSetupPanel, {1, 1, 598, 359}, all);
    area->Place(ChipSetupPanel, {1, 1, 595, 356}, all);
    area->Place(MainPanel, {1, 1, 598, 356}, all);
    area->Place(TerminalBox, {0, 4, 599, 355}, all);
    ProtectionPanel = new TProtectionPage(design, area);
    area->Place(ProtectionPanel, {1, 1, 598, 356}, all);

    PortSetupButton = new QPushButton(area);
    ChipSetupButton = new QPushButton(area);
    ProgButton = new QPushButton(area);
    TerminalButton = new QPushButton(area);
    TerminalButton->setFont(design.Font("Tahoma", 15));
    area->Place(PortSetupButton, {607, 9, 158, 43}, right);
    area->Place(ChipSetupButton, {607, 61, 158, 44}, right);
    area->Place(ProgButton, {607, 112, 158, 44}, right);
    area->Place(TerminalButton, {607, 241, 158, 43}, right);
    ProtectionButton = new QPushButton(area);
    area->Place(ProtectionButton, {607, 293, 158, 43}, right);

    ChipAnzeige = new QLineEdit(area);
    ChipAnzeige->setReadOnly(true);
    ChipAnzeige->setFont(design.Font("Tahoma", 17));
    {
        QPalette pal = ChipAnzeige->palette();
        pal.setColor(QPalette::Base, QColor(0xC0, 0xDC, 0xC0));  // money green
        ChipAnzeige->setPalette(pal);
    }
    area->Place(ChipAnzeige, {0, 380, 764, 31}, A::Left | A::Right | A::Bottom);

    StaBar = new TStaBar(this);
    StaBar->setFont(design.Font("Tahoma", 17));
    StaBar->setFixedHeight(design.Px(DesignStatusHeight));
    setStatusBar(StaBar);

    // Initial visibility: the programming page only (the terminal's baud box hides with its
    // page).
    PortSetupPanel->hide();
    ChipSetupPanel->hide();
    TerminalBox->hide();
    ProtectionPanel->hide();
    MainPanel->show();
    // The page buttons show which page is open.
    for (QPushButton* b :
         {PortSetupButton, ChipSetupButton, ProgButton, TerminalButton, ProtectionButton})
        b->setCheckable(true);
    ShowPageButton();
    RetranslateWindow();
}

void TMainForm::RetranslateWindow() {
    if (defaultTitle)
        setWindowTitle(Q(TrF("Kolibra:   Programmer via Bootlader Rev {0}", KOLIBRA_VERSION)));
    PortSetupButton->setText(Q(Tr("Port Setup")));
    ChipSetupButton->setText(Q(Tr("Chip Setup")));
    ProgButton->setText(Q(Tr("Programmierung")));
    TerminalButton->setText(Q(Tr("Terminal-Fenster")));
    ProtectionButton->setText(Q(Tr("Schutz")));
}

void TMainForm::Retranslate() {
    RetranslateWindow();
    for (TPage* page : std::initializer_list<TPage*>{PortSetupPanel, ChipSetupPanel, MainPanel,
                                                     TerminalBox, ProtectionPanel})
        page->Retranslate();
    StaBar->Retranslate();
    PortSetupPanel->ShowLanguage(CurrentLang());
}

bool TMainForm::SetLanguage(TLang lang) {
    // The operation's texts are made in the language it started with.
    if (Busy()) return false;
    std::string why;
    if (TakeLanguage(lang, why)) return true;
    StaBar->SetText(LanguageMissingText(why));
    return false;
}

bool TMainForm::TakeLanguage(TLang lang, std::string& why) {
    if (!SetLang(lang, &why)) {
        PortSetupPanel->ShowLanguage(CurrentLang());
        return false;
    }
    Ini.Lang = lang;
    ShowToolkitTextsIn(lang);
    Retranslate();
    // The texts the window makes from its state: the port's reason and the chip line.
    ShowPortState();
    ShowChipInfo();
    return true;
}

std::string TMainForm::LanguageMissingText(const std::string& why) {
    return TrF("Englisch nicht verfügbar: {0}", why);
}

void TMainForm::ConnectHandlers() {
    // The worker's texts, progress and busy times, in the order it showed them.
    connect(worker, &TOperationWorker::TextSet, StaBar,
            [this](const QString& text) { StaBar->SetText(text.toStdString()); });
    connect(worker, &TOperationWorker::Progressed, StaBar, &TStaBar::Progress);
    connect(worker, &TOperationWorker::ProgressEnded, StaBar, &TStaBar::ProgressDone);
    connect(worker, &TOperationWorker::BusyFor, StaBar, &TStaBar::ShowBusy);
    connect(worker, &TOperationWorker::BusyEnded, StaBar, &TStaBar::BusyDone);
    connect(worker, &TOperationWorker::Finished, this, &TMainForm::OnOperationEnded);
    connect(StaBar->CancelButton(), &QPushButton::clicked, this, [this] {
        StaBar->CancelButton()->setEnabled(false);
        RequestCancel();
    });
    // The chip is erasing and the operation waits for it ("warte auf Ende des Löschens"): a
    // second click leaves it busy.
    connect(worker, &TOperationWorker::EraseWaitOffered, this, [this] {
        if (Busy()) StaBar->CancelButton()->setEnabled(true);
    });
    // Page buttons.
    connect(PortSetupButton, &QPushButton::clicked, this, &TMainForm::PortSetupButtonClick);
    connect(ChipSetupButton, &QPushButton::clicked, this, &TMainForm::ChipSetupButtonClick);
    connect(ProgButton, &QPushButton::clicked, this, &TMainForm::ProgButtonClick);
    connect(TerminalButton, &QPushButton::clicked, this, &TMainForm::TerminalButtonClick);
    connect(ProtectionButton, &QPushButton::clicked, this, &TMainForm::ProtectionButtonClick);
    connect(ProtectionPanel, &TProtectionPage::ProtectionRequested, this,
            &TMainForm::RunProtectionRequest);
    // What the pages tell.
    for (TPage* page : std::initializer_list<TPage*>{PortSetupPanel, ChipSetupPanel, MainPanel})
        connect(page, &TPage::Changed, this, &TMainForm::HWChanged);
    connect(PortSetupPanel, &TPortSetupPage::RefreshClicked, this, &TMainForm::ComAktuButtonClick);
    connect(PortSetupPanel, &TPortSetupPage::ResetOnClicked, this,
            &TMainForm::Reset_ein_ButtonClick);
    connect(PortSetupPanel, &TPortSetupPage::ResetOffClicked, this,
            &TMainForm::Reset_aus_ButtonClick);
    connect(PortSetupPanel, &TPortSetupPage::BootloaderClicked, this,
            &TMainForm::Bootlader_ButtonClick);
    connect(PortSetupPanel, &TPortSetupPage::NormalClicked, this, &TMainForm::Normal_ButtonClick);
    connect(PortSetupPanel, &TPortSetupPage::LanguagePicked, this, &TMainForm::SetLanguage);
    connect(ChipSetupPanel, &TChipSetupPage::TestChipClicked, this,
            &TMainForm::TestChipButtonClick);
    connect(MainPanel, &TProgPage::KonfigLadeClicked, this, &TMainForm::KonfigLadeButtonClick);
    connect(MainPanel, &TProgPage::HexLadeClicked, this, &TMainForm::HexLadeButtonClick);
    connect(MainPanel, &TProgPage::LeertestClicked, this, &TMainForm::LeertestButtonClick);
    connect(MainPanel, &TProgPage::EraseAllClicked, this, &TMainForm::EraseAllButtonClick);
    connect(MainPanel, &TProgPage::ProgStartClicked, this, &TMainForm::ProgStartButtonClick);
    connect(MainPanel, &TProgPage::VerifyClicked, this, &TMainForm::VerifyButtonClick);
    connect(MainPanel, &TProgPage::AusleseClicked, this, &TMainForm::AusleseButtonClick);
    connect(MainPanel, &TProgPage::AutoClicked, this, &TMainForm::AutoButtonClick);
    connect(TerminalBox, &TTerminalPage::RateChanged, this, &TMainForm::LaberBaudComboChange);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TMainForm::FormCreate() {
    // 1. An empty image.
    std::memset(ImageBuf, 0xFF, BufSize);
    // 2. MyPath was set from the program's folder before the window was built.
    // 3. The target catalog and the chip list.
    std::vector<std::string> list;
    if (FileExists(settings.catalog)) {
        std::vector<std::string> skipped;
        Guarded([&] { LoadTargets(settings.catalog, list, &skipped); });
        if (!skipped.empty())
            QTimer::singleShot(0, this,
                               [this, skipped] { ReportWarnings(this, Tr("Katalog"), skipped); });
    }
    ChipSetupPanel->SetCatalog(list);
    // 4.
    MyDefault = settings.folder + "default.cfp";
    MainPanel->ShowConfigFile(Q(MyDefault));
    // 5. The pages start empty.
    // 6. Defaults; the placement from the window as it is now.
    SetIniDefaults(x(), y(), height(), width());
    // 7. Write the defaults when there is no configuration yet, then read it.
    const bool firstStart = !FileExists(MyDefault);
    // Values out of range in the files read at start are shown once, over the window.
    std::vector<std::string> warnings;
    Guarded([&] {
        if (!FileExists(MyDefault)) {
            std::error_code ec;
            fs::create_directories(settings.folder, ec);
            SaveConfig(MyDefault);
        }
        LoadConfig(MyDefault, &warnings);
    });
    // 8. Follow the configuration's INI entry once.
    if (Ini.Inifilename != MyDefault && FileExists(Ini.Inifilename)) {
        MyDefault = Ini.Inifilename;
        Guarded([&] { LoadConfig(MyDefault, &warnings); });
    }
    // 9.
    MainPanel->ShowConfigFile(Q(MyDefault));
    // 10.
    HandleArgument(warnings);
    // The language of the configuration, before the first text made from the settings.
    std::string langWhy;
    const bool langOk = SetLang(Ini.Lang, &langWhy);
    ShowToolkitTextsIn(CurrentLang());
    if (CurrentLang() != TLang::De) Retranslate();
    if (!warnings.empty())
        QTimer::singleShot(
            0, this, [this, warnings] { ReportWarnings(this, Tr("Konfiguration"), warnings); });
    // 11. and 12. The port as configured; the port list from the devices present.
    ComPort.SetBaud(Ini.BaudNum);
    ComPort.SetDevicePath(Ini.ComPath);
    ComPort.SetPort(Ini.ComNum);
    // 13 to 15 (and 17 to 19, 22): every page shows the settings, without running HWChanged.
    const int reset0 = PortSetupPanel->ResetShown();
    const int boot0 = PortSetupPanel->BootShown();
    const QString hex0 = MainPanel->ImageFileText();
    FillControlsFromIni();
    ShowPortState();
    // 16. Once, when the loaded settings changed what those controls show.
    if (PortSetupPanel->ResetShown() != reset0 || PortSetupPanel->BootShown() != boot0 ||
        MainPanel->ImageFileText() != hex0)
        HWChanged();
    // 20.
    ComPort.SetParity(TParity::Even);
    // 21. Placement: left, top, height, width.
    move(Ini.iLeft, Ini.iTop);
    resize(width(), Ini.iHeight);
    resize(Ini.iWidth, height());
    PlaceOnScreen(firstStart);
    // 23.
    ShowChipInfo();
    // English asked for and not available: the texts stay German, and the status says why.
    if (!langOk) StaBar->SetText(LanguageMissingText(langWhy));
}

void TMainForm::PlaceOnScreen(bool firstStart) {
    if (!firstStart) {
        const QRect frame(x(), y(), width(), height());
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect seen = s->availableGeometry().intersected(frame);
            if (seen.width() >= MinVisibleWidth && seen.height() >= MinVisibleHeight) return;
        }
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    const QRect g = primary->availableGeometry();
    move(std::max(g.left(), g.center().x() - width() / 2),
         std::max(g.top(), g.center().y() - height() / 2));
}

void TMainForm::FillControlsFromIni() {
    fillingControls = true;
    PortSetupPanel->Load();
    ChipSetupPanel->Load();
    MainPanel->Load();
    TerminalBox->Load();
    sizeSource = TSizeSource::Settings;
    fillingControls = false;
}

void TMainForm::HandleArgument(std::vector<std::string>& warnings) {
    if (args.size() != 1) return;
    const std::string& path = args[0];
    std::string ext;
    if (auto dot = path.rfind('.'); dot != std::string::npos) ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!FileExists(path)) {
        MessageBeep(MB_ICONWARNING);
        return;
    }
    if (ext == ".cfp") {
        MyDefault = path;
        MainPanel->ShowConfigFile(Q(path));
        Guarded([&] { LoadConfig(path, &warnings); });
        Ini.Inifilename = path;
        defaultTitle = false;
        setWindowTitle(Q(Ini.Inifilename + " --> " + Ini.Hexfilename));
        return;
    }
    defaultTitle = false;
    setWindowTitle(Q(path));
    if (ImageFormatOf(path) != TImageFormat::Unknown)
        Ini.Hexfilename = path;
    else
        MessageBeep(MB_ICONWARNING);
}

// ---------------------------------------------------------------------------------------------
// Exit

void TMainForm::closeEvent(QCloseEvent* e) {
    if (Busy()) {
        // The window closes once the operation has stopped (at the next block).
        e->ignore();
        if (closeAfterOperation) return;
        const bool yes = CloseQuestion
                             ? CloseQuestion()
                             : QMessageBox::question(this, QStringLiteral("Kolibra"),
                                                     Q(Tr("Vorgang abbrechen und beenden?"))) ==
                                   QMessageBox::Yes;
        if (!yes) return;
        closeAfterOperation = true;
        if (Busy()) {
            StaBar->CancelButton()->setEnabled(false);
            RequestCancel();
        } else {  // it ended while the question was open
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
        return;
    }
    if (!closed) {
        closed = true;
        FormClose();
    }
    e->accept();
}

void TMainForm::FormClose() {
    ResetToApplication(true);
    if (Ini.Inifilename.empty()) Ini.Inifilename = MyDefault;
    // A new configuration file is never created under another name.
    if (!FileExists(Ini.Inifilename)) Ini.Inifilename = settings.folder + "default.cfp";
    Ini.iLeft = x();
    Ini.iTop = y();
    Ini.iHeight = height();
    Ini.iWidth = width();
    // Ini.iScan, Ini.Fast, Ini.ChipCrc and Ini.Turbo follow their check boxes as they change.
    Guarded([&] {
        std::error_code ec;
        fs::create_directories(settings.folder, ec);
        SaveConfig(Ini.Inifilename);
    });
}

void TMainForm::CloseCancelling() {
    closeAfterOperation = true;
    if (Busy()) {
        RequestCancel();
        return;
    }
    close();
}

// ---------------------------------------------------------------------------------------------
// Operations on the worker

void TMainForm::RunOperation(TOperationWorker::TOperation op, std::function<void()> done) {
    if (Busy()) return;
    ClearCancel();
    // An adapter that was pulled out and plugged in again is a new device: open it anew.
    if (ComPort.Gone()) ComPort.Open();
    afterOperation = std::move(done);
    lastOutcome = TOutcome{};
    lastExplanation.clear();
    StaBar->SetHint({});
    StaBar->ClearOutcome();
    focusBefore = QApplication::focusWidget();
    // No click reaches a control that would change the operation, and none is queued for
    // later; the pages can still be shown and read. The terminal's page would switch the
    // port's rate and parity.
    for (TPage* page : std::initializer_list<TPage*>{PortSetupPanel, ChipSetupPanel, MainPanel,
                                                     TerminalBox, ProtectionPanel})
        page->SetOperationRunning(true);
    TerminalButton->setEnabled(false);
    TerminalBox->SetPolling(false);
    StaBar->ShowCancel(true);
    worker->Start(StaBar->Text(), std::move(op));
}

void TMainForm::OnOperationEnded() {
    const std::exception_ptr error = worker->Join();
    StaBar->ProgressDone();
    StaBar->ShowCancel(false);
    StaBar->BusyDone();
    // The sequences may have reopened the port on the worker; its reason is shown from here.
    ShowPortState();
    // An exception ended it: never shown as a success.
    if (error && lastOutcome.Ok()) {
        bool fileError = false;
        try {
            std::rethrow_exception(error);
        } catch (const TFileError&) {
            fileError = true;
        } catch (...) {
        }
        lastOutcome.status = TStatus::Failed;
        if (fileError) lastOutcome.cause = TCause::FileError;
    }
    StaBar->SetHint(ProtectionHint(lastOutcome));
    // As kolibra-cli explains it: what the operation knows, else what the image file tells,
    // else the outcome's own.
    std::string why = lastExplanation;
    if (why.empty())
        why = ExplainImageLoad(lastOutcome, Ini.Hexfilename, TImageFormat::Unknown, {});
    if (why.empty()) why = ExplainOutcome(lastOutcome);
    StaBar->ShowOutcome(lastOutcome.status, why);
    for (TPage* page : std::initializer_list<TPage*>{PortSetupPanel, ChipSetupPanel, MainPanel,
                                                     TerminalBox, ProtectionPanel})
        page->SetOperationRunning(false);
    TerminalButton->setEnabled(true);
    if (focusBefore) focusBefore->setFocus();
    UpdateTerminalPoll();
    std::function<void()> done = std::move(afterOperation);
    afterOperation = nullptr;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            ReportCurrentException(this);
        }
    } else if (done) {
        done();
    }
    emit OperationEnded();
    if (closeAfterOperation) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Hardware and chip settings

std::string TMainForm::PortName() const {
    return ComPort.DevicePath().empty() ? "COM " + std::to_string(ComPort.Port())
                                        : ComPort.DevicePath();
}

void TMainForm::HWChanged() {
    if (fillingControls) return;
    ++hwChangedRuns;
    PortSetupPanel->Store();
    ChipSetupPanel->Store();
    if (ChipSetupPanel->TookEntry()) {
        sizeSource = TSizeSource::Settings;
        MainPanel->ShowReadOutEnd();
    }
    MainPanel->Store();
    ComPort.Close();
    // The GPIO lines are held while the port is open, given back before it opens again.
    gpioReason = HoldGpioLines(ComPort.Wiring(), Ini.ResetLine, Ini.BootLine);
    ComPort.SetDevicePath(Ini.ComPath);
    ComPort.SetPort(Ini.ComNum);
    ComPort.SetBaud(Ini.BaudNum);
    ComPort.SetParity(TParity::Even);
    // Built before opening, so it shows the requested rate.
    const std::string t = PortName() + " (" + std::to_string(ComPort.Baud()) + " Bd)";
    ComPort.Open();
    StaBar->SetText(ComPort.GetOpened() ? TrF("{0} offen", t) : TrF("{0} kein Zugriff", t));
    ShowPortState();
    UpdateTerminalPoll();
    ShowChipInfo();
}

void TMainForm::ShowPortState() {
    // The status text stays as it always was; the reason goes beside it.
    const std::string reason = PortReasonText(ComPort.DeviceName(), ComPort.OpenError());
    StaBar->SetPortReason(reason.empty() ? gpioReason : reason);
    PortSetupPanel->ShowPortHint(ComPort.DevicePath().empty() ? ComPort.Port() : 0,
                                 ComPort.DeviceName());
}

void TMainForm::ComAktuButtonClick() {
    const QString p = PortSetupPanel->PortText();
    int found = -1;
    if (PortSetupPanel->ScanPorts()) {
        ComPort.SetDevicePath({});
        found = PortSetupPanel->ListPorts([this](int n) {
            ComPort.SetPort(n);
            if (!ComPort.Open()) return false;
            ComPort.Close();
            return true;
        });
    } else {
        PortSetupPanel->ListPorts();
    }
    if (!p.isEmpty())
        PortSetupPanel->SetPortText(p);
    else if (found > 0)
        PortSetupPanel->SetPortText(QStringLiteral("COM ") + QString::number(found));
    else
        PortSetupPanel->SetPortText({});
    HWChanged();
}

// Line test buttons: set a line by hand to check the wiring.

void TMainForm::Reset_ein_ButtonClick() {
    SetResetLine(ComPort, IniLines(), true);
}

void TMainForm::Reset_aus_ButtonClick() {
    SetResetLine(ComPort, IniLines(), false);
}

void TMainForm::Bootlader_ButtonClick() {
    SetBootLine(ComPort, IniLines(), true);
}

void TMainForm::Normal_ButtonClick() {
    SetBootLine(ComPort, IniLines(), false);
}

// ---------------------------------------------------------------------------------------------
// Pages

void TMainForm::ShowPage(TPage* page) {
    for (TPage* p : std::initializer_list<TPage*>{PortSetupPanel, ChipSetupPanel, MainPanel,
                                                  TerminalBox, ProtectionPanel})
        if (p != page) p->hide();
    page->show();
    ShowPageButton();
    UpdateTerminalPoll();
}

void TMainForm::ShowPageButton() {
    PortSetupButton->setChecked(PortSetupPanel->isVisibleTo(this));
    ChipSetupButton->setChecked(ChipSetupPanel->isVisibleTo(this));
    ProgButton->setChecked(MainPanel->isVisibleTo(this));
    TerminalButton->setChecked(TerminalBox->isVisibleTo(this));
    ProtectionButton->setChecked(ProtectionPanel->isVisibleTo(this));
}

void TMainForm::UpdateTerminalPoll() {
    const bool on = !TerminalBox->isHidden() && ComPort.GetOpened() && !Busy();
    TerminalBox->SetPolling(on);
    // Without polling nothing arrives; the page still says what it is.
    if (!on && !TerminalBox->isHidden()) TerminalBox->ShowHeader();
}

// The three setup and programming pages run the port at the programming rate with even
// parity. While an operation runs the port is the operation's, which runs it so already: the
// page is only shown.
void TMainForm::ShowBootloaderPage(QPushButton* button, TPage* page) {
    button->repaint();
    if (!Busy()) {
        ComPort.SetBaud(Ini.BaudNum);
        ComPort.SetParity(TParity::Even);
    }
    ShowPage(page);
}

void TMainForm::PortSetupButtonClick() {
    ShowBootloaderPage(PortSetupButton, PortSetupPanel);
}

void TMainForm::ChipSetupButtonClick() {
    ShowBootloaderPage(ChipSetupButton, ChipSetupPanel);
}

void TMainForm::ProgButtonClick() {
    ShowBootloaderPage(ProgButton, MainPanel);
}

void TMainForm::ProtectionButtonClick() {
    ShowBootloaderPage(ProtectionButton, ProtectionPanel);
}

void TMainForm::RunProtectionRequest(const TProtectRequest& request) {
    auto state = std::make_shared<TProtectionState>();
    RunOperation(
        [this, request, state](IStatusBar& status) {
            RunProtection(ComPort, status, request, *state, &lastOutcome);
            lastExplanation = ExplainProtection(lastOutcome, *state);
        },
        [this, state] {
            ProtectionPanel->ShowState(*state,
                                       lastOutcome.Ok() || state->readable || state->rdp != 0);
        });
}

// ---------------------------------------------------------------------------------------------
// Chip identification

void TMainForm::TestChipButtonClick() {
    if (Busy()) return;
    ChipSetupPanel->ShowSearching();
    auto r = std::make_shared<TIdentifyResult>();
    RunOperation(
        [this, r](IStatusBar& status) {
            *r = IdentifyChip(ComPort, status);
            lastOutcome = r->outcome;
            lastExplanation = ExplainIdentify(*r);
        },
        [this, r] {
            if (r->match >= 0 && r->match < TargetCount) {
                const TTargetRec& t = Targets[static_cast<size_t>(r->match)];
                sizeSource = r->sizeFromChip ? TSizeSource::Chip : TSizeSource::Settings;
                catalogSize = t.FlEnde - t.Flash + 1;
            }
            // IdentifyChip took the entry into Ini.
            ChipSetupPanel->ShowIdentified(r->lines, r->match, r->sizeFromChip);
            if (r->match >= 0) ShowChipInfo();
        });
}

// ---------------------------------------------------------------------------------------------
// Programming page

QString TMainForm::DialogStart(const QString& field) const {
    // The field's file; without one, the configuration in use.
    return field.isEmpty() ? Q(MyDefault) : field;
}

void TMainForm::KonfigLadeButtonClick() {
    const QString path = KonfigOpenDialog
                             ? KonfigOpenDialog()
                             : RunDialog(this, QFileDialog::AcceptOpen, TrItems(KonfigFilter),
                                         "cfp", DialogStart(MainPanel->ConfigFileText()));
    if (path.isEmpty()) return;
    MainPanel->ShowConfigFile(path);
    bool ok = false;
    // A file that cannot be read is reported in a message box and ends the handler.
    std::vector<std::string> warnings;
    if (!Guarded([&] { ok = LoadConfig(MainPanel->ConfigFileText().toStdString(), &warnings); }))
        return;
    if (ok) {
        Ini.Inifilename = MainPanel->ConfigFileText().toStdString();
        // The file's language, as at start (English not available: German stays, and the
        // file keeps its choice).
        std::string langWhy;
        const TLang fileLang = Ini.Lang;
        const bool langOk = fileLang == CurrentLang() || TakeLanguage(fileLang, langWhy);
        Ini.Lang = fileLang;
        // The pages show the file's settings first; then HWChanged takes them (and not the
        // controls' old values) into Ini and reopens the port, once.
        FillControlsFromIni();
        HWChanged();
        StaBar->SetText(langOk ? TrF("{0} geladen", path.toStdString())
                               : LanguageMissingText(langWhy));
    } else {
        StaBar->SetText(TrF("{0} fehlerhaft!", path.toStdString()));
    }
    ReportWarnings(this, Tr("Konfiguration"), warnings);
}

void TMainForm::HexLadeButtonClick() {
    const QString path = HexOpenDialog
                             ? HexOpenDialog()
                             : RunDialog(this, QFileDialog::AcceptOpen, TrItems(HexFilter), "hex",
                                         DialogStart(MainPanel->ImageFileText()));
    if (path.isEmpty()) return;
    Ini.Hexfilename = path.toStdString();
    MainPanel->SetImageFile(path);
    const std::string shown = MainPanel->ImageFileText().toStdString();
    if (!QFileInfo(path).isFile()) {
        StaBar->SetText(TrF("{0} gibt es nicht!", shown));
        return;
    }
    std::string msg;
    bool ok = false;
    if (!Guarded([&] { ok = LoadImageFile(Ini.Hexfilename, msg); })) return;
    StaBar->SetText(ok ? TrF("{0} geladen", shown) : msg);
}

void TMainForm::LeertestButtonClick() {
    RunOperation([this](IStatusBar& status) {
        RunBlankTest(ComPort, status, WindowRunOptions(), &lastOutcome);
    });
}

void TMainForm::EraseAllButtonClick() {
    const TEraseMode mode = ChipSetupPanel->EraseMode();
    RunOperation(
        [this, mode](IStatusBar& status) { RunEraseAll(ComPort, status, mode, &lastOutcome); });
}

bool TMainForm::ImageAddressOk() {
    const std::string why = MainPanel->AddressProblem();
    if (why.empty()) return true;
    StaBar->SetText(why);
    return false;
}

void TMainForm::ProgStartButtonClick() {
    if (!ImageAddressOk()) return;
    RunOperation([this](IStatusBar& status) {
        RunProgram(ComPort, status, WindowRunOptions(), &lastOutcome);
    });
}

void TMainForm::VerifyButtonClick() {
    if (!ImageAddressOk()) return;
    RunOperation([this](IStatusBar& status) {
        RunVerify(ComPort, status, WindowRunOptions(), &lastOutcome);
    });
}

void TMainForm::AutoButtonClick() {
    if (!ImageAddressOk()) return;
    // "nur benutzte Blöcke" is in Ini.Fast already.
    const TEraseMode mode = ChipSetupPanel->EraseMode();
    RunOperation([this, mode](IStatusBar& status) {
        RunAuto(ComPort, status, mode, WindowRunOptions(), &lastOutcome);
    });
}

void TMainForm::AusleseButtonClick() {
    const QString path = BinSaveDialog
                             ? BinSaveDialog()
                             : RunDialog(this, QFileDialog::AcceptSave, TrItems(BinFilter), "bin",
                                         DialogStart(MainPanel->ImageFileText()));
    if (path.isEmpty()) return;
    uint32_t N = 0;
    if (!ParseAusleseBis(MainPanel->ReadOutEndText(), N)) {
        MainPanel->MarkReadOutEndBad();
        return;
    }
    // The chosen file is replaced only by a complete read-out; what a failed or cancelled
    // one read is kept beside it as NAME.partial, and the status says so.
    RunOperation([this, N, out = path.toStdString()](IStatusBar& status) {
        if (RunReadOut(ComPort, status, N, out, WindowRunOptions(), &lastOutcome)) return;
        if (!lastOutcome.file.empty())
            status.SetText(TrF("{0}, bisher Gelesenes in {1}", status.Text(), lastOutcome.file));
    });
}

// ---------------------------------------------------------------------------------------------
// Terminal page

void TMainForm::TerminalButtonClick() {
    TerminalButton->repaint();
    ComPort.SetBaud(Ini.LaberBaud);
    ComPort.SetParity(TParity::None);
    ShowPage(TerminalBox);
    TerminalBox->Restart();
    ResetToApplication(true);
    UpdateTerminalPoll();
}

void TMainForm::LaberBaudComboChange() {
    TerminalBox->TakeRate();
    ResetToApplication(true);
    UpdateTerminalPoll();
}

// ---------------------------------------------------------------------------------------------
// Small helpers of all pages

int32_t TMainForm::TextToInt(const std::string& text) {
    return DigitsToInt(text);
}

void TMainForm::ShowChipInfo() {
    std::string t = Ini.PageTyp == 'P'   ? TrF("{0},  {1} Pages", Ini.ChipName, Ini.PageNum)
                    : Ini.PageTyp == 'S' ? TrF("{0},  {1} Sectors", Ini.ChipName, Ini.PageNum)
                                         : Ini.ChipName + ",  " + std::to_string(Ini.PageNum);
    // One size, and where it came from when the chip's register overruled the catalog.
    if (sizeSource == TSizeSource::Chip)
        t += TrF(", {0} K Flash laut Chip (Katalog: {1} K)", Ini.FlashLen / 1024,
                 catalogSize / 1024);
    ChipAnzeige->setText(Q(t));
    ChipAnzeige->repaint();
}

void TMainForm::ResetToApplication(bool start) {
    ::ResetToApplication(ComPort, IniLines(), start);
}
