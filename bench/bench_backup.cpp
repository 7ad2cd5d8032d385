// Online backup of a database of about 1 GB on the test support's throwaway server:
// TAsaSession.Backup (btFull, with its SHA-256 manifests) beside pg_basebackup of the
// same cluster to a folder (-F t -c fast: WAL streamed, its manifest with checksums) in
// the same run, each with and without a writer inserting rows meanwhile, the writer's
// rate alone, and the speed of Backup relative to pg_basebackup over pairs of runs
// taken in turn (min, median, max).
//
//   build/bin/bench_backup [--rows=N]   (rows of about 1 kB; 1000000 by default)
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asa/QdbAsaSession.h"
#include "client/src/process.h"
#include "bench/bench_session.h"
#include "tests/support/PgFixture.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

long gRows = 1000000;

void Setup() {
  static bool done = false;
  if (done) return;
  const qdbtest::PgServer& pg = qdbtest::server();
  pg.exec("drop table if exists bench_backup_rows; "
          "create table bench_backup_rows (id bigint primary key, payload text) with (fillfactor = 100); "
          "alter table bench_backup_rows alter column payload set storage plain");
  pg.exec("insert into bench_backup_rows select g, repeat(md5(g::text), 28) from generate_series(1, " +
          std::to_string(gRows) + ") g");
  pg.exec("drop table if exists bench_backup_writes; create table bench_backup_writes (id bigserial, payload text)");
  pg.exec("checkpoint");
  done = true;
}

std::uintmax_t FolderBytes(const std::string& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// Inserts rows one transaction each until stopped; counts them.
class Writer {
public:
  explicit Writer(bool run) {
    if (!run) return;
    thread_ = std::thread([this] {
      std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
      while (!stop_) {
        PGresult* r = PQexec(c.get(), "insert into bench_backup_writes (payload) values (repeat('w', 200))");
        if (PQresultStatus(r) == PGRES_COMMAND_OK) ++rows_;
        PQclear(r);
      }
    });
    started_ = std::chrono::steady_clock::now();
  }
  // Rows per second while it ran.
  double Stop() {
    if (!thread_.joinable()) return 0;
    stop_ = true;
    thread_.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return rows_ / seconds;
  }

private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> rows_{0};
  std::chrono::steady_clock::time_point started_;
};

void ReportWriter(benchmark::State& state, double rate) {
  if (rate > 0) state.counters["writer_rows_per_s"] = rate;
}

void BM_TAsaSessionBackup(benchmark::State& state) {
  Setup();
  std::unique_ptr<qdb::TAsaSession> opened = qdbbench::OpenFixtureSession(state);
  if (!opened) return;
  qdb::TAsaSession& session = *opened;
  std::uintmax_t bytes = 0;
  double rate = 0;
  for (auto _ : state) {
    qdbtest::TempDir folder("qdbbench-backup", false);
    Writer writer(state.range(0) != 0);
    const bool done = session.Backup(folder.path(), qdb::btFull);
    rate = writer.Stop();
    if (!done) {
      state.SkipWithError(session.LastError().c_str());
      break;
    }
    bytes += FolderBytes(folder.path());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  ReportWriter(state, rate);
}

// pg_basebackup -F t -c fast of the fixture's cluster into `target`; whether it worked.
bool RunPgBasebackup(const std::string& target) {
  const qdbtest::PgServer& pg = qdbtest::server();
  // The password goes through the environment, not the command line.
  setenv("PGPASSWORD", pg.password().c_str(), 1);
  std::vector<std::string> args = {qdbclient::pgBinDir() + "/pg_basebackup", "-h", pg.host(), "-p",
                                   std::to_string(pg.port()), "-U", pg.user(), "-D", target, "-F", "t", "-c", "fast",
                                   "-w"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PgBasebackup(benchmark::State& state) {
  Setup();
  std::uintmax_t bytes = 0;
  double rate = 0;
  for (auto _ : state) {
    qdbtest::TempDir parent("qdbbench-basebackup", false);
    const std::string target = parent.path() + "/copy";
    Writer writer(state.range(0) != 0);
    const bool done = RunPgBasebackup(target);
    rate = writer.Stop();
    if (!done) {
      state.SkipWithError("pg_basebackup failed");
      break;
    }
    bytes += FolderBytes(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  ReportWriter(state, rate);
}

// Backup's speed relative to pg_basebackup's (its time over Backup's), from pairs of
// runs taken in turn so that both meet the same machine load.
void BM_SpeedAgainstPgBasebackup(benchmark::State& state) {
  Setup();
  std::unique_ptr<qdb::TAsaSession> opened = qdbbench::OpenFixtureSession(state);
  if (!opened) return;
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios, theirTimes, ourTimes;
  for (auto _ : state) {
    for (int pair = 0; pair < state.range(0); ++pair) {
      qdbtest::TempDir parent("qdbbench-pair", false);
      const Clock::time_point t0 = Clock::now();
      const bool theirs = RunPgBasebackup(parent.path() + "/copy");
      const Clock::time_point t1 = Clock::now();
      fs::create_directory(parent.path() + "/ours");
      const bool ours = opened->Backup(parent.path() + "/ours", qdb::btFull);
      const Clock::time_point t2 = Clock::now();
      if (!theirs || !ours) {
        state.SkipWithError(ours ? "pg_basebackup failed" : opened->LastError().c_str());
        return;
      }
      theirTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
      ourTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
      ratios.push_back(theirTimes.back() / ourTimes.back());
    }
  }
  for (std::vector<double>* v : {&ratios, &theirTimes, &ourTimes}) std::sort(v->begin(), v->end());
  state.counters["pg_basebackup_median_s"] = theirTimes[theirTimes.size() / 2];
  state.counters["backup_median_s"] = ourTimes[ourTimes.size() / 2];
  state.counters["speed_min"] = ratios.front();
  state.counters["speed_median"] = ratios[ratios.size() / 2];
  state.counters["speed_max"] = ratios.back();
}

// The writer's rate with no backup running, over about as long as a backup takes.
void BM_WriterAlone(benchmark::State& state) {
  Setup();
  double rate = 0;
  for (auto _ : state) {
    Writer writer(true);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    rate = writer.Stop();
  }
  ReportWriter(state, rate);
}

BENCHMARK(BM_WriterAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PgBasebackup)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TAsaSessionBackup)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SpeedAgainstPgBasebackup)->Arg(7)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0)
      gRows = std::atol(argv[i] + 7);
    else
      rest.push_back(argv[i]);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
