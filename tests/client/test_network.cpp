// Connecting to network servers the tests start: one server connection per connect and
// the causes of failures, host lists and target_session_attrs against a primary and its
// streaming standby, server-side names, the personal engine's connection limit, TLS,
// connect and request timeouts and a cancel that never blocks past its own.
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using qdbtest::ClientLibrary;
using qdbtest::PgServer;
using qdbtest::ScopedSqlca;

namespace {

std::string at(const PgServer &s)
{
    return s.host() + ":" + std::to_string(s.port());
}

// Starts with a semicolon so that it can be appended directly to a links= or host= parameter. It
// ends without one, so whatever follows must bring its own.
std::string login(const PgServer &s)
{
    return ";uid=" + s.user() + ";pwd=" + s.password() + ";dbn=postgres";
}

// Asks the connection behind `ca` for its engine name through a descriptor with one string
// variable. The text lands in the local buffer, so the descriptor can be freed before the buffer
// is read.
std::string engineName(const ClientLibrary &lib, SQLCA *ca)
{
    SQLDA *da = lib.alloc_sqlda(1);
    std::string buffer(128, '\0');
    da->sqld = 1;
    da->sqlvar[0].sqltype = DT_STRING;
    da->sqlvar[0].sqllen = static_cast<int16_t>(buffer.size());
    da->sqlvar[0].sqldata = buffer.data();
    lib.db_connection_info(ca, QDB_INFO_ENGINE_NAME, da);
    lib.free_sqlda(da);
    // Going through c_str() cuts the result at the first NUL. The whole buffer would be a string
    // of 128 characters and would compare unequal to any at() value.
    return buffer.c_str();
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa", because the search
// resumes behind each match. `part` must not be empty, since an empty match would never move the
// position and the loop would not end.
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + part.size()))
        ++n;
    return n;
}

// ---- one connection per connect --------------------------------------------------------

class OneConnection : public ::testing::TestWithParam<int> {
protected:
    // Both generations share this server, so its log keeps growing from test to test.
    // log_connections=on makes the server write the "connection received" lines that the first
    // test counts. With a connection limit of 0 the role nobody_more is refused even with the
    // right password, which gives a "too many connections" failure without having to fill the
    // server.
    static void SetUpTestSuite()
    {
        qdbtest::ServerOptions options;
        options.settings = {"log_connections=on"};
        server = std::make_unique<PgServer>(options);
        server->exec("create role nobody_more login password 'pw' connection limit 0");
    }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<PgServer> server;
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
};
std::unique_ptr<PgServer> OneConnection::server;

// Each case makes one connect and checks the return value, the code, the cause in the message and
// the growth of the server's log by exactly one connection. The failing cases matter most: a
// client that tried again after a refusal would still report the right code but leave two log
// lines.
TEST_P(OneConnection, EachConnectOpensOneServerConnectionAndReportsItsCause)
{
    const std::string link = "links=tcpip(host=" + server->host() + ";port=" + std::to_string(server->port()) + ")";
    struct Case {
        const char *label;
        std::string params;
        int code;
        const char *cause; // in the message
    } const cases[] = {
        {"connects", link + login(*server), 0, ""},
        {"wrong password", link + ";uid=" + server->user() + ";pwd=wrong;dbn=postgres", -103,
         "password authentication failed"},
        {"no such database", link + ";uid=" + server->user() + ";pwd=" + server->password() + ";dbn=nowhere", -83,
         "\"nowhere\" does not exist"},
        {"no connection left", link + ";uid=nobody_more;pwd=pw;dbn=postgres", -1011, "too many connections"},
    };
    for (const Case &c : cases) {
        // Taken anew for each case, because the log already holds the connections of the setup and
        // of earlier cases. Only the difference says anything about this connect.
        const size_t before = count(server->log(), "connection received");
        ScopedSqlca ca(lib);
        EXPECT_EQ(lib.db_string_connect(ca.get(), c.params.c_str()), c.code == 0 ? 1 : 0) << c.label;
        EXPECT_EQ(ca.code(), c.code) << c.label << ": " << ca.text();
        // The case that connects has an empty cause, which find() locates at position 0, so the
        // same check passes for it.
        EXPECT_NE(ca.text().find(c.cause), std::string::npos) << c.label << ": " << ca.text();
        if (c.code == 0)
            lib.db_string_disconnect(ca.get(), nullptr);
        EXPECT_EQ(count(server->log(), "connection received") - before, 1u) << c.label;
    }
}

// The link points at a local port with no listener, so the refusal comes from the operating system
// and not from a server. libpq's messages can contain line breaks and tabs; the two last checks
// require that none of them reach the SQLCA text.
TEST_P(OneConnection, NoServerListeningSaysWhyInOneLine)
{
    ScopedSqlca ca(lib);
    const std::string params = "links=tcpip(host=127.0.0.1;port=" + std::to_string(qdbtest::freeTcpPort()) + ")" +
                               login(*server);
    EXPECT_EQ(lib.db_string_connect(ca.get(), params.c_str()), 0);
    EXPECT_EQ(ca.code(), -100);
    EXPECT_NE(ca.text().find("Connection refused"), std::string::npos) << ca.text();
    EXPECT_EQ(ca.text().find('\t'), std::string::npos) << ca.text();
    EXPECT_EQ(ca.text().find('\n'), std::string::npos) << ca.text();
}

