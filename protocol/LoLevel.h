// Control lines, synchronisation and the bootloader commands (AN3155 byte protocol).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "protocol/Outcome.h"
#include "protocol/Reply.h"

// Text left by SyncBootloader and the erase and unprotect commands.
extern std::string LastMsg;

// Which control line of the port drives the chip's reset pin and which its BOOT0 pin, as the
// hardware page sets them (Ini.ResetNum, Ini.BootNum): 1 DTR, 2 DTR inverted, 3 RTS, 4 RTS
// inverted; anything else ("aus") drives nothing.
struct TLineWiring {
    int32_t reset = 0;
    int32_t boot = 0;
};

// Host memory that stands for chip memory from the chip address `base` on: the image buffer
// at the flash start, the read-back buffer at ReadBase.
struct TChipBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t base = 0;
};

// Drive the reset / boot-mode line as the wiring says, or the line that the port's wiring puts
// in its place (port.Wiring()).
void SetResetLine(TComPort& port, const TLineWiring& lines, bool active);
void SetBootLine(TComPort& port, const TLineWiring& lines, bool active);
// Runs the user's sequence: reset and boot steps through SetResetLine and SetBootLine, dtr and
// rts on the port, delays on the installed clock.
void RunLineSequence(TComPort& port, const TLineWiring& lines, const TLineSequence& seq);
// Both lines to their inactive level: the boot-mode line first, then the reset line, so a
// chip that was held in reset starts its own program.
void DriveLinesInactive(TComPort& port, const TLineWiring& lines);
// Makes every later open of `port` drive both lines inactive at once (Linux raises DTR and
// RTS when a port opens, a reset pulse with the usual wiring), as `lines` says at that open.
void InactiveLinesAtOpen(TComPort& port, std::function<TLineWiring()> lines);
// Reset pulse with the boot line inactive, so the chip starts its application (or the port
// wiring's exit sequence in its place); nothing when `start` is false.
void ResetToApplication(TComPort& port, const TLineWiring& lines, bool start);

// Resets the chip into its bootloader and synchronises; leaves SyncText in LastMsg.
TSyncReply SyncBootloader(TComPort& port, const TLineWiring& lines);
// The same without a word to LastMsg: a look at the chip that is not one of the user's
// operations.
TSyncReply Synchronise(TComPort& port, const TLineWiring& lines);
// Why a reply was not the ACK awaited: a port that went away (an adapter unplugged), a NACK
// (a refusal), nothing (0) a chip that did not answer in time, any other byte an answer that
// came malformed (noise, a stray byte before the ACK).
TCause ReplyCause(TComPort& port, uint8_t reply);
uint8_t SendAddress(TComPort& port, uint32_t address);
void DrainInput(TComPort& port);
uint8_t WaitAck(TComPort& port, uint32_t timeout_ms);
uint8_t WaitReply(TComPort& port, uint32_t timeout_ms);
// WaitAck for the long erase waits: a NACK that no further byte follows within a short grace
// ends the wait early. The busy listener hears how long it lasts.
uint8_t WaitLongAck(TComPort& port, uint32_t timeout_ms);

std::string CmdGet(TComPort& port);
std::string CmdGetVersion(TComPort& port);
std::string CmdGetID(TComPort& port);

// The commands below answer with their reply (ReplyText gives the text each has always
// reported); Erase, Extended Erase, the page lists and the protection commands leave that
// text in LastMsg where they always have.

// Read Memory of `count` bytes at the chip address into `into` (at address - into.base).
TReply CmdReadMemory(TComPort& port, const TChipBuffer& into, uint32_t address, int count);
// Write Memory of `len` bytes from `image` at the index `index`, to the chip address
// image.base + index; the texts name the index.
TReply CmdWriteMemory(TComPort& port, const TChipBuffer& image, int index, int len);
// Write Memory of `len` bytes (a multiple of 4, 4 to 256) from `data` to the chip address
// `address` (RAM, say); the texts are CmdWriteMemory's, naming the address.
TReply CmdWriteMemoryAt(TComPort& port, uint32_t address, const uint8_t* data, int len);
// Go (0x21): the bootloader jumps to the application whose vector table is at `address`.
// Succeeds when it acknowledged command and address.
TReply CmdGo(TComPort& port, uint32_t address);

// Erase (0x43) of the whole flash.
TReply CmdErase(TComPort& port, IStatusBar& status);
// Extended Erase: the whole flash in modes 0 and 1, pages 0 to pages - 1 one by one in modes 2
// and 3 (showing "Lösche Page " and each page number).
TReply CmdExtendedErase(TComPort& port, int mode, int pages, IStatusBar& status);
// Erases the listed pages (sector numbers on sector flash), in ascending order, with Erase
// (`extended` false, page numbers up to 255) or Extended Erase: a page list per command, or
// one command per page when `onePerCommand`. Shows "Lösche Page " and the first page of each
// command; on success the reply holds the longest command time, as the page-wise erase has it.
TReply CmdErasePageList(TComPort& port, bool extended, const std::vector<uint16_t>& pages,
                        bool onePerCommand, IStatusBar& status);
TReply CmdWriteUnprotect(TComPort& port);
TReply CmdReadoutUnprotect(TComPort& port);
// Readout Protect (0x82): the chip sets read protection level 1 and resets itself. Its text
// says which acknowledgement did not come ("no cmd rprot 1F", "no proc rprot 00").
TReply CmdReadoutProtect(TComPort& port);
// Write Protect (0x63) of the listed sector codes (page flash: WRP groups; 1 to 256 codes):
// the chip protects them and resets itself. Texts as above ("no cmd wprot", "no proc wprot").
TReply CmdWriteProtect(TComPort& port, const std::vector<uint8_t>& codes);
