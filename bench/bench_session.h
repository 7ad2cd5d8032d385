#pragma once
// What the component benchmarks share: a TAsaSession on a server over TCP through the
// benchmarks' client library, and wall-clock seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "asa/QdbAsaSession.h"
#include "tests/support/PgFixture.h"

namespace qdbbench {

inline double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A connected session on HOST:PORT, or nullptr with the benchmark skipped and the
// reason given.
inline std::unique_ptr<qdb::TAsaSession> OpenSession(benchmark::State& state, const std::string& host,
                                                     const std::string& port, const std::string& database,
                                                     const std::string& user, const std::string& password) {
  auto session = std::make_unique<qdb::TAsaSession>(nullptr);
  session->SetLibraryPath(QDB_BENCH_CLIENT_DIR);
  session->SetClientParams("links=tcpip(host=" + host + ";port=" + port + ")");
  session->SetLoginDatabase(database);
  session->SetLoginUser(user);
  session->SetLoginPassword(password);
  try {
    session->Open();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
  return session;
}

// A connected session on the test fixture's throwaway server.
inline std::unique_ptr<qdb::TAsaSession> OpenFixtureSession(benchmark::State& state) {
  const qdbtest::PgServer& pg = qdbtest::server();
  return OpenSession(state, pg.host(), std::to_string(pg.port()), "postgres", pg.user(), pg.password());
}

}  // namespace qdbbench
