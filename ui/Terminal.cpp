#include "ui/Terminal.h"

#include <QApplication>
#include <QClipboard>
#include <QVBoxLayout>

#include "files/Inifile.h"
#include "ui/ComboPick.h"

namespace {
// Lines the list keeps (tested once per tick, before new bytes are read).
constexpr int MaxLines = 200;
// Poll interval of the terminal timer.
constexpr int PollMs = 5;
}  // namespace

TTerminalPage::TTerminalPage(TComPort& p, const TDesign& d, TAnchorArea* column, QWidget* parent)
    : TPage(QString(), d, parent), port(p) {
    // The list fills the page.
    LaberBox = new QListWidget(this);
    LaberBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    mono.setPixelSize(std::max(1, Px(15)));
    LaberBox->setFont(mono);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(Px(2), Px(2), Px(2), Px(2));
    lay->addWidget(LaberBox);

    LaberBaudBox = new QGroupBox(column);
    LaberBaudCombo = new QComboBox(LaberBaudBox);
    LaberBaudCombo->setEditable(true);
    LaberBaudCombo->setGeometry(PxRect(4, 26, 150, 25));
    LaberBaudCombo->addItems(BaudRateItems());
    LaberBaudCombo->setCurrentIndex(-1);
    column->Place(LaberBaudBox, {607, 163, 158, 65}, TAnchorArea::Top | TAnchorArea::Right);
    // Hidden with the page until the page is shown.
    LaberBaudBox->hide();
    Retranslate();

    LiBoTimer = new QTimer(this);
    LiBoTimer->setInterval(PollMs);
    connect(LiBoTimer, &QTimer::timeout, this, &TTerminalPage::OnLiBoTimer);

    auto* pick = new TComboPick(LaberBaudCombo);
    connect(pick, &TComboPick::Picked, this, &TTerminalPage::RateChanged);
    connect(pick, &TComboPick::Typed, this, &TTerminalPage::RateChanged);
    LaberBox->installEventFilter(this);
}

void TTerminalPage::Retranslate() {
    setTitle(Q(Tr("Terminal")));
    LaberBox->setToolTip(Q(Tr("CTRL-A zum Markieren, CTRL-INS zum Kopieren")));
    LaberBaudBox->setTitle(Q(Tr("Baud für Terminal")));
    LaberBaudBox->setToolTip(
        Q(Tr("Baudrate für das Terminal. Kann anders als die für's Programmieren sein")));
}

void TTerminalPage::Load() {
    // The index is cleared first because that also empties the edit field; the other order would
    // wipe the rate just written.
    LaberBaudCombo->setCurrentIndex(-1);
    LaberBaudCombo->setEditText(BaudText(Ini.LaberBaud));
}

void TTerminalPage::Store() {
    Ini.LaberBaud = Rate();
}

void TTerminalPage::SetOperationRunning(bool running) {
    // Keys would reach the port the operation uses.
    LaberBox->setEnabled(!running);
    LaberBaudCombo->setEnabled(!running);
}

int32_t TTerminalPage::Rate() const {
    return DigitsToInt(LaberBaudCombo->currentText().toStdString());
}

void TTerminalPage::setVisible(bool visible) {
    TPage::setVisible(visible);
    LaberBaudBox->setVisible(visible);
}

void TTerminalPage::TakeRate() {
    DelayFocus(100);
    const int32_t rate = Rate();
    port.SetBaud(rate);
    Ini.LaberBaud = rate;
    ClearLines();
}

void TTerminalPage::Restart() {
    LaberBox->clear();
    LaberBox->setFocus();
}

void TTerminalPage::SetPolling(bool on) {
    if (on != LiBoTimer->isActive()) {
        if (on)
            LiBoTimer->start();
        else
            LiBoTimer->stop();
    }
    // A shown page without ticks (its port closed) still gives the list the focus back after
    // a new rate, as the ticks would have.
    if (!on && LaberDelay > 0 && !isHidden())
        QTimer::singleShot(LaberDelay * PollMs, this, [this] {
            if (isHidden() || LiBoTimer->isActive() || LaberDelay == 0) return;
            LaberDelay = 0;
            LaberBox->setFocus();
        });
}

