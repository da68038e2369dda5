#include "ui/STUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "files/Inifile.h"
#include "port/PortNames.h"
#include "procedures/Protection.h"
#include "protocol/LoLevel.h"
#include "ui/ProtectionPage.h"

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

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Combo boxes

void AddItemsKeepText(QComboBox* box, const QStringList& items) {
    const QString text = box->currentText();
    box->addItems(items);
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

// ---------------------------------------------------------------------------------------------
// Anchoring

TAnchorArea::TAnchorArea(QSize designSize, double scale, QWidget* parent)
    : QWidget(parent), designSize(designSize), scale(scale) {}

void TAnchorArea::Place(QWidget* w, QRect design, int anchors) {
    items.push_back({w, design, anchors});
    Apply(items.back());
}

void TAnchorArea::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    for (const auto& it : items) Apply(it);
}

void TAnchorArea::Apply(const TItem& it) {
    auto s = [this](int v) { return static_cast<int>(std::lround(v * scale)); };
    // Growth of the area against its designed size.
    const int dx = width() - s(designSize.width());
    const int dy = height() - s(designSize.height());
    int x = s(it.design.x()), y = s(it.design.y());
    int w = s(it.design.width()), h = s(it.design.height());
    if (it.anchors & Right) {
        if (it.anchors & Left)
            w += dx;
        else
            x += dx;
    }
    if (it.anchors & Bottom) {
        if (it.anchors & Top)
            h += dy;
        else
            y += dy;
    }
    it.w->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
}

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
    InactiveLinesAtOpen(ComPort);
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

int TMainForm::Px(int v) const {
    return static_cast<int>(std::lround(v * scale));
}

QRect TMainForm::PxRect(int x, int y, int w, int h) const {
    return QRect(Px(x), Px(y), Px(w), Px(h));
}

QFont TMainForm::DesignFont(const char* family, int px) const {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(std::max(1, Px(px)));
    return f;
}

