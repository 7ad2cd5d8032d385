// qdbinit: creates a QuernDB database file for personal engines.
//
//   qdbinit [-u USER] [--pwfile FILE] DBFILE
//   qdbinit --restore BACKUPFOLDER DBFILE
//
// DBFILE becomes a PostgreSQL data folder holding one database named after the file's
// base name (sales.db -> sales), owned by USER (default "dba"). With --pwfile the
// user's password is the first line of FILE and connections must give it; without,
// the engine trusts whoever can reach its socket folder (only its owner and root can).
//
// --restore makes DBFILE from an online backup (docs/backup.md); the owner and password
// are those of the database file that was backed up.
//
// The owner alone may open replication connections (pg_basebackup), and only on the
// engine's private socket.
//
// The password reaches initdb through a pipe, never a file. A run that does not finish,
// even one killed, leaves no half-made folder: a helper process removes it.
#include "client/src/backup.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace qdbclient;

namespace {

void usage()
{
    std::cerr << "usage: qdbinit [-u USER] [--pwfile FILE] [--max-connections N] DBFILE\n"
                 "       qdbinit --restore BACKUPFOLDER DBFILE\n";
}

// A folder that is removed unless kept.
struct Folder {
    std::string path;
    bool keep = false;
    ~Folder()
    {
        std::error_code ec;
        if (!path.empty() && !keep)
            fs::remove_all(path, ec);
    }
};

// Cleans up after a run that does not finish, even a killed one: a process of its own
// waits for qdbinit to end (its pipe closes) and, unless told the database file is
// complete, stops the server qdbinit may have started and removes the folders.
class Cleaner {
public:
    Cleaner(const std::string &dataDir, const std::string &workDir)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw Error(code::DatabaseStartFailed, "Cannot create a pipe");
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            throw Error(code::DatabaseStartFailed, "Cannot start the clean-up process");
        }
        if (pid == 0) {
            close(fds[1]);
            watch(fds[0], dataDir, workDir);
        }
        close(fds[0]);
        fd_ = fds[1];
    }
    ~Cleaner()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Cleaner(const Cleaner &) = delete;
    Cleaner &operator=(const Cleaner &) = delete;

    void keep()
    {
        (void)!write(fd_, "k", 1);
        close(fd_);
        fd_ = -1;
    }

private:
    [[noreturn]] static void watch(int fd, const std::string &dataDir, const std::string &workDir)
    {
        // Out of the terminal's reach: the Ctrl-C that ends qdbinit must not end this too.
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(sig, SIG_IGN);
        const int devnull = open("/dev/null", O_RDWR);
        for (int target = 0; target < 3; ++target)
            dup2(devnull, target);
        char c = 0;
        ssize_t n;
        while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
        }
        if (n == 1 && c == 'k')
            _exit(0);
        stopServer(runningServerPid(dataDir), dataDir);
        // initdb and its postgres end with qdbinit; the last of their writes may still land.
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::error_code ec;
            fs::remove_all(dataDir, ec);
            fs::remove_all(workDir, ec);
            if (!fs::exists(dataDir, ec) && !fs::exists(workDir, ec))
                break;
            usleep(100000);
        }
        _exit(0);
    }

    int fd_ = -1;
};

