#pragma once
// Reference readers of raw libpq that the benchmarks run beside the components.
#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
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

// Every value of a binary window decoded into the form a program would use: integers,
// dates, time stamps and doubles from their network order, text and bytea as pointer
// and length. Returns a sum of what was decoded, for the caller to keep.
inline std::size_t DecodeBinaryWindow(const PGresult* r) {
  auto bigEndian = [](const char* p, int n) {
    std::uint64_t x = 0;
    for (int i = 0; i < n; ++i) x = (x << 8) | static_cast<unsigned char>(p[i]);
    return x;
  };
  std::size_t sink = 0;
  const int n = PQntuples(r);
  const int columns = PQnfields(r);
  for (int f = 0; f < columns; ++f) {
    const Oid type = PQftype(r, f);
    for (int i = 0; i < n; ++i) {
      if (PQgetisnull(r, i, f)) continue;
      const char* p = PQgetvalue(r, i, f);
      const int length = PQgetlength(r, i, f);
      switch (type) {
        case 23:    // int4
        case 1082:  // date: days since 2000-01-01
          sink += static_cast<std::uint32_t>(bigEndian(p, 4));
          break;
        case 20:    // int8
        case 1114:  // timestamp: microseconds since 2000-01-01
          sink += bigEndian(p, 8);
          break;
        case 701: {  // float8
          const std::uint64_t bits = bigEndian(p, 8);
          double d;
          std::memcpy(&d, &bits, sizeof d);
          sink += static_cast<std::size_t>(d);
          break;
        }
        default:
          sink += static_cast<std::size_t>(length) + (length > 0 ? static_cast<unsigned char>(p[0]) : 0);
          break;
      }
    }
  }
  return sink;
}

}  // namespace qdbbench
