// The command sequences of the programming page.
#include "procedures/Operations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files/HexText.h"
#include "files/Inifile.h"
#include "procedures/Algorithmen.h"
#include "protocol/LoLevel.h"

const char* const AdapterGoneText = "Adapter getrennt, ";

namespace {

constexpr uint32_t BlockLen = 256;
// Highest end offset of a read-out: the last byte of ReadBuf.
constexpr uint32_t ReadOutMax = BufSize - 1;

bool Contains(const std::string& text, const char* marker) {
    return text.find(marker) != std::string::npos;
}

// Loads Ini.Hexfilename anew, as the buttons do on every click.
bool LoadImage(IStatusBar& status, TImageFormat format) {
    status.SetText("lese Hexdatei..");
    status.Repaint();
    std::string msg;
    const bool ok = format == TImageFormat::Unknown ? LoadImageFile(Ini.Hexfilename, msg)
                                                    : LoadImageFileAs(Ini.Hexfilename, format, msg);
    if (!ok) {
        status.SetText(msg);
        return false;
    }
    return true;
}

struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

void WriteBytes(TFilePtr& file, const std::string& path, const uint8_t* data, uint32_t len) {
    if (len != 0 && std::fwrite(data, 1, len, file.get()) != len)
        throw TFileError(path, std::strerror(errno));
}

void CloseFile(TFilePtr& file, const std::string& path) {
    std::FILE* f = file.release();
    if (std::fclose(f) != 0) throw TFileError(path, std::strerror(errno));
}

// Restarts the chip into its application when the settings ask for it ("Applikation
// starten", Ini.Appstart = 1): the reset pulse with the boot line inactive. With no reset line
// ("aus") that pulse does nothing; then, where the host asks for it and the sequence left the
// chip synchronised in its bootloader, Go at the flash start takes its place. Go reaches only
// a bootloader in command mode: sent to a running application, its bytes would be data. A
// cancelled operation leaves the chip in its bootloader.
void RestartChip(TComPort& port, const TRunOptions& options, bool synchronised) {
    if (CancelRequested() || Ini.Appstart != 1) return;
    const bool resetWired = Ini.ResetNum >= 1 && Ini.ResetNum <= 4;
    if (!resetWired && options.goWithoutReset && synchronised) {
        std::string msg;
        CmdGo(port, Ini.Flash, msg);
        return;
    }
    ResetToApplication(port, true);
}

// A cancelled operation that has not finished ends in a failure whose text begins with
// "abgebrochen" and keeps what it had reached. One whose adapter went away says so first:
// every wait ended at once, and the text it left names only the step it was in.
bool Outcome(TComPort& port, IStatusBar& status, bool ok) {
    if (ok) return ok;
    if (port.Gone()) {
        status.SetText(AdapterGoneText + status.Text());
        return false;
    }
    if (!CancelRequested()) return ok;
    const std::string text = status.Text();
    if (text.rfind("abgebrochen", 0) != 0) status.SetText("abgebrochen, " + text);
    return false;
}

}  // namespace

static bool RunBlankTestSteps(TComPort& port, IStatusBar& status, const TRunOptions& options) {
    std::string result;
    BlankCheck(port, status, result);
    status.SetText(result);
    // The blank check's own failures to reach the bootloader leave it unsynchronised.
    const bool synchronised =
        result != "Bootlader reagiert nicht" && result != "keine Antwort vom Bootlader";
    RestartChip(port, options, synchronised);
    return result.rfind("Chip ist leer", 0) == 0;
}

static bool RunEraseAllSteps(TComPort& port, IStatusBar& status, int eraseMode) {
    status.SetText("");
    std::string result;
    EraseChip(port, eraseMode, Ini.PageNum, status, result);
    status.SetText(result);
    // The chip stays in its bootloader.
    return Contains(result, "OK,");
}

static bool RunProgramSteps(TComPort& port, IStatusBar& status, const TRunOptions& options) {
    if (!LoadImage(status, options.format)) return false;
    status.SetText("verbinde..");
    status.Repaint();
    if (!SyncBootloader(port)) {
        status.SetText("keine Verbindung.");
        return false;
    }
    status.SetText("programmiere..");
    status.Repaint();
    std::string result;
    ProgramImage(port, status, result, {false, options.retries});
    status.SetText(result);
    status.Repaint();
    RestartChip(port, options, true);
    return Contains(result, "..ende,");
}

static bool RunVerifySteps(TComPort& port, IStatusBar& status, const TRunOptions& options) {
    if (!LoadImage(status, options.format)) return false;
    status.SetText("verbinde..");
    if (!SyncBootloader(port)) {
        status.SetText("keine Verbindung.");
        return false;
    }
    std::string result;
    VerifyImage(port, status, result, {false, options.retries});
    status.SetText(result);
    RestartChip(port, options, true);
    return Contains(result, "..ende,");
}

static bool RunAutoSteps(TComPort& port, IStatusBar& status, int eraseMode,
                         const TRunOptions& options) {
    if (!LoadImage(status, options.format)) return false;
    status.SetText("Hexdatei gelesen,");
    status.Repaint();
    std::string result;
    const bool fast = Ini.Fast;
    if (fast)
        EraseImageUnits(port, eraseMode, status, result);
    else
        EraseChip(port, eraseMode, Ini.PageNum, status, result);
    status.SetText(result);
    if (!Contains(result, "OK,")) return false;

    const uint32_t t0 = GetTickCount();
    status.SetText("programmiere..");
    status.Repaint();
    const TBlockOptions blocks{fast, options.retries};
    ProgramImage(port, status, result, blocks);
    const uint32_t t1 = GetTickCount();
    status.SetText(result);
    status.Repaint();
    if (!Contains(result, "..ende,")) return false;

    VerifyImage(port, status, result, blocks);
    const uint32_t t2 = GetTickCount();
    status.SetText("programmiert in " + std::to_string(t1 - t0) + " ms, " + result + " in " +
                   std::to_string(t2 - t1) + " ms");
    RestartChip(port, options, true);
    return Contains(result, "..ende,");
}

