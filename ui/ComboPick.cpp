#include "ui/ComboPick.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

TComboPick::TComboPick(QComboBox* b, TTyping t) : QObject(b), box(b), boxObject(b), typing(t) {
    // What is typed stays as typed: no completion, and Enter adds no item to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->installEventFilter(this);
    box->lineEdit()->installEventFilter(this);
    // The click that opens the list selects the item of the shown text on release; that is no
    // pick.
    connect(box, &QComboBox::activated, this, [this] {
        if (before == box->currentText()) return;
        before = box->currentText();
        typedSince = false;
        emit Picked();
    });
    connect(box->lineEdit(), &QLineEdit::textEdited, this, [this] {
        typedSince = true;
        if (typing == TTyping::EachKey) emit Typed();
    });
}

void TComboPick::FinishTyping() {
    if (typing != TTyping::WhenDone || !typedSince) return;
    typedSince = false;
    before = box->currentText();
    emit Finished();
}

bool TComboPick::eventFilter(QObject* obj, QEvent* ev) {
    // The box's destructor has run (its children go last): nothing of it may be asked, and a
    // focus leaving the dying edit finishes no typing.
    if (!qobject_cast<QComboBox*>(boxObject)) return QObject::eventFilter(obj, ev);
    const QEvent::Type type = ev->type();
    // Leaving the field makes the box pick the item of the text shown (raising `activated`);
    // the text before that is the one at entering the field, or at the last press, key or
    // wheel.
    if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::Wheel ||
        type == QEvent::FocusIn)
        before = box->currentText();
    if (obj == box->lineEdit() && type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(ev)->key();
        // Enter would pick the item of that text and raise `activated`, a change the user
        // neither picked nor typed.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            FinishTyping();
            return true;
        }
    }
    // The box holds the focus for its edit; opening its own list is no leaving.
    if ((obj == box || obj == box->lineEdit()) && type == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(ev)->reason() != Qt::PopupFocusReason)
        FinishTyping();
    return QObject::eventFilter(obj, ev);
}
