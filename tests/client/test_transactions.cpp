// The chained transaction through the C interface: a request that fails inside an open
// transaction is undone alone, whatever kind of request it is, and the work before and
// after it commits (or rolls back) together.
#include "client/include/qdb_esql.h"
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using qdbtest::ClientLibrary;
using qdbtest::ScopedSqlca;

namespace {

// Counts rows over a fresh connection of its own, so work still uncommitted on the library's
// connection is not in the result. The tests lean on this to tell an open transaction from a
// committed one. Any failure gives -1, which no real count can equal.
int countRows(const std::string &table)
{
    // Declared before the result, so the result is cleared first and the connection is closed
    // last.
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), ("select count(*) from " + table).c_str()),
                                                    &PQclear);
    return PQresultStatus(r.get()) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r.get(), 0, 0)) : -1;
}

// Each test gets a new fixture, and so its own connection and an empty table. The members are
// public because the lambdas in the failing cases reach them through a Transactions reference.
class Transactions : public ::testing::TestWithParam<int> {
public:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    // Must stay below lib: members are initialised in declaration order and this one is built from
    // it.
    ScopedSqlca ca{lib};
    std::string table = "chain_rows_" + std::to_string(GetParam());

    void SetUp() override
    {
        const auto &s = qdbtest::server();
        // Dropping first makes leftovers of an earlier run harmless. The primary key on id is what
        // lets the tests provoke duplicate key errors.
        s.exec("drop table if exists " + table + "; create table " + table + " (id int primary key, x int)");
        const std::string parms = "links=tcpip(host=" + s.host() + ";port=" + std::to_string(s.port()) +
                                  ");uid=" + s.user() + ";pwd=" + s.password() + ";dbn=postgres";
        // Success is 1 here, not 0. A fatal failure in SetUp skips the test body, though TearDown
        // still runs.
        ASSERT_EQ(lib.db_string_connect(ca.get(), parms.c_str()), 1) << ca.text();
    }
    void TearDown() override { lib.db_string_disconnect(ca.get(), ""); }

    // For statements that must succeed. The assertion leaves only this helper, so the calling test
    // goes on after a failure; statements expected to fail call dbpp_execute_imm directly.
    void exec(const std::string &sql)
    {
        lib.dbpp_execute_imm(ca.get(), sql.c_str(), 0u);
        ASSERT_EQ(ca.code(), 0) << sql << ": " << ca.text();
    }
    // Leaves the outcome in ca unchecked, so that a caller can expect an error as well as success.
    void setOption(const char *name, const std::string &value)
    {
        // A writable copy, since sqldata is not a pointer to const; it has to outlive the
        // dbpp_setoption call.
        std::string buffer = value;
        SQLDA *da = lib.alloc_sqlda(1);
        da->sqld = 1;
        da->sqlvar[0].sqltype = DT_STRING;
        // The length includes the terminating null: "4321" gives 5.
        da->sqlvar[0].sqllen = static_cast<int16_t>(buffer.size() + 1);
        da->sqlvar[0].sqldata = buffer.data();
        lib.dbpp_setoption(ca.get(), 1, 0, name, da);
        lib.free_sqlda(da);
    }
};

struct FailingRequest {
    const char *name;
    int sqlcode;
    std::function<void(Transactions &)> run;
};

// Adds nothing to the fixture. It gives the failing cases a suite of their own, which needs its
// own instantiation at the end.
class FailingRequests : public Transactions {};

