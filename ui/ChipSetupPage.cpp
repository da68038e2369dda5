/*
 * Builds the chip setup page and keeps its controls in step with the global Ini. Load copies Ini
 * into the controls; option boxes and radio groups write back as soon as they change, while a chip
 * chosen in the list reaches Ini only through Store. ShowSearching and then ShowIdentified present
 * an identification. heldEntry links these paths: it marks the selected entry whose size came from
 * the chip, which Store must not take again, and it returns to -1 on a pick, on typing and on
 * Load.
 */
#include "ui/ChipSetupPage.h"

#include <QLineEdit>

#include "files/Inifile.h"
#include "ui/ComboPick.h"

namespace {
// The page's size as the window places it (pixels at 120 dpi).
constexpr int DesignWidth = 595;
constexpr int DesignHeight = 356;
// The option rows below "Lösch-Modus": where the first begins and how far apart they are;
// all three rows end inside the page's frame at its designed size.
constexpr int OptionTop = 289;
// Rows start at 289, 311 and 333, so the third ends at 355, one pixel inside the height of 356; a
// fourth would end at 377.
constexpr int OptionRowHeight = 22;

// An item's position is the value NachProgRadioClick and EraRadioClick store in Ini, so 1 in
// Ini.Appstart means the application is started. Reordering items changes the meaning of stored
// values.
const char* const AfterProgItems[] = {N_("im Bootlader bleiben"), N_("Applikation starten")};
const char* const EraseItems[] = {N_("nur löschen (Bulk)"), N_("normal: entsperren+löschen (Bulk)"),
                                  N_("nur löschen (pageweise)"),
                                  N_("entsperren+löschen (pageweise)")};
}  // namespace

