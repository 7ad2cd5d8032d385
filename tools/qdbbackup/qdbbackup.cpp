// qdbbackup: an online backup of a running database into a folder, with progress.
//
//   qdbbackup [--type full|full-rename-log|rename-log] [--verify] [--password-file FILE]
//             [--library FILE] CONNECTION FOLDER
//
// CONNECTION is a connection string of the client library ("eng=shop;dbf=/data/shop.db;
// autostart=yes;uid=dba" or "links=tcpip(host=db1;port=5432);dbn=sales;uid=backup").
// The password comes from the first line of --password-file, else from QDB_PASSWORD;
// a connection string that holds one is refused, so that it never shows in a process
// list or a shell history. On a terminal a progress bar shows the file, its pages, the
// percentage and the rate; otherwise plain lines say when each file starts and ends.
// --verify restores the copy into a temporary database file and starts a server on it.
//
// Exit codes: 0 done (and verified), 1 the backup failed, 2 wrong use, 3 the copy did
// not restore or start.
#include "asa/QdbAsa.h"
#include "client/src/backup.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"
#include "host/Platform.h"
#include "tools/common/backup_progress.h"
#include "tools/common/connection_string.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kDone = 0;
constexpr int kBackupFailed = 1;
constexpr int kUsage = 2;
constexpr int kVerifyFailed = 3;

void usage()
{
    std::cerr << "usage: qdbbackup [--type full|full-rename-log|rename-log] [--verify] [--password-file FILE]\n"
                 "                 [--library FILE] CONNECTION FOLDER\n"
                 "The password comes from --password-file or QDB_PASSWORD, never from the command line.\n";
}

// Restores the copy into a temporary folder and starts a server on it: the server is up
// only once it has recovered the copy to a consistent state.
int verify(const std::string &folder, const std::string &user)
{
    using namespace qdbclient;
    std::string work = (fs::temp_directory_path() / "qdbbackup-verify-XXXXXX").string();
    if (!mkdtemp(work.data())) {
        std::cerr << "qdbbackup: cannot create a temporary folder\n";
        return kVerifyFailed;
    }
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
        const std::string database = work + "/verify.db";
        backup::restore(folder, database);
        std::string owner = user;
        if (fs::exists(fs::path(database) / kMarkerFile))
            owner = readDatabaseFile(database).user;
        const std::string socket = work + "/socket";
        fs::create_directory(socket);
        handOver(socket, account);
        const std::string log = work + "/server.log";
        const pid_t pid = startServer({database, socket, 5432, log, owner.empty() ? "postgres" : owner}, account,
                                      code::DatabaseStartFailed);
        stopServer(pid, database);
        std::cout << "verify: the copy restores and its server starts" << std::endl;
        return kDone;
    } catch (const std::exception &e) {
        std::cerr << "qdbbackup: verify failed: " << e.what() << "\n";
        return kVerifyFailed;
    }
}

int run(int argc, char **argv)
{
    qdb::TBackupType type = qdb::btFull;
    bool verifyCopy = false;
    std::string passwordFile;
    std::string library;
    std::string connection;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--type" && i + 1 < argc) {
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
        else if (arg == "--password-file" && i + 1 < argc)
            passwordFile = argv[++i];
        else if (arg == "--library" && i + 1 < argc)
            library = argv[++i];
        else if (arg == "-h" || arg == "--help") {
            usage();
            return kDone;
        } else if (!arg.empty() && arg[0] != '-' && connection.empty())
            connection = arg;
        else if (!arg.empty() && arg[0] != '-' && folder.empty())
            folder = arg;
        else {
            usage();
            return kUsage;
        }
    }
    if (connection.empty() || folder.empty()) {
        usage();
        return kUsage;
    }
    if (qdbtools::HasPassword(connection)) {
        std::cerr << "qdbbackup: the connection string holds a password; give it with --password-file or "
                     "QDB_PASSWORD instead\n";
        return kUsage;
    }
    if (verifyCopy && type == qdb::btRenameLog) {
        std::cerr << "qdbbackup: --verify needs a backup that writes the database files (full or full-rename-log)\n";
        return kUsage;
    }
    std::string password;
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        if (!in || !std::getline(in, password)) {
            std::cerr << "qdbbackup: cannot read a password from " << passwordFile << "\n";
            return kUsage;
        }
    } else if (const char *env = std::getenv("QDB_PASSWORD")) {
        password = env;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::cerr << "qdbbackup: " << folder << " is not a folder\n";
        return kBackupFailed;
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
    session.SetClientParams(connection);
    session.SetLoginPassword(password);
    session.SetWantExceptions(true);
    qdbtools::BackupProgress progress(std::cout, isatty(STDOUT_FILENO) == 1);
    session.OnBackup = [&](host::TObject *, const std::string &file, int32_t pages, int32_t page) {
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
    std::cout << "qdbbackup: backed up into " << folder << std::endl;
    std::string rest = connection;
    return verifyCopy ? verify(folder, qdbtools::TakeParameter(rest, {"uid", "userid"})) : kDone;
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