// Each failing request, between two good changes of one transaction, leaves both
// changes in the transaction (no -300 "transaction is aborted" afterwards).
TEST_P(FailingRequests, AreUndoneAloneInsideAnOpenTransaction)
{
    // The cases fail at different points: while a statement runs, on a constraint, during prepare,
    // and while setting an option. The duplicate key case depends on the row with id 1 that the
    // loop inserts just before it.
    const FailingRequest cases[] =
        {
            {"a failing statement", -628,
             [](Transactions &t) {
        t.lib.dbpp_execute_imm(t.ca.get(), ("insert into " + t.table + " values (9, 1/0)").c_str(), 0u);
             }},
            {"a duplicate key", -193,
             [](Transactions &t) {
        t.lib.dbpp_execute_imm(t.ca.get(), ("insert into " + t.table + " values (1, 0)").c_str(), 0u);
             }},
                         {"a failed prepare", -141,
                          [](Transactions &t) {
        a_sql_statement_number n = 0;
        t.lib.dbpp_prepare(t.ca.get(), nullptr, "QDB", &n, "update no_such_table set x = ?", nullptr, 0u);
                          }},
        {"a bad option value", -201, [](Transactions &t) { t.setOption("statement_timeout", "soon"); }},
        {"an unknown option", -200, [](Transactions &t) { t.setOption("no_such_option", "1"); }},
        };
    for (const FailingRequest &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case committed rows 1 and 2, so without this committed delete the next
        // insert of id 1 would be a duplicate.
        exec("delete from " + table);
        lib.dbpp_commit(ca.get(), 0u);
        exec("insert into " + table + " values (1, 1)");
        c.run(*this);
        // Has to come before the next exec, which overwrites the code.
        EXPECT_EQ(ca.code(), c.sqlcode) << ca.text();
        exec("update " + table + " set x = 2 where id = 1");
        exec("insert into " + table + " values (2, 2)");
        EXPECT_EQ(countRows(table), 0) << "the transaction is still open";
        lib.dbpp_commit(ca.get(), 0u);
        EXPECT_EQ(ca.code(), 0) << ca.text();
        // Two rows show that the insert before the failure survived too; had the failure undone
        // the whole transaction, only row 2 would be left.
        EXPECT_EQ(countRows(table), 2);
    }
}

// The first request of a transaction failing leaves no transaction behind that a later
// rollback would need, and the next statement starts afresh.
TEST_P(Transactions, AFailureFirstInATransactionLeavesItUsable)
{
    lib.dbpp_execute_imm(ca.get(), ("insert into " + table + " values (1, 1/0)").c_str(), 0u);
    EXPECT_EQ(ca.code(), -628);
    exec("insert into " + table + " values (1, 1)");
    // The count of 0 after this shows that the insert following the failure ran in a transaction
    // and was not committed by itself.
    lib.dbpp_rollback(ca.get(), 0u);
    EXPECT_EQ(countRows(table), 0);
    exec("insert into " + table + " values (1, 1)");
    lib.dbpp_commit(ca.get(), 0u);
    EXPECT_EQ(countRows(table), 1);
}

struct Step {
    std::string sql; // {t} stands for the test's table
    const char *sqlstate;
};

struct Script {
    const char *name;
    std::vector<Step> steps;
    int committedRows; // seen from another connection after the last step
};

// Works on its own copy and searches from the start after each replacement, so the table name must
// not contain {t} itself. For example, {t}_x_idx becomes chain_rows_7_x_idx, the name the server
// gives an unnamed index on x.
std::string withTable(std::string sql, const std::string &table)
{
    for (std::size_t at = sql.find("{t}"); at != std::string::npos; at = sql.find("{t}"))
        sql.replace(at, 3, table);
    return sql;
}

