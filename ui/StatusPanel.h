// The window's status bar: the text panel across the bar, a second panel beside it that says
// why the port did not open or how long the chip has been busy, and, during long operations,
// a progress bar and "Abbrechen". It is the window's implementation of the core's status
// panel (the first panel).
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <optional>
#include <string>

#include "port/HostServices.h"
#include "port/PortBackend.h"
#include "protocol/Outcome.h"

class TStaBar : public QStatusBar, public IStatusBar {
    Q_OBJECT
  public:
    explicit TStaBar(QWidget* parent = nullptr);

    void SetText(const std::string& text) override;
    std::string Text() const override;
    void Repaint() override;
    void Progress(uint32_t done, uint32_t total) override;
    void ProgressDone() override;

    // The bar's own texts ("Abbrechen") in the language now; the panels keep what they show.
    void Retranslate();

    QLabel* Panel() const { return panel; }
    // The second panel: the port's reason, or the chip's busy time.
    QLabel* Panel2() const { return panel2; }
    // The second panel's whole text (the panel may show it cut short with "…").
    QString Panel2Text() const { return full2; }
    QProgressBar* Bar() const { return bar; }
    // "Abbrechen", beside the progress bar while an operation runs.
    QPushButton* CancelButton() const { return cancel; }
    // Shows "Abbrechen" (enabled) or hides it.
    void ShowCancel(bool on);
    // Why the port did not open or refused its settings, shown in the second panel (and under
    // the text in the first panel's tooltip) until the next reason (empty: none). The first
    // panel's text stays as it is.
    void SetPortReason(const std::string& reason);
    std::string PortReason() const { return reason.toStdString(); }
    // The chip has been busy for `elapsedMs` (an erase): the seconds in the second panel.
    void ShowBusy(uint32_t elapsedMs);
    // The busy wait has ended: the second panel shows the port's reason again.
    void BusyDone();
    // After an operation: what would lift the cause of its failure (a protection), shown in
    // the second panel while the port has no reason of its own (empty: none).
    void SetHint(const std::string& text);
    // After an operation: the first panel is tinted by how it ended (ok, failed, cancelled),
    // and `explanation` (what a failure suggests, as kolibra-cli says it) goes into both
    // panels' tooltips and into the second panel while neither the port's reason nor a hint
    // holds it. The next text shown clears both: they belong to the operation's last text.
    void ShowOutcome(TStatus status, const std::string& explanation);
    // An operation starts: no tint, no explanation (the text stays).
    void ClearOutcome();
    // How the operation whose text the panel shows ended; none for a text of its own.
    std::optional<TStatus> Tint() const { return tint; }
    std::string Explanation() const { return explanation.toStdString(); }

  signals:
    // Each text the panel is given, in order (tests and screenshots).
    void TextShown(const QString& text);
    // Each text the second panel is given, in order (empty: the panel is hidden).
    void Panel2Shown(const QString& text);
    // After each progress step, with the bar already updated (tests and screenshots).
    void Progressed(uint32_t done, uint32_t total);

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    // The panel shows the text cut in the middle where it is wider than the panel (a long
    // path keeps its outcome word at the end); the tooltip holds the whole text.
    void ShowElided();
    void ShowToolTip();
    void ShowPanel2(const QString& text);
    // What the second panel shows when the chip is not busy: the port's reason, else the
    // hint, else the explanation.
    QString ChoosePanel2() const;
    void ShowElided2();
    // Both panels cut to the room they get, after a change of what the bar shows.
    void Relayout();
    void ShowTint();

    QLabel* panel;
    QLabel* panel2;
    QProgressBar* bar;
    QPushButton* cancel;
    QString full;
    QString reason;
    QString hint;
    QString explanation;
    QString full2;  // the second panel's whole text
    std::optional<TStatus> tint;
    bool busy = false;  // the second panel shows the busy time
};

// Why a port failed, for the second panel: the device and what to do about it ("keine
// Berechtigung für /dev/ttyUSB0 (Gruppe dialout: ...)"); empty for a port without fault.
std::string PortReasonText(const std::string& device, const TPortError& e);

// MessageBeep of the window: the toolkit's beep, on the window's thread whichever thread
// asks for it.
class TQtBeeper : public IBeeper {
  public:
    void Beep(uint32_t type) override;
};
