#include "ui/PortSetupPage.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <set>

#include "files/Inifile.h"
#include "port/PortNames.h"
#include "ui/ComboPick.h"

namespace {

// The items of the reset and boot-mode groups.
const char* const RadioItems[] = {N_("aus"), N_("DTR hi"), N_("DTR lo"), N_("RTS hi"),
                                  N_("RTS lo")};

// The page's size as the window places it, the port box across its top and where the row of
// line options begins below it (pixels at 120 dpi).
constexpr int DesignWidth = 598;
constexpr int DesignHeight = 359;
constexpr int PortBoxWidth = 578;
constexpr int PortBoxHeight = 92;
constexpr int LinesTop = 122;
constexpr int GpioTop = LinesTop + 154;
// The language choice below "Test Bootmode", above the GPIO group.
constexpr int LangTop = LinesTop + 107;

// Highest port number the list offers behind "alle" and the probing walks through.
constexpr int ListedPortMax = 99;
// Item data of the port list: the item's port number, and its device.
constexpr int NumberRole = Qt::UserRole;
constexpr int DeviceRole = Qt::UserRole + 1;

QString ComText(int n) {
    return QStringLiteral("COM ") + QString::number(n);
}

}  // namespace

TPortSetupPage::TPortSetupPage(const TDesign& d, QWidget* parent) : TPage(QString(), d, parent) {
    using A = TAnchors;
    auto* page = new TAnchors(this, QSize(DesignWidth, DesignHeight), d.scale);
    // The port box spans the page, so that device paths and by-id names show whole; the line
    // options and their tests stand in a row below it.
    PortBox = new QGroupBox(this);
    page->Place(PortBox, {10, 21, PortBoxWidth, PortBoxHeight}, A::Left | A::Top | A::Right);
    auto* box = new TAnchors(PortBox, QSize(PortBoxWidth, PortBoxHeight), d.scale);
    PortComboBox = new QComboBox(PortBox);
    PortComboBox->setEditable(true);
    box->Place(PortComboBox, {10, 22, PortBoxWidth - 20, 25}, A::Left | A::Top | A::Right);
    ComAktuButton = new QPushButton(PortBox);
    box->Place(ComAktuButton, {10, 55, 127, 30});
    CbCOMScan = new QCheckBox(PortBox);
    box->Place(CbCOMScan, {147, 55, 150, 30});
    BaudrateBox = new QComboBox(PortBox);
    BaudrateBox->setEditable(true);
    box->Place(BaudrateBox, {PortBoxWidth - 137, 57, 127, 25}, A::Top | A::Right);
    BaudrateBox->addItems(BaudRateItems());
    BaudrateBox->setCurrentIndex(-1);
    CbAllePorts = new QCheckBox(PortBox);
    box->Place(CbAllePorts, {307, 55, 90, 30});

    ChipresetRadio = new TRadioGroup(QString(), TrItems(RadioItems), this);
    page->Place(ChipresetRadio, {10, LinesTop, 137, 148});
    ChipresetRadio->SetItemIndex(1);
    GroupBox1 = new QGroupBox(this);
    page->Place(GroupBox1, {157, LinesTop, 137, 106});
    Reset_ein_Button = new QPushButton(GroupBox1);
    Reset_ein_Button->setGeometry(PxRect(10, 21, 117, 33));
    Reset_aus_Button = new QPushButton(GroupBox1);
    Reset_aus_Button->setGeometry(PxRect(10, 63, 117, 32));
    BootmodeRadio = new TRadioGroup(QString(), TrItems(RadioItems), this);
    page->Place(BootmodeRadio, {304, LinesTop, 137, 148});
    BootmodeRadio->SetItemIndex(4);
    GroupBox2 = new QGroupBox(this);
    page->Place(GroupBox2, {451, LinesTop, 137, 106});
    Bootlader_Button = new QPushButton(GroupBox2);
    Bootlader_Button->setGeometry(PxRect(10, 21, 117, 33));
    Normal_Button = new QPushButton(GroupBox2);
    Normal_Button->setGeometry(PxRect(10, 63, 117, 32));
    // The language: each item in its own language, so that either can be found.
    LangBox = new QGroupBox(this);
    page->Place(LangBox, {451, LangTop, 137, GpioTop - LangTop - 1});
    LangCombo = new QComboBox(LangBox);
    LangCombo->setGeometry(PxRect(10, 19, 117, 22));
    LangCombo->addItem(QStringLiteral("Deutsch"), static_cast<int>(TLang::De));
    LangCombo->addItem(QStringLiteral("English"), static_cast<int>(TLang::En));
    ShowLanguage(CurrentLang());
    // Below the line options, across the page.
    GpioGroup = new TGpioGroup(design, this);
    page->Place(GpioGroup, {10, GpioTop, PortBoxWidth, 80}, A::Left | A::Top | A::Right);
    connect(GpioGroup, &TGpioGroup::Changed, this, &TPage::Changed);
    Retranslate();

    // The port box takes a typed name once it is complete (Return, or leaving the field):
    // every keystroke of "/dev/ttyUSB0" would open another device. The baud box takes each.
    auto* portPick = new TComboPick(PortComboBox, TComboPick::TTyping::WhenDone);
    connect(portPick, &TComboPick::Picked, this, &TPage::Changed);
    connect(portPick, &TComboPick::Finished, this, &TPage::Changed);
    auto* baudPick = new TComboPick(BaudrateBox);
    connect(baudPick, &TComboPick::Picked, this, &TPage::Changed);
    connect(baudPick, &TComboPick::Typed, this, &TPage::Changed);
    // Radio groups: every change, also by program, except while the page is filled.
    for (TRadioGroup* g : {ChipresetRadio, BootmodeRadio})
        connect(g, &TRadioGroup::Click, this, [this] {
            if (!loading) emit Changed();
        });
    // Only the user's pick: the window switches the language and shows the one in effect.
    connect(LangCombo, &QComboBox::activated, this, [this](int item) {
        emit LanguagePicked(static_cast<TLang>(LangCombo->itemData(item).toInt()));
    });
    // A boot-mode item picked replaces a value outside the items.
    connect(BootmodeRadio, &TRadioGroup::Click, this, [this] {
        if (loading || BootmodeRadio->ItemIndex() < 0) return;
        bootUnlisted.reset();
        ShowBootHint();
    });
    connect(CbCOMScan, &QCheckBox::toggled, this, [](bool on) { Ini.iScan = on; });
    connect(CbAllePorts, &QCheckBox::toggled, this, [this] { ListPorts(); });
    connect(ComAktuButton, &QPushButton::clicked, this, &TPortSetupPage::RefreshClicked);
    connect(Reset_ein_Button, &QPushButton::clicked, this, &TPortSetupPage::ResetOnClicked);
    connect(Reset_aus_Button, &QPushButton::clicked, this, &TPortSetupPage::ResetOffClicked);
    connect(Bootlader_Button, &QPushButton::clicked, this, &TPortSetupPage::BootloaderClicked);
    connect(Normal_Button, &QPushButton::clicked, this, &TPortSetupPage::NormalClicked);
}

