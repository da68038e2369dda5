// Whole-chip procedures built from the bootloader commands.
#pragma once

#include <string>

#include "port/ComPort.h"
#include "port/HostServices.h"

// The text of an operation stopped by a cancel request before the block at `offset`.
std::string CancelText(uint32_t offset);
// True when a cancel request is pending: the bar goes, Result says where the operation
// stopped. Called at every block boundary and after a failed block.
bool Cancelled(IStatusBar& status, uint32_t offset, std::string& Result);

void ProgramImage(TComPort& port, IStatusBar& status, std::string& Result);
void VerifyImage(TComPort& port, IStatusBar& status, std::string& Result);
void EraseChip(TComPort& port, int mode, int pages, IStatusBar& status, std::string& Result);
void BlankCheck(TComPort& port, IStatusBar& status, std::string& Result);
