// What each cursor type sees of changes: keyset cursors (writable, or value-sensitive by
// type) read rows by key when they read them, so they show their own changes at once and
// others' committed changes when a row is read again, and skip rows gone since;
// insensitive cursors show the rows as the query produced them.
#include "tests/client/test_cursor_fixture.h"

#include <cstring>
#include <string>

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

// Runs reads, updates, deletes and inserts through a cursor named s, opened with the option sets
// in kTypes, and compares what it shows with what the keyset flag calls for. The connection in ca
// owns the cursor, while the one in other commits changes behind its back. A test opens s, moves
// and reads it with row, and changes rows through the cursor or through elsewhere. The rounds of a
// test share one table, so a round has to put back what it changed. Fetch type 1 counts from the
// start, or from the end when negative; type 2 counts from the current position.
constexpr uint32_t kReadOnly = 2, kFixedScroll = 128, kInsensitive = 1024, kUnique = 2048, kWritable = 4096;

// Gives each test a fresh table with ids 1 to 2000 and names n1 to n2000. As long as no row is
// gone, a row's number equals its id, and the expected positions build on that.
class Sensitivity : public CursorFixture {
protected:
    std::string table;
    // A separate SQLCA keeps the outcome of the second connection out of ca, whose code and counts
    // the tests check.
    SQLCA other{};

    void SetUp() override
    {
        CursorFixture::SetUp();
        table = "sens_" + std::to_string(GetParam());
        exec("drop table if exists " + table);
        exec("create table " + table + " (id int primary key, name text)");
        exec("insert into " + table + " select g, 'n' || g from generate_series(1, 2000) g");
        // The second connection can see the table and its rows because exec has committed them by
        // now.
        ASSERT_NE(lib.db_init(&other), 0);
        lib.db_string_connect(&other, cursortest::connectString().c_str());
        ASSERT_EQ(other.sqlcode, 0);
    }
    void TearDown() override
    {
        // The second connection ends before the drop, so that no transaction left open on it can
        // hold a lock the drop would wait for.
        lib.db_string_disconnect(&other, "");
        lib.db_fini(&other);
        exec("drop table " + table);
        CursorFixture::TearDown();
    }
    // Commits `sql` (with %t for the table) on the other connection.
    void elsewhere(std::string sql)
    {
        // Only the first %t is replaced, and the text must hold one: replace throws when find
        // answers npos.
        sql.replace(sql.find("%t"), 2, table);
        lib.dbpp_execute_imm(&other, sql.c_str(), 0u);
        ASSERT_EQ(other.sqlcode, 0) << sql;
        lib.dbpp_commit(&other, 0u);
    }
    // Opens cursor s and answers its row count at open.
    int openCursor(uint32_t options)
    {
        open("s", "select id, name from " + table + " order by id", options);
        EXPECT_EQ(ca.sqlcode, 0) << message();
        // The count is read before the commit, which reports through the same SQLCA.
        const int count = ca.sqlerrd[2];
        lib.dbpp_commit(&ca, 0u); // held past the commit, as the components keep it
        return count;
    }
    // The row a fetch delivers, as "id name", or the sqlcode when it delivers none.
    std::string row(uint16_t type, int32_t offset)
    {
        auto d = makeSqlda(2);
        d->sqld = 2;
        int32_t id = 0;
        char name[32] = {};
        // Each assignment replaces the whole SQLVAR, so the indicator pointer that came with the
        // descriptor is passed through to keep it.
        d->sqlvar[0] = SQLVAR{DT_INT, 4, &id, d->sqlvar[0].sqlind, {}};
        d->sqlvar[1] = SQLVAR{DT_STRING, sizeof name, name, d->sqlvar[1].sqlind, {}};
        lib.dbpp_fetch(&ca, "s", type, offset, d.get(), int16_t{0}, uint16_t{0});
        // A warning also counts as no row here, so "code 100" stands for a position without a row.
        if (ca.sqlcode != 0 || ca.sqlerrd[2] != 1)
            return "code " + std::to_string(ca.sqlcode);
        return std::to_string(id) + " " + name;
    }
    void setName(const char *value)
    {
        auto in = makeSqlda(2);
        in->sqld = 2;
        // Only the second variable is filled in. The column goes by its name in sqlname, a counted
        // text of 4 characters without a terminator, and the id stays as it was.
        in->sqlvar[1] = SQLVAR{DT_STRING,
                               static_cast<int16_t>(std::strlen(value) + 1),
                               const_cast<char *>(value),
                               in->sqlvar[1].sqlind,
                               {}};
        in->sqlvar[1].sqlname.length = 4;
        std::memcpy(in->sqlvar[1].sqlname.data, "name", 4);
        lib.dbpp_update(&ca, "s", in.get());
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
};

struct TypeCase {
    uint32_t options;
    bool keyset;
    const char *what;
};

// The keyset flag picks the expected value in the tests. Sensitivity does not follow from being
// writable: the last entry can change rows and still shows the old ones.
const TypeCase kTypes[] = {
    {kReadOnly, false, "read-only default: insensitive"},
    {kReadOnly + kInsensitive, false, "insensitive"},
    {kReadOnly + kFixedScroll, true, "read-only fixed scroll: keyset"},
    {kReadOnly + kUnique, true, "read-only unique: keyset"},
    {kWritable, true, "writable default: keyset"},
    {kWritable + kFixedScroll, true, "writable fixed scroll: keyset"},
    {kWritable + kInsensitive, false, "writable insensitive"},
};

} // namespace

