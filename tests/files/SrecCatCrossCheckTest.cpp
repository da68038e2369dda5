// Cross-check of the text loaders against srecord's srec_cat: random images with gaps are
// written by srec_cat as Intel HEX and Motorola S-records in several layouts, loaded, and
// compared with the image byte for byte.
#include <random>

#include "FilesTestUtil.h"

namespace {

struct TSegment {
    uint32_t addr;
    std::vector<uint8_t> bytes;
};

class SrecCatCrossCheck : public FilesTest {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        if (Shell("command -v srec_cat >/dev/null") != 0) GTEST_SKIP() << "srec_cat missing";
        Ini.Flash = 0x08000000;
        Ini.FlashLen = BufSize - 1;
    }

    // Random segments with gaps between `from` and `to`.
    std::vector<TSegment> RandomImage(uint32_t seed, uint32_t from, uint32_t to) {
        std::mt19937 rng(seed);
        std::vector<TSegment> segs;
        uint32_t span = to - from;
        uint32_t a = from + rng() % 64;
        while (a < to) {
            uint32_t len = 1 + rng() % std::max<uint32_t>(span / 6, 2);
            if (len > to - a) len = to - a;
            TSegment s{a, std::vector<uint8_t>(len)};
            for (auto& b : s.bytes) b = static_cast<uint8_t>(rng());
            a += len;
            segs.push_back(std::move(s));
            a += 1 + rng() % std::max<uint32_t>(span / 10, 2);  // the gap
        }
        return segs;
    }

    // Writes the segments as binary pieces and returns srec_cat's input arguments placing
    // them at their addresses plus `shift`.
    std::string Inputs(const std::vector<TSegment>& segs, int64_t shift) {
        std::string args;
        for (size_t i = 0; i < segs.size(); ++i) {
            std::string p = Write("seg" + std::to_string(i) + ".bin", segs[i].bytes);
            args += " " + p + " -binary -offset " + std::to_string(segs[i].addr + shift);
        }
        return args;
    }

    ::testing::AssertionResult ImageMatches(const std::vector<TSegment>& segs) {
        std::vector<uint8_t> want(BufSize, 0xFF);
        for (const auto& s : segs) std::copy(s.bytes.begin(), s.bytes.end(), want.begin() + s.addr);
        for (uint32_t i = 0; i < BufSize; ++i)
            if (ImageBuf[i] != want[i]) {
                char text[80];
                std::snprintf(text, sizeof text,
                              "first difference at offset 0x%X: 0x%02X, not 0x%02X", i, ImageBuf[i],
                              want[i]);
                return ::testing::AssertionFailure() << text;
            }
        return ::testing::AssertionSuccess();
    }

    void Check(const std::vector<TSegment>& segs, const std::string& output, const char* ext) {
        std::string file = Path(std::string("img") + ext);
        std::string cmd = "srec_cat" + Inputs(segs, 0) + " -o " + file + " " + output;
        SCOPED_TRACE(cmd);
        ASSERT_EQ(Shell(cmd), 0);
        std::string msg;
        ASSERT_TRUE(LoadImageFile(file, msg)) << msg;
        EXPECT_EQ(msg.rfind("..erledigt, nach ", 0), 0u) << msg;
        EXPECT_TRUE(ImageMatches(segs));
    }
};

TEST_F(SrecCatCrossCheck, IntelHexWithLinearAddresses) {
    auto segs = RandomImage(1, 0, BufSize);
    for (const char* obs : {"16", "32", "255", "3"})
        Check(segs, std::string("-intel -address-length=4 -obs=") + obs, ".hex");
}

TEST_F(SrecCatCrossCheck, IntelHexWithSegmentAddresses) {
    auto segs = RandomImage(2, 0x100, 0xF0000);
    for (const char* obs : {"16", "64", "251"})
        Check(segs, std::string("-intel -address-length=3 -obs=") + obs, ".hex");
}

TEST_F(SrecCatCrossCheck, IntelHexWithoutExtendedAddresses) {
    auto segs = RandomImage(3, 0, 0x10000);
    for (const char* obs : {"16", "32", "255"})
        Check(segs, std::string("-intel -address-length=2 -obs=") + obs, ".hex");
}

TEST_F(SrecCatCrossCheck, SRecords) {
    auto small = RandomImage(4, 0x20, 0x10000);
    Check(small, "-motorola -address-length=2 -obs=16", ".s19");
    Check(small, "-motorola -address-length=2 -obs=252", ".S19");
    auto big = RandomImage(5, 0, BufSize);
    Check(big, "-motorola -address-length=3 -obs=32", ".s19");   // S28
    Check(big, "-motorola -address-length=4 -obs=250", ".s19");  // S37
    Check(big, "-motorola -address-length=4 -obs=7", ".s19");
}

// Absolute chip addresses are refused; the same file moved to offsets by srec_cat loads.
TEST_F(SrecCatCrossCheck, OffsetToAndFromChipAddresses) {
    auto segs = RandomImage(6, 0, 0x30000);
    std::string abs = Path("abs.hex"), absS = Path("abs.s19");
    ASSERT_EQ(Shell("srec_cat" + Inputs(segs, 0x08000000) + " -o " + abs + " -intel"), 0);
    ASSERT_EQ(Shell("srec_cat" + Inputs(segs, 0x08000000) + " -o " + absS + " -motorola"), 0);
    std::string msg;
    EXPECT_FALSE(LoadImageFile(abs, msg));
    char want[32];
    std::snprintf(want, sizeof want, "ausserhalb: %08X", 0x08000000 + segs[0].addr);
    EXPECT_EQ(msg, want);
    EXPECT_FALSE(LoadImageFile(absS, msg));
    std::snprintf(want, sizeof want, "Adresse %X ist", 0x08000000 + segs[0].addr);
    EXPECT_NE(msg.find(want), std::string::npos) << msg;

    std::string rel = Path("rel.hex"), relS = Path("rel.s19");
    ASSERT_EQ(Shell("srec_cat " + abs + " -intel -offset -0x08000000 -o " + rel + " -intel"), 0);
    ASSERT_EQ(Shell("srec_cat " + abs + " -intel -offset -0x08000000 -o " + relS + " -motorola"),
              0);
    EXPECT_TRUE(LoadImageFile(rel, msg)) << msg;
    EXPECT_TRUE(ImageMatches(segs));
    EXPECT_TRUE(LoadImageFile(relS, msg)) << msg;
    EXPECT_TRUE(ImageMatches(segs));
}

}  // namespace
