// The station's record and its serial number pools, in a database made for it: an SQLite file
// by default, a PostgreSQL server when several stations share one pool; the same tables in
// both. Every statement is parameterised.
//
//   counters (pool TEXT PRIMARY KEY, next BIGINT)       the next number of each pool
//   boards   (id, time, station, port, adapter, product_id, unique_id, pool, number, serial,
//             image_sha256, image_crc32, sequence, result, cause, address, seconds, reusable)
//
// result is "taken" while a board is written, then "good" or "failed" (cause: the outcome's
// cause code, "interrupted" for a board the station did not finish). A number is taken in the
// transaction that inserts its row, so once a board is written no crash can hand it out again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct TStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TBoardRecord {
    int64_t id = 0;
    std::string time;  // UTC, ISO 8601 ("2026-12-31T21:30:05Z")
    std::string station;
    std::string port;
    std::string adapter;
    std::string productId;  // "0410"
    std::string uniqueId;   // 24 hex digits; empty: unknown
    std::string pool;
    int64_t number = 0;
    std::string serial;
    std::string imageSha256;
    std::string imageCrc32;
    std::string sequence;            // "auto", "auto --fast", ...
    std::string result;              // "taken", "good", "failed"
    std::string cause;               // the cause code of a failure, empty otherwise
    std::optional<int64_t> address;  // where it failed (offset from the flash start)
    double seconds = 0;
    bool reusable = false;  // a failed number that --reuse-failed may hand out again
};

// What Take handed out.
struct TTaken {
    int64_t id = 0;
    int64_t number = 0;
    bool reused = false;  // a failed board's number, returned by --reuse-failed
};

class TStationStore {
  public:
    virtual ~TStationStore() = default;
    // `where`: a postgresql:// (or postgres://) URL, else an SQLite file (created when missing).
    // Creates the tables when they are missing. TStoreError when it cannot be opened.
    static std::unique_ptr<TStationStore> Open(const std::string& where);

    // Takes the next number of `pool` in one transaction and inserts `board` with it as
    // "taken": the smallest failed number still reusable when `reuseFailed`, else the counter's
    // (created at `start`, moved up to `start` when it is below). The row's serial is
    // `serialOf(number)` when given and not empty, else the number's decimal text.
    virtual TTaken Take(const std::string& pool, int64_t start, bool reuseFailed,
                        const TBoardRecord& board,
                        const std::function<std::string(int64_t)>& serialOf = {}) = 0;
    // Records how the board of a taken row ended ("good" or "failed" with its cause).
    virtual void Finish(int64_t id, const std::string& result, const std::string& cause,
                        std::optional<int64_t> address, double seconds) = 0;
    // The good row of a unique ID (the latest); nullopt when there is none.
    virtual std::optional<TBoardRecord> GoodBoard(const std::string& uniqueId) = 0;
    // Rows of this station and port left "taken" by a run that ended without finishing them
    // become "failed", cause "interrupted" (their numbers stay spent). Returns how many.
    virtual int MarkInterrupted(const std::string& station, const std::string& port) = 0;
    // Every row, oldest first.
    virtual std::vector<TBoardRecord> Boards() = 0;
};

// `where` as it may be shown: a URL's password replaced by "***".
std::string StoreForDisplay(const std::string& where);
bool IsDatabaseUrl(const std::string& where);
