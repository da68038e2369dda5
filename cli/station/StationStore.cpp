/*
 * Keeps board records and one number counter per pool in SQL tables, either in an SQLite file or
 * in a PostgreSQL database, depending on the form of the location text. The store class holds the
 * SQL once and runs it through a small connection interface, whose two implementations hand back
 * rows as optional texts. A board's row is committed as 'taken' together with its number; later it
 * gets its result, or becomes 'failed' when the leftovers of its station and port are swept.
 * Changes run in transactions that roll back on an exception, and PostgreSQL's messages pass
 * through password masking before they are thrown.
 */
#include "cli/station/StationStore.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "port/Lang.h"

namespace {

// How long an SQLite connection waits for another station process that holds the write lock
// (one board's transaction takes milliseconds).
constexpr int SqliteBusyMs = 30000;
// A reusable number that another station took in the meantime: so many tries before the
// counter gives the number instead.
constexpr int ReuseTries = 3;

using TRow = std::vector<std::optional<std::string>>;
using TParams = std::vector<std::optional<std::string>>;

// The places [begin, end) of a database URL's passwords: user:PASSWORD@ and the value of
// every password= in its query. A password with an unencoded '/' or '@' is still covered, at
// the price of hiding more than the password.
std::vector<std::pair<size_t, size_t>> PasswordSpans(const std::string& url) {
    std::vector<std::pair<size_t, size_t>> spans;
    if (!IsDatabaseUrl(url)) return spans;
    // IsDatabaseUrl has matched the prefix, so "://" is present and the sum cannot start from
    // npos.
    const size_t scheme = url.find("://") + 3;
    const size_t at = url.rfind('@');
    const size_t colon = url.find(':', scheme);
    if (at != std::string::npos && at > scheme && colon < at) spans.emplace_back(colon + 1, at);
    const size_t q = url.find('?', scheme);
    // The bare text is searched for, so a key that merely ends in it, such as sslpassword=, is
    // covered too.
    for (size_t p = q == std::string::npos ? q : url.find("password=", q); p != std::string::npos;
         p = url.find("password=", p + 1)) {
        const size_t begin = p + std::string_view("password=").size();
        // A last value has no '&' behind it; min turns the npos into the end of the URL.
        const size_t end = std::min(url.find('&', begin), url.size());
        // An '@' further back can stretch the first span over this value. Merging keeps the spans
        // ascending and disjoint, which StoreForDisplay needs for its replacements.
        if (!spans.empty() && begin <= spans.back().second)
            spans.back().second = std::max(spans.back().second, end);  // they overlap
        else
            spans.emplace_back(begin, end);
    }
    return spans;
}

// Turns %XX into its byte, so "p%40w" gives "p@w". A '%' without two hex digits behind it is
// copied as it stands; the digit checks also keep std::stoi from throwing on such text.
std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// `text` (libpq's or the server's message about `url`) with the URL shown as StoreForDisplay
// shows it and every password, as written and decoded, replaced by "***": libpq repeats a
// token it cannot decode, and a URL it cannot parse, word for word.
std::string WithoutPasswords(std::string text, const std::string& url) {
    auto replaceAll = [&text](const std::string& what, const std::string& by) {
        // An empty password gives an empty span, and an empty text would be found at every
        // position.
        if (what.empty()) return;
        // The search goes on behind the inserted text; otherwise a password of "*" would be found
        // again in its own "***" without end.
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + by.size()))
            text.replace(p, what.size(), by);
    };
    // The whole URL goes first, while it still stands in the message as written; replacing a
    // password inside it would spoil this match.
    replaceAll(url, StoreForDisplay(url));
    for (const auto& [begin, end] : PasswordSpans(url)) {
        const std::string secret = url.substr(begin, end - begin);
        replaceAll(secret, "***");
        replaceAll(PercentDecoded(secret), "***");
    }
    return text;
}

