// The program's state (the settings and the buffers) as the bootloader commands take it.
#pragma once

#include "files/Inifile.h"
#include "protocol/LoLevel.h"

// The reset and boot-mode lines as the settings wire them.
inline TLineWiring IniLines() {
    return {Ini.ResetNum, Ini.BootNum};
}

// ImageBuf, whose index 0 is the flash start.
inline TChipBuffer ImageMemory() {
    return {ImageBuf, BufSize, Ini.Flash};
}

// ReadBuf, whose index 0 is ReadBase.
inline TChipBuffer ReadBackMemory() {
    return {ReadBuf, BufSize, ReadBase};
}
