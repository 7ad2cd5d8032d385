// qdbsql's printed output beside psql's on the same table in the same run: `--csv` and
// aligned text of 1,000,000 rows (id int primary key, name text of 24 characters,
// amount float8, d date, ts timestamp, payload bytea of 40 bytes) on the test
// support's throwaway server over TCP, written to /dev/null. The four programs run one
// after the other in each round, so a figure and its reference share the machine's
// load; every run is a process of its own, whose wall time and peak resident memory
// (wait4's ru_maxrss) are taken.
//
//   bench_qdbsql [--rounds=N] [--rows=N] [--columns=LIST]
//
// --columns reads only those columns (as written in a select list), to see what one
// type costs.
//
// Prints, per contender, the fastest, median and slowest round, the median CPU time
// and the largest peak memory, then per round the ratio psql / qdbsql (above 1: qdbsql is faster).
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/PgFixture.h"

namespace {

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the process
  long peakKb = 0;
};

// Runs Argv with standard output on /dev/null and Env added to the environment.
Run RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror(args[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.peakKb = usage.ru_maxrss;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  long rows = 1000000;
  std::string columns = "*";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--rounds="))
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    else if (a.starts_with("--rows="))
      rows = std::max(1L, std::atol(a.c_str() + 7));
    else if (a.starts_with("--columns="))
      columns = a.substr(10);
    else {
      std::fprintf(stderr, "usage: bench_qdbsql [--rounds=N] [--rows=N] [--columns=LIST]\n");
      return 2;
    }
  }
  const qdbtest::PgServer& pg = qdbtest::server();
  pg.exec("drop table if exists bench_qdbsql; "
          "create table bench_qdbsql (id int primary key, name text, amount float8, d date, ts timestamp, "
          "payload bytea); "
          "insert into bench_qdbsql select g, 'customer name ' || lpad(g::text, 10, '0'), g * 0.25, "
          "date '2000-01-01' + g % 9000, timestamp '2000-01-01' + g * interval '1.5 second', "
          "decode(md5(g::text) || md5((g + 1)::text) || left(md5((g + 2)::text), 16), 'hex') "
          "from generate_series(1, " +
          std::to_string(rows) + ") g; analyze bench_qdbsql");
  const std::string query = "select " + columns + " from bench_qdbsql order by id";
  const std::string qdbsql = QDB_BENCH_QDBSQL;
  const std::string connection = "links=tcpip(host=" + pg.host() + ";port=" + std::to_string(pg.port()) +
                                 ");dbn=postgres;uid=" + pg.user();
  const std::vector<std::string> qdbEnv = {"QDB_PASSWORD=" + pg.password()};
  const std::vector<std::string> psqlEnv = {"PGPASSWORD=" + pg.password()};
  const std::string psqlConn = pg.conninfo();

  struct Contender {
    const char* name;
    std::vector<std::string> argv;
    const std::vector<std::string>* env;
    std::vector<Run> runs;
  };
  std::vector<Contender> contenders = {
      {"psql --csv", {"psql", "-X", "-q", "--csv", "-c", query, psqlConn}, &psqlEnv, {}},
      {"qdbsql --csv", {qdbsql, "--csv", "-c", query, connection}, &qdbEnv, {}},
      {"psql (aligned)", {"psql", "-X", "-q", "-P", "pager=off", "-c", query, psqlConn}, &psqlEnv, {}},
      {"qdbsql (aligned)", {qdbsql, "-c", query, connection}, &qdbEnv, {}},
  };
  std::printf("%ld rows, %d rounds; load average at the start: ", rows, rounds);
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("%.2f %.2f %.2f\n", load[0], load[1], load[2]);
  for (int round = 0; round < rounds; ++round)
    for (Contender& c : contenders) c.runs.push_back(RunProgram(c.argv, *c.env));

  std::printf("\n| contender | fastest | median | slowest | CPU (median) | peak memory |\n|---|---:|---:|---:|---:|---:|\n");
  for (const Contender& c : contenders) {
    std::vector<double> s, cpu;
    long peak = 0;
    for (const Run& r : c.runs) {
      s.push_back(r.seconds);
      cpu.push_back(r.cpuSeconds);
      peak = std::max(peak, r.peakKb);
    }
    std::printf("| %s | %.3f s | %.3f s | %.3f s | %.3f s | %.1f MB |\n", c.name, *std::min_element(s.begin(), s.end()),
                Median(s), *std::max_element(s.begin(), s.end()), Median(cpu), peak / 1024.0);
  }
  for (size_t pair = 0; pair < contenders.size(); pair += 2) {
    std::vector<double> ratio;
    for (int round = 0; round < rounds; ++round)
      ratio.push_back(contenders[pair].runs[static_cast<size_t>(round)].seconds /
                      contenders[pair + 1].runs[static_cast<size_t>(round)].seconds);
    std::printf("%s / %s per round: min %.2f, median %.2f, max %.2f\n", contenders[pair].name,
                contenders[pair + 1].name, *std::min_element(ratio.begin(), ratio.end()), Median(ratio),
                *std::max_element(ratio.begin(), ratio.end()));
  }
  if (getloadavg(load, 3) == 3) std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
