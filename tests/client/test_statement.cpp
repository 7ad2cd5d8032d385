// Statements through the C interface of libdblib7.so against the fixture's server:
// prepare, describe, execute of every type both ways, the extra SQL forms, the
// catalogue views, connection-level variables and errors.
#include "client/include/qdb_esql.h"
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A descriptor must go back to the library that allocated it, so the deleter carries a pointer to
// that library. Two generations of the library run under the same tests, and a descriptor from one
// is not handed to the other.
struct SqldaDeleter {
    const qdbtest::ClientLibrary *lib;
    void operator()(SQLDA *d) const { lib->free_sqlda(d); }
};
using Sqlda = std::unique_ptr<SQLDA, SqldaDeleter>;

// The name is read up to its first NUL or to 30 bytes, whichever comes first, so a name that fills
// the field without a terminator is still read within bounds. An unnamed entry gives an empty
// string.
std::string nameOf(const SQLVAR &v)
{
    return std::string(v.sqlname.data, strnlen(v.sqlname.data, 30));
}

// Each test runs on a connection of its own, opened in SetUp and closed in TearDown. Temporary
// tables, pg_temp routines and connection-level variables therefore vanish with the test, and
// tests can reuse names. The helpers all report through the one `ca` member.
class StatementTest : public ::testing::TestWithParam<int> {
protected:
    const qdbtest::ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    // A size of 0 is useful: such a descriptor has no entries to fill but still receives the count
    // in sqld, which describe() uses to size the real one.
    Sqlda makeSqlda(int n) { return Sqlda(lib.alloc_sqlda(static_cast<uint32_t>(n)), SqldaDeleter{&lib}); }
    void SetUp() override
    {
        auto &s = qdbtest::server();
        // db_init reports success with a non-zero result, unlike the sqlcode convention, where 0
        // is success.
        ASSERT_NE(lib.db_init(&ca), 0);
        std::string parms = "uid=" + s.user() + ";pwd=" + s.password() + ";dbn=postgres;links=tcpip(host=" + s.host() +
                            ";port=" + std::to_string(s.port()) + ")";
        lib.db_string_connect(&ca, parms.c_str());
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    // GoogleTest calls this even after a fatal failure in SetUp or in the test body, so it can run
    // when the connect did not succeed. Its results are not checked.
    void TearDown() override
    {
        lib.db_string_disconnect(&ca, "");
        lib.db_fini(&ca);
    }
    // The message field is a fixed array that may be filled to the end, so the length is bounded
    // by its size and not left to a terminator.
    std::string message() const { return std::string(ca.sqlerrmc, strnlen(ca.sqlerrmc, sizeof ca.sqlerrmc)); }

    // A fatal assertion in a helper returns from the helper only. The calling test goes on after a
    // failed exec(), so later failures in the same test may just be consequences of the first.
    void exec(const std::string &sql)
    {
        lib.dbpp_execute_imm(&ca, sql.c_str(), 0);
        ASSERT_EQ(ca.sqlcode, 0) << sql << ": " << message();
    }
    // The wanted number goes in through `n` and the library writes the assigned number back to it,
    // so callers must use the returned value; 0 asks for no particular number. The check is EXPECT
    // because ASSERT cannot be used in a function that returns a value. `ca` still holds the
    // prepare's results on return, which is how tests read the statement kind.
    a_sql_statement_number prepare(const std::string &sql, a_sql_statement_number wanted = 0)
    {
        a_sql_statement_number n = wanted;
        lib.dbpp_prepare(&ca, nullptr, "QDB", &n, sql.c_str(), nullptr, 0);
        EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
        return n;
    }
    // Runs in two passes: a descriptor without entries learns the count in sqld, then one of
    // exactly that size is filled. `what` is 1 for the output columns and 2 for the input
    // variables. Only the second pass is checked, since both leave their result in the same `ca`.
    Sqlda describe(a_sql_statement_number n, uint32_t what)
    {
        Sqlda probe = makeSqlda(0);
        lib.dbpp_describe(&ca, nullptr, "QDB", &n, probe.get(), what);
        Sqlda d = makeSqlda(probe->sqld);
        lib.dbpp_describe(&ca, nullptr, "QDB", &n, d.get(), what);
        EXPECT_EQ(ca.sqlcode, 0) << message();
        return d;
    }
    // Makes no check itself, because several tests expect a particular error; the caller must look
    // at ca.sqlcode before the next call overwrites it. Either descriptor may be null when the
    // statement has no values to pass or none are wanted.
    void execute(a_sql_statement_number n, SQLDA *in, SQLDA *out)
    {
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, in, out);
    }
    // This writes `ca` too, so anything needed from an earlier call must be read before dropping
    // the statement.
    void drop(a_sql_statement_number n) { lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n); }

    // Shared by each library call in the fixture; it describes only the latest one.
    SQLCA ca{};
};

// One host value of a given type code with its storage.
struct HostVar {
    int type;
    // Owns the bytes that bindAll() points the descriptor at, so a HostVar must outlive the
    // execute that reads it.
    std::vector<unsigned char> data;
    int16_t ind = 0;
    // Goes into sqllen unchanged. For most types it is a size in bytes, but for DT_DECIMAL it
    // packs the precision in the low byte and the scale in the next: precision 10, scale 4 is 10 |
    // (4 << 8) = 1034.
    int len;
    static HostVar of(int type, const void *p, std::size_t n, int len)
    {
        HostVar h{type,
                  std::vector<unsigned char>(static_cast<const unsigned char *>(p),
                                             static_cast<const unsigned char *>(p) + n),
                  0, len};
        return h;
    }
    static HostVar text(const std::string &s)
    {
        // The length counts the terminator, which is appended afterwards: "ab" becomes three bytes
        // with a length of 3.
        HostVar h{DT_STRING, std::vector<unsigned char>(s.begin(), s.end()), 0, static_cast<int>(s.size() + 1)};
        h.data.push_back(0);
        return h;
    }
    // The layout is a two-byte length in native byte order followed by the bytes, and sqllen
    // covers both: four bytes of data give a length of 6. sqllen is a signed 16-bit field, so the
    // longest value that fits is 32765 bytes, for a length of 32767.
    static HostVar binary(const std::string &s)
    {
        uint16_t n = static_cast<uint16_t>(s.size());
        HostVar h{DT_BINARY, std::vector<unsigned char>(2 + s.size()), 0, static_cast<int>(s.size() + 2)};
        std::memcpy(h.data.data(), &n, 2);
        std::memcpy(h.data.data() + 2, s.data(), s.size());
        return h;
    }
    // Copies the object's raw bytes, so T must be trivially copyable and have exactly the layout
    // the type code stands for.
    template <class T>
    static HostVar scalar(int type, T v)
    {
        return of(type, &v, sizeof v, sizeof v);
    }
};

