// Online backup through db_backup: the files and pages of a running database, copied by
// a caller as the driver does, restore into a database that starts and holds the rows;
// misuse answers clear errors, and a backup left half-way is released.
#include "client/include/qdb_esql.h"
#include "client/src/backup.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qdbtest::ClientLibrary;
using qdbtest::ScopedSqlca;

namespace {

// Takes online backups through db_backup, restores them and starts servers on the result. The
// operation number drives the work: 1 starts a backup, 2 opens a file, 3 reads a page, 4 closes
// the file, 5 ends the backup, and 6 reads log pages when the log is to be renamed. Each answer
// arrives in the SQLCA, which the next call overwrites, so codes, counts and names are taken out
// first. Most tests run on a personal engine over one shared database file; the last uses the
// network server.
constexpr const char *kUser = "owner";
constexpr const char *kPassword = "bk-s3cret";
// Room for one page and the 16-bit length in front of it.
constexpr int kPageBytes = static_cast<int>(qdbclient::backup::kPageSize) + 2;

// The folder is declared before the path because members are initialised in that order and `shop`
// is built from dir.path().
struct Files {
    qdbtest::TempDir dir{"qdbtest-backup"};
    std::string shop = dir.path() + "/shop.db";
    Files()
    {
        std::string out;
        if (!qdbtest::createDatabaseFile(shop, kUser, kPassword, &out))
            throw std::runtime_error("qdbinit failed: " + out);
    }
};

Files &files()
{
    // Created on the first call and kept until the process ends, so both generations work on the
    // same database. If the constructor throws, the next call tries again.
    static Files instance;
    return instance;
}

// Drives the operations as a caller does: files 0 to 12 until one does not open, then -1
// and -2; each page goes to the file-name part of the server's name in `folder`.
// Answers the names written, or the first error's text.
// A one-variable descriptor over a page buffer of `bytes` (the 16-bit length and the
// page), as db_backup reads into.
struct PageBuffer {
    const ClientLibrary &lib;
    // Sized once and never resized, because the descriptor keeps a raw pointer to its data.
    std::vector<char> bytes;
    SQLDA *da;
    // `size` is the real buffer and `room` what the descriptor claims; they differ only where a
    // test wants a descriptor that is refused.
    PageBuffer(const ClientLibrary &library, std::size_t size, int16_t room)
        : lib(library), bytes(size), da(library.alloc_sqlda(1))
    {
        da->sqld = 1;
        da->sqlvar[0].sqltype = DT_BINARY;
        da->sqlvar[0].sqllen = room;
        da->sqlvar[0].sqldata = bytes.data();
    }
    // sqllen has 16 bits and counts the length prefix too, so the page size plus 2 must not exceed
    // 32767.
    explicit PageBuffer(const ClientLibrary &library)
        : PageBuffer(library, kPageBytes, static_cast<int16_t>(kPageBytes))
    {
    }
    // A copy would free the same descriptor twice, and its sqldata would still point into the
    // first object's bytes.
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;
    ~PageBuffer() { lib.free_sqlda(da); }
};

// `pages` is keyed by file number, negative ones included. An empty `error` means that no start or
// page read failed; a file that did not open is not recorded there.
struct Copy {
    std::vector<std::string> written;
    std::map<int, int> pages;
    std::string error;
};

// A failed start returns at once. After a failed page the file is still closed and the backup
// still ended, so the caller can start another.
Copy copyBackup(const ClientLibrary &lib, SQLCA *ca, const std::string &folder)
{
    Copy copy;
    lib.db_backup(ca, 1, 0, 0, nullptr);
    if (ca->sqlcode != 0) {
        copy.error = qdbtest::errorText(lib, *ca);
        return copy;
    }
    EXPECT_EQ(ca->sqlerrd[2], static_cast<int32_t>(qdbclient::backup::kPageSize));
    PageBuffer page(lib);
    SQLDA *da = page.da;
    // Answers false when the file does not open.
    auto copyFile = [&](int n) {
        lib.db_backup(ca, 2, n, 0, nullptr);
        if (ca->sqlcode != 0)
            return false;
        // After an open, this field holds the file's page count; after the start above it held the
        // page size.
        const int pages = ca->sqlerrd[2];
        // The name may fill sqlerrmc without a terminator, so its length is bounded by the field.
        const std::string server(ca->sqlerrmc, strnlen(ca->sqlerrmc, sizeof ca->sqlerrmc));
        const std::string name = fs::path(server).filename().string();
        copy.pages[n] = pages;
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        for (int p = 0; p < pages; ++p) {
            lib.db_backup(ca, 3, n, static_cast<uint32_t>(p), da);
            if (ca->sqlcode != 0) {
                copy.error = qdbtest::errorText(lib, *ca);
                break;
            }
            // The length says how many bytes of the buffer belong to the file, so a short last
            // page is not padded. It is copied out because a char buffer need not be aligned for a
            // 16-bit read.
            uint16_t length = 0;
            std::memcpy(&length, page.bytes.data(), 2);
            out.write(page.bytes.data() + 2, length);
        }
        lib.db_backup(ca, 4, n, 0, nullptr);
        copy.written.push_back(name);
        return true;
    };
    // copyFile does the work inside the condition and so comes last, after the error check. For
    // the personal engine 0 gives data.tar, 1 gives wal.tar and 2 does not open, which ends the
    // loop; then -1 is skipped and -2 gives log.tar.
    for (int n = 0; n <= 12 && copy.error.empty() && copyFile(n); ++n) {
    }
    for (int n : {-1, -2})
        if (copy.error.empty())
            copyFile(n);
    lib.db_backup(ca, 5, 0, 0, nullptr);
    return copy;
}

// ASSERT_EQ leaves only this helper on failure; the calling test records it and runs on.
void exec(const ClientLibrary &lib, SQLCA *ca, const std::string &sql)
{
    lib.dbpp_execute_imm(ca, sql.c_str(), 0u);
    ASSERT_EQ(ca->sqlcode, 0) << sql << ": " << qdbtest::errorText(lib, *ca);
}

// Runs a query for one integer by prepare, execute and drop. The value starts at -1, which no test
// expects, so a query that stores nothing cannot pass for a count of 0.
int scalar(const ClientLibrary &lib, SQLCA *ca, const std::string &sql)
{
    int32_t value = -1;
    int16_t indicator = 0;
    SQLDA *da = lib.alloc_sqlda(1);
    da->sqld = 1;
    da->sqlvar[0].sqltype = DT_INT;
    da->sqlvar[0].sqllen = 4;
    da->sqlvar[0].sqldata = &value;
    da->sqlvar[0].sqlind = &indicator;
    a_sql_statement_number n = 0;
    lib.dbpp_prepare(ca, nullptr, "QDB", &n, sql.c_str(), nullptr, 0u);
    EXPECT_EQ(ca->sqlcode, 0) << sql << ": " << qdbtest::errorText(lib, *ca);
    lib.dbpp_execute_into(ca, nullptr, "QDB", &n, nullptr, da);
    EXPECT_EQ(ca->sqlcode, 0) << sql << ": " << qdbtest::errorText(lib, *ca);
    lib.dbpp_dropstmt(ca, nullptr, "QDB", &n);
    lib.free_sqlda(da);
    return value;
}

class Backup : public ::testing::TestWithParam<int> {
protected:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    // Puts the generation behind the name, as in bk_shop7, so the two generations never address
    // each other's engines.
    std::string eng(const std::string &base) const { return base + std::to_string(GetParam()); }
    std::string login() const { return std::string(";uid=") + kUser + ";pwd=" + kPassword; }
    std::string connectShop() const { return "eng=" + eng("bk_shop") + ";autostart=yes;dbf=" + files().shop + login(); }

