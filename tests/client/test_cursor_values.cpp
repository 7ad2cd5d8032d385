// Values through a cursor arrive exactly as through an execute: cursors read their
// windows in the server's binary format where the column types allow, executes read
// text, and every value of every such type must come out the same in every host type.
#include "tests/client/test_cursor_fixture.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using cursortest::CursorFixture;

namespace {

// What one delivery left behind: the answer code, the indicator and the variable's bytes.
struct Delivered {
    // Taken right after the execute or fetch, before closing and dropping the statement can
    // replace it.
    int sqlcode = 0;
    int16_t ind = 0;
    std::vector<unsigned char> bytes;
    bool operator==(const Delivered &) const = default;
};

// Describes a variable to deliver into: type and len go into the descriptor, room is the real size
// of its buffer. The two sizes differ for a decimal, whose len packs the precision in the low byte
// and the scale above it: 20 | (4 << 8) is precision 20 and scale 4, held in 20 / 2 + 1 = 11
// bytes.
struct HostType {
    int type;
    int len;
    std::size_t room;
};

// Compares two ways to the same value. deliver runs one query into one variable, by execute or by
// cursor, and returns all that was left behind, so a test calls it twice and needs no table of
// expected results.
class CursorValues : public CursorFixture {
protected:
    // Delivers the one column of `sql` into a variable of `host` by execute (cursor false)
    // or through a cursor.
    Delivered deliver(const std::string &sql, const HostType &host, bool cursor)
    {
        // Both ways start from the same fill, so bytes that neither writes compare equal. The 16
        // bytes behind the room are part of the result, so a write past the end by one way alone
        // shows as a difference.
        std::vector<unsigned char> data(host.room + 16, 0xAB);
        if (host.type == DT_LONGVARCHAR || host.type == DT_LONGBINARY) {
            // The long types start with a 12-byte header whose first 4 bytes tell how much data
            // fits behind it: a room of 60 leaves 48. It has to be set before the call, as their
            // len is 0 and tells nothing.
            const uint32_t room = static_cast<uint32_t>(host.room - 12);
            std::memcpy(data.data(), &room, 4);
        }
        int16_t ind = 0;
        auto out = makeSqlda(1);
        out->sqld = 1;
        out->sqlvar[0].sqltype = static_cast<int16_t>(host.type | QDB_NULLS_ALLOWED);
        out->sqlvar[0].sqllen = static_cast<int16_t>(host.len);
        out->sqlvar[0].sqldata = data.data();
        out->sqlvar[0].sqlind = &ind;
        Delivered d;
        if (cursor) {
            // Opens with the default options, 2, which is read-only.
            a_sql_statement_number n = open("vals", sql);
            EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
            fetch("vals", 1, 1, out.get(), 1);
            d.sqlcode = ca.sqlcode;
            lib.dbpp_close(&ca, "vals");
            lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        } else {
            a_sql_statement_number n = prepare(sql);
            lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, nullptr, out.get());
            d.sqlcode = ca.sqlcode;
            lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        }
        // Ends the transaction, so the next delivery starts in a new one whatever became of this
        // one.
        lib.dbpp_commit(&ca, 0u);
        d.ind = ind;
        // Keeps the whole buffer with the bytes behind the room, not just the part the value
        // filled.
        d.bytes = data;
        return d;
    }
};

} // namespace

