// Text in Windows-1252 (cs=windows-1252, converted by the library) on every path between
// the caller and the server: values in and out (execute, cursors reading text or binary,
// long values in pieces), SQL text, names, variables, catalogue results, errors and
// notices. Every byte round-trips as the host's own conversion has it, the five the code
// page leaves undefined included.
#include "client/src/charset.h"
#include "client/src/errors.h"
#include "tests/client/test_cursor_fixture.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using cursortest::CursorFixture;

namespace {

// Every byte a text value can hold (the server's text types hold no zero byte).
std::string everyByte()
{
    std::string s;
    for (int b = 1; b < 256; ++b)
        s += static_cast<char>(b);
    return s;
}

// The error the server gives for a character Windows-1252 has no form of.
const char *const kNoWindows1252Euro2 =
    "character with byte sequence 0xe2 0x82 0xad in encoding \"UTF8\" has no equivalent in encoding \"WIN1252\"";

// A long character variable (456) of `room` bytes, for input (holding `value`) or output.
struct LongText {
    std::vector<unsigned char> storage;
    int16_t ind = 0;

    explicit LongText(std::size_t room, const std::string &value = {}) : storage(12 + room, 0xAB)
    {
        const uint32_t head[3] = {static_cast<uint32_t>(room), static_cast<uint32_t>(value.size()),
                                  static_cast<uint32_t>(value.size())};
        std::memcpy(storage.data(), head, sizeof head);
        std::memcpy(storage.data() + 12, value.data(), value.size());
    }
    void bind(SQLVAR &v)
    {
        v.sqltype = DT_LONGVARCHAR | QDB_NULLS_ALLOWED;
        v.sqllen = 0;
        v.sqldata = storage.data();
        v.sqlind = &ind;
    }
    std::string value() const
    {
        uint32_t stored;
        std::memcpy(&stored, storage.data() + 4, 4);
        return std::string(reinterpret_cast<const char *>(storage.data()) + 12, stored);
    }
};

class Charset : public CursorFixture {
protected:
    void SetUp() override
    {
        ASSERT_NE(lib.db_init(&ca), 0);
        lib.db_string_connect(&ca, (cursortest::connectString() + ";cs=windows-1252").c_str());
        ASSERT_EQ(ca.sqlcode, 0) << message();
        exec("drop table if exists cs_text");
        exec("create table cs_text(id int primary key, t text, j json default '{}')");
    }
    void TearDown() override
    {
        lib.dbpp_rollback(&ca, 0u);
        lib.dbpp_execute_imm(&ca, "drop table if exists cs_text", 0u);
        lib.dbpp_commit(&ca, 0u);
        CursorFixture::TearDown();
    }

