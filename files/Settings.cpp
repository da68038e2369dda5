// The settings record and its start-up defaults.
#include "files/Settings.h"

TIniRec Ini;

void SetIniDefaults(int32_t left, int32_t top, int32_t height, int32_t width) {
    Ini = TIniRec{};
    Ini.BaudNum = 28800;
    Ini.LaberBaud = 9600;
    Ini.ComNum = 1;
    Ini.ResetNum = 1;
    Ini.BootNum = DefaultBootNum;
    Ini.ChipName = "STM32F???";
    Ini.Flash = 0x08000000;
    Ini.FlashLen = 0x40000;
    Ini.PageNum = 1;
    Ini.PageTyp = 'P';
    Ini.iLeft = left;
    Ini.iTop = top;
    Ini.iHeight = height;
    Ini.iWidth = width;
}
