#include "ui/GpioGroup.h"

#include <QAbstractItemView>
#include <QLineEdit>

#include "files/Inifile.h"
#include "ui/ComboPick.h"

namespace {

// Item data: the line as CHIP:LINE; the first item, "aus", has none.
constexpr int LineRole = Qt::UserRole;

QString Off() {
    return QStringLiteral("aus");
}

// "GPIO17 gpiochip0:17", "gpiochip0:3 (belegt: GPIO Key Poweroff)": the line's name first,
// where it has one.
QString ItemText(const TGpioChipInfo& chip, const TGpioLineInfo& line) {
    QString t = QString::fromStdString(chip.name + ":" + std::to_string(line.offset));
    if (!line.name.empty()) t = QString::fromStdString(line.name) + " " + t;
    if (line.used)
        t += QStringLiteral(" (belegt") +
             (line.consumer.empty() ? QString() : ": " + QString::fromStdString(line.consumer)) +
             ")";
    return t;
}

}  // namespace

TGpioGroup::TGpioGroup(const TDesign& d, QWidget* parent)
    : QGroupBox(QStringLiteral("GPIO"), parent) {
    ResetLabel = new QLabel(QStringLiteral("Reset"), this);
    ResetLabel->setGeometry(d.PxRect(10, 22, 42, 25));
    ResetLineBox = new QComboBox(this);
    ResetLineBox->setEditable(true);
    ResetLineBox->setGeometry(d.PxRect(55, 22, 220, 25));
    ResetLineBox->setToolTip(QStringLiteral(
        "GPIO-Leitung zum Reset-Pin des Chips statt der Wahl unter \u201eChip Reset\u201c "
        "(Chip:Leitung, z.B. gpiochip0:17); aus: die Wahl"));
    ResetLowCheck = new QCheckBox(QStringLiteral("invertiert"), this);
    ResetLowCheck->setGeometry(d.PxRect(285, 22, 110, 25));
    ResetLowCheck->setToolTip(
        QStringLiteral("die Verdrahtung kehrt die Leitung um (ein Transistor): sie ist high, wenn "
                       "der Pin low ist"));
    BootLabel = new QLabel(QStringLiteral("Boot"), this);
    BootLabel->setGeometry(d.PxRect(10, 50, 42, 25));
    BootLineBox = new QComboBox(this);
    BootLineBox->setEditable(true);
    BootLineBox->setGeometry(d.PxRect(55, 50, 220, 25));
    BootLineBox->setToolTip(QStringLiteral(
        "GPIO-Leitung zum BOOT0-Pin des Chips statt der Wahl unter \u201eBoot Mode\u201c "
        "(Chip:Leitung); aus: die Wahl"));
    BootLowCheck = new QCheckBox(QStringLiteral("invertiert"), this);
    BootLowCheck->setGeometry(d.PxRect(285, 50, 110, 25));
    BootLowCheck->setToolTip(ResetLowCheck->toolTip());
    GpioAktuButton = new QPushButton(QStringLiteral("aktualisieren"), this);
    GpioAktuButton->setGeometry(d.PxRect(441, 22, 127, 30));
    GpioAktuButton->setToolTip(QStringLiteral("Liste der GPIO-Leitungen aktualisieren"));

    for (auto [box, low] : {std::pair{ResetLineBox, ResetLowCheck}, {BootLineBox, BootLowCheck}}) {
        auto* pick = new TComboPick(box, TComboPick::TTyping::WhenDone);
        connect(pick, &TComboPick::Picked, this, &TGpioGroup::Changed);
        connect(pick, &TComboPick::Finished, this, &TGpioGroup::Changed);
        connect(low, &QCheckBox::toggled, this, [this] {
            if (!loading) emit Changed();
        });
    }
    connect(GpioAktuButton, &QPushButton::clicked, this, &TGpioGroup::ListLines);
}

void TGpioGroup::Load() {
    loading = true;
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
    QString tip;
    for (const TGpioChipInfo& c : chips)
        tip += QString::fromStdString(
            "\n" + c.name + (c.label.empty() ? "" : " (" + c.label + ")") + ": " +
            (c.error.empty() ? std::to_string(c.lines.size()) + " Leitungen" : c.error));
    setToolTip(chips.empty() ? QStringLiteral("keine GPIO-Chips auf diesem Rechner")
                             : QStringLiteral("GPIO-Chips:") + tip);
    for (QComboBox* box : {ResetLineBox, BootLineBox}) {
        const QString shown = box->currentText();
        box->clear();
        box->addItem(Off());
        for (const TGpioChipInfo& c : chips)
            for (const TGpioLineInfo& l : c.lines)
                box->addItem(ItemText(c, l),
                             QString::fromStdString(c.name + ":" + std::to_string(l.offset)));
        // The list opens as wide as its longest item.
        box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 24);
        box->setCurrentIndex(-1);
        box->setEditText(shown.isEmpty() ? Off() : shown);
        box->lineEdit()->setCursorPosition(0);
    }
}

void TGpioGroup::Show(QComboBox* box, QCheckBox* low, const std::string& name) {
    TGpioName s;
    std::string error;
    const bool parsed = !name.empty() && ParseGpioName(name, s, error);
    low->setChecked(parsed && s.activeLow);
    QString text = Off();
    if (parsed) {
        const QString line = QString::fromStdString(s.chip + ":" + s.line);
        text = line;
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
    const QString text = box->currentText().trimmed();
    if (text.isEmpty() || text == Off()) return {};
    const int item = box->findText(text, Qt::MatchExactly);
    // A list item stands for its line; a typed one is taken as CHIP:LINE[:low] up to the first
    // blank.
    std::string line = item >= 0 && box->itemData(item, LineRole).isValid()
                           ? box->itemData(item, LineRole).toString().toStdString()
                           : text.section(' ', 0, 0).toStdString();
    if (line.empty()) return {};
    // A typed ":low" inverts the line as the box "invertiert" does.
    const std::string tail = ":low";
    bool inverted = low->isChecked();
    if (line.size() > tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        line.resize(line.size() - tail.size());
        inverted = true;
    }
    return line + (inverted ? tail : "");
}
