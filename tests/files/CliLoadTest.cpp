// kolibra-cli load: exit statuses, printed text, --save-bin, and where the settings come from.
// Each test runs its own copy of the program, so default.cfp beside it is the test's own.
#include <algorithm>

#include "FilesTestUtil.h"

namespace {

// Exit status and captured output of one run. The tests expect 0 for success, 1 for a load or save
// that failed and 2 for a wrong command line.
struct TRun {
    int status;
    std::string out, err;
};

class CliLoadTest : public FilesTest {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        cli_ = Path("kolibra-cli");
        // copy_file throws if the program has not been built, so the test fails here and not with
        // a puzzling exit status later.
        fs::copy_file(KOLIBRA_BIN_DIR "/kolibra-cli", cli_);
    }

    // The arguments go to a shell unquoted, so paths in them must hold no blanks or shell
    // characters. out.txt and err.txt are overwritten by the next run, hence their text is
    // returned and not their names.
    TRun Run(const std::string& args) {
        int st = Shell(cli_ + " " + args + " >" + Path("out.txt") + " 2>" + Path("err.txt"));
        return {st, ReadFile(Path("out.txt")), ReadFile(Path("err.txt"))};
    }

    std::string Example(const char* name) {
        return std::string(KOLIBRA_SOURCE_DIR "/examples/") + name;
    }

    std::string cli_;
};

// A last line without a line end counts as well: "a\nb" has 2 lines, "a\n" has 1 and an empty text
// 0.
size_t LineCount(const std::string& text) {
    size_t n = std::count(text.begin(), text.end(), '\n');
    return !text.empty() && text.back() != '\n' ? n + 1 : n;
}

// The same image in three formats must save to the same bytes, with blinky.bin as the reference.
// As --save-bin drops 0xFF bytes at the end, that file must not end in 0xFF.
TEST_F(CliLoadTest, LoadsTheExamplesAndSavesTheImage) {
    const std::string bin = ReadFile(Example("blinky.bin"));
    ASSERT_GT(bin.size(), 6000u);
    for (const char* name : {"blinky.hex", "blinky.s19", "blinky.bin"}) {
        SCOPED_TRACE(name);
        std::string out = Path(std::string(name) + ".out");
        TRun r = Run("load " + Example(name) + " --save-bin " + out);
        EXPECT_EQ(r.status, 0) << r.err;
        // A raw binary is reported by its bytes, the two text formats by their lines.
        std::string want =
            std::string(name).ends_with(".bin")
                ? Example(name) + " gelesen. " + std::to_string(bin.size()) + " Bytes"
                : "..erledigt, nach " + std::to_string(LineCount(ReadFile(Example(name)))) +
                      " Zeilen";
        EXPECT_EQ(r.out, want + "\n");
        EXPECT_EQ(ReadFile(out), bin);
    }
}

TEST_F(CliLoadTest, SaveBinStopsAtTheLastUsedByte) {
    // The 0xFF between 01 and 02 is kept as data, the two at the end are cut, so 5 bytes become 3.
    std::string p = Write("t.bin", std::string("\x01\xFF\x02\xFF\xFF", 5));
    EXPECT_EQ(Run("load " + p + " --save-bin " + Path("o.bin")).status, 0);
    EXPECT_EQ(ReadFile(Path("o.bin")), std::string("\x01\xFF\x02", 3));
    // A file with nothing but the end record loads without error and saves as an empty file, not
    // as no file.
    p = Write("e.hex", ":00000001FF\n");
    EXPECT_EQ(Run("load " + p + " --save-bin " + Path("e.bin")).status, 0);
    ASSERT_TRUE(fs::exists(Path("e.bin")));
    EXPECT_EQ(fs::file_size(Path("e.bin")), 0u);
    TRun r = Run("load " + p + " --save-bin " + dir_.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir_.string()), std::string::npos) << r.err;
}

