// Personal engines: database files made by qdbinit, started, found, reused, stopped,
// and stopped by their watchdog when the process that started them dies.
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The engine's folder in the run folder (short names stand as they are, in lower case).
std::string engineFolder(const std::string &engine)
{
    return std::string(std::getenv("QDB_RUN_DIR")) + "/" + engine;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a child process and returns its exit code (255 for a signal).
template <class Body>
int inChild(Body body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Becomes another account for good (in a child: root only).
bool becomeAccount(const char *name)
{
    const passwd *pw = getpwnam(name);
    return pw && setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0;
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
        for (const char *name : {"e_main", "e_auto", "e_pair", "e_race", "e_crash", "e_open", "e_log", "e_handover",
                                 "e_life", "e_killed", "e_ident"})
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
    ASSERT_EQ(lib.db_string_connect(ca.get(), (e + ";autostart=yes;dbf=" + f.sales + login()).c_str()), 1) << ca.text();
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

// Several processes connect with autostart at once, round after round, each round
// just as the previous one's starter ends: one starts the engine, the others join it,
// and a round never meets the stopping engine of the last one.
TEST_P(Engine, ConcurrentAutostartsAllEndConnected)
{
    const Files &f = files();
    const std::string params = "eng=" + eng("e_race") + ";autostart=yes;dbf=" + f.sales + login();
    constexpr int kProcesses = 4;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        int results[2], release[2];
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(release), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                close(results[0]);
                close(release[1]);
                SQLCA ca{};
                lib.db_init(&ca);
                const bool connected = lib.db_string_connect(&ca, params.c_str()) == 1;
                char line[128];
                const int n = std::snprintf(line, sizeof line, "%d\n", connected ? 0 : ca.sqlcode);
                (void)!write(results[1], line, static_cast<size_t>(n));
                char c;
                (void)!read(release[0], &c, 1); // all end together: the starter among them
                _exit(0);
            }
            children.push_back(child);
        }
        close(results[1]);
        close(release[0]);
        std::string codes;
        char buffer[256];
        for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) {
            codes.append(buffer, static_cast<size_t>(n));
            if (std::count(codes.begin(), codes.end(), '\n') == kProcesses)
                break;
        }
        close(results[0]);
        close(release[1]);
        for (pid_t child : children)
            waitpid(child, nullptr, 0);
        std::istringstream lines(codes);
        int connected = 0;
        for (std::string code; std::getline(lines, code);) {
            EXPECT_EQ(code, "0") << "round " << round << ": a connect failed with this code";
            connected += code == "0";
        }
        EXPECT_EQ(connected, kProcesses) << "round " << round;
    }
}

// A host that unloads the library with its last session and loads it (or a copy under
// another file name) for the next one: the unloaded copy's engine stops, and a connect
// right after it never lands on the stopping server: it, or an engine lookup, finds no
// engine (-100); a workgroup session then starts one and connects to the new one.
TEST_P(Engine, AConnectRightAfterTheStartingCopyIsUnloadedFindsNoStoppingEngine)
{
    const Files &f = files();
    const std::string e = "eng=" + eng("e_handover");
    const std::string connect = e + ";dbn=stock" + login();
    const qdbtest::TempDir dir("qdbtest-copy", false);
    const std::string copy = dir.path() + "/libclient.so";
    std::filesystem::copy_file(lib.path(), copy);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        void *handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        const auto init = reinterpret_cast<db_init_fn>(dlsym(handle, "db_init"));
        const auto fini = reinterpret_cast<db_fini_fn>(dlsym(handle, "db_fini"));
        const auto start = reinterpret_cast<db_start_engine_fn>(dlsym(handle, "db_start_engine"));
        ASSERT_TRUE(init && fini && start);
        SQLCA starter{};
        init(&starter);
        const uint16_t started = start(&starter, (e + ";dbf=" + f.stock).c_str());
        fini(&starter);
        ASSERT_EQ(dlclose(handle), 0);
        ASSERT_EQ(started, 1) << starter.sqlcode;
        ASSERT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr) << "the copy stayed loaded";

        // Whatever the next load asks first, the engine no longer runs.
        ScopedSqlca ca(lib);
        if (round % 2 == 0)
            EXPECT_EQ(lib.db_string_connect(ca.get(), connect.c_str()), 0);
        else
            EXPECT_EQ(lib.db_find_engine(ca.get(), eng("e_handover").c_str()), 0);
        EXPECT_EQ(ca.code(), -100) << ca.text();
        ASSERT_EQ(lib.db_start_engine(ca.get(), (e + ";dbf=" + f.stock).c_str()), 1) << ca.text();
        ASSERT_EQ(lib.db_string_connect(ca.get(), connect.c_str()), 1) << ca.text();
        EXPECT_EQ(lib.db_string_disconnect(ca.get(), nullptr), 1) << ca.text();
        EXPECT_EQ(lib.db_stop_engine(ca.get(), e.c_str()), 1) << ca.text();
    }
}

