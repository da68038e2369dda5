// TComPort against the virtual chip in virtual time: receive buffer and its index rules,
// local echo, flush, the reopen rule of the property writers, device names, refused line
// settings and the reset/boot line mapping.
#include <gtest/gtest.h>

#include <vector>

#include "files/Inifile.h"
#include "port/ComPort.h"
#include "port/LineCheck.h"
#include "procedures/ProgramState.h"
#include "protocol/LoLevel.h"
#include "support/SimHarness.h"

namespace {

// A chip whose application echoes every byte at 115200 baud, so bytes can be queued in the
// port's driver queue in any amount.
TSimConfig EchoChip() {
    TSimConfig cfg;
    cfg.startInBootloader = false;
    cfg.appBanner.clear();
    cfg.appBaud = 115200;
    cfg.logBytes = false;
    return cfg;
}

// Bytes without 0x7F, which a chip waiting in its bootloader would take as a sync.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 13 + i / 251) % 0x7F);
    return v;
}

class EchoPortTest : public ::testing::Test {
  protected:
    EchoPortTest() : h(EchoChip()) { h.port.SetBaud(115200); }
    // Has the chip echo `data` and lets enough virtual time pass for all of it to arrive.
    void QueueInDriver(const std::vector<uint8_t>& data) {
        ASSERT_EQ(h.port.WritePB(data.data(), static_cast<uint32_t>(data.size())), data.size());
        h.AdvanceMs(static_cast<uint32_t>(data.size() / 8) + 100);  // 8 bytes/ms at 115200
        ASSERT_EQ(h.Backend().QueuedInput(), static_cast<int>(data.size()));
    }
    TSimHarness h;
};

TEST_F(EchoPortTest, TwentyThousandQueuedBytesComeThroughTheRefillBuffer) {
    std::vector<uint8_t> data = Pattern(20000);
    QueueInDriver(data);
    EXPECT_EQ(h.port.InCount(), 20000);

    std::vector<uint8_t> got;
    got.push_back(h.port.ReadB());
    // The first Read fetched 16383 bytes, handed out one; the rest stays in the driver.
    EXPECT_EQ(h.port.InPtr(), TComPort::RxRefillMax);
    EXPECT_EQ(h.port.OutPtr(), 1);
    EXPECT_EQ(h.Backend().QueuedInput(), 20000 - 16383);
    EXPECT_EQ(h.port.InCount(), 16382 + (20000 - 16383));

    while (got.size() < 16383) got.push_back(h.port.ReadB());
    EXPECT_EQ(h.port.OutPtr(), h.port.InPtr());
    // The next Read refills from index 0 with the remainder.
    got.push_back(h.port.ReadB());
    EXPECT_EQ(h.port.InPtr(), 20000 - 16383);
    EXPECT_EQ(h.port.OutPtr(), 1);
    while (h.port.InCount() > 0) got.push_back(h.port.ReadB());
    EXPECT_EQ(got, data);
}

TEST_F(EchoPortTest, ReadWithNothingPendingReturnsZeroAndKeepsIndices) {
    QueueInDriver(Pattern(5));
    for (int i = 0; i < 5; ++i) h.port.ReadB();
    ASSERT_EQ(h.port.InPtr(), 5);
    ASSERT_EQ(h.port.OutPtr(), 5);
    EXPECT_EQ(h.port.Read(), 0);
    EXPECT_EQ(h.port.InPtr(), 5);
    EXPECT_EQ(h.port.OutPtr(), 5);
    EXPECT_EQ(h.port.InCount(), 0);
}

TEST_F(EchoPortTest, FlushDiscardsBufferAndDriverQueue) {
    QueueInDriver(Pattern(20000));
    h.port.ReadB();  // pending both in the receive buffer and in the driver queue
    h.port.Flush();
    EXPECT_EQ(h.port.InCount(), 0);
    EXPECT_EQ(h.port.InPtr(), 0);
    EXPECT_EQ(h.port.OutPtr(), 0);
    EXPECT_EQ(h.port.Read(), 0);
}

