// Cursors while another connection changes the same table, rollbacks and failing rows:
// positioned changes act on the row the cursor stands on only while it holds what the
// cursor last read or stored, keyset positions follow the rows that are still there, a
// cursor a rollback removed answers -180, and one cursor's failure stays its own.
#include "tests/client/test_cursor_fixture.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

constexpr uint32_t kReadOnly = 2, kInsensitive = 1024, kWritable = 4096;

using Row = std::pair<int, int>; // id, v

class Concurrency : public CursorFixture {
protected:
    std::string table;
    std::unique_ptr<PGconn, decltype(&PQfinish)> pg{nullptr, &PQfinish};

    void SetUp() override
    {
        CursorFixture::SetUp();
        table = "conc_" + std::to_string(GetParam());
        exec("drop table if exists " + table);
        exec("create table " + table + " (id int primary key, v int)");
        pg.reset(PQconnectdb(qdbtest::server().conninfo().c_str()));
        ASSERT_EQ(PQstatus(pg.get()), CONNECTION_OK);
    }
    void TearDown() override
    {
        pg.reset();
        lib.dbpp_rollback(&ca, 0u);
        exec("drop table if exists " + table);
        CursorFixture::TearDown();
    }
    void fill(int rows)
    {
        exec("insert into " + table + " select g, g from generate_series(1, " + std::to_string(rows) + ") g");
    }
    // Runs `sql` on the other connection (%t: the table), committed at once.
    void elsewhere(std::string sql)
    {
        for (std::size_t at; (at = sql.find("%t")) != std::string::npos;)
            sql.replace(at, 2, table);
        PGresult *r = PQexec(pg.get(), sql.c_str());
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << sql << ": " << PQerrorMessage(pg.get());
        PQclear(r);
    }
    // The committed value of row `id` (-1: no such row), as another connection sees it.
    int committed(int id)
    {
        const std::string sql = "select v from " + table + " where id = " + std::to_string(id);
        PGresult *r = PQexec(pg.get(), sql.c_str());
        const int v = PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        return v;
    }
    void openCursor(uint32_t options, const std::string &query = "", int16_t blockSize = 0)
    {
        open("c", query.empty() ? "select id, v from " + table + " order by id" : query, options, nullptr, blockSize);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    // Up to `count` rows of a fetch (id, v); the code is left in the SQLCA.
    std::vector<Row> rows(uint16_t type, int32_t offset, int count = 1)
    {
        IntBlock block(lib, 2 * count);
        fetch("c", type, offset, block.get(), static_cast<uint16_t>(count));
        std::vector<Row> got;
        if (ca.sqlcode < 0)
            return got;
        for (int i = 0; i < ca.sqlerrd[2]; ++i)
            got.emplace_back(block.values[2 * i], block.values[2 * i + 1]);
        return got;
    }
    // The id of the one row a fetch delivers, or the code when it delivers none.
    std::string one(uint16_t type, int32_t offset)
    {
        const std::vector<Row> got = rows(type, offset);
        if (got.size() != 1 || ca.sqlcode != 0)
            return "code " + std::to_string(ca.sqlcode);
        return std::to_string(got[0].first);
    }
    std::vector<int> allIds()
    {
        std::vector<int> ids;
        for (const Row &r : rows(1, 1, 1000))
            ids.push_back(r.first);
        return ids;
    }
    // Positioned update of column `column` to `value`; answers the code.
    int set(const char *column, int value)
    {
        IntBlock in(lib, 1);
        in.values[0] = value;
        in.da->sqlvar[0].sqlname.length = static_cast<int16_t>(std::strlen(column));
        std::memcpy(in.da->sqlvar[0].sqlname.data, column, std::strlen(column));
        lib.dbpp_update(&ca, "c", in.get());
        return ca.sqlcode;
    }
    int remove()
    {
        lib.dbpp_delete(&ca, "c", nullptr, nullptr);
        return ca.sqlcode;
    }
    int insert(int id, int v)
    {
        IntBlock in(lib, 2);
        in.values = {id, v};
        std::memcpy(in.da->sqlvar[0].sqlname.data, "id", 2);
        in.da->sqlvar[0].sqlname.length = 2;
        std::memcpy(in.da->sqlvar[1].sqlname.data, "v", 1);
        in.da->sqlvar[1].sqlname.length = 1;
        lib.dbpp_put_into(&ca, "c", in.get(), nullptr);
        return ca.sqlcode;
    }
    void commit()
    {
        lib.dbpp_commit(&ca, 0u);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    void run(const std::string &sql)
    {
        lib.dbpp_execute_imm(&ca, sql.c_str(), 0u);
        ASSERT_EQ(ca.sqlcode, 0) << sql << ": " << message();
    }
};

struct WritableType {
    uint32_t options;
    const char *what;
};
const WritableType kWritableTypes[] = {{kWritable, "keyset"}, {kWritable + kInsensitive, "insensitive"}};

} // namespace

TEST_P(Concurrency, AChangeOfARowOthersDeletedChangesNothingElse)
{
    fill(10);
    openCursor(kWritable);
    commit();
    // After the cursor's own update, and after its positioned insert: both forget the
    // windows, and the row they stood on is gone when the next change comes.
    for (const bool byInsert : {false, true}) {
        SCOPED_TRACE(byInsert ? "after an insert" : "after an update");
        const int id = byInsert ? 5 : 3;
        EXPECT_EQ(one(1, id), std::to_string(id));
        if (byInsert)
            ASSERT_EQ(insert(100, 100), 0) << message();
        else
            ASSERT_EQ(set("v", 777), 0) << message();
        commit();
        elsewhere("delete from %t where id = " + std::to_string(id));
        EXPECT_EQ(set("v", 778), -208) << "the row the cursor stands on is gone";
        EXPECT_EQ(remove(), -208);
        commit();
        EXPECT_EQ(committed(id + 1), id + 1) << "its successor is untouched";
    }
}

TEST_P(Concurrency, AChangeChecksTheValuesTheCursorLastStoredOrRead)
{
    for (const WritableType &t : kWritableTypes) {
        SCOPED_TRACE(t.what);
        exec("delete from " + table);
        fill(10);
        openCursor(t.options);
        commit();
        EXPECT_EQ(one(1, 4), "4");
        ASSERT_EQ(set("v", 777), 0) << message();
        commit();
        elsewhere("update %t set v = 9999 where id = 4");
        EXPECT_EQ(set("v", 1), -208) << "a lost update: the row holds another value than the cursor stored";
        commit();
        EXPECT_EQ(committed(4), 9999);

        // The cursor's own update undone by a rollback to a savepoint: the row no longer
        // holds what the cursor stored.
        EXPECT_EQ(one(1, 6), "6");
        run("savepoint before_update");
        ASSERT_EQ(set("v", 666), 0) << message();
        run("rollback to savepoint before_update");
        EXPECT_EQ(remove(), -208);
        commit();
        EXPECT_EQ(committed(6), 6) << "nothing deleted";
        lib.dbpp_close(&ca, "c");
    }
}

TEST_P(Concurrency, ACursorARollbackRemovedAnswers180)
{
    fill(300);
    // Declared in the transaction the rollback ends: gone, whatever the library holds.
    for (const uint32_t options : {kReadOnly, kWritable + kInsensitive}) {
        SCOPED_TRACE(options);
        openCursor(options);
        EXPECT_EQ(rows(2, 1, 10).size(), 10u);
        lib.dbpp_rollback(&ca, 0u);
        ASSERT_EQ(ca.sqlcode, 0);
        const std::vector<Row> got = rows(2, 1, 340);
        EXPECT_EQ(ca.sqlcode, -180) << got.size() << " rows";
        EXPECT_EQ(set("v", 1), -180) << "and stays closed";
        lib.dbpp_close(&ca, "c");
    }
    EXPECT_EQ(committed(1), 1);
    EXPECT_EQ(committed(11), 11);

    // Held past a commit, a later rollback leaves it.
    openCursor(kReadOnly);
    commit();
    EXPECT_EQ(rows(2, 1, 10).size(), 10u);
    run("update " + table + " set v = 0");
    lib.dbpp_rollback(&ca, 0u);
    const std::vector<Row> after = rows(2, 1, 340);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(after.size(), 290u);
}

TEST_P(Concurrency, AFailingWindowSentAheadFailsOnlyItsOwnCursor)
{
    fill(100);
    for (const uint32_t other : {kWritable, kReadOnly}) {
        SCOPED_TRACE(other == kWritable ? "keyset reader" : "insensitive reader");
        run("insert into " + table + " values (1000, 0)"); // a transaction is open
        openCursor(other);
        // Cursor a reads ahead in windows of 10; the third fails at row 25.
        open("a", "select id, 10 / (id - 25) from " + table + " order by id", kReadOnly, nullptr, 10);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        IntBlock ten(lib, 20);
        fetch("a", 1, 1, ten.get(), 10);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        fetch("a", 2, 1, ten.get(), 1); // row 11: the windows of rows 21-30 and 31-40 are on their way
        ASSERT_EQ(ca.sqlcode, 0) << message();
        // c's first window travels behind them.
        const std::vector<Row> got = rows(1, 1, 100);
        EXPECT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(got.size(), 100u);
        fetch("a", 1, 11, ten.get(), 10);
        EXPECT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(ca.sqlerrd[2], 10);
        fetch("a", 1, 21, ten.get(), 10);
        EXPECT_EQ(ca.sqlerrd[2], 4) << "the rows before the failing one";
        fetch("a", 1, 25, ten.get(), 10);
        EXPECT_EQ(ca.sqlcode, -628) << "the failing row answers its own error";
        lib.dbpp_close(&ca, "a");
        lib.dbpp_close(&ca, "c");
        lib.dbpp_rollback(&ca, 0u);
        EXPECT_EQ(committed(1000), -1);
    }
}

TEST_P(Concurrency, KeysetPositionsFollowTheRowsStillThere)
{
    fill(300);
    openCursor(kWritable, "", 16); // windows of 16 rows: most rows are not held
    commit();
    EXPECT_EQ(one(1, 300), "300");
    elsewhere("delete from %t where id between 290 and 295");
    EXPECT_EQ(one(2, -1), "299") << "prior";
    EXPECT_EQ(one(2, -1), "298");
    EXPECT_EQ(one(2, 1), "299");
    EXPECT_EQ(one(2, 1), "300");

    // Each case reads its rows from the table again: the window held is elsewhere.
    elsewhere("delete from %t where id = 300");
    EXPECT_EQ(one(1, 1), "1");
    EXPECT_EQ(one(1, -1), "299") << "the last row is the last one still there";
    EXPECT_EQ(one(1, -1), "299") << "asked again";

    elsewhere("delete from %t where id = 270");
    EXPECT_EQ(one(1, 1), "1");
    const std::vector<Row> block = rows(1, -39, 39);
    ASSERT_EQ(block.size(), 39u) << ca.sqlcode;
    EXPECT_EQ(block.back().first, 299) << "the block ends with the last row";
    EXPECT_EQ(block.front().first, 254);

    elsewhere("delete from %t where id < 5");
    EXPECT_EQ(one(1, 10), "14") << "the rows before it are read with it";
    EXPECT_EQ(one(2, -20), "code 100") << "backwards past the start";
    EXPECT_EQ(one(2, 1), "5") << "stands before the first row";
}

TEST_P(Concurrency, AKeyTheCursorReusesShowsItsRowOnce)
{
    fill(20);
    openCursor(kWritable);
    commit();
    // Another connection deletes key 10, the cursor gives row 20 that key.
    elsewhere("delete from %t where id = 10");
    EXPECT_EQ(one(1, -1), "20");
    ASSERT_EQ(set("id", 10), 0) << message();
    commit();
    std::vector<int> ids = allIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 10), 1);
    EXPECT_EQ(ids.size(), 19u);

    // A positioned insert of a key another connection deleted.
    elsewhere("delete from %t where id = 5");
    EXPECT_EQ(one(1, 3), "3");
    ASSERT_EQ(insert(5, 55), 0) << message();
    commit();
    ids = allIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 5), 1);
    EXPECT_EQ(ids.back(), 5) << "an inserted row joins at the end";

    // Standing after the last row, own inserts come next in turn.
    EXPECT_EQ(one(1, -1), "5");
    EXPECT_EQ(one(2, 1), "code 100");
    ASSERT_EQ(insert(101, 1), 0) << message();
    ASSERT_EQ(insert(102, 1), 0) << message();
    commit();
    EXPECT_EQ(one(2, -1), "102") << "after the last row, prior reads the last";
    EXPECT_EQ(one(2, -1), "101");
}

