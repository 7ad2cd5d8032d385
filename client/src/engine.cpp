// Starting, joining and stopping engines and their databases.
#include "client/src/engine.h"
#include "client/src/connparams.h"
#include "client/src/engine_p.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace qdbclient::engine {

using namespace detail;

namespace {

constexpr int kFirstPort = 15432;
constexpr int kSocketDirPolls = 200; // 50 ms each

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

// A server that serves the file but no registry of a running engine lists: one left
// by a process killed while it started the engine (or by an engine whose watchdog was
// killed). It is an engine's own when its socket lives in an engine folder of this run
// base (ours, or one whose watchdog has ended); a server someone else started is not.
bool leftBehind(const Paths &paths, const std::string &socketDir)
{
    if (socketDir == paths.dir)
        return true;
    const Paths other(socketDir);
    return fs::path(socketDir).parent_path() == fs::path(runBase()) && access(other.name.c_str(), F_OK) == 0 &&
           !alive(other);
}

// Stops a server that runs the file for nobody; -816 when another engine serves it.
void stopLeftBehind(const Paths &paths, const DatabaseFile &file)
{
    const pid_t other = runningServerPid(file.path);
    if (other <= 0 || !processAlive(other))
        return;
    // A server that has only begun names its socket folder a moment later.
    std::string socketDir = serverSocketDir(file.path);
    for (int i = 0; i < kSocketDirPolls && socketDir.empty() && processAlive(other); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        socketDir = serverSocketDir(file.path);
    }
    if (!processAlive(other))
        return;
    if (!leftBehind(paths, socketDir)) {
        std::string name;
        if (!socketDir.empty())
            std::getline(std::ifstream(Paths(socketDir).name), name);
        throw Error(code::DatabaseFileInUse, "Specified database file already in use: " + file.path +
                                                 " is served by another engine" +
                                                 (name.empty() ? std::string() : " (" + name + ")"));
    }
    stopServer(other, file.path);
    if (processAlive(other))
        throw Error(code::DatabaseFileInUse, "Specified database file already in use: " + file.path +
                                                 " is served by a server left behind that does not stop");
}

// Under the engine lock, with the engine alive.
void startDatabaseLocked(const std::string &engine, const Paths &paths, const DatabaseFile &file,
                         const std::string &name)
{
    checkName("database", name);
    if (file.path.find_first_of("\t\n\r") != std::string::npos)
        throw Error(code::DatabaseNotFound, "Specified database not found: unusable file name");
    std::vector<Entry> entries = readRegistry(paths);
    for (const auto &e : entries) {
        if (lower(e.dbn) == lower(name))
            throw Error(code::DatabaseNameNotUnique,
                        "Database name not unique: " + name + " already runs on engine " + engine);
        if (e.dbf == file.path)
            throw Error(code::DatabaseFileInUse,
                        "Specified database file already in use: " + file.path + " runs as " + e.dbn);
    }
    stopLeftBehind(paths, file);
    Entry e;
    e.port = freePort(entries);
    e.dbn = name;
    e.database = file.database;
    e.user = file.user;
    e.dbf = file.path;
    const Account account = serverAccount();
    ServerLaunch launch{file.path, paths.dir, e.port, paths.dir + "/" + std::to_string(e.port) + ".log", file.user};
    try {
        e.pid = startServer(launch, account, code::DatabaseStartFailed);
    } catch (const Error &) {
        // A server that a killed start left may have come up only meanwhile: it holds
        // the folder, so ours could not start. It goes, and ours starts once more.
        const pid_t other = runningServerPid(file.path);
        if (other <= 0 || !processAlive(other) || serverSocketDir(file.path) != paths.dir)
            throw;
        stopLeftBehind(paths, file);
        e.pid = startServer(launch, account, code::DatabaseStartFailed);
    }
    entries.push_back(e);
    try {
        writeRegistry(paths, entries);
    } catch (...) {
        stopServer(e.pid, e.dbf);
        throw;
    }
}

// Under the engine lock, with the engine alive: the database `name` of the file runs
// there afterwards (started when it did not and mayStart allows; -83 otherwise).
void joinLocked(const std::string &engine, const Paths &paths, const DatabaseFile &file, const std::string &name,
                bool mayStart)
{
    for (const auto &e : readRegistry(paths)) {
        if (lower(e.dbn) != lower(name))
            continue;
        if (e.dbf == file.path)
            return;
        throw Error(code::DatabaseNameNotUnique, "Database name not unique: " + name + " on engine " + engine + " is " +
                                                     e.dbf + ", not " + file.path +
                                                     "; name another database (dbn) or engine (eng) for it");
    }
    if (!mayStart)
        throw Error(code::DatabaseNotFound, "Specified database not found: " + name + " does not run on engine " +
                                                engine + " (autostart=yes starts it)");
    startDatabaseLocked(engine, paths, file, name);
}

// Under the engine lock, with the engine alive: where to connect to `dbn` (empty: the
// only database), held for one connection; none when the engine has begun to stop.
std::optional<Endpoint> endpointLocked(const std::string &engine, const Paths &paths, const std::string &dbn)
{
    const std::vector<Entry> entries = readRegistry(paths);
    const Entry *match = nullptr;
    if (dbn.empty() && entries.size() == 1)
        match = &entries.front();
    for (const auto &e : entries)
        if (!dbn.empty() && lower(e.dbn) == lower(dbn))
            match = &e;
    if (!match)
        throw Error(code::DatabaseNotFound,
                    dbn.empty() ? "Specified database not found: name the database (dbn) to use on engine " + engine
                                : "Specified database not found: " + dbn + " does not run on engine " + engine);
    std::optional<Lease> lease = holdLocked(paths);
    if (!lease)
        return std::nullopt;
    return Endpoint{std::move(*lease), paths.dir, match->port, match->database, match->user, match->dbn};
}

// Under the engine lock, with no engine running: a watchdog owned by this process.
void startEngineLocked(const Paths &paths)
{
    // A previous engine that ended without its watchdog may have left servers.
    stopAll(paths);
    unlink(paths.stopping.c_str());
    startWatchdog(paths);
}

std::string defaultName(const std::optional<std::string> &dbn, const std::string &dbf)
{
    return dbn && !dbn->empty() ? *dbn : baseName(dbf);
}

// The folder of the engine a request with a database file starts.
std::string startFolder(const std::string &engine, const std::string &dbf, const DatabaseFile &file, bool create)
{
    return engineOfTheFile(engine, dbf) ? fileEngineDir(engine, file.path, create) : engineDir(engine, create);
}

} // namespace

