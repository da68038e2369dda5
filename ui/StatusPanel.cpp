/*
 * Lays out a status bar of a stretching text label, a second label, a progress bar and a cancel
 * button, and keeps the full text apart from the cut one on screen. When a part appears,
 * disappears or changes size, the layout is settled first and the full text is then cut again to
 * the width left. The second label takes its text by rank: busy time, then port reason, then hint.
 * The remaining code turns port faults into German messages and queues the beep.
 */
#include "ui/StatusPanel.h"

#include <QApplication>
#include <QLayout>
#include <QLoggingCategory>
#include <algorithm>

// Every status text, in the order shown, for scripts that drive the window (the end-to-end
// test under a virtual X display): off unless QT_LOGGING_RULES="kolibra.status.debug=true".
Q_LOGGING_CATEGORY(lcStatus, "kolibra.status", QtInfoMsg)

TStaBar::TStaBar(QWidget* parent)
    : QStatusBar(parent),
      panel(new QLabel(this)),
      panel2(new QLabel(this)),
      bar(new QProgressBar(this)),
      cancel(new QPushButton(QStringLiteral("Abbrechen"), this)) {
    // A long text (a path) never widens the window; ShowElided cuts it to the panel.
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel->setMinimumWidth(1);
    addWidget(panel, 1);
    // The second panel takes the room its text needs, up to half the bar (ShowPanel2).
    panel2->setFrameShape(QFrame::StyledPanel);
    panel2->hide();
    addWidget(panel2);
    bar->setTextVisible(true);
    bar->hide();
    addPermanentWidget(bar);
    cancel->setToolTip(QStringLiteral("Vorgang beim nächsten Block abbrechen"));
    cancel->hide();
    addPermanentWidget(cancel);
    SetText("...pause");
}

void TStaBar::SetText(const std::string& text) {
    full = QString::fromStdString(text);
    ShowToolTip();
    ShowElided();
    qCDebug(lcStatus).noquote() << full;
    emit TextShown(full);
}

void TStaBar::SetPortReason(const std::string& text) {
    reason = QString::fromStdString(text);
    ShowToolTip();
    // While the chip is busy the reason is only stored, and BusyDone shows it later. An empty
    // reason gives way to the hint.
    if (!busy) ShowPanel2(reason.isEmpty() ? hint : reason);
}

void TStaBar::SetHint(const std::string& text) {
    hint = QString::fromStdString(text);
    if (!busy) ShowPanel2(reason.isEmpty() ? hint : reason);
}

void TStaBar::ShowPanel2(const QString& text) {
    // An unchanged text ends here and emits no signal: busy times of 1200 and 1900 ms both read "1
    // s", so the second call changes nothing.
    if (text == panel2->text()) return;
    panel2->setText(text);
    panel2->setToolTip(text);
    panel2->setMaximumWidth(std::max(1, width() / 2));
    panel2->setVisible(!text.isEmpty());
    // Applies the new geometry at once; otherwise ShowElided would measure the panel's old width.
    if (layout()) layout()->activate();
    ShowElided();
    emit Panel2Shown(text);
}

void TStaBar::ShowBusy(uint32_t elapsedMs) {
    busy = true;
    ShowPanel2(QStringLiteral("Chip beschäftigt seit %1 s").arg(elapsedMs / 1000));
}

void TStaBar::BusyDone() {
    if (!busy) return;
    busy = false;
    ShowPanel2(reason.isEmpty() ? hint : reason);
}

void TStaBar::ShowToolTip() {
    panel->setToolTip(reason.isEmpty() ? full : full + QLatin1Char('\n') + reason);
}

std::string TStaBar::Text() const {
    return full.toStdString();
}

void TStaBar::ShowElided() {
    const int room = panel->contentsRect().width();
    // The cut starts from the full text, not from the label's, so a wider panel brings hidden
    // letters back. Without any width yet, the text goes in whole.
    panel->setText(room > 0 ? panel->fontMetrics().elidedText(full, Qt::ElideMiddle, room) : full);
}

void TStaBar::resizeEvent(QResizeEvent* e) {
    QStatusBar::resizeEvent(e);
    // The limit follows the bar's width: at 600 pixels the second panel gets at most 300.
    panel2->setMaximumWidth(std::max(1, width() / 2));
    if (layout()) layout()->activate();
    ShowElided();
}

void TStaBar::Repaint() {
    panel->repaint();
    repaint();
}

void TStaBar::Progress(uint32_t done, uint32_t total) {
    // Without a total there is no scale, and a maximum of 0 would turn the bar into Qt's endless
    // busy indicator.
    if (total == 0) return;
    bar->setMaximum(static_cast<int>(total));
    // QProgressBar ignores values beyond its maximum, hence the clamp: 130 of 100 shows as 100,
    // while the signal still carries 130.
    bar->setValue(static_cast<int>(done > total ? total : done));
    if (bar->isHidden()) {
        bar->show();
        // Place the bar beside the text now, so the text is cut to the room that is left.
        if (layout()) layout()->activate();
        ShowElided();
    }
    emit Progressed(done, total);
}

void TStaBar::ProgressDone() {
    bar->hide();
    bar->reset();
    if (layout()) layout()->activate();
    ShowElided();
}

void TStaBar::ShowCancel(bool on) {
    cancel->setEnabled(on);
    cancel->setVisible(on);
    if (layout()) layout()->activate();
    ShowElided();
}

std::string PortReasonText(const std::string& device, const TPortError& e) {
    const std::string dev = device.empty() ? std::string("der Port") : device;
    switch (e.fault) {
        case TPortFault::None:
            return {};
        case TPortFault::Missing:
            return device.empty() ? "kein Gerät zu dieser Portnummer"
                                  : device + " gibt es nicht (Adapter eingesteckt?)";
        case TPortFault::NoPermission:
            return "keine Berechtigung für " + dev +
                   " (Gruppe dialout: sudo adduser $USER dialout, dann neu anmelden)";
        case TPortFault::InUse:
            return dev + " ist belegt (von einem anderen Programm?)";
        case TPortFault::NotSerial:
            return dev + " ist kein serieller Port";
        case TPortFault::Refused:
            return dev + " nimmt die Leitungseinstellungen nicht an (" + e.text + ")";
        case TPortFault::Other:
            break;
    }
    // Reached for Other: the port's own text follows the device after a colon, or a general phrase
    // stands in when that text is empty.
    return dev + (e.text.empty() ? std::string(" lässt sich nicht öffnen") : ": " + e.text);
}

void TQtBeeper::Beep(uint32_t) {
    // Queued even when called on the application's own thread, so the caller returns before the
    // beep sounds.
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}
