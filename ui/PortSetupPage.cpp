#include "ui/PortSetupPage.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QScrollBar>
#include <set>

#include "files/Inifile.h"
#include "port/PortNames.h"
#include "ui/ComboPick.h"

namespace {

QStringList RadioItems() {
    return {QStringLiteral("aus"), QStringLiteral("DTR hi"), QStringLiteral("DTR lo"),
            QStringLiteral("RTS hi"), QStringLiteral("RTS lo")};
}

// Highest port number the list offers behind "alle" and the probing walks through.
constexpr int ListedPortMax = 99;
// Item data of the port list: the item's port number, and its device.
constexpr int NumberRole = Qt::UserRole;
constexpr int DeviceRole = Qt::UserRole + 1;

QString ComText(int n) {
    return QStringLiteral("COM ") + QString::number(n);
}

}  // namespace

TPortSetupPage::TPortSetupPage(const TDesign& d, QWidget* parent)
    : TPage(QStringLiteral("Hardware Setup"), d, parent) {
    PortBox = new QGroupBox(QStringLiteral("Port"), this);
    PortBox->setGeometry(PxRect(10, 21, 148, 305));
    PortComboBox = new QComboBox(PortBox);
    PortComboBox->setEditable(true);
    PortComboBox->setGeometry(PxRect(10, 21, 127, 25));
    PortComboBox->setToolTip(QStringLiteral("serielle Schnittstelle auswählen"));
    ComAktuButton = new QPushButton(QStringLiteral("aktualisieren"), PortBox);
    ComAktuButton->setGeometry(PxRect(17, 64, 127, 33));
    ComAktuButton->setToolTip(QStringLiteral("Portliste aktualisieren"));
    CbCOMScan = new QCheckBox(QStringLiteral("COM's scannen"), PortBox);
    // As wide as the group allows: the caption needs more room than in Tahoma.
    CbCOMScan->setGeometry(PxRect(10, 105, 136, 32));
    CbCOMScan->setToolTip(
        QStringLiteral("ob beim Aktualisieren die Ports auf Vorhandensein gescannt werden sollen"));
    BaudrateBox = new QComboBox(PortBox);
    BaudrateBox->setEditable(true);
    BaudrateBox->setGeometry(PxRect(17, 167, 127, 25));
    BaudrateBox->setToolTip(QStringLiteral("Baudrate für das Programmieren"));
    BaudrateBox->addItems(BaudRateItems());
    BaudrateBox->setCurrentIndex(-1);
    CbAllePorts = new QCheckBox(QStringLiteral("alle"), PortBox);
    CbAllePorts->setGeometry(PxRect(10, 205, 136, 32));
    CbAllePorts->setToolTip(
        QStringLiteral("auch die Nummern ohne Gerät (COM 1 bis COM 99) in der Portliste zeigen"));

    ChipresetRadio = new TRadioGroup(QStringLiteral("Chip Reset"), RadioItems(), this);
    ChipresetRadio->setGeometry(PxRect(167, 21, 148, 148));
    ChipresetRadio->setToolTip(
        QStringLiteral("ob und welche Signale für den Chip-Reset benutzt werden sollen"));
    ChipresetRadio->SetItemIndex(1);
    BootmodeRadio = new TRadioGroup(QStringLiteral("Boot Mode"), RadioItems(), this);
    BootmodeRadio->setGeometry(PxRect(335, 21, 148, 148));
    BootmodeRadio->setToolTip(QStringLiteral(
        "ob und welche Signale für das Booten in den Botlader benutzt werden sollen"));
    BootmodeRadio->SetItemIndex(4);

    GroupBox1 = new QGroupBox(QStringLiteral("Test Reset"), this);
    GroupBox1->setGeometry(PxRect(167, 178, 148, 106));
    Reset_ein_Button = new QPushButton(QStringLiteral("Reset ein"), GroupBox1);
    Reset_ein_Button->setGeometry(PxRect(10, 21, 127, 33));
    Reset_aus_Button = new QPushButton(QStringLiteral("Reset aus"), GroupBox1);
    Reset_aus_Button->setGeometry(PxRect(10, 63, 127, 32));
    GroupBox2 = new QGroupBox(QStringLiteral("Test Bootmode"), this);
    GroupBox2->setGeometry(PxRect(335, 178, 148, 106));
    Bootlader_Button = new QPushButton(QStringLiteral("zum Bootlader"), GroupBox2);
    Bootlader_Button->setGeometry(PxRect(10, 21, 127, 33));
    Normal_Button = new QPushButton(QStringLiteral("Normal-Start"), GroupBox2);
    Normal_Button->setGeometry(PxRect(10, 63, 127, 32));
    GpioGroup = new TGpioGroup(design, this);
    GpioGroup->setGeometry(PxRect(492, 21, 104, 305));
    connect(GpioGroup, &TGpioGroup::Changed, this, &TPage::Changed);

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
    connect(CbCOMScan, &QCheckBox::toggled, this, [](bool on) { Ini.iScan = on; });
    connect(CbAllePorts, &QCheckBox::toggled, this, [this] { ListPorts(); });
    connect(ComAktuButton, &QPushButton::clicked, this, &TPortSetupPage::RefreshClicked);
    connect(Reset_ein_Button, &QPushButton::clicked, this, &TPortSetupPage::ResetOnClicked);
    connect(Reset_aus_Button, &QPushButton::clicked, this, &TPortSetupPage::ResetOffClicked);
    connect(Bootlader_Button, &QPushButton::clicked, this, &TPortSetupPage::BootloaderClicked);
    connect(Normal_Button, &QPushButton::clicked, this, &TPortSetupPage::NormalClicked);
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
    PortComboBox->setCurrentIndex(-1);
    PortComboBox->setEditText(Ini.ComPath.empty() ? ComText(Ini.ComNum)
                                                  : QString::fromStdString(Ini.ComPath));
}

void TPortSetupPage::LoadLines() {
    loading = true;
    ChipresetRadio->SetItemIndex(Ini.ResetNum);
    BootmodeRadio->SetItemIndex(Ini.BootNum);
    loading = false;
}

void TPortSetupPage::Store() {
    PortOfText(PortComboBox->currentText(), Ini.ComNum, Ini.ComPath);
    Ini.BaudNum = DigitsToInt(BaudrateBox->currentText().toStdString());
    Ini.ResetNum = ChipresetRadio->ItemIndex();
    Ini.BootNum = BootmodeRadio->ItemIndex();
    GpioGroup->Store();
}

void TPortSetupPage::SetOperationRunning(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{PortBox, ChipresetRadio, BootmodeRadio,
                                                      GroupBox1, GroupBox2, GpioGroup})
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
        for (const TPortInfo& p : PresentPorts()) {
            PortComboBox->addItem(QString::fromStdString(p.ListText()), p.comNum);
            PortComboBox->setItemData(PortComboBox->count() - 1, QString::fromStdString(p.device),
                                      DeviceRole);
            if (p.comNum > 0) present.insert(p.comNum);
        }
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
    QString hint = QStringLiteral("serielle Schnittstelle auswählen");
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