// One database connection with the few calls the store needs. SQL is written with $1, $2, ...
// placeholders; the values always travel as parameters.
class ISql {
  public:
    virtual ~ISql() = default;
    // Runs one statement; $1 takes params[0]. A row holds one text per column, with nullopt for
    // SQL NULL in both directions, and a statement that yields no rows gives an empty vector.
    // Failure throws TStoreError.
    virtual std::vector<TRow> Exec(const std::string& sql, const TParams& params = {}) = 0;
    // A write transaction: SQLite takes its write lock at once (BEGIN IMMEDIATE), so two
    // stations never both read the same counter.
    virtual void Begin() = 0;
    // The definition of the self-numbering key column, which the two databases spell differently;
    // it is pasted into CREATE TABLE.
    virtual const char* IdColumn() const = 0;
    // Inside a transaction: keeps another station's table creation out until it ends.
    virtual void LockSchema() {}
};

class TSqlite : public ISql {
  public:
    explicit TSqlite(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands out a connection even when opening fails. Its message has to be
            // copied before the close, and the close has to happen here because a throwing
            // constructor runs no destructor.
            const std::string why = db_ ? sqlite3_errmsg(db_) : std::string(Tr("out of memory"));
            sqlite3_close(db_);
            db_ = nullptr;
            throw TStoreError(path + ": " + why);
        }
        sqlite3_busy_timeout(db_, SqliteBusyMs);
        // Set before the first Exec, since Fail puts the path into its message.
        path_ = path;
        // Every commit reaches the disk before the board is written (the default, said here).
        Exec("PRAGMA synchronous = FULL");
    }
    ~TSqlite() override { sqlite3_close(db_); }

    std::vector<TRow> Exec(const std::string& sql, const TParams& params = {}) override {
        // $N becomes SQLite's ?N: the same numbered parameters.
        std::string q;
        // Each '$' is replaced, even one inside a quoted literal, so the SQL text may use it for
        // placeholders only. Bound values are not touched.
        for (char c : sql) q += c == '$' ? '?' : c;
        sqlite3_stmt* st = nullptr;
        // Only the first statement of the text is compiled, so each call has to carry a single
        // one. After a failure st is null and needs no finalize.
        if (sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr) != SQLITE_OK) Fail();
        for (size_t i = 0; i < params.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            // SQLITE_TRANSIENT makes SQLite copy the text. Numbers are bound as text as well; the
            // declared column types turn them into numbers when they are stored or compared with a
            // column.
            const int rc =
                params[i] ? sqlite3_bind_text(st, at, params[i]->c_str(),
                                              static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                          : sqlite3_bind_null(st, at);
            if (rc != SQLITE_OK) {
                sqlite3_finalize(st);
                Fail();
            }
        }
        std::vector<TRow> rows;
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                // Fail throws, so the statement must be released first.
                sqlite3_finalize(st);
                Fail();
            }
            TRow row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // The text is asked for before the length, because sqlite3_column_bytes then
                // counts the bytes of that text form, also for a number column.
                const unsigned char* t = sqlite3_column_text(st, c);
                if (t)
                    row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                                 static_cast<size_t>(sqlite3_column_bytes(st, c))));
                else
                    row.emplace_back(std::nullopt);
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return rows;
    }
    void Begin() override { Exec("BEGIN IMMEDIATE"); }
    // In SQLite this makes id the row id itself, which is filled in when an INSERT leaves it out.
    const char* IdColumn() const override { return "id INTEGER PRIMARY KEY"; }

  private:
    // Reads the connection's latest error, so it belongs directly after the failed call, before
    // other SQL runs on db_.
    [[noreturn]] void Fail() { throw TStoreError(path_ + ": " + sqlite3_errmsg(db_)); }
    sqlite3* db_ = nullptr;
    std::string path_;
};

