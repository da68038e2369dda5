// The window's status bar: one text panel across the whole bar and, during long
// operations, a progress bar beside it. It is the window's implementation of the core's
// status panel.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

#include "port/HostServices.h"

class TStaBar : public QStatusBar, public IStatusBar {
    Q_OBJECT
  public:
    explicit TStaBar(QWidget* parent = nullptr);

    void SetText(const std::string& text) override;
    std::string Text() const override;
    void Repaint() override;
    void Progress(uint32_t done, uint32_t total) override;
    void ProgressDone() override;

    QLabel* Panel() const { return panel; }
    QProgressBar* Bar() const { return bar; }

  signals:
    // After each progress step, with the bar already updated (tests and screenshots).
    void Progressed(uint32_t done, uint32_t total);

  private:
    QLabel* panel;
    QProgressBar* bar;
};

// MessageBeep of the window: the toolkit's beep.
class TQtBeeper : public IBeeper {
  public:
    void Beep(uint32_t type) override;
};
