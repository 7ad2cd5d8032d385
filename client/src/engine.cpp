#include "client/src/engine.h"
#include "client/src/connparams.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace qdbclient::engine {

namespace {

constexpr int kFirstPort = 15432;
constexpr int kLastPort = 65535;
constexpr int kWatchdogStartMs = 10000;
constexpr int kWatchdogStopPolls = 400; // 50 ms each
// A stopping engine's servers get a minute of fast and one of immediate shutdown.
constexpr auto kSettleTimeout = std::chrono::minutes(2) + std::chrono::seconds(30);

// ---- files of an engine folder --------------------------------------------------------

struct Paths {
    std::string dir, lock, alive, registry, name, owner, stopping;
    explicit Paths(const std::string &engineDir)
        : dir(engineDir), lock(engineDir + "/lock"), alive(engineDir + "/alive"),
          registry(engineDir + "/databases"), name(engineDir + "/name"), owner(engineDir + "/owner"),
          stopping(engineDir + "/stopping")
    {
    }
};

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

// A folder we own, not a link, with exactly `mode`.
void ensureFolder(const std::string &path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        throw Error(code::EngineStartFailed, "Cannot create the run folder " + path + ": " + std::strerror(errno) +
                                                 "; set QDB_RUN_DIR to a folder of your own");
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        throw Error(code::EngineStartFailed, "The run folder " + path +
                                                 " is not a folder of this user; set QDB_RUN_DIR to a folder of your own");
    if ((st.st_mode & 07777) != mode && chmod(path.c_str(), mode) != 0)
        throw Error(code::EngineStartFailed, "Cannot set the permissions of " + path);
}

std::string engineDir(const std::string &engine, bool create)
{
    checkName("engine", engine);
    const std::string base = runBase();
    const std::string dir = base + "/" + folderName(engine);
    if (create) {
        const Account account = serverAccount();
        if (!socketPathFits(dir, kLastPort))
            throw Error(code::EngineStartFailed, "The run folder " + base +
                                                     " is too long for Unix sockets; set QDB_RUN_DIR to a shorter one");
        // When servers run as another account, it must pass through the base folder.
        ensureFolder(base, account.switchUser ? 0711 : 0700);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error(code::EngineStartFailed, "Cannot create the engine folder " + dir + ": " + std::strerror(errno));
        handOver(dir, account);
        std::ofstream(dir + "/name", std::ios::trunc) << engine << "\n";
    }
    return dir;
}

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

bool alive(const Paths &paths)
{
    if (access(paths.alive.c_str(), F_OK) != 0)
        return false;
    FileLock probe(paths.alive, LOCK_SH | LOCK_NB);
    return !probe.locked();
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

// ---- the registry of running databases --------------------------------------------------

struct Entry {
    int port = 0;
    pid_t pid = 0;
    std::string dbn, database, user, dbf;
};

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
    const std::string temp = paths.registry + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto &e : entries)
            out << e.port << '\t' << e.pid << '\t' << e.dbn << '\t' << e.database << '\t' << e.user << '\t'
                << e.dbf << '\n';
        if (!out)
            throw Error(code::EngineStartFailed, "Cannot write the engine registry " + temp);
    }
    if (rename(temp.c_str(), paths.registry.c_str()) != 0)
        throw Error(code::EngineStartFailed, "Cannot replace the engine registry " + paths.registry);
}

void stopAll(const Paths &paths)
{
    for (const auto &e : readRegistry(paths))
        stopServer(e.pid, e.dbf);
    writeRegistry(paths, {});
}

// ---- the watchdog -------------------------------------------------------------------------
// It is forked from the caller, which may run threads, and never execs: from fork on it
// uses system calls only (no allocation, no locks of the C library).

struct WatchdogPaths {
    char lock[4096];
    char alive[4096];
    char registry[4096];
    char stopping[4096];
};

