// The "GPIO" group of the hardware setup page: a GPIO line of the machine (a single-board
// computer's header pin) for the chip's reset pin and for its boot-mode pin, each in place of
// the "Chip Reset" or "Boot Mode" choice's DTR or RTS, and whether the wiring inverts it. The
// lists name the machine's GPIO chips and lines and whether each line is in use. It fills
// itself from Ini.ResetLine and Ini.BootLine and writes them back (empty: "aus", the choice).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "port/GpioLine.h"
#include "ui/Design.h"

class TGpioGroup : public QGroupBox {
    Q_OBJECT
  public:
    TGpioGroup(const TDesign& design, QWidget* parent);

    // The lists from the machine's chips, then the lines of Ini; raises no signal.
    void Load();
    // Ini.ResetLine and Ini.BootLine from what the boxes show ("aus": none).
    void Store();
    // Rebuilds both lists, keeping what they show.
    void ListLines();
    // Every text again in the language now; the boxes show the same lines.
    void Retranslate();

    // The machine's GPIO chips (tests hand in a fixed list).
    std::function<std::vector<TGpioChipInfo>()> Chips = [] { return ListGpioChips(); };

    QLabel* ResetLabel;
    QComboBox* ResetLineBox;
    QCheckBox* ResetLowCheck;
    QLabel* BootLabel;
    QComboBox* BootLineBox;
    QCheckBox* BootLowCheck;
    QPushButton* GpioAktuButton;

  signals:
    // The user chose another line or inversion for a pin.
    void Changed();

  private:
    // Captions and tooltips.
    void SetTexts();
    void Show(QComboBox* box, QCheckBox* low, const std::string& name);
    std::string LineName(const QComboBox* box, const QCheckBox* low) const;

    bool loading = false;
};
