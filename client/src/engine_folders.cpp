// The engine folders under the run base: their names, locks and the markers of a running or stopping engine.
#include "client/src/connparams.h"
#include "client/src/engine.h"
#include "client/src/engine_p.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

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

void ensureFolder(const std::string &path, mode_t mode);

constexpr char kHex[] = "0123456789ABCDEF";

uint64_t fnv1a(const std::string &text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The first bytes of a written-out name, never cut inside a %XX, then `mark` and the hash.
std::string withHash(const std::string &out, char mark, uint64_t hash)
{
    std::string shortened = out.substr(0, std::min(out.size(), kLongestFolderName - 17));
    while (!shortened.empty() && shortened.back() == '%')
        shortened.pop_back();
    if (shortened.size() >= 2 && shortened[shortened.size() - 2] == '%')
        shortened.resize(shortened.size() - 2);
    shortened += mark;
    for (int shift = 60; shift >= 0; shift -= 4)
        shortened += kHex[(hash >> shift) & 15];
    return shortened;
}

std::string writtenOut(const std::string &engine)
{
    std::string out;
    for (unsigned char c : engine) {
        const char l = static_cast<char>(std::tolower(c));
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '_')
            out += l;
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string folderName(const std::string &engine)
{
    const std::string out = writtenOut(engine);
    return out.size() <= kLongestFolderName ? out : withHash(out, '.', fnv1a(lower(engine)));
}

// The engine of a database file: the start of its name, '@' (which no other folder
// name holds) and a hash of the name and the file's real path.
std::string fileFolderName(const std::string &engine, const std::string &realFile)
{
    return withHash(writtenOut(engine), '@', fnv1a(lower(engine) + '\n' + realFile));
}

std::string makeDir(const std::string &engine, const std::string &folder, bool create)
{
    checkName("engine", engine);
    const std::string base = runBase();
    const std::string dir = base + "/" + folder;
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

// The engine's watchdog is stopping it: its starter has let it go and nobody holds it.
bool stopping(const Paths &paths)
{
    return access(paths.stopping.c_str(), F_OK) == 0;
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
    return makeDir(engine, folderName(engine), create);
}

std::string fileEngineDir(const std::string &engine, const std::string &realFile, bool create)
{
    return makeDir(engine, fileFolderName(engine, realFile), create);
}

bool engineOfTheFile(const std::string &engine, const std::string &dbf)
{
    return lower(engine) == lower(baseName(dbf));
}

std::string engineDirNamed(const std::string &engine)
{
    const std::string plain = engineDir(engine, false);
    if (alive(Paths(plain)))
        return plain;
    // Engines of database files of that name: their folders begin alike and hold the name.
    std::string start = withHash(writtenOut(engine), '@', 0);
    start.resize(start.size() - 16);
    std::vector<std::string> running, stoppingOnes;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(runBase(), ec)) {
        const std::string folder = entry.path().filename().string();
        if (folder.rfind(start, 0) != 0 || folder.size() != start.size() + 16)
            continue;
        const Paths paths(entry.path().string());
        std::ifstream in(paths.name);
        std::string name;
        if (!std::getline(in, name) || lower(name) != lower(engine) || !alive(paths))
            continue;
        (stopping(paths) ? stoppingOnes : running).push_back(paths.dir);
    }
    if (running.size() == 1)
        return running.front();
    if (running.size() > 1) {
        std::string files;
        for (const std::string &dir : running) {
            const FileLock lock(Paths(dir).lock, LOCK_SH);
            for (const auto &e : readRegistry(Paths(dir)))
                files += (files.empty() ? "" : ", ") + e.dbf;
        }
        throw Error(code::EngineNotFound, "Database server not found: several engines named " + engine + " run (for " +
                                              files + "); name the database file (dbf)");
    }
    return stoppingOnes.size() == 1 ? stoppingOnes.front() : plain;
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

std::optional<Lease> holdLocked(const Paths &paths)
{
    const int fd = open(paths.clients.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(code::EngineStartFailed, "Cannot open " + paths.clients + ": " + std::strerror(errno));
    Lease lease(fd);
    // The watchdog marks the engine stopping only while it holds the file alone: a
    // shared lock taken before that keeps the engine, one taken after sees the mark.
    int locked;
    while ((locked = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || stopping(paths))
        return std::nullopt;
    return lease;
}

} // namespace qdbclient::engine::detail

namespace qdbclient::engine {

Lease &Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Lease::~Lease()
{
    if (fd_ >= 0)
        close(fd_);
}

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
