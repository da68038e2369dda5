// The window's language: "Sprache" on the hardware setup page switches every page at once and
// back to the German texts byte for byte, the configuration keeps English only, a missing
// catalog keeps German and says so, and a verify failure and an identification read in English,
// against the virtual chip in process and the catalog the build made (bin/locale/).
#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "SimRig.h"
#include "files/Inifile.h"
#include "port/Lang.h"
#include "support/Recorders.h"
#include "ui/STUnit.h"
#include "ui/Texts.h"

namespace {

const std::string CatalogFolder = KOLIBRA_BIN_DIR "/locale/";

// The catalog is looked for in `folder`. A catalog loaded from other folders is kept for the
// texts handed out (port/Lang.h), so the folders change only where they differ.
void UseCatalogFolder(const std::string& folder) {
    if (CatalogFolders() != std::vector<std::string>{folder}) SetCatalogFolders({folder});
}

std::string ReadText(const QString& path) {
    std::ifstream f(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One window on a folder of its own (settings, catalog, image) over a virtual chip; its
// configuration opens the port with the chip's wiring.
struct TWindow {
    QTemporaryDir dir;
    std::unique_ptr<TSimRig> rig;
    std::unique_ptr<TMainForm> form;

    explicit TWindow(const std::function<void(TIniRec&)>& edit = {}, const TSimConfig& chip = {}) {
        std::ofstream(Path("targets.cfi").toStdString())
            << "FirstF1;      0410; 0800 0000;  400; 0803 FFFF; 1FFF F800; 256; P\n";
        SetIniDefaults(0, 0, 458, 774);
        Ini.ResetNum = 1;
        Ini.BootNum = 3;
        Ini.BaudNum = 115200;
        if (edit) edit(Ini);
        SaveConfig(Path("default.cfp").toStdString());
        ResetGlobals();
        Open(chip);
    }
    // The window anew on the same folder (what the last one saved).
    void Open(const TSimConfig& chip = {}) {
        form.reset();
        rig = std::make_unique<TSimRig>(chip);
        form = std::make_unique<TMainForm>(rig->Take(), dir.path().toStdString());
    }
    void Close() {
        form->close();
        form.reset();
    }
    ~TWindow() {
        form.reset();
        rig.reset();
    }
    QString Path(const QString& name) const { return dir.path() + "/" + name; }
    std::string Status() const { return form->StaBar->Text(); }
    // "Sprache" as the user picks it.
    void Pick(TLang lang) {
        QComboBox* box = form->PortSetupPanel->LangCombo;
        const int item = box->findData(static_cast<int>(lang));
        box->setCurrentIndex(item);
        emit box->activated(item);
    }
};

// Every text the window shows of its own: captions, titles, labels, tooltips, the items of its
// boxes, the texts of its fields, and the window's caption; not the status text, nor the lists
// that hold what the chip or the terminal answered (those are made when they arrive). Keyed by
// the widget and what the text is.
std::map<QString, QString> Texts(TMainForm& form) {
    std::map<QString, QString> t;
    t["window"] = form.windowTitle();
    const QList<QWidget*> all = form.findChildren<QWidget*>();
    for (int i = 0; i < all.size(); ++i) {
        QWidget* w = all[i];
        if (w == form.StaBar->Panel()) continue;
        const QString key = QString::number(i) + " " + w->metaObject()->className();
        if (!w->toolTip().isEmpty()) t[key + " tooltip"] = w->toolTip();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) t[key + " text"] = b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) t[key + " title"] = g->title();
        if (auto* l = qobject_cast<QLabel*>(w)) t[key + " label"] = l->text();
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int k = 0; k < c->count(); ++k)
                t[key + " item " + QString::number(k)] = c->itemText(k);
            t[key + " shows"] = c->currentText();
        }
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !qobject_cast<QComboBox*>(w->parent())) {
            t[key + " field"] = e->text();
            t[key + " placeholder"] = e->placeholderText();
        }
    }
    return t;
}

