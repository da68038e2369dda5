/*
 * Runs one serial port through an IPortBackend and gives the reader a single stream from two
 * sources: the driver's queue and RxBuff, which holds local echo and the last refill. Bytes from
 * outPtr up to inPtr are pending in RxBuff and go out before the driver's. The setters for device
 * and line settings store the value and, on an open port, close and open it again so that Open
 * applies the whole set; ChangeBaud alone works in place. hPort decides whether reads and writes
 * reach the backend.
 */
#include "port/ComPort.h"

#include <algorithm>

#include "port/HostServices.h"
#include "port/Lang.h"
#include "port/PortNames.h"

TComPort::TComPort(std::unique_ptr<IPortBackend> b)
    : backend(b ? std::move(b) : MakeSystemPortBackend()) {}

TComPort::~TComPort() {
    Close();
}

std::string TComPort::DeviceName() const {
    return devicePath.empty() ? PortDeviceName(nPort) : devicePath;
}

bool TComPort::Open() {
    if (hPort) Close();
    openError = {};
    lineRefused = false;
    std::string name = DeviceName();
    if (name.empty()) {
        openError = {TPortFault::Missing, TrF("no device for port number {0}", nPort)};
        return false;
    }
    if (!backend->Open(name)) {
        openError = backend->LastError();
        if (openError.fault == TPortFault::None) openError = {TPortFault::Other, Tr("cannot open")};
        return false;
    }
    // Set before the hook runs, so that the hook's own calls already find an open port: its writes
    // go out and a refused DTR or RTS is recorded.
    hPort = true;
    if (openHook) openHook(*this);
    dcbPort.baud = static_cast<uint32_t>(lBaud);
    dcbPort.parity = nParity & 0xFF;
    dcbPort.stopbits = nStopbits & 0xFF;
    dcbValid = backend->ApplyLine(dcbPort);
    if (!dcbValid) {
        openError = backend->LastError();
        if (openError.fault == TPortFault::None)
            openError = {TPortFault::Refused, Tr("the driver refused the line settings")};
    }
    // lBaud takes over the rate that dcbPort holds after ApplyLine. When the settings were
    // refused, Open returns false but the device stays open, and GetOpened says true until Close.
    lBaud = static_cast<int>(dcbPort.baud);
    return hPort && dcbValid;
}

void TComPort::Close() {
    if (hPort) backend->Close();
    hPort = false;
}

bool TComPort::GetOpened() const {
    return hPort;
}

// Does nothing on a closed port, so setters may be called in any order before the first Open. The
// result of Open is dropped here; openError and GetOpened tell how it went.
void TComPort::Reopen() {
    if (!hPort) return;
    Close();
    Open();
}

void TComPort::SetBaud(int value) {
    if (value == lBaud) return;
    lBaud = value;
    Reopen();
}

bool TComPort::ChangeBaud(int value) {
    if (!hPort || value <= 0) return false;
    // Works on a copy: dcbPort keeps the old settings, which are applied again if the driver
    // refuses the new rate.
    TLineSettings line = dcbPort;
    line.baud = static_cast<uint32_t>(value);
    if (!backend->ApplyLine(line)) {
        backend->ApplyLine(dcbPort);
        return false;
    }
    dcbPort = line;
    lBaud = value;
    return true;
}

void TComPort::SetParity(int value) {
    if (value == nParity) return;
    nParity = value;
    Reopen();
}

void TComPort::SetPort(int value) {
    if (value == nPort) return;
    nPort = value;
    Reopen();
}

void TComPort::SetStopbits(int value) {
    // Only 0 and 2 are kept; any other value, 1 included, becomes 2.
    nStopbits = (value == 0 || value == 2) ? value : 2;
    Reopen();
}

void TComPort::SetDevicePath(const std::string& path) {
    if (path == devicePath) return;
    devicePath = path;
    Reopen();
}

void TComPort::SetLocal(bool ifLocal) {
    hLocal = ifLocal;
}

namespace {
// Where local echo puts the next byte: behind what is pending; once the index has reached
// 16382 further bytes overwrite the slot at the index.
inline void EchoByte(uint8_t* buf, int& inPtr, uint8_t b) {
    buf[inPtr] = b;
    if (inPtr < TComPort::RxRefillMax - 1) ++inPtr;
}
}  // namespace

uint32_t TComPort::Write(const std::string& sData) {
    return WritePB(reinterpret_cast<const uint8_t*>(sData.data()),
                   static_cast<uint32_t>(sData.size()));
}

bool TComPort::WriteB(uint8_t sData) {
    if (!hPort) return false;
    int n = backend->Write(&sData, 1);
    if (hLocal) EchoByte(RxBuff, inPtr, sData);
    return n == 1;
}