TEST_F(EchoPortTest, CloseKeepsTheReceiveBufferAndFlushEmptiesItWhileClosed) {
    QueueInDriver(Pattern(10));
    EXPECT_EQ(h.port.ReadB(), Pattern(10)[0]);
    h.port.Close();
    // The driver queue is gone with the port; the buffered bytes are still handed out.
    EXPECT_EQ(h.port.InCount(), 9);
    EXPECT_EQ(h.port.ReadB(), Pattern(10)[1]);
    h.port.Flush();
    EXPECT_EQ(h.port.InCount(), 0);
    EXPECT_EQ(h.port.Read(), 0);
}

TEST_F(EchoPortTest, EchoAfterAFullRefillOverwritesTheLastSlot) {
    QueueInDriver(Pattern(20000));
    h.port.ReadB();
    ASSERT_EQ(h.port.InPtr(), TComPort::RxRefillMax);
    const int before = h.port.InCount();
    h.port.SetLocal(true);
    h.port.Write("xyz");
    // Index 16383 takes each echoed byte in turn; nothing becomes pending.
    EXPECT_EQ(h.port.InPtr(), TComPort::RxRefillMax);
    EXPECT_EQ(h.port.InCount(), before);
}

// Port with the chip waiting in its bootloader (it ignores everything but 0x7F).
class QuietPortTest : public ::testing::Test {
  protected:
    TSimHarness h;
};

TEST_F(QuietPortTest, LocalEchoQueuesWrittenBytesBehindReceivedOnes) {
    h.port.SetLocal(true);
    EXPECT_TRUE(h.port.Local());
    EXPECT_EQ(h.port.Write("AB"), 2u);
    EXPECT_GE(h.port.InCount(), 2);
    EXPECT_EQ(h.port.Read(), 'A');
    EXPECT_EQ(h.port.Read(), 'B');
    EXPECT_EQ(h.port.InCount(), 0);
    // The chip got the bytes, too.
    EXPECT_EQ(h.chip.HostBytes(), (std::vector<uint8_t>{'A', 'B'}));

    // WriteB echoes its byte as well, behind what is still pending.
    h.port.Write("C");
    h.port.WriteB('D');
    EXPECT_EQ(h.port.Read(), 'C');
    EXPECT_EQ(h.port.Read(), 'D');
    EXPECT_EQ(h.port.Read(), 0);

    // Without echo nothing comes back.
    h.port.SetLocal(false);
    h.port.Flush();
    h.port.Write("EF");
    EXPECT_EQ(h.port.InCount(), 0);
}

TEST_F(QuietPortTest, LocalEchoStopsAdvancingAt16382) {
    h.port.SetLocal(true);
    std::vector<uint8_t> data = Pattern(16390);
    EXPECT_EQ(h.port.WritePB(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(h.port.InPtr(), 16382);
    EXPECT_EQ(h.port.InCount(), 16382);
    std::vector<uint8_t> got;
    while (h.port.InCount() > 0) got.push_back(h.port.ReadB());
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 16382));
}

TEST_F(QuietPortTest, ClosedPortWritesAndEchoesNothing) {
    h.port.Close();
    h.port.SetLocal(true);
    h.chip.ClearLog();
    EXPECT_EQ(h.port.Write("AB"), 0u);
    EXPECT_FALSE(h.port.WriteB('C'));
    const uint8_t block[3] = {1, 2, 3};
    EXPECT_EQ(h.port.WritePB(block, 3), 0u);
    EXPECT_EQ(h.port.InCount(), 0);
    EXPECT_EQ(h.port.InPtr(), 0);
    EXPECT_TRUE(h.chip.HostBytes().empty());
}

TEST_F(QuietPortTest, WaitForInputLetsTheTimePassInVirtualTime) {
    uint64_t t0 = h.clock.NowUs();
    EXPECT_FALSE(h.port.WaitForInput(250));
    EXPECT_GE(h.clock.NowUs() - t0, 250000u);
    h.port.Close();
    t0 = h.clock.NowUs();
    EXPECT_FALSE(h.port.WaitForInput(100));
    EXPECT_GE(h.clock.NowUs() - t0, 100000u);
    // A sync byte is answered; the wait ends when the answer has arrived.
    h.port.Open();
    h.BootloaderLine(115200);
    h.port.WriteB(0x7F);
    t0 = h.clock.NowUs();
    EXPECT_TRUE(h.port.WaitForInput(1000));
    EXPECT_LT(h.clock.NowUs() - t0, 100000u);
    EXPECT_EQ(h.port.ReadB(), 0x79);
}

