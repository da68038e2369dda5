/*
 * Builds the programming page and moves values between its fields and Ini: Load fills the fields,
 * Store reads them back. The buttons do no work here; their clicks leave the page as signals. The
 * address field depends on the image file field: a change there runs UpdateAddressField, which
 * enables the address for a binary image. AddressProblem checks the typed address and also puts it
 * into Ini.BinAdresse. A red field marks a bad entry until the address is edited or the read-out
 * end is clicked.
 */
#include "ui/ProgPage.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include "files/Inifile.h"
#include "port/HexText.h"

TProgPage::TProgPage(const TDesign& d, QWidget* parent) : TPage(QString(), d, parent) {
    GroupBox3 = new QGroupBox(this);
    GroupBox3->setGeometry(PxRect(12, 22, 482, 54));
    KonfigDateiEdit = new QLineEdit(GroupBox3);
    KonfigDateiEdit->setGeometry(PxRect(10, 21, 410, 25));
    KonfigLadeButton = new QPushButton(QStringLiteral("..."), GroupBox3);
    KonfigLadeButton->setGeometry(PxRect(429, 21, 43, 26));
    Label1 = new QLabel(this);
    Label1->setGeometry(PxRect(22, 85, 39, 17));
    HexDateiEdit = new QLineEdit(this);
    HexDateiEdit->setGeometry(PxRect(22, 106, 410, 25));
    HexLadeButton = new QPushButton(QStringLiteral("..."), this);
    HexLadeButton->setGeometry(PxRect(441, 106, 43, 26));
    AdresseLabel = new QLabel(this);
    AdresseLabel->setGeometry(PxRect(492, 85, 96, 17));
    BinAdresseEdit = new QLineEdit(this);
    BinAdresseEdit->setGeometry(PxRect(492, 106, 96, 25));
    LeertestButton = new QPushButton(this);
    LeertestButton->setGeometry(PxRect(12, 148, 127, 32));
    EraseAllButton = new QPushButton(this);
    EraseAllButton->setGeometry(PxRect(12, 188, 127, 33));
    ProgStartButton = new QPushButton(this);
    ProgStartButton->setGeometry(PxRect(12, 229, 127, 33));
    VerifyButton = new QPushButton(this);
    VerifyButton->setGeometry(PxRect(12, 269, 127, 33));
    AusleseButton = new QPushButton(this);
    AusleseButton->setGeometry(PxRect(12, 310, 127, 33));
    AusleseBisEdit = new QLineEdit(this);
    AusleseBisEdit->setGeometry(PxRect(146, 313, 201, 25));
    AutoButton = new QPushButton(QStringLiteral("AUTO"), this);
    AutoButton->setGeometry(PxRect(460, 175, 117, 96));
    Retranslate();

    // The image file field: every change, also by program, except while the page is filled.
    connect(HexDateiEdit, &QLineEdit::textChanged, this, [this] {
        // This runs during Load as well, so the address field follows the file name even while
        // Changed is held back. Setting the text already shown raises no textChanged, and then
        // neither step happens.
        UpdateAddressField();
        if (!loading) emit Changed();
    });
    // AddressProblem paints this field red. The next edit takes the normal colour back from the
    // application's palette, whether or not the new text is an address.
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
    // A line edit has no clicked signal, so eventFilter watches its mouse presses instead.
    AusleseBisEdit->installEventFilter(this);
}

// The constructor calls this before it connects any signal. At that point readOutShown is still
// empty, so the read-out field stays blank until Load fills it.
void TProgPage::Retranslate() {
    setTitle(Q(Tr("Programmierung")));
    GroupBox3->setTitle(Q(Tr("Konfigurationsdatei")));
    KonfigLadeButton->setToolTip(Q(Tr("Konfigurationsdatei auswählen und laden")));
    Label1->setText(Q(Tr("Hexfile")));
    // The constructor gave the label a fixed width, and a translated text may need more.
    Label1->adjustSize();
    HexLadeButton->setToolTip(Q(Tr("Hexdatei auswählen und laden")));
    AdresseLabel->setText(Q(Tr("ab Adresse")));
    BinAdresseEdit->setToolTip(
        Q(Tr("Chip-Adresse (hexadezimal), ab der eine Binärdatei geschrieben wird; mit \"+\" "
             "davor ein Offset ab Flash-Anfang; leer: ab Flash-Anfang")));
    LeertestButton->setText(Q(Tr("Leertest")));
    LeertestButton->setToolTip(Q(Tr("prüft, ob der Flash des Chips leer ist")));
    EraseAllButton->setText(Q(Tr("alles Löschen")));
    EraseAllButton->setToolTip(
        Q(Tr("löscht den Flash, wie der Lösch-Modus unter Chip Setup sagt")));
    ProgStartButton->setText(Q(Tr("Programmieren")));
    ProgStartButton->setToolTip(
        Q(Tr("lädt die Hexdatei und schreibt sie in den Chip, ohne vorher zu löschen")));
    VerifyButton->setText(Q(Tr("Verifizieren")));
    VerifyButton->setToolTip(
        Q(Tr("lädt die Hexdatei und vergleicht sie mit dem Inhalt des Chips")));
    AusleseButton->setText(Q(Tr("Chip auslesen")));
    AusleseButton->setToolTip(
        Q(Tr("liest den Flash bis zum Offset im Feld daneben und speichert ihn als Binärdatei")));
    AusleseBisEdit->setToolTip(Q(Tr("letzter Offset (hexadezimal) für das Auslesen")));
    AutoButton->setToolTip(Q(
        Tr("lädt die Hexdatei, löscht den Chip, programmiert und verifiziert in einem Durchgang")));
    // The read-out end as the page wrote it, in the language now; a typed one stays.
    if (!readOutShown.isEmpty() && AusleseBisEdit->text() == readOutShown) ShowReadOutEnd();
}

