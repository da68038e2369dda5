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

// Files with chip addresses, as toolchains write them, load byte for byte like their offset
// twins, in every format and extension, up to the last byte of the flash window.
TEST_F(SrecCatCrossCheck, ChipAddressesLoadLikeOffsets) {
    auto segs = RandomImage(6, 0, BufSize - 64);
    segs.push_back({BufSize - 16, std::vector<uint8_t>(16, 0xA5)});  // the window's last bytes
    const struct {
        const char* ext;
        const char* output;
    } files[] = {
        {".hex", "-intel -address-length=4"},
        {".ihex", "-intel -address-length=4 -obs=32"},
        {".IHX", "-intel"},
        {".s37", "-motorola -address-length=4"},
        {".srec", "-motorola"},
        {".mot", "-motorola -obs=250"},
        {".S", "-motorola -address-length=4"},
    };
    for (const auto& f : files) {
        std::string abs = Path(std::string("abs") + f.ext);
        std::string cmd = "srec_cat" + Inputs(segs, 0x08000000) + " -o " + abs + " " + f.output;
        SCOPED_TRACE(cmd);
        ASSERT_EQ(Shell(cmd), 0);
        std::string msg;
        ASSERT_TRUE(LoadImageFile(abs, msg)) << msg;
        EXPECT_TRUE(ImageMatches(segs));
        // The offset twin, moved down by srec_cat, loads to the same image.
        std::string rel = Path(std::string("rel") + f.ext);
        const std::string in = std::string(f.output).substr(0, std::string(f.output).find(' '));
        ASSERT_EQ(
            Shell("srec_cat " + abs + " " + in + " -offset -0x08000000 -o " + rel + " " + f.output),
            0);
        std::memset(ImageBuf, 0, sizeof ImageBuf);
        ASSERT_TRUE(LoadImageFile(rel, msg)) << msg;
        EXPECT_TRUE(ImageMatches(segs));
    }
}

// One byte past the flash window, or just below the flash start, fails the load.
TEST_F(SrecCatCrossCheck, ChipAddressesOutsideTheFlashWindow) {
    const struct {
        uint32_t at;
        const char* hexMsg;
        const char* srecMsg;
    } cases[] = {
        {0x08200000, "ausserhalb: 08200000", "Adresse 8200000 ist ausserhalb Ladebereich"},
        {0x07FFFFFF, "ausserhalb: 07FFFFFF", "Adresse 7FFFFFF ist ausserhalb Ladebereich"},
    };
    for (const auto& c : cases) {
        std::string in = Write("one.bin", std::vector<uint8_t>{0x42});
        std::string hex = Path("out.hex"), srec = Path("out.srec");
        std::string inputs = " " + in + " -binary -offset " + std::to_string(c.at);
        ASSERT_EQ(Shell("srec_cat" + inputs + " -o " + hex + " -intel"), 0);
        ASSERT_EQ(Shell("srec_cat" + inputs + " -o " + srec + " -motorola"), 0);
        std::string msg;
        EXPECT_FALSE(LoadImageFile(hex, msg));
        EXPECT_EQ(msg, c.hexMsg);
        EXPECT_FALSE(LoadImageFile(srec, msg));
        EXPECT_NE(msg.find(c.srecMsg), std::string::npos) << msg;
    }
}

}  // namespace
