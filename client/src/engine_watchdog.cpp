// The watchdog process that stops an engine's servers once the process that started it
// has ended and no connection holds the engine.
#include "client/src/engine_p.h"
#include "client/src/errors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace qdbclient::engine::detail {

namespace {

constexpr int kWatchdogStartMs = 10000;
constexpr int kWatchdogStopPolls = 400; // 50 ms each
constexpr long kClientPollMs = 100;

// It is forked from the caller, which may run threads, and never execs: from fork on it
// uses system calls only (no allocation, no locks of the C library).

struct WatchdogPaths {
    char lock[4096];
    char alive[4096];
    char registry[4096];
    char stopping[4096];
    char clients[4096];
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
// Runs once no connection holds the engine: the clients file is locked alone.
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
    // A starter that has already gone never learnt of this watchdog and started nothing
    // for it to guard: it leaves, and the engine stays free for the next start (which
    // would otherwise find the engine's lock taken by a watchdog about to end).
    pollfd owner{3, POLLIN, 0};
    if (poll(&owner, 1, 0) == 1 && (owner.revents & (POLLIN | POLLHUP)) != 0)
        _exit(0);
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
    // The starter has gone; the engine lives on while any process is connected to it.
    const int clients = open(p.clients, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (clients >= 0 && flock(clients, LOCK_EX | LOCK_NB) != 0)
        sleepMs(kClientPollMs);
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
    // running and connect to servers about to stop: so an engine that nobody holds is
    // marked stopping first, while the clients file is locked alone (a connection
    // that takes its hold later sees the mark). An engine held by a connection lives
    // on. An engine whose watchdog has already ended (stopped from elsewhere, the read
    // end of its pipe closed) is left alone, for its folder may hold a new engine.
    ~Owned()
    {
        for (auto &[dir, fd] : fds) {
            pollfd pfd{fd, POLLOUT, 0};
            const int clients = open((dir + "/clients").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (poll(&pfd, 1, 0) == 1 && !(pfd.revents & POLLERR) && clients >= 0 &&
                flock(clients, LOCK_EX | LOCK_NB) == 0) {
                const int marker = open((dir + "/stopping").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (marker >= 0)
                    close(marker);
            }
            close(fd);
            if (clients >= 0)
                close(clients);
        }
    }
};
Owned &owned()
{
    static Owned instance;
    return instance;
}

} // namespace

void startWatchdog(const Paths &paths)
{
    WatchdogPaths p{};
    copyPath(p.lock, paths.lock);
    copyPath(p.alive, paths.alive);
    copyPath(p.registry, paths.registry);
    copyPath(p.stopping, paths.stopping);
    copyPath(p.clients, paths.clients);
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

} // namespace qdbclient::engine::detail
