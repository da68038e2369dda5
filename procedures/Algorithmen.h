// Whole-chip procedures built from the bootloader commands.
#pragma once

#include <string>

#include "port/ComPort.h"
#include "port/HostServices.h"

void ProgramImage(TComPort& port, IStatusBar& status, std::string& Result);
void VerifyImage(TComPort& port, IStatusBar& status, std::string& Result);
void EraseChip(TComPort& port, int mode, int pages, IStatusBar& status, std::string& Result);
void BlankCheck(TComPort& port, IStatusBar& status, std::string& Result);