    // Stops both engines whatever the test did. The answers are ignored, since most tests never
    // start bk_restored.
    void TearDown() override
    {
        ScopedSqlca ca(lib);
        for (const char *name : {"bk_shop", "bk_restored"})
            lib.db_stop_engine(ca.get(), ("eng=" + eng(name)).c_str());
    }
};

TEST_P(Backup, CopyOfAPersonalEngineRestoresWithItsRows)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), connectShop().c_str()), 1) << ca.text();
    const std::string table = "stock_" + std::to_string(GetParam());
    exec(lib, ca.get(), "drop table if exists " + table);
    exec(lib, ca.get(), "create table " + table + " (id int primary key, label text)");
    exec(lib, ca.get(), "insert into " + table + " select g, repeat('x', 200) from generate_series(1, 5000) g");
    // The backup reads through the server, which shows other sessions committed rows only, so the
    // rows must be committed first.
    lib.dbpp_commit(ca.get(), 0u);

    qdbtest::TempDir target("qdbtest-bkcopy");
    const Copy copy = copyBackup(lib, ca.get(), target.path());
    ASSERT_EQ(copy.error, "");
    EXPECT_EQ(copy.written, (std::vector<std::string>{"data.tar", "wal.tar", "log.tar"}));
    EXPECT_GT(copy.pages.at(0), 100);
    const auto dataBytes = static_cast<int64_t>(fs::file_size(target.path() + "/data.tar"));
    // Every page but the last is full: 101 pages mean more than 100 page sizes and at most 101.
    EXPECT_GT(dataBytes, (copy.pages.at(0) - 1) * int64_t{qdbclient::backup::kPageSize});
    EXPECT_LE(dataBytes, copy.pages.at(0) * int64_t{qdbclient::backup::kPageSize});
    // Rows after the backup are not in the copy.
    exec(lib, ca.get(), "insert into " + table + " values (0, 'late')");
    // Committed, so its absence from the copy is due to the time of the backup and not to a
    // rollback.
    lib.dbpp_commit(ca.get(), 0u);

    const std::string restored = target.path() + "/restored.db";
    qdbclient::backup::restore(target.path(), restored);
    ScopedSqlca other(lib);
    // The copy runs under its own engine name beside the first engine, which is still up, and
    // takes the same login because the roles came along in the copy.
    ASSERT_EQ(lib.db_string_connect(other.get(),
                                    ("eng=" + eng("bk_restored") + ";autostart=yes;dbf=" + restored + login()).c_str()),
              1)
        << other.text();
    EXPECT_EQ(scalar(lib, other.get(), "select count(*)::int from " + table + " where id > 0"), 5000);
    EXPECT_EQ(scalar(lib, other.get(), "select count(*)::int from " + table + " where id = 0"), 0);
    EXPECT_EQ(scalar(lib, other.get(), "select count(*)::int from " + table + " where label <> repeat('x', 200)"), 0);
}

