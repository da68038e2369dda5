/*
 * Works out, without touching a handle, the values that serial calls on Windows need: device
 * names, time-out sets, a verdict on the settings a driver holds, and the list of COM ports. Names
 * and numbers convert both ways through one pair of functions, which the port listing also relies
 * on. The time-out sets share one base that carries the write limits, and the waiting variants
 * change only its read fields. Nothing here keeps state between calls.
 */
#include "port/Win32Line.h"

#include <algorithm>
#include <cctype>

#include "port/Lang.h"

namespace win32serial {

std::string ComDeviceName(int n) {
    if (n < 1 || n > MaxComNumber) return {};
    const std::string name = "COM" + std::to_string(n);
    return n >= 10 ? "\\\\.\\" + name : name;
}

namespace {

// Only s is folded to upper case, so word must be given in capitals.
bool StartsWithNoCase(const std::string& s, size_t at, const char* word) {
    for (size_t i = 0; word[i]; ++i)
        if (at + i >= s.size() || std::toupper(static_cast<unsigned char>(s[at + i])) !=
                                      static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

}  // namespace

int ComNumberOfName(const std::string& name) {
    size_t at = name.rfind("\\\\.\\", 0) == 0 ? 4 : 0;
    if (!StartsWithNoCase(name, at, "COM")) return 0;
    std::string digits = name.substr(at + 3);
    if (!digits.empty() && digits.back() == ':') digits.pop_back();
    // Three digits at most keeps stoi from overflowing; refusing a leading zero rules out COM0 and
    // COM05.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoi(digits);
}

namespace {

uint32_t WriteMsPerByte(uint32_t baud) {
    if (baud == 0) baud = 1;
    // 12 bits on the wire (start, 8 data, parity, 2 stop), twice that for the driver's slack.
    const uint64_t ms = (2ull * 12ull * 1000ull + baud - 1) / baud;
    // Rounded up, so fast lines still get 1 ms: 9600 baud gives 2.5, hence 3. The cap takes effect
    // below 24 baud.
    return static_cast<uint32_t>(std::min<uint64_t>(ms, 1000));
}

}  // namespace

TCommTimeouts PollTimeouts(uint32_t baud) {
    TCommTimeouts t;
    t.readInterval = MaxDword;  // with both totals 0: return at once with what is queued
    t.writeTotalMultiplier = WriteMsPerByte(baud);
    t.writeTotalConstant = WriteStallMs;
    return t;
}

TCommTimeouts WaitTimeouts(uint32_t baud, uint32_t waitMs) {
    TCommTimeouts t = PollTimeouts(baud);
    // Interval and multiplier MAXDWORD with a constant between: return as soon as one byte
    // is there, or after the constant with nothing.
    t.readTotalMultiplier = MaxDword;
    // The constant must lie strictly between 0 and MAXDWORD for this mode, hence both clamp ends.
    t.readTotalConstant = std::clamp<uint32_t>(waitMs, 1, MaxDword - 1);
    return t;
}

TCommTimeouts BlockTimeouts(uint32_t baud, uint32_t waitMs) {
    TCommTimeouts t = PollTimeouts(baud);
    // No interval limit and only a total constant: the read ends with its count or the time.
    t.readInterval = 0;
    t.readTotalMultiplier = 0;
    // With all three read fields 0 Windows applies no time-out and the read could block forever,
    // so a wait of 0 becomes 1 ms.
    t.readTotalConstant = std::clamp<uint32_t>(waitMs, 1, MaxDword - 1);
    return t;
}

std::string LineDifference(const TLineSettings& asked, const posixserial::TTermLine& got,
                           bool bytesAltered, bool modemLines) {
    std::string diff = posixserial::LineDifference(asked.baud, asked.parity & 0xFF,
                                                   asked.stopbits == 2, got, !modemLines);
    if (diff.empty() && bytesAltered)
        diff = Tr("the driver kept flow control or byte filtering on");
    return diff;
}

namespace {

// "USB-SERIAL CH340 (COM5)" -> 5.
int ComNumberInFriendlyName(const std::string& friendly) {
    if (friendly.empty() || friendly.back() != ')') return 0;
    size_t open = friendly.rfind('(');
    if (open == std::string::npos) return 0;
    // The length leaves out both brackets: 23 characters with the bracket at 17 give 4, "COM5".
    return ComNumberOfName(friendly.substr(open + 1, friendly.size() - open - 2));
}

}  // namespace

std::vector<TComPortEntry> ComPortsFromDevices(const std::vector<TDeviceEntry>& devices) {
    std::vector<TComPortEntry> list;
    for (const TDeviceEntry& d : devices) {
        int n = ComNumberOfName(d.portName);
        // The friendly name counts only when the port name is empty; a device with another kind of
        // port name is skipped.
        if (n == 0 && d.portName.empty()) n = ComNumberInFriendlyName(d.friendlyName);
        if (n == 0) continue;
        // The first device with a number wins, so numbers stay unique.
        if (std::any_of(list.begin(), list.end(),
                        [n](const TComPortEntry& e) { return e.comNum == n; }))
            continue;
        list.push_back({n, ComDeviceName(n), d.friendlyName});
    }
    std::sort(list.begin(), list.end(),
              [](const TComPortEntry& a, const TComPortEntry& b) { return a.comNum < b.comNum; });
    return list;
}

std::vector<TComPortEntry> ProbeComPorts(const std::function<bool(const std::string&)>& opens) {
    std::vector<TComPortEntry> list;
    for (int n = 1; n <= ProbeLastCom; ++n)
        if (opens(ComDeviceName(n))) list.push_back({n, ComDeviceName(n), {}});
    return list;
}

}  // namespace win32serial
