#include "ui/ProgPage.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include "files/Inifile.h"

TProgPage::TProgPage(const TDesign& d, QWidget* parent)
    : TPage(QStringLiteral("Programmierung"), d, parent) {
    GroupBox3 = new QGroupBox(QStringLiteral("Konfigurationsdatei"), this);
    GroupBox3->setGeometry(PxRect(12, 22, 482, 54));
    KonfigDateiEdit = new QLineEdit(GroupBox3);
    KonfigDateiEdit->setGeometry(PxRect(10, 21, 410, 25));
    KonfigLadeButton = new QPushButton(QStringLiteral("..."), GroupBox3);
    KonfigLadeButton->setGeometry(PxRect(429, 21, 43, 26));
    KonfigLadeButton->setToolTip(QStringLiteral("Konfigurationsdatei auswählen und laden"));
    Label1 = new QLabel(QStringLiteral("Hexfile"), this);
    Label1->setGeometry(PxRect(22, 85, 39, 17));
    Label1->adjustSize();
    HexDateiEdit = new QLineEdit(this);
    HexDateiEdit->setGeometry(PxRect(22, 106, 410, 25));
    HexLadeButton = new QPushButton(QStringLiteral("..."), this);
    HexLadeButton->setGeometry(PxRect(441, 106, 43, 26));
    HexLadeButton->setToolTip(QStringLiteral("Hexdatei auswählen und laden"));
    AdresseLabel = new QLabel(QStringLiteral("ab Adresse"), this);
    AdresseLabel->setGeometry(PxRect(492, 85, 96, 17));
    BinAdresseEdit = new QLineEdit(this);
    BinAdresseEdit->setGeometry(PxRect(492, 106, 96, 25));
    BinAdresseEdit->setToolTip(
        QStringLiteral("Chip-Adresse (hexadezimal), ab der eine Binärdatei geschrieben wird; "
                       "mit \"+\" davor ein Offset ab Flash-Anfang; leer: ab Flash-Anfang"));
    LeertestButton = new QPushButton(QStringLiteral("Leertest"), this);
    LeertestButton->setGeometry(PxRect(12, 148, 127, 32));
    LeertestButton->setToolTip(QStringLiteral("prüft, ob der Flash des Chips leer ist"));
    EraseAllButton = new QPushButton(QStringLiteral("alles Löschen"), this);
    EraseAllButton->setGeometry(PxRect(12, 188, 127, 33));
    EraseAllButton->setToolTip(
        QStringLiteral("löscht den Flash, wie der Lösch-Modus unter Chip Setup sagt"));
    ProgStartButton = new QPushButton(QStringLiteral("Programmieren"), this);
    ProgStartButton->setGeometry(PxRect(12, 229, 127, 33));
    ProgStartButton->setToolTip(
        QStringLiteral("lädt die Hexdatei und schreibt sie in den Chip, ohne vorher zu löschen"));
    VerifyButton = new QPushButton(QStringLiteral("Verifizieren"), this);
    VerifyButton->setGeometry(PxRect(12, 269, 127, 33));
    VerifyButton->setToolTip(
        QStringLiteral("lädt die Hexdatei und vergleicht sie mit dem Inhalt des Chips"));
    AusleseButton = new QPushButton(QStringLiteral("Chip auslesen"), this);
    AusleseButton->setGeometry(PxRect(12, 310, 127, 33));
    AusleseButton->setToolTip(QStringLiteral(
        "liest den Flash bis zum Offset im Feld daneben und speichert ihn als Binärdatei"));
    AusleseBisEdit = new QLineEdit(this);
    AusleseBisEdit->setGeometry(PxRect(146, 313, 201, 25));
    AusleseBisEdit->setToolTip(QStringLiteral("letzter Offset (hexadezimal) für das Auslesen"));
    AutoButton = new QPushButton(QStringLiteral("AUTO"), this);
    AutoButton->setGeometry(PxRect(460, 175, 117, 96));
    AutoButton->setToolTip(QStringLiteral(
        "lädt die Hexdatei, löscht den Chip, programmiert und verifiziert in einem Durchgang"));

    // The image file field: every change, also by program, except while the page is filled.
    connect(HexDateiEdit, &QLineEdit::textChanged, this, [this] {
        UpdateAddressField();
        if (!loading) emit Changed();
    });
    connect(BinAdresseEdit, &QLineEdit::textChanged, this, [this] {
        QPalette pal = BinAdresseEdit->palette();
        pal.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
        BinAdresseEdit->setPalette(pal);
    });
    connect(KonfigLadeButton, &QPushButton::clicked, this, &TProgPage::KonfigLadeClicked);
    connect(HexLadeButton, &QPushButton::clicked, this, &TProgPage::HexLadeClicked);
    connect(LeertestButton, &QPushButton::clicked, this, &TProgPage::LeertestClicked);
    connect(EraseAllButton, &QPushButton::clicked, this, &TProgPage::EraseAllClicked);
    connect(ProgStartButton, &QPushButton::clicked, this, &TProgPage::ProgStartClicked);
    connect(VerifyButton, &QPushButton::clicked, this, &TProgPage::VerifyClicked);
    connect(AusleseButton, &QPushButton::clicked, this, &TProgPage::AusleseClicked);
    connect(AutoButton, &QPushButton::clicked, this, &TProgPage::AutoClicked);
    AusleseBisEdit->installEventFilter(this);
}

