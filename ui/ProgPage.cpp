/*
 * Builds the programming page's controls and carries texts between them and Ini. Load fills the
 * fields with the loading flag up, so that filling them raises no Changed, while an edit of the
 * image file name raises it at once; the window answers by calling Store. Button clicks leave as
 * signals and start nothing here. The read-out end goes one way, from Ini to its field: the window
 * reads the text when a read-out is asked for, and a text it can't use turns the field red until
 * the next click into it.
 */
#include "ui/ProgPage.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include "files/Inifile.h"

TProgPage::TProgPage(const TDesign& d, QWidget* parent)
    : TPage(QStringLiteral("Programmierung"), d, parent) {
    GroupBox3 = new QGroupBox(QStringLiteral("Konfigurationsdatei"), this);
    // Controls with GroupBox3 as parent are placed relative to the box, the others relative to the
    // page.
    GroupBox3->setGeometry(PxRect(12, 22, 482, 54));
    KonfigDateiEdit = new QLineEdit(GroupBox3);
    KonfigDateiEdit->setGeometry(PxRect(10, 21, 410, 25));
    KonfigLadeButton = new QPushButton(QStringLiteral("..."), GroupBox3);
    KonfigLadeButton->setGeometry(PxRect(429, 21, 43, 26));
    KonfigLadeButton->setToolTip(QStringLiteral("Konfigurationsdatei auswählen und laden"));
    Label1 = new QLabel(QStringLiteral("Hexfile"), this);
    Label1->setGeometry(PxRect(22, 85, 39, 17));
    // Only the position set above lasts: the label takes the size its text needs in the font in
    // use.
    Label1->adjustSize();
    HexDateiEdit = new QLineEdit(this);
    HexDateiEdit->setGeometry(PxRect(22, 106, 410, 25));
    HexLadeButton = new QPushButton(QStringLiteral("..."), this);
    HexLadeButton->setGeometry(PxRect(441, 106, 43, 26));
    HexLadeButton->setToolTip(QStringLiteral("Hexdatei auswählen und laden"));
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
        // setText raises textChanged before it returns, so the flag Load holds up covers exactly
        // the page's own filling. A change made through SetImageFile still gets through.
        if (!loading) emit Changed();
    });
    // Signal to signal: the page adds no check of its own, and the checked argument of clicked is
    // dropped.
    connect(KonfigLadeButton, &QPushButton::clicked, this, &TProgPage::KonfigLadeClicked);
    connect(HexLadeButton, &QPushButton::clicked, this, &TProgPage::HexLadeClicked);
    connect(LeertestButton, &QPushButton::clicked, this, &TProgPage::LeertestClicked);
    connect(EraseAllButton, &QPushButton::clicked, this, &TProgPage::EraseAllClicked);
    connect(ProgStartButton, &QPushButton::clicked, this, &TProgPage::ProgStartClicked);
    connect(VerifyButton, &QPushButton::clicked, this, &TProgPage::VerifyClicked);
    connect(AusleseButton, &QPushButton::clicked, this, &TProgPage::AusleseClicked);
    connect(AutoButton, &QPushButton::clicked, this, &TProgPage::AutoClicked);
    // QLineEdit has no clicked signal, so the page watches the field's mouse presses in
    // eventFilter.
    AusleseBisEdit->installEventFilter(this);
}

bool TProgPage::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == AusleseBisEdit && ev->type() == QEvent::MouseButtonPress) AusleseBisEditClick();
    // The press is passed on, not swallowed, so the click also places the cursor as usual.
    return TPage::eventFilter(obj, ev);
}

// Replaces what the fields hold, including a read-out end the user typed. The configuration field
// has no change handler; the flag matters for the image field.
void TProgPage::Load() {
    loading = true;
    KonfigDateiEdit->setText(QString::fromStdString(Ini.Inifilename));
    HexDateiEdit->setText(QString::fromStdString(Ini.Hexfilename));
    ShowReadOutEnd();
    loading = false;
}

// The read-out end is left out on purpose of the data flow: it is no setting, but is derived from
// Ini.FlashLen.
void TProgPage::Store() {
    Ini.Inifilename = KonfigDateiEdit->text().toStdString();
    Ini.Hexfilename = HexDateiEdit->text().toStdString();
}

void TProgPage::SetOperationRunning(bool running) {
    // The search is recursive, so it also reaches the field and button inside GroupBox3. The label
    // keeps its normal look.
    for (QWidget* w : findChildren<QWidget*>())
        if (w != Label1) w->setEnabled(!running);
}

void TProgPage::ShowReadOutEnd() {
    // The last offset is one less than the length: 131072 bytes (128 K) give "bis 0001FFFF".
    // ReadOutEndText hands the text out with the "bis " in front, so whoever parses it has to
    // accept that prefix.
    AusleseBisEdit->setText(QStringLiteral("bis ") +
                            QString::asprintf("%08X", static_cast<unsigned>(Ini.FlashLen - 1)));
}

void TProgPage::MarkReadOutEndBad() {
    QPalette pal = AusleseBisEdit->palette();
    // Only the background role changes; the text stays for the user to correct.
    pal.setColor(QPalette::Base, Qt::red);
    AusleseBisEdit->setPalette(pal);
}

void TProgPage::AusleseBisEditClick() {
    QPalette pal = AusleseBisEdit->palette();
    // The normal colour comes from the application's palette, so nothing has to be saved when the
    // field turns red, and a click into a field that isn't red changes nothing visible.
    pal.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
    AusleseBisEdit->setPalette(pal);
}
