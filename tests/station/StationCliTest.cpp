// kolibra-cli station against kolibra-sim: boards behind one stable port name (a link that
// each new board's simulator takes over; a board is removed by stopping its simulator, which
// writes its flash to a file), every board on record in the store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "files/Inifile.h"
#include "station/StationTestSupport.h"
#include "support/SimHarness.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = KOLIBRA_BIN_DIR;
const std::string kImage = std::string(KOLIBRA_SOURCE_DIR) + "/examples/blinky.hex";
// The serial number's place: a page the example (which ends at 0x24C3) leaves erased, close
// behind it, since AUTO without --fast writes everything up to the last used byte.
constexpr uint32_t SerialOffset = 0x2800;
// Longest wait for one board (its sequence takes about a second on the paced line).
constexpr int BoardTimeoutMs = 30000;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    const auto b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

int CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

// kolibra-cli as a child process, its output in files.
class TCli {
  public:
    TCli(const fs::path& dir, const std::string& name) {
        out_ = (dir / (name + ".out")).string();
        err_ = (dir / (name + ".err")).string();
    }
    ~TCli() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    void Start(const std::vector<std::string>& args) {
        const std::string prog = kBin + "/kolibra-cli";
        pid_ = fork();
        if (pid_ == 0) {
            const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(prog.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
    }
    void Signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }
    // The exit status; -1 when a signal ended it.
    int Wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    bool Running() const { return pid_ > 0; }
    std::string Out() const { return ReadText(out_); }
    std::string Err() const { return ReadText(err_); }
    // Waits until stdout holds `n` lines with `needle`; false after the time-out.
    bool WaitFor(const std::string& needle, int n) const {
        return Until([&](const std::string& out) { return CountLines(out, needle) >= n; });
    }
    // Waits until stdout holds a line with one of `needles`.
    bool WaitForAny(const std::vector<std::string>& needles) const {
        return Until([&](const std::string& out) {
            for (const std::string& n : needles)
                if (CountLines(out, n) > 0) return true;
            return false;
        });
    }

  private:
    template <class F>
    bool Until(F done) const {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(BoardTimeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (done(Out())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    pid_t pid_ = -1;
    std::string out_, err_;
};

std::string Uid(int board) {
    char b[32];
    std::snprintf(b, sizeof b, "00000000C0FFEE%010d", board);
    return b;
}

class StationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("kolibra-station-");
        ASSERT_FALSE(dir_.empty());
        link_ = (dir_ / "board").string();
        store_ = (dir_ / "station.db").string();
        SetIniDefaults();
        std::string msg;
        ASSERT_TRUE(LoadImageFile(kImage, msg)) << msg;
        image_.assign(ImageBuf, ImageBuf + BufSize);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Dump(int board) const {
        return (dir_ / ("board" + std::to_string(board) + ".bin")).string();
    }

    // Inserts board `n`: a simulator with its own unique ID behind the link.
    void Insert(TSimProcess& sim, int n, std::vector<std::string> extra = {},
                const std::string& link = "") {
        std::vector<std::string> args = {
            "--link", link.empty() ? link_ : link, "--uid", Uid(n), "--baud", "460800", "--dump",
            Dump(n)};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim.Start(args));
    }

    std::vector<std::string> Station(std::vector<std::string> extra = {},
                                     const std::string& link = "") const {
        std::vector<std::string> a = {
            "station",     kImage,     "--port",     link.empty() ? link_ : link,
            "--no-config", "--serial", "0x08002800", "--serial-start",
            "1000",        "--store",  store_};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // The example's first 8 KiB as a binary file that a test may change during the shift.
    std::string ShortImage() const {
        const std::string bin = (dir_ / "fw.bin").string();
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image_.data()), 0x2000);
        return bin;
    }
    // One byte of that file other than it was.
    static void ChangeImage(const std::string& bin) {
        std::fstream f(bin, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0x100);
        f.put('\x42');
    }

    // The store's rows, as station-log prints them.
    std::vector<nlohmann::json> Log(const std::string& store = "") const {
        TCli log(dir_, "log");
        log.Start({"station-log", "--json", "--store", store.empty() ? store_ : store});
        EXPECT_EQ(log.Wait(), 0) << log.Err();
        std::vector<nlohmann::json> rows;
        std::istringstream in(log.Out());
        for (std::string l; std::getline(in, l);) rows.push_back(nlohmann::json::parse(l));
        fs::remove(dir_ / "log.out");
        return rows;
    }

    // The board's flash holds the image and, at the serial number's place, `number`.
    void ExpectBoardHolds(int board, uint32_t number) const {
        const auto flash = ReadBytes(Dump(board));
        ASSERT_EQ(flash.size(), 128u * 1024);
        uint32_t got = 0;
        for (int i = 3; i >= 0; --i) got = got << 8 | flash[SerialOffset + i];
        EXPECT_EQ(got, number) << "board " << board;
        for (uint32_t k = 0; k < SerialOffset; ++k)
            if (flash[k] != image_[k]) {
                ADD_FAILURE() << "board " << board << " differs from the image at " << k;
                break;
            }
    }

    fs::path dir_;
    std::string link_, store_;
    std::vector<uint8_t> image_;
};

TEST_F(StationTest, TenBoardsInARowEachWithItsNumber) {
    TCli station(dir_, "station");
    station.Start(Station());
    for (int n = 0; n < 10; ++n) {
        TSimProcess sim;
        Insert(sim, n);
        ASSERT_TRUE(station.WaitFor(" OK in ", n + 1)) << station.Out() << station.Err();
        ASSERT_EQ(sim.Stop(), 0);
        ExpectBoardHolds(n, 1000 + n);
    }
    // A board that comes back is known by its unique ID and gets no second number.
    {
        TSimProcess sim;
        Insert(sim, 3);
        ASSERT_TRUE(station.WaitFor("already programmed, serial 1003", 1)) << station.Out();
        sim.Stop();
    }
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 0) << station.Err();
    EXPECT_NE(station.Out().find("shift: 10 good, 0 failed, 1 not taken"), std::string::npos)
        << station.Out();
    const auto rows = Log();
    ASSERT_EQ(rows.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(rows[n]["result"], "good");
        EXPECT_EQ(rows[n]["number"], 1000 + n);
        EXPECT_EQ(rows[n]["unique_id"], Uid(n));
        EXPECT_EQ(rows[n]["port"], link_);
        EXPECT_EQ(rows[n]["product_id"], "0410");
        EXPECT_EQ(rows[n]["sequence"], "auto");
        EXPECT_EQ(rows[n]["image_sha256"].get<std::string>().size(), 64u);
    }
}

