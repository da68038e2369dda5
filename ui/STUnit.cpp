#include "ui/STUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "files/Inifile.h"
#include "port/PortNames.h"
#include "protocol/LoLevel.h"

namespace fs = std::filesystem;

namespace {

// Design values are pixels at 120 dots per inch.
constexpr double DesignDpi = 120.0;
constexpr int DesignClientWidth = 774;
constexpr int DesignClientHeight = 458;
constexpr int DesignStatusHeight = 39;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// Adds items to a combo box without touching its text or selecting an item.
void AddItemsKeepText(QComboBox* box, const QStringList& items) {
    const QString text = box->currentText();
    box->addItems(items);
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

QStringList RadioItems() {
    return {QStringLiteral("aus"), QStringLiteral("DTR hi"), QStringLiteral("DTR lo"),
            QStringLiteral("RTS hi"), QStringLiteral("RTS lo")};
}

}  // namespace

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
    BuildWindow();
    ConnectHandlers();
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildWindow() {
    scale = logicalDpiX() / DesignDpi;
    auto s = [this](int v) { return static_cast<int>(std::lround(v * scale)); };
    auto S = [&](int x, int y, int w, int h) { return QRect(s(x), s(y), s(w), s(h)); };
    auto font = [&](const char* family, int px) {
        QFont f(QString::fromLatin1(family));
        f.setPixelSize(std::max(1, s(px)));
        return f;
    };

    setWindowTitle(QStringLiteral("Kolibra:   Programmer via Bootlader Rev 1.05"));
    setFont(font("Tahoma", 14));
    // The minimum outer size is 782 x 490; without the frame that leaves the designed client.
    setMinimumSize(s(782 - 8), s(490 - 32));
    resize(s(DesignClientWidth), s(DesignClientHeight));
    move(s(686), s(386));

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

    PortSetupButton = new QPushButton(QStringLiteral("Port Setup"), area);
    ChipSetupButton = new QPushButton(QStringLiteral("Chip Setup"), area);
    ProgButton = new QPushButton(QStringLiteral("Programmierung"), area);
    LaberBaudBox = new QGroupBox(QStringLiteral("Baud für Terminal"), area);
    LaberBaudBox->setToolTip(
        QStringLiteral("Baudrate für das Terminal. Kann anders als die für's Programmieren sein"));
    LaberBaudCombo = new QComboBox(LaberBaudBox);
    LaberBaudCombo->setEditable(true);
    LaberBaudCombo->setGeometry(S(4, 26, 150, 25));
    TerminalButton = new QPushButton(QStringLiteral("Terminal-Fenster"), area);
    TerminalButton->setFont(font("Tahoma", 15));
    area->Place(PortSetupButton, {607, 9, 158, 43}, right);
    area->Place(ChipSetupButton, {607, 61, 158, 44}, right);
    area->Place(ProgButton, {607, 112, 158, 44}, right);
    area->Place(LaberBaudBox, {607, 163, 158, 65}, right);
    area->Place(TerminalButton, {607, 241, 158, 43}, right);

    ChipAnzeige = new QLineEdit(area);
    ChipAnzeige->setReadOnly(true);
    ChipAnzeige->setFont(font("Tahoma", 17));
    {
        QPalette pal = ChipAnzeige->palette();
        pal.setColor(QPalette::Base, QColor(0xC0, 0xDC, 0xC0));  // money green
        ChipAnzeige->setPalette(pal);
    }
    area->Place(ChipAnzeige, {0, 380, 764, 31}, A::Left | A::Right | A::Bottom);

    StaBar = new TStaBar(this);
    StaBar->setFont(font("Tahoma", 17));
    StaBar->setFixedHeight(s(DesignStatusHeight));
    setStatusBar(StaBar);

    // Hardware setup page.
    PortBox = new QGroupBox(QStringLiteral("Port"), PortSetupPanel);
    PortBox->setGeometry(S(10, 21, 148, 305));
    PortComboBox = new QComboBox(PortBox);
    PortComboBox->setEditable(true);
    PortComboBox->setGeometry(S(10, 21, 127, 25));
    PortComboBox->setToolTip(QStringLiteral("serielle Schnittstelle auswählen"));
    ComAktuButton = new QPushButton(QStringLiteral("aktualisieren"), PortBox);
    ComAktuButton->setGeometry(S(17, 64, 127, 33));
    ComAktuButton->setToolTip(QStringLiteral("Portliste aktualisieren"));
    CbCOMScan = new QCheckBox(QStringLiteral("COM's scannen"), PortBox);
    // As wide as the group allows: the caption needs more room than in Tahoma.
    CbCOMScan->setGeometry(S(10, 105, 136, 32));
    CbCOMScan->setToolTip(
        QStringLiteral("ob beim Aktualisieren die Ports auf Vorhandensein gescannt werden sollen"));
    BaudrateBox = new QComboBox(PortBox);
    BaudrateBox->setEditable(true);
    BaudrateBox->setGeometry(S(17, 167, 127, 25));
    BaudrateBox->setToolTip(QStringLiteral("Baudrate für das Programmieren"));

    ChipresetRadio = new TRadioGroup(QStringLiteral("Chip Reset"), RadioItems(), PortSetupPanel);
    ChipresetRadio->setGeometry(S(167, 21, 148, 148));
    ChipresetRadio->setToolTip(
        QStringLiteral("ob und welche Signale für den Chip-Reset benutzt werden sollen"));
    ChipresetRadio->SetItemIndex(1);
    BootmodeRadio = new TRadioGroup(QStringLiteral("Boot Mode"), RadioItems(), PortSetupPanel);
    BootmodeRadio->setGeometry(S(335, 21, 148, 148));
    BootmodeRadio->setToolTip(QStringLiteral(
        "ob und welche Signale für das Booten in den Botlader benutzt werden sollen"));
    BootmodeRadio->SetItemIndex(4);

    GroupBox1 = new QGroupBox(QStringLiteral("Test Reset"), PortSetupPanel);
    GroupBox1->setGeometry(S(167, 178, 148, 106));
    Reset_ein_Button = new QPushButton(QStringLiteral("Reset ein"), GroupBox1);
    Reset_ein_Button->setGeometry(S(10, 21, 127, 33));
    Reset_aus_Button = new QPushButton(QStringLiteral("Reset aus"), GroupBox1);
    Reset_aus_Button->setGeometry(S(10, 63, 127, 32));
    GroupBox2 = new QGroupBox(QStringLiteral("Test Bootmode"), PortSetupPanel);
    GroupBox2->setGeometry(S(335, 178, 148, 106));
    Bootlader_Button = new QPushButton(QStringLiteral("zum Bootlader"), GroupBox2);
    Bootlader_Button->setGeometry(S(10, 21, 127, 33));
    Normal_Button = new QPushButton(QStringLiteral("Normal-Start"), GroupBox2);
    Normal_Button->setGeometry(S(10, 63, 127, 32));

    // Chip setup page.
    ChipTypCombo = new QComboBox(ChipSetupPanel);
    ChipTypCombo->setEditable(true);
    ChipTypCombo->setMaxVisibleItems(20);
    ChipTypCombo->setGeometry(S(10, 24, 567, 25));
    ChipTypCombo->setToolTip(QStringLiteral("alle in \"targets.cfi\" enthaltenen Einträge"));
    TestChipButton = new QPushButton(QStringLiteral("Teste Verbindung + Chip"), ChipSetupPanel);
    TestChipButton->setGeometry(S(10, 59, 211, 33));
    LiBox = new QListWidget(ChipSetupPanel);
    LiBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LiBox->setGeometry(S(12, 99, 209, 253));
    LiBox->setToolTip(QStringLiteral("Antwort des Bootladers auf CMD und ID Anfragen"));
    NachProgRadio = new TRadioGroup(
        QStringLiteral("Verhalten nach Programmierung"),
        {QStringLiteral("im Bootlader bleiben"), QStringLiteral("Applikation starten")},
        ChipSetupPanel);
    NachProgRadio->setGeometry(S(229, 81, 285, 80));
    NachProgRadio->setToolTip(
        QStringLiteral("ob nach Programmierung und Verify der Usercode gestartet werden soll"));
    NachProgRadio->SetItemIndex(1);
    EraRadio = new TRadioGroup(
        QStringLiteral("Lösch-Modus"),
        {QStringLiteral("nur löschen (Bulk)"), QStringLiteral("normal: entsperren+löschen (Bulk)"),
         QStringLiteral("nur löschen (pageweise)"),
         QStringLiteral("entsperren+löschen (pageweise)")},
        ChipSetupPanel);
    EraRadio->setGeometry(S(229, 167, 285, 138));
    EraRadio->SetItemIndex(1);

    // Programming page.
    GroupBox3 = new QGroupBox(QStringLiteral("Konfigurationsdatei"), MainPanel);
    GroupBox3->setGeometry(S(12, 22, 482, 54));
    KonfigDateiEdit = new QLineEdit(GroupBox3);
    KonfigDateiEdit->setGeometry(S(10, 21, 410, 25));
    KonfigLadeButton = new QPushButton(QStringLiteral("..."), GroupBox3);
    KonfigLadeButton->setGeometry(S(429, 21, 43, 26));
    Label1 = new QLabel(QStringLiteral("Hexfile"), MainPanel);
    Label1->setGeometry(S(22, 85, 39, 17));
    Label1->adjustSize();
    HexDateiEdit = new QLineEdit(MainPanel);
    HexDateiEdit->setGeometry(S(22, 106, 410, 25));
    HexLadeButton = new QPushButton(QStringLiteral("..."), MainPanel);
    HexLadeButton->setGeometry(S(441, 106, 43, 26));
    LeertestButton = new QPushButton(QStringLiteral("Leertest"), MainPanel);
    LeertestButton->setGeometry(S(12, 148, 127, 32));
    EraseAllButton = new QPushButton(QStringLiteral("alles Löschen"), MainPanel);
    EraseAllButton->setGeometry(S(12, 188, 127, 33));
    ProgStartButton = new QPushButton(QStringLiteral("Programmieren"), MainPanel);
    ProgStartButton->setGeometry(S(12, 229, 127, 33));
    VerifyButton = new QPushButton(QStringLiteral("Verifizieren"), MainPanel);
    VerifyButton->setGeometry(S(12, 269, 127, 33));
    AusleseButton = new QPushButton(QStringLiteral("Chip auslesen"), MainPanel);
    AusleseButton->setGeometry(S(12, 310, 127, 33));
    AusleseBisEdit = new QLineEdit(MainPanel);
    AusleseBisEdit->setGeometry(S(146, 313, 201, 25));
    AutoButton = new QPushButton(QStringLiteral("AUTO"), MainPanel);
    AutoButton->setGeometry(S(460, 175, 117, 96));

    // Terminal page: the list fills the page.
    LaberBox = new QListWidget(TerminalBox);
    LaberBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LaberBox->setToolTip(QStringLiteral("CTRL-A zum Markieren, CTRL-INS zum Kopieren"));
    {
        QFont mono(QStringLiteral("Courier New"));
        mono.setStyleHint(QFont::TypeWriter);
        mono.setFixedPitch(true);
        mono.setPixelSize(std::max(1, s(15)));
        LaberBox->setFont(mono);
        auto* lay = new QVBoxLayout(TerminalBox);
        lay->setContentsMargins(s(2), s(2), s(2), s(2));
        lay->addWidget(LaberBox);
    }

    LiBoTimer = new QTimer(this);
    LiBoTimer->setInterval(5);

    // Initial visibility: the programming page only; the terminal's baud box is hidden.
    PortSetupPanel->hide();
    ChipSetupPanel->hide();
    TerminalBox->hide();
    LaberBaudBox->hide();
    MainPanel->show();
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
    }
    // Combo boxes: only the user's picks and typing.
    for (QComboBox* box : {PortComboBox, BaudrateBox, ChipTypCombo}) {
        connect(box, &QComboBox::activated, this, &TMainForm::HWChanged);
        connect(box->lineEdit(), &QLineEdit::textEdited, this, &TMainForm::HWChanged);
    }
    connect(LaberBaudCombo, &QComboBox::activated, this, &TMainForm::LaberBaudComboChange);
    connect(LaberBaudCombo->lineEdit(), &QLineEdit::textEdited, this,
            &TMainForm::LaberBaudComboChange);
    // Radio groups and edits: every change, also by program.
    connect(ChipresetRadio, &TRadioGroup::Click, this, &TMainForm::HWChanged);
    connect(BootmodeRadio, &TRadioGroup::Click, this, &TMainForm::HWChanged);
    connect(HexDateiEdit, &QLineEdit::textChanged, this, &TMainForm::HWChanged);
    connect(NachProgRadio, &TRadioGroup::Click, this, &TMainForm::NachProgRadioClick);
    connect(EraRadio, &TRadioGroup::Click, this, &TMainForm::EraRadioClick);
    // Buttons.
    connect(ComAktuButton, &QPushButton::clicked, this, &TMainForm::ComAktuButtonClick);
    connect(PortSetupButton, &QPushButton::clicked, this, &TMainForm::PortSetupButtonClick);
    connect(ChipSetupButton, &QPushButton::clicked, this, &TMainForm::ChipSetupButtonClick);
    connect(ProgButton, &QPushButton::clicked, this, &TMainForm::ProgButtonClick);
    connect(TerminalButton, &QPushButton::clicked, this, &TMainForm::TerminalButtonClick);
    connect(Reset_ein_Button, &QPushButton::clicked, this, &TMainForm::Reset_ein_ButtonClick);
    connect(Reset_aus_Button, &QPushButton::clicked, this, &TMainForm::Reset_aus_ButtonClick);
    connect(Bootlader_Button, &QPushButton::clicked, this, &TMainForm::Bootlader_ButtonClick);
    connect(Normal_Button, &QPushButton::clicked, this, &TMainForm::Normal_ButtonClick);
    connect(TestChipButton, &QPushButton::clicked, this, &TMainForm::TestChipButtonClick);
    connect(KonfigLadeButton, &QPushButton::clicked, this, &TMainForm::KonfigLadeButtonClick);
    connect(HexLadeButton, &QPushButton::clicked, this, &TMainForm::HexLadeButtonClick);
    connect(LeertestButton, &QPushButton::clicked, this, &TMainForm::LeertestButtonClick);
    connect(EraseAllButton, &QPushButton::clicked, this, &TMainForm::EraseAllButtonClick);
    connect(ProgStartButton, &QPushButton::clicked, this, &TMainForm::ProgStartButtonClick);
    connect(VerifyButton, &QPushButton::clicked, this, &TMainForm::VerifyButtonClick);
    connect(AusleseButton, &QPushButton::clicked, this, &TMainForm::AusleseButtonClick);
    connect(AutoButton, &QPushButton::clicked, this, &TMainForm::AutoButtonClick);
    // Click into the read-out field, keys of the terminal list, the terminal timer.
    AusleseBisEdit->installEventFilter(this);
    LaberBox->installEventFilter(this);
    connect(LiBoTimer, &QTimer::timeout, this, &TMainForm::OnLiBoTimer);
    LiBoTimer->start();
}

