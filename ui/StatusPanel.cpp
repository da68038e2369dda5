#include "ui/StatusPanel.h"

#include <QApplication>
#include <QLayout>

TStaBar::TStaBar(QWidget* parent)
    : QStatusBar(parent), panel(new QLabel(this)), bar(new QProgressBar(this)) {
    panel->setText(QStringLiteral("...pause"));
    // A long text (a path) is cut at the window's edge; it never widens the window.
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel->setMinimumWidth(1);
    addWidget(panel, 1);
    bar->setTextVisible(true);
    bar->hide();
    addPermanentWidget(bar);
}

void TStaBar::SetText(const std::string& text) {
    panel->setText(QString::fromStdString(text));
}

std::string TStaBar::Text() const {
    return panel->text().toStdString();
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
        // No event is handled while an operation runs: place the bar beside the text now.
        if (layout()) layout()->activate();
        repaint();
    }
    bar->repaint();
    emit Progressed(done, total);
}

void TStaBar::ProgressDone() {
    bar->hide();
    bar->reset();
}

void TQtBeeper::Beep(uint32_t) {
    QApplication::beep();
}
