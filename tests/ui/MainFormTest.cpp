// The main window driven as a user drives it: start-up in real folders, the settings file,
// the command-line argument, the setup pages' controls and the exit, against the virtual chip
// in process and against kolibra-sim on a pseudo-terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>
#include <fstream>
#include <memory>

#include "SimRig.h"
#include "files/Inifile.h"
#include "port/HostServices.h"
#include "port/Lang.h"
#include "port/PortNames.h"
#include "protocol/LoLevel.h"
#include "sim/SimBackend.h"
#include "sim/VirtualChip.h"
#include "support/Recorders.h"
#include "ui/ErrorReport.h"
#include "ui/STUnit.h"

namespace {

std::string Path(const QTemporaryDir& dir, const char* name) {
    return (dir.path() + "/" + name).toStdString();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on. Binary mode keeps the line ends as given.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Takes files with LF or CRLF. "A\r\nB\r\n" splits into "A\r", "B\r" and an empty tail; the tail
// is dropped and the carriage returns are cut, which leaves two lines, so the tests can count
// entries. An empty file and one that cannot be opened both give an empty list.
QStringList ReadLines(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (auto& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    return lines;
}

// Writes a configuration file: the defaults with `edit` applied.
template <class F>
void WriteConfig(const std::string& path, F edit) {
    // The defaults come first because `edit` changes the shared Ini in place; what it leaves alone
    // is saved with its default value.
    SetIniDefaults(10, 20, 458, 774);
    edit(Ini);
    SaveConfig(path);
    // Ini is global. Without this reset the edited values would still be in memory when the test
    // builds its window, and a window that never read the file would look right.
    ResetGlobals();
}

// Gives `key` in the configuration file `path` the raw text `value`.
void SetEntry(const std::string& path, const QString& key, const QString& value) {
    // The blank after the key matters: "COM " does not match the line of COMSCAN. A matching line
    // is replaced whole, so FLENG with "0" becomes "FLENG   0"; a key without a line is not added.
    // ReadLines has cut the line ends, so they are put back as CRLF when the file is written.
    QStringList lines = ReadLines(path);
    for (QString& l : lines)
        if (l.startsWith(key + ' ')) l = key.leftJustified(8, ' ') + value;
    WriteFile(path, lines.join("\r\n").toStdString() + "\r\n");
}

// A configuration line: the key padded to eight characters, then the value.
bool HasEntry(const QStringList& lines, const QString& key, const QString& value) {
    // Compares whole lines, so "BAUD    28800" is found only with exactly four blanks and nothing
    // behind the value.
    return lines.contains(key.leftJustified(8, ' ') + value);
}

// A file that cannot be opened reads as empty.
QByteArray ReadAll(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::string Text(QComboBox* box) {
    return box->currentText().toStdString();
}

// What `page` does not show whole: a control that reaches outside its parent, a caption wider
// than its button, check box, radio button or group, a list wider than its box.
QStringList CutOff(QWidget* page) {
    QStringList faults;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page)) continue;
        const bool control =
            qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w) ||
            (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parent()));
        if (!control) continue;
        const QString name =
            QString(w->metaObject()->className()) + " " +
            (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
             : qobject_cast<QGroupBox*>(w)     ? qobject_cast<QGroupBox*>(w)->title()
                                               : w->objectName());
        if (!w->parentWidget()->rect().contains(w->geometry()))
            faults << name + " outside its parent";
        const QFontMetrics fm = w->fontMetrics();
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            if (fm.horizontalAdvance(b->text()) + 8 > b->width()) faults << name + " cut";
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (b->sizeHint().width() > b->width() || b->sizeHint().height() > b->height() + 4)
                faults << name + " cut";
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (fm.horizontalAdvance(g->title()) + 16 > g->width()) faults << name + " cut";
        } else if (auto* l = qobject_cast<QListWidget*>(w)) {
            if (l->horizontalScrollBar()->maximum() > 0) faults << name + " wider than its box";
        }
    }
    return faults;
}

}  // namespace

class TMainFormTest : public QObject {
    Q_OBJECT

  private:
    TRecordingBeeper beeper;
    // One entry per reported failure, as "path: reason", added by the reporter that init installs.
    std::vector<std::string> errors;

  private slots:
    // Clears what outlives a single test: the global settings, the last message and the two
    // records. The reporter captures `this`, so the failures of whichever window is open end up in
    // `errors`.
    void init() {
        ResetGlobals();
        LastMsg.clear();
        beeper.beeps.clear();
        errors.clear();
        InstallBeeper(&beeper);
        SetErrorReporter([this](QWidget*, const std::string& path, const std::string& reason) {
            errors.push_back(path + ": " + reason);
        });
    }
    // Runs even when a check has failed and left the test early, which is why the uninstalling is
    // done here and not at the end of the tests.
    void cleanup() {
        InstallBeeper(nullptr);
        SetErrorReporter(nullptr);
        // configurationWarnings installs a reporter that refers to its own local variables; once
        // that test has returned, a later window must not call it.
        SetWarningReporter(nullptr);
    }