uint32_t TComPort::WritePB(const uint8_t* pData, uint32_t len) {
    if (!hPort || len == 0) return 0;
    int n = backend->Write(pData, static_cast<int>(len));
    if (n < 0) n = 0;
    if (hLocal)
        for (int i = 0; i < n; ++i) EchoByte(RxBuff, inPtr, pData[i]);
    return static_cast<uint32_t>(n);
}

// Pending bytes of RxBuff plus the driver's queue; a negative count from the backend adds nothing.
int TComPort::GetInCount() {
    int n = hPort ? std::max(0, backend->QueuedInput()) : 0;
    if (inPtr > outPtr) n += inPtr - outPtr;
    return n;
}

// Refills RxBuff from its start, which is allowed only because everything in it has been taken by
// then. A result of 0 is either a zero byte or no data; GetInCount beforehand tells the two apart.
char TComPort::Read() {
    if (outPtr < inPtr) return static_cast<char>(RxBuff[outPtr++]);
    if (!hPort) return 0;
    int n = GetInCount();
    if (n == 0) return 0;
    n = std::min(n, RxRefillMax);
    int got = std::max(0, backend->Read(RxBuff, n));
    inPtr = got;
    outPtr = 0;
    if (got < 1) return 0;
    outPtr = 1;
    return static_cast<char>(RxBuff[0]);
}

uint8_t TComPort::ReadB() {
    return static_cast<uint8_t>(Read());
}

void TComPort::Flush() {
    inPtr = 0;
    outPtr = 0;
    if (hPort) backend->Purge();
}

void TComPort::AssignDTR(bool state) {
    if (!backend->SetDTR(state) && hPort) lineRefused = true;
}
void TComPort::AssignRTS(bool state) {
    if (!backend->SetRTS(state) && hPort) lineRefused = true;
}

bool TComPort::WaitForInput(uint32_t timeout_ms, int wanted) {
    // Bytes already in RxBuff count towards wanted, but the driver knows nothing of them. With
    // wanted 10 and 4 pending here, the backend is asked to wait for 6.
    const int local = inPtr > outPtr ? inPtr - outPtr : 0;
    if (GetInCount() >= std::max(wanted, 1)) return true;
    if (!hPort) {
        // Nothing can arrive on a closed port; let the time pass without spinning.
        Sleep(timeout_ms);
        return false;
    }
    // A device that went away brings no more bytes, so there is no wait, but what is still queued
    // is reported.
    if (backend->Gone()) return GetInCount() != 0;
    backend->WaitQueued(std::max(wanted - local, 1), timeout_ms);
    return GetInCount() != 0;
}

int TComPort::ReadAvailable(uint8_t* buf, int max) {
    int n = 0;
    while (n < max && outPtr < inPtr) buf[n++] = RxBuff[outPtr++];
    if (n < max && hPort) n += std::max(0, backend->Read(buf + n, max - n));
    return n;
}

// With 9600 baud, no parity and two stop bits a byte takes 11 bits, so 100 bytes give 100 * 11 *
// 1000000 / 9600 = 114583, rounded down. The product is formed in 64 bits, since it soon exceeds
// 32. A rate of zero or less counts as 1 to avoid dividing by zero.
uint64_t TComPort::WireTimeUs(uint32_t bytes) const {
    const uint64_t bits = 1 + 8 + (nParity != 0 ? 1 : 0) + (nStopbits == 2 ? 2 : 1);
    const uint64_t baud = lBaud > 0 ? static_cast<uint64_t>(lBaud) : 1;
    return bytes * bits * 1000000 / baud;
}

std::string PortErrorText(const std::string& device, const TPortError& e) {
    switch (e.fault) {
        case TPortFault::None:
            return {};
        case TPortFault::Refused:
            return TrF("{0} does not take the line settings: {1}", device, e.text);
        case TPortFault::NoPermission:
            return TrF(
                "cannot open {0}: {1}; join the dialout group (sudo adduser $USER dialout, then "
                "log in again)",
                device, e.text);
        case TPortFault::InUse:
            return TrF(
                "cannot open {0}: {1} (close the terminal program or the other window that uses "
                "it)",
                device, e.text);
        // The remaining faults, Missing and Other among them; the device name and the reason are
        // each left out when empty.
        default:
            if (e.text.empty())
                return device.empty() ? std::string(Tr("cannot open the port"))
                                      : TrF("cannot open {0}", device);
            return device.empty() ? TrF("cannot open the port: {0}", e.text)
                                  : TrF("cannot open {0}: {1}", device, e.text);
    }
}
