#include "client/src/process.h"
#include "client/src/errors.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#ifndef QDB_PG_BINDIR
#error "QDB_PG_BINDIR comes from client/CMakeLists.txt"
#endif

namespace qdbclient {

namespace {

// Everything the child needs, prepared before fork: after fork only system calls run.
struct Prepared {
    std::vector<std::string> args;
    std::vector<char *> argv;
    std::vector<char *> envp;
    int logFd = -1;
    int nullFd = -1;

    Prepared(const std::vector<std::string> &a, const std::string &logPath, const Account &account) : args(a)
    {
        for (auto &s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        // A small fixed environment: nothing of the caller's (PGDATA, PGPORT ...) leaks in.
        static char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
        static char lang[] = "LC_ALL=C";
        envp = {path, lang, nullptr};
        logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (logFd < 0)
            throw Error(code::EngineStartFailed, "Cannot open the log file " + logPath + ": " + std::strerror(errno));
        if (account.switchUser && fchown(logFd, account.uid, account.gid) != 0) {
            close(logFd);
            throw Error(code::EngineStartFailed, "Cannot hand the log file to the server account");
        }
        nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    ~Prepared()
    {
        if (logFd >= 0)
            close(logFd);
        if (nullFd >= 0)
            close(nullFd);
    }
};

// In the child: redirect, drop privileges, exec. Async-signal-safe calls only.
[[noreturn]] void execChild(const Prepared &p, const Account &account, const RunOptions &options = {}, pid_t caller = 0)
{
    dup2(p.nullFd, 0);
    dup2(p.logFd, 1);
    dup2(p.logFd, 2);
    if (options.passFd >= 0) {
        if (options.passFd == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(options.passFd, 3);
    }
    syscall(SYS_close_range, options.passFd >= 0 ? 4u : 3u, ~0u, 0u);
    if (account.switchUser && (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0))
        _exit(126);
    // Set after the switch of account, which clears it; the caller may be gone already.
    if (options.endWithCaller && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != caller))
        _exit(125);
    execve(p.argv[0], p.argv.data(), p.envp.data());
    _exit(127);
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Taken while making the engine account: in /run, where only root can create files.
constexpr const char *kAccountLock = "/run/querndb-account.lock";

std::optional<Account> lookUpAccount(const char *name)
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (getpwnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return Account{found->pw_uid, found->pw_gid, true};
}

} // namespace

Account serverAccount()
{
    if (geteuid() != 0)
        return {geteuid(), getegid(), false};
    if (auto account = lookUpAccount(kEngineAccount))
        return *account;
    // A system account of its own, made on first use: no login, no home, nobody else's
    // servers run as it. useradd runs by one process at a time (several at once can
    // each make the account, with another id each), under a lock only root can create.
    static std::mutex creating;
    std::lock_guard lock(creating);
    const int lockFd = open(kAccountLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd >= 0)
        while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    std::optional<Account> account = lookUpAccount(kEngineAccount);
    if (!account) {
        runProgram({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                    "--shell", "/usr/sbin/nologin", "--comment", "QuernDB personal engines", kEngineAccount},
                   "/dev/null", {0, 0, false});
        account = lookUpAccount(kEngineAccount);
    }
    if (lockFd >= 0)
        close(lockFd);
    if (account)
        return *account;
    throw Error(code::EngineStartFailed, std::string("PostgreSQL does not run as root, and the account ") +
                                             kEngineAccount + " to run it as could not be created with useradd");
}

std::string pgBinDir()
{
    const char *env = std::getenv("QDB_PG_BINDIR");
    return env && *env ? env : QDB_PG_BINDIR;
}

int runProgram(const std::vector<std::string> &args, const std::string &logPath, const Account &account,
               const RunOptions &options)
{
    Prepared p(args, logPath, account);
    const pid_t caller = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw Error(code::EngineStartFailed, std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0)
        execChild(p, account, options, caller);
    return waitFor(pid);
}

pid_t spawnDetached(const std::vector<std::string> &args, const std::string &logPath, const Account &account)
{
    Prepared p(args, logPath, account);
    int pidPipe[2];
    if (pipe2(pidPipe, O_CLOEXEC) != 0)
        throw Error(code::EngineStartFailed, std::string("pipe failed: ") + std::strerror(errno));
    const pid_t middle = fork();
    if (middle < 0) {
        close(pidPipe[0]);
        close(pidPipe[1]);
        throw Error(code::EngineStartFailed, std::string("fork failed: ") + std::strerror(errno));
    }
    if (middle == 0) {
        // The middle process gives the server a session of its own and leaves, so the
        // server is nobody's child here and never a zombie of the caller.
        setsid();
        const pid_t server = fork();
        if (server == 0)
            execChild(p, account);
        (void)!write(pidPipe[1], &server, sizeof server);
        _exit(server < 0 ? 1 : 0);
    }
    close(pidPipe[1]);
    pid_t server = -1;
    const ssize_t n = read(pidPipe[0], &server, sizeof server);
    close(pidPipe[0]);
    waitFor(middle);
    if (n != sizeof server || server <= 0)
        throw Error(code::EngineStartFailed, "Could not start " + args.front());
    return server;
}

bool processAlive(pid_t pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH))
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return true;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

void handOver(const std::string &path, const Account &account)
{
    if (account.switchUser && chown(path.c_str(), account.uid, account.gid) != 0)
        throw Error(code::EngineStartFailed, "Cannot hand " + path + " to the server account: " + std::strerror(errno));
}

} // namespace qdbclient
