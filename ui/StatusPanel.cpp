#include "ui/StatusPanel.h"

#include <QApplication>
#include <QLayout>
#include <QLoggingCategory>
#include <algorithm>

#include "ui/Texts.h"

// Every status text, in the order shown, for scripts that drive the window (the end-to-end
// test under a virtual X display): off unless QT_LOGGING_RULES="kolibra.status.debug=true".
Q_LOGGING_CATEGORY(lcStatus, "kolibra.status", QtInfoMsg)

namespace {
// The first panel's background after an operation: light enough that the text stays as
// readable as on the bar's own colour.
const QColor OkTint(0xC8, 0xE6, 0xC9);         // green
const QColor FailedTint(0xF6, 0xC4, 0xC0);     // red
const QColor CancelledTint(0xFF, 0xE2, 0xA6);  // amber
// Pixels beside the first panel's text and each widget of the bar (spacing, frames, the
// size grip) that the second panel leaves free when it takes more than half the bar.
constexpr int FirstPanelSpare = 40;
}  // namespace

TStaBar::TStaBar(QWidget* parent)
    : QStatusBar(parent),
      panel(new QLabel(this)),
      panel2(new QLabel(this)),
      bar(new QProgressBar(this)),
      cancel(new QPushButton(this)) {
    // A long text (a path) never widens the window; ShowElided cuts it to the panel.
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel->setMinimumWidth(1);
    panel->setAutoFillBackground(true);
    addWidget(panel, 1);
    // The second panel takes the room its text needs, up to half the bar (ShowPanel2).
    panel2->setFrameShape(QFrame::StyledPanel);
    panel2->hide();
    addWidget(panel2);
    bar->setTextVisible(true);
    bar->hide();
    addPermanentWidget(bar);
    cancel->hide();
    addPermanentWidget(cancel);
    Retranslate();
    SetText(Tr("...pause"));
}

void TStaBar::Retranslate() {
    cancel->setText(Q(Tr("Abbrechen")));
    cancel->setToolTip(Q(Tr("Vorgang beim nächsten Block abbrechen")));
    Relayout();
}

void TStaBar::SetText(const std::string& text) {
    full = QString::fromStdString(text);
    ClearOutcome();
    ShowToolTip();
    Relayout();
    qCDebug(lcStatus).noquote() << full;
    emit TextShown(full);
}

void TStaBar::SetPortReason(const std::string& text) {
    reason = QString::fromStdString(text);
    ShowToolTip();
    if (!busy) ShowPanel2(ChoosePanel2());
}

void TStaBar::SetHint(const std::string& text) {
    hint = QString::fromStdString(text);
    ShowToolTip();
    if (!busy) ShowPanel2(ChoosePanel2());
}

void TStaBar::ShowOutcome(TStatus status, const std::string& text) {
    tint = status;
    explanation = QString::fromStdString(text);
    ShowTint();
    ShowToolTip();
    if (!busy) ShowPanel2(ChoosePanel2());
}

void TStaBar::ClearOutcome() {
    if (!tint && explanation.isEmpty()) return;
    tint.reset();
    explanation.clear();
    ShowTint();
    ShowToolTip();
    if (!busy) ShowPanel2(ChoosePanel2());
}

QString TStaBar::ChoosePanel2() const {
    return !reason.isEmpty() ? reason : !hint.isEmpty() ? hint : explanation;
}

void TStaBar::ShowTint() {
    QPalette pal = palette();
    if (tint) {
        const QColor c = *tint == TStatus::Ok       ? OkTint
                         : *tint == TStatus::Failed ? FailedTint
                                                    : CancelledTint;
        pal.setColor(QPalette::Window, c);
        pal.setColor(QPalette::WindowText, Qt::black);
    }
    panel->setPalette(pal);
}

void TStaBar::ShowPanel2(const QString& text) {
    // The tooltip holds everything the panels know; the panel shows the first of it.
    QStringList tip;
    for (const QString& t : {reason, hint, explanation})
        if (!t.isEmpty() && !tip.contains(t)) tip << t;
    if (busy && !text.isEmpty()) tip.prepend(text);
    panel2->setToolTip(tip.join(QLatin1Char('\n')));
    if (text == full2) return;
    full2 = text;
    panel2->setVisible(!text.isEmpty());
    Relayout();
    emit Panel2Shown(text);
}