TEST_P(Concurrency, AfterAFailingRowTheRowsBeforeItStayReachable)
{
    fill(300);
    // (Not past a commit: the commit would write the held cursor out and fail at row 150.)
    openCursor(kReadOnly, "select id, 10 / (id - 150) from " + table + " order by id");
    IntBlock block(lib, 100);
    int read = 0;
    for (;;) {
        fetch("c", 2, 1, block.get(), 50);
        if (ca.sqlcode != 0)
            break;
        read += ca.sqlerrd[2];
    }
    EXPECT_EQ(read, 149);
    EXPECT_EQ(ca.sqlcode, -628) << message();
    EXPECT_EQ(one(1, 1), "1") << message();
    EXPECT_EQ(one(1, 100), "100") << message();
    const std::vector<Row> tail = rows(2, 1, 60);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(tail.size(), 49u);
    EXPECT_EQ(one(2, -1), "148") << message();
    move("c", 1, 120);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(one(2, 0), "120");
    EXPECT_EQ(one(1, 150), "code -628");
    EXPECT_EQ(one(1, -1), "code -628") << "the last row lies behind the failing one";
    lib.dbpp_close(&ca, "c");

    // A jump over the failing row (the server moves over it) fails the same way.
    for (const int32_t jump : {200, -1}) {
        SCOPED_TRACE(jump);
        openCursor(kReadOnly, "select id, 10 / (id - 150) from " + table + " order by id");
        EXPECT_EQ(one(1, jump), "code -628") << message();
        EXPECT_EQ(one(1, 1), "1") << message();
        EXPECT_EQ(one(1, 149), "149") << message();
        EXPECT_EQ(one(2, 1), "code -628");
        move("c", 1, 120);
        EXPECT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(one(2, 0), "120");
        lib.dbpp_close(&ca, "c");
    }

    // A block that begins in the window held and runs into a window failing at its first
    // row comes back short.
    openCursor(kReadOnly, "select id, 10 / (id - 7) from " + table + " order by id", 3);
    EXPECT_EQ(rows(2, 1, 6).size(), 6u) << message();
    EXPECT_EQ(one(2, -1), "5");
    const std::vector<Row> shortBlock = rows(2, 1, 5);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    ASSERT_EQ(shortBlock.size(), 1u);
    EXPECT_EQ(shortBlock[0].first, 6);
    EXPECT_EQ(one(2, 1), "code -628");
    lib.dbpp_close(&ca, "c");

    // A window sent ahead that fails before anyone reads it took the server cursor with
    // it all the same.
    openCursor(kReadOnly, "select id, 10 / (id - 10) from " + table + " order by id", 3);
    EXPECT_EQ(rows(1, 1, 3).size(), 3u) << message();
    EXPECT_EQ(rows(2, 1, 3).size(), 3u) << message(); // rows 7-9 and 10-12 are on their way
    EXPECT_EQ(one(1, 8), "8") << message();
    EXPECT_EQ(one(1, 10), "code -628");
    EXPECT_EQ(one(1, 2), "2") << message();
}

