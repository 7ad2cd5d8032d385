// qdbinit: creates a QuernDB database file for personal engines.
//
//   qdbinit [-u USER] [--pwfile FILE] DBFILE
//
// DBFILE becomes a PostgreSQL data folder holding one database named after the file's
// base name (sales.db -> sales), owned by USER (default "dba"). With --pwfile the
// user's password is the first line of FILE and connections must give it; without,
// the engine trusts whoever can reach its socket folder (only its owner can).
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <libpq-fe.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace qdbclient;

namespace {

void usage()
{
    std::cerr << "usage: qdbinit [-u USER] [--pwfile FILE] DBFILE\n";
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

int run(int argc, char **argv)
{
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
    const std::string log = work.path + "/qdbinit.log";

    std::vector<std::string> initdb = {pgBinDir() + "/initdb", "-D", data.path, "-U", user, "-E", "UTF8",
                                       "--locale=C", "--auth-host=scram-sha-256"};
    if (!password.empty()) {
        const std::string copy = work.path + "/pw";
        {
            std::ofstream out(copy);
            out << password << "\n";
        }
        chmod(copy.c_str(), 0600);
        handOver(copy, account);
        initdb.push_back("--pwfile=" + copy);
        initdb.push_back("--auth-local=scram-sha-256");
    } else {
        initdb.push_back("--auth-local=trust");
    }
    const int status = runProgram(initdb, log, account);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "qdbinit: initdb failed\n" << readLog(log);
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
    writeDatabaseFile({data.path, name, user}, account);
    data.keep = true;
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
