// The programming, identification and terminal pages driven through the window's buttons
// against the virtual chip in process (virtual time).
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "SimRig.h"
#include "files/Inifile.h"
#include "port/HostServices.h"
#include "procedures/Explain.h"
#include "protocol/LoLevel.h"
#include "sim/SimBackend.h"
#include "sim/VirtualChip.h"
#include "support/Recorders.h"
#include "support/SimHarness.h"
#include "ui/ErrorReport.h"
#include "ui/STUnit.h"

namespace {

// A configuration that opens the port with the chip's wiring (reset DTR hi, boot RTS hi);
// `edit` changes it further.
void WriteConfig(const std::string& path, const std::string& hex,
                 const std::function<void(TIniRec&)>& edit = {}) {
    SetIniDefaults(0, 0, 458, 774);
    Ini.ResetNum = 1;
    Ini.BootNum = 3;
    Ini.BaudNum = 115200;
    Ini.Hexfilename = hex;
    if (edit) edit(Ini);
    SaveConfig(path);
    ResetGlobals();
}

// An Intel HEX image made by srec_cat from the given generator arguments.
bool MakeHex(const QString& path, const QStringList& generate) {
    QProcess srec;
    srec.start("srec_cat", generate + QStringList{"-o", path, "-intel"});
    return srec.waitForFinished(10000) && srec.exitStatus() == QProcess::NormalExit &&
           srec.exitCode() == 0;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Lines(const QListWidget* box) {
    QStringList lines;
    for (int i = 0; i < box->count(); ++i) lines << box->item(i)->text();
    return lines;
}

// One window on a folder of its own (settings, catalog, image files) over a virtual chip.
struct TWindow {
    QTemporaryDir dir;
    std::unique_ptr<TSimRig> rig;
    std::unique_ptr<TMainForm> form;

    TWindow(const TSimConfig& cfg, const QString& hexName,
            const std::function<void(TIniRec&)>& edit = {}, const std::string& catalog = {}) {
        if (!catalog.empty()) std::ofstream(Path("targets.cfi").toStdString()) << catalog;
        WriteConfig(Path("default.cfp").toStdString(),
                    hexName.isEmpty() ? std::string() : Path(hexName).toStdString(), edit);
        rig = std::make_unique<TSimRig>(cfg);
        form = std::make_unique<TMainForm>(rig->Take(), dir.path().toStdString());
    }
    ~TWindow() {
        form.reset();
        rig.reset();
    }
    QString Path(const QString& name) const { return dir.path() + "/" + name; }
    TVirtualChip& Chip() { return *rig->chip; }
    std::string Status() const { return form->StaBar->Text(); }
};

bool Matches(const std::string& text, const char* pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
        .match(QString::fromStdString(text))
        .hasMatch();
}

}  // namespace

class TPagesTest : public QObject {
    Q_OBJECT

  private:
    TRecordingBeeper beeper;

  private slots:
    void init() { InstallWindowTestHooks(beeper); }
    void cleanup() { RemoveWindowTestHooks(); }

    void autoProgramsTheChip() {
        QTemporaryDir dir;
        const QString hex = dir.path() + "/fw.hex";
        QProcess srec;
        srec.start("srec_cat",
                   {"-generate", "0", "0x900", "-repeat-string", "Kolibra", "-o", hex, "-intel"});
        QVERIFY(srec.waitForFinished(10000) && srec.exitCode() == 0);
        WriteConfig((dir.path() + "/default.cfp").toStdString(), hex.toStdString());
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        QVERIFY(form.ComPort.GetOpened());
        form.ChipSetupPanel->NachProgRadio->SetItemIndex(1);  // start the application afterwards
        form.MainPanel->AutoButton->click();
        QVERIFY(WaitIdle(form));
        const std::string status = form.StaBar->Text();
        QVERIFY2(
            Matches(status,
                    R"(programmiert in \d+ ms, \.\.ende, verifiziert bis \$000008FF in \d+ ms)"),
            status.c_str());
        QCOMPARE(beeper.beeps, (std::vector<uint32_t>{MB_OK, MB_OK}));
        QVERIFY(form.StaBar->Bar()->isHidden());
        const auto& flash = rig.chip->Flash();
        const char pattern[] = "Kolibra";
        for (int i = 0; i < 0x900; ++i) QCOMPARE(char(flash[size_t(i)]), pattern[i % 7]);
        QCOMPARE(int(flash[0x900]), 0xFF);
        QCOMPARE(rig.chip->State(), TSimState::Application);
    }

    // "nur benutzte Blöcke": the configuration's FAST line ticks it, AUTO then keeps the data of
    // a page outside the image, and closing saves the box's state.
    void autoWithOnlyUsedBlocks() {
        QTemporaryDir dir;
        const QString hex = dir.path() + "/fw.hex";
        QVERIFY(MakeHex(hex, {"-generate", "0", "0x900", "-repeat-string", "Kolibra"}));
        const std::string cfg = (dir.path() + "/default.cfp").toStdString();
        WriteConfig(cfg, hex.toStdString(), [](TIniRec& ini) {
            ini.Fast = true;
            ini.FlashLen = 0x1FFFF;
            ini.PageNum = 128;
        });
        TSimRig rig;
        rig.chip->Flash()[0x1F000] = 0x42;  // settings in page 124
        {
            TMainForm form(rig.Take(), dir.path().toStdString());
            QVERIFY(form.ChipSetupPanel->CbNurBenutzte->isChecked());
            QCOMPARE(form.ChipSetupPanel->CbNurBenutzte->text(), QString("nur benutzte Blöcke"));
            form.MainPanel->AutoButton->click();
            QVERIFY(WaitIdle(form));
            const std::string status = form.StaBar->Text();
            QVERIFY2(Matches(status, R"(programmiert in \d+ ms, \.\.ende, verifiziert bis )"
                                     R"(\$000008FF in \d+ ms)"),
                     status.c_str());
            QCOMPARE(int(rig.chip->Flash()[0x1F000]), 0x42);
            QCOMPARE(char(rig.chip->Flash()[0x8FF]), "Kolibra"[0x8FF % 7]);
            form.ChipSetupPanel->CbNurBenutzte->setChecked(false);
            form.close();
        }
        QVERIFY(!ReadAll(QString::fromStdString(cfg)).contains("FAST"));
    }

    // "Prüfsumme auf dem Chip": ticked, AUTO verifies by the routine in the chip's RAM; closing
    // saves it as CHIPCRC, which the next start ticks again.
    void autoWithChecksumOnTheChip() {
        QTemporaryDir dir;
        const QString hex = dir.path() + "/fw.hex";
        QVERIFY(MakeHex(hex, {"-generate", "0", "0x2100", "-repeat-string", "Kolibra"}));
        const std::string cfg = (dir.path() + "/default.cfp").toStdString();
        WriteConfig(cfg, hex.toStdString(), [](TIniRec& ini) {
            ini.FlashLen = 0x1FFFF;
            ini.PageNum = 128;
        });
        TSimRig rig;
        {
            TMainForm form(rig.Take(), dir.path().toStdString());
            QCheckBox* box = form.ChipSetupPanel->CbPruefsumme;
            QCOMPARE(box->text(), QString("Prüfsumme auf dem Chip"));
            QVERIFY(!box->isChecked());
            box->click();
            form.MainPanel->AutoButton->click();
            QVERIFY(WaitIdle(form));
            const std::string status = form.StaBar->Text();
            QVERIFY2(Matches(status, R"(programmiert in \d+ ms, \.\.ende, verifiziert bis )"
                                     R"(\$000020FF in \d+ ms)"),
                     status.c_str());
            QCOMPARE(int(rig.chip->LastCodeRun().end), int(TSimCodeEnd::Bootloader));
            form.close();
        }
        QVERIFY(ReadAll(QString::fromStdString(cfg)).contains("CHIPCRC"));
        TSimRig again;
        TMainForm form(again.Take(), dir.path().toStdString());
        QVERIFY(form.ChipSetupPanel->CbPruefsumme->isChecked());
    }