// Texts that read the same in both languages: names, numbers, paths, units.
bool LanguageNeutral(const QString& text) {
    static const QStringList same = {
        "AUTO",       "...",        "Port",       "GPIO",       "Reset",
        "Boot",       "Terminal",   "Chip Setup", "Port Setup", "Hardware Setup",
        "Chip Reset", "Test Reset", "Boot Mode",  "DTR hi",     "DTR lo",
        "RTS hi",     "RTS lo",     "Deutsch",    "English"};
    static const QRegularExpression pattern(
        "^$|^/.*|^[0-9A-F]{8}$|^\\d+ Baud$|^COM \\d+|^\\S+,  \\d+ "
        "(Pages|Sectors)$|^FirstF1|^STM32");
    return same.contains(text) || pattern.match(text).hasMatch();
}

// An Intel HEX image of `bytes` bytes repeating "Kolibra" (srec_cat).
bool MakeHex(const QString& path, int bytes) {
    QProcess srec;
    srec.start("srec_cat", {"-generate", "0", "0x" + QString::number(bytes, 16), "-repeat-string",
                            "Kolibra", "-o", path, "-intel"});
    return srec.waitForFinished(10000) && srec.exitStatus() == QProcess::NormalExit &&
           srec.exitCode() == 0;
}

// A picture taken earlier, saved as NAME.png into KOLIBRA_SHOT_DIR when that is set.
void SavePicture(const QPixmap& shot, const QString& name) {
    const QString dir = qEnvironmentVariable("KOLIBRA_SHOT_DIR");
    if (!dir.isEmpty()) QVERIFY(shot.save(dir + "/" + name + ".png"));
}

}  // namespace

class TLanguageTest : public QObject {
    Q_OBJECT

  private:
    TRecordingBeeper beeper;

  private slots:
    void init() {
        InstallWindowTestHooks(beeper);
        UseCatalogFolder(CatalogFolder);
    }
    void cleanup() {
        RemoveWindowTestHooks();
        UseToolkitTranslation(false);
        SetLang(TLang::De);
    }

    // English asked for and its catalog missing: the window stays German, and the status says
    // why; the configuration's choice is kept for a build that has the catalog.
    void missingCatalogKeepsGerman() {
        // First in this program: no catalog has been loaded yet.
        QTemporaryDir empty;
        UseCatalogFolder((empty.path() + "/nowhere/").toStdString());
        TWindow w([](TIniRec& r) { r.Lang = TLang::En; });
        QCOMPARE(CurrentLang(), TLang::De);
        QCOMPARE(w.form->ProgButton->text(), QString("Programmierung"));
        QCOMPARE(w.form->PortSetupPanel->LangCombo->currentText(), QString("Deutsch"));
        QVERIFY2(w.Status().starts_with("Englisch nicht verfügbar: ") &&
                     w.Status().find("nowhere/en/LC_MESSAGES/kolibra.mo") != std::string::npos,
                 w.Status().c_str());
        QCOMPARE(Ini.Lang, TLang::En);
        w.Pick(TLang::De);
        w.Pick(TLang::En);
        QCOMPARE(CurrentLang(), TLang::De);
        QCOMPARE(w.form->PortSetupPanel->LangCombo->currentText(), QString("Deutsch"));
        QVERIFY(w.Status().starts_with("Englisch nicht verfügbar: "));
        QCOMPARE(Ini.Lang, TLang::De);
    }