void TPortSetupPage::Retranslate() {
    setTitle(Q(Tr("Hardware Setup")));
    PortBox->setTitle(Q(Tr("Port")));
    ComAktuButton->setText(Q(Tr("aktualisieren")));
    ComAktuButton->setToolTip(Q(Tr("Portliste aktualisieren")));
    CbCOMScan->setText(Q(Tr("COM's scannen")));
    CbCOMScan->setToolTip(
        Q(Tr("ob beim Aktualisieren die Ports auf Vorhandensein gescannt werden sollen")));
    BaudrateBox->setToolTip(Q(Tr("Baudrate für das Programmieren")));
    CbAllePorts->setText(Q(Tr("alle")));
    CbAllePorts->setToolTip(
        Q(Tr("auch die Nummern ohne Gerät (COM 1 bis COM 99) in der Portliste zeigen")));
    ChipresetRadio->SetTexts(Q(Tr("Chip Reset")), TrItems(RadioItems));
    ChipresetRadio->setToolTip(
        Q(Tr("ob und welche Signale für den Chip-Reset benutzt werden sollen")));
    GroupBox1->setTitle(Q(Tr("Test Reset")));
    Reset_ein_Button->setText(Q(Tr("Reset ein")));
    Reset_aus_Button->setText(Q(Tr("Reset aus")));
    BootmodeRadio->SetTexts(Q(Tr("Boot Mode")), TrItems(RadioItems));
    ShowBootHint();
    GroupBox2->setTitle(Q(Tr("Test Bootmode")));
    Bootlader_Button->setText(Q(Tr("zum Bootlader")));
    Normal_Button->setText(Q(Tr("Normal-Start")));
    LangBox->setTitle(Q(Tr("Sprache")));
    LangCombo->setToolTip(
        Q(Tr("Sprache der Texte; gilt sofort und wird in der Konfiguration gespeichert")));
    GpioGroup->Retranslate();
    ShowPortHint(hintPort, hintDevice);
}