TEST_P(Backup, MisuseAnswersClearErrors)
{
    ScopedSqlca ca(lib);
    lib.db_backup(ca.get(), 1, 0, 0, nullptr);
    EXPECT_EQ(ca.code(), -101) << "not connected";
    ASSERT_EQ(lib.db_string_connect(ca.get(), connectShop().c_str()), 1) << ca.text();

    PageBuffer goodPage(lib);
    // The buffer holds a whole page but the descriptor admits to 100 bytes, so the refusal rests
    // on sqllen alone.
    PageBuffer smallPage(lib, kPageBytes, 100);
    SQLDA *good = goodPage.da;
    SQLDA *small = smallPage.da;

    lib.db_backup(ca.get(), 3, 0, 0, good);
    EXPECT_EQ(ca.code(), qdbclient::code::InvalidArgument);
    EXPECT_NE(ca.text().find("no backup was started"), std::string::npos) << ca.text();

    lib.db_backup(ca.get(), 1, 0, 0, nullptr);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    lib.db_backup(ca.get(), 2, 0, 0, nullptr);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    const int pages = ca.get()->sqlerrd[2];
    struct Case {
        int op, file;
        uint32_t page;
        SQLDA *da;
        const char *words;
    };
    // All of these need file 0 to be open, so no refusal may close it. Pages count from 0: of 10
    // pages the last is 9, and asking for 10 is the first one out of range.
    const Case cases[] = {
        {3, 0, 0, nullptr, "descriptor"},
        {3, 0, 0, small, "descriptor"},
        {3, 0, static_cast<uint32_t>(pages), good, "pages, not page"},
        {3, 1, 0, good, "is not open"},
        {6, 0, 0, good, "only the transaction log"},
        {2, -2, 0, nullptr, "still open"},
        {9, 0, 0, nullptr, "no operation 9"},
    };
    for (const Case &c : cases) {
        lib.db_backup(ca.get(), c.op, c.file, c.page, c.da);
        EXPECT_LT(ca.code(), 0) << c.words;
        EXPECT_NE(ca.text().find(c.words), std::string::npos) << ca.text();
    }
    // Without this close, the opens below would be refused because a file is still open, and not
    // because the file is missing.
    lib.db_backup(ca.get(), 4, 0, 0, nullptr);
    for (int missing : {-1, 2, 12}) {
        lib.db_backup(ca.get(), 2, missing, 0, nullptr);
        EXPECT_EQ(ca.code(), qdbclient::code::NotFound) << missing;
        EXPECT_NE(ca.text().find("has no file"), std::string::npos) << ca.text();
    }
    // Page and descriptor are both valid here, which leaves the closed file as the only ground for
    // refusal.
    lib.db_backup(ca.get(), 3, 0, pages - 1, good);
    EXPECT_EQ(ca.code(), qdbclient::code::InvalidArgument) << "closed";
    lib.db_backup(ca.get(), 2, 1, 0, nullptr);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    lib.db_backup(ca.get(), 4, 1, 0, nullptr);
    // Files must be opened in ascending order: once 1 has been opened, going back to 0 is refused,
    // even though 1 is closed again.
    lib.db_backup(ca.get(), 2, 0, 0, nullptr);
    EXPECT_EQ(ca.code(), qdbclient::code::InvalidArgument);
    EXPECT_NE(ca.text().find("file 0 comes before it"), std::string::npos) << ca.text();
    lib.db_backup(ca.get(), 5, 0, 0, nullptr);
    EXPECT_EQ(ca.code(), 0);
}

