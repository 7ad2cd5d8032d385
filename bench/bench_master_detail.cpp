// Master-detail and stored procedures through the driver's datasets, each beside a
// hand-written libpq loop doing the same queries, on the test fixture's throwaway
// server over TCP (libdblib7.so):
// - 1,000 orders scrolled one by one through a data link, each move re-opening the
//   detail of its ~10 lines and reading every value of them; libpq: the orders in
//   one query, then the prepared lines query per order. Argument 0: under the session's
//   AutoCommit (libpq: implicit transactions), 1: the whole scroll in one transaction.
// - ExecProc of a small function 10,000 times with its result read back; libpq: a
//   prepared SELECT f($1, $2) per call. Argument 0: each call committed on its own (the
//   session's AutoCommit; libpq's implicit transaction), 1: all calls in one transaction.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "asa/QdbAsaSession.h"
#include "asa/components/QdbAsaDS.h"
#include "host/DB.h"
#include "bench/bench_session.h"
#include "tests/support/PgFixture.h"

namespace {

constexpr int kOrders = 1000;
constexpr int kLinesPerOrder = 10;
constexpr int kCalls = 10000;
const char* const kOrderQuery = "select id, customer from bench_md_orders order by id";
const char* const kLineQuery =
    "select line_no, product, qty, price from bench_md_lines where order_id = :id order by line_no";
const char* const kLineQueryPq =
    "select line_no, product, qty, price from bench_md_lines where order_id = $1 order by line_no";

void Setup() {
  static bool done = false;
  if (done) return;
  qdbtest::server().exec(
      "drop table if exists bench_md_lines; drop table if exists bench_md_orders; "
      "create table bench_md_orders (id integer primary key, customer varchar(40)); "
      "create table bench_md_lines (order_id integer references bench_md_orders, line_no integer, "
      "product varchar(40), qty integer, price float8, primary key (order_id, line_no)); "
      "insert into bench_md_orders select g, 'customer ' || g from generate_series(1, " +
      std::to_string(kOrders) +
      ") g; "
      "insert into bench_md_lines select o, l, 'product ' || (o * 7 + l) % 500, l, l * 1.5 "
      "from generate_series(1, " +
      std::to_string(kOrders) + ") o, generate_series(1, " + std::to_string(kLinesPerOrder) +
      ") l; analyze bench_md_orders; analyze bench_md_lines; "
      "create or replace function bench_md_add(a integer, b integer) returns integer language sql "
      "immutable as $$ select a + b $$");
  done = true;
}

using PqConnection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

PqConnection Connect(benchmark::State& state) {
  PqConnection conn(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(conn.get()));
  return conn;
}

bool Prepare(benchmark::State& state, PGconn* c, const char* name, const char* text) {
  PGresult* r = PQprepare(c, name, text, 0, nullptr);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) state.SkipWithError(PQerrorMessage(c));
  PQclear(r);
  return ok;
}

// Every value of the detail's current rows, read as a control would read them.
std::size_t ReadDetail(host::TDataSet& lines) {
  std::size_t sink = 0;
  for (lines.First(); !lines.Eof(); lines.Next())
    for (int f = 0; f < lines.FieldCount(); ++f) sink += host::VarType(lines.Fields()[f]->AsVariant());
  return sink;
}

// Time per master move in microseconds: the move, the detail's re-open and the read of
// its rows.
void BM_MasterDetailDataset(benchmark::State& state) {
  Setup();
  auto session = qdbbench::OpenFixtureSession(state);
  if (!session) return;
  std::size_t sink = 0;
  for (auto _ : state) {
    qdb::TAsaDataset orders(nullptr), lines(nullptr);
    host::TDataSource orderSource(nullptr);
    orderSource.SetDataSet(&orders);
    orders.SetSession(session.get());
    orders.SetReadOnly(true);
    orders.SQL()->SetText(kOrderQuery);
    lines.SetSession(session.get());
    lines.SetReadOnly(true);
    lines.SQL()->SetText(kLineQuery);
    lines.SetDataSource(&orderSource);
    if (state.range(0) == 1) session->StartTransaction();
    orders.Open();
    lines.Open();
    int moves = 0, rows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (; !orders.Eof(); orders.Next(), ++moves) {
      sink += ReadDetail(lines);
      rows += lines.RecordCount();
    }
    const double elapsed = qdbbench::SecondsSince(start);
    lines.Close();
    orders.Close();
    if (state.range(0) == 1) session->Commit();
    if (moves != kOrders || rows != kOrders * kLinesPerOrder) state.SkipWithError("wrong rows");
    state.SetIterationTime(elapsed);
    state.counters["move_us"] = elapsed / kOrders * 1e6;
  }
  benchmark::DoNotOptimize(sink);
}