void TPortSetupPage::ShowLanguage(TLang lang) {
    LangCombo->setCurrentIndex(LangCombo->findData(static_cast<int>(lang)));
}

void TPortSetupPage::Load() {
    LoadBaud();
    LoadPort();
    ListPorts();
    LoadLines();
    CbCOMScan->setChecked(Ini.iScan);
    GpioGroup->Load();
}

void TPortSetupPage::LoadBaud() {
    BaudrateBox->setCurrentIndex(-1);
    BaudrateBox->setEditText(BaudText(Ini.BaudNum));
}

void TPortSetupPage::LoadPort() {
    if (!Ini.ComPath.empty()) RememberPath(QString::fromStdString(Ini.ComPath));
    PortComboBox->setCurrentIndex(-1);
    PortComboBox->setEditText(Ini.ComPath.empty() ? ComText(Ini.ComNum)
                                                  : QString::fromStdString(Ini.ComPath));
}

void TPortSetupPage::RememberPath(const QString& path) {
    if (!typedPaths.contains(path)) typedPaths << path;
    if (PortComboBox->findText(path, Qt::MatchExactly) >= 0) return;
    // Before the bare numbers, after the devices and names.
    int row = 0;
    while (row < PortComboBox->count() && !(PortComboBox->itemData(row, NumberRole).isValid() &&
                                            !PortComboBox->itemData(row, DeviceRole).isValid()))
        ++row;
    const QString text = PortComboBox->currentText();
    AddPathItem(path, row);
    SetPortText(text);
}

void TPortSetupPage::AddPathItem(const QString& path, int row) {
    if (row < 0) row = PortComboBox->count();
    PortComboBox->insertItem(row, path);
    PortComboBox->setItemData(row, path, DeviceRole);
}

void TPortSetupPage::LoadLines() {
    loading = true;
    ChipresetRadio->SetItemIndex(Ini.ResetNum);
    const bool listed = Ini.BootNum >= 0 && Ini.BootNum < BootmodeRadio->Count();
    bootUnlisted = listed ? std::nullopt : std::optional<int32_t>(Ini.BootNum);
    BootmodeRadio->SetItemIndex(listed ? Ini.BootNum : -1);
    ShowBootHint();
    loading = false;
}

int TPortSetupPage::BootShown() const {
    if (!bootUnlisted) return BootmodeRadio->ItemIndex();
    return std::clamp(*bootUnlisted, -1, BootmodeRadio->Count() - 1);
}

void TPortSetupPage::ShowBootHint() {
    QString hint =
        Q(Tr("ob und welche Signale für das Booten in den Botlader benutzt werden sollen"));
    if (bootUnlisted)
        hint +=
            Q(TrF("\nWert {0} aus der Konfiguration: keine Leitung steuert BOOT0", *bootUnlisted));
    BootmodeRadio->setToolTip(hint);
}

void TPortSetupPage::Store() {
    PortOfText(PortComboBox->currentText(), Ini.ComNum, Ini.ComPath);
    if (!Ini.ComPath.empty()) RememberPath(QString::fromStdString(Ini.ComPath));
    Ini.BaudNum = DigitsToInt(BaudrateBox->currentText().toStdString());
    Ini.ResetNum = ChipresetRadio->ItemIndex();
    Ini.BootNum =
        BootmodeRadio->ItemIndex() >= 0 ? BootmodeRadio->ItemIndex() : bootUnlisted.value_or(-1);
    GpioGroup->Store();
}

