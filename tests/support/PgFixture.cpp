#include "tests/support/PgFixture.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace qdbtest {

namespace {

struct Account {
    uid_t uid;
    gid_t gid;
};

Account serverAccount()
{
    if (geteuid() != 0)
        return {geteuid(), getegid()};
    const passwd *pw = getpwnam("postgres");
    if (!pw)
        throw std::runtime_error("running as root needs the postgres account");
    return {pw->pw_uid, pw->pw_gid};
}

// Runs a program (argument vector, no shell) as the server account, output into `log`.
// Returns the child's pid; with `wait` its exit status instead.
pid_t spawn(const std::vector<std::string> &args, const std::string &log, bool wait, int *status = nullptr)
{
    // The pointers refer to the strings in `args`, which stay alive until the fork; execv needs
    // the closing null.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The account lookup and the log come before the fork, so their failures throw in the parent;
    // the child can report only by exit status.
    const Account account = serverAccount();
    const bool root = geteuid() == 0;
    // Appending keeps initdb's output when postgres later writes to the same log. O_CLOEXEC closes
    // this descriptor at execv, but the dup2 copies on 1 and 2 stay open.
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0)
        throw std::runtime_error("cannot open " + log);
    if (root && fchown(logFd, account.uid, account.gid) != 0) {
        close(logFd);
        throw std::runtime_error("cannot hand over " + log);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        // The user id changes last: after setuid the process no longer has the right to change its
        // groups.
        if (root && (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0))
            _exit(126);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the static destructors copied from the test
        // program, which would remove folders the parent still uses.
        _exit(127);
    }
    close(logFd);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (!wait)
        return pid;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (status)
        *status = st;
    return pid;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string randomPassword()
{
    std::random_device rd;
    std::string s;
    const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // The -1 leaves out the terminating null. Letters and digits alone let the password stand
    // unquoted in conninfo.
    for (int i = 0; i < 20; ++i)
        s += alphabet[rd() % (sizeof alphabet - 1)];
    return s;
}

} // namespace

bool runningAsRoot() { return geteuid() == 0; }

void giveToServerAccount(const std::string &path)
{
    if (!runningAsRoot())
        return;
    const Account account = serverAccount();
    if (chown(path.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot hand " + path + " to the postgres account");
}

TempDir::TempDir(const std::string &prefix, bool forServer)
{
    // mkdtemp replaces the X's in place, so the same string then holds the real path.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (forServer && runningAsRoot()) {
        giveToServerAccount(path_);
        // Personal engines of root run as another account than the test server: it
        // passes through to the database files made inside, without listing the folder.
        if (chmod(path_.c_str(), 0711) != 0)
            throw std::runtime_error("cannot open " + path_ + " to the personal engine account");
    }
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failures without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int freeTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // The port stays 0, so bind lets the kernel choose one and getsockname reads it back. Another
    // process can take it once the socket closes, so callers must be ready to try again.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

PgServer::PgServer(const ServerOptions &options) : dir_("qdbtest-server"), password_(randomPassword())
{
    const std::string bindir = QDB_TEST_PG_BINDIR;
    dataDir_ = dir_.path() + "/data";
    socketDir_ = dir_.path();
    logPath_ = dir_.path() + "/server.log";
    const std::string &log = logPath_;
    int status = 0;
    if (options.standbyOf) {
        const PgServer &primary = *options.standbyOf;
        password_ = primary.password_;
        user_ = primary.user_;
        spawn({bindir + "/pg_basebackup", "-h", primary.socketDir_, "-p", std::to_string(primary.port_), "-U",
               user_, "-D", dataDir_, "-R", "-X", "stream", "--no-sync"},
              log, true, &status);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("pg_basebackup failed:\n" + readFile(log));
    } else {
        const std::string pwfile = dir_.path() + "/pw";
        {
            std::ofstream out(pwfile);
            out << password_ << "\n";
        }
        giveToServerAccount(pwfile);
        spawn({bindir + "/initdb", "-D", dataDir_, "-U", user_, "--pwfile=" + pwfile, "--auth-local=trust",
               "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
              log, true, &status);
        fs::remove(pwfile);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("initdb failed:\n" + readFile(log));
    }
    if (options.prepare)
        options.prepare(dataDir_);
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = freeTcpPort();
        std::vector<std::string> args = {bindir + "/postgres",
                                         "-D",
                                         dataDir_,
                                         "-k",
                                         socketDir_,
                                         "-p",
                                         std::to_string(port_),
                                         "-c",
                                         "listen_addresses=127.0.0.1",
                                         "-c",
                                         "fsync=off",
                                         "-c",
                                         "shared_buffers=16MB"};
        for (const std::string &setting : options.settings)
            args.insert(args.end(), {"-c", setting});
        const pid_t pid = spawn(args, log, false);
        // Over the socket: a server that takes only TLS over TCP answers there too.
        const std::string ping =
            "host=" + socketDir_ + " port=" + std::to_string(port_) + " user=" + user_ + " connect_timeout=2";
        for (int i = 0; i < 600; ++i) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid)
                break; // exited: most likely the port was taken meanwhile
            if (PQping(ping.c_str()) == PQPING_OK) {
                pid_ = pid;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (pid_ < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0)
        throw std::runtime_error("postgres did not start:\n" + readFile(log));
}

std::string PgServer::log() const
{
    return readFile(logPath_);
}

PgServer::~PgServer()
{
    if (pid_ > 0) {
        // SIGINT asks postgres for a fast shutdown, which drops open connections instead of
        // waiting for them. The wait matters because dir_ is removed right after this body.
        kill(pid_, SIGINT);
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string PgServer::conninfo(const std::string &database) const
{
    // Values go in unquoted, so a database name with spaces or quotes does not fit here.
    return "host=" + host_ + " port=" + std::to_string(port_) + " user=" + user_ + " password=" + password_ +
           " dbname=" + database;
}

void PgServer::exec(const std::string &sql, const std::string &database) const
{
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo(database).c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("connect failed: ") + PQerrorMessage(conn.get()));
    // Several statements in one string run as one transaction unless they hold their own
    // transaction commands. A null result counts as a fatal error in PQresultStatus.
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
    const ExecStatusType st = PQresultStatus(res.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("SQL failed: ") + PQerrorMessage(conn.get()));
}

PgServer &server()
{
    // If the constructor throws, the static stays unmade and the next call tries again.
    static PgServer instance;
    return instance;
}

bool createDatabaseFile(const std::string &path, const std::string &user, const std::string &password,
                        std::string *output, const std::vector<std::string> &options)
{
    TempDir work("qdbtest-init");
    const std::string log = work.path() + "/qdbinit.log";
    std::vector<std::string> args = {QDB_TEST_QDBINIT, "-u", user};
    if (!password.empty()) {
        const std::string pwfile = work.path() + "/pw";
        std::ofstream(pwfile) << password << "\n";
        args.insert(args.end(), {"--pwfile", pwfile});
    }
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    // qdbinit runs as the caller; as root it hands the server's part to the personal engine account itself.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0)
        throw std::runtime_error("cannot open " + log);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(logFd, 1);
        dup2(logFd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(logFd);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    const bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (output)
        *output = readFile(log);
    return ok;
}

} // namespace qdbtest
