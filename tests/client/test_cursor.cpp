// Cursors through the C interface against the fixture's server: block fetches and their
// positions at both ends, positioning without values, row counts at open, commits,
// several cursors, dropped statements, NULLs and truncation, describe and explain.
#include "tests/client/test_cursor_fixture.h"

#include <algorithm>
#include <array>

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

// Adds nothing to the fixture; it gives these tests their own suite name, which TEST_P and the
// instantiation at the end must share.
class Cursor : public CursorFixture {};

// One step of a script over the rows 1..30 (the value of row n is n).
struct Step {
    // 1 is absolute, where a negative offset counts from the last row; 2 is relative to the row
    // the cursor stands on.
    uint16_t type;
    // Gives the first row of the block, not the last: relative -25 from row 30 starts at row 5 and
    // delivers 5 to 29.
    int32_t offset;
    uint16_t count;
    int code;
    int delivered; // sqlerrd[2]
    // Not looked at when nothing is delivered.
    int firstValue;
    int standsOn; // value read by a relative 0 afterwards; 0: before the first, 31: after the last
    const char *what;
};

// The order matters, as each step starts where the one before left the cursor. The first block
// ends on 25, so relative 1 starts at 26, delivers five rows and stands on 30; the next relative 1
// finds nothing and stands at 31. From there relative -25 starts at 6. Adding or moving a step
// changes what the following relative steps should find.
const Step kScript[] = {
    {1, 1, 25, 0, 25, 1, 25, "first block"},
    {2, 1, 25, 0, 5, 26, 30, "short block: stands on the last row delivered"},
    {2, 1, 25, 100, 0, 0, 31, "past the end: after the last row"},
    {2, -25, 25, 0, 25, 6, 30, "back from after the last row"},
    {1, -25, 25, 0, 25, 6, 30, "the block that ends with the last row"},
    {2, -25, 25, 0, 25, 5, 29, "previous block from row 30"},
    {1, 5, 1, 0, 1, 5, 5, "absolute row"},
    {2, -10, 25, 100, 0, 0, 0, "before the first row"},
    {2, 1, 3, 0, 3, 1, 3, "from before the first row"},
    {1, -1, 1, 0, 1, 30, 30, "absolute -1 is the last row"},
    {1, -30, 1, 0, 1, 1, 1, "absolute -30 is the first row"},
    {1, -31, 1, 100, 0, 0, 0, "absolute beyond the first row"},
    {1, 31, 1, 100, 0, 0, 31, "absolute beyond the last row"},
    {2, -1, 1, 0, 1, 30, 30, "back one from after the last"},
    {1, 0, 1, 100, 0, 0, 0, "absolute 0 is before the first row"},
};

} // namespace

TEST_P(Cursor, BlockFetchesAndPositionsAtBothEnds)
{
    // The script must give the same answers whether or not the open counts the rows.
    for (const char *counts : {"OFF", "ON"}) {
        setOption("row_counts", counts);
        open("c1", "select g from generate_series(1, 30) g order by g");
        ASSERT_EQ(ca.sqlcode, 0) << message();
        IntBlock block(lib, 25);
        for (const Step &s : kScript) {
            SCOPED_TRACE(std::string(s.what) + ", row_counts " + counts);
            // -7 is a value no step expects, so an indicator of 0 shows that the fetch wrote it.
            std::fill(block.ind.begin(), block.ind.end(), int16_t{-7});
            fetch("c1", s.type, s.offset, block.get(), s.count);
            ASSERT_EQ(ca.sqlcode, s.code) << message();
            EXPECT_EQ(ca.sqlerrd[2], s.delivered);
            for (int i = 0; i < s.delivered; ++i) {
                EXPECT_EQ(block.values[static_cast<std::size_t>(i)], s.firstValue + i);
                EXPECT_EQ(block.ind[static_cast<std::size_t>(i)], 0);
            }
            // At 0 and 31 there is no current row, so relative 0 answers 100 and must not move the
            // cursor.
            if (s.standsOn == 0 || s.standsOn == 31) {
                IntBlock one(lib, 1);
                lib.dbpp_fetch(&ca, "c1", uint16_t{2}, 0, one.get(), int16_t{0}, uint16_t{0});
                EXPECT_EQ(ca.sqlcode, 100);
                // from there one step forward or back reaches the row at that end
                fetch("c1", 2, s.standsOn == 0 ? 1 : -1, one.get(), 1);
                EXPECT_EQ(one.values[0], s.standsOn == 0 ? 1 : 30);
                // Steps back off the end again. This restores the position the next step of the
                // script starts from.
                fetch("c1", 2, s.standsOn == 0 ? -1 : 1, one.get(), 1);
                EXPECT_EQ(ca.sqlcode, 100);
            } else {
                // Reads by relative 0, so it leaves the cursor on the same row for the next step.
                EXPECT_EQ(current("c1"), s.standsOn);
            }
        }
        lib.dbpp_close(&ca, "c1");
        EXPECT_EQ(ca.sqlcode, 0);
    }
}