// With --turbo the loader in the chip's RAM writes each board; the record names the sequence.
TEST_F(StationTest, TurboWritesTheBoardThroughTheLoader) {
    TCli station(dir_, "station");
    station.Start(Station({"--count", "1", "--baud", "115200", "--turbo"}));
    TSimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", link_, "--uid", Uid(0), "--dump", Dump(0)}));
    ASSERT_TRUE(station.WaitFor(" OK in ", 1)) << station.Out() << station.Err();
    EXPECT_EQ(station.Wait(), 0) << station.Err();
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_NE(station.Out().find(" bit/s)"), std::string::npos) << station.Out();
    EXPECT_EQ(station.Out().find("through the bootloader"), std::string::npos) << station.Out();
    ExpectBoardHolds(0, 1000);
    const auto rows = Log();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["result"], "good");
    EXPECT_EQ(rows[0]["sequence"], "auto --turbo");
}

// A board that fails its verification is on record as failed with its cause, and its number
// is spent: the next board gets the next one.
TEST_F(StationTest, AFailedBoardSpendsItsNumber) {
    TCli station(dir_, "station");
    station.Start(Station({"--count", "1"}));
    {
        TSimProcess sim;
        Insert(sim, 0, {"--flip-bit-at", "0x08000010"});
        ASSERT_TRUE(station.WaitFor("failed: difference", 1)) << station.Out() << station.Err();
        sim.Stop();
    }
    {
        TSimProcess sim;
        Insert(sim, 1);
        ASSERT_TRUE(station.WaitFor(" OK in ", 1)) << station.Out();
        // --count 1: the shift ends with its first good board.
        EXPECT_EQ(station.Wait(), 1);  // one board failed in this shift
        sim.Stop();
        ExpectBoardHolds(1, 1001);
    }
    EXPECT_NE(station.Out().find("shift: 1 good, 1 failed"), std::string::npos);
    const auto rows = Log();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["result"], "failed");
    EXPECT_EQ(rows[0]["cause"], "difference");
    EXPECT_EQ(rows[0]["number"], 1000);
    EXPECT_EQ(rows[0]["address"], 0x10);
    EXPECT_EQ(rows[1]["result"], "good");
    EXPECT_EQ(rows[1]["number"], 1001);

    // Asked for, the failed number goes out again; asked for, a good board is programmed again.
    TCli again(dir_, "again");
    again.Start(Station({"--count", "1", "--reuse-failed", "--reprogram"}));
    TSimProcess sim;
    Insert(sim, 1);
    ASSERT_TRUE(again.WaitFor(" OK in ", 1)) << again.Out() << again.Err();
    EXPECT_EQ(again.Wait(), 0);
    sim.Stop();
    EXPECT_NE(again.Out().find("number 1000 (reused)"), std::string::npos) << again.Out();
    ExpectBoardHolds(1, 1000);
    const auto after = Log();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2]["number"], 1000);
    EXPECT_EQ(after[2]["result"], "good");
    EXPECT_EQ(after[2]["unique_id"], Uid(1));
}

