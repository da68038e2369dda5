// A page of the main window: a group box that builds its own controls, shows the settings
// (Ini) in them and writes them back. It tells the window what the user did through signals;
// the window composes the pages, switches between them and runs the operations.
#pragma once

#include <QGroupBox>
#include <QString>

#include "ui/Design.h"
#include "ui/Texts.h"

class TPage : public QGroupBox {
    Q_OBJECT
  public:
    TPage(const QString& caption, const TDesign& design, QWidget* parent)
        : QGroupBox(caption, parent), design(design) {}

    // Shows the settings of Ini in the page's controls; raises no signal.
    virtual void Load() = 0;
    // Writes what the page's controls show into Ini.
    virtual void Store() = 0;
    // While an operation runs, the controls that would change it are disabled; the page can
    // still be shown and read.
    virtual void SetOperationRunning(bool running) = 0;
    // Sets every text of the page again (caption, controls, tooltips, items) in the language
    // of the catalog now, and what the page shows made from its state (hints, notes); what a
    // user typed stays.
    virtual void Retranslate() = 0;

  signals:
    // The user changed a setting that the port or the chip depends on: the window takes the
    // settings of the pages into Ini and reopens the port (HWChanged).
    void Changed();

  protected:
    int Px(int v) const { return design.Px(v); }
    QRect PxRect(int x, int y, int w, int h) const { return design.PxRect(x, y, w, h); }

    TDesign design;
    bool loading = false;  // Load runs: the controls' change signals are the program's
};
