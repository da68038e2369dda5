// The station's parts on their own: the per-board data formats, the CSV rows, the image digest
// against sha256sum and zlib, and the store in SQLite and in a real PostgreSQL server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "cli/station/ImageDigest.h"
#include "cli/station/SerialData.h"
#include "cli/station/StationStore.h"
#include "files/Inifile.h"
#include "station/StationTestSupport.h"
#include "support/TempDir.h"

namespace {

std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

TEST(SerialData, FormatsRenderTheNumber) {
    const struct {
        const char* form;
        const char* value;
        std::string bytes;
    } cases[] = {
        {"u32le", "1000", std::string("\xE8\x03\x00\x00", 4)},
        {"u32be", "1000", std::string("\x00\x00\x03\xE8", 4)},
        {"u32le", "4294967295", std::string("\xFF\xFF\xFF\xFF", 4)},
        {"dec:6", "1234", "001234"},
        {"dec:4", "1234", "1234"},
        {"SN-%06u", "42", "SN-000042"},
        {"%u", "7", "7"},
        {"%4u!", "7", "   7!"},
        {"100%% #%u", "3", "100% #3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const TSerialField f = ParseSerialFormat(c.form);
        const std::string got = Bytes(RenderSerial(f, c.value));
        EXPECT_EQ(got, c.bytes);
        EXPECT_LE(got.size(), MaxSerialBytes(f));
    }
    EXPECT_EQ(MaxSerialBytes(ParseSerialFormat("SN-%06u")), 13u);  // "SN-4294967295"
}

TEST(SerialData, BadFormatsAndValuesAreRefused) {
    for (const char* form : {"u16", "dec:0", "dec:21", "dec:x", "SN-%s", "%u-%u", "plain", "%"}) {
        SCOPED_TRACE(form);
        EXPECT_THROW(ParseSerialFormat(form), TSerialError);
    }
    EXPECT_THROW(RenderSerial(ParseSerialFormat("dec:3"), "1234"), TSerialError);
    EXPECT_THROW(RenderSerial(ParseSerialFormat("u32le"), "4294967296"), TSerialError);
    EXPECT_THROW(RenderSerial(ParseSerialFormat("u32le"), "12a"), TSerialError);
    // The pattern is no printf format: no other conversion is taken, %n above all.
    EXPECT_THROW(ParseSerialFormat("%n%u"), TSerialError);
    EXPECT_THROW(ParseSerialFormat("%u%s"), TSerialError);
}

TEST(SerialData, CsvRowsWithQuotesAndCrLf) {
    const auto dir = MakeTempDir("kolibra-csv-");
    const std::string path = (dir / "rows.csv").string();
    std::ofstream(path, std::ios::binary)
        << "serial,mac\r\n1001,\"00:11,22\"\r\n1002,\"say \"\"hi\"\"\"\n\n";
    const TCsvTable t = ReadCsvFile(path);
    EXPECT_EQ(t.header, (std::vector<std::string>{"serial", "mac"}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"1001", "00:11,22"}));
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"1002", "say \"hi\""}));
    EXPECT_EQ(CsvLine(t.rows[1]), "1002,\"say \"\"hi\"\"\"");
    std::ofstream(path, std::ios::binary) << "a,b\n1\n";
    EXPECT_THROW(ReadCsvFile(path), TSerialError);
    std::ofstream(path, std::ios::binary) << "a\n\"open\n";
    EXPECT_THROW(ReadCsvFile(path), TSerialError);
    std::filesystem::remove_all(dir);
}