bool TProgPage::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == AusleseBisEdit && ev->type() == QEvent::MouseButtonPress) AusleseBisEditClick();
    return TPage::eventFilter(obj, ev);
}

void TProgPage::Load() {
    loading = true;
    KonfigDateiEdit->setText(QString::fromStdString(Ini.Inifilename));
    HexDateiEdit->setText(QString::fromStdString(Ini.Hexfilename));
    BinAdresseEdit->setText(Ini.BinAdresse == 0 || Ini.BinAdresse == Ini.Flash
                                ? QString()
                                : QString::asprintf("%08X", static_cast<unsigned>(Ini.BinAdresse)));
    UpdateAddressField();
    ShowReadOutEnd();
    loading = false;
}

namespace {

// The address of "ab Adresse": hexadecimal digits, with "0x" or "$" before them or not; a "+"
// first makes them an offset from the flash start. Empty: the flash start (0). False when the
// text is no address.
bool ParseAddressField(const QString& field, uint32_t& address) {
    QString t = field.trimmed();
    address = 0;
    if (t.isEmpty()) return true;
    const bool offset = t.startsWith('+');
    if (offset) t = t.mid(1).trimmed();
    if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    else if (t.startsWith('$'))
        t = t.mid(1);
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok, 16);
    if (!ok || t.isEmpty() || v > 0xFFFFFFFFull) return false;
    const uint64_t a = offset ? uint64_t{Ini.Flash} + v : v;
    if (a > 0xFFFFFFFFull) return false;
    address = static_cast<uint32_t>(a);
    return true;
}

}  // namespace

void TProgPage::Store() {
    Ini.Inifilename = KonfigDateiEdit->text().toStdString();
    Ini.Hexfilename = HexDateiEdit->text().toStdString();
    uint32_t address = 0;
    if (ParseAddressField(BinAdresseEdit->text(), address)) Ini.BinAdresse = address;
}

void TProgPage::UpdateAddressField() {
    const bool binary = ImageFormatOf(HexDateiEdit->text().toStdString()) == TImageFormat::Binary;
    BinAdresseEdit->setEnabled(binary);
    AdresseLabel->setEnabled(binary);
    BinAdresseEdit->setPlaceholderText(QString::asprintf("%08X", static_cast<unsigned>(Ini.Flash)));
}

std::string TProgPage::AddressProblem() {
    if (ImageFormatOf(HexDateiEdit->text().toStdString()) != TImageFormat::Binary) return {};
    uint32_t address = 0;
    std::string why;
    if (!ParseAddressField(BinAdresseEdit->text(), address)) {
        why = "ab Adresse: keine Adresse";
    } else {
        Ini.BinAdresse = address;
        if (address == 0) return {};
        switch (CheckBinaryAddress(address)) {
            case TBinaryAddressFault::None:
                return {};
            case TBinaryAddressFault::BelowFlash:
                why = "ab Adresse: liegt vor dem Flash-Anfang $" +
                      QString::asprintf("%08X", static_cast<unsigned>(Ini.Flash)).toStdString();
                break;
            case TBinaryAddressFault::BeyondFlash:
                why = "ab Adresse: liegt hinter dem Flash-Ende $" +
                      QString::asprintf("%08X", static_cast<unsigned>(BinaryFlashEnd() - 1))
                          .toStdString();
                break;
            case TBinaryAddressFault::NotAligned:
                why = "ab Adresse: muss durch 4 teilbar sein";
                break;
        }
    }
    QPalette pal = BinAdresseEdit->palette();
    pal.setColor(QPalette::Base, Qt::red);
    BinAdresseEdit->setPalette(pal);
    return why;
}

void TProgPage::SetOperationRunning(bool running) {
    for (QWidget* w : findChildren<QWidget*>())
        if (w != Label1) w->setEnabled(!running);
    if (!running) UpdateAddressField();
}

void TProgPage::ShowReadOutEnd() {
    AusleseBisEdit->setText(QStringLiteral("bis ") +
                            QString::asprintf("%08X", static_cast<unsigned>(Ini.FlashLen - 1)));
}

void TProgPage::MarkReadOutEndBad() {
    QPalette pal = AusleseBisEdit->palette();
    pal.setColor(QPalette::Base, Qt::red);
    AusleseBisEdit->setPalette(pal);
}

void TProgPage::AusleseBisEditClick() {
    QPalette pal = AusleseBisEdit->palette();
    pal.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
    AusleseBisEdit->setPalette(pal);
}
