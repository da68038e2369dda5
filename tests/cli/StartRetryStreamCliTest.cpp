// kolibra-cli --go, --retries, read --from, and "-" for stdin and stdout, end to end against
// kolibra-sim.
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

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

// An image that arrives as a stream loads by reading to its end: a FIFO (as `<(cat fw.bin)`
// gives one) is programmed whole; a FIFO that no one writes to ends on SIGTERM; an S-record
// download cut short is refused before the chip is touched, and the explanation names the
// option that loads it anyway.
TEST_F(TCliExtras, StreamsLoadToTheirEndAndCutFilesAreRefused) {
    Image();
    Sim();
    const std::string fifo = Path("fw.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto image = ReadFile(Path("img.bin"));
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    });
    TRun r = Cli({"auto", fifo, "--format", "bin"});
    writer.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.lines.back().rfind("programmiert in ", 0), 0u) << r.out;
    r = Cli({"verify", Path("img.bin")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // Nobody writes: SIGTERM ends the wait, and the report says the load was stopped.
    const std::string cmd = Quote(kBin + "/kolibra-cli") + " program " + Quote(fifo) +
                            " --format bin --json --port " + Quote(sim->Device()) +
                            " --reset aus --boot aus --chip STM32F10x-MD >" +
                            Quote(Path("out.json")) + " 2>" + Quote(Path("err.txt"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(500000);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int st = 0;
    for (int i = 0; i < 40 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid, &st, WNOHANG) == 0 && !WIFEXITED(st)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        FAIL() << "still waiting for the FIFO after SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 130);
    {
        const auto out = ReadFile(Path("out.json"));
        const std::string text(out.begin(), out.end());
        const nlohmann::json j = nlohmann::json::parse(text);
        EXPECT_EQ(j["status"], "cancelled") << text;
        EXPECT_EQ(j["cause"], "cancelled");
        EXPECT_EQ(j["exit_status"], 130);
        EXPECT_EQ(j["phase"], "load");
        EXPECT_EQ(j["completed"], false);
        if (HaveJsonSchema()) {
            EXPECT_EQ(SchemaErrors(text, dir), "");
        }
    }

    // A download cut short: the data records without the count and end records.
    SrecCat("img.bin -binary -o cut.s19 -motorola");
    {
        const auto whole = ReadFile(Path("cut.s19"));
        std::string text(whole.begin(), whole.end());
        text = text.substr(0, text.find("S5"));
        std::ofstream(Path("cut.s19"), std::ios::binary) << text;
    }
    Cli({"erase"});
    r = Cli({"auto", Path("cut.s19")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "Dateeiende ohne Ende-Record");
    EXPECT_NE(r.err.find("--srec-without-end"), std::string::npos) << r.err;
    EXPECT_EQ(Cli({"blank"}).status, 0);  // not touched
    r = Cli({"program", Path("cut.s19"), "--srec-without-end"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// load --save-bin writes OUT as read does: a write that fails (here the file size limit, as a
// full disk would) leaves the old OUT whole and no temporary file behind.
TEST_F(TCliExtras, SaveBinNeverLeavesAHalfWrittenFile) {
    Image();
    std::ofstream(Path("out.bin"), std::ios::binary) << "old";
    const std::string cmd = "cd " + Quote(dir) + " && trap '' XFSZ && ulimit -f 1 && " +
                            Quote(kBin + "/kolibra-cli") +
                            " load img.hex --save-bin out.bin >/dev/null 2>err.txt";
    EXPECT_NE(std::system(cmd.c_str()), 0);
    const auto out = ReadFile(Path("out.bin"));
    EXPECT_EQ(std::string(out.begin(), out.end()), "old");
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind(".out.bin", 0), 0u) << e.path();

    EXPECT_EQ(Cli({"load", Path("img.hex"), "--save-bin", Path("out.bin")}, false).status, 0);
    EXPECT_EQ(ReadFile(Path("out.bin")), ReadFile(Path("img.bin")));
}

}  // namespace