void TMainForm::BuildWindow() {
    scale = logicalDpiX() / DesignDpi;

    setWindowTitle(QStringLiteral("Kolibra:   Programmer via Bootlader Rev " KOLIBRA_VERSION));
    setFont(DesignFont("Tahoma", 14));
    // The minimum outer size is 782 x 490; without the frame that leaves the designed client.
    setMinimumSize(Px(782 - 8), Px(490 - 32));
    resize(Px(DesignClientWidth), Px(DesignClientHeight));
    move(Px(686), Px(386));

    auto* area = new TAnchorArea(QSize(DesignClientWidth, DesignClientHeight - DesignStatusHeight),
                                 scale, this);
    setCentralWidget(area);
    using A = TAnchorArea;
    const int all = A::Left | A::Top | A::Right | A::Bottom;
    const int right = A::Top | A::Right;

    PortSetupPanel = new QGroupBox(QStringLiteral("Hardware Setup"), area);
    ChipSetupPanel = new QGroupBox(QStringLiteral("ChipSetupPanel"), area);
    MainPanel = new QGroupBox(QStringLiteral("Programmierung"), area);
    TerminalBox = new QGroupBox(QStringLiteral("Terminal"), area);
    area->Place(PortSetupPanel, {1, 1, 598, 359}, all);
    area->Place(ChipSetupPanel, {1, 1, 595, 356});
    area->Place(MainPanel, {1, 1, 598, 356}, all);
    area->Place(TerminalBox, {0, 4, 599, 355}, all);
    ProtectionPanel = new TProtectionPage([this](int v) { return Px(v); }, area);
    area->Place(ProtectionPanel, {1, 1, 598, 356}, all);

    PortSetupButton = new QPushButton(QStringLiteral("Port Setup"), area);
    ChipSetupButton = new QPushButton(QStringLiteral("Chip Setup"), area);
    ProgButton = new QPushButton(QStringLiteral("Programmierung"), area);
    LaberBaudBox = new QGroupBox(QStringLiteral("Baud für Terminal"), area);
    LaberBaudBox->setToolTip(
        QStringLiteral("Baudrate für das Terminal. Kann anders als die für's Programmieren sein"));
    LaberBaudCombo = new QComboBox(LaberBaudBox);
    LaberBaudCombo->setEditable(true);
    LaberBaudCombo->setGeometry(PxRect(4, 26, 150, 25));
    TerminalButton = new QPushButton(QStringLiteral("Terminal-Fenster"), area);
    TerminalButton->setFont(DesignFont("Tahoma", 15));
    area->Place(PortSetupButton, {607, 9, 158, 43}, right);
    area->Place(ChipSetupButton, {607, 61, 158, 44}, right);
    area->Place(ProgButton, {607, 112, 158, 44}, right);
    area->Place(LaberBaudBox, {607, 163, 158, 65}, right);
    area->Place(TerminalButton, {607, 241, 158, 43}, right);
    ProtectionButton = new QPushButton(QStringLiteral("Schutz"), area);
    area->Place(ProtectionButton, {607, 293, 158, 43}, right);

    ChipAnzeige = new QLineEdit(area);
    ChipAnzeige->setReadOnly(true);
    ChipAnzeige->setFont(DesignFont("Tahoma", 17));
    {
        QPalette pal = ChipAnzeige->palette();
        pal.setColor(QPalette::Base, QColor(0xC0, 0xDC, 0xC0));  // money green
        ChipAnzeige->setPalette(pal);
    }
    area->Place(ChipAnzeige, {0, 380, 764, 31}, A::Left | A::Right | A::Bottom);

    StaBar = new TStaBar(this);
    StaBar->setFont(DesignFont("Tahoma", 17));
    StaBar->setFixedHeight(Px(DesignStatusHeight));
    setStatusBar(StaBar);

    BuildPortSetupPage();
    BuildChipSetupPage();
    BuildProgPage();
    BuildTerminalPage();

    // Initial visibility: the programming page only; the terminal's baud box is hidden.
    PortSetupPanel->hide();
    ChipSetupPanel->hide();
    TerminalBox->hide();
    ProtectionPanel->hide();
    LaberBaudBox->hide();
    MainPanel->show();
    // The page buttons show which page is open.
    for (QPushButton* b :
         {PortSetupButton, ChipSetupButton, ProgButton, TerminalButton, ProtectionButton})
        b->setCheckable(true);
    ShowPageButton();
}

void TMainForm::ConnectHandlers() {
    // Editable combo boxes keep what is typed as typed: no completion, and Enter adds no
    // item to the list.
    for (QComboBox* box : {PortComboBox, BaudrateBox, ChipTypCombo, LaberBaudCombo}) {
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr);
        // Enter in the edit would pick the item of that text and raise `activated`, a
        // change the user neither picked nor typed; the key does nothing here.
        box->lineEdit()->installEventFilter(this);
        box->installEventFilter(this);
    }
    // The worker's texts and progress, in the order it showed them.
    connect(worker, &TOperationWorker::TextSet, StaBar,
            [this](const QString& text) { StaBar->SetText(text.toStdString()); });
    connect(worker, &TOperationWorker::Progressed, StaBar, &TStaBar::Progress);
    connect(worker, &TOperationWorker::ProgressEnded, StaBar, &TStaBar::ProgressDone);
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
    ConnectPortSetupPage();
    ConnectChipSetupPage();
    ConnectProgPage();
    ConnectTerminalPage();
}

void TMainForm::ConnectPick(QComboBox* box, void (TMainForm::*handler)()) {
    connect(box, &QComboBox::activated, this, [this, box, handler] {
        const auto before = textBeforePick.find(box);
        if (before != textBeforePick.end() && before->second == box->currentText()) return;
        textBeforePick[box] = box->currentText();
        (this->*handler)();
    });
}

