// The user's changes of an editable combo box, told apart from the program's: a pick of an item
// that changes the text, typing, and (for fields that take their text only when it is complete)
// leaving the field or pressing Return after typing. Setting the text, the index or the list by
// program raises nothing. Enter never adds an item to the list or picks one by itself.
#pragma once

#include <QComboBox>
#include <QObject>
#include <QString>

class TComboPick : public QObject {
    Q_OBJECT
  public:
    enum class TTyping {
        EachKey,   // Typed after every change of the text
        WhenDone,  // Finished once Return is pressed or the field is left after typing
    };
    explicit TComboPick(QComboBox* box, TTyping typing = TTyping::EachKey);

  signals:
    // The user picked an item that changes the shown text.
    void Picked();
    // The user changed the text by typing (EachKey).
    void Typed();
    // The user typed and then pressed Return or left the field (WhenDone).
    void Finished();

  protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

  private:
    void FinishTyping();

    QComboBox* box;
    // The box as a QObject, taken while it was whole: while the box is being destroyed its
    // edit still sends events, and then it is a combo box no more (eventFilter).
    QObject* boxObject;
    TTyping typing;
    QString before;           // the text at the last press, key or wheel that may pick an item
    bool typedSince = false;  // typed since the last pick or finish
};