TEST_P(Sensitivity, OthersCommittedChangesShowWhenAKeysetRowIsReadAgain)
{
    for (const TypeCase &t : kTypes) {
        SCOPED_TRACE(t.what);
        // Undoes the 'changed' that the round before left in row 2, so that every cursor type
        // starts from the same names.
        exec("update " + table + " set name = 'n' || id");
        const int count = openCursor(t.options);
        if (t.keyset) {
            EXPECT_EQ(count, 2000) << "a keyset knows its count";
        }
        EXPECT_EQ(row(1, 2), "2 n2");
        elsewhere("update %t set name = 'changed' where id = 2");
        // Two rows go, one near the start and one far behind it, so that both a short move and a
        // long jump have to account for them.
        elsewhere("delete from %t where id in (4, 1500)");
        EXPECT_EQ(row(2, 0), t.keyset ? "2 changed" : "2 n2") << "the current row read again";
        EXPECT_EQ(row(1, 4), t.keyset ? "5 n5" : "4 n4") << "a row gone is skipped";
        // With 4 and 1500 gone, id 1499 is row 1498 and id 1501 is row 1499. An insensitive cursor
        // still counts all the rows and gives 1499.
        EXPECT_EQ(row(1, 1499), t.keyset ? "1501 n1501" : "1499 n1499") << "also after a jump";
        EXPECT_EQ(row(1, -1), "2000 n2000");
        EXPECT_EQ(row(1, t.keyset ? 1998 : 2000), "2000 n2000") << "the count shrinks by the rows gone";
        lib.dbpp_close(&ca, "s");
        // Puts the two deleted rows back, since the next cursor type expects 2000 rows again.
        exec("insert into " + table + " values (4, 'n4'), (1500, 'n1500')");
    }
}

TEST_P(Sensitivity, AKeysetCursorShowsItsOwnChangesAtOnce)
{
    for (const TypeCase &t : kTypes) {
        if (t.options & kReadOnly)
            continue;
        SCOPED_TRACE(t.what);
        openCursor(t.options);
        EXPECT_EQ(row(1, 2), "2 n2");
        setName("mine");
        EXPECT_EQ(row(2, 0), t.keyset ? "2 mine" : "2 n2") << "the changed row read again by its key";
        EXPECT_EQ(row(1, 3), "3 n3");
        // Deletes row 3, on which the fetch just above has placed the cursor.
        lib.dbpp_delete(&ca, "s", nullptr, nullptr);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        if (t.keyset) {
            EXPECT_EQ(row(2, 0), "code 100") << "no row where the deleted one was";
            lib.dbpp_delete(&ca, "s", nullptr, nullptr);
            EXPECT_EQ(ca.sqlcode, -197);
            // After the delete the cursor stands in the gap between 2 and 4, so one step back
            // gives 2 and one step on from there gives 4.
            EXPECT_EQ(row(2, -1), "2 mine") << "Prev: the row before the deleted one";
            EXPECT_EQ(row(2, 1), "4 n4") << "then Next skips the deleted row";
        } else {
            EXPECT_EQ(row(2, 0), "3 n3") << "an insensitive cursor keeps showing it";
        }
        auto in = makeSqlda(2);
        in->sqld = 2;
        int32_t id = 5000;
        char name[] = "added";
        in->sqlvar[0] = SQLVAR{DT_INT, 4, &id, in->sqlvar[0].sqlind, {}};
        in->sqlvar[0].sqlname.length = 2;
        std::memcpy(in->sqlvar[0].sqlname.data, "id", 2);
        in->sqlvar[1] = SQLVAR{DT_STRING, sizeof name, name, in->sqlvar[1].sqlind, {}};
        in->sqlvar[1].sqlname.length = 4;
        std::memcpy(in->sqlvar[1].sqlname.data, "name", 4);
        lib.dbpp_put_into(&ca, "s", in.get(), nullptr);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(row(1, -1), t.keyset ? "5000 added" : "2000 n2000") << "an inserted row joins a keyset at its end";
        lib.dbpp_close(&ca, "s");
        // Closes the transaction with the cursor's own changes. They reached the table for the
        // insensitive cursor too, so the three statements below restore rows 5000, 2 and 3 for
        // both kinds.
        lib.dbpp_commit(&ca, 0u);
        exec("delete from " + table + " where id = 5000");
        exec("update " + table + " set name = 'n2' where id = 2");
        exec("insert into " + table + " values (3, 'n3')");
    }
}

