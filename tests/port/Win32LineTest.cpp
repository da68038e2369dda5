#include <algorithm>
// The Windows backend's decisions that need no handle: COM names, the device control block,
// the time-outs and the port list. They run on every platform.
#include <gtest/gtest.h>

#include <set>

#include "port/Win32Line.h"

using namespace win32serial;

TEST(Win32Names, ComNumbersFromTenUpUseTheDeviceNamespace) {
    const struct {
        int n;
        const char* name;
    } cases[] = {{1, "COM1"},
                 {9, "COM9"},
                 {10, "\\\\.\\COM10"},
                 {100, "\\\\.\\COM100"},
                 {105, "\\\\.\\COM105"},
                 {999, "\\\\.\\COM999"},
                 {0, ""},
                 {-1, ""},
                 {1000, ""}};
    for (const auto& c : cases) EXPECT_EQ(ComDeviceName(c.n), c.name) << c.n;
    for (int n = 1; n <= MaxComNumber; ++n) ASSERT_EQ(ComNumberOfName(ComDeviceName(n)), n);
}

TEST(Win32Names, OnlyComNamesHaveANumber) {
    const struct {
        const char* name;
        int n;
    } cases[] = {
        {"COM5", 5},  {"com12", 12},     {"\\\\.\\COM105", 105}, {"COM5:", 5},       {"COM0", 0},
        {"COM05", 0}, {"COM1000", 0},    {"COM 5", 0},           {"COM", 0},         {"LPT1", 0},
        {"COM5x", 0}, {"/dev/ttyS0", 0}, {"\\\\.\\", 0},         {"\\\\?\\COM5", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(ComNumberOfName(c.name), c.n) << c.name;
}

namespace {

// The members of the system's DCB that the backend touches, with the same bit widths.
struct TFakeDcb {
    uint32_t BaudRate = 0;
    unsigned fBinary : 1 = 0;
    unsigned fParity : 1 = 0;
    unsigned fOutxCtsFlow : 1 = 0;
    unsigned fOutxDsrFlow : 1 = 0;
    unsigned fDtrControl : 2 = 0;
    unsigned fDsrSensitivity : 1 = 0;
    unsigned fTXContinueOnXoff : 1 = 0;
    unsigned fOutX : 1 = 0;
    unsigned fInX : 1 = 0;
    unsigned fErrorChar : 1 = 0;
    unsigned fNull : 1 = 0;
    unsigned fRtsControl : 2 = 0;
    unsigned fAbortOnError : 1 = 0;
    uint16_t XonLim = 0, XoffLim = 0;
    uint8_t ByteSize = 0, Parity = 0, StopBits = 0;
    char XonChar = 0, XoffChar = 0;
};

// What another program may have left in the driver: 7 data bits, odd parity, every kind of
// flow control and byte filtering, DTR and RTS in handshake modes.
TFakeDcb HostileDcb() {
    TFakeDcb d;
    d.BaudRate = 1200;
    d.fBinary = 0;
    d.fParity = 1;
    d.fOutxCtsFlow = d.fOutxDsrFlow = d.fDsrSensitivity = 1;
    d.fTXContinueOnXoff = 1;
    d.fOutX = d.fInX = d.fErrorChar = d.fNull = d.fAbortOnError = 1;
    d.fDtrControl = DtrControlHandshake;
    d.fRtsControl = RtsControlToggle;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 7;
    d.Parity = 1;
    d.StopBits = 1;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

}  // namespace

TEST(Win32Dcb, LineSettingsGoInAndEveryByteGetsThrough) {
    TFakeDcb d = HostileDcb();
    ApplyLineToDcb(d, TLineSettings{115200, 2, 2});
    EXPECT_EQ(d.BaudRate, 115200u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, 2);
    EXPECT_EQ(d.StopBits, 2);
    // Binary transfer with no flow control and no filtering.
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fOutxCtsFlow + d.fOutxDsrFlow + d.fDsrSensitivity, 0u);
    EXPECT_EQ(d.fOutX + d.fInX + d.fErrorChar + d.fNull + d.fAbortOnError, 0u);
    // The lines are the program's to drive.
    EXPECT_EQ(d.fDtrControl, DtrControlEnable);
    EXPECT_EQ(d.fRtsControl, RtsControlEnable);
    // What does not matter without flow control stays as the driver had it.
    EXPECT_EQ(d.fParity, 1u);
    EXPECT_EQ(d.fTXContinueOnXoff, 1u);
    EXPECT_EQ(d.XonLim, 2048);
    EXPECT_EQ(d.XoffLim, 512);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
}

TEST(Win32Dcb, ParityAndStopBitCodesPassAsTheyAre) {
    // The terminal's line (no parity, one stop bit) and the codes the driver may refuse.
    const TLineSettings lines[] = {{9600, 0, 0}, {1200, 4, 2}, {57600, 3, 0}, {38400, 0x107, 2}};
    for (const TLineSettings& l : lines) {
        TFakeDcb d = HostileDcb();
        ApplyLineToDcb(d, l);
        EXPECT_EQ(d.BaudRate, l.baud);
        EXPECT_EQ(d.Parity, l.parity & 0xFF) << l.parity;
        EXPECT_EQ(d.StopBits, l.stopbits);
    }
}

TEST(Win32Dcb, APlainDtrOrRtsLevelIsKeptSoOpeningMovesNoLine) {
    // {driver's mode, mode written}: disable and enable stay, handshake and toggle become
    // enable.
    const struct {
        unsigned dtrIn, dtrOut, rtsIn, rtsOut;
    } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 1, 2, 1}, {0, 0, 3, 1}};
    for (const auto& c : cases) {
        TFakeDcb d;
        d.fDtrControl = c.dtrIn;
        d.fRtsControl = c.rtsIn;
        ApplyLineToDcb(d, TLineSettings{});
        EXPECT_EQ(d.fDtrControl, c.dtrOut) << c.dtrIn;
        EXPECT_EQ(d.fRtsControl, c.rtsOut) << c.rtsIn;
    }
}