    // The rows fix the rule that digits are joined wherever they stand, so "1a2b3" is 123, and
    // that a number above the largest int gives 0 instead of a wrapped value. Leading zeros do not
    // make a number too large, so a limit on the count of digits would fail the last row.
    void textToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("port") << "COM 12" << 12;
        QTest::newRow("baud") << "115200 Baud" << 115200;
        QTest::newRow("no digits") << "COM" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("scattered") << "1a2b3" << 123;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        QTest::newRow("too large") << "2147483648" << 0;
        QTest::newRow("leading zeros") << "00000000000042" << 42;
    }
    void textToInt() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(TMainForm::TextToInt(text.toStdString()), value);
    }

    // Click is sent once per real change of the index, whether the program or the user makes it.
    // The running count shows it: 1 gives the first click, 9 is clamped to 2 and gives the second,
    // -5 becomes -1 and gives the third, and the button gives the fourth. Repeating 1, or asking
    // for 7 while 2 is chosen, sends nothing.
    void radioGroupIndexRules() {
        TRadioGroup g("g", {"a", "b", "c"});
        QSignalSpy clicks(&g, &TRadioGroup::Click);
        g.SetItemIndex(1);
        QCOMPARE(g.ItemIndex(), 1);
        QVERIFY(g.Button(1)->isChecked());
        g.SetItemIndex(1);  // no change, no click
        QCOMPARE(clicks.count(), 1);
        g.SetItemIndex(9);  // past the last: the last
        QCOMPARE(g.ItemIndex(), 2);
        g.SetItemIndex(7);  // clamps to the same item: no change
        QCOMPARE(clicks.count(), 2);
        g.SetItemIndex(-5);  // below -1: none
        QCOMPARE(g.ItemIndex(), -1);
        // Qt does not let the checked button of an exclusive group be unchecked in the ordinary
        // way, so the empty state is verified on the buttons themselves and not only on the index.
        for (int i = 0; i < 3; ++i) QVERIFY(!g.Button(i)->isChecked());
        QCOMPARE(clicks.count(), 3);
        g.Button(0)->click();  // the user's click counts the same
        QCOMPARE(g.ItemIndex(), 0);
        QCOMPARE(clicks.count(), 4);
    }

    // The second argument tells whether the program folder can be written. Folders come back with
    // a closing slash, so a file name can be appended directly.
    void settingsPlace() {
        QTemporaryDir prog, home;
        const std::string p = prog.path().toStdString() + "/";
        const std::string h = home.path().toStdString();
        TSettingsPlace beside = ChooseSettingsPlace(p, true, h);
        QCOMPARE(beside.folder, p);
        QCOMPARE(beside.catalog, p + "targets.cfi");
        // Read-only program folder: settings in the user's folder, the catalog from beside
        // the program until the user has one.
        TSettingsPlace user = ChooseSettingsPlace(p, false, h);
        QCOMPARE(user.folder, h + "/kolibra/");
        QCOMPARE(user.catalog, p + "targets.cfi");
        QDir().mkpath(QString::fromStdString(h + "/kolibra"));
        // The file's presence decides, not its content: an empty catalog in the user's folder is
        // enough to be preferred.
        WriteFile(h + "/kolibra/targets.cfi", "");
        QCOMPARE(ChooseSettingsPlace(p, false, h).catalog, h + "/kolibra/targets.cfi");
    }

    void firstStartInEmptyFolder() {
        QTemporaryDir dir;
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        const QStringList lines = ReadLines(Path(dir, "default.cfp"));
        QCOMPARE(lines.size(), 19);
        QVERIFY(HasEntry(lines, "BAUD", "28800"));
        QVERIFY(HasEntry(lines, "BOOT", "5"));
        QCOMPARE(form.ChipSetupPanel->ChipTypCombo->count(), 0);
        QCOMPARE(form.ChipAnzeige->text(), QString("STM32F???,  1 Pages"));
        QCOMPARE(form.MainPanel->AusleseBisEdit->text(), QString("bis 0003FFFF"));
        QCOMPARE(Text(form.PortSetupPanel->BaudrateBox), "28800 Baud");
        QCOMPARE(Text(form.TerminalBox->LaberBaudCombo), "9600 Baud");
        QCOMPARE(Text(form.PortSetupPanel->PortComboBox), "COM 1");
        QCOMPARE(form.PortSetupPanel->BaudrateBox->count(), 10);
        QCOMPARE(form.PortSetupPanel->BaudrateBox->itemText(9), QString("115200 Baud"));
        QCOMPARE(form.StaBar->Text(), "...pause");
        QVERIFY(!form.ComPort.GetOpened());
        QCOMPARE(form.HWChangedRuns(), 0);
        // BOOT 5 drives no line: no item is checked, and the tooltip says so.
        QCOMPARE(form.PortSetupPanel->BootmodeRadio->ItemIndex(), -1);
        QVERIFY(form.PortSetupPanel->BootmodeRadio->toolTip().contains(
            "Wert 5 aus der Konfiguration: keine Leitung steuert BOOT0"));
        QCOMPARE(form.PortSetupPanel->ChipresetRadio->ItemIndex(), 1);
        QCOMPARE(form.ComPort.Parity(), 2);
        QCOMPARE(form.ComPort.Baud(), 28800);
        QVERIFY(!form.MainPanel->isHidden());
        QVERIFY(form.PortSetupPanel->isHidden() && form.ChipSetupPanel->isHidden() &&
                form.TerminalBox->isHidden() && form.TerminalBox->LaberBaudBox->isHidden());
        QCOMPARE(form.windowTitle(), QString("Kolibra:   Programmer via Bootlader Rev 1.05"));
        QCOMPARE(form.ChipSetupPanel->title(), QString("Chip Setup"));
        QVERIFY(errors.empty());
    }

    // What the loaded settings change in the reset group, the boot group and the image field
    // decides whether start-up runs HWChanged, once.
    void startupRunsHWChangedOnce_data() {
        QTest::addColumn<int>("reset");
        QTest::addColumn<int>("boot");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("shownReset");
        QTest::addColumn<int>("shownBoot");
        QTest::addColumn<int>("storedBoot");
        // BOOT 5 (no line) checks no item and is kept; it starts as the initial item 4 did.
        QTest::newRow("defaults") << 1 << 5 << "" << 0 << 1 << -1 << 5;
        QTest::newRow("RESET 7") << 7 << 5 << "" << 1 << 4 << -1 << 5;
        QTest::newRow("RESET 0 BOOT 2 hex") << 0 << 2 << "fw.hex" << 1 << 0 << 2 << 2;
        QTest::newRow("hex only") << 1 << 4 << "fw.hex" << 1 << 1 << 4 << 4;
        QTest::newRow("BOOT 9 hex") << 1 << 9 << "fw.hex" << 1 << 1 << -1 << 9;
    }
    void startupRunsHWChangedOnce() {
        QFETCH(int, reset);
        QFETCH(int, boot);
        QFETCH(QString, hex);
        QFETCH(int, runs);
        QFETCH(int, shownReset);
        QFETCH(int, shownBoot);
        QFETCH(int, storedBoot);
        QTemporaryDir dir;
        WriteConfig(Path(dir, "default.cfp"), [&](TIniRec& r) {
            r.ResetNum = reset;
            r.BootNum = boot;
            r.Hexfilename = hex.toStdString();
        });
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        QCOMPARE(form.HWChangedRuns(), runs);
        QCOMPARE(form.PortSetupPanel->ChipresetRadio->ItemIndex(), shownReset);
        QCOMPARE(form.PortSetupPanel->BootmodeRadio->ItemIndex(), shownBoot);
        QCOMPARE(form.MainPanel->HexDateiEdit->text(), hex);
        QCOMPARE(Ini.Hexfilename, hex.toStdString());
        if (runs) {
            QCOMPARE(Ini.ResetNum, shownReset);  // RESET 7 is stored as 4
            QCOMPARE(Ini.BootNum, storedBoot);
            QVERIFY(form.ComPort.GetOpened());
            QCOMPARE(rig.backend->Line().parity, 2);
            QCOMPARE(form.StaBar->Text(), "COM 1 (28800 Bd) offen");
        } else {
            QCOMPARE(Ini.ResetNum, reset);
            QCOMPARE(Ini.BootNum, boot);
            QVERIFY(!form.ComPort.GetOpened());
            QCOMPARE(form.StaBar->Text(), "...pause");
        }
    }

    // kolibra-sim on a pseudo-terminal, reached by its COM number through the system backend.
    void configNamingHexFileOpensPseudoTerminal() {
        // Destroying a running QProcess kills it, so a check that fails below leaves no simulator
        // behind.
        QProcess sim;
        sim.start(KOLIBRA_BIN_DIR "/kolibra-sim", {});
        QVERIFY2(sim.waitForStarted(5000), "kolibra-sim did not start");
        QString device, com;
        // The two lines can arrive together or in separate reads. Only complete lines are taken,
        // the first as the device and the second as the number; if nothing comes for five seconds
        // the loop ends and the check below reports it.
        while ((device.isEmpty() || com.isEmpty()) && sim.waitForReadyRead(5000)) {
            while (sim.canReadLine()) {
                const QString line = QString::fromUtf8(sim.readLine()).trimmed();
                (device.isEmpty() ? device : com) = line;
                // Once the device is known each further line would overwrite the number, so
                // reading stops at the second.
                if (!com.isEmpty()) break;
            }
        }
        QVERIFY2(!com.isEmpty(), "kolibra-sim printed no COM number");
        const int n = TMainForm::TextToInt(com.toStdString());
        // The window gets only the number, so that number has to lead back to the device that the
        // simulator printed.
        QVERIFY(n >= 100);
        QCOMPARE(QString::fromStdString(PortDeviceName(n)), device);

        QTemporaryDir dir;
        WriteConfig(Path(dir, "default.cfp"), [&](TIniRec& r) {
            r.ComNum = n;
            r.Hexfilename = "firmware.hex";
        });
        {
            // Without a backend of the test's own the window uses the serial ports of the system.
            TMainForm form(nullptr, dir.path().toStdString());
            QCOMPARE(form.HWChangedRuns(), 1);
            QVERIFY(form.ComPort.GetOpened());
            QCOMPARE(form.StaBar->Text(), "COM " + std::to_string(n) + " (28800 Bd) offen");
            QCOMPARE(Text(form.PortSetupPanel->PortComboBox), "COM " + std::to_string(n));
            QVERIFY(form.PortSetupPanel->PortComboBox->toolTip().contains(device));
        }
        // The window has been destroyed by now, so its port is closed before the other end of the
        // pseudo-terminal goes away.
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
    }

    // default.cfp names second.cfp, which in turn names third.cfp. Only the first step is taken:
    // the rate ends at 19200 and not at 57600, and the second file becomes the window's default
    // configuration.
    void iniChainIsFollowedOnce() {
        QTemporaryDir dir;
        const std::string second = Path(dir, "second.cfp"), third = Path(dir, "third.cfp");
        WriteConfig(third, [](TIniRec& r) { r.BaudNum = 57600; });
        WriteConfig(second, [&](TIniRec& r) {
            r.BaudNum = 19200;
            r.Inifilename = third;
        });
        WriteConfig(Path(dir, "default.cfp"), [&](TIniRec& r) { r.Inifilename = second; });
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        QCOMPARE(form.DefaultConfig(), second);
        QCOMPARE(Ini.BaudNum, 19200);
        QCOMPARE(Text(form.PortSetupPanel->BaudrateBox), "19200 Baud");

        // An entry naming a missing file is not followed.
        QTemporaryDir dir2;
        WriteConfig(Path(dir2, "default.cfp"), [&](TIniRec& r) {
            r.BaudNum = 4800;
            r.Inifilename = Path(dir2, "gone.cfp");
        });
        TSimRig rig2;
        TMainForm form2(rig2.Take(), dir2.path().toStdString());
        QCOMPARE(form2.DefaultConfig(), Path(dir2, "default.cfp"));
        QCOMPARE(Ini.BaudNum, 4800);
    }

    // An "@" stands for the test's folder, which does not exist yet while the rows are built;
    // commandLine puts the real path in its place.
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expectTitle");  // "*" for the fixed caption
        QTest::addColumn<int>("warnings");
        QTest::addColumn<QString>("expectHex");  // Ini.Hexfilename afterwards
        QTest::addColumn<int>("expectBaud");
        // Files created in the test folder: Board.CFP (BAUD 14400, HEX board.hex),
        // notes.txt, Image.S19; default.cfp has BAUD 28800 and HEX default.hex.
        QTest::newRow("cfp") << QStringList{"@/Board.CFP"} << "@/Board.CFP --> board.hex" << 0
                             << "board.hex" << 14400;
        // An image argument replaces only the image name; the rate still comes from default.cfp.
        QTest::newRow("image") << QStringList{"@/Image.S19"} << "@/Image.S19" << 0 << "@/Image.S19"
                               << 28800;
        // A file of another kind does get into the caption, but it sounds a warning and leaves the
        // settings alone.
        QTest::newRow("other") << QStringList{"@/notes.txt"} << "@/notes.txt" << 1 << "default.hex"
                               << 28800;
        // A file that does not exist is refused before the caption is touched.
        QTest::newRow("missing") << QStringList{"@/missing.hex"} << "*" << 1 << "default.hex"
                                 << 28800;
        // Only a single argument is acted on: with two, neither is loaded and no warning sounds.
        QTest::newRow("two") << QStringList{"@/Board.CFP", "@/Image.S19"} << "*" << 0
                             << "default.hex" << 28800;
        QTest::newRow("none") << QStringList{} << "*" << 0 << "default.hex" << 28800;
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, expectTitle);
        QFETCH(int, warnings);
        QFETCH(QString, expectHex);
        QFETCH(int, expectBaud);
        QTemporaryDir dir;
        // Takes its string by value, because QString::replace changes the string it is called on
        // and the cells are still needed as they are.
        auto at = [&](QString s) { return s.replace("@", dir.path()).toStdString(); };
        WriteConfig(Path(dir, "default.cfp"), [](TIniRec& r) { r.Hexfilename = "default.hex"; });
        WriteConfig(Path(dir, "Board.CFP"), [&](TIniRec& r) {
            r.BaudNum = 14400;
            r.Hexfilename = "board.hex";
            // Loading a configuration must not leave this entry standing: the "cfp" row expects
            // Inifilename to be the path the file was loaded from.
            r.Inifilename = "elsewhere.cfp";
        });
        WriteFile(Path(dir, "notes.txt"), "x");
        WriteFile(Path(dir, "Image.S19"), "S9030000FC\n");
        std::vector<std::string> argv;
        for (const auto& a : args) argv.push_back(at(a));
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString(), argv);
        if (expectTitle == "*")
            QCOMPARE(form.windowTitle(), QString("Kolibra:   Programmer via Bootlader Rev 1.05"));
        else
            QCOMPARE(form.windowTitle().toStdString(), at(expectTitle));
        QCOMPARE(static_cast<int>(beeper.beeps.size()), warnings);
        for (uint32_t b : beeper.beeps) QCOMPARE(b, MB_ICONWARNING);
        QCOMPARE(Ini.Hexfilename, at(expectHex));
        QCOMPARE(form.MainPanel->HexDateiEdit->text().toStdString(), at(expectHex));
        QCOMPARE(Ini.BaudNum, expectBaud);
        QCOMPARE(form.HWChangedRuns(), 1);  // the image field changed from empty
        // currentDataTag returns a plain C string; as a QString the texts are compared and not the
        // pointers.
        if (QTest::currentDataTag() == QString("cfp")) {
            QCOMPARE(form.DefaultConfig(), at("@/Board.CFP"));
            QCOMPARE(Ini.Inifilename, at("@/Board.CFP"));
            QCOMPARE(form.MainPanel->KonfigDateiEdit->text().toStdString(), at("@/Board.CFP"));
        }
    }

    void pickingCatalogEntry() {
        QTemporaryDir dir;
        WriteFile(Path(dir, "targets.cfi"),
                  "; test catalog\n"
                  "STM32F103x8; 0410; 0800 0000; 400; 0800 FFFF; 1FFF F800; 64; P\n"
                  "STM32F103xC; 0414; 0800 0000; 800; 0803 FFFF; 1FFF F800; 128; P\n");
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        // The file has three lines, but the one that begins with a semicolon is a remark and not
        // an entry.
        QCOMPARE(form.ChipSetupPanel->ChipTypCombo->count(), 2);
        // The default name matches no entry, so no item is selected and the box shows the name as
        // free text.
        QCOMPARE(form.ChipSetupPanel->ChipTypCombo->currentIndex(), -1);
        QCOMPARE(Text(form.ChipSetupPanel->ChipTypCombo), "STM32F???");
        // Setting the selection by program runs nothing.
        form.ChipSetupPanel->ChipTypCombo->setCurrentIndex(1);
        QCOMPARE(form.HWChangedRuns(), 0);
        // QComboBox sends `activated` for a user's choice and not for setCurrentIndex, so the test
        // first moves the selection and then sends the signal itself.
        emit form.ChipSetupPanel->ChipTypCombo->activated(1);  // the user's pick
        QCOMPARE(form.HWChangedRuns(), 1);
        QCOMPARE(Ini.ChipName, "STM32F103xC");
        QCOMPARE(Ini.Flash, 0x08000000u);
        // From 0800 0000 up to and including 0803 FFFF: 0x0803FFFF - 0x08000000 + 1 = 0x40000. The
        // field for the end address shows one less than this.
        QCOMPARE(Ini.FlashLen, 0x40000u);  // the byte count, as the identification stores it
        QCOMPARE(Ini.PageNum, 128);
        QCOMPARE(form.MainPanel->AusleseBisEdit->text(), QString("bis 0003FFFF"));
        QCOMPARE(form.ChipAnzeige->text(), QString("STM32F103xC,  128 Pages"));
        QVERIFY(form.ComPort.GetOpened());
    }

    // Enter after typing an item's exact text is neither a pick nor typing: no handler runs
    // and no item becomes selected.
    void enterInComboBoxesRunsNoHandler() {
        QTemporaryDir dir;
        WriteFile(Path(dir, "targets.cfi"),
                  "STM32F103xC; 0414; 0800 0000; 800; 0803 FFFF; 1FFF F800; 128; P\n");
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        struct TCase {
            QComboBox* box;
            const char* text;
        };
        for (const TCase& c : {TCase{form.ChipSetupPanel->ChipTypCombo, "STM32F103xC"},
                               TCase{form.PortSetupPanel->BaudrateBox, "19200 Baud"}}) {
            c.box->lineEdit()->clear();
            QTest::keyClicks(c.box->lineEdit(), c.text);
            // Taken after the typing, since in the baud rate box each typed character already runs
            // HWChanged; what is measured is Enter alone.
            const int runs = form.HWChangedRuns();
            QTest::keyClick(c.box->lineEdit(), Qt::Key_Return);
            QTest::keyClick(c.box->lineEdit(), Qt::Key_Enter);
            QCOMPARE(form.HWChangedRuns(), runs);
            // A plain editable QComboBox looks up its text when editing is finished and activates
            // a matching item. Both texts match an item exactly, so an index of -1 shows that this
            // lookup does not take place.
            QCOMPARE(c.box->currentIndex(), -1);
            QCOMPARE(c.box->currentText(), QString(c.text));
        }
        QCOMPARE(Ini.FlashLen, 0x40000u);  // the catalog entry was never applied

        form.TerminalBox->LaberBaudCombo->lineEdit()->clear();
        QTest::keyClicks(form.TerminalBox->LaberBaudCombo->lineEdit(), "19200 Baud");
        form.TerminalBox->LaberBox->addItem(QStringLiteral("kept"));
        QTest::keyClick(form.TerminalBox->LaberBaudCombo->lineEdit(), Qt::Key_Return);
        QCOMPARE(form.TerminalBox->LaberBox->count(), 1);  // the rate handler would have emptied it
    }

    void typingBaudRate() {
        QTemporaryDir dir;
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        QLineEdit* edit = form.PortSetupPanel->BaudrateBox->lineEdit();
        edit->clear();  // by program: no handler
        QCOMPARE(form.HWChangedRuns(), 0);
        // What is typed is what counts: no completion to a listed rate.
        QTest::keyClicks(edit, "9");
        // Qt completes text in editable combo boxes inline by default, which could turn a typed 9
        // into a listed rate and store that one instead.
        QCOMPARE(edit->text(), QString("9"));
        QCOMPARE(Ini.BaudNum, 9);
        edit->clear();
        QTest::keyClicks(edit, "250000");
        // One run for "9" and six for "250000"; the clear between them adds none. On the way the
        // handler has seen each beginning of the number, 2, 25, 250 and so on, and the last run
        // leaves the full rate on the line.
        QCOMPARE(form.HWChangedRuns(), 7);  // once per typed character
        QCOMPARE(Ini.BaudNum, 250000);
        QVERIFY(form.ComPort.GetOpened());
        QCOMPARE(rig.backend->Line().baud, 250000u);
        QCOMPARE(form.StaBar->Text(), "COM 1 (250000 Bd) offen");
    }

    void pageButtonsSwitchPagesAndLine() {
        QTemporaryDir dir;
        // The image name is here to make start-up open the port; the checks of the line below need
        // an open one.
        WriteConfig(Path(dir, "default.cfp"), [](TIniRec& r) { r.Hexfilename = "a.hex"; });
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        QVERIFY(form.ComPort.GetOpened());
        QTest::mouseClick(form.PortSetupButton, Qt::LeftButton);
        QVERIFY(!form.PortSetupPanel->isHidden() && form.MainPanel->isHidden());
        QTest::mouseClick(form.ChipSetupButton, Qt::LeftButton);
        QVERIFY(!form.ChipSetupPanel->isHidden() && form.PortSetupPanel->isHidden());
        QTest::mouseClick(form.TerminalButton, Qt::LeftButton);
        // The terminal has its rate selection in a box of its own, which must appear and vanish
        // together with the page.
        QVERIFY(!form.TerminalBox->isHidden() && !form.TerminalBox->LaberBaudBox->isHidden());
        // The terminal page works without parity and at its own rate, 9600 by default. Going back
        // to the programming page has to restore even parity and the configured 28800, or the
        // bootloader could no longer be reached.
        QCOMPARE(rig.backend->Line().parity, 0);
        QCOMPARE(rig.backend->Line().baud, 9600u);
        QTest::mouseClick(form.ProgButton, Qt::LeftButton);
        QVERIFY(!form.MainPanel->isHidden() && form.TerminalBox->isHidden() &&
                form.TerminalBox->LaberBaudBox->isHidden());
        QCOMPARE(rig.backend->Line().parity, 2);
        QCOMPARE(rig.backend->Line().baud, 28800u);
    }

    void lineTestButtons() {
        QTemporaryDir dir;
        // Reset 2 differs from the default 1, and so start-up runs HWChanged and opens the port.
        WriteConfig(Path(dir, "default.cfp"), [](TIniRec& r) {
            r.ResetNum = 2;  // DTR lo
            r.BootNum = 3;   // RTS hi
        });
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        QVERIFY(form.ComPort.GetOpened());
        // The two modes have opposite polarity. With "DTR lo" switching the reset on lowers DTR
        // and switching it off raises it; with "RTS hi" the bootloader button raises RTS and the
        // normal button lowers it. A mix-up of the polarities would fail in one of the pairs.
        form.PortSetupPanel->Reset_ein_Button->click();
        QVERIFY(!rig.backend->Dtr());
        form.PortSetupPanel->Reset_aus_Button->click();
        QVERIFY(rig.backend->Dtr());
        form.PortSetupPanel->Bootlader_Button->click();
        QVERIFY(rig.backend->Rts());
        form.PortSetupPanel->Normal_Button->click();
        QVERIFY(!rig.backend->Rts());
    }

    // A boot-mode value outside the items (BOOT 5: no line) shows no item checked, as no line
    // drives BOOT0; HWChanged and the exit keep it until the user picks an item.
    void bootModeOutsideTheItems() {
        QTemporaryDir dir;
        WriteConfig(Path(dir, "default.cfp"), [&](TIniRec& r) {
            r.BootNum = 5;
            r.Hexfilename = Path(dir, "fw.hex");  // start-up runs HWChanged
        });
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        TRadioGroup* boot = form.PortSetupPanel->BootmodeRadio;
        QCOMPARE(form.HWChangedRuns(), 1);
        QCOMPARE(boot->ItemIndex(), -1);
        for (int i = 0; i < boot->Count(); ++i) QVERIFY(!boot->Button(i)->isChecked());
        QVERIFY(boot->toolTip().contains("keine Leitung steuert BOOT0"));
        QCOMPARE(Ini.BootNum, 5);
        // The boot line buttons drive nothing ("RTS lo" would raise RTS for "Normal-Start").
        QVERIFY(form.ComPort.GetOpened());
        const bool rts = rig.backend->Rts(), dtr = rig.backend->Dtr();
        for (QPushButton* b :
             {form.PortSetupPanel->Normal_Button, form.PortSetupPanel->Bootlader_Button}) {
            b->click();
            QCOMPARE(rig.backend->Rts(), rts);
            QCOMPARE(rig.backend->Dtr(), dtr);
        }
        // Another setting changes: the value stays.
        form.PortSetupPanel->ChipresetRadio->Button(3)->click();
        QCOMPARE(form.HWChangedRuns(), 2);
        QCOMPARE(Ini.BootNum, 5);
        // The user picks "RTS lo": that is stored, and the note goes.
        boot->Button(4)->click();
        QCOMPARE(boot->ItemIndex(), 4);
        QCOMPARE(Ini.BootNum, 4);
        QVERIFY(!boot->toolTip().contains("BOOT0"));
        form.close();
        QVERIFY(HasEntry(ReadLines(Path(dir, "default.cfp")), "BOOT", "4"));
    }

    void refreshPortList() {
        QTemporaryDir dir;
        // Probing off and no device present: only the number the box names; behind "alle"
        // COM 1 .. COM 99. The text stays.
        {
            TSimRig rig;
            TMainForm form(rig.Take(), dir.path().toStdString());
            TPortSetupPage* page = form.PortSetupPanel;
            page->PresentPorts = [] { return std::vector<TPortInfo>{}; };
            page->ByIdLinks = [] { return std::vector<TByIdLink>{}; };
            page->PortComboBox->setEditText("COM 5");
            page->ComAktuButton->click();
            QCOMPARE(page->PortComboBox->count(), 1);
            QCOMPARE(page->PortComboBox->itemText(0), QString("COM 5"));
            QCOMPARE(Ini.ComNum, 5);
            page->CbAllePorts->setChecked(true);
            QCOMPARE(page->PortComboBox->count(), 99);
            QCOMPARE(page->PortComboBox->itemText(98), QString("COM 99"));
            QCOMPARE(Text(page->PortComboBox), "COM 5");
            QCOMPARE(form.HWChangedRuns(), 1);  // the list changed, not the port
        }
        // Probing on with ports 3 and 7 present and an empty text: the highest one is taken.
        TSimBackendOptions opts;
        for (int n = 1; n <= 99; ++n)
            if (n != 3 && n != 7) opts.absentDevices.push_back(PortDeviceName(n));
        TSimRig rig(opts);
        TMainForm form(rig.Take(), dir.path().toStdString());
        TPortSetupPage* page = form.PortSetupPanel;
        page->PresentPorts = [] { return std::vector<TPortInfo>{}; };
        page->ByIdLinks = [] { return std::vector<TByIdLink>{}; };
        page->CbCOMScan->setChecked(true);
        page->PortComboBox->setEditText("");
        page->ComAktuButton->click();
        QCOMPARE(page->PortComboBox->count(), 2);
        QCOMPARE(page->PortComboBox->itemText(0), QString("COM 3"));
        QCOMPARE(page->PortComboBox->itemText(1), QString("COM 7"));
        QCOMPARE(Text(page->PortComboBox), "COM 7");
        QCOMPARE(form.StaBar->Text(), "COM 7 (28800 Bd) offen");
        QVERIFY(page->PortComboBox->toolTip().contains(QString::fromStdString(PortDeviceName(7))));
    }

    // At start the port list holds the devices present, by number, with device and adapter;
    // a number without a device only where the configuration names it.
    void portListAtStart() {
        QTemporaryDir dir;
        WriteConfig(Path(dir, "default.cfp"), [](TIniRec& r) { r.ComNum = 5; });
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        TPortSetupPage* page = form.PortSetupPanel;
        TPortInfo acm;
        acm.name = "ttyACM0";
        acm.device = "/dev/ttyACM0";
        acm.comNum = 65;
        acm.driver = "cdc_acm";
        acm.usb = true;
        acm.product = "STLINK-V3";
        TPortInfo uart;
        uart.name = "ttyS0";
        uart.device = "/dev/ttyS0";
        uart.comNum = 1;
        uart.driver = "serial8250";
        page->PresentPorts = [=] { return std::vector<TPortInfo>{uart, acm}; };
        page->ByIdLinks = [] { return std::vector<TByIdLink>{}; };
        // What a start does (the list of a fresh window came from this machine's devices).
        page->Load();
        QCOMPARE(page->PortComboBox->count(), 3);
        QCOMPARE(page->PortComboBox->itemText(0), QString("COM 1  ttyS0  UART (serial8250)"));
        QCOMPARE(page->PortComboBox->itemText(1), QString("COM 65  ttyACM0  STLINK-V3"));
        QCOMPARE(page->PortComboBox->itemText(2), QString("COM 5"));
        QCOMPARE(Text(page->PortComboBox), "COM 5");
        // The configured number is a present device: listed once, with its adapter.
        Ini.ComNum = 65;
        page->Load();
        QCOMPARE(page->PortComboBox->count(), 2);
        QCOMPARE(Text(page->PortComboBox), "COM 65");
        // Behind "alle" every number follows the devices.
        page->CbAllePorts->setChecked(true);
        QCOMPARE(page->PortComboBox->count(), 2 + 97);
        QCOMPARE(page->PortComboBox->itemText(2), QString("COM 2"));
    }

    // The present adapters with their by-id names, the by-id names of devices that discovery
    // leaves out, and the paths typed before; the box shows a by-id name whole at the design
    // size.
    void portListShowsPresentAdapters() {
        QTemporaryDir dir;
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        form.resize(form.minimumSize());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.PortSetupButton->click();
        TPortSetupPage* page = form.PortSetupPanel;
        TPortInfo ftdi;
        ftdi.name = "ttyUSB0";
        ftdi.device = "/dev/ttyUSB0";
        ftdi.comNum = 33;
        ftdi.driver = "ftdi_sio";
        ftdi.usb = true;
        ftdi.product = "FT232R USB UART";
        ftdi.serial = "A50285BI";
        ftdi.byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        TPortInfo cp = ftdi;
        cp.name = "ttyUSB1";
        cp.device = "/dev/ttyUSB1";
        cp.comNum = 34;
        cp.driver = "cp210x";
        cp.product = "CP2102 USB to UART Bridge Controller";
        cp.serial = "0001";
        cp.byId.clear();
        const std::string sim = "/dev/serial/by-id/usb-Kolibra_Sim_Board-if00";
        page->PresentPorts = [=] { return std::vector<TPortInfo>{ftdi, cp}; };
        page->ByIdLinks = [=] {
            return std::vector<TByIdLink>{{ftdi.byId, ftdi.device}, {sim, "/dev/pts/7"}};
        };

        page->PortComboBox->setEditText("COM 5");
        page->ComAktuButton->click();
        // The present ones first, told apart by device and adapter, each with its by-id name;
        // then the by-id name of a device not listed; then the named number.
        const QStringList expected = {
            "COM 33  ttyUSB0  FT232R USB UART (A50285BI)", QString::fromStdString(ftdi.byId),
            "COM 34  ttyUSB1  CP2102 USB to UART Bridge Controller (0001)",
            QString::fromStdString(sim), "COM 5"};
        QStringList items;
        for (int i = 0; i < page->PortComboBox->count(); ++i)
            items << page->PortComboBox->itemText(i);
        QCOMPARE(items, expected);
        QCOMPARE(Text(page->PortComboBox), "COM 5");
        // The list opens wide enough for the longest name, and the box shows a by-id name
        // whole.
        const int longest = page->PortComboBox->view()->fontMetrics().horizontalAdvance(
            page->PortComboBox->itemText(2));
        QVERIFY2(page->PortComboBox->view()->minimumWidth() > longest,
                 qPrintable(QString::number(page->PortComboBox->view()->minimumWidth())));
        QVERIFY2(page->PortComboBox->lineEdit()->fontMetrics().horizontalAdvance(
                     QString::fromStdString(ftdi.byId)) < page->PortComboBox->lineEdit()->width(),
                 qPrintable(QString::number(page->PortComboBox->lineEdit()->width())));

        // Picking an item stores its number, as a configuration file keeps it.
        page->PortComboBox->setCurrentIndex(0);
        emit page->PortComboBox->activated(0);
        QCOMPARE(Ini.ComNum, 33);
        QCOMPARE(Ini.ComPath, std::string());
        QCOMPARE(form.StaBar->Text(), "COM 33 (28800 Bd) offen");
        QCOMPARE(page->PortComboBox->toolTip(),
                 QString("serielle Schnittstelle auswählen (COM 33 = /dev/ttyUSB0, FT232R USB "
                         "UART (A50285BI))"));
        // Picking a by-id name opens by that path.
        page->PortComboBox->setCurrentIndex(1);
        emit page->PortComboBox->activated(1);
        QCOMPARE(Ini.ComPath, ftdi.byId);

        // A typed path joins the list before the numbers and stays there after another pick
        // and a refresh.
        QLineEdit* edit = page->PortComboBox->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, "/dev/ttyACM3");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(Ini.ComPath, std::string("/dev/ttyACM3"));
        QCOMPARE(page->PortComboBox->findText("/dev/ttyACM3"), 4);
        page->PortComboBox->setCurrentIndex(0);
        emit page->PortComboBox->activated(0);
        QCOMPARE(Ini.ComPath, std::string());
        page->ComAktuButton->click();
        QCOMPARE(page->PortComboBox->itemText(4), QString("/dev/ttyACM3"));
        QCOMPARE(page->PortComboBox->count(), 5);  // "COM 5" is no longer named
        page->PortComboBox->setCurrentIndex(4);
        emit page->PortComboBox->activated(4);
        QCOMPARE(Ini.ComPath, std::string("/dev/ttyACM3"));
        QCOMPARE(form.StaBar->Text(), "/dev/ttyACM3 (28800 Bd) offen");
        page->PortComboBox->showPopup();
        SaveShot(form, "port-list", page->PortComboBox->view()->window());
        page->PortComboBox->hidePopup();
    }

    // A typed device path (a by-id link) is taken when Return is pressed or the field is left,
    // not at each keystroke; it stays a path in the settings (PORTDEV, COM keeps the number for
    // older builds) and after a restart.
    void typedPortPathSurvivesRestart() {
        QTemporaryDir dir;
        // A pseudo-terminal gives the system backend a real device to open without any hardware.
        // The test holds the master side, and the window opens the other one through the link.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        // Until both calls have succeeded the other side cannot be opened.
        QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
        // ptsname returns a buffer that the next call may overwrite, so the name is copied at
        // once.
        const std::string pts = ptsname(master);
        const std::string link = dir.path().toStdString() + "/usb-FTDI_by-id-link";
        QVERIFY(symlink(pts.c_str(), link.c_str()) == 0);
        {
            TMainForm form(nullptr, dir.path().toStdString());
            form.show();
            // The box notices that it is left by losing the focus, and Qt gives the focus to a
            // field only in an active window.
            QApplication::setActiveWindow(&form);
            QVERIFY(QTest::qWaitForWindowActive(&form));
            form.PortSetupButton->click();
            QLineEdit* edit = form.PortSetupPanel->PortComboBox->lineEdit();
            edit->setFocus();
            edit->clear();
            const int runs = form.HWChangedRuns();
            QTest::keyClicks(edit, QString::fromStdString(link));
            QCOMPARE(form.HWChangedRuns(), runs);  // no port opened per keystroke
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(form.HWChangedRuns(), runs + 1);
            QCOMPARE(Ini.ComPath, link);
            // The link's name holds no number, so the number has to come from the device that the
            // link points to.
            QCOMPARE(Ini.ComNum, PortNumberOfDevice(pts));
            QCOMPARE(form.ComPort.DeviceName(), link);
            QVERIFY(form.ComPort.GetOpened());
            QCOMPARE(form.StaBar->Text(), link + " (28800 Bd) offen");
            // Leaving the field without typing changes nothing.
            form.PortSetupPanel->BaudrateBox->setFocus();
            QCOMPARE(form.HWChangedRuns(), runs + 1);
            // Typing and leaving the field takes the text.
            edit->setFocus();
            // End puts the cursor behind the text and drops any selection, so the x is appended
            // and does not replace the path.
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClicks(edit, "x");
            form.PortSetupPanel->BaudrateBox->setFocus();
            QCOMPARE(form.HWChangedRuns(), runs + 2);
            // No device has this name. The path is stored all the same, while the port that was
            // open until now is closed.
            QCOMPARE(Ini.ComPath, link + "x");
            QVERIFY(!form.ComPort.GetOpened());
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(Ini.ComPath, link);
            // Closing the window saves the settings; the lines read below come from that.
            form.close();
        }
        const QStringList lines = ReadLines(Path(dir, "default.cfp"));
        QVERIFY(HasEntry(lines, "PORTDEV", QString::fromStdString(link)));
        QVERIFY(HasEntry(lines, "COM", QString::number(PortNumberOfDevice(pts))));
        // Empties the settings in memory, so the second window can have the path only from the
        // file.
        ResetGlobals();
        {
            TMainForm form(nullptr, dir.path().toStdString());
            QCOMPARE(Text(form.PortSetupPanel->PortComboBox), link);
            QCOMPARE(Ini.ComPath, link);
            QCOMPARE(form.ComPort.DeviceName(), link);
            // Picking a numbered port drops the path.
            form.PortSetupPanel->PortComboBox->setEditText("COM 7");
            form.PortSetupPanel->ComAktuButton->click();
            QCOMPARE(Ini.ComPath, std::string());
            QCOMPARE(Ini.ComNum, 7);
            form.close();
        }
        // Without a path the entry is left out of the file altogether and not written with an
        // empty value.
        QVERIFY(!ReadAll(Path(dir, "default.cfp")).contains("PORTDEV"));
        // The master stays open for both windows, because closing it would hang up the device they
        // use.
        close(master);
    }

    // Why the port did not open stands beside " kein Zugriff" in the second panel of the
    // status bar (and under the text in its tooltip) until a port opens.
    void portReasonBesideTheStatusText() {
        QTemporaryDir dir;
        const QString missing =
            QString::fromStdString(PortDeviceName(34) + " gibt es nicht (Adapter eingesteckt?)");
        {
            TSimBackendOptions opts;
            opts.absentDevices.push_back(PortDeviceName(34));
            TSimRig rig(opts);
            TMainForm form(rig.Take(), dir.path().toStdString());
            QVERIFY(form.StaBar->Panel2()->isHidden());
            form.PortSetupPanel->PortComboBox->setEditText("COM 34");
            form.PortSetupPanel->ComAktuButton->click();
            QCOMPARE(form.StaBar->Text(), "COM 34 (28800 Bd) kein Zugriff");
            QVERIFY(!form.StaBar->Panel2()->isHidden());
            QCOMPARE(form.StaBar->Panel2Text(), missing);
            QCOMPARE(form.StaBar->Panel()->toolTip(), "COM 34 (28800 Bd) kein Zugriff\n" + missing);
            form.resize(form.minimumSize());
            form.PortSetupButton->click();
            SaveShot(form, "port-failure");
            // The next operation's failure keeps the reason beside its own text.
            form.ChipSetupPanel->TestChipButton->click();
            QVERIFY(WaitIdle(form));
            QVERIFY2(form.StaBar->Text().starts_with("Bootlader reagiert nicht "),
                     form.StaBar->Text().c_str());
            QCOMPARE(form.StaBar->Panel2Text(), missing);
            // A port that opens clears the reason.
            form.PortSetupPanel->PortComboBox->setEditText("COM 33");
            form.PortSetupPanel->ComAktuButton->click();
            QCOMPARE(form.StaBar->Text(), "COM 33 (28800 Bd) offen");
            QCOMPARE(form.StaBar->Panel()->toolTip(), QString("COM 33 (28800 Bd) offen"));
            QVERIFY(form.StaBar->Panel2()->isHidden());
            // An operation reopens the port on the worker; the reason it leaves is shown
            // once the operation has ended.
            form.StaBar->SetPortReason("stale");
            form.MainPanel->LeertestButton->click();
            QVERIFY(WaitIdle(form));
            QCOMPARE(form.StaBar->PortReason(), std::string());
        }
        // Settings the driver does not take: the text says " offen", the second panel why.
        TSimBackendOptions opts;
        opts.roundBaud = [](uint32_t) { return 9600u; };
        TSimRig rig(opts);
        TMainForm form(rig.Take(), dir.path().toStdString());
        form.PortSetupPanel->BaudrateBox->setEditText("1000000 Baud");
        form.PortSetupPanel->ComAktuButton->click();
        QCOMPARE(form.StaBar->Text(), "COM 1 (1000000 Bd) offen");
        QVERIFY2(form.StaBar->Panel2Text().contains(
                     "nimmt die Leitungseinstellungen nicht an (the driver chose 9600 baud "
                     "instead of 1000000"),
                 qPrintable(form.StaBar->Panel2Text()));
    }

    // The real serial backend's reasons for typed paths: a missing device, a file that is no
    // serial port, a pseudo-terminal another program holds.
    void portReasonsOfTheSystem() {
        QTemporaryDir dir;
        const std::string file = Path(dir, "notes.txt");
        WriteFile(file, "text");
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
        const std::string pts = ptsname(master);
        TComPort holder;
        holder.SetDevicePath(pts);
        QVERIFY(holder.Open());
        const struct {
            std::string path, reason;
        } cases[] = {
            {"/dev/ttyUSB_kolibra_none",
             "/dev/ttyUSB_kolibra_none gibt es nicht (Adapter eingesteckt?)"},
            {file, file + " ist kein serieller Port"},
            {pts, pts + " ist belegt (von einem anderen Programm?)"},
        };
        TMainForm form(nullptr, dir.path().toStdString());
        QLineEdit* edit = form.PortSetupPanel->PortComboBox->lineEdit();
        for (const auto& c : cases) {
            edit->clear();
            QTest::keyClicks(edit, QString::fromStdString(c.path));
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(form.StaBar->Text(), c.path + " (28800 Bd) kein Zugriff");
            QCOMPARE(form.StaBar->Panel2Text().toStdString(), c.reason);
        }
        close(master);
    }

    // The rendering of every fault: the dialout hint for a missing permission.
    void portReasonTexts() {
        // An empty result for None is what leaves nothing to show in the second panel. For a
        // missing permission and for a port in use the sentence replaces the system's text; for
        // Other that text is all that is known, so it is passed on behind the device name.
        const struct {
            TPortFault fault;
            const char* text;
            const char* shown;
        } cases[] = {
            {TPortFault::None, "", ""},
            {TPortFault::NoPermission, "permission denied",
             "keine Berechtigung für /dev/ttyUSB0 (Gruppe dialout: sudo adduser $USER dialout, "
             "dann neu anmelden)"},
            {TPortFault::InUse, "in use", "/dev/ttyUSB0 ist belegt (von einem anderen Programm?)"},
            {TPortFault::Other, "I/O error", "/dev/ttyUSB0: I/O error"},
        };
        for (const auto& c : cases)
            QCOMPARE(PortReasonText("/dev/ttyUSB0", {c.fault, c.text}), std::string(c.shown));
        // Without a device name there is nothing to put into the usual sentence for a missing
        // device, so the text speaks of the port number instead.
        QCOMPARE(PortReasonText("", {TPortFault::Missing, "no device for port number 0"}),
                 std::string("kein Gerät zu dieser Portnummer"));
    }

    void closingWithMissingIniFile() {
        QTemporaryDir dir;
        WriteConfig(Path(dir, "default.cfp"), [&](TIniRec& r) {
            r.Inifilename = Path(dir, "gone.cfp");
            r.Hexfilename = "x.hex";
            r.ResetNum = 1;  // DTR hi, as the chip is wired
            r.BootNum = 3;   // RTS hi
        });
        TSimRig rig;
        // Read before the window exists: the chip waits for the bootloader's first byte, so the
        // Application state found later must come from closing the window.
        QCOMPARE(rig.chip->State(), TSimState::BootWaitSync);
        {
            TMainForm form(rig.Take(), dir.path().toStdString());
            QVERIFY(form.ComPort.GetOpened());
            form.MainPanel->KonfigDateiEdit->setText(QString::fromStdString(Path(dir, "gone.cfp")));
            // Changed in the control alone and confirmed by nothing else; COMSCAN 1 in the saved
            // file shows that closing collects the state of the controls.
            form.PortSetupPanel->CbCOMScan->setChecked(true);
            form.close();
            // The chip was restarted into its application: reset released, boot line off.
            QCOMPARE(rig.chip->State(), TSimState::Application);
            QVERIFY(!rig.backend->Dtr());
            QVERIFY(!rig.backend->Rts());
        }
        // Closing does not create the missing file. The settings go to default.cfp, and the INI
        // entry there is corrected to name that file itself, so the dead name is not carried into
        // the next start.
        QVERIFY(!QFile::exists(QString::fromStdString(Path(dir, "gone.cfp"))));
        const QStringList lines = ReadLines(Path(dir, "default.cfp"));
        QCOMPARE(lines.size(), 19);
        QVERIFY(HasEntry(lines, "INI", QString::fromStdString(Path(dir, "default.cfp"))));
        QVERIFY(HasEntry(lines, "COMSCAN", "1"));
        QVERIFY(HasEntry(lines, "HEX", "x.hex"));
    }

    void settingsRoundTrip() {
        QTemporaryDir dir;
        {
            TSimRig rig;
            TMainForm form(rig.Take(), dir.path().toStdString());
            form.PortSetupPanel->PortComboBox->lineEdit()->clear();
            QTest::keyClicks(form.PortSetupPanel->PortComboBox->lineEdit(), "COM 4");
            // The port number needs Return to be taken, unlike the radio buttons below, whose
            // clicks count at once.
            QTest::keyClick(form.PortSetupPanel->PortComboBox->lineEdit(), Qt::Key_Return);
            form.ChipSetupPanel->EraRadio->Button(3)->click();
            form.ChipSetupPanel->NachProgRadio->Button(1)->click();
            form.close();
        }
        // Ini still holds the chosen values here; once it is cleared only the saved file can bring
        // them into the second window.
        ResetGlobals();
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        QCOMPARE(Text(form.PortSetupPanel->PortComboBox), "COM 4");
        QCOMPARE(form.ChipSetupPanel->EraRadio->ItemIndex(), 3);
        QCOMPARE(form.ChipSetupPanel->NachProgRadio->ItemIndex(), 1);
        QCOMPARE(Ini.Entsperr, 3);
        QCOMPARE(Ini.Appstart, 1);
    }

    // Settings out of range in the files read at start (the default and the one named on the
    // command line) are listed in one message box once the window runs; a configuration
    // loaded with "..." shows its own in the real box; files without such values show none.
    void configurationWarnings() {
        QTemporaryDir dir;
        const std::string start = Path(dir, "default.cfp"), board = Path(dir, "board.cfp"),
                          big = Path(dir, "big.cfp"), clean = Path(dir, "clean.cfp");
        // Each file starts with a full set of defaults, so the one entry changed afterwards is the
        // only value out of range, and `clean` has none at all.
        for (const std::string& f : {start, board, big, clean}) WriteConfig(f, [](TIniRec&) {});
        // The text is put straight into the file, since these values are meant to be met by the
        // code that reads a configuration and not by the code that saves one.
        SetEntry(start, "FLENG", "0");
        SetEntry(board, "UNLOCK", "9");
        SetEntry(big, "FLENG", "3145728");
        std::vector<std::pair<std::string, std::vector<std::string>>> boxes;
        SetWarningReporter(
            [&](QWidget*, const std::string& title, const std::vector<std::string>& warnings) {
                boxes.emplace_back(title, warnings);
            });

        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString(), {board});
        // The constructor has read both files by now but only keeps the warnings. They are
        // reported from the event loop, which has not run since.
        QVERIFY(boxes.empty());  // not before the window is up
        QTRY_COMPARE(boxes.size(), size_t{1});
        // Lets the event loop go on for a while after the first box, so that a second one would
        // show up in the count.
        QTest::qWait(50);
        QCOMPARE(boxes.size(), size_t{1});
        QCOMPARE(boxes[0].first, "Konfiguration");
        const std::vector<std::string>& w = boxes[0].second;
        // One warning from each file, in the order of reading: the default configuration first,
        // then the one from the command line. Each begins with the path of its file, which is how
        // the user can tell them apart.
        QCOMPARE(w.size(), size_t{2});
        QVERIFY2(w[0].starts_with(start + ":") && w[0].find(": FLENG \"0\" ") != std::string::npos,
                 w[0].c_str());
        QVERIFY2(w[1].starts_with(board + ":") &&
                     w[1].find(": UNLOCK \"9\" ") != std::string::npos &&
                     w[1].ends_with("; using 3"),
                 w[1].c_str());
        QCOMPARE(Ini.Entsperr, 3);
        QVERIFY(errors.empty());

        // "..." with a file whose flash length is beyond the buffers: the real message box.
        SetWarningReporter(nullptr);
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The click on the load button below does not return while the message box is open, so the
        // box must be answered by a timer started beforehand. The function looks for the box,
        // tries again every 10 ms until it is there, then notes its contents and presses OK. It is
        // a named std::function because it has to pass itself to the next timer.
        std::function<void()> answer = [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            } else {
                QTimer::singleShot(10, answer);
            }
        };
        QTimer::singleShot(0, answer);
        // Stands in for the file dialog, which would wait for a user as well.
        form.KonfigOpenDialog = [&] { return QString::fromStdString(big); };
        form.MainPanel->KonfigLadeButton->click();
        QCOMPARE(title, QString("Konfiguration"));
        QCOMPARE(icon, QMessageBox::Warning);
        QVERIFY2(text.startsWith("Werte außerhalb ihres Bereichs wurden ersetzt:\n\n" +
                                 QString::fromStdString(big) + ":"),
                 qPrintable(text));
        QVERIFY2(text.contains("FLENG \"3145728\"") && text.endsWith("; using 2097152"),
                 qPrintable(text));
        // The file asks for 3145728 bytes, which is 3 MiB. The value is brought down to the upper
        // limit of 2 MiB, and 2097152 is 0x200000.
        QCOMPARE(Ini.FlashLen, 0x200000u);
        QCOMPARE(form.StaBar->Text(), big + " geladen");

        // A file without such values: no box.
        SetWarningReporter([&](QWidget*, const std::string& t, const std::vector<std::string>& ws) {
            boxes.emplace_back(t, ws);
        });
        boxes.clear();
        form.KonfigOpenDialog = [&] { return QString::fromStdString(clean); };
        form.MainPanel->KonfigLadeButton->click();
        QCOMPARE(form.StaBar->Text(), clean + " geladen");
        TSimRig rig2;
        QTemporaryDir dir2;
        TMainForm form2(rig2.Take(), dir2.path().toStdString());
        // Warnings from a start come late, so the second window is given time before the record is
        // found empty.
        QTest::qWait(50);
        QVERIFY(boxes.empty());
    }

    // A settings file that cannot be written: reported with its path, and the window still
    // starts and closes.
    void unwritableSettingsFileIsReported() {
        QTemporaryDir dir;
        // A folder cannot be opened as a file for writing even by root, for whom missing write
        // permission would be no obstacle.
        QVERIFY(QDir(dir.path()).mkdir("default.cfp"));  // a folder where the file belongs
        TSimRig rig;
        {
            TMainForm form(rig.Take(), dir.path().toStdString());
            QCOMPARE(static_cast<int>(errors.size()), 1);
            // A position of 0 means that the message begins with the full path.
            QVERIFY(errors[0].find(Path(dir, "default.cfp")) == 0);
            QCOMPARE(form.StaBar->Text(), "...pause");
            QCOMPARE(form.ChipAnzeige->text(), QString("STM32F???,  1 Pages"));
            form.close();
        }
        // One failure from writing the defaults at the start and one from saving at the close;
        // neither keeps the window from going on.
        QCOMPARE(static_cast<int>(errors.size()), 2);
    }

    // Each page drawn at the design size, in both languages; the pictures go to
    // KOLIBRA_SHOT_DIR when it is set (the English ones as NAME-en.png).
    void pagesRender_data() {
        QTest::addColumn<int>("lang");
        QTest::newRow("de") << static_cast<int>(TLang::De);
        QTest::newRow("en") << static_cast<int>(TLang::En);
    }
    void pagesRender() {
        QFETCH(int, lang);
        // Set once: a catalog loaded before stays loaded (port/Lang.h).
        const std::vector<std::string> folders = {KOLIBRA_BIN_DIR "/locale/"};
        if (CatalogFolders() != folders) SetCatalogFolders(folders);
        QTemporaryDir dir;
        WriteFile(Path(dir, "targets.cfi"),
                  "STM32F103x8; 0410; 0800 0000; 400; 0800 FFFF; 1FFF F800; 64; P\n");
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        QVERIFY(form.SetLanguage(static_cast<TLang>(lang)));
        const QString suffix = lang == static_cast<int>(TLang::En) ? "-en" : "";
        form.resize(form.minimumSize());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const double s = form.logicalDpiX() / 120.0;
        // Anchors: the page buttons keep to the right edge, the chip line to the bottom.
        const int rightGap =
            form.centralWidget()->width() - form.PortSetupButton->geometry().right();
        const int bottomGap =
            form.centralWidget()->height() - form.ChipAnzeige->geometry().bottom();
        form.resize(form.width() + 100, form.height() + 60);
        QCOMPARE(form.centralWidget()->width() - form.PortSetupButton->geometry().right(),
                 rightGap);
        QCOMPARE(form.centralWidget()->height() - form.ChipAnzeige->geometry().bottom(), bottomGap);
        // The pages stretch, and so do the lists and boxes on them that hold long texts.
        const std::vector<std::pair<TPage*, int>> widths = {{form.PortSetupPanel, 598},
                                                            {form.ChipSetupPanel, 595},
                                                            {form.MainPanel, 598},
                                                            {form.ProtectionPanel, 598}};
        for (const auto& [page, designed] : widths)
            QCOMPARE(page->width(), qRound(designed * s) + 100);
        form.ChipSetupButton->click();
        QCOMPARE(form.ChipSetupPanel->LiBox->height(), qRound(253 * s) + 60);
        QCOMPARE(form.ChipSetupPanel->ChipTypCombo->width(), qRound(567 * s) + 100);
        form.ProtectionButton->click();
        QCOMPARE(form.ProtectionPanel->StateList->width(), qRound(274 * s) + 100);
        QCOMPARE(form.ProtectionPanel->StateList->height(), qRound(320 * s) + 60);
        form.PortSetupButton->click();
        QCOMPARE(form.PortSetupPanel->PortComboBox->width(), qRound(558 * s) + 100);
        const QString out = qEnvironmentVariable("KOLIBRA_SHOT_DIR");
        const std::vector<std::pair<QPushButton*, const char*>> pages = {
            {form.PortSetupButton, "port"},
            {form.ChipSetupButton, "chip"},
            {form.ProgButton, "prog"},
            {form.TerminalButton, "terminal"},
            {form.ProtectionButton, "protection"}};
        // Every control whole, at the design size and larger: the page's, the page buttons
        // and the terminal's baud-rate box beside them.
        for (const QSize size : {form.minimumSize(), form.minimumSize() + QSize(240, 120)}) {
            form.resize(size);
            for (const auto& [button, name] : pages) {
                button->click();
                TPage* page = nullptr;
                for (TPage* p : form.centralWidget()->findChildren<TPage*>())
                    if (p->isVisibleTo(&form)) page = p;
                QVERIFY(page);
                const QStringList faults = CutOff(form.centralWidget());
                QVERIFY2(faults.isEmpty(), qPrintable(QString(name) + ": " + faults.join(", ")));
                if (size != form.minimumSize()) continue;
                const QPixmap shot = form.grab();
                QVERIFY(!shot.isNull());
                QCOMPARE(shot.width(), qRound(form.width() * shot.devicePixelRatio()));
                if (!out.isEmpty()) QVERIFY(shot.save(out + "/" + name + suffix + ".png"));
            }
        }
        SetLang(TLang::De);
    }
};

// Sets a fixed style before any window is built, so that sizes and pictures do not follow the
// theme of the desktop. If Qt does not know the style, create returns null and the default one
// stays. The application object has to exist before the first widget, and the number of failed
// tests becomes the exit code.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QStyle* style = QStyleFactory::create("Fusion")) app.setStyle(style);
    TMainFormTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "MainFormTest.moc"