// The first prepare must succeed so that the second fails for one reason only, the name being
// taken. PostgreSQL reports that as SQLSTATE 42P05, and the client must pass it on next to its own
// code -1012.
TEST_P(OneConnection, ServerStatesHaveCodesOfTheirOwn)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), ("host=" + at(*server) + login(*server)).c_str()), 1) << ca.text();
    lib.dbpp_execute_imm(ca.get(), "prepare twice as select 1", 0u);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    lib.dbpp_execute_imm(ca.get(), "prepare twice as select 2", 0u);
    EXPECT_EQ(ca.code(), -1012) << ca.text();
    // The length is given explicitly because the state is a field of five characters; the
    // comparison then does not depend on a terminator behind it.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ca.get()->sqlstate), 5), "42P05");
}

// The con= parameter shows up on the server as application_name, which is how the fixture's own
// connection finds the session to end. The client notices the loss with its next statement, and
// the message must then hold the reason the server sent before closing, not just the fact that the
// connection is gone.
TEST_P(OneConnection, ALostConnectionKeepsTheServersReason)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), ("host=" + at(*server) + login(*server) + ";con=doomed").c_str()), 1)
        << ca.text();
    server->exec("select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'doomed'");
    lib.dbpp_execute_imm(ca.get(), "select 1", 0u);
    EXPECT_EQ(ca.code(), -308) << ca.text();
    EXPECT_NE(ca.text().find("terminating connection due to administrator command"), std::string::npos) << ca.text();
    EXPECT_EQ(ca.text().find('\t'), std::string::npos) << ca.text();
}

// Runs each test of the suite twice, with GetParam() 7 and then 6 choosing the client library. The
// suites below do the same.
INSTANTIATE_TEST_SUITE_P(Generations, OneConnection, ::testing::Values(7, 6), qdbtest::GenerationName());

// ---- several hosts -----------------------------------------------------------------------

// The program's server as the primary, and a standby streaming from it.
class Hosts : public ::testing::TestWithParam<int> {
protected:
    // The standby is set up from the shared server, whose address goes into the options, so that
    // server must be running first and remain the primary for the whole suite.
    static void SetUpTestSuite()
    {
        qdbtest::ServerOptions options;
        options.standbyOf = &qdbtest::server();
        standby = std::make_unique<PgServer>(options);
    }
    static void TearDownTestSuite() { standby.reset(); }
    static std::unique_ptr<PgServer> standby;
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    const PgServer &primary = qdbtest::server();
    // An address expected to have no listener, chosen anew for each test object. It stands for a
    // host that is down.
    const std::string dead = "127.0.0.1:" + std::to_string(qdbtest::freeTcpPort());

    // Connects with `params` and returns the host:port reached, or "" (the SQLCA tells why).
    std::string reach(ScopedSqlca &ca, const std::string &params)
    {
        // The primary's login also works on the standby, because streaming replication copies the
        // roles along with everything else.
        if (!lib.db_string_connect(ca.get(), (params + login(primary)).c_str()))
            return "";
        // The name has to be read while the connection is open; the disconnect comes after it and
        // leaves `ca` to the caller for its messages.
        const std::string name = engineName(lib, ca.get());
        lib.db_string_disconnect(ca.get(), nullptr);
        return name;
    }
};
std::unique_ptr<PgServer> Hosts::standby;