void TStaBar::ShowElided2() {
    // Half the bar, or the room the first panel's text leaves when that is more; a longer
    // text ends in "…", whole in the tooltip. An explanation alone yields to the operation's
    // own text (a verify's address and bytes, longer in English) down to a quarter of the bar.
    int others = FirstPanelSpare;
    for (QWidget* w : {static_cast<QWidget*>(bar), static_cast<QWidget*>(cancel)})
        if (!w->isHidden()) others += w->sizeHint().width() + FirstPanelSpare;
    const int left = width() - panel->fontMetrics().horizontalAdvance(full) - others;
    const bool explanationOnly =
        !busy && reason.isEmpty() && hint.isEmpty() && !full2.isEmpty() && full2 == explanation;
    const int share = explanationOnly ? width() / 4 : width() / 2;
    const int most = std::max({1, share, left});
    panel2->setMaximumWidth(most);
    // A framed label indents its text by half an "x" (QLabel's indent).
    const int room = most - 2 * panel2->frameWidth() - 2 * panel2->margin() -
                     panel2->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    panel2->setText(room > 0 ? panel2->fontMetrics().elidedText(full2, Qt::ElideRight, room)
                             : full2);
}

void TStaBar::Relayout() {
    ShowElided2();
    if (layout()) layout()->activate();
    ShowElided();
}

void TStaBar::ShowBusy(uint32_t elapsedMs) {
    busy = true;
    ShowPanel2(Q(TrF("Chip beschäftigt seit {0} s", elapsedMs / 1000)));
}

void TStaBar::BusyDone() {
    if (!busy) return;
    busy = false;
    ShowPanel2(ChoosePanel2());
}

void TStaBar::ShowToolTip() {
    QString tip = full;
    for (const QString& t : {reason, hint, explanation})
        if (!t.isEmpty()) tip += QLatin1Char('\n') + t;
    panel->setToolTip(tip);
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
    Relayout();
}

void TStaBar::Repaint() {
    panel->repaint();
    repaint();
}

void TStaBar::Progress(uint32_t done, uint32_t total) {
    if (total == 0) return;
    bar->setMaximum(static_cast<int>(total));
    bar->setValue(static_cast<int>(done > total ? total : done));
    if (bar->isHidden()) {
        bar->show();
        // Place the bar beside the text now, so the text is cut to the room that is left.
        Relayout();
    }
    emit Progressed(done, total);
}

void TStaBar::ProgressDone() {
    bar->hide();
    bar->reset();
    Relayout();
}

void TStaBar::ShowCancel(bool on) {
    cancel->setEnabled(on);
    cancel->setVisible(on);
    Relayout();
}

std::string PortReasonText(const std::string& device, const TPortError& e) {
    const std::string dev = device.empty() ? std::string(Tr("der Port")) : device;
    switch (e.fault) {
        case TPortFault::None:
            return {};
        case TPortFault::Missing:
            return device.empty() ? Tr("kein Gerät zu dieser Portnummer")
                                  : TrF("{0} gibt es nicht (Adapter eingesteckt?)", device);
        case TPortFault::NoPermission:
            return TrF(
                "keine Berechtigung für {0} (Gruppe dialout: sudo adduser $USER dialout, "
                "dann neu anmelden)",
                dev);
        case TPortFault::InUse:
            return TrF("{0} ist belegt (von einem anderen Programm?)", dev);
        case TPortFault::NotSerial:
            return TrF("{0} ist kein serieller Port", dev);
        case TPortFault::Refused:
            return TrF("{0} nimmt die Leitungseinstellungen nicht an ({1})", dev, e.text);
        case TPortFault::Other:
            break;
    }
    return e.text.empty() ? TrF("{0} lässt sich nicht öffnen", dev) : dev + ": " + e.text;
}

void TQtBeeper::Beep(uint32_t) {
    // Queued even when called on the application's own thread, so the caller returns before the
    // beep sounds.
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}
