#include "client/src/pgserver.h"
#include "client/src/errors.h"

#include <libpq-fe.h>

#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace qdbclient {

namespace {

// 1200 polls of 50 ms make 60 seconds of sleeping; time spent in the pings comes on top.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr int kStartPolls = 1200;    // a minute
constexpr int kShutdownPolls = 1200; // a minute, then immediate shutdown

// Completed WAL segments are kept in the log folder of the database file, where a
// renamed log stays (the archiver runs in the data folder). A segment is copied under
// a temporary name first, so the folder never holds a partial one; one already there
// counts as done, so an archiver restarted after a crash does not stall.
constexpr const char *kArchiveCommand = "test -f querndb_log/%f || (mkdir -p querndb_log && cp %p querndb_log/%f.part "
                                        "&& mv querndb_log/%f.part querndb_log/%f)";

// Whether the data folder's postgresql.conf sets archive_mode itself: then the database
// file decides (qdbinit writes the settings there, ALTER SYSTEM can change them).
bool setsArchiveMode(const std::string &dataDir)
{
    std::ifstream in(fs::path(dataDir) / "postgresql.conf");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 12, "archive_mode") == 0)
            return true;
    }
    return false;
}

// The last line of the log that says why the server stopped.
std::string complaint(const std::string &logPath)
{
    std::ifstream in(logPath);
    std::string line, best, last;
    while (std::getline(in, line)) {
        // Blank lines are skipped so that one at the end of the log cannot become the message.
        if (line.empty())
            continue;
        last = line;
        if (line.find("FATAL") != std::string::npos || line.find("PANIC") != std::string::npos)
            best = line;
    }
    // The last FATAL or PANIC line wins; without one, the last non-empty line has to do, and an
    // unreadable log gives an empty string.
    return best.empty() ? last : best;
}

// The postmaster's own word in postmaster.pid (its eighth line) that it takes
// connections: asked before then, it would log each refused ping as FATAL.
bool saysReady(const std::string &dataDir)
{
    std::ifstream in(fs::path(dataDir) / "postmaster.pid");
    std::string line;
    // Fewer than eight lines, or no file, means the server has not got that far yet.
    for (int i = 0; i < 8; ++i)
        if (!std::getline(in, line))
            return false;
    // Compares the start of the line because PostgreSQL pads the status word with spaces.
    return line.rfind("ready", 0) == 0;
}

} // namespace

DatabaseFile readDatabaseFile(const std::string &path)
{
    // The real path names the file whatever way it was reached (links, "..", another
    // current folder): it is part of the identity of the file's engine.
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec)
        real = fs::absolute(path, ec).lexically_normal();
    const std::string where = ec ? path : real.string();
    std::ifstream in(fs::path(where) / kMarkerFile);
    if (!in || !fs::exists(fs::path(where) / "PG_VERSION", ec))
        throw Error(code::DatabaseNotFound, "Specified database not found: " + where + " is not a database file");
    DatabaseFile file{where, {}, {}};
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("database=", 0) == 0)
            file.database = line.substr(9);
        else if (line.rfind("user=", 0) == 0)
            file.user = line.substr(5);
    }
    if (file.database.empty())
        throw Error(code::DatabaseNotFound, "Specified database not found: " + where + " names no database");
    return file;
}

void writeDatabaseFile(const DatabaseFile &file, const Account &account)
{
    const std::string marker = (fs::path(file.path) / kMarkerFile).string();
    {
        std::ofstream out(marker, std::ios::trunc);
        out << "database=" << file.database << "\nuser=" << file.user << "\n";
        if (!out)
            throw Error(code::DatabaseStartFailed, "Cannot write " + marker);
    }
    handOver(marker, account);
}

bool socketPathFits(const std::string &socketDir, int port)
{
    // Measures the lock file, whose name is five bytes longer than the socket's. With port 5432
    // the suffix takes 19 bytes, so on Linux, where sun_path has 108, a folder of 88 bytes fits
    // (107) and one of 89 does not.
    const std::string path = socketDir + "/.s.PGSQL." + std::to_string(port) + ".lock";
    return path.size() < sizeof(sockaddr_un{}.sun_path);
}