    // "Turbo (Lader im RAM)": ticked, AUTO writes through the loader in the chip's RAM and
    // verifies by its CRC; closing saves it as TURBO, which the next start ticks again. A
    // configuration without it is written without the key.
    void autoWithTurbo() {
        QTemporaryDir dir;
        const QString hex = dir.path() + "/fw.hex";
        QVERIFY(MakeHex(hex, {"-generate", "0", "0x2100", "-repeat-string", "Kolibra"}));
        const std::string cfg = (dir.path() + "/default.cfp").toStdString();
        WriteConfig(cfg, hex.toStdString(), [](TIniRec& ini) {
            ini.FlashLen = 0x1FFFF;
            ini.PageNum = 128;
        });
        {
            TSimRig rig;
            TMainForm form(rig.Take(), dir.path().toStdString());
            form.close();
        }
        QVERIFY(!ReadAll(QString::fromStdString(cfg)).contains("TURBO"));
        TSimRig rig;
        {
            TMainForm form(rig.Take(), dir.path().toStdString());
            QCheckBox* box = form.ChipSetupPanel->CbTurbo;
            QCOMPARE(box->text(), QString("Turbo (Lader im RAM)"));
            QVERIFY(!box->isChecked());
            box->click();
            form.MainPanel->AutoButton->click();
            QVERIFY(WaitIdle(form));
            const std::string status = form.StaBar->Text();
            QVERIFY2(Matches(status, R"(programmiert in \d+ ms, \.\.ende, verifiziert bis )"
                                     R"(\$000020FF in \d+ ms)"),
                     status.c_str());
            QCOMPARE(int(rig.chip->LastCodeRun().end), int(TSimCodeEnd::Bootloader));
            QVERIFY(rig.chip->LastCodeRun().clockAtReset);
            QCOMPARE(char(rig.chip->Flash()[0x20FF]), "Kolibra"[0x20FF % 7]);
            form.close();
        }
        QVERIFY(ReadAll(QString::fromStdString(cfg)).contains("TURBO"));
        TSimRig again;
        TMainForm form(again.Take(), dir.path().toStdString());
        QVERIFY(form.ChipSetupPanel->CbTurbo->isChecked());
    }

    void readOutFieldWithoutNumberTurnsRed() {
        QTemporaryDir dir;
        WriteConfig((dir.path() + "/default.cfp").toStdString(), "");
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        const QString out = dir.path() + "/out.bin";
        form.BinSaveDialog = [&] { return out; };
        form.MainPanel->AusleseBisEdit->setText("bis");
        const std::string before = form.StaBar->Text();
        form.MainPanel->AusleseButton->click();
        QVERIFY(WaitIdle(form));
        QCOMPARE(form.MainPanel->AusleseBisEdit->palette().color(QPalette::Base), QColor(Qt::red));
        QVERIFY(!QFile::exists(out));
        QCOMPARE(form.StaBar->Text(), before);
        QTest::mouseClick(form.MainPanel->AusleseBisEdit, Qt::LeftButton);
        QVERIFY(form.MainPanel->AusleseBisEdit->palette().color(QPalette::Base) != QColor(Qt::red));
    }

