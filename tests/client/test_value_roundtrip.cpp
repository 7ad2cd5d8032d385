// Every server type the library maps, at the edges of its range, written through an
// input variable and read back through a cursor (binary format) and an execute (text
// format): the server's text is the value written, and the host variable gets back the
// very bytes it was written from.
#include "tests/client/test_cursor_fixture.h"

#include <clocale>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using cursortest::CursorFixture;

namespace {

template <class T>
std::string bytesOf(const T &value)
{
    // Gives the raw memory in the machine's own byte order. That suits both uses, since the
    // library reads and fills host variables in the same layout.
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// A packed decimal of `digits` (no point, no sign) for precision p: two digits a byte,
// the sign in the last low nibble.
std::string packed(std::string digits, int precision, bool negative = false)
{
    // Precision 38 takes 20 bytes: 39 digit nibbles and one for the sign. An even precision
    // therefore always has one spare leading digit, which the next line fills with 0. The digits
    // must not outnumber the nibbles, or the unsigned subtraction wraps round.
    const int bytes = precision / 2 + 1;
    digits.insert(0, static_cast<std::size_t>(bytes * 2 - 1) - digits.size(), '0');
    std::string out(static_cast<std::size_t>(bytes), '\0');
    // Even positions go to the high nibble and odd ones to the low. The last position is even, so
    // the final low nibble stays free for the sign: 12345 at precision 5 becomes 12 34 5C.
    for (int i = 0; i < bytes * 2 - 1; ++i)
        out[static_cast<std::size_t>(i / 2)] |= static_cast<char>((digits[static_cast<std::size_t>(i)] - '0')
                                                                  << (i % 2 == 0 ? 4 : 0));
    out.back() |= static_cast<char>(negative ? 0xD : 0xC);
    return out;
}

// Takes the month as people write it, from 1, and stores it from 0. The day of the week and of the
// year stay zero, which is why the comparison has to leave them out.
std::string stamp(int y, int m, int d, int h, int mi, int s, uint32_t us)
{
    SQLDATETIME r{};
    r.year = static_cast<uint16_t>(y);
    r.month = static_cast<uint8_t>(m - 1);
    r.day = static_cast<uint8_t>(d);
    r.hour = static_cast<uint8_t>(h);
    r.minute = static_cast<uint8_t>(mi);
    r.second = static_cast<uint8_t>(s);
    r.microsecond = us;
    return bytesOf(r);
}

struct RoundTrip {
    const char *what;
    const char *serverType;
    int hostType;
    // A byte length, except for DT_DECIMAL, where the low byte is the precision and the next one
    // the scale. Strings are bound with their own length instead.
    int sqllen;
    std::string value; // the input variable's bytes (text: without its terminator)
    const char *serverText;
    const char *shown = nullptr; // what a text variable gets, when not the server's text
};

std::vector<RoundTrip> roundTrips()
{
    using L = std::numeric_limits<int64_t>;
    // Each row is picked so that a detour through a narrower type would show. 9007199254740993 is
    // 2^53 + 1, which a double can't hold, and 38 digits exceed 64-bit integers. A boolean casts
    // to "true" on the server but reaches a text variable as "1", hence its extra field. The time
    // record passes month 1 and day 0, which leaves its whole date zero.
    return {
        {"smallint low", "smallint", DT_SMALLINT, 2, bytesOf(int16_t{-32768}), "-32768"},
        {"smallint high", "smallint", DT_SMALLINT, 2, bytesOf(int16_t{32767}), "32767"},
        {"integer low", "integer", DT_INT, 4, bytesOf(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {"integer high", "integer", DT_INT, 4, bytesOf(std::numeric_limits<int32_t>::max()), "2147483647"},
        {"bigint low", "bigint", DT_BIGINT, 8, bytesOf(L::min()), "-9223372036854775808"},
        {"bigint high", "bigint", DT_BIGINT, 8, bytesOf(L::max()), "9223372036854775807"},
        {"bigint above 2^53", "bigint", DT_BIGINT, 8, bytesOf(int64_t{9007199254740993}), "9007199254740993"},
        {"bigint from text", "bigint", DT_STRING, 32, "-9223372036854775807", "-9223372036854775807"},
        {"numeric(38,10) as text", "numeric(38,10)", DT_STRING, 64, "1234567890123456789012345678.0123456789",
         "1234567890123456789012345678.0123456789"},
        {"numeric(38) of nines", "numeric(38)", DT_STRING, 64, "-99999999999999999999999999999999999999",
         "-99999999999999999999999999999999999999"},
        {"numeric(38,10) packed", "numeric(38,10)", DT_DECIMAL, 38 | (10 << 8),
         packed("12345678901234567890123456780123456789", 38, true), "-1234567890123456789012345678.0123456789"},
        {"numeric(8,2) keeps its scale", "numeric(8,2)", DT_STRING, 16, "1.20", "1.20"},
        {"double", "double precision", DT_DOUBLE, 8, bytesOf(0.1), "0.1"},
        {"double high", "double precision", DT_DOUBLE, 8, bytesOf(std::numeric_limits<double>::max()),
         "1.7976931348623157e+308"},
        {"double low", "double precision", DT_DOUBLE, 8, bytesOf(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {"real", "real", DT_FLOAT, 4, bytesOf(3.4028235e38f), "3.4028235e+38"},
        {"boolean", "boolean", DT_BIT, 1, std::string(1, '\1'), "true", "1"},
        {"first date", "date", DT_STRING, 16, "0001-01-01", "0001-01-01"},
        {"last date", "date", DT_STRING, 16, "9999-12-31", "9999-12-31"},
        {"time to the microsecond", "time", DT_STRING, 20, "23:59:59.999999", "23:59:59.999999"},
        {"time record", "time", DT_TIMESTAMP_STRUCT, 14, stamp(0, 1, 0, 13, 45, 30, 123456), "13:45:30.123456"},
        {"timestamp record", "timestamp", DT_TIMESTAMP_STRUCT, 14, stamp(2024, 2, 29, 13, 45, 30, 123456),
         "2024-02-29 13:45:30.123456"},
        {"first timestamp", "timestamp", DT_TIMESTAMP_STRUCT, 14, stamp(1, 1, 1, 0, 0, 0, 1),
         "0001-01-01 00:00:00.000001"},
        {"last timestamp", "timestamp", DT_STRING, 32, "9999-12-31 23:59:59.999999", "9999-12-31 23:59:59.999999"},
        // The session's zone is +05:30: values show in it, with their offset.
        {"timestamptz", "timestamptz", DT_STRING, 40, "2024-06-01 12:00:00.5+00", "2024-06-01 17:30:00.5+05:30"},
        {"timetz", "timetz", DT_STRING, 40, "12:00:00.000001-03:30", "12:00:00.000001-03:30"},
        {"BC date as text", "date", DT_STRING, 20, "0044-03-15 BC", "0044-03-15 BC"},
        {"infinity as text", "timestamp", DT_STRING, 20, "infinity", "infinity"},
    };
}

class ValueRoundTrip : public CursorFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because exec needs what it prepares. The last argument,
        // false, makes the zone hold for the whole session; a setting local to the transaction
        // would be lost at the first commit.
        CursorFixture::SetUp();
        exec("select pg_catalog.set_config('TimeZone', 'Asia/Kolkata', false)");
    }

    void everyTypeComesBackAsWritten();

    // Reads the one column of `sql` into a variable of `type`/`sqllen`, by cursor or execute.
    std::string read(const std::string &sql, int type, int sqllen, bool cursor, int16_t &ind)
    {
        // The buffer has 64 bytes to spare and a filler that is not zero, so a missing terminator
        // or an unwritten byte shows up in the comparison.
        std::vector<char> data(static_cast<std::size_t>(sqllen) + 64, '\x5A');
        auto out = makeSqlda(1);
        out->sqld = 1;
        // The flag tells the library that the variable has an indicator. The indicator belongs to
        // the caller, who can check it after the call.
        out->sqlvar[0].sqltype = static_cast<int16_t>(type | QDB_NULLS_ALLOWED);
        out->sqlvar[0].sqllen = static_cast<int16_t>(sqllen);
        out->sqlvar[0].sqldata = data.data();
        out->sqlvar[0].sqlind = &ind;
        if (cursor) {
            a_sql_statement_number n = open("rt", sql);
            // A non-fatal check, since gtest's ASSERT macros can't be used in a function that
            // returns a value. It also means that the close and the drop below still run after a
            // failure, leaving the name rt free for the next read.
            EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
            fetch("rt", 1, 1, out.get(), 1);
            EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
            lib.dbpp_close(&ca, "rt");
            lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        } else {
            a_sql_statement_number n = prepare(sql);
            lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, nullptr, out.get());
            EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
            lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        }
        // Text ends at its terminator. The other types can hold zero bytes and are returned by
        // size.
        if (type == DT_STRING)
            return std::string(data.data());
        std::size_t size = static_cast<std::size_t>(sqllen);
        // The size of a decimal comes from the precision in the low byte of sqllen: 38 / 2 + 1 is
        // 20 bytes. Using sqllen itself would return thousands of filler bytes.
        if (type == DT_DECIMAL)
            size = static_cast<std::size_t>((sqllen & 0xFF) / 2 + 1);
        return std::string(data.data(), size);
    }
};

void ValueRoundTrip::everyTypeComesBackAsWritten()
{
    for (const RoundTrip &c : roundTrips()) {
        SCOPED_TRACE(c.what);
        // The column type changes with each case, so the table is made anew. It then holds exactly
        // one row, which the reads below rely on.
        exec("drop table if exists rt_values");
        exec(std::string("create table rt_values (v ") + c.serverType + ")");
        // A copy, because the descriptor takes a pointer to writable data and strings need a
        // terminator that the table's value leaves out. The copy must outlive the execute call.
        std::string input = c.value;
        if (c.hostType == DT_STRING)
            input.push_back('\0');
        auto in = makeSqlda(1);
        in->sqld = 1;
        in->sqlvar[0].sqltype = static_cast<int16_t>(c.hostType);
        // The length of a string counts the terminator added above, so "1.20" is bound with 5.
        in->sqlvar[0].sqllen = static_cast<int16_t>(c.hostType == DT_STRING ? static_cast<int>(input.size())
                                                                            : c.sqllen);
        in->sqlvar[0].sqldata = input.data();
        a_sql_statement_number n = prepare("insert into rt_values values (?)");
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, in.get(), nullptr);
        // Stops the remaining cases too: without the row, each read below would fail for the same
        // cause.
        ASSERT_EQ(ca.sqlcode, 0) << message();
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        lib.dbpp_commit(&ca, 0u);

        // The server holds the value written: its own text says so.
        int16_t ind = 0;
        // The cast makes the server write the text, so a mistake made alike in writing and reading
        // can't cancel itself out.
        EXPECT_EQ(read("select v::text from rt_values", DT_STRING, 100, false, ind), c.serverText);
        for (bool cursor : {true, false}) {
            SCOPED_TRACE(cursor ? "cursor" : "execute");
            EXPECT_EQ(read("select v from rt_values", DT_STRING, 100, cursor, ind), c.shown ? c.shown : c.serverText);
            EXPECT_EQ(ind, 0);
            // String cases are finished, as the text read above is already their full round trip.
            // The others are read again into their own type.
            if (c.hostType != DT_STRING) {
                std::string back = read("select v from rt_values", c.hostType, c.sqllen, cursor, ind);
                std::string want = c.value;
                // The record is packed: two bytes of year, one of month, then one for the weekday
                // and two for the day of the year. Those three bytes, from offset 3, are blanked
                // on both sides before comparing.
                if (c.hostType == DT_TIMESTAMP_STRUCT) {
                    // Day of week and day of year are the library's to fill in.
                    back.replace(3, 3, 3, '\0');
                    want.replace(3, 3, 3, '\0');
                }
                EXPECT_EQ(back, want);
            }
        }
    }
}

TEST_P(ValueRoundTrip, EveryTypeAtItsEdgesComesBackAsWritten)
{
    everyTypeComesBackAsWritten();
}

// A program that calls setlocale (or a terminal that does) changes nothing: no
// conversion of the library follows the process locale.
TEST_P(ValueRoundTrip, EveryTypeComesBackAsWrittenUnderACommaLocale)
{
    // Declared before the locale changes and restored by its destructor, so the skip below and a
    // failed assertion in the shared body both put the old locale back. The name is copied because
    // setlocale may reuse its buffer.
    struct Restore {
        std::string saved = std::setlocale(LC_ALL, nullptr);
        ~Restore() { std::setlocale(LC_ALL, saved.c_str()); }
    } restore;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (setup.sh makes it with localedef)";
    everyTypeComesBackAsWritten();
}

TEST_P(ValueRoundTrip, ValuesNoRecordHoldsFailOnlyTheirOwnVariable)
{
    exec("drop table if exists rt_values");
    exec("create table rt_values (id int, d date)");
    exec("insert into rt_values values (1, '2024-01-01'), (2, '0044-03-15 BC'), (3, 'infinity'), (4, '2024-01-04')");
    // As text every value reads, the ones no record holds as the server shows them.
    int16_t ind = 0;
    // Each row is fetched through a cursor of its own, which read closes again. The ordinary date
    // of row 4 comes last, to show that reading still works after the BC date and the infinity.
    EXPECT_EQ(read("select d from rt_values where id = 2", DT_STRING, 40, true, ind), "0044-03-15 BC");
    EXPECT_EQ(read("select d from rt_values where id = 3", DT_STRING, 40, true, ind), "infinity");
    EXPECT_EQ(read("select d from rt_values where id = 4", DT_STRING, 40, true, ind), "2024-01-04");
}

// Runs each test of the class once with parameter 7 and once with 6, with the parameter made part
// of the test's name.
INSTANTIATE_TEST_SUITE_P(Generations, ValueRoundTrip, ::testing::Values(7, 6), qdbtest::GenerationName());

} // namespace
