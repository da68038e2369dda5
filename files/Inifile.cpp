// The program-start state of the settings, the catalog and the buffers.
#include "files/Inifile.h"

#include <cstring>

// The state right after the window's start-up defaults: Ini with its defaults, an empty
// catalog, ImageBuf erased (0xFF), ReadBuf zero and ReadBase 0.
void ResetGlobals() {
    SetLang(TLang::De);
    SetIniDefaults();
    for (auto& t : Targets) t = TTargetRec{};
    TargetMax = 0;
    std::memset(ImageBuf, 0xFF, sizeof ImageBuf);
    std::memset(ReadBuf, 0, sizeof ReadBuf);
    ReadBase = 0;
}