TEST_P(Cursor, ShortResultsAndEmptyResults)
{
    open("c1", "select g from generate_series(1, 3) g order by g");
    IntBlock block(lib, 25);
    // Counted from the end, the block covers rows -21 to 3, and the part that exists is delivered.
    // A relative fetch behaves differently: in the script, relative -10 from row 5 gives 100
    // although its block would reach into the result.
    fetch("c1", 1, -25, block.get(), 25);
    ASSERT_EQ(ca.sqlcode, 0) << "the last block of a short result is all of it";
    EXPECT_EQ(ca.sqlerrd[2], 3);
    EXPECT_EQ(block.values[0], 1);
    lib.dbpp_close(&ca, "c1");

    // The series from 1 to 0 has no rows. The open still succeeds, and the 100 comes only with a
    // fetch, from either end.
    open("c2", "select g from generate_series(1, 0) g");
    ASSERT_EQ(ca.sqlcode, 0);
    for (int32_t offset : {1, -1}) {
        fetch("c2", 1, offset, block.get(), 25);
        EXPECT_EQ(ca.sqlcode, 100);
        EXPECT_EQ(ca.sqlerrd[2], 0);
    }
    fetch("c2", 2, 1, block.get(), 25);
    EXPECT_EQ(ca.sqlcode, 100);
}

TEST_P(Cursor, PositioningWithoutValues)
{
    for (const char *counts : {"OFF", "ON"}) {
        SCOPED_TRACE(counts);
        setOption("row_counts", counts);
        open("p", "select g from generate_series(1, 1000) g order by g");
        // Moves without handing over values; the fetches in between prove where the cursor really
        // stands.
        move("p", 1, 500);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(current("p"), 500);
        IntBlock next(lib, 1);
        fetch("p", 2, 1, next.get(), 1);
        EXPECT_EQ(next.values[0], 501);
        // From row 501 this aims at 1101, beyond the 1000 rows. The cursor then stands after the
        // last row, not on it, so one step back reads 1000.
        move("p", 2, 600);
        EXPECT_EQ(ca.sqlcode, 100) << "beyond the end";
        fetch("p", 2, -1, next.get(), 1);
        EXPECT_EQ(next.values[0], 1000) << "a move past the end stands after the last row";
        // From row 1000 this aims far before the first row, and one step forward must read row 1.
        move("p", 2, -2000);
        EXPECT_EQ(ca.sqlcode, 100) << "before the start";
        fetch("p", 2, 1, next.get(), 1);
        EXPECT_EQ(next.values[0], 1);
        move("p", 1, -1);
        EXPECT_EQ(current("p"), 1000);
        lib.dbpp_close(&ca, "p");
    }
}

TEST_P(Cursor, RowCountAtOpen)
{
    exec("create temp table counted as select g from generate_series(1, 500) g");
    // Gives the planner statistics about the table, which the estimate at the end of this test
    // relies on.
    exec("analyze counted");
    setOption("row_counts", "ON");
    open("rc", "select g from counted where g > ?", 2, nullptr);
    // without a value the marker is NULL: no rows, exactly
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], 0);
    lib.dbpp_close(&ca, "rc");
    open("rc2", "select g from counted");
    // With row_counts ON the count is exact and positive.
    EXPECT_EQ(ca.sqlerrd[2], 500);
    lib.dbpp_close(&ca, "rc2");
    setOption("row_counts", "OFF");
    open("rc3", "select g from counted");
    EXPECT_LT(ca.sqlerrd[2], 0) << "an estimate is negative";
    // The size of an estimate is the planner's affair, so only a loose lower bound is checked, not
    // 500.
    EXPECT_GT(-ca.sqlerrd[2], 100);
    lib.dbpp_close(&ca, "rc3");
}