    // Stores `value` as row `id` through an input variable.
    void insert(int id, const std::string &value)
    {
        a_sql_statement_number n = prepare("insert into cs_text(id, t) values (" + std::to_string(id) + ", ?)");
        LongText in(value.size(), value);
        auto da = makeSqlda(1);
        da->sqld = 1;
        in.bind(da->sqlvar[0]);
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, da.get(), nullptr);
        EXPECT_EQ(ca.sqlcode, 0) << message();
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        lib.dbpp_commit(&ca, 0u);
    }
    // The one value of `sql` by execute; the answer code stays in the SQLCA.
    std::string executed(const std::string &sql, std::size_t room = 70000)
    {
        a_sql_statement_number n = prepare(sql);
        LongText out(room);
        auto da = makeSqlda(1);
        da->sqld = 1;
        out.bind(da->sqlvar[0]);
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, nullptr, da.get());
        const int code = ca.sqlcode;
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        ca.sqlcode = code;
        return out.value();
    }
    // The first column of the first row of `sql` through a cursor; the answer code stays
    // in the SQLCA.
    std::string fetched(const std::string &sql, std::size_t room = 70000)
    {
        a_sql_statement_number n = open("cs", sql);
        LongText out(room);
        auto da = makeSqlda(1);
        da->sqld = 1;
        out.bind(da->sqlvar[0]);
        if (ca.sqlcode == 0)
            fetch("cs", 1, 1, da.get(), 1);
        const int code = ca.sqlcode;
        lib.dbpp_close(&ca, "cs");
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        ca.sqlcode = code;
        return out.value();
    }
    // Column 1 of the current row of cursor "cs" by dbpp_get_data in pieces of `piece`
    // bytes; stops at the first answer other than 0 and 101.
    std::string inPieces(std::size_t piece)
    {
        std::vector<unsigned char> buffer(piece + 2);
        auto d = makeSqlda(1);
        d->sqld = 1;
        d->sqlvar[0].sqltype = DT_VARCHAR;
        d->sqlvar[0].sqllen = static_cast<int16_t>(piece + 2);
        d->sqlvar[0].sqldata = buffer.data();
        std::string value;
        for (;;) {
            lib.dbpp_get_data(&ca, "cs", uint16_t{1}, static_cast<int32_t>(value.size()), d.get(), uint16_t{0});
            if (ca.sqlcode != 0 && ca.sqlcode != 101)
                return value;
            uint16_t n;
            std::memcpy(&n, buffer.data(), 2);
            value.append(reinterpret_cast<const char *>(buffer.data()) + 2, n);
            if (n < piece)
                return value;
        }
    }
    int scalar(const std::string &sql)
    {
        cursortest::IntBlock one(lib, 1);
        a_sql_statement_number n = prepare(sql);
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, nullptr, one.get());
        EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        return one.values[0];
    }
};

// The library's callbacks carry no user data: notices are recorded here.
std::vector<std::string> notices;
void onNotice(SQLCA *, uint16_t, int32_t, uint16_t length, const char *text)
{
    notices.emplace_back(text, length);
}

// A text literal of `value` for SQL text.
std::string literal(const std::string &value)
{
    std::string out = "'";
    for (char c : value)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

} // namespace

TEST_P(Charset, EveryByteRoundTripsThroughAnInputVariable)
{
    const std::string all = everyByte();
    insert(1, all);
    EXPECT_EQ(executed("select t from cs_text where id = 1"), all);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(fetched("select t from cs_text where id = 1"), all) << "a cursor reading binary";
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(fetched("select t, j from cs_text where id = 1"), all) << "a cursor reading text";
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(scalar("select length(t) from cs_text where id = 1"), 255) << "one character for each byte";
}

TEST_P(Charset, BytesStandForTheHostsCharacters)
{
    struct Case {
        unsigned char byte;
        int character;
    };
    const Case cases[] = {{0x41, 0x41}, {0x80, 0x20AC}, {0x81, 0x81},  {0x8D, 0x8D}, {0x8F, 0x8F},
                          {0x90, 0x90}, {0x9D, 0x9D},   {0x9F, 0x178}, {0xA0, 0xA0}, {0xE9, 0xE9},
                          {0xFF, 0xFF}, {0x99, 0x2122}, {0x83, 0x192}};
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.byte));
        insert(++id, std::string(1, static_cast<char>(c.byte)));
        EXPECT_EQ(scalar("select ascii(t) from cs_text where id = " + std::to_string(id)), c.character);
        EXPECT_EQ(executed("select chr(" + std::to_string(c.character) + ")"),
                  std::string(1, static_cast<char>(c.byte)));
        EXPECT_EQ(ca.sqlcode, 0) << message();
    }
}

TEST_P(Charset, EveryByteRoundTripsInSqlText)
{
    const std::string all = everyByte();
    exec("insert into cs_text(id, t) values (1, " + literal(all) + ")");
    EXPECT_EQ(executed("select t from cs_text where id = 1"), all);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(executed("select " + literal(all) + "::text"), all);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(scalar("select count(*)::int from cs_text where t = " + literal(all)), 1);
}

