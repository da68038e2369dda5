// Several boards at once: kolibra-cli with four --port options against four kolibra-sim
// processes, each on its own pseudo-terminal. The flash dumps show what each chip received;
// the lines, the summary, the exit status and the --json objects show what the user is told.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "CliFixture.h"
#include "cli/Gang.h"

namespace {

constexpr size_t kBoards = 4;

class TGang : public TCliOps {
  protected:
    void TearDown() override {
        sims.clear();
        TCliOps::TearDown();
    }

    std::string Dump(size_t i) const { return Path("dump" + std::to_string(i) + ".bin"); }

    // Four 128 KiB STM32F103 (product ID 0x410 unless `extra` names another); `extra[i]` are
    // further options of board i.
    void Sims(const std::vector<std::vector<std::string>>& extra = {},
              const std::vector<std::string>& common = {"--no-pacing"}) {
        for (size_t i = 0; i < kBoards; ++i) {
            std::vector<std::string> args = {"--flash-size", "128K",   "--page-size", "1K",
                                             "--baud",       "115200", "--dump",      Dump(i)};
            args.insert(args.end(), common.begin(), common.end());
            if (i < extra.size()) args.insert(args.end(), extra[i].begin(), extra[i].end());
            if (std::find(args.begin(), args.end(), "--pid") == args.end())
                args.insert(args.end(), {"--pid", "0x410"});
            sims.push_back(std::make_unique<TSimProcess>());
            ASSERT_TRUE(sims.back()->Start(args)) << "kolibra-sim " << i << " did not start";
        }
    }

    // kolibra-cli COMMAND with every simulated board's --port and the chip's settings.
    TRun Gang(std::vector<std::string> args, bool chipOptions = true) {
        for (const auto& s : sims) args.insert(args.end(), {"--port", s->Device()});
        args.insert(args.end(), {"--baud", "115200", "--reset", "aus", "--boot", "aus"});
        if (chipOptions)
            args.insert(args.end(),
                        {"--chip", "STM32F10x-MD", "--erase-mode", "0", "--appstart", "1"});
        return Cli(args, false);
    }

    // `program` COMMAND... with every board's port and the chip's settings, its stdout a
    // terminal; what the terminal showed. `status` is the exit status, -1 without one.
    std::string OnTerminal(const std::string& program, const std::string& command, int& status) {
        TTerminal terminal;
        EXPECT_TRUE(terminal.Ok());
        std::string cmd = Quote(program) + " " + command;
        for (const auto& s : sims) cmd += " --port " + Quote(s->Device());
        cmd += " --baud 115200 --reset aus --boot aus --chip STM32F10x-MD --erase-mode 0 >" +
               Quote(terminal.Slave()) + " 2>" + Quote(Path("err.txt"));
        const int st = std::system(cmd.c_str());
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return terminal.Finish();
    }

    // The lines after the table's last redraw, which moves up over the header and the four
    // rows and clears below: the final lines and the summary.
    static std::vector<std::string> AfterTheTable(const std::string& seen) {
        const std::string erase = "\033[5A\033[J";
        const size_t last = seen.rfind(erase);
        if (last == std::string::npos) return {};
        return Lines(seen.substr(last + erase.size()));
    }

    // Ends the simulators, which write their flash dumps.
    void StopSims() {
        for (auto& s : sims) s->Stop();
    }

    // The line of the board on `device`, empty when there is none.
    static std::string LineOf(const TRun& r, const std::string& device) {
        for (const std::string& l : r.lines)
            if (l.find(device + " ") != std::string::npos) return l;
        return "";
    }

    std::vector<uint8_t> Image(const std::string& bin) { return ReadFile(bin); }