TEST_P(Concurrency, WithChainedOffKeysetsOpenAndRowsBeforeAFailingRowStayReachable)
{
    fill(20);
    setOption("chained", "OFF");
    openCursor(kWritable); // no transaction is open: the keys are read all the same
    EXPECT_EQ(ca.sqlerrd[2], 20);
    EXPECT_EQ(one(1, 20), "20");
    lib.dbpp_close(&ca, "c");

    run("begin");
    openCursor(kReadOnly, "select id, 10 / (id - 15) from " + table + " order by id");
    EXPECT_EQ(one(1, 16), "code -628");
    commit();
    EXPECT_EQ(one(1, 1), "1") << "read again outside a transaction";
    EXPECT_EQ(one(1, 14), "14") << message();
    setOption("chained", "ON");
}

TEST_P(Concurrency, AFailedCommitAppliesTheSessionsOptionsAgain)
{
    exec("drop table if exists " + table + "_d");
    exec("create table " + table + "_d (k int unique deferrable initially deferred)");
    run("insert into " + table + "_d values (1)");
    setOption("isolation_level", "2");
    run("insert into " + table + "_d values (1)");
    lib.dbpp_commit(&ca, 0u);
    EXPECT_LT(ca.sqlcode, 0) << "the deferred unique violation";
    EXPECT_EQ(scalar("select count(*)::int from " + table + "_d"), 0);
    EXPECT_EQ(scalar("select case when current_setting('transaction_isolation') = 'repeatable read' then 1 else 0 end"),
              1)
        << "the option set in the failed transaction holds";
    commit();
    // The list of options is not kept: a later rollback does not set it back.
    setOption("isolation_level", "1");
    commit();
    lib.dbpp_rollback(&ca, 0u);
    EXPECT_EQ(scalar("select case when current_setting('transaction_isolation') = 'read committed' then 1 else 0 end"),
              1);
    exec("drop table " + table + "_d");
}

