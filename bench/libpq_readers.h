#pragma once
// Reference readers of raw libpq that the benchmarks run beside the components.
#include <libpq-fe.h>

#include <cstdint>
#include <string>

namespace qdbbench {

// Reads Select through a binary server cursor (a transaction of its own), FETCH Window
// rows at a time with two requests always in flight (libpq's pipeline mode): the
// fastest cursor read libpq offers. Visit(const PGresult*) sees every window; returns
// the rows read.
template <class Visit>
std::int64_t ReadPipelinedBinaryCursor(PGconn* c, const std::string& Select, int Window, Visit&& visit) {
  const std::string fetch = "FETCH FORWARD " + std::to_string(Window) + " FROM qdb_bench_bc";
  PQclear(PQexec(c, "BEGIN"));
  PQclear(PQexec(c, ("DECLARE qdb_bench_bc NO SCROLL CURSOR FOR " + Select).c_str()));
  PQenterPipelineMode(c);
  auto send = [&] {
    PQsendQueryParams(c, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    PQpipelineSync(c);
  };
  send();
  send();
  int inFlight = 2;
  bool more = true;
  std::int64_t rows = 0;
  while (inFlight > 0) {
    PGresult* r = PQgetResult(c);
    if (r == nullptr) continue;  // the end of one request's results
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      --inFlight;
      if (more) {
        send();
        ++inFlight;
      }
    } else if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      visit(static_cast<const PGresult*>(r));
      rows += PQntuples(r);
      if (PQntuples(r) < Window) more = false;
    } else {
      more = false;  // an error: the requests in flight still end with their syncs
    }
    PQclear(r);
  }
  PQexitPipelineMode(c);
  PQclear(PQexec(c, "CLOSE qdb_bench_bc; COMMIT"));
  return rows;
}

}  // namespace qdbbench
