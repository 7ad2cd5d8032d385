// Long values in pieces and positioned update, delete and insert through cursors.
#include "tests/client/test_cursor_fixture.h"

#include <array>
#include <cstdint>

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

// The tests drive long-value reads and positioned changes through a cursor and then check the
// result with separate SQL statements. A test opens a cursor, moves it onto a row, and then calls
// dbpp_get_data, dbpp_update, dbpp_delete or dbpp_put_into, reading ca.sqlcode after each call
// because the next one reuses the same ca. The helpers here read a value piece by piece, fetch one
// value as text, and put a column name into a descriptor entry. An entry without a name leaves its
// column alone, so clearing an entry takes it out of the next change.
class Positioned : public CursorFixture {
protected:
    // Reads column `column` of the current row of `cursor` in pieces of `piece` bytes.
    std::string readLong(const char *cursor, uint16_t column, std::vector<int> *codes = nullptr, int piece = 32767)
    {
        // The buffer starts with a two-byte length, so a piece of 32767 bytes carries at most
        // 32765 bytes of data. The size also goes into the 16-bit sqllen, which makes 32767 the
        // largest usable piece.
        std::vector<unsigned char> buffer(static_cast<std::size_t>(piece));
        auto d = makeSqlda(1);
        d->sqld = 1;
        d->sqlvar[0].sqltype = DT_BINARY;
        d->sqlvar[0].sqllen = static_cast<int16_t>(piece);
        d->sqlvar[0].sqldata = buffer.data();
        std::string value;
        for (;;) {
            // The offset is the number of bytes collected so far, so each call continues where the
            // last one ended: 0, 32765, 65530 and so on.
            lib.dbpp_get_data(&ca, cursor, column, static_cast<int32_t>(value.size()), d.get(), uint16_t{0});
            if (codes)
                codes->push_back(ca.sqlcode);
            // 101 means the piece was cut and more follows, 0 means it was the last one. With
            // another code the loop stops before the buffer is read, and the caller gets what was
            // collected until then.
            if (ca.sqlcode != 0 && ca.sqlcode != 101)
                break;
            uint16_t n;
            std::memcpy(&n, buffer.data(), 2);
            value.append(reinterpret_cast<const char *>(buffer.data()) + 2, n);
            if (ca.sqlcode == 0)
                break;
        }
        return value;
    }
    // Runs a query that yields one value and returns it as text, with "<null>" for NULL. The value
    // has to fit the 200-byte buffer.
    std::string text(const std::string &sql)
    {
        char buffer[200] = {};
        int16_t ind = 0;
        auto d = makeSqlda(1);
        d->sqld = 1;
        d->sqlvar[0] = SQLVAR{DT_STRING, 200, buffer, &ind, {}};
        a_sql_statement_number n = prepare(sql);
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, nullptr, d.get());
        // The check comes before the drop, which is handed the same ca and could replace the code
        // and message of the execute.
        EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        return ind < 0 ? "<null>" : buffer;
    }
    static void name(SQLVAR &v, const char *n)
    {
        // The length leaves out the terminator, and the copy does too. The name must fit in
        // sqlname.data.
        v.sqlname.length = static_cast<int16_t>(std::strlen(n));
        std::memcpy(v.sqlname.data, n, std::strlen(n));
    }
};

} // namespace

