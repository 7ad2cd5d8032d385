// Rows per second through TAsaSQL::Next reading every column with GetFieldValue, over a
// table of 1,000,000 rows, with MaxFetchCount 25 (the default) and 1000, beside raw
// libpq's whole-result PQexec and a libpq server cursor, on the test fixture's
// throwaway server in the same run; and random MoveTo (then Curr) on that table, the
// first apart from the later ones.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "tests/support/PgFixture.h"

namespace {

constexpr int kRows = 1000000;
const char* const kQuery = "select id, name, amount, made from bench_million order by id";

void Setup() {
  static bool done = false;
  if (done) return;
  qdbtest::server().exec(
      "drop table if exists bench_million; "
      "create table bench_million (id integer primary key, name varchar(40), amount float8, made date); "
      "insert into bench_million select g, 'name number ' || g, g * 0.25, date '2000-01-01' + g % 9000 "
      "from generate_series(1, " +
      std::to_string(kRows) + ") g; analyze bench_million");
  done = true;
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Connection Connect(benchmark::State& state) {
  Connection conn(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(conn.get()));
  return conn;
}

// Peak resident memory of the process, in MiB.
double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Touches every value so that no reader can skip the conversion.
std::size_t Touch(PGresult* r, int row) {
  std::size_t n = 0;
  for (int c = 0; c < PQnfields(r); ++c) n += static_cast<std::size_t>(PQgetlength(r, row, c)) + PQgetvalue(r, row, c)[0];
  return n;
}

void BM_LibpqWholeResult(benchmark::State& state) {
  Setup();
  Connection conn = Connect(state);
  std::size_t sink = 0;
  for (auto _ : state) {
    PGresult* r = PQexec(conn.get(), kQuery);
    for (int i = 0; i < PQntuples(r); ++i) sink += Touch(r, i);
    PQclear(r);
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["peak_MiB"] = PeakMiB();
}

void BM_LibpqServerCursor(benchmark::State& state) {
  Setup();
  Connection conn = Connect(state);
  std::size_t sink = 0;
  for (auto _ : state) {
    PQclear(PQexec(conn.get(), "begin"));
    PQclear(PQexec(conn.get(), (std::string("declare c no scroll cursor for ") + kQuery).c_str()));
    for (;;) {
      PGresult* r = PQexec(conn.get(), "fetch 1000 from c");
      const int n = PQntuples(r);
      for (int i = 0; i < n; ++i) sink += Touch(r, i);
      PQclear(r);
      if (n == 0) break;
    }
    PQclear(PQexec(conn.get(), "close c; commit"));
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["peak_MiB"] = PeakMiB();
}

std::unique_ptr<qdb::TAsaSession> OpenSession(benchmark::State& state) {
  const qdbtest::PgServer& pg = qdbtest::server();
  auto session = std::make_unique<qdb::TAsaSession>(nullptr);
  session->SetLibraryPath(QDB_BENCH_CLIENT_DIR);
  session->SetClientParams("links=tcpip(host=" + pg.host() + ";port=" + std::to_string(pg.port()) + ")");
  session->SetLoginDatabase("postgres");
  session->SetLoginUser(pg.user());
  session->SetLoginPassword(pg.password());
  try {
    session->Open();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
  return session;
}

// Arguments: MaxFetchCount, and whether the session asks for exact row counts at open
// (WantRowCounts, the default: the server walks the whole result once to count it).
void BM_AsaSqlNext(benchmark::State& state) {
  Setup();
  auto session = OpenSession(state);
  if (!session) return;
  session->SetWantRowCounts(state.range(1) != 0);
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(session.get());
  sql.SetMaxFetchCount(static_cast<std::int32_t>(state.range(0)));
  std::size_t sink = 0;
  for (auto _ : state) {
    if (!sql.OpenRead(kQuery, {host::Null()})) {
      state.SkipWithError(session->LastError().c_str());
      break;
    }
    const std::int32_t columns = sql.GetFieldCount();
    do {
      // Every value as the typed Variant an application gets; the libpq readers above
      // touch their text values, so no side converts to another form.
      for (std::int32_t c = 0; c < columns; ++c) sink += host::VarType(sql.GetFieldValue(host::Variant(c)));
    } while (sql.Next());
    sql.Close();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["peak_MiB"] = PeakMiB();
}

// One random MoveTo and the Curr that reads the row it went to, per iteration, each timed
// by itself (the reported time is their mean, median_ms and max_ms their median and
// maximum). The first MoveTo, to the middle of the result, builds the client library's
// numbered copy of the rows (once per cursor) and is timed alone as first_jump_ms.
void BM_AsaSqlRandomMoveTo(benchmark::State& state) {
  Setup();
  auto session = OpenSession(state);
  if (!session) return;
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(session.get());
  sql.SetUniDirectional(false);
  if (!sql.OpenRead(kQuery, {host::Null()})) {
    state.SkipWithError(session->LastError().c_str());
    return;
  }
  // Seconds taken, or a negative value when the row read is not the one asked for.
  auto move = [&](std::int32_t target) {
    const auto start = std::chrono::steady_clock::now();
    if (!sql.MoveTo(target) || !sql.Curr() || sql.GetFieldValue(host::Variant(0)).AsInteger() != target + 1)
      return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double first = move(kRows / 2);
  if (first < 0) state.SkipWithError("the first MoveTo read the wrong row");  // no iteration runs then
  std::vector<double> later;
  later.reserve(static_cast<std::size_t>(state.max_iterations));
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> row(0, kRows - 1);
  for (auto _ : state) {
    const double seconds = move(row(random));
    if (seconds < 0) {
      state.SkipWithError("MoveTo read the wrong row");
      break;
    }
    later.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  if (later.empty()) return;
  state.counters["first_jump_ms"] = first * 1e3;
  const auto middle = later.begin() + static_cast<std::ptrdiff_t>(later.size() / 2);
  std::nth_element(later.begin(), middle, later.end());
  state.counters["median_ms"] = *middle * 1e3;
  state.counters["max_ms"] = *std::max_element(later.begin(), later.end()) * 1e3;
  state.counters["peak_MiB"] = PeakMiB();
}

BENCHMARK(BM_LibpqWholeResult)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LibpqServerCursor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AsaSqlNext)
    ->ArgNames({"block", "row_counts"})
    ->Args({25, 1})
    ->Args({1000, 1})
    ->Args({25, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AsaSqlRandomMoveTo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
