// Connects to a personal engine made on the spot, reports the server's version and
// runs a few statements through a TAsaSQL.
//
// The program creates a database file with qdbinit in a temporary folder, lets a
// TAsaSession of type stWorkgroup start an engine for it (no engine answers yet),
// asks the connection for the engine version, creates and fills a table with host
// variables, reads it back through a cursor, disconnects, stops the database and
// removes the folder again.
#include <cstdint>
#include <cstdio>
#include <string>

#include "asa/QdbAsa.h"
#include "examples/personal_engine.h"

namespace {

// One statement object for everything: executes with host variables, then a cursor.
void ShowStatements(qdb::TAsaSession& session) {
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(&session);
  sql.SetWantExceptions(true);
  sql.Execute("create table fruit (id integer primary key, name varchar(30), price numeric(6,2))",
              {host::Null()});
  const struct {
    std::int32_t id;
    const char* name;
    double price;
  } rows[] = {{1, "apple", 0.45}, {2, "quince", 1.20}, {3, "medlar", 2.75}};
  for (const auto& row : rows)
    sql.Execute("insert into fruit (id, name, price) values (?, ?, ?)",
                {host::Variant(row.id), host::Variant(row.name), host::Variant(row.price)});
  if (sql.OpenRead("select id, name, price from fruit where price < ? order by id", {host::Variant(2.0)})) {
    do {
      std::printf("  %s  %-8s %s\n", host::VarToStr(sql.GetFieldValue("id")).c_str(),
                  host::VarToStr(sql.GetFieldValue("name")).c_str(),
                  host::VarToStr(sql.GetFieldValue("price")).c_str());
    } while (sql.Next());
  }
  sql.Close();
}

}  // namespace

int main() {
  example::TempDatabase database("demo");
  if (!database.Ok()) return 1;

  try {
    qdb::TAsaSession session(nullptr);
    example::UsePersonalEngine(session, database);
    session.SetConnected(true);

    std::string version, engine;
    session.GetConnectionInfo(qdb::ciEngineVersion, version);
    session.GetConnectionInfo(qdb::ciEngineName, engine);
    std::printf("Connected to engine %s, server version %s (client library %s)\n", engine.c_str(),
                version.c_str(), session.GetLibraryVersion().c_str());
    ShowStatements(session);

    session.SetConnected(false);
    // The engine stops with the session's library; the database goes first so the
    // folder can be removed at once.
    if (!session.StopDatabase("")) std::fprintf(stderr, "%s\n", session.LastError().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