// The devices that port numbers stand for: the Linux table, or Windows' own COM names.
#if defined(_WIN32)
const char *const kDev1 = "COM1", *const kDev7 = "COM7", *const kDev9 = "COM9",
                  *const kDev10 = "\\\\.\\COM10", *const kDev100 = "\\\\.\\COM100",
                  *const kDev105 = "\\\\.\\COM105";
constexpr int kUnmappedPort = 1000;
#else
const char *const kDev1 = "/dev/ttyS0", *const kDev7 = "/dev/ttyS6", *const kDev9 = "/dev/ttyS8",
                  *const kDev10 = "/dev/ttyS9", *const kDev100 = "/dev/pts/0",
                  *const kDev105 = "/dev/pts/5";
constexpr int kUnmappedPort = 98;  // the gap before the pseudo-terminals
#endif

TEST(ComPortDefaultsTest, NewPortIsClosedWithTheDefaultLineFormat) {
    TSimHarness h(TSimConfig{}, {}, /*openPort=*/false);
    TComPort& p = h.port;
    EXPECT_FALSE(p.Opened());
    EXPECT_EQ(p.Baud(), 9600);
    EXPECT_EQ(p.Port(), 1);
    EXPECT_EQ(p.Parity(), 0);
    EXPECT_EQ(p.Stopbits(), 2);
    EXPECT_FALSE(p.Local());
    EXPECT_EQ(p.InPtr(), 0);
    EXPECT_EQ(p.OutPtr(), 0);
    EXPECT_EQ(p.InCount(), 0);
    EXPECT_EQ(p.Read(), 0);
    EXPECT_EQ(h.Backend().OpenCount(), 0);

    EXPECT_TRUE(p.Open());
    EXPECT_EQ(h.Backend().LastDevice(), kDev1);
    EXPECT_EQ(h.Backend().Line().baud, 9600u);
    EXPECT_EQ(h.Backend().Line().parity, 0);
    EXPECT_EQ(h.Backend().Line().stopbits, 2);
}

TEST(ComPortOpenTest, PortNumbersOpenTheirDevices) {
    TSimHarness h;
    const std::pair<int, const char*> cases[] = {
        {9, kDev9}, {10, kDev10}, {100, kDev100}, {105, kDev105}};
    for (auto [n, dev] : cases) {
        h.port.SetPort(n);  // reopens the open port under its new name
        EXPECT_TRUE(h.port.Opened()) << n;
        EXPECT_EQ(h.Backend().LastDevice(), dev) << n;
    }
    // An explicit path wins over the number; clearing it goes back to the number.
    h.port.SetDevicePath("/tmp/kolibra-sim");
    EXPECT_EQ(h.Backend().LastDevice(), "/tmp/kolibra-sim");
    h.port.SetDevicePath("");
    EXPECT_EQ(h.Backend().LastDevice(), kDev105);
    // Numbers without a device do not open.
    h.port.SetPort(kUnmappedPort);
    EXPECT_FALSE(h.port.Opened());
    EXPECT_FALSE(h.port.Open());
}

TEST(ComPortOpenTest, AbsentDeviceFailsAndRefusedLineSettingsLeaveThePortOpen) {
    {
        TSimBackendOptions absent;
        absent.absentDevices = {kDev1};
        TSimHarness h(TSimConfig{}, absent, /*openPort=*/false);
        EXPECT_FALSE(h.port.Open());
        EXPECT_FALSE(h.port.Opened());
    }
    TSimBackendOptions refusing;
    refusing.refuseLineSettings = true;
    TSimHarness h(TSimConfig{}, refusing, /*openPort=*/false);
    h.port.SetBaud(250000);
    EXPECT_FALSE(h.port.Open());
    EXPECT_TRUE(h.port.Opened());
    EXPECT_FALSE(h.port.DcbValid());
    EXPECT_EQ(h.port.Baud(), 250000);
    // It still writes, as an open port does.
    EXPECT_EQ(h.port.Write("x"), 1u);
    h.port.Close();
    EXPECT_FALSE(h.port.Opened());
}