void TTerminalPage::ShowHeader() {
    if (LaberBox->count() != 0) return;
    LaberBox->addItem(Q(TrF("Terminal {0} baud", port.Baud())));
    LaberBox->addItem(QString());
}

bool TTerminalPage::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == LaberBox && ev->type() == QEvent::KeyPress &&
        LaberBoxKey(static_cast<QKeyEvent*>(ev)))
        return true;
    return TPage::eventFilter(obj, ev);
}

bool TTerminalPage::LaberBoxKey(QKeyEvent* k) {
    // Ctrl+Ins is handled first, so copying sends nothing to the port.
    if (LaberBoxKeyDown(k->key(), k->modifiers())) return true;
    // The character the key types, as the terminal sends it.
    int ch = -1;
    const int key = k->key();
    // Control codes are computed from the key: Ctrl+A gives 1, Ctrl+C gives 3, Ctrl+Z gives 26.
    if ((k->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        ch = key - Qt::Key_A + 1;
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        ch = 13;
    else if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        ch = 9;
    else if (key == Qt::Key_Backspace)
        ch = 8;
    else if (key == Qt::Key_Escape)
        ch = 27;
    else if (!k->text().isEmpty())
        ch = k->text().at(0).unicode();
    if (ch >= 0 && LaberBoxKeyPress(ch)) return true;
    // A control character has been sent; the list's own use of the key (Ctrl+C copying the
    // current line, Tab and Shift+Tab moving the focus out of the terminal) does not run.
    if (ch >= 0 && ch < 32) return true;
    // Printable characters, already sent, and keys without a character, such as the arrows, go on
    // to the list.
    return false;
}

void TTerminalPage::OnLiBoTimer() {
    if (isHidden()) return;
    ++ticks;
    while (LaberBox->count() > MaxLines) delete LaberBox->takeItem(0);
    if (LaberDelay > 0 && --LaberDelay == 0) LaberBox->setFocus();
    ShowHeader();
    const int n = port.GetInCount();
    if (n == 0) return;
    QString line = LaberBox->item(LaberBox->count() - 1)->text();
    for (int i = 0; i < n; ++i) {
        const uint8_t c = port.ReadB();
        if (c == 13) {
            LaberBox->item(LaberBox->count() - 1)->setText(line);
            LaberBox->addItem(QString());
            line.clear();
        } else if (c == 9) {
            const int target = (static_cast<int>(line.size()) | 7) + 1;
            while (line.size() < target) line += QLatin1Char(' ');
        } else if (c == 8) {
            if (!line.isEmpty()) line.chop(1);
        } else if (c >= 32) {
            line += QChar(static_cast<char16_t>(c));  // Latin-1
        }
    }
    QListWidgetItem* last = LaberBox->item(LaberBox->count() - 1);
    last->setText(line);
    LaberBox->setCurrentItem(last, QItemSelectionModel::NoUpdate);
    LaberBox->scrollToItem(last);
}

bool TTerminalPage::LaberBoxKeyDown(int key, Qt::KeyboardModifiers shift) {
    if (!(shift & Qt::ControlModifier) || key != Qt::Key_Insert) return false;
    QString text;
    // Walks the rows from top to bottom, so the copy follows the list's order, not the order of
    // the clicks.
    for (int i = 0; i < LaberBox->count(); ++i) {
        QListWidgetItem* it = LaberBox->item(i);
        if (it->isSelected()) text += QStringLiteral("\r\n") + it->text();
    }
    QApplication::clipboard()->setText(text);
    return true;
}

bool TTerminalPage::LaberBoxKeyPress(int ch) {
    const uint8_t c = static_cast<uint8_t>(ch & 0xFF);
    // Ctrl+A marks all lines and is the one character not sent to the port.
    if (c == 1) {
        LaberBox->selectAll();
        return true;
    }
    port.WriteB(c);
    // Enter goes out as CR LF, and so does Ctrl+M, which also yields 13.
    if (c == 13) port.WriteB(10);
    LaberBox->clearSelection();
    return false;
}
