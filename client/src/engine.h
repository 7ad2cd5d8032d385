#pragma once
// Personal engines. An engine is a named set of running databases on this machine;
// each database is a private postgres server on a Unix socket in the engine's run
// folder <run base>/<engine>/ (run base: $QDB_RUN_DIR, else /run/querndb for root, else
// $XDG_RUNTIME_DIR/querndb, else /tmp/qdb-<uid>). The folder holds the engine's
// registry of running databases; every change to it happens under the engine's lock
// file, so several processes can share an engine.
//
// A watchdog process belongs to each engine: it holds the folder's "alive" lock while
// the engine runs, and when the process that started the engine ends (or unloads the
// library) it stops the engine's servers, so no server outlives its starter. An engine
// that is stopping counts as not running: the calls below wait for its end first.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qdbclient::engine {

struct Endpoint {
    std::string socketDir;
    int port = 0;
    std::string database;    // database inside the server
    std::string defaultUser; // the owner qdbinit created
    std::string name;        // dbn
};

struct Summary {
    std::string name;
    std::string socketDir;
    int port = 0; // of its first database, 0 when it has none
};

std::string runBase();

bool running(const std::string &engine);
// Starts the engine (-96 when it runs), and the database file when given. An engine
// that is stopping is waited for first.
void start(const std::string &engine, const std::optional<std::string> &dbf, const std::optional<std::string> &dbn);
// Starts the engine with the database file, or joins the running engine (starting the
// database on it when it does not run there). Several processes may do this at once:
// one starts, the others join. An engine that is stopping is waited for and started
// anew. Without mayStartEngine an engine that does not run is -100. Returns whether
// this call started the engine.
bool startOrJoin(const std::string &engine, const std::string &dbf, const std::optional<std::string> &dbn,
                 bool mayStartEngine);
// Stops the engine and all its databases (-100 when it does not run).
void stop(const std::string &engine);
// -100 engine not running, -83 not a database file, -77 name taken, -816 file in use.
void startDatabase(const std::string &engine, const std::string &dbf, const std::optional<std::string> &dbn);
// -100 engine not running, -83 no database of that name.
void stopDatabase(const std::string &engine, const std::string &dbn);
// Where to connect; an empty dbn picks the engine's only database.
Endpoint find(const std::string &engine, const std::string &dbn);
std::vector<Summary> list();

} // namespace qdbclient::engine
