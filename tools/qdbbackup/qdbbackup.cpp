// qdbbackup: an online backup of a running database into a folder, with progress.
//
//   qdbbackup [--type full|full-rename-log|rename-log] [--verify] [--pwfile FILE]
//             [--library FILE] CONNECTION FOLDER
//   qdbbackup --verify FOLDER
//   qdbbackup --prune-log KEEP DBFILE
//
// CONNECTION is a connection string of the client library ("dbf=/data/shop.db;uid=dba"
// or "links=tcpip(host=db1;port=5432);dbn=sales;uid=backup"); a database file named is
// started when no engine runs it yet. The password comes from the first line of
// --pwfile (also spelt --password-file), else from QDB_PASSWORD; a connection string
// that holds one is refused, so that it never shows in a process list or a shell
// history. FOLDER is created when missing. On a terminal a progress bar shows the file,
// its pages, the percentage and the rate; otherwise plain lines say when each file
// starts and ends. --verify checks every archive's checksums, restores the copy into a
// temporary database file, starts a server on it and reads every table; with FOLDER
// alone it verifies a backup made before. --prune-log removes from a database file's
// log folder what its last KEEP full backups do not need (a full backup does so by
// itself, keeping as many as the database's querndb.log_keep_backups says). However
// qdbbackup ends, it leaves neither
// partial files nor a verification server or copy behind.
//
// Exit codes: 0 done (and verified), 1 the backup failed, 2 wrong use, 3 the copy did
// not verify.
#include "asa/QdbAsa.h"
#include "client/src/backup.h"
#include "client/src/connparams.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"
#include "host/Platform.h"
#include "tools/common/backup_progress.h"
#include "tools/common/cleanup_watch.h"

#include <libpq-fe.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDone = 0;
constexpr int kBackupFailed = 1;
constexpr int kUsage = 2;
constexpr int kVerifyFailed = 3;

