// Reading a whole table through TAsaSQL::Next (every column of every row as the typed
// Variant an application gets) beside raw libpq in the same run: one whole-result
// PQexec (text), a server cursor read with FETCH 1000 (text) and a binary cursor read
// with FETCH 1000 and two requests always in flight, its values decoded. BM_Round runs
// the PQexec, the pipelined cursor and Next one after the other per iteration and
// reports their ratios, so a figure and its reference share the machine's load. Random
// MoveTo (then Curr) on the same table, the first apart from the later ones.
//
// By default the table is made on the test support's throwaway server: 1,000,000 rows of
// (id int primary key, name text of 24 characters, amount float8, d date, ts timestamp,
// payload bytea of 40 bytes). --server=<libpq connection string> and --table=<name> read
// a table of one's own instead (on that server; the benchmark only reads it), so the
// figures can be taken beside other client stacks on the same data.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "bench/bench_session.h"
#include "bench/libpq_readers.h"
#include "asa/QdbAsaSession.h"
#include "tests/support/PgFixture.h"

namespace {

constexpr int kDefaultRows = 1000000;
const char* const kDefaultTable = "bench_navigate";

// What is read: from the command line, else the fixture's server and the made table.
struct Target {
  std::string conninfo;
  std::string table;
  bool own = false;  // given on the command line: read as it stands
  std::int64_t rows = 0;
};

Target& TheTarget() {
  static Target target;
  return target;
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

Connection Connect() { return Connection(PQconnectdb(TheTarget().conninfo.c_str()), &PQfinish); }

std::string SelectAll() { return "select * from " + TheTarget().table; }

// Makes the default table once, counts the rows of either. False with the reason in
// state when the server or the table cannot be reached.
bool Prepare(benchmark::State& state) {
  Target& t = TheTarget();
  if (t.rows > 0) return true;
  if (!t.own) {
    t.conninfo = qdbtest::server().conninfo();
    qdbtest::server().exec(
        "drop table if exists bench_navigate; "
        "create table bench_navigate (id int primary key, name text, amount float8, d date, ts timestamp, "
        "payload bytea); "
        "insert into bench_navigate select g, 'customer name ' || lpad(g::text, 10, '0'), g * 0.25, "
        "date '2000-01-01' + g % 9000, timestamp '2000-01-01' + g * interval '1 second', "
        "decode(md5(g::text) || md5((g + 1)::text) || left(md5((g + 2)::text), 16), 'hex') "
        "from generate_series(1, " +
        std::to_string(kDefaultRows) + ") g; analyze bench_navigate");
  }
  Connection c = Connect();
  if (PQstatus(c.get()) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(c.get()));
    return false;
  }
  Result r(PQexec(c.get(), ("select count(*) from " + t.table).c_str()), &PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    state.SkipWithError(PQresultErrorMessage(r.get()));
    return false;
  }
  t.rows = std::stoll(PQgetvalue(r.get(), 0, 0));
  return true;
}

// Peak resident memory of the process, in MiB.
double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// CPU seconds of this process (every thread, kernel time included).
double ClientCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of a server process on this machine; negative when it cannot be read
// (another machine, or no access).
double ServerCpu(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(in, line)) return -1;
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One read of the whole table with its wall and CPU time.
struct Reading {
  double seconds = 0;
  double clientCpu = 0;
  double serverCpu = -1;
  std::int64_t rows = 0;
};

template <class Read>
Reading Measure(int serverPid, Read&& read) {
  Reading m;
  const double client = ClientCpu();
  const double server = ServerCpu(serverPid);
  const auto start = std::chrono::steady_clock::now();
  m.rows = read();
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.clientCpu = ClientCpu() - client;
  if (server >= 0) m.serverCpu = ServerCpu(serverPid) - server;
  return m;
}

void Report(benchmark::State& state, const Reading& m, const std::string& prefix = "") {
  if (m.rows <= 0) return;
  state.counters[prefix + "ms"] = m.seconds * 1e3;
  state.counters[prefix + "client_us_per_row"] = m.clientCpu * 1e6 / static_cast<double>(m.rows);
  if (m.serverCpu >= 0) state.counters[prefix + "server_us_per_row"] = m.serverCpu * 1e6 / static_cast<double>(m.rows);
}

// ---- the readers --------------------------------------------------------------------

// The whole result in one PQexec (text); every value's length and first byte.
std::int64_t ReadWholeResult(PGconn* c) {
  Result r(PQexec(c, SelectAll().c_str()), &PQclear);
  const int rows = PQntuples(r.get());
  const int columns = PQnfields(r.get());
  std::size_t sink = 0;
  for (int i = 0; i < rows; ++i)
    for (int f = 0; f < columns; ++f)
      sink += static_cast<std::size_t>(PQgetlength(r.get(), i, f)) +
              static_cast<unsigned char>(PQgetvalue(r.get(), i, f)[0]);
  benchmark::DoNotOptimize(sink);
  return rows;
}

// A server cursor read with FETCH 1000 (text), one request at a time.
std::int64_t ReadTextCursor(PGconn* c) {
  PQclear(PQexec(c, "begin"));
  PQclear(PQexec(c, ("declare c no scroll cursor for " + SelectAll()).c_str()));
  std::int64_t rows = 0;
  std::size_t sink = 0;
  for (;;) {
    Result r(PQexec(c, "fetch 1000 from c"), &PQclear);
    const int n = PQntuples(r.get());
    for (int i = 0; i < n; ++i)
      for (int f = 0; f < PQnfields(r.get()); ++f) sink += static_cast<std::size_t>(PQgetlength(r.get(), i, f));
    rows += n;
    if (n == 0) break;
  }
  PQclear(PQexec(c, "close c; commit"));
  benchmark::DoNotOptimize(sink);
  return rows;
}

// The pipelined binary cursor of FETCH 1000, every value decoded.
std::int64_t ReadPipelinedBinaryCursor(PGconn* c) {
  std::size_t sink = 0;
  const std::int64_t rows =
      qdbbench::ReadPipelinedBinaryCursor(c, SelectAll(), 1000, [&](const PGresult* r) { sink += qdbbench::DecodeBinaryWindow(r); });
  benchmark::DoNotOptimize(sink);
  return rows;
}

// A session on the target's server, from the libpq connection string's parts.
std::unique_ptr<qdb::TAsaSession> OpenSession(benchmark::State& state) {
  std::string host = "127.0.0.1", port = "5432", user, password, database = "postgres";
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(TheTarget().conninfo.c_str(), &error);
  if (options == nullptr) {
    state.SkipWithError(error != nullptr ? error : "the connection string cannot be read");
    PQfreemem(error);
    return nullptr;
  }
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    const std::string_view key = o->keyword;
    if (key == "host") host = o->val;
    if (key == "port") port = o->val;
    if (key == "user") user = o->val;
    if (key == "password") password = o->val;
    if (key == "dbname") database = o->val;
  }
  PQconninfoFree(options);
  return qdbbench::OpenSession(state, host, port, database, user, password);
}

