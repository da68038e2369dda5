// The option bytes decoded for each family, and showing, setting and removing the protections
// against the virtual chip (F1 pages, F4 sectors) in virtual time; the explanation of an
// operation that a protection refused.
#include <algorithm>

#include "ProcFixture.h"
#include "procedures/FlashLayout.h"
#include "procedures/Operations.h"
#include "procedures/Protection.h"
#include "sim/SimBackend.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Known values: the factory state of each family, and protected examples.
struct TDecodeCase {
    const char* name;
    uint32_t pid;
    uint32_t flashBytes;
    Bytes raw;
    int rdp;
    std::vector<int> wrp;
    std::vector<std::pair<std::string, int>> user;  // a few user bits and their values
    size_t groups;
};

TEST(OptionBytes, DecodesEachFamilysLayout) {
    const Bytes f1Fresh = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                           0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    // F1: read protected (RDP 0x00), WRP0 = 0xF2 (groups 0, 2, 3), WRP3 bit 7 (group 31),
    // USER 0xFE: hardware watchdog.
    const Bytes f1Locked = {0x00, 0xFF, 0xFE, 0x01, 0xFF, 0x00, 0xFF, 0x00,
                            0xF2, 0x0D, 0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x80};
    // F0/F3: 0xAA level 0, 0xCC level 2; USER 0xFB: reset on Standby.
    const Bytes f0Fresh = {0xAA, 0x55, 0xFB, 0x04, 0xFF, 0x00, 0xFF, 0x00,
                           0xFE, 0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    const Bytes f3Level2 = {0xCC, 0x33, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                            0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    // F4 (OPTCR 0x0FFFAAED at the factory): USER 0xEC (BOR off, software watchdog), RDP 0xAA,
    // nWRP 0x0FFF; then sectors 1 and 11 protected, BOR level 3.
    const Bytes f4Fresh = {0xEC, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes f4Sectors = {0xE0, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFD, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes f4Dual = f4Fresh;  // 2 MiB F42x: bank 2's nWRP protects sector 12 + 3 = 15
    f4Dual.insert(f4Dual.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0x0F, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // F7 (F74x): USER 0xFC with complement, RDP 0xAA, nWRP 0xFE: sector 0.
    Bytes f7 = {0xFC, 0xAA, 0x03, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xC0, 0x01, 0x3F};
    f7.resize(32, 0xFF);

    const TDecodeCase cases[] = {
        {"F1 factory", 0x410, 128 * 1024, f1Fresh, 0, {}, {{"WDG_SW", 1}, {"nRST_STOP", 1}}, 32},
        {"F1 locked", 0x410, 128 * 1024, f1Locked, 1, {0, 2, 3, 31}, {{"WDG_SW", 0}}, 32},
        {"F1 32 KiB", 0x412, 32 * 1024, f1Fresh, 0, {}, {{"nRST_STDBY", 1}}, 8},
        {"F0 group 0", 0x440, 64 * 1024, f0Fresh, 0, {0}, {{"nRST_STDBY", 0}, {"nBOOT1", 1}}, 16},
        {"F3 level 2", 0x422, 256 * 1024, f3Level2, 2, {}, {{"VDDA_MONITOR", 1}}, 32},
        {"F4 factory", 0x413, 1024 * 1024, f4Fresh, 0, {}, {{"BOR_LEV", 3}, {"WDG_SW", 1}}, 12},
        {"F4 sectors", 0x413, 1024 * 1024, f4Sectors, 1, {1, 11}, {{"BOR_LEV", 0}}, 12},
        {"F4 dual bank", 0x419, 2048 * 1024, f4Dual, 0, {15}, {{"nRST_STOP", 1}}, 24},
        {"F7", 0x449, 1024 * 1024, f7, 0, {0}, {{"IWDG_SW", 1}, {"WWDG_SW", 1}}, 8},
    };
    for (const TDecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TProtectionState s;
        ASSERT_TRUE(DecodeOptionBytes(OptionLayoutFor(c.pid), c.raw,
                                      WrpGroups(c.pid, 0x08000000, c.flashBytes), s));
        EXPECT_EQ(s.rdp, c.rdp);
        EXPECT_EQ(s.wrp, c.wrp);
        EXPECT_EQ(s.groups.size(), c.groups);
        for (const auto& [name, value] : c.user) {
            auto it = std::find_if(s.user.begin(), s.user.end(),
                                   [&](const TUserBit& u) { return u.name == name; });
            ASSERT_NE(it, s.user.end()) << name;
            EXPECT_EQ(it->value, value) << name;
        }
    }
}

TEST(OptionBytes, GroupsAndTheirRanges) {
    // F1 128 KiB: 4 KiB groups, the last one up to the end; on 512 KiB it takes the rest.
    auto g = WrpGroups(0x410, 0x08000000, 128 * 1024);
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(g[1].first, 0x08001000u);
    EXPECT_EQ(g[1].last, 0x08001FFFu);
    g = WrpGroups(0x414, 0x08000000, 512 * 1024);
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(g[31].first, 0x0801F000u);
    EXPECT_EQ(g[31].last, 0x0807FFFFu);
    // F09x 256 KiB: 8 KiB groups.
    g = WrpGroups(0x442, 0x08000000, 256 * 1024);
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(g[1].first, 0x08002000u);
    // F4 1 MiB: sectors 16, 16, 16, 16, 64, 128 ... KiB; F4 2 MiB: two banks of them.
    g = WrpGroups(0x413, 0x08000000, 1024 * 1024);
    ASSERT_EQ(g.size(), 12u);
    EXPECT_EQ(g[4].first, 0x08010000u);
    EXPECT_EQ(g[4].last, 0x0801FFFFu);
    EXPECT_EQ(g[11].last, 0x080FFFFFu);
    g = WrpGroups(0x419, 0x08000000, 2048 * 1024);
    ASSERT_EQ(g.size(), 24u);
    EXPECT_EQ(g[12].number, 12);
    EXPECT_EQ(g[12].first, 0x08100000u);
    EXPECT_TRUE(WrpGroups(0x999, 0x08000000, 65536).empty());
}

TEST(OptionBytes, GroupLists) {
    const struct {
        const char* text;
        int count;
        bool ok;
        std::vector<int> groups;
    } cases[] = {
        {"0,2-3", 32, true, {0, 2, 3}}, {"3,1,1-2", 32, true, {1, 2, 3}},
        {"all", 4, true, {0, 1, 2, 3}}, {"31", 32, true, {31}},
        {"32", 32, false, {}},          {"2-1", 32, false, {}},
        {"1,,2", 32, false, {}},        {"a", 32, false, {}},
        {"-1", 32, false, {}},          {"0-40", -1, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<int> g;
        std::string why;
        EXPECT_EQ(ParseGroupList(c.text, c.count, g, why), c.ok) << c.text << ": " << why;
        if (c.ok && !c.groups.empty()) {
            EXPECT_EQ(g, c.groups) << c.text;
        }
    }
    EXPECT_EQ(GroupListText({0, 2, 3, 4, 7}), "0, 2-4, 7");
}

TSimConfig F4Chip() {
    TSimConfig c;
    c.pid = 0x413;
    c.blVersion = 0x31;
    c.sectors = {16384, 16384, 16384, 16384, 65536, 131072, 131072, 131072};
    return c;
}

class ProtectionRun : public TProcTest {
  protected:
    bool Run(TProtectAction a, std::vector<int> groups = {}) {
        TProtectRequest r;
        r.action = a;
        r.groups = std::move(groups);
        return RunProtection(h->port, status, r, state, &outcome);
    }
    TProtectionState state;
    TOutcome outcome;
};

// Every command on both layouts: the state before and after, the chip's own protection, and
// the synchronisation after its reset.
TEST_F(ProtectionRun, SetsAndRemovesEachProtectionOnF1AndF4) {
    const struct {
        const char* name;
        TSimConfig cfg;
        uint32_t flashLen;
        std::vector<int> groups;    // to protect
        uint32_t protectedAddress;  // a byte of the first group
    } chips[] = {
        {"F1 pages", TSimConfig{}, 0x1FFFF, {0, 2, 3}, 0x08002000},
        {"F4 sectors", F4Chip(), 0x7FFFF, {1, 5}, 0x08004000},
    };
    for (const auto& c : chips) {
        SCOPED_TRACE(c.name);
        Chip(c.cfg);
        Ini.FlashLen = c.flashLen;
        std::fill(h->chip.Flash().begin(), h->chip.Flash().end(), 0x42);

        ASSERT_TRUE(Run(TProtectAction::Show)) << status.text;
        EXPECT_TRUE(state.readable);
        EXPECT_EQ(state.rdp, 0);
        EXPECT_TRUE(state.wrp.empty());
        EXPECT_EQ(status.text, "Schutz: Leseschutz aus, Schreibschutz keiner");

        ASSERT_TRUE(Run(TProtectAction::ProtectWrite, c.groups)) << status.text;
        EXPECT_EQ(state.wrp, c.groups);
        EXPECT_TRUE(h->chip.WriteProtected());
        // The chip reset itself and was synchronised again: the state was read afterwards.
        EXPECT_EQ(outcome.phase, TPhase::Identify);
        EXPECT_EQ(outcome.phaseMs.back().first, TPhase::Protect);
        EXPECT_NE(
            std::find(status.texts.begin(), status.texts.end(), "warte auf Neustart des Chips.."),
            status.texts.end());
        // Adding one more keeps the others.
        ASSERT_TRUE(Run(TProtectAction::ProtectWrite, {c.groups.back() + 1})) << status.text;
        EXPECT_EQ(state.wrp.size(), c.groups.size() + 1);

        ASSERT_TRUE(Run(TProtectAction::UnprotectWrite)) << status.text;
        EXPECT_TRUE(state.wrp.empty());
        EXPECT_FALSE(h->chip.WriteProtected());

        ASSERT_TRUE(Run(TProtectAction::ProtectRead)) << status.text;
        EXPECT_EQ(state.rdp, 1);
        EXPECT_FALSE(state.readable);
        EXPECT_EQ(status.text, "Leseschutz gesetzt: Leseschutz Level 1");
        EXPECT_EQ(h->chip.Flash()[0], 0x42);
        // Write protection cannot change now; nothing is sent for it.
        EXPECT_FALSE(Run(TProtectAction::ProtectWrite, {0}));
        EXPECT_EQ(outcome.cause, TCause::Protection);
        EXPECT_EQ(outcome.protection, TProtectionKind::Read);

        ASSERT_TRUE(Run(TProtectAction::UnprotectRead)) << status.text;
        EXPECT_EQ(state.rdp, 0);
        EXPECT_TRUE(state.readable);
        EXPECT_EQ(h->chip.Flash()[0], 0xFF);  // the chip erased its flash
        // Again: nothing to do, nothing erased.
        h->chip.Flash()[0] = 0x11;
        ASSERT_TRUE(Run(TProtectAction::UnprotectRead));
        EXPECT_EQ(h->chip.Flash()[0], 0x11);
        EXPECT_EQ(status.text,
                  "Leseschutz ist aus, nichts gelöscht: Leseschutz aus, "
                  "Schreibschutz keiner");
    }
}

TEST_F(ProtectionRun, RefusesGroupsTheChipDoesNotHave) {
    Chip();
    h->chip.ClearLog();
    EXPECT_FALSE(Run(TProtectAction::ProtectWrite, {32}));
    EXPECT_EQ(outcome.cause, TCause::Usage);
    EXPECT_EQ(status.text, "Gruppe 32 gibt es nicht (0-31)");
    EXPECT_FALSE(SentCommand(0x63));
}

// A chip that does not come back after the change (level 2, or gone): said so, typed as NoSync
// in the protection phase. The chip stops answering the sync byte once Readout Protect went
// out.
TEST_F(ProtectionRun, NoAnswerAfterTheChangeIsSaid) {
    TVirtualClock clock;
    TVirtualChip chip{TSimConfig{}};
    uint8_t prev = 0;
    TComPort port(std::make_unique<TTapBackend>(std::make_unique<TSimBackend>(chip, clock),
                                                [&](const uint8_t* d, int n) {
                                                    for (int i = 0; i < n; ++i) {
                                                        if (prev == 0x82 && d[i] == 0x7D)
                                                            chip.Faults().noSyncAnswer = true;
                                                        prev = d[i];
                                                    }
                                                }));
    InstallClock(&clock);
    port.Open();
    port.SetBaud(115200);
    port.SetParity(2);
    TProtectRequest r{TProtectAction::ProtectRead, {}, false};
    EXPECT_FALSE(RunProtection(port, status, r, state, &outcome));
    port.Close();
    InstallClock(nullptr);
    EXPECT_EQ(outcome.cause, TCause::NoSync);
    EXPECT_EQ(outcome.phase, TPhase::Protect);
    EXPECT_EQ(status.text,
              "keine Verbindung nach der Schutzänderung (Leseschutz Level 2 oder Chip antwortet "
              "nicht)");
    EXPECT_TRUE(chip.ReadProtected());
}

// AUTO, erase, read, verify and the blank check on a read-protected chip, and a program into
// a write-protected group: the cause is the protection, the text stays the sequence's.
TEST_F(ProtectionRun, RefusalsThatAProtectionExplains) {
    SrecCat("-generate 0 0x3000 -constant 0x5A -o fw.hex -intel");
    Ini.Hexfilename = Path("fw.hex");
    Ini.Appstart = 0;
    const struct {
        const char* name;
        bool rdp;
        std::function<bool(TComPort&, IStatusBar&, TOutcome&)> run;
        TPhase phase;
        TProtectionKind kind;
    } cases[] = {
        {"auto", true,
         [](TComPort& p, IStatusBar& s, TOutcome& o) {
             return RunAuto(p, s, TEraseMode::Bulk, {}, &o);
         },
         TPhase::Erase, TProtectionKind::Read},
        {"erase", true,
         [](TComPort& p, IStatusBar& s, TOutcome& o) {
             return RunEraseAll(p, s, TEraseMode::Bulk, &o);
         },
         TPhase::Erase, TProtectionKind::Read},
        {"verify", true,
         [](TComPort& p, IStatusBar& s, TOutcome& o) { return RunVerify(p, s, {}, &o); },
         TPhase::Verify, TProtectionKind::Read},
        {"blank", true,
         [](TComPort& p, IStatusBar& s, TOutcome& o) { return RunBlankTest(p, s, {}, &o); },
         TPhase::Blank, TProtectionKind::Read},
        {"read", true,
         [this](TComPort& p, IStatusBar& s, TOutcome& o) {
             return RunReadOut(p, s, 0xFFF, Path("out.bin"), {}, &o);
         },
         TPhase::Read, TProtectionKind::Read},
        {"program into group 2", false,
         [](TComPort& p, IStatusBar& s, TOutcome& o) { return RunProgram(p, s, {}, &o); },
         TPhase::Program, TProtectionKind::Write},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSimConfig cfg;
        cfg.rdp = c.rdp;
        Chip(cfg);
        if (!c.rdp) {
            // Group 2 (0x2000-0x2FFF) protected: the first two groups take the image.
            TProtectRequest r{TProtectAction::ProtectWrite, {2}, false};
            TProtectionState s;
            ASSERT_TRUE(RunProtection(h->port, status, r, s));
        }
        TOutcome o;
        EXPECT_FALSE(c.run(h->port, status, o));
        EXPECT_EQ(o.cause, TCause::Protection) << o.text;
        EXPECT_EQ(o.protection, c.kind);
        EXPECT_EQ(o.phase, c.phase);
        if (!c.rdp) {
            EXPECT_EQ(o.address, 0x2000u);
        }
    }
    // A refusal that no protection explains keeps its cause.
    Chip();
    h->chip.Faults().nackWriteAt = 0x08000100;
    TOutcome o;
    EXPECT_FALSE(RunProgram(h->port, status, {}, &o));
    EXPECT_EQ(o.cause, TCause::Nack);
    EXPECT_EQ(o.protection, TProtectionKind::None);
}

}  // namespace