// Ctrl+C while a board is written ends the shift after that board; a new shift continues with
// the next number.
TEST_F(StationTest, CtrlCFinishesTheBoardAndARestartContinues) {
    {
        TCli station(dir_, "station");
        station.Start(Station());
        TSimProcess sim;
        Insert(sim, 0);
        ASSERT_TRUE(station.WaitFor("programming", 1)) << station.Out();
        station.Signal(SIGINT);
        EXPECT_EQ(station.Wait(), 0) << station.Err();
        EXPECT_NE(station.Out().find("shift: 1 good, 0 failed"), std::string::npos)
            << station.Out();
        sim.Stop();
        ExpectBoardHolds(0, 1000);
    }
    TCli station(dir_, "again");
    station.Start(Station({"--count", "1"}));
    TSimProcess sim;
    Insert(sim, 1);
    ASSERT_TRUE(station.WaitFor(" OK in ", 1)) << station.Out();
    EXPECT_EQ(station.Wait(), 0);
    sim.Stop();
    ExpectBoardHolds(1, 1001);
    const auto rows = Log();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["number"], 1001);
}

// The station killed (SIGKILL) at random moments while boards come and go: after every
// restart, no number is on two boards, and every good row's board holds the image and its
// number.
TEST_F(StationTest, KilledAtRandomMomentsNoNumberTwice) {
    constexpr int Boards = 12;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int run = 0;
    auto station = std::make_unique<TCli>(dir_, "run0");
    station->Start(Station());
    int kills = 0;
    for (int n = 0; n < Boards; ++n) {
        TSimProcess sim;
        Insert(sim, n);
        // Two boards in three see the station killed once, somewhere in their second.
        if (rng() % 3 != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1200));
            station->Signal(SIGKILL);
            station->Wait();
            ++kills;
            station = std::make_unique<TCli>(dir_, "run" + std::to_string(++run));
            station->Start(Station());
        }
        // The board stays until its station is done with it, or, when the killed run had
        // recorded it, knows it as programmed.
        ASSERT_TRUE(station->WaitForAny({Uid(n) + ": done", Uid(n) + ": already programmed"}))
            << station->Out() << station->Err();
        ASSERT_EQ(sim.Stop(), 0);
    }
    station->Signal(SIGINT);
    station->Wait();
    const auto rows = Log();
    std::set<int64_t> numbers;
    std::map<std::string, int64_t> goodOf;
    for (const auto& r : rows) {
        EXPECT_NE(r["result"], "taken");  // every run's leftovers were marked at its restart
        if (r["result"] != "good") {
            EXPECT_EQ(r["cause"], "interrupted") << r.dump();
            continue;
        }
        EXPECT_TRUE(numbers.insert(r["number"].get<int64_t>()).second) << r.dump();
        EXPECT_TRUE(goodOf.emplace(r["unique_id"].get<std::string>(), r["number"]).second);
    }
    ASSERT_EQ(goodOf.size(), static_cast<size_t>(Boards)) << kills << " kills";
    for (int n = 0; n < Boards; ++n) ExpectBoardHolds(n, static_cast<uint32_t>(goodOf[Uid(n)]));
}

