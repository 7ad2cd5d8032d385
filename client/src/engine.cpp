// Starting, joining and stopping engines and their databases.
#include "client/src/engine.h"
#include "client/src/connparams.h"
#include "client/src/engine_p.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <sys/file.h>
#include <unistd.h>

#include <fstream>

namespace qdbclient::engine {

using namespace detail;

namespace {

// Every public call here takes the engine's lock before it touches the registry and holds it until
// it returns, so reading, changing and rewriting the list of databases is one step for other
// processes. The helpers in the unnamed namespace take no lock and count on their caller's. A new
// engine gets its watchdog and owner file first and its database after that; if the database
// fails, servers and watchdog are stopped before the error goes on to the caller.
constexpr int kFirstPort = 15432;

void stopAll(const Paths &paths)
{
    // Only live servers come back from readRegistry. The list is emptied after the loop, so a stop
    // that is cut short leaves its servers listed for the next attempt.
    for (const auto &e : readRegistry(paths))
        stopServer(e.pid, e.dbf);
    writeRegistry(paths, {});
}

// Gives the lowest number from kFirstPort that no entry holds: with 15432 and 15434 taken it is
// 15433. Engines may use equal numbers, since each has its sockets in its own folder.
int freePort(const std::vector<Entry> &entries)
{
    for (int port = kFirstPort;; ++port) {
        bool used = false;
        for (const auto &e : entries)
            used = used || e.port == port;
        if (!used)
            return port;
    }
}

// Under the engine lock, with the engine alive.
void startDatabaseLocked(const std::string &engine, const Paths &paths, const std::string &dbf,
                         const std::optional<std::string> &dbn)
{
    const DatabaseFile file = readDatabaseFile(dbf);
    // An empty dbn counts as none, and the file's base name is used.
    const std::string name = dbn && !dbn->empty() ? *dbn : baseName(file.path);
    checkName("database", name);
    // Tabs and newlines separate fields and lines in the registry; a path holding one would make
    // its entry unreadable. checkName has already refused them in the name.
    if (file.path.find_first_of("\t\n\r") != std::string::npos)
        throw Error(code::DatabaseNotFound, "Specified database not found: unusable file name");
    std::vector<Entry> entries = readRegistry(paths);
    for (const auto &e : entries) {
        // Names differ by more than case: "Sales" is refused while "sales" runs.
        if (lower(e.dbn) == lower(name))
            throw Error(code::DatabaseNameNotUnique,
                        "Database name not unique: " + name + " already runs on engine " + engine);
        if (e.dbf == file.path)
            throw Error(code::DatabaseFileInUse,
                        "Specified database file already in use: " + file.path + " runs as " + e.dbn);
    }
    // The registry knows this engine's servers only, so the file itself is asked for a server of
    // another engine. A pid whose process has ended does not block the start.
    const pid_t other = runningServerPid(file.path);
    if (other > 0 && processAlive(other))
        throw Error(code::DatabaseFileInUse,
                    "Specified database file already in use: " + file.path + " is served by another engine");
    Entry e;
    e.port = freePort(entries);
    e.dbn = name;
    e.database = file.database;
    e.user = file.user;
    e.dbf = file.path;
    const Account account = serverAccount();
    ServerLaunch launch{file.path, paths.dir, e.port, paths.dir + "/" + std::to_string(e.port) + ".log", file.user};
    // The entry needs the pid, so the server starts before it is registered.
    e.pid = startServer(launch, account, code::DatabaseStartFailed);
    entries.push_back(e);
    try {
        writeRegistry(paths, entries);
    } catch (...) {
        // Without a registry line no later stop would find this server, so it must not outlive the
        // failed write.
        stopServer(e.pid, e.dbf);
        throw;
    }
}

// Under the engine lock, with no engine running: a watchdog owned by this process.
void startEngineLocked(const Paths &paths)
{
    // A previous engine that ended without its watchdog may have left servers.
    stopAll(paths);
    // A marker left by the previous engine would make the new one count as stopping, and callers
    // would wait for its end.
    unlink(paths.stopping.c_str());
    startWatchdog(paths);
    // Once this process has ended, the pid written here makes the engine count as stopping.
    std::ofstream(paths.owner, std::ios::trunc) << getpid() << "\n";
}

} // namespace

void start(const std::string &engine, const std::optional<std::string> &dbf, const std::optional<std::string> &dbn)
{
    const Paths paths(engineDir(engine, true));
    const auto lock = lockSettled(paths);
    if (alive(paths))
        throw Error(code::EngineAlreadyRunning, "Database server already running: " + engine);
    startEngineLocked(paths);
    // An engine without databases is valid; they can be added with startDatabase.
    if (!dbf)
        return;
    try {
        startDatabaseLocked(engine, paths, *dbf, dbn);
    } catch (...) {
        stopAll(paths);
        stopWatchdog(paths);
        throw;
    }
}

bool startOrJoin(const std::string &engine, const std::string &dbf, const std::optional<std::string> &dbn,
                 bool mayStartEngine)
{
    const Paths paths(engineDir(engine, mayStartEngine));
    // Taking the lock opens a file inside the folder, which would fail with a different error if
    // the folder is missing.
    if (!mayStartEngine && access(paths.dir.c_str(), F_OK) != 0)
        notRunning(engine);
    const auto lock = lockSettled(paths);
    if (alive(paths)) {
        // The name is worked out as in startDatabaseLocked, so a second caller with the same file
        // and no dbn finds the first one's database and joins it.
        const std::string name = dbn && !dbn->empty() ? *dbn : baseName(readDatabaseFile(dbf).path);
        for (const auto &e : readRegistry(paths))
            if (lower(e.dbn) == lower(name))
                return false;
        // A failure here leaves the engine running, because other processes may be using it.
        startDatabaseLocked(engine, paths, dbf, dbn);
        return false;
    }
    if (!mayStartEngine)
        notRunning(engine);
    startEngineLocked(paths);
    try {
        startDatabaseLocked(engine, paths, dbf, dbn);
    } catch (...) {
        stopAll(paths);
        stopWatchdog(paths);
        throw;
    }
    return true;
}

void stop(const std::string &engine)
{
    const RunningEngine held(engine, LOCK_EX);
    const Paths &paths = held.paths;
    stopAll(paths);
    stopWatchdog(paths);
}

void startDatabase(const std::string &engine, const std::string &dbf, const std::optional<std::string> &dbn)
{
    const RunningEngine held(engine, LOCK_EX);
    const Paths &paths = held.paths;
    startDatabaseLocked(engine, paths, dbf, dbn);
}

void stopDatabase(const std::string &engine, const std::string &dbn)
{
    const RunningEngine held(engine, LOCK_EX);
    const Paths &paths = held.paths;
    std::vector<Entry> entries = readRegistry(paths);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (lower(it->dbn) != lower(dbn))
            continue;
        // Copied because erase invalidates the iterator; the return below also keeps the loop from
        // advancing it.
        const Entry gone = *it;
        entries.erase(it);
        stopServer(gone.pid, gone.dbf);
        // Stopping the last database leaves an empty registry and a running engine.
        writeRegistry(paths, entries);
        return;
    }
    throw Error(code::DatabaseNotFound, "Specified database not found: " + dbn + " does not run on engine " + engine);
}

} // namespace qdbclient::engine