// All servers here are on the same machine, so the port alone tells which one was reached. Cases
// with the dead address first show that a refused host leads on to the next. The
// target_session_attrs cases put the unwanted server first: with the primary listed before the
// standby, prefer-standby must pass over a server that answers, and with only a dead host and the
// primary it must come back to the primary. With "any" the first server wins, here the standby.
TEST_P(Hosts, EveryLinkAndEveryHostOfAListIsTriedInOrder)
{
    const std::string deadPort = dead.substr(dead.find(':') + 1);
    const std::string p = std::to_string(primary.port());
    const std::string s = std::to_string(standby->port());
    struct Case {
        const char *label;
        std::string params;
        std::string reached;
    } const cases[] = {
        {"two links, the first answers",
         "links=tcpip(host=127.0.0.1;port=" + p + "),tcpip(host=127.0.0.1;port=" + deadPort + ")", at(primary)},
        {"two links, the second answers",
         "links=tcpip(host=127.0.0.1;port=" + deadPort + "),tcpip(host=127.0.0.1;port=" + s + ")", at(*standby)},
        {"a port per host", "host=" + dead + ",127.0.0.1:" + p, at(primary)},
        {"a host list inside a link", "links=tcpip(host=" + dead + ",127.0.0.1:" + s + ")", at(*standby)},
        {"the link's port for hosts without one", "links=tcpip(host=127.0.0.1,localhost;port=" + p + ")", at(primary)},
        {"standby wanted", "host=" + at(primary) + "," + at(*standby) + ";target_session_attrs=standby", at(*standby)},
        {"primary wanted", "host=" + at(*standby) + "," + at(primary) + ";target_session_attrs=primary", at(primary)},
        {"read-write wanted", "host=" + at(*standby) + "," + at(primary) + ";target_session_attrs=read-write",
         at(primary)},
        {"standby preferred", "host=" + at(primary) + "," + at(*standby) + ";target_session_attrs=prefer-standby",
         at(*standby)},
        {"standby preferred, none there", "host=" + dead + "," + at(primary) + ";target_session_attrs=prefer-standby",
         at(primary)},
        {"any", "host=" + at(*standby) + "," + at(primary) + ";target_session_attrs=any", at(*standby)},
    };
    for (const Case &c : cases) {
        ScopedSqlca ca(lib);
        EXPECT_EQ(reach(ca, c.params), c.reached) << c.label << ": " << ca.text();
    }
}

// The standby answers but is turned down for its role. The code is -100, the same as when nothing
// listens, so the words "hot standby" in the message are what tells the two situations apart.
TEST_P(Hosts, NoServerOfTheWantedKindIsReportedAsNoServer)
{
    ScopedSqlca ca(lib);
    EXPECT_EQ(reach(ca, "host=" + at(*standby) + ";target_session_attrs=primary"), "");
    EXPECT_EQ(ca.code(), -100);
    EXPECT_NE(ca.text().find("hot standby"), std::string::npos) << ca.text();
}

// Without target_session_attrs a connect to the standby succeeds, and the refusal comes only with
// the write. 25006 is PostgreSQL's state for a write in a read-only transaction, and the client
// gives it the code -1010.
TEST_P(Hosts, AWriteOnAStandbyHasItsOwnCode)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), ("host=" + at(*standby) + login(primary)).c_str()), 1) << ca.text();
    lib.dbpp_execute_imm(ca.get(), "create table written_on_standby(i int)", 0u);
    EXPECT_EQ(ca.code(), -1010) << ca.text();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ca.get()->sqlstate), 5), "25006");
    // PostgreSQL rejects further statements in a transaction after an error until it is rolled
    // back. Without this line the select below could fail for that reason and say nothing about
    // reads on a standby.
    lib.dbpp_rollback(ca.get(), 0u);
    lib.dbpp_execute_imm(ca.get(), "select 1", 0u);
    EXPECT_EQ(ca.code(), 0) << ca.text(); // reads go on
}

// Both settings use the same list with the primary first. Over 40 rounds "random" has to reach
// both servers, while "disable" has to reach the primary each time.
TEST_P(Hosts, LoadBalancingSpreadsTheConnectsAndOffKeepsTheOrder)
{
    const std::string hosts = "host=" + at(primary) + "," + at(*standby);
    std::set<std::string> balanced, ordered;
    for (int i = 0; i < 40; ++i) {
        ScopedSqlca ca(lib);
        // A failed connect adds an empty string to the set, so it breaks the comparison below
        // instead of passing unnoticed.
        balanced.insert(reach(ca, hosts + ";load_balance_hosts=random"));
        ordered.insert(reach(ca, hosts + ";load_balance_hosts=disable"));
    }
    // Each order has the chance 2^-40 of never showing up.
    EXPECT_EQ(balanced, (std::set<std::string>{at(primary), at(*standby)}));
    EXPECT_EQ(ordered, (std::set<std::string>{at(primary)}));
}