// Stores pointers into `vars`, not copies. The vector must stay alive and unchanged until the
// execute is done, and assigning a new HostVar to an element moves its buffer, so the tests bind
// again after each such change. Fewer values than entries is allowed: the remaining entries keep
// what describe put there.
void bindAll(SQLDA *d, std::vector<HostVar> &vars)
{
    ASSERT_GE(d->sqld, static_cast<int>(vars.size()));
    for (std::size_t i = 0; i < vars.size(); ++i) {
        SQLVAR &v = d->sqlvar[i];
        v.sqltype = static_cast<int16_t>(vars[i].type);
        v.sqllen = static_cast<int16_t>(vars[i].len);
        v.sqldata = vars[i].data.data();
        // The indicator is written into storage the descriptor already points to; an entry without
        // one is left alone.
        if (v.sqlind)
            *v.sqlind = vars[i].ind;
    }
}

// Takes the month as people write it and stores it counted from zero, so stamp(2000, 3, 1, ...)
// holds month 2. The fields not set here, such as the day of the week, stay zero.
SQLDATETIME stamp(int y, int mo, int d, int h, int mi, int s)
{
    SQLDATETIME r{};
    r.year = static_cast<uint16_t>(y);
    r.month = static_cast<uint8_t>(mo - 1);
    r.day = static_cast<uint8_t>(d);
    r.hour = static_cast<uint8_t>(h);
    r.minute = static_cast<uint8_t>(mi);
    r.second = static_cast<uint8_t>(s);
    return r;
}

} // namespace

TEST_P(StatementTest, StatementNumbersAreReusedWhenFree)
{
    a_sql_statement_number a = prepare("select 1", 5);
    EXPECT_EQ(a, 5);
    a_sql_statement_number b = prepare("select 2", 5);
    EXPECT_NE(b, 5) << "a number in use is not handed out twice";
    drop(a);
    EXPECT_EQ(ca.sqlcode, 0);
    // The returned number is not kept because it must equal `a`. The first drop below therefore
    // releases this statement, and the second finds nothing under the number and gets -130.
    EXPECT_EQ(prepare("select 3", 5), 5);
    drop(a);
    drop(a);
    EXPECT_EQ(ca.sqlcode, -130);
    drop(b);
}

TEST_P(StatementTest, PrepareReportsTheKind)
{
    exec("create temp table kinds(a int)");
    struct Case {
        const char *sql;
        int kind;
    } cases[] = {{"select a from kinds", 1},
                 {"insert into kinds values (?)", 2},
                 {"update kinds set a = ?", 3},
                 {"delete from kinds", 4},
                 {"create temp table k2(b int)", 6}};
    for (const auto &c : cases) {
        // The statements are only prepared, never run, so the kind has to come from the text: the
        // insert needs no value for its marker and k2 is not created.
        a_sql_statement_number n = prepare(c.sql);
        EXPECT_EQ(ca.sqlerrd[3], c.kind) << c.sql;
        drop(n);
    }
}

