// Programming page: configuration and image file, blank test, erase, program, verify,
// read-out and AUTO. The sequences themselves are the ones kolibra-cli runs.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPalette>

#include "files/Inifile.h"
#include "procedures/Operations.h"
#include "ui/STUnit.h"

namespace {

// The dialogs' filters, as the Windows program shows them ("alle Dateien (*.*)"); the image
// filters list every extension the loaders take.
QStringList KonfigFilter() {
    return {QStringLiteral("Kolibra Konfiguration (*.cfp)"), QStringLiteral("alle Dateien (*.*)")};
}
QStringList HexFilter() {
    return {QStringLiteral("Intel Hexfile (*.hex *.ihex *.ihx)"),
            QStringLiteral("Motorola Hexfile (*.s19 *.s28 *.s37 *.srec *.mot *.s)"),
            QStringLiteral("Binärfile (*.bin)"), QStringLiteral("ELF-Datei (*.elf *.axf)"),
            QStringLiteral("alle Dateien (*.*)")};
}
// "Applikation starten" of the programming page also works without a reset line: the
// bootloader's Go command starts the application where a sequence left the chip synchronised.
TRunOptions WindowRunOptions() {
    TRunOptions o;
    o.goWithoutReset = true;
    return o;
}

QStringList BinFilter() {
    return {QStringLiteral("Binärdatei (*.bin)"), QStringLiteral("alle Dateien (*.*)")};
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

void TMainForm::BuildProgPage() {
    GroupBox3 = new QGroupBox(QStringLiteral("Konfigurationsdatei"), MainPanel);
    GroupBox3->setGeometry(PxRect(12, 22, 482, 54));
    KonfigDateiEdit = new QLineEdit(GroupBox3);
    KonfigDateiEdit->setGeometry(PxRect(10, 21, 410, 25));
    KonfigLadeButton = new QPushButton(QStringLiteral("..."), GroupBox3);
    KonfigLadeButton->setGeometry(PxRect(429, 21, 43, 26));
    Label1 = new QLabel(QStringLiteral("Hexfile"), MainPanel);
    Label1->setGeometry(PxRect(22, 85, 39, 17));
    Label1->adjustSize();
    HexDateiEdit = new QLineEdit(MainPanel);
    HexDateiEdit->setGeometry(PxRect(22, 106, 410, 25));
    HexLadeButton = new QPushButton(QStringLiteral("..."), MainPanel);
    HexLadeButton->setGeometry(PxRect(441, 106, 43, 26));
    LeertestButton = new QPushButton(QStringLiteral("Leertest"), MainPanel);
    LeertestButton->setGeometry(PxRect(12, 148, 127, 32));
    EraseAllButton = new QPushButton(QStringLiteral("alles Löschen"), MainPanel);
    EraseAllButton->setGeometry(PxRect(12, 188, 127, 33));
    ProgStartButton = new QPushButton(QStringLiteral("Programmieren"), MainPanel);
    ProgStartButton->setGeometry(PxRect(12, 229, 127, 33));
    VerifyButton = new QPushButton(QStringLiteral("Verifizieren"), MainPanel);
    VerifyButton->setGeometry(PxRect(12, 269, 127, 33));
    AusleseButton = new QPushButton(QStringLiteral("Chip auslesen"), MainPanel);
    AusleseButton->setGeometry(PxRect(12, 310, 127, 33));
    AusleseBisEdit = new QLineEdit(MainPanel);
    AusleseBisEdit->setGeometry(PxRect(146, 313, 201, 25));
    AutoButton = new QPushButton(QStringLiteral("AUTO"), MainPanel);
    AutoButton->setGeometry(PxRect(460, 175, 117, 96));
}

void TMainForm::ConnectProgPage() {
    // The image file edit: every change, also by program.
    connect(HexDateiEdit, &QLineEdit::textChanged, this, &TMainForm::HWChanged);
    connect(KonfigLadeButton, &QPushButton::clicked, this, &TMainForm::KonfigLadeButtonClick);
    connect(HexLadeButton, &QPushButton::clicked, this, &TMainForm::HexLadeButtonClick);
    connect(LeertestButton, &QPushButton::clicked, this, &TMainForm::LeertestButtonClick);
    connect(EraseAllButton, &QPushButton::clicked, this, &TMainForm::EraseAllButtonClick);
    connect(ProgStartButton, &QPushButton::clicked, this, &TMainForm::ProgStartButtonClick);
    connect(VerifyButton, &QPushButton::clicked, this, &TMainForm::VerifyButtonClick);
    connect(AusleseButton, &QPushButton::clicked, this, &TMainForm::AusleseButtonClick);
    connect(AutoButton, &QPushButton::clicked, this, &TMainForm::AutoButtonClick);
    // A click into the read-out field.
    AusleseBisEdit->installEventFilter(this);
}

QString TMainForm::DialogStart(const QLineEdit* field) const {
    // The field's file; without one, the configuration in use.
    return field->text().isEmpty() ? QString::fromStdString(MyDefault) : field->text();
}

void TMainForm::KonfigLadeButtonClick() {
    const QString path = KonfigOpenDialog ? KonfigOpenDialog()
                                          : RunDialog(this, QFileDialog::AcceptOpen, KonfigFilter(),
                                                      "cfp", DialogStart(KonfigDateiEdit));
    if (path.isEmpty()) return;
    KonfigDateiEdit->setText(path);
    bool ok = false;
    // A file that cannot be read is reported in a message box and ends the handler.
    std::vector<std::string> warnings;
    if (!Guarded([&] { ok = LoadConfig(KonfigDateiEdit->text().toStdString(), &warnings); }))
        return;
    if (ok) {
        Ini.Inifilename = KonfigDateiEdit->text().toStdString();
        // The setup controls show the file's settings first; then HWChanged takes them (and
        // not the controls' old values) into Ini and reopens the port, once.
        FillControlsFromIni();
        HWChanged();
        StaBar->SetText(path.toStdString() + " geladen");
    } else {
        StaBar->SetText(path.toStdString() + " fehlerhaft!");
    }
    ReportWarnings(this, "Konfiguration", warnings);
}

void TMainForm::HexLadeButtonClick() {
    const QString path = HexOpenDialog ? HexOpenDialog()
                                       : RunDialog(this, QFileDialog::AcceptOpen, HexFilter(),
                                                   "hex", DialogStart(HexDateiEdit));
    if (path.isEmpty()) return;
    Ini.Hexfilename = path.toStdString();
    HexDateiEdit->setText(path);
    const std::string shown = HexDateiEdit->text().toStdString();
    if (!QFileInfo(path).isFile()) {
        StaBar->SetText(shown + " gibt es nicht!");
        return;
    }
    std::string msg;
    bool ok = false;
    if (!Guarded([&] { ok = LoadImageFile(Ini.Hexfilename, msg); })) return;
    StaBar->SetText(ok ? shown + " geladen" : msg);
}

void TMainForm::LeertestButtonClick() {
    RunOperation([this](IStatusBar& status) { RunBlankTest(ComPort, status, WindowRunOptions()); });
}

void TMainForm::EraseAllButtonClick() {
    const int mode = EraRadio->ItemIndex();
    RunOperation([this, mode](IStatusBar& status) { RunEraseAll(ComPort, status, mode); });
}

void TMainForm::ProgStartButtonClick() {
    RunOperation([this](IStatusBar& status) { RunProgram(ComPort, status, WindowRunOptions()); });
}

void TMainForm::VerifyButtonClick() {
    RunOperation([this](IStatusBar& status) { RunVerify(ComPort, status, WindowRunOptions()); });
}

void TMainForm::AutoButtonClick() {
    const int mode = EraRadio->ItemIndex();
    Ini.Fast = CbNurBenutzte->isChecked();
    RunOperation(
        [this, mode](IStatusBar& status) { RunAuto(ComPort, status, mode, WindowRunOptions()); });
}

void TMainForm::AusleseBisEditClick() {
    QPalette pal = AusleseBisEdit->palette();
    pal.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
    AusleseBisEdit->setPalette(pal);
}

void TMainForm::AusleseButtonClick() {
    const QString path = BinSaveDialog ? BinSaveDialog()
                                       : RunDialog(this, QFileDialog::AcceptSave, BinFilter(),
                                                   "bin", DialogStart(HexDateiEdit));
    if (path.isEmpty()) return;
    uint32_t N = 0;
    if (!ParseAusleseBis(AusleseBisEdit->text().toStdString(), N)) {
        QPalette pal = AusleseBisEdit->palette();
        pal.setColor(QPalette::Base, Qt::red);
        AusleseBisEdit->setPalette(pal);
        return;
    }
    // The chosen file is replaced only by a complete read-out; what a failed or cancelled
    // one read is kept beside it as NAME.partial, and the status says so.
    RunOperation([this, N, out = path.toStdString()](IStatusBar& status) {
        TOutcome outcome;
        if (RunReadOut(ComPort, status, N, out, WindowRunOptions(), &outcome)) return;
        if (!outcome.file.empty())
            status.SetText(status.Text() + ", bisher Gelesenes in " + outcome.file);
    });
}