// With exact counts the open walks the result: a row that fails there fails the open,
// leaves no server cursor behind and undoes nothing else of the open transaction.
TEST_P(Cursor, OpenThatFailsWhileCountingLeavesNothingBehind)
{
    exec("create temp table before_open(a int)");
    setOption("row_counts", "ON");
    // The round without a transaction must come first: it expects an empty table, and the second
    // round commits a row into it.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "inside a transaction" : "outside a transaction");
        if (inTransaction) {
            lib.dbpp_execute_imm(&ca, "insert into before_open values (1)", 0u);
            ASSERT_EQ(ca.sqlcode, 0) << message();
        }
        // Row 3 divides by zero. Counting makes the open read all five rows, so -628 comes from
        // the open and not from a later fetch.
        a_sql_statement_number n = open("fails", "select 1 / (g - 3) from generate_series(1, 5) g");
        EXPECT_EQ(ca.sqlcode, -628) << message();
        // pg_cursors lists the cursors open in this session, so a cursor left over from the failed
        // open would be counted.
        EXPECT_EQ(scalar("select count(*)::int from pg_catalog.pg_cursors where name <> ''"), 0);
        // In PostgreSQL an error normally aborts the whole transaction. The row inserted before
        // the open must still be visible, so the failure may undo only the open's own work.
        EXPECT_EQ(scalar("select count(*)::int from before_open"), inTransaction ? 1 : 0);
        IntBlock block(lib, 1);
        fetch("fails", 1, 1, block.get(), 1);
        // -180 is a known cursor that is not open; a name that was never declared gives -170.
        EXPECT_EQ(ca.sqlcode, -180) << "the cursor did not open";
        // Removes the statement and its cursor, so the next round can use the name again.
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        lib.dbpp_commit(&ca, 0u);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    // The insert of the second round also survived the commit that followed the failed open.
    EXPECT_EQ(scalar("select count(*)::int from before_open"), 1);
}

TEST_P(Cursor, SurviveCommitsAndRunSideBySide)
{
    open("a", "select g from generate_series(1, 3000) g order by g");
    // The negative values show which cursor a block came from, as both read into the same block.
    open("b", "select -g from generate_series(1, 3000) g order by g");
    IntBlock block(lib, 25);
    fetch("a", 1, 1, block.get(), 25);
    fetch("b", 1, 1, block.get(), 25);
    EXPECT_EQ(block.values[0], -1);
    // A plain PostgreSQL cursor ends with its transaction, so both cursors have to be kept across
    // this commit to pass the fetches below.
    lib.dbpp_commit(&ca, 0u);
    ASSERT_EQ(ca.sqlcode, 0);
    for (int round = 0; round < 100; ++round) {
        fetch("a", 2, 1, block.get(), 25);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        // The first fetch took rows 1 to 25, so round 0 starts at 26 and round 99 at 2501. That
        // last block ends at 2525, well inside the 3000 rows, so no round meets the end.
        EXPECT_EQ(block.values[0], 26 + 25 * round);
        // Commits in the middle of the reading, from round 0 on, so the position must hold over
        // several commits and not just one.
        if (round % 10 == 0) {
            lib.dbpp_commit(&ca, 0u);
            ASSERT_EQ(ca.sqlcode, 0);
        }
    }
    // "b" has stood on its row 25 through a hundred fetches on "a" and eleven commits.
    fetch("b", 2, 1, block.get(), 25);
    EXPECT_EQ(block.values[0], -26) << "the other cursor kept its place";
    lib.dbpp_close(&ca, "a");
    lib.dbpp_close(&ca, "b");
}