TEST(ComPortOpenTest, OpenOnAnOpenPortClosesItFirst) {
    TSimHarness h;
    ASSERT_TRUE(h.port.Opened());
    // The virtual device refuses a second open while in use, like a real exclusive port.
    EXPECT_TRUE(h.port.Open());
    EXPECT_TRUE(h.port.Opened());
    EXPECT_EQ(h.Backend().OpenCount(), 2);
}

TEST(ComPortReopenTest, StopbitsStoresOnlyZeroOrTwo) {
    TSimHarness h(TSimConfig{}, {}, /*openPort=*/false);
    const std::pair<int, int> cases[] = {{1, 2}, {0, 0}, {2, 2}, {3, 2}, {-1, 2}, {0, 0}};
    for (auto [in, stored] : cases) {
        h.port.SetStopbits(in);
        EXPECT_EQ(h.port.Stopbits(), stored) << in;
    }
    EXPECT_EQ(h.Backend().OpenCount(), 0);  // closed: only stored
    h.port.SetStopbits(1);
    h.port.Open();
    EXPECT_EQ(h.Backend().Line().stopbits, 2);
}

TEST(ComPortReopenTest, WritersReopenAnOpenPortOnlyOnChange) {
    struct Case {
        const char* what;
        void (*change)(TComPort&);
        int reopens;
    };
    const Case cases[] = {
        {"same Baud", [](TComPort& p) { p.SetBaud(p.Baud()); }, 0},
        {"new Baud", [](TComPort& p) { p.SetBaud(115200); }, 1},
        {"same Parity", [](TComPort& p) { p.SetParity(p.Parity()); }, 0},
        {"new Parity", [](TComPort& p) { p.SetParity(2); }, 1},
        {"same Port", [](TComPort& p) { p.SetPort(p.Port()); }, 0},
        {"new Port", [](TComPort& p) { p.SetPort(3); }, 1},
        {"same Stopbits", [](TComPort& p) { p.SetStopbits(p.Stopbits()); }, 1},
        {"Stopbits 1 while 2", [](TComPort& p) { p.SetStopbits(1); }, 1},
        {"Local", [](TComPort& p) { p.SetLocal(true); }, 0},
    };
    for (const Case& c : cases) {
        TSimHarness h;
        c.change(h.port);
        EXPECT_EQ(h.Backend().OpenCount(), 1 + c.reopens) << c.what;
        EXPECT_TRUE(h.port.Opened()) << c.what;
    }

    // The reopen applies the new values.
    TSimHarness h;
    h.port.SetBaud(57600);
    h.port.SetParity(2);
    h.port.SetStopbits(0);
    h.port.SetPort(7);
    EXPECT_EQ(h.Backend().Line().baud, 57600u);
    EXPECT_EQ(h.Backend().Line().parity, 2);
    EXPECT_EQ(h.Backend().Line().stopbits, 0);
    EXPECT_EQ(h.Backend().LastDevice(), kDev7);

    // Closed: the writers only store.
    h.port.Close();
    const int opens = h.Backend().OpenCount();
    h.port.SetBaud(9600);
    h.port.SetParity(0);
    h.port.SetStopbits(2);
    h.port.SetPort(2);
    EXPECT_FALSE(h.port.Opened());
    EXPECT_EQ(h.Backend().OpenCount(), opens);
    EXPECT_EQ(h.port.Baud(), 9600);
    EXPECT_EQ(h.port.Port(), 2);
}

