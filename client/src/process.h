#pragma once
// Starting programs: always an argument vector, never a shell. When the caller is root,
// PostgreSQL programs run as the querndb system account (PostgreSQL refuses to run as
// root). The account serves root's personal engines only: not the postgres account,
// whose other clusters' superusers would otherwise reach root's databases and files.
#include <string>
#include <sys/types.h>
#include <vector>

namespace qdbclient {

struct Account {
    uid_t uid;
    gid_t gid;
    bool switchUser; // we are root and run servers as this account
};

inline constexpr const char *kEngineAccount = "querndb";

// The account servers run as: ours, or querndb when we are root (made with useradd
// when it is missing). Throws Error.
Account serverAccount();
// Folder of the PostgreSQL programs: $QDB_PG_BINDIR, else the one found at build time.
std::string pgBinDir();

struct RunOptions {
    int passFd = -1;            // handed to the program as its fd 3 (/dev/fd/3)
    bool endWithCaller = false; // killed when the calling process dies
};

// Runs a program to its end; stdout and stderr go to `logPath`. Returns the wait status.
int runProgram(const std::vector<std::string> &args, const std::string &logPath, const Account &account,
               const RunOptions &options = {});
// Starts a program in a session of its own, no longer our child; returns its pid.
pid_t spawnDetached(const std::vector<std::string> &args, const std::string &logPath, const Account &account);
// Whether a process exists and has not ended (a zombie counts as ended).
bool processAlive(pid_t pid);

// Hands a file or folder to the server account (no-op unless switching users).
void handOver(const std::string &path, const Account &account);

} // namespace qdbclient