// The code -95 separates a value that cannot be parsed from a host that cannot be reached, which
// would give -100. The list covers ports outside 1 to 65535, a port that is not a number, an empty
// entry between two commas, an IPv6 bracket left open and unknown words for the two settings.
TEST_P(Hosts, HostListErrorsAreParseErrors)
{
    const char *const bad[] = {"host=a:0",
                               "host=a:99999",
                               "host=a,,b",
                               "host=[::1",
                               "host=a:x",
                               "target_session_attrs=primaryish",
                               "load_balance_hosts=maybe"};
    for (const char *params : bad) {
        ScopedSqlca ca(lib);
        EXPECT_EQ(lib.db_string_connect(ca.get(), params), 0) << params;
        EXPECT_EQ(ca.code(), -95) << params << ": " << ca.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, Hosts, ::testing::Values(7, 6), qdbtest::GenerationName());

// ---- server-side names -------------------------------------------------------------------

class ServerNames : public ::testing::TestWithParam<int> {
protected:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    // The table name carries the generation, so the runs for 7 and 6 do not mix their rows.
    const std::string table = "names_seen_" + std::to_string(GetParam());

    // Connects, prepares a statement, opens a cursor on it and records the server names of
    // both in the table; the sqlcode of the first step that fails.
    int recordNames()
    {
        ScopedSqlca ca(lib);
        if (!lib.db_string_connect(ca.get(), ("host=" + at(qdbtest::server()) + login(qdbtest::server())).c_str()))
            return ca.code();
        a_sql_statement_number n = 0;
        // Fills `n`, the number by which the declare and the open below refer to the statement.
        // The order of the three calls is therefore fixed.
        lib.dbpp_prepare(ca.get(), nullptr, "QDB", &n, "select 1", nullptr, 0u);
        lib.dbpp_declare(ca.get(), "named", nullptr, "QDB", &n, 2u);
        lib.dbpp_open(ca.get(), "named", nullptr, "QDB", &n, nullptr, int16_t{0}, int16_t{0}, 2u);
        if (ca.code() != 0)
            return ca.code();
        // Both views list just the session that queries them, so the insert has to run on this
        // connection while the statement and the cursor still exist. "union all" keeps equal
        // names, where a plain "union" would remove the very duplicates the test looks for. The
        // condition on name leaves out unnamed cursors.
        lib.dbpp_execute_imm(
            ca.get(),
            ("insert into " + table +
             " select name from pg_prepared_statements union all select name from pg_cursors where name <> ''")
                .c_str(),
            0u);
        // Saved first, because the commit and the disconnect report through the same SQLCA.
        const int code = ca.code();
        // Makes the rows visible to the other connections; the checking statement in the test runs
        // on one of them.
        lib.dbpp_commit(ca.get(), 0u);
        lib.db_string_disconnect(ca.get(), nullptr);
        return code;
    }
};

// Two connections from this process show that names differ from one connection to the next. The
// forked child starts with a copy of the parent's memory, including whatever the library keeps for
// making names, so it would repeat them if they did not depend on more than that state.
TEST_P(ServerNames, StatementAndCursorNamesDifferAcrossConnectionsAndProcesses)
{
    const auto &s = qdbtest::server();
    s.exec("drop table if exists " + table + "; create table " + table + " (name text)");
    ASSERT_EQ(recordNames(), 0);
    ASSERT_EQ(recordNames(), 0);
    // A child forked from this process after it made names of its own.
    const pid_t child = fork();
    // _exit ends the child here without running exit handlers or going on with the tests in a
    // second copy of the process. Its result reaches the parent as the exit status.
    if (child == 0)
        _exit(recordNames() == 0 ? 0 : 1);
    int status = 0;
    // A signal can interrupt the wait before the child has ended; any other error leaves the loop.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Three connections, each with at least a statement and a cursor, no name twice.
    EXPECT_NO_THROW(s.exec("do $$ begin if (select count(*) < 6 or count(*) <> count(distinct name) from " + table +
                           ") then raise exception 'names repeat'; end if; end $$"));
    s.exec("drop table " + table);
}

INSTANTIATE_TEST_SUITE_P(Generations, ServerNames, ::testing::Values(7, 6), qdbtest::GenerationName());

// ---- the personal engine's connection limit ----------------------------------------------

class EngineLimit : public ::testing::TestWithParam<int> {
protected:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    // Declared before `file`, which is built from its path; members are initialised in the order
    // of their declaration.
    qdbtest::TempDir dir{"qdbtest-limit"};
    const std::string file = dir.path() + "/limits.db";
    const std::string engine = "e_limit" + std::to_string(GetParam());
    // With autostart=yes and a database file, a connect starts the engine when it is not running.
    // limitAfterRestart() depends on that.
    std::string params() const { return "eng=" + engine + ";autostart=yes;dbf=" + file + ";uid=dba;pwd=Limit-9x"; }
    // Stops the engine while `dir` still exists, since members are destroyed after TearDown. The
    // result is not checked because a test may end without having started an engine.
    void TearDown() override
    {
        ScopedSqlca ca(lib);
        lib.db_stop_engine(ca.get(), ("eng=" + engine).c_str());
    }
    // The option as a connection to a freshly started engine reads it.
    std::string limitAfterRestart()
    {
        ScopedSqlca ca(lib);
        lib.db_stop_engine(ca.get(), ("eng=" + engine).c_str());
        if (!lib.db_string_connect(ca.get(), params().c_str()))
            return "connect failed: " + ca.text();
        SQLDA *da = lib.alloc_sqlda(1);
        std::string buffer(32, '\0');
        da->sqld = 1;
        da->sqlvar[0].sqltype = DT_STRING;
        da->sqlvar[0].sqllen = static_cast<int16_t>(buffer.size());
        da->sqlvar[0].sqldata = buffer.data();
        lib.dbpp_getoption(ca.get(), 0, 0, "max_connections", da);
        lib.free_sqlda(da);
        lib.db_string_disconnect(ca.get(), nullptr);
        return buffer.c_str();
    }
    // `value` is taken by copy because the descriptor wants a pointer to writable text. The
    // outcome stays in `ca` for the caller to check.
    void setLimit(SQLCA *ca, std::string value)
    {
        SQLDA *da = lib.alloc_sqlda(1);
        da->sqld = 1;
        da->sqlvar[0].sqltype = DT_STRING;
        // The length includes the terminating NUL: "150" is passed as 4 bytes.
        da->sqlvar[0].sqllen = static_cast<int16_t>(value.size() + 1);
        da->sqlvar[0].sqldata = value.data();
        lib.dbpp_setoption(ca, 1, 0, "max_connections", da);
        lib.free_sqlda(da);
    }
};

// Follows the limit through both ways of setting it: 12 given when the file is created, then 150
// set from a session. The refused 0 in between must give -201 and must not end the session, as the
// next setLimit() uses the same connection.
TEST_P(EngineLimit, QdbinitAndTheSessionSetTheEnginesConnectionLimit)
{
    std::string out;
    ASSERT_TRUE(qdbtest::createDatabaseFile(file, "dba", "Limit-9x", &out, {"--max-connections", "12"})) << out;
    EXPECT_EQ(limitAfterRestart(), "12");
    {
        ScopedSqlca ca(lib);
        ASSERT_EQ(lib.db_string_connect(ca.get(), params().c_str()), 1) << ca.text();
        setLimit(ca.get(), "0");
        EXPECT_EQ(ca.code(), -201) << ca.text();
        setLimit(ca.get(), "150");
        EXPECT_EQ(ca.code(), 0) << ca.text();
        // Done before the final check, which stops the engine and starts it anew.
        lib.db_string_disconnect(ca.get(), nullptr);
    }
    EXPECT_EQ(limitAfterRestart(), "150"); // from the next start on
}

// The word "none" is not a number, so creating the database must fail, and the output must name
// the option at fault.
TEST_P(EngineLimit, QdbinitRefusesABadLimit)
{
    std::string out;
    EXPECT_FALSE(qdbtest::createDatabaseFile(file, "dba", "Limit-9x", &out, {"--max-connections", "none"}));
    EXPECT_NE(out.find("--max-connections"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Generations, EngineLimit, ::testing::Values(7, 6), qdbtest::GenerationName());

// ---- TLS -----------------------------------------------------------------------------

// Runs openssl in `dir` (argument vector, no shell); false when it fails.
bool openssl(const std::string &dir, std::vector<std::string> args)
{
    // By convention the first argument is the program's name. It has to go in before the pointers
    // are collected, because an insert can move the strings and leave earlier pointers dangling.
    args.insert(args.begin(), "openssl");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // Changes the directory in the child only, so relative file names in the arguments resolve
        // there and the test process stays where it is.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execvp("openssl", argv.data());
        // Reached only if execvp could not start the program. Like the 126 above, it is a nonzero
        // status that the parent turns into false.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a failed fork there may be no child to wait for, and `status` would still be 0, which
    // reads as a normal exit with success. The test of pid rules that out.
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A certificate authority, a server certificate it signed for 127.0.0.1 (revoked in
// crl.pem), a client certificate for the role certuser, and an unrelated authority.
struct Certificates {
    qdbtest::TempDir dir{"qdbtest-tls", false};
    // Becomes true only when all openssl steps have succeeded. The Tls suite looks at it to decide
    // whether to start a server or skip.
    bool made = false;
    Certificates()
    {
        const std::string d = dir.path();
        // Elliptic-curve keys are quick to make. "-nodes" leaves them without a passphrase, so
        // neither the server nor the client has to be asked for one, and two days are enough for a
        // run.
        const std::vector<std::string> key = {"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                              "-nodes",  "-days", "2"};
        // "req -x509" makes a self-signed certificate as it stands, which is right for the two
        // authorities. signedReq() adds the authority's certificate and key, so the result is
        // signed by that authority instead.
        auto req = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"req", "-x509"});
            args.insert(args.end(), key.begin(), key.end());
            return openssl(d, args);
        };
        // "openssl ca" needs a configuration, an index of certificates and a counter for
        // revocation lists. The index may be empty but must exist, and opening the file is enough
        // to create it.
        std::ofstream(d + "/ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\ncrlnumber=crlnumber\n"
                                        "default_md=sha256\ndefault_crl_days=2\n";
        std::ofstream(d + "/index.txt").flush();
        std::ofstream(d + "/crlnumber") << "01\n";
        const std::vector<std::string> ca = {"-CA", "ca.crt", "-CAkey", "ca.key"};
        auto signedReq = [&](std::vector<std::string> args) {
            args.insert(args.end(), ca.begin(), ca.end());
            return req(args);
        };
        // The order matters and && stops at the first failure: the authority must exist before it
        // signs, and the revocation must be in the index before the list is generated, or crl.pem
        // would be empty. Revoking leaves server.crt itself unchanged, so clients that do not load
        // the list still accept it.
        made = req({"-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=qdbtest-ca"}) &&
               req({"-keyout", "other-ca.key", "-out", "other-ca.crt", "-subj", "/CN=qdbtest-other-ca"}) &&
               signedReq({"-keyout", "server.key", "-out", "server.crt", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1"}) &&
               signedReq({"-keyout", "client.key", "-out", "client.crt", "-subj", "/CN=certuser"}) &&
               openssl(d,
                       {"ca", "-config", "ca.cnf", "-keyfile", "ca.key", "-cert", "ca.crt", "-revoke", "server.crt"}) &&
               openssl(d, {"ca", "-config", "ca.cnf", "-keyfile", "ca.key", "-cert", "ca.crt", "-gencrl", "-out",
                           "crl.pem"});
        // libpq refuses a private key file that group or others can read.
        if (made)
            chmod((d + "/client.key").c_str(), 0600);
    }
    std::string path(const char *name) const { return dir.path() + "/" + name; }
};

// A server taking TLS (and plain connections), and certuser only with a client certificate.
class Tls : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        certificates = std::make_unique<Certificates>();
        // Leaves `server` null, which SetUp() takes as the sign to skip each test.
        if (!certificates->made)
            return;
        qdbtest::ServerOptions options;
        options.settings = {"ssl=on", "ssl_cert_file=server.crt", "ssl_key_file=server.key", "ssl_ca_file=ca.crt"};
        // Copies the files into the data directory, because the settings above name them without a
        // path and PostgreSQL looks there. The key must have tight permissions and belong to the
        // account the server runs under, or the server will not start with it.
        options.prepare = [](const std::string &data) {
            for (const char *name : {"server.crt", "server.key", "ca.crt"}) {
                const std::string to = data + "/" + name;
                std::filesystem::copy_file(certificates->path(name), to);
                chmod(to.c_str(), 0600);
                qdbtest::giveToServerAccount(to);
            }
            // pg_hba.conf is decided by the first line that matches, so the rule for certuser has
            // to stand above the general ones. The old content is read completely before the file
            // is opened for writing, which empties it.
            const std::string hba = data + "/pg_hba.conf";
            std::ifstream in(hba);
            const std::string rest(std::istreambuf_iterator<char>(in), {});
            std::ofstream(hba) << "hostssl all certuser 127.0.0.1/32 cert\n" << rest;
        };
        server = std::make_unique<PgServer>(options);
        server->exec("create role certuser login");
    }
    static void TearDownTestSuite()
    {
        server.reset();
        certificates.reset();
    }
    void SetUp() override
    {
        if (!server)
            GTEST_SKIP() << "openssl could not make the test certificates";
    }
    static std::unique_ptr<Certificates> certificates;
    static std::unique_ptr<PgServer> server;
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());

    std::string link() const { return "links=tcpip(host=127.0.0.1;port=" + std::to_string(server->port()) + ")"; }
    // Quotes the path so that it is taken as one value inside the connection string.
    std::string file(const char *name) const { return "'" + certificates->path(name) + "'"; }
};
std::unique_ptr<Certificates> Tls::certificates;
std::unique_ptr<PgServer> Tls::server;

// The cases go through the modes in pairs: the right authority against a foreign one, the revoked
// certificate with its list, and certuser with and without a client certificate. In the last case
// sslcert names a file that does not exist, so that libpq cannot pick up a certificate from its
// default place.
TEST_P(Tls, ModesAndCertificatesConnectOrSayWhyNot)
{
    // -628 from the probe: the connection is not encrypted.
    const char *probe = "select 1 / (case when ssl then 1 else 0 end) from pg_stat_ssl where pid = pg_backend_pid()";
    const std::string plainServer = "links=tcpip(host=127.0.0.1;port=" + std::to_string(qdbtest::server().port()) +
                                    ")" + login(qdbtest::server());
    struct Case {
        const char *label;
        std::string params;
        int code;         // of the connect
        const char *text; // in its message
        bool encrypted;
    } const cases[] = {
        {"require", link() + ";sslmode=require" + login(*server), 0, "", true},
        {"disable", link() + ";sslmode=disable" + login(*server), 0, "", false},
        {"verify-full with the authority",
         link() + ";sslmode=verify-full;sslrootcert=" + file("ca.crt") + login(*server), 0, "", true},
        {"verify-ca with another authority",
         link() + ";sslmode=verify-ca;sslrootcert=" + file("other-ca.crt") + login(*server), -832,
         "certificate verify failed", false},
        {"verify-ca with the server certificate revoked",
         link() + ";sslmode=verify-ca;sslrootcert=" + file("ca.crt") + ";sslcrl=" + file("crl.pem") + login(*server),
         -832, "certificate verify failed", false}, // libpq gives no more; without the list it connects
        {"require on a server without TLS", plainServer + ";sslmode=require", -832, "server does not support SSL",
         false},
        {"client certificate",
         link() + ";uid=certuser;dbn=postgres;sslmode=verify-ca;sslrootcert=" + file("ca.crt") +
             ";sslcert=" + file("client.crt") + ";sslkey=" + file("client.key"),
         0, "", true},
        {"no client certificate",
         link() + ";uid=certuser;dbn=postgres;sslmode=verify-ca;sslrootcert=" + file("ca.crt") +
             ";sslcert=/nonexistent.crt",
         -832, "certificate", false},
    };
    for (const Case &c : cases) {
        ScopedSqlca ca(lib);
        EXPECT_EQ(lib.db_string_connect(ca.get(), c.params.c_str()), c.code == 0 ? 1 : 0) << c.label;
        EXPECT_EQ(ca.code(), c.code) << c.label << ": " << ca.text();
        // A refused connect has no session to probe, so such a case ends here and its `encrypted`
        // value is not looked at.
        if (c.code != 0) {
            EXPECT_NE(ca.text().find(c.text), std::string::npos) << c.label << ": " << ca.text();
            continue;
        }
        lib.dbpp_execute_imm(ca.get(), probe, 0u);
        EXPECT_EQ(ca.code(), c.encrypted ? 0 : -628) << c.label << ": " << ca.text();
        lib.db_string_disconnect(ca.get(), nullptr);
    }
}

// An unknown mode and an empty file name are both errors of the connection string. Code -95 shows
// that they are reported as such and not passed over.
TEST_P(Tls, ModeValuesAreChecked)
{
    ScopedSqlca ca(lib);
    EXPECT_EQ(lib.db_string_connect(ca.get(), "sslmode=always"), 0);
    EXPECT_EQ(ca.code(), -95) << ca.text();
    EXPECT_EQ(lib.db_string_connect(ca.get(), "sslrootcert="), 0);
    EXPECT_EQ(ca.code(), -95) << ca.text();
}

INSTANTIATE_TEST_SUITE_P(Generations, Tls, ::testing::Values(7, 6), qdbtest::GenerationName());

// ---- timeouts ----------------------------------------------------------------------------

// Passes its first connection on to `target` and holds every later one without a word:
// the session reaches the server, a cancel sent to the same address never gets an answer
// (as during an outage).
class OneWayProxy {
public:
    // The socket is listening and port_ is set before the thread starts, so a client can use
    // port() as soon as the constructor returns.
    explicit OneWayProxy(int target) : target_(target)
    {
        listening_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    // The thread must have ended before the descriptors are closed, because it polls them and adds
    // to fds_ without a lock. The wait is short, as run() looks at stop_ at least about every 50
    // ms when idle.
    ~OneWayProxy()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            close(fd);
        close(listening_);
    }
    int port() const { return port_; }
    // Binds to port 0, which lets the system choose a free one, and reads the choice back with
    // getsockname. The caller owns the returned descriptor. It is static because the connect
    // timeout test uses it without a proxy.
    static int listenOnLoopback(int &port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        port = ntohs(addr.sin_port);
        return fd;
    }

private:
    void run()
    {
        int client = -1, server = -1;
        while (!stop_) {
            // Built anew on each turn: the listening socket is at index 0, and the two ends of the
            // session follow at 1 and 2 once there is one. Held connections are left out, so
            // nothing sent on them is read or answered.
            std::vector<pollfd> fds = {{listening_, POLLIN, 0}};
            if (client >= 0)
                fds.insert(fds.end(), {{client, POLLIN, 0}, {server, POLLIN, 0}});
            // The limit of 50 ms brings the loop back to stop_ when there is no traffic.
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept(listening_, nullptr, nullptr);
                // Stored so that the connection stays open until the destructor. Closing a later
                // one here would give a cancel an immediate end instead of silence.
                fds_.push_back(fd);
                if (client < 0) {
                    client = fd;
                    server = socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in addr{};
                    addr.sin_family = AF_INET;
                    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    addr.sin_port = htons(static_cast<uint16_t>(target_));
                    if (connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                        return;
                    fds_.push_back(server);
                }
            }
            // On the turn that accepts the first client, `fds` still has just the listening entry,
            // so this loop does nothing and copying starts with the next poll.
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[8192];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                // A closed or failed end stops the thread, but the sockets stay open until the
                // destructor runs.
                if (n <= 0)
                    return;
                if (write(fds[i].fd == client ? server : client, buffer, static_cast<size_t>(n)) != n)
                    return;
            }
        }
    }
    int target_;
    int port_ = 0;
    int listening_ = -1;
    std::vector<int> fds_;
    // Atomic because the destructor sets it while the thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Timeouts : public ::testing::TestWithParam<int> {
protected:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    // `extra` follows the login, so it has to begin with a semicolon.
    std::string through(int port, const std::string &extra) const
    {
        return "links=tcpip(host=127.0.0.1;port=" + std::to_string(port) + ")" + login(qdbtest::server()) + extra;
    }
};

// Here the connection goes straight to the server, so the cancel arrives and ends the sleep of 20
// s after about 300 ms. The second sleep of 100 ms stays below the limit and must succeed, which
// shows that the session survived and that the time is counted per request.
TEST_P(Timeouts, ARequestRunningTooLongIsCancelledAndTheConnectionStays)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), through(qdbtest::server().port(), ";request_timeout=300").c_str()), 1)
        << ca.text();
    lib.dbpp_execute_imm(ca.get(), "select pg_sleep(20)", 0u);
    EXPECT_EQ(ca.code(), -1013) << ca.text();
    EXPECT_NE(ca.text().find("request_timeout (300 ms)"), std::string::npos) << ca.text();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ca.get()->sqlstate), 5), "HYT00");
    lib.dbpp_execute_imm(ca.get(), "select pg_sleep(0.1)", 0u);
    EXPECT_EQ(ca.code(), 0) << ca.text();
}