// The same with libpq: the orders at once, the prepared lines query for each.
void BM_MasterDetailLibpq(benchmark::State& state) {
  Setup();
  PqConnection conn = Connect(state);
  PGconn* c = conn.get();
  if (PQstatus(c) != CONNECTION_OK || !Prepare(state, c, "lines", kLineQueryPq)) return;
  std::size_t sink = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) PQclear(PQexec(c, "BEGIN"));
    const auto start = std::chrono::steady_clock::now();
    PGresult* orders = PQexec(c, kOrderQuery);
    int rows = 0;
    for (int o = 0; o < PQntuples(orders); ++o) {
      const char* id = PQgetvalue(orders, o, 0);
      sink += std::strlen(PQgetvalue(orders, o, 1));
      PGresult* lines = PQexecPrepared(c, "lines", 1, &id, nullptr, nullptr, 0);
      for (int l = 0; l < PQntuples(lines); ++l) {
        sink += static_cast<std::size_t>(std::atoi(PQgetvalue(lines, l, 0)));
        sink += std::strlen(PQgetvalue(lines, l, 1));
        sink += static_cast<std::size_t>(std::atoi(PQgetvalue(lines, l, 2)));
        sink += static_cast<std::size_t>(std::strtod(PQgetvalue(lines, l, 3), nullptr));
      }
      rows += PQntuples(lines);
      PQclear(lines);
    }
    const int moves = PQntuples(orders);
    PQclear(orders);
    const double elapsed = qdbbench::SecondsSince(start);
    if (state.range(0) == 1) PQclear(PQexec(c, "COMMIT"));
    if (moves != kOrders || rows != kOrders * kLinesPerOrder) state.SkipWithError("wrong rows");
    state.SetIterationTime(elapsed);
    state.counters["move_us"] = elapsed / kOrders * 1e6;
  }
  benchmark::DoNotOptimize(sink);
}

// Calls per second of ExecProc on a prepared stored procedure, the result read back.
void BM_ExecProcDataset(benchmark::State& state) {
  Setup();
  auto session = qdbbench::OpenFixtureSession(state);
  if (!session) return;
  std::int64_t sum = 0;
  for (auto _ : state) {
    qdb::TAsaStoredProc proc(nullptr);
    proc.SetSession(session.get());
    proc.SetProcName("bench_md_add");
    proc.Prepare();
    proc.ParamByName("b")->SetAsInteger(1);
    const auto start = std::chrono::steady_clock::now();
    if (state.range(0) == 1) session->StartTransaction();
    for (int i = 0; i < kCalls; ++i) {
      proc.ParamByName("a")->SetAsInteger(i);
      proc.ExecProc();
      sum += proc.ParamByName("bench_md_add")->GetAsInteger();
    }
    if (state.range(0) == 1) session->Commit();
    const double elapsed = qdbbench::SecondsSince(start);
    proc.UnPrepare();
    state.SetIterationTime(elapsed);
    state.counters["calls_per_s"] = kCalls / elapsed;
  }
  if (sum != static_cast<std::int64_t>(state.iterations()) * kCalls * (kCalls + 1) / 2)
    state.SkipWithError("wrong results");
}

// The same with libpq's prepared SELECT f($1, $2).
void BM_ExecProcLibpq(benchmark::State& state) {
  Setup();
  PqConnection conn = Connect(state);
  PGconn* c = conn.get();
  if (PQstatus(c) != CONNECTION_OK || !Prepare(state, c, "add", "select bench_md_add($1, $2)")) return;
  std::int64_t sum = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (state.range(0) == 1) PQclear(PQexec(c, "BEGIN"));
    for (int i = 0; i < kCalls; ++i) {
      const std::string a = std::to_string(i);
      const char* values[2] = {a.c_str(), "1"};
      PGresult* r = PQexecPrepared(c, "add", 2, values, nullptr, nullptr, 0);
      sum += std::atoi(PQgetvalue(r, 0, 0));
      PQclear(r);
    }
    if (state.range(0) == 1) PQclear(PQexec(c, "COMMIT"));
    const double elapsed = qdbbench::SecondsSince(start);
    state.SetIterationTime(elapsed);
    state.counters["calls_per_s"] = kCalls / elapsed;
  }
  if (sum != static_cast<std::int64_t>(state.iterations()) * kCalls * (kCalls + 1) / 2)
    state.SkipWithError("wrong results");
}

BENCHMARK(BM_MasterDetailDataset)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MasterDetailLibpq)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ExecProcDataset)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ExecProcLibpq)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