TEST_P(Cursor, MisuseAnswersClearCodes)
{
    IntBlock block(lib, 1);
    fetch("nosuch", 1, 1, block.get(), 1);
    EXPECT_EQ(ca.sqlcode, -170);
    a_sql_statement_number n = open("m", "select 1");
    ASSERT_EQ(ca.sqlcode, 0);
    // A second open of a cursor that is already open is refused with -172, and the close after it
    // shows that the first open still stands.
    lib.dbpp_open(&ca, "m", nullptr, "QDB", &n, nullptr, int16_t{0}, int16_t{0}, 2u);
    EXPECT_EQ(ca.sqlcode, -172);
    lib.dbpp_close(&ca, "m");
    EXPECT_EQ(ca.sqlcode, 0);
    // Closing keeps the name: the answer is -180, not the -170 of an unknown cursor. A second
    // close gives the same code.
    fetch("m", 1, 1, block.get(), 1);
    EXPECT_EQ(ca.sqlcode, -180);
    lib.dbpp_close(&ca, "m");
    EXPECT_EQ(ca.sqlcode, -180);
    // The statement prepares without trouble; that it has no result set is reported by the open.
    a_sql_statement_number ins = prepare("create temp table nores(a int)");
    lib.dbpp_declare(&ca, "nr", nullptr, "QDB", &ins, 2u);
    lib.dbpp_open(&ca, "nr", nullptr, "QDB", &ins, nullptr, int16_t{0}, int16_t{0}, 2u);
    EXPECT_EQ(ca.sqlcode, -130) << "a statement without a result set";
    // The closed cursor is reported for fetch type 3 as well.
    fetch("m", 3, 1, block.get(), 1);
    EXPECT_EQ(ca.sqlcode, -180);
}