bool TMainForm::eventFilter(QObject* obj, QEvent* ev) {
    if (ev->type() == QEvent::KeyPress &&
        (obj == PortComboBox->lineEdit() || obj == BaudrateBox->lineEdit() ||
         obj == ChipTypCombo->lineEdit() || obj == LaberBaudCombo->lineEdit())) {
        const int key = static_cast<QKeyEvent*>(ev)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    } else if (obj == AusleseBisEdit && ev->type() == QEvent::MouseButtonPress) {
        AusleseBisEditClick();
    } else if (obj == LaberBox && ev->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(ev);
        if (LaberBoxKeyDown(k->key(), k->modifiers())) return true;
        // The character the key types, as the terminal sends it.
        int ch = -1;
        const int key = k->key();
        if ((k->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
            ch = key - Qt::Key_A + 1;
        else if (key == Qt::Key_Return || key == Qt::Key_Enter)
            ch = 13;
        else if (key == Qt::Key_Backspace)
            ch = 8;
        else if (key == Qt::Key_Escape)
            ch = 27;
        else if (!k->text().isEmpty())
            ch = k->text().at(0).unicode();
        if (ch >= 0 && LaberBoxKeyPress(ch)) return true;
        // A control character has been sent; the list's own shortcuts for it (Ctrl+C
        // copying the current line, for one) do not run. Tab still moves the focus.
        if (ch >= 0 && ch < 32 && ch != 9) return true;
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
        Guarded([&] { LoadTargets(settings.catalog, list); });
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
    Guarded([&] {
        if (!FileExists(MyDefault)) {
            std::error_code ec;
            fs::create_directories(settings.folder, ec);
            SaveConfig(MyDefault);
        }
        LoadConfig(MyDefault);
    });
    // 8. Follow the configuration's INI entry once.
    if (Ini.Inifilename != MyDefault && FileExists(Ini.Inifilename)) {
        MyDefault = Ini.Inifilename;
        Guarded([&] { LoadConfig(MyDefault); });
    }
    // 9.
    KonfigDateiEdit->setText(Q(MyDefault));
    // 10.
    HandleArgument();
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
    // 22.
    CbCOMScan->setChecked(Ini.iScan);
    // 23.
    ShowChipInfo();
}

void TMainForm::HandleArgument() {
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
        Guarded([&] { LoadConfig(path); });
        Ini.Inifilename = path;
        setWindowTitle(Q(Ini.Inifilename + " --> " + Ini.Hexfilename));
        return;
    }
    setWindowTitle(Q(path));
    if (ext == ".hex" || ext == ".s19" || ext == ".bin")
        Ini.Hexfilename = path;
    else
        MessageBeep(MB_ICONWARNING);
}

// ---------------------------------------------------------------------------------------------
// Exit

void TMainForm::closeEvent(QCloseEvent* e) {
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
    Guarded([&] {
        std::error_code ec;
        fs::create_directories(settings.folder, ec);
        SaveConfig(Ini.Inifilename);
    });
}

// ---------------------------------------------------------------------------------------------
// Hardware and chip settings

void TMainForm::HWChanged() {
    if (fillingControls) return;
    ++hwChangedRuns;
    const int k = ChipTypCombo->currentIndex();
    Ini.ComNum = TextToInt(PortComboBox->currentText().toStdString());
    Ini.BaudNum = TextToInt(BaudrateBox->currentText().toStdString());
    Ini.ResetNum = ChipresetRadio->ItemIndex();
    Ini.BootNum = BootmodeRadio->ItemIndex();
    if (k >= 0 && k <= TargetMax && k < TargetCount) {
        const TTargetRec& e = Targets[static_cast<size_t>(k)];
        Ini.ChipName = e.Name;
        Ini.Flash = e.Flash;
        Ini.FlashLen = e.FlEnde - e.Flash;
        Ini.PageNum = e.PageNum;
        Ini.PageTyp = e.PageTyp;
        AusleseBisEdit->setText(QStringLiteral("bis ") +
                                QString::asprintf("%08X", static_cast<unsigned>(Ini.FlashLen)));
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
    UpdatePortHint();
    ShowChipInfo();
}

void TMainForm::UpdatePortHint() {
    QString hint = QStringLiteral("serielle Schnittstelle auswählen");
    const std::string dev = ComPort.DeviceName();
    if (!dev.empty()) hint += QStringLiteral(" (COM %1 = %2)").arg(ComPort.Port()).arg(Q(dev));
    PortComboBox->setToolTip(hint);
}

void TMainForm::ComAktuButtonClick() {
    ComAktuButton->repaint();
    const QString p = PortComboBox->currentText();
    PortComboBox->clear();
    PortComboBox->clearEditText();
    int found = -1;
    QStringList names;
    for (int n = 1; n <= 99; ++n) {
        const QString name = QStringLiteral("COM ") + QString::number(n);
        if (CbCOMScan->isChecked()) {
            ComPort.SetPort(n);
            if (ComPort.Open()) {
                found = n;
                names << name;
                ComPort.Close();
            }
        } else {
            names << name;
        }
    }
    AddItemsKeepText(PortComboBox, names);
    if (!p.isEmpty())
        PortComboBox->setEditText(p);
    else if (found > 0)
        PortComboBox->setEditText(QStringLiteral("COM ") + QString::number(found));
    HWChanged();
}

void TMainForm::NachProgRadioClick() {
    Ini.Appstart = NachProgRadio->ItemIndex();
}

void TMainForm::EraRadioClick() {
    Ini.Entsperr = EraRadio->ItemIndex();
}

// ---------------------------------------------------------------------------------------------
// Pages

void TMainForm::ShowPage(QGroupBox* page) {
    for (QGroupBox* p : {PortSetupPanel, ChipSetupPanel, MainPanel, TerminalBox})
        if (p != page) p->hide();
    page->show();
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

// ---------------------------------------------------------------------------------------------
// Line test buttons

void TMainForm::Reset_ein_ButtonClick() {
    SetResetLine(ComPort, true);
}

void TMainForm::Reset_aus_ButtonClick() {
    SetResetLine(ComPort, false);
}

void TMainForm::Bootlader_ButtonClick() {
    SetBootLine(ComPort, true);
}

void TMainForm::Normal_ButtonClick() {
    SetBootLine(ComPort, false);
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
