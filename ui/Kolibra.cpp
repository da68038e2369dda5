// Program entry of the window.
#include <QApplication>
#include <QStyleFactory>
#include <string>
#include <vector>

#include "port/HostServices.h"
#include "ui/ErrorReport.h"
#include "ui/STUnit.h"
#include "ui/StatusPanel.h"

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

}  // namespace

int main(int argc, char** argv) {
    TKolibraApp app(argc, argv);
    // The look: Fusion where available, otherwise the platform's own.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style);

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
