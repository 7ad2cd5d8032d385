#pragma once
// One private PostgreSQL server on a Unix socket: the unit a personal engine is made of.
#include "client/src/process.h"

#include <string>

namespace qdbclient {

// A database file: a PostgreSQL data folder made by qdbinit, with the database named
// after the file's base name. The marker file records that name and the owner user.
struct DatabaseFile {
    std::string path;     // the real path: absolute, no links
    std::string database; // database inside the data folder
    std::string user;     // the user qdbinit created
};

inline constexpr const char *kMarkerFile = "querndb.conf";
// The folder inside a database file that keeps its completed WAL segments (the server
// archives each one there): the log an online backup's rename leaves behind.
inline constexpr const char *kLogFolder = "querndb_log";

// Reads the marker of a database file; Error -83 when `path` is not a database file. A
// relative path is taken from the caller's current folder.
DatabaseFile readDatabaseFile(const std::string &path);
// Writes the marker (qdbinit).
void writeDatabaseFile(const DatabaseFile &file, const Account &account);

// The WAL archiving of a new database file (into kLogFolder), as postgresql.conf lines:
// qdbinit writes them, so that the file's own settings (ALTER SYSTEM) decide.
std::string archiveSettings();

struct ServerLaunch {
    std::string dataDir;
    std::string socketDir;
    int port = 0; // names the socket file; no TCP listener
    std::string logPath;
    std::string user; // the database file's owner: who the start-up ping logs in as
};

// Starts the server and waits until it accepts connections. Error `failCode` with the
// server's own complaint when it does not come up.
pid_t startServer(const ServerLaunch &launch, const Account &account, int failCode);
// Fast shutdown (sessions end, open transactions roll back) and wait until it is gone.
void stopServer(pid_t pid, const std::string &dataDir);
// The pid in the data folder's postmaster.pid, or 0.
pid_t runningServerPid(const std::string &dataDir);
// The socket folder in the data folder's postmaster.pid, or "".
std::string serverSocketDir(const std::string &dataDir);
// The longest Unix socket path the system takes.
bool socketPathFits(const std::string &socketDir, int port);

} // namespace qdbclient