// The cancel travels on a connection of its own to the same address, where the proxy holds it.
// After 300 ms for the request and 300 ms for the cancel the client has to give up the session:
// first -308 for the loss, then -101 for a statement without a connection.
TEST_P(Timeouts, ACancelTheServerNeverTakesEndsTheConnectionAfterItsTimeout)
{
    OneWayProxy proxy(qdbtest::server().port());
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), through(proxy.port(), ";request_timeout=300;cancel_timeout=300").c_str()),
              1)
        << ca.text();
    lib.dbpp_execute_imm(ca.get(), "select pg_sleep(20)", 0u);
    EXPECT_EQ(ca.code(), -308) << ca.text();
    EXPECT_NE(ca.text().find("cancel_timeout"), std::string::npos) << ca.text();
    lib.dbpp_execute_imm(ca.get(), "select 1", 0u);
    EXPECT_EQ(ca.code(), -101) << ca.text();
}

TEST_P(Timeouts, ACancelFromAnotherThreadWaitsNoLongerThanItsTimeout)
{
    OneWayProxy proxy(qdbtest::server().port());
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), through(proxy.port(), ";cancel_timeout=200").c_str()), 1) << ca.text();
    // Starts at -1 so that the 0 expected below can only come from db_cancel_request.
    std::atomic<int> cancelled{-1};
    std::atomic<long long> tookMs{0};
    std::thread canceller([&] {
        // The cancel must meet a running request, so the thread waits until the library reports
        // one on this SQLCA, which the main thread is using for the sleep.
        while (!lib.db_is_working(ca.get()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto start = std::chrono::steady_clock::now();
        cancelled = lib.db_cancel_request(ca.get());
        tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    });
    lib.dbpp_execute_imm(ca.get(), "select pg_sleep(3)", 0u);
    // Both results are written by the other thread and are complete only after the join.
    canceller.join();
    EXPECT_EQ(ca.code(), 0) << ca.text(); // the cancel never got through
    EXPECT_EQ(cancelled.load(), 0);
    // The request took 3 s; a cancel bound to the server's answer would have lasted it.
    EXPECT_LT(tookMs.load(), 2500);
}

TEST_P(Timeouts, TheConnectTimeoutIsTheCallersToSet)
{
    // Takes connections into its backlog and never answers.
    int port = 0;
    // The kernel completes the TCP handshake for a listening socket even if nobody calls accept.
    // The connect therefore gets past TCP and waits for a reply from the server, and that wait is
    // what connect_timeout=2 has to end.
    const int silent = OneWayProxy::listenOnLoopback(port);
    ScopedSqlca ca(lib);
    // The keepalive keys and tcp_user_timeout are given valid values as well; reaching "timeout
    // expired" rather than a parse error shows that they are accepted.
    const std::string params = "links=tcpip(host=127.0.0.1;port=" + std::to_string(port) +
                               ");connect_timeout=2;keepalives=yes;keepalives_idle=5;keepalives_interval=2;"
                               "keepalives_count=3;tcp_user_timeout=4000;uid=u;pwd=p;dbn=postgres";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib.db_string_connect(ca.get(), params.c_str()), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ca.code(), -100) << ca.text();
    EXPECT_NE(ca.text().find("timeout expired"), std::string::npos) << ca.text();
    // The fixed timeout was 10 s: well under it shows the key took effect.
    EXPECT_LT(took, std::chrono::seconds(8));
    close(silent);
}

// One value of each wrong kind: a word for a number, an unknown word for a switch, a negative time
// and an empty value. Each must give the parse code -95, not the -100 of a failed connect.
TEST_P(Timeouts, TimeoutValuesAreChecked)
{
    const char *const bad[] = {"connect_timeout=soon", "keepalives=maybe", "tcp_user_timeout=-1", "keepalives_idle="};
    for (const char *params : bad) {
        ScopedSqlca ca(lib);
        EXPECT_EQ(lib.db_string_connect(ca.get(), params), 0) << params;
        EXPECT_EQ(ca.code(), -95) << params << ": " << ca.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, Timeouts, ::testing::Values(7, 6), qdbtest::GenerationName());

} // namespace
