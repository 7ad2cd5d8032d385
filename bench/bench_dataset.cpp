// A 25-row grid over a dataset of 1,000,000 rows: open and show the first page, page
// down 1,000 times, jump to the last page, jump to RecNo 500,000, page back; each page
// drawn by reading every value of its 25 rows. Beside it the statement's own Next over
// 25 rows with the same values, and Locate of the last row against a SELECT ... WHERE of
// the same value. On the test fixture's throwaway server, libdblib7.so.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/QdbAsaTypes.h"
#include "dataset/QdbBasDS.h"
#include "host/DB.h"
#include "bench/bench_session.h"
#include "tests/support/PgFixture.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kLines = 25;
const char* const kQuery = "select id, name, amount, made from bench_dataset order by id";

void Setup() {
  static bool done = false;
  if (done) return;
  qdbtest::server().exec(
      "drop table if exists bench_dataset; "
      "create table bench_dataset (id integer primary key, name varchar(40), amount float8, made date); "
      "insert into bench_dataset select g, 'name number ' || g, g * 0.25, date '2000-01-01' + g % 9000 "
      "from generate_series(1, " +
      std::to_string(kRows) + ") g; analyze bench_dataset");
  done = true;
}

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

class TBenchDataset : public qdb::TQuernDataset {
public:
  using qdb::TQuernDataset::TQuernDataset;
  ~TBenchDataset() override { Disconnect(); }
  bool IsSequenced() override { return true; }

protected:
  qdb::TQuernSQL* CreateQuernSQL() override {
    auto* sql = new qdb::TAsaSQL(nullptr);
    sql->SetUniDirectional(false);
    return sql;
  }
  void RecBufToField(const qdb::TQuernFieldDef& Def, const std::uint8_t* RecBuf, void* Buffer) override {
    qdb::AsaRecBufToField(Def, RecBuf, static_cast<std::uint8_t*>(Buffer));
  }
  void FieldToRecBuf(const qdb::TQuernFieldDef& Def, std::uint8_t* RecBuf, const void* Buffer) override {
    qdb::AsaFieldToRecBuf(Def, RecBuf, static_cast<const std::uint8_t*>(Buffer));
  }
};

// The grid: reads every value of the rows it shows, as a control draws them.
class TGrid : public host::TDataLink {
public:
  explicit TGrid(host::TDataSource* Source) {
    SetBufferCount(kLines);
    SetDataSource(Source);
  }
  ~TGrid() override { SetDataSource(nullptr); }
  std::size_t Draw() {
    std::size_t sink = 0;
    const int active = ActiveRecord();
    host::TDataSet* ds = DataSet();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      for (int f = 0; f < ds->FieldCount(); ++f) sink += host::VarType(ds->Fields()[f]->AsVariant());
    }
    SetActiveRecord(active);
    return sink;
  }
};

// Times per page in ms: open (with the first page), page down (mean of 1,000), last
// page, RecNo 500,000, page up (mean of 1,000 from there).
void BM_DatasetGrid(benchmark::State& state) {
  Setup();
  auto session = qdbbench::OpenFixtureSession(state);
  if (!session) return;
  std::size_t sink = 0;
  for (auto _ : state) {
    TBenchDataset ds(nullptr);
    host::TDataSource source(nullptr);
    source.SetDataSet(&ds);
    TGrid grid(&source);
    ds.SetSession(session.get());
    ds.SQL()->SetText(kQuery);
    auto start = std::chrono::steady_clock::now();
    ds.Open();
    sink += grid.Draw();
    const double open = qdbbench::SecondsSince(start);
    start = std::chrono::steady_clock::now();
    for (int page = 0; page < 1000; ++page) {
      ds.MoveBy(kLines);
      sink += grid.Draw();
    }
    const double down = qdbbench::SecondsSince(start) / 1000;
    if (ds.FieldByName("id")->AsInteger() != 1000 * kLines + 1) state.SkipWithError("page down: wrong row");
    start = std::chrono::steady_clock::now();
    ds.Last();
    sink += grid.Draw();
    const double last = qdbbench::SecondsSince(start);
    start = std::chrono::steady_clock::now();
    ds.SetRecNo(kRows / 2);
    sink += grid.Draw();
    const double jump = qdbbench::SecondsSince(start);
    if (ds.FieldByName("id")->AsInteger() != kRows / 2) state.SkipWithError("RecNo: wrong row");
    start = std::chrono::steady_clock::now();
    for (int page = 0; page < 1000; ++page) {
      ds.MoveBy(-kLines);
      sink += grid.Draw();
    }
    const double up = qdbbench::SecondsSince(start) / 1000;
    state.SetIterationTime(open + 1000 * down + last + jump + 1000 * up);
    state.counters["open_ms"] = open * 1e3;
    state.counters["page_down_ms"] = down * 1e3;
    state.counters["last_page_ms"] = last * 1e3;
    state.counters["recno_ms"] = jump * 1e3;
    state.counters["page_up_ms"] = up * 1e3;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["peak_MiB"] = PeakMiB();
}

// The statement's own Next over the rows of 1,000 pages, every value read as a Variant:
// the time per 25 rows.
void BM_StatementNext25(benchmark::State& state) {
  Setup();
  auto session = qdbbench::OpenFixtureSession(state);
  if (!session) return;
  std::size_t sink = 0;
  for (auto _ : state) {
    qdb::TAsaSQL sql(nullptr);
    sql.SetSession(session.get());
    sql.SetUniDirectional(false);
    if (!sql.OpenRead(kQuery, {host::Null()})) {
      state.SkipWithError(session->LastError().c_str());
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int row = 0; row < 1000 * kLines; ++row) {
      for (std::int32_t c = 0; c < sql.GetFieldCount(); ++c) sink += host::VarType(sql.GetFieldValue(host::Variant(c)));
      sql.Next();
    }
    const double page = qdbbench::SecondsSince(start) / 1000;
    state.SetIterationTime(page * 1000);
    state.counters["page_ms"] = page * 1e3;
  }
  benchmark::DoNotOptimize(sink);
}

// Locate of the last row's key (the statement's Find walks the rows on the client)
// against a SELECT ... WHERE of the same key (the server searches).
void BM_LocateLastRow(benchmark::State& state) {
  Setup();
  auto session = qdbbench::OpenFixtureSession(state);
  if (!session) return;
  for (auto _ : state) {
    TBenchDataset ds(nullptr);
    ds.SetSession(session.get());
    ds.SQL()->SetText(kQuery);
    ds.Open();
    auto start = std::chrono::steady_clock::now();
    const bool found = ds.Locate("id", host::Variant(kRows), {});
    const double locate = qdbbench::SecondsSince(start);
    if (!found || ds.FieldByName("id")->AsInteger() != kRows) state.SkipWithError("Locate: wrong row");
    qdb::TAsaSQL sql(nullptr);
    sql.SetSession(session.get());
    start = std::chrono::steady_clock::now();
    const bool selected =
        sql.OpenRead("select id, name, amount, made from bench_dataset where id = ?", {host::Variant(kRows)});
    const double where = qdbbench::SecondsSince(start);
    if (!selected) state.SkipWithError("select: no row");
    state.SetIterationTime(locate);
    state.counters["locate_ms"] = locate * 1e3;
    state.counters["select_where_ms"] = where * 1e3;
  }
  state.counters["peak_MiB"] = PeakMiB();
}

BENCHMARK(BM_DatasetGrid)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_StatementNext25)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LocateLastRow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