    void terminalShowsApplicationOutput() {
        QTemporaryDir dir;
        WriteConfig((dir.path() + "/default.cfp").toStdString(), "");
        TSimConfig cfg;
        cfg.appBanner = "AB\tC\r\n\tx\b\byz";
        TSimRig rig(cfg);
        TMainForm form(rig.Take(), dir.path().toStdString());
        QVERIFY(form.ComPort.GetOpened());
        form.TerminalButton->click();
        QCOMPARE(form.ComPort.Baud(), 9600);
        QCOMPARE(form.ComPort.Parity(), 0);
        rig.clock.AdvanceUs(200000);
        form.TerminalBox->OnLiBoTimer();
        QStringList lines;
        for (int i = 0; i < form.TerminalBox->LaberBox->count(); ++i)
            lines << form.TerminalBox->LaberBox->item(i)->text();
        // Backspace removes the x and one blank of the TAB's padding.
        QCOMPARE(lines, (QStringList{"Terminal 9600 baud", "AB      C", "       yz"}));
        // Ctrl+A selects all and sends nothing; Ctrl+Insert copies with CR LF before each line.
        const int writes = rig.backend->WriteCalls();
        QTest::keyClick(form.TerminalBox->LaberBox, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(rig.backend->WriteCalls(), writes);
        QCOMPARE(form.TerminalBox->LaberBox->selectedItems().size(), 3);
        QTest::keyClick(form.TerminalBox->LaberBox, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("\r\nTerminal 9600 baud\r\nAB      C\r\n       yz"));
        // Enter sends CR LF and unselects.
        rig.chip->ClearLog();
        QTest::keyClick(form.TerminalBox->LaberBox, Qt::Key_Return);
        rig.clock.AdvanceUs(10000);
        const auto sent = rig.chip->HostBytes();
        QCOMPARE(sent, (std::vector<uint8_t>{13, 10}));
        QCOMPARE(form.TerminalBox->LaberBox->selectedItems().size(), 0);
    }

    // AUTO stops at the first step that fails and shows that step's text; the chip is
    // restarted only once the verification has run.
    void autoStops_data() {
        QTest::addColumn<QString>("hexKind");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<bool>("erased");
        enum { None, NoSync, SilentAfterGet, FlipBit };
        QTest::newRow("failed load") << "bad" << int(None) << "" << false << false;
        QTest::newRow("no connection")
            << "good" << int(NoSync) << "keine Verbindung zum Chip" << false << false;
        QTest::newRow("failed erase") << "good" << int(SilentAfterGet)
                                      << " Timeout bei EraseMemory-Kommando " << false << false;
        QTest::newRow("nothing to program")
            << "empty" << int(None) << "nichts zu programmieren" << false << false;
        QTest::newRow("verify difference")
            << "good" << int(FlipBit)
            << R"(programmiert in \d+ ms, Fehler bei 00000105 ist: 6D soll: 6C in \d+ ms)" << true
            << true;
    }
    void autoStops() {
        QFETCH(QString, hexKind);
        QFETCH(int, fault);
        QFETCH(QString, status);
        QFETCH(bool, restarted);
        QFETCH(bool, erased);
        TSimConfig cfg;
        if (fault == 1) cfg.faults.noSyncAnswer = true;
        if (fault == 2) cfg.faults.silentAfterCommands = 1;
        if (fault == 3) cfg.faults.flipBitOnReadAt = 0x08000105;
        TWindow w(cfg, "fw.hex", [](TIniRec& r) { r.Appstart = 1; });
        const QString hex = w.Path("fw.hex");
        if (hexKind == "good")
            QVERIFY(MakeHex(hex, {"-generate", "0", "0x900", "-repeat-string", "Kolibra"}));
        else if (hexKind == "empty")
            QVERIFY(MakeHex(hex, {"-generate", "0", "0x100", "-constant", "0xFF"}));
        else
            std::ofstream(hex.toStdString()) << ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n";
        std::string expected = status.toStdString();
        if (hexKind == "bad") {  // the loader's own text, shown unchanged
            QVERIFY(!LoadImageFile(hex.toStdString(), expected));
            QVERIFY(!expected.empty());
            expected = QRegularExpression::escape(QString::fromStdString(expected)).toStdString();
        }
        auto& flash = w.Chip().Flash();
        for (int i = 0; i < 0x1000; ++i) flash[size_t(i)] = 0x11;
        beeper.beeps.clear();
        w.form->MainPanel->AutoButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY2(Matches(w.Status(), expected.c_str()), w.Status().c_str());
        QCOMPARE(w.Chip().State() == TSimState::Application, restarted);
        QCOMPARE(int(flash[0xC00]), erased ? 0xFF : 0x11);
        QVERIFY(w.form->StaBar->Bar()->isHidden());
        if (fault == 3) QCOMPARE(beeper.beeps, (std::vector<uint32_t>{MB_OK, MB_ICONWARNING}));
    }

    // "ab Adresse": enabled for a binary file only; a bad address stops the button with the
    // reason and a red field; a good one places the file there, and the configuration keeps it.
    void binaryImageAtAnAddress() {
        TWindow w(TSimConfig{}, "app.bin");
        std::string app(0x200, '\0');
        for (size_t i = 0; i < app.size(); ++i) app[i] = static_cast<char>(i * 3 + 1);
        std::ofstream(w.Path("app.bin").toStdString(), std::ios::binary) << app;
        auto& flash = w.Chip().Flash();
        for (size_t i = 0; i < 0x1000; ++i) flash[i] = 0x42;
        TProgPage* page = w.form->MainPanel;
        QVERIFY(page->BinAdresseEdit->isEnabled());
        page->BinAdresseEdit->setText("08001002");
        page->ProgStartButton->click();
        QCOMPARE(w.Status(), std::string("ab Adresse: muss durch 4 teilbar sein"));
        QCOMPARE(page->BinAdresseEdit->palette().color(QPalette::Base), QColor(Qt::red));
        QCOMPARE(int(flash[0x1000]), 0xFF);
        page->BinAdresseEdit->setText("07FF0000");
        page->ProgStartButton->click();
        QCOMPARE(w.Status(), std::string("ab Adresse: liegt vor dem Flash-Anfang $08000000"));
        page->BinAdresseEdit->setText("+1000");
        QVERIFY(page->BinAdresseEdit->palette().color(QPalette::Base) != QColor(Qt::red));
        page->ProgStartButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY2(w.Status().rfind("..ende, programmiert bis 000011FF", 0) == 0, w.Status().c_str());
        QCOMPARE(int(flash[0xFFF]), 0x42);
        QCOMPARE(std::string(flash.begin() + 0x1000, flash.begin() + 0x1200), app);
        w.form->MainPanel->VerifyButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY2(w.Status().rfind("..ende, verifiziert bis $000011FF", 0) == 0, w.Status().c_str());
        QCOMPARE(Ini.BinAdresse, 0x08001000u);
        page->HexDateiEdit->setText(w.Path("fw.hex"));
        QVERIFY(!page->BinAdresseEdit->isEnabled());
    }

    // The bar stands beside the text during programming and verification, never changes
    // the text, and is gone afterwards.
    void progressBarDuringOperations() {
        TWindow w(TSimConfig{}, "fw.hex");
        QVERIFY(MakeHex(w.Path("fw.hex"), {"-generate", "0", "0x1000", "-constant", "0x5A"}));
        std::vector<std::string> seen;
        bool hiddenOnce = false;
        connect(w.form->StaBar, &TStaBar::Progressed, this, [&](uint32_t done, uint32_t total) {
            hiddenOnce |= w.form->StaBar->Bar()->isHidden();
            QCOMPARE(w.form->StaBar->Bar()->value(), int(done));
            QCOMPARE(w.form->StaBar->Bar()->maximum(), int(total));
            const std::string t = w.Status();
            seen.push_back(t.substr(0, t.find(' ')));
        });
        w.form->MainPanel->ProgStartButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY2(w.Status().rfind("..ende, programmiert bis 00000FFF", 0) == 0, w.Status().c_str());
        w.form->MainPanel->VerifyButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY2(w.Status().rfind("..ende, verifiziert bis $00000FFF", 0) == 0, w.Status().c_str());
        QVERIFY(!hiddenOnce);
        // A long text is cut at the window's edge rather than widening the window.
        w.form->StaBar->SetText(std::string(400, 'x'));
        w.form->show();
        QCoreApplication::processEvents();
        QVERIFY(w.form->minimumSizeHint().width() <= w.form->minimumWidth());
        QCOMPARE(seen.size(), size_t(32));
        QCOMPARE(seen.front(), "programmiere");
        QCOMPARE(seen.back(), "vergleiche");
        QVERIFY(w.form->StaBar->Bar()->isHidden());
    }

    // The read-out file: N + 1 bytes after success; a failed read leaves the chosen file as
    // it was and keeps the bytes read (the whole range, 0xFF after them) as NAME.partial,
    // which the status names; the end field as typed decides N.
    void readOut_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("readBytes");  // bytes taken from the chip, 0xFF after them
        enum { None, NoSync, SilentAfter4, ShortRead };
        const char* done = R"(gelesen bis \$%1, fertig nach \d+ ms\.)";
        QTest::newRow("as filled")
            << "bis 0000FFFF" << int(None) << 0x10000 << QString(done).arg("0000FFFF") << 0x10000;
        QTest::newRow("without bis")
            << "7fff" << int(None) << 0x8000 << QString(done).arg("00007FFF") << 0x8000;
        QTest::newRow("zero falls back")
            << "bis 0" << int(None) << 0x1001 << QString(done).arg("00001000") << 0x1001;
        QTest::newRow("too far falls back")
            << "bis 200000" << int(None) << 0x1001 << QString(done).arg("00001000") << 0x1001;
        QTest::newRow("ab counts as digits")
            << "ab 1000" << int(None) << 0x1001 << QString(done).arg("00001000") << 0x1001;
        QTest::newRow("not in a block's end")
            << "bis 12C" << int(None) << 0x12D << QString(done).arg("0000012C") << 0x12D;
        QTest::newRow("no connection")
            << "bis 0000FFFF" << int(NoSync) << 0 << "keine Verbindung\\." << 0;
        QTest::newRow("read fails at 0x400")
            << "bis 0000FFFF" << int(SilentAfter4) << 0x10000
            << "00000400 .+, bisher Gelesenes in .+/out\\.bin\\.partial" << 0x400;
        // Nothing of the failed block counts: nothing was read, nothing is kept.
        QTest::newRow("short block")
            << "bis 0000FFFF" << int(ShortRead) << 0 << "00000000 Timeout, gelesen: 16 Bytes" << 0;
    }
    void readOut() {
        QFETCH(QString, field);
        QFETCH(int, fault);
        QFETCH(int, size);
        QFETCH(QString, status);
        QFETCH(int, readBytes);
        TSimConfig cfg;
        if (fault == 1) cfg.faults.noSyncAnswer = true;
        if (fault == 2) cfg.faults.silentAfterCommands = 4;
        if (fault == 3) cfg.faults.shortRead = 16;
        TWindow w(cfg, "", [](TIniRec& r) {
            r.Appstart = 1;
            r.FlashLen = 0x1000;
        });
        auto& flash = w.Chip().Flash();
        for (size_t i = 0; i < flash.size(); ++i) flash[i] = uint8_t(i * 7 + 3);
        const QString out = w.Path("out.bin");
        std::ofstream(out.toStdString()) << "old contents of the file";
        w.form->BinSaveDialog = [&] { return out; };
        w.form->MainPanel->AusleseBisEdit->setText(field);
        w.form->MainPanel->AusleseButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY2(Matches(w.Status(), qPrintable(status)), w.Status().c_str());
        QByteArray data;
        const QString partial = out + ".partial";
        if (fault == 0) {
            data = ReadAll(out);
            QVERIFY(!QFile::exists(partial));
        } else {
            QCOMPARE(ReadAll(out), QByteArray("old contents of the file"));
            QCOMPARE(QFile::exists(partial), size > 0);
            if (size > 0) data = ReadAll(partial);
        }
        QCOMPARE(data.size(), size);
        // Bytes past the chip's answer are 0xFF (ignoring what a short block delivered).
        const int from = fault == 3 ? 16 : readBytes;
        for (int i = 0; i < readBytes; ++i) QCOMPARE(uint8_t(data[i]), flash[size_t(i)]);
        for (int i = from; i < size; ++i) QCOMPARE(uint8_t(data[i]), uint8_t(0xFF));
        QCOMPARE(w.Chip().State() == TSimState::Application, fault == 0);
        QVERIFY(w.form->StaBar->Bar()->isHidden());
        QVERIFY(w.form->MainPanel->AusleseBisEdit->palette().color(QPalette::Base) !=
                QColor(Qt::red));
    }

