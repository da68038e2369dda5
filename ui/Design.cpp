#include "ui/Design.h"

#include <QResizeEvent>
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

TAnchorArea::TAnchorArea(QSize designSize, double scale, QWidget* parent)
    : QWidget(parent), designSize(designSize), scale(scale) {}

void TAnchorArea::Place(QWidget* w, QRect design, int anchors) {
    items.push_back({w, design, anchors});
    Apply(items.back());
}

void TAnchorArea::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    for (const auto& it : items) Apply(it);
}

void TAnchorArea::Apply(const TItem& it) {
    auto s = [this](int v) { return static_cast<int>(std::lround(v * scale)); };
    // Growth of the area against its designed size.
    const int dx = width() - s(designSize.width());
    const int dy = height() - s(designSize.height());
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
    it.w->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
}
