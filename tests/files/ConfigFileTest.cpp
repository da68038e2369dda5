// Configuration file: writing, reading, and the value readers behind it.
#include <functional>

#include "FilesTestUtil.h"

namespace {

using ConfigFileTest = FilesTest;

// The arguments of SetIniDefaults are left, top, height and width, as the SCRNP lines show. Keys
// are padded so that values start in the ninth column, numbers are decimal (134217728 is
// 0x08000000), lines end in CR LF, and empty file names still get their line.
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
    // The placement is positive on purpose: the reader ignores a minus sign, so a negative left
    // edge would not come back as written.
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
    // The double blank inside and the blanks at the end are part of the name and must come back.
    Ini.Hexfilename = "/home/ü/firmware  mit blanks.hex  ";
    Ini.LaberBaud = 57600;
    Ini.iScan = true;
    // Ini is global and overwritten by the reset and the load below, so the expected values are
    // copied first.
    const TIniRec saved = Ini;
    std::string p = Path("x.cfp");
    SaveConfig(p);
    // Back to the defaults, so that a value which matches afterwards can only have come from the
    // file.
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

// "nur benutzte Blöcke" adds a line only when ticked: an untouched setting writes the same
// 19 lines as before, and a file without the line (any older file) loads with it off.
TEST_F(ConfigFileTest, FastModeLineOnlyWhenSet) {
    SetIniDefaults(1, 2, 3, 4);
    Ini.Fast = true;
    std::string p = Path("fast.cfp");
    SaveConfig(p);
    const std::string text = ReadFile(p);
    // Both lines are 11 characters long with their CR LF, which gives the 22 here and the 11 cut
    // off below.
    EXPECT_EQ(text.substr(text.size() - 22), "COMSCAN 0\r\nFAST    1\r\n");
    SetIniDefaults();
    ASSERT_TRUE(LoadConfig(p));
    EXPECT_TRUE(Ini.Fast);

    // Without its last 11 characters the file has no FAST line, as an older build would have
    // written it.
    const std::string old = Write("old.cfp", text.substr(0, text.size() - 11));
    ASSERT_TRUE(LoadConfig(old));
    EXPECT_TRUE(Ini.Fast) << "a missing key keeps the value, as every other key does";
    SetIniDefaults();
    ASSERT_TRUE(LoadConfig(old));
    EXPECT_FALSE(Ini.Fast);
    // An explicit 0 switches the setting off, unlike a missing line, which leaves it as it was.
    Write("old.cfp", "FAST    0\r\n");
    Ini.Fast = true;
    ASSERT_TRUE(LoadConfig(old));
    EXPECT_FALSE(Ini.Fast);
}

// A typed port path: written as PORTDEV after the lines older builds know (which keep
// reading COM); a file without it, as an older build writes it, names its port by number.
TEST_F(ConfigFileTest, PortPathLineOnlyWhenSet) {
    SetIniDefaults(1, 2, 3, 4);
    Ini.ComNum = 33;
    // The path holds "COMSCAN1" on purpose. In a HEX value such a text does set iScan (see
    // ReaderCases); in a PORTDEV value it must not.
    Ini.ComPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_COMSCAN1-if00-port0";
    const std::string p = Path("path.cfp");
    SaveConfig(p);
    const std::string text = ReadFile(p);
    EXPECT_NE(text.find("\r\nCOM     33\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("COMSCAN 0\r\nPORTDEV " + Ini.ComPath + "\r\n")) << text;
    SetIniDefaults();
    ASSERT_TRUE(LoadConfig(p));
    EXPECT_EQ(Ini.ComPath, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_COMSCAN1-if00-port0");
    EXPECT_EQ(Ini.ComNum, 33);
    EXPECT_FALSE(Ini.iScan) << "nothing in a path counts as another key";

    const std::string old = Write("old.cfp", text.substr(0, text.find("PORTDEV")));
    ASSERT_TRUE(LoadConfig(old));
    // Unlike FAST, a missing PORTDEV line clears the value: the path from the load before would
    // otherwise win over the port number in the file.
    EXPECT_EQ(Ini.ComPath, "");
    EXPECT_EQ(Ini.ComNum, 33);
    SaveConfig(old);
    EXPECT_EQ(ReadFile(old).find("PORTDEV"), std::string::npos);
}

// "ab Adresse": written as BINADR only when it names another address than the flash start; a
// file without it places its binary image at the flash start, whatever was set before.
TEST_F(ConfigFileTest, BinaryAddressLineOnlyWhenNotTheFlashStart) {
    const std::string p = Path("binadr.cfp");
    for (const uint32_t at : {0u, 0x08000000u}) {
        SetIniDefaults(1, 2, 3, 4);
        Ini.BinAdresse = at;
        SaveConfig(p);
        EXPECT_TRUE(ReadFile(p).ends_with("COMSCAN 0\r\n")) << at;
    }
    SetIniDefaults(1, 2, 3, 4);
    Ini.BinAdresse = 0x08004000;
    SaveConfig(p);
    EXPECT_TRUE(ReadFile(p).ends_with("COMSCAN 0\r\nBINADR  134234112\r\n")) << ReadFile(p);
    SetIniDefaults();
    ASSERT_TRUE(LoadConfig(p));
    EXPECT_EQ(Ini.BinAdresse, 0x08004000u);
    const std::string old = Write("old.cfp", "HEX     fw.bin\r\n");
    ASSERT_TRUE(LoadConfig(old));
    EXPECT_EQ(Ini.BinAdresse, 0u);
}

// GPIO lines for the pins: written after the lines older builds know, only when set; a file
// without them (an older build's) names none, whatever the settings held before.
TEST_F(ConfigFileTest, GpioLineKeysOnlyWhenSet) {
    SetIniDefaults(1, 2, 3, 4);
    const std::string plain = Path("plain.cfp");
    SaveConfig(plain);
    EXPECT_EQ(ReadFile(plain).find("LINE"), std::string::npos);

    Ini.ResetLine = "pinctrl-bcm2835:GPIO17:low";
    Ini.BootLine = "gpiochip0:27";
    const std::string p = Path("gpio.cfp");
    SaveConfig(p);
    const std::string text = ReadFile(p);
    EXPECT_TRUE(
        text.ends_with("COMSCAN 0\r\nRSTLINE pinctrl-bcm2835:GPIO17:low\r\n"
                       "BT0LINE gpiochip0:27\r\n"))
        << text;
    SetIniDefaults();
    ASSERT_TRUE(LoadConfig(p));
    EXPECT_EQ(Ini.ResetLine, "pinctrl-bcm2835:GPIO17:low");
    EXPECT_EQ(Ini.BootLine, "gpiochip0:27");
    // The choices stay what they were: an older build reads them and ignores the lines.
    EXPECT_EQ(Ini.ResetNum, 1);

    ASSERT_TRUE(LoadConfig(plain));
    EXPECT_EQ(Ini.ResetLine, "");
    EXPECT_EQ(Ini.BootLine, "");
}

// One file content and the checks on the global Ini after loading it; what names the case in a
// failure message.
struct TConfigCase {
    const char* what;
    std::string content;
    std::function<void()> check;
};

// These cases pin how lines are read, odd results included, because existing files depend on it.
// Numbers are made of all digits in the line. Text values start at the eighth character and then
// lose leading blanks, so "INI /abc/x.cfp" with its single blank gives "c/x.cfp", while a padded
// key loses nothing.
TEST_F(ConfigFileTest, ReaderCases) {
    const TConfigCase cases[] = {
        {"minus sign is not a digit; placement taken when T and W positive",
         "SCRNPL  -8\r\nSCRNPT  7\r\nSCRNPH  9\r\nSCRNPW  11\r\n",
         [] {
             // The digits of "-8" are just 8. The four SCRNP values are taken together or not at
             // all: the key lines must all be there, and top and width must be above 0.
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
             // These are the values set before each case, so an incomplete placement changes none
             // of the four.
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
             // COMSCAN is also found inside this value, and the 7 behind it, being no 0, switches
             // iScan on. The file name itself is still taken whole.
             EXPECT_EQ(Ini.Hexfilename, "/tmp/COMSCAN7.hex");
             EXPECT_TRUE(Ini.iScan);
         }},
        {"COMSCAN 0 clears iScan", "COMSCAN 0\r\n", [] { EXPECT_FALSE(Ini.iScan); }},
        {"COM does not match COMSCAN", "COMSCAN 1\r\n",
         [] {
             EXPECT_TRUE(Ini.iScan);
             // The key is compared with its blank, so "COM " does not match "COMSCAN" and the port
             // number keeps its default.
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
             // ChipName and Inifilename are emptied by a load without their lines, although both
             // held a text before; Hexfilename and the numbers stay.
             EXPECT_EQ(Ini.ChipName, "");
             EXPECT_EQ(Ini.Inifilename, "");
             EXPECT_EQ(Ini.Hexfilename, "keep.hex");
         }},
        {"CHIPNAM value is seen by the later tests", "CHIPNAM HEX     /x.hex\r\n",
         [] {
             // After CHIPNAM is read, its value goes on through the tests for the later keys as if
             // it were the line, so this one line sets two settings.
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
             // The line is not valid UTF-8 and is therefore taken as CP1252, where 0xFC is ü and
             // 0x80 is €. A line that is valid UTF-8 is left alone, as the next case shows.
             EXPECT_EQ(Ini.ChipName, "Grün €");
             EXPECT_EQ(Ini.Hexfilename, "C:\\Daten\\März.hex");
         }},
        {"UTF-8 line stays", "CHIPNAM Grün\r\n", [] { EXPECT_EQ(Ini.ChipName, "Grün"); }},
        {"binary garbage is ignored", std::string("\0\xFF\xFE\x01\r\r\n\x80\x81\x8D", 10),
         [] { EXPECT_EQ(Ini.BaudNum, 28800); }},
        {"only the first 4096 characters of a line count",
         "HEX " + std::string(100000, 'y') + "\r\nBAUD 1200\r\n",
         [] {
             // Of the 4096 characters kept, 7 go before the value starts: the key, its blank and
             // the first three 'y'. The rest of the long line is dropped and BAUD is read from the
             // next one.
             EXPECT_EQ(Ini.Hexfilename, std::string(4096 - 7, 'y'));
             EXPECT_EQ(Ini.BaudNum, 1200);
         }},
        {"CR alone ends a line", "BAUD 1200\rCOM 3\rHEX     a.hex\r",
         [] {
             EXPECT_EQ(Ini.BaudNum, 1200);
             EXPECT_EQ(Ini.ComNum, 3);
             EXPECT_EQ(Ini.Hexfilename, "a.hex");
         }},
        {"a byte-order mark is no part of the first key",
         "\xEF\xBB\xBF"
         "BAUD 1200\r\n",
         [] { EXPECT_EQ(Ini.BaudNum, 1200); }},
        {"PAGETYP as a CP1252 byte", "PAGETYP \xE4\r\n", [] { EXPECT_EQ(Ini.PageTyp, '\xE4'); }},
        {"PAGETYP as UTF-8 is the CP1252 character", "PAGETYP \xE2\x82\xAC\r\n",
         [] { EXPECT_EQ(Ini.PageTyp, '\x80'); }},
        {"PAGETYP outside CP1252", "PAGETYP \xCE\xA9\r\n", [] { EXPECT_EQ(Ini.PageTyp, '?'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Known values before each case, so that nothing carries over from the last one. The two
        // file names differ from the defaults to show whether a load keeps or clears them.
        SetIniDefaults(100, 200, 300, 400);
        Ini.Inifilename = "old.cfp";
        Ini.Hexfilename = "keep.hex";
        ASSERT_TRUE(LoadConfig(Write("c.cfp", c.content)));
        c.check();
    }
}

// The file is read in blocks of 256 KiB: a line end that crosses a block boundary (CR LF split
// between two blocks included) counts once, as the line numbers of the warnings show.
TEST_F(ConfigFileTest, LinesAcrossReadBlocks) {
    const size_t block = 256 * 1024;
    // The three positions put the CR last in the first block with its LF in the second, both in
    // the second block, and both at the end of the first. FLENG 0 is there to raise a warning: its
    // line number is 3 if CR LF counts once and would be 4 if the split pair counted twice.
    for (size_t crAt : {block - 1, block, block - 2}) {
        SCOPED_TRACE(crAt);
        std::string text = std::string(crAt, ';') + "\r\nBAUD 1200\r\nFLENG   0\r\n";
        // Makes sure that the CR really sits where the case needs it.
        ASSERT_EQ(text[crAt], '\r');
        SetIniDefaults();
        std::vector<std::string> warnings;
        const std::string p = Write("b.cfp", text);
        ASSERT_TRUE(LoadConfig(p, &warnings));
        EXPECT_EQ(Ini.BaudNum, 1200);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind(p + ":3: FLENG", 0), 0u) << warnings[0];
    }
}

// Values out of range: each gives one warning with file, line and the value used instead.
TEST_F(ConfigFileTest, OutOfRangeValuesWarn) {
    struct TCase {
        std::string content;
        std::string warning;  // after "<path>:"; empty: none
        std::function<void()> check;
    };
    const TCase cases[] = {
        {"FLENG   0\r\n", "1: FLENG \"0\" is no flash length (1 to 2097152); using 262144",
         [] { EXPECT_EQ(Ini.FlashLen, 0x40000u); }},
        {"BAUD 1\nFLENG   0x20000\r\n",
         "2: FLENG \"0x20000\" is no flash length (1 to 2097152); using 262144",
         [] { EXPECT_EQ(Ini.FlashLen, 0x40000u); }},
        {"FLENG   -5\r\n", "1: FLENG \"-5\" is no flash length (1 to 2097152); using 262144",
         [] { EXPECT_EQ(Ini.FlashLen, 0x40000u); }},
        {"FLENG   99999999999\r\n",
         "1: FLENG \"99999999999\" is no flash length (1 to 2097152); using 262144",
         [] { EXPECT_EQ(Ini.FlashLen, 0x40000u); }},
        {"FLENG   2097153\r\n",
         "1: FLENG \"2097153\" is out of range (1 to 2097152); using 2097152",
         [] { EXPECT_EQ(Ini.FlashLen, 0x200000u); }},
        {"FLENG   2097152\r\n", "", [] { EXPECT_EQ(Ini.FlashLen, 0x200000u); }},
        {"UNLOCK  7\r\n", "1: UNLOCK \"7\" is out of range (0 to 3); using 3",
         [] { EXPECT_EQ(Ini.Entsperr, 3); }},
        {"UNLOCK  3\r\n", "", [] { EXPECT_EQ(Ini.Entsperr, 3); }},
        {"BAUD    -9600\r\n", "1: BAUD \"-9600\" is negative; using 9600",
         [] { EXPECT_EQ(Ini.BaudNum, 9600); }},
        // A baud rate that reads as 0 keeps the one there was, never 0.
        {"BAUD    notanumber\r\n", "1: BAUD \"notanumber\" is no baud rate; using 28800",
         [] { EXPECT_EQ(Ini.BaudNum, 28800); }},
        {"BAUD    0\r\n", "1: BAUD \"0\" is no baud rate; using 28800",
         [] { EXPECT_EQ(Ini.BaudNum, 28800); }},
        {"BAUD    99999999999\r\n", "1: BAUD \"99999999999\" is no baud rate; using 28800",
         [] { EXPECT_EQ(Ini.BaudNum, 28800); }},
        {"BAUD    115200\r\nBAUD    \r\n", "2: BAUD \"\" is no baud rate; using 115200",
         [] { EXPECT_EQ(Ini.BaudNum, 115200); }},
        {"LABER   aus\r\n", "1: LABER \"aus\" is no baud rate; using 9600",
         [] { EXPECT_EQ(Ini.LaberBaud, 9600); }},
        {"COM     drei\r\n", "1: COM \"drei\" is not a decimal number; using 0",
         [] { EXPECT_EQ(Ini.ComNum, 0); }},
        {"FLASH   4026531840\r\n", "1: FLASH \"4026531840\" is too large; using 0",
         [] { EXPECT_EQ(Ini.Flash, 0u); }},
        // The window writes a negative left edge itself: no warning.
        {"SCRNPL  -8\r\nBAUD    115200  \r\n", "", [] { EXPECT_EQ(Ini.BaudNum, 115200); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.content);
        SetIniDefaults();
        std::vector<std::string> warnings;
        const std::string p = Write("w.cfp", c.content);
        ASSERT_TRUE(LoadConfig(p, &warnings));
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], p + ":" + c.warning);
        }
        c.check();
    }
}

// PAGETYP is one 8-bit CP1252 character: every value survives a save and a load, and a file
// an older build wrote with the first byte of a UTF-8 form loads as that byte.
TEST_F(ConfigFileTest, PageTypSurvivesSaveAndLoad) {
    const std::string p = Path("t.cfp");
    // Starts above 0x20 because the reader skips blanks in front of the letter. The range includes
    // bytes for which CP1252 has no character, such as 0x81; they have to survive as well.
    for (int c = 0x21; c <= 0xFF; ++c) {
        SetIniDefaults();
        Ini.PageTyp = static_cast<char>(c);
        SaveConfig(p);
        SetIniDefaults();
        ASSERT_TRUE(LoadConfig(p));
        // char may be signed, and 0xE4 would then compare as -28, so the value goes through
        // unsigned char.
        EXPECT_EQ(static_cast<unsigned char>(Ini.PageTyp), c);
    }
    SetIniDefaults();
    // 0xC3 alone is the start of a UTF-8 character without its second byte, so the line is not
    // valid UTF-8 and the byte is taken as it stands.
    ASSERT_TRUE(LoadConfig(Write("old.cfp", "PAGETYP \xC3\r\n")));
    EXPECT_EQ(Ini.PageTyp, '\xC3');
}

// An empty name means no file: LoadConfig returns false instead of throwing and leaves Ini alone,
// including the two texts that a real load without their lines would empty.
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
    // Caught by hand, since EXPECT_THROW checks only the type and not the path and reason the
    // exception carries.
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
    // The folder is not created on the way; a missing one is an error.
    EXPECT_THROW(SaveConfig(Path("no/such/folder.cfp")), TFileError);
}

TEST_F(ConfigFileTest, SaveReplacesAnExistingFile) {
    // The old file is longer than the new one, so a write without truncation would leave some 'x'
    // at the end. The default settings contain no small x.
    std::string p = Write("r.cfp", std::string(5000, 'x'));
    SetIniDefaults();
    SaveConfig(p);
    EXPECT_EQ(ReadFile(p).rfind("BAUD    28800\r\n", 0), 0u);
    EXPECT_EQ(ReadFile(p).find('x'), std::string::npos);
}

// The whole line is read and all that is not a digit is passed over, so "1a2b3" gives 123. The
// limit is 2147483647: one more gives 0, as do a thousand nines, instead of a wrapped number.
// Leading zeros do not count towards it.
TEST(ValueReaders, DigitsToInt) {
    const std::pair<std::string, int32_t> cases[] = {
        {"BAUD    28800", 28800},  {"SCRNPL  -8", 8},           {"", 0},
        {"no digits", 0},          {"2147483647", 2147483647},  {"2147483648", 0},
        {"00000000000000012", 12}, {std::string(1000, '9'), 0}, {"1a2b3", 123},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(DigitsToInt(line), want) << line;
}

// Blanks behind the key are skipped and one character is taken, so "PAGETYP  Sx" gives 'S'. A key
// followed by nothing but blanks gives a blank, as does an empty line; "PAGETYP" without any blank
// gives a letter of the key itself.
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
