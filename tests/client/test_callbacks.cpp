// Callbacks, waits, cancel and connections ended by the server, through the C interface.
#include "tests/client/test_cursor_fixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

// The library's callbacks carry no user data: the tests record into these.
struct Seen {
    // Null until SetUp fills it in. onWait calls through it without a check, so the wait callback
    // relies on SetUp having run.
    const qdbtest::ClientLibrary *lib = nullptr;
    std::vector<std::pair<int, std::string>> messages;
    int waits = 0;
    // The number of the wait that sends the cancel; 0 means no cancel is sent.
    int cancelAfter = 0;
    // Overwritten at each wait, so it holds the answer from the last one.
    bool workingDuringWait = false;
    std::vector<std::chrono::steady_clock::time_point> waitTimes;
    int dropped = 0;
    std::string droppedName;
};
Seen seen;

void onMessage(SQLCA *, uint16_t type, int32_t, uint16_t length, const char *text)
{
    // The text is cut by the given length, so nothing here depends on a terminating zero.
    seen.messages.emplace_back(type, std::string(text, length));
}

void onWait(SQLCA *ca)
{
    ++seen.waits;
    seen.waitTimes.push_back(std::chrono::steady_clock::now());
    // Asked before the cancel below, so the answer describes the request while it is still running
    // undisturbed.
    seen.workingDuringWait = seen.lib->db_is_working(ca) == 1;
    // Compared with ==, not >=, so later waits of the same request don't send a second cancel.
    if (seen.cancelAfter > 0 && seen.waits == seen.cancelAfter)
        seen.lib->db_cancel_request(ca);
}

void onDropped(SQLCA *, const char *name)
{
    ++seen.dropped;
    // Building a std::string from a null pointer is undefined, so a null name is recorded as
    // empty.
    seen.droppedName = name ? name : "";
}

class Callbacks : public CursorFixture {
protected:
    void SetUp() override
    {
        CursorFixture::SetUp();
        // Clears what the previous test recorded. The library pointer must be set after this,
        // because the reset makes it null again.
        seen = Seen{};
        seen.lib = &lib;
    }
    // Takes a function of whatever signature and casts it to the generic callback type. The
    // compiler can't check that the function fits the index, so the caller must pair them
    // correctly.
    void on(QDB_CALLBACK_INDEX index, auto *fn)
    {
        lib.db_register_a_callback(&ca, index, reinterpret_cast<qdb_callback>(fn));
    }
    int backendPid() { return scalar("select pg_backend_pid()"); }
};

} // namespace

TEST_P(Callbacks, ServerNoticesReachTheMessageCallback)
{
    on(QDB_CALLBACK_MESSAGE, &onMessage);
    exec("do $$ begin raise notice 'hello there'; raise warning 'careful'; end $$");
    // Stops the test on a wrong count, since the next lines index both elements.
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[0], (std::pair<int, std::string>{QDB_MESSAGE_INFO, "hello there"}));
    EXPECT_EQ(seen.messages[1], (std::pair<int, std::string>{QDB_MESSAGE_WARNING, "careful"}));
    lib.db_register_a_callback(&ca, QDB_CALLBACK_MESSAGE, nullptr);
    exec("do $$ begin raise notice 'unheard'; end $$");
    EXPECT_EQ(seen.messages.size(), 2u) << "a null callback unregisters";
}

TEST_P(Callbacks, WaitCallbackRunsSteadilyAndCanCancel)
{
    on(QDB_CALLBACK_WAIT, &onWait);
    // The fourth wait cancels, so the statement ends long before its 20 seconds are up.
    seen.cancelAfter = 4;
    EXPECT_EQ(lib.db_is_working(&ca), 0);
    lib.dbpp_execute_imm(&ca, "select pg_sleep(20)", 0u);
    EXPECT_EQ(ca.sqlcode, -299) << message();
    EXPECT_GE(seen.waits, 4);
    EXPECT_TRUE(seen.workingDuringWait);
    EXPECT_EQ(lib.db_is_working(&ca), 0);
    // Compares neighbouring waits, so four waits give three gaps. Only a lower bound is checked: a
    // callback delayed by a loaded machine doesn't fail the test.
    for (std::size_t i = 1; i < seen.waitTimes.size(); ++i)
        EXPECT_GE(seen.waitTimes[i] - seen.waitTimes[i - 1], std::chrono::milliseconds(90)) << "steady, not busy";
    exec("select 1"); // the connection is usable after the cancel
}

