// Terminal page ("Terminal"): a line-oriented serial terminal on the programming port, without
// parity and at its own baud rate, chosen in the page's box "Baud für Terminal", which stands
// beside the page buttons and is shown exactly while the page is. The page polls the port only
// while the window says so: while the page is shown and its port is open.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QTimer>
#include <cstdint>

#include "port/ComPort.h"
#include "ui/Page.h"

class TTerminalPage : public TPage {
    Q_OBJECT
  public:
    // `port`: the window's port; `column`: where the baud-rate box goes (the page buttons').
    TTerminalPage(TComPort& port, const TDesign& design, TAnchorArea* column, QWidget* parent);

    // Shows or hides the page and its baud-rate box with it.
    void setVisible(bool visible) override;

    // The terminal's baud rate of Ini in its box.
    void Load() override;
    // Ini.LaberBaud from the box.
    void Store() override;
    void SetOperationRunning(bool running) override;
    // The page's texts and its baud-rate box's; the lines received stay as they came.
    void Retranslate() override;

    // The rate the box shows (its digits; 0 without any).
    int32_t Rate() const;
    // A rate picked or typed in the box: the port runs at it and Ini.LaberBaud keeps it, the
    // list is emptied and takes the focus back after a while.
    void TakeRate();
    // Empties the list; the next tick writes the header.
    void ClearLines() { LaberBox->clear(); }
    // A new session: the list is emptied and takes the keyboard focus; the next tick writes
    // the header.
    void Restart();
    // The list takes the focus back after this many ticks (a new rate was chosen).
    void DelayFocus(int32_t ticks) { LaberDelay = ticks; }
    int32_t LaberDelayTicks() const { return LaberDelay; }
    // Writes the header ("Terminal 9600 baud" and an empty line) into an empty list; a tick
    // does it too.
    void ShowHeader();
    // Starts or stops the poll timer.
    void SetPolling(bool on);
    bool Polling() const { return LiBoTimer->isActive(); }
    // Ticks run so far (the idle window's wake-ups are counted by them).
    int Ticks() const { return ticks; }

    QListWidget* LaberBox;
    QGroupBox* LaberBaudBox;
    QComboBox* LaberBaudCombo;
    QTimer* LiBoTimer;

  public slots:
    void OnLiBoTimer();

  public:
    // Key handlers of LaberBox; true when the key or character was consumed.
    bool LaberBoxKeyDown(int key, Qt::KeyboardModifiers shift);
    bool LaberBoxKeyPress(int ch);

  signals:
    // The user picked or typed a terminal baud rate.
    void RateChanged();

  protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

  private:
    bool LaberBoxKey(QKeyEvent* k);

    TComPort& port;
    int32_t LaberDelay = 0;
    int ticks = 0;
};