TEST(Win32Dcb, ARefusalIsJudgedByWhatTheDriverHolds) {
    // The line asked for is 115200 8E2; `got` is what GetCommState reads back after
    // SetCommState. Empty `want`: the line is usable.
    const TLineSettings asked{115200, 2, 2};
    const auto held = [](auto change) {
        TFakeDcb d;
        ApplyLineToDcb(d, TLineSettings{115200, 2, 2});
        change(d);
        return d;
    };
    const struct {
        const char* what;
        TFakeDcb got;
        bool modemLines;
        const char* want;
    } cases[] = {
        {"all taken", held([](TFakeDcb&) {}), true, ""},
        {"rate rounded by 2 %", held([](TFakeDcb& d) { d.BaudRate = 117500; }), true, ""},
        {"rate off by 4 %", held([](TFakeDcb& d) { d.BaudRate = 110592; }), true,
         "the driver chose 110592 baud instead of 115200"},
        {"old rate kept", held([](TFakeDcb& d) { d.BaudRate = 9600; }), false,
         "the driver chose 9600 baud instead of 115200"},
        {"7 data bits", held([](TFakeDcb& d) { d.ByteSize = 7; }), false,
         "the driver did not keep 8 data bits"},
        {"parity dropped", held([](TFakeDcb& d) { d.Parity = 0; }), true,
         "the driver did not keep the parity setting"},
        {"odd for even", held([](TFakeDcb& d) { d.Parity = 1; }), true,
         "the driver did not keep the parity setting"},
        {"one stop bit", held([](TFakeDcb& d) { d.StopBits = 0; }), true,
         "the driver did not keep the stop bits"},
        // A byte pipe without modem lines (Wine on a pseudo-terminal) keeps no framing.
        {"pipe drops parity", held([](TFakeDcb& d) { d.Parity = 0; }), false, ""},
        {"pipe drops stop bit", held([](TFakeDcb& d) { d.StopBits = 0; }), false, ""},
        // Left-over flow control stalls or eats image bytes on any device.
        {"XON/XOFF on", held([](TFakeDcb& d) { d.fOutX = 1; }), false,
         "the driver kept flow control or byte filtering on"},
        {"CTS gating", held([](TFakeDcb& d) { d.fOutxCtsFlow = 1; }), true,
         "the driver kept flow control or byte filtering on"},
        {"null stripping", held([](TFakeDcb& d) { d.fNull = 1; }), true,
         "the driver kept flow control or byte filtering on"},
        {"RTS toggle", held([](TFakeDcb& d) { d.fRtsControl = RtsControlToggle; }), true,
         "the driver kept flow control or byte filtering on"},
        {"what another program left", HostileDcb(), true, "the driver did not keep 8 data bits"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DcbDifference(c.got, asked, c.modemLines), c.want) << c.what;
}

TEST(Win32Timeouts, PollingReturnsAtOnceAndWaitingEndsOnTheFirstByte) {
    // Interval MAXDWORD with both totals 0 is the one setting that makes ReadFile return
    // at once; interval and multiplier MAXDWORD with a constant in between make it return
    // on the first byte or after the constant. 0 or MAXDWORD as constant would not.
    const TCommTimeouts poll = PollTimeouts(115200);
    EXPECT_EQ(poll.readInterval, MaxDword);
    EXPECT_EQ(poll.readTotalMultiplier, 0u);
    EXPECT_EQ(poll.readTotalConstant, 0u);
    const struct {
        uint32_t waitMs, constant;
    } waits[] = {{0, 1}, {1, 1}, {40000, 40000}, {MaxDword, MaxDword - 1}};
    for (const auto& w : waits) {
        const TCommTimeouts t = WaitTimeouts(115200, w.waitMs);
        EXPECT_EQ(t.readInterval, MaxDword);
        EXPECT_EQ(t.readTotalMultiplier, MaxDword);
        EXPECT_EQ(t.readTotalConstant, w.constant) << w.waitMs;
    }
}

// A wait for a block: the read ends when all its bytes are there or the time is up, never at
// a pause between two bytes.
TEST(Win32Timeouts, ABlockWaitEndsWithItsCountOrItsTime) {
    for (uint32_t waitMs : {0u, 250u, MaxDword}) {
        const TCommTimeouts t = BlockTimeouts(115200, waitMs);
        EXPECT_EQ(t.readInterval, 0u);
        EXPECT_EQ(t.readTotalMultiplier, 0u);
        EXPECT_EQ(t.readTotalConstant, std::clamp<uint32_t>(waitMs, 1, MaxDword - 1));
        EXPECT_EQ(t.writeTotalConstant, WriteStallMs);
    }
}

TEST(Win32Timeouts, AWriteMayTakeTwiceItsTimeOnTheWirePlusTheStallAllowance) {
    const struct {
        uint32_t baud, msPerByte;
    } cases[] = {{115200, 1}, {9600, 3}, {1200, 20}, {300, 80}, {1, 1000}, {0, 1000}};
    for (const auto& c : cases) {
        const TCommTimeouts t = WaitTimeouts(c.baud, 5);
        EXPECT_EQ(t.writeTotalMultiplier, c.msPerByte) << c.baud;
        EXPECT_EQ(t.writeTotalConstant, WriteStallMs);
        EXPECT_EQ(PollTimeouts(c.baud).writeTotalMultiplier, c.msPerByte);
    }
}

TEST(Win32PortList, DeviceManagerEntriesByNumberWithTheirNames) {
    const std::vector<TDeviceEntry> devices = {
        {"COM12", "USB-SERIAL CH340 (COM12)"},
        {"LPT1", "ECP Printer Port (LPT1)"},
        {"COM3", "Communications Port (COM3)"},
        {"COM3", "a second entry for COM3"},
        {"", "Silicon Labs CP210x USB to UART Bridge (COM7)"},
        {"", "no number here"},
        {"COMX", "USB Serial Port (COM9)"},  // a port name that is not a COM name
    };
    const std::vector<TComPortEntry> want = {
        {3, "COM3", "Communications Port (COM3)"},
        {7, "COM7", "Silicon Labs CP210x USB to UART Bridge (COM7)"},
        {12, "\\\\.\\COM12", "USB-SERIAL CH340 (COM12)"},
    };
    EXPECT_EQ(ComPortsFromDevices(devices), want);
    EXPECT_TRUE(ComPortsFromDevices({}).empty());
}

TEST(Win32PortList, ProbingTriesComOneToNinetyNine) {
    std::vector<std::string> tried;
    const std::set<std::string> present = {"COM3", "\\\\.\\COM42", "\\\\.\\COM100"};
    const std::vector<TComPortEntry> found = ProbeComPorts([&](const std::string& dev) {
        tried.push_back(dev);
        return present.count(dev) > 0;
    });
    ASSERT_EQ(tried.size(), 99u);
    EXPECT_EQ(tried.front(), "COM1");
    EXPECT_EQ(tried.back(), "\\\\.\\COM99");
    const std::vector<TComPortEntry> want = {{3, "COM3", ""}, {42, "\\\\.\\COM42", ""}};
    EXPECT_EQ(found, want);
}
