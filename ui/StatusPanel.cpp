#include "ui/StatusPanel.h"

#include <QApplication>
#include <QLayout>
#include <QLoggingCategory>

// Every status text, in the order shown, for scripts that drive the window (the end-to-end
// test under a virtual X display): off unless QT_LOGGING_RULES="kolibra.status.debug=true".
Q_LOGGING_CATEGORY(lcStatus, "kolibra.status", QtInfoMsg)

TStaBar::TStaBar(QWidget* parent)
    : QStatusBar(parent),
      panel(new QLabel(this)),
      bar(new QProgressBar(this)),
      cancel(new QPushButton(QStringLiteral("Abbrechen"), this)) {
    // A long text (a path) never widens the window; ShowElided cuts it to the panel.
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel->setMinimumWidth(1);
    addWidget(panel, 1);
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
}

void TStaBar::ShowToolTip() {
    panel->setToolTip(reason.isEmpty() ? full : full + QLatin1Char('\n') + reason);
}

std::string TStaBar::Text() const {
    return full.toStdString();
}

void TStaBar::ShowElided() {
    const int room = panel->contentsRect().width();
    panel->setText(room > 0 ? panel->fontMetrics().elidedText(full, Qt::ElideMiddle, room) : full);
}

void TStaBar::resizeEvent(QResizeEvent* e) {
    QStatusBar::resizeEvent(e);
    if (layout()) layout()->activate();
    ShowElided();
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

void TQtBeeper::Beep(uint32_t) {
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}
