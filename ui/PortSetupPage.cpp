// Hardware setup page: serial port, programming baud rate, which lines drive reset and boot
// mode, and buttons that set those lines by hand.
#include <QAbstractItemView>
#include <QScrollBar>

#include "port/PortNames.h"
#include "protocol/LoLevel.h"
#include "ui/STUnit.h"

namespace {

QStringList RadioItems() {
    return {QStringLiteral("aus"), QStringLiteral("DTR hi"), QStringLiteral("DTR lo"),
            QStringLiteral("RTS hi"), QStringLiteral("RTS lo")};
}

}  // namespace

void TMainForm::BuildPortSetupPage() {
    PortBox = new QGroupBox(QStringLiteral("Port"), PortSetupPanel);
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

    ChipresetRadio = new TRadioGroup(QStringLiteral("Chip Reset"), RadioItems(), PortSetupPanel);
    ChipresetRadio->setGeometry(PxRect(167, 21, 148, 148));
    ChipresetRadio->setToolTip(
        QStringLiteral("ob und welche Signale für den Chip-Reset benutzt werden sollen"));
    ChipresetRadio->SetItemIndex(1);
    BootmodeRadio = new TRadioGroup(QStringLiteral("Boot Mode"), RadioItems(), PortSetupPanel);
    BootmodeRadio->setGeometry(PxRect(335, 21, 148, 148));
    BootmodeRadio->setToolTip(QStringLiteral(
        "ob und welche Signale für das Booten in den Botlader benutzt werden sollen"));
    BootmodeRadio->SetItemIndex(4);

    GroupBox1 = new QGroupBox(QStringLiteral("Test Reset"), PortSetupPanel);
    GroupBox1->setGeometry(PxRect(167, 178, 148, 106));
    Reset_ein_Button = new QPushButton(QStringLiteral("Reset ein"), GroupBox1);
    Reset_ein_Button->setGeometry(PxRect(10, 21, 127, 33));
    Reset_aus_Button = new QPushButton(QStringLiteral("Reset aus"), GroupBox1);
    Reset_aus_Button->setGeometry(PxRect(10, 63, 127, 32));
    GroupBox2 = new QGroupBox(QStringLiteral("Test Bootmode"), PortSetupPanel);
    GroupBox2->setGeometry(PxRect(335, 178, 148, 106));
    Bootlader_Button = new QPushButton(QStringLiteral("zum Bootlader"), GroupBox2);
    Bootlader_Button->setGeometry(PxRect(10, 21, 127, 33));
    Normal_Button = new QPushButton(QStringLiteral("Normal-Start"), GroupBox2);
    Normal_Button->setGeometry(PxRect(10, 63, 127, 32));
}

void TMainForm::ConnectPortSetupPage() {
    // Combo boxes: only the user's picks and typing.
    for (QComboBox* box : {PortComboBox, BaudrateBox}) {
        ConnectPick(box, &TMainForm::HWChanged);
        connect(box->lineEdit(), &QLineEdit::textEdited, this, &TMainForm::HWChanged);
    }
    // Radio groups: every change, also by program.
    connect(ChipresetRadio, &TRadioGroup::Click, this, &TMainForm::HWChanged);
    connect(BootmodeRadio, &TRadioGroup::Click, this, &TMainForm::HWChanged);
    connect(ComAktuButton, &QPushButton::clicked, this, &TMainForm::ComAktuButtonClick);
    connect(Reset_ein_Button, &QPushButton::clicked, this, &TMainForm::Reset_ein_ButtonClick);
    connect(Reset_aus_Button, &QPushButton::clicked, this, &TMainForm::Reset_aus_ButtonClick);
    connect(Bootlader_Button, &QPushButton::clicked, this, &TMainForm::Bootlader_ButtonClick);
    connect(Normal_Button, &QPushButton::clicked, this, &TMainForm::Normal_ButtonClick);
}

int32_t TMainForm::PortNumberOfText(const QString& text) const {
    // An item of the list ("COM 33  ttyUSB0  FT232R USB UART (A50285BI)") carries its number.
    const int item = PortComboBox->findText(text, Qt::MatchExactly);
    if (item >= 0 && PortComboBox->itemData(item).isValid())
        return PortComboBox->itemData(item).toInt();
    // A typed device path or by-id link counts as its number in the port table.
    if (text.startsWith('/')) return PortNumberOfDevice(text.trimmed().toStdString());
    return TextToInt(text.toStdString());
}

void TMainForm::UpdatePortHint() {
    QString hint = QStringLiteral("serielle Schnittstelle auswählen");
    const std::string dev = ComPort.DeviceName();
    if (!dev.empty()) {
        QString what =
            QStringLiteral("COM %1 = %2").arg(ComPort.Port()).arg(QString::fromStdString(dev));
        for (const TPortInfo& p : PresentPorts())
            if (p.comNum == ComPort.Port())
                what += QStringLiteral(", ") + QString::fromStdString(p.Adapter());
        hint += QStringLiteral(" (") + what + QStringLiteral(")");
    }
    PortComboBox->setToolTip(hint);
}

void TMainForm::ComAktuButtonClick() {
    ComAktuButton->repaint();
    const QString p = PortComboBox->currentText();
    PortComboBox->clear();
    PortComboBox->clearEditText();
    // Present devices are shown with their device and adapter; each item keeps its number.
    std::vector<QString> labels(100);
    for (const TPortInfo& d : PresentPorts())
        if (d.comNum >= 1 && d.comNum <= 99)
            labels[static_cast<size_t>(d.comNum)] = QString::fromStdString(d.ListText());
    int found = -1;
    for (int n = 1; n <= 99; ++n) {
        QString name = QStringLiteral("COM ") + QString::number(n);
        if (!labels[static_cast<size_t>(n)].isEmpty()) name = labels[static_cast<size_t>(n)];
        if (CbCOMScan->isChecked()) {
            ComPort.SetPort(n);
            if (ComPort.Open()) {
                found = n;
                PortComboBox->addItem(name, n);
                ComPort.Close();
            }
        } else {
            PortComboBox->addItem(name, n);
        }
    }
    // The box keeps its width; its list opens as wide as the longest item, so that two
    // adapters' names can be told apart.
    QAbstractItemView* list = PortComboBox->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) +
                          list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth());
    PortComboBox->setCurrentIndex(-1);
    if (!p.isEmpty())
        PortComboBox->setEditText(p);
    else if (found > 0)
        PortComboBox->setEditText(QStringLiteral("COM ") + QString::number(found));
    else
        PortComboBox->clearEditText();
    HWChanged();
}

// Line test buttons: set a line by hand to check the wiring.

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