    // An end field without a number: red, no file, no chip traffic, status unchanged; a
    // click into the field restores its colour.
    void readOutFieldWithoutNumber_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("bis alone") << "bis";
        QTest::newRow("empty") << "";
        QTest::newRow("no hex digit") << "bis xyz!";
        QTest::newRow("beyond 64 bits") << "bis 1 0000 0000 0000 0000";
    }
    void readOutFieldWithoutNumber() {
        QFETCH(QString, field);
        TWindow w(TSimConfig{}, "");
        const QString out = w.Path("out.bin");
        w.form->BinSaveDialog = [&] { return out; };
        w.form->MainPanel->AusleseBisEdit->setText(field);
        const std::string before = w.Status();
        w.Chip().ClearLog();
        w.form->MainPanel->AusleseButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(w.form->MainPanel->AusleseBisEdit->palette().color(QPalette::Base),
                 QColor(Qt::red));
        QVERIFY(!QFile::exists(out));
        QCOMPARE(w.Status(), before);
        QVERIFY(w.Chip().HostBytes().empty());
        QTest::mouseClick(w.form->MainPanel->AusleseBisEdit, Qt::LeftButton);
        QCOMPARE(w.form->MainPanel->AusleseBisEdit->palette().color(QPalette::Base),
                 QApplication::palette().color(QPalette::Base));
    }

