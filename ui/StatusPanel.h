// The window's status bar: one text panel across the whole bar and, during long
// operations, a progress bar beside it. It is the window's implementation of the core's
// status panel.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <string>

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
    // "Abbrechen", beside the progress bar while an operation runs.
    QPushButton* CancelButton() const { return cancel; }
    // Shows "Abbrechen" (enabled) or hides it.
    void ShowCancel(bool on);
    // Why the port did not open or refused its settings; shown under the text in the panel's
    // tooltip until the next reason (empty: none). The text itself stays as it is.
    void SetPortReason(const std::string& reason);
    std::string PortReason() const { return reason.toStdString(); }

  signals:
    // Each text the panel is given, in order (tests and screenshots).
    void TextShown(const QString& text);
    // After each progress step, with the bar already updated (tests and screenshots).
    void Progressed(uint32_t done, uint32_t total);

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    // The panel shows the text cut in the middle where it is wider than the panel (a long
    // path keeps its outcome word at the end); the tooltip holds the whole text.
    void ShowElided();
    void ShowToolTip();

    QLabel* panel;
    QProgressBar* bar;
    QPushButton* cancel;
    QString full;
    QString reason;
};

// MessageBeep of the window: the toolkit's beep, on the window's thread whichever thread
// asks for it.
class TQtBeeper : public IBeeper {
  public:
    void Beep(uint32_t type) override;
};
