// Terminal page: a line-oriented serial terminal on the programming port, without parity and
// at its own baud rate.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "files/Inifile.h"
#include "ui/ProtectionPage.h"
#include "ui/STUnit.h"

namespace {
constexpr int MaxLines = 200;
}

void TMainForm::BuildTerminalPage() {
    // The list fills the page.
    LaberBox = new QListWidget(TerminalBox);
    LaberBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LaberBox->setToolTip(QStringLiteral("CTRL-A zum Markieren, CTRL-INS zum Kopieren"));
    {
        QFont mono(QStringLiteral("Courier New"));
        mono.setStyleHint(QFont::TypeWriter);
        mono.setFixedPitch(true);
        mono.setPixelSize(std::max(1, Px(15)));
        LaberBox->setFont(mono);
        auto* lay = new QVBoxLayout(TerminalBox);
        lay->setContentsMargins(Px(2), Px(2), Px(2), Px(2));
        lay->addWidget(LaberBox);
    }

    LiBoTimer = new QTimer(this);
    LiBoTimer->setInterval(5);
}

void TMainForm::ConnectTerminalPage() {
    ConnectPick(LaberBaudCombo, &TMainForm::LaberBaudComboChange);
    connect(LaberBaudCombo->lineEdit(), &QLineEdit::textEdited, this,
            &TMainForm::LaberBaudComboChange);
    // Keys of the terminal list, the terminal timer.
    LaberBox->installEventFilter(this);
    connect(LiBoTimer, &QTimer::timeout, this, &TMainForm::OnLiBoTimer);
    LiBoTimer->start();
}

bool TMainForm::LaberBoxKey(QKeyEvent* k) {
    if (LaberBoxKeyDown(k->key(), k->modifiers())) return true;
    // The character the key types, as the terminal sends it.
    int ch = -1;
    const int key = k->key();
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
    return false;
}

void TMainForm::TerminalButtonClick() {
    TerminalButton->repaint();
    ComPort.SetBaud(Ini.LaberBaud);
    ComPort.SetParity(0);
    ChipSetupPanel->hide();
    PortSetupPanel->hide();
    MainPanel->hide();
    ProtectionPanel->hide();
    TerminalBox->show();
    LaberBaudBox->show();
    ShowPageButton();
    LaberBox->clear();
    LaberBox->setFocus();
    ResetToApplication(true);
}

void TMainForm::LaberBaudComboChange() {
    LaberDelay = 100;
    const int32_t rate = TextToInt(LaberBaudCombo->currentText().toStdString());
    ComPort.SetBaud(rate);
    Ini.LaberBaud = rate;
    LaberBox->clear();
    ResetToApplication(true);
}

void TMainForm::OnLiBoTimer() {
    if (TerminalBox->isHidden()) return;
    while (LaberBox->count() > MaxLines) delete LaberBox->takeItem(0);
    if (LaberDelay > 0 && --LaberDelay == 0) LaberBox->setFocus();
    if (LaberBox->count() == 0) {
        LaberBox->addItem(QStringLiteral("Terminal ") + QString::number(ComPort.Baud()) +
                          QStringLiteral(" baud"));
        LaberBox->addItem(QString());
    }
    const int n = ComPort.GetInCount();
    if (n == 0) return;
    QString line = LaberBox->item(LaberBox->count() - 1)->text();
    for (int i = 0; i < n; ++i) {
        const uint8_t c = ComPort.ReadB();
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

bool TMainForm::LaberBoxKeyDown(int key, Qt::KeyboardModifiers shift) {
    if (!(shift & Qt::ControlModifier) || key != Qt::Key_Insert) return false;
    QString text;
    for (int i = 0; i < LaberBox->count(); ++i) {
        QListWidgetItem* it = LaberBox->item(i);
        if (it->isSelected()) text += QStringLiteral("\r\n") + it->text();
    }
    QApplication::clipboard()->setText(text);
    return true;
}

bool TMainForm::LaberBoxKeyPress(int ch) {
    const uint8_t c = static_cast<uint8_t>(ch & 0xFF);
    if (c == 1) {
        LaberBox->selectAll();
        return true;
    }
    ComPort.WriteB(c);
    if (c == 13) ComPort.WriteB(10);
    LaberBox->clearSelection();
    return false;
}
