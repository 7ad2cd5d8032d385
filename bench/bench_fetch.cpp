// Rows per second through dbpp_fetch_array (blocks of 25 and 1000) beside raw libpq
// (one whole-result PQexec; a server cursor read with FETCH 25 and 1000; a binary cursor
// read with two FETCHes in flight), peak memory of a full read, and the time to position
// on a random row with dbpp_fetch (the first jump apart from the later ones), all on one
// table of 1,000,000 rows (int, text, double, date, timestamp, bytea) in the test support's
// throwaway server.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/libpq_readers.h"
#include "client/include/qdb_esql.h"
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

namespace {

constexpr int kRows = 1000000;

void Setup()
{
    static bool done = false;
    if (done)
        return;
    qdbtest::server().exec(
        "drop table if exists fetch_rows; create table fetch_rows (id int primary key, name text, amount float8, "
        "day date, stamp timestamp, raw bytea); insert into fetch_rows select g, 'name ' || g, g * 0.5, "
        "date '2000-01-01' + (g % 9000), timestamp '2000-01-01' + g * interval '1 second', "
        "decode(lpad(to_hex(g), 8, '0'), 'hex') from generate_series(1, " + std::to_string(kRows) + ") g; analyze fetch_rows");
    done = true;
}

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

PgConn connect()
{
    PgConn c(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
    return c;
}

std::string selectSql(int64_t rows)
{
    return "select id, name, amount, day, stamp, raw from fetch_rows where id <= " + std::to_string(rows) + " order by id";
}

// Reads the length of every value of a result, as a client reading it would; returns
// its row count.
int TouchValues(const PGresult *r)
{
    const int n = PQntuples(r);
    std::size_t bytes = 0;
    for (int i = 0; i < n; ++i)
        for (int f = 0; f < PQnfields(r); ++f)
            bytes += static_cast<std::size_t>(PQgetlength(r, i, f));
    benchmark::DoNotOptimize(bytes);
    return n;
}

// Opens a transaction and the cursor bc over the first `rows` rows.
void DeclareCursor(PGconn *c, int64_t rows)
{
    PQclear(PQexec(c, "BEGIN"));
    PQclear(PQexec(c, ("DECLARE bc NO SCROLL CURSOR FOR " + selectSql(rows)).c_str()));
}

// Whole result in one PQexec (text); touches every value like a client would.
void BM_LibpqWholeResult(benchmark::State &state)
{
    Setup();
    PgConn c = connect();
    int64_t rows = 0;
    for (auto _ : state) {
        PGresult *r = PQexec(c.get(), selectSql(state.range(0)).c_str());
        const int n = TouchValues(r);
        rows += n;
        PQclear(r);
    }
    state.SetItemsProcessed(rows);
}

// A server cursor read with FETCH FORWARD n (text), one request at a time.
void BM_LibpqCursorFetch(benchmark::State &state)
{
    Setup();
    PgConn c = connect();
    const std::string fetch = "FETCH FORWARD " + std::to_string(state.range(1)) + " FROM bc";
    int64_t rows = 0;
    for (auto _ : state) {
        DeclareCursor(c.get(), state.range(0));
        for (;;) {
            PGresult *r = PQexec(c.get(), fetch.c_str());
            const int n = TouchValues(r);
            PQclear(r);
            rows += n;
            if (n == 0)
                break;
        }
        PQclear(PQexec(c.get(), "COMMIT"));
    }
    state.SetItemsProcessed(rows);
}

// A server cursor read in the binary format with FETCH FORWARD n, two requests always in
// flight (libpq's pipeline mode): the fastest cursor read libpq offers.
void BM_LibpqPipelinedBinaryFetch(benchmark::State &state)
{
    Setup();
    PgConn c = connect();
    int64_t rows = 0;
    for (auto _ : state)
        rows += qdbbench::ReadPipelinedBinaryCursor(c.get(), selectSql(state.range(0)), static_cast<int>(state.range(1)),
                                                    [](const PGresult *r) { TouchValues(r); });
    state.SetItemsProcessed(rows);
}

struct Client {
    const qdbtest::ClientLibrary &lib = qdbtest::clientLibrary(7);
    SQLCA ca{};
    bool ok = false;
    // `extra`: more connection parameters (";cs=utf-8").
    explicit Client(const std::string &extra = "")
    {
        lib.db_init(&ca);
        const auto &s = qdbtest::server();
        const std::string parms = "uid=" + s.user() + ";pwd=" + s.password() + ";dbn=postgres;links=tcpip(host=" +
                                  s.host() + ";port=" + std::to_string(s.port()) + ")" + extra;
        ok = lib.db_string_connect(&ca, parms.c_str()) != 0;
    }
    ~Client()
    {
        lib.db_string_disconnect(&ca, "");
        lib.db_fini(&ca);
    }
};

// The output descriptor of the components: `block` groups of six variables.
struct Block {
    std::vector<SQLVAR> vars;
    std::vector<char> data;
    std::vector<int16_t> ind;
    SQLDA *da;
    Block(const qdbtest::ClientLibrary &lib, int block)
    {
        da = lib.alloc_sqlda_noind(static_cast<uint32_t>(block * 6));
        da->sqld = da->sqln;
        const int sizes[6] = {4, 41, 8, 14, 14, 32};
        const int types[6] = {DT_INT, DT_STRING, DT_DOUBLE, DT_TIMESTAMP_STRUCT, DT_TIMESTAMP_STRUCT, DT_BINARY};
        int record = 0;
        for (int s : sizes)
            record += s;
        data.resize(static_cast<std::size_t>(record * block));
        ind.resize(static_cast<std::size_t>(6 * block));
        for (int r = 0; r < block; ++r) {
            int offset = r * record;
            for (int c = 0; c < 6; ++c) {
                SQLVAR &v = da->sqlvar[r * 6 + c];
                v.sqltype = static_cast<int16_t>(types[c] | QDB_NULLS_ALLOWED);
                v.sqllen = static_cast<int16_t>(sizes[c]);
                v.sqldata = &data[static_cast<std::size_t>(offset)];
                v.sqlind = &ind[static_cast<std::size_t>(r * 6 + c)];
                offset += sizes[c];
            }
        }
    }
};

void openCursor(Client &c, const std::string &sql, a_sql_statement_number &n, uint32_t options = 2)
{
    n = 0;
    c.lib.dbpp_prepare(&c.ca, nullptr, "QDB", &n, sql.c_str(), nullptr, 0u);
    c.lib.dbpp_declare(&c.ca, "QDB-1", nullptr, "QDB", &n, options);
    c.lib.dbpp_open(&c.ca, "QDB-1", nullptr, "QDB", &n, nullptr, int16_t{0}, int16_t{0}, options);
}

// Server space the cursors of all sessions use beyond the table: temporary tables and
// temporary files (a held result, a sort), in MB.
double serverTempMB()
{
    PgConn c = connect();
    PGresult *r = PQexec(c.get(), "select (select coalesce(sum(pg_total_relation_size(oid)), 0) from pg_class "
                                  "where relpersistence = 't' and relkind = 'r') + (select coalesce(sum(size), 0) "
                                  "from pg_ls_tmpdir())");
    const double mb = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atof(PQgetvalue(r, 0, 0)) / 1048576.0 : -1;
    PQclear(r);
    return mb;
}

double tableMB()
{
    PgConn c = connect();
    PGresult *r = PQexec(c.get(), "select pg_table_size('fetch_rows')");
    const double mb = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atof(PQgetvalue(r, 0, 0)) / 1048576.0 : -1;
    PQclear(r);
    return mb;
}

// CPU time (user and system) the server process of the session named `application` has
// used so far, in ms; -1 when it cannot be read (a server on another host).
double serverCpuMs(const std::string &application)
{
    PgConn c = connect();
    const char *values[] = {application.c_str()};
    PGresult *r = PQexecParams(c.get(), "select pid from pg_stat_activity where application_name = $1", 1, nullptr,
                               values, nullptr, nullptr, 0);
    double ms = -1;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
        std::ifstream file("/proc/" + std::string(PQgetvalue(r, 0, 0)) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The fields after the command name (which may hold spaces): utime and stime are
        // the 12th and 13th of them.
        const auto name = stat.rfind(')');
        std::istringstream fields(name == std::string::npos ? std::string() : stat.substr(name + 1));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i)
            if (i >= 12)
                ticks += std::atof(field.c_str());
        if (fields)
            ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    PQclear(r);
    return ms;
}

void closeCursor(Client &c, a_sql_statement_number &n)
{
    c.lib.dbpp_close(&c.ca, "QDB-1");
    c.lib.dbpp_commit(&c.ca, 0u);
    c.lib.dbpp_dropstmt(&c.ca, nullptr, "QDB", &n);
}

// dbpp_fetch_array in blocks of range(1) rows over range(0) rows, as the components read;
// with range(2) 1 the connection asks for cs=utf-8 instead of the default Windows-1252,
// so that the character set's cost shows beside the same read. server_cpu_ms is the CPU
// time of the session's server process per read (where the server's conversion shows).
void BM_FetchArray(benchmark::State &state)
{
    Setup();
    const std::string application = "qdb_bench_fetch_array";
    Client c(std::string(state.range(2) == 1 ? ";cs=utf-8" : "") + ";con=" + application);
    if (!c.ok) {
        state.SkipWithError("connect failed");
        return;
    }
    const int block = static_cast<int>(state.range(1));
    Block out(c.lib, block);
    int64_t rows = 0;
    const double serverCpuBefore = serverCpuMs(application);
    for (auto _ : state) {
        a_sql_statement_number n;
        openCursor(c, selectSql(state.range(0)), n);
        c.lib.dbpp_fetch_array(&c.ca, "QDB-1", uint16_t{1}, 1, out.da, int16_t{0}, uint16_t{0}, static_cast<uint16_t>(block));
        while (c.ca.sqlcode == 0) {
            rows += c.ca.sqlerrd[2];
            c.lib.dbpp_fetch_array(&c.ca, "QDB-1", uint16_t{2}, 1, out.da, int16_t{0}, uint16_t{0},
                                   static_cast<uint16_t>(block));
        }
        if (c.ca.sqlcode != 100)
            state.SkipWithError("fetch failed");
        closeCursor(c, n);
    }
    state.SetItemsProcessed(rows);
    const double serverCpuAfter = serverCpuMs(application);
    if (serverCpuBefore >= 0 && serverCpuAfter >= 0)
        state.counters["server_cpu_ms"] = (serverCpuAfter - serverCpuBefore) / static_cast<double>(state.iterations());
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    c.lib.free_sqlda_noind(out.da);
}

// Positioning on a random row without values, then reading it (dbpp_fetch twice), with
// the cursor options range(0): 2 (read-only, insensitive: far jumps walk the held result
// while a position index grows behind them) or 2 + 128 (a keyset cursor: the keys are read
// at open). The open is timed as open_ms, the first jump (to the middle of the result)
// alone as first_jump_ms; every iteration is one later random jump, timed by itself: the reported
// time is their mean, median_ms, p99_ms and max_ms their median, 99th percentile and
// maximum. temp_MB is the server's temporary space after the first jump (result_MB the
// table's size, for scale).
void BM_PositionRandomRow(benchmark::State &state)
{
    Setup();
    Client c;
    if (!c.ok) {
        state.SkipWithError("connect failed");
        return;
    }
    Block out(c.lib, 1);
    a_sql_statement_number n;
    const auto opening = std::chrono::steady_clock::now();
    openCursor(c, selectSql(kRows), n, static_cast<uint32_t>(state.range(0)));
    c.lib.dbpp_commit(&c.ca, 0u); // the cursor is held past the commit, as the components keep it
    const double open = std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
    auto jump = [&](int32_t target) {
        const auto start = std::chrono::steady_clock::now();
        c.lib.dbpp_fetch(&c.ca, "QDB-1", uint16_t{1}, target, static_cast<SQLDA *>(nullptr), int16_t{0}, uint16_t{0});
        c.lib.dbpp_fetch(&c.ca, "QDB-1", uint16_t{2}, 0, out.da, int16_t{0}, uint16_t{0});
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double first = jump(kRows / 2);
    if (c.ca.sqlcode != 0)
        state.SkipWithError("first jump failed"); // the loop below then runs no iteration
    const double temp = serverTempMB();
    std::vector<double> later;
    later.reserve(static_cast<std::size_t>(state.max_iterations));
    std::mt19937 random(42);
    std::uniform_int_distribution<int32_t> row(1, kRows);
    for (auto _ : state) {
        const double seconds = jump(row(random));
        if (c.ca.sqlcode != 0) {
            state.SkipWithError("position failed");
            break;
        }
        later.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    closeCursor(c, n);
    c.lib.free_sqlda_noind(out.da);
    if (later.empty())
        return;
    state.counters["open_ms"] = open * 1e3;
    state.counters["first_jump_ms"] = first * 1e3;
    state.counters["temp_MB"] = temp;
    state.counters["result_MB"] = tableMB();
    std::sort(later.begin(), later.end());
    state.counters["median_ms"] = later[later.size() / 2] * 1e3;
    state.counters["p99_ms"] = later[later.size() * 99 / 100] * 1e3;
    state.counters["max_ms"] = later.back() * 1e3;
}

} // namespace

BENCHMARK(BM_LibpqWholeResult)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LibpqCursorFetch)->Args({kRows, 25})->Args({kRows, 1000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LibpqPipelinedBinaryFetch)->Args({kRows, 1000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FetchArray)->Args({100000, 25, 0})->Args({kRows, 25, 0})->Args({kRows, 1000, 0})->Args({kRows, 1000, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PositionRandomRow)->Arg(2)->Arg(2 + 128)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

BENCHMARK_MAIN();
