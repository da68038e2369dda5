// Shows an error of the file layer (a file that exists but cannot be opened, read, created or
// written) to the user: a message box with the path and the reason. The window goes on.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

using TErrorReporter =
    std::function<void(QWidget* parent, const std::string& path, const std::string& reason)>;

// Replaces the message box (tests record the reports instead); nullptr restores it.
void SetErrorReporter(TErrorReporter reporter);
void ReportError(QWidget* parent, const std::string& path, const std::string& reason);
// Reports the exception currently being handled (call from inside a catch block).
void ReportCurrentException(QWidget* parent);

// Shows warnings that leave the window working (a setting out of range, replaced by the value
// named): one message box with `title` and a line per warning.
using TWarningReporter = std::function<void(QWidget* parent, const std::string& title,
                                            const std::vector<std::string>& warnings)>;
// Replaces the message box (tests record the warnings instead); nullptr restores it.
void SetWarningReporter(TWarningReporter reporter);
void ReportWarnings(QWidget* parent, const std::string& title,
                    const std::vector<std::string>& warnings);
