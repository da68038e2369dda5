// The hardware page's "GPIO" group: the machine's lines listed with their use, the settings
// shown and taken back, and a line that cannot be had named beside the port's state.
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "SimRig.h"
#include "files/Inifile.h"
#include "ui/GpioGroup.h"
#include "ui/STUnit.h"

namespace {

std::vector<TGpioChipInfo> FakeChips() {
    TGpioChipInfo pi;
    pi.path = "/dev/gpiochip0";
    pi.name = "gpiochip0";
    pi.label = "pinctrl-bcm2835";
    pi.lines = {{17, "GPIO17", "", false, false},
                {27, "GPIO27", "", false, false},
                {3, "GPIO3", "spi0 CS1", true, true}};
    TGpioChipInfo locked;
    locked.path = "/dev/gpiochip1";
    locked.name = "gpiochip1";
    locked.error = "cannot open /dev/gpiochip1: Permission denied";
    return {pi, locked};
}

QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

}  // namespace

class GpioGroupTest : public QObject {
    Q_OBJECT
  private slots:
    void listsTheLinesAndTheirUse() {
        TDesign design;
        TGpioGroup group(design, nullptr);
        group.Chips = FakeChips;
        SetIniDefaults();
        group.Load();
        QCOMPARE(Items(group.ResetLineBox),
                 QStringList({"aus", "GPIO17 gpiochip0:17", "GPIO27 gpiochip0:27",
                              "GPIO3 gpiochip0:3 (belegt: spi0 CS1)"}));
        QCOMPARE(Items(group.BootLineBox), Items(group.ResetLineBox));
        QVERIFY(group.toolTip().contains("gpiochip0 (pinctrl-bcm2835): 3 Leitungen"));
        QVERIFY(
            group.toolTip().contains("gpiochip1: cannot open /dev/gpiochip1: Permission denied"));
        // No lines in the settings: both show "aus" and stay empty.
        QCOMPARE(group.ResetLineBox->currentText(), QString("aus"));
        group.Store();
        QCOMPARE(Ini.ResetLine, "");
        QCOMPARE(Ini.BootLine, "");
    }

    void showsAndTakesTheSettings() {
        TDesign design;
        TGpioGroup group(design, nullptr);
        group.Chips = FakeChips;
        SetIniDefaults();
        Ini.ResetLine = "gpiochip0:17:low";
        Ini.BootLine = "pinctrl-bcm2835:GPIO27";  // not in the list's spelling: shown as it is
        QSignalSpy changed(&group, &TGpioGroup::Changed);
        group.Load();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(group.ResetLineBox->currentText(), QString("GPIO17 gpiochip0:17"));
        QVERIFY(group.ResetLowCheck->isChecked());
        QCOMPARE(group.BootLineBox->currentText(), QString("pinctrl-bcm2835:GPIO27"));
        QVERIFY(!group.BootLowCheck->isChecked());
        group.Store();
        QCOMPARE(Ini.ResetLine, "gpiochip0:17:low");
        QCOMPARE(Ini.BootLine, "pinctrl-bcm2835:GPIO27");

        // The user unticks the inversion, picks another line, types one with ":low".
        group.ResetLowCheck->setChecked(false);
        QCOMPARE(changed.count(), 1);
        group.ResetLineBox->setCurrentIndex(2);
        group.BootLineBox->setEditText("gpiochip0:4:low");
        group.Store();
        QCOMPARE(Ini.ResetLine, "gpiochip0:27");
        QCOMPARE(Ini.BootLine, "gpiochip0:4:low");
        group.BootLineBox->setEditText("aus");
        group.Store();
        QCOMPARE(Ini.BootLine, "");
    }

    // A line of the settings that cannot be had: the status bar says why beside the port's
    // state, and the window holds no line.
    void lineThatCannotBeHadIsNamed() {
        QTemporaryDir dir;
        TSimRig rig;
        TMainForm form(rig.Take(), dir.path().toStdString());
        Ini.ResetLine = "gpiochip0:no-such-line";
        form.PortSetupPanel->GpioGroup->Chips = [] { return std::vector<TGpioChipInfo>{}; };
        form.PortSetupPanel->GpioGroup->Load();
        form.HWChanged();
        QCOMPARE(Ini.ResetLine, "gpiochip0:no-such-line");
        QVERIFY2(QString::fromStdString(form.StaBar->PortReason())
                     .startsWith("cannot use GPIO line gpiochip0:no-such-line for the reset pin"),
                 form.StaBar->PortReason().c_str());
        QVERIFY(!form.ComPort.Wiring().reset);
        // Back to the choice: the reason goes.
        form.PortSetupPanel->GpioGroup->ResetLineBox->setEditText("aus");
        form.HWChanged();
        QCOMPARE(Ini.ResetLine, "");
        QVERIFY(!QString::fromStdString(form.StaBar->PortReason()).contains("GPIO"));

        // A picture of the page with a Pi's lines, when asked for.
        const QByteArray shot = qgetenv("KOLIBRA_GPIO_SCREENSHOT");
        if (!shot.isEmpty()) {
            form.PortSetupPanel->GpioGroup->Chips = FakeChips;
            Ini.ResetLine = "gpiochip0:17";
            Ini.BootLine = "gpiochip0:27:low";
            form.PortSetupPanel->GpioGroup->Load();
            form.PortSetupButtonClick();
            form.show();
            QVERIFY(form.grab().save(QString::fromUtf8(shot)));
        }
    }
};

QTEST_MAIN(GpioGroupTest)
#include "GpioGroupTest.moc"
