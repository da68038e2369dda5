// The identification, the protection and the image loaders in both languages: German as
// always, English with the same values in every text (the fault table does the same for the
// programming page's operations).
#include <fstream>

#include "files/Catalog.h"
#include "files/ImageLoaders.h"
#include "procedures/Identify.h"
#include "procedures/LangView.h"
#include "procedures/Operations.h"
#include "procedures/ProcFixture.h"
#include "procedures/Protection.h"

namespace {

// Each helper runs one operation under one language on a newly set-up chip and returns its texts
// in a fixed order, so the German and the English list of the same `cfg` can be compared entry by
// entry.
class EnglishView : public TProcTest {
  protected:
    // The identification of a chip of `cfg`: its status text, then its lines.
    std::vector<std::string> Identify(TLang lang, const TSimConfig& cfg) {
        TLangScope scope(lang);
        Chip(cfg);
        // `status` belongs to the fixture and is shared by both runs; without the reset, texts of
        // the run before could stay in it.
        status = TRecordingStatus{};
        const TIdentifyResult r = IdentifyChip(h->port, status);
        std::vector<std::string> texts{status.text};
        texts.insert(texts.end(), r.lines.begin(), r.lines.end());
        // The fault is appended only when there is one, so a fault reported in just one language
        // already shows as a different list length.
        if (!r.fault.empty()) texts.push_back(r.fault);
        return texts;
    }
    // What the protection shows of a chip of `cfg`: the final text, then the state's lines.
    std::vector<std::string> Protection(TLang lang, const TSimConfig& cfg, TProtectAction a) {
        TLangScope scope(lang);
        // A new chip for each call: an action such as UnprotectWrite alters the chip, and the
        // English run has to meet the same protection as the German one.
        Chip(cfg);
        status = TRecordingStatus{};
        TProtectionState state;
        TOutcome o;
        // Neither the result nor `o` is looked at, since a refused action also has texts to
        // compare.
        RunProtection(h->port, status, {a, {}, false}, state, &o);
        std::vector<std::string> texts{status.text};
        const std::vector<std::string> lines = state.Lines();
        texts.insert(texts.end(), lines.begin(), lines.end());
        return texts;
    }
    static void ExpectViews(const std::vector<std::string>& de,
                            const std::vector<std::string>& en) {
        // The lengths must match before the loop, which indexes `en` by the size of `de`. A failed
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(de.size(), en.size());
        for (size_t i = 0; i < de.size(); ++i) ExpectEnglishView(de[i], en[i]);
    }
};

TEST_F(EnglishView, IdentificationKeepsEveryByte) {
    const std::vector<std::string> de = Identify(TLang::De, TSimConfig{});
    const std::vector<std::string> en = Identify(TLang::En, TSimConfig{});
    // The status text and 15 lines. The reply announces 11, one less than the bytes that follow:
    // version 22 and eleven commands. The version is entry 1 and the commands start at entry 2, so
    // command 01 is entry 3.
    ASSERT_EQ(de.size(), 16u);
    EXPECT_EQ(de[0], "Len 11: 22 00 01 02 11 21 31 43 63 73 82 92  ack 22 00 00 ");
    EXPECT_EQ(en[0], "Length 11: 22 00 01 02 11 21 31 43 63 73 82 92  ACK 22 00 00 ");
    EXPECT_EQ(en[1], "bootloader version 2.2");
    EXPECT_EQ(en[3], "01 Get Version");
    EXPECT_EQ(en[14], "product ID: 0410");
    EXPECT_EQ(en[15], "flash size: 128 K");
    ExpectViews(de, en);

    // A chip that does not answer, and one whose replies a stray byte shifts.
    TSimConfig silent;
    silent.faults.noSyncAnswer = true;
    ExpectViews(Identify(TLang::De, silent), Identify(TLang::En, silent));
    EXPECT_EQ(Identify(TLang::En, silent)[0], "bootloader does not respond  timeout while syncing");
    TSimConfig shifted;
    shifted.faults.junkBeforeAck = 1;
    // 0x79 is the bootloader's ACK, so the stray byte can pass for the answer, leaving the real
    // ACK to be taken for data.
    shifted.faults.junkByte = 0x79;
    ExpectViews(Identify(TLang::De, shifted), Identify(TLang::En, shifted));
}

TEST_F(EnglishView, ProtectionStateKeepsGroupsAndBytes) {
    TSimConfig f1;
    f1.wrp = true;
    TSimConfig f4;
    f4.pid = 0x413;
    f4.blVersion = 0x31;
    f4.sectors = {16384, 16384, 16384, 16384, 65536, 131072, 131072, 131072};
    TSimConfig rdp;
    rdp.rdp = true;
    for (const TSimConfig& cfg : {f1, f4, rdp}) {
        SCOPED_TRACE(cfg.pid);
        for (TProtectAction a : {TProtectAction::Show, TProtectAction::UnprotectWrite}) {
            const std::vector<std::string> de = Protection(TLang::De, cfg, a);
            const std::vector<std::string> en = Protection(TLang::En, cfg, a);
            EXPECT_GE(de.size(), 2u);
            ExpectViews(de, en);
        }
    }
    const std::vector<std::string> en = Protection(TLang::En, f1, TProtectAction::Show);
    EXPECT_EQ(en[0], "protection: read-out protection off, write protection groups 0-31");
    // 32 groups over the 128 KiB of flash make 4 KiB each, so group 0 ends at offset FFF.
    EXPECT_EQ(en[4], "  group 0: $08000000-$08000FFF");
}

// Every status text of AUTO, from the load to the last result, in both languages: through
// the turbo loader and the CRC on the chip, through their fallbacks, and a page-wise erase
// that removes the protections first.
TEST_F(EnglishView, EveryStatusTextOfAutoRuns) {
    SrecCat("-generate 0 0x1400 -repeat-string 'Kolibra English ' -o img.hex -intel");
    Ini.Hexfilename = Path("img.hex");
    TSimConfig unknown;
    unknown.pid = 0x999;
    // The three flags are, in order, the turbo loader, the CRC on the chip and the writing of used
    // blocks only.
    const struct {
        const char* what;
        TSimConfig cfg;
        bool turbo, crc, fast;
        TEraseMode erase;
    } runs[] = {
        {"turbo", TSimConfig{}, true, false, false, TEraseMode::Bulk},
        {"turbo and CRC on an unknown family", unknown, true, true, false, TEraseMode::Bulk},
        {"CRC on the chip", TSimConfig{}, false, true, true, TEraseMode::Pages},
        {"unprotect and erase page by page", TSimConfig{}, false, false, true,
         TEraseMode::UnprotectPages},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> texts[2];
        for (TLang lang : {TLang::De, TLang::En}) {
            TLangScope scope(lang);
            Chip(r.cfg);
            Ini.ChipCrc = r.crc;
            Ini.Fast = r.fast;
            status = TRecordingStatus{};
            TRunOptions options;
            options.turbo.on = r.turbo;
            TOutcome o;
            // Only success is required, not the way it was reached: `o` is not examined, so a run
            // that fell back passes too.
            EXPECT_TRUE(RunAuto(h->port, status, r.erase, options, &o)) << status.text;
            // The comparison serves as index: German goes to 0, English to 1. `texts` holds the
            // whole sequence, where `text` is one text.
            texts[lang == TLang::En] = status.texts;
        }
        // Guards against an empty comparison: two lists without entries would match as well.
        EXPECT_GE(texts[0].size(), 5u);
        ExpectViews(texts[0], texts[1]);
    }
}

TEST_F(EnglishView, LoaderMessagesKeepLinesAddressesAndSums) {
    // Each file has one defect at most. In good.hex the bytes add up to 0E, whose two's complement
    // is F2, so F3 is a wrong sum; the S-record adds up to 11, whose complement is EE. outside.hex
    // has correct sums but puts its data at 09000000.
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        {"good.hex", ":0400000001020304F2\n:00000001FF\n"},
        {"sum.hex", ":0400000001020304F3\n:00000001FF\n"},
        {"short.hex", ":0400000001020304F2\n"},
        {"format.hex", ":0400000001020304F2\n0400\n"},
        {"record3.hex", ":0400000300000000F9\n"},
        {"outside.hex", ":020000040900F1\n:0400000001020304F2\n"},
        {"chars.s19", "S1070000010G0304F0\nS9030000FC\n"},
        {"sum.s19", "S107000001020304EF\nS9030000FC\n"},
        {"noend.s19", "S107000001020304EE\n"},
        {"good.bin", "\x01\x02\x03\x04"},
        {"none.hex", nullptr},
        {"none.elf", nullptr},
        {"image.xyz", ""},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // A null text leaves the file missing, while "" creates an empty one. The temporary stream
        // closes at the end of the statement, before the file is loaded. Text is written up to its
        // first zero byte, so no entry may contain one.
        if (f.text) std::ofstream(Path(f.name), std::ios::binary) << f.text;
        std::string de, en;
        {
            TLangScope scope(TLang::De);
            // The return value is ignored because many of these files must fail; the message is
            // what counts.
            LoadImageFile(Path(f.name), de);
        }
        {
            TLangScope scope(TLang::En);
            LoadImageFile(Path(f.name), en);
        }
        ExpectEnglishView(de, en);
    }
    // The chip list.
    TTargetRec t;
    t.Name = "STM32F103x8";
    t.Flash = 0x08000000;
    // The end address is inclusive: 0800FFFF - 08000000 + 1 = 10000, the 64 K in the text.
    t.FlEnde = 0x0800FFFF;
    t.PageNum = 64;
    t.PageTyp = 'P';
    TLangScope scope(TLang::En);
    EXPECT_EQ(TargetListText(t), "STM32F103x8 (64 K flash at $08000000) 64 P");
}

}  // namespace
