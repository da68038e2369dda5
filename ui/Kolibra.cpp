// Program entry of the window.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <csignal>
#include <string>
#include <vector>

#include "files/Places.h"
#include "port/HostServices.h"
#include "port/Lang.h"
#include "ui/ErrorReport.h"
#include "ui/STUnit.h"
#include "ui/StatusPanel.h"
#include "ui/Texts.h"

namespace {

// The application object: an error that escapes a handler (a file that exists but cannot be
// read or written) is shown in a message box, and the window stays usable.
class TKolibraApp : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override {
        try {
            return QApplication::notify(receiver, e);
        } catch (...) {
            ReportCurrentException(activeWindow());
            return false;
        }
    }
};

// SIGTERM (logout, kill), SIGINT (Ctrl+C in the terminal that started the window) and SIGHUP
// close the window as its close button does, so the chip is restarted into its application
// and the settings are saved. The handler only writes a byte to a socket pair; the event loop
// reads it and closes the windows.
int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[0], &b, 1);
}

void CloseWindowsOnStopSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char b;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[1], &b, 1);
        // A running operation is cancelled without the question a user would be asked.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TMainForm*>(w)) form->CloseCancelling();
        QApplication::closeAllWindows();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    TKolibraApp app(argc, argv);
    // The look: Fusion where available, otherwise the platform's own.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style);
    // The installed desktop entry and icon (kolibra.desktop, the icon theme's "kolibra"), so
    // task bars show the window with its icon; a build tree has neither and shows none.
    QGuiApplication::setDesktopFileName(QStringLiteral("kolibra"));
    app.setWindowIcon(QIcon::fromTheme(QStringLiteral("kolibra")));

    CloseWindowsOnStopSignals(app);

    // The catalog of the English texts beside the program or in the installed tree; the
    // window chooses the language once it has read its configuration.
    SetCatalogFolders(ProgramCatalogFolders());
    // The toolkit's own texts (file dialogs, message box buttons) follow the window's
    // language: German where the translation (qt6-translations-l10n) is installed, English
    // otherwise.
    UseToolkitTranslation(true);

    TRealClock clock;
    TQtBeeper beeper;
    InstallClock(&clock);
    InstallBeeper(&beeper);

    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (int i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());

    int rc = 0;
    {
        TMainForm form(nullptr, std::string(), args);
        form.show();
        rc = app.exec();
    }
    InstallBeeper(nullptr);
    InstallClock(nullptr);
    return rc;
}