TEST_F(CliLoadTest, FailedLoads) {
    // The type 4 record sets the upper half of the address to 0x0820, so the two data bytes lie at
    // 0x08200000, the address the message names.
    std::string abs = Write("abs.hex", HexRecord(4, 0, {0x08, 0x20}) + "\n" +
                                           HexRecord(0, 0, {1, 2}) + "\n:00000001FF\n");
    TRun r = Run("load " + abs + " --save-bin " + Path("o.bin"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ausserhalb: 08200000\n");
    EXPECT_FALSE(fs::exists(Path("o.bin"))) << "a failed load is not saved";

    // A missing .hex file is reported on stdout with a fixed text, a missing .s19 file on stderr
    // with the path and the system's reason.
    r = Run("load " + Path("none.hex"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "keine Datei\n");

    r = Run("load " + Path("none.s19"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(Path("none.s19") + ": No such file or directory"), std::string::npos)
        << r.err;

    // The content is a valid S-record, but without --format the file's ending decides.
    r = Run("load " + Write("x.txt", "S9030000FC\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "...falsche Datei-Endung\n");
}

// --format reads a file of any name with the reader it names; a wrong name is a usage error.
TEST_F(CliLoadTest, FormatOption) {
    std::string fw = Write("firmware", HexRecord(0, 0, {1, 2, 3}) + "\n:00000001FF\n");
    TRun r = Run("load " + fw);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "...falsche Datei-Endung\n");
    r = Run("load " + fw + " --format hex --save-bin " + Path("o.bin"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "..erledigt, nach 2 Zeilen\n");
    EXPECT_EQ(ReadFile(Path("o.bin")), std::string("\x01\x02\x03", 3));
    // A HEX text read as a binary would be its characters in the flash: refused, unless
    // --force says it really is a binary image.
    r = Run("load " + fw + " --format bin");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(fw + ": this is Intel HEX text"), std::string::npos) << r.err;
    r = Run("load " + fw + " --format bin --force");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fw + " gelesen. " + std::to_string(fs::file_size(fw)) + " Bytes\n");
    // --format elf reads it as ELF, which it is not.
    r = Run("load " + fw + " --format elf");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "keine gültige ELF-Datei\n");
    EXPECT_EQ(Run("load " + fw + " --format coff").status, 2);
}

TEST_F(CliLoadTest, FlashOptions) {
    std::string hex = Write("t.hex", HexRecord(0, 0x100, {1, 2}) + "\n:00000001FF\n");
    EXPECT_EQ(Run("load " + hex).status, 0);
    // The same start address in both notations, hex with 0x and decimal, must give the same
    // refusal.
    for (const char* flash : {"0x100", "256"}) {
        TRun r = Run("load " + hex + " --flash " + flash);
        EXPECT_EQ(r.status, 1) << flash;
        EXPECT_EQ(r.out, "ausserhalb: 00000100\n") << flash;
    }
    // The file has 1025 bytes: it fails with 0x3FF (1023) and loads with 1024, so a file may be
    // one byte longer than the value given.
    std::string bin = Write("k.bin", std::string(0x401, 'a'));
    TRun r = Run("load " + bin + " --flash-len 0x3FF");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Datei ist zu groß für diesen Chip\n");
    EXPECT_EQ(Run("load " + bin + " --flash-len 1024").status, 0);
}

// Three levels are checked with the 1025-byte file: default.cfp replaces the start-up defaults,
// --config is used instead of default.cfp, and an option on the command line beats the
// configuration file.
TEST_F(CliLoadTest, SettingsFromConfigurationFiles) {
    std::string bin = Write("k.bin", std::string(0x401, 'a'));
    std::string small = Write("small.cfp", "FLENG   1023\r\n");
    std::string large = Write("large.cfp", "FLENG   1024\r\n");
    const std::string smallText = ReadFile(small);

    EXPECT_EQ(Run("load " + bin).status, 0);  // start-up default: 0x40000
    EXPECT_EQ(Run("load " + bin + " --config " + small).status, 1);
    EXPECT_EQ(Run("load " + bin + " --config " + small + " --flash-len 0x400").status, 0);

    // default.cfp beside the program counts unless --config names another file.
    Write("default.cfp", "FLENG   1023\r\n");
    EXPECT_EQ(Run("load " + bin).out, "Datei ist zu groß für diesen Chip\n");
    EXPECT_EQ(Run("load " + bin + " --config " + large).status, 0);

    // The command line never writes a configuration file.
    EXPECT_EQ(ReadFile(small), smallText);
    EXPECT_EQ(ReadFile(Path("default.cfp")), "FLENG   1023\r\n");
    // With the file gone the start-up length counts again, and the run must not create a new
    // default.cfp.
    fs::remove(Path("default.cfp"));
    EXPECT_EQ(Run("load " + bin).status, 0);
    EXPECT_FALSE(fs::exists(Path("default.cfp")));
}

TEST_F(CliLoadTest, UsageErrors) {
    std::string bin = Write("k.bin", "abc");
    // The first element is spelled as std::string because the braced list needs one common type. A
    // missing configuration file counts as a usage error with status 2, while a missing image file
    // gives 1.
    for (const std::string& args :
         {std::string("load"), "load " + bin + " --no-such-option", "load " + bin + " --flash 0xZZ",
          "load " + bin + " --flash-len", "load " + bin + " --config " + Path("none.cfp"),
          "load " + bin + " " + bin}) {
        TRun r = Run(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out << r.err;
    }
}

}  // namespace