// The sequence loads the file for every board: a file replaced during the shift fails the next
// board (not recorded as good with the shift's image) and ends the shift.
TEST_F(StationTest, AnImageChangedDuringTheShiftIsNotRecordedAsGood) {
    const std::string bin = ShortImage();
    TCli station(dir_, "station");
    std::vector<std::string> args = Station();
    args[1] = bin;
    station.Start(args);
    {
        TSimProcess sim;
        Insert(sim, 0, {"--no-pacing"});
        ASSERT_TRUE(station.WaitFor(" OK in ", 1)) << station.Out() << station.Err();
        sim.Stop();
    }
    ChangeImage(bin);
    TSimProcess sim;
    Insert(sim, 1, {"--no-pacing"});
    EXPECT_EQ(station.Wait(), 1);
    sim.Stop();
    EXPECT_NE(station.Out().find("failed: image_mismatch"), std::string::npos) << station.Out();
    const auto rows = Log();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["result"], "good");
    EXPECT_EQ(rows[1]["result"], "failed");
    EXPECT_EQ(rows[1]["cause"], "image_mismatch");
}

// --lang en: the station's lines and its shift count are English, the board's fault text
// too (naming the same address), while the record keeps its codes.
TEST_F(StationTest, EnglishLinesAndTheSameRecord) {
    const std::string bin = ShortImage();
    TCli station(dir_, "station");
    std::vector<std::string> args = Station({"--lang", "en"});
    args[1] = bin;
    station.Start(args);
    {
        TSimProcess sim;
        Insert(sim, 0, {"--no-pacing", "--flip-bit-at", "0x08000010"});
        ASSERT_TRUE(station.WaitFor(" spent", 1)) << station.Out() << station.Err();
        sim.Stop();
    }
    {
        TSimProcess sim;
        Insert(sim, 1, {"--no-pacing"});
        ASSERT_TRUE(station.WaitFor(" OK in ", 1)) << station.Out() << station.Err();
        sim.Stop();
    }
    ChangeImage(bin);
    TSimProcess sim;
    Insert(sim, 2, {"--no-pacing"});
    EXPECT_EQ(station.Wait(), 1);
    sim.Stop();
    const std::string out = station.Out();
    EXPECT_EQ(out.find("Fehler"), std::string::npos) << out;
    EXPECT_EQ(out.find("Datei"), std::string::npos) << out;
    EXPECT_NE(out.find(Uid(0) + ": number 1000, serial 1000, programming"), std::string::npos)
        << out;
    // The verify's text names the flipped byte's address, as the German one does.
    const size_t failed = out.find(Uid(0) + ": failed: difference (");
    ASSERT_NE(failed, std::string::npos) << out;
    const std::string line = out.substr(failed, out.find('\n', failed) - failed);
    EXPECT_NE(line.find("00000010"), std::string::npos) << line;
    EXPECT_NE(line.find("), number 1000 spent"), std::string::npos) << line;
    EXPECT_NE(out.find(Uid(1) + ": done 1001 OK in "), std::string::npos) << out;
    EXPECT_NE(out.find(Uid(2) + ": failed: image_mismatch (the file changed during the shift), "
                                "number 1002 spent"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("shift: 1 good, 2 failed"), std::string::npos) << out;
    const auto rows = Log();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["cause"], "difference");
    EXPECT_EQ(rows[0]["address"], 0x10);
    EXPECT_EQ(rows[1]["result"], "good");
    EXPECT_EQ(rows[2]["cause"], "image_mismatch");
}

