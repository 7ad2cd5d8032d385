// The engine folders under the run base: their names, locks and the markers of a running or stopping engine.
#include "client/src/engine.h"
#include "client/src/engine_p.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace qdbclient::engine::detail {

namespace {

constexpr int kLastPort = 65535;
// A stopping engine's servers get a minute of fast and one of immediate shutdown.
constexpr auto kSettleTimeout = std::chrono::minutes(2) + std::chrono::seconds(30);

// Engine names are case-insensitive; the folder name keeps letters, digits, '-' and
// '_' and writes every other byte as %XX, so no name can leave the run base. A long
// name would make the socket path too long for Unix sockets: it keeps its first bytes
// and adds a hash of the whole name after a '.', which no written-out name holds.
constexpr size_t kLongestFolderName = 40;

std::string folderName(const std::string &engine)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : engine) {
        const char l = static_cast<char>(std::tolower(c));
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '_')
            out += l;
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() <= kLongestFolderName)
        return out;
    uint64_t hash = 14695981039346656037ull; // FNV-1a over the lower-case name
    for (unsigned char c : engine) {
        hash ^= static_cast<unsigned char>(std::tolower(c));
        hash *= 1099511628211ull;
    }
    std::string shortened = out.substr(0, kLongestFolderName - 17);
    while (!shortened.empty() && shortened.back() == '%')
        shortened.pop_back();
    if (shortened.size() >= 2 && shortened[shortened.size() - 2] == '%')
        shortened.resize(shortened.size() - 2);
    shortened += '.';
    for (int shift = 60; shift >= 0; shift -= 4)
        shortened += hex[(hash >> shift) & 15];
    return shortened;
}

// A folder we own, not a link, with exactly `mode`.
void ensureFolder(const std::string &path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        throw Error(code::EngineStartFailed, "Cannot create the run folder " + path + ": " + std::strerror(errno) +
                                                 "; set QDB_RUN_DIR to a folder of your own");
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        throw Error(code::EngineStartFailed,
                    "The run folder " + path +
                        " is not a folder of this user; set QDB_RUN_DIR to a folder of your own");
    if ((st.st_mode & 07777) != mode && chmod(path.c_str(), mode) != 0)
        throw Error(code::EngineStartFailed, "Cannot set the permissions of " + path);
}

// The engine's starter has ended or let it go, and its watchdog is stopping it.
bool stopping(const Paths &paths)
{
    if (access(paths.stopping.c_str(), F_OK) == 0)
        return true;
    std::ifstream in(paths.owner);
    long pid = 0;
    return in >> pid && pid > 0 && !processAlive(static_cast<pid_t>(pid));
}

} // namespace

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void checkName(const std::string &what, const std::string &name)
{
    if (name.empty())
        throw Error(code::ParseError, "Parse error: no " + what + " name given");
    if (name.size() > 128)
        throw Error(code::ParseError, "Parse error: the " + what + " name is longer than 128 bytes");
    for (unsigned char c : name)
        if (c < 32 || c == 127)
            throw Error(code::ParseError, "Parse error: the " + what + " name holds control characters");
}

std::string engineDir(const std::string &engine, bool create)
{
    checkName("engine", engine);
    const std::string base = runBase();
    const std::string dir = base + "/" + folderName(engine);
    if (create) {
        const Account account = serverAccount();
        if (!socketPathFits(dir, kLastPort))
            throw Error(code::EngineStartFailed,
                        "The run folder " + base + " is too long for Unix sockets; set QDB_RUN_DIR to a shorter one");
        // When servers run as another account, it must pass through the base folder.
        ensureFolder(base, account.switchUser ? 0711 : 0700);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error(code::EngineStartFailed,
                        "Cannot create the engine folder " + dir + ": " + std::strerror(errno));
        handOver(dir, account);
        std::ofstream(dir + "/name", std::ios::trunc) << engine << "\n";
    }
    return dir;
}

bool alive(const Paths &paths)
{
    if (access(paths.alive.c_str(), F_OK) != 0)
        return false;
    FileLock probe(paths.alive, LOCK_SH | LOCK_NB);
    return !probe.locked();
}

[[noreturn]] void notRunning(const std::string &engine)
{
    throw Error(code::EngineNotFound, "Database server not found: no engine named " + engine + " is running");
}

// An engine that is stopping counts as not running: nobody may reach its servers, and
// whoever asks waits for its end, so that a start right after finds the folder free.
// Its watchdog needs the engine lock to stop it: the caller holds none.
void awaitEndIfStopping(const Paths &paths)
{
    const auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
    while (alive(paths) && stopping(paths) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool runningNotStopping(const Paths &paths)
{
    return alive(paths) && !stopping(paths);
}

// The engine's lock, taken once an engine of the name that is stopping has ended: its
// watchdog needs the lock to stop the servers, so it is let go while waiting.
std::unique_ptr<FileLock> lockSettled(const Paths &paths)
{
    const auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
    for (;;) {
        auto lock = std::make_unique<FileLock>(paths.lock, LOCK_EX);
        if (!alive(paths) || !stopping(paths) || std::chrono::steady_clock::now() > deadline)
            return lock;
        lock.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace qdbclient::engine::detail

namespace qdbclient::engine {

std::string runBase()
{
    if (const char *dir = std::getenv("QDB_RUN_DIR"); dir && *dir)
        return dir;
    // Root's engines live where only root can create a folder: a /tmp folder of the
    // right name made by anyone else first would block every start.
    if (geteuid() == 0)
        return "/run/querndb";
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        return std::string(xdg) + "/querndb";
    return "/tmp/qdb-" + std::to_string(geteuid());
}

} // namespace qdbclient::engine
