// Cursor requests that travel together: the first window with a counted open, a close
// with the request after it. Whatever goes with what, each request keeps its own outcome:
// closed cursors leave the server, the transaction around them keeps its work, and reads
// sent ahead while the chained option is off stay outside a transaction.
#include "tests/client/test_cursor_fixture.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <functional>
#include <memory>

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

class CursorRequests : public CursorFixture {
public:
    std::string table = "closing_rows_" + std::to_string(GetParam());
    int backend = 0;

    void SetUp() override
    {
        CursorFixture::SetUp();
        qdbtest::server().exec("drop table if exists " + table + "; create table " + table + " (id int primary key)");
        backend = scalar("select pg_catalog.pg_backend_pid()");
        lib.dbpp_commit(&ca, 0u);
    }
    // What another session sees: the committed rows, whether our session has a transaction open.
    int seen(const std::string &sql)
    {
        std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), sql.c_str()), &PQclear);
        return PQresultStatus(r.get()) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r.get(), 0, 0)) : -1;
    }
    int committedRows() { return seen("select count(*) from " + table); }
    bool transactionOpen()
    {
        return seen("select count(*) from pg_catalog.pg_stat_activity where xact_start is not null and pid = " +
                    std::to_string(backend)) == 1;
    }
    void run(const std::string &sql)
    {
        lib.dbpp_execute_imm(&ca, sql.c_str(), 0u);
        ASSERT_EQ(ca.sqlcode, 0) << sql << ": " << message();
    }
    void insert(int id) { run("insert into " + table + " values (" + std::to_string(id) + ")"); }
    void openRows(const char *cursor, int rows)
    {
        open(cursor, "select g from generate_series(1, " + std::to_string(rows) + ") g order by g");
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    a_sql_statement_number prepareRows(int rows)
    {
        return prepare("select g from generate_series(1, " + std::to_string(rows) + ") g order by g");
    }
    // Declares and opens `cursor` on a statement prepared before (the open sends nothing else).
    void openPrepared(const char *cursor, a_sql_statement_number &n)
    {
        lib.dbpp_declare(&ca, cursor, nullptr, "QDB", &n, 2u);
        lib.dbpp_open(&ca, cursor, nullptr, "QDB", &n, nullptr, int16_t{0}, int16_t{0}, 2u);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    void readFirst(const char *cursor)
    {
        IntBlock one(lib, 1);
        fetch(cursor, 1, 1, one.get(), 1);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(one.values[0], 1);
    }
    // Reads rows 1..rows in blocks, each window ahead of the block that needs it.
    void readThrough(const char *cursor, int rows)
    {
        IntBlock block(lib, 100);
        int expected = 1;
        bool inOrder = true;
        for (fetch(cursor, 1, 1, block.get(), 100); ca.sqlcode == 0; fetch(cursor, 2, 1, block.get(), 100)) {
            for (int i = 0; i < ca.sqlerrd[2]; ++i)
                inOrder = inOrder && block.values[static_cast<std::size_t>(i)] == expected++;
        }
        EXPECT_EQ(ca.sqlcode, 100) << message();
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(expected, rows + 1);
    }
    void close(const char *cursor)
    {
        lib.dbpp_close(&ca, cursor);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    void commit()
    {
        lib.dbpp_commit(&ca, 0u);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    void rollback()
    {
        lib.dbpp_rollback(&ca, 0u);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    int serverCursors() { return scalar("select count(*)::int from pg_catalog.pg_cursors where name <> ''"); }
};

struct Sequence {
    const char *what;
    std::function<void(CursorRequests &)> run;
    int committedRows;
};

} // namespace

// A closed cursor's server cursor goes with the next request, whatever that request is;
// a close that finds its cursor gone (a rollback removed it) breaks nothing around it.
TEST_P(CursorRequests, ClosedCursorsLeaveTheServerWithTheNextRequest)
{
    const Sequence sequences[] =
        {
            {"closed, then committed",
             [](CursorRequests &t) {
        t.openRows("c", 100);
        t.readFirst("c");
        t.close("c");
        t.commit();
             },
             0},
            {"a change, closed, then rolled back",
             [](CursorRequests &t) {
        t.insert(1);
        t.openRows("c", 100);
        t.readFirst("c");
        t.close("c");
        t.rollback();
             },
             0},
                   {"opened in the transaction rolled back, then closed",
                    [](CursorRequests &t) {
        t.openRows("c", 100);
        t.readFirst("c");
        t.rollback();
        t.close("c");
        t.insert(1);
        t.commit();
                    },
                    1},
        {"kept by a commit, closed outside a transaction",
         [](CursorRequests &t) {
        t.openRows("c", 100);
        t.readFirst("c");
        t.commit();
        t.close("c");
        t.commit();
         },
         0},
        {"kept by a commit, closed, then a statement that runs outside a transaction block",
         [](CursorRequests &t) {
        t.openRows("c", 100);
        t.readFirst("c");
        t.commit();
        t.close("c");
        t.run("vacuum " + t.table);
        t.insert(1);
        t.commit();
         },
         1},
        {"removed by a rollback to a savepoint, closed, then a change",
         [](CursorRequests &t) {
        t.insert(1);
        t.run("savepoint before_cursor");
        t.openRows("c", 100);
        t.readFirst("c");
        t.run("rollback to savepoint before_cursor");
        t.close("c");
        t.insert(2);
        t.commit();
         },
         2},
        {"removed by a rollback to a savepoint, closed, then another cursor read through",
         [](CursorRequests &t) {
        t.insert(1);
        t.openRows("d", 3000);
        t.run("savepoint before_cursor");
        t.openRows("c", 100);
        t.readFirst("c");
        t.run("rollback to savepoint before_cursor");
        t.close("c");
        t.readThrough("d", 3000);
        t.close("d");
        t.commit();
         },
         1},
        {"inside a transaction, opened again and again on one statement, each close before the next open",
         [](CursorRequests &t) {
        t.insert(1);
        a_sql_statement_number n = t.prepareRows(100);
        for (int round = 0; round < 3; ++round) {
            t.openPrepared("c", n);
            t.readFirst("c");
            t.close("c");
        }
        t.insert(2);
        t.commit();
         },
         2},
        {"closed between two changes",
         [](CursorRequests &t) {
        t.insert(1);
        t.openRows("c", 100);
        t.readFirst("c");
        t.close("c");
        t.insert(2);
        t.commit();
         },
         2},
        {"closed and opened again, twice",
         [](CursorRequests &t) {
        for (int round = 0; round < 2; ++round) {
            t.openRows("c", 100);
            t.readFirst("c");
            t.close("c");
        }
        t.insert(1);
        t.commit();
         },
         1},
        {"two closed, then committed and a change",
         [](CursorRequests &t) {
        t.openRows("a", 100);
        t.openRows("b", 10);
        t.readFirst("b");
        t.close("a");
        t.close("b");
        t.commit();
        t.insert(1);
        t.commit();
         },
         1},
        };
    for (const char *counts : {"OFF", "ON"}) {
        setOption("row_counts", counts);
        for (const Sequence &s : sequences) {
            SCOPED_TRACE(std::string(s.what) + ", row_counts " + counts);
            qdbtest::server().exec("truncate " + table);
            s.run(*this);
            if (HasFatalFailure())
                return;
            EXPECT_EQ(committedRows(), s.committedRows);
            EXPECT_FALSE(transactionOpen());
            EXPECT_EQ(serverCursors(), 0);
            commit();
        }
    }
}

// A commit or rollback with no transaction to end still sends the closes that wait, so
// that the server frees what a closed cursor held while the program does nothing else.
TEST_P(CursorRequests, ACommitOrRollbackWithNothingToEndSendsTheClosesThatWait)
{
    for (const bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "commit" : "rollback");
        openRows("c", 100);
        readFirst("c");
        commit();
        EXPECT_FALSE(transactionOpen());
        close("c");
        if (commits)
            commit();
        else
            rollback();
        std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(qdbtest::server().conninfo().c_str()), &PQfinish);
        std::unique_ptr<PGresult, decltype(&PQclear)> r(
            PQexec(c.get(),
                   ("select query from pg_catalog.pg_stat_activity where pid = " + std::to_string(backend)).c_str()),
            &PQclear);
        ASSERT_EQ(PQntuples(r.get()), 1);
        const std::string last = PQgetvalue(r.get(), 0, 0);
        EXPECT_EQ(last.rfind("CLOSE ", 0), 0u) << "the session's last statement: " << last;
        EXPECT_EQ(serverCursors(), 0);
        commit();
    }
}

// A window on its way that fails (a division by zero in row 180) is the failure of its
// own cursor: another cursor opened meanwhile opens and reads all its rows, and the
// failing cursor delivers every row before the failing one, then the error.
TEST_P(CursorRequests, AnOpenAfterAFailingWindowOnItsWayOpens)
{
    for (const char *counts : {"OFF", "ON"}) {
        SCOPED_TRACE(std::string("row_counts ") + counts);
        setOption("row_counts", "OFF");
        insert(std::string(counts) == "ON" ? 2 : 1);
        a_sql_statement_number other = prepareRows(3000);
        open("x", "select g + 0 * (1 / (g - 180)) from generate_series(1, 400) g", 2, nullptr, 50);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        IntBlock block(lib, 10);
        int expected = 1;
        bool inOrder = true;
        for (int read = 0; read < 12; ++read) {
            fetch("x", read == 0 ? 1 : 2, 1, block.get(), 10);
            ASSERT_EQ(ca.sqlcode, 0) << message();
            for (int i = 0; i < ca.sqlerrd[2]; ++i)
                inOrder = inOrder && block.values[static_cast<std::size_t>(i)] == expected++;
        }
        setOption("row_counts", counts);
        openPrepared("y", other);
        if (HasFatalFailure())
            return;
        readThrough("y", 3000);
        close("y");
        for (fetch("x", 2, 1, block.get(), 10); ca.sqlcode == 0; fetch("x", 2, 1, block.get(), 10)) {
            for (int i = 0; i < ca.sqlerrd[2]; ++i)
                inOrder = inOrder && block.values[static_cast<std::size_t>(i)] == expected++;
        }
        EXPECT_EQ(ca.sqlcode, -628) << message();
        EXPECT_EQ(expected, 180) << "the last row delivered is the one before the failing row";
        EXPECT_TRUE(inOrder);
        close("x");
        commit();
    }
    EXPECT_EQ(committedRows(), 2) << "the transaction around both cursors kept its work";
}

// Counted at open, the first window arrives with the open; whatever the caller reads
// first, the rows are those of the result.
TEST_P(CursorRequests, TheFirstWindowTravelsWithACountedOpen)
{
    setOption("row_counts", "ON");
    struct FirstRead {
        const char *what;
        uint16_t type;
        int32_t offset;
        uint16_t count;
        bool positionFirst; // a move without values before the read
        int firstValue;
    } reads[] = {
        {"a block within the first window", 1, 1, 10, false, 1}, {"a block past the first window", 1, 1, 100, false, 1},
        {"a block across its end", 1, 60, 10, false, 60},        {"the last row", 1, -1, 1, false, 1000},
        {"a row far on, after a move", 2, 0, 1, true, 700},
    };
    for (const FirstRead &r : reads) {
        SCOPED_TRACE(r.what);
        openRows("c", 1000);
        EXPECT_EQ(ca.sqlerrd[2], 1000);
        if (r.positionFirst) {
            move("c", 1, 700);
            ASSERT_EQ(ca.sqlcode, 0) << message();
        }
        IntBlock block(lib, r.count);
        fetch("c", r.type, r.offset, block.get(), r.count);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        ASSERT_EQ(ca.sqlerrd[2], r.count);
        for (int i = 0; i < r.count; ++i)
            EXPECT_EQ(block.values[static_cast<std::size_t>(i)], r.firstValue + i);
        IntBlock rest(lib, 37);
        int expected = r.firstValue + r.count;
        bool inOrder = true;
        for (fetch("c", 2, 1, rest.get(), 37); ca.sqlcode == 0; fetch("c", 2, 1, rest.get(), 37)) {
            for (int i = 0; i < ca.sqlerrd[2]; ++i)
                inOrder = inOrder && rest.values[static_cast<std::size_t>(i)] == expected++;
        }
        EXPECT_EQ(ca.sqlcode, 100) << message();
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(expected, 1001);
        close("c");
        commit();
    }
}

// With the chained option off, reads of a cursor outside a transaction (its first window
// and the windows sent ahead) are each a transaction of their own: no savepoint wraps
// them and none is left open.
TEST_P(CursorRequests, UnchainedReadsAheadStayOutsideATransaction)
{
    setOption("chained", "OFF");
    for (const char *counts : {"OFF", "ON"}) {
        SCOPED_TRACE(std::string("row_counts ") + counts);
        setOption("row_counts", counts);
        openRows("c", 5000);
        IntBlock block(lib, 100);
        fetch("c", 1, 1000, block.get(), 1);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_FALSE(transactionOpen()) << "while reading";
        move("c", 1, 0);
        readThrough("c", 5000);
        close("c");
        insert(std::string(counts) == "ON" ? 2 : 1);
        EXPECT_FALSE(transactionOpen());
        EXPECT_EQ(serverCursors(), 0);
    }
    EXPECT_EQ(committedRows(), 2) << "each change committed on its own";
}

INSTANTIATE_TEST_SUITE_P(Generations, CursorRequests, ::testing::Values(7, 6), qdbtest::GenerationName());