TEST_P(CursorValues, EveryTypeArrivesAsThroughAnExecute)
{
    // The values sit at the edges of their types. 4000000000 is too large for a signed 32-bit
    // integer, 3.4028235e38 is the largest real and 1.1754944e-38 the smallest normal one.
    // PostgreSQL's binary dates and timestamps count from 2000-01-01, so 1960 and the BC years are
    // negative, and 1999-12-31 23:59:59.999999 is one microsecond before zero.
    const char *values[] = {
        "1::int2",
        "(-32768)::int2",
        "2147483647::int4",
        "(-9223372036854775808)::int8",
        "4000000000::oid",
        "0.1::float4",
        "3.4e38::float4",
        "3.4028235e38::float4",
        "(-3.4028235e38)::float4",
        "1.1754944e-38::float4",
        "0.3::float4",
        "16777216::float4",
        "1e20::float8",
        "100000::float8",
        "1.5e-5::float8",
        "(-0.0)::float8",
        "2.5::float8",
        "'NaN'::float8",
        "'-Infinity'::float8",
        "123456789.125::float8",
        "123.4500::numeric",
        "(-0.001)::numeric",
        "1e30::numeric",
        "0::numeric(10,3)",
        "'NaN'::numeric",
        "99999999.99999::numeric",
        "true",
        "false",
        "date '2024-02-29'",
        "date '0044-03-15 BC'",
        "'infinity'::date",
        "date '1960-06-01'",
        "time '13:14:15.5'",
        "time '00:00:00'",
        "timestamp '2000-01-01 00:00:01.25'",
        "timestamp '1999-12-31 23:59:59.999999'",
        "timestamp '1960-06-01 12:00'",
        "'-infinity'::timestamp",
        "timestamp '0099-01-01 10:00 BC'",
        "'a text'::text",
        "'  padded'::varchar(20)",
        "'ab'::char(5)",
        "'pg_class'::name",
        "'\\x00ff41'::bytea",
        "''::bytea",
        "'42'::text",
        "'2000-01-02 03:04:05'::text",
    };
    // DT_STRING comes twice, with 64 bytes for the full text and with 4 to force a cut: 'a text'
    // needs 7 with its terminator. Many pairs cannot convert at all, and then the error itself has
    // to be the same.
    const HostType hosts[] = {
        {DT_STRING, 64, 64},
        {DT_STRING, 4, 4},
        {DT_INT, 4, 4},
        {DT_SMALLINT, 2, 2},
        {DT_BIGINT, 8, 8},
        {DT_UNSBIGINT, 8, 8},
        {DT_DOUBLE, 8, 8},
        {DT_FLOAT, 4, 4},
        {DT_DECIMAL, 20 | (4 << 8), 11},
        {DT_BIT, 1, 1},
        {DT_TIMESTAMP_STRUCT, 14, 14},
        {DT_DATE, 32, 32},
        {DT_TIMESTAMP, 40, 40},
        {DT_TIME, 24, 24},
        {DT_FIXCHAR, 8, 8},
        {DT_VARCHAR, 40, 40},
        {DT_BINARY, 40, 40},
        {DT_LONGVARCHAR, 0, 60},
        {DT_LONGBINARY, 0, 60},
    };
    for (const char *value : values) {
        const std::string sql = std::string("select ") + value;
        for (const HostType &host : hosts) {
            SCOPED_TRACE(sql + " into type " + std::to_string(host.type));
            const Delivered executed = deliver(sql, host, false);
            const Delivered fetched = deliver(sql, host, true);
            EXPECT_EQ(fetched.sqlcode, executed.sqlcode);
            // After an error only the codes have to agree. A warning, such as one for a cut text,
            // has a positive code, so the indicator and the bytes are still compared.
            if (executed.sqlcode >= 0) {
                EXPECT_EQ(fetched.ind, executed.ind);
                EXPECT_TRUE(fetched.bytes == executed.bytes);
            }
        }
    }
}

// A real is read as a real whichever format carries it: the largest one fits a 482 and
// arrives in a 480 as the real widened, by execute, through a cursor reading text (a
// json column keeps the whole window in text) and through one reading binary.
TEST_P(CursorValues, RealsArriveAsRealsInEveryFormat)
{
    // The second column is there to steer the format of the window: json holds it in text, the
    // integer lets it be binary. The real in front is the same in both.
    const std::string queries[] = {"select 3.4028235e38::float4, '{}'::json", "select 3.4028235e38::float4, 1"};
    for (const std::string &sql : queries) {
        for (bool cursor : {false, true}) {
            SCOPED_TRACE(sql + (cursor ? " through a cursor" : " by execute"));
            float real = 0;
            double widened = 0;
            int16_t ind[2] = {};
            auto out = makeSqlda(2);
            out->sqld = 2;
            out->sqlvar[0].sqltype = DT_FLOAT;
            out->sqlvar[0].sqllen = 4;
            out->sqlvar[0].sqldata = &real;
            out->sqlvar[0].sqlind = &ind[0];
            out->sqlvar[1].sqltype = DT_STRING;
            out->sqlvar[1].sqllen = 8;
            char other[8];
            out->sqlvar[1].sqldata = other;
            out->sqlvar[1].sqlind = &ind[1];
            // Captures by reference, so the second run uses whatever variable the descriptor
            // points at by then.
            auto run = [&] {
                if (cursor) {
                    a_sql_statement_number n = open("reals", sql);
                    fetch("reals", 1, 1, out.get(), 1);
                    EXPECT_EQ(ca.sqlcode, 0) << message();
                    lib.dbpp_close(&ca, "reals");
                    lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
                } else {
                    a_sql_statement_number n = prepare(sql);
                    lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, nullptr, out.get());
                    EXPECT_EQ(ca.sqlcode, 0) << message();
                    lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
                }
            };
            run();
            // The match is exact. 3.4028235e38 read as a double lies slightly above the largest
            // float, so a detour through a double could fail as out of range.
            EXPECT_EQ(real, std::numeric_limits<float>::max());
            // Points the same descriptor at the double for the second run. The query and the other
            // column stay as they are.
            out->sqlvar[0].sqltype = DT_DOUBLE;
            out->sqlvar[0].sqllen = 8;
            out->sqlvar[0].sqldata = &widened;
            run();
            // Widening keeps the float's exact value, about 3.4028234664e38. The text 3.4028235e38
            // parsed straight to a double would give a different number and fail here.
            EXPECT_EQ(widened, static_cast<double>(std::numeric_limits<float>::max()));
        }
    }
}

