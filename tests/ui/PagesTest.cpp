// The programming, identification and terminal pages driven through the window's buttons
// against the virtual chip in process (virtual time).
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "files/Inifile.h"
#include "port/HostServices.h"
#include "protocol/LoLevel.h"
#include "sim/SimBackend.h"
#include "sim/VirtualChip.h"
#include "ui/ErrorReport.h"
#include "ui/STUnit.h"

namespace {

struct TSimRig {
    TSimConfig cfg;
    TVirtualClock clock;
    std::unique_ptr<TVirtualChip> chip;
    TSimBackend* backend = nullptr;
    std::unique_ptr<TSimBackend> owned;

    explicit TSimRig(const TSimConfig& c = {}) : cfg(c) {
        chip = std::make_unique<TVirtualChip>(cfg);
        owned = std::make_unique<TSimBackend>(*chip, clock);
        backend = owned.get();
        InstallClock(&clock);
    }
    ~TSimRig() { InstallClock(nullptr); }
};

// A configuration that opens the port with the chip's wiring (reset DTR hi, boot RTS hi).
void WriteConfig(const std::string& path, const std::string& hex) {
    SetIniDefaults(0, 0, 458, 774);
    Ini.ResetNum = 1;
    Ini.BootNum = 3;
    Ini.BaudNum = 115200;
    Ini.Hexfilename = hex;
    SaveConfig(path);
    ResetGlobals();
}

}  // namespace

class TPagesTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        ResetGlobals();
        LastMsg.clear();
        SetErrorReporter([](QWidget*, const std::string& p, const std::string& r) {
            QFAIL(qPrintable(QString::fromStdString("unexpected file error " + p + ": " + r)));
        });
    }
    void cleanup() { SetErrorReporter(nullptr); }

    void autoProgramsTheChip() {
        QTemporaryDir dir;
        const QString hex = dir.path() + "/fw.hex";
        QProcess srec;
        srec.start("srec_cat",
                   {"-generate", "0", "0x900", "-repeat-string", "Kolibra", "-o", hex, "-intel"});
        QVERIFY(srec.waitForFinished(10000) && srec.exitCode() == 0);
        WriteConfig((dir.path() + "/default.cfp").toStdString(), hex.toStdString());
        TSimRig rig;
        TMainForm form(std::move(rig.owned), dir.path().toStdString());
        QVERIFY(form.ComPort.GetOpened());
        form.NachProgRadio->SetItemIndex(1);  // start the application afterwards
        form.AutoButton->click();
        const std::string status = form.StaBar->Text();
        QVERIFY2(status.rfind("programmiert in ", 0) == 0, status.c_str());
        QVERIFY2(status.find("..ende,") != std::string::npos, status.c_str());
        QVERIFY(form.StaBar->Bar()->isHidden());
        const auto& flash = rig.chip->Flash();
        const char pattern[] = "Kolibra";
        for (int i = 0; i < 0x900; ++i) QCOMPARE(char(flash[size_t(i)]), pattern[i % 7]);
        QCOMPARE(int(flash[0x900]), 0xFF);
        QCOMPARE(rig.chip->State(), TSimState::Application);
    }

    void readOutFieldWithoutNumberTurnsRed() {
        QTemporaryDir dir;
        WriteConfig((dir.path() + "/default.cfp").toStdString(), "");
        TSimRig rig;
        TMainForm form(std::move(rig.owned), dir.path().toStdString());
        const QString out = dir.path() + "/out.bin";
        form.BinSaveDialog = [&] { return out; };
        form.AusleseBisEdit->setText("bis");
        const std::string before = form.StaBar->Text();
        form.AusleseButton->click();
        QCOMPARE(form.AusleseBisEdit->palette().color(QPalette::Base), QColor(Qt::red));
        QVERIFY(!QFile::exists(out));
        QCOMPARE(form.StaBar->Text(), before);
        QTest::mouseClick(form.AusleseBisEdit, Qt::LeftButton);
        QVERIFY(form.AusleseBisEdit->palette().color(QPalette::Base) != QColor(Qt::red));
    }

    void terminalShowsApplicationOutput() {
        QTemporaryDir dir;
        WriteConfig((dir.path() + "/default.cfp").toStdString(), "");
        TSimConfig cfg;
        cfg.appBanner = "AB\tC\r\n\tx\b\byz";
        TSimRig rig(cfg);
        TMainForm form(std::move(rig.owned), dir.path().toStdString());
        QVERIFY(form.ComPort.GetOpened());
        form.TerminalButton->click();
        QCOMPARE(form.ComPort.Baud(), 9600);
        QCOMPARE(form.ComPort.Parity(), 0);
        rig.clock.AdvanceUs(200000);
        form.OnLiBoTimer();
        QStringList lines;
        for (int i = 0; i < form.LaberBox->count(); ++i) lines << form.LaberBox->item(i)->text();
        // Backspace removes the x and one blank of the TAB's padding.
        QCOMPARE(lines, (QStringList{"Terminal 9600 baud", "AB      C", "       yz"}));
        // Ctrl+A selects all and sends nothing; Ctrl+Insert copies with CR LF before each line.
        const int writes = rig.backend->WriteCalls();
        QTest::keyClick(form.LaberBox, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(rig.backend->WriteCalls(), writes);
        QCOMPARE(form.LaberBox->selectedItems().size(), 3);
        QTest::keyClick(form.LaberBox, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("\r\nTerminal 9600 baud\r\nAB      C\r\n       yz"));
        // Enter sends CR LF and unselects.
        rig.chip->ClearLog();
        QTest::keyClick(form.LaberBox, Qt::Key_Return);
        rig.clock.AdvanceUs(10000);
        const auto sent = rig.chip->HostBytes();
        QCOMPARE(sent, (std::vector<uint8_t>{13, 10}));
        QCOMPARE(form.LaberBox->selectedItems().size(), 0);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QStyle* style = QStyleFactory::create("Fusion")) app.setStyle(style);
    TPagesTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "PagesTest.moc"
