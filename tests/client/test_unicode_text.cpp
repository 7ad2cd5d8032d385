// Text in any script through the C interface in the default character set (the locale's:
// UTF-8 where the tests run) and what a character set that cannot hold a character does:
// the value fails with a clear error and nothing else is lost, neither the rows before it
// in a block nor anything written.
#include "tests/client/test_cursor_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using cursortest::CursorFixture;

namespace {

struct Script {
    const char *name;
    std::string text; // UTF-8
    int characters;   // as the server counts them
};

// Latin with accents, Greek, Cyrillic, CJK, emoji and combining marks.
const std::vector<Script> &scripts()
{
    static const std::vector<Script> all = {
        {"latin",
         "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
         "e \xC3\x85s \xC3\x9F \xC5\x93",
         19},
        {"greek", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", 5},
        {"cyrillic", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", 6},
        {"cjk", "\xE4\xB8\xAD\xE6\x96\x87 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 6},
        {"emoji", "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 3},
        {"marks", "cafe\xCC\x81 n\xCC\x83 a\xCC\x8A", 11},
    };
    return all;
}

// A zero-terminated text variable (460) of `room` bytes, for input or output.
struct TextVar {
    std::vector<char> data;
    int16_t ind = 0;
    explicit TextVar(std::size_t room, const std::string &value = {}) : data(room, '\0')
    {
        std::memcpy(data.data(), value.data(), std::min(value.size(), room - 1));
    }
    void bind(SQLVAR &v)
    {
        v.sqltype = DT_STRING | QDB_NULLS_ALLOWED;
        v.sqllen = static_cast<int16_t>(data.size());
        v.sqldata = data.data();
        v.sqlind = &ind;
    }
    std::string value() const { return data.data(); }
};

std::string literal(const std::string &value)
{
    std::string out = "'";
    for (char c : value)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class UnicodeText : public CursorFixture {
protected:
    void SetUp() override
    {
        CursorFixture::SetUp();
        exec("drop table if exists ut_text");
        exec("create table ut_text(id int primary key, t text)");
    }
    void TearDown() override
    {
        lib.dbpp_rollback(&ca, 0u);
        lib.dbpp_execute_imm(&ca, "drop table if exists ut_text", 0u);
        lib.dbpp_commit(&ca, 0u);
        CursorFixture::TearDown();
    }
    void reconnect(const std::string &params)
    {
        lib.db_string_disconnect(&ca, "");
        lib.db_string_connect(&ca, (cursortest::connectString() + params).c_str());
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    // Stores `value` as row `id` through an input variable; the answer stays in the SQLCA.
    void insert(int id, const std::string &value)
    {
        a_sql_statement_number n = prepare("insert into ut_text(id, t) values (" + std::to_string(id) + ", ?)");
        TextVar in(value.size() + 1, value);
        auto da = makeSqlda(1);
        da->sqld = 1;
        in.bind(da->sqlvar[0]);
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, da.get(), nullptr);
        const int code = ca.sqlcode;
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        lib.dbpp_commit(&ca, 0u);
        ca.sqlcode = code;
    }
    // The first column of the first row of `sql` through a cursor.
    std::string fetched(const std::string &sql)
    {
        a_sql_statement_number n = open("ut", sql);
        TextVar out(4096);
        auto da = makeSqlda(1);
        da->sqld = 1;
        out.bind(da->sqlvar[0]);
        if (ca.sqlcode == 0)
            fetch("ut", 1, 1, da.get(), 1);
        const int code = ca.sqlcode;
        lib.dbpp_close(&ca, "ut");
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        ca.sqlcode = code;
        return out.value();
    }
};

} // namespace

TEST_P(UnicodeText, EveryScriptRoundTripsThroughVariablesCursorsAndSqlText)
{
    int id = 0;
    for (const Script &s : scripts()) {
        SCOPED_TRACE(s.name);
        insert(++id, s.text);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        const std::string where = " from ut_text where id = " + std::to_string(id);
        EXPECT_EQ(fetched("select t" + where), s.text);
        EXPECT_EQ(scalar("select char_length(t)::int" + where), s.characters) << "the server holds characters";
        EXPECT_EQ(fetched("select " + literal(s.text) + "::text"), s.text) << "in SQL text";
        EXPECT_EQ(scalar("select count(*)::int" + where + " and t = " + literal(s.text)), 1);
    }
}

// A column of n characters is described in bytes of the caller's character set: a value
// of n characters of any script fits the slot whole.
TEST_P(UnicodeText, TextColumnsAreDescribedInBytesOfTheCharacterSet)
{
    exec("drop table if exists ut_sized");
    exec("create table ut_sized(v varchar(5), c char(3))");
    struct Case {
        const char *params;
        int varchar5, char3;
    };
    const Case cases[] = {{"", 20, 12}, {";cs=windows-1252", 5, 3}, {";cs=latin1", 5, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        reconnect(c.params);
        a_sql_statement_number n = prepare("select v, c from ut_sized");
        auto d = makeSqlda(2);
        lib.dbpp_describe(&ca, nullptr, "QDB", &n, d.get(), 1u);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(d->sqlvar[0].sqllen, c.varchar5);
        EXPECT_EQ(d->sqlvar[1].sqllen, c.char3);
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
    }
    reconnect("");
    exec("insert into ut_sized values ('\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E', "
         "'\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80')");
    EXPECT_EQ(fetched("select v from ut_sized"), "\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    exec("drop table ut_sized");
}

// With cs=windows-1252 a character the code page lacks is refused on the way to the
// caller with the server's own words for it.
TEST_P(UnicodeText, ACharacterWindows1252CannotHoldFailsItsValueClearly)
{
    insert(1, "\xE4\xB8\xAD");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    reconnect(";cs=windows-1252");
    fetched("select t from ut_text where id = 1");
    EXPECT_EQ(ca.sqlcode, -157);
    EXPECT_EQ(message(), "character with byte sequence 0xe4 0xb8 0xad in encoding \"UTF8\" has no equivalent in "
                         "encoding \"WIN1252\"");
}

// Bytes that are no UTF-8 are refused when UTF-8 is the character set, and nothing is written.
TEST_P(UnicodeText, TextThatIsNoUtf8IsRefusedAndNothingIsWritten)
{
    for (const std::string bad : {"caf\xE9", "\xC3", "\xED\xA0\x80"}) {
        insert(1, bad);
        EXPECT_EQ(ca.sqlcode, -157) << bad;
        lib.dbpp_rollback(&ca, 0u);
        EXPECT_EQ(scalar("select count(*)::int from ut_text"), 0);
    }
}

// A row that fails to convert in the middle of a block: the rows before it arrive, then
// the block that starts at it reports the error.
TEST_P(UnicodeText, RowsBeforeOneThatCannotBeConvertedArrive)
{
    exec("insert into ut_text select g, 'row ' || g || case when g = 1500 then chr(20013) else '' end "
         "from generate_series(1, 2000) g");
    reconnect(";cs=windows-1252");
    a_sql_statement_number n = open("ut", "select id, t from ut_text order by id");
    ASSERT_EQ(ca.sqlcode, 0) << message();
    constexpr int kBlock = 25;
    auto da = makeSqlda(2 * kBlock);
    da->sqld = 2 * kBlock;
    std::vector<int32_t> ids(kBlock);
    std::vector<int16_t> idInd(kBlock);
    std::vector<TextVar> texts(kBlock, TextVar(32));
    for (int r = 0; r < kBlock; ++r) {
        SQLVAR &id = da->sqlvar[2 * r];
        id.sqltype = DT_INT | QDB_NULLS_ALLOWED;
        id.sqllen = 4;
        id.sqldata = &ids[static_cast<std::size_t>(r)];
        id.sqlind = &idInd[static_cast<std::size_t>(r)];
        texts[static_cast<std::size_t>(r)].bind(da->sqlvar[2 * r + 1]);
    }
    int next = 1;
    fetch("ut", 1, 1, da.get(), kBlock);
    while (ca.sqlcode == 0) {
        ASSERT_GT(ca.sqlerrd[2], 0);
        for (int r = 0; r < ca.sqlerrd[2]; ++r, ++next) {
            ASSERT_EQ(ids[static_cast<std::size_t>(r)], next);
            ASSERT_EQ(texts[static_cast<std::size_t>(r)].value(), "row " + std::to_string(next));
        }
        fetch("ut", 2, 1, da.get(), kBlock);
    }
    EXPECT_EQ(next, 1500) << "every row before the failing one arrived";
    EXPECT_EQ(ca.sqlcode, -157) << message();
    // The rows after it are there for a read that starts past it.
    fetch("ut", 1, 1501, da.get(), kBlock);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(ids[0], 1501);
    lib.dbpp_close(&ca, "ut");
    lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
}

INSTANTIATE_TEST_SUITE_P(Generations, UnicodeText, ::testing::Values(7, 6), qdbtest::GenerationName());
