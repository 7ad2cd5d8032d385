// Connect and disconnect through db_string_connect beside PQconnectdb to the
// same throwaway server in the same run: each connect should cost one server
// connection.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <string>

#include "client/include/qdb_esql.h"
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

namespace {

void BM_LibpqConnect(benchmark::State &state) {
  const std::string conninfo = qdbtest::server().conninfo();
  for (auto _ : state) {
    PGconn *conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK)
      state.SkipWithError(PQerrorMessage(conn));
    // PQconnectdb returns an object even when the connection fails, and SkipWithError does not
    // leave the loop body, so this frees it on both paths. The error text belongs to that object
    // and has to be read first.
    PQfinish(conn);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibpqConnect)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_LibraryConnect(benchmark::State &state) {
  const auto &s = qdbtest::server();
  // Built once before the timed loop, so that string work does not count as connect time.
  const std::string params = "host=" + s.host() + ":" +
                             std::to_string(s.port()) + ";uid=" + s.user() +
                             ";pwd=" + s.password() + ";dbn=postgres";
  const qdbtest::ClientLibrary &lib = qdbtest::clientLibrary(7);
  qdbtest::ScopedSqlca ca(lib);
  for (auto _ : state) {
    // Zero means the connect failed; the reason is then read through the same ca.
    if (!lib.db_string_connect(ca.get(), params.c_str()))
      state.SkipWithError(ca.text().c_str());
    lib.db_string_disconnect(ca.get(), nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}
// The same fixed 200 iterations as BM_LibpqConnect, so both means rest on equally many connects.
BENCHMARK(BM_LibraryConnect)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
