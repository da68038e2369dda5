// ELF images: the loadable segments land where `objcopy -O ihex` puts them; a gapped image, a
// segment outside the flash, an ELF with nothing to load, and --format bin on an ELF file. The
// images are built by tests/files/elf/make-elf.sh with gcc-arm-none-eabi when it is installed,
// else the copies checked in beside it (made by the same script) are used.
#include <algorithm>
#include <vector>

#include "FilesTestUtil.h"

namespace {

const std::string kElfDir = KOLIBRA_SOURCE_DIR "/tests/files/elf";

class ElfTest : public FilesTest {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        images_ = kElfDir;
        if (Shell("command -v arm-none-eabi-gcc >/dev/null 2>&1") == 0) {
            ASSERT_EQ(Shell(kElfDir + "/make-elf.sh " + dir_.string()), 0);
            images_ = dir_.string();
        }
    }
    std::string Image(const char* name) const { return images_ + "/" + name; }
    std::vector<uint8_t> Loaded(const std::string& file) {
        std::string msg;
        EXPECT_TRUE(LoadImageFile(file, msg)) << file << ": " << msg;
        return std::vector<uint8_t>(ImageBuf, ImageBuf + BufSize);
    }

    std::string images_;
};

TEST_F(ElfTest, LoadsAsObjcopysHexOfTheSameElf) {
    const auto viaHex = Loaded(Image("fw.hex"));
    const auto viaElf = Loaded(Image("fw.elf"));
    EXPECT_TRUE(viaElf == viaHex);
    // The vector table at the flash start, the initialised data stored right after the code
    // (its load address, not its RAM address), and the block after the gap.
    EXPECT_EQ(viaElf[3], 0x20);  // initial stack pointer 0x20002000, little-endian
    EXPECT_EQ(viaElf[2], 0x00);
    const uint8_t config[] = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_TRUE(std::equal(config, config + 8, viaElf.begin() + 0x1000));
    EXPECT_TRUE(std::all_of(viaElf.begin() + 0x800, viaElf.begin() + 0x1000,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(
        std::all_of(viaElf.begin() + 0x1020, viaElf.end(), [](uint8_t b) { return b == 0xFF; }));
    std::string msg;
    ASSERT_TRUE(LoadImageFile(Image("fw.elf"), msg));
    EXPECT_NE(msg.find(" in 3 Segmenten"), std::string::npos) << msg;
    // The extension in any letter case, and .axf.
    const std::string axf = Path("FW.AXF");
    fs::copy_file(Image("fw.elf"), axf);
    EXPECT_TRUE(Loaded(axf) == viaHex);
}

TEST_F(ElfTest, RefusesWhatItCannotPlace) {
    struct TCase {
        std::string file;
        const char* msg;
    };
    const TCase cases[] = {
        {Image("ram.elf"), "ELF-Datei: Segment bei $20000000 ist ausserhalb Ladebereich"},
        {Image("none.elf"), "ELF-Datei: nichts zu laden"},
        {Write("text.elf", "not an ELF file\n"), "keine gültige ELF-Datei"},
        {Path("missing.elf"), "keine Datei"},
    };
    for (const TCase& c : cases) {
        std::string msg;
        EXPECT_FALSE(LoadImageFile(c.file, msg)) << c.file;
        EXPECT_EQ(msg, c.msg) << c.file;
    }
    // Cut short: the segments point past the end of the file.
    const std::string whole = ReadFile(Image("fw.elf"));
    std::string msg;
    EXPECT_FALSE(LoadImageFile(Write("cut.elf", whole.substr(0, 0x1010)), msg));
    EXPECT_EQ(msg, "Lesefehler: ELF-Datei ist zu kurz");
}

TEST_F(ElfTest, CommandLineTakesElfAndRefusesItsRawBytes) {
    const std::string cli = KOLIBRA_BIN_DIR "/kolibra-cli";
    const std::string out = Path("out.txt"), err = Path("err.txt");
    auto run = [&](const std::string& args) {
        return Shell(cli + " load " + args + " --no-config >" + out + " 2>" + err);
    };
    EXPECT_EQ(run(Image("fw.elf") + " --save-bin " + Path("a.bin")), 0) << ReadFile(err);
    EXPECT_EQ(run(Image("fw.hex") + " --save-bin " + Path("b.bin")), 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(Path("a.bin")), ReadFile(Path("b.bin")));
    // Named otherwise, --format elf reads it.
    fs::copy_file(Image("fw.elf"), Path("firmware.out"));
    EXPECT_EQ(run(Path("firmware.out") + " --format elf"), 0) << ReadFile(err);
    // Its raw bytes are no program.
    EXPECT_EQ(run(Path("firmware.out") + " --format bin"), 2);
    EXPECT_NE(ReadFile(err).find("this is an ELF file; drop --format or use --format elf"),
              std::string::npos)
        << ReadFile(err);
}

}  // namespace
