/*
 * Wires a virtual chip to a serial port and moves bytes between them in virtual time. Construction
 * installs the virtual clock before the port opens, and destruction closes the port before that
 * clock is removed. Exchange writes its bytes in one call and leaves the reading to Collect, which
 * drains the port until the deadline passes.
 */
#include "support/SimHarness.h"

#include "port/HostServices.h"

TSimHarness::TSimHarness(const TSimConfig& cfg, TSimBackendOptions opts, bool openPort)
    : chip(cfg), port(MakeBackend(std::move(opts))) {
    InstallClock(&clock);
    ClearCancel();
    if (openPort) port.Open();
}

TSimHarness::~TSimHarness() {
    port.Close();
    ClearCancel();
    InstallClock(nullptr);
}

std::unique_ptr<IPortBackend> TSimHarness::MakeBackend(TSimBackendOptions opts) {
    auto b = std::make_unique<TSimBackend>(chip, clock, std::move(opts));
    backend = b.get();
    return b;
}

void TSimHarness::BootloaderLine(int baud) {
    port.SetBaud(baud);
    port.SetParity(2);
    port.SetStopbits(2);
}

std::vector<uint8_t> TSimHarness::Exchange(const std::vector<uint8_t>& bytes, uint32_t waitMs) {
    if (!bytes.empty()) port.WritePB(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Collect(waitMs);
}

std::vector<uint8_t> TSimHarness::Collect(uint32_t waitMs) {
    std::vector<uint8_t> got;
    uint64_t end = clock.NowUs() + uint64_t(waitMs) * 1000;
    while (true) {
        while (port.GetInCount() > 0) got.push_back(port.ReadB());
        if (clock.NowUs() >= end) break;
        // Rounds up to whole milliseconds: with 1 us left it waits 1 ms, where cutting off would
        // give 0.
        uint32_t left = static_cast<uint32_t>((end - clock.NowUs() + 999) / 1000);
        if (!port.WaitForInput(left)) break;
    }
    return got;
}