std::string makeTempFolder(const Account &account)
{
    std::string pattern = (fs::temp_directory_path() / "qdbinit-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw Error(code::DatabaseStartFailed, "Cannot create a temporary folder");
    handOver(pattern, account);
    return pattern;
}

std::string readLog(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replication connections (pg_basebackup, a standby) only for the owner and only on the
// private socket: initdb's rules allow them for every role, also over TCP.
bool restrictReplication(const std::string &dataDir, const std::string &user)
{
    const std::string path = dataDir + "/pg_hba.conf";
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line, rules;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string type, database, role, method;
        words >> type >> database >> role >> method;
        if (database == "replication" && type.rfind("host", 0) == 0)
            continue;
        if (database == "replication" && type == "local")
            line = "local   replication     \"" + user + "\"                                 " + method;
        rules += line + "\n";
    }
    in.close();
    std::ofstream out(path, std::ios::trunc);
    out << rules;
    return static_cast<bool>(out);
}

int restore(const std::string &folder, const std::string &target)
{
    backup::restore(folder, target);
    std::cout << "qdbinit: restored " << fs::absolute(target).lexically_normal().string() << " from " << folder
              << "\n";
    return 0;
}

int run(int argc, char **argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--restore") {
        if (argc != 4) {
            usage();
            return 2;
        }
        return restore(argv[2], argv[3]);
    }
    std::string user = "dba";
    std::string pwfile;
    std::string target;
    std::string maxConnections; // the engine's connection limit; empty: initdb's
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-u" && i + 1 < argc)
            user = argv[++i];
        else if (arg == "--pwfile" && i + 1 < argc)
            pwfile = argv[++i];
        else if (arg == "--max-connections" && i + 1 < argc) {
            maxConnections = argv[++i];
            if (maxConnections.empty() || maxConnections.size() > 6 ||
                maxConnections.find_first_not_of("0123456789") != std::string::npos || std::stoi(maxConnections) < 1) {
                std::cerr << "qdbinit: --max-connections takes a whole number from 1\n";
                return 2;
            }
        }
        else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && target.empty())
            target = arg;
        else {
            usage();
            return 2;
        }
    }
    if (target.empty() || user.empty()) {
        usage();
        return 2;
    }
    if (user.find_first_of("\"\n\r") != std::string::npos) {
        std::cerr << "qdbinit: the user name cannot hold a double quote or a line break\n";
        return 2;
    }
    const fs::path path = fs::absolute(target).lexically_normal();
    const std::string name = path.stem().string();
    if (name.empty() || path.filename().string().find_first_of("\t\n\r") != std::string::npos) {
        std::cerr << "qdbinit: " << path << " has no usable base name\n";
        return 2;
    }
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::cerr << "qdbinit: " << path.string() << " already exists\n";
        return 1;
    }
    std::string password;
    if (!pwfile.empty()) {
        std::ifstream in(pwfile);
        if (!in || !std::getline(in, password) || password.empty()) {
            std::cerr << "qdbinit: cannot read a password from " << pwfile << "\n";
            return 1;
        }
    }

    const Account account = serverAccount();
    Folder data{path.string()};
    if (mkdir(data.path.c_str(), 0700) != 0) {
        std::perror(("qdbinit: " + data.path).c_str());
        return 1;
    }
    handOver(data.path, account);
    Folder work{makeTempFolder(account)};
    Cleaner cleaner(data.path, work.path);
    const std::string log = work.path + "/qdbinit.log";

    std::vector<std::string> initdb = {pgBinDir() + "/initdb", "-D", data.path, "-U", user, "-E", "UTF8",
                                       "--locale=C", "--auth-host=scram-sha-256"};
    RunOptions options;
    options.endWithCaller = true;
    struct Pipe {
        int fds[2] = {-1, -1};
        ~Pipe()
        {
            for (int fd : fds)
                if (fd >= 0)
                    close(fd);
        }
    } secret;
    if (!password.empty()) {
        // The pipe holds the line until initdb reads it (far below the pipe's capacity).
        const std::string line = password + "\n";
        if (pipe2(secret.fds, O_CLOEXEC) != 0 ||
            write(secret.fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw Error(code::DatabaseStartFailed, "Cannot pass the password to initdb");
        close(secret.fds[1]);
        secret.fds[1] = -1;
        if (account.switchUser && fchown(secret.fds[0], account.uid, account.gid) != 0)
            throw Error(code::DatabaseStartFailed, "Cannot hand the password pipe to the server account");
        options.passFd = secret.fds[0];
        initdb.push_back("--pwfile=/dev/fd/3");
        initdb.push_back("--auth-local=scram-sha-256");
    } else {
        initdb.push_back("--auth-local=trust");
    }
    const int status = runProgram(initdb, log, account, options);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "qdbinit: initdb failed\n" << readLog(log);
        return 1;
    }
    if (!restrictReplication(data.path, user)) {
        std::cerr << "qdbinit: cannot write " << data.path << "/pg_hba.conf\n";
        return 1;
    }

    // Create the database on a server of our own, reachable only through our folder.
    ServerLaunch launch{data.path, work.path, 5432, work.path + "/server.log", user};
    const pid_t pid = startServer(launch, account, code::DatabaseStartFailed);
    struct Stop {
        pid_t pid;
        std::string dir;
        ~Stop() { stopServer(pid, dir); }
    } stop{pid, data.path};
    const std::string port = std::to_string(launch.port);
    const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char *values[] = {work.path.c_str(), port.c_str(), "postgres", user.c_str(), password.c_str(), nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::cerr << "qdbinit: " << PQerrorMessage(conn.get());
        return 1;
    }
    std::unique_ptr<char, decltype(&PQfreemem)> ident(PQescapeIdentifier(conn.get(), name.c_str(), name.size()),
                                                      &PQfreemem);
    if (!ident) {
        std::cerr << "qdbinit: " << PQerrorMessage(conn.get());
        return 1;
    }
    const std::string sql = std::string("CREATE DATABASE ") + ident.get() + " TEMPLATE template0 ENCODING 'UTF8'";
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
        std::cerr << "qdbinit: " << PQerrorMessage(conn.get());
        return 1;
    }
    if (!maxConnections.empty()) {
        // Kept in the database's postgresql.auto.conf: every start of the engine takes it.
        const std::string limit = "ALTER SYSTEM SET max_connections = " + maxConnections;
        std::unique_ptr<PGresult, decltype(&PQclear)> set(PQexec(conn.get(), limit.c_str()), &PQclear);
        if (PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
            std::cerr << "qdbinit: " << PQerrorMessage(conn.get());
            return 1;
        }
    }
    writeDatabaseFile({data.path, name, user}, account);
    data.keep = true;
    cleaner.keep();
    std::cout << "qdbinit: created " << data.path << " (database " << name << ", user " << user << ")\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "qdbinit: " << e.what() << "\n";
        return 1;
    }
}
