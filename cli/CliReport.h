// How kolibra-cli shows a sequence: the status texts as lines on stdout (phase texts by
// default, every block's text with --verbose, only the final text with --quiet), a live
// progress line on stderr when stderr is a terminal, an English explanation of a failure on
// stderr, and with --json one JSON object on stdout at the end.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/HostServices.h"
#include "port/PortBackend.h"
#include "procedures/Explain.h"
#include "procedures/OptionBytes.h"
#include "protocol/Outcome.h"

enum class TOutputMode { Normal, Verbose, Quiet, Json };

// It also listens for a busy chip (an erase that takes seconds): the seconds go on the
// progress line while it draws one, and a cancel during the erase is answered on stderr; the
// phases it learns from the sequences' phase listener, the block texts from SetBlockText.
class TConsoleStatus : public IStatusBar, public IBusyListener, public IPhaseListener {
  public:
    // `progressLine`: draw the live progress line on stderr (only sensible on a terminal).
    // The texts go to `out` (stderr where stdout carries data).
    TConsoleStatus(TOutputMode mode, bool progressLine, std::ostream& out);
    // The default for a real run: progress line when stderr is a terminal.
    explicit TConsoleStatus(TOutputMode mode, std::ostream& out);
    explicit TConsoleStatus(TOutputMode mode);
    ~TConsoleStatus() override;

    void SetText(const std::string& text) override;
    void SetBlockText(const std::string& text) override;
    std::string Text() const override { return text_; }
    void Progress(uint32_t done, uint32_t total) override;
    void ProgressDone() override;

    void Busy(uint32_t elapsedMs) override;
    void BusyDone() override;
    // Ctrl+C while the chip erases: says how long the wait goes on and how to leave at once.
    void EraseCancelWait(uint32_t leftMs) override;

    void PhaseChanged(TPhase phase) override;

    // Ends the run: the final text (with --quiet the only line; with --json none), and for a
    // failure its explanation (ExplainOutcome) on stderr.
    // `explanation`, when given, replaces ExplainOutcome's (the command knows more).
    void Finish(const TOutcome& o, const std::string& explanation = {});

    // Reports each new phase and the progress figures as lines on stderr, for the batch that
    // started this process as one of its workers ("@phase program", "@progress 4096 65536").
    void ReportProgressLines(bool on) { progressLines_ = on; }

  private:
    void Print(const std::string& line);
    void DrawBar(bool final);
    void EndBar();

    TOutputMode mode_;
    bool bar_;
    std::ostream& out_;
    std::string text_;
    std::string printed_;
    std::string blockText_;
    // Progress line.
    bool barShown_ = false;
    bool barStarted_ = false;
    uint32_t barStart_ = 0;
    uint32_t lastDraw_ = 0;
    uint32_t done_ = 0;
    uint32_t total_ = 0;
    // Seconds the chip has been busy in the current wait; 0: not busy.
    uint32_t busySeconds_ = 0;
    // The running phase (its code; nullptr between phases).
    const char* phase_ = nullptr;
    // Progress lines for a batch.
    bool progressLines_ = false;
    uint32_t lastLine_ = 0;
};

// Byte counts of a port, for the --json report.
struct TTraffic {
    uint64_t sent = 0;
    uint64_t received = 0;
};

// A port backend that counts the bytes that pass through `inner`.
std::unique_ptr<IPortBackend> MakeCountingBackend(std::unique_ptr<IPortBackend> inner,
                                                  TTraffic& traffic);

// Facts of one run for the --json report. Field names are documented in the README and
// docs/kolibra-cli-report.schema.json, and read by scripts: keep them stable.
struct TRunReport {
    std::string command;
    bool ok = false;
    int exitStatus = 0;
    TOutcome outcome;  // status, cause, phase, address, bytes, phase times; text is the final
                       // status text
    std::string explanation;
    std::string port;
    std::string adapter;  // the port discovery's name for the port's adapter; empty: unknown
    int baud = 0;
    std::string chip;
    uint32_t flash = 0;
    uint32_t flashLen = 0;
    bool hasPid = false;  // identify: the product ID the chip reported
    uint16_t pid = 0;
    bool hasImage = false;
    std::string imagePath;
    std::string imageFormat;  // "hex", "srec", "bin"
    uint64_t imageBytes = 0;  // size of the file
    bool imageUsed = false;   // false when the image holds only 0xFF
    uint32_t usedFirst = 0;   // chip addresses of the first and last byte that is not 0xFF
    uint32_t usedLast = 0;
    // The image's digest as the sequences write it (SHA-256 of the bytes with their addresses,
    // CRC-32 of the bytes); empty when unknown.
    std::string imageSha256;
    std::string imageCrc32;
    // The chip's 96-bit unique device ID (24 hex digits), when the command read it.
    std::string uniqueId;
    std::string output;  // read: the file written (or NAME.partial after a failure)
    // identify: the list lines and the product ID as the "Chip ID: " line shows it.
    bool identify = false;
    std::string productId;
    std::vector<std::string> lines;
    // identify: the summary line, the bootloader version ("2.2"; empty: none) and the flash
    // size in KiB (the chip's register, else the catalog entry's; 0: unknown).
    std::string summary;
    std::string bootloaderVersion;
    uint32_t flashSizeK = 0;
    // protection, protect, unprotect: the state the option bytes show (rdp, wrp, ...).
    bool protection = false;
    TProtectionState protectionState;
    TTraffic traffic;
};

// The report as one line of JSON.
std::string JsonReport(const TRunReport& r);
// Whether JsonReport has made a report in this run (the command printed its own).
bool JsonReportMade();
