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
// The database file has data checksums: a damaged page is found when it is read.
//
// The password reaches initdb through a pipe, never a file. A run that does not finish,
// even one killed, leaves no half-made folder (nor a half-made restore): a helper
// process removes it.
#include "client/src/backup.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"
#include "tools/common/cleanup_watch.h"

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
    std::cerr << "usage: qdbinit [-u USER] [--pwfile FILE] DBFILE\n"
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

int restore(const std::string &folder, const std::string &target, qdbtools::CleanupWatch &watch)
{
    // The restore's folder beside the target goes however qdbinit ends.
    const fs::path path = fs::absolute(target).lexically_normal();
    watch.RemoveMatching(path.parent_path().string(), path.filename().string(),
                         std::string(backup::kRestoringTag) + std::to_string(getpid()) + "-");
    backup::restore(folder, target);
    std::cout << "qdbinit: restored " << fs::absolute(target).lexically_normal().string() << " from " << folder
              << "\n";
    return 0;
}

int run(int argc, char **argv)
{
    // Started before anything else runs: it outlives a killed qdbinit.
    qdbtools::CleanupWatch watch;
    if (argc >= 2 && std::string(argv[1]) == "--restore") {
        if (argc != 4) {
            usage();
            return 2;
        }
        return restore(argv[2], argv[3], watch);
    }
    std::string user = "dba";
    std::string pwfile;
    std::string target;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-u" && i + 1 < argc)
            user = argv[++i];
        else if (arg == "--pwfile" && i + 1 < argc)
            pwfile = argv[++i];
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
    // A run that does not finish, even a killed one, leaves no half-made folder.
    watch.StopServer(data.path);
    watch.Remove(data.path);
    Folder work{makeTempFolder(account)};
    watch.Remove(work.path);
    const std::string log = work.path + "/qdbinit.log";

    std::vector<std::string> initdb = {pgBinDir() + "/initdb", "-D", data.path, "-U", user, "-E", "UTF8",
                                       "--locale=C", "--auth-host=scram-sha-256",
                                       // damage to a page is found when the page is read
                                       "--data-checksums"};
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
    // The log archive is a setting of the database file: ALTER SYSTEM can switch it off
    // or change how many full backups its log serves.
    {
        std::ofstream conf(data.path + "/postgresql.conf", std::ios::app);
        conf << "\n# QuernDB: completed WAL segments are kept in " << kLogFolder
             << " for the last full backups (docs/backup.md)\n"
             << archiveSettings() << backup::kKeepSetting << " = " << backup::kKeepDefault << "\n";
        if (!conf) {
            std::cerr << "qdbinit: cannot write " << data.path << "/postgresql.conf\n";
            return 1;
        }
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
    writeDatabaseFile({data.path, name, user}, account);
    data.keep = true;
    watch.Clear();
    watch.Remove(work.path);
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