    std::vector<std::unique_ptr<TSimProcess>> sims;
};

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The dump holds `image` at offset 0 and 0xFF after it.
void ExpectProgrammed(const std::vector<uint8_t>& dump, const std::vector<uint8_t>& image) {
    ASSERT_EQ(dump.size(), 128u * 1024);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));
    EXPECT_TRUE(
        std::all_of(dump.begin() + image.size(), dump.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(TGang, AutoOnFourBoardsProgramsEachAndSaysSo) {
    SrecCat("-generate 0 0x6000 -repeat-string 'four boards ' -o img.hex -intel");
    SrecCat("img.hex -intel -o img.bin -binary");
    Sims();
    TRun r = Gang({"auto", Path("img.hex")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.lines.size(), kBoards + 1) << r.out;
    for (const auto& s : sims) {
        const std::string line = LineOf(r, s->Device());
        EXPECT_TRUE(StartsWith(line, "ok  ")) << line;
        EXPECT_NE(line.find("STM32F10x-MD"), std::string::npos) << line;
        EXPECT_NE(line.find("..ende, verifiziert bis $00005FFF"), std::string::npos) << line;
        EXPECT_TRUE(line.size() > 2 && line.substr(line.size() - 2) == " s") << line;
    }
    EXPECT_EQ(r.lines.back(), "4 boards: 4 ok, 0 failed");
    StopSims();
    for (size_t i = 0; i < kBoards; ++i)
        ExpectProgrammed(ReadFile(Dump(i)), Image(Path("img.bin")));
}

// --turbo on several boards: each worker runs the loader on its own board, and each board's
// report says at which rate; a board the loader does not know is written by its bootloader.
TEST_F(TGang, TurboOnEveryBoard) {
    SrecCat("-generate 0 0x3000 -repeat-string 'turbo boards ' -o img.bin -binary");
    Sims({{}, {}, {}, {"--pid", "0x420"}}, {});  // paced; the fourth a value line chip
    // The value line board answers another product ID than the named chip: --force runs it.
    TRun r = Gang({"auto", Path("img.bin"), "--turbo", "--json", "--force"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.lines.size(), kBoards + 1) << r.out;
    for (size_t k = 0; k < kBoards; ++k) {
        const auto b = nlohmann::json::parse(r.lines[k]);
        const bool valueLine = b.at("port") == sims.back()->Device();
        // The fastest rate as a rule; a loaded machine may make kolibra-sim notice the host's
        // new rate too late for the greeting, and a step down is then right.
        if (valueLine)
            EXPECT_EQ(b["turbo"]["rate"], nullptr) << b;
        else
            EXPECT_GE(b["turbo"]["rate"].get<int>(), 460800) << b;
        EXPECT_EQ(b["turbo"]["fallback"],
                  valueLine ? nlohmann::json("unknown_family") : nlohmann::json())
            << b;
    }
    StopSims();
    for (size_t i = 0; i < kBoards; ++i)
        ExpectProgrammed(ReadFile(Dump(i)), Image(Path("img.bin")));
}

TEST_F(TGang, OneFailingBoardDoesNotStopTheOthers) {
    SrecCat("-generate 0 0x3000 -repeat-string 'one fails ' -o img.hex -intel");
    SrecCat("img.hex -intel -o img.bin -binary");
    Sims({{}, {"--nack-write-at", "0x08001000"}});
    const std::string bad = sims[1]->Device();

    TRun r = Gang({"program", Path("img.hex")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_EQ(r.lines.size(), kBoards + 1) << r.out;
    const std::string badLine = LineOf(r, bad);
    EXPECT_TRUE(StartsWith(badLine, "FAILED  ")) << badLine;
    EXPECT_NE(badLine.find("Fehler: "), std::string::npos) << badLine;
    for (size_t i : {0u, 2u, 3u})
        EXPECT_TRUE(StartsWith(LineOf(r, sims[i]->Device()), "ok  ")) << r.out;
    EXPECT_EQ(r.lines.back(), "4 boards: 3 ok, 1 failed");

    // The same batch as JSON: one object per board, then the summary.
    TRun j = Gang({"verify", Path("img.hex"), "--json"});
    EXPECT_EQ(j.status, 1) << j.out << j.err;
    ASSERT_EQ(j.lines.size(), kBoards + 1) << j.out;
    std::vector<int> numbers;
    for (size_t k = 0; k < kBoards; ++k) {
        const auto b = nlohmann::json::parse(j.lines[k]);
        numbers.push_back(b.at("board").get<int>());
        const std::string port = b.at("port").get<std::string>();
        EXPECT_EQ(b.at("command"), "verify");
        EXPECT_EQ(b.at("ok").get<bool>(), port != bad) << j.lines[k];
        EXPECT_EQ(b.at("exit_status").get<int>(), port == bad ? 1 : 0);
        EXPECT_EQ(b.at("baud"), 115200);
        EXPECT_GT(b.at("time_ms").get<uint32_t>(), 0u);
        EXPECT_EQ(port, sims[static_cast<size_t>(b.at("board").get<int>()) - 1]->Device());
        EXPECT_EQ(b.at("adapter"), "pseudo-terminal");  // from the port discovery
        EXPECT_EQ(b.at("cause"), port == bad ? "difference" : "none");
    }
    // JSON Lines: each board's object and the summary fit the documented schema.
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(j.out, dir), "");
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
    const auto sum = nlohmann::json::parse(j.lines.back());
    EXPECT_EQ(sum.at("summary"), "4 boards: 3 ok, 1 failed");
    EXPECT_EQ(sum.at("succeeded"), 3);
    EXPECT_EQ(sum.at("failed"), 1);
    EXPECT_EQ(sum.at("exit_status"), 1);

    StopSims();
    for (size_t i : {0u, 2u, 3u}) ExpectProgrammed(ReadFile(Dump(i)), Image(Path("img.bin")));
    // The failing chip holds the blocks before the refused one and nothing from it on.
    const auto dump = ReadFile(Dump(1));
    ASSERT_EQ(dump.size(), 128u * 1024);
    const auto image = Image(Path("img.bin"));
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x1000, dump.begin()));
    EXPECT_TRUE(
        std::all_of(dump.begin() + 0x1000, dump.end(), [](uint8_t b) { return b == 0xFF; }));
}

// On a terminal the boards' table is drawn and redrawn in place, then replaced by the final
// lines and the summary.
TEST_F(TGang, LiveTableOnATerminal) {
    SrecCat("-generate 0 0x3000 -repeat-string 'table ' -o img.hex -intel");
    Sims();
    int status = -1;
    const std::string seen =
        OnTerminal(kBin + "/kolibra-cli", "auto " + Quote(Path("img.hex")), status);

    EXPECT_EQ(status, 0) << seen;
    // The port column is as wide as the longest device name (/dev/pts/9 or /dev/pts/10).
    EXPECT_TRUE(std::regex_search(seen, std::regex("port {8,}phase       done  rate"))) << seen;
    // Each redraw moves up over the header and the four rows and clears below.
    const auto final = AfterTheTable(seen);
    ASSERT_EQ(final.size(), kBoards + 1) << seen;
    for (size_t i = 0; i < kBoards; ++i) EXPECT_TRUE(StartsWith(final[i], "ok      ")) << final[i];
    EXPECT_EQ(final.back(), "4 boards: 4 ok, 0 failed\r");  // the terminal turns \n into \r\n
}

// An image that cannot be programmed stops the batch before any chip is touched: the chips
// keep what they held, although a single AUTO would have erased them first.
TEST_F(TGang, BadImageTouchesNoBoard) {
    SrecCat("-generate 0 0x400 -constant 0x5A -o old.bin -binary");
    SrecCat("-generate 0 0x100 -constant 0xFF -o blank.hex -intel");
    std::ofstream(Path("broken.hex")) << ":10000000FFFFFFFF\n";
    Sims({}, {"--no-pacing", "--load", Path("old.bin")});
    struct TCase {
        std::string file;
        std::string firstLine;
    };
    for (const TCase& c : {TCase{Path("blank.hex"), Path("blank.hex") + ": nothing to program"},
                           TCase{Path("broken.hex"), Path("broken.hex")},
                           TCase{Path("missing.hex"), Path("missing.hex")}}) {
        TRun r = Gang({"auto", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        ASSERT_EQ(r.lines.size(), 1u) << r.out;
        EXPECT_TRUE(StartsWith(r.lines[0], c.firstLine)) << r.lines[0];
        EXPECT_NE(r.err.find("no board was touched"), std::string::npos) << r.err;
    }
    StopSims();
    for (size_t i = 0; i < kBoards; ++i)
        ExpectProgrammed(ReadFile(Dump(i)), Image(Path("old.bin")));
}

// The workers of an identification report the product ID, which names each board's chip.
TEST_F(TGang, IdentifyNamesEveryChip) {
    Sims({{}, {}, {"--pid", "0x414"}});
    TRun r = Gang({"identify", "--json"}, false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.lines.size(), kBoards + 1) << r.out;
    for (size_t k = 0; k < kBoards; ++k) {
        const auto b = nlohmann::json::parse(r.lines[k]);
        const bool hd = b.at("port") == sims[2]->Device();
        EXPECT_EQ(b.at("command"), "identify");
        EXPECT_EQ(b.at("product_id"), hd ? "0414" : "0410") << r.lines[k];
        EXPECT_EQ(b.at("chip"), hd ? "STM32F10x-HD" : "STM32F10x-MD") << r.lines[k];
        const auto& lines = b.at("lines");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], hd ? "Chip ID: 0414" : "Chip ID: 0410");
        EXPECT_EQ(lines.back(), "Flashgröße: 128 K");  // the simulators' flash
        EXPECT_EQ(b.at("pid"), hd ? 0x414 : 0x410);
    }
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(r.out, dir), "");
    }
}

TEST_F(TGang, PortsThatNameOneDeviceTwiceAreRefused) {
    Sims();
    TRun r = Cli({"erase", "--port", sims[0]->Device(), "--port", sims[0]->Device()}, false);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the same device is given twice"), std::string::npos) << r.err;
    TRun read = Cli(
        {"read", Path("out.bin"), "--port", sims[0]->Device(), "--port", sims[1]->Device()}, false);
    EXPECT_EQ(read.status, 2) << read.err;
}

// A stop request reaches every worker; each board is reported as stopped, none as a success
// and none as a failure.
TEST_F(TGang, StopRequestEndsEveryBoardAndReportsIt) {
    SrecCat("-generate 0 0x10000 -repeat-string 'stop me ' -o img.hex -intel");
    Sims({}, {});  // paced: 64 KiB take several seconds at 115200 baud
    std::string cmd = Quote(kBin + "/kolibra-cli") + " program " + Quote(Path("img.hex"));
    for (const auto& s : sims) cmd += " --port " + Quote(s->Device());
    cmd += " --baud 115200 --reset aus --boot aus --chip STM32F10x-MD --appstart 0 >" +
           Quote(Path("out.txt")) + " 2>" + Quote(Path("err.txt"));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGINT);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 130);
    const auto outBytes = ReadFile(Path("out.txt"));
    const auto lines = Lines(std::string(outBytes.begin(), outBytes.end()));
    ASSERT_EQ(lines.size(), kBoards + 1);
    for (size_t i = 0; i < kBoards; ++i) EXPECT_TRUE(StartsWith(lines[i], "STOPPED ")) << lines[i];
    EXPECT_EQ(lines.back(), "4 boards: 0 ok, 0 failed, 4 stopped");
}

