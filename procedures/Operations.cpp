// The command sequences of the programming page.
#include "procedures/Operations.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "files/Inifile.h"
#include "files/SafeFile.h"
#include "port/HexText.h"
#include "port/Lang.h"
#include "procedures/Algorithmen.h"
#include "procedures/Blocks.h"
#include "procedures/ChipCrc.h"
#include "procedures/ProgramState.h"
#include "procedures/Protection.h"
#include "protocol/LoLevel.h"

const char* const AdapterGoneText = N_("Adapter getrennt, ");

namespace {
// Highest end offset of a read-out: the last byte of ReadBuf.
constexpr uint32_t ReadOutMax = BufSize - 1;

// Loads Ini.Hexfilename anew, as the buttons do on every click.
bool LoadImage(IStatusBar& status, const TRunOptions& options, TOutcome& o) {
    status.SetText(Tr("lese Hexdatei.."));
    status.Repaint();
    std::string msg;
    TLoadFailure why = TLoadFailure::None;
    if (!LoadImageAs(Ini.Hexfilename, options, msg, why)) {
        ShowFinal(status, o, msg);
        o.Fail(LoadCause(why));
        return false;
    }
    for (const auto& [offset, bytes] : options.boardData)
        for (size_t k = 0; k < bytes.size() && offset + k < BufSize; ++k)
            ImageBuf[offset + k] = bytes[k];
    return true;
}

// The image check of program and AUTO, after the load and before a byte goes to the chip.
bool CheckImage(IStatusBar& status, TOutcome& o) {
    std::string text;
    TCause cause = TCause::None;
    if (ImageFitsChip(text, cause)) return true;
    ShowFinal(status, o, text);
    o.Fail(cause);
    if (cause == TCause::ImageTooLarge) {
        uint32_t last = BufSize;
        while (last-- > 0 && ImageBuf[last] == 0xFF) {
        }
        o.hasAddress = true;
        o.address = last;
    }
    return false;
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

// How program and verify walk the image: with the retries asked for, and a binary image placed
// at an address ("ab Adresse") from that address on.
TBlockOptions Blocks(const TRunOptions& options, bool onlyUsed) {
    const TImageFormat format =
        options.format == TImageFormat::Unknown ? ImageFormatOf(Ini.Hexfilename) : options.format;
    const uint32_t first = format == TImageFormat::Binary ? BinaryOffset() & ~uint32_t{3} : 0;
    return TBlockOptions{onlyUsed, options.retries, first < BufSize ? first : 0};
}

// Verify as the settings say: by CRCs on the chip, or by reading back.
void Verify(TComPort& port, IStatusBar& status, std::string& Result, const TBlockOptions& blocks,
            TPhaseClock& run) {
    if (Ini.ChipCrc)
        VerifyImageOnChip(port, status, Result, blocks, &run);
    else
        VerifyImage(port, status, Result, blocks, &run);
}

// Writes the image: through the flash loader where turbo is asked for and the chip allows
// it, else (and after a turbo fallback) with Write Memory. `loaderCrc` is then set.
bool Program(TComPort& port, IStatusBar& status, std::string& Result, const TBlockOptions& blocks,
             const TRunOptions& options, TPhaseClock& run, uint32_t& loaderCrc) {
    if (options.turbo.on && TurboProgram(port, status, options.turbo, Result, loaderCrc, run,
                                         blocks.first) != TTurboRun::Fallback)
        return run.Outcome().Ok();
    ProgramImage(port, status, Result, blocks, &run);
    return false;
}

// Whether the loader may erase the image's pages or sectors itself: turbo asked for, no
// protection to remove first (the bootloader's commands do that), the units known, and on
// sector flash (F4) the width x32. A sector erase at x8 takes 1.6 times, at x16 1.2 times as
// long as at x32 (the datasheets' typical times), longer than the bootloader's own erase (the
// x32 time in the simulator), and the flash cannot program while it erases: only the line's
// time of one frame per sector is won.
bool LoaderErases(const TRunOptions& options, int mode) {
    std::vector<uint16_t> units;
    return options.turbo.on && (Ini.PageTyp != 'S' || options.turbo.flashWidth == 32) &&
           (mode == static_cast<int>(TEraseMode::Bulk) ||
            mode == static_cast<int>(TEraseMode::Pages)) &&
           UsedEraseUnits(units);
}

// The image's pages or sectors erased and the image written by the loader, where it may erase
// (LoaderErases): it erases each unit just before the unit's first frame, while that frame
// arrives, at the programming width. False: the bootloader path is to erase and write
// (nothing has been erased or written). `turbo` tells whether the loader ran.
bool ProgramErasingByLoader(TComPort& port, IStatusBar& status, int mode, std::string& Result,
                            const TRunOptions& options, const TBlockOptions& blocks,
                            TPhaseClock& run, bool& turbo, uint32_t& loaderCrc) {
    if (!LoaderErases(options, mode)) return false;
    run.Enter(TPhase::Connect);
    status.SetText(status.Text() + Tr(" verbinde"));
    status.Repaint();
    if (!SyncBootloader(port, IniLines())) {
        Result = Tr("keine Verbindung zum Chip");
        run.Outcome().Fail(TCause::NoSync);
        return true;
    }
    run.Enter(TPhase::Program);
    TTurboOptions erasing = options.turbo;
    erasing.erase = true;
    if (TurboProgram(port, status, erasing, Result, loaderCrc, run, blocks.first) ==
        TTurboRun::Fallback)
        return false;
    turbo = true;
    return true;
}

// The options for the bootloader path after the loader was tried: not again.
TRunOptions AfterLoader(const TRunOptions& options, const TOutcome& o) {
    TRunOptions rest = options;
    if (o.turbo.asked) rest.turbo.on = false;
    return rest;
}

// After turbo: the loader's CRC of the flash against the image's, both over the image's range
// (from the address of a binary placed at one); where they differ the flash is read back, so
// that the text names the first difference as the verify does.
void VerifyAfterTurbo(TComPort& port, IStatusBar& status, std::string& Result,
                      const TBlockOptions& blocks, TPhaseClock& run, uint32_t loaderCrc) {
    const uint32_t end = UsedEnd();
    if (Crc32(ImageBuf + blocks.first, end - blocks.first) != loaderCrc)
        return VerifyImage(port, status, Result, blocks, &run);
    run.Enter(TPhase::Verify);
    TOutcome& o = run.Outcome();
    o.verifiedBy = TVerifyWay::LoaderCrc;
    o.bytesDone = end - blocks.first;
    MessageBeep(MB_OK);
    Result = TrF("..ende, verifiziert bis ${0}", Hex8(end - 1));
}

// Restarts the chip into its application when the settings ask for it ("Applikation
// starten", Ini.Appstart = 1): the reset pulse with the boot line inactive. With no reset line
// ("aus") that pulse does nothing; then, where the host asks for it and the sequence left the
// chip synchronised in its bootloader, Go at the flash start takes its place. Go reaches only
// a bootloader in command mode: sent to a running application, its bytes would be data. A
// cancelled operation leaves the chip in its bootloader.
void RestartChip(TComPort& port, const TRunOptions& options, bool synchronised) {
    if (CancelRequested() || Ini.Appstart != 1) return;
    // A GPIO line or an exit sequence of the port's wiring restarts the chip as well.
    const bool resetWired =
        LineOptionOf(Ini.ResetNum) != TLineOption::Off || port.Wiring().reset || port.Wiring().exit;
    if (!resetWired && options.goWithoutReset && synchronised) {
        CmdGo(port, Ini.Flash);
        return;
    }
    ResetToApplication(port, IniLines(), true);
}

// Runs the steps of a sequence with a fresh outcome and its phase clock, and ends it: a
// cancelled operation that has not finished ends in a failure whose text begins with
// "abgebrochen" and keeps what it had reached; the final text goes into the outcome. One whose
// adapter went away says so first: every wait ended at once, and the text it left names only
// the step it was in.
template <class TSteps>
bool RunSteps(TComPort& port, IStatusBar& status, TOutcome* outcome, TSteps steps) {
    TOutcome own;
    TOutcome& o = outcome ? *outcome : own;
    o = TOutcome{};
    {
        TPhaseClock clock(o);
        steps(clock, o);
    }
    if (!o.Ok() && port.Gone()) {
        ShowFinal(status, o, Tr(AdapterGoneText) + o.text);
        o.status = TStatus::Failed;
        o.cause = TCause::PortGone;
    } else if (!o.Ok() && CancelRequested()) {
        // A sequence that saw the request itself has said so; any other failure while the
        // request was pending is its consequence.
        if (o.cause != TCause::Cancelled) ShowFinal(status, o, TrF("abgebrochen, {0}", o.text));
        o.status = TStatus::Cancelled;
        o.cause = TCause::Cancelled;
    } else if (!o.Ok()) {
        // A refusal that a protection explains says so (the text stays the sequence's).
        ExplainRefusal(port, o);
    } else if (CancelRequested()) {
        // The stop came while the last step finished (an erase waits for the chip): the work
        // is done, but the operation did not end as asked (nothing that follows has run), and
        // its text no longer carries the success mark.
        o.StoppedAfterSuccess();
        std::string text = o.text;
        if (text.rfind("OK, ", 0) == 0) text.erase(0, 4);
        ShowFinal(status, o, TrF("abgebrochen, {0}", text));
    }
    return o.Ok();
}

}  // namespace

TCause LoadCause(TLoadFailure why) {
    switch (why) {
        case TLoadFailure::Missing:
            return TCause::FileError;
        case TLoadFailure::TooLarge:
            return TCause::ImageTooLarge;
        case TLoadFailure::None:
        case TLoadFailure::Malformed:
            break;
    }
    return TCause::ImageInvalid;
}

bool LoadImageAs(const std::string& file, const TRunOptions& options, std::string& msg,
                 TLoadFailure& why) {
    return options.format == TImageFormat::Unknown
               ? LoadImageFile(file, msg, options.load, &why)
               : LoadImageFileAs(file, options.format, msg, options.load, &why);
}

bool ImageFitsChip(std::string& text, TCause& cause) {
    uint32_t last = BufSize;
    while (last-- > 0 && ImageBuf[last] == 0xFF) {
    }
    if (last == UINT32_MAX) {
        text = Tr("nichts zu programmieren");
        cause = TCause::ImageEmpty;
        return false;
    }
    // The binary loader's limit: offsets up to Ini.FlashLen.
    if (last > Ini.FlashLen) {
        text = Tr("Datei ist zu groß für diesen Chip");
        cause = TCause::ImageTooLarge;
        return false;
    }
    return true;
}

static void RunBlankTestSteps(TComPort& port, IStatusBar& status, const TRunOptions& options,
                              TPhaseClock& run, TOutcome& o) {
    std::string result;
    BlankCheck(port, status, result, &run);
    ShowFinal(status, o, result);
    // The blank check's own failures to reach the bootloader leave it unsynchronised.
    const bool synchronised = o.phase != TPhase::Connect;
    RestartChip(port, options, synchronised);
}

static void RunEraseAllSteps(TComPort& port, IStatusBar& status, TEraseMode eraseMode,
                             TPhaseClock& run, TOutcome& o) {
    status.SetText("");
    std::string result;
    // The erase procedures take the group's item number.
    EraseChip(port, static_cast<int>(eraseMode), Ini.PageNum, status, result, &run);
    ShowFinal(status, o, result);
    // The chip stays in its bootloader.
}

static void RunProgramSteps(TComPort& port, IStatusBar& status, const TRunOptions& options,
                            TPhaseClock& run, TOutcome& o) {
    run.Enter(TPhase::Load);
    if (!LoadImage(status, options, o) || !CheckImage(status, o)) return;
    std::string result;
    uint32_t loaderCrc = 0;
    bool turbo = false;
    if (options.eraseFirst) {
        // The erase connects itself, as in AUTO.
        status.SetText(Tr("Hexdatei gelesen,"));
        status.Repaint();
        if (!ProgramErasingByLoader(port, status, Ini.Entsperr, result, options,
                                    Blocks(options, false), run, turbo, loaderCrc)) {
            EraseImageUnits(port, Ini.Entsperr, status, result, &run);
            ShowFinal(status, o, result);
            if (!o.Ok()) return;
        } else if (!turbo) {
            ShowFinal(status, o, result);  // no connection
            return;
        }
    } else {
        run.Enter(TPhase::Connect);
        status.SetText(Tr("verbinde.."));
        status.Repaint();
        if (!SyncBootloader(port, IniLines())) {
            ShowFinal(status, o, Tr("keine Verbindung."));
            o.Fail(TCause::NoSync);
            return;
        }
    }
    if (!turbo) {
        run.Enter(TPhase::Program);
        status.SetText(Tr("programmiere.."));
        status.Repaint();
        turbo = Program(port, status, result, Blocks(options, false), AfterLoader(options, o), run,
                        loaderCrc);
    }
    ShowFinal(status, o, result);
    status.Repaint();
    if (o.Ok() && options.verifyAfterProgram) {
        const uint32_t t1 = GetTickCount();
        if (turbo)
            VerifyAfterTurbo(port, status, result, Blocks(options, false), run, loaderCrc);
        else
            Verify(port, status, result, Blocks(options, false), run);
        ShowFinal(status, o, TrF("{0} in {1} ms", result, GetTickCount() - t1));
        status.Repaint();
    }
    RestartChip(port, options, true);
}

static void RunVerifySteps(TComPort& port, IStatusBar& status, const TRunOptions& options,
                           TPhaseClock& run, TOutcome& o) {
    run.Enter(TPhase::Load);
    if (!LoadImage(status, options, o)) return;
    run.Enter(TPhase::Connect);
    status.SetText(Tr("verbinde.."));
    if (!SyncBootloader(port, IniLines())) {
        ShowFinal(status, o, Tr("keine Verbindung."));
        o.Fail(TCause::NoSync);
        return;
    }
    std::string result;
    Verify(port, status, result, Blocks(options, false), run);
    ShowFinal(status, o, result);
    RestartChip(port, options, true);
}

static void RunAutoSteps(TComPort& port, IStatusBar& status, TEraseMode eraseMode,
                         const TRunOptions& options, TPhaseClock& run, TOutcome& o) {
    run.Enter(TPhase::Load);
    if (!LoadImage(status, options, o) || !CheckImage(status, o)) return;
    status.SetText(Tr("Hexdatei gelesen,"));
    status.Repaint();
    std::string result;
    const bool fast = Ini.Fast;
    const TBlockOptions blocks = Blocks(options, fast);
    uint32_t loaderCrc = 0;
    bool turbo = false;
    uint32_t t0 = GetTickCount();
    if (!fast || !ProgramErasingByLoader(port, status, static_cast<int>(eraseMode), result, options,
                                         blocks, run, turbo, loaderCrc)) {
        if (fast)
            EraseImageUnits(port, static_cast<int>(eraseMode), status, result, &run);
        else
            EraseChip(port, static_cast<int>(eraseMode), Ini.PageNum, status, result, &run);
        ShowFinal(status, o, result);
        if (!o.Ok()) return;

        t0 = GetTickCount();
        run.Enter(TPhase::Program);
        status.SetText(Tr("programmiere.."));
        status.Repaint();
        turbo = Program(port, status, result, blocks, AfterLoader(options, o), run, loaderCrc);
    }
    const uint32_t t1 = GetTickCount();
    ShowFinal(status, o, result);
    status.Repaint();
    if (!o.Ok()) return;

    if (turbo)
        VerifyAfterTurbo(port, status, result, blocks, run, loaderCrc);
    else
        Verify(port, status, result, blocks, run);
    const uint32_t t2 = GetTickCount();
    ShowFinal(status, o, TrF("programmiert in {0} ms, {1} in {2} ms", t1 - t0, result, t2 - t1));
    RestartChip(port, options, true);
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

namespace {

// The read-out into `tmp`. Every block goes into the file as soon as it has been read, so
// that a full disk stops the read-out at once; o.bytesDone counts the bytes read. A failed
// read-out still fills the whole range, with 0xFF where nothing arrived.
void ReadOutInto(TComPort& port, IStatusBar& status, uint32_t N, const std::string& tmp,
                 const std::string& outPath, const TRunOptions& options, TPhaseClock& run,
                 TOutcome& o) {
    const uint32_t from = options.readFrom < N ? options.readFrom : N;
    TFilePtr file(std::fopen(tmp.c_str(), "wb"));
    if (!file) throw TFileError(outPath, std::strerror(errno));

    run.Enter(TPhase::Connect);
    status.SetText(Tr("verbinde.."));
    if (!SyncBootloader(port, IniLines())) {
        ShowFinal(status, o, Tr("keine Verbindung."));
        o.Fail(TCause::NoSync);
        CloseFile(file, outPath);
        return;
    }
    run.Enter(TPhase::Read);
    ReadBase = Ini.Flash;
    std::memset(ReadBuf, 0xFF, sizeof ReadBuf);
    const uint32_t start = GetTickCount();
    const uint32_t total = N + 1;
    uint32_t written = from;
    auto writeUpTo = [&](uint32_t end) {
        WriteBytes(file, outPath, ReadBuf + written, end - written);
        if (std::fflush(file.get()) != 0) throw TFileError(outPath, std::strerror(errno));
        written = end;
    };
    auto fail = [&](const std::string& text, TCause cause, uint32_t at) {
        status.ProgressDone();
        ShowFinal(status, o, text);
        o.FailAt(cause, at);
        o.bytesDone = written - from;
        writeUpTo(total);
        CloseFile(file, outPath);
    };
    uint8_t first[BlockLen];
    // Blocks from an offset that is no block boundary stop at ReadBuf's end.
    TBlockPass pass{.from = from,
                    .to = total,
                    .cut = BufSize,
                    .label = N_("lese ${0}"),
                    .labelAddress = true,
                    .base = ReadBase};
    const TBlockEnd e = ForEachBlock(
        port, status, pass,
        [&](uint32_t s, uint32_t count) {
            TReply rd =
                CmdReadMemory(port, ReadBackMemory(), ReadBase + s, static_cast<int>(count));
            if (rd && options.check) {
                // Read Memory carries no checksum: a second read shows a byte the line changed.
                std::memcpy(first, ReadBuf + s, count);
                rd = CmdReadMemory(port, ReadBackMemory(), ReadBase + s, static_cast<int>(count));
            }
            return rd;
        },
        [&](uint32_t s, uint32_t count) {
            for (uint32_t k = 0; options.check && k < count; ++k) {
                if (first[k] == ReadBuf[s + k]) continue;
                const std::string text = TrF("Prüflesen: Abweichung bei {0}, gelesen {1} und {2}",
                                             Hex8(s + k), Hex2(first[k]), Hex2(ReadBuf[s + k]));
                const uint8_t second = ReadBuf[s + k];
                // Neither read can be trusted: that block counts as not read.
                std::memset(ReadBuf + s, 0xFF, count);
                fail(text, TCause::Difference, s + k);
                o.hasBytes = true;
                o.expected = first[k];
                o.actual = second;
                return false;
            }
            writeUpTo(std::min(s + count, total));
            return true;
        });
    switch (e.how) {
        case TBlockEnd::How::Cancelled:
            return fail(CancelText(e.at), TCause::Cancelled, e.at);
        case TBlockEnd::How::Failed:
            // What arrived of the failed block is not kept.
            std::memset(ReadBuf + e.at, 0xFF, std::min(BlockLen, BufSize - e.at));
            return fail(Hex8(e.at) + " " + ReplyText(e.reply), e.cause, e.at);
        case TBlockEnd::How::Stopped:
            return;
        case TBlockEnd::How::Done:
            break;
    }
    const uint32_t stop = GetTickCount();
    status.ProgressDone();
    o.bytesDone = written - from;
    ShowFinal(status, o, TrF("gelesen bis ${0}, fertig nach {1} ms.", Hex8(N), stop - start));
    status.Repaint();
    CloseFile(file, outPath);
    RestartChip(port, options, true);
}

}  // namespace

static void RunReadOutSteps(TComPort& port, IStatusBar& status, uint32_t N,
                            const std::string& outPath, const TRunOptions& options,
                            TPhaseClock& run, TOutcome& o) {
    if (N > ReadOutMax) N = ReadOutMax;
    // A target that is no regular file (a device, a pipe) is written as it is: a rename
    // would replace the device node by a file.
    if (IsSpecialFile(outPath)) {
        ReadOutInto(port, status, N, outPath, outPath, options, run, o);
        o.file = outPath;
        return;
    }
    // Into a temporary file beside the target (beside the file a link points to), which
    // replaces it only when the read-out is complete: no failure or cancel ever empties or
    // half-writes a file the user had.
    const std::string target = ReplaceTarget(outPath);
    const std::string tmp = TempBeside(target);
    try {
        ReadOutInto(port, status, N, tmp, outPath, options, run, o);
    } catch (...) {
        std::remove(tmp.c_str());
        throw;
    }
    if (o.Ok()) {
        const std::string why = MoveOver(tmp, target);
        if (!why.empty()) {
            std::remove(tmp.c_str());
            throw TFileError(outPath, why);
        }
        o.file = outPath;
        return;
    }
    // A failed read-out leaves the target as it was; the bytes read so far (the whole range,
    // 0xFF where nothing arrived) go to NAME.partial, when there are any.
    if (o.bytesDone == 0) {
        std::remove(tmp.c_str());
        return;
    }
    const std::string kept = outPath + ".partial";
    o.file = MoveOver(tmp, kept).empty() ? kept : tmp;
}

bool RunBlankTest(TComPort& port, IStatusBar& status, const TRunOptions& options,
                  TOutcome* outcome) {
    return RunSteps(port, status, outcome, [&](TPhaseClock& run, TOutcome& o) {
        RunBlankTestSteps(port, status, options, run, o);
    });
}

bool RunEraseAll(TComPort& port, IStatusBar& status, TEraseMode eraseMode, TOutcome* outcome) {
    return RunSteps(port, status, outcome, [&](TPhaseClock& run, TOutcome& o) {
        RunEraseAllSteps(port, status, eraseMode, run, o);
    });
}

bool RunProgram(TComPort& port, IStatusBar& status, const TRunOptions& options, TOutcome* outcome) {
    return RunSteps(port, status, outcome, [&](TPhaseClock& run, TOutcome& o) {
        RunProgramSteps(port, status, options, run, o);
    });
}

bool RunVerify(TComPort& port, IStatusBar& status, const TRunOptions& options, TOutcome* outcome) {
    return RunSteps(port, status, outcome, [&](TPhaseClock& run, TOutcome& o) {
        RunVerifySteps(port, status, options, run, o);
    });
}

bool RunAuto(TComPort& port, IStatusBar& status, TEraseMode eraseMode, const TRunOptions& options,
             TOutcome* outcome) {
    return RunSteps(port, status, outcome, [&](TPhaseClock& run, TOutcome& o) {
        RunAutoSteps(port, status, eraseMode, options, run, o);
    });
}

bool RunReadOut(TComPort& port, IStatusBar& status, uint32_t N, const std::string& outPath,
                const TRunOptions& options, TOutcome* outcome) {
    return RunSteps(port, status, outcome, [&](TPhaseClock& run, TOutcome& o) {
        RunReadOutSteps(port, status, N, outPath, options, run, o);
    });
}

bool RunGo(TComPort& port, IStatusBar& status, uint32_t address, TOutcome* outcome) {
    TOutcome own;
    TOutcome& o = outcome ? *outcome : own;
    // Go follows a sequence in the same outcome: its phase and time are added to it.
    TPhaseClock clock(o);
    clock.Enter(TPhase::Go);
    status.SetText(Tr("starte Applikation.."));
    status.Repaint();
    const TReply go = CmdGo(port, address);
    ShowFinal(status, o, ReplyText(go));
    if (!go) o.FailAt(go.cause, address - Ini.Flash);
    clock.End();
    return go.Ok();
}
