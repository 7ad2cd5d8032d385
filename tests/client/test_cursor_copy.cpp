// Long jumps: the cursor's rows are copied once into a numbered temporary table, and
// windows are read from it; positions, codes, positioned changes and close stay as with
// the server walk.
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
        exec("create temp table jump_rows(id int primary key, v int not null)");
        exec("insert into jump_rows select g, g * 3 from generate_series(1, " + std::to_string(kRows) + ") g");
    }
    // Copies in this session's own temporary schema.
    int copies()
    {
        return scalar("select count(*)::int from pg_class where relname like 'qdb\\_rows\\_%' "
                      "and relkind = 'r' and relnamespace = pg_my_temp_schema()");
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
    EXPECT_EQ(copies(), 1) << "the copy survives commits";

    // Reading forwards from a jump: windows ahead come from the copy, up to the end.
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
    openJumps(4096 + 1024); // writable and insensitive: a keyset would need no copy
    expectRows(1, 1, 1, 1);
    expectRows(1, 87654, 87654, 1);
    auto in = makeSqlda(2);
    in->sqld = 2;
    int32_t v = -1;
    in->sqlvar[1] = SQLVAR{DT_INT, 4, &v, in->sqlvar[1].sqlind, {}};
    *in->sqlvar[1].sqlind = 0;
    in->sqlvar[1].sqlname.length = 1;
    in->sqlvar[1].sqlname.data[0] = 'v';
    lib.dbpp_update(&ca, "j", in.get());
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

TEST_P(CursorCopy, CloseDropsTheCopyAlsoWhenItsTransactionRollsBack)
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

    openJumps();
    expectRows(1, 100000, 100000, 1);
    lib.dbpp_commit(&ca, 0u);
    lib.dbpp_close(&ca, "j");
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(copies(), 0);
}

TEST_P(CursorCopy, ARollbackOfTheCopyFallsBackToTheWalk)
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

TEST_P(CursorCopy, ACopyThatCannotBeBuiltLeavesTheWalk)
{
    // An anonymous record is no table column type: the copy fails, the cursor walks.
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

// The copy takes its column types from the query, never from type names pasted into
// SQL: a type whose name ends a dollar quote and adds a statement is copied like any.
TEST_P(CursorCopy, TypeNamesCannotChangeWhatTheCopyRuns)
{
    const std::string hostile = "\"e$qdb$; drop table victim_" + std::to_string(GetParam()) + "; --\"";
    exec("create temp table victim_" + std::to_string(GetParam()) + " (a int)");
    exec("create type pg_temp." + hostile + " as enum ('even', 'odd')");
    open("j", "select id, (case when v % 2 = 0 then 'even' else 'odd' end)::pg_temp." + hostile +
                  " as kind, v from jump_rows order by id");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_commit(&ca, 0u);
    auto out = makeSqlda(3);
    out->sqld = 3;
    int32_t id = 0, v = 0;
    char kind[8] = {};
    out->sqlvar[0] = SQLVAR{DT_INT, 4, &id, out->sqlvar[0].sqlind, {}};
    out->sqlvar[1] = SQLVAR{DT_STRING, sizeof kind, kind, out->sqlvar[1].sqlind, {}};
    out->sqlvar[2] = SQLVAR{DT_INT, 4, &v, out->sqlvar[2].sqlind, {}};
    for (int32_t row : {100000, 4, 100001}) {
        fetch("j", 1, row, out.get(), 1);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(id, row);
        EXPECT_EQ(std::string(kind), row % 2 == 0 ? "even" : "odd");
    }
    EXPECT_EQ(copies(), 1) << "the copy was built";
    EXPECT_EQ(scalar("select count(*)::int from pg_class where relname = 'victim_" + std::to_string(GetParam()) + "'"),
              1);
    lib.dbpp_close(&ca, "j");
    EXPECT_EQ(ca.sqlcode, 0) << message();
}

INSTANTIATE_TEST_SUITE_P(Generations, CursorCopy, ::testing::Values(7, 6), qdbtest::GenerationName());
