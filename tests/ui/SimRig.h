// A virtual chip in process, in virtual time, for the window's port.
#pragma once

#include <QPainter>
#include <QtTest>
#include <memory>

#include "files/Inifile.h"
#include "port/HostServices.h"
#include "protocol/LoLevel.h"
#include "sim/SimBackend.h"
#include "sim/VirtualChip.h"
#include "support/Recorders.h"
#include "ui/ErrorReport.h"
#include "ui/STUnit.h"

struct TSimRig {
    TSimConfig cfg;
    TVirtualClock clock;
    std::unique_ptr<TVirtualChip> chip;
    TSimBackend* backend = nullptr;  // owned by the window's ComPort after Take()

    explicit TSimRig(const TSimConfig& c = {}, TSimBackendOptions opts = {}) : cfg(c) {
        chip = std::make_unique<TVirtualChip>(cfg);
        owned = std::make_unique<TSimBackend>(*chip, clock, opts);
        backend = owned.get();
        InstallClock(&clock);
    }
    explicit TSimRig(TSimBackendOptions opts) : TSimRig(TSimConfig{}, std::move(opts)) {}
    ~TSimRig() { InstallClock(nullptr); }
    TSimRig(const TSimRig&) = delete;
    TSimRig& operator=(const TSimRig&) = delete;

    // The backend, handed to the window.
    std::unique_ptr<IPortBackend> Take() { return std::move(owned); }

  private:
    std::unique_ptr<TSimBackend> owned;
};

// Lets the window's operation run to its end; its texts and progress arrive meanwhile.
inline bool WaitIdle(const TMainForm& form, int ms = 60000) {
    return QTest::qWaitFor([&] { return !form.Busy(); }, ms);
}

// Before each window test: fresh globals, beeps recorded in `beeper`, and a file error (which
// the window would show in a message box) fails the test.
inline void InstallWindowTestHooks(TRecordingBeeper& beeper) {
    ResetGlobals();
    LastMsg.clear();
    beeper.beeps.clear();
    InstallBeeper(&beeper);
    SetErrorReporter([](QWidget*, const std::string& p, const std::string& r) {
        QFAIL(qPrintable(QString::fromStdString("unexpected file error " + p + ": " + r)));
    });
}

inline void RemoveWindowTestHooks() {
    InstallBeeper(nullptr);
    SetErrorReporter(nullptr);
}

// The README's pictures: `window` (with `popup` over it, when it is open) saved as NAME.png into
// KOLIBRA_SHOT_DIR when that is set; nothing otherwise.
inline void SaveShot(QWidget& window, const QString& name, QWidget* popup = nullptr) {
    const QString dir = qEnvironmentVariable("KOLIBRA_SHOT_DIR");
    if (dir.isEmpty()) return;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QPixmap shot = window.grab();
    if (popup && popup->isVisible()) {
        QPainter p(&shot);
        p.drawPixmap(window.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    QVERIFY(shot.save(dir + "/" + name + ".png"));
}