void start(const std::string &engine, const std::optional<std::string> &dbf, const std::optional<std::string> &dbn)
{
    std::optional<DatabaseFile> file;
    if (dbf)
        file = readDatabaseFile(*dbf);
    const Paths paths(file ? startFolder(engine, *dbf, *file, true) : engineDir(engine, true));
    const auto lock = lockSettled(paths);
    if (alive(paths))
        throw Error(code::EngineAlreadyRunning, "Database server already running: " + engine);
    startEngineLocked(paths);
    if (!file)
        return;
    try {
        startDatabaseLocked(engine, paths, *file, defaultName(dbn, *dbf));
    } catch (...) {
        stopAll(paths);
        stopWatchdog(paths);
        throw;
    }
}

namespace {

// One round of startOrJoin; none when the engine joined began to stop meanwhile.
std::optional<Reached> startOrJoinOnce(const std::string &engine, const std::string &dbf, const DatabaseFile &file,
                                       const std::string &name, bool mayStart)
{
    // The file's own engine first; when it does not run, an engine of that name that no
    // file owns and that runs takes the database too.
    if (engineOfTheFile(engine, dbf) && !alive(Paths(fileEngineDir(engine, file.path, false)))) {
        const Paths plain(engineDir(engine, false));
        if (access(plain.dir.c_str(), F_OK) == 0) {
            const auto lock = lockSettled(plain);
            if (alive(plain)) {
                joinLocked(engine, plain, file, name, mayStart);
                if (auto endpoint = endpointLocked(engine, plain, name))
                    return Reached{std::move(*endpoint), false};
                return std::nullopt;
            }
        }
    }
    const Paths paths(startFolder(engine, dbf, file, mayStart));
    if (!mayStart && access(paths.dir.c_str(), F_OK) != 0)
        notRunning(engine);
    const auto lock = lockSettled(paths);
    if (alive(paths)) {
        joinLocked(engine, paths, file, name, mayStart);
        if (auto endpoint = endpointLocked(engine, paths, name))
            return Reached{std::move(*endpoint), false};
        return std::nullopt;
    }
    if (!mayStart)
        notRunning(engine);
    startEngineLocked(paths);
    try {
        startDatabaseLocked(engine, paths, file, name);
        // Our own watchdog stops nothing while we live.
        if (auto endpoint = endpointLocked(engine, paths, name))
            return Reached{std::move(*endpoint), true};
        notRunning(engine);
    } catch (...) {
        stopAll(paths);
        stopWatchdog(paths);
        throw;
    }
}

} // namespace