    // "Sprache" switches every text of every page at once, without a restart: each one reads
    // otherwise in English unless it is a name or a number, a few read as the table says, and
    // the status texts from then on are English. German again restores every text byte for
    // byte.
    void switchRetranslatesEveryPage() {
        TWindow w;
        TMainForm& f = *w.form;
        QCOMPARE(f.PortSetupPanel->LangCombo->currentText(), QString("Deutsch"));
        const std::map<QString, QString> german = Texts(f);
        w.Pick(TLang::En);
        QCOMPARE(CurrentLang(), TLang::En);
        QCOMPARE(Ini.Lang, TLang::En);
        QCOMPARE(f.PortSetupPanel->LangCombo->currentText(), QString("English"));
        const std::map<QString, QString> english = Texts(f);
        QCOMPARE(english.size(), german.size());
        for (const auto& [key, de] : german) {
            const QString en = english.at(key);
            QVERIFY2(en != de || LanguageNeutral(de),
                     qPrintable(key + " stays German: " + de.left(80)));
        }
        struct TCase {
            std::function<QString()> text;
            const char* de;
            const char* en;
        };
        const std::vector<TCase> cases = {
            {[&] { return f.windowTitle().section(" Rev ", 0, 0); },
             "Kolibra:   Programmer via Bootlader", "Kolibra:   Programmer via bootloader"},
            {[&] { return f.ProgButton->text(); }, "Programmierung", "Programming"},
            {[&] { return f.TerminalButton->text(); }, "Terminal-Fenster", "Terminal window"},
            {[&] { return f.ProtectionButton->text(); }, "Schutz", "Protection"},
            {[&] { return f.PortSetupPanel->LangBox->title(); }, "Sprache", "Language"},
            {[&] { return f.PortSetupPanel->ComAktuButton->text(); }, "aktualisieren", "refresh"},
            {[&] { return f.PortSetupPanel->ChipresetRadio->Button(0)->text(); }, "aus", "off"},
            {[&] { return f.PortSetupPanel->Bootlader_Button->text(); }, "zum Bootlader",
             "to bootloader"},
            {[&] { return f.PortSetupPanel->BootmodeRadio->toolTip(); },
             "ob und welche Signale für das Booten in den Botlader benutzt werden sollen",
             "whether and which line selects the bootloader at reset (BOOT0)"},
            {[&] { return f.PortSetupPanel->GpioGroup->ResetLineBox->currentText(); }, "aus",
             "off"},
            {[&] { return f.PortSetupPanel->GpioGroup->BootLowCheck->text(); }, "invertiert",
             "inverted"},
            {[&] { return f.ChipSetupPanel->TestChipButton->text(); }, "Teste Verbindung + Chip",
             "Test connection + chip"},
            {[&] { return f.ChipSetupPanel->EraRadio->title(); }, "Lösch-Modus", "Erase mode"},
            {[&] { return f.ChipSetupPanel->EraRadio->Button(1)->text(); },
             "normal: entsperren+löschen (Bulk)", "normal: unprotect+erase (mass)"},
            {[&] { return f.ChipSetupPanel->CbTurbo->text(); }, "Turbo (Lader im RAM)",
             "Turbo (loader in RAM)"},
            {[&] { return f.MainPanel->LeertestButton->text(); }, "Leertest", "Blank check"},
            {[&] { return f.MainPanel->AdresseLabel->text(); }, "ab Adresse", "at address"},
            {[&] { return f.MainPanel->AusleseBisEdit->text(); }, "bis 0003FFFF", "to 0003FFFF"},
            {[&] { return f.TerminalBox->LaberBaudBox->title(); }, "Baud für Terminal",
             "Terminal baud"},
            {[&] { return f.ProtectionPanel->UnprotectReadButton->text(); },
             "Leseschutz entfernen (löscht den Chip)", "Lift read-out protection (erases chip)"},
            {[&] { return f.StaBar->CancelButton()->text(); }, "Abbrechen", "Cancel"},
        };
        for (const TCase& c : cases) QCOMPARE(c.text(), QString::fromUtf8(c.en));
        // The status texts from now on.
        f.PortSetupPanel->ComAktuButton->click();
        QVERIFY2(w.Status().ends_with(" (115200 Bd) open"), w.Status().c_str());
        // A field the user typed into keeps its text.
        f.MainPanel->AusleseBisEdit->setText("bis 1FF");
        w.Pick(TLang::De);
        QCOMPARE(CurrentLang(), TLang::De);
        QCOMPARE(f.MainPanel->AusleseBisEdit->text(), QString("bis 1FF"));
        f.MainPanel->ShowReadOutEnd();
        for (const TCase& c : cases) QCOMPARE(c.text(), QString::fromUtf8(c.de));
        const std::map<QString, QString> again = Texts(f);
        for (const auto& [key, de] : german) QCOMPARE(again.at(key), de);
        QCOMPARE(again.size(), german.size());
        f.PortSetupPanel->ComAktuButton->click();
        QVERIFY2(w.Status().ends_with(" (115200 Bd) offen"), w.Status().c_str());
    }