// --expect-sha256 refuses another image before the port opens (the board's simulator counts
// the opens); the report carries the image's SHA-256 and CRC-32 and the chip's unique ID.
TEST_F(StationTest, ExpectSha256AndTheReports) {
    const std::string opens = (dir_ / "opens").string();
    const std::string other(64, '0');
    {
        TSimProcess sim;
        Insert(sim, 5, {"--no-pacing", "--count-opens", opens});
        for (const char* command : {"auto", "program"}) {
            TCli cli(dir_, command);
            cli.Start({command, kImage, "--port", link_, "--no-config", "--json", "--expect-sha256",
                       other});
            EXPECT_EQ(cli.Wait(), 1) << command;
            const auto j = nlohmann::json::parse(cli.Out());
            EXPECT_EQ(j["cause"], "image_mismatch") << command;
            EXPECT_EQ(j["image"]["sha256"].get<std::string>().size(), 64u);
        }
        TCli station(dir_, "station");
        station.Start(Station({"--expect-sha256", other}));
        EXPECT_EQ(station.Wait(), 1);
        EXPECT_NE(station.Err().find("--expect-sha256"), std::string::npos) << station.Err();
        // The field may not lie over the image.
        TCli overlap(dir_, "overlap");
        overlap.Start({"station", kImage, "--port", link_, "--no-config", "--serial", "0x08000100",
                       "--store", store_});
        EXPECT_EQ(overlap.Wait(), 2);
        EXPECT_NE(overlap.Err().find("overlaps the image at offset 00000100"), std::string::npos)
            << overlap.Err();
        sim.Stop();
    }
    EXPECT_EQ(ReadText(opens), "0\n");
    EXPECT_FALSE(fs::exists(store_));

    // The right digest passes; the report names it and the chip's unique ID.
    TCli load(dir_, "load");
    load.Start({"load", kImage, "--no-config"});
    EXPECT_EQ(load.Wait(), 0);
    const std::string err = load.Err();
    const size_t at = err.find("SHA-256 ");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string sha = err.substr(at + 8, 64);
    TSimProcess sim;
    Insert(sim, 6, {"--no-pacing"});
    TCli cli(dir_, "good");
    cli.Start({"auto", kImage, "--port", link_, "--no-config", "--json", "--expect-sha256", sha});
    EXPECT_EQ(cli.Wait(), 0) << cli.Out();
    const auto j = nlohmann::json::parse(cli.Out());
    EXPECT_EQ(j["image"]["sha256"], sha);
    EXPECT_EQ(j["image"]["crc32"].get<std::string>().size(), 8u);
    EXPECT_EQ(j["unique_id"], Uid(6));
}