std::string RunText(const std::string& cmd) {
    std::string out;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// The digest is the SHA-256 of the address and the bytes as sha256sum computes it from a file
// that holds them, and zlib's CRC-32 of the bytes as Python's zlib computes it.
TEST(ImageDigest, MatchesSha256sumAndZlib) {
    std::memset(ImageBuf, 0xFF, BufSize);
    EXPECT_TRUE(DigestImage(0x08000000).empty);
    const uint8_t data[] = {0x00, 0x50, 0x00, 0x20, 0x09, 0x01};
    std::memcpy(ImageBuf + 0x100, data, sizeof data);
    const TImageDigest d = DigestImage(0x08000000);
    ASSERT_FALSE(d.empty);
    EXPECT_EQ(d.bytes, 0x108u);  // up to the used end, rounded up to 4 bytes
    const auto dir = MakeTempDir("kolibra-digest-");
    const std::string withAddress = (dir / "a.bin").string(), bytes = (dir / "b.bin").string();
    {
        std::ofstream a(withAddress, std::ios::binary), b(bytes, std::ios::binary);
        a.write("\x08\x00\x00\x00", 4);
        a.write(reinterpret_cast<const char*>(ImageBuf), d.bytes);
        b.write(reinterpret_cast<const char*>(ImageBuf), d.bytes);
    }
    EXPECT_EQ(RunText("sha256sum " + withAddress + " | cut -c1-64"), d.sha256 + "\n");
    EXPECT_EQ(RunText("/usr/bin/python3 -c \"import zlib,sys; print('%08X' % "
                      "zlib.crc32(open(sys.argv[1],'rb').read()))\" " +
                      bytes),
              d.crc32 + "\n");
    // The same bytes at another flash start are another image.
    EXPECT_NE(DigestImage(0x08004000).sha256, d.sha256);
    EXPECT_TRUE(IsSha256Text(d.sha256));
    EXPECT_FALSE(IsSha256Text(d.sha256.substr(1)));
    std::filesystem::remove_all(dir);
}

TEST(StationStore, DisplayHidesThePassword) {
    EXPECT_EQ(StoreForDisplay("postgresql://line:s3cret@db.example:5432/station"),
              "postgresql://line:***@db.example:5432/station");
    EXPECT_EQ(StoreForDisplay("postgres://db/x?user=a&password=s3cret&sslmode=require"),
              "postgres://db/x?user=a&password=***&sslmode=require");
    EXPECT_EQ(StoreForDisplay("postgresql://line@db/x"), "postgresql://line@db/x");
    EXPECT_EQ(StoreForDisplay("kolibra-station.db"), "kolibra-station.db");
    // A password with an unencoded '/' or '@', and one in the query that holds an '@'.
    EXPECT_EQ(StoreForDisplay("postgresql://line:pa/ss@db/x"), "postgresql://line:***@db/x");
    EXPECT_EQ(StoreForDisplay("postgresql://line:p@ss@db/x"), "postgresql://line:***@db/x");
    EXPECT_EQ(StoreForDisplay("postgresql://db/x?password=s3@cret"),
              "postgresql://db/x?password=***");
}

// libpq repeats what it cannot parse (a bad percent code, the whole URL) in its message; the
// store's error shows neither the password nor the URL with it. No server is needed: these
// fail before a connection is tried.
TEST(StationStore, ErrorsOfAUrlHideThePassword) {
    struct TCase {
        std::string url, secret;
    };
    for (const TCase& c : {TCase{"postgresql://line:se%zzcret@127.0.0.1:1/x", "se%zzcret"},
                           TCase{"postgresql://line@127.0.0.1:1/x?password=s3%zzcret", "s3%zzcret"},
                           TCase{"postgresql://line:s3cret@[::1/x", "s3cret"},
                           TCase{"postgresql://line:s3%41cret@[::1/x", "s3%41cret"}}) {
        try {
            TStationStore::Open(c.url);
            ADD_FAILURE() << c.url << " opened";
        } catch (const TStoreError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find(c.secret), std::string::npos) << what;
            EXPECT_EQ(what.find(c.url), std::string::npos) << what;
            EXPECT_NE(what.find("***"), std::string::npos) << what;
        }
    }
}

TBoardRecord Board(const std::string& uid) {
    TBoardRecord b;
    b.station = "test";
    b.port = "/dev/ttyTEST";
    b.uniqueId = uid;
    b.productId = "0410";
    b.imageSha256 = std::string(64, 'a');
    b.imageCrc32 = "01234567";
    b.sequence = "auto";
    return b;
}

class StoreTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("kolibra-store-");
        if (std::string(GetParam()) == "sqlite") {
            where_ = (dir_ / "station.db").string();
            return;
        }
        std::string why;
        where_ = NewPostgresDatabase(why);
        if (where_.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string where_;
};