// Float text follows the session's extra_float_digits, and values read binary through a
// cursor come out as the server's text under that setting would give them.
TEST_P(CursorValues, FloatsFollowTheSessionsExtraFloatDigits)
{
    const char *values[] = {"0.1::float8 * 3",
                            "0.1::float4 * 3",
                            "1e20::float8 / 3",
                            "(-2.5e-10)::float4",
                            "2.4999999999999996::float8",
                            "'-Infinity'::float8",
                            "123456789.125::float8"};
    const HostType hosts[] = {
        {DT_STRING, 64, 64},    {DT_DOUBLE, 8, 8}, {DT_FLOAT, 4, 4}, {DT_INT, 4, 4}, {DT_DECIMAL, 30 | (10 << 8), 16},
        {DT_LONGVARCHAR, 0, 60}};
    // At zero or below, PostgreSQL rounds a double to 15 digits plus the setting, so -3 leaves 12
    // digits, and at -15 it still writes one. Above zero the text has enough digits to give the
    // same number back.
    for (const char *setting : {"0", "-3", "-15", "3", "1"}) {
        // exec commits, which makes the setting last for the session. The commits inside deliver
        // therefore do not take it back.
        exec(std::string("set extra_float_digits = ") + setting);
        for (const char *value : values) {
            const std::string sql = std::string("select ") + value;
            for (const HostType &host : hosts) {
                SCOPED_TRACE(sql + " into type " + std::to_string(host.type) + " with extra_float_digits " + setting);
                const Delivered executed = deliver(sql, host, false);
                const Delivered fetched = deliver(sql, host, true);
                EXPECT_EQ(fetched.sqlcode, executed.sqlcode);
                // Unlike in the test of all types, the indicator and the bytes are compared after
                // errors too.
                EXPECT_EQ(fetched.ind, executed.ind);
                EXPECT_TRUE(fetched.bytes == executed.bytes);
            }
        }
    }
    // The loops above only show that both ways agree, so they would also pass if both ignored the
    // setting. This pins the text itself: the product is 0.30000000000000004, which 15 digits
    // round to 0.3.
    exec("set extra_float_digits = 0");
    for (bool cursor : {false, true}) {
        const Delivered text = deliver("select 0.1::float8 * 3", {DT_STRING, 64, 64}, cursor);
        EXPECT_STREQ(reinterpret_cast<const char *>(text.bytes.data()), "0.3") << (cursor ? "cursor" : "execute");
    }
}

// Positioned changes find their row by key values read from a binary window.
TEST_P(CursorValues, KeysReadInBinaryFindTheirRow)
{
    exec("drop table if exists keyed_" + std::to_string(GetParam()));
    exec("create table keyed_" + std::to_string(GetParam()) +
         " (k numeric, d timestamp, f float8, v int, primary key (k, d, f))");
    // The keys take in a numeric with trailing zeros, a fraction of a second, 0.1, which has no
    // exact binary form, and a negative number with a date before 2000.
    exec("insert into keyed_" + std::to_string(GetParam()) +
         " values (1.50, '2001-02-03 04:05:06.7', 0.1, 1), (-2, '1960-01-01', 1e20, 2)");
    // Each round opens the cursor anew and deletes the first row it finds: v = 1 in the first
    // round and, with that gone, v = 2 in the second.
    for (int round = 0; round < 2; ++round) {
        open("keyed", "select k, d, f, v from keyed_" + std::to_string(GetParam()) + " order by v", 4096);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        // Moves without a descriptor: the cursor stands on the row, but no value reaches the
        // caller, so the delete has to get the key on its own.
        move("keyed", 1, 1);
        lib.dbpp_delete(&ca, "keyed", nullptr, nullptr);
        EXPECT_EQ(ca.sqlcode, 0) << message();
        lib.dbpp_close(&ca, "keyed");
        lib.dbpp_commit(&ca, 0u);
    }
    // A new cursor looks at the table itself. Code 100 on its first row means that the table is
    // empty.
    open("keyed", "select v from keyed_" + std::to_string(GetParam()), 2);
    move("keyed", 1, 1);
    EXPECT_EQ(ca.sqlcode, 100) << "both rows were found by their keys and deleted";
    lib.dbpp_close(&ca, "keyed");
}

