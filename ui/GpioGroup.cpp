/*
 * Turns two pairs of an editable list and an "invertiert" check box into strings of the form
 * CHIP:LINE[:low] and back, one for the reset pin and one for the BOOT0 pin. Load and Retranslate
 * rebuild the lists first and then let Show put a name into each pair; LineName goes the other way
 * for Store and Retranslate. Each line's item carries the bare CHIP:LINE as its data, so the
 * visible text is free to add the line's name and its use. The loading flag keeps check box
 * changes made by the program from going out as Changed.
 */
#include "ui/GpioGroup.h"

#include <QAbstractItemView>
#include <QLineEdit>

#include "files/Inifile.h"
#include "ui/ComboPick.h"
#include "ui/Texts.h"

namespace {

// Item data: the line as CHIP:LINE; the first item, "aus", has none.
constexpr int LineRole = Qt::UserRole;

QString Off() {
    return Q(Tr("aus"));
}

// "GPIO17 gpiochip0:17", "gpiochip0:3 (belegt: GPIO Key Poweroff)": the line's name first,
// where it has one.
QString ItemText(const TGpioChipInfo& chip, const TGpioLineInfo& line) {
    QString t = QString::fromStdString(chip.name + ":" + std::to_string(line.offset));
    if (!line.name.empty()) t = QString::fromStdString(line.name) + " " + t;
    if (line.used)
        t = line.consumer.empty() ? Q(TrF("{0} (belegt)", t.toStdString()))
                                  : Q(TrF("{0} (belegt: {1})", t.toStdString(), line.consumer));
    return t;
}

}  // namespace

TGpioGroup::TGpioGroup(const TDesign& d, QWidget* parent) : QGroupBox(parent) {
    ResetLabel = new QLabel(this);
    ResetLabel->setGeometry(d.PxRect(10, 22, 42, 25));
    ResetLineBox = new QComboBox(this);
    ResetLineBox->setEditable(true);
    ResetLineBox->setGeometry(d.PxRect(55, 22, 220, 25));
    ResetLowCheck = new QCheckBox(this);
    ResetLowCheck->setGeometry(d.PxRect(285, 22, 110, 25));
    BootLabel = new QLabel(this);
    BootLabel->setGeometry(d.PxRect(10, 50, 42, 25));
    BootLineBox = new QComboBox(this);
    BootLineBox->setEditable(true);
    BootLineBox->setGeometry(d.PxRect(55, 50, 220, 25));
    BootLowCheck = new QCheckBox(this);
    BootLowCheck->setGeometry(d.PxRect(285, 50, 110, 25));
    GpioAktuButton = new QPushButton(this);
    GpioAktuButton->setGeometry(d.PxRect(441, 22, 127, 30));
    SetTexts();

    for (auto [box, low] : {std::pair{ResetLineBox, ResetLowCheck}, {BootLineBox, BootLowCheck}}) {
        auto* pick = new TComboPick(box, TComboPick::TTyping::WhenDone);
        connect(pick, &TComboPick::Picked, this, &TGpioGroup::Changed);
        connect(pick, &TComboPick::Finished, this, &TGpioGroup::Changed);
        // toggled also fires when Show calls setChecked, hence the test of loading.
        connect(low, &QCheckBox::toggled, this, [this] {
            if (!loading) emit Changed();
        });
    }
    connect(GpioAktuButton, &QPushButton::clicked, this, &TGpioGroup::ListLines);
}

void TGpioGroup::SetTexts() {
    setTitle(Q(Tr("GPIO")));
    ResetLabel->setText(Q(Tr("Reset")));
    ResetLineBox->setToolTip(
        Q(Tr("GPIO-Leitung zum Reset-Pin des Chips statt der Wahl unter „Chip Reset“ "
             "(Chip:Leitung, z.B. gpiochip0:17); aus: die Wahl")));
    ResetLowCheck->setText(Q(Tr("invertiert")));
    ResetLowCheck->setToolTip(
        Q(Tr("die Verdrahtung kehrt die Leitung um (ein Transistor): sie "
             "ist high, wenn der Pin low ist")));
    BootLabel->setText(Q(Tr("Boot")));
    BootLineBox->setToolTip(
        Q(Tr("GPIO-Leitung zum BOOT0-Pin des Chips statt der Wahl unter „Boot Mode“ "
             "(Chip:Leitung); aus: die Wahl")));
    BootLowCheck->setText(ResetLowCheck->text());
    BootLowCheck->setToolTip(ResetLowCheck->toolTip());
    GpioAktuButton->setText(Q(Tr("aktualisieren")));
    GpioAktuButton->setToolTip(Q(Tr("Liste der GPIO-Leitungen aktualisieren")));
}

void TGpioGroup::Retranslate() {
    // The lines the boxes stand for, read from the lists in the old language; then the lists
    // in the new one, showing the same lines.
    const std::string reset = LineName(ResetLineBox, ResetLowCheck);
    const std::string boot = LineName(BootLineBox, BootLowCheck);
    SetTexts();
    // ListLines alone would put the old text back, with its "aus" or "belegt" still in the old
    // language. Show then replaces it with the matching item of the new list.
    loading = true;
    ListLines();
    Show(ResetLineBox, ResetLowCheck, reset);
    Show(BootLineBox, BootLowCheck, boot);
    loading = false;
}