void usage()
{
    std::cerr << "usage: qdbbackup [--type full|full-rename-log|rename-log] [--verify] [--pwfile FILE]\n"
                 "                 [--library FILE] CONNECTION FOLDER\n"
                 "       qdbbackup --verify FOLDER\n"
                 "       qdbbackup --prune-log KEEP DBFILE\n"
                 "The password comes from --pwfile or QDB_PASSWORD, never from the command line.\n";
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Connection connectTo(const std::string &socket, const std::string &database, const std::string &user)
{
    const char *keys[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const char *values[] = {socket.c_str(), "5432", database.c_str(), user.c_str(), "10", nullptr};
    Connection pg(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (PQstatus(pg.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot connect to the copy's database " + database + ": " +
                                 PQerrorMessage(pg.get()));
    return pg;
}

std::vector<std::string> column(PGconn *pg, const std::string &sql)
{
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(pg, sql.c_str()), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string(PQerrorMessage(pg)));
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.emplace_back(PQgetvalue(r.get(), i, 0));
    return out;
}

// Reads every row of every table (and their long values) in every database of the
// copy, so that a damaged page or row is found: with data checksums every page read is
// checked. Answers the number of tables read.
int readEveryTable(const std::string &socket, const std::string &user)
{
    Connection first = connectTo(socket, "postgres", user);
    const std::vector<std::string> databases =
        column(first.get(), "SELECT datname FROM pg_database WHERE datallowconn ORDER BY datname");
    first.reset();
    int tables = 0;
    for (const std::string &database : databases) {
        Connection pg = connectTo(socket, database, user);
        column(pg.get(), "SELECT set_config('enable_indexscan', 'off', false), set_config('enable_bitmapscan', 'off', "
                         "false), set_config('enable_indexonlyscan', 'off', false)");
        // A table's rows as text (their long values fetched); a long-value table's chunks.
        const std::vector<std::string> reads = column(
            pg.get(), "SELECT c.oid::regclass || E'\\t' || CASE c.relkind"
                      " WHEN 't' THEN 'SELECT sum(length(chunk_data)) FROM ' || c.oid::regclass"
                      " ELSE 'SELECT sum(length(t::text)) FROM ONLY ' || c.oid::regclass || ' t' END"
                      " FROM pg_class c WHERE c.relkind IN ('r', 'm', 't') AND c.relpersistence = 'p' ORDER BY c.oid");
        for (const std::string &read : reads) {
            const std::size_t tab = read.find('\t');
            try {
                column(pg.get(), read.substr(tab + 1));
            } catch (const std::exception &e) {
                throw std::runtime_error("the table " + read.substr(0, tab) + " of database " + database +
                                         " cannot be read: " + e.what());
            }
            ++tables;
        }
    }
    return tables;
}

// The password line: --pwfile's first line, else QDB_PASSWORD, else none.
std::optional<std::string> readPassword(const std::string &passwordFile)
{
    std::string password;
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        if (!in || !std::getline(in, password))
            return std::nullopt;
    } else if (const char *env = std::getenv("QDB_PASSWORD")) {
        password = env;
    }
    return password;
}

// Checks every archive's checksums, restores the copy into a temporary folder, starts a
// server on it (it is up only once it has recovered the copy to a consistent state) and
// reads every table. The watch stops the server and removes the folder however
// qdbbackup ends.
int verify(const std::string &folder, const std::string &user, qdbtools::CleanupWatch &watch)
{
    using namespace qdbclient;
    std::string work = (fs::temp_directory_path() / "qdbbackup-verify-XXXXXX").string();
    if (!mkdtemp(work.data())) {
        std::cerr << "qdbbackup: cannot create a temporary folder: " << std::strerror(errno) << "\n";
        return kVerifyFailed;
    }
    const std::string database = work + "/verify.db";
    watch.StopServer(database);
    watch.Remove(work);
    struct Remove {
        std::string path;
        ~Remove()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{work};
    chmod(work.c_str(), 0711); // the server account passes through to its folders
    try {
        const Account account = serverAccount();
        backup::restore(folder, database);
        std::string owner = user;
        if (fs::exists(fs::path(database) / kMarkerFile))
            owner = readDatabaseFile(database).user;
        if (owner.empty())
            owner = "postgres";
        // The copy is reached only through a socket in this private folder: it trusts its
        // local connections, so no password is needed to read it.
        {
            std::ofstream hba(fs::path(database) / "pg_hba.conf", std::ios::trunc);
            hba << "local all all trust\n";
            if (!hba)
                throw std::runtime_error("cannot write the copy's pg_hba.conf");
        }
        const std::string socket = work + "/socket";
        fs::create_directory(socket);
        handOver(socket, account);
        const std::string log = work + "/server.log";
        const pid_t pid = startServer({database, socket, 5432, log, owner}, account, code::DatabaseStartFailed);
        struct Stop {
            pid_t pid;
            std::string dir;
            ~Stop() { stopServer(pid, dir); }
        } stop{pid, database};
        const int tables = readEveryTable(socket, owner);
        std::cout << "verify: every checksum matches, the copy restores, its server starts and its " << tables
                  << " tables read whole" << std::endl;
        return kDone;
    } catch (const std::exception &e) {
        std::cerr << "qdbbackup: verify failed: " << e.what() << "\n";
        return kVerifyFailed;
    }
}

// Removes from the log folder of `databaseFile` what its last `keep` full backups do not need.
int pruneLog(const std::string &keep, const std::string &databaseFile)
{
    if (keep.empty() || keep.size() > 5 || keep.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(keep) < 1) {
        std::cerr << "qdbbackup: --prune-log takes how many full backups to keep the log for (1 or more)\n";
        return kUsage;
    }
    const fs::path folder = fs::path(databaseFile) / qdbclient::kLogFolder;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::cerr << "qdbbackup: " << databaseFile << " has no log folder " << qdbclient::kLogFolder << "\n";
        return kBackupFailed;
    }
    try {
        const qdbclient::backup::LogPruning pruned = qdbclient::backup::pruneLog(databaseFile, std::stoi(keep));
        if (pruned.keptFrom.empty())
            std::cout << "qdbbackup: no full backup of " << databaseFile << " is recorded; nothing was removed\n";
        else
            std::cout << "qdbbackup: removed " << pruned.removed << " files from " << folder.string()
                      << "; it keeps the log of the last " << keep << " full backups, from segment "
                      << pruned.keptFrom << " on\n";
        return kDone;
    } catch (const std::exception &e) {
        std::cerr << "qdbbackup: " << e.what() << "\n";
        return kBackupFailed;
    }
}

int run(int argc, char **argv)
{
    qdb::TBackupType type = qdb::btFull;
    bool verifyCopy = false;
    std::string passwordFile;
    std::string library;
    std::vector<std::string> operands;
    std::optional<std::string> pruneKeep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--prune-log" && i + 1 < argc)
            pruneKeep = argv[++i];
        else if (arg == "--type" && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value == "full")
                type = qdb::btFull;
            else if (value == "full-rename-log")
                type = qdb::btFullRenameLog;
            else if (value == "rename-log")
                type = qdb::btRenameLog;
            else {
                std::cerr << "qdbbackup: unknown backup type " << value << "\n";
                return kUsage;
            }
        } else if (arg == "--verify")
            verifyCopy = true;
        else if ((arg == "--pwfile" || arg == "--password-file") && i + 1 < argc)
            passwordFile = argv[++i];
        else if (arg == "--library" && i + 1 < argc)
            library = argv[++i];
        else if (arg == "-h" || arg == "--help") {
            usage();
            return kDone;
        } else if (!arg.empty() && arg[0] != '-' && operands.size() < 2)
            operands.push_back(arg);
        else {
            usage();
            return kUsage;
        }
    }
    if (pruneKeep)
        return operands.size() == 1 ? pruneLog(*pruneKeep, operands[0]) : (usage(), kUsage);
    // Started before anything else runs: it outlives a killed qdbbackup.
    qdbtools::CleanupWatch watch;
    if (operands.size() == 1 && verifyCopy)
        return verify(operands[0], "", watch);
    if (operands.size() != 2) {
        usage();
        return kUsage;
    }
    const std::string connection = operands[0];
    const std::string folder = operands[1];
    qdbclient::ConnectParams params;
    try {
        params = qdbclient::parseConnectParams(connection);
    } catch (const std::exception &e) {
        std::cerr << "qdbbackup: " << e.what() << "\n";
        return kUsage;
    }
    if (params.password) {
        std::cerr << "qdbbackup: the connection string holds a password; give it with --pwfile or "
                     "QDB_PASSWORD instead\n";
        return kUsage;
    }
    if (verifyCopy && type == qdb::btRenameLog) {
        std::cerr << "qdbbackup: --verify needs a backup that writes the database files (full or full-rename-log)\n";
        return kUsage;
    }
    const std::optional<std::string> password = readPassword(passwordFile);
    if (!password) {
        std::cerr << "qdbbackup: cannot read a password from " << passwordFile << "\n";
        return kUsage;
    }
    const bool writes = type != qdb::btRenameLog;
    if (writes) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(folder, ec)) {
            std::cerr << "qdbbackup: " << folder << " is not a folder\n";
            return kBackupFailed;
        }
        if (!fs::create_directories(folder, ec) && ec) {
            std::cerr << "qdbbackup: " << folder << " cannot be created: " << ec.message() << "\n";
            return kBackupFailed;
        }
        // What this run writes there goes when it ends before its files are complete.
        watch.RemoveMatching(folder, "", ".partial-" + std::to_string(getpid()) + "-");
    }

    qdb::TAsaSession session(nullptr);
    if (library.empty()) {
        // In the build tree the client library sits in ../lib; installed, the loader finds it.
        const std::string built = host::ExecutableDir() + "/../lib";
        if (fs::exists(built + "/libdblib7.so"))
            session.SetLibraryPath(built);
        session.SetLibraryFile("libdblib7.so");
    } else {
        session.SetLibraryFile(library);
    }
    session.SetServerType(qdb::stClient);
    // A database file named is started when no engine runs it yet, as the other tools
    // do (a later autostart=no in the string still wins).
    session.SetClientParams(params.databaseFile ? "autostart=yes;" + connection : connection);
    session.SetLoginPassword(*password);
    session.SetWantExceptions(true);
    qdbtools::BackupProgress progress(std::cout, isatty(STDOUT_FILENO) == 1);
    // Only what is written is shown: a log that is renamed is read but goes nowhere.
    const std::string renamedLog = std::string("/") + qdbclient::backup::kLogArchive;
    session.OnBackup = [&](host::TObject *, const std::string &file, int32_t pages, int32_t page) {
        if (writes && !(type == qdb::btFullRenameLog && file.ends_with(renamedLog)))
            progress.Page(file, pages, page);
    };
    try {
        session.Open();
        const bool done = session.Backup(folder, type);
        progress.Finish();
        if (!done) {
            std::cerr << "qdbbackup: the backup failed: " << session.LastError() << "\n";
            return kBackupFailed;
        }
        session.Close();
    } catch (const std::exception &e) {
        progress.Finish();
        std::cerr << "qdbbackup: the backup failed: " << e.what() << "\n";
        return kBackupFailed;
    }
    switch (type) {
    case qdb::btFull:
        std::cout << "qdbbackup: backed up into " << folder << std::endl;
        break;
    case qdb::btFullRenameLog:
        std::cout << "qdbbackup: backed up into " << folder
                  << " and renamed the log: the server writes a new log segment, the database's log folder keeps "
                     "the old ones"
                  << std::endl;
        break;
    case qdb::btRenameLog:
        std::cout << "qdbbackup: renamed the log: the server writes a new log segment, the database's log folder "
                     "keeps the old ones; nothing was written"
                  << std::endl;
        break;
    }
    return verifyCopy ? verify(folder, params.user.value_or(""), watch) : kDone;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "qdbbackup: " << e.what() << "\n";
        return kBackupFailed;
    }
}
