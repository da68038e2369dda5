/*
 * Turns the page's buttons into protection requests and lists the state that comes back. Reading
 * is requested at once; the four changes must first pass Ask, and setting write protection also
 * needs a choice from AskGroups. Request emits the outcome as a signal, and nothing here talks to
 * the chip itself. ShowState keeps the answer in `state` and `haveState`, which AskGroups and
 * Retranslate rely on, so a readable state with groups must have been shown before groups can be
 * chosen.
 */
#include "ui/ProtectionPage.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QVBoxLayout>

#include "port/HexText.h"

namespace {

// The page's size as the window places it (pixels at 120 dpi).
constexpr int DesignWidth = 598;
constexpr int DesignHeight = 356;
// Pixels between two lines of the state list.
constexpr int LineSpacing = 2;

}  // namespace

TProtectionPage::TProtectionPage(const TDesign& d, QWidget* parent) : TPage(QString(), d, parent) {
    auto* anchors = new TAnchors(this, QSize(DesignWidth, DesignHeight), d.scale);
    ReadButton = new QPushButton(this);
    anchors->Place(ReadButton, {12, 24, 290, 33});
    ProtectReadButton = new QPushButton(this);
    anchors->Place(ProtectReadButton, {12, 76, 290, 33});
    UnprotectReadButton = new QPushButton(this);
    anchors->Place(UnprotectReadButton, {12, 116, 290, 33});
    ProtectWriteButton = new QPushButton(this);
    anchors->Place(ProtectWriteButton, {12, 168, 290, 33});
    UnprotectWriteButton = new QPushButton(this);
    anchors->Place(UnprotectWriteButton, {12, 208, 290, 33});
    StateList = new QListWidget(this);
    anchors->Place(StateList, {312, 24, 274, 320},
                   TAnchors::Left | TAnchors::Top | TAnchors::Right | TAnchors::Bottom);
    StateList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    StateList->setWordWrap(true);
    StateList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched rather than the list, because its width is what the text gets, and
    // it also changes when the vertical scroll bar appears or goes.
    StateList->viewport()->installEventFilter(this);
    Retranslate();

    connect(ReadButton, &QPushButton::clicked, this, [this] { Request(TProtectAction::Show); });
    // The questions are built at the click, so they follow a change of language without help from
    // Retranslate.
    connect(ProtectReadButton, &QPushButton::clicked, this, [this] {
        if (Ask(Q(Tr("Leseschutz setzen? Der Chip verweigert danach jedes Lesen, Schreiben und "
                     "Löschen, bis der Leseschutz entfernt wird, und das löscht den ganzen "
                     "Flash."))))
            Request(TProtectAction::ProtectRead);
    });
    connect(UnprotectReadButton, &QPushButton::clicked, this, [this] {
        if (Ask(Q(Tr("Leseschutz entfernen? Der Chip löscht dabei seinen ganzen Flash."))))
            Request(TProtectAction::UnprotectRead);
    });
    connect(ProtectWriteButton, &QPushButton::clicked, this, [this] {
        // The groups are chosen first so that the question can name them. An empty choice ends
        // here without a question or a request.
        const std::vector<int> groups = AskGroups();
        if (groups.empty()) return;
        if (Ask(Q(TrF("Schreibschutz für Gruppe {0} setzen? Diese Bereiche lassen sich danach "
                      "nicht mehr schreiben oder löschen, bis der Schreibschutz entfernt wird.",
                      GroupListText(groups)))))
            Request(TProtectAction::ProtectWrite, groups);
    });
    connect(UnprotectWriteButton, &QPushButton::clicked, this, [this] {
        if (Ask(Q(Tr("Schreibschutz aller Gruppen entfernen? Der Flash bleibt erhalten."))))
            Request(TProtectAction::UnprotectWrite);
    });
}

// The list is rebuilt from the stored state, so a change of language needs no new read of the
// chip. In the constructor haveState is still false and the list stays empty.
void TProtectionPage::Retranslate() {
    setTitle(Q(Tr("Schutz")));
    ReadButton->setText(Q(Tr("Schutz lesen")));
    ProtectReadButton->setText(Q(Tr("Leseschutz setzen")));
    UnprotectReadButton->setText(Q(Tr("Leseschutz entfernen (löscht den Chip)")));
    ProtectWriteButton->setText(Q(Tr("Schreibschutz setzen…")));
    UnprotectWriteButton->setText(Q(Tr("Schreibschutz entfernen")));
    StateList->setToolTip(Q(Tr("Lese- und Schreibschutz und User-Bits aus den Option-Bytes")));
    // The state read last, in the language now.
    if (haveState) ShowState(state, true);
}

