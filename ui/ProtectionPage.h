// The "Schutz" page: the chip's read and write protection as its option bytes say, and the
// buttons that read, set and remove them. The page builds its own controls and asks its own
// questions; what the chip is to do it hands to the window as a request (ProtectionRequested),
// which runs it on the worker and gives the state back (ShowState).
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <functional>
#include <vector>

#include "procedures/Protection.h"
#include "ui/Page.h"

class TProtectionPage : public TPage {
    Q_OBJECT
  public:
    TProtectionPage(const TDesign& design, QWidget* parent = nullptr);

    // The page keeps no settings.
    void Load() override {}
    void Store() override {}
    // The buttons wait while an operation runs; the state stays readable.
    void SetOperationRunning(bool running) override;
    void Retranslate() override;

    // The state read by the last request (`known` false: the chip could not be read).
    void ShowState(const TProtectionState& state, bool known);
    const TProtectionState& State() const { return state; }

    QPushButton* ReadButton;            // "Schutz lesen"
    QPushButton* ProtectReadButton;     // "Leseschutz setzen"
    QPushButton* UnprotectReadButton;   // "Leseschutz entfernen (löscht den Chip)"
    QPushButton* ProtectWriteButton;    // "Schreibschutz setzen…"
    QPushButton* UnprotectWriteButton;  // "Schreibschutz entfernen"
    // The state's lines, wrapped at the list's width (none is cut off at the side); the list
    // grows with the window.
    QListWidget* StateList;

    // Test seams: when set, they answer in place of the dialogs. Confirm gets the question and
    // says yes (true) or no; ChooseGroups gets the chip's groups and returns the ticked ones
    // (empty: cancelled).
    std::function<bool(const QString& question)> Confirm;
    std::function<std::vector<int>(const std::vector<TWrpGroup>& groups)> ChooseGroups;

  signals:
    // The user asked for this and confirmed it.
    void ProtectionRequested(const TProtectRequest& request);

  private:
    bool Ask(const QString& question);
    std::vector<int> AskGroups();
    void Request(TProtectAction action, std::vector<int> groups = {});
    // Gives each line of StateList the height its text takes wrapped at the list's width.
    void WrapLines();
    bool eventFilter(QObject* watched, QEvent* e) override;

    TProtectionState state;
    bool haveState = false;
};