// Counts the line operations that reach the device.
class TLineCounter : public IPortBackend {
  public:
    explicit TLineCounter(std::unique_ptr<IPortBackend> inner) : inner(std::move(inner)) {}
    bool Open(const std::string& d) override { return inner->Open(d); }
    void Close() override { inner->Close(); }
    bool IsOpen() const override { return inner->IsOpen(); }
    bool ApplyLine(const TLineSettings& l) override { return inner->ApplyLine(l); }
    int QueuedInput() override { return inner->QueuedInput(); }
    int Read(uint8_t* b, int m) override { return inner->Read(b, m); }
    int Write(const uint8_t* d, int l) override { return inner->Write(d, l); }
    void Purge() override { inner->Purge(); }
    bool SetDTR(bool on) override {
        ops.push_back(on ? "DTR+" : "DTR-");
        return inner->SetDTR(on);
    }
    bool SetRTS(bool on) override {
        ops.push_back(on ? "RTS+" : "RTS-");
        return inner->SetRTS(on);
    }
    bool WaitReadable(uint32_t ms) override { return inner->WaitReadable(ms); }
    bool WaitQueued(int n, uint32_t ms) override { return inner->WaitQueued(n, ms); }
    bool Gone() const override { return inner->Gone(); }

    std::unique_ptr<IPortBackend> inner;
    std::vector<std::string> ops;
};

TEST(ControlLinesTest, ResetAndBootOptionsMapOntoDtrAndRts) {
    struct Case {
        int option;
        const char* active;    // operation for active = True ("" for none)
        const char* inactive;  // for active = False
    };
    const Case cases[] = {{0, "", ""},         {1, "DTR+", "DTR-"}, {2, "DTR-", "DTR+"},
                          {3, "RTS+", "RTS-"}, {4, "RTS-", "RTS+"}, {5, "", ""},
                          {-1, "", ""}};
    TSimHarness h(TSimConfig{}, {}, /*openPort=*/false);
    auto counter = std::make_unique<TLineCounter>(
        std::make_unique<TSimBackend>(h.chip, h.clock, TSimBackendOptions{}));
    TLineCounter& lines = *counter;
    TComPort port(std::move(counter));
    ASSERT_TRUE(port.Open());
    auto* sim = static_cast<TSimBackend*>(lines.inner.get());

    for (const Case& c : cases) {
        for (bool reset : {true, false}) {
            ResetGlobals();
            Ini.ResetNum = reset ? c.option : 0;
            Ini.BootNum = reset ? 0 : c.option;
            for (bool active : {true, false}) {
                SCOPED_TRACE(testing::Message() << (reset ? "reset" : "boot") << " option "
                                                << c.option << " active " << active);
                lines.ops.clear();
                if (reset)
                    SetResetLine(port, IniLines(), active);
                else
                    SetBootLine(port, IniLines(), active);
                const std::string want = active ? c.active : c.inactive;
                EXPECT_EQ(lines.ops, want.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{want});
                // The device's line follows.
                if (!want.empty()) {
                    EXPECT_EQ(want[0] == 'D' ? sim->Dtr() : sim->Rts(), want[3] == '+');
                }
            }
        }
    }
    ResetGlobals();
}

TEST(ControlLinesTest, LinesOnAClosedPortChangeNothing) {
    TSimHarness h(TSimConfig{}, {}, /*openPort=*/false);
    h.port.AssignDTR(true);
    h.port.AssignRTS(true);
    EXPECT_FALSE(h.Backend().Dtr());
    EXPECT_FALSE(h.Backend().Rts());
    h.port.Open();
    h.port.AssignDTR(true);
    h.port.AssignRTS(true);
    EXPECT_TRUE(h.Backend().Dtr());
    EXPECT_TRUE(h.Backend().Rts());
    h.port.AssignRTS(false);
    EXPECT_FALSE(h.Backend().Rts());
    EXPECT_TRUE(h.Backend().Dtr());
}

}  // namespace

namespace {

TEST(ComPortLineCheckTest, DriverRoundedRatesPassWithinThreePercent) {
    struct TCase {
        uint32_t asked, made;
        bool ok;
    };
    const TCase cases[] = {
        {115200, 115200, true},
        {250000, 256000, true},  // a CP2102's table: 2.4 % off
        {921600, 923077, true},  // FTDI: 3 MHz / 3.25
        {14400, 14832, true},    // exactly 3 %
        {14400, 14833, false},   // just over
        {500000, 484000, false},
        {4000000, 9600, false},  // ftdi_sio falls back to 9600 for a rate it cannot make
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + " -> " + std::to_string(c.made));
        TSimBackendOptions o;
        o.roundBaud = [made = c.made](uint32_t) { return made; };
        TSimHarness h(TSimConfig{}, o, /*openPort=*/false);
        h.port.SetBaud(static_cast<int>(c.asked));
        EXPECT_EQ(h.port.Open(), c.ok);
        EXPECT_TRUE(h.port.Opened());
        EXPECT_EQ(h.port.DcbValid(), c.ok);
        if (c.ok) {
            EXPECT_EQ(h.port.OpenError().fault, TPortFault::None);
        } else {
            EXPECT_EQ(h.port.OpenError().fault, TPortFault::Refused);
            EXPECT_EQ(h.port.OpenError().text, "the driver chose " + std::to_string(c.made) +
                                                   " baud instead of " + std::to_string(c.asked));
        }
    }
}