// A server recovering from a crashed backend refuses connections for a moment; a
// personal-engine connect waits for it within the connect timeout.
TEST_P(Engine, ConnectWaitsForCrashRecovery)
{
    const Files &f = files();
    const std::string params = "eng=" + eng("e_crash") + ";autostart=yes;dbf=" + f.stock + login();
    ScopedSqlca first(lib);
    ASSERT_EQ(lib.db_string_connect(first.get(), params.c_str()), 1) << first.text();
    const std::string folder = engineFolder(eng("e_crash"));
    std::string port;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".log")
            port = entry.path().stem().string();
    ASSERT_FALSE(port.empty());
    const std::string conninfo = "host=" + folder + " port=" + port + " dbname=stock user=" + kUser +
                                 " password=" + kPassword;
    PGconn *victim = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(victim), CONNECTION_OK) << PQerrorMessage(victim);
    const pid_t backend = PQbackendPID(victim);
    ASSERT_EQ(kill(backend, SIGKILL), 0);
    // The postmaster reaps the dead backend and resets: from then on until recovery ends
    // connections are refused with 57P03.
    for (int i = 0; i < 200 && kill(backend, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ScopedSqlca second(lib);
    EXPECT_EQ(lib.db_string_connect(second.get(), params.c_str()), 1) << second.text();
    PQfinish(victim);
}

// Names up to the longest allowed fit a Unix socket path: long ones get a shortened
// folder name, and two names alike in their first bytes stay apart.
TEST_P(Engine, LongEngineNamesStartAndConnect)
{
    const Files &f = files();
    const std::string common(100, 'n');
    for (const std::string &name :
         {common + "_a" + std::to_string(GetParam()), common + std::string(25, 'b') + std::to_string(GetParam()),
          std::string(40, '#') + std::to_string(GetParam())}) {
        SCOPED_TRACE(name.size());
        ScopedSqlca ca(lib);
        ASSERT_EQ(lib.db_start_engine(ca.get(), ("eng=" + name + ";dbf=" + f.stock).c_str()), 1) << ca.text();
        EXPECT_EQ(lib.db_find_engine(ca.get(), name.c_str()), 1) << ca.text();
        ScopedSqlca conn(lib);
        EXPECT_EQ(lib.db_string_connect(conn.get(), ("eng=" + name + ";dbn=stock" + login()).c_str()), 1)
            << conn.text();
        lib.db_string_disconnect(conn.get(), nullptr);
        EXPECT_EQ(lib.db_stop_engine(ca.get(), ("eng=" + name).c_str()), 1) << ca.text();
    }
    ScopedSqlca ca(lib);
    EXPECT_EQ(lib.db_start_engine(ca.get(), ("eng=" + std::string(129, 'x')).c_str()), 0);
    EXPECT_EQ(ca.code(), -95);
}

// The server's start-up check logs in as the database's owner: nothing in the log
// complains about a role named after the caller's account.
TEST_P(Engine, StartLeavesNoFatalInTheServerLog)
{
    const Files &f = files();
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_start_engine(ca.get(), ("eng=" + eng("e_log") + ";dbf=" + f.sales).c_str()), 1) << ca.text();
    int logs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(engineFolder(eng("e_log")))) {
        if (entry.path().extension() != ".log")
            continue;
        ++logs;
        const std::string log = readAll(entry.path().string());
        EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
    }
    EXPECT_EQ(logs, 1);
}

