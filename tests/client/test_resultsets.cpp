// Result sets of CALL through cursors: set-returning functions, procedures returning
// refcursors (one result set each, dbpp_resume, 105 at completion), calls without one.
#include "tests/client/test_cursor_fixture.h"

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

// The tests open a named cursor over a CALL, fetch from its current result set and use dbpp_resume
// to reach the next one, reading each step's outcome from the shared ca. SetUp creates the four
// routines they call, and suffix() rebuilds the parameter-dependent ending of those names. A check
// on ca has to come before the next library call, which reports through the same structure. In
// sqlerrd[2] the tests expect the set's row count after an open or resume, and the number of rows
// delivered after a block fetch.
class ResultSets : public CursorFixture {
protected:
    void SetUp() override
    {
        CursorFixture::SetUp();
        const std::string g = std::to_string(GetParam());
        // PostgreSQL does not search pg_temp for functions by bare name, so the tests call these
        // routines with the schema written out.
        exec("create or replace function pg_temp.series" + g +
             "(n int) returns setof int language sql as "
             "'select generate_series(1, n)'");
        // The defaults let a caller pass n alone. The two refcursors then start as null, and OPEN
        // gives each a generated portal name. The sets differ in shape, n rows of one column
        // against 2 rows of two, so mixing them up shows.
        exec("create or replace procedure pg_temp.two_sets" + g +
             "(n int, inout a refcursor default null, "
             "inout b refcursor default null) language plpgsql as $$ begin "
             "open a scroll for select g from generate_series(1, n) g; "
             "open b scroll for select g * 100, 'x' || g from generate_series(1, 2) g; end $$");
        // The three returned cursors hold n rows of one column, 2 rows of two columns and no rows
        // at all.
        exec("create or replace function pg_temp.cursor_list" + g +
             "(n int) returns setof refcursor "
             "language plpgsql as $$ declare a refcursor; b refcursor; c refcursor; begin "
             "open a for select g from generate_series(1, n) g; return next a; "
             "open b for select g * 10, 'b' || g from generate_series(1, 2) g; return next b; "
             "open c scroll for select 7 where false; return next c; end $$");
        exec("create or replace procedure pg_temp.no_sets" + g +
             "(n int) language plpgsql as $$ begin "
             "perform n; end $$");
    }
    std::string suffix() const { return std::to_string(GetParam()); }
};

} // namespace

TEST_P(ResultSets, SetReturningFunctionIsOneResultSet)
{
    setOption("row_counts", "ON");
    open("srf", "call pg_temp.series" + suffix() + "(40)");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], 40);
    IntBlock block(lib, 25);
    // A negative position counts from the end: with 40 rows, -25 is row 40 - 25 + 1 = 16, and the
    // block of 25 covers rows 16 to 40.
    fetch("srf", 1, -25, block.get(), 25);
    EXPECT_EQ(block.values[0], 16);
    lib.dbpp_resume(&ca, "srf");
    EXPECT_EQ(ca.sqlcode, 105);
    fetch("srf", 1, 1, block.get(), 1);
    EXPECT_EQ(block.values[0], 1) << "the cursor stays on its result after 105";
}

TEST_P(ResultSets, ProcedureRefcursorsComeOneAfterTheOther)
{
    for (const char *counts : {"ON", "OFF"}) {
        SCOPED_TRACE(counts);
        setOption("row_counts", counts);
        open("two", "call pg_temp.two_sets" + suffix() + "(30)");
        ASSERT_EQ(ca.sqlcode, 0) << message();
        const bool exact = std::string(counts) == "ON";
        EXPECT_EQ(ca.sqlerrd[2], exact ? 30 : -1) << "a procedure's set is counted only when asked";
        auto d = makeSqlda(4);
        lib.dbpp_describe_cursor(&ca, "two", d.get(), 1u);
        EXPECT_EQ(d->sqld, 1);
        IntBlock block(lib, 25);
        fetch("two", 1, 1, block.get(), 25);
        EXPECT_EQ(ca.sqlerrd[2], 25);
        // The next block starts after the 25 rows already delivered, so of 30 rows only 26 to 30
        // are left.
        fetch("two", 2, 1, block.get(), 25);
        EXPECT_EQ(ca.sqlerrd[2], 5);
        EXPECT_EQ(block.values[0], 26);

        lib.dbpp_resume(&ca, "two");
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(ca.sqlerrd[2], exact ? 2 : -1);
        lib.dbpp_describe_cursor(&ca, "two", d.get(), 1u);
        EXPECT_EQ(d->sqld, 2) << "the second set has its own columns";
        IntBlock first(lib, 1);
        // Fetching relative to the current position shows that resume starts the new set before
        // its first row: 100, then 200, then the end.
        fetch("two", 2, 1, first.get(), 1);
        EXPECT_EQ(first.values[0], 100);
        fetch("two", 2, 1, first.get(), 1);
        EXPECT_EQ(first.values[0], 200);
        fetch("two", 2, 1, first.get(), 1);
        EXPECT_EQ(ca.sqlcode, 100);

        lib.dbpp_resume(&ca, "two");
        EXPECT_EQ(ca.sqlcode, 105) << "the procedure has completed";
        lib.dbpp_close(&ca, "two");
        EXPECT_EQ(ca.sqlcode, 0);
    }
}

// Every row of a function returning setof refcursor is one result set, in row order.
TEST_P(ResultSets, EveryRefcursorOfASetIsOneResultSet)
{
    setOption("row_counts", "ON");
    open("list", "call pg_temp.cursor_list" + suffix() + "(3)");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], 3);
    IntBlock block(lib, 5);
    fetch("list", 1, 1, block.get(), 5);
    EXPECT_EQ(ca.sqlerrd[2], 3);
    EXPECT_EQ(block.values[2], 3);

    lib.dbpp_resume(&ca, "list");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], 2);
    auto d = makeSqlda(4);
    lib.dbpp_describe_cursor(&ca, "list", d.get(), 1u);
    EXPECT_EQ(d->sqld, 2);
    IntBlock first(lib, 1);
    // Position -1 is the last row of the second set, where g = 2 gives 20.
    fetch("list", 1, -1, first.get(), 1);
    EXPECT_EQ(first.values[0], 20);

    lib.dbpp_resume(&ca, "list");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], 0) << "an empty set is still a result set";
    fetch("list", 1, 1, first.get(), 1);
    EXPECT_EQ(ca.sqlcode, 100);

    lib.dbpp_resume(&ca, "list");
    EXPECT_EQ(ca.sqlcode, 105);
    lib.dbpp_close(&ca, "list");
    EXPECT_EQ(ca.sqlcode, 0);
}

TEST_P(ResultSets, CallWithoutResultSetAnswers105)
{
    open("none", "call pg_temp.no_sets" + suffix() + "(1)");
    EXPECT_EQ(ca.sqlcode, 105);
    IntBlock block(lib, 1);
    // With no result set to read, a fetch reports the end of rows and not an error.
    fetch("none", 1, 1, block.get(), 1);
    EXPECT_EQ(ca.sqlcode, 100);
    lib.dbpp_resume(&ca, "none");
    EXPECT_EQ(ca.sqlcode, 105);
    lib.dbpp_close(&ca, "none");
    EXPECT_EQ(ca.sqlcode, 0);
}

// The parameter selects the generation and also ends the routine names, as in series7 and series6.
INSTANTIATE_TEST_SUITE_P(Generations, ResultSets, ::testing::Values(7, 6), qdbtest::GenerationName());
