/*
 * Keeps `index` as the record of the selection, with the radio buttons following it. A user's
 * click arrives through a button's toggled signal, a change by program through SetItemIndex. Both
 * set `index` before they emit Click, so a slot that asks ItemIndex gets the new item.
 */
#include "ui/RadioGroup.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QSignalBlocker>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group(new QButtonGroup(this)) {
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group->addButton(b, i);
        buttons.push_back(b);
        // A click by the user: only an actual change of the selection counts.
        connect(b, &QRadioButton::toggled, this, [this, i](bool on) {
            if (!on || i == index) return;
            index = i;
            emit Click();
        });
    }
}

void TRadioGroup::SetTexts(const QString& caption, const QStringList& items) {
    setTitle(caption);
    for (int k = 0; k < Count() && k < items.size(); ++k)
        buttons[static_cast<size_t>(k)]->setText(items[k]);
    PlaceItems();
}

void TRadioGroup::SetItemIndex(int i) {
    // With three items, 7 becomes 2 and -4 becomes -1. In an empty group the result is always -1.
    if (i >= Count()) i = Count() - 1;
    if (i < -1) i = -1;
    if (i == index) return;
    index = i;
    ShowIndex();
    emit Click();
}

// Exclusivity is lifted meanwhile because an exclusive group refuses to uncheck its checked
// button, which an index of -1 requires.
void TRadioGroup::ShowIndex() {
    // The buttons follow `index` without raising their own change notice.
    group->setExclusive(false);
    for (int k = 0; k < Count(); ++k) {
        QSignalBlocker block(buttons[static_cast<size_t>(k)]);
        buttons[static_cast<size_t>(k)]->setChecked(k == index);
    }
    group->setExclusive(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    PlaceItems();
}

void TRadioGroup::PlaceItems() {
    // The items share the space below the caption evenly, one above the other.
    if (buttons.empty()) return;
    const int top = fontMetrics().height() + 2;
    const int avail = height() - top - 4;
    const int n = Count();
    // A height of 100 and a font height of 16 leave 78 pixels: three items get 26 each, at 18, 44
    // and 70.
    const int step = avail / n;
    const int left = fontMetrics().averageCharWidth();
    for (int k = 0; k < n; ++k) {
        buttons[static_cast<size_t>(k)]->setGeometry(left, top + k * step, width() - left - 4,
                                                     step);
    }
}