// Reading forwards, the next window is on its way while the caller works: blocks that
// span two windows, other requests in between (a commit, another cursor, a change) and
// a turn backwards still see every row once, in order, at exact positions.
TEST_P(CursorValues, ReadingAheadKeepsRowsAndPositionsExact)
{
    const int rows = 20000;
    open("a", "select g from generate_series(1, " + std::to_string(rows) + ") g");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    open("b", "select g * 2 from generate_series(1, 5000) g");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    // Blocks of 7 do not divide 20000 evenly, so the last one holds a single row, as 2857 * 7 is
    // 19999.
    cursortest::IntBlock block(lib, 7);
    cursortest::IntBlock other(lib, 3);
    int expected = 1;
    int calls = 0;
    int otherBlocks = 0;
    fetch("a", 1, 1, block.get(), 7);
    while (ca.sqlcode == 0) {
        const int n = ca.sqlerrd[2];
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(block.values[static_cast<std::size_t>(i)], expected + i) << "block at " << expected;
        expected += n;
        // Every 50 blocks one commit, one fetch from b and one unrelated statement come between
        // two fetches from a. They report in the same ca, so the fetch that decides about the loop
        // has to stay last in its body.
        switch (++calls % 50) {
        case 10:
            lib.dbpp_commit(&ca, 0u);
            ASSERT_EQ(ca.sqlcode, 0) << message();
            break;
        case 20:
            fetch("b", 2, 1, other.get(), 3);
            ASSERT_EQ(ca.sqlcode, 0) << message();
            // Block k of b, counted from 0, starts at row 3k + 1, whose value is twice that: 6k +
            // 2. The third block starts with 14.
            ASSERT_EQ(other.values[0], 6 * otherBlocks++ + 2);
            break;
        case 30:
            exec("select 1");
            break;
        default:
            break;
        }
        fetch("a", 2, 1, block.get(), 7);
    }
    EXPECT_EQ(ca.sqlcode, 100);
    EXPECT_EQ(expected, rows + 1);
    // Code 100 left the cursor behind the last row, at 20001, so 7 back is row 19994 and the block
    // ends exactly with the last row.
    fetch("a", 2, -7, block.get(), 7);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(block.values[0], rows - 6);
    fetch("a", 1, 9000, block.get(), 7);
    EXPECT_EQ(block.values[6], 9006);
    // The block before ended on row 9006, and the move counts from there: 9006 - 8000 = 1006.
    fetch("a", 2, -8000, block.get(), 7);
    EXPECT_EQ(block.values[0], 1006);
    // The jumps in a must not have moved b, which goes on with the block after its last one.
    fetch("b", 2, 1, other.get(), 3);
    EXPECT_EQ(other.values[0], 6 * otherBlocks + 2);
    lib.dbpp_close(&ca, "a");
    lib.dbpp_close(&ca, "b");
}

// A FETCH sent ahead that fails answers with the block that needs its rows, after every
// row before it, and is undone alone: the transaction keeps its earlier change.
TEST_P(CursorValues, AFailureAheadIsReportedInPlaceAndUndoneAlone)
{
    const std::string table = "ahead_fail_" + std::to_string(GetParam());
    exec("drop table if exists " + table);
    exec("create table " + table + " (v int)");
    // This insert stays uncommitted on purpose: it is the earlier change that must survive the
    // failure.
    lib.dbpp_execute_imm(&ca, ("insert into " + table + " values (1)").c_str(), 0u);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    // The division fails at g = 30000 alone, far enough in that many blocks arrive before it.
    open("f", "select 1 / (g - 30000) from generate_series(1, 60000) g");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    cursortest::IntBlock block(lib, 100);
    int64_t delivered = 0;
    fetch("f", 1, 1, block.get(), 100);
    while (ca.sqlcode == 0) {
        delivered += ca.sqlerrd[2];
        fetch("f", 2, 1, block.get(), 100);
    }
    // The block from 29901 on still delivers its 99 good rows with code 0, which makes 29900 + 99
    // = 29999. Only the fetch after it answers the error.
    EXPECT_EQ(ca.sqlcode, -628) << message();
    EXPECT_EQ(delivered, 29999) << "every row before the failing one arrived";
    lib.dbpp_close(&ca, "f");
    // PostgreSQL refuses further statements in a transaction that has failed, so this insert works
    // only if the failed fetch was undone by itself.
    lib.dbpp_execute_imm(&ca, ("insert into " + table + " values (2)").c_str(), 0u);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    lib.dbpp_commit(&ca, 0u);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    // Two rows mean that both inserts were committed. One would mean that the first was lost with
    // the failure.
    EXPECT_EQ(scalar("select count(*) from " + table), 2);
}

INSTANTIATE_TEST_SUITE_P(Generations, CursorValues, ::testing::Values(7, 6), qdbtest::GenerationName());
