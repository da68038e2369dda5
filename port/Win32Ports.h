// The COM ports present on a Windows machine (Win32Ports.cpp, Windows only).
#pragma once

#include <vector>

#include "port/Win32Line.h"

// The device manager's serial ports ("Ports" class) with their friendly names, e.g.
// "USB-SERIAL CH340 (COM5)"; when it lists none (or cannot be asked), the COM ports among
// COM1 to COM99 that open, without names. Ports in use by another program are found by the
// device manager but not by probing.
std::vector<win32serial::TComPortEntry> ListComPorts();
