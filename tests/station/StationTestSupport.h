// The station tests' stores: an SQLite file in a temporary folder, and a database of its own on
// the PostgreSQL server that scripts/with-postgres.sh starts (KOLIBRA_TEST_PG_URL).
#pragma once

#include <libpq-fe.h>

#include <cstdlib>
#include <random>
#include <string>

// The server's URL, empty when the test script started none.
inline std::string PostgresUrl() {
    const char* url = std::getenv("KOLIBRA_TEST_PG_URL");
    return url ? url : "";
}

// A new, empty database on that server for one test (tests run in parallel); its URL, or
// empty with `why` set.
inline std::string NewPostgresDatabase(std::string& why) {
    const std::string url = PostgresUrl();
    if (url.empty()) {
        why = "no PostgreSQL server (KOLIBRA_TEST_PG_URL; scripts/with-postgres.sh starts one)";
        return {};
    }
    static std::mt19937_64 rng{std::random_device{}()};
    const std::string name = "kolibra_" + std::to_string(rng() % 1000000000000ull);
    PGconn* c = PQconnectdb(url.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        why = PQerrorMessage(c);
        PQfinish(c);
        return {};
    }
    // The name is made here of letters and digits only.
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) why = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    if (!ok) return {};
    const size_t slash = url.rfind('/');
    return url.substr(0, slash + 1) + name;
}