    // The configuration keeps "LANG en" for English only: German writes the file as before the
    // choice existed, and a window started on a file with it starts in English.
    void languageKeyForEnglishOnly() {
        TWindow w;
        w.Close();
        const std::string before = ReadText(w.Path("default.cfp"));
        QVERIFY(before.find("LANG") == std::string::npos);
        w.Open();
        w.Pick(TLang::En);
        const std::map<QString, QString> switched = Texts(*w.form);
        w.Close();
        const std::string english = ReadText(w.Path("default.cfp"));
        QVERIFY2(english.find("LANG    en\r\n") != std::string::npos, english.c_str());
        SetLang(TLang::De);
        w.Open();
        QCOMPARE(CurrentLang(), TLang::En);
        QCOMPARE(w.form->PortSetupPanel->LangCombo->currentText(), QString("English"));
        // Started in English, the window reads as one switched to it.
        const std::map<QString, QString> started = Texts(*w.form);
        for (const auto& [key, text] : switched) QCOMPARE(started.at(key), text);
        w.Pick(TLang::De);
        w.Close();
        QCOMPARE(ReadText(w.Path("default.cfp")), before);
    }

    // A configuration chosen with "..." brings its language, as at start.
    void loadedConfigurationBringsItsLanguage() {
        TWindow w;
        const QString english = w.Path("english.cfp");
        SetIniDefaults(0, 0, 458, 774);
        Ini.Lang = TLang::En;
        SaveConfig(english.toStdString());
        ResetGlobals();
        w.form->KonfigOpenDialog = [&] { return english; };
        w.form->MainPanel->KonfigLadeButton->click();
        QCOMPARE(CurrentLang(), TLang::En);
        QCOMPARE(w.form->ProgButton->text(), QString("Programming"));
        QCOMPARE(w.Status(), english.toStdString() + " loaded");
        const QString german = w.Path("default.cfp");
        w.form->KonfigOpenDialog = [&] { return german; };
        w.form->MainPanel->KonfigLadeButton->click();
        QCOMPARE(CurrentLang(), TLang::De);
        QCOMPARE(w.form->ProgButton->text(), QString("Programmierung"));
        QCOMPARE(w.Status(), german.toStdString() + " geladen");
    }

    // While an operation runs the choice is disabled, and the window refuses a switch: the
    // operation's texts are made in the language it started with.
    void choiceDisabledWhileBusy() {
        TSimConfig slow;
        slow.massEraseUs = 4500000;
        TWindow w([](TIniRec& r) { r.Entsperr = 0; }, slow);
        w.form->MainPanel->EraseAllButton->click();
        QVERIFY(w.form->Busy());
        QVERIFY(!w.form->PortSetupPanel->LangCombo->isEnabled());
        QVERIFY(!w.form->SetLanguage(TLang::En));
        QCOMPARE(CurrentLang(), TLang::De);
        QVERIFY(WaitIdle(*w.form));
        QVERIFY(w.form->PortSetupPanel->LangCombo->isEnabled());
        QVERIFY(w.form->SetLanguage(TLang::En));
    }

