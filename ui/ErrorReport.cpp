/*
 * Hands errors and warnings to an installed function or, while none is installed, to a message box
 * with the given parent. ReportCurrentException reduces the exception being handled to a path and
 * a reason and goes through ReportError, so an installed error reporter receives those as well.
 */
#include "ui/ErrorReport.h"

#include <QMessageBox>
#include <QString>
#include <exception>

#include "files/FileError.h"
#include "ui/Texts.h"

namespace {
// Both start empty; the tests of them below matter because calling an empty std::function throws.
TErrorReporter gReporter;
TWarningReporter gWarningReporter;
}  // namespace

void SetErrorReporter(TErrorReporter reporter) {
    gReporter = std::move(reporter);
}

void ReportError(QWidget* parent, const std::string& path, const std::string& reason) {
    if (gReporter) {
        gReporter(parent, path, reason);
        return;
    }
    QString text = path.empty()
                       ? QString::fromStdString(reason)
                       : QString::fromStdString(path) + "\n\n" + QString::fromStdString(reason);
    QMessageBox::critical(parent, QStringLiteral("Kolibra"), text);
}

void SetWarningReporter(TWarningReporter reporter) {
    gWarningReporter = std::move(reporter);
}

void ReportWarnings(QWidget* parent, const std::string& title,
                    const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    if (gWarningReporter) {
        gWarningReporter(parent, title, warnings);
        return;
    }
    QString text = Q(Tr("Werte außerhalb ihres Bereichs wurden ersetzt:\n"));
    for (const std::string& w : warnings) text += "\n" + QString::fromStdString(w);
    QMessageBox::warning(parent, QString::fromStdString(title), text);
}

void ReportCurrentException(QWidget* parent) {
    try {
        // Rethrown only to sort it by type in the handlers below. With no exception being handled,
        // this statement ends the program through std::terminate.
        throw;
    } catch (const TFileError& e) {
        ReportError(parent, e.Path(), e.Reason());
    } catch (const std::exception& e) {
        ReportError(parent, std::string(), e.what());
    } catch (...) {
        ReportError(parent, std::string(), Tr("unbekannter Fehler"));
    }
}
