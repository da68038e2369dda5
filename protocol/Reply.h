// What the bootloader answered to a command, as data; the program's texts are made from it.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/Outcome.h"

constexpr uint8_t SYNC_BYTE = 0x7F;
constexpr uint8_t ACK = 0x79;
constexpr uint8_t NACK = 0x1F;

// The bootloader's command codes (AN3155); each goes out followed by its complement.
enum class TCmd : uint8_t {
    Get = 0x00,
    GetVersion = 0x01,
    GetId = 0x02,
    ReadMemory = 0x11,
    Go = 0x21,
    WriteMemory = 0x31,
    Erase = 0x43,
    ExtendedErase = 0x44,
    WriteProtect = 0x63,
    WriteUnprotect = 0x73,
    ReadoutProtect = 0x82,
    ReadoutUnprotect = 0x92,
};

constexpr uint8_t Code(TCmd cmd) {
    return static_cast<uint8_t>(cmd);
}

// Where a command's exchange ended.
enum class TStep : uint8_t {
    None,        // it ran to its end
    BadLength,   // refused before a byte went out: a length the command cannot carry
    BadAddress,  // refused before a byte went out: an address outside the buffer
    BadMode,     // refused before a byte went out: an erase mode the command does not know
    Stopped,     // a cancel request before the next page: nothing more was sent
    Command,     // the command byte was not acknowledged
    Address,     // the address frame was not acknowledged
    Length,      // Read Memory's count was not acknowledged
    Data,        // the data frame was not acknowledged, or a read's bytes did not all come
    Trailing,    // a byte came right behind the data frame's ACK: the frame is not confirmed
    Erase,       // the erase was not acknowledged (or a second cancel request left it running)
    Done,        // a protection command's second acknowledgement did not come
};

// The reply of one bootloader command. The sequences decide from its fields; ReplyText makes
// the text the command has always reported.
struct TReply {
    TCmd cmd = TCmd::Get;
    TCause cause = TCause::None;  // None: the command succeeded
    TStep step = TStep::None;
    // The byte that came where an ACK was awaited (0: none came); ACK when all were.
    uint8_t reply = ACK;
    // The chip address the command named.
    uint32_t address = 0;
    // The number its texts name besides: the buffer offset of a written block, the page of a
    // page erase, the erase mode or the count of sector codes refused.
    uint32_t at = 0;
    // Read Memory: the bytes awaited and the bytes that came.
    uint32_t expected = 0;
    uint32_t received = 0;
    // A page-wise erase: its texts name the page, and its success the longest command time.
    bool paged = false;
    uint32_t longestMs = 0;

    bool Ok() const { return cause == TCause::None; }
    explicit operator bool() const { return Ok(); }
};

// The text a command reports for its reply: the failure texts of Read Memory, Write Memory
// and Go, the texts that the erase and protection commands leave in LastMsg. Empty where the
// command reports nothing (a successful read or write, Readout Unprotect).
std::string ReplyText(const TReply& r);

// A malformed answer (cause BadReply) into an outcome as its bytes: expected the ACK, actual the
// byte that came where it was awaited. Nothing for any other reply.
void NoteMalformedAnswer(TOutcome& o, const TReply& r);

// How the synchronisation went: which of the sync bytes the bootloader answered, with what,
// and how long after it was sent.
struct TSyncReply {
    bool answered = false;
    uint8_t reply = 0;  // ACK or NACK
    int attempt = 0;    // 1 to 10
    uint32_t ms = 0;

    explicit operator bool() const { return answered; }
};

// "verbunden beim 1. Sync, nach 5 ms", "Antwort 1F beim 2. Sync, nach 15 ms",
// " Timeout beim Synchronisieren".
std::string SyncText(const TSyncReply& s);
