// Configuration file: writing, reading, and the value readers behind it.
#include <functional>

#include "FilesTestUtil.h"

namespace {

using ConfigFileTest = FilesTest;

TEST_F(ConfigFileTest, DefaultsAreWrittenByteForByte) {
    SetIniDefaults(-8, 20, 300, 400);
    std::string p = Path("default.cfp");
    SaveConfig(p);
    EXPECT_EQ(ReadFile(p),
              "BAUD    28800\r\n"
              "COM     1\r\n"
              "RESET   1\r\n"
              "BOOT    5\r\n"
              "APSTART 0\r\n"
              "UNLOCK  0\r\n"
              "CHIPNAM STM32F???\r\n"
              "FLASH   134217728\r\n"
              "FLENG   262144\r\n"
              "PAGES   1\r\n"
              "PAGETYP P\r\n"
              "INI     \r\n"
              "HEX     \r\n"
              "LABER   9600\r\n"
              "SCRNPL  -8\r\n"
              "SCRNPT  20\r\n"
              "SCRNPH  300\r\n"
              "SCRNPW  400\r\n"
              "COMSCAN 0\r\n");
}

TEST_F(ConfigFileTest, WrittenSettingsReadBack) {
    SetIniDefaults(5, 6, 700, 800);
    Ini.BaudNum = 115200;
    Ini.ComNum = 12;
    Ini.ResetNum = 3;
    Ini.BootNum = 2;
    Ini.Appstart = 1;
    Ini.Entsperr = 3;
    Ini.ChipName = "STM32F407 (Grün)";
    Ini.Flash = 0x08004000;
    Ini.FlashLen = 0xFFFFF;
    Ini.PageNum = 12;
    Ini.PageTyp = 'S';
    Ini.Inifilename = "/home/ü/projekt.cfp";
    Ini.Hexfilename = "/home/ü/firmware  mit blanks.hex  ";
    Ini.LaberBaud = 57600;
    Ini.iScan = true;
    const TIniRec saved = Ini;
    std::string p = Path("x.cfp");
    SaveConfig(p);
    SetIniDefaults();
    ASSERT_TRUE(LoadConfig(p));
    EXPECT_EQ(Ini.BaudNum, saved.BaudNum);
    EXPECT_EQ(Ini.ComNum, saved.ComNum);
    EXPECT_EQ(Ini.ResetNum, saved.ResetNum);
    EXPECT_EQ(Ini.BootNum, saved.BootNum);
    EXPECT_EQ(Ini.Appstart, saved.Appstart);
    EXPECT_EQ(Ini.Entsperr, saved.Entsperr);
    EXPECT_EQ(Ini.ChipName, saved.ChipName);
    EXPECT_EQ(Ini.Flash, saved.Flash);
    EXPECT_EQ(Ini.FlashLen, saved.FlashLen);
    EXPECT_EQ(Ini.PageNum, saved.PageNum);
    EXPECT_EQ(Ini.PageTyp, saved.PageTyp);
    EXPECT_EQ(Ini.Inifilename, saved.Inifilename);
    EXPECT_EQ(Ini.Hexfilename, saved.Hexfilename);
    EXPECT_EQ(Ini.LaberBaud, saved.LaberBaud);
    EXPECT_EQ(Ini.iLeft, 5);
    EXPECT_EQ(Ini.iTop, 6);
    EXPECT_EQ(Ini.iHeight, 700);
    EXPECT_EQ(Ini.iWidth, 800);
    EXPECT_TRUE(Ini.iScan);
}

struct TConfigCase {
    const char* what;
    std::string content;
    std::function<void()> check;
};

TEST_F(ConfigFileTest, ReaderCases) {
    const TConfigCase cases[] = {
        {"minus sign is not a digit; placement taken when T and W positive",
         "SCRNPL  -8\r\nSCRNPT  7\r\nSCRNPH  9\r\nSCRNPW  11\r\n",
         [] {
             EXPECT_EQ(Ini.iLeft, 8);
             EXPECT_EQ(Ini.iTop, 7);
             EXPECT_EQ(Ini.iHeight, 9);
             EXPECT_EQ(Ini.iWidth, 11);
         }},
        {"L and H may be 0", "SCRNPL 0\nSCRNPT 1\nSCRNPH 0\nSCRNPW 1\n",
         [] {
             EXPECT_EQ(Ini.iLeft, 0);
             EXPECT_EQ(Ini.iTop, 1);
             EXPECT_EQ(Ini.iHeight, 0);
             EXPECT_EQ(Ini.iWidth, 1);
         }},
        {"T of 0 leaves the placement", "SCRNPL 5\nSCRNPT 0\nSCRNPH 5\nSCRNPW 5\n",
         [] { EXPECT_EQ(Ini.iLeft, 100); }},
        {"W of 0 leaves the placement", "SCRNPL 5\nSCRNPT 5\nSCRNPH 5\nSCRNPW 0\n",
         [] { EXPECT_EQ(Ini.iWidth, 400); }},
        {"a missing SCRNP key leaves the placement", "SCRNPL 5\nSCRNPT 5\nSCRNPW 5\n",
         [] {
             EXPECT_EQ(Ini.iLeft, 100);
             EXPECT_EQ(Ini.iTop, 200);
         }},
        {"INI with one blank loses three characters", "INI /abc/x.cfp\r\n",
         [] { EXPECT_EQ(Ini.Inifilename, "c/x.cfp"); }},
        {"text values keep trailing blanks, lose leading ones", "HEX       a b  \r\n",
         [] { EXPECT_EQ(Ini.Hexfilename, "a b  "); }},
        {"text value of a short line is empty", "HEX \r\n", [] { EXPECT_EQ(Ini.Hexfilename, ""); }},
        {"PAGETYP without value is a blank", "PAGETYP \r\n", [] { EXPECT_EQ(Ini.PageTyp, ' '); }},
        {"PAGETYP skips blanks before its letter", "PAGETYP     S\r\n",
         [] { EXPECT_EQ(Ini.PageTyp, 'S'); }},
        {"PAGETYP takes any character", "PAGETYP x\r\n", [] { EXPECT_EQ(Ini.PageTyp, 'x'); }},
        {"COMSCAN in a HEX value sets iScan from the value's digits",
         "HEX     /tmp/COMSCAN7.hex\r\n",
         [] {
             EXPECT_EQ(Ini.Hexfilename, "/tmp/COMSCAN7.hex");
             EXPECT_TRUE(Ini.iScan);
         }},
        {"COMSCAN 0 clears iScan", "COMSCAN 0\r\n", [] { EXPECT_FALSE(Ini.iScan); }},
        {"COM does not match COMSCAN", "COMSCAN 1\r\n",
         [] {
             EXPECT_TRUE(Ini.iScan);
             EXPECT_EQ(Ini.ComNum, 1);
         }},
        {"PAGES does not match PAGETYP", "PAGETYP S\r\n",
         [] {
             EXPECT_EQ(Ini.PageNum, 1);
             EXPECT_EQ(Ini.PageTyp, 'S');
         }},
        {"FLASH above 2147483647 reads 0", "FLASH   4026531840\r\n",
         [] { EXPECT_EQ(Ini.Flash, 0u); }},
        {"FLASH at 2147483647", "FLASH 2147483647\r\n", [] { EXPECT_EQ(Ini.Flash, 0x7FFFFFFFu); }},
        {"keys are case-sensitive and need their blank", "baud 1200\r\nBAUD\t1200\r\nBAUDX 1\r\n",
         [] { EXPECT_EQ(Ini.BaudNum, 28800); }},
        {"key only at the start", " BAUD 1200\r\n", [] { EXPECT_EQ(Ini.BaudNum, 28800); }},
        {"the later of two keys wins", "BAUD 1200\r\nBAUD 2400\r\n",
         [] { EXPECT_EQ(Ini.BaudNum, 2400); }},
        {"all digits of the line count", "BAUD 11 52 00 baud\r\n",
         [] { EXPECT_EQ(Ini.BaudNum, 115200); }},
        {"missing keys keep values, but ChipName and Inifilename empty", "LABER 300\r\n",
         [] {
             EXPECT_EQ(Ini.LaberBaud, 300);
             EXPECT_EQ(Ini.BaudNum, 28800);
             EXPECT_EQ(Ini.ChipName, "");
             EXPECT_EQ(Ini.Inifilename, "");
             EXPECT_EQ(Ini.Hexfilename, "keep.hex");
         }},
        {"CHIPNAM value is seen by the later tests", "CHIPNAM HEX     /x.hex\r\n",
         [] {
             EXPECT_EQ(Ini.ChipName, "HEX     /x.hex");
             EXPECT_EQ(Ini.Hexfilename, "/x.hex");
         }},
        {"LF line ends and a last line without end", "BAUD 1200\nCOM 3",
         [] {
             EXPECT_EQ(Ini.BaudNum, 1200);
             EXPECT_EQ(Ini.ComNum, 3);
         }},
        {"CR of CR LF is not part of the value", "CHIPNAM abc\r\n",
         [] { EXPECT_EQ(Ini.ChipName, "abc"); }},
        {"CP1252 line becomes UTF-8", "CHIPNAM Gr\xFCn \x80\r\nHEX     C:\\Daten\\M\xE4rz.hex\r\n",
         [] {
             EXPECT_EQ(Ini.ChipName, "Grün €");
             EXPECT_EQ(Ini.Hexfilename, "C:\\Daten\\März.hex");
         }},
        {"UTF-8 line stays", "CHIPNAM Grün\r\n", [] { EXPECT_EQ(Ini.ChipName, "Grün"); }},
        {"binary garbage is ignored", std::string("\0\xFF\xFE\x01\r\r\n\x80\x81\x8D", 10),
         [] { EXPECT_EQ(Ini.BaudNum, 28800); }},
        {"a line of 100,000 characters", "HEX " + std::string(100000, 'y') + "\r\nBAUD 1200\r\n",
         [] {
             EXPECT_EQ(Ini.Hexfilename, std::string(100000 - 3, 'y'));
             EXPECT_EQ(Ini.BaudNum, 1200);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetIniDefaults(100, 200, 300, 400);
        Ini.Inifilename = "old.cfp";
        Ini.Hexfilename = "keep.hex";
        ASSERT_TRUE(LoadConfig(Write("c.cfp", c.content)));
        c.check();
    }
}

// The file is read in blocks of 256 KiB: lines, and the CR of a CR LF, that cross a block
// boundary read like any other.
TEST_F(ConfigFileTest, LinesAcrossReadBlocks) {
    const size_t block = 256 * 1024;
    for (size_t crAt : {block - 1, block, block - 2}) {
        SCOPED_TRACE(crAt);
        std::string name(crAt - 8, 'a');
        std::string text =
            "CHIPNAM " + name + "\r\nHEX     " + std::string(3 * block, 'h') + "\r\nBAUD 1200\r\n";
        ASSERT_EQ(text[crAt], '\r');
        SetIniDefaults();
        ASSERT_TRUE(LoadConfig(Write("b.cfp", text)));
        EXPECT_EQ(Ini.ChipName, name);
        EXPECT_EQ(Ini.Hexfilename, std::string(3 * block, 'h'));
        EXPECT_EQ(Ini.BaudNum, 1200);
    }
}

TEST_F(ConfigFileTest, EmptyNameDoesNothing) {
    SetIniDefaults();
    Ini.Inifilename = "a.cfp";
    EXPECT_FALSE(LoadConfig(""));
    EXPECT_EQ(Ini.ChipName, "STM32F???");
    EXPECT_EQ(Ini.Inifilename, "a.cfp");
    SaveConfig("");  // must neither write nor throw
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ConfigFileTest, FileErrorsCarryPathAndReason) {
    SetIniDefaults();
    std::string missing = Path("missing.cfp");
    try {
        LoadConfig(missing);
        FAIL() << "no TFileError";
    } catch (const TFileError& e) {
        EXPECT_EQ(e.Path(), missing);
        EXPECT_EQ(e.Reason(), "No such file or directory");
    }
    // A file that cannot be opened loses no setting (the chip name would be saved at exit).
    EXPECT_EQ(Ini.ChipName, "STM32F???");
    // A folder exists but cannot be read as a file, nor be replaced by one.
    EXPECT_THROW(LoadConfig(dir_.string()), TFileError);
    EXPECT_THROW(SaveConfig(dir_.string()), TFileError);
    EXPECT_THROW(SaveConfig(Path("no/such/folder.cfp")), TFileError);
}

TEST_F(ConfigFileTest, SaveReplacesAnExistingFile) {
    std::string p = Write("r.cfp", std::string(5000, 'x'));
    SetIniDefaults();
    SaveConfig(p);
    EXPECT_EQ(ReadFile(p).rfind("BAUD    28800\r\n", 0), 0u);
    EXPECT_EQ(ReadFile(p).find('x'), std::string::npos);
}

TEST(ValueReaders, DigitsToInt) {
    const std::pair<std::string, int32_t> cases[] = {
        {"BAUD    28800", 28800},  {"SCRNPL  -8", 8},           {"", 0},
        {"no digits", 0},          {"2147483647", 2147483647},  {"2147483648", 0},
        {"00000000000000012", 12}, {std::string(1000, '9'), 0}, {"1a2b3", 123},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(DigitsToInt(line), want) << line;
}

TEST(ValueReaders, KeyValueChar) {
    const std::pair<std::string, char> cases[] = {
        {"PAGETYP P", 'P'}, {"PAGETYP    S", 'S'},
        {"PAGETYP ", ' '},  {"PAGETYP", 'P'},
        {"", ' '},          {"A", 'A'},
        {"PAGETYP  ", ' '}, {"PAGETYP  Sx", 'S'},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(KeyValueChar(line), want) << line;
}

}  // namespace
