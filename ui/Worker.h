// Runs one chip operation at a time on a thread beside the window, so the window keeps
// painting and answering while a sequence talks to the chip. The sequences are the Qt-free
// ones of procedures/; what they show reaches the status bar through queued signals, in
// the order they showed it.
//
// One thread at a time: while an operation runs, only its thread touches the global state
// (Ini, Targets, ImageBuf, ReadBuf, ReadBase, LastMsg) and the window's ComPort. The window
// keeps that rule by disabling every control that could start another operation or change a
// setting or the port (TMainForm::RunOperation; the pages can still be shown and read), by
// stopping the terminal timer, and by deferring its close until the thread has ended. Everything
// the window needs from its controls is read before the operation starts.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "port/HostServices.h"

class TOperationWorker : public QObject {
    Q_OBJECT
  public:
    explicit TOperationWorker(QObject* parent = nullptr);
    // Cancels a running operation and waits for its thread.
    ~TOperationWorker() override;

    using TOperation = std::function<void(IStatusBar& status)>;
    // Starts `op` on a thread of its own; the status it writes to begins with `initialText`
    // (the status bar's text), so sequences that append to the text see what the user sees.
    // Finished follows the last text. Only one operation runs at a time.
    void Start(const std::string& initialText, TOperation op);
    bool Busy() const { return busy; }
    // After Finished: waits for the thread's end and hands over what the operation threw
    // (nullptr when it returned).
    std::exception_ptr Join();

  signals:
    void TextSet(const QString& text);
    void Progressed(quint32 done, quint32 total);
    void ProgressEnded();
    // A cancel request came while the chip erases: the operation waits up to `leftMs` for
    // the chip; a second request leaves it busy.
    void EraseWaitOffered(quint32 leftMs);
    // The chip has been busy (erasing) for `elapsedMs`; about once a second while it lasts.
    void BusyFor(quint32 elapsedMs);
    // The busy wait has ended.
    void BusyEnded();
    void Finished();

  private:
    class TThreadStatus;
    class TThreadBusy;
    std::thread thread;
    std::exception_ptr error;
    bool busy = false;  // the window's thread only
};