void TProtectionPage::SetOperationRunning(bool running) {
    for (QPushButton* b : {ReadButton, ProtectReadButton, UnprotectReadButton, ProtectWriteButton,
                           UnprotectWriteButton})
        b->setEnabled(!running);
}

void TProtectionPage::ShowState(const TProtectionState& s, bool known) {
    // Retranslate passes `state` itself, so `s` may be the very object assigned to.
    state = s;
    haveState = known;
    StateList->clear();
    // An unknown state leaves the list empty, and with haveState false AskGroups refuses until a
    // known state is shown.
    if (!known) return;
    for (const std::string& line : s.Lines()) StateList->addItem(Q(line));
    WrapLines();
}

// Runs after the lines change and after the viewport is resized, since both alter the heights
// needed.
void TProtectionPage::WrapLines() {
    // The item view draws the text inside the line less a margin on each side.
    const int width = StateList->viewport()->width();
    // With a style metric of 2 the margin is 3, so a viewport 200 pixels wide leaves 194 for the
    // text.
    const int margin =
        StateList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, StateList) + 1;
    const int room = width - 2 * margin;
    // A list that has no usable width yet is skipped; the resize that gives it one brings the call
    // back.
    if (room <= 0) return;
    const QFontMetrics fm(StateList->font());
    for (int i = 0; i < StateList->count(); ++i) {
        QListWidgetItem* item = StateList->item(i);
        // The height of 0 sets no limit: the text wraps at `room`, and the rectangle returned is
        // as tall as the wrapped text.
        const QRect r = fm.boundingRect(QRect(0, 0, room, 0), Qt::TextWordWrap, item->text());
        item->setSizeHint(QSize(width, r.height() + LineSpacing));
    }
}

bool TProtectionPage::eventFilter(QObject* watched, QEvent* e) {
    if (watched == StateList->viewport() && e->type() == QEvent::Resize) WrapLines();
    return TPage::eventFilter(watched, e);
}

bool TProtectionPage::Ask(const QString& question) {
    if (Confirm) return Confirm(question);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kolibra"), question,
                    QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(Q(Tr("Ja")), QMessageBox::YesRole);
    QPushButton* no = box.addButton(Q(Tr("Nein")), QMessageBox::NoRole);
    // Enter therefore answers no. Closing the box counts as no too, because only the yes button
    // yields true.
    box.setDefaultButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

std::vector<int> TProtectionPage::AskGroups() {
    // The groups come from the last state shown, so there must be one, it must list groups, and
    // the chip must have been readable. ChooseGroups is asked only after this check.
    if (!haveState || state.groups.empty() || !state.readable) {
        QMessageBox::information(this, QStringLiteral("Kolibra"),
                                 Q(Tr("Die Gruppen des Chips sind noch nicht bekannt (oder der "
                                      "Chip ist lesegeschützt): erst „Schutz lesen“.")));
        return {};
    }
    if (ChooseGroups) return ChooseGroups(state.groups);
    // The dialog owns the list and lives until the function returns, so the ticks can still be
    // read after exec.
    QDialog dlg(this);
    dlg.setWindowTitle(Q(Tr("Schreibschutz setzen")));
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(Q(Tr("Gruppen, die schreibgeschützt werden sollen:"))));
    auto* list = new QListWidget(&dlg);
    for (const TWrpGroup& g : state.groups) {
        auto* item = new QListWidgetItem(
            Q(TrF("Gruppe {0}: ${1}-${2}", g.number, Hex8(g.first), Hex8(g.last))), list);
        const bool on = std::find(state.wrp.begin(), state.wrp.end(), g.number) != state.wrp.end();
        // The number travels with the item, so the result depends neither on the row nor on the
        // translated text.
        item->setData(Qt::UserRole, g.number);
        // Setting a check state is what makes the list draw a tick box for the item.
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        // Groups protected already stay so.
        if (on) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(Q(Tr("Weiter")));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q(Tr("Abbrechen")));
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    if (dlg.exec() != QDialog::Accepted) return {};
    std::vector<int> groups;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        // Ticked but disabled items were protected before and are left out: with groups 0 to 3 and
        // group 1 protected, ticking 3 returns only 3. Going on without a new tick returns
        // nothing, just like cancelling.
        if (item->checkState() == Qt::Checked && (item->flags() & Qt::ItemIsEnabled))
            groups.push_back(item->data(Qt::UserRole).toInt());
    }
    return groups;
}

// `groups` stays empty for the actions that concern the whole chip; only ProtectWrite passes some.
void TProtectionPage::Request(TProtectAction action, std::vector<int> groups) {
    TProtectRequest r;
    r.action = action;
    r.groups = std::move(groups);
    emit ProtectionRequested(r);
}
