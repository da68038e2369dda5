// What kolibra-cli reads from its user: the number syntax of the address and length options,
// --to, chip names against the shipped catalog, and the closest candidates.
#include <gtest/gtest.h>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "files/Inifile.h"

namespace {

TEST(CliInput, AmountSpellings) {
    const std::pair<const char*, uint32_t> good[] = {
        {"0x08000000", 0x08000000},
        {"0X1f", 0x1F},
        {"65536", 65536},
        {"0", 0},
        {"64K", 65536},
        {"4k", 4096},
        {"1M", 0x100000},
        {"2m", 0x200000},
        {"0x0", 0},
        {"4294967295", 0xFFFFFFFF},
    };
    for (const auto& [text, value] : good) EXPECT_EQ(ParseAmount(text, "--flash"), value) << text;
    // Everything else is a usage error: no sign, fraction, unit after hex, blank, overflow,
    // other units, and no decimal number with a leading 0 (hexadecimal to some readers).
    for (const char* text :
         {"", "0x", "-1", "+1", "1.5M", "0x1K", " 12", "12 ", "4G", "64KiB", "4294967296",
          "4194304K", "0x100000000", "08000000", "010K", "x10", "1e3", "K"}) {
        EXPECT_THROW(ParseAmount(text, "--flash"), TUsageError) << text;
    }
    try {
        ParseAmount("08000000", "--flash");
    } catch (const TUsageError& e) {
        // Both readings are offered.
        EXPECT_NE(std::string(e.what()).find("0x08000000"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(" 8000000 "), std::string::npos) << e.what();
    }
}

TEST(CliInput, ReadEndSpellings) {
    const std::pair<const char*, uint32_t> good[] = {
        {"bis 0001FFFF", 0x1FFFF}, {"BIS 7ff", 0x7FF}, {"bis   FF", 0xFF}, {"bis00000FFF", 0xFFF},
        {"0x1FFFF", 0x1FFFF},      {"128K", 0x1FFFF},  {"1M", 0xFFFFF},    {"bis 0", 0},
    };
    for (const auto& [text, value] : good) EXPECT_EQ(ParseReadEnd(text), value) << text;
    for (const char* text : {"bis", "bis xyz", "bis 123456789", "bis 0x10", "FF", "FFF", "0K",
                             "4096", "1000", "", "128 K", "-1"})
        EXPECT_THROW(ParseReadEnd(text), TUsageError) << text;
    // A bare number was hexadecimal once: the refusal shows both spellings of what it meant.
    try {
        ParseReadEnd("1000");
        ADD_FAILURE() << "--to 1000 accepted";
    } catch (const TUsageError& e) {
        const std::string why = e.what();
        EXPECT_NE(why.find("\"bis 1000\""), std::string::npos) << why;
        EXPECT_NE(why.find("0x1000"), std::string::npos) << why;
    }
}

class TCliCatalog : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGlobals();
        std::vector<std::string> list;
        LoadTargets(std::string(KOLIBRA_SOURCE_DIR) + "/files/targets.cfi", list);
        ASSERT_GT(list.size(), 50u);
    }
    void TearDown() override { ResetGlobals(); }
    static std::string Named(const std::string& chip) {
        const int k = FindCatalogEntry(chip);
        return k < 0 ? std::string("-") : Targets[k].Name;
    }
};

TEST_F(TCliCatalog, ChipNamesAsUsersWriteThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"STM32F10x-MD", "STM32F10x-MD"},  // the catalog's own name
        {"stm32f10x-md", "STM32F10x-MD"},  // any letter case
        {"STM32F103x8", "STM32F103x8"},    // exact before an 'x' that matches
        {"STM32F103C8", "STM32F103x8"},    // the type printed on the chip
        {"STM32F103-MD", "STM32F10x-MD"},  // 'x' for the family digit
        {"STM32F415", "STM32F40x/F41x"},   // the second part of a two-part name
        {"0x413", "STM32F40x/F41x"},       // product ID: its first (largest) entry
        {"410", "STM32F10x-MD"},           //
        {"STM32F103C", "-"},               // a part number cut short
        {"", "-"},
        // Order codes: the family's entry of the size the flash-size letter gives.
        {"STM32F103RB", "STM32F10x-MD"},
        {"STM32F103CB", "STM32F10x-MD"},
        {"stm32f103rbt6", "STM32F10x-MD"},  // package and temperature suffix
        {"STM32F103C8T6", "STM32F103x8"},   // the entry that names the size, with a suffix
        {"STM32F100RB", "STM32F100-MD"},    // the exact family before STM32F10x-MD
        {"STM32F107VC", "STM32F10x-CL"},
        {"STM32F407VG", "STM32F40x/F41x"},
        {"STM32F429ZI", "STM32F42x/F43x"},
        {"STM32F446RE", "STM32F446"},
        {"STM32F411CEU6", "STM32F411xE"},
        {"STM32F101C8", "-"},  // no 64 KiB entry of the family
        {"STM32F103RZ", "-"},  // no size letter
    };
    for (const auto& [given, entry] : cases) EXPECT_EQ(Named(given), entry) << given;
    // An order code of a size the family has no entry for: the density entries.
    const auto near = ClosestChipNames("STM32F101C8");
    EXPECT_NE(std::find(near.begin(), near.end(), "STM32F10x-MD"), near.end());
    EXPECT_NE(std::find(near.begin(), near.end(), "STM32F10x-LD"), near.end());
    EXPECT_EQ(ClosestChipNames("STM32F407VX").front(), "STM32F407xE");
}

TEST_F(TCliCatalog, ChipPatterns) {
    auto picked = [](const std::string& pattern) {
        std::vector<std::string> names;
        for (int i = 0; i <= TargetMax; ++i)
            if (ChipPatternMatches(Targets[i], pattern)) names.push_back(Targets[i].Name);
        return names;
    };
    EXPECT_EQ(picked("F103C8"), std::vector<std::string>{"STM32F103x8"});
    EXPECT_EQ(picked("0x413"), (std::vector<std::string>{"STM32F40x/F41x", "STM32F407xE"}));
    const auto f41 = picked("F41");
    EXPECT_NE(std::find(f41.begin(), f41.end(), "STM32F40x/F41x"), f41.end());
    EXPECT_NE(std::find(f41.begin(), f41.end(), "STM32F411xE"), f41.end());
    EXPECT_TRUE(picked("F999").empty());
}

TEST(CliInput, ClosestCandidates) {
    const std::vector<std::string> commands = {"load",    "identify", "blank", "erase",
                                               "program", "verify",   "read",  "auto",
                                               "ports",   "chips",    "go"};
    EXPECT_EQ(Closest("verfy", commands), std::vector<std::string>{"verify"});
    EXPECT_EQ(Closest("prog", commands), std::vector<std::string>{"program"});
    EXPECT_EQ(Closest("chip", commands), std::vector<std::string>{"chips"});
    EXPECT_TRUE(Closest("flash", commands).empty());  // no typo of anything: synonyms help
    EXPECT_EQ(DidYouMean({"program", "auto"}), "; did you mean 'program' or 'auto'?");
    EXPECT_EQ(DidYouMean({}), "");
}

}  // namespace
