// Control lines, synchronisation and the bootloader commands (AN3155 byte protocol).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port/ComPort.h"
#include "port/HostServices.h"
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

// Drive the reset / boot-mode line as the wiring says.
void SetResetLine(TComPort& port, const TLineWiring& lines, bool active);
void SetBootLine(TComPort& port, const TLineWiring& lines, bool active);
// Both lines to their inactive level: the boot-mode line first, then the reset line, so a
// chip that was held in reset starts its own program.
void DriveLinesInactive(TComPort& port, const TLineWiring& lines);
// Makes every later open of `port` drive both lines inactive at once (Linux raises DTR and
// RTS when a port opens, a reset pulse with the usual wiring), as `lines` says at that open.
void InactiveLinesAtOpen(TComPort& port, std::function<TLineWiring()> lines);
// Reset pulse with the boot line inactive, so the chip starts its application; nothing
// when `start` is false.
void ResetToApplication(TComPort& port, const TLineWiring& lines, bool start);

bool SyncBootloader(TComPort& port, const TLineWiring& lines);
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
// Read Memory of `count` bytes at the chip address into `into` (at address - into.base).
bool CmdReadMemory(TComPort& port, const TChipBuffer& into, uint32_t address, int count,
                   std::string& Msg, TCause* cause = nullptr);
// Write Memory of `len` bytes from `image` at the index `index`, to the chip address
// image.base + index; the texts name the index.
bool CmdWriteMemory(TComPort& port, const TChipBuffer& image, int index, int len, std::string& Msg,
                    TCause* cause = nullptr);
// Write Memory of `len` bytes (a multiple of 4, 4 to 256) from `data` to the chip address
// `address` (RAM, say); the texts are CmdWriteMemory's, naming the address.
bool CmdWriteMemoryAt(TComPort& port, uint32_t address, const uint8_t* data, int len,
                      std::string& Msg, TCause* cause = nullptr);
// Go (0x21): the bootloader jumps to the application whose vector table is at `address`.
// True when it acknowledged command and address; Msg then says so, else why not.
bool CmdGo(TComPort& port, uint32_t address, std::string& Msg, TCause* cause = nullptr);

// Erase (0x43) of the whole flash.
bool CmdErase(TComPort& port, IStatusBar& status, TCause* cause = nullptr);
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