// The server process serving the session.
int BackendPid(qdb::TAsaSession& session) {
  qdb::TAsaSQL q(nullptr);
  q.SetSession(&session);
  if (!q.OpenRead("select pg_backend_pid()", {host::Null()})) return -1;
  const int pid = q.GetFieldValue(host::Variant(0)).AsInteger();
  q.Close();
  return pid;
}

// Every value of every row as the typed Variant an application gets.
std::int64_t ReadThroughNext(qdb::TAsaSQL& sql, benchmark::State& state) {
  if (!sql.OpenRead(SelectAll(), {host::Null()})) {
    state.SkipWithError(sql.GetLastError().c_str());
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

// ---- the benchmarks -----------------------------------------------------------------

template <std::int64_t (*Read)(PGconn*)>
void BM_Libpq(benchmark::State& state) {
  if (!Prepare(state)) return;
  Connection c = Connect();
  Reading last;
  for (auto _ : state) last = Measure(PQbackendPID(c.get()), [&] { return Read(c.get()); });
  state.SetItemsProcessed(state.iterations() * TheTarget().rows);
  Report(state, last);
  state.counters["peak_MiB"] = PeakMiB();
}

void BM_LibpqWholeResult(benchmark::State& state) { BM_Libpq<ReadWholeResult>(state); }
void BM_LibpqTextCursor(benchmark::State& state) { BM_Libpq<ReadTextCursor>(state); }
void BM_LibpqPipelinedBinaryCursor(benchmark::State& state) { BM_Libpq<ReadPipelinedBinaryCursor>(state); }

// Arguments: MaxFetchCount (25 is the default), and whether the session asks for exact
// row counts at open (WantRowCounts, the default: the server walks the whole result
// once to count it).
void BM_AsaSqlNext(benchmark::State& state) {
  if (!Prepare(state)) return;
  auto session = OpenSession(state);
  if (!session) return;
  session->SetWantRowCounts(state.range(1) != 0);
  const int pid = BackendPid(*session);
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(session.get());
  sql.SetMaxFetchCount(static_cast<std::int32_t>(state.range(0)));
  Reading last;
  for (auto _ : state) last = Measure(pid, [&] { return ReadThroughNext(sql, state); });
  state.SetItemsProcessed(state.iterations() * TheTarget().rows);
  Report(state, last);
  state.counters["peak_MiB"] = PeakMiB();
}

// One round: the whole-result PQexec, the pipelined binary cursor and Next with the
// component's defaults, in an order that turns with every round, each timed alone; the
// ratios (above 1: Next is faster) come from the same round.
void BM_Round(benchmark::State& state) {
  if (!Prepare(state)) return;
  Connection c = Connect();
  auto session = OpenSession(state);
  if (!session) return;
  const int asaPid = BackendPid(*session);
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(session.get());
  static int round = 0;
  for (auto _ : state) {
    Reading exec, pipelined, next;
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0:
          exec = Measure(PQbackendPID(c.get()), [&] { return ReadWholeResult(c.get()); });
          break;
        case 1:
          pipelined = Measure(PQbackendPID(c.get()), [&] { return ReadPipelinedBinaryCursor(c.get()); });
          break;
        default:
          next = Measure(asaPid, [&] { return ReadThroughNext(sql, state); });
          break;
      }
    }
    ++round;
    if (next.rows != exec.rows || next.rows != pipelined.rows) {
      state.SkipWithError("the readers read different row counts");
      break;
    }
    state.SetIterationTime(next.seconds);
    state.counters["next_x_pqexec"] = exec.seconds / next.seconds;
    state.counters["next_x_pipelined"] = pipelined.seconds / next.seconds;
    Report(state, exec, "pqexec_");
    Report(state, pipelined, "pipelined_");
    Report(state, next, "next_");
  }
  state.counters["peak_MiB"] = PeakMiB();
}

