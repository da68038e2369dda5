// Control lines, synchronisation and the bootloader commands (AN3155 byte protocol).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"
#include "protocol/Outcome.h"

constexpr uint8_t SYNC_BYTE = 0x7F;
constexpr uint8_t ACK = 0x79;
constexpr uint8_t NACK = 0x1F;

// Text left by SyncBootloader and the erase and unprotect commands.
extern std::string LastMsg;

// Drive the reset / boot-mode line as Ini.ResetNum / Ini.BootNum say, or the line that the
// port's wiring puts in its place (port.Wiring()).
void SetResetLine(TComPort& port, bool active);
void SetBootLine(TComPort& port, bool active);
// Runs the user's sequence: reset and boot steps through SetResetLine and SetBootLine, dtr and
// rts on the port, delays on the installed clock.
void RunLineSequence(TComPort& port, const TLineSequence& seq);
// Both lines to their inactive level: the boot-mode line first, then the reset line, so a
// chip that was held in reset starts its own program.
void DriveLinesInactive(TComPort& port);
// Makes every later open of `port` drive both lines inactive at once (Linux raises DTR and
// RTS when a port opens, a reset pulse with the usual wiring).
void InactiveLinesAtOpen(TComPort& port);
// Reset pulse with the boot line inactive, so the chip starts its application (or the
// wiring's exit sequence in its place); nothing when `start` is false.
void ResetToApplication(TComPort& port, bool start);

bool SyncBootloader(TComPort& port);
// Why a reply was not the ACK awaited: a port that went away (an adapter unplugged), a NACK
// (a refusal), anything else (nothing, or a byte that is neither) a chip that did not answer
// in time.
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

// The commands below tell, where `cause` is given, why they failed (left alone on success);
// their texts stay what they were.
bool CmdReadMemory(TComPort& port, uint32_t address, int count, std::string& Msg,
                   TCause* cause = nullptr);
bool CmdWriteMemory(TComPort& port, int index, int len, std::string& Msg, TCause* cause = nullptr);
// Write Memory of `len` bytes (a multiple of 4, 4 to 256) from `data` to the chip address
// `address` (RAM, say); the texts are CmdWriteMemory's, naming the address.
bool CmdWriteMemoryAt(TComPort& port, uint32_t address, const uint8_t* data, int len,
                      std::string& Msg, TCause* cause = nullptr);
// Go (0x21): the bootloader jumps to the application whose vector table is at `address`.
// True when it acknowledged command and address; Msg then says so, else why not.
bool CmdGo(TComPort& port, uint32_t address, std::string& Msg, TCause* cause = nullptr);

bool CmdErase(TComPort& port, int mode, int pages, IStatusBar& status, TCause* cause = nullptr);
bool CmdExtendedErase(TComPort& port, int mode, int pages, IStatusBar& status,
                      TCause* cause = nullptr);
// Erases the listed pages (sector numbers on sector flash), in ascending order, with Erase
// (`extended` false, page numbers up to 255) or Extended Erase: a page list per command, or
// one command per page when `onePerCommand`. Shows "Lösche Page " and the first page of each
// command; on success LastMsg holds the longest command time, as the page-wise erase leaves it.
bool CmdErasePageList(TComPort& port, bool extended, const std::vector<uint16_t>& pages,
                      bool onePerCommand, IStatusBar& status, TCause* cause = nullptr);
bool CmdWriteUnprotect(TComPort& port, TCause* cause = nullptr);
bool CmdReadoutUnprotect(TComPort& port, TCause* cause = nullptr);
// Readout Protect (0x82): the chip sets read protection level 1 and resets itself. LastMsg
// says which acknowledgement did not come ("no cmd rprot 1F", "no proc rprot 00").
bool CmdReadoutProtect(TComPort& port, TCause* cause = nullptr);
// Write Protect (0x63) of the listed sector codes (page flash: WRP groups; 1 to 256 codes):
// the chip protects them and resets itself. LastMsg as above ("no cmd wprot", "no proc wprot").
bool CmdWriteProtect(TComPort& port, const std::vector<uint8_t>& codes, TCause* cause = nullptr);
