// What every part of the window shares: the design measures (pixels at 120 dots per inch,
// scaled to the screen), the anchoring of controls to their parent's edges, and the baud rates
// of both baud-rate boxes.
#pragma once

#include <QComboBox>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

// Baud rates offered by both baud-rate combo boxes, in this order.
constexpr std::array<int32_t, 10> BaudRates = {2400,  4800,  7200,  9600,  14400,
                                               19200, 28800, 38400, 57600, 115200};
// The items of a baud-rate box: "2400 Baud" ... "115200 Baud".
QStringList BaudRateItems();
// The text a baud-rate box shows for `baud`.
QString BaudText(int32_t baud);

// Adds items to a combo box without touching its text or selecting an item.
void AddItemsKeepText(QComboBox* box, const QStringList& items);

// Design values are pixels at 120 dots per inch; Px turns them into pixels of this screen.
struct TDesign {
    double scale = 1.0;
    int Px(int v) const;
    QRect PxRect(int x, int y, int w, int h) const;
    QFont Font(const char* family, int px) const;
};

// Keeps the children of a container placed as designed while the container changes size:
// each side either keeps its distance to the container's left/top edge or to its right/bottom
// edge, so a control anchored to both grows with the container. It watches the container's
// size; the design size is the container's own at 120 dpi.
class TAnchors : public QObject {
    Q_OBJECT
  public:
    enum Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
    TAnchors(QWidget* container, QSize designSize, double scale);
    // Places `w` at the design rectangle (left, top, width, height at 120 dpi).
    void Place(QWidget* w, QRect design, int anchors = Left | Top);

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    struct TItem {
        QWidget* w;
        QRect design;
        int anchors;
    };
    void Apply(const TItem& it) const;
    QWidget* container;
    QSize designSize;
    double scale;
    std::vector<TItem> items;
};

// The main window's area: the pages, the page buttons and the chip line, anchored.
class TAnchorArea : public QWidget {
    Q_OBJECT
  public:
    using enum TAnchors::Anchor;
    TAnchorArea(QSize designSize, double scale, QWidget* parent = nullptr);
    void Place(QWidget* w, QRect design, int how = Left | Top) { anchors->Place(w, design, how); }

  private:
    TAnchors* anchors;
};
