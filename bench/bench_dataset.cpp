// A 25-row grid over a dataset of 1,000,000 rows: open and show the first page, page
// down 1,000 times, jump to the last page, jump to RecNo 500,000, page back; each page
// drawn by reading every value of its 25 rows. Beside it the statement's own Next over
// 25 rows with the same values, and Locate of the last row against a SELECT ... WHERE of
// the same value. BM_WalkRound walks a TAsaDataset of 1,000,000 rows (int, text, float8,
// date, timestamp, bytea) with Next, every value read as a Variant, beside TAsaSQL.Next
// and libpq's fastest cursor read over the same rows in the same round. On the test
// fixture's throwaway server, libdblib7.so.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/QdbAsaTypes.h"
#include "asa/components/QdbAsaDS.h"
#include "dataset/QdbBasDS.h"
#include "host/DB.h"
#include "bench/bench_session.h"
#include "bench/libpq_readers.h"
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

// ---- walking a whole result --------------------------------------------------------

const char* const kWalkQuery = "select id, name, amount, d, ts, payload from bench_dataset_walk order by id";

void SetupWalk() {
  static bool done = false;
  if (done) return;
  qdbtest::server().exec(
      "drop table if exists bench_dataset_walk; "
      "create table bench_dataset_walk (id int primary key, name text, amount float8, d date, ts timestamp, "
      "payload bytea); "
      "insert into bench_dataset_walk select g, 'customer name ' || lpad(g::text, 10, '0'), g * 0.25, "
      "date '2000-01-01' + g % 9000, timestamp '2000-01-01' + g * interval '1 second', "
      "decode(md5(g::text) || md5((g + 1)::text) || left(md5((g + 2)::text), 16), 'hex') "
      "from generate_series(1, " +
      std::to_string(kRows) + ") g; analyze bench_dataset_walk");
  done = true;
}

// TAsaDataset (read-only, its defaults) from First to Eof, every field read as a Variant.
std::int64_t WalkDataset(qdb::TAsaSession* Session, benchmark::State& State) {
  qdb::TAsaDataset ds(nullptr);
  ds.SetSession(Session);
  ds.SetReadOnly(true);
  ds.SQL()->SetText(kWalkQuery);
  std::int64_t rows = 0;
  std::size_t sink = 0;
  try {
    ds.Open();
    std::vector<host::TField*> fields;
    for (int f = 0; f < ds.FieldCount(); ++f) fields.push_back(ds.Fields()[f]);
    while (!ds.Eof()) {
      for (host::TField* field : fields) sink += host::VarType(field->AsVariant());
      ++rows;
      ds.Next();
    }
    ds.Close();
  } catch (const std::exception& e) {
    State.SkipWithError(e.what());
  }
  benchmark::DoNotOptimize(sink);
  return rows;
}

// TAsaSQL (its defaults) from the first row to the last, every value read as a Variant.
std::int64_t WalkStatement(qdb::TAsaSession* Session, benchmark::State& State) {
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(Session);
  if (!sql.OpenRead(kWalkQuery, {host::Null()})) {
    State.SkipWithError(sql.GetLastError().c_str());
    return 0;
  }
  const std::int32_t columns = sql.GetFieldCount();
  std::int64_t rows = 0;
  std::size_t sink = 0;
  if (sql.BufferRowCount() > 0) {
    do {
      for (std::int32_t c = 0; c < columns; ++c) sink += host::VarType(sql.GetFieldValue(host::Variant(c)));
      ++rows;
    } while (sql.Next());
  }
  sql.Close();
  benchmark::DoNotOptimize(sink);
  return rows;
}

// One round: libpq's binary cursor (FETCH 1000, two requests in flight, every value
// decoded), TAsaSQL.Next and the dataset's Next, in an order that turns with every round,
// each timed alone; the ratios (1: as fast as the reference) come from the same round.
void BM_WalkRound(benchmark::State& state) {
  SetupWalk();
  auto session = qdbbench::OpenFixtureSession(state);
  if (!session) return;
  using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
  Connection c(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
  static int round = 0;
  for (auto _ : state) {
    double libpq = 0, next = 0, dataset = 0;
    std::int64_t libpqRows = 0, nextRows = 0, datasetRows = 0;
    for (int k = 0; k < 3; ++k) {
      const auto start = std::chrono::steady_clock::now();
      switch ((round + k) % 3) {
        case 0: {
          std::size_t sink = 0;
          libpqRows = qdbbench::ReadPipelinedBinaryCursor(
              c.get(), kWalkQuery, 1000, [&](const PGresult* r) { sink += qdbbench::DecodeBinaryWindow(r); });
          benchmark::DoNotOptimize(sink);
          libpq = qdbbench::SecondsSince(start);
          break;
        }
        case 1:
          nextRows = WalkStatement(session.get(), state);
          next = qdbbench::SecondsSince(start);
          break;
        default:
          datasetRows = WalkDataset(session.get(), state);
          dataset = qdbbench::SecondsSince(start);
          break;
      }
    }
    ++round;
    if (datasetRows != kRows || nextRows != kRows || libpqRows != kRows) {
      state.SkipWithError("the readers read different row counts");
      break;
    }
    state.SetIterationTime(dataset);
    state.counters["libpq_ms"] = libpq * 1e3;
    state.counters["next_ms"] = next * 1e3;
    state.counters["dataset_ms"] = dataset * 1e3;
    state.counters["dataset_x_next"] = next / dataset;
    state.counters["dataset_x_libpq"] = libpq / dataset;
  }
  state.counters["peak_MiB"] = PeakMiB();
}

double Smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

BENCHMARK(BM_DatasetGrid)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_StatementNext25)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LocateLastRow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WalkRound)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Smallest)
    ->ComputeStatistics("max", Largest);

}  // namespace

BENCHMARK_MAIN();