bool ParseAusleseBis(const std::string& text, uint32_t& N) {
    std::string up = text;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const size_t from = up.find("BIS") != std::string::npos ? 3 : 0;
    uint64_t value = 0;
    bool digits = false;
    for (size_t i = from; i < up.size(); ++i) {
        const char c = up[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            continue;
        if (value >> 60) return false;  // more than 64 bits
        value = value << 4 | static_cast<uint64_t>(d);
        digits = true;
    }
    if (!digits) return false;
    N = static_cast<uint32_t>(value);
    if (N == 0 || N >= BufSize) N = Ini.FlashLen;
    // Ini.FlashLen is not bounded by the settings: keep the read-out inside ReadBuf.
    if (N > ReadOutMax) N = ReadOutMax;
    return true;
}

static bool RunReadOutSteps(TComPort& port, IStatusBar& status, uint32_t N,
                            const std::string& outPath, const TRunOptions& options) {
    if (N > ReadOutMax) N = ReadOutMax;
    const uint32_t from = options.readFrom < N ? options.readFrom : N;
    TFilePtr file(std::fopen(outPath.c_str(), "wb"));
    if (!file) throw TFileError(outPath, std::strerror(errno));

    status.SetText("verbinde..");
    if (!SyncBootloader(port)) {
        status.SetText("keine Verbindung.");
        CloseFile(file, outPath);
        return false;
    }
    ReadBase = Ini.Flash;
    std::memset(ReadBuf, 0xFF, sizeof ReadBuf);
    const uint32_t start = GetTickCount();
    const uint32_t total = N + 1;
    // Every block goes into the file as soon as it has been read, so that a full disk stops
    // the read-out at once. The file starts at offset `from`; a failed read-out still leaves
    // the bytes up to N (one fewer than a complete read-out), with 0xFF where nothing arrived.
    uint32_t written = from;
    auto writeUpTo = [&](uint32_t end) {
        WriteBytes(file, outPath, ReadBuf + written, end - written);
        if (std::fflush(file.get()) != 0) throw TFileError(outPath, std::strerror(errno));
        written = end;
    };
    auto fail = [&](const std::string& text) {
        status.ProgressDone();
        status.SetText(text);
        writeUpTo(std::max(written, N));
        CloseFile(file, outPath);
        return false;
    };
    uint8_t first[BlockLen];
    for (uint32_t s = from; s < total; s += BlockLen) {
        if (CancelRequested()) return fail(CancelText(s));
        status.SetText("lese $" + Hex8(ReadBase + s));
        status.Repaint();
        std::string msg;
        // Blocks from an offset that is no block boundary stop at ReadBuf's end.
        const uint32_t count = BufSize - s < BlockLen ? BufSize - s : BlockLen;
        bool ok = CmdReadMemory(port, ReadBase + s, static_cast<int>(count), msg);
        if (ok && options.check) {
            // Read Memory carries no checksum: a second read shows a byte the line changed.
            std::memcpy(first, ReadBuf + s, count);
            ok = CmdReadMemory(port, ReadBase + s, static_cast<int>(count), msg);
            for (uint32_t k = 0; ok && k < count; ++k) {
                if (first[k] == ReadBuf[s + k]) continue;
                return fail("Prüflesen: Abweichung bei " + Hex8(s + k) + ", gelesen " +
                            Hex2(first[k]) + " und " + Hex2(ReadBuf[s + k]));
            }
        }
        if (!ok) return fail(CancelRequested() ? CancelText(s) : Hex8(s) + " " + msg);
        writeUpTo(std::min(s + count, total));
        status.Progress(written - from, total - from);
    }
    const uint32_t stop = GetTickCount();
    status.ProgressDone();
    status.SetText("gelesen bis $" + Hex8(N) + ", fertig nach " + std::to_string(stop - start) +
                   " ms.");
    status.Repaint();
    CloseFile(file, outPath);
    RestartChip(port, options, true);
    return true;
}

bool RunBlankTest(TComPort& port, IStatusBar& status, const TRunOptions& options) {
    return Outcome(port, status, RunBlankTestSteps(port, status, options));
}

bool RunEraseAll(TComPort& port, IStatusBar& status, int eraseMode) {
    return Outcome(port, status, RunEraseAllSteps(port, status, eraseMode));
}

bool RunProgram(TComPort& port, IStatusBar& status, const TRunOptions& options) {
    return Outcome(port, status, RunProgramSteps(port, status, options));
}

bool RunVerify(TComPort& port, IStatusBar& status, const TRunOptions& options) {
    return Outcome(port, status, RunVerifySteps(port, status, options));
}

bool RunAuto(TComPort& port, IStatusBar& status, int eraseMode, const TRunOptions& options) {
    return Outcome(port, status, RunAutoSteps(port, status, eraseMode, options));
}

bool RunReadOut(TComPort& port, IStatusBar& status, uint32_t N, const std::string& outPath,
                const TRunOptions& options) {
    return Outcome(port, status, RunReadOutSteps(port, status, N, outPath, options));
}

bool RunGo(TComPort& port, IStatusBar& status, uint32_t address) {
    status.SetText("starte Applikation..");
    status.Repaint();
    std::string msg;
    const bool ok = CmdGo(port, address, msg);
    status.SetText(msg);
    return ok;
}
