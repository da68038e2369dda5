// Host services for tests that record what the core shows and beeps.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "port/HostServices.h"

class TRecordingStatus : public IStatusBar {
  public:
    void SetText(const std::string& t) override {
        text = t;
        texts.push_back(t);
    }
    std::string Text() const override { return text; }
    void Repaint() override { repainted.push_back(text); }
    void Progress(uint32_t done, uint32_t total) override { progress.emplace_back(done, total); }
    void ProgressDone() override { ++progressDone; }

    // Texts that begin with `prefix`, in order.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> r;
        for (const auto& t : texts)
            if (t.rfind(prefix, 0) == 0) r.push_back(t);
        return r;
    }

    std::string text;
    std::vector<std::string> texts;
    std::vector<std::string> repainted;  // the text shown at each repaint
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    int progressDone = 0;
};

// Records the busy reports of long waits while it is installed.
class TRecordingBusy : public IBusyListener {
  public:
    TRecordingBusy() { InstallBusyListener(this); }
    ~TRecordingBusy() override { InstallBusyListener(nullptr); }
    TRecordingBusy(const TRecordingBusy&) = delete;
    TRecordingBusy& operator=(const TRecordingBusy&) = delete;

    void Busy(uint32_t elapsedMs) override { elapsed.push_back(elapsedMs); }
    void BusyDone() override { ++done; }

    std::vector<uint32_t> elapsed;
    int done = 0;
};

class TRecordingBeeper : public IBeeper {
  public:
    void Beep(uint32_t type) override { beeps.push_back(type); }
    std::vector<uint32_t> beeps;
};
