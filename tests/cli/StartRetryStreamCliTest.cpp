// kolibra-cli --go, --retries, read --from, and "-" for stdin and stdout, end to end against
// kolibra-sim.
#include <algorithm>

#include "CliFixture.h"

namespace {

class TCliExtras : public TCliOps {
  protected:
    // The simulated chip's settings without --appstart (which --go replaces).
    std::vector<std::string> With(std::vector<std::string> args) const {
        for (const char* a : {"--port", "", "--baud", "115200", "--reset", "aus", "--boot", "aus",
                              "--chip", "STM32F10x-MD", "--erase-mode", "all"})
            args.push_back(*a ? a : sim->Device());
        return args;
    }
    std::string Image() {
        SrecCat("-generate 0 0x600 -repeat-string 'Kolibra extras ' -o img.hex -intel");
        SrecCat("img.hex -intel -o img.bin -binary");
        return Path("img.hex");
    }
};

TEST_F(TCliExtras, GoStartsTheApplicationWithoutAResetLine) {
    const std::string img = Image();
    Sim();
    TRun r = Cli(With({"program", img, "--go"}), false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[r.lines.size() - 2], "starte Applikation..");
    EXPECT_EQ(r.lines.back(), "Applikation gestartet bei $08000000");
    // The application runs: it does not answer the sync byte until the chip is reset into
    // its bootloader again.
    r = Cli(With({"verify", img}), false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "keine Verbindung.");
    sim->Signal(SIGUSR1);
    usleep(100000);
    r = Cli(With({"verify", img}), false);
    EXPECT_EQ(r.status, 0) << r.out;

    // An address the bootloader refuses; --go and --appstart 1 together.
    r = Cli(With({"auto", img, "--go=0x40000000"}), false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "1F Adresse (40000000) nicht angenommen");
    EXPECT_EQ(Cli(With({"auto", img, "--go", "--appstart", "1"}), false).status, 2);
}

TEST_F(TCliExtras, RetriesWriteANackedBlockAgain) {
    const std::string img = Image();
    const std::vector<std::string> nackOnce = {"--nack-write-at", "0x08000300",
                                               "--nack-write-times", "1"};
    Sim(nackOnce);
    TRun r = Cli({"program", img, "--retries", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "Fehler: 1F NAK bei $00000300");

    Sim(nackOnce);
    r = Cli({"auto", img, "--retries", "2", "--verbose"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "programmiere $00000300, Versuch 2"),
              r.lines.end())
        << r.out;
    ASSERT_EQ(sim->Stop(), 0);
    const auto image = ReadFile(Path("img.bin"));
    const auto dump = ReadFile(Path("dump.bin"));
    ASSERT_EQ(image.size(), 0x600u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));
    EXPECT_EQ(Cli({"program", img, "--retries", "-1"}).status, 2);
}

TEST_F(TCliExtras, ReadFromAnOffsetAndThroughStdinAndStdout) {
    SrecCat("-generate 0 0x20000 -repeat-string 'stream me ' -o flash.bin -binary");
    const auto flash = ReadFile(Path("flash.bin"));
    Sim({"--load", Path("flash.bin")});

    // From an offset that is no block boundary, to stdout; the texts go to stderr.
    TRun r = Cli({"read", "-", "--from", "0x123", "--to", "bis 00000FFF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(flash.begin() + 0x123, flash.begin() + 0x1000));
    EXPECT_NE(r.err.find("gelesen bis $00000FFF, fertig nach "), std::string::npos) << r.err;

    r = Cli({"read", Path("part.bin"), "--from", "0x1F000", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("part.bin")),
              std::vector<uint8_t>(flash.begin() + 0x1F000, flash.end()));
    EXPECT_EQ(Cli({"read", Path("x.bin"), "--from", "0x2000", "--to", "0xFFF"}).status, 2);
    EXPECT_EQ(Cli({"read", "-", "--json"}).status, 2);

    // An image from stdin, read as --format says.
    SrecCat("-generate 0 0x300 -constant 0x5A -o img.s19 -motorola");
    r = Cli({"verify", "-", "--format", "srec"}, true, "", Path("img.s19"));
    EXPECT_EQ(r.status, 1) << r.err;  // the chip holds other data
    EXPECT_EQ(r.lines.back(), "Fehler bei 00000000 ist: 73 soll: 5A");
    r = Cli({"verify", "-"}, true, "", Path("img.s19"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--format"), std::string::npos) << r.err;
}

}  // namespace
