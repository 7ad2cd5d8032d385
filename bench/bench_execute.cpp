// Inserts per second through TAsaSQL.Execute with re-used parameters (one prepare, one
// bind, then only the values change), beside raw libpq prepared inserts on the same
// throwaway server in the same run.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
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

// The component's Execute of the same insert, with the session's chained option as
// `chained` says: ON, the library opens a transaction for the statement and the
// auto-commit sends COMMIT (two round trips); OFF, the statement is its own
// transaction on the server and the auto-commit has nothing to send (one).
void ExecuteReused(benchmark::State& state, bool chained) {
  Setup();
  const qdbtest::PgServer& pg = qdbtest::server();
  qdb::TAsaSession session(nullptr);
  session.SetLibraryPath(QDB_BENCH_CLIENT_DIR);
  session.SetClientParams("links=tcpip(host=" + pg.host() + ";port=" + std::to_string(pg.port()) + ")");
  session.SetLoginDatabase("postgres");
  session.SetLoginUser(pg.user());
  session.SetLoginPassword(pg.password());
  try {
    session.Open();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (!chained && !session.SetOption("chained", "OFF")) {
    state.SkipWithError(session.LastError().c_str());
    return;
  }
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(&session);
  const std::string text = "insert into bench_rows values (?, ?)";
  std::int32_t i = 0;
  for (auto _ : state) {
    if (!sql.Execute(text, {host::Variant(++i), host::Variant("a name of some length")})) {
      state.SkipWithError(session.LastError().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AsaSqlExecuteReused(benchmark::State& state) { ExecuteReused(state, true); }
void BM_AsaSqlExecuteUnchained(benchmark::State& state) { ExecuteReused(state, false); }

BENCHMARK(BM_LibpqPreparedInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsaSqlExecuteReused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsaSqlExecuteUnchained)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
