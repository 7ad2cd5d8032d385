// Inserts per second through TAsaSQL.Execute with re-used parameters (one prepare, one
// bind, then only the values change), beside raw libpq prepared inserts on the same
// throwaway server in the same run.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "bench/bench_session.h"
#include "tests/support/PgFixture.h"

namespace {

void Setup() {
  static bool done = false;
  if (done) return;
  qdbtest::server().exec("drop table if exists bench_rows; create table bench_rows (id integer, name varchar(40))");
  done = true;
}

void BM_LibpqPreparedInsert(benchmark::State& state) {
  Setup();
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(conn.get()));
    return;
  }
  PQclear(PQprepare(conn.get(), "ins", "insert into bench_rows values ($1, $2)", 2, nullptr));
  int i = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(++i);
    const char* values[] = {id.c_str(), "a name of some length"};
    PGresult* r = PQexecPrepared(conn.get(), "ins", 2, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
    PQclear(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// The component's Execute of the same insert. By default the session runs an
// auto-committed statement outside any transaction as a transaction of its own on the
// server (one round trip; the automatic commit has nothing to send). With the program
// setting the library's `chained` option ON itself, the library opens a transaction for
// the statement and the automatic commit sends COMMIT (two round trips); inside a
// transaction the program began (`StartTransaction`), the statement joins it and each
// `Commit` sends COMMIT (also two).
enum class Mode { Default, Chained, Transaction };

void ExecuteReused(benchmark::State& state, Mode mode) {
  Setup();
  std::unique_ptr<qdb::TAsaSession> opened = qdbbench::OpenFixtureSession(state);
  if (!opened) return;
  qdb::TAsaSession& session = *opened;
  if (mode == Mode::Chained && !session.SetOption("chained", "ON")) {
    state.SkipWithError(session.LastError().c_str());
    return;
  }
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(&session);
  const std::string text = "insert into bench_rows values (?, ?)";
  std::int32_t i = 0;
  for (auto _ : state) {
    if (mode == Mode::Transaction) session.StartTransaction();
    if (!sql.Execute(text, {host::Variant(++i), host::Variant("a name of some length")})) {
      state.SkipWithError(session.LastError().c_str());
      break;
    }
    if (mode == Mode::Transaction) session.Commit();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AsaSqlExecuteReused(benchmark::State& state) { ExecuteReused(state, Mode::Default); }
void BM_AsaSqlExecuteChained(benchmark::State& state) { ExecuteReused(state, Mode::Chained); }
void BM_AsaSqlExecuteInTransaction(benchmark::State& state) { ExecuteReused(state, Mode::Transaction); }

BENCHMARK(BM_LibpqPreparedInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsaSqlExecuteReused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsaSqlExecuteChained)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsaSqlExecuteInTransaction)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