TEST_P(Positioned, LongValuesComeInPieces)
{
    exec("create temp table blobs(id int primary key, b bytea, t text)");
    // Sixteen hex digits decode to 8 bytes, so 5000 repeats give 40000 bytes: one full piece of
    // 32765 and a rest of 7235. The text of 80000 needs two full pieces and a rest of 14470.
    exec("insert into blobs select 1, decode(repeat('0123456789abcdef', 5000), 'hex'), repeat('t', 80000)");
    exec("insert into blobs values (2, null, '')");
    exec("insert into blobs select 3, decode(repeat(md5(g::text), 1000), 'hex'), null "
         "from generate_series(1, 1) g");
    exec("insert into blobs select 4, convert_to(repeat('0123456789', 3000000), 'UTF8'), null");
    open("bl", "select id, b, t from blobs order by id");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    // Mode 1 counts rows from the start of the cursor, mode 2 from the current row: the later move
    // by 1 in mode 2 lands on row 2.
    move("bl", 1, 1);
    std::vector<int> codes;
    const std::string b = readLong("bl", 2, &codes);
    EXPECT_EQ(b.size(), 40000u);
    EXPECT_EQ(codes, (std::vector<int>{101, 0})) << "32765 bytes, then the rest";
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x01);
    codes.clear();
    EXPECT_EQ(readLong("bl", 3, &codes), std::string(80000, 't'));
    EXPECT_EQ(codes, (std::vector<int>{101, 101, 0})) << "pieces at 0, 32765 and 65530";

    move("bl", 2, 1);
    codes.clear();
    EXPECT_EQ(readLong("bl", 2, &codes), "");
    EXPECT_EQ(codes, (std::vector<int>{0})) << "NULL: nothing, at once";

    move("bl", 1, 4);
    // Ten characters repeated 3000000 times make 30000000 bytes, which takes 916 calls. The last
    // ten bytes are compared because a wrong offset in any piece would shift or damage the end.
    const std::string big = readLong("bl", 2);
    ASSERT_EQ(big.size(), 30000000u) << "tens of megabytes";
    EXPECT_EQ(big.substr(29999990), "0123456789");

    auto d = makeSqlda(1);
    d->sqld = 1;
    char small[8];
    d->sqlvar[0] = SQLVAR{DT_INT, 4, small, nullptr, {}};
    lib.dbpp_get_data(&ca, "bl", uint16_t{2}, 0, d.get(), uint16_t{0});
    EXPECT_EQ(ca.sqlcode, -157) << "pieces go into binary or character variables";
    lib.dbpp_get_data(&ca, "bl", uint16_t{9}, 0, d.get(), uint16_t{0});
    EXPECT_LT(ca.sqlcode, 0) << "no such column";
    // Ten rows on from row 4 is past the end of a four-row cursor.
    move("bl", 2, 10);
    lib.dbpp_get_data(&ca, "bl", uint16_t{2}, 0, d.get(), uint16_t{0});
    EXPECT_EQ(ca.sqlcode, -197) << "not on a row";
}