// The server session of a backup left half-way, or started anew without an end, is gone
// once the backup ends; the next backup runs in full.
TEST_P(Backup, StoppedHalfWayReleasesItsServerSession)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), connectShop().c_str()), 1) << ca.text();
    PageBuffer page(lib);
    SQLDA *da = page.da;
    // The second round starts a backup while the first still has file 0 open, with neither a close
    // nor an end between them.
    for (int round = 0; round < 2; ++round) {
        lib.db_backup(ca.get(), 1, 0, 0, nullptr);
        ASSERT_EQ(ca.code(), 0) << ca.text();
        lib.db_backup(ca.get(), 2, 0, 0, nullptr);
        ASSERT_EQ(ca.code(), 0) << ca.text();
        lib.db_backup(ca.get(), 3, 0, 0, da);
        ASSERT_EQ(ca.code(), 0) << ca.text();
    }
    lib.db_backup(ca.get(), 5, 0, 0, nullptr);
    const std::string sessions = "select count(*)::int from pg_stat_activity where application_name = 'querndb backup'";
    // The server reads its activity view once per transaction: each look ends its own.
    auto backupSessions = [&] {
        const int n = scalar(lib, ca.get(), sessions);
        lib.dbpp_commit(ca.get(), 0u);
        return n;
    };
    // The server drops a session some time after the client lets go, so the count is polled, for
    // about 10 seconds at most (200 waits of 50 ms).
    for (int i = 0; i < 200 && backupSessions() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(backupSessions(), 0);
    qdbtest::TempDir target("qdbtest-bkagain");
    EXPECT_EQ(copyBackup(lib, ca.get(), target.path()).error, "");
}

// Renaming the log: its last page is not ready (-242) while the server cannot archive
// the switched segment, and asking again is all a caller needs to do.
TEST_P(Backup, RenamedLogIsNotReadyUntilArchived)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), connectShop().c_str()), 1) << ca.text();
    const fs::path log = fs::path(files().shop) / qdbclient::kLogFolder;
    const fs::path aside = fs::path(files().shop) / "log-aside";
    // A plain file where the log folder belongs: the archive command fails.
    fs::create_directories(log);
    fs::rename(log, aside);
    std::ofstream(log.string()) << "in the way";
    // Puts the folder back from a destructor because a failed ASSERT leaves the test early, and
    // later tests use the same database.
    struct PutBack {
        fs::path log, aside;
        ~PutBack()
        {
            // The plain file has to go first: a folder cannot be renamed onto a file.
            fs::remove(log);
            fs::rename(aside, log);
        }
    } putBack{log, aside};

    PageBuffer page(lib);
    SQLDA *da = page.da;
    lib.db_backup(ca.get(), 1, 0, 0, nullptr);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    lib.db_backup(ca.get(), 2, -2, 0, nullptr);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    const uint32_t pages = static_cast<uint32_t>(ca.get()->sqlerrd[2]);
    // With a single page the loop below would read nothing, and the test would not show that
    // earlier pages are ready.
    ASSERT_GT(pages, 1u);
    // Leaves out the last page: of 4 pages it reads 0, 1 and 2.
    for (uint32_t p = 0; p + 1 < pages; ++p) {
        lib.db_backup(ca.get(), 6, -2, p, da);
        ASSERT_EQ(ca.code(), 0) << p << ": " << ca.text();
    }
    // Asking twice shows that a page not ready leaves the file open and the backup running.
    for (int again = 0; again < 2; ++again) {
        lib.db_backup(ca.get(), 6, -2, pages - 1, da);
        EXPECT_EQ(ca.code(), qdbclient::code::PageNotReady);
        EXPECT_NE(ca.text().find("has not archived the log segment"), std::string::npos) << ca.text();
    }
    lib.db_backup(ca.get(), 4, -2, 0, nullptr);
    lib.db_backup(ca.get(), 5, 0, 0, nullptr);
    EXPECT_EQ(ca.code(), 0);
}