// Every row the server produced before a failing row arrives, in order, then the error;
// also when the failure lies in a window the library read ahead.
TEST_P(Cursor, RowsBeforeAnErrorAllArrive)
{
    struct Case {
        int failingRow;
        int total;
        uint16_t block;
        int16_t window; // the caller's prefetch window (0: the library's own)
    } cases[] = {
        {300, 400, 1, 0}, {30000, 60000, 25, 0}, {30000, 60000, 100, 0},
        {1, 10, 1, 0},    {65, 100, 1, 0},       {500, 1000, 7, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("failing row " + std::to_string(c.failingRow) + ", blocks of " + std::to_string(c.block));
        // The added term is 0 for the other rows, so row g has the value g, and it divides by zero
        // at the failing row.
        const std::string sql = "select g + 0 * (1 / (g - " + std::to_string(c.failingRow) +
                                ")) from generate_series(1, " + std::to_string(c.total) + ") g";
        a_sql_statement_number n = open("err", sql, 2, nullptr, c.window);
        // The open must succeed even when row 1 fails. With row_counts ON it would walk the result
        // and give -628 right here.
        ASSERT_EQ(ca.sqlcode, 0) << message();
        IntBlock block(lib, c.block);
        // The next value due, so after the loop it is one more than the number of rows delivered
        // and must equal the failing row. For failing row 1 the loop body does not run and it
        // stays 1.
        int expected = 1;
        bool inOrder = true;
        fetch("err", 1, 1, block.get(), c.block);
        // The rows before the error need a fetch of their own with code 0. With failing row 500
        // and blocks of 7, 71 full blocks bring 497 rows, a short one brings rows 498 and 499, and
        // only the next fetch may fail.
        while (ca.sqlcode == 0) {
            for (int i = 0; i < ca.sqlerrd[2]; ++i)
                inOrder = inOrder && block.values[static_cast<std::size_t>(i)] == expected++;
            fetch("err", 2, 1, block.get(), c.block);
        }
        // The loop ends on any code but 0, so this tells the error from a plain end of the result,
        // 100.
        EXPECT_EQ(ca.sqlcode, -628) << message();
        EXPECT_EQ(expected, c.failingRow) << "the last row delivered is the one before the failing row";
        EXPECT_TRUE(inOrder);
        lib.dbpp_close(&ca, "err");
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        // Ends the failed transaction before the next case opens its cursor.
        lib.dbpp_rollback(&ca, 0u);
    }
}

// Queries that no held cursor can run open all the same: the statement runs once and its
// result is read whole, with the usual positions and codes.
TEST_P(Cursor, QueriesNoHeldCursorCanRunStillOpen)
{
    exec("create temp table unheld(id int primary key, a int)");
    exec("create temp table unheld_log(id int, a int)");
    struct Case {
        // PostgreSQL does not allow FOR UPDATE together with WITH HOLD, and its DECLARE CURSOR
        // takes neither a data-changing WITH nor an INSERT.
        const char *sql;
        int firstA;         // a of row 1 as read
        // A second run would show: the update would leave 12 instead of 11, and the insert would
        // log six rows instead of three.
        const char *effect; // counts 1 when the statement ran exactly once
    } cases[] = {
        {"select id, a from unheld order by id for update", 10, "select count(*)::int from unheld where a = 10"},
        {"with moved as (update unheld set a = a + 1 returning id, a) select id, a from moved order by id", 11,
         "select count(*)::int from unheld where id = 1 and a = 11"},
        {"insert into unheld_log select id, a from unheld order by id returning id, a", 10,
         "select (count(*) = 3)::int from unheld_log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        // Each case starts from the same three rows, since the update case changes them and
        // commits.
        exec("delete from unheld");
        exec("delete from unheld_log");
        exec("insert into unheld values (1, 10), (2, 20), (3, 30)");
        a_sql_statement_number n = open("uh", c.sql);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        // The whole result has been read at the open, so the count is exact without row_counts
        // being turned on here.
        EXPECT_EQ(ca.sqlerrd[2], 3) << "the count is known";
        // Two columns for each of three rows, stored row by row: the id of row i is at 2 * i and
        // its a at 2 * i + 1.
        IntBlock block(lib, 2 * 3);
        fetch("uh", 1, 1, block.get(), 3);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(ca.sqlerrd[2], 3);
        std::vector<int> ids;
        for (std::size_t i = 0; i < 3; ++i) {
            ids.push_back(block.values[2 * i]);
            if (block.values[2 * i] == 1) {
                EXPECT_EQ(block.values[2 * i + 1], c.firstA) << "row 1 as the statement returned it";
            }
        }
        // RETURNING promises no order, so the ids are compared sorted, and row 1 is found by its
        // id.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
        fetch("uh", 2, 1, block.get(), 1);
        EXPECT_EQ(ca.sqlcode, 100) << "after the last row";
        fetch("uh", 1, -1, block.get(), 1);
        EXPECT_EQ(ca.sqlcode, 0) << "and back";
        lib.dbpp_close(&ca, "uh");
        lib.dbpp_commit(&ca, 0u);
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        // Runs after the commit, so the statement's effect must have lasted and not only shown up
        // in the rows read.
        a_sql_statement_number check = prepare(c.effect);
        IntBlock once(lib, 1);
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &check, nullptr, once.get());
        EXPECT_EQ(once.values[0], 1) << c.effect;
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &check);
    }
}

TEST_P(Cursor, DroppedStatementClosesItsCursors)
{
    a_sql_statement_number n = open("d", "select g from generate_series(1, 10) g");
    ASSERT_EQ(ca.sqlcode, 0);
    // The cursor is still open here. Dropping its statement removes even the name, so the fetch
    // gives -170 where a closed cursor would give -180.
    lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
    ASSERT_EQ(ca.sqlcode, 0);
    IntBlock block(lib, 1);
    fetch("d", 1, 1, block.get(), 1);
    EXPECT_EQ(ca.sqlcode, -170);
    a_sql_statement_number left = prepare("select count(*)::int from pg_cursors where name like 'qdb%'");
    lib.dbpp_execute_into(&ca, nullptr, "QDB", &left, nullptr, block.get());
    EXPECT_EQ(block.values[0], 0) << "the server cursor went too";
}

