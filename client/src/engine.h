#pragma once
// Personal engines. An engine is a named set of running databases on this machine;
// each database is a private postgres server on a Unix socket in the engine's run
// folder <run base>/<engine>/ (run base: $QDB_RUN_DIR, else /run/querndb for root, else
// $XDG_RUNTIME_DIR/querndb, else /tmp/qdb-<uid>). The folder holds the engine's
// registry of running databases; every change to it happens under the engine's lock
// file, so several processes can share an engine.
//
// An engine's identity is its name and, for the engine of a database file (named after
// the file's base name, the default), the file's real path: a/demo.db and b/demo.db
// get an engine each, and a connection naming a file reaches that file or fails.
//
// A watchdog process belongs to each engine: it holds the folder's "alive" lock while
// the engine runs. Every connection holds a Lease on its engine. When the process that
// started the engine ends (or unloads the library) and no connection of any process
// holds a lease any more, the watchdog stops the engine's servers: an engine lives
// while its starter lives or anyone is connected, and no server outlives both. An
// engine that is stopping counts as not running: the calls below wait for its end.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qdbclient::engine {

// A connection's hold on its engine (a shared lock on the engine's clients file), given
// up when it goes.
class Lease {
public:
    Lease() = default;
    explicit Lease(int fd) : fd_(fd) {}
    Lease(Lease &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Lease &operator=(Lease &&other) noexcept;
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    ~Lease();

private:
    int fd_ = -1;
};

struct Endpoint {
    Lease lease;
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
struct Reached {
    Endpoint endpoint;
    bool started = false; // this call started the engine
};
// Starts the engine with the database file, or joins the running engine (starting the
// database on it when it does not run there), and holds it for a connection. Several
// processes may do this at once: one starts, the others join. An engine that is
// stopping is waited for and started anew. The engine of the file comes first, then a
// running engine of that name that no file owns. Without mayStart nothing is started:
// an engine that does not run is -100, a database that does not run on it -83. A
// database of that name from another file is -77.
Reached startOrJoin(const std::string &engine, const std::string &dbf, const std::optional<std::string> &dbn,
                    bool mayStart);
// Stops the engine and all its databases (-100 when it does not run); with the
// database file, the engine of that file.
void stop(const std::string &engine, const std::optional<std::string> &dbf);
// -100 engine not running, -83 not a database file, -77 name taken, -816 file in use.
void startDatabase(const std::string &engine, const std::string &dbf, const std::optional<std::string> &dbn);
// -100 engine not running, -83 no database of that name.
void stopDatabase(const std::string &engine, const std::string &dbn);
// Where to connect, held for a connection; an empty dbn picks the engine's only
// database.
Endpoint find(const std::string &engine, const std::string &dbn);
std::vector<Summary> list();

} // namespace qdbclient::engine