// On a network server: a role without the privileges hears which it lacks; the
// superuser's copy restores into a data folder a server starts on.
TEST_P(Backup, NetworkServerNamesMissingPrivilegesAndCopiesForItsSuperuser)
{
    const auto &s = qdbtest::server();
    const std::string role = "bk_plain_" + std::to_string(GetParam());
    // Roles belong to the whole server and outlast a run, so an earlier one is dropped first.
    s.exec("drop role if exists " + role + "; create role " + role + " login password 'plain-pw'");
    const std::string links = "links=tcpip(host=" + s.host() + ";port=" + std::to_string(s.port()) + ");dbn=postgres";
    {
        ScopedSqlca ca(lib);
        ASSERT_EQ(lib.db_string_connect(ca.get(), (links + ";uid=" + role + ";pwd=plain-pw").c_str()), 1) << ca.text();
        lib.db_backup(ca.get(), 1, 0, 0, nullptr);
        EXPECT_EQ(ca.code(), qdbclient::code::PermissionDenied);
        const std::string text = ca.text();
        // One message has to name all three, so the check cannot stop at the first privilege
        // missing.
        for (const char *missing : {"REPLICATION", "pg_backup_start", "pg_read_binary_file"})
            EXPECT_NE(text.find(missing), std::string::npos) << text;
        lib.db_backup(ca.get(), 5, 0, 0, nullptr);
    }
    const std::string table = "net_rows_" + std::to_string(GetParam());
    s.exec("drop table if exists " + table + "; create table " + table + " as select g from generate_series(1, 777) g");
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), (links + ";uid=" + s.user() + ";pwd=" + s.password()).c_str()), 1)
        << ca.text();
    qdbtest::TempDir target("qdbtest-bknet");
    const Copy copy = copyBackup(lib, ca.get(), target.path());
    ASSERT_EQ(copy.error, "");
    const std::string restored = target.path() + "/cluster";
    qdbclient::backup::restore(target.path(), restored);
    const qdbclient::Account account = qdbclient::serverAccount();
    const std::string socket = target.path() + "/sock";
    fs::create_directory(socket);
    // The server runs under this account and puts its socket in the folder, so the folder is
    // handed over before the start.
    qdbclient::handOver(socket, account);
    qdbclient::ServerLaunch launch{restored, socket, 5432, target.path() + "/server.log", s.user()};
    const pid_t pid = qdbclient::startServer(launch, account, qdbclient::code::DatabaseStartFailed);
    // libpq takes a host that is an absolute path as the folder of a Unix socket; the port then
    // only selects the socket file's name.
    const std::string conninfo = "host=" + socket + " port=5432 dbname=postgres user=" + s.user();
    std::unique_ptr<PGconn, decltype(&PQfinish)> pg(PQconnectdb(conninfo.c_str()), &PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(pg.get(), ("select count(*) from " + table).c_str()),
                                                    &PQclear);
    // A failed connection still gives an object to ask for its error, and the checks are EXPECTs,
    // so the test always gets as far as stopping the server.
    const bool read = PQresultStatus(r.get()) == PGRES_TUPLES_OK;
    EXPECT_TRUE(read) << PQerrorMessage(pg.get());
    EXPECT_STREQ(read ? PQgetvalue(r.get(), 0, 0) : "", "777");
    // The result and the connection are released before the stop, so the server has no session of
    // this test left when it shuts down.
    r.reset();
    pg.reset();
    qdbclient::stopServer(pid, restored);
}

INSTANTIATE_TEST_SUITE_P(Generations, Backup, ::testing::Values(7, 6), qdbtest::GenerationName());

} // namespace