// The caller's own transaction statements run as written and the library follows the
// transaction the server reports; statements that cannot run in a transaction block run
// outside one. Each step answers the SQLSTATE the server would.
TEST_P(Transactions, StatementsOfTheCallersOwnTransactionsRunAsTheServerRunsThem)
{
    // The row counts tell which parts were kept. In "commit and chain" row 1 is committed and row
    // 2 rolled back, giving 1. In the savepoint failure case the duplicate leaves s1 usable,
    // rolling back to it removes row 1, and row 2 is committed. The procedure commits row 7 itself
    // and row 8 is committed when the call ends, giving 2; the DO block discards 7 and keeps 8.
    const Script scripts[] = {
        {"begin and commit as statements",
         {{"begin", "00000"}, {"insert into {t} values (1, 1)", "00000"}, {"commit", "00000"}},
         1},
        {"start transaction and end",
         {{"start transaction", "00000"}, {"insert into {t} values (1, 1)", "00000"}, {"end", "00000"}},
         1},
        {"rollback as a statement",
         {{"insert into {t} values (1, 1)", "00000"},
          {"rollback", "00000"},
          {"insert into {t} values (2, 2)", "00000"},
          {"commit", "00000"}},
         1},
        {"savepoints of the caller's own",
         {{"insert into {t} values (1, 1)", "00000"},
          {"savepoint s1", "00000"},
          {"insert into {t} values (2, 2)", "00000"},
          {"rollback to savepoint s1", "00000"},
          {"release savepoint s1", "00000"},
          {"commit", "00000"}},
         1},
        {"a failing statement after a savepoint is undone alone",
         {{"savepoint s1", "00000"},
          {"insert into {t} values (1, 1)", "00000"},
          {"insert into {t} values (1, 1)", "23505"},
          {"rollback to s1", "00000"},
          {"insert into {t} values (2, 2)", "00000"},
          {"commit", "00000"}},
         1},
        {"commit and chain",
         {{"insert into {t} values (1, 1)", "00000"},
          {"commit and chain", "00000"},
          {"insert into {t} values (2, 2)", "00000"},
          {"rollback", "00000"}},
         1},
        {"set transaction opens the chained transaction",
         {{"set transaction isolation level serializable", "00000"},
          {"insert into {t} select 1, 1 where current_setting('transaction_isolation') = 'serializable'", "00000"},
          {"commit", "00000"}},
         1},
        {"an unknown savepoint",
         {{"rollback to savepoint nowhere", "3B001"}, {"insert into {t} values (1, 1)", "00000"}, {"commit", "00000"}},
         1},
        {"statements outside a transaction block",
         {{"vacuum {t}", "00000"},
          {"create index concurrently on {t} (x)", "00000"},
          {"drop index concurrently {t}_x_idx", "00000"}},
         0},
        {"refused while the transaction holds work",
         {{"insert into {t} values (1, 1)", "00000"},
          {"vacuum {t}", "25001"},
          {"insert into {t} values (2, 2)", "00000"},
          {"commit", "00000"}},
         2},
        {"a procedure that commits",
         {{"create or replace procedure {t}_commits() language plpgsql as $$ begin insert into {t} values (7, 7); "
           "commit; insert into {t} values (8, 8); end $$",
           "00000"},
          {"commit", "00000"},
          {"call {t}_commits()", "00000"}},
         2},
        {"a DO block that rolls back",
         {{"do $$ begin insert into {t} values (7, 7); rollback; insert into {t} values (8, 8); commit; end $$",
           "00000"}},
         1},
        {"COPY with the client is refused and the connection stays usable",
         {{"copy {t} to stdout", "0A000"},
          {"copy {t} from stdin", "0A000"},
          {"insert into {t} values (1, 1)", "00000"},
          {"commit", "00000"}},
         1},
    };
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.name);
        // Ends whatever the previous script left open before the delete, which goes through
        // another connection and could otherwise wait on its locks or miss its rows.
        lib.dbpp_rollback(ca.get(), 0u);
        qdbtest::server().exec("delete from " + table);
        for (const Step &step : script.steps) {
            const std::string sql = withTable(step.sql, table);
            lib.dbpp_execute_imm(ca.get(), sql.c_str(), 0u);
            const SQLCA *raw = ca.get();
            // Takes exactly five characters, so the comparison does not depend on a terminator.
            EXPECT_EQ(std::string(raw->sqlstate, 5), step.sqlstate) << sql << ": " << ca.text();
        }
        EXPECT_EQ(countRows(table), script.committedRows);
    }
}