TEST_P(Charset, LongValuesArriveWholeInPieces)
{
    std::string value;
    while (value.size() < 40000)
        value += everyByte();
    insert(1, value);
    for (std::size_t piece : {1, 7, 1000, 32000}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        a_sql_statement_number n = open("cs", "select t from cs_text where id = 1");
        ASSERT_EQ(ca.sqlcode, 0) << message();
        move("cs", 1, 1);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(inPieces(piece), value);
        EXPECT_GE(ca.sqlcode, 0) << message();
        lib.dbpp_close(&ca, "cs");
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
    }
    EXPECT_EQ(executed("select t from cs_text where id = 1"), value);
}

TEST_P(Charset, ACharacterWithoutAWindows1252FormIsRefused)
{
    const std::string queries[] = {"select chr(8365)", "select 'a' || chr(8365)", "select chr(8365), '{}'::json"};
    for (const std::string &sql : queries) {
        SCOPED_TRACE(sql);
        executed(sql);
        EXPECT_EQ(ca.sqlcode, -157);
        EXPECT_EQ(message(), kNoWindows1252Euro2);
        fetched(sql);
        EXPECT_EQ(ca.sqlcode, -157);
        EXPECT_EQ(message(), kNoWindows1252Euro2);
    }
    exec("insert into cs_text(id, t) values (1, repeat('x', 40000) || chr(8365))");
    a_sql_statement_number n = open("cs", "select t from cs_text where id = 1");
    move("cs", 1, 1);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    inPieces(1000);
    EXPECT_EQ(ca.sqlcode, -157) << "in pieces";
    lib.dbpp_close(&ca, "cs");
    lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
}

TEST_P(Charset, NamesVariablesAndCatalogueResultsArriveConverted)
{
    const std::string name = "n\xE9\x80\x81";
    a_sql_statement_number n = prepare("select 1 as \"" + name + "\"");
    auto da = makeSqlda(1);
    lib.dbpp_describe(&ca, nullptr, "QDB", &n, da.get(), 1u);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(std::string(da->sqlvar[0].sqlname.data, static_cast<std::size_t>(da->sqlvar[0].sqlname.length)), name);
    lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);

    const std::string all = everyByte();
    exec("create variable cs_v long varchar");
    {
        a_sql_statement_number set = prepare("set cs_v = ?");
        LongText in(all.size(), all);
        auto input = makeSqlda(1);
        input->sqld = 1;
        in.bind(input->sqlvar[0]);
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &set, input.get(), nullptr);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &set);
    }
    EXPECT_EQ(executed("select cs_v"), all);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    exec("set cs_v = " + literal(all) + " || 'z'");
    EXPECT_EQ(executed("select cs_v"), all + "z");

    exec("create or replace function cs_f\xE9\x81() returns int language sql as 'select 1'");
    EXPECT_EQ(executed("select proc_name from sys.sysprocedure where proc_name like 'cs\\_f%'"), "cs_f\xE9\x81");
    EXPECT_EQ(ca.sqlcode, 0) << message();
    exec("drop function cs_f\xE9\x81");
}

TEST_P(Charset, MessagesArriveConverted)
{
    lib.dbpp_execute_imm(&ca, "select * from \"cs_caf\xE9\x80\"", 0u);
    EXPECT_EQ(ca.sqlcode, -141);
    EXPECT_EQ(message(), "relation \"cs_caf\xE9\x80\" does not exist");
    lib.dbpp_rollback(&ca, 0u);
    lib.dbpp_execute_imm(&ca, "do $$ begin raise exception 'caf% %', chr(233), chr(8364); end $$", 0u);
    EXPECT_LT(ca.sqlcode, 0);
    EXPECT_EQ(message(), "caf\xE9 \x80");
    lib.dbpp_rollback(&ca, 0u);

    notices.clear();
    lib.db_register_a_callback(&ca, QDB_CALLBACK_MESSAGE, reinterpret_cast<qdb_callback>(&onNotice));
    exec("do $$ begin raise notice '% %', chr(233) || chr(129), chr(8365); end $$");
    lib.db_register_a_callback(&ca, QDB_CALLBACK_MESSAGE, nullptr);
    EXPECT_EQ(notices, std::vector<std::string>{"\xE9\x81 ?"}) << "a character without a form becomes ?";
}