std::string archiveSettings()
{
    std::string quoted;
    for (const char *c = kArchiveCommand; *c; ++c)
        quoted += *c == '\'' ? std::string("''") : std::string(1, *c);
    return "archive_mode = on\narchive_command = '" + quoted + "'\n";
}

pid_t runningServerPid(const std::string &dataDir)
{
    // The first line holds the pid. A crashed server can leave the file behind, so a result above
    // 0 does not prove that the process lives.
    std::ifstream in(fs::path(dataDir) / "postmaster.pid");
    long pid = 0;
    if (!(in >> pid) || pid <= 0)
        return 0;
    return static_cast<pid_t>(pid);
}

std::string serverSocketDir(const std::string &dataDir)
{
    std::ifstream in(fs::path(dataDir) / "postmaster.pid");
    std::string line;
    for (int i = 0; i < 5; ++i)
        if (!std::getline(in, line))
            return {};
    return line;
}

pid_t startServer(const ServerLaunch &launch, const Account &account, int failCode)
{
    if (!socketPathFits(launch.socketDir, launch.port))
        throw Error(failCode, "The socket folder " + launch.socketDir + " is too long for a Unix socket");
    std::vector<std::string> args = {pgBinDir() + "/postgres",
                                     "-D",
                                     launch.dataDir,
                                     "-k",
                                     launch.socketDir,
                                     "-p",
                                     std::to_string(launch.port),
                                     "-c",
                                     "listen_addresses=",
                                     "-c",
                                     "unix_socket_permissions=0700",
                                     "-c",
                                     "wal_level=replica",
                                     "-c",
                                     "max_wal_senders=4"};
    // A database file made before its archiving became a setting of its own archives as
    // it always did.
    if (!setsArchiveMode(launch.dataDir))
        args.insert(args.end(), {"-c", "archive_mode=on", "-c", std::string("archive_command=") + kArchiveCommand});
    const pid_t pid = spawnDetached(args, launch.logPath, account);
    const std::string port = std::to_string(launch.port);
    // A ping without a user would log in as the caller's account name, which is no
    // role there: every start would leave a FATAL in the log.
    const char *keys[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const char *values[] = {launch.socketDir.c_str(), port.c_str(), "postgres", launch.user.c_str(), "5", nullptr};
    for (int i = 0; i < kStartPolls; ++i) {
        // Ours, not a server left by a start that was killed, which may hold the folder.
        if (runningServerPid(launch.dataDir) == pid && saysReady(launch.dataDir) &&
            PQpingParams(keys, values, 0) == PQPING_OK)
            return pid;
        if (!processAlive(pid))
            throw Error(failCode, std::string(defaultMessage(failCode)) + ": " + complaint(launch.logPath));
        std::this_thread::sleep_for(kPollInterval);
    }
    stopServer(pid, launch.dataDir);
    throw Error(failCode, std::string(defaultMessage(failCode)) + ": the server did not accept connections in time");
}

void stopServer(pid_t pid, const std::string &dataDir)
{
    // Pids are reused, so the number must still match postmaster.pid before a signal goes out.
    if (pid <= 0 || runningServerPid(dataDir) != pid)
        return; // not (or no longer) the server of this folder: nothing of ours to stop
    kill(pid, SIGINT);
    for (int i = 0; i < kShutdownPolls && processAlive(pid); ++i)
        std::this_thread::sleep_for(kPollInterval);
    if (processAlive(pid)) {
        // SIGQUIT makes PostgreSQL quit without a shutdown checkpoint; the next start then replays
        // its write-ahead log.
        kill(pid, SIGQUIT);
        for (int i = 0; i < kShutdownPolls && processAlive(pid); ++i)
            std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace qdbclient
