#pragma once
// PRIVATE: what the parts of the engines share: starting and stopping (engine.cpp), folders
// and locks (engine_folders.cpp), the registry (engine_registry.cpp), the watchdog
// (engine_watchdog.cpp).
#include "client/src/engine.h"
#include "client/src/errors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qdbclient::engine::detail {

// ---- files of an engine folder --------------------------------------------------------

// clients: every connection to the engine holds a shared lock on it (a Lease); the
// watchdog stops the engine on its own only once it can lock it alone.
struct Paths {
    std::string dir, lock, alive, registry, name, clients, stopping;
    explicit Paths(const std::string &engineDir)
        : dir(engineDir), lock(engineDir + "/lock"), alive(engineDir + "/alive"), registry(engineDir + "/databases"),
          name(engineDir + "/name"), clients(engineDir + "/clients"), stopping(engineDir + "/stopping")
    {
    }
};

std::string lower(std::string s);
void checkName(const std::string &what, const std::string &name);
// The folder of the engine named `engine` that no database file owns.
std::string engineDir(const std::string &engine, bool create);
// The folder of the engine of a database file: its name is the file's base name, and
// the file's real path is part of its identity, so files of the same base name in
// other folders never share an engine.
std::string fileEngineDir(const std::string &engine, const std::string &realFile, bool create);
// The folder a request that names only the engine means: the engine of that name that
// no file owns when it runs, else the only running engine of a file with that name;
// -100 naming the files when several run.
std::string engineDirNamed(const std::string &engine);
// Whether `engine` is the default engine of the database file `dbf`: its base name.
bool engineOfTheFile(const std::string &engine, const std::string &dbf);

class FileLock {
public:
    FileLock(const std::string &path, int operation)
    {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw Error(code::EngineStartFailed, "Cannot open " + path + ": " + std::strerror(errno));
        while (flock(fd_, operation) != 0) {
            if (errno == EINTR)
                continue;
            locked_ = false;
            return;
        }
        locked_ = true;
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

bool alive(const Paths &paths);
[[noreturn]] void notRunning(const std::string &engine);
void awaitEndIfStopping(const Paths &paths);
bool runningNotStopping(const Paths &paths);

// The folder of a running engine, held under its lock (LOCK_EX or LOCK_SH) while the
// caller works on it; -100 when no such engine runs or it is stopping.
class RunningEngine {
public:
    RunningEngine(const std::string &engine, const std::string &dir, int operation) : paths(dir)
    {
        // The lock file is made by whoever opens it: a folder that is not there means no
        // engine, and must not be created by asking.
        if (access(paths.dir.c_str(), F_OK) != 0)
            notRunning(engine);
        awaitEndIfStopping(paths);
        lock_ = std::make_unique<FileLock>(paths.lock, operation);
        if (!runningNotStopping(paths))
            notRunning(engine);
    }

    const Paths paths;

private:
    std::unique_ptr<FileLock> lock_;
};

std::unique_ptr<FileLock> lockSettled(const Paths &paths);

// Under the engine lock, with the engine alive: a hold on it for one connection; none
// when its watchdog has begun to stop it.
std::optional<Lease> holdLocked(const Paths &paths);

// ---- the registry of running databases --------------------------------------------------

struct Entry {
    int port = 0;
    pid_t pid = 0;
    std::string dbn, database, user, dbf;
};

std::vector<Entry> readRegistry(const Paths &paths);
void writeRegistry(const Paths &paths, const std::vector<Entry> &entries);

// ---- the watchdog -------------------------------------------------------------------------

void startWatchdog(const Paths &paths);
void stopWatchdog(const Paths &paths);

} // namespace qdbclient::engine::detail
