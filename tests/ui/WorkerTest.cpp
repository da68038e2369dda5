// The window while an operation runs on its worker, against the virtual chip in process:
// what the user can and cannot do meanwhile, cancelling, closing; and the window's own
// behaviour around the pages (terminal keys, combo boxes, read-out field, placement).
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "SimRig.h"
#include "files/Inifile.h"
#include "port/HostServices.h"
#include "procedures/Operations.h"
#include "protocol/LoLevel.h"
#include "support/Recorders.h"
#include "ui/ErrorReport.h"
#include "ui/STUnit.h"

namespace {

// The rig's virtual clock with a little real time per reading, so an operation lasts long
// enough on the wall clock for the test to act while it runs. Nothing here measures time.
class TPacedClock : public IClock {
  public:
    explicit TPacedClock(TVirtualClock& c,
                         std::chrono::microseconds perReading = std::chrono::microseconds(100))
        : c(c), perReading(perReading) {}
    uint32_t GetTickCount() override {
        std::this_thread::sleep_for(perReading);
        return c.GetTickCount();
    }
    void Sleep(uint32_t ms) override { c.Sleep(ms); }

  private:
    TVirtualClock& c;
    std::chrono::microseconds perReading;
};

// One window on a folder of its own with a 32 KiB image (srec_cat) named in its settings.
struct TWin {
    QTemporaryDir dir;
    std::unique_ptr<TSimRig> rig;
    std::unique_ptr<TMainForm> form;
    QByteArray image;

    explicit TWin(const std::function<void(TIniRec&)>& edit = {}) {
        QProcess srec;
        srec.start("srec_cat", {"-generate", "0", "0x8000", "-repeat-string", "Kolibra", "-o",
                                Path("fw.hex"), "-intel"});
        srec.waitForFinished(10000);
        for (int i = 0; i < 0x8000; ++i) image.append("Kolibra"[i % 7]);
        SetIniDefaults(0, 0, 458, 774);
        Ini.ResetNum = 1;
        Ini.BootNum = 3;
        Ini.BaudNum = 115200;
        Ini.Appstart = 1;
        Ini.Hexfilename = Path("fw.hex").toStdString();
        if (edit) edit(Ini);
        SaveConfig(Path("default.cfp").toStdString());
        ResetGlobals();
        Open();
    }
    void Open(const TSimConfig& chip = {}) {
        form.reset();
        rig = std::make_unique<TSimRig>(chip);
        form = std::make_unique<TMainForm>(rig->Take(), dir.path().toStdString());
    }
    ~TWin() {
        form.reset();
        rig.reset();
    }
    QString Path(const QString& name) const { return dir.path() + "/" + name; }
    std::string Status() const { return form->StaBar->Text(); }
    QByteArray Flash(int n) const {
        return QByteArray(reinterpret_cast<const char*>(rig->chip->Flash().data()), n);
    }
};

int Count(const QStringList& texts, const QString& text) {
    return static_cast<int>(texts.count(text));
}

}  // namespace

class TWorkerTest : public QObject {
    Q_OBJECT

  private:
    TRecordingBeeper beeper;

  private slots:
    void init() { InstallWindowTestHooks(beeper); }
    void cleanup() { RemoveWindowTestHooks(); }

    // A double-click on AUTO runs one AUTO: the second click meets a disabled button.
    void doubleClickRunsOneAuto() {
        TWin w;
        QSignalSpy texts(w.form->StaBar, &TStaBar::TextShown);
        QTest::mouseDClick(w.form->MainPanel->AutoButton, Qt::LeftButton);
        QTest::mouseClick(w.form->MainPanel->AutoButton, Qt::LeftButton);
        QVERIFY(WaitIdle(*w.form));
        QStringList shown;
        for (const auto& args : texts) shown << args.at(0).toString();
        QCOMPARE(Count(shown, "lese Hexdatei.."), 1);
        QCOMPARE(beeper.beeps, (std::vector<uint32_t>{MB_OK, MB_OK}));
        QVERIFY(w.Status().find("verifiziert") != std::string::npos);
        QCOMPARE(w.Flash(0x8000), w.image);
    }