    // What an English user reads after a verify that fails and after an identification: the
    // status text of the difference and its explanation, the chip line and the chip list with
    // the chip's own size. The README's pictures of them, and of AUTO running, go to
    // KOLIBRA_SHOT_DIR when it is set.
    void verifyFailureAndIdentificationInEnglish() {
        TWindow w;
        QVERIFY(MakeHex(w.Path("fw.hex"), 0x8000));
        QVERIFY(w.form->SetLanguage(TLang::En));
        w.form->MainPanel->SetImageFile(w.Path("fw.hex"));
        w.form->resize(w.form->minimumSize());
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        // AUTO running, caught at a third of its progress.
        QPixmap running;
        connect(w.form->StaBar, &TStaBar::Progressed, this, [&](uint32_t done, uint32_t total) {
            if (running.isNull() && w.form->Busy() && done * 3 >= total &&
                w.Status().find('$') != std::string::npos)
                running = w.form->grab();
        });
        w.form->MainPanel->AutoButton->click();
        QVERIFY(WaitIdle(*w.form));
        QVERIFY(!running.isNull());
        QCOMPARE(w.form->StaBar->Tint(), std::optional<TStatus>(TStatus::Ok));
        QVERIFY2(
            QRegularExpression(R"(^programmed in \d+ ms, \.\.done, verified up to .* in \d+ ms$)")
                .match(QString::fromStdString(w.Status()))
                .hasMatch(),
            w.Status().c_str());
        SavePicture(running, "during-operation-en");

        // A byte changed behind the window's back: the verify names it.
        w.rig->chip->Flash()[4] ^= 0xFF;
        w.form->MainPanel->VerifyButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(w.form->StaBar->Tint(), std::optional<TStatus>(TStatus::Failed));
        const std::string diff = "Difference at 00000004: read 9D, expected 62";
        QCOMPARE(w.Status(), diff);
        QVERIFY(!w.form->StaBar->Explanation().empty());
        // Shown whole at the design size: the explanation beside it yields.
        QCOMPARE(w.form->StaBar->Panel()->text(), QString::fromStdString(diff));
        SaveShot(*w.form, "verify-failed-en");

        // The identification of a chip that reports less flash than its catalog entry.
        w.form->ChipSetupButton->click();
        w.form->ChipSetupPanel->TestChipButton->click();
        QVERIFY(WaitIdle(*w.form));
        QCOMPARE(
            w.form->ChipAnzeige->text(),
            QString("FirstF1,  128 Pages, 128 K flash according to the chip (catalog: 256 K)"));
        QCOMPARE(w.form->ChipSetupPanel->ChipTypCombo->currentText(),
                 QString("FirstF1 (128 K flash at $08000000) 128 P, size from the chip"));
        QStringList lines;
        for (int i = 0; i < w.form->ChipSetupPanel->LiBox->count(); ++i)
            lines << w.form->ChipSetupPanel->LiBox->item(i)->text();
        QVERIFY2(lines.contains("bootloader version 2.2") && lines.contains("product ID: 0410") &&
                     lines.contains("flash size: 128 K"),
                 qPrintable(lines.join(" | ")));
        w.form->resize(w.form->minimumSize() + QSize(0, 100));
        SaveShot(*w.form, "chip-setup-identified-en");
    }

    // The toolkit's own texts (message box buttons, file dialogs) follow: Qt's German
    // translation while German is chosen, its built-in English otherwise.
    void toolkitTextsFollow() {
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
            QSKIP("no qtbase_de.qm (qt6-translations-l10n)");
        UseToolkitTranslation(true);
        TWindow w;
        QVERIFY(ToolkitTextsGerman());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
        w.Pick(TLang::En);
        QVERIFY(!ToolkitTextsGerman());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
        w.Pick(TLang::De);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QStyle* style = QStyleFactory::create("Fusion")) app.setStyle(style);
    TLanguageTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "LanguageTest.moc"