bool TMainForm::eventFilter(QObject* obj, QEvent* ev) {
    // What a combo box shows before the user's press, key or wheel that may pick an item.
    if (ev->type() == QEvent::MouseButtonPress || ev->type() == QEvent::KeyPress ||
        ev->type() == QEvent::Wheel) {
        for (QComboBox* box : {PortComboBox, BaudrateBox, ChipTypCombo, LaberBaudCombo})
            if (obj == box || obj == box->lineEdit()) textBeforePick[box] = box->currentText();
    }
    if (ev->type() == QEvent::KeyPress &&
        (obj == PortComboBox->lineEdit() || obj == BaudrateBox->lineEdit() ||
         obj == ChipTypCombo->lineEdit() || obj == LaberBaudCombo->lineEdit())) {
        const int key = static_cast<QKeyEvent*>(ev)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    } else if (obj == AusleseBisEdit && ev->type() == QEvent::MouseButtonPress) {
        AusleseBisEditClick();
    } else if (obj == LaberBox && ev->type() == QEvent::KeyPress) {
        if (LaberBoxKey(static_cast<QKeyEvent*>(ev))) return true;
    }
    return QMainWindow::eventFilter(obj, ev);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TMainForm::FormCreate() {
    // 1. An empty image.
    std::memset(ImageBuf, 0xFF, BufSize);
    // 2. MyPath was set from the program's folder before the window was built.
    // 3. The target catalog and the chip list.
    ChipTypCombo->clear();
    ChipTypCombo->clearEditText();
    if (FileExists(settings.catalog)) {
        std::vector<std::string> list;
        std::vector<std::string> skipped;
        Guarded([&] { LoadTargets(settings.catalog, list, &skipped); });
        if (!skipped.empty())
            QTimer::singleShot(0, this,
                               [this, skipped] { ReportWarnings(this, "Katalog", skipped); });
        QStringList items;
        for (const auto& t : list) items << Q(t);
        AddItemsKeepText(ChipTypCombo, items);
    }
    // 4.
    MyDefault = settings.folder + "default.cfp";
    KonfigDateiEdit->setText(Q(MyDefault));
    // 5.
    for (QComboBox* box : {PortComboBox, BaudrateBox, LaberBaudCombo}) {
        box->clear();
        box->clearEditText();
    }
    LaberBox->clear();
    LaberDelay = 0;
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
    KonfigDateiEdit->setText(Q(MyDefault));
    // 10.
    HandleArgument(warnings);
    if (!warnings.empty())
        QTimer::singleShot(0, this,
                           [this, warnings] { ReportWarnings(this, "Konfiguration", warnings); });
    // 11.
    ComPort.SetBaud(Ini.BaudNum);
    BaudrateBox->setEditText(QString::number(Ini.BaudNum) + QStringLiteral(" Baud"));
    LaberBaudCombo->setEditText(QString::number(Ini.LaberBaud) + QStringLiteral(" Baud"));
    // 12.
    ComPort.SetPort(Ini.ComNum);
    PortComboBox->setEditText(QStringLiteral("COM ") + QString::number(Ini.ComNum));
    UpdatePortHint();
    // 13 to 15: fill the controls without running HWChanged.
    const int reset0 = ChipresetRadio->ItemIndex();
    const int boot0 = BootmodeRadio->ItemIndex();
    const QString hex0 = HexDateiEdit->text();
    fillingControls = true;
    ChipresetRadio->SetItemIndex(Ini.ResetNum);
    BootmodeRadio->SetItemIndex(Ini.BootNum);
    ChipTypCombo->setCurrentIndex(-1);
    ChipTypCombo->setEditText(Q(Ini.ChipName));
    KonfigDateiEdit->setText(Q(Ini.Inifilename));
    HexDateiEdit->setText(Q(Ini.Hexfilename));
    fillingControls = false;
    // 16. Once, when the loaded settings changed what those controls show.
    if (ChipresetRadio->ItemIndex() != reset0 || BootmodeRadio->ItemIndex() != boot0 ||
        HexDateiEdit->text() != hex0)
        HWChanged();
    // 17.
    NachProgRadio->SetItemIndex(Ini.Appstart);
    EraRadio->SetItemIndex(Ini.Entsperr);
    // 18.
    AusleseBisEdit->setText(QStringLiteral("bis ") +
                            QString::asprintf("%08X", static_cast<unsigned>(Ini.FlashLen - 1)));
    // 19.
    QStringList rates;
    for (int32_t b : BaudRates) rates << QString::number(b) + QStringLiteral(" Baud");
    AddItemsKeepText(BaudrateBox, rates);
    AddItemsKeepText(LaberBaudCombo, rates);
    // 20.
    ComPort.SetParity(2);
    // 21. Placement: left, top, height, width.
    move(Ini.iLeft, Ini.iTop);
    resize(width(), Ini.iHeight);
    resize(Ini.iWidth, height());
    PlaceOnScreen(firstStart);
    // 22.
    CbCOMScan->setChecked(Ini.iScan);
    CbNurBenutzte->setChecked(Ini.Fast);
    // 23.
    ShowChipInfo();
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
    BaudrateBox->setEditText(QString::number(Ini.BaudNum) + QStringLiteral(" Baud"));
    LaberBaudCombo->setEditText(QString::number(Ini.LaberBaud) + QStringLiteral(" Baud"));
    PortComboBox->setEditText(QStringLiteral("COM ") + QString::number(Ini.ComNum));
    ChipresetRadio->SetItemIndex(Ini.ResetNum);
    BootmodeRadio->SetItemIndex(Ini.BootNum);
    ChipTypCombo->setCurrentIndex(-1);
    ChipTypCombo->setEditText(Q(Ini.ChipName));
    HexDateiEdit->setText(Q(Ini.Hexfilename));
    NachProgRadio->SetItemIndex(Ini.Appstart);
    EraRadio->SetItemIndex(Ini.Entsperr);
    AusleseBisEdit->setText(QStringLiteral("bis ") +
                            QString::asprintf("%08X", static_cast<unsigned>(Ini.FlashLen - 1)));
    CbCOMScan->setChecked(Ini.iScan);
    CbNurBenutzte->setChecked(Ini.Fast);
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
        KonfigDateiEdit->setText(Q(path));
        Guarded([&] { LoadConfig(path, &warnings); });
        Ini.Inifilename = path;
        setWindowTitle(Q(Ini.Inifilename + " --> " + Ini.Hexfilename));
        return;
    }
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
        const bool yes = CloseQuestion ? CloseQuestion()
                                       : QMessageBox::question(
                                             this, QStringLiteral("Kolibra"),
                                             QStringLiteral("Vorgang abbrechen und beenden?")) ==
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
    Ini.iScan = CbCOMScan->isChecked();
    Ini.Fast = CbNurBenutzte->isChecked();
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
    focusBefore = QApplication::focusWidget();
    // No click reaches a page while the operation runs; none is queued for later either.
    centralWidget()->setEnabled(false);
    LiBoTimer->stop();
    StaBar->ShowCancel(true);
    worker->Start(StaBar->Text(), std::move(op));
}