// A run folder that belongs to someone else is refused with a message that says how to
// choose another.
TEST_P(Engine, ForeignRunFolderNamesTheWayOut)
{
    std::string foreign = "/tmp"; // root's as seen by an ordinary user
    qdbtest::TempDir dir("qdbtest-foreign", false);
    if (qdbtest::runningAsRoot()) {
        foreign = dir.path();
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    const int code = inChild([&] {
        setenv("QDB_RUN_DIR", foreign.c_str(), 1);
        SQLCA ca{};
        lib.db_init(&ca);
        if (lib.db_start_engine(&ca, ("eng=" + eng("e_foreign") + ";dbf=" + files().stock).c_str()))
            return 1;
        const std::string text = qdbtest::errorText(lib, ca);
        return ca.sqlcode == -80 && text.find("QDB_RUN_DIR") != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

// Root's engines run where only root can make folders, as an account of their own:
// another account, the postgres account among them, neither reaches an engine nor
// reads its files.
TEST_P(Engine, AsRootOnlyTheEngineAccountReachesAnEngine)
{
    if (!qdbtest::runningAsRoot())
        GTEST_SKIP() << "needs root to switch accounts";
    // Root's own run base, as without QDB_RUN_DIR.
    const int code = inChild([&] {
        unsetenv("QDB_RUN_DIR");
        SQLCA ca{};
        lib.db_init(&ca);
        const std::string e = "eng=" + eng("e_runbase") + std::to_string(getpid());
        if (!lib.db_start_engine(&ca, (e + ";dbf=" + files().stock).c_str()))
            return 1;
        struct stat st {};
        const bool ok = lstat("/run/querndb", &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                        (st.st_mode & 022) == 0 &&
                        access(("/run/querndb/" + eng("e_runbase") + std::to_string(getpid()) + "/alive").c_str(),
                               F_OK) == 0;
        lib.db_stop_engine(&ca, e.c_str());
        return ok ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "root's run base is a root-owned folder under /run";

    // A database file without a password: its engine trusts whoever reaches the socket.
    qdbtest::TempDir dir("qdbtest-open");
    const std::string dbf = dir.path() + "/open.db";
    std::string out;
    ASSERT_TRUE(qdbtest::createDatabaseFile(dbf, kUser, "", &out)) << out;
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_start_engine(ca.get(), ("eng=" + eng("e_open") + ";dbf=" + dbf).c_str()), 1) << ca.text();
    ScopedSqlca owner(lib);
    EXPECT_EQ(lib.db_string_connect(owner.get(), ("eng=" + eng("e_open") + ";dbn=open;uid=" + kUser).c_str()), 1)
        << owner.text();
    struct stat st {};
    ASSERT_EQ(stat(dbf.c_str(), &st), 0);
    const passwd *postgres = getpwnam("postgres");
    EXPECT_TRUE(postgres == nullptr || st.st_uid != postgres->pw_uid) << "the files belong to the postgres account";
    EXPECT_EQ(st.st_mode & 077, 0u);
    const std::string folder = engineFolder(eng("e_open"));
    std::string port;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".log")
            port = entry.path().stem().string();
    const std::string conninfo = "host=" + folder + " port=" + port + " dbname=open user=" + kUser;
    for (const char *account : {"postgres", "nobody"}) {
        if (!getpwnam(account))
            continue;
        const int reached = inChild([&] {
            if (!becomeAccount(account))
                return 3;
            PGconn *pg = PQconnectdb(conninfo.c_str());
            const bool connected = PQstatus(pg) == CONNECTION_OK;
            PQfinish(pg);
            const int fd = open((dbf + "/PG_VERSION").c_str(), O_RDONLY);
            if (fd >= 0)
                close(fd);
            return connected ? 1 : fd >= 0 ? 2 : 0;
        });
        EXPECT_EQ(reached, 0) << account << (reached == 1 ? " connected" : reached == 2 ? " read the files" : "");
    }
}

// Running processes whose command line names the database file (its servers).
std::vector<long> serversOf(const std::string &dbf)
{
    std::vector<long> found;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string cmdline = readAll(entry.path().string() + "/cmdline");
        if (cmdline.find(dbf + '\0') != std::string::npos && !gone(std::stol(name)))
            found.push_back(std::stol(name));
    }
    return found;
}

int run(const ClientLibrary &lib, SQLCA *ca, const std::string &sql)
{
    lib.dbpp_execute_imm(ca, sql.c_str(), 0u);
    return ca->sqlcode;
}

// A child process that connects, tells `ready` its code ('0' or the code's text) and then
// runs `body` on its connection; the child's exit code is body's result.
template <class Body>
pid_t connectedChild(const ClientLibrary &lib, const std::string &params, int ready, Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        SQLCA ca{};
        lib.db_init(&ca);
        const bool connected = lib.db_string_connect(&ca, params.c_str()) == 1;
        const std::string code = connected ? "0" : std::to_string(ca.sqlcode);
        (void)!write(ready, code.c_str(), code.size());
        close(ready);
        _exit(connected ? body(ca) : 3);
    }
    close(ready);
    return child;
}

std::string readPipe(int fd)
{
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

int exitCode(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// An engine started on demand lives while any process is connected: its starter ends
// while another process is in the middle of a statement, and that statement and the
// next one succeed. Only once the last connection has gone does the engine stop.
TEST_P(Engine, TheEngineLivesWhileAnyProcessIsConnected)
{
    const Files &f = files();
    const std::string params = "eng=" + eng("e_life") + ";autostart=yes;dbf=" + f.stock + login();
    int startedPipe[2], leavePipe[2], joinedPipe[2], sleepingPipe[2];
    ASSERT_EQ(pipe(startedPipe), 0);
    ASSERT_EQ(pipe(leavePipe), 0);
    const pid_t starter = connectedChild(lib, params, startedPipe[1], [&](SQLCA &) {
        close(leavePipe[1]);
        char c;
        (void)!read(leavePipe[0], &c, 1); // ends, with its connection, when told
        return 0;
    });
    close(leavePipe[0]);
    ASSERT_EQ(readPipe(startedPipe[0]), "0") << "the starter did not connect";

    ASSERT_EQ(pipe(joinedPipe), 0);
    ASSERT_EQ(pipe(sleepingPipe), 0);
    const pid_t joiner = connectedChild(lib, params, joinedPipe[1], [&](SQLCA &ca) {
        close(leavePipe[1]); // the starter ends when the parent lets go, not with us
        close(sleepingPipe[0]);
        (void)!write(sleepingPipe[1], "1", 1);
        close(sleepingPipe[1]);
        if (run(lib, &ca, "select pg_sleep(3)") != 0)
            return 10;
        lib.dbpp_commit(&ca, 0u);
        return run(lib, &ca, "select 1") == 0 ? 0 : 11;
    });
    close(sleepingPipe[1]);
    ASSERT_EQ(readPipe(joinedPipe[0]), "0") << "the second process did not connect";
    ASSERT_EQ(readPipe(sleepingPipe[0]), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the sleep has begun
    close(leavePipe[1]);
    EXPECT_EQ(exitCode(starter), 0);
    const long pid = serverPid(f.stock);
    EXPECT_EQ(exitCode(joiner), 0) << "the statement of the process still connected failed (10) or the next one (11)";

    // Nobody is connected and the starter has gone: the watchdog stops the engine.
    ScopedSqlca ca(lib);
    for (int i = 0; i < 1200 && lib.db_find_engine(ca.get(), eng("e_life").c_str()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ca.code(), -100);
    EXPECT_TRUE(gone(pid)) << "the server outlived its starter and its last connection";
}

// Two database files of the same base name in other folders: each connection reaches
// the file it names, the engine named after the base name is one per file, and a
// request that names only that engine name while both run says which files it means.
TEST_P(Engine, FilesOfTheSameBaseNameNeverShareAnEngine)
{
    static qdbtest::TempDir dir("qdbtest-same");
    const std::string a = dir.path() + "/a/demo.db", b = dir.path() + "/b/demo.db";
    static const bool made = [&] {
        std::string out;
        std::filesystem::create_directories(dir.path() + "/a");
        std::filesystem::create_directories(dir.path() + "/b");
        for (const auto &folder : {dir.path() + "/a", dir.path() + "/b"})
            chmod(folder.c_str(), 0711);
        return qdbtest::createDatabaseFile(a, kUser, kPassword, &out) &&
               qdbtest::createDatabaseFile(b, kUser, kPassword, &out);
    }();
    ASSERT_TRUE(made);
    // The engine name comes from the file: "demo" for both (per generation: the name
    // given is demo<generation>, which is no base name, so the default is used).
    const std::string onA = "autostart=yes;dbf=" + a + login(), onB = "autostart=yes;dbf=" + b + login();

    int readyPipe[2], endPipe[2];
    ASSERT_EQ(pipe(readyPipe), 0);
    ASSERT_EQ(pipe(endPipe), 0);
    const pid_t first = connectedChild(lib, onA, readyPipe[1], [&](SQLCA &ca) {
        close(endPipe[1]);
        if (run(lib, &ca, "create table if not exists only_in_a (n int)") != 0)
            return 10;
        lib.dbpp_commit(&ca, 0u);
        char c;
        (void)!read(endPipe[0], &c, 1);
        // Still connected to its own file, which has its table.
        return run(lib, &ca, "select count(*) from only_in_a") == 0 ? 0 : 11;
    });
    close(endPipe[0]);
    ASSERT_EQ(readPipe(readyPipe[0]), "0");
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the table is made

    ScopedSqlca second(lib);
    ASSERT_EQ(lib.db_string_connect(second.get(), onB.c_str()), 1) << second.text();
    EXPECT_NE(run(lib, second.get(), "select count(*) from only_in_a"), 0) << "the connection to b reached a";
    lib.dbpp_rollback(second.get(), 0u);
    EXPECT_EQ(run(lib, second.get(), "create table if not exists only_in_b (n int)"), 0) << second.text();
    lib.dbpp_commit(second.get(), 0u);

    // Only the engine name, while both run: no guess.
    ScopedSqlca byName(lib);
    EXPECT_EQ(lib.db_string_connect(byName.get(), ("eng=demo;dbn=demo" + login()).c_str()), 0);
    EXPECT_EQ(byName.code(), -100);
    EXPECT_NE(byName.text().find(a), std::string::npos) << byName.text();
    EXPECT_NE(byName.text().find(b), std::string::npos) << byName.text();

    // A named engine that runs another file as demo refuses b's file under that name;
    // a file that runs on its own engine is in use for every other engine.
    ScopedSqlca named(lib);
    const std::string e = "eng=" + eng("e_ident");
    ASSERT_EQ(lib.db_start_engine(named.get(), (e + ";dbf=" + files().sales + ";dbn=demo").c_str()), 1) << named.text();
    EXPECT_EQ(lib.db_string_connect(named.get(), (e + ";dbf=" + b + ";dbn=demo" + login()).c_str()), 0);
    EXPECT_EQ(named.code(), -77);
    EXPECT_NE(named.text().find(b), std::string::npos) << named.text();
    EXPECT_EQ(lib.db_start_database(named.get(), (e + ";dbf=" + a + ";dbn=other").c_str()), 0);
    EXPECT_EQ(named.code(), -816) << named.text();
    lib.db_stop_engine(named.get(), e.c_str());

    close(endPipe[1]);
    EXPECT_EQ(exitCode(first), 0) << "the first process lost its connection (11) or its file";
    EXPECT_EQ(lib.db_string_disconnect(second.get(), nullptr), 1);
    EXPECT_EQ(lib.db_stop_engine(second.get(), ("eng=demo;dbf=" + b).c_str()), 1) << second.text();
}

// A process killed while it starts an engine leaves no server that nobody owns: the
// next connect to that file succeeds (stopping what was left and starting anew), and
// once its engine is stopped no server of that file runs.
TEST_P(Engine, AStarterKilledDuringTheStartLeavesNoOrphan)
{
    const Files &f = files();
    const std::string params = "eng=" + eng("e_killed") + ";autostart=yes;dbf=" + f.sales + login();
    for (int delayMs : {0, 10, 20, 30, 40, 60, 100, 200}) {
        SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
        const pid_t starter = fork();
        if (starter == 0) {
            SQLCA ca{};
            lib.db_init(&ca);
            lib.db_string_connect(&ca, params.c_str());
            pause();
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(starter, SIGKILL);
        waitpid(starter, nullptr, 0);

        ScopedSqlca ca(lib);
        ASSERT_EQ(lib.db_string_connect(ca.get(), params.c_str()), 1) << ca.text();
        EXPECT_EQ(run(lib, ca.get(), "select 1"), 0) << ca.text();
        lib.db_string_disconnect(ca.get(), nullptr);
        const long pid = serverPid(f.sales);
        ASSERT_EQ(lib.db_stop_engine(ca.get(), ("eng=" + eng("e_killed")).c_str()), 1) << ca.text();
        EXPECT_TRUE(gone(pid)) << "the server outlived its engine";
        EXPECT_TRUE(serversOf(f.sales).empty()) << "a server of the file runs on";
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, Engine, ::testing::Values(7, 6), qdbtest::GenerationName());

} // namespace
