// Long jumps: far jumps walk the server cursor forwards while a position index of the
// rows' versions grows, and windows it holds are read by row version; the rows stay those
// of the cursor's snapshot, and positions, codes, positioned changes and close stay as
// with the server walk.
#include "tests/client/test_cursor_fixture.h"

#include <cstdint>
#include <string>

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

constexpr int kRows = 120000; // more than a long jump

class CursorCopy : public CursorFixture {
protected:
    void SetUp() override
    {
        CursorFixture::SetUp();
        makeRows();
    }
    void makeRows()
    {
        exec("create temp table jump_rows(id int primary key, v int not null)");
        exec("insert into jump_rows select g, g * 3 from generate_series(1, " + std::to_string(kRows) + ") g");
    }
    // Position indexes in this session's own temporary schema.
    int copies()
    {
        return scalar("select count(*)::int from pg_class where relname like 'qdb\\_rows\\_%' "
                      "and relkind = 'r' and relnamespace = pg_my_temp_schema()");
    }
    // Rows the one position index of the session holds (-1 without one).
    int indexedRows()
    {
        return scalar(
            "select coalesce(max((xpath('/row/n/text()', query_to_xml('select sum(cardinality(qdb_tids)) "
            "as n from pg_temp.' || quote_ident(relname), false, true, '')))[1]::text::int), -1) from pg_class "
            "where relname like 'qdb\\_rows\\_%' and relkind = 'r' and relnamespace = pg_my_temp_schema()");
    }
    // Far jumps, back and forth, until the index holds every row: reads that jump, and
    // positionings without values with the read after them.
    void indexAll()
    {
        for (int jump = 0; jump < 2 * kRows / 32768 + 4 && indexedRows() < kRows; ++jump) {
            const int row = jump % 2 ? 1000 + jump : kRows - 1000 - jump;
            if (jump % 4 < 2) {
                expectRows(1, row, row, 1);
                continue;
            }
            move("j", 1, row);
            ASSERT_EQ(ca.sqlcode, 0) << message();
            expectRows(2, 0, row, 1);
        }
        ASSERT_EQ(indexedRows(), kRows);
    }
    // Reads `rows` rows from `offset` (type `type`) and checks id and v of each.
    void expectRows(uint16_t type, int32_t offset, int first, int rows)
    {
        IntBlock block(lib, 2 * rows);
        fetch("j", type, offset, block.get(), static_cast<uint16_t>(rows));
        ASSERT_EQ(ca.sqlcode, 0) << message();
        ASSERT_EQ(ca.sqlerrd[2], rows);
        for (int i = 0; i < rows; ++i) {
            EXPECT_EQ(block.values[static_cast<std::size_t>(2 * i)], first + i);
            EXPECT_EQ(block.values[static_cast<std::size_t>(2 * i + 1)], (first + i) * 3);
        }
    }
    // A positioned update of column v of the row `cursor` stands on.
    void updateV(const char *cursor, int32_t value)
    {
        auto in = makeSqlda(2);
        in->sqld = 2;
        in->sqlvar[1] = SQLVAR{DT_INT, 4, &value, in->sqlvar[1].sqlind, {}};
        *in->sqlvar[1].sqlind = 0;
        in->sqlvar[1].sqlname.length = 1;
        in->sqlvar[1].sqlname.data[0] = 'v';
        lib.dbpp_update(&ca, cursor, in.get());
    }
    void openJumps(uint32_t options = 2)
    {
        open("j", "select id, v from jump_rows order by id", options);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        lib.dbpp_commit(&ca, 0u); // held past the commit, as the components keep it
    }
};

} // namespace

TEST_P(CursorCopy, LongJumpsForwardsAndBackwardsReadTheCursorsRows)
{
    openJumps();
    expectRows(1, 5, 5, 3);
    // Rows changed by others after the open: the cursor keeps its snapshot.
    exec("delete from jump_rows where id between 99990 and 100010");
    exec("update jump_rows set v = 0 where id = 7");
    expectRows(1, 100000, 100000, 3);
    EXPECT_EQ(copies(), 1);
    expectRows(1, 7, 7, 2);          // far backwards
    expectRows(2, 90000, 90008, 4);  // relative, far forwards
    expectRows(1, -2, kRows - 1, 2); // the end, now known
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(copies(), 1) << "the index survives commits";

    // Reading forwards from a jump: windows ahead come from the index, up to the end.
    move("j", 1, kRows - 5000);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    for (int row = kRows - 4999; row <= kRows; row += 25)
        expectRows(2, 1, row, 25);
    IntBlock one(lib, 2);
    fetch("j", 2, 1, one.get(), 1);
    EXPECT_EQ(ca.sqlcode, 100);
    EXPECT_EQ(ca.sqlerrd[2], 0);
    expectRows(2, -1, kRows, 1);
    move("j", 1, kRows + 1);
    EXPECT_EQ(ca.sqlcode, 100);
    move("j", 1, 60000);
    EXPECT_EQ(ca.sqlcode, 0);
    EXPECT_EQ(ca.sqlerrd[2], 1);
    expectRows(2, 0, 60000, 1);
    lib.dbpp_close(&ca, "j");
    EXPECT_EQ(ca.sqlcode, 0) << message();
}

