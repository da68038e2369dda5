// The "Schutz" page driven through its buttons against the virtual chip in process (virtual
// time): read, set and remove both protections, each after its question; a "no" sends
// nothing.
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "SimRig.h"
#include "files/Inifile.h"
#include "support/Recorders.h"
#include "ui/ProtectionPage.h"
#include "ui/STUnit.h"

namespace {

// A window on a folder of its own over a virtual chip with the reset and boot wiring.
struct TWindow {
    // Declared first so that it is destroyed last: the window is built on this folder's path.
    QTemporaryDir dir;
    std::unique_ptr<TSimRig> rig;
    std::unique_ptr<TMainForm> form;

    // Order matters: the settings are saved before ResetGlobals, so the window has to get them
    // from default.cfp in its folder, and the rig must exist before the window because Take()
    // hands over its only backend.
    explicit TWindow(const TSimConfig& cfg = {}) {
        SetIniDefaults(0, 0, 458, 774);
        Ini.ResetNum = 1;
        Ini.BootNum = 3;
        Ini.BaudNum = 115200;
        SaveConfig((dir.path() + "/default.cfp").toStdString());
        ResetGlobals();
        rig = std::make_unique<TSimRig>(cfg);
        form = std::make_unique<TMainForm>(rig->Take(), dir.path().toStdString());
    }
    // The window goes first because its port owns the backend, which was built on the rig's chip
    // and clock.
    ~TWindow() {
        form.reset();
        rig.reset();
    }
    TProtectionPage& Page() { return *form->ProtectionPanel; }
    TVirtualChip& Chip() { return *rig->chip; }
    // Copies the texts as they stand, indentation included, so an expected line must match in
    // full.
    QStringList Lines() {
        QStringList l;
        for (int i = 0; i < Page().StateList->count(); ++i) l << Page().StateList->item(i)->text();
        return l;
    }
    std::string Status() const { return form->StaBar->Text(); }
};

}  // namespace

class TProtectionPageTest : public QObject {
    Q_OBJECT

  private:
    // A member because the hooks install its address, which must stay valid until cleanup().
    TRecordingBeeper beeper;

  private slots:
    void init() { InstallWindowTestHooks(beeper); }
    void cleanup() { RemoveWindowTestHooks(); }

    void fifthPageButtonShowsThePage() {
        TWindow w;
        QCOMPARE(w.form->ProtectionButton->text(), QStringLiteral("Schutz"));
        // Below the four others.
        QVERIFY(w.form->ProtectionButton->y() > w.form->TerminalButton->y());
        // isVisible() is true only when the window itself is shown too, so the checks below need
        // this.
        w.form->show();
        w.form->ProtectionButton->click();
        QVERIFY(w.Page().isVisible());
        QVERIFY(!w.form->MainPanel->isVisible());
        QVERIFY(w.form->ProtectionButton->isChecked());
        w.form->TerminalButton->click();
        QVERIFY(!w.Page().isVisible());
        w.form->ProgButtonClick();
        QVERIFY(w.form->MainPanel->isVisible());
        QVERIFY(!w.form->ProtectionButton->isChecked());
    }

    // The state's lines are never cut off at the side: at the design size the long ones wrap
    // inside the list, and the list grows with the window until each takes one row.
    void stateLinesShowWhole() {
        TWindow w;
        w.form->resize(w.form->minimumSize());
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.form->ProtectionButton->click();
        w.Page().ReadButton->click();
        QVERIFY(WaitIdle(*w.form));
        QListWidget* list = w.Page().StateList;
        QVERIFY(list->count() >= 8);
        const auto rowsOf = [&](QListWidgetItem* item) {
            return list->visualItemRect(item).height() / list->fontMetrics().lineSpacing();
        };
        const auto whole = [&] {
            QCoreApplication::processEvents();
            QVERIFY(list->horizontalScrollBar()->maximum() == 0);
            for (int i = 0; i < list->count(); ++i) {
                const QRect r = list->visualItemRect(list->item(i));
                QVERIFY2(r.width() <= list->viewport()->width(), qPrintable(list->item(i)->text()));
            }
        };
        whole();
        QListWidgetItem* longest = list->item(0);
        for (int i = 0; i < list->count(); ++i)
            if (list->fontMetrics().horizontalAdvance(list->item(i)->text()) >
                list->fontMetrics().horizontalAdvance(longest->text()))
                longest = list->item(i);
        QVERIFY2(list->fontMetrics().horizontalAdvance(longest->text()) > list->viewport()->width(),
                 "the longest line fits the design size: the case is not shown");
        QCOMPARE(rowsOf(longest), 2);
        w.form->resize(w.form->minimumSize() + QSize(240, 0));
        whole();
        QCOMPARE(rowsOf(longest), 1);
    }