TEST_P(Concurrency, ACommitThatFailsRemovesTheCursorsOfItsTransaction)
{
    fill(5);
    exec("drop table if exists " + table + "_d");
    exec("create table " + table + "_d (k int unique deferrable initially deferred)");
    setOption("row_counts", "ON");
    // Read whole, the cursor's rows are the library's before the commit; they are rows of
    // the transaction the failed commit rolls back.
    openCursor(kReadOnly);
    EXPECT_EQ(rows(1, 1, 10).size(), 5u);
    run("insert into " + table + "_d values (1), (1)");
    lib.dbpp_commit(&ca, 0u);
    EXPECT_LT(ca.sqlcode, 0);
    EXPECT_EQ(one(1, 1), "code -180");
    exec("drop table " + table + "_d");
}

TEST_P(Concurrency, TheCommitWritesOutNoCursorTheLibraryNeedsNot)
{
    fill(300);
    // The held cursor's query fails at row 200; closed, the commit does not run it.
    run("insert into " + table + " values (1000, 0)");
    openCursor(kReadOnly, "select id, 10 / (id - 200) from " + table + " order by id");
    EXPECT_EQ(one(2, 1), "1");
    lib.dbpp_close(&ca, "c");
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(committed(1000), 0) << "the program's other statement is committed";

    // A cursor whose whole result the library holds keeps it without a server cursor.
    setOption("row_counts", "ON");
    openCursor(kReadOnly, "select id, v from " + table + " where id <= 5 order by id");
    EXPECT_EQ(ca.sqlerrd[2], 5);
    EXPECT_EQ(rows(1, 1, 10).size(), 5u);
    commit();
    EXPECT_EQ(scalar("select count(*)::int from pg_cursors where name like 'qdb\\_cursor\\_%'"), 0)
        << "the server holds no cursor";
    EXPECT_EQ(one(1, -1), "5");
    EXPECT_EQ(one(2, -3), "2");
    EXPECT_EQ(rows(1, 4, 5).size(), 2u);
    lib.dbpp_rollback(&ca, 0u);
    EXPECT_EQ(one(1, 1), "1") << "nor does a later rollback touch it";
}

INSTANTIATE_TEST_SUITE_P(Generations, Concurrency, ::testing::Values(7, 6), qdbtest::GenerationName());
