// Chip setup page ("Chip Setup"): the chip type from the catalog, "Teste Verbindung + Chip"
// with the bootloader's answers, what happens after programming, how the chip is erased, and
// the erase/program options below the erase mode. It fills its controls from Ini and writes
// them back; a pick in the chip list takes the catalog entry into Ini (TakeTarget).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <string>
#include <vector>

#include "files/Settings.h"
#include "ui/Page.h"
#include "ui/RadioGroup.h"

class TChipSetupPage : public TPage {
    Q_OBJECT
  public:
    TChipSetupPage(const TDesign& design, QWidget* parent);

    // Chip type text (no item selected), after-programming and erase modes, options.
    void Load() override;
    // The picked catalog entry into Ini (nothing while no entry is selected, or while the
    // selection is the identified entry whose size the chip corrected), and the options.
    void Store() override;
    void SetOperationRunning(bool running) override;
    void Retranslate() override;

    // Fills the chip list, one text per catalog entry (Targets n is item n).
    void SetCatalog(const std::vector<std::string>& items);
    // Whether Store took a catalog entry into Ini the last time it ran.
    bool TookEntry() const { return tookEntry; }
    // The selected erase mode (the items of "Lösch-Modus").
    TEraseMode EraseMode() const { return EraseModeOf(EraRadio->ItemIndex()); }

    // Identification: the list is emptied and the chip type shows "suche..".
    void ShowSearching();
    // Identification ended: its lines, and the matching entry `match` (-1: none) selected.
    // `sizeFromChip`: the chip's flash-size register gave the size in Ini, not the entry: the
    // box shows the entry with that size, and a later HWChanged keeps it until the user
    // picks an entry.
    void ShowIdentified(const std::vector<std::string>& lines, int match, bool sizeFromChip);

    QComboBox* ChipTypCombo;
    QPushButton* TestChipButton;
    QListWidget* LiBox;
    TRadioGroup* NachProgRadio;
    TRadioGroup* EraRadio;
    // "nur benutzte Blöcke": AUTO erases, writes and verifies only what the image uses
    // (Ini.Fast).
    QCheckBox* CbNurBenutzte;
    // "Prüfsumme auf dem Chip": verify by a CRC routine in the chip's RAM (Ini.ChipCrc).
    QCheckBox* CbPruefsumme;
    // "Turbo (Lader im RAM)": program and AUTO through the flash loader in RAM (Ini.Turbo).
    QCheckBox* CbTurbo;

  public slots:
    void NachProgRadioClick();
    void EraRadioClick();

  signals:
    void TestChipClicked();  // "Teste Verbindung + Chip"
    // The user picked a catalog entry (after Changed has run).
    void EntryPicked();

  private:
    // Option check boxes below the erase mode, one row each.
    QCheckBox* AddOption();
    // "suche.." in the chip type box.
    void ShowSearchingText();
    // The held entry with the chip's size in the chip type box.
    void ShowHeldEntry();

    TAnchors* anchors;
    bool tookEntry = false;
    int heldEntry = -1;  // the identified entry whose size came from the chip
    int optionRows = 0;
    QString searchingShown;  // the "suche.." the box was given last
};
