// Processes killed in the middle of their work: what they leave behind must be whole
// or gone, and no secret may stay on disk.
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qdbtest::ClientLibrary;
using qdbtest::ScopedSqlca;

namespace {

template <class Done> bool waitFor(Done done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Processes whose command line names `text`.
std::vector<pid_t> processesNaming(const std::string &text)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (readAll(entry.path() / "cmdline").find(text) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// qdbinit killed while initdb runs: the helper that watches it removes the half-made
// folder and its work folder, initdb ends with it, and the password was never in a file.
TEST(Faults, QdbinitKilledDuringInitdbLeavesNothing)
{
    const std::string password = "killed-init-secret-4711";
    qdbtest::TempDir secrets("qdbfault-pw", false);
    const std::string pwfile = secrets.path() + "/pw";
    std::ofstream(pwfile) << password << "\n";
    qdbtest::TempDir dir("qdbfault-init");
    const std::string tmp = dir.path() + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0711), 0);
    const std::string dbf = dir.path() + "/killed.db";

    const pid_t qdbinit = fork();
    if (qdbinit == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        freopen("/dev/null", "w", stdout);
        execl(QDB_TEST_QDBINIT, QDB_TEST_QDBINIT, "-u", "dba", "--pwfile", pwfile.c_str(), dbf.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // initdb makes the subfolders first and then runs the bootstrap for a second or so.
    const bool started = waitFor([&] { return fs::exists(dbf + "/global"); }, std::chrono::seconds(30));
    kill(qdbinit, SIGKILL);
    waitpid(qdbinit, nullptr, 0);
    ASSERT_TRUE(started) << "initdb did not start";

    EXPECT_TRUE(waitFor([&] { return !fs::exists(dbf); }, std::chrono::seconds(20))) << "half-made " << dbf;
    EXPECT_TRUE(waitFor([&] { return processesNaming(dbf).empty(); }, std::chrono::seconds(20)))
        << "initdb or its server runs on";
    std::error_code ec;
    for (const auto &entry : fs::recursive_directory_iterator(dir.path(), ec)) {
        if (entry.is_regular_file(ec)) {
            EXPECT_EQ(readAll(entry.path()).find(password), std::string::npos) << entry.path();
        }
    }
    EXPECT_TRUE(waitFor([&] { return fs::is_empty(tmp, ec); }, std::chrono::seconds(20))) << "work folder left";
}

// A client killed in the middle of a transaction: its uncommitted rows are gone, the
// committed ones stay, and the engine serves the next client.
class ClientKilled : public ::testing::TestWithParam<int> {};

TEST_P(ClientKilled, MidTransactionKeepsOnlyCommittedRows)
{
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    qdbtest::TempDir dir("qdbfault-client");
    const std::string dbf = dir.path() + "/rows.db";
    std::string out;
    ASSERT_TRUE(qdbtest::createDatabaseFile(dbf, "dba", "rows-pw-1", &out)) << out;
    const std::string eng = "f_client" + std::to_string(GetParam());
    const std::string params = "eng=" + eng + ";autostart=yes;dbf=" + dbf + ";uid=dba;pwd=rows-pw-1";
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), params.c_str()), 1) << ca.text();
    auto run = [&](SQLCA *c, const char *sql) {
        lib.dbpp_execute_imm(c, sql, 0u);
        return c->sqlcode;
    };
    ASSERT_EQ(run(ca.get(), "create table kept (n int)"), 0) << ca.text();
    lib.dbpp_commit(ca.get(), 0u);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t client = fork();
    if (client == 0) {
        SQLCA c{};
        lib.db_init(&c);
        bool ok = lib.db_string_connect(&c, params.c_str()) == 1 && run(&c, "insert into kept values (1)") == 0;
        lib.dbpp_commit(&c, 0u);
        ok = ok && c.sqlcode == 0 && run(&c, "insert into kept values (2)") == 0; // left open
        (void)!write(ready[1], ok ? "1" : "0", 1);
        pause(); // killed in the open transaction
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    EXPECT_EQ(ok, '1');

    // A division by zero unless exactly the committed row is there.
    EXPECT_EQ(run(ca.get(), "select 1 / (select count(*) filter (where n = 1) - 10 * count(*) filter (where n = 2) "
                            "from kept)"),
              0)
        << ca.text();
    lib.db_string_disconnect(ca.get(), nullptr);
    lib.db_stop_engine(ca.get(), ("eng=" + eng).c_str());
}

INSTANTIATE_TEST_SUITE_P(Generations, ClientKilled, ::testing::Values(7, 6),
                         qdbtest::GenerationName());

} // namespace