class TPostgres : public ISql {
  public:
    explicit TPostgres(const std::string& url) : url_(url), shown_(StoreForDisplay(url)) {
        conn_ = PQconnectdb(url.c_str());
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            // The message belongs to the connection and is copied before PQfinish, which is needed
            // after a failed connect too.
            const std::string why = conn_ ? WithoutPasswords(Trim(PQerrorMessage(conn_)), url)
                                          : std::string(Tr("out of memory"));
            PQfinish(conn_);
            conn_ = nullptr;
            throw TStoreError(shown_ + ": " + why);
        }
        // Silences the notices that CREATE ... IF NOT EXISTS sends for a table that is already
        // there; libpq would print them to stderr.
        Exec("SET client_min_messages = warning");
    }
    ~TPostgres() override { PQfinish(conn_); }

    std::vector<TRow> Exec(const std::string& sql, const TParams& params = {}) override {
        std::vector<const char*> values;
        // These pointers borrow the strings in params, which outlive the call; a null pointer
        // sends SQL NULL.
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
        // Without given types the server infers them from the statement, so a number can travel as
        // text. The final 0 asks for text results, the form TSqlite returns as well.
        PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0);
        const ExecStatusType st = PQresultStatus(r);
        // COMMAND_OK is a statement without a result set, TUPLES_OK a SELECT or RETURNING, even
        // with no rows. A null result reads as a fatal error and also ends here.
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            const std::string why = WithoutPasswords(Trim(PQresultErrorMessage(r)), url_);
            PQclear(r);
            throw TStoreError(shown_ + ": " + why);
        }
        std::vector<TRow> rows;
        for (int i = 0; i < PQntuples(r); ++i) {
            TRow row;
            for (int c = 0; c < PQnfields(r); ++c) {
                // PQgetvalue gives an empty string for NULL, so only this test tells the two
                // apart.
                if (PQgetisnull(r, i, c))
                    row.emplace_back(std::nullopt);
                else
                    row.emplace_back(std::string(PQgetvalue(r, i, c),
                                                 static_cast<size_t>(PQgetlength(r, i, c))));
            }
            rows.push_back(std::move(row));
        }
        PQclear(r);
        return rows;
    }
    // Takes no lock yet; the row locks of the UPDATEs in Take make a second station wait.
    void Begin() override { Exec("BEGIN"); }
    // The number comes from a sequence, so a rolled-back INSERT leaves a gap in the ids.
    const char* IdColumn() const override { return "id BIGSERIAL PRIMARY KEY"; }
    // Two sessions creating the same table at once can collide in PostgreSQL's catalog
    // despite IF NOT EXISTS; a transaction-scoped advisory lock puts them in a row.
    void LockSchema() override { Exec("SELECT pg_advisory_xact_lock(4242350035)"); }

  private:
    static std::string Trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }
    PGconn* conn_ = nullptr;
    std::string url_;  // only for taking its passwords out of messages
    std::string shown_;
};