void sleepMs(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Reads a pid at the start of a file; 0 when there is none.
long pidInFile(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[32];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    long pid = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
        pid = pid * 10 + (buf[i] - '0');
    return pid;
}

bool serverRunning(long pid, const char *pidFile)
{
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0 && pidInFile(pidFile) == pid;
}

// Stops every server in the registry: fast shutdown, then immediate after a minute.
[[noreturn]] void watchdogShutdown(const WatchdogPaths &p, int aliveFd)
{
    // Marked before waiting for the lock: a process that connects meanwhile waits for
    // the end and starts the engine anew instead of joining servers about to stop.
    const int marker = open(p.stopping, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0)
        close(marker);
    const int lockFd = open(p.lock, O_RDWR | O_CLOEXEC);
    if (lockFd >= 0)
        while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    static char buf[1 << 16];
    static char pidFiles[64][4200];
    static long pids[64];
    int count = 0;
    const int fd = open(p.registry, O_RDONLY | O_CLOEXEC);
    ssize_t len = 0;
    if (fd >= 0) {
        ssize_t n;
        while (len < static_cast<ssize_t>(sizeof buf) - 1 && (n = read(fd, buf + len, sizeof buf - 1 - len)) > 0)
            len += n;
        close(fd);
    }
    // Lines: port \t pid \t dbn \t database \t user \t dbf
    for (ssize_t i = 0; i < len && count < 64;) {
        ssize_t end = i;
        while (end < len && buf[end] != '\n')
            ++end;
        int field = 0;
        long pid = 0;
        ssize_t dbfStart = -1;
        for (ssize_t j = i; j < end; ++j) {
            if (buf[j] == '\t') {
                if (++field == 5)
                    dbfStart = j + 1;
            } else if (field == 1 && buf[j] >= '0' && buf[j] <= '9') {
                pid = pid * 10 + (buf[j] - '0');
            }
        }
        const char suffix[] = "/postmaster.pid";
        if (dbfStart >= 0 && pid > 0 && end - dbfStart + sizeof suffix < sizeof pidFiles[0]) {
            memcpy(pidFiles[count], buf + dbfStart, end - dbfStart);
            memcpy(pidFiles[count] + (end - dbfStart), suffix, sizeof suffix);
            pids[count++] = pid;
        }
        i = end + 1;
    }
    for (int k = 0; k < count; ++k)
        if (serverRunning(pids[k], pidFiles[k]))
            kill(static_cast<pid_t>(pids[k]), SIGINT);
    for (int round = 0; round < 2; ++round) {
        for (int wait = 0; wait < 1200; ++wait) {
            bool any = false;
            for (int k = 0; k < count; ++k)
                any = any || serverRunning(pids[k], pidFiles[k]);
            if (!any)
                break;
            sleepMs(50);
        }
        for (int k = 0; k < count; ++k)
            if (serverRunning(pids[k], pidFiles[k]))
                kill(static_cast<pid_t>(pids[k]), SIGQUIT);
    }
    const int reg = open(p.registry, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (reg >= 0)
        close(reg);
    // The engine is dead before its lock is free: whoever takes the lock next sees that.
    close(aliveFd);
    if (lockFd >= 0)
        close(lockFd);
    _exit(0);
}

[[noreturn]] void watchdogMain(const WatchdogPaths &p, int ownerFd, int readyFd)
{
    // Keep only the two pipes (as 3 and 4) and /dev/null.
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (ownerFd != 3) {
        if (readyFd == 3)
            readyFd = dup(readyFd);
        dup2(ownerFd, 3);
    }
    dup2(readyFd, 4);
    syscall(SYS_close_range, 5u, ~0u, 0u);
    // Terminal signals belong to the application; SIGTERM ends the watchdog after
    // db_stop_engine has stopped the servers itself, so it must not inherit the
    // caller's disposition or mask for it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    const int aliveFd = open(p.alive, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (aliveFd < 0 || flock(aliveFd, LOCK_EX | LOCK_NB) != 0)
        _exit(1);
    char text[24];
    int n = 0;
    for (long v = getpid(); v > 0 && n < 20; v /= 10)
        text[n++] = static_cast<char>('0' + v % 10);
    char out[24];
    for (int i = 0; i < n; ++i)
        out[i] = text[n - 1 - i];
    out[n++] = '\n';
    (void)!ftruncate(aliveFd, 0);
    (void)!write(aliveFd, out, n);
    (void)!write(4, "1", 1);
    close(4);
    // The owner never writes: the pipe only ends, when the owner process ends.
    for (;;) {
        pollfd pfd{3, POLLIN, 0};
        const int r = poll(&pfd, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        char c;
        if (r < 0 || read(3, &c, 1) <= 0)
            break;
    }
    watchdogShutdown(p, aliveFd);
}

void copyPath(char (&dest)[4096], const std::string &src)
{
    if (src.size() >= sizeof dest)
        throw Error(code::EngineStartFailed, "The run folder path is too long");
    std::memcpy(dest, src.c_str(), src.size() + 1);
}

// Write ends of the owner pipes of the engines this copy of the library started, by
// engine folder. Closing one (or the process ending) makes that engine's watchdog stop
// the engine.
std::mutex ownedMutex;
struct Owned {
    std::map<std::string, int> fds;
    // The library is unloaded (or the process exits). The watchdog wakes only after
    // this returns, and a library loaded next in this process would find the engine
    // running and connect to servers about to stop: so the engine is marked stopping
    // first. An engine whose watchdog has already ended (stopped from elsewhere, the
    // read end of its pipe closed) is left alone, for its folder may hold a new engine.
    ~Owned()
    {
        for (auto &[dir, fd] : fds) {
            pollfd pfd{fd, POLLOUT, 0};
            if (poll(&pfd, 1, 0) == 1 && !(pfd.revents & POLLERR)) {
                const int marker = open((dir + "/stopping").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (marker >= 0)
                    close(marker);
            }
            close(fd);
        }
    }
};
Owned &owned()
{
    static Owned instance;
    return instance;
}

void startWatchdog(const Paths &paths)
{
    WatchdogPaths p{};
    copyPath(p.lock, paths.lock);
    copyPath(p.alive, paths.alive);
    copyPath(p.registry, paths.registry);
    copyPath(p.stopping, paths.stopping);
    int ownerPipe[2], readyPipe[2];
    if (pipe2(ownerPipe, O_CLOEXEC) != 0)
        throw Error(code::EngineStartFailed, std::string("pipe failed: ") + std::strerror(errno));
    if (pipe2(readyPipe, O_CLOEXEC) != 0) {
        close(ownerPipe[0]);
        close(ownerPipe[1]);
        throw Error(code::EngineStartFailed, std::string("pipe failed: ") + std::strerror(errno));
    }
    const pid_t middle = fork();
    if (middle == 0) {
        setsid();
        if (fork() == 0) {
            close(ownerPipe[1]);
            close(readyPipe[0]);
            watchdogMain(p, ownerPipe[0], readyPipe[1]);
        }
        _exit(0);
    }
    close(ownerPipe[0]);
    close(readyPipe[1]);
    if (middle > 0)
        while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    pollfd pfd{readyPipe[0], POLLIN, 0};
    char c = 0;
    const bool ready = middle > 0 && poll(&pfd, 1, kWatchdogStartMs) == 1 && read(readyPipe[0], &c, 1) == 1;
    close(readyPipe[0]);
    if (!ready) {
        close(ownerPipe[1]);
        throw Error(code::EngineStartFailed, "Unable to start database server: its watchdog did not start");
    }
    std::lock_guard lock(ownedMutex);
    auto &fds = owned().fds;
    if (auto it = fds.find(paths.dir); it != fds.end())
        close(it->second);
    fds[paths.dir] = ownerPipe[1];
}

void stopWatchdog(const Paths &paths)
{
    const long pid = pidInFile(paths.alive.c_str());
    if (pid > 0)
        kill(static_cast<pid_t>(pid), SIGTERM);
    {
        std::lock_guard lock(ownedMutex);
        auto &fds = owned().fds;
        if (auto it = fds.find(paths.dir); it != fds.end()) {
            close(it->second);
            fds.erase(it);
        }
    }
    for (int i = 0; i < kWatchdogStopPolls && alive(paths); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The servers are stopped by now; a watchdog that did not end would rewrite the
    // registry later and keep the engine looking alive.
    if (pid > 0 && alive(paths)) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        for (int i = 0; i < kWatchdogStopPolls && alive(paths); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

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
    const std::string name = dbn && !dbn->empty() ? *dbn : baseName(file.path);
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
    const pid_t other = runningServerPid(file.path);
    if (other > 0 && processAlive(other))
        throw Error(code::DatabaseFileInUse, "Specified database file already in use: " + file.path +
                                                 " is served by another engine");
    Entry e;
    e.port = freePort(entries);
    e.dbn = name;
    e.database = file.database;
    e.user = file.user;
    e.dbf = file.path;
    const Account account = serverAccount();
    ServerLaunch launch{file.path, paths.dir, e.port, paths.dir + "/" + std::to_string(e.port) + ".log", file.user};
    e.pid = startServer(launch, account, code::DatabaseStartFailed);
    entries.push_back(e);
    try {
        writeRegistry(paths, entries);
    } catch (...) {
        stopServer(e.pid, e.dbf);
        throw;
    }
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

bool runningNotStopping(const Paths &paths) { return alive(paths) && !stopping(paths); }

// The folder of a running engine, held under its lock (LOCK_EX or LOCK_SH) while the
// caller works on it; -100 when no such engine runs or it is stopping.
class RunningEngine {
public:
    RunningEngine(const std::string &engine, int operation) : paths(engineDir(engine, false))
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

// Under the engine lock, with no engine running: a watchdog owned by this process.
void startEngineLocked(const Paths &paths)
{
    // A previous engine that ended without its watchdog may have left servers.
    stopAll(paths);
    unlink(paths.stopping.c_str());
    startWatchdog(paths);
    std::ofstream(paths.owner, std::ios::trunc) << getpid() << "\n";
}

} // namespace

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

bool running(const std::string &engine)
{
    if (engine.empty())
        return false;
    const Paths paths(engineDir(engine, false));
    awaitEndIfStopping(paths);
    return runningNotStopping(paths);
}

void start(const std::string &engine, const std::optional<std::string> &dbf, const std::optional<std::string> &dbn)
{
    const Paths paths(engineDir(engine, true));
    const auto lock = lockSettled(paths);
    if (alive(paths))
        throw Error(code::EngineAlreadyRunning, "Database server already running: " + engine);
    startEngineLocked(paths);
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
    if (!mayStartEngine && access(paths.dir.c_str(), F_OK) != 0)
        notRunning(engine);
    const auto lock = lockSettled(paths);
    if (alive(paths)) {
        const std::string name = dbn && !dbn->empty() ? *dbn : baseName(readDatabaseFile(dbf).path);
        for (const auto &e : readRegistry(paths))
            if (lower(e.dbn) == lower(name))
                return false;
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
    const RunningEngine held(engine, LOCK_SH);
    const Paths &paths = held.paths;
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
    return {paths.dir, match->port, match->database, match->user, match->dbn};
}

std::vector<Summary> list()
{
    std::vector<Summary> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(runBase(), ec)) {
        if (!entry.is_directory(ec))
            continue;
        const Paths paths(entry.path().string());
        std::ifstream in(paths.name);
        std::string name;
        if (!std::getline(in, name) || name.empty() || !runningNotStopping(paths))
            continue;
        FileLock lock(paths.lock, LOCK_SH);
        const auto entries = readRegistry(paths);
        found.push_back({name, paths.dir, entries.empty() ? 0 : entries.front().port});
    }
    return found;
}

} // namespace qdbclient::engine