TChipSetupPage::TChipSetupPage(const TDesign& d, QWidget* parent)
    : TPage(QString(), d, parent),
      anchors(new TAnchors(this, QSize(DesignWidth, DesignHeight), d.scale)) {
    using A = TAnchors;
    // The chip list grows with the window in width, the answers of the bootloader in height.
    ChipTypCombo = new QComboBox(this);
    ChipTypCombo->setEditable(true);
    ChipTypCombo->setMaxVisibleItems(20);
    anchors->Place(ChipTypCombo, {10, 24, 567, 25}, A::Left | A::Top | A::Right);
    TestChipButton = new QPushButton(this);
    anchors->Place(TestChipButton, {10, 59, 211, 33});
    LiBox = new QListWidget(this);
    LiBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    anchors->Place(LiBox, {12, 99, 209, 253}, A::Left | A::Top | A::Bottom);
    // The groups on the right begin level with the button, so that the option rows below
    // them fit the page.
    NachProgRadio = new TRadioGroup(QString(), TrItems(AfterProgItems), this);
    anchors->Place(NachProgRadio, {229, 59, 285, 80});
    // Selected before the click handlers are connected below, so this default can't overwrite Ini.
    NachProgRadio->SetItemIndex(1);
    EraRadio = new TRadioGroup(QString(), TrItems(EraseItems), this);
    anchors->Place(EraRadio, {229, 145, 285, 138});
    EraRadio->SetItemIndex(1);
    CbNurBenutzte = AddOption();
    connect(CbNurBenutzte, &QCheckBox::toggled, this, [](bool on) { Ini.Fast = on; });
    CbPruefsumme = AddOption();
    connect(CbPruefsumme, &QCheckBox::toggled, this, [](bool on) { Ini.ChipCrc = on; });
    CbTurbo = AddOption();
    connect(CbTurbo, &QCheckBox::toggled, this, [](bool on) { Ini.Turbo = on; });
    Retranslate();

    // The chip list: only the user's picks and typing.
    auto* pick = new TComboPick(ChipTypCombo);
    connect(pick, &TComboPick::Picked, this, [this] {
        // Cleared before the signals go out: a Store run from a connected slot would otherwise
        // still see the entry as held and skip it. Picking the held entry itself counts too, since
        // its shown text differs from the item's text.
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

QCheckBox* TChipSetupPage::AddOption() {
    auto* box = new QCheckBox(this);
    anchors->Place(box, {229, OptionTop + optionRows * OptionRowHeight, 285, OptionRowHeight});
    ++optionRows;
    return box;
}

// The block at the end compares the box with searchingShown, which still holds the text in the
// previous language, so a typed or loaded chip name is left alone.
void TChipSetupPage::Retranslate() {
    setTitle(Q(Tr("Chip Setup")));
    ChipTypCombo->setToolTip(Q(Tr("alle in \"targets.cfi\" enthaltenen Einträge")));
    TestChipButton->setText(Q(Tr("Teste Verbindung + Chip")));
    LiBox->setToolTip(Q(Tr("Antwort des Bootladers auf CMD und ID Anfragen")));
    NachProgRadio->SetTexts(Q(Tr("Verhalten nach Programmierung")), TrItems(AfterProgItems));
    NachProgRadio->setToolTip(
        Q(Tr("ob nach Programmierung und Verify der Usercode gestartet werden soll")));
    EraRadio->SetTexts(Q(Tr("Lösch-Modus")), TrItems(EraseItems));
    CbNurBenutzte->setText(Q(Tr("nur benutzte Blöcke")));
    CbNurBenutzte->setToolTip(
        Q(Tr("AUTO löscht nur die Pages oder Sektoren, in denen das Image Daten hat, und "
             "schreibt und prüft nur Blöcke mit Daten; andere Pages behalten ihren Inhalt")));
    CbPruefsumme->setText(Q(Tr("Prüfsumme auf dem Chip")));
    CbPruefsumme->setToolTip(
        Q(Tr("Verify rechnet mit einer Routine im RAM des Chips eine Prüfsumme je 4 KByte und "
             "liest nur abweichende Blöcke zurück; kann der Chip sie nicht ausführen, wird wie "
             "sonst zurückgelesen")));
    CbTurbo->setText(Q(Tr("Turbo (Lader im RAM)")));
    CbTurbo->setToolTip(
        Q(Tr("Programmieren und AUTO schreiben über einen Lader im RAM des Chips mit bis zu "
             "2 MBit/s und prüfen mit seiner Prüfsumme; kann der Chip ihn nicht ausführen, "
             "schreibt der Bootlader wie sonst")));
    // The notes the box shows in place of a chip type, in the language now.
    if (ChipTypCombo->currentIndex() < 0 && !searchingShown.isEmpty() &&
        ChipTypCombo->currentText() == searchingShown)
        ShowSearchingText();
    else if (heldEntry >= 0 && ChipTypCombo->currentIndex() == heldEntry)
        ShowHeldEntry();
}

void TChipSetupPage::SetCatalog(const std::vector<std::string>& items) {
    ChipTypCombo->clear();
    QStringList list;
    for (const auto& t : items) list << QString::fromStdString(t);
    AddItemsKeepText(ChipTypCombo, list);
}

// With index -1, a Store right after Load takes no catalog entry. The edit text is set after the
// index because resetting the index clears it. setChecked may raise toggled, which only writes the
// value just read back to Ini.
void TChipSetupPage::Load() {
    loading = true;
    ChipTypCombo->setCurrentIndex(-1);
    ChipTypCombo->setEditText(QString::fromStdString(Ini.ChipName));
    heldEntry = -1;
    NachProgRadio->SetItemIndex(Ini.Appstart);
    EraRadio->SetItemIndex(Ini.Entsperr);
    CbNurBenutzte->setChecked(Ini.Fast);
    CbPruefsumme->setChecked(Ini.ChipCrc);
    CbTurbo->setChecked(Ini.Turbo);
    loading = false;
}

void TChipSetupPage::Store() {
    const int k = ChipTypCombo->currentIndex();
    // Both bounds must hold before Targets is indexed. Say entry 7 is held: with k = 7 tookEntry
    // is false and Ini keeps the size read from the chip; once the user picks 7 again, heldEntry
    // is -1 and the entry is taken.
    tookEntry = k >= 0 && k <= TargetMax && k < TargetCount && k != heldEntry;
    if (tookEntry) TakeTarget(Targets[static_cast<size_t>(k)]);
    Ini.Fast = CbNurBenutzte->isChecked();
    Ini.ChipCrc = CbPruefsumme->isChecked();
    Ini.Turbo = CbTurbo->isChecked();
}

void TChipSetupPage::SetOperationRunning(bool running) {
    // The answers in LiBox stay readable and selectable.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ChipTypCombo, TestChipButton, NachProgRadio, EraRadio})
        w->setEnabled(!running);
    // Finds the boxes by type, so an option added through AddOption is covered without being
    // listed here.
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
    ShowSearchingText();
    ChipTypCombo->repaint();
}

void TChipSetupPage::ShowSearchingText() {
    searchingShown = Q(Tr("suche.."));
    ChipTypCombo->setEditText(searchingShown);
}

void TChipSetupPage::ShowIdentified(const std::vector<std::string>& lines, int match,
                                    bool sizeFromChip) {
    for (const auto& line : lines) LiBox->addItem(QString::fromStdString(line));
    if (match < 0 || match >= ChipTypCombo->count()) return;
    // Selecting by program raises no change.
    ChipTypCombo->setCurrentIndex(match);
    heldEntry = sizeFromChip ? match : -1;
    if (sizeFromChip) ShowHeldEntry();
}

void TChipSetupPage::ShowHeldEntry() {
    // The entry with the size in Ini, so the box and the chip line show the same size.
    TTargetRec shown = Targets[static_cast<size_t>(heldEntry)];
    // FlEnde is the last address, not one past it: a start of 0x08000000 and a length of 0x10000
    // give 0x0800FFFF. Only the local copy changes, so the catalog entry keeps its own size.
    shown.FlEnde = shown.Flash + Ini.FlashLen - 1;
    shown.PageNum = Ini.PageNum;
    // Changes the text only; the index stays on the entry, which Store and Retranslate compare
    // with heldEntry.
    ChipTypCombo->setEditText(Q(TrF("{0}, Größe laut Chip", TargetListText(shown))));
}