TEST_P(StoreTest, NumbersAreTakenOnceAndFailedOnesOnlyReturnedWhenAsked) {
    auto s = TStationStore::Open(where_);
    const TTaken a = s->Take("serial", 1000, false, Board("A"));
    const TTaken b = s->Take("serial", 1000, false, Board("B"));
    EXPECT_EQ(a.number, 1000);
    EXPECT_EQ(b.number, 1001);
    s->Finish(a.id, "good", "", std::nullopt, 1.5);
    s->Finish(b.id, "failed", "difference", 0x1234, 0.7);
    // A failed number is spent: the next board gets a new one...
    const TTaken c = s->Take("serial", 1000, false, Board("C"));
    EXPECT_EQ(c.number, 1002);
    EXPECT_FALSE(c.reused);
    // ... unless it asks for the failed ones, which it then gets once.
    const TTaken d = s->Take("serial", 1000, true, Board("D"));
    EXPECT_EQ(d.number, 1001);
    EXPECT_TRUE(d.reused);
    const TTaken e = s->Take("serial", 1000, true, Board("E"));
    EXPECT_EQ(e.number, 1003);
    // A higher start moves the counter up, a lower one does not move it back.
    EXPECT_EQ(s->Take("serial", 2000, false, Board("F")).number, 2000);
    EXPECT_EQ(s->Take("serial", 5, false, Board("G")).number, 2001);
    // Another pool counts on its own.
    EXPECT_EQ(s->Take("csv:rows.csv", 1, false, Board("H")).number, 1);

    const auto good = s->GoodBoard("A");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->serial, "1000");
    EXPECT_FALSE(s->GoodBoard("B").has_value());
    // The database refuses a second good board with the same number (D has 1001).
    s->Finish(d.id, "good", "", std::nullopt, 1);
    EXPECT_THROW(s->Finish(b.id, "good", "", std::nullopt, 1), TStoreError);

    // Rows left "taken" by a run that ended become failed, interrupted, on that port only.
    const TTaken open = s->Take("serial", 1, false, Board("Z"));
    TBoardRecord elsewhere = Board("W");
    elsewhere.port = "/dev/ttyOTHER";
    s->Take("serial", 1, false, elsewhere);
    // Every row that port left taken (C, E, F, G, H and this one); W's stays taken.
    EXPECT_EQ(s->MarkInterrupted("test", "/dev/ttyTEST"), 6);
    const auto rows = TStationStore::Open(where_)->Boards();
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const TBoardRecord& r) { return r.id == open.id; });
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->result, "failed");
    EXPECT_EQ(it->cause, "interrupted");
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const TBoardRecord& r) { return r.result == "taken"; }),
              1);
    const auto failed =
        std::find_if(rows.begin(), rows.end(), [&](const TBoardRecord& r) { return r.id == b.id; });
    ASSERT_NE(failed, rows.end());
    EXPECT_EQ(failed->cause, "difference");
    ASSERT_TRUE(failed->address.has_value());
    EXPECT_EQ(*failed->address, 0x1234);
}

// Several processes (stations) take numbers from one store at once: each number once, none
// lost, with the failed ones spent.
TEST_P(StoreTest, StationsTakingAtOnceNeverCollide) {
    constexpr int Stations = 4, Each = 75;
    TStationStore::Open(where_);  // the tables exist before the race
    std::vector<pid_t> kids;
    for (int k = 0; k < Stations; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                auto s = TStationStore::Open(where_);
                for (int i = 0; i < Each; ++i) {
                    TBoardRecord b = Board(std::to_string(k) + "-" + std::to_string(i));
                    b.port = "/dev/tty" + std::to_string(k);
                    const TTaken t = s->Take("serial", 1, k == 0, b);
                    s->Finish(t.id, i % 10 == 9 ? "failed" : "good", "", std::nullopt, 0);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "station %d: %s\n", k, e.what());
                _exit(1);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    const auto rows = TStationStore::Open(where_)->Boards();
    ASSERT_EQ(rows.size(), static_cast<size_t>(Stations * Each));
    std::set<int64_t> good, all;
    for (const TBoardRecord& r : rows) {
        all.insert(r.number);
        if (r.result == "good") {
            EXPECT_TRUE(good.insert(r.number).second) << r.number;
        }
    }
    // Numbers run without gaps; a number appears twice only where station 0 took a failed one.
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), static_cast<int64_t>(all.size()));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