// Reading a keyset cursor forwards and backwards in blocks gives every row once, in
// order, also when rows vanished in the middle of a window; it holds no server cursor.
TEST_P(Sensitivity, KeysetBlocksAreExactInBothDirections)
{
    open("s", "select id from " + table + " order by id", kWritable);
    EXPECT_EQ(ca.sqlerrd[2], 2000);
    lib.dbpp_commit(&ca, 0u);
    elsewhere("delete from %t where id between 990 and 1010 or id = 1999");
    IntBlock block(lib, 25);
    int expected = 1;
    fetch("s", 1, 1, block.get(), 25);
    while (ca.sqlcode == 0) {
        for (int i = 0; i < ca.sqlerrd[2]; ++i) {
            // Steps over the ids deleted above: after 989 comes 1011, and after 1998 comes 2000.
            if (expected == 990)
                expected = 1011;
            if (expected == 1999)
                expected = 2000;
            ASSERT_EQ(block.values[static_cast<std::size_t>(i)], expected++);
        }
        fetch("s", 2, 1, block.get(), 25);
    }
    EXPECT_EQ(ca.sqlcode, 100);
    EXPECT_EQ(expected, 2001);
    // 1978 rows are left. The last 25 are id 2000 and the 24 ids from 1975 to 1998.
    fetch("s", 1, -25, block.get(), 25);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(block.values[0], 1975) << "the last block: 2000 - 22 rows gone";
    // The move counts from the last row of the block before, not from its first: row 1978 less 25
    // is row 1953, which has id 1974.
    fetch("s", 2, -25, block.get(), 25);
    EXPECT_EQ(block.values[0], 1974) << "25 rows before the last one";
    // pg_cursors lists the cursors of the asking session only, so the query runs on the connection
    // that owns s, and before s is closed.
    EXPECT_EQ(scalar("select count(*)::int from pg_cursors where name like 'qdb%'"), 0)
        << "a keyset holds no server cursor";
    lib.dbpp_close(&ca, "s");
}

// The keys come from the query with the cursor's inputs bound, like its rows.
TEST_P(Sensitivity, AKeysetOfAQueryWithInputs)
{
    IntBlock input(lib, 1);
    input.values[0] = 1990;
    open("s", "select id, name from " + table + " where id > ? order by id", kWritable, input.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], 10);
    EXPECT_EQ(row(1, 1), "1991 n1991");
    EXPECT_EQ(row(1, -1), "2000 n2000");
    lib.dbpp_close(&ca, "s");
}

// Keys of several columns and of any text find their rows again.
TEST_P(Sensitivity, CompositeAndAwkwardKeysFindTheirRows)
{
    exec("create temp table awkward(k text, n int, v int, primary key (k, n))");
    // Quotes, backslashes, braces, commas, an empty text and the word NULL all have a meaning of
    // their own in PostgreSQL array literals, so a key passed on without proper quoting would miss
    // its row.
    exec("insert into awkward values ('plain', 1, 1), (E'quote\" and \\\\ backslash', 1, 2), "
         "('{braces, comma}', 2, 3), ('', 3, 4), ('NULL', 4, 5)");
    open("s", "select v, k, n from awkward order by v", kWritable);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], 5);
    // Changes the values after the open, so a row kept from the open would show: row 3 must give
    // 30, not 3.
    exec("update awkward set v = v * 10");
    IntBlock block(lib, 1);
    for (int row = 1; row <= 5; ++row) {
        fetch("s", 1, row, block.get(), 1);
        ASSERT_EQ(ca.sqlcode, 0) << "row " << row << ": " << message();
        EXPECT_EQ(block.values[0], row * 10) << "row " << row << " read again by its key";
    }
    lib.dbpp_close(&ca, "s");
}

INSTANTIATE_TEST_SUITE_P(Generations, Sensitivity, ::testing::Values(7, 6), qdbtest::GenerationName());
