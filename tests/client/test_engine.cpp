// Personal engines: database files made by qdbinit, started, found, reused, stopped,
// and stopped by their watchdog when the process that started them dies.
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using qdbtest::ClientLibrary;
using qdbtest::ScopedSqlca;

namespace {

constexpr const char *kUser = "owner";
constexpr const char *kPassword = "s3cret-pw";

// Database files shared by the suite: made once per program (qdbinit takes a second).
struct Files {
    qdbtest::TempDir dir{"qdbtest-files"};
    std::string sales = dir.path() + "/sales.db";
    std::string stock = dir.path() + "/stock.db";
    Files()
    {
        std::string out;
        if (!qdbtest::createDatabaseFile(sales, kUser, kPassword, &out) ||
            !qdbtest::createDatabaseFile(stock, kUser, kPassword, &out))
            throw std::runtime_error("qdbinit failed: " + out);
    }
};

Files &files()
{
    static Files instance;
    return instance;
}

long serverPid(const std::string &dbf)
{
    std::ifstream in(dbf + "/postmaster.pid");
    long pid = 0;
    in >> pid;
    return pid;
}

// Ended, or a zombie that nobody reaps yet (the servers are not our children).
bool gone(long pid)
{
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class Engine : public ::testing::TestWithParam<int> {
protected:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    // Engine names are per generation: each library build keeps its own engines.
    std::string eng(const std::string &base) const { return base + std::to_string(GetParam()); }
    std::string login() const { return std::string(";uid=") + kUser + ";pwd=" + kPassword; }

    void TearDown() override
    {
        ScopedSqlca ca(lib);
        for (const char *name : {"e_main", "e_auto", "e_pair"})
            lib.db_stop_engine(ca.get(), ("eng=" + eng(name)).c_str());
    }
};

TEST_P(Engine, StartConnectStopWithTheEngineCodes)
{
    const Files &f = files();
    const std::string e = "eng=" + eng("e_main");
    ScopedSqlca ca(lib);
    EXPECT_EQ(lib.db_find_engine(ca.get(), eng("e_main").c_str()), 0);
    EXPECT_EQ(ca.code(), -100);
    EXPECT_EQ(lib.db_string_connect(ca.get(), (e + ";dbn=sales" + login()).c_str()), 0);
    EXPECT_EQ(ca.code(), -100);

    ASSERT_EQ(lib.db_start_engine(ca.get(), (e + ";dbf=" + f.sales + ";dbn=sales").c_str()), 1) << ca.text();
    EXPECT_EQ(lib.db_start_engine(ca.get(), (e + ";dbf=" + f.sales).c_str()), 0);
    EXPECT_EQ(ca.code(), -96);
    EXPECT_EQ(lib.db_find_engine(ca.get(), eng("E_MAIN").c_str()), 1) << "engine names ignore case";

    // The same database again: -77; the same file under another name: -816.
    EXPECT_EQ(lib.db_start_database(ca.get(), (e + ";dbf=" + f.sales + ";dbn=sales").c_str()), 0);
    EXPECT_EQ(ca.code(), -77);
    EXPECT_EQ(lib.db_start_database(ca.get(), (e + ";dbf=" + f.sales + ";dbn=other").c_str()), 0);
    EXPECT_EQ(ca.code(), -816);
    EXPECT_EQ(lib.db_start_database(ca.get(), (e + ";dbf=" + f.dir.path() + "/missing.db").c_str()), 0);
    EXPECT_EQ(ca.code(), -83);
    EXPECT_EQ(lib.db_string_connect(ca.get(), (e + ";dbn=stock" + login()).c_str()), 0);
    EXPECT_EQ(ca.code(), -83);

    ASSERT_EQ(lib.db_string_connect(ca.get(), (e + ";dbn=sales" + login()).c_str()), 1) << ca.text();
    char buffer[64] = {};
    SQLDA *da = lib.alloc_sqlda(1);
    da->sqld = 1;
    da->sqlvar[0].sqltype = DT_STRING;
    da->sqlvar[0].sqllen = sizeof buffer;
    da->sqlvar[0].sqldata = buffer;
    EXPECT_EQ(lib.db_connection_info(ca.get(), 2, da), 1u);
    EXPECT_EQ(std::string(buffer), eng("e_main"));
    EXPECT_EQ(lib.db_connection_info(ca.get(), 3, da), 1u);
    EXPECT_EQ(std::string(buffer), "sales");
    lib.free_sqlda(da);

    const long pid = serverPid(f.sales);
    EXPECT_FALSE(gone(pid));
    ASSERT_EQ(lib.db_stop_engine(ca.get(), e.c_str()), 1) << ca.text();
    EXPECT_TRUE(gone(pid)) << "the server outlived its engine";
    EXPECT_EQ(lib.db_find_engine(ca.get(), eng("e_main").c_str()), 0);
    EXPECT_EQ(ca.code(), -100);
    EXPECT_EQ(lib.db_stop_engine(ca.get(), e.c_str()), 0);
    EXPECT_EQ(ca.code(), -100);
}

TEST_P(Engine, SeveralDatabasesOnOneEngineAndReuse)
{
    const Files &f = files();
    const std::string e = "eng=" + eng("e_pair");
    ScopedSqlca control(lib);
    ASSERT_EQ(lib.db_start_engine(control.get(), (e + ";dbf=" + f.sales).c_str()), 1) << control.text();
    ASSERT_EQ(lib.db_start_database(control.get(), (e + ";dbf=" + f.stock + ";dbn=stock").c_str()), 1)
        << control.text();

    ScopedSqlca one(lib), two(lib);
    ASSERT_EQ(lib.db_string_connect(one.get(), (e + ";dbn=sales" + login()).c_str()), 1) << one.text();
    ASSERT_EQ(lib.db_string_connect(two.get(), (e + ";dbn=stock" + login()).c_str()), 1) << two.text();
    // A later connect reuses the running database; a wrong password is -103.
    ScopedSqlca three(lib);
    EXPECT_EQ(lib.db_string_connect(three.get(), (e + ";dbn=sales;uid=owner;pwd=wrong").c_str()), 0);
    EXPECT_EQ(three.code(), -103);
    EXPECT_EQ(three.text().find("wrong"), std::string::npos);
    ASSERT_EQ(lib.db_string_connect(three.get(), (e + ";dbn=SALES" + login()).c_str()), 1) << three.text();

    bool sawEngine = false;
    struct Seen {
        std::string wanted;
        bool *saw;
    } seen{eng("e_pair"), &sawEngine};
    auto callback = [](SQLCA *, const QDB_SERVER_ADDRESS *server, void *data) -> uint16_t {
        auto *s = static_cast<Seen *>(data);
        if (s->wanted == server->name) {
            *s->saw = server->port > 0 && server->address && *server->address;
            return 0;
        }
        return 1;
    };
    EXPECT_EQ(lib.db_locate_servers(control.get(), callback, &seen), 1u) << control.text();
    EXPECT_TRUE(sawEngine);

    EXPECT_EQ(lib.db_string_ping_server(control.get(), (e + ";dbn=stock").c_str(), 1), 1) << control.text();
    const long stockPid = serverPid(f.stock);
    ASSERT_EQ(lib.db_stop_database(control.get(), (e + ";dbn=stock").c_str()), 1) << control.text();
    EXPECT_TRUE(gone(stockPid));
    EXPECT_EQ(lib.db_stop_database(control.get(), (e + ";dbn=stock").c_str()), 0);
    EXPECT_EQ(control.code(), -83);
    // The other database still serves.
    EXPECT_EQ(lib.db_string_ping_server(control.get(), (e + ";dbn=sales").c_str(), 1), 1);
}

TEST_P(Engine, AutostartOnConnectAndNoDatabaseIsEverCreated)
{
    const Files &f = files();
    const std::string e = "eng=" + eng("e_auto");
    ScopedSqlca ca(lib);
    // Without autostart, a stopped engine stays stopped.
    EXPECT_EQ(lib.db_string_connect(ca.get(), (e + ";dbf=" + f.sales + login()).c_str()), 0);
    EXPECT_EQ(ca.code(), -100);
    // A database file that does not exist is -83, and nothing appears on disk.
    const std::string missing = f.dir.path() + "/nothing.db";
    EXPECT_EQ(lib.db_string_connect(ca.get(), (e + ";autostart=yes;dbf=" + missing + login()).c_str()), 0);
    EXPECT_EQ(ca.code(), -83);
    EXPECT_FALSE(std::ifstream(missing + "/PG_VERSION").good());
    EXPECT_EQ(lib.db_find_engine(ca.get(), eng("e_auto").c_str()), 0) << "a failed start leaves no engine";

    int starts = 0;
    static int *counter;
    counter = &starts;
    lib.db_register_a_callback(ca.get(), QDB_CALLBACK_START,
                               reinterpret_cast<qdb_callback>(+[](SQLCA *) { ++*counter; }));
    ASSERT_EQ(lib.db_string_connect(ca.get(), (e + ";autostart=yes;dbf=" + f.sales + login()).c_str()), 1)
        << ca.text();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(lib.db_find_engine(ca.get(), eng("e_auto").c_str()), 1);
}

// The engine belongs to the process that started it: when that process dies, the
// watchdog stops the servers.
TEST_P(Engine, DeathOfTheStarterStopsTheEngine)
{
    const Files &f = files();
    const std::string e = "eng=" + eng("e_orphan");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        SQLCA ca{};
        lib.db_init(&ca);
        const char ok = lib.db_start_engine(&ca, (e + ";dbf=" + f.stock).c_str()) ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        pause(); // killed below
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, '1');
    const long pid = serverPid(f.stock);
    ASSERT_FALSE(gone(pid));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    ScopedSqlca ca(lib);
    // The watchdog needs a moment for the shutdown; wait for the outcome, not a time.
    for (int i = 0; i < 1200 && lib.db_find_engine(ca.get(), eng("e_orphan").c_str()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ca.code(), -100);
    EXPECT_TRUE(gone(pid)) << "the server outlived the process that started it";
}

INSTANTIATE_TEST_SUITE_P(Generations, Engine, ::testing::Values(7, 6),
                         [](const auto &info) { return "dblib" + std::to_string(info.param); });

} // namespace