// A client encoding the caller sets in SQL is the server's to convert to; a reset brings
// back the library's conversion.
TEST_P(Charset, AClientEncodingSetInSqlTextIsTheServersToConvert)
{
    exec("set client_encoding to 'LATIN1'");
    EXPECT_EQ(executed("select chr(233) || chr(255)"), "\xE9\xFF");
    executed("select chr(8364)");
    EXPECT_EQ(ca.sqlcode, -157) << "the server's LATIN1 has no euro sign";
    exec("reset client_encoding");
    EXPECT_EQ(executed("select chr(8364) || chr(129)"), "\x80\x81");
    EXPECT_EQ(ca.sqlcode, 0) << message();
}

INSTANTIATE_TEST_SUITE_P(Generations, Charset, ::testing::Values(7, 6), qdbtest::GenerationName());

// With a character set named on connect the server converts, as it always did; UTF-8
// passes as it is and Windows-1252 is the library's to convert (its five undefined bytes
// included).
class NamedCharset : public ::testing::TestWithParam<int> {
protected:
    const qdbtest::ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    SQLCA ca{};
    void SetUp() override { ASSERT_NE(lib.db_init(&ca), 0); }
    void TearDown() override
    {
        lib.db_string_disconnect(&ca, "");
        lib.db_fini(&ca);
    }
    // The one value of `sql` by execute immediate into nothing; the answer in the SQLCA.
    void run(const std::string &sql) { lib.dbpp_execute_imm(&ca, sql.c_str(), 0u); }
};

TEST_P(NamedCharset, TheServerConverts)
{
    struct Case {
        const char *cs;
        std::string text;
        int sqlcode;
    };
    const Case cases[] = {
        {"windows-1252", "select '\x80\xE9'", 0}, {"windows-1252", "select '\x81'", 0},
        {"latin9", "select '\xA4'", 0},           {"latin1", "select '\xA4'", 0},
        {"utf-8", "select '\xE2\x82\xAC'", 0},    {"utf-8", "select '\x80'", -157},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("cs=") + c.cs + ": " + c.text);
        lib.db_string_connect(&ca, (cursortest::connectString() + ";cs=" + c.cs).c_str());
        ASSERT_EQ(ca.sqlcode, 0) << qdbtest::errorText(lib, ca);
        run(c.text);
        EXPECT_EQ(ca.sqlcode, c.sqlcode) << qdbtest::errorText(lib, ca);
        lib.db_string_disconnect(&ca, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, NamedCharset, ::testing::Values(7, 6), qdbtest::GenerationName());

// The conversion on its own: what the wire never carries in one direction it cannot be
// asked to give back in the other.
TEST(CharsetConversion, EveryByteComesBackAndMessagesNeverFail)
{
    std::unique_ptr<PGconn, decltype(&PQfinish)> utf8(
        PQconnectdb((qdbtest::server().conninfo() + " client_encoding=UTF8").c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(utf8.get()), CONNECTION_OK) << PQerrorMessage(utf8.get());
    const qdbclient::Charset cs = qdbclient::Charset::windows1252(utf8.get());
    std::string all(1, '\0');
    all += everyByte();
    std::string back;
    cs.toCaller(cs.toServer(all), back);
    EXPECT_EQ(back, all);

    struct Case {
        std::string server;
        std::string message;
    };
    const Case cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"}, // characters with a Windows-1252 form
        {"x\xE2\x82\xAD\xF0\x9F\x98\x80y", "x??y"},   // characters without one
        {"cursor '\xE9t\xE9'", "cursor '\xE9t\xE9'"}, // the caller's own bytes, quoted
        {"cut \xE2\x82", "cut \xE2\x82"},             // a sequence cut short
    };
    for (const Case &c : cases)
        EXPECT_EQ(cs.messageToCaller(c.server), c.message) << c.server;

    for (const std::string bad : {"\xE2\x82\xAD", "\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
        try {
            cs.toCaller(bad, back);
            ADD_FAILURE() << "converted " << bad;
        } catch (const qdbclient::Error &e) {
            EXPECT_EQ(e.sqlcode(), -157) << bad;
        }
    }
}