bool TProgPage::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == AusleseBisEdit && ev->type() == QEvent::MouseButtonPress) AusleseBisEditClick();
    return TPage::eventFilter(obj, ev);
}

void TProgPage::Load() {
    loading = true;
    KonfigDateiEdit->setText(QString::fromStdString(Ini.Inifilename));
    HexDateiEdit->setText(QString::fromStdString(Ini.Hexfilename));
    // Zero and the flash start both show as an empty field, which Store turns back into 0. With a
    // flash start of 0x08000000, the address 0x08004000 shows as 08004000.
    BinAdresseEdit->setText(Ini.BinAdresse == 0 || Ini.BinAdresse == Ini.Flash
                                ? QString()
                                : QString::asprintf("%08X", static_cast<unsigned>(Ini.BinAdresse)));
    // Needed even when the file name stays the same: setText raises no signal then, but the
    // placeholder must still follow Ini.Flash.
    UpdateAddressField();
    // This replaces an end the user typed; Retranslate is the one that spares it.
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
    // A lone "+", "0x" or "$" leaves no digits and fails here. The limit on v also keeps the sum
    // below well inside 64 bits.
    if (!ok || t.isEmpty() || v > 0xFFFFFFFFull) return false;
    // The sum is made in 64 bits so that passing 32 bits is noticed instead of wrapping. From a
    // flash start of 0x08000000, "+1000" gives 0x08001000, while "+FFFFFFFF" gives 0x107FFFFFF and
    // is refused.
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
    // Only the form of the text counts here; range and alignment are left to AddressProblem. The
    // field is read even while it is disabled for another image format.
    if (ParseAddressField(BinAdresseEdit->text(), address)) Ini.BinAdresse = address;
}

void TProgPage::UpdateAddressField() {
    // The format comes from the field's text, not from Ini.Hexfilename, so it is current before
    // Store has run.
    const bool binary = ImageFormatOf(HexDateiEdit->text().toStdString()) == TImageFormat::Binary;
    BinAdresseEdit->setEnabled(binary);
    AdresseLabel->setEnabled(binary);
    BinAdresseEdit->setPlaceholderText(QString::asprintf("%08X", static_cast<unsigned>(Ini.Flash)));
}

std::string TProgPage::AddressProblem() {
    // Other image formats carry no address to check, so Ini.BinAdresse and the field's colour stay
    // untouched.
    if (ImageFormatOf(HexDateiEdit->text().toStdString()) != TImageFormat::Binary) return {};
    uint32_t address = 0;
    std::string why;
    if (!ParseAddressField(BinAdresseEdit->text(), address)) {
        why = Tr("ab Adresse: keine Adresse");
    } else {
        // Stored before the range check, so Ini also holds an address that is reported as bad
        // below. A text that is no address leaves the old value in place.
        Ini.BinAdresse = address;
        // 0 stands for the flash start, so it skips the check that takes the value as an address
        // on the chip.
        if (address == 0) return {};
        switch (CheckBinaryAddress(address)) {
            case TBinaryAddressFault::None:
                return {};
            case TBinaryAddressFault::BelowFlash:
                why = TrF("ab Adresse: liegt vor dem Flash-Anfang ${0}", Hex8(Ini.Flash));
                break;
            case TBinaryAddressFault::BeyondFlash:
                // The end is the first address past the flash, so the message names the one before
                // it: an end of 0x08020000 is reported as 0801FFFF.
                why =
                    TrF("ab Adresse: liegt hinter dem Flash-Ende ${0}", Hex8(BinaryFlashEnd() - 1));
                break;
            case TBinaryAddressFault::NotAligned:
                why = Tr("ab Adresse: muss durch 4 teilbar sein");
                break;
        }
    }
    QPalette pal = BinAdresseEdit->palette();
    pal.setColor(QPalette::Base, Qt::red);
    BinAdresseEdit->setPalette(pal);
    return why;
}

void TProgPage::SetOperationRunning(bool running) {
    // findChildren searches the whole tree, so the fields inside GroupBox3 are switched as well as
    // the page's direct children.
    for (QWidget* w : findChildren<QWidget*>())
        if (w != Label1) w->setEnabled(!running);
    // Must follow the loop, which has just enabled the address field whatever the image format is.
    if (!running) UpdateAddressField();
}

void TProgPage::ShowReadOutEnd() {
    // A flash length of 0x20000 gives the offset 0001FFFF. The text is remembered so that
    // Retranslate can tell it from one the user typed.
    readOutShown = Q(TrF("bis {0}", Hex8(Ini.FlashLen - 1)));
    AusleseBisEdit->setText(readOutShown);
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