// A ROLLBACK written as a statement undoes on the server what dbpp_setoption set in the
// transaction; the library sets it again, as after dbpp_rollback.
TEST_P(Transactions, OptionsSetInATransactionOutliveARollbackStatement)
{
    // Opens the transaction first, so the option is set inside it and the server's rollback really
    // does revert it.
    exec("insert into " + table + " values (1, 1)");
    setOption("statement_timeout", "4321");
    ASSERT_EQ(ca.code(), 0) << ca.text();
    exec("rollback");
    char value[32] = {};
    SQLDA *da = lib.alloc_sqlda(1);
    da->sqld = 1;
    da->sqlvar[0].sqltype = DT_STRING;
    // For reading, the length is the room in the buffer, not the length of a string.
    da->sqlvar[0].sqllen = sizeof value;
    da->sqlvar[0].sqldata = value;
    lib.dbpp_getoption(ca.get(), 0, 0, "statement_timeout", da);
    lib.free_sqlda(da);
    EXPECT_EQ(ca.code(), 0) << ca.text();
    // A bare number is taken as milliseconds, and the server shows it with the largest unit that
    // divides it evenly: 4321 stays in ms, where 4000 would read 4s.
    EXPECT_STREQ(value, "4321ms");
}

// With chained OFF each statement outside a BEGIN is a transaction of its own; inside
// one, statements wait for its end and a failure is still undone alone.
TEST_P(Transactions, UnchainedStatementsCommitOnTheirOwn)
{
    // Holds for this connection, which ends with the test, so it is not switched back.
    setOption("chained", "OFF");
    EXPECT_EQ(ca.code(), 0) << ca.text();
    exec("insert into " + table + " values (1, 1)");
    EXPECT_EQ(countRows(table), 1) << "committed with the statement";
    // Nothing is open by now, so the rollback has nothing to undo and row 1 stays.
    lib.dbpp_rollback(ca.get(), 0u);
    EXPECT_EQ(countRows(table), 1);
    lib.dbpp_execute_imm(ca.get(), ("insert into " + table + " values (1, 1)").c_str(), 0u);
    EXPECT_EQ(ca.code(), -193);
    exec("begin");
    exec("insert into " + table + " values (2, 2)");
    lib.dbpp_execute_imm(ca.get(), ("insert into " + table + " values (2, 2)").c_str(), 0u);
    EXPECT_EQ(ca.code(), -193);
    exec("insert into " + table + " values (3, 3)");
    // Rows 2 and 3 are pending and only row 1 is visible; the commit below brings the count to 3,
    // with the failed duplicate adding nothing.
    EXPECT_EQ(countRows(table), 1) << "the caller's transaction is open";
    lib.dbpp_commit(ca.get(), 0u);
    EXPECT_EQ(countRows(table), 3);
    exec("begin");
    exec("delete from " + table);
    // Undoes the delete, which shows that an explicit begin holds work back even with chained off.
    lib.dbpp_rollback(ca.get(), 0u);
    EXPECT_EQ(countRows(table), 3);
}

// A call executed rather than opened leaves none of its result sets open: run as a
// transaction of its own (chained OFF) it took them along, inside a transaction they are
// closed after it. Either way the call succeeds and the connection goes on.
TEST_P(Transactions, AnExecutedCallLeavesItsResultSetsBehindInEveryMode)
{
    const std::string proc = "chain_sets_" + std::to_string(GetParam());
    exec("create or replace procedure pg_temp." + proc +
         "(inout a refcursor default null) language plpgsql as $$ begin open a for select 1; end $$");
    lib.dbpp_commit(ca.get(), 0u);
    const struct {
        const char *chained;
        bool begin;
    } cases[] = {{"OFF", false}, {"OFF", true}, {"ON", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.chained) + (c.begin ? " in a BEGIN" : ""));
        setOption("chained", c.chained);
        if (c.begin)
            exec("begin");
        exec("call pg_temp." + proc + "()");
        exec("insert into " + table + " values (1, 1)");
        lib.dbpp_rollback(ca.get(), 0u);
        EXPECT_EQ(countRows(table), c.begin || std::string(c.chained) == "ON" ? 0 : 1);
        exec("delete from " + table);
        lib.dbpp_commit(ca.get(), 0u);
    }
}

// The values reach clientLibrary through GetParam and also end the table name, so the two runs use
// different tables.
INSTANTIATE_TEST_SUITE_P(Generations, Transactions, ::testing::Values(7, 6), qdbtest::GenerationName());
INSTANTIATE_TEST_SUITE_P(Generations, FailingRequests, ::testing::Values(7, 6), qdbtest::GenerationName());

} // namespace
