// Chip identification: "Teste Verbindung + Chip" on the chip setup page.
#include "procedures/Identify.h"
#include "ui/STUnit.h"

void TMainForm::TestChipButtonClick() {
    TestChipButton->repaint();
    LiBox->clear();
    ChipTypCombo->setCurrentIndex(-1);
    ChipTypCombo->setEditText(QStringLiteral("suche.."));
    ChipTypCombo->repaint();
    TIdentifyResult r;
    Guarded([&] { r = IdentifyChip(ComPort, *StaBar); });
    for (const auto& line : r.lines) LiBox->addItem(QString::fromStdString(line));
    if (r.match >= 0 && r.match < ChipTypCombo->count()) {
        // Selecting by program does not run HWChanged; IdentifyChip took the entry into Ini.
        ChipTypCombo->setCurrentIndex(r.match);
        ChipTypCombo->repaint();
        ShowChipInfo();
    }
}