TEST(ComPortLineCheckTest, ChangedFrameBitsAreRefusedExceptParityOnAPseudoTerminal) {
    posixserial::TTermLine even2;  // 8E2 as asked
    even2.baud = 115200;
    even2.cs8 = even2.parityOn = even2.twoStop = true;
    EXPECT_EQ(posixserial::LineDifference(115200, 2, true, even2, false), "");

    posixserial::TTermLine noParity = even2;
    noParity.parityOn = false;
    EXPECT_EQ(posixserial::LineDifference(115200, 2, true, noParity, false),
              "the driver did not keep the parity setting");
    EXPECT_EQ(posixserial::LineDifference(115200, 2, true, noParity, true), "");
    posixserial::TTermLine odd = even2;
    odd.parityOdd = true;
    EXPECT_NE(posixserial::LineDifference(115200, 2, true, odd, false), "");
    posixserial::TTermLine oneStop = even2;
    oneStop.twoStop = false;
    EXPECT_EQ(posixserial::LineDifference(115200, 2, true, oneStop, false),
              "the driver did not keep the stop bits");
    posixserial::TTermLine seven = even2;
    seven.cs8 = false;
    EXPECT_EQ(posixserial::LineDifference(115200, 2, true, seven, true),
              "the driver did not keep 8 data bits");
}

// Linux raises DTR and RTS when a port opens; with the reset wiring that holds the chip in
// reset. Right after open both lines go to their inactive level, the boot line first, before
// a byte or a line setting reaches the chip, and again at every reopen.
TEST(ComPortOpenTest, OpenDrivesTheWiredLinesInactiveBeforeAnythingElse) {
    struct TCase {
        int reset, boot;
        std::vector<std::pair<bool, bool>> lines;  // (DTR, RTS) as the chip saw them
    };
    const TCase cases[] = {
        {1, 4, {{true, true}, {true, true}, {false, true}}},  // "DTR hi" / "RTS lo"
        {2, 3, {{true, true}, {true, false}, {true, false}}},
        {3, 2, {{true, true}, {true, true}, {true, false}}},
        {4, 1, {{true, true}, {false, true}, {false, true}}},
        {0, 0, {{true, true}}},  // "aus": the lines are left as they are
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("reset " + std::to_string(c.reset) + " boot " + std::to_string(c.boot));
        ResetGlobals();
        Ini.ResetNum = c.reset;
        Ini.BootNum = c.boot;
        TSimConfig cfg;
        cfg.resetWiring = c.reset;
        cfg.bootWiring = c.boot;
        cfg.startInBootloader = false;
        cfg.appBanner.clear();
        TSimBackendOptions o;
        o.raiseLinesAtOpen = true;
        TSimHarness h(cfg, o, /*openPort=*/false);
        InactiveLinesAtOpen(h.port, IniLines);
        ASSERT_TRUE(h.port.Open());
        h.port.WriteB(0x55);

        std::vector<std::pair<bool, bool>> seen;
        for (const TSimLineEntry& e : h.chip.LineLog()) {
            seen.push_back({e.dtr, e.rts});
            EXPECT_EQ(e.bytesBefore, 0u);
        }
        EXPECT_EQ(seen, c.lines);
        EXPECT_EQ(h.chip.State(), TSimState::Application);

        // A reopen (a new baud rate) raises them again and the same follows.
        h.chip.ClearLog();
        h.port.SetBaud(57600);
        EXPECT_EQ(h.chip.LineLog().size(), c.lines.size());
    }
    ResetGlobals();
}

}  // namespace
