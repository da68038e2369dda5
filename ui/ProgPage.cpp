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

QString RunDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& filter,
                  const QString& suffix) {
    QFileDialog dlg(parent);
    dlg.setAcceptMode(mode);
    dlg.setNameFilter(filter);
    dlg.setDefaultSuffix(suffix);
    if (mode == QFileDialog::AcceptOpen) dlg.setFileMode(QFileDialog::ExistingFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
}

}  // namespace

void TMainForm::KonfigLadeButtonClick() {
    const QString path = KonfigOpenDialog
                             ? KonfigOpenDialog()
                             : RunDialog(this, QFileDialog::AcceptOpen,
                                         QStringLiteral("Kolibra Konfiguration (*.cfp);;"
                                                        "alle Dateien (*)"),
                                         QStringLiteral("cfp"));
    if (path.isEmpty()) return;
    KonfigDateiEdit->setText(path);
    bool ok = false;
    Guarded([&] { ok = LoadConfig(KonfigDateiEdit->text().toStdString()); });
    if (ok) {
        Ini.Inifilename = KonfigDateiEdit->text().toStdString();
        HexDateiEdit->setText(QString::fromStdString(Ini.Hexfilename));
        StaBar->SetText(path.toStdString() + " geladen");
    } else {
        StaBar->SetText(path.toStdString() + " fehlerhaft!");
    }
}

void TMainForm::HexLadeButtonClick() {
    const QString path =
        HexOpenDialog ? HexOpenDialog()
                      : RunDialog(this, QFileDialog::AcceptOpen,
                                  QStringLiteral("Intel Hexfile (*.hex);;Motorola Hexfile "
                                                 "(*.s19);;Binärfile (*.bin);;alle Dateien (*)"),
                                  QStringLiteral("hex"));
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
    Guarded([&] { ok = LoadImageFile(Ini.Hexfilename, msg); });
    StaBar->SetText(ok ? shown + " geladen" : msg);
}

void TMainForm::LeertestButtonClick() {
    LeertestButton->repaint();
    Guarded([&] { RunBlankTest(ComPort, *StaBar); });
    StaBar->ProgressDone();
}

void TMainForm::EraseAllButtonClick() {
    const int mode = EraRadio->ItemIndex();
    EraseAllButton->repaint();
    Guarded([&] { RunEraseAll(ComPort, *StaBar, mode); });
    StaBar->ProgressDone();
}

void TMainForm::ProgStartButtonClick() {
    ProgStartButton->repaint();
    Guarded([&] { RunProgram(ComPort, *StaBar); });
    StaBar->ProgressDone();
}

void TMainForm::VerifyButtonClick() {
    VerifyButton->repaint();
    Guarded([&] { RunVerify(ComPort, *StaBar); });
    StaBar->ProgressDone();
}

void TMainForm::AutoButtonClick() {
    AutoButton->repaint();
    Guarded([&] { RunAuto(ComPort, *StaBar, EraRadio->ItemIndex()); });
    StaBar->ProgressDone();
}

void TMainForm::AusleseBisEditClick() {
    QPalette pal = AusleseBisEdit->palette();
    pal.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
    AusleseBisEdit->setPalette(pal);
}

void TMainForm::AusleseButtonClick() {
    AusleseButton->repaint();
    const QString path = BinSaveDialog
                             ? BinSaveDialog()
                             : RunDialog(this, QFileDialog::AcceptSave,
                                         QStringLiteral("Binärdatei (*.bin);;alle Dateien (*)"),
                                         QStringLiteral("bin"));
    if (path.isEmpty()) return;
    repaint();
    uint32_t N = 0;
    if (!ParseAusleseBis(AusleseBisEdit->text().toStdString(), N)) {
        QPalette pal = AusleseBisEdit->palette();
        pal.setColor(QPalette::Base, Qt::red);
        AusleseBisEdit->setPalette(pal);
        return;
    }
    Guarded([&] { RunReadOut(ComPort, *StaBar, N, path.toStdString()); });
    StaBar->ProgressDone();
}
