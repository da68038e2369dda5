// The target catalog and the choice of an entry.
#include "files/Catalog.h"

#include <cstdio>

#include "files/FieldReaders.h"
#include "files/Settings.h"
#include "files/TextLines.h"
#include "port/HexText.h"
#include "port/Lang.h"

std::array<TTargetRec, TargetCount> Targets;
int32_t TargetMax = 0;

std::string TargetListText(const TTargetRec& t) {
    uint32_t k = (t.FlEnde - t.Flash + 1u) / 1024u;
    char flash[16];
    std::snprintf(flash, sizeof flash, "%08X", static_cast<unsigned>(t.Flash));
    return TrF("{0} ({1} K Flash ab ${2}) {3} {4}", t.Name, k, flash, t.PageNum,
               std::string(1, t.PageTyp));
}

void LoadTargets(const std::string& FileName, std::vector<std::string>& ChipList,
                 std::vector<std::string>* warnings) {
    for (auto& t : Targets) t = TTargetRec{};
    TargetMax = 0;
    TLineReader in(FileName, SettingsLineLimit);
    int i = 0;
    uint32_t lineNo = 0;
    std::string_view raw;
    while (in.Next(raw)) {
        ++lineNo;
        // Entries past the last table slot are ignored (the rest of the file is still read,
        // so a read error still surfaces).
        if (i >= TargetCount) continue;
        if (raw.empty() || raw[0] == ';') continue;
        std::string line = LineToUtf8(raw);
        const size_t len = line.size();
        size_t p = 1;
        while (p < len && line[p - 1] != ';') ++p;
        if (!(p < len && line[p - 1] == ';')) continue;
        TTargetRec& t = Targets[i];
        t.Name = line.substr(0, p - 1);
        uint32_t pos = static_cast<uint32_t>(p + 1);
        t.PID = NextHexField(line, pos);
        t.Flash = NextHexField(line, pos);
        t.SecLen = NextHexField(line, pos);
        t.FlEnde = NextHexField(line, pos);
        t.Opts = NextHexField(line, pos);
        t.PageNum = static_cast<int32_t>(NextDecField(line, pos));
        t.PageTyp = NextTypeField(line, pos);
        // Such an entry would give a flash length that wraps around (a blank check of
        // nothing, a read-out of the whole buffer).
        if (t.FlEnde < t.Flash) {
            if (warnings)
                warnings->push_back(
                    TrF("{0}:{1}: {2}: the flash end {3} lies before its start {4}; the line is "
                        "skipped",
                        FileName, lineNo, t.Name, Hex8(t.FlEnde), Hex8(t.Flash)));
            t = TTargetRec{};
            continue;
        }
        ChipList.push_back(TargetListText(t));
        TargetMax = i;
        ++i;
    }
}

void TakeTarget(const TTargetRec& t) {
    Ini.ChipName = t.Name;
    Ini.Flash = t.Flash;
    // The byte count (the read-out field shows the last offset, one less).
    Ini.FlashLen = t.FlEnde - t.Flash + 1;
    Ini.PageNum = t.PageNum;
    Ini.PageTyp = t.PageTyp;
}
