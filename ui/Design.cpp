/*
 * Turns design measures into screen pixels and keeps placed widgets at their edges while a
 * container resizes. TAnchors::Place records a widget and positions it once; a later resize
 * reaches eventFilter, which recomputes the recorded rectangles from the design values, so
 * rounding errors don't add up. Small helpers build baud-rate texts and fill combo boxes.
 */
#include "ui/Design.h"

#include <QEvent>
#include <algorithm>
#include <cmath>

QStringList BaudRateItems() {
    QStringList rates;
    for (int32_t b : BaudRates) rates << BaudText(b);
    return rates;
}

QString BaudText(int32_t baud) {
    return QString::number(baud) + QStringLiteral(" Baud");
}

// Filling an empty box makes Qt select its first item, and resetting the index clears the edit
// text, so the text is saved first and put back last.
void AddItemsKeepText(QComboBox* box, const QStringList& items) {
    const QString text = box->currentText();
    box->addItems(items);
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

int TDesign::Px(int v) const {
    return static_cast<int>(std::lround(v * scale));
}

QRect TDesign::PxRect(int x, int y, int w, int h) const {
    return QRect(Px(x), Px(y), Px(w), Px(h));
}

QFont TDesign::Font(const char* family, int px) const {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(std::max(1, Px(px)));
    return f;
}

TAnchors::TAnchors(QWidget* container, QSize designSize, double scale)
    : QObject(container), container(container), designSize(designSize), scale(scale) {
    container->installEventFilter(this);
}

void TAnchors::Place(QWidget* w, QRect design, int anchors) {
    items.push_back({w, design, anchors});
    Apply(items.back());
}

bool TAnchors::eventFilter(QObject* watched, QEvent* e) {
    if (watched == container && e->type() == QEvent::Resize)
        for (const auto& it : items) Apply(it);
    return false;
}

void TAnchors::Apply(const TItem& it) const {
    auto s = [this](int v) { return static_cast<int>(std::lround(v * scale)); };
    // Growth of the container against its designed size; a container not sized yet (a page
    // being built) counts as designed.
    const bool sized = container->testAttribute(Qt::WA_Resized);
    // At scale 0.8 a design width of 595 is 476 pixels; a container 576 wide gives dx = 100, and a
    // 567 wide control anchored left and right becomes 454 + 100 = 554.
    const int dx = sized ? container->width() - s(designSize.width()) : 0;
    const int dy = sized ? container->height() - s(designSize.height()) : 0;
    int x = s(it.design.x()), y = s(it.design.y());
    int w = s(it.design.width()), h = s(it.design.height());
    if (it.anchors & Right) {
        if (it.anchors & Left)
            w += dx;
        else
            x += dx;
    }
    if (it.anchors & Bottom) {
        if (it.anchors & Top)
            h += dy;
        else
            y += dy;
    }
    // In a container smaller than designed, dx or dy is negative and could push a size below zero.
    it.w->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
}

TAnchorArea::TAnchorArea(QSize designSize, double scale, QWidget* parent)
    : QWidget(parent), anchors(new TAnchors(this, designSize, scale)) {}
