// Shows an error of the file layer (a file that exists but cannot be opened, read, created or
// written) to the user: a message box with the path and the reason. The window goes on.
#pragma once

#include <functional>
#include <string>

class QWidget;

using TErrorReporter =
    std::function<void(QWidget* parent, const std::string& path, const std::string& reason)>;

// Replaces the message box (tests record the reports instead); nullptr restores it.
void SetErrorReporter(TErrorReporter reporter);
void ReportError(QWidget* parent, const std::string& path, const std::string& reason);
// Reports the exception currently being handled (call from inside a catch block).
void ReportCurrentException(QWidget* parent);