    // While an operation runs the user may switch pages and look: the page buttons stay
    // enabled, the identification list stays readable; the controls that would change the
    // operation (and the terminal, which would switch the port) are disabled, "Abbrechen" is
    // offered and the terminal timer rests. Clicks on disabled controls do nothing, not even
    // afterwards.
    void pagesDuringOperation() {
        TWin w;
        TPacedClock paced(w.rig->clock);
        InstallClock(&paced);
        w.form->show();
        w.form->ChipSetupPanel->LiBox->addItems({"a", "b"});
        w.form->MainPanel->VerifyButton->click();
        QVERIFY(w.form->Busy());
        for (QWidget* c : std::initializer_list<QWidget*>{
                 w.form->MainPanel->AutoButton, w.form->TerminalButton,
                 w.form->PortSetupPanel->BaudrateBox, w.form->PortSetupPanel->PortComboBox,
                 w.form->PortSetupPanel->Reset_ein_Button, w.form->ChipSetupPanel->ChipTypCombo,
                 w.form->ChipSetupPanel->TestChipButton, w.form->MainPanel->HexDateiEdit,
                 w.form->ChipSetupPanel->EraRadio, w.form->ChipSetupPanel->CbNurBenutzte,
                 w.form->TerminalBox->LaberBaudCombo, w.form->PortSetupPanel->LangCombo})
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName() + c->metaObject()->className()));
        QVERIFY(w.form->StaBar->CancelButton()->isVisible());
        QVERIFY(w.form->StaBar->CancelButton()->isEnabled());
        QVERIFY(!w.form->TerminalBox->LiBoTimer->isActive());
        const int baud = w.form->ComPort.Baud(), parity = w.form->ComPort.Parity();
        for (QPushButton* b : {w.form->ChipSetupButton, w.form->PortSetupButton, w.form->ProgButton,
                               w.form->ChipSetupButton}) {
            QVERIFY(b->isEnabled());
            QTest::mouseClick(b, Qt::LeftButton);
            QVERIFY(w.form->Busy());
        }
        QVERIFY(w.form->ChipSetupPanel->isVisible());
        QVERIFY(w.form->MainPanel->isHidden());
        QVERIFY(w.form->ChipSetupPanel->LiBox->isEnabled());
        QTest::mouseClick(w.form->TerminalButton, Qt::LeftButton);
        QVERIFY(w.form->TerminalBox->isHidden());
        QCOMPARE(w.form->ComPort.Baud(), baud);  // the page switches left the port alone
        QCOMPARE(w.form->ComPort.Parity(), parity);
        QTest::mouseClick(w.form->MainPanel->EraseAllButton, Qt::LeftButton);
        w.form->MainPanel->LeertestButton->click();
        QVERIFY(WaitIdle(*w.form));
        InstallClock(&w.rig->clock);
        QTest::qWait(50);  // anything queued would run now
        QVERIFY(!w.form->Busy());
        QVERIFY(w.form->ChipSetupPanel->isVisible());
        QVERIFY(w.form->TerminalBox->isHidden());
        QVERIFY(w.form->MainPanel->AutoButton->isEnabled());
        QVERIFY(w.form->ChipSetupPanel->ChipTypCombo->isEnabled());
        QVERIFY(w.form->TerminalButton->isEnabled());
        QVERIFY(w.form->StaBar->CancelButton()->isHidden());
        // The terminal page is hidden: its timer stays off.
        QVERIFY(!w.form->TerminalBox->LiBoTimer->isActive());
        // The verification ran alone: the chip holds no program, so it reports a difference.
        QVERIFY2(w.Status().rfind("Fehler", 0) == 0 ||
                     w.Status().find("Diff") != std::string::npos ||
                     w.Status().find("$") != std::string::npos,
                 w.Status().c_str());
        QCOMPARE(w.Flash(0x10), QByteArray(0x10, '\xff'));
    }

    // "Abbrechen" stops AUTO at the next block: what was written before the stop is on the
    // chip, nothing after it; the chip stays in its bootloader and nothing reports success.
    void cancelStopsAtABlock() {
        TWin w;
        TPacedClock paced(w.rig->clock);
        InstallClock(&paced);
        QSignalSpy progress(w.form->StaBar, &TStaBar::Progressed);
        w.form->MainPanel->AutoButton->click();
        QVERIFY(QTest::qWaitFor([&] { return progress.count() >= 4; }, 30000));
        QVERIFY(w.form->Busy());
        QTest::mouseClick(w.form->StaBar->CancelButton(), Qt::LeftButton);
        QVERIFY(!w.form->StaBar->CancelButton()->isEnabled());
        QVERIFY(WaitIdle(*w.form));
        InstallClock(&w.rig->clock);
        const auto m = QRegularExpression(R"(^abgebrochen bei \$([0-9A-F]{8})$)")
                           .match(QString::fromStdString(w.Status()));
        QVERIFY2(m.hasMatch(), w.Status().c_str());
        const int stop = m.captured(1).toInt(nullptr, 16);
        QVERIFY(stop > 0 && stop < 0x8000);
        QCOMPARE(stop % 256, 0);
        QCOMPARE(w.Flash(stop), w.image.left(stop));
        QCOMPARE(w.Flash(0x8000).mid(stop), QByteArray(0x8000 - stop, '\xff'));
        QVERIFY(w.rig->chip->State() != TSimState::Application);
        QVERIFY(beeper.beeps.empty());
        // Tinted as cancelled, not as a failure, with the command line's word on it.
        QCOMPARE(w.form->StaBar->Tint(), std::optional<TStatus>(TStatus::Cancelled));
        QCOMPARE(w.form->StaBar->Explanation(), std::string("cancelled: the chip stays in its "
                                                            "bootloader"));
        w.form->resize(w.form->minimumSize());
        SaveShot(*w.form, "after-cancel");
        // The next operation runs as usual.
        w.form->MainPanel->AutoButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(w.Flash(0x8000), w.image);
    }

    // "Abbrechen" while the chip erases waits for the chip and says so; the button comes back,
    // and a second click leaves the chip busy.
    void cancelDuringAnEraseWaitsForTheChip() {
        TWin w;
        TSimConfig slow;
        slow.massEraseUs = 30'000'000;
        w.Open(slow);
        // Slow enough on the wall clock that the test can click while the chip erases.
        TPacedClock paced(w.rig->clock, std::chrono::milliseconds(2));
        InstallClock(&paced);
        QSignalSpy texts(w.form->StaBar, &TStaBar::TextShown);
        auto shown = [&](const QString& t) {
            for (const auto& args : texts)
                if (args.at(0).toString() == t) return true;
            return false;
        };
        w.form->MainPanel->EraseAllButton->click();
        QVERIFY(QTest::qWaitFor([&] { return shown("Lösche"); }, 30000));
        QTest::mouseClick(w.form->StaBar->CancelButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return shown("warte auf Ende des Löschens"); }, 30000));
        QVERIFY(
            QTest::qWaitFor([&] { return w.form->StaBar->CancelButton()->isEnabled(); }, 30000));
        QVERIFY(w.form->Busy());
        QTest::mouseClick(w.form->StaBar->CancelButton(), Qt::LeftButton);
        QVERIFY(WaitIdle(*w.form));
        InstallClock(&w.rig->clock);
        QCOMPARE(QString::fromStdString(w.Status()), QString("abgebrochen, der Chip löscht noch"));
    }

    // Closing during an operation asks once; "no" lets it go on, "yes" cancels it, and once
    // it has stopped the window closes as always: chip restarted, settings saved.
    void closeDuringOperation() {
        TWin w;
        TPacedClock paced(w.rig->clock);
        InstallClock(&paced);
        w.form->show();
        int asked = 0;
        bool answer = false;
        w.form->CloseQuestion = [&] {
            ++asked;
            return answer;
        };
        QSignalSpy progress(w.form->StaBar, &TStaBar::Progressed);
        w.form->MainPanel->AutoButton->click();
        QVERIFY(QTest::qWaitFor([&] { return progress.count() >= 2; }, 30000));
        QVERIFY(!w.form->close());
        QCOMPARE(asked, 1);
        QVERIFY(w.form->Busy());
        QVERIFY(w.form->isVisible());
        QVERIFY(QFile::remove(w.Path("default.cfp")));
        answer = true;
        QVERIFY(!w.form->close());  // closes once the operation has stopped
        QCOMPARE(asked, 2);
        w.form->close();  // asked already: no second question
        QCOMPARE(asked, 2);
        QVERIFY(QTest::qWaitFor([&] { return !w.form->isVisible(); }, 30000));
        InstallClock(&w.rig->clock);
        QVERIFY(!w.form->Busy());
        QVERIFY2(w.Status().rfind("abgebrochen", 0) == 0, w.Status().c_str());
        QVERIFY(QFile::exists(w.Path("default.cfp")));
        QCOMPARE(w.rig->chip->State(), TSimState::Application);
    }

    // The window shows the texts of the sequence in the sequence's own order.
    void statusOrder() {
        TWin w;
        QSignalSpy texts(w.form->StaBar, &TStaBar::TextShown);
        w.form->MainPanel->AutoButton->click();
        QVERIFY(WaitIdle(*w.form));
        // The same AUTO on a chip of its own, with a recording panel and no window.
        const int mode = w.form->ChipSetupPanel->EraRadio->ItemIndex();
        w.form.reset();
        TRecordingStatus direct;
        direct.text = "...pause";
        {
            ResetGlobals();
            LoadConfig(w.Path("default.cfp").toStdString());
            TSimRig other;
            TComPort port(other.Take());
            port.SetPort(Ini.ComNum);
            port.SetBaud(Ini.BaudNum);
            port.Open();
            RunAuto(port, direct, EraseModeOf(mode));
        }
        QStringList shown, expected;
        const QRegularExpression ms(R"(\d+ ms)");
        for (const auto& args : texts) shown << args.at(0).toString().replace(ms, "# ms");
        for (const auto& t : direct.texts)
            expected << QString::fromStdString(t).replace(ms, "# ms");
        QVERIFY2(expected.size() > 10, qPrintable(expected.join(" | ")));
        QCOMPARE(shown, expected);
    }

    // Keys the terminal sends keep the focus in its list (Tab used to move it away).
    void terminalKeepsFocus_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << QByteArray("\t");
        QTest::newRow("Shift+Tab")
            << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QByteArray("\t");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << QByteArray("\x1b");
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << QByteArray();
        QTest::newRow("Right") << int(Qt::Key_Right) << 0 << QByteArray();
    }
    void terminalKeepsFocus() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, sent);
        TWin w;
        w.form->show();
        QApplication::setActiveWindow(w.form.get());
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        w.form->TerminalButton->click();
        QVERIFY(w.form->ComPort.GetOpened());
        QTRY_COMPARE(QApplication::focusWidget(),
                     static_cast<QWidget*>(w.form->TerminalBox->LaberBox));
        w.rig->chip->ClearLog();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        Qt::KeyboardModifiers(modifiers));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.form->TerminalBox->LaberBox));
        QVERIFY(w.form->TerminalBox->isVisible());
        const auto bytes = w.rig->chip->HostBytes();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())),
                 sent + "x");
    }

    // Opening and closing a combo box's list runs no handler; only a pick or typing does.
    void comboOpenRunsNothing() {
        TWin w;
        w.form->show();
        QApplication::setActiveWindow(w.form.get());
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        auto openAndClose = [](QComboBox* box) {
            const QString text = box->currentText();
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
            QTest::qWait(20);
            if (box->view()->isVisible()) box->hidePopup();
            QCOMPARE(box->currentText(), text);
        };
        w.form->TerminalButton->click();
        QTRY_COMPARE(w.form->TerminalBox->LaberBox->count(), 2);
        const auto sent = w.rig->chip->HostBytes().size();
        openAndClose(w.form->TerminalBox->LaberBaudCombo);
        QTest::qWait(20);
        QCOMPARE(w.form->TerminalBox->LaberBox->count(), 2);  // not emptied, and no chip reset
        QCOMPARE(w.rig->chip->HostBytes().size(), sent);
        w.form->PortSetupButton->click();
        const int runs = w.form->HWChangedRuns();
        const int opens = w.rig->backend->OpenCount();
        openAndClose(w.form->PortSetupPanel->BaudrateBox);
        openAndClose(w.form->PortSetupPanel->PortComboBox);
        QCOMPARE(w.form->HWChangedRuns(), runs);
        QCOMPARE(w.rig->backend->OpenCount(), opens);
        // A pick of another item still runs the handler.
        w.form->PortSetupPanel->BaudrateBox->setCurrentIndex(
            w.form->PortSetupPanel->BaudrateBox->findText("57600 Baud"));
        emit w.form->PortSetupPanel->BaudrateBox->activated(
            w.form->PortSetupPanel->BaudrateBox->currentIndex());
        QCOMPARE(w.form->HWChangedRuns(), runs + 1);
        QCOMPARE(Ini.BaudNum, 57600);
    }

    // The read-out field shows the same end after a restart as right after the catalog pick;
    // an FLENG saved by an older build (a last offset) still loads as it stands.
    void readOutFieldSurvivesRestart() {
        TWin w;
        std::ofstream(w.Path("targets.cfi").toStdString())
            << "STM32F103x8; 0410; 0800 0000; 400; 0801 FFFF; 1FFF F800; 128; P\n";
        w.Open();
        QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->count(), 1);
        w.form->ChipSetupPanel->ChipTypCombo->setCurrentIndex(0);
        emit w.form->ChipSetupPanel->ChipTypCombo->activated(0);
        const QString picked = w.form->MainPanel->AusleseBisEdit->text();
        QCOMPARE(picked, QString("bis 0001FFFF"));
        QCOMPARE(Ini.FlashLen, 0x20000u);
        w.form->close();
        ResetGlobals();
        w.Open();
        QCOMPARE(w.form->MainPanel->AusleseBisEdit->text(), picked);
        QCOMPARE(Ini.FlashLen, 0x20000u);

        w.form->close();
        LoadConfig(w.Path("default.cfp").toStdString());
        Ini.FlashLen = 0x1FFFF;
        SaveConfig(w.Path("default.cfp").toStdString());
        ResetGlobals();
        w.Open();
        QCOMPARE(Ini.FlashLen, 0x1FFFFu);
        QCOMPARE(w.form->MainPanel->AusleseBisEdit->text(), QString("bis 0001FFFE"));
    }

    // A saved position that no screen shows, and the first start, centre the window on the
    // primary screen; a visible saved position is kept.
    void placement() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        auto centred = [&](const TMainForm& f) {
            return std::abs(f.x() + f.width() / 2 - screen.center().x()) <= 1 ||
                   f.x() == screen.left();
        };
        {
            QTemporaryDir dir;
            TSimRig rig;
            TMainForm first(rig.Take(), dir.path().toStdString());
            QVERIFY2(centred(first), qPrintable(QString::number(first.x())));
        }
        for (const auto& [left, top, kept] :
             {std::tuple{5000, 4000, false}, std::tuple{-3000, 20, false},
              std::tuple{10, 20, true}}) {
            TWin w([&, left = left, top = top](TIniRec& r) {
                r.iLeft = left;
                r.iTop = top;
            });
            if (kept) {
                QCOMPARE(w.form->x(), left);
                QCOMPARE(w.form->y(), top);
            } else {
                QVERIFY2(centred(*w.form), qPrintable(QString::number(w.form->x())));
                QVERIFY(screen.intersects(w.form->geometry()));
            }
        }
    }

    // A long status text is cut in the middle so its end stays readable; the tooltip and
    // Text() keep the whole text.
    void statusElided() {
        TWin w;
        w.form->show();
        const std::string text = "/" + std::string(300, 'x') + "/fw.hex gibt es nicht!";
        w.form->StaBar->SetText(text);
        const QString shown = w.form->StaBar->Panel()->text();
        QVERIFY(shown.size() < int(text.size()));
        QVERIFY(shown.endsWith("gibt es nicht!"));
        QVERIFY(shown.startsWith("/xxx"));
        QVERIFY(shown.contains(QChar(0x2026)));
        QCOMPARE(w.form->StaBar->Panel()->toolTip(), QString::fromStdString(text));
        QCOMPARE(w.Status(), text);
        w.form->StaBar->SetText("kurz");
        QCOMPARE(w.form->StaBar->Panel()->text(), QString("kurz"));
    }

    // The page buttons show which page is open.
    void pageButtonsChecked() {
        TWin w;
        const std::vector<QPushButton*> buttons = {w.form->PortSetupButton, w.form->ChipSetupButton,
                                                   w.form->ProgButton, w.form->TerminalButton};
        auto checked = [&] {
            std::vector<bool> r;
            for (auto* b : buttons) r.push_back(b->isChecked());
            return r;
        };
        QCOMPARE(checked(), (std::vector<bool>{false, false, true, false}));
        for (size_t i : {0u, 1u, 3u, 3u, 2u}) {
            buttons[i]->click();
            std::vector<bool> want(4, false);
            want[i] = true;
            QCOMPARE(checked(), want);
        }
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QStyle* style = QStyleFactory::create("Fusion")) app.setStyle(style);
    TWorkerTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "WorkerTest.moc"
