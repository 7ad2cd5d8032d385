// The registry of an engine's running databases, and the lookups of what runs: engines, databases, endpoints.
#include "client/src/engine.h"
#include "client/src/engine_p.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <sys/file.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qdbclient::engine::detail {

// A missing registry file gives an empty list, since the stream then yields no line. Stale lines
// are left out of the result only; the file keeps them until the next writeRegistry(). No lock is
// taken here.
std::vector<Entry> readRegistry(const Paths &paths)
{
    std::vector<Entry> entries;
    std::ifstream in(paths.registry);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t'))
            f.push_back(field);
        // Splitting yields no field after a final tab, so a line with an empty last field counts
        // five and is skipped, while an empty field in the middle still counts.
        if (f.size() != 6)
            continue;
        Entry e;
        e.port = std::atoi(f[0].c_str());
        e.pid = static_cast<pid_t>(std::atol(f[1].c_str()));
        e.dbn = f[2];
        e.database = f[3];
        e.user = f[4];
        e.dbf = f[5];
        // A server that has gone (crash, kill) leaves its line behind: drop it.
        if (e.pid > 0 && processAlive(e.pid) && runningServerPid(e.dbf) == e.pid)
            entries.push_back(std::move(e));
    }
    return entries;
}

void writeRegistry(const Paths &paths, const std::vector<Entry> &entries)
{
    // Written beside the real file and renamed over it, so a reader opens either the old registry
    // or the new one, never half of one. The inner block closes the stream before the rename.
    const std::string temp = paths.registry + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto &e : entries)
            out << e.port << '\t' << e.pid << '\t' << e.dbn << '\t' << e.database << '\t' << e.user << '\t' << e.dbf
                << '\n';
        if (!out)
            throw Error(code::EngineStartFailed, "Cannot write the engine registry " + temp);
    }
    if (rename(temp.c_str(), paths.registry.c_str()) != 0)
        throw Error(code::EngineStartFailed, "Cannot replace the engine registry " + paths.registry);
}

} // namespace qdbclient::engine::detail

namespace qdbclient::engine {

using namespace detail;

bool running(const std::string &engine)
{
    if (engine.empty())
        return false;
    const Paths paths(engineDirNamed(engine));
    // An engine marked as stopping is waited for first, so the answer is not about servers on
    // their way out.
    awaitEndIfStopping(paths);
    return runningNotStopping(paths);
}

std::vector<Summary> list()
{
    std::vector<Summary> found;
    std::error_code ec;
    // With the error code passed, a run folder that does not exist gives an empty list instead of
    // an exception.
    for (const auto &entry : fs::directory_iterator(runBase(), ec)) {
        if (!entry.is_directory(ec))
            continue;
        const Paths paths(entry.path().string());
        std::ifstream in(paths.name);
        std::string name;
        if (!std::getline(in, name) || name.empty() || !runningNotStopping(paths))
            continue;
        // Shared, so several listers can read together, but not while the lock is held
        // exclusively, as the watchdog does during its shutdown.
        FileLock lock(paths.lock, LOCK_SH);
        const auto entries = readRegistry(paths);
        found.push_back({name, paths.dir, entries.empty() ? 0 : entries.front().port});
    }
    return found;
}

} // namespace qdbclient::engine