// Bytes of the server's temporary space, read through the session itself (its own
// temporary tables are not visible to others before they commit): the files of held
// results and spilled sorts (pg_ls_tmpdir, which needs a superuser or pg_monitor; -1
// otherwise) and the library's temporary tables (its position index).
struct TempSpace {
  double files = -1;
  double tables = -1;
};

TempSpace ServerTempSpace(qdb::TAsaSession& session) {
  TempSpace t;
  auto read = [&](const char* query) {
    qdb::TAsaSQL q(nullptr);
    q.SetSession(&session);
    if (!q.OpenRead(query, {host::Null()})) return -1.0;
    const double bytes = q.GetFieldValue(host::Variant(0)).AsDouble();
    q.Close();
    return bytes;
  };
  t.files = read("select coalesce(sum(size), 0)::float8 from pg_ls_tmpdir()");
  t.tables = read(
      "select coalesce(sum(pg_total_relation_size(oid)), 0)::float8 from pg_class "
      "where relnamespace = pg_my_temp_schema() and relkind = 'r' "
      "and (relname like 'qdb\\_rows\\_%' or relname like 'qdb\\_shape\\_%')");
  return t;
}

double Quantile(std::vector<double> v, double q) {
  const auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

// Random MoveTo (then Curr, which reads the row it went to), each timed by itself. The
// first, to the middle of the result, starts the client library's position index; the
// next kEarlyJumps jumps are those the index grows on (reported as early_max_ms, the
// longest pause of the whole run, and early_median_ms); the benchmark's iterations come
// after them (the reported time is their mean, median_ms, p99_ms and max_ms). The
// server's temporary space is read after the last jump. On the made table the row read
// is checked by its id.
constexpr int kEarlyJumps = 100;

void BM_AsaSqlRandomMoveTo(benchmark::State& state) {
  if (!Prepare(state)) return;
  auto session = OpenSession(state);
  if (!session) return;
  const auto rows = static_cast<std::int32_t>(TheTarget().rows);
  const bool check = !TheTarget().own;
  const TempSpace before = ServerTempSpace(*session);
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(session.get());
  sql.SetUniDirectional(false);
  if (!sql.OpenRead(SelectAll() + (check ? " order by id" : ""), {host::Null()})) {
    state.SkipWithError(session->LastError().c_str());
    return;
  }
  // Seconds taken, or a negative value when the row read is not the one asked for.
  auto move = [&](std::int32_t target) {
    const auto start = std::chrono::steady_clock::now();
    if (!sql.MoveTo(target) || !sql.Curr()) return -1.0;
    if (check && sql.GetFieldValue(host::Variant(0)).AsInteger() != target + 1) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Held past a commit (the argument 1), the result is a tuple store on the server's disk.
  if (state.range(0) != 0) session->Commit();
  const TempSpace held = ServerTempSpace(*session);
  const double first = move(rows / 2);
  if (first < 0) state.SkipWithError("the first MoveTo read the wrong row");  // no iteration runs then
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> row(0, rows - 1);
  std::vector<double> early{first};
  for (int i = 0; i < kEarlyJumps && first >= 0; ++i) {
    const double seconds = move(row(random));
    if (seconds < 0) {
      state.SkipWithError("MoveTo read the wrong row");
      return;
    }
    early.push_back(seconds);
  }
  std::vector<double> later;
  later.reserve(static_cast<std::size_t>(state.max_iterations));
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
  const TempSpace after = ServerTempSpace(*session);
  state.counters["first_jump_ms"] = first * 1e3;
  state.counters["early_max_ms"] = *std::max_element(early.begin(), early.end()) * 1e3;
  state.counters["early_median_ms"] = Quantile(early, 0.5) * 1e3;
  state.counters["median_ms"] = Quantile(later, 0.5) * 1e3;
  state.counters["p99_ms"] = Quantile(later, 0.99) * 1e3;
  state.counters["max_ms"] = *std::max_element(later.begin(), later.end()) * 1e3;
  if (held.files >= 0) state.counters["held_result_MiB"] = (held.files - before.files) / 1048576.0;
  if (after.files >= 0) state.counters["temp_files_MiB"] = (after.files - held.files) / 1048576.0;
  if (after.tables >= 0) state.counters["index_MiB"] = (after.tables - before.tables) / 1048576.0;
  state.counters["peak_MiB"] = PeakMiB();
}

double Smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

BENCHMARK(BM_LibpqWholeResult)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LibpqTextCursor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LibpqPipelinedBinaryCursor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AsaSqlNext)
    ->ArgNames({"block", "row_counts"})
    ->Args({25, 1})
    ->Args({1000, 1})
    ->Args({25, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Round)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Smallest)
    ->ComputeStatistics("max", Largest);
BENCHMARK(BM_AsaSqlRandomMoveTo)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(200);

// Takes --server=<connection string> and --table=<name> off the command line.
void TakeTargetOptions(int& argc, char** argv) {
  Target& t = TheTarget();
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--server=", 0) == 0) {
      t.conninfo = arg.substr(9);
    } else if (arg.rfind("--table=", 0) == 0) {
      t.table = arg.substr(8);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  t.own = !t.table.empty() || !t.conninfo.empty();
  if (t.table.empty()) t.table = kDefaultTable;
  if (t.own && t.conninfo.empty()) t.conninfo = "dbname=postgres";
}

}  // namespace

int main(int argc, char** argv) {
  TakeTargetOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