void TMainForm::OnOperationEnded() {
    const std::exception_ptr error = worker->Join();
    StaBar->ProgressDone();
    StaBar->ShowCancel(false);
    // The sequences may have reopened the port on the worker; its reason is shown from here.
    StaBar->SetPortReason(PortErrorText(ComPort.DeviceName(), ComPort.OpenError()));
    centralWidget()->setEnabled(true);
    if (focusBefore) focusBefore->setFocus();
    LiBoTimer->start();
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

void TMainForm::HWChanged() {
    if (fillingControls) return;
    ++hwChangedRuns;
    const int k = ChipTypCombo->currentIndex();
    Ini.ComNum = PortNumberOfText(PortComboBox->currentText());
    Ini.BaudNum = TextToInt(BaudrateBox->currentText().toStdString());
    Ini.ResetNum = ChipresetRadio->ItemIndex();
    Ini.BootNum = BootmodeRadio->ItemIndex();
    if (k >= 0 && k <= TargetMax && k < TargetCount) {
        TakeTarget(Targets[static_cast<size_t>(k)]);
        AusleseBisEdit->setText(QStringLiteral("bis ") +
                                QString::asprintf("%08X", static_cast<unsigned>(Ini.FlashLen - 1)));
    }
    Ini.Inifilename = KonfigDateiEdit->text().toStdString();
    Ini.Hexfilename = HexDateiEdit->text().toStdString();
    ComPort.Close();
    ComPort.SetPort(Ini.ComNum);
    ComPort.SetBaud(Ini.BaudNum);
    ComPort.SetParity(2);
    // Built before opening, so it shows the requested rate.
    const std::string t =
        "COM " + std::to_string(ComPort.Port()) + " (" + std::to_string(ComPort.Baud()) + " Bd)";
    ComPort.Open();
    StaBar->SetText(t + (ComPort.GetOpened() ? " offen" : " kein Zugriff"));
    // The status text stays as it always was; the reason goes beside it.
    StaBar->SetPortReason(PortErrorText(ComPort.DeviceName(), ComPort.OpenError()));
    UpdatePortHint();
    ShowChipInfo();
}

// ---------------------------------------------------------------------------------------------
// Pages

void TMainForm::ShowPage(QGroupBox* page) {
    for (QGroupBox* p : {PortSetupPanel, ChipSetupPanel, MainPanel, TerminalBox,
                         static_cast<QGroupBox*>(ProtectionPanel)})
        if (p != page) p->hide();
    page->show();
    ShowPageButton();
}

void TMainForm::ShowPageButton() {
    PortSetupButton->setChecked(PortSetupPanel->isVisibleTo(this));
    ChipSetupButton->setChecked(ChipSetupPanel->isVisibleTo(this));
    ProgButton->setChecked(MainPanel->isVisibleTo(this));
    TerminalButton->setChecked(TerminalBox->isVisibleTo(this));
    ProtectionButton->setChecked(ProtectionPanel->isVisibleTo(this));
}

// The three setup and programming pages run the port at the programming rate with even
// parity; the terminal baud box belongs to the terminal page only.
void TMainForm::ShowBootloaderPage(QPushButton* button, QGroupBox* page) {
    button->repaint();
    ComPort.SetBaud(Ini.BaudNum);
    ComPort.SetParity(2);
    LaberBaudBox->hide();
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
    auto outcome = std::make_shared<TOutcome>();
    RunOperation(
        [this, request, state, outcome](IStatusBar& status) {
            RunProtection(ComPort, status, request, *state, outcome.get());
        },
        [this, state, outcome] {
            ProtectionPanel->ShowState(*state, outcome->Ok() || state->readable || state->rdp != 0);
        });
}

// ---------------------------------------------------------------------------------------------
// Small helpers of all pages

int32_t TMainForm::TextToInt(const std::string& text) {
    int64_t v = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        any = true;
        v = v * 10 + (c - '0');
        if (v > 2147483647) return 0;
    }
    return any ? static_cast<int32_t>(v) : 0;
}

void TMainForm::ShowChipInfo() {
    std::string t = Ini.ChipName + ",  " + std::to_string(Ini.PageNum);
    if (Ini.PageTyp == 'P')
        t += " Pages";
    else if (Ini.PageTyp == 'S')
        t += " Sectors";
    ChipAnzeige->setText(Q(t));
    ChipAnzeige->repaint();
}

void TMainForm::ResetToApplication(bool start) {
    ::ResetToApplication(ComPort, start);
}