    // The save dialog as the user meets it: its filters and default extension, and the
    // question before an existing file is overwritten.
    void saveDialogAsksBeforeOverwriting() {
        TWindow w(TSimConfig{}, "");
        const QString out = w.Path("chip.bin");
        std::ofstream(out.toStdString()) << "keep";
        w.form->MainPanel->AusleseBisEdit->setText("bis FF");
        QStringList filters;
        QString suffix, question;
        int step = 0;
        // Each modal window in turn: the file dialog, then the overwrite question.
        std::function<void()> answer = [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dlg = qobject_cast<QFileDialog*>(modal); dlg && step == 0) {
                step = 1;
                filters = dlg->nameFilters();
                suffix = dlg->defaultSuffix();
                QCOMPARE(dlg->acceptMode(), QFileDialog::AcceptSave);
                QVERIFY(!dlg->testOption(QFileDialog::DontConfirmOverwrite));
                dlg->selectFile(w.Path("chip"));  // the default extension makes chip.bin
                QTimer::singleShot(0, answer);
                QMetaObject::invokeMethod(dlg, "accept");
            } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && step == 1) {
                step = 2;
                question = box->text();
                box->button(QMessageBox::Yes)->click();
            } else if (step < 2) {
                QTimer::singleShot(10, answer);
            }
        };
        QTimer::singleShot(0, answer);
        w.form->MainPanel->AusleseButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(step, 2);
        QCOMPARE(filters, (QStringList{"Binärdatei (*.bin)", "alle Dateien (*.*)"}));
        QCOMPARE(suffix, QString("bin"));
        QVERIFY2(question.contains("chip.bin"), qPrintable(question));
        QCOMPARE(ReadAll(out).size(), 0x100);
    }

    // A chip whose flash-size register disagrees with its catalog entry: the chip line and the
    // chip list show the one size used (the chip's) and say so; a later change of the port
    // keeps it, and only a pick of the entry takes the catalog's size.
    void identifiedSizeShownOnce() {
        const std::string catalog =
            "FirstF1;      0410; 0800 0000;  400; 0803 FFFF; 1FFF F800; 256; P\n";
        TWindow w(TSimConfig{}, "", {}, catalog);
        w.form->ChipSetupPanel->TestChipButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(Ini.FlashLen, 0x20000u);
        QCOMPARE(Ini.PageNum, 128);
        QCOMPARE(w.form->ChipAnzeige->text(),
                 QString("FirstF1,  128 Pages, 128 K Flash laut Chip (Katalog: 256 K)"));
        QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->currentText(),
                 QString("FirstF1 (128 K Flash ab $08000000) 128 P, Größe laut Chip"));
        w.form->resize(w.form->minimumSize() + QSize(0, 100));
        w.form->ChipSetupButton->click();
        SaveShot(*w.form, "chip-setup-identified");
        QLineEdit* baud = w.form->PortSetupPanel->BaudrateBox->lineEdit();
        baud->clear();
        QTest::keyClicks(baud, "57600");
        QCOMPARE(Ini.BaudNum, 57600);
        QCOMPARE(Ini.FlashLen, 0x20000u);
        QVERIFY(w.form->ChipAnzeige->text().contains("laut Chip"));
        w.form->ChipSetupPanel->ChipTypCombo->setCurrentIndex(0);
        emit w.form->ChipSetupPanel->ChipTypCombo->activated(0);
        QCOMPARE(Ini.FlashLen, 0x40000u);
        QCOMPARE(w.form->ChipAnzeige->text(), QString("FirstF1,  256 Pages"));
        QCOMPARE(w.form->MainPanel->AusleseBisEdit->text(), QString("bis 0003FFFF"));
    }

    // A long erase: the second panel counts the seconds the chip is busy while the first
    // keeps the erase's own text; afterwards the second panel is gone.
    void busySecondsDuringErase() {
        TSimConfig cfg;
        cfg.massEraseUs = 4500000;
        TWindow w(cfg, "", [](TIniRec& r) { r.Entsperr = 0; });  // "nur löschen (Bulk)"
        QStringList busy, first;
        connect(w.form->StaBar, &TStaBar::Panel2Shown, this, [&](const QString& t) { busy << t; });
        connect(w.form->StaBar, &TStaBar::TextShown, this, [&](const QString& t) { first << t; });
        w.form->MainPanel->EraseAllButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(busy, (QStringList{"Chip beschäftigt seit 1 s", "Chip beschäftigt seit 2 s",
                                    "Chip beschäftigt seit 3 s", "Chip beschäftigt seit 4 s", ""}));
        QVERIFY(w.form->StaBar->Panel2()->isHidden());
        QVERIFY2(Matches(w.Status(), R"(OK, Chip ist gelöscht, .*)"), w.Status().c_str());
        for (const QString& t : first) QVERIFY2(!t.contains("beschäftigt"), qPrintable(t));
    }

    // The terminal polls only while its page is shown and its port is open: an idle window
    // with the terminal hidden (or its port closed) makes no timer wake-ups of its own.
    void terminalPollsOnlyWhenShownAndOpen() {
        TWindow w(TSimConfig{}, "fw.hex");  // a configured image: the port opens at start
        QVERIFY(w.form->ComPort.GetOpened());
        w.form->show();
        QTest::qWait(100);  // the list views' layout after the start
        // Timer events that reach the window or anything in it, but for the text cursor's
        // blink in the focused field (the toolkit's, while the window is active).
        int wakeups = 0;
        struct TCounter : QObject {
            QObject* root;
            int& n;
            TCounter(QObject* r, int& n) : root(r), n(n) {}
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Timer && !o->inherits("QWidgetLineControl"))
                    for (QObject* p = o; p; p = p->parent())
                        if (p == root) {
                            ++n;
                            break;
                        }
                return false;
            }
        } counter(w.form.get(), wakeups);
        qApp->installEventFilter(&counter);
        QTest::qWait(5000);
        QCOMPARE(wakeups, 0);
        QCOMPARE(w.form->TerminalBox->Ticks(), 0);
        QVERIFY(!w.form->TerminalBox->Polling());
        // Shown on an open port: it polls.
        w.form->TerminalButton->click();
        QVERIFY(w.form->TerminalBox->Polling());
        QTRY_VERIFY(w.form->TerminalBox->Ticks() > 10);
        QVERIFY(wakeups > 10);
        // Shown on a closed port: nothing to read, no polling.
        w.form->PortSetupButton->click();
        w.form->PortSetupPanel->PortComboBox->setEditText("COM 0");
        w.form->PortSetupPanel->ComAktuButton->click();
        QVERIFY(!w.form->ComPort.GetOpened());
        w.form->TerminalButton->click();
        QVERIFY(!w.form->TerminalBox->Polling());
        QCOMPARE(Lines(w.form->TerminalBox->LaberBox), (QStringList{"Terminal 9600 baud", ""}));
        const int ticks = w.form->TerminalBox->Ticks();
        QTest::qWait(200);  // the lists' layout after the change
        wakeups = 0;
        QTest::qWait(1000);
        QCOMPARE(w.form->TerminalBox->Ticks(), ticks);
        QCOMPARE(wakeups, 0);
        qApp->removeEventFilter(&counter);
        // A new rate there: the list still gets the focus back, without ticks.
        w.form->TerminalBox->LaberBaudCombo->setCurrentIndex(8);
        emit w.form->TerminalBox->LaberBaudCombo->activated(8);
        QCOMPARE(w.form->TerminalBox->LaberDelayTicks(), 100);
        QTRY_COMPARE(w.form->TerminalBox->LaberDelayTicks(), 0);
        QCOMPARE(w.form->TerminalBox->Ticks(), ticks);
    }

    // "Teste Verbindung + Chip" with the chip's product ID in the catalog (twice: the entry of
    // the size the chip reports wins) and with an ID the catalog does not know.
    void identification() {
        const std::string catalog =
            "STM32F4xx;    0413; 0800 0000; 4000; 080F FFFF; 1FFF C000; 12; S\n"
            "FirstF1;      0410; 0800 0000;  400; 0803 FFFF; 1FFF F800; 256; P\n"
            "SecondF1;     0410; 0800 0000;  400; 0801 FFFF; 1FFF F800; 128; P\n";
        const QStringList lines = {
            "Bootlader Version 2.2",    "00 Get Commands",        "01 Get Laderversion",
            "02 Get Chip ID",           "11 Read Memory",         "21 Go Command",
            "31 Write Memory",          "43 Simple Erase Memory", "63 Write Protect",
            "73 Disable Write Protect", "82 Enable Read Protect", "92 Disable Read Protect",
            "Opts:22 00 00 ",           "Chip ID: 0410",          "Flashgröße: 128 K"};
        const std::string raw = "Len 11: 22 00 01 02 11 21 31 43 63 73 82 92  ack 22 00 00 ";
        {
            TWindow w(TSimConfig{}, "", {}, catalog);
            QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->count(), 3);
            const int runs = w.form->HWChangedRuns();
            const QString bis = w.form->MainPanel->AusleseBisEdit->text();
            w.form->ChipSetupPanel->TestChipButton->click();
            QVERIFY(WaitIdle(*w.form));
            QCOMPARE(Lines(w.form->ChipSetupPanel->LiBox), lines);
            QCOMPARE(w.Status(), raw);
            QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->currentIndex(), 2);
            QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->currentText(),
                     w.form->ChipSetupPanel->ChipTypCombo->itemText(2));
            QCOMPARE(w.form->HWChangedRuns(), runs);
            QCOMPARE(Ini.ChipName, "SecondF1");
            QCOMPARE(Ini.Flash, 0x08000000u);
            QCOMPARE(Ini.FlashLen, 0x20000u);
            QCOMPARE(Ini.PageNum, 128);
            QCOMPARE(Ini.PageTyp, 'P');
            QCOMPARE(w.form->ChipAnzeige->text(), QString("SecondF1,  128 Pages"));
            QCOMPARE(beeper.beeps, (std::vector<uint32_t>{MB_OK}));
            QCOMPARE(w.form->MainPanel->AusleseBisEdit->text(), bis);
            QVERIFY(w.Chip().State() != TSimState::Application);
        }
        beeper.beeps.clear();
        {
            TSimConfig cfg;
            cfg.pid = 0x0999;
            cfg.option1 = 0xA5;
            TWindow w(cfg, "", {}, catalog);
            const std::string chipName = Ini.ChipName;
            const uint32_t flashLen = Ini.FlashLen;
            w.form->ChipSetupPanel->TestChipButton->click();
            QVERIFY(WaitIdle(*w.form));
            QStringList expected = lines;
            expected[12] = "Opts:22 A5 00 ";
            expected[13] = "Chip ID: 0999";
            expected.removeLast();  // no flash-size register known for this product ID
            QCOMPARE(Lines(w.form->ChipSetupPanel->LiBox), expected);
            QCOMPARE(w.Status(), "Len 11: 22 00 01 02 11 21 31 43 63 73 82 92  ack 22 A5 00 ");
            QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->currentText(), QString("suche.."));
            QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->currentIndex(), -1);
            QCOMPARE(Ini.ChipName, chipName);
            QCOMPARE(Ini.FlashLen, flashLen);
            QVERIFY(beeper.beeps.empty());
        }
        {
            TSimConfig cfg;
            cfg.faults.noSyncAnswer = true;
            TWindow w(cfg, "", {}, catalog);
            w.form->ChipSetupPanel->TestChipButton->click();
            QVERIFY(WaitIdle(*w.form));
            QVERIFY(w.form->ChipSetupPanel->LiBox->count() == 0);
            QCOMPARE(w.Status(), "Bootlader reagiert nicht " + LastMsg);
            QVERIFY(!LastMsg.empty());
            QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->currentText(), QString("suche.."));
            QVERIFY(beeper.beeps.empty());
        }
    }

    // Terminal lines: TAB padding to the next multiple of eight, backspace never joins
    // lines, LF and other control bytes are ignored, Latin-1 above 0x7F.
    void terminalLineRules() {
        TSimConfig cfg;
        cfg.appBanner = std::string("\t|\r\n1234567\t|\r\n12345678\t|\r\n") +
                        "\b\bx\r\n\x01\x07\x0b\x0c\x1b\n\xe4\xff" + "\r\n";
        TWindow w(cfg, "");
        w.form->TerminalButton->click();
        w.rig->clock.AdvanceUs(300000);
        w.form->TerminalBox->OnLiBoTimer();
        QCOMPARE(Lines(w.form->TerminalBox->LaberBox),
                 (QStringList{"Terminal 9600 baud", "        |", "1234567 |", "12345678        |",
                              "x", QString::fromLatin1("\xe4\xff"), ""}));
        QCOMPARE(w.form->TerminalBox->LaberBox->currentRow(), 6);
    }

    // 250 line ends in one tick: the list grows past 200 lines in that tick and is cut to
    // 200 at the start of the next. A hidden page reads nothing and counts nothing down.
    void terminalLineCapAndHiddenPage() {
        TSimConfig cfg;
        cfg.appBanner = std::string(250, '\r') + "tail";
        TWindow w(cfg, "");
        w.form->TerminalButton->click();
        w.rig->clock.AdvanceUs(400000);
        w.form->TerminalBox->OnLiBoTimer();
        QCOMPARE(w.form->TerminalBox->LaberBox->count(), 252);
        QCOMPARE(w.form->TerminalBox->LaberBox->item(251)->text(), QString("tail"));
        w.form->TerminalBox->OnLiBoTimer();
        QCOMPARE(w.form->TerminalBox->LaberBox->count(), 200);
        QCOMPARE(w.form->TerminalBox->LaberBox->item(199)->text(), QString("tail"));

        // Leave the page with a rate change pending and bytes on their way.
        w.form->TerminalBox->LaberBaudCombo->setCurrentIndex(3);
        emit w.form->TerminalBox->LaberBaudCombo->activated(3);
        QCOMPARE(w.form->TerminalBox->LaberDelayTicks(), 100);
        w.form->ProgButton->click();
        w.Chip().ResetIntoBootloader(w.rig->clock.NowUs());
        w.rig->backend->Write(reinterpret_cast<const uint8_t*>("\x7f"), 1);
        w.rig->clock.AdvanceUs(50000);
        const int pending = w.form->ComPort.GetInCount();
        QVERIFY(pending > 0);
        for (int i = 0; i < 150; ++i) w.form->TerminalBox->OnLiBoTimer();
        QCOMPARE(w.form->ComPort.GetInCount(), pending);
        QCOMPARE(w.form->TerminalBox->LaberBox->count(),
                 0);  // emptied by the rate change, no header yet
        QCOMPARE(w.form->TerminalBox->LaberDelayTicks(), 100);
    }

    // A new terminal rate: port, Ini, a new header, the chip restarted, the focus back on
    // the list 100 ticks later; typing a rate digit by digit switches on every digit.
    void terminalBaudRate() {
        TWindow w(TSimConfig{}, "");
        w.form->show();
        w.form->TerminalButton->click();
        w.form->TerminalBox->OnLiBoTimer();
        w.Chip().ResetIntoBootloader(w.rig->clock.NowUs());
        w.form->TerminalBox->LaberBaudCombo->setCurrentIndex(8);
        emit w.form->TerminalBox->LaberBaudCombo->activated(8);
        QCOMPARE(w.form->ComPort.Baud(), 57600);
        QCOMPARE(w.form->ComPort.Parity(), 0);
        QCOMPARE(Ini.LaberBaud, 57600);
        QCOMPARE(w.form->TerminalBox->LaberBox->count(), 0);
        QCOMPARE(w.Chip().State(), TSimState::Application);
        w.form->TerminalBox->LaberBaudCombo->setFocus();
        for (int i = 0; i < 99; ++i) w.form->TerminalBox->OnLiBoTimer();
        QCOMPARE(w.form->TerminalBox->LaberBox->item(0)->text(), QString("Terminal 57600 baud"));
        QVERIFY(w.form->focusWidget() != w.form->TerminalBox->LaberBox);
        w.form->TerminalBox->OnLiBoTimer();
        QCOMPARE(w.form->focusWidget(), w.form->TerminalBox->LaberBox);
        QCOMPARE(w.form->TerminalBox->LaberDelayTicks(), 0);

        QLineEdit* edit = w.form->TerminalBox->LaberBaudCombo->lineEdit();
        edit->clear();
        std::vector<int> rates;
        for (QChar c : QString("192")) {
            QTest::keyClick(edit, c.toLatin1());
            rates.push_back(w.form->ComPort.Baud());
        }
        QCOMPARE(rates, (std::vector<int>{1, 19, 192}));
        QCOMPARE(Ini.LaberBaud, 192);
    }

    // Keys on the list: Ctrl+Insert copies the selected lines with CR LF before each,
    // nothing selected copies an empty text; letters and control characters are sent.
    void terminalKeys() {
        TSimConfig cfg;
        cfg.appBanner = "x\r\nw\r\ny\r\n";
        TWindow w(cfg, "");
        w.form->TerminalButton->click();
        w.rig->clock.AdvanceUs(200000);
        w.form->TerminalBox->OnLiBoTimer();
        QCOMPARE(Lines(w.form->TerminalBox->LaberBox),
                 (QStringList{"Terminal 9600 baud", "x", "w", "y", ""}));
        w.form->TerminalBox->LaberBox->clearSelection();
        QApplication::clipboard()->setText("before");
        QTest::keyClick(w.form->TerminalBox->LaberBox, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString());
        w.form->TerminalBox->LaberBox->item(1)->setSelected(true);
        w.form->TerminalBox->LaberBox->item(3)->setSelected(true);
        QTest::keyClick(w.form->TerminalBox->LaberBox, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("\r\nx\r\ny"));

        w.Chip().ClearLog();
        QTest::keyClick(w.form->TerminalBox->LaberBox, Qt::Key_A);
        QTest::keyClick(w.form->TerminalBox->LaberBox, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(w.form->TerminalBox->LaberBox, Qt::Key_Backspace);
        QTest::keyClick(w.form->TerminalBox->LaberBox, Qt::Key_Escape);
        w.rig->clock.AdvanceUs(20000);
        QCOMPARE(w.Chip().HostBytes(), (std::vector<uint8_t>{97, 3, 8, 27}));
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("\r\nx\r\ny"));  // Ctrl+C copies nothing
    }

    // The whole way through a real pseudo-terminal: kolibra-sim, the window on its COM
    // number, AUTO, and the sim's flash dump equal to the image.
    void autoThroughPseudoTerminal() {
        QTemporaryDir dir;
        const QString hex = dir.path() + "/fw.hex", bin = dir.path() + "/fw.bin",
                      dump = dir.path() + "/dump.bin";
        QVERIFY(MakeHex(hex, {"-generate", "0", "0x2345", "-repeat-string", "pty image"}));
        QProcess srec;
        srec.start("srec_cat", {hex, "-intel", "-o", bin, "-binary"});
        QVERIFY(srec.waitForFinished(10000) && srec.exitCode() == 0);
        TSimProcess sim;
        QVERIFY(sim.Start({"--no-pacing", "--dump", dump.toStdString()}));
        WriteConfig((dir.path() + "/default.cfp").toStdString(), hex.toStdString(),
                    [&](TIniRec& r) {
                        r.ComNum = sim.ComNumber();
                        r.ResetNum = 0;  // a pseudo-terminal has no lines
                        r.BootNum = 0;
                    });
        TRealClock clock;
        InstallClock(&clock);
        {
            TMainForm form(nullptr, dir.path().toStdString());
            QCOMPARE(form.StaBar->Text(),
                     "COM " + std::to_string(sim.ComNumber()) + " (115200 Bd) offen");
            QCOMPARE(form.PortSetupPanel->ChipresetRadio->ItemIndex(), 0);
            QCOMPARE(form.PortSetupPanel->BootmodeRadio->ItemIndex(), 0);
            form.MainPanel->AutoButton->click();
            QVERIFY(WaitIdle(form));
            const std::string status = form.StaBar->Text();
            QVERIFY2(Matches(status, R"(programmiert in \d+ ms, \.\.ende, verifiziert bis )"
                                     R"(\$00002347 in \d+ ms)"),
                     status.c_str());
        }
        InstallClock(nullptr);
        QCOMPARE(sim.Stop(), 0);
        const QByteArray image = ReadAll(bin), flash = ReadAll(dump);
        QCOMPARE(image.size(), 0x2345);
        QVERIFY(flash.size() > image.size());
        QCOMPARE(flash.left(image.size()), image);
        QCOMPARE(flash.mid(image.size()), QByteArray(flash.size() - image.size(), '\xff'));
    }

    // The two "..." buttons: a configuration file and an image file chosen in the dialogs.
    void fileButtons() {
        TWindow w(TSimConfig{}, "fw.hex");
        QVERIFY(MakeHex(w.Path("fw.hex"), {"-generate", "0", "0x40", "-constant", "0x01"}));
        const QString same = w.Path("same.cfp"), other = w.Path("other.cfp");
        WriteConfig(same.toStdString(), w.Path("fw.hex").toStdString());
        WriteConfig(other.toStdString(), w.Path("other.s19").toStdString(),
                    [](TIniRec& r) { r.BaudNum = 9600; });
        Ini.Hexfilename = w.Path("fw.hex").toStdString();  // WriteConfig reset the globals

        // The controls show the loaded settings first, then HWChanged runs once and keeps
        // them: the file's baud rate and lines reach the port and are saved at exit.
        int runs = w.form->HWChangedRuns();
        QString chosen = same;
        w.form->KonfigOpenDialog = [&] { return chosen; };
        w.form->MainPanel->KonfigLadeButton->click();
        QCOMPARE(w.Status(), same.toStdString() + " geladen");
        QCOMPARE(w.form->HWChangedRuns(), runs + 1);
        QCOMPARE(Ini.Inifilename, same.toStdString());
        QCOMPARE(w.form->MainPanel->KonfigDateiEdit->text(), same);
        chosen = other;
        w.form->MainPanel->KonfigLadeButton->click();
        QCOMPARE(w.Status(), other.toStdString() + " geladen");
        QCOMPARE(w.form->HWChangedRuns(), runs + 2);
        QCOMPARE(w.form->MainPanel->HexDateiEdit->text(), w.Path("other.s19"));
        QCOMPARE(Ini.BaudNum, 9600);
        QCOMPARE(w.form->PortSetupPanel->BaudrateBox->currentText(), QString("9600 Baud"));
        QCOMPARE(w.form->ComPort.Baud(), 9600);
        QCOMPARE(Ini.Hexfilename, w.Path("other.s19").toStdString());
        // A cancelled dialog changes nothing.
        chosen.clear();
        w.form->MainPanel->KonfigLadeButton->click();
        QCOMPARE(w.Status(), other.toStdString() + " geladen");

        QString hex;
        w.form->HexOpenDialog = [&] { return hex; };
        hex = w.Path("missing.hex");
        runs = w.form->HWChangedRuns();
        w.form->MainPanel->HexLadeButton->click();
        QCOMPARE(w.Status(), hex.toStdString() + " gibt es nicht!");
        QCOMPARE(w.form->HWChangedRuns(), runs + 1);
        QCOMPARE(Ini.Hexfilename, hex.toStdString());
        hex = w.Path("fw.hex");
        w.form->MainPanel->HexLadeButton->click();
        QCOMPARE(w.Status(), hex.toStdString() + " geladen");
        QCOMPARE(int(ImageBuf[0x3F]), 0x01);
        QCOMPARE(int(ImageBuf[0x40]), 0xFF);
        hex = w.Path("notes.txt");
        std::ofstream(hex.toStdString()) << "text";
        w.form->MainPanel->HexLadeButton->click();
        QCOMPARE(w.Status(), "...falsche Datei-Endung");
    }

    // The open dialogs' filters and default extensions; cancelling them changes nothing.
    void openDialogs_data() {
        QTest::addColumn<bool>("konfig");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("configuration")
            << true << QStringList{"Kolibra Konfiguration (*.cfp)", "alle Dateien (*.*)"} << "cfp";
        QTest::newRow("image")
            << false
            << QStringList{"Intel Hexfile (*.hex *.ihex *.ihx)",
                           "Motorola Hexfile (*.s19 *.s28 *.s37 *.srec *.mot *.s)",
                           "Binärfile (*.bin)", "ELF-Datei (*.elf *.axf)", "alle Dateien (*.*)"}
            << "hex";
    }
    void openDialogs() {
        QFETCH(bool, konfig);
        QFETCH(QStringList, filters);
        QFETCH(QString, suffix);
        TWindow w(TSimConfig{}, "fw.hex");
        const std::string status = w.Status();
        const QString konfigText = w.form->MainPanel->KonfigDateiEdit->text();
        QStringList seenFilters;
        QString seenSuffix, seenDir;
        bool seen = false;
        std::function<void()> answer = [&] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dlg) return QTimer::singleShot(10, answer);
            seen = true;
            seenFilters = dlg->nameFilters();
            seenSuffix = dlg->defaultSuffix();
            seenDir = dlg->directory().absolutePath();
            QCOMPARE(dlg->fileMode(), QFileDialog::ExistingFile);
            dlg->reject();
        };
        QTimer::singleShot(0, answer);
        (konfig ? w.form->MainPanel->KonfigLadeButton : w.form->MainPanel->HexLadeButton)->click();
        QVERIFY(seen);
        QCOMPARE(seenFilters, filters);
        QCOMPARE(seenSuffix, suffix);
        // The folder of the current file, not the working folder.
        QCOMPARE(seenDir, QDir(w.dir.path()).absolutePath());
        QCOMPARE(w.Status(), status);
        QCOMPARE(w.form->MainPanel->KonfigDateiEdit->text(), konfigText);
        QCOMPARE(w.form->MainPanel->HexDateiEdit->text(), w.Path("fw.hex"));
    }

    // After an operation the first panel keeps the operation's own text and is tinted by how
    // it ended; the second panel and both tooltips carry the explanation that kolibra-cli
    // prints for the same outcome. The next text the window shows clears both.
    void statusTintAndExplanation() {
        const auto panelColour = [](TWindow& w) {
            return w.form->StaBar->Panel()->palette().color(QPalette::Window);
        };
        // No answer from the chip.
        {
            TSimConfig cfg;
            cfg.faults.noSyncAnswer = true;
            TWindow w(cfg, "fw.hex");
            QVERIFY(MakeHex(w.Path("fw.hex"), {"-generate", "0", "0x100", "-constant", "0x5A"}));
            const QColor neutral = panelColour(w);
            QVERIFY(!w.form->StaBar->Tint());
            w.form->MainPanel->ProgStartButton->click();
            QVERIFY(WaitIdle(*w.form));
            QCOMPARE(w.Status(), "keine Verbindung.");
            QCOMPARE(w.form->StaBar->Tint(), std::optional<TStatus>(TStatus::Failed));
            QVERIFY(panelColour(w) != neutral);
            TOutcome silent;
            silent.Fail(TCause::NoSync);
            silent.phase = TPhase::Connect;
            const QString why = QString::fromStdString(ExplainOutcome(silent));
            QVERIFY(!why.isEmpty());
            QCOMPARE(QString::fromStdString(w.form->StaBar->Explanation()), why);
            QCOMPARE(w.form->StaBar->Panel2Text(), why);
            QVERIFY(w.form->StaBar->Panel2()->isVisibleTo(w.form->StaBar));
            QCOMPARE(w.form->StaBar->Panel()->toolTip(), "keine Verbindung.\n" + why);
            // Drawn at the design size: the text whole, the explanation in the room it leaves
            // (cut short where longer, whole in the tooltip).
            w.form->resize(w.form->minimumSize());
            w.form->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
            QCOMPARE(w.form->StaBar->Panel()->text(), QString("keine Verbindung."));
            const QString shown = w.form->StaBar->Panel2()->text();
            QVERIFY(shown.size() > why.size() / 3);
            QVERIFY(shown == why || why.startsWith(shown.chopped(1)));
            QVERIFY(w.form->StaBar->Panel2()->toolTip().contains(why));
            SaveShot(*w.form, "status-failed");
            // A text of the window's own (the port reopened) is not the operation's.
            w.form->HWChanged();
            QVERIFY(!w.form->StaBar->Tint());
            QCOMPARE(panelColour(w), neutral);
            QVERIFY(w.form->StaBar->Explanation().empty());
            QVERIFY(w.form->StaBar->Panel2()->isHidden());
        }
        // A verify against other contents: the verify's own text unchanged, the bytes explained.
        {
            TWindow w(TSimConfig{}, "fw.hex");
            QVERIFY(MakeHex(w.Path("fw.hex"), {"-generate", "0", "0x100", "-constant", "0x5A"}));
            auto& flash = w.Chip().Flash();
            for (int i = 0; i < 0x100; ++i) flash[size_t(i)] = 0x11;
            w.form->MainPanel->VerifyButton->click();
            QVERIFY(WaitIdle(*w.form));
            QCOMPARE(w.Status(), "Fehler bei 00000000 ist: 11 soll: 5A");
            QCOMPARE(w.form->StaBar->Tint(), std::optional<TStatus>(TStatus::Failed));
            TOutcome diff;
            diff.FailAt(TCause::Difference, 0);
            diff.phase = TPhase::Verify;
            diff.hasBytes = true;
            diff.expected = 0x5A;
            diff.actual = 0x11;
            QCOMPARE(w.form->StaBar->Explanation(), ExplainOutcome(diff));
            const QColor failed = panelColour(w);
            // AUTO then succeeds: tinted as such, nothing to explain.
            w.form->MainPanel->AutoButton->click();
            QVERIFY(WaitIdle(*w.form));
            QVERIFY2(Matches(w.Status(), R"(programmiert in \d+ ms, \.\.ende, .*)"),
                     w.Status().c_str());
            QCOMPARE(w.form->StaBar->Tint(), std::optional<TStatus>(TStatus::Ok));
            QVERIFY(panelColour(w) != failed);
            QVERIFY(w.form->StaBar->Explanation().empty());
            QVERIFY(w.form->StaBar->Panel2()->isHidden());
        }
        // An image file that is not there: what the file tells, as the command line says it.
        {
            TWindow w(TSimConfig{}, "missing.hex");
            w.form->MainPanel->ProgStartButton->click();
            QVERIFY(WaitIdle(*w.form));
            QCOMPARE(w.form->StaBar->Tint(), std::optional<TStatus>(TStatus::Failed));
            QCOMPARE(w.form->StaBar->Explanation(), std::string("the image file does not exist"));
        }
        // A file error ends the read-out: reported in its box, and never tinted as a success.
        {
            TWindow w(TSimConfig{}, "");
            std::vector<std::string> errors;
            SetErrorReporter([&](QWidget*, const std::string& p, const std::string& r) {
                errors.push_back(p + ": " + r);
            });
            w.form->BinSaveDialog = [&] { return w.Path("no-such-folder/out.bin"); };
            w.form->MainPanel->AusleseButton->click();
            QVERIFY(WaitIdle(*w.form));
            QCOMPARE(int(errors.size()), 1);
            QCOMPARE(w.form->StaBar->Tint(), std::optional<TStatus>(TStatus::Failed));
            TOutcome file;
            file.Fail(TCause::FileError);
            QCOMPARE(w.form->StaBar->Explanation(), ExplainOutcome(file));
        }
    }

    // "alles Löschen" leaves the chip in its bootloader; "Leertest" restarts it whatever
    // its result.
    void eraseAndBlankTest() {
        TSimConfig cfg;
        cfg.blVersion = 0x31;  // Extended Erase, page by page
        TWindow w(cfg, "", [](TIniRec& r) {
            r.Appstart = 1;
            r.FlashLen = 0x2000;
            r.PageNum = 4;
            r.Entsperr = 2;  // "nur löschen (pageweise)"
        });
        auto& flash = w.Chip().Flash();
        for (int i = 0; i < 0x1800; ++i) flash[size_t(i)] = 0x00;
        w.form->MainPanel->LeertestButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(w.Status(), "Chip nicht leer bei $00000000");
        QCOMPARE(w.Chip().State(), TSimState::Application);
        QCOMPARE(beeper.beeps, (std::vector<uint32_t>{MB_ICONINFORMATION}));

        bool barShown = false;
        connect(w.form->StaBar, &TStaBar::Progressed, this,
                [&] { barShown |= !w.form->StaBar->Bar()->isHidden(); });
        w.form->MainPanel->EraseAllButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY2(Matches(w.Status(), R"(OK, Chip ist gelöscht, größte Löschzeit: \d+ ms)"),
                 w.Status().c_str());
        QVERIFY(barShown);
        QVERIFY(w.form->StaBar->Bar()->isHidden());
        QVERIFY(w.Chip().State() != TSimState::Application);
        QCOMPARE(int(flash[0xFFF]), 0xFF);   // pages 0 to 3 of 1 KiB
        QCOMPARE(int(flash[0x1000]), 0x00);  // page 4 kept

        w.form->MainPanel->LeertestButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(w.Status(), "Chip nicht leer bei $00001000");
        for (int i = 0x1000; i < 0x1800; ++i) flash[size_t(i)] = 0xFF;
        w.form->MainPanel->LeertestButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(w.Status(), "Chip ist leer bis $00002000");
        QCOMPARE(w.Chip().State(), TSimState::Application);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QStyle* style = QStyleFactory::create("Fusion")) app.setStyle(style);
    TPagesTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "PagesTest.moc"