    void readsSetsAndRemovesTheProtections() {
        TWindow w;
        // Any value but 0xFF will do: the erase at the end then shows as 0x42 turning into 0xFF.
        std::fill(w.Chip().Flash().begin(), w.Chip().Flash().end(), 0x42);
        QStringList questions;
        bool answer = true;
        // Captures by reference, so changing `answer` later changes the reply to the next
        // question.
        w.Page().Confirm = [&](const QString& q) {
            questions << q;
            return answer;
        };
        // Picks the first and third group offered, which leaves a gap: the question must then name
        // "0, 2" and not a range.
        w.Page().ChooseGroups = [](const std::vector<TWrpGroup>& groups) {
            return std::vector<int>{groups[0].number, groups[2].number};
        };

        w.Page().ReadButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(w.Status(), std::string("Schutz: Leseschutz aus, Schreibschutz keiner"));
        QVERIFY(w.Lines().contains(QStringLiteral("Leseschutz aus")));
        QVERIFY(w.Lines().contains(QStringLiteral("WDG_SW=1 (Watchdog per Software)")));
        QVERIFY(questions.isEmpty());

        w.Page().ProtectWriteButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(questions.size(), 1);
        QVERIFY(
            questions.last().startsWith(QStringLiteral("Schreibschutz für Gruppe 0, 2 setzen?")));
        QVERIFY(w.Chip().WriteProtected());
        // The range shows 4 KiB per group: group 2 starts at $08000000 + 2 * $1000 = $08002000 and
        // ends at $08002FFF.
        QVERIFY(w.Lines().contains(QStringLiteral("  Gruppe 2: $08002000-$08002FFF")));

        w.Page().UnprotectWriteButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY(!w.Chip().WriteProtected());
        // The finished step replaces the "Schutz" of a plain read; the summary after the colon is
        // the same.
        QCOMPARE(w.Status(),
                 std::string("Schreibschutz entfernt: Leseschutz aus, Schreibschutz keiner"));

        // "Nein": nothing goes to the chip.
        answer = false;
        // Without this the bytes of the earlier operations would still be in the log and
        // HostBytes() could not be empty.
        w.Chip().ClearLog();
        w.Page().ProtectReadButton->click();
        // Checked without WaitIdle: after a "no" the click must return with no operation started.
        QVERIFY(!w.form->Busy());
        QVERIFY(w.Chip().HostBytes().empty());
        QVERIFY(!w.Chip().ReadProtected());

        answer = true;
        w.Page().ProtectReadButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY(w.Chip().ReadProtected());
        QVERIFY(
            w.Lines().contains(QStringLiteral("Leseschutz Level 1: Option-Bytes nicht lesbar")));

        w.Page().UnprotectReadButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY(questions.last().contains(QStringLiteral("löscht dabei seinen ganzen Flash")));
        QVERIFY(!w.Chip().ReadProtected());
        // Lifting the read protection erased the chip, so the 0x42 from the start is gone.
        QCOMPARE(w.Chip().Flash()[0], uint8_t{0xFF});
        QCOMPARE(w.Status(), std::string("Leseschutz entfernt, Chip gelöscht: Leseschutz aus, "
                                         "Schreibschutz keiner"));

        // The README's picture of the page, when asked for.
        const QByteArray shot = qgetenv("KOLIBRA_SCREENSHOT");
        // The variable holds the target file name. This comes last because it sets write
        // protection again, which the checks above would trip over.
        if (!shot.isEmpty()) {
            w.Page().ChooseGroups = [](const std::vector<TWrpGroup>&) {
                return std::vector<int>{0, 1};
            };
            w.Page().ProtectWriteButton->click();
            QVERIFY(WaitIdle(*w.form));
            w.form->ProtectionButtonClick();
            w.form->show();
            QVERIFY(w.form->grab().save(QString::fromUtf8(shot)));
        }
    }

    // A programming-page operation that a protection refused names the button that lifts it
    // in the second status panel.
    void refusalByAProtectionNamesItsButton() {
        TSimConfig cfg;
        cfg.rdp = true;
        TWindow w(cfg);
        w.form->MainPanel->LeertestButton->click();
        QVERIFY(WaitIdle(*w.form));
        const QString hint = w.form->StaBar->Panel2Text();
        QVERIFY2(hint.contains(QStringLiteral("Leseschutz entfernen (löscht den Chip)")),
                 qPrintable(hint));
        QVERIFY(w.form->StaBar->Panel2()->isVisibleTo(w.form->StaBar));

        // The next operation starts without it; its own refusal brings it back.
        w.form->MainPanel->LeertestButton->click();
        QVERIFY(w.form->Busy());
        QVERIFY(w.form->StaBar->Panel2Text().isEmpty());
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(w.form->StaBar->Panel2Text(), hint);
    }
};

QTEST_MAIN(TProtectionPageTest)
#include "ProtectionPageTest.moc"
