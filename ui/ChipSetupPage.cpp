#include "ui/ChipSetupPage.h"

#include <QLineEdit>

#include "files/Inifile.h"
#include "ui/ComboPick.h"

namespace {
// The page's size as the window places it (pixels at 120 dpi).
constexpr int DesignWidth = 595;
constexpr int DesignHeight = 356;
// The option rows below "Lösch-Modus": where the first begins and how far apart they are;
// both rows end inside the page's frame at its designed size.
constexpr int OptionTop = 289;
constexpr int OptionRowHeight = 30;
}  // namespace

TChipSetupPage::TChipSetupPage(const TDesign& d, QWidget* parent)
    : TPage(QStringLiteral("Chip Setup"), d, parent),
      anchors(new TAnchors(this, QSize(DesignWidth, DesignHeight), d.scale)) {
    using A = TAnchors;
    // The chip list grows with the window in width, the answers of the bootloader in height.
    ChipTypCombo = new QComboBox(this);
    ChipTypCombo->setEditable(true);
    ChipTypCombo->setMaxVisibleItems(20);
    anchors->Place(ChipTypCombo, {10, 24, 567, 25}, A::Left | A::Top | A::Right);
    ChipTypCombo->setToolTip(QStringLiteral("alle in \"targets.cfi\" enthaltenen Einträge"));
    TestChipButton = new QPushButton(QStringLiteral("Teste Verbindung + Chip"), this);
    anchors->Place(TestChipButton, {10, 59, 211, 33});
    LiBox = new QListWidget(this);
    LiBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    anchors->Place(LiBox, {12, 99, 209, 253}, A::Left | A::Top | A::Bottom);
    LiBox->setToolTip(QStringLiteral("Antwort des Bootladers auf CMD und ID Anfragen"));
    // The groups on the right begin level with the button, so that both option rows below
    // them fit the page.
    NachProgRadio = new TRadioGroup(
        QStringLiteral("Verhalten nach Programmierung"),
        {QStringLiteral("im Bootlader bleiben"), QStringLiteral("Applikation starten")}, this);
    anchors->Place(NachProgRadio, {229, 59, 285, 80});
    NachProgRadio->setToolTip(
        QStringLiteral("ob nach Programmierung und Verify der Usercode gestartet werden soll"));
    NachProgRadio->SetItemIndex(1);
    EraRadio = new TRadioGroup(
        QStringLiteral("Lösch-Modus"),
        {QStringLiteral("nur löschen (Bulk)"), QStringLiteral("normal: entsperren+löschen (Bulk)"),
         QStringLiteral("nur löschen (pageweise)"),
         QStringLiteral("entsperren+löschen (pageweise)")},
        this);
    anchors->Place(EraRadio, {229, 145, 285, 138});
    EraRadio->SetItemIndex(1);
    CbNurBenutzte = AddOption(
        QStringLiteral("nur benutzte Blöcke"),
        QStringLiteral("AUTO löscht nur die Pages oder Sektoren, in denen das Image Daten hat, "
                       "und schreibt und prüft nur Blöcke mit Daten; andere Pages behalten "
                       "ihren Inhalt"));
    connect(CbNurBenutzte, &QCheckBox::toggled, this, [](bool on) { Ini.Fast = on; });
    CbPruefsumme = AddOption(
        QStringLiteral("Prüfsumme auf dem Chip"),
        QStringLiteral("Verify rechnet mit einer Routine im RAM des Chips eine Prüfsumme je "
                       "4 KByte und liest nur abweichende Blöcke zurück; kann der Chip sie nicht "
                       "ausführen, wird wie sonst zurückgelesen"));
    connect(CbPruefsumme, &QCheckBox::toggled, this, [](bool on) { Ini.ChipCrc = on; });

    // The chip list: only the user's picks and typing.
    auto* pick = new TComboPick(ChipTypCombo);
    connect(pick, &TComboPick::Picked, this, [this] {
        heldEntry = -1;
        emit Changed();
        emit EntryPicked();
    });
    connect(pick, &TComboPick::Typed, this, [this] {
        heldEntry = -1;
        emit Changed();
    });
    connect(NachProgRadio, &TRadioGroup::Click, this, &TChipSetupPage::NachProgRadioClick);
    connect(EraRadio, &TRadioGroup::Click, this, &TChipSetupPage::EraRadioClick);
    connect(TestChipButton, &QPushButton::clicked, this, &TChipSetupPage::TestChipClicked);
}

QCheckBox* TChipSetupPage::AddOption(const QString& caption, const QString& hint) {
    auto* box = new QCheckBox(caption, this);
    anchors->Place(box, {229, OptionTop + optionRows * OptionRowHeight, 285, OptionRowHeight});
    box->setToolTip(hint);
    ++optionRows;
    return box;
}

void TChipSetupPage::SetCatalog(const std::vector<std::string>& items) {
    ChipTypCombo->clear();
    QStringList list;
    for (const auto& t : items) list << QString::fromStdString(t);
    AddItemsKeepText(ChipTypCombo, list);
}

void TChipSetupPage::Load() {
    loading = true;
    ChipTypCombo->setCurrentIndex(-1);
    ChipTypCombo->setEditText(QString::fromStdString(Ini.ChipName));
    heldEntry = -1;
    NachProgRadio->SetItemIndex(Ini.Appstart);
    EraRadio->SetItemIndex(Ini.Entsperr);
    CbNurBenutzte->setChecked(Ini.Fast);
    CbPruefsumme->setChecked(Ini.ChipCrc);
    loading = false;
}

void TChipSetupPage::Store() {
    const int k = ChipTypCombo->currentIndex();
    tookEntry = k >= 0 && k <= TargetMax && k < TargetCount && k != heldEntry;
    if (tookEntry) TakeTarget(Targets[static_cast<size_t>(k)]);
    Ini.Fast = CbNurBenutzte->isChecked();
    Ini.ChipCrc = CbPruefsumme->isChecked();
}

void TChipSetupPage::SetOperationRunning(bool running) {
    // The answers in LiBox stay readable and selectable.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ChipTypCombo, TestChipButton, NachProgRadio, EraRadio})
        w->setEnabled(!running);
    for (QCheckBox* box : findChildren<QCheckBox*>()) box->setEnabled(!running);
}

void TChipSetupPage::NachProgRadioClick() {
    Ini.Appstart = NachProgRadio->ItemIndex();
}

void TChipSetupPage::EraRadioClick() {
    Ini.Entsperr = EraRadio->ItemIndex();
}

void TChipSetupPage::ShowSearching() {
    LiBox->clear();
    ChipTypCombo->setCurrentIndex(-1);
    ChipTypCombo->setEditText(QStringLiteral("suche.."));
    ChipTypCombo->repaint();
}

void TChipSetupPage::ShowIdentified(const std::vector<std::string>& lines, int match,
                                    bool sizeFromChip) {
    for (const auto& line : lines) LiBox->addItem(QString::fromStdString(line));
    if (match < 0 || match >= ChipTypCombo->count()) return;
    // Selecting by program raises no change.
    ChipTypCombo->setCurrentIndex(match);
    heldEntry = sizeFromChip ? match : -1;
    if (sizeFromChip) {
        // The entry with the size in Ini, so the box and the chip line show the same size.
        TTargetRec shown = Targets[static_cast<size_t>(match)];
        shown.FlEnde = shown.Flash + Ini.FlashLen - 1;
        shown.PageNum = Ini.PageNum;
        ChipTypCombo->setEditText(QString::fromStdString(TargetListText(shown)) +
                                  QStringLiteral(", Größe laut Chip"));
    }
}
