#pragma once
// Test support: a throwaway PostgreSQL server and personal-engine database files.
//
// qdbtest::server() starts one server per test program on first use (initdb and
// postgres on a temporary folder; a Unix socket there and a free TCP port on
// 127.0.0.1) and stops and removes it when the program ends. When the tests run as
// root, the server runs as the `postgres` account.
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qdbtest {

// A temporary folder, removed with everything in it by the destructor. When running as
// root it is handed to the postgres account (unless forServer is false), so servers can
// use what is created inside, and left passable (0711) for root's personal engines, which
// run as their own account.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "qdbtest", bool forServer = true);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

class PgServer;

// How a server of a test of its own differs from the program's server.
struct ServerOptions {
    std::vector<std::string> settings; // "name=value", passed with -c
    // Made with pg_basebackup -R from this running server: a streaming standby.
    const PgServer *standbyOf = nullptr;
    // Runs on the data folder before the server starts (certificates, configuration).
    std::function<void(const std::string &dataDir)> prepare;
};

class PgServer {
public:
    PgServer() : PgServer(ServerOptions{}) {}
    explicit PgServer(const ServerOptions &options);
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    int port() const { return port_; }
    const std::string &host() const { return host_; }           // "127.0.0.1"
    const std::string &socketDir() const { return socketDir_; }
    const std::string &dataDir() const { return dataDir_; }
    // What the server wrote to stderr (its log).
    std::string log() const;
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    // A libpq connection string for the given database (over TCP).
    std::string conninfo(const std::string &database = "postgres") const;
    // Runs SQL on the server as the superuser; throws std::runtime_error on failure.
    void exec(const std::string &sql, const std::string &database = "postgres") const;

private:
    TempDir dir_;
    std::string dataDir_;
    std::string socketDir_;
    std::string logPath_;
    std::string host_ = "127.0.0.1";
    std::string user_ = "qdbtest";
    std::string password_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The program's server, started on first use.
PgServer &server();

// Account the database servers run as: ours, or postgres when we are root.
bool runningAsRoot();
void giveToServerAccount(const std::string &path);

// Creates a personal-engine database file with qdbinit. Returns false and fills
// `output` when qdbinit fails.
// `options` go to qdbinit before the file name.
bool createDatabaseFile(const std::string &path, const std::string &user, const std::string &password,
                        std::string *output = nullptr, const std::vector<std::string> &options = {});

// A free TCP port on 127.0.0.1 (bound and released).
int freeTcpPort();

} // namespace qdbtest