TEST_P(Callbacks, CancelFromAnotherThread)
{
    // The open has to succeed at once; the sleep is met by the fetch below, which is the request
    // to be cancelled.
    open("slow", "select g from generate_series(1, 2) g cross join lateral (select pg_sleep(20)) s");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    std::atomic<bool> stop{false};
    // Cancels until the fetch ends: one that reaches a short request before it is
    // answered is lost, the next one reaches the sleeping query.
    std::thread canceller([&] {
        while (!stop) {
            if (lib.db_is_working(&ca) == 1)
                lib.db_cancel_request(&ca);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    IntBlock block(lib, 2);
    fetch("slow", 1, 1, block.get(), 2);
    // Copied before the canceller is told to stop, because that thread goes on using the same
    // SQLCA until it is joined.
    const int code = ca.sqlcode;
    stop = true;
    // No ASSERT may return between starting the thread and this join: destroying a joinable
    // std::thread terminates the process.
    canceller.join();
    EXPECT_EQ(code, -299) << message();
    exec("select 1");
}

TEST_P(Callbacks, ConnectionEndedByTheServer)
{
    on(QDB_CALLBACK_CONN_DROPPED, &onDropped);
    open("live", "select g from generate_series(1, 100000) g");
    IntBlock block(lib, 25);
    fetch("live", 1, 1, block.get(), 25);
    ASSERT_EQ(ca.sqlcode, 0);
    // The pid is queried first, over the connection under test, and the termination is then sent
    // through the separate server helper.
    qdbtest::server().exec("select pg_terminate_backend(" + std::to_string(backendPid()) + ")");
    move("live", 1, 90000); // beyond the prefetched rows: the server is asked
    EXPECT_EQ(ca.sqlcode, -308) << message();
    EXPECT_EQ(seen.dropped, 1);
    EXPECT_EQ(seen.droppedName, "postgres");
    fetch("live", 2, 1, block.get(), 25);
    // The loss itself is reported once as -308; requests after it find no connection and get -101.
    EXPECT_EQ(ca.sqlcode, -101);
    lib.dbpp_execute_imm(&ca, "select 1", 0u);
    EXPECT_EQ(ca.sqlcode, -101);
    EXPECT_EQ(seen.dropped, 1) << "once";
}

// A personal engine whose server stops while a cursor is open.
TEST_P(Callbacks, ServerStoppedUnderAnOpenCursor)
{
    qdbtest::TempDir dir("qdbtest-stop");
    const std::string dbf = dir.path() + "/stopped.db";
    std::string out;
    ASSERT_TRUE(qdbtest::createDatabaseFile(dbf, "owner", "pw-stop-1", &out)) << out;
    SQLCA local{};
    ASSERT_NE(lib.db_init(&local), 0);
    // The parameter becomes part of the name, giving e_stop7 and e_stop6, so the two runs don't
    // share an engine.
    const std::string eng = "e_stop" + std::to_string(GetParam());
    ASSERT_EQ(lib.db_string_connect(&local,
                                    ("eng=" + eng + ";autostart=yes;dbf=" + dbf + ";uid=owner;pwd=pw-stop-1").c_str()),
              1)
        << qdbtest::errorText(lib, local);
    seen.dropped = 0;
    lib.db_register_a_callback(&local, QDB_CALLBACK_CONN_DROPPED, reinterpret_cast<qdb_callback>(&onDropped));
    // Filled in by the prepare, then passed to declare and open to tie the cursor to that
    // statement.
    a_sql_statement_number n = 0;
    lib.dbpp_prepare(&local, nullptr, "QDB", &n, "select g from generate_series(1, 100000) g", nullptr, 0u);
    lib.dbpp_declare(&local, "s", nullptr, "QDB", &n, 2u);
    lib.dbpp_open(&local, "s", nullptr, "QDB", &n, nullptr, int16_t{0}, int16_t{0}, 2u);
    ASSERT_EQ(local.sqlcode, 0) << qdbtest::errorText(lib, local);
    IntBlock block(lib, 25);
    lib.dbpp_fetch_array(&local, "s", uint16_t{1}, 1, block.get(), int16_t{0}, uint16_t{0}, uint16_t{25});
    ASSERT_EQ(local.sqlcode, 0);

    // The database path is a PostgreSQL data directory; the first line of its postmaster.pid is
    // the main server process's id.
    std::ifstream pidFile(dbf + "/postmaster.pid");
    long pid = 0;
    pidFile >> pid;
    // Must hold before the kill: pid 0 would signal the test's own process group, and an
    // unreadable file leaves 0 here.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGINT); // fast shutdown: sessions are ended
    int code = 0;
    // The signal returns before the server has gone, so fetches are repeated for up to 100 rounds
    // of 50 ms, about 5 seconds of sleeping. The first nonzero code ends the loop and is the one
    // checked.
    for (int i = 0; i < 100 && code == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lib.dbpp_fetch_array(&local, "s", uint16_t{1}, 50000 + i * 1000, block.get(), int16_t{0}, uint16_t{0},
                             uint16_t{25});
        code = local.sqlcode;
    }
    EXPECT_EQ(code, -308) << qdbtest::errorText(lib, local);
    EXPECT_EQ(seen.dropped, 1);
    lib.dbpp_fetch_array(&local, "s", uint16_t{2}, 1, block.get(), int16_t{0}, uint16_t{0}, uint16_t{25});
    EXPECT_EQ(local.sqlcode, -101);
    lib.db_string_disconnect(&local, "");
    lib.db_stop_engine(&local, ("eng=" + eng).c_str());
    lib.db_fini(&local);
}

// A cancel that cannot reach the server (its socket gone for the moment) returns 0 and
// leaves the SQLCA to the request, which reports its own outcome.
TEST_P(Callbacks, AFailedCancelLeavesTheRequestItsOwnOutcome)
{
    qdbtest::TempDir dir("qdbtest-cancel");
    const std::string dbf = dir.path() + "/cancel.db";
    std::string out;
    ASSERT_TRUE(qdbtest::createDatabaseFile(dbf, "owner", "pw-cancel-1", &out)) << out;
    SQLCA local{};
    ASSERT_NE(lib.db_init(&local), 0);
    const std::string eng = "e_cancel" + std::to_string(GetParam());
    ASSERT_EQ(lib.db_string_connect(
                  &local, ("eng=" + eng + ";autostart=yes;dbf=" + dbf + ";uid=owner;pwd=pw-cancel-1").c_str()),
              1)
        << qdbtest::errorText(lib, local);
    std::string socket;
    // The engine's socket is looked for in a folder named after it under QDB_RUN_DIR, so that
    // variable must be set.
    const std::string folder = std::string(std::getenv("QDB_RUN_DIR")) + "/" + eng;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // A server socket such as .s.PGSQL.5432 has a companion .s.PGSQL.5432.lock; the prefix
        // matches both and the extension rules out the lock file.
        if (name.rfind(".s.PGSQL.", 0) == 0 && entry.path().extension() != ".lock")
            socket = entry.path().string();
    }
    ASSERT_FALSE(socket.empty());
    // Starts at -1, so the 0 expected below can only come from the cancel call itself.
    std::atomic<int> cancelled{-1};
    std::thread canceller([&] {
        // The socket is moved only once the request is running. An open connection survives the
        // rename, whereas a PostgreSQL cancel needs a new connection and so can't find the path.
        while (lib.db_is_working(&local) != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::filesystem::rename(socket, socket + ".away");
        cancelled = lib.db_cancel_request(&local);
        // Put back so that later connections to the engine find the socket again.
        std::filesystem::rename(socket + ".away", socket);
    });
    // Half a second leaves the 5 ms polling ample time to see the request running.
    lib.dbpp_execute_imm(&local, "select pg_sleep(0.5)", 0u);
    const int code = local.sqlcode;
    const std::string text = qdbtest::errorText(lib, local);
    canceller.join();
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(code, 0) << text;
    // The connection must still serve requests after the failed cancel.
    lib.dbpp_execute_imm(&local, "select 1", 0u);
    EXPECT_EQ(local.sqlcode, 0) << qdbtest::errorText(lib, local);
    lib.db_string_disconnect(&local, "");
    lib.db_stop_engine(&local, ("eng=" + eng).c_str());
    lib.db_fini(&local);
}

// Runs each test once per value; GetParam returns the 7 or 6.
INSTANTIATE_TEST_SUITE_P(Generations, Callbacks, ::testing::Values(7, 6), qdbtest::GenerationName());