// One station on two ports, its numbers from the rows of a CSV file, written as ASCII decimal:
// each board gets its own row, the record holds the row's value.
TEST_F(StationTest, TwoPortsTakeTheRowsOfACsvFile) {
    const std::string csv = (dir_ / "serials.csv").string();
    std::ofstream(csv) << "serial\n100001\n100002\n100003\n";
    const std::string links[2] = {(dir_ / "a").string(), (dir_ / "b").string()};
    TCli station(dir_, "station");
    station.Start({"station", kImage, "--port", links[0], "--port", links[1], "--no-config",
                   "--serial", "0x08002800", "--serial-format", "dec:6", "--serial-csv", csv,
                   "--store", store_, "--count", "2"});
    {
        TSimProcess a, b;
        Insert(a, 1, {"--no-pacing"}, links[0]);
        Insert(b, 2, {"--no-pacing"}, links[1]);
        ASSERT_TRUE(station.WaitFor(" OK in ", 2)) << station.Out() << station.Err();
        // --count 2 is the shift's: the station ends once both boards are good.
        EXPECT_EQ(station.Wait(), 0) << station.Err();
        a.Stop();
        b.Stop();
    }
    EXPECT_NE(station.Out().find("shift: 2 good, 0 failed on 2 ports"), std::string::npos)
        << station.Out();
    const auto rows = Log();
    ASSERT_EQ(rows.size(), 2u);
    std::set<std::string> serials;
    for (const auto& r : rows) {
        EXPECT_EQ(r["pool"], "csv:serials.csv");
        EXPECT_EQ(r["serial"], "10000" + std::to_string(r["number"].get<int>()));
        serials.insert(r["serial"]);
        const int board = r["unique_id"] == Uid(1) ? 1 : 2;
        const auto flash = ReadBytes(Dump(board));
        ASSERT_GE(flash.size(), SerialOffset + 6);
        EXPECT_EQ(std::string(flash.begin() + SerialOffset, flash.begin() + SerialOffset + 6),
                  r["serial"].get<std::string>());
    }
    EXPECT_EQ(serials, (std::set<std::string>{"100001", "100002"}));
}

// Two stations (two ports, two processes, as on two machines) draw numbers from one
// PostgreSQL store at once; the URL's password appears in no output and no row.
TEST_F(StationTest, TwoStationsShareAPostgresPool) {
    std::string why;
    const std::string url = NewPostgresDatabase(why);
    if (url.empty()) GTEST_SKIP() << why;
    const std::string password =
        url.substr(url.find(':', 13) + 1, url.find('@') - url.find(':', 13) - 1);
    ASSERT_FALSE(password.empty());
    constexpr int Each = 5;
    const std::string links[2] = {(dir_ / "a").string(), (dir_ / "b").string()};
    std::vector<std::unique_ptr<TCli>> stations;
    for (int s = 0; s < 2; ++s) {
        stations.push_back(std::make_unique<TCli>(dir_, "station" + std::to_string(s)));
        std::vector<std::string> args = Station({}, links[s]);
        args.back() = url;  // --store URL
        stations[s]->Start(args);
    }
    std::vector<std::thread> lines;
    for (int s = 0; s < 2; ++s)
        lines.emplace_back([&, s] {
            for (int k = 0; k < Each; ++k) {
                const int n = s * 100 + k;
                TSimProcess sim;
                Insert(sim, n, {"--no-pacing"}, links[s]);
                EXPECT_TRUE(stations[s]->WaitFor(" OK in ", k + 1)) << stations[s]->Out();
                sim.Stop();
            }
        });
    for (auto& t : lines) t.join();
    for (auto& st : stations) {
        st->Signal(SIGINT);
        EXPECT_EQ(st->Wait(), 0) << st->Err();
        EXPECT_EQ(st->Out().find(password), std::string::npos);
        EXPECT_EQ(st->Err().find(password), std::string::npos);
        EXPECT_NE(st->Err().find("***@"), std::string::npos) << st->Err();
    }
    const auto rows = Log(url);
    ASSERT_EQ(rows.size(), 2u * Each);
    std::set<int64_t> numbers;
    for (const auto& r : rows) {
        EXPECT_EQ(r["result"], "good");
        EXPECT_TRUE(numbers.insert(r["number"].get<int64_t>()).second);
        EXPECT_EQ(r.dump().find(password), std::string::npos);
    }
    EXPECT_EQ(*numbers.begin(), 1000);
    EXPECT_EQ(*numbers.rbegin(), 1000 + 2 * Each - 1);
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < Each; ++k) {
            const int n = s * 100 + k;
            const auto it = std::find_if(rows.begin(), rows.end(),
                                         [&](const auto& r) { return r["unique_id"] == Uid(n); });
            ASSERT_NE(it, rows.end());
            ExpectBoardHolds(n, (*it)["number"].get<uint32_t>());
        }
}

}  // namespace
