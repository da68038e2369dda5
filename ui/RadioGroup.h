// A group box of radio buttons with an item index, like the radio groups of the window
// definition: setting the index by program selects the item and raises Click just as a
// user's click does, but only when the selection actually changes.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <vector>

class TRadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int Count() const { return static_cast<int>(buttons.size()); }
    // Selected item, -1 for none.
    int ItemIndex() const { return index; }
    // An index past the last item selects the last, one below -1 selects none.
    void SetItemIndex(int i);
    QRadioButton* Button(int i) const { return buttons.at(static_cast<size_t>(i)); }
    // New caption and item texts (another language); the selection stays.
    void SetTexts(const QString& caption, const QStringList& items);

  signals:
    // The selection changed (by the user or by program).
    void Click();

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    void ShowIndex();
    void PlaceItems();

    std::vector<QRadioButton*> buttons;
    QButtonGroup* group;
    int index = -1;
};