TEST_P(Cursor, NullsTruncationAndTypes)
{
    // Row g has a text of g letters, NULL where g is even, so one block holds a NULL, texts that
    // fit and one that is too long.
    open("n", "select g, case when g % 2 = 0 then null else repeat('x', g) end, g * 1.5::float8 "
              "from generate_series(1, 5) g order by g");
    ASSERT_EQ(ca.sqlcode, 0);
    constexpr int rows = 5;
    std::vector<int32_t> ints(rows);
    // Four bytes each: three letters and the terminator. Row 3 just fits, row 5 is cut.
    std::vector<std::array<char, 4>> texts(rows);
    std::vector<double> doubles(rows);
    // Starts at 7, which none of the checks expects, so a 0, -1 or length must come from the
    // fetch.
    std::vector<int16_t> ind(rows * 3, 7);
    // One descriptor for the whole block: column c of row r is variable r * 3 + c. It is allocated
    // without indicators because the variables are pointed at `ind`, and none of the vectors may
    // be resized once their addresses are stored.
    cursortest::Sqlda out(lib.alloc_sqlda_noind(rows * 3), cursortest::SqldaDeleter{&lib});
    out->sqld = rows * 3;
    for (int r = 0; r < rows; ++r) {
        SQLVAR *v = &out->sqlvar[r * 3];
        v[0] = SQLVAR{DT_INT, 4, &ints[r], &ind[r * 3], {}};
        v[1] = SQLVAR{DT_STRING, 4, texts[r].data(), &ind[r * 3 + 1], {}};
        v[2] = SQLVAR{DT_DOUBLE, 8, &doubles[r], &ind[r * 3 + 2], {}};
    }
    fetch("n", 1, 1, out.get(), rows);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], rows);
    EXPECT_EQ(ca.sqlwarn[1], 'W') << "row 5's text was cut";
    for (int r = 0; r < rows; ++r) {
        const int g = r + 1;
        EXPECT_EQ(ints[r], g);
        EXPECT_DOUBLE_EQ(doubles[r], g * 1.5);
        if (g % 2 == 0) {
            EXPECT_EQ(ind[r * 3 + 1], -1) << "row " << g;
        } else if (g <= 3) {
            EXPECT_EQ(ind[r * 3 + 1], 0);
            EXPECT_EQ(std::string(texts[r].data()), std::string(g, 'x'));
        } else {
            // Only row 5 gets here: the buffer holds "xxx" and the indicator 5.
            EXPECT_EQ(ind[r * 3 + 1], g) << "truncated: the full length";
            EXPECT_EQ(std::string(texts[r].data()), "xxx");
        }
    }
}

TEST_P(Cursor, DescribeAndExplain)
{
    open("de", "select 1::int as one, 'a'::varchar(10) as letter");
    ASSERT_EQ(ca.sqlcode, 0);
    auto d = makeSqlda(2);
    lib.dbpp_describe_cursor(&ca, "de", d.get(), 1u);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    ASSERT_EQ(d->sqld, 2);
    // The mask takes off the bits that sqltype carries besides the type itself.
    EXPECT_EQ(d->sqlvar[0].sqltype & QDB_TYPE_MASK, DT_INT);
    // Built from the stored length, so it does not depend on a terminator after the name.
    EXPECT_EQ(std::string(d->sqlvar[1].sqlname.data, static_cast<std::size_t>(d->sqlvar[1].sqlname.length)), "letter");
    // UTF-8 needs up to four bytes a character, hence 10 * 4.
    EXPECT_EQ(d->sqlvar[1].sqllen, 40) << "bytes of 10 characters in UTF-8";
    // One zeroed byte more than sqllen tells the library, so the text is terminated even if all
    // 300 bytes are filled.
    char plan[301] = {};
    auto e = makeSqlda(1);
    e->sqld = 1;
    e->sqlvar[0].sqltype = DT_STRING;
    e->sqlvar[0].sqllen = 300;
    e->sqlvar[0].sqldata = plan;
    lib.dbpp_explain(&ca, "de", 0u, e.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    // PostgreSQL shows a Result node as the plan of a select that reads no table.
    EXPECT_NE(std::string(plan).find("Result"), std::string::npos) << plan;
}

INSTANTIATE_TEST_SUITE_P(Generations, Cursor, ::testing::Values(7, 6), qdbtest::GenerationName());