std::string Text(const std::optional<std::string>& v) {
    return v ? *v : std::string();
}
// NULL and empty text read as 0; other text that does not start with a number makes std::stoll
// throw.
int64_t Int(const std::optional<std::string>& v) {
    return v && !v->empty() ? std::stoll(*v) : 0;
}
// Stores empty text as NULL; Text turns it back into an empty string on reading.
std::optional<std::string> Opt(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// RecordOf reads these columns by position, so a change here needs the same change there.
const char* const BoardColumns =
    "id, time, station, port, adapter, product_id, unique_id, pool, number, serial, "
    "image_sha256, image_crc32, sequence, result, cause, address, seconds, reusable";

TBoardRecord RecordOf(const TRow& r) {
    TBoardRecord b;
    b.id = Int(r[0]);
    b.time = Text(r[1]);
    b.station = Text(r[2]);
    b.port = Text(r[3]);
    b.adapter = Text(r[4]);
    b.productId = Text(r[5]);
    b.uniqueId = Text(r[6]);
    b.pool = Text(r[7]);
    b.number = Int(r[8]);
    b.serial = Text(r[9]);
    b.imageSha256 = Text(r[10]);
    b.imageCrc32 = Text(r[11]);
    b.sequence = Text(r[12]);
    b.result = Text(r[13]);
    b.cause = Text(r[14]);
    // Address stays unset for NULL, because 0 could be a real address. Seconds are NULL until
    // Finish writes them and read as 0.
    if (r[15]) b.address = Int(r[15]);
    b.seconds = r[16] ? std::stod(*r[16]) : 0;
    b.reusable = Int(r[17]) != 0;
    return b;
}

// The fields have fixed widths, from year down to second, so sorting these texts sorts by time.
std::string NowUtc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

class TSqlStore : public TStationStore {
  public:
    explicit TSqlStore(std::unique_ptr<ISql> sql) : sql_(std::move(sql)) {
        // Two stations creating the tables at once: the second one's CREATE waits or finds
        // them; IF NOT EXISTS makes it a no-op either way.
        Transaction([&] {
            // Must come before the first CREATE; the lock ends with the transaction.
            sql_->LockSchema();
            // The column next holds the number to give out next, not the last one given.
            sql_->Exec(
                "CREATE TABLE IF NOT EXISTS counters (pool TEXT PRIMARY KEY, next BIGINT "
                "NOT NULL)");
            sql_->Exec(std::string("CREATE TABLE IF NOT EXISTS boards (") + sql_->IdColumn() +
                       ", time TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL, "
                       "adapter TEXT, product_id TEXT, unique_id TEXT, pool TEXT NOT NULL, "
                       "number BIGINT NOT NULL, serial TEXT NOT NULL, image_sha256 TEXT NOT NULL, "
                       "image_crc32 TEXT NOT NULL, sequence TEXT NOT NULL, result TEXT NOT NULL, "
                       "cause TEXT, address BIGINT, seconds DOUBLE PRECISION, reusable INTEGER "
                       "NOT NULL DEFAULT 0)");
            // The database itself refuses a number on two good boards.
            sql_->Exec(
                "CREATE UNIQUE INDEX IF NOT EXISTS boards_good_number ON boards (pool, "
                "number) WHERE result = 'good'");
            // Serves the lookup by unique_id in GoodBoard.
            sql_->Exec("CREATE INDEX IF NOT EXISTS boards_unique_id ON boards (unique_id)");
        });
    }

    // Picks a number and records the board as 'taken' in one transaction, so an exception, also
    // one from serialOf, gives the number back. The caller gets it only after the commit. Pool,
    // number and time in the new row do not come from `board`.
    TTaken Take(const std::string& pool, int64_t start, bool reuseFailed, const TBoardRecord& board,
                const std::function<std::string(int64_t)>& serialOf) override {
        TTaken t;
        Transaction([&] {
            t = TTaken{};
            bool have = false;
            for (int k = 0; reuseFailed && !have && k < ReuseTries; ++k) {
                // Claims the lowest free number of a failed board by clearing its flag; that row
                // stays 'failed'. The outer reusable = 1 is tested again after waiting for another
                // station's row lock, so the later one gets no row instead of the same number.
                const auto rows = sql_->Exec(
                    "UPDATE boards SET reusable = 0 WHERE id = (SELECT id FROM boards WHERE "
                    "pool = $1 AND result = 'failed' AND reusable = 1 ORDER BY number LIMIT 1) "
                    "AND reusable = 1 RETURNING number",
                    {pool});
                if (rows.empty()) {
                    // No row means either that nothing is left to reuse or that another station
                    // was faster. Only in the second case is another try worthwhile.
                    const auto left = sql_->Exec(
                        "SELECT count(*) FROM boards WHERE pool = $1 AND result = 'failed' AND "
                        "reusable = 1",
                        {pool});
                    if (Int(left.at(0).at(0)) == 0) break;
                    continue;
                }
                t.number = Int(rows[0][0]);
                t.reused = true;
                have = true;
            }
            if (!have) {
                const std::string s = std::to_string(start);
                // Creates the counter on the pool's first use and leaves an existing one alone.
                sql_->Exec(
                    "INSERT INTO counters (pool, next) VALUES ($1, $2) ON CONFLICT (pool) DO "
                    "NOTHING",
                    {pool, s});
                // A higher start lifts the counter, a lower one changes nothing: with next at 120,
                // start 500 gives 500 and start 100 keeps 120.
                sql_->Exec("UPDATE counters SET next = $2 WHERE pool = $1 AND next < $2",
                           {pool, s});
                // RETURNING sees the row after the update, hence the minus 1: next goes from 500
                // to 501 and the board gets 500. Adding and reading in one statement keeps two
                // stations from getting the same value.
                const auto rows = sql_->Exec(
                    "UPDATE counters SET next = next + 1 WHERE pool = $1 RETURNING next - 1",
                    {pool});
                t.number = Int(rows.at(0).at(0));
            }
            const std::string serial = serialOf ? serialOf(t.number) : std::string();
            // If the process dies after this commit, the row is still 'taken', and MarkInterrupted
            // can find it. An empty serial is stored as the plain number.
            const auto id = sql_->Exec(
                "INSERT INTO boards (time, station, port, adapter, product_id, unique_id, pool, "
                "number, serial, image_sha256, image_crc32, sequence, result, reusable) VALUES "
                "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, 'taken', 0) RETURNING id",
                {NowUtc(), board.station, board.port, Opt(board.adapter), Opt(board.productId),
                 Opt(board.uniqueId), pool, std::to_string(t.number),
                 serial.empty() ? std::to_string(t.number) : serial, board.imageSha256,
                 board.imageCrc32, board.sequence});
            t.id = Int(id.at(0).at(0));
        });
        return t;
    }

    // Only the result "failed" frees the number for reuse. A "good" for a pool and number that
    // already have a good board breaks the unique index and throws, leaving the row as it was. An
    // unknown id changes nothing and raises no error.
    void Finish(int64_t id, const std::string& result, const std::string& cause,
                std::optional<int64_t> address, double seconds) override {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.3f", seconds);
        Transaction([&] {
            sql_->Exec(
                "UPDATE boards SET result = $2, cause = $3, address = $4, seconds = $5, "
                "reusable = $6 WHERE id = $1",
                {std::to_string(id), result, Opt(cause),
                 address ? std::optional<std::string>(std::to_string(*address)) : std::nullopt,
                 std::string(secs), std::string(result == "failed" ? "1" : "0")});
        });
    }

    // Gives the newest good board with this id. An empty uniqueId finds none of the rows Take
    // wrote, since Take stores an empty one as NULL, which equals nothing in SQL.
    std::optional<TBoardRecord> GoodBoard(const std::string& uniqueId) override {
        const auto rows = sql_->Exec(std::string("SELECT ") + BoardColumns +
                                         " FROM boards WHERE unique_id = $1 AND result = 'good' "
                                         "ORDER BY id DESC LIMIT 1",
                                     {uniqueId});
        if (rows.empty()) return std::nullopt;
        return RecordOf(rows[0]);
    }

    // Turns rows left 'taken' on this port into failed ones with reusable numbers and returns how
    // many there were. It must not run between Take and Finish for a board on the same port, whose
    // number would be offered again while in use.
    int MarkInterrupted(const std::string& station, const std::string& port) override {
        int n = 0;
        Transaction([&] {
            n = static_cast<int>(
                sql_->Exec("UPDATE boards SET result = 'failed', cause = 'interrupted', "
                           "reusable = 1 WHERE station = $1 AND port = $2 AND result = 'taken' "
                           "RETURNING id",
                           {station, port})
                    .size());
        });
        return n;
    }

    std::vector<TBoardRecord> Boards() override {
        std::vector<TBoardRecord> out;
        for (const TRow& r :
             sql_->Exec(std::string("SELECT ") + BoardColumns + " FROM boards ORDER BY id"))
            out.push_back(RecordOf(r));
        return out;
    }

  private:
    // Runs body between BEGIN and COMMIT. Begin stands outside the try, as there is nothing to
    // roll back when it fails, while a failed COMMIT is rolled back. An error from ROLLBACK is
    // dropped so that the first exception reaches the caller. Calls must not be nested: SQLite
    // refuses a BEGIN inside a transaction.
    template <class F>
    void Transaction(F body) {
        sql_->Begin();
        try {
            body();
            sql_->Exec("COMMIT");
        } catch (...) {
            try {
                sql_->Exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    }

    std::unique_ptr<ISql> sql_;
};

}  // namespace

// The comparison is case-sensitive and looks at the start only; Open takes other text as an SQLite
// file path.
bool IsDatabaseUrl(const std::string& where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::string StoreForDisplay(const std::string& where) {
    std::string shown = where;
    const auto spans = PasswordSpans(where);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        shown.replace(it->first, it->second - it->first, "***");
    return shown;
}

// Connecting and creating the tables happen in the constructors, so a returned store is ready for
// use and a failure throws here.
std::unique_ptr<TStationStore> TStationStore::Open(const std::string& where) {
    if (IsDatabaseUrl(where))
        return std::make_unique<TSqlStore>(std::make_unique<TPostgres>(where));
    return std::make_unique<TSqlStore>(std::make_unique<TSqlite>(where));
}