TEST_P(Positioned, UpdateWritesOnlyNamedColumns)
{
    exec("create temp table people(id int primary key, name text not null, note text, photo bytea)");
    exec("insert into people select g, 'n' || g, 'note ' || g, null from generate_series(1, 10) g");
    open("up", "select id, name, note, photo from people order by id", 4096);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    move("up", 1, 3);

    // Four entries for four columns, but just the note gets a name, so the update must leave id,
    // name and photo as they are.
    auto in = makeSqlda(4);
    in->sqld = 4;
    char newNote[] = "changed";
    in->sqlvar[2].sqltype = DT_STRING;
    in->sqlvar[2].sqllen = sizeof newNote;
    in->sqlvar[2].sqldata = newNote;
    *in->sqlvar[2].sqlind = 0;
    name(in->sqlvar[2], "note");
    lib.dbpp_update(&ca, "up", in.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    // The cursor outlives this commit and keeps its row: the updates below go through it without a
    // new open or move.
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(text("select name || '/' || note from people where id = 3"), "n3/changed") << "the unnamed name stays";
    EXPECT_EQ(scalar("select count(*)::int from people where note like 'note %'"), 9);

    // A NULL, and the key itself: later changes find the row under its new key.
    *in->sqlvar[2].sqlind = -1;
    int32_t newId = 300;
    // The indicator pointer is carried over from the old entry, since the line below writes
    // through it. The name is given in capitals to show that column names match without regard to
    // case.
    in->sqlvar[0] = SQLVAR{DT_INT, 4, &newId, in->sqlvar[0].sqlind, {}};
    *in->sqlvar[0].sqlind = 0;
    name(in->sqlvar[0], "ID");
    lib.dbpp_update(&ca, "up", in.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(text("select coalesce(note, '<null>') from people where id = 300"), "<null>");
    // Clearing the entry also clears its name, so the next update writes the note alone. It can
    // succeed only if the row is looked up by 300, no longer by 3.
    in->sqlvar[0] = SQLVAR{};
    *in->sqlvar[2].sqlind = 0;
    lib.dbpp_update(&ca, "up", in.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(text("select note from people where id = 300"), "changed");

    // A long value through a connection-level variable (type 600).
    exec("create variable photo_value bytea");
    exec("set photo_value = decode('cafe', 'hex')");
    char varName[] = "photo_value";
    in->sqlvar[2] = SQLVAR{};
    // Here sqldata holds the name of the variable, not the value, and the bytes are taken from the
    // variable on the connection.
    in->sqlvar[3] = SQLVAR{DT_VARIABLE, static_cast<int16_t>(sizeof varName), varName, nullptr, {}};
    name(in->sqlvar[3], "photo");
    lib.dbpp_update(&ca, "up", in.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(text("select encode(photo, 'hex') from people where id = 300"), "cafe");

    // A failed update changes nothing, and the cursor goes on.
    in->sqlvar[3] = SQLVAR{};
    int16_t nullInd = -1;
    // The negative indicator makes this a NULL for a column declared not null, so the data it
    // points to doesn't matter. The note beside it is valid, which shows that one bad column stops
    // the whole update.
    in->sqlvar[1] = SQLVAR{DT_STRING, 2, newNote, &nullInd, {}};
    name(in->sqlvar[1], "name");
    in->sqlvar[2] = SQLVAR{DT_STRING, sizeof newNote, newNote, nullptr, {}};
    name(in->sqlvar[2], "note");
    const char fresh[] = "fresh";
    // The note entry points at this buffer, so it now offers "fresh". Finding "changed" afterwards
    // proves that the valid half was not written either. The new text takes 6 of the buffer's 8
    // bytes.
    std::memcpy(newNote, fresh, sizeof fresh);
    lib.dbpp_update(&ca, "up", in.get());
    EXPECT_EQ(ca.sqlcode, -195) << message();
    EXPECT_EQ(text("select note from people where id = 300"), "changed");
    in->sqlvar[1] = SQLVAR{};
    name(in->sqlvar[1], "nosuch");
    lib.dbpp_update(&ca, "up", in.get());
    EXPECT_EQ(ca.sqlcode, -143);
    EXPECT_EQ(current("up"), 300) << "the cursor shows its own change: the row read again by its new key";
}

TEST_P(Positioned, DeleteAndInsert)
{
    exec("create temp table items(id serial primary key, label text, qty int default 7)");
    exec("insert into items(label) select 'i' || g from generate_series(1, 5) g");
    open("di", "select id, label, qty from items order by id", 4096);
    move("di", 1, 2);
    // The cursor stays where the deleted row was and does not slide to the next one, so a second
    // delete without a move has no row to work on.
    lib.dbpp_delete(&ca, "di", nullptr, nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(scalar("select count(*)::int from items where id = 2"), 0);
    lib.dbpp_delete(&ca, "di", nullptr, nullptr);
    EXPECT_EQ(ca.sqlcode, -197) << "the row is gone";

    // Insert: a NULL column without a data pointer, an unnamed column takes its default,
    // and the stored row comes back.
    auto in = makeSqlda(3);
    in->sqld = 3;
    in->sqlvar[1].sqltype = DT_STRING;
    name(in->sqlvar[1], "label");
    // The block receives integers, so the entry for label is pointed at a character buffer
    // instead. The key comes back as 6 because the five rows inserted before used 1 to 5.
    IntBlock out(lib, 3);
    std::array<char, 20> label{};
    out.get()->sqlvar[1].sqltype = DT_STRING;
    out.get()->sqlvar[1].sqllen = 20;
    out.get()->sqlvar[1].sqldata = label.data();
    lib.dbpp_put_into(&ca, "di", in.get(), out.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ca.sqlerrd[2], 1);
    EXPECT_EQ(out.values[0], 6) << "the serial key as stored";
    EXPECT_EQ(out.ind[1], -1);
    EXPECT_EQ(out.values[2], 7) << "the default";
    EXPECT_EQ(scalar("select count(*)::int from items where id = 6 and label is null and qty = 7"), 1);

    int32_t duplicate = 1;
    in->sqlvar[0] = SQLVAR{DT_INT, 4, &duplicate, in->sqlvar[0].sqlind, {}};
    name(in->sqlvar[0], "id");
    lib.dbpp_put_into(&ca, "di", in.get(), out.get());
    EXPECT_EQ(ca.sqlcode, -193);
    // One row of the five was deleted and one inserted, so five remain if the duplicate key added
    // nothing.
    EXPECT_EQ(scalar("select count(*)::int from items"), 5);
}

TEST_P(Positioned, CursorsWithoutOneIdentifiableTableAreRefused)
{
    exec("create temp table nokey(a int, b int)");
    exec("insert into nokey values (1, 2)");
    exec("create temp table keyed(id int primary key, a int)");
    exec("insert into keyed values (1, 1)");
    // Each query opens and fetches normally, and the refusal comes with the change. The second
    // leaves out the key column, so its row can't be found again although the table has a key. The
    // last would be changeable but for its open option.
    struct Case {
        const char *sql;
        uint32_t options;
        const char *reason;
    } cases[] = {
        {"select a, b from nokey", 4096, "cannot be identified"},
        {"select a from keyed", 4096, "cannot be identified"},
        {"select k.id, n.b from keyed k join nokey n on n.a = k.a", 4096, "more than one table"},
        {"select 1 + 1 as two", 4096, "none of its columns"},
        {"select id, a from keyed", 2, "read-only"},
    };
    auto in = makeSqlda(1);
    in->sqld = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        open("no", c.sql, c.options);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        move("no", 1, 1);
        lib.dbpp_delete(&ca, "no", nullptr, nullptr);
        EXPECT_EQ(ca.sqlcode, -192);
        EXPECT_NE(message().find(c.reason), std::string::npos) << message();
        lib.dbpp_put_into(&ca, "no", in.get(), nullptr);
        EXPECT_EQ(ca.sqlcode, -192);
        lib.dbpp_close(&ca, "no");
    }
    // One row in each table, so a sum of 2 shows that no delete or insert got through.
    EXPECT_EQ(scalar("select count(*)::int from nokey") + scalar("select count(*)::int from keyed"), 2);
}

TEST_P(Positioned, ExpressionColumnsCannotBeWritten)
{
    exec("create temp table expr(id int primary key, a int)");
    exec("insert into expr values (1, 1)");
    // The cursor shows the key of a single table, so the refusal comes from the computed column
    // alone.
    open("ex", "select id, a, a * 2 as double_a from expr", 4096);
    move("ex", 1, 1);
    auto in = makeSqlda(3);
    in->sqld = 3;
    int32_t v = 5;
    in->sqlvar[2] = SQLVAR{DT_INT, 4, &v, nullptr, {}};
    name(in->sqlvar[2], "double_a");
    lib.dbpp_update(&ca, "ex", in.get());
    EXPECT_EQ(ca.sqlcode, -192);
    EXPECT_NE(message().find("double_a"), std::string::npos);
}

// A positioned change checks, in the statement that makes it, that the row still holds
// what the cursor read (an update: of the columns it writes; a delete: of every column
// shown): a change another connection committed meanwhile is never lost.
TEST_P(Positioned, ChangesOfRowsOthersChangedAnswer208)
{
    // An ordinary table, because a second connection can't see a temporary one. The parameter in
    // the name keeps the two generations apart, and the drop removes what an aborted run left
    // behind.
    const std::string table = "lost_update_" + std::to_string(GetParam());
    exec("drop table if exists " + table);
    exec("create table " + table + " (id int primary key, a int, b int, unseen int)");
    SQLCA other{};
    ASSERT_NE(lib.db_init(&other), 0);
    lib.db_string_connect(&other, cursortest::connectString().c_str());
    ASSERT_EQ(other.sqlcode, 0);
    // Row 1 starts as 10/0. Values are compared, not row versions: setting a to 10 again leaves
    // the update free to write 99. A change of b to 7 doesn't disturb an update of a, giving 99/7,
    // but stops a delete, which compares b too. The column unseen is not in the cursor, so
    // changing it stops nothing.
    struct Case {
        const char *meanwhile; // what the other connection commits after the cursor read row 1
        bool remove;           // dbpp_delete instead of dbpp_update of a
        int code;
        const char *row; // a/b of row 1 afterwards
    } cases[] = {
        {"update %t set a = 11", false, -208, "11/0"},       {"update %t set a = 11", true, -208, "11/0"},
        {"delete from %t", false, -208, "<gone>"},           {"delete from %t", true, -208, "<gone>"},
        {"update %t set a = null", false, -208, "<null>/0"}, {"update %t set a = 10", false, 0, "99/0"},
        {"update %t set b = 7", false, 0, "99/7"},           {"update %t set b = 7", true, -208, "10/7"},
        {"update %t set unseen = 5", true, 0, "<gone>"},
    };
    for (const Case &c : cases) {
        std::string meanwhile = c.meanwhile;
        meanwhile.replace(meanwhile.find("%t"), 2, table);
        SCOPED_TRACE(meanwhile + (c.remove ? ", then delete" : ", then update"));
        exec("delete from " + table);
        exec("insert into " + table + " values (1, 10, 0, 0)");
        open("lu", "select id, a, b from " + table, 4096);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        move("lu", 1, 1);
        EXPECT_EQ(current("lu"), 1);
        lib.dbpp_execute_imm(&other, meanwhile.c_str(), 0u);
        ASSERT_EQ(other.sqlcode, 0);
        // Without this commit the other connection would keep its lock on the row, and the change
        // below would wait for it forever, as both run in this one thread.
        lib.dbpp_commit(&other, 0u);
        if (c.remove) {
            lib.dbpp_delete(&ca, "lu", nullptr, nullptr);
        } else {
            auto in = makeSqlda(3);
            in->sqld = 3;
            int32_t value = 99;
            in->sqlvar[1] = SQLVAR{DT_INT, 4, &value, in->sqlvar[1].sqlind, {}};
            name(in->sqlvar[1], "a");
            lib.dbpp_update(&ca, "lu", in.get());
        }
        EXPECT_EQ(ca.sqlcode, c.code) << message();
        lib.dbpp_close(&ca, "lu");
        // Ends the transaction of the change, so that no lock on the table is left to block the
        // other connection in the next case.
        lib.dbpp_commit(&ca, 0u);
        // The inner coalesce marks a NULL in a, the outer one a missing row, so "<null>/0" and
        // "<gone>" can't be mistaken for each other.
        EXPECT_EQ(text("select coalesce((select coalesce(a::text, '<null>') || '/' || b from " + table +
                       " where id = 1), '<gone>')"),
                  c.row);
    }
    lib.db_string_disconnect(&other, "");
    lib.db_fini(&other);
    exec("drop table " + table);
}

INSTANTIATE_TEST_SUITE_P(Generations, Positioned, ::testing::Values(7, 6), qdbtest::GenerationName());