void TGpioGroup::Load() {
    loading = true;
    // The lists must be filled before Show runs, since it looks up a line's full item text in
    // them.
    ListLines();
    Show(ResetLineBox, ResetLowCheck, Ini.ResetLine);
    Show(BootLineBox, BootLowCheck, Ini.BootLine);
    loading = false;
}

void TGpioGroup::Store() {
    Ini.ResetLine = LineName(ResetLineBox, ResetLowCheck);
    Ini.BootLine = LineName(BootLineBox, BootLowCheck);
}

void TGpioGroup::ListLines() {
    const std::vector<TGpioChipInfo> chips = Chips();
    // One tooltip row per chip: its name, its label in brackets if it has one, then the number of
    // lines or, where the chip reported an error, that error instead.
    QString tip;
    for (const TGpioChipInfo& c : chips)
        tip += QString::fromStdString(
            "\n" + c.name + (c.label.empty() ? "" : " (" + c.label + ")") + ": " +
            (c.error.empty() ? TrF("{0} Leitungen", c.lines.size()) : c.error));
    setToolTip(chips.empty() ? Q(Tr("keine GPIO-Chips auf diesem Rechner"))
                             : Q(Tr("GPIO-Chips:")) + tip);
    for (QComboBox* box : {ResetLineBox, BootLineBox}) {
        // Read before clear() and addItem(), which can both change the text of the box.
        const QString shown = box->currentText();
        box->clear();
        // "aus" has to stay the first item and without data: LineName recognises it by index 0.
        box->addItem(Off());
        for (const TGpioChipInfo& c : chips)
            for (const TGpioLineInfo& l : c.lines)
                box->addItem(ItemText(c, l),
                             QString::fromStdString(c.name + ":" + std::to_string(l.offset)));
        // The list opens as wide as its longest item.
        box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 24);
        // Adding the first item to an empty box selects it. Index -1 drops that selection, and the
        // text is then set by itself, so a line that is not in the list can stay in the field. A
        // box that was empty shows "aus".
        box->setCurrentIndex(-1);
        box->setEditText(shown.isEmpty() ? Off() : shown);
        box->lineEdit()->setCursorPosition(0);
    }
}

void TGpioGroup::Show(QComboBox* box, QCheckBox* low, const std::string& name) {
    TGpioName s;
    std::string error;
    // An empty name is not parsed at all; it gives "aus" with the check box cleared.
    const bool parsed = !name.empty() && ParseGpioName(name, s, error);
    // For a parsed name the inversion shows only in the check box, as the text is built from chip
    // and line. A name that does not parse leaves the box cleared and keeps any ":low" in its
    // text, where LineName finds it again.
    low->setChecked(parsed && s.activeLow);
    QString text = Off();
    if (parsed) {
        const QString line = QString::fromStdString(s.chip + ":" + s.line);
        text = line;
        // Matches the exact string ListLines stored. With no such item, for example because the
        // chip is absent, the bare CHIP:LINE is shown.
        const int item = box->findData(line, LineRole);
        if (item >= 0) text = box->itemText(item);
    } else if (!name.empty()) {
        text = QString::fromStdString(name);  // shown as it stands; the port says why not
    }
    box->setCurrentIndex(-1);
    box->setEditText(text);
    box->lineEdit()->setCursorPosition(0);
}

std::string TGpioGroup::LineName(const QComboBox* box, const QCheckBox* low) const {
    // Example: "gpiochip0:17 xyz" typed, matching no item, is cut at the blank to "gpiochip0:17";
    // with the check box ticked the result is "gpiochip0:17:low".
    const QString text = box->currentText().trimmed();
    // Off() gives the word in the current language. During Retranslate the list may still hold the
    // old one, which the index test below catches.
    if (text.isEmpty() || text == Off()) return {};
    const int item = box->findText(text, Qt::MatchExactly);
    // The first item is "aus", in the language the list was made in.
    if (item == 0) return {};
    // A list item stands for its line; a typed one is taken as CHIP:LINE[:low] up to the first
    // blank.
    std::string line = item >= 0 && box->itemData(item, LineRole).isValid()
                           ? box->itemData(item, LineRole).toString().toStdString()
                           : text.section(' ', 0, 0).toStdString();
    if (line.empty()) return {};
    // A typed ":low" inverts the line as the box "invertiert" does.
    const std::string tail = ":low";
    bool inverted = low->isChecked();
    // The size test leaves a text of just ":low" as it is, since cutting it would leave no line.
    if (line.size() > tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        line.resize(line.size() - tail.size());
        inverted = true;
    }
    // The typed suffix has been cut off by now, so typing ":low" and ticking the box together
    // still give a single ":low"; they do not cancel out.
    return line + (inverted ? tail : "");
}