TEST_P(StatementTest, DescribeNamesTypesAndLengths)
{
    // Column i is declared not null on purpose: its description is still expected to carry the
    // NULL bit, like the nullable columns.
    exec("create temp table d(i int not null, s varchar(40), n numeric(10,4), b bytea, t timestamp, f boolean)");
    a_sql_statement_number n = prepare("select i, s, n, b, t, f from d where i = :key and s = ?");
    Sqlda out = describe(n, 1);
    ASSERT_EQ(out->sqld, 6);
    struct Want {
        const char *name;
        int type;
        int len;
    } want[] = {{"i", DT_INT, 4},
                {"s", DT_VARCHAR, 160}, // 40 characters of UTF-8
                {"n", DT_DECIMAL, 10 | (4 << 8)},
                {"b", DT_LONGBINARY, 32767},
                {"t", DT_TIMESTAMP, 26},
                {"f", DT_BIT, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(nameOf(out->sqlvar[i]), want[i].name);
        // The low bit of sqltype is the NULL flag and not part of the type, so it is masked off
        // here and tested separately.
        EXPECT_EQ(out->sqlvar[i].sqltype & QDB_TYPE_MASK, want[i].type) << want[i].name;
        EXPECT_EQ(out->sqlvar[i].sqltype & 1, 1) << "the NULL bit";
        EXPECT_EQ(out->sqlvar[i].sqllen, want[i].len) << want[i].name;
    }
    Sqlda in = describe(n, 2);
    ASSERT_EQ(in->sqld, 2);
    // A named variable is described under its name without the colon, while a plain `?` has an
    // empty name. The type comes from the column it is compared with, here the integer i.
    EXPECT_EQ(nameOf(in->sqlvar[0]), "key");
    EXPECT_EQ(in->sqlvar[0].sqltype & QDB_TYPE_MASK, DT_INT);
    EXPECT_EQ(nameOf(in->sqlvar[1]), "");
    Sqlda probe = makeSqlda(0);
    // With 9 the descriptor still gets the column count although it has no room for entries, and
    // sqlerrd[2] says whether the columns are fixed: 1 here, 0 for a procedure that returns a
    // cursor.
    lib.dbpp_describe(&ca, nullptr, "QDB", &n, probe.get(), 9);
    EXPECT_EQ(probe->sqld, 6);
    EXPECT_EQ(ca.sqlerrd[2], 1) << "a query's columns are fixed";
    drop(n);
}

TEST_P(StatementTest, EveryTypeRoundTripsWithNulls)
{
    // Row 1 gets a value in each column, row 2 only NULLs beside its id, and row 3 is never
    // inserted. The select further down is run once for each of the three.
    exec("create temp table every(id int, i2 smallint, i4 int, i8 bigint, f4 real, f8 double precision,"
         " n numeric(10,4), b boolean, d date, tm time, ts timestamp, vc varchar(20), fc char(5), tx text, by bytea)");
    a_sql_statement_number ins = prepare("insert into every values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Sqlda in = describe(ins, 2);
    // -1234.5678 with precision 10, scale 4: six bytes, digits 00012345678, sign nibble D
    unsigned char dec[6] = {0x00, 0x01, 0x23, 0x45, 0x67, 0x8D};
    // The values are bound by position, so their order must follow the columns of the table.
    // Dates, times and timestamps all travel in the same structure, and the server's column type
    // decides which part counts.
    std::vector<HostVar> vals = {
        HostVar::scalar<int32_t>(DT_INT, 1),
        HostVar::scalar<int16_t>(DT_SMALLINT, -123),
        HostVar::scalar<int32_t>(DT_INT, 2000000000),
        HostVar::scalar<int64_t>(DT_BIGINT, 9000000000000000000LL),
        HostVar::scalar<float>(DT_FLOAT, 1.5f),
        HostVar::scalar<double>(DT_DOUBLE, 3.25),
        HostVar::of(DT_DECIMAL, dec, sizeof dec, 10 | (4 << 8)),
        HostVar::scalar<unsigned char>(DT_BIT, 1),
        HostVar::scalar(DT_TIMESTAMP_STRUCT, stamp(2000, 3, 1, 0, 0, 0)),
        HostVar::scalar(DT_TIMESTAMP_STRUCT, stamp(0, 1, 0, 18, 30, 5)),
        HostVar::scalar(DT_TIMESTAMP_STRUCT, stamp(1999, 12, 31, 23, 59, 58)),
        HostVar::text("caf\xc3\xa9 \xe4\xb8\xad"), // café 中 in the locale's UTF-8
        HostVar::text("ab"),
        HostVar::text(std::string(10000, 'x')),
        HostVar::binary(std::string("\0\1\2\xff", 4)),
    };
    vals[9].data[0] = vals[9].data[1] = vals[9].data[2] = vals[9].data[6] = 0; // date part absent
    bindAll(in.get(), vals);
    execute(ins, in.get(), nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    // After an execute this field holds the number of rows affected; the describe with 9 uses the
    // same field for a different purpose.
    EXPECT_EQ(ca.sqlerrd[2], 1);
    // The same with every value NULL: -1, and bit 15 without bit 14 (0x8000).
    vals[0] = HostVar::scalar<int32_t>(DT_INT, 2);
    // Odd positions get -1 and even ones 0x8000, so both ways of marking a NULL are used in one
    // row. Position 0 is left out because it carries the id by which the row is found again.
    for (std::size_t i = 1; i < vals.size(); ++i)
        vals[i].ind = i % 2 ? -1 : static_cast<int16_t>(0x8000);
    // Binding again is needed: the new id lives in another buffer, and the indicators reach the
    // descriptor only through bindAll().
    bindAll(in.get(), vals);
    execute(ins, in.get(), nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    drop(ins);

    // The last three columns repeat i8, n and d so that each is fetched in a second type: the
    // bigint as double and as bigint, the numeric as double and as decimal, the date as structure
    // and as text.
    a_sql_statement_number sel = prepare(
        "select i2, i4, i8, f4, f8, n, b, d, tm, ts, vc, fc, tx, by, i8, n, d from every where id = ?");
    Sqlda key = describe(sel, 2);
    Sqlda out = describe(sel, 1);
    ASSERT_EQ(out->sqld, 17);
    // Ask for the values in the types the statement layer asks for.
    struct Slot {
        int type;
        // String lengths include the terminator: 21 for varchar(20), 6 for char(5) and 11 for the
        // ten characters of a date. The 100 for the 10000-character text is too short on purpose.
        int len;
    } slots[] = {{DT_INT, 4},
                 {DT_INT, 4},
                 {DT_DOUBLE, 8},
                 {DT_DOUBLE, 8},
                 {DT_DOUBLE, 8},
                 {DT_DOUBLE, 8},
                 {DT_BIT, 1},
                 {DT_TIMESTAMP_STRUCT, 14},
                 {DT_TIMESTAMP_STRUCT, 14},
                 {DT_TIMESTAMP_STRUCT, 14},
                 {DT_STRING, 21},
                 {DT_STRING, 6},
                 {DT_STRING, 100},
                 {DT_BINARY, 10},
                 {DT_BIGINT, 8},
                 {DT_DECIMAL, 12 | (2 << 8)},
                 {DT_STRING, 11}};
    // 128 bytes cover the largest slot, which is 100. The buffers and indicators must outlive each
    // execute that uses this descriptor.
    std::vector<std::vector<unsigned char>> buf(17, std::vector<unsigned char>(128));
    // The indicators start at 99, a value none of the checks accept, so an indicator the library
    // fails to write is noticed.
    std::vector<int16_t> inds(17, 99);
    for (int i = 0; i < 17; ++i) {
        // Setting the low bit announces that an indicator is supplied, and sqlind is pointed at
        // the test's own array below.
        out->sqlvar[i].sqltype = static_cast<int16_t>(slots[i].type | 1);
        out->sqlvar[i].sqllen = static_cast<int16_t>(slots[i].len);
        out->sqlvar[i].sqldata = buf[i].data();
        out->sqlvar[i].sqlind = &inds[i];
    }
    std::vector<HostVar> k = {HostVar::scalar<int32_t>(DT_INT, 1)};
    bindAll(key.get(), k);
    execute(sel, key.get(), out.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    auto i32 = [&](int i) {
        int32_t v;
        std::memcpy(&v, buf[i].data(), 4);
        return v;
    };
    auto f64 = [&](int i) {
        double v;
        std::memcpy(&v, buf[i].data(), 8);
        return v;
    };
    auto dt = [&](int i) {
        SQLDATETIME v;
        std::memcpy(&v, buf[i].data(), 14);
        return v;
    };
    auto str = [&](int i) { return std::string(reinterpret_cast<char *>(buf[i].data())); };
    EXPECT_EQ(i32(0), -123);
    EXPECT_EQ(i32(1), 2000000000);
    // 9e18 is exactly representable as a double, as are 1.5 and 3.25, so these are compared
    // exactly. -1234.5678 is not, hence the tolerant comparison for that one.
    EXPECT_EQ(f64(2), 9e18);
    EXPECT_EQ(f64(3), 1.5);
    EXPECT_EQ(f64(4), 3.25);
    EXPECT_DOUBLE_EQ(f64(5), -1234.5678);
    EXPECT_EQ(buf[6][0], 1);
    SQLDATETIME d = dt(7);
    EXPECT_EQ(d.year, 2000);
    // Months count from zero, so March is 2.
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 1);
    // Days of the year count from zero: 31 days of January and 29 of February in the leap year
    // 2000 put March 1 at 60. December 31 of 1999, an ordinary year, is 364 by the same rule.
    EXPECT_EQ(d.day_of_year, 60);
    EXPECT_EQ(d.day_of_week, 3); // a Wednesday
    SQLDATETIME t = dt(8);
    EXPECT_EQ(t.year, 0) << "a time has no date";
    EXPECT_EQ(t.hour, 18);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 5);
    SQLDATETIME ts = dt(9);
    EXPECT_EQ(ts.year, 1999);
    EXPECT_EQ(ts.month, 11);
    EXPECT_EQ(ts.day_of_year, 364);
    EXPECT_EQ(ts.second, 58);
    EXPECT_EQ(str(10), "caf\xc3\xa9 \xe4\xb8\xad") << "UTF-8 text comes back byte for byte";
    // The server pads char(5) with blanks, so "ab" comes back with three spaces, and they are
    // kept.
    EXPECT_EQ(str(11), "ab   ");
    // Of the 100 bytes one goes to the terminator, so 99 characters arrive. The call still
    // succeeds; only the indicator and the warning flag show the loss.
    EXPECT_EQ(str(12), std::string(99, 'x'));
    EXPECT_EQ(inds[12], 10000) << "a truncated value reports its full length";
    EXPECT_EQ(ca.sqlwarn[1], 'W');
    uint16_t blen;
    // Binary output has the same layout as HostVar::binary() builds: a two-byte length, then the
    // data.
    std::memcpy(&blen, buf[13].data(), 2);
    EXPECT_EQ(blen, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf[13].data()) + 2, 4), std::string("\0\1\2\xff", 4));
    int64_t big;
    std::memcpy(&big, buf[14].data(), 8);
    EXPECT_EQ(big, 9000000000000000000LL);
    // Precision 12 makes 13 digits and a sign nibble, hence seven bytes. Going from scale 4 to
    // scale 2 rounds, so .5678 becomes .57 and not .56.
    const unsigned char wantDec[7] = {0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x7D}; // -1234.57
    EXPECT_EQ(std::memcmp(buf[15].data(), wantDec, 7), 0);
    EXPECT_EQ(str(16), "2000-03-01");
    for (int i = 0; i < 17; ++i)
        if (i != 12) {
            EXPECT_EQ(inds[i], 0) << i;
        }

    // The indicators still hold 0 from the first row, apart from the truncated one, so finding -1
    // in each proves they were written again.
    k[0] = HostVar::scalar<int32_t>(DT_INT, 2);
    bindAll(key.get(), k);
    execute(sel, key.get(), out.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(inds[i], -1) << i;

    k[0] = HostVar::scalar<int32_t>(DT_INT, 3);
    bindAll(key.get(), k);
    execute(sel, key.get(), out.get());
    // 100 is a positive code: an empty result is told apart from success, which is 0, and from
    // errors, which are negative.
    EXPECT_EQ(ca.sqlcode, 100) << "no row";
    drop(sel);
}

TEST_P(StatementTest, OutOfRangeValuesAreErrors)
{
    // 100000 is a valid integer for the server but exceeds 32767, the most a smallint holds. The
    // failure therefore comes from converting the result to the type asked for, not from running
    // the query.
    a_sql_statement_number n = prepare("select 100000::int");
    Sqlda out = describe(n, 1);
    int16_t small = 0, ind = 0;
    out->sqlvar[0].sqltype = DT_SMALLINT;
    out->sqlvar[0].sqllen = 2;
    out->sqlvar[0].sqldata = &small;
    out->sqlvar[0].sqlind = &ind;
    execute(n, nullptr, out.get());
    EXPECT_EQ(ca.sqlcode, -158);
    drop(n);
}

TEST_P(StatementTest, IfExpressionsAndKeyJoins)
{
    exec("create temp table cust(id int primary key, name text)");
    exec("create temp table ord(id int primary key, cust_id int references cust(id), total int)");
    exec("insert into cust values (1, 'Ann'), (2, 'Bob')");
    exec("insert into ord values (10, 2, 500)");
    // The key join takes its condition from the foreign key ord.cust_id, so order 10 leads to
    // customer 2, Bob, and its total of 500 makes the size 'big'. The third column differs from
    // CASE, where a NULL condition would fall through to the else branch and give 2.
    a_sql_statement_number n = prepare(
        "select c.name, if o.total > 100 then 'big' else 'small' endif as size, if null then 1 else 2 endif "
        "from ord o key join cust c where o.id = :id");
    Sqlda in = describe(n, 2);
    Sqlda out = describe(n, 1);
    ASSERT_EQ(out->sqld, 3);
    char name[16] = {}, size[16] = {};
    int32_t third = 0;
    int16_t ind[3] = {};
    void *data[3] = {name, size, &third};
    int types[3] = {DT_STRING, DT_STRING, DT_INT};
    for (int i = 0; i < 3; ++i) {
        out->sqlvar[i].sqltype = static_cast<int16_t>(types[i] | 1);
        out->sqlvar[i].sqllen = i == 2 ? 4 : 16;
        out->sqlvar[i].sqldata = data[i];
        out->sqlvar[i].sqlind = &ind[i];
    }
    std::vector<HostVar> k = {HostVar::scalar<int32_t>(DT_INT, 10)};
    bindAll(in.get(), k);
    execute(n, in.get(), out.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_STREQ(name, "Bob");
    EXPECT_STREQ(size, "big");
    EXPECT_EQ(ind[2], -1) << "an unknown condition gives NULL";
    drop(n);

    a_sql_statement_number bad = 0;
    // This join has no condition, and the subquery has no foreign key from which one could be
    // derived.
    lib.dbpp_prepare(&ca, nullptr, "QDB", &bad, "select * from cust join (select 1 as x) s", nullptr, 0);
    EXPECT_EQ(ca.sqlcode, -146);
}

TEST_P(StatementTest, CallsOfProceduresAndFunctions)
{
    // The three parameters cover the three modes: a goes in, b both ways, c only out. The inputs
    // are described as three entries and the outputs as two, b and c.
    exec("create or replace procedure pg_temp.qdb_p(a int, inout b text, out c timestamp) language plpgsql as "
         "$$ begin b := b || a::text; c := '2021-06-01 12:00:00'; end $$");
    exec("create or replace function pg_temp.qdb_f(x int) returns int language sql as $$ select x * 2 $$");
    a_sql_statement_number p = prepare("call pg_temp.qdb_p(:a, :b, :c)");
    EXPECT_EQ(ca.sqlerrd[3], 5);
    Sqlda in = describe(p, 2);
    ASSERT_EQ(in->sqld, 3);
    EXPECT_EQ(*in->sqlvar[0].sqlind, 0);
    EXPECT_EQ(*in->sqlvar[1].sqlind, 0);
    // Only the top two bits are compared. Bit 15 without bit 14 is the same pattern that serves as
    // a NULL on input.
    EXPECT_EQ(static_cast<uint16_t>(*in->sqlvar[2].sqlind) & 0xC000, 0x8000) << "c only returns a value";
    Sqlda out = describe(p, 1);
    ASSERT_EQ(out->sqld, 2);
    EXPECT_EQ(nameOf(out->sqlvar[0]), "b");
    EXPECT_EQ(nameOf(out->sqlvar[1]), "c");
    // Only a and b get values; bindAll() leaves the third entry as described, and its indicator is
    // then set to NULL by hand. The procedure appends 7 to "n=", which gives "n=7".
    std::vector<HostVar> v = {HostVar::scalar<int32_t>(DT_INT, 7), HostVar::text("n=")};
    bindAll(in.get(), v);
    *in->sqlvar[2].sqlind = -1;
    char b[32] = {};
    SQLDATETIME c{};
    out->sqlvar[0].sqltype = DT_STRING;
    out->sqlvar[0].sqllen = sizeof b;
    out->sqlvar[0].sqldata = b;
    out->sqlvar[1].sqltype = DT_TIMESTAMP_STRUCT;
    out->sqlvar[1].sqllen = 14;
    out->sqlvar[1].sqldata = &c;
    execute(p, in.get(), out.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_STREQ(b, "n=7");
    EXPECT_EQ(c.year, 2021);
    EXPECT_EQ(c.hour, 12);
    Sqlda probe = makeSqlda(0);
    lib.dbpp_describe(&ca, nullptr, "QDB", &p, probe.get(), 9);
    EXPECT_EQ(ca.sqlerrd[2], 1) << "no refcursors: the columns are fixed";
    drop(p);

    // The function's return value is bound as an output named r, so only x counts as an input. The
    // kind is the same 5 as for a procedure call.
    a_sql_statement_number f = prepare(":r = call pg_temp.qdb_f(:x)");
    EXPECT_EQ(ca.sqlerrd[3], 5);
    Sqlda fin = describe(f, 2);
    ASSERT_EQ(fin->sqld, 1);
    Sqlda fout = describe(f, 1);
    ASSERT_EQ(fout->sqld, 1);
    EXPECT_EQ(nameOf(fout->sqlvar[0]), "r");
    std::vector<HostVar> x = {HostVar::scalar<int32_t>(DT_INT, 21)};
    bindAll(fin.get(), x);
    int32_t r = 0;
    fout->sqlvar[0].sqltype = DT_INT;
    fout->sqlvar[0].sqllen = 4;
    fout->sqlvar[0].sqldata = &r;
    execute(f, fin.get(), fout.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(r, 42);
    drop(f);

    a_sql_statement_number none = 0;
    lib.dbpp_prepare(&ca, nullptr, "QDB", &none, "call no_such_procedure_here(1)", nullptr, 0);
    EXPECT_EQ(ca.sqlcode, -265);
    // The server's own functions and aggregates are no procedures, as the server says.
    for (const char *serverOwn : {"call version()", "call sum(1)"}) {
        lib.dbpp_prepare(&ca, nullptr, "QDB", &none, serverOwn, nullptr, 0);
        EXPECT_EQ(std::string(ca.sqlstate, 5), "42809") << serverOwn;
    }
}

// Calls resolve as the server resolves them, and the outputs described are those of the
// routine the server runs.
TEST_P(StatementTest, CallsResolveAsTheServerResolvesThem)
{
    // The default of 5 for b makes the sums tell how the arguments were matched: call (1) gives 1
    // + 5 = 6, (1, 2) gives 3, and the named a => 4 gives 4 + 5 = 9.
    exec("create or replace procedure pg_temp.p_def(a int, inout b int default 5) language plpgsql as "
         "$$ begin b := a + b; end $$");
    // The two overloads differ only in the type of a and return 1 or 2, so the result shows which
    // of them ran.
    exec("create or replace procedure pg_temp.p_ovl(a int, inout r int default null) language plpgsql as "
         "$$ begin r := 1; end $$");
    exec("create or replace procedure pg_temp.p_ovl(a text, inout r int default null) language plpgsql as "
         "$$ begin r := 2; end $$");
    // The first argument fills r, and the rest are gathered into the array: null, 1, 2, 3 gives an
    // array of three elements and so 3.
    exec("create or replace procedure pg_temp.p_var(inout r int, variadic a int[]) language plpgsql as "
         "$$ begin r := array_length(a, 1); end $$");
    struct Case {
        const char *sql;
        const char *output; // name of the one output variable
        int32_t value;
    } cases[] = {
        {"call pg_temp.p_def(1)", "b", 6},
        {"call pg_temp.p_def(1, 2)", "b", 3},
        {"call pg_temp.p_ovl(1)", "r", 1},
        {"call pg_temp.p_ovl('x')", "r", 2},
        {"call pg_temp.p_var(null, 1, 2, 3)", "r", 3},
        {"call pg_temp.p_def(a => 4)", "b", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        a_sql_statement_number n = prepare(c.sql);
        Sqlda out = describe(n, 1);
        ASSERT_EQ(out->sqld, 1);
        EXPECT_EQ(nameOf(out->sqlvar[0]), c.output);
        int32_t value = 0;
        out->sqlvar[0].sqltype = DT_INT;
        out->sqlvar[0].sqllen = 4;
        out->sqlvar[0].sqldata = &value;
        // No input descriptor is needed, as the arguments are literals in the text.
        execute(n, nullptr, out.get());
        EXPECT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(value, c.value);
        drop(n);
    }
}

TEST_P(StatementTest, ProceduresReturningCursorsHaveChangingResults)
{
    exec("create or replace procedure pg_temp.qdb_sets(n int, inout c1 refcursor) language plpgsql as "
         "$$ begin open c1 for select n; end $$");
    // The call names only n and leaves out the cursor parameter, and is still expected to prepare
    // and run.
    a_sql_statement_number p = prepare("call pg_temp.qdb_sets(1)");
    Sqlda probe = makeSqlda(0);
    lib.dbpp_describe(&ca, nullptr, "QDB", &p, probe.get(), 9);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    // The columns depend on the query the cursor is opened for, so they cannot be called fixed
    // before the call has run.
    EXPECT_EQ(ca.sqlerrd[2], 0);
    execute(p, nullptr, nullptr);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    drop(p);
}

TEST_P(StatementTest, CatalogueViewsAnswerTheParameterQuery)
{
    // These functions are created in the public schema and so outlive the connection; `create or
    // replace` lets the test run again on the same server.
    exec("create or replace function public.qdb_cat(a int, inout b text, out c timestamp) language plpgsql as "
         "$$ begin c := now(); end $$");
    exec("create or replace function public.qdb_cat_r(x varchar) returns int language sql as $$ select 1 $$");
    // The nested conditions turn the mode flags into one number: 1 for in, 2 for both ways, 3 for
    // out and 4 for a function's return value. The result column reuses the name parm_type, while
    // inside the conditions that name means the view's own column.
    const std::string query =
        "select parm_name, (if (parm_mode_in='Y' and parm_mode_out='N' and parm_type=0) then 1 else (if "
        "(parm_mode_in='Y' and parm_mode_out='Y' and parm_type=0) then 2 else (if (parm_mode_in='N' and "
        "parm_mode_out='Y' and parm_type=0) then 3 else (if (parm_mode_in='N' and parm_mode_out='Y' and "
        "parm_type=4) then 4 else 0 endif) endif) endif) endif) as parm_type, domain_id as data_type from "
        "sys.sysprocparm join sys.sysprocedure where proc_name=:proc_name order by parm_id";
    a_sql_statement_number n = prepare(query);
    Sqlda in = describe(n, 2);
    ASSERT_EQ(in->sqld, 1);
    EXPECT_EQ(nameOf(in->sqlvar[0]), "proc_name");
    Sqlda out = describe(n, 1);
    ASSERT_EQ(out->sqld, 3);
    EXPECT_EQ(nameOf(out->sqlvar[1]), "parm_type");
    char pname[129];
    int32_t ptype, dtype;
    void *data[3] = {pname, &ptype, &dtype};
    int types[3] = {DT_STRING, DT_INT, DT_INT};
    for (int i = 0; i < 3; ++i) {
        out->sqlvar[i].sqltype = static_cast<int16_t>(types[i]);
        out->sqlvar[i].sqllen = i ? 4 : 129;
        out->sqlvar[i].sqldata = data[i];
    }
    struct Case {
        const char *proc;
        const char *name;
        int type, domain;
    } cases[] = {{"qdb_cat", "a", 1, 2}, {"qdb_cat_r", "qdb_cat_r", 4, 2}};
    for (const auto &c : cases) {
        std::vector<HostVar> v = {HostVar::text(c.proc)};
        bindAll(in.get(), v);
        // Only the first row by parm_id is fetched, even where there are more. For qdb_cat that is
        // parameter a; for qdb_cat_r it is the row for the return value, which carries the
        // function's own name and comes before x.
        execute(n, in.get(), out.get());
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_STREQ(pname, c.name);
        EXPECT_EQ(ptype, c.type);
        EXPECT_EQ(dtype, c.domain);
    }
    drop(n);
    // Every row, through an aggregate over the same views.
    a_sql_statement_number all = prepare(
        "select string_agg(parm_name || ':' || parm_mode_in || parm_mode_out || parm_type || ':' || domain_id, ',' "
        "order by parm_id) from sys.sysprocparm join sys.sysprocedure where proc_name = 'qdb_cat'");
    Sqlda agg = describe(all, 1);
    char text[200] = {};
    agg->sqlvar[0].sqltype = DT_STRING;
    agg->sqlvar[0].sqllen = sizeof text;
    agg->sqlvar[0].sqldata = text;
    execute(all, nullptr, agg.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    // Each item reads as name, in flag, out flag and type, then the domain: "b:YY0:9" is b, used
    // both ways, type 0, domain 9. There is no row for a return value here, since the function has
    // out parameters instead.
    EXPECT_STREQ(text, "a:YN0:2,b:YY0:9,c:NY0:12");
    drop(all);
    a_sql_statement_number names = prepare("select proc_name from sys.sysprocedure order by 1");
    drop(names);
}

TEST_P(StatementTest, VariablesHoldLongBinaryValues)
{
    exec("create temp table blobs(id int, b bytea, t text)");
    exec("create variable blobparam1 long binary");
    exec("set blobparam1=''");
    // Several megabytes in pieces of 32765 bytes, as the statement layer sends them.
    std::string value(5 * 1024 * 1024 + 123, '\0');
    // The pattern repeats every 251 bytes, and 32765 is not a multiple of that, so the pieces
    // start at different points of it. A piece that is lost or out of order changes the digest.
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<char>((i * 7919) % 251);
    a_sql_statement_number app = prepare("set blobparam1=blobparam1 || :blob_host");
    Sqlda in = describe(app, 2);
    ASSERT_EQ(in->sqld, 1);
    EXPECT_EQ(nameOf(in->sqlvar[0]), "blob_host");
    // The value of 5243003 bytes goes in 160 full pieces and a last one of 603 bytes. With its
    // two-byte prefix a full piece has length 32767, the largest that sqllen can hold.
    for (std::size_t pos = 0; pos < value.size(); pos += 32765) {
        std::vector<HostVar> piece = {HostVar::binary(value.substr(pos, 32765))};
        bindAll(in.get(), piece);
        execute(app, in.get(), nullptr);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    drop(app);
    a_sql_statement_number ins = prepare("insert into blobs values (1, ?, null)");
    Sqlda vin = describe(ins, 2);
    // The case differs from the name in `create variable`, because variable names are matched
    // without regard to case.
    char varName[] = "BlobParam1";
    // For this type sqldata points to the name of a variable, and the variable's contents take the
    // place of the marker when the statement runs.
    vin->sqlvar[0].sqltype = DT_VARIABLE;
    vin->sqlvar[0].sqldata = varName;
    execute(ins, vin.get(), nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    drop(ins);
    // By name in a statement, into a text column too.
    exec("set blobparam1 = 'plain text'");
    // The row already holds its own copy of the long value in b, so giving the variable new
    // contents beforehand does not disturb it.
    exec("update blobs set t = blobparam1");
    exec("drop variable blobparam1");

    a_sql_statement_number check = prepare("select length(b), md5(b), t from blobs where id = 1");
    Sqlda out = describe(check, 1);
    int32_t len = 0;
    char md5[33] = {}, text[32] = {};
    out->sqlvar[0].sqltype = DT_INT;
    out->sqlvar[0].sqldata = &len;
    out->sqlvar[1].sqltype = DT_STRING;
    // An MD5 digest in hex has 32 characters, plus one for the terminator.
    out->sqlvar[1].sqllen = 33;
    out->sqlvar[1].sqldata = md5;
    out->sqlvar[2].sqltype = DT_STRING;
    out->sqlvar[2].sqllen = 32;
    out->sqlvar[2].sqldata = text;
    execute(check, nullptr, out.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(len, static_cast<int32_t>(value.size()));
    EXPECT_STREQ(text, "plain text");
    drop(check);
    // The server computes the same digest of the value sent as one parameter.
    a_sql_statement_number same = prepare("select md5(?::bytea)");
    Sqlda sin = describe(same, 2);
    // A long binary value starts with a header of three 32-bit numbers, 12 bytes in all, of which
    // the first two are set to the size. The length has to come from there, as more than five
    // million bytes could not be given in sqllen.
    std::vector<unsigned char> longv(12 + value.size());
    uint32_t header[3] = {static_cast<uint32_t>(value.size()), static_cast<uint32_t>(value.size()), 0};
    std::memcpy(longv.data(), header, 12);
    std::memcpy(longv.data() + 12, value.data(), value.size());
    sin->sqlvar[0].sqltype = DT_LONGBINARY;
    sin->sqlvar[0].sqldata = longv.data();
    char md5b[33] = {};
    Sqlda sout = describe(same, 1);
    sout->sqlvar[0].sqltype = DT_STRING;
    sout->sqlvar[0].sqllen = 33;
    sout->sqlvar[0].sqldata = md5b;
    execute(same, sin.get(), sout.get());
    ASSERT_EQ(ca.sqlcode, 0) << message();
    // Both digests are computed by the server, so they agree only if the value appended piece by
    // piece equals the one sent whole.
    EXPECT_STREQ(md5, md5b);
    drop(same);
}

TEST_P(StatementTest, VariableErrors)
{
    exec("create variable v1 integer");
    // V1 and v1 are the same variable, so creating it again is an error.
    lib.dbpp_execute_imm(&ca, "create variable V1 integer", 0);
    EXPECT_EQ(ca.sqlcode, -261);
    exec("set v1 = 41 + 1");
    exec("create temp table vt(a int)");
    // The value is taken when the insert runs: 41 + 1 = 42 is stored and stays in the row after
    // the variable is dropped, which the count at the end confirms.
    exec("insert into vt values (v1)");
    exec("drop variable v1");
    lib.dbpp_execute_imm(&ca, "drop variable v1", 0);
    EXPECT_EQ(ca.sqlcode, -260);
    char name[] = "v1";
    a_sql_statement_number n = prepare("select ?::int");
    Sqlda in = describe(n, 2);
    in->sqlvar[0].sqltype = DT_VARIABLE;
    in->sqlvar[0].sqldata = name;
    // Preparing succeeded because the marker says nothing about a variable; the missing name is
    // found only at execution.
    execute(n, in.get(), nullptr);
    EXPECT_EQ(ca.sqlcode, -260);
    drop(n);
    a_sql_statement_number c = prepare("select count(*) from vt where a = 42");
    Sqlda out = describe(c, 1);
    int32_t count = 0;
    out->sqlvar[0].sqltype = DT_INT;
    out->sqlvar[0].sqldata = &count;
    execute(c, nullptr, out.get());
    EXPECT_EQ(count, 1);
    drop(c);
}

TEST_P(StatementTest, ErrorsLeaveTheConnectionUsable)
{
    a_sql_statement_number n = 0;
    lib.dbpp_prepare(&ca, nullptr, "QDB", &n, "selec 1", nullptr, 0);
    EXPECT_EQ(ca.sqlcode, -131);
    lib.dbpp_prepare(&ca, nullptr, "QDB", &n, "select 'unterminated", nullptr, 0);
    EXPECT_EQ(ca.sqlcode, -131);
    // This text is well formed, so unlike the two before it, it fails only while running. The
    // plain select after it shows that the failure does not block the statements that follow.
    lib.dbpp_execute_imm(&ca, "select 1/0", 0);
    EXPECT_EQ(ca.sqlcode, -628);
    exec("select 1");
    // Reset to 0, a number that belongs to no statement, so the describe must be refused before
    // its null descriptor matters.
    n = 0;
    lib.dbpp_describe(&ca, nullptr, "QDB", &n, nullptr, 1);
    EXPECT_EQ(ca.sqlcode, -130);
}

// Texts the server's own tokenizer and grammar take reach it with their meaning: each
// gives its one value, as text.
TEST_P(StatementTest, TextsMeanWhatTheServerReadsInThem)
{
    exec("create temporary table dj_dept (id int primary key, name text)");
    exec("create temporary table dj_staff (id int primary key, dept_id int references dj_dept, name text)");
    exec("insert into dj_dept values (1, 'north')");
    exec("insert into dj_staff values (1, 1, 'ann')");
    struct Case {
        const char *kind;
        // The `?` inside the operators must not be taken for a parameter marker, since no input is
        // bound. The continued string joins two literals across a newline, with the escape rules
        // of the first still holding in the second, which gives a'. In the last case the key join
        // binds tighter than the comma, so it relates d and s and leaves x out.
        std::string sql;
        const char *value;
    } cases[] = {
        {"operator @?", "select ('{\"a\":1}'::jsonb @? '$.a')::text", "true"},
        {"operator ?-", "select (point '(1,0)' ?- point '(2,0)')::text", "true"},
        {"operator ?#", "select (lseg '((0,0),(1,1))' ?# box '((0,0),(2,2))')::text", "true"},
        {"operator ?||", "select (lseg '((0,0),(1,1))' ?|| lseg '((0,1),(1,2))')::text", "true"},
        {"CASE inside IF", "select if true then case when false then 'a' else 'b' end else 'c' endif", "b"},
        {"IF inside CASE", "select case when true then if false then 'a' else 'b' endif else 'c' end", "b"},
        {"string continued", "select E'a'\n'\\''", "a'"},
        {"join on a subquery with a column list",
         "select s.name from dj_dept d join (select 1, 'ann') s(id, name) on s.id = d.id", "ann"},
        {"join on a function with ordinality",
         "select g.o::text from dj_dept d join generate_series(1, 2) with ordinality g(x, o) on g.x = d.id", "1"},
        {"nested join conditions",
         "select s.name from dj_dept d join dj_staff s join dj_dept e on e.id = s.dept_id on s.dept_id = d.id", "ann"},
        {"key join after a comma", "select s.name from dj_dept x, dj_dept d key join dj_staff s", "ann"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        a_sql_statement_number n = prepare(c.sql);
        Sqlda out = describe(n, 1);
        ASSERT_EQ(out->sqld, 1);
        char value[64] = {};
        out->sqlvar[0].sqltype = DT_STRING;
        out->sqlvar[0].sqllen = sizeof value;
        out->sqlvar[0].sqldata = value;
        execute(n, nullptr, out.get());
        EXPECT_EQ(ca.sqlcode, 0) << message();
        EXPECT_STREQ(value, c.value);
        drop(n);
    }
    // With this setting off a backslash escapes the quote, and the text below is one complete
    // string. With it on, the string would end at that quote and leave a second one unterminated,
    // so the prepare succeeds only if the session's setting is followed.
    exec("set standard_conforming_strings = off");
    a_sql_statement_number n = prepare("select 'a\\\\b\\'cd'");
    drop(n);
    exec("set standard_conforming_strings = on");
}

// However deep a text nests, the library answers with an error and stays usable.
TEST_P(StatementTest, DeepNestingAnswersAnError)
{
    auto repeat = [](const std::string &piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    // One text nests the library's own IF expression and the other plain parentheses, 20000 deep.
    // Recursion without a limit could exhaust the stack at such a depth and take the whole test
    // process down, so the expected result is an ordinary error code.
    for (const std::string &sql : {"select " + repeat("if 1 = 1 then ", 20000) + "1" + repeat(" endif", 20000),
                                   "select " + repeat("(", 20000) + "1" + repeat(")", 20000)}) {
        lib.dbpp_execute_imm(&ca, sql.c_str(), 0);
        EXPECT_EQ(ca.sqlcode, -300) << message();
        exec("select 1");
    }
}

// Each test runs once for 7 and once for 6; the number reaches clientLibrary() through GetParam()
// and selects the library under test. An expectation written here must therefore hold for both.
INSTANTIATE_TEST_SUITE_P(Generations, StatementTest, ::testing::Values(7, 6), qdbtest::GenerationName());
