// The target catalog: Targets and TargetMax, filled from targets.cfi.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TTargetRec {
    std::string Name;
    uint32_t PID = 0;
    uint32_t Flash = 0;
    uint32_t SecLen = 0;
    uint32_t FlEnde = 0;
    int32_t PageNum = 0;
    char PageTyp = 0;
    uint32_t Opts = 0;
};

constexpr int TargetCount = 256;

extern std::array<TTargetRec, TargetCount> Targets;
extern int32_t TargetMax;

// Fills Targets and TargetMax and appends one chip-list text per entry to ChipList.
// A line whose flash end lies before its start describes no flash: it is skipped, with a
// warning naming the file and line when `warnings` is given.
void LoadTargets(const std::string& FileName, std::vector<std::string>& ChipList,
                 std::vector<std::string>* warnings = nullptr);
// The chip-list text of a catalog entry ("MyChip (64 K Flash ab $08000000) 64 P").
std::string TargetListText(const TTargetRec& t);
// Takes a catalog entry into the settings: name, flash start, flash length in bytes, page
// count and page type. The window's chip pick, the identification and the command line's
// --chip all go through here.
void TakeTarget(const TTargetRec& t);