void TPortSetupPage::SetOperationRunning(bool running) {
    // The language too: the operation's texts are made in the language it started with.
    for (QWidget* w : std::initializer_list<QWidget*>{PortBox, ChipresetRadio, BootmodeRadio,
                                                      GroupBox1, GroupBox2, LangBox, GpioGroup})
        w->setEnabled(!running);
}

QString TPortSetupPage::PortText() const {
    return PortComboBox->currentText();
}

void TPortSetupPage::SetPortText(const QString& text) {
    PortComboBox->setCurrentIndex(-1);
    PortComboBox->setEditText(text);
}

void TPortSetupPage::PortOfText(const QString& text, int32_t& number, std::string& path) const {
    path.clear();
    const int item = PortComboBox->findText(text, Qt::MatchExactly);
    if (item >= 0 && PortComboBox->itemData(item, NumberRole).isValid()) {
        number = PortComboBox->itemData(item, NumberRole).toInt();
        // A present device outside the number table is opened by its path.
        if (number <= 0) path = PortComboBox->itemData(item, DeviceRole).toString().toStdString();
        return;
    }
    const QString t = text.trimmed();
    if (t.startsWith('/')) {
        path = t.toStdString();
        number = PortNumberOfDevice(path);
        return;
    }
    number = DigitsToInt(text.toStdString());
}

int TPortSetupPage::ListPorts(const std::function<bool(int)>& probe) {
    const QString text = PortComboBox->currentText();
    int32_t named = 0;
    std::string namedPath;
    PortOfText(text, named, namedPath);
    PortComboBox->clear();
    int found = -1;
    if (probe) {
        for (int n = 1; n <= ListedPortMax; ++n)
            if (probe(n)) {
                found = n;
                PortComboBox->addItem(ComText(n), n);
            }
    } else {
        std::set<int> present;
        std::set<std::string> listed;  // devices with an item of their own
        const auto addPath = [this](const QString& path) {
            if (PortComboBox->findText(path, Qt::MatchExactly) < 0) AddPathItem(path);
        };
        for (const TPortInfo& p : PresentPorts()) {
            PortComboBox->addItem(QString::fromStdString(p.ListText()), p.comNum);
            PortComboBox->setItemData(PortComboBox->count() - 1, QString::fromStdString(p.device),
                                      DeviceRole);
            if (!p.byId.empty()) addPath(QString::fromStdString(p.byId));
            if (p.comNum > 0) present.insert(p.comNum);
            listed.insert(p.device);
        }
        for (const TByIdLink& l : ByIdLinks())
            if (!listed.count(l.target)) addPath(QString::fromStdString(l.link));
        for (const QString& path : typedPaths) addPath(path);
        for (int n = 1; n <= ListedPortMax; ++n)
            if (!present.count(n) &&
                (CbAllePorts->isChecked() || (n == named && namedPath.empty())))
                PortComboBox->addItem(ComText(n), n);
        // A number beyond the list (a pseudo-terminal's COM 100 + N) that the box names.
        if (named > ListedPortMax && namedPath.empty() && !present.count(named))
            PortComboBox->addItem(ComText(named), named);
    }
    // The box keeps its width; its list opens as wide as the longest item, so that two
    // adapters' names can be told apart.
    QAbstractItemView* list = PortComboBox->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) +
                          list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth());
    SetPortText(text);
    return found;
}

void TPortSetupPage::ShowPortHint(int port, const std::string& device) {
    hintPort = port;
    hintDevice = device;
    QString hint = Q(Tr("serielle Schnittstelle auswählen"));
    if (!device.empty()) {
        QString what = (port > 0 ? ComText(port) + QStringLiteral(" = ") : QString()) +
                       QString::fromStdString(device);
        for (const TPortInfo& p : PresentPorts())
            if (p.device == device || (port > 0 && p.comNum == port)) {
                what += QStringLiteral(", ") + QString::fromStdString(p.Adapter());
                break;
            }
        hint += QStringLiteral(" (") + what + QStringLiteral(")");
    }
    PortComboBox->setToolTip(hint);
}
