#include "ui/Worker.h"

// The operation's view of the status bar: it keeps the text for the sequence's own reads
// and hands every change to the window's thread.
class TOperationWorker::TThreadStatus : public IStatusBar {
  public:
    TThreadStatus(TOperationWorker& w, std::string initial) : w(w), text(std::move(initial)) {}
    void SetText(const std::string& t) override {
        text = t;
        emit w.TextSet(QString::fromStdString(t));
    }
    std::string Text() const override { return text; }
    // The window paints by itself while the operation runs.
    void Repaint() override {}
    void Progress(uint32_t done, uint32_t total) override { emit w.Progressed(done, total); }
    void ProgressDone() override { emit w.ProgressEnded(); }

  private:
    TOperationWorker& w;
    std::string text;
};

// The operation's busy listener: the offer to wait for an erase reaches the window's thread.
class TOperationWorker::TThreadBusy : public IBusyListener {
  public:
    explicit TThreadBusy(TOperationWorker& w) : w(w) {}
    void Busy(uint32_t elapsedMs) override { emit w.BusyFor(elapsedMs); }
    void BusyDone() override { emit w.BusyEnded(); }
    void EraseCancelWait(uint32_t leftMs) override { emit w.EraseWaitOffered(leftMs); }

  private:
    TOperationWorker& w;
};

TOperationWorker::TOperationWorker(QObject* parent) : QObject(parent) {}

TOperationWorker::~TOperationWorker() {
    if (thread.joinable()) {
        RequestCancel();
        thread.join();
    }
}

void TOperationWorker::Start(const std::string& initialText, TOperation op) {
    if (busy) return;
    if (thread.joinable()) thread.join();
    busy = true;
    error = nullptr;
    thread = std::thread([this, initialText, op = std::move(op)] {
        TThreadStatus status(*this, initialText);
        TThreadBusy listener(*this);
        InstallBusyListener(&listener);
        try {
            op(status);
        } catch (...) {
            error = std::current_exception();
        }
        InstallBusyListener(nullptr);
        emit Finished();
    });
}

std::exception_ptr TOperationWorker::Join() {
    if (thread.joinable()) thread.join();
    busy = false;
    std::exception_ptr e = error;
    error = nullptr;
    return e;
}