TEST_P(CursorCopy, PositionedChangesAfterLongJumpsHitTheirRows)
{
    openJumps(4096 + 1024); // writable and insensitive: a keyset would need no index
    expectRows(1, 1, 1, 1);
    expectRows(1, 87654, 87654, 1);
    updateV("j", -1);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(scalar("select count(*)::int from jump_rows where v = -1"), 1);
    EXPECT_EQ(scalar("select id from jump_rows where v = -1"), 87654);
    expectRows(2, 0, 87654, 1); // insensitive: the cursor shows the row as read

    move("j", 1, 12);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_delete(&ca, "j", nullptr, nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(scalar("select count(*)::int from jump_rows"), kRows - 1);
    EXPECT_EQ(scalar("select count(*)::int from jump_rows where id = 12"), 0);
    lib.dbpp_close(&ca, "j");
}

TEST_P(CursorCopy, CloseDropsTheIndexAlsoWhenItsTransactionRollsBack)
{
    openJumps();
    expectRows(1, 100000, 100000, 1);
    lib.dbpp_commit(&ca, 0u);
    ASSERT_EQ(copies(), 1);
    lib.dbpp_close(&ca, "j");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(copies(), 0);
    lib.dbpp_rollback(&ca, 0u);
    EXPECT_EQ(copies(), 0) << "the rollback of the drop is dropped again";
    EXPECT_EQ(scalar("select count(*)::int from pg_class where relname like 'qdb\\_shape\\_%' "
                     "and relnamespace = pg_my_temp_schema()"),
              0);

    openJumps();
    expectRows(1, 100000, 100000, 1);
    lib.dbpp_commit(&ca, 0u);
    lib.dbpp_close(&ca, "j");
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(copies(), 0);
}

TEST_P(CursorCopy, ARollbackToASavepointDoesNotBringTheIndexBack)
{
    openJumps();
    expectRows(1, 100000, 100000, 1);
    lib.dbpp_commit(&ca, 0u);
    ASSERT_EQ(copies(), 1);
    lib.dbpp_execute_imm(&ca, "savepoint before_close", 0u);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_close(&ca, "j");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(copies(), 0);
    lib.dbpp_execute_imm(&ca, "rollback to savepoint before_close", 0u);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(copies(), 0) << "the drop the savepoint undid is made again";
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(copies(), 0);
}

TEST_P(CursorCopy, ARollbackOfTheIndexFallsBackToTheWalk)
{
    openJumps();
    expectRows(1, 100000, 100000, 2);
    ASSERT_EQ(copies(), 1);
    lib.dbpp_rollback(&ca, 0u); // the copy was built in this transaction
    EXPECT_EQ(copies(), 0);
    expectRows(1, 3, 3, 2);
    expectRows(1, 110000, 110000, 2);
    expectRows(2, 1, 110002, 3);
    lib.dbpp_close(&ca, "j");
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(copies(), 0);
}

TEST_P(CursorCopy, ACursorWithoutRowVersionsWalks)
{
    // An expression column has no row version: the cursor walks without an index.
    open("j", "select id, v, row(id, v) from jump_rows order by id");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_commit(&ca, 0u);
    auto out = makeSqlda(3);
    out->sqld = 3;
    int32_t id = 0, v = 0;
    char record[40] = {};
    out->sqlvar[0] = SQLVAR{DT_INT, 4, &id, out->sqlvar[0].sqlind, {}};
    out->sqlvar[1] = SQLVAR{DT_INT, 4, &v, out->sqlvar[1].sqlind, {}};
    out->sqlvar[2] = SQLVAR{DT_STRING, sizeof record, record, out->sqlvar[2].sqlind, {}};
    for (int32_t row : {100000, 4, 100001, 119999}) {
        fetch("j", 1, row, out.get(), 1);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(id, row);
        EXPECT_EQ(v, row * 3);
        EXPECT_EQ(std::string(record), "(" + std::to_string(row) + "," + std::to_string(row * 3) + ")");
    }
    EXPECT_EQ(copies(), 0);
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(ca.sqlcode, 0) << "the transaction stayed usable: " << message();
    lib.dbpp_close(&ca, "j");
    EXPECT_EQ(ca.sqlcode, 0) << message();
}

// The index takes the cursor's column types from the query, never from type names pasted
// into SQL: a type whose name ends a dollar quote and adds a statement is indexed like any.
TEST_P(CursorCopy, TypeNamesCannotChangeWhatTheIndexRuns)
{
    const std::string victim = "victim_" + std::to_string(GetParam());
    const std::string hostile = "\"e$qdb$; drop table " + victim + "; --\"";
    exec("create temp table " + victim + " (a int)");
    exec("create type pg_temp." + hostile + " as enum ('even', 'odd')");
    exec("create temp table kinds (id int primary key, kind pg_temp." + hostile + ", v int)");
    exec("insert into kinds select id, (case when v % 2 = 0 then 'even' else 'odd' end)::pg_temp." + hostile +
         ", v from jump_rows");
    open("j", "select id, kind, v from kinds order by id");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_commit(&ca, 0u);
    auto out = makeSqlda(3);
    out->sqld = 3;
    int32_t id = 0, v = 0;
    char kind[8] = {};
    out->sqlvar[0] = SQLVAR{DT_INT, 4, &id, out->sqlvar[0].sqlind, {}};
    out->sqlvar[1] = SQLVAR{DT_STRING, sizeof kind, kind, out->sqlvar[1].sqlind, {}};
    out->sqlvar[2] = SQLVAR{DT_INT, 4, &v, out->sqlvar[2].sqlind, {}};
    for (int32_t row : {100000, 4, 100001, 20000, 100002}) {
        fetch("j", 1, row, out.get(), 1);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(id, row);
        EXPECT_EQ(std::string(kind), row % 2 == 0 ? "even" : "odd");
    }
    EXPECT_EQ(copies(), 1) << "the index was made";
    EXPECT_GT(indexedRows(), 0);
    EXPECT_EQ(scalar("select count(*)::int from pg_class where relname = '" + victim + "'"), 1);
    lib.dbpp_close(&ca, "j");
    EXPECT_EQ(ca.sqlcode, 0) << message();
    exec("drop table kinds");
}

// Once the index holds every row, rows changed since the snapshot (by others, by the
// cursor's own positioned change, moved by a rewrite of the table) are read by the walk:
// the cursor keeps showing its own rows.
TEST_P(CursorCopy, RowsChangedAfterTheIndexIsBuiltKeepTheCursorsValues)
{
    openJumps(4096 + 1024); // writable and insensitive
    indexAll();
    expectRows(1, 90000, 90000, 1);
    updateV("j", -1);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_commit(&ca, 0u);
    exec("update jump_rows set v = 0 where id between 100 and 200");
    exec("delete from jump_rows where id between 60000 and 60010");
    lib.dbpp_commit(&ca, 0u);
    for (int first : {150, 199, 60005, 89999, 5})
        expectRows(1, first, first, 4);
    // A rewrite in key order puts other rows, inserted by the same transaction, at the
    // places of the versions the index holds.
    exec("cluster jump_rows using jump_rows_pkey");
    lib.dbpp_commit(&ca, 0u);
    for (int first : {60011, 100000, 3, kRows - 3, 89999})
        expectRows(1, first, first, 4);
    move("j", 1, 50);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    for (int row = 51; row <= 300; row += 25)
        expectRows(2, 1, row, 25);
    EXPECT_EQ(scalar("select count(*)::int from jump_rows"), kRows - 11);
    lib.dbpp_close(&ca, "j");
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(copies(), 0);
}

// A table whose columns or whose existence changed after the index was built: reads by
// the index fail, the cursor leaves it and walks, and shows its rows as before.
TEST_P(CursorCopy, ATableChangedUnderTheIndexLeavesItForTheWalk)
{
    const struct {
        const char *change;
        int indexesAfter;
    } cases[] = {
        {"alter table jump_rows rename column v to w", 1}, // kept until close, not read
        {"drop table jump_rows", 0},                       // gone with the table
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        openJumps();
        indexAll();
        exec(c.change);
        lib.dbpp_commit(&ca, 0u);
        for (int first : {100000, 17, 64000, kRows - 1})
            expectRows(1, first, first, 2);
        EXPECT_EQ(copies(), c.indexesAfter);
        lib.dbpp_close(&ca, "j");
        EXPECT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(copies(), 0);
        lib.dbpp_commit(&ca, 0u);
        exec("drop table if exists jump_rows");
        makeRows();
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, CursorCopy, ::testing::Values(7, 6), qdbtest::GenerationName());