Reached startOrJoin(const std::string &engine, const std::string &dbf, const std::optional<std::string> &dbn,
                    bool mayStart)
{
    const DatabaseFile file = readDatabaseFile(dbf);
    const std::string name = defaultName(dbn, dbf);
    // An engine joined just as its watchdog decided to stop it: once it has ended, the
    // next round starts it anew (or finds none).
    for (;;) {
        if (auto reached = startOrJoinOnce(engine, dbf, file, name, mayStart))
            return std::move(*reached);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void stop(const std::string &engine, const std::optional<std::string> &dbf)
{
    std::string dir;
    if (dbf && engineOfTheFile(engine, *dbf)) {
        try {
            dir = fileEngineDir(engine, readDatabaseFile(*dbf).path, false);
        } catch (const Error &) {
        }
    }
    const RunningEngine held(engine, dir.empty() ? engineDirNamed(engine) : dir, LOCK_EX);
    const Paths &paths = held.paths;
    stopAll(paths);
    stopWatchdog(paths);
}

void startDatabase(const std::string &engine, const std::string &dbf, const std::optional<std::string> &dbn)
{
    const DatabaseFile file = readDatabaseFile(dbf);
    std::string dir;
    if (engineOfTheFile(engine, dbf) && alive(Paths(fileEngineDir(engine, file.path, false))))
        dir = fileEngineDir(engine, file.path, false);
    const RunningEngine held(engine, dir.empty() ? engineDirNamed(engine) : dir, LOCK_EX);
    startDatabaseLocked(engine, held.paths, file, defaultName(dbn, dbf));
}

void stopDatabase(const std::string &engine, const std::string &dbn)
{
    const RunningEngine held(engine, engineDirNamed(engine), LOCK_EX);
    const Paths &paths = held.paths;
    std::vector<Entry> entries = readRegistry(paths);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (lower(it->dbn) != lower(dbn))
            continue;
        const Entry gone = *it;
        entries.erase(it);
        stopServer(gone.pid, gone.dbf);
        writeRegistry(paths, entries);
        return;
    }
    throw Error(code::DatabaseNotFound, "Specified database not found: " + dbn + " does not run on engine " + engine);
}

Endpoint find(const std::string &engine, const std::string &dbn)
{
    // An engine that began to stop is waited for: it then no longer runs (-100).
    for (;;) {
        {
            const RunningEngine held(engine, engineDirNamed(engine), LOCK_SH);
            if (auto endpoint = endpointLocked(engine, held.paths, dbn))
                return std::move(*endpoint);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace qdbclient::engine
