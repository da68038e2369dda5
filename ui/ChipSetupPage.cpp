// Chip setup page: the chip type from the catalog, "Teste Verbindung + Chip", what happens
// after programming and how the chip is erased.
#include <memory>

#include "files/Inifile.h"
#include "procedures/Identify.h"
#include "ui/STUnit.h"

void TMainForm::BuildChipSetupPage() {
    ChipTypCombo = new QComboBox(ChipSetupPanel);
    ChipTypCombo->setEditable(true);
    ChipTypCombo->setMaxVisibleItems(20);
    ChipTypCombo->setGeometry(PxRect(10, 24, 567, 25));
    ChipTypCombo->setToolTip(QStringLiteral("alle in \"targets.cfi\" enthaltenen Einträge"));
    TestChipButton = new QPushButton(QStringLiteral("Teste Verbindung + Chip"), ChipSetupPanel);
    TestChipButton->setGeometry(PxRect(10, 59, 211, 33));
    LiBox = new QListWidget(ChipSetupPanel);
    LiBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LiBox->setGeometry(PxRect(12, 99, 209, 253));
    LiBox->setToolTip(QStringLiteral("Antwort des Bootladers auf CMD und ID Anfragen"));
    NachProgRadio = new TRadioGroup(
        QStringLiteral("Verhalten nach Programmierung"),
        {QStringLiteral("im Bootlader bleiben"), QStringLiteral("Applikation starten")},
        ChipSetupPanel);
    NachProgRadio->setGeometry(PxRect(229, 81, 285, 80));
    NachProgRadio->setToolTip(
        QStringLiteral("ob nach Programmierung und Verify der Usercode gestartet werden soll"));
    NachProgRadio->SetItemIndex(1);
    EraRadio = new TRadioGroup(
        QStringLiteral("Lösch-Modus"),
        {QStringLiteral("nur löschen (Bulk)"), QStringLiteral("normal: entsperren+löschen (Bulk)"),
         QStringLiteral("nur löschen (pageweise)"),
         QStringLiteral("entsperren+löschen (pageweise)")},
        ChipSetupPanel);
    EraRadio->setGeometry(PxRect(229, 167, 285, 138));
    EraRadio->SetItemIndex(1);
    CbNurBenutzte = new QCheckBox(QStringLiteral("nur benutzte Blöcke"), ChipSetupPanel);
    CbNurBenutzte->setGeometry(PxRect(229, 313, 285, 32));
    CbNurBenutzte->setToolTip(
        QStringLiteral("AUTO löscht nur die Pages oder Sektoren, in denen das Image Daten hat, "
                       "und schreibt und prüft nur Blöcke mit Daten; andere Pages behalten "
                       "ihren Inhalt"));
}

void TMainForm::ConnectChipSetupPage() {
    // The combo box: only the user's picks and typing.
    ConnectPick(ChipTypCombo, &TMainForm::HWChanged);
    connect(ChipTypCombo->lineEdit(), &QLineEdit::textEdited, this, &TMainForm::HWChanged);
    connect(NachProgRadio, &TRadioGroup::Click, this, &TMainForm::NachProgRadioClick);
    connect(EraRadio, &TRadioGroup::Click, this, &TMainForm::EraRadioClick);
    connect(TestChipButton, &QPushButton::clicked, this, &TMainForm::TestChipButtonClick);
}

void TMainForm::NachProgRadioClick() {
    Ini.Appstart = NachProgRadio->ItemIndex();
}

void TMainForm::EraRadioClick() {
    Ini.Entsperr = EraRadio->ItemIndex();
}

void TMainForm::TestChipButtonClick() {
    if (Busy()) return;
    LiBox->clear();
    ChipTypCombo->setCurrentIndex(-1);
    ChipTypCombo->setEditText(QStringLiteral("suche.."));
    auto r = std::make_shared<TIdentifyResult>();
    RunOperation([this, r](IStatusBar& status) { *r = IdentifyChip(ComPort, status); },
                 [this, r] {
                     for (const auto& line : r->lines) LiBox->addItem(QString::fromStdString(line));
                     if (r->match >= 0 && r->match < ChipTypCombo->count()) {
                         // Selecting by program does not run HWChanged; IdentifyChip took
                         // the entry into Ini.
                         ChipTypCombo->setCurrentIndex(r->match);
                         ShowChipInfo();
                     }
                 });
}