// The board's object without what depends on the language, the clock or the line's retries:
// the codes, numbers and names that a script reads.
nlohmann::json Codes(nlohmann::json b) {
    for (const char* k : {"text", "explanation", "messages", "time_ms", "phases_ms", "bytes_sent",
                          "bytes_received"})
        b.erase(k);
    return b;
}

// Where each of `words` begins in `line`, in order; npos for a word not found.
std::vector<size_t> Starts(const std::string& line, const std::vector<std::string>& words) {
    std::vector<size_t> at;
    size_t from = 0;
    for (const std::string& w : words) {
        const size_t p = line.find(w, from);
        at.push_back(p);
        if (p != std::string::npos) from = p + w.size();
    }
    return at;
}

// --lang en: the table, the boards' texts and the summary are English, the columns line up,
// and each board's object holds the same codes as in German.
TEST_F(TGang, EnglishTableSummaryAndTheSameCodes) {
    SrecCat("-generate 0 0x3000 -repeat-string 'in english ' -o img.hex -intel");
    Sims({{}, {"--nack-write-at", "0x08001000"}});
    const std::string bad = sims[1]->Device();

    TRun de = Gang({"auto", Path("img.hex"), "--json"});
    TRun en = Gang({"--lang", "en", "auto", Path("img.hex"), "--json"});
    EXPECT_EQ(en.status, 1) << en.out << en.err;
    ASSERT_EQ(de.lines.size(), kBoards + 1) << de.out;
    ASSERT_EQ(en.lines.size(), kBoards + 1) << en.out;
    std::map<int, nlohmann::json> german;
    for (size_t k = 0; k < kBoards; ++k) {
        const auto b = nlohmann::json::parse(de.lines[k]);
        german[b.at("board").get<int>()] = b;
    }
    for (size_t k = 0; k < kBoards; ++k) {
        const auto b = nlohmann::json::parse(en.lines[k]);
        const auto& g = german.at(b.at("board").get<int>());
        EXPECT_EQ(Codes(b), Codes(g)) << en.lines[k];
        if (b.at("port") != bad) continue;
        // The failed board's text in English, naming the same address.
        const std::string text = b.at("text"), germanText = g.at("text");
        EXPECT_NE(text, germanText);
        EXPECT_EQ(text.find("Fehler"), std::string::npos) << text;
        EXPECT_NE(text.find("00001000"), std::string::npos) << text;
        EXPECT_NE(germanText.find("00001000"), std::string::npos) << germanText;
    }
    auto sum = nlohmann::json::parse(en.lines.back()),
         germanSum = nlohmann::json::parse(de.lines.back());
    EXPECT_EQ(sum.at("summary"), "4 boards: 3 ok, 1 failed");
    sum.erase("summary");
    germanSum.erase("summary");
    EXPECT_EQ(sum, germanSum);

    // The lines: the state, then port, adapter and chip in columns that line up.
    TRun r = Gang({"auto", Path("img.hex"), "--lang", "en"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_EQ(r.lines.size(), kBoards + 1) << r.out;
    std::vector<size_t> columns;
    for (size_t k = 0; k < kBoards; ++k) {
        const std::string& l = r.lines[k];
        const bool failed = l.find(bad + " ") != std::string::npos;
        EXPECT_TRUE(StartsWith(l, failed ? "FAILED  " : "ok      ")) << l;
        EXPECT_EQ(l.find("Fehler"), std::string::npos) << l;
        const std::string device = l.substr(8, l.find(' ', 8) - 8);
        const auto at = Starts(l, {device, "pseudo-terminal", "STM32F10x-MD"});
        if (columns.empty()) columns = at;
        EXPECT_EQ(at, columns) << r.out;
    }
    EXPECT_EQ(r.lines.back(), "4 boards: 3 ok, 1 failed");
}

// The columns take their widths from the texts the catalog gives: a catalog whose states and
// headings are longer or shorter than the built-in ones still lines them up, on a terminal
// (the live table) and in the final lines.
TEST_F(TGang, ColumnsFollowTheWidthsOfTheTranslatedTexts) {
    SrecCat("-generate 0 0x3000 -repeat-string 'widths ' -o img.hex -intel");
    Sims({{}, {"--nack-write-at", "0x08001000"}});
    // A copy of the program with a catalog of its own beside it.
    const std::string cli = Path("kolibra-cli");
    fs::copy_file(kBin + "/kolibra-cli", cli);
    fs::copy_file(kBin + "/targets.cfi", Path("targets.cfi"));
    fs::create_directories(Path("locale/en/LC_MESSAGES"));
    {
        std::ofstream po(Path("widths.po"), std::ios::binary);
        po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
        const std::pair<const char*, const char*> board[] = {{"ok", "fine"},
                                                             {"FAILED", "NOT PROGRAMMED"}};
        for (const auto& [id, str] : board)
            po << "msgctxt \"board state\"\nmsgid \"" << id << "\"\nmsgstr \"" << str << "\"\n\n";
        const std::pair<const char*, const char*> table[] = {{"port", "serial port of the board"},
                                                             {"phase", "what it does now"},
                                                             {"done", "how far"},
                                                             {"start", "starting"}};
        for (const auto& [id, str] : table)
            po << "msgctxt \"batch table\"\nmsgid \"" << id << "\"\nmsgstr \"" << str << "\"\n\n";
    }
    ASSERT_EQ(std::system(("msgfmt -o " + Quote(Path("locale/en/LC_MESSAGES/kolibra.mo")) + " " +
                           Quote(Path("widths.po")))
                              .c_str()),
              0);

    int status = -1;
    const std::string seen = OnTerminal(cli, "--lang en program " + Quote(Path("img.hex")), status);
    EXPECT_EQ(status, 1) << seen;

    // The live table: each heading is as wide as the widest of its column, two blanks apart
    // (one before the right-aligned figures).
    size_t devices = 4;
    for (const auto& s : sims) devices = std::max(devices, s->Device().size());
    const std::string heading = "serial port of the board";
    const size_t tableWidth = std::max(devices, heading.size());
    const std::string header = heading + std::string(tableWidth - heading.size() + 2, ' ') +
                               "what it does now how far  rate";
    EXPECT_NE(seen.find(header), std::string::npos) << seen;
    for (const auto& s : sims) {
        const std::string row =
            "\n" + s->Device() + std::string(tableWidth - s->Device().size() + 2, ' ');
        // Every row of a board has its phase right after the port column.
        size_t rows = 0;
        for (size_t p = seen.find(row); p != std::string::npos; p = seen.find(row, p + 1), ++rows)
            EXPECT_NE(seen[p + row.size()], ' ') << seen.substr(p, 80);
        EXPECT_GT(rows, 0u) << seen;
        // A finished board's state stands in the phase column, as wide as its heading.
        const std::string state = s.get() == sims[1].get() ? "NOT PROGRAMMED" : "fine";
        EXPECT_NE(seen.find(row + state + std::string(16 - state.size() + 1 + 7 + 2, ' ')),
                  std::string::npos)
            << seen;
    }

    // The final lines: the state one blank wider than the longest, then the columns.
    const auto final = AfterTheTable(seen);
    ASSERT_EQ(final.size(), kBoards + 1) << seen;
    const size_t stateWidth = std::string("NOT PROGRAMMED").size() + 1;
    for (size_t i = 0; i < kBoards; ++i) {
        const bool failed = final[i].find(sims[1]->Device() + " ") != std::string::npos;
        const std::string state = failed ? "NOT PROGRAMMED" : "fine";
        EXPECT_EQ(final[i].substr(0, stateWidth),
                  state + std::string(stateWidth - state.size(), ' '))
            << final[i];
        // The port column has no heading here: as wide as the widest port.
        EXPECT_EQ(final[i].find("pseudo-terminal"), stateWidth + devices + 2) << final[i];
    }
    EXPECT_EQ(final.back(), "4 boards: 3 ok, 1 failed\r");
}

// A worker's command line keeps the user's options, the language among them wherever it
// stands, drops the batch's own and takes its one port after the command's name.
TEST(GangWorker, CommandLineKeepsTheLanguageAndTakesOnePort) {
    struct TCase {
        std::vector<std::string> given, worker;
    };
    const TCase cases[] = {
        {{"kolibra-cli", "--lang", "en", "auto", "img.hex", "--port", "a", "--port", "b"},
         {"--lang", "en", "auto", "--port", "b", "--json", "--progress-lines", "img.hex"}},
        {{"kolibra-cli", "--lang=en", "verify", "img.hex", "--port=a", "--port=b", "--json"},
         {"--lang=en", "verify", "--port", "b", "--json", "--progress-lines", "img.hex"}},
        {{"kolibra-cli", "auto", "img.hex", "--lang", "en", "--port", "a", "--quiet"},
         {"auto", "--port", "b", "--json", "--progress-lines", "img.hex", "--lang", "en"}},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> argv = c.given;
        std::vector<char*> ptrs;
        for (std::string& a : argv) ptrs.push_back(a.data());
        RememberCommandLine(static_cast<int>(ptrs.size()), ptrs.data());
        std::vector<std::string> got = WorkerCommandLine("b", {"--json", "--progress-lines"});
        ASSERT_FALSE(got.empty());
        got.erase(got.begin());  // this program's path
        EXPECT_EQ(got, c.worker) << c.given[1];
    }
}

}  // namespace
