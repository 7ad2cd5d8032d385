// Connections to a network server (the fixture's PostgreSQL over TCP): connect,
// errors, options, transactions, connection information, the parameter parser.
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using qdbtest::ClientLibrary;
using qdbtest::ScopedSqlca;

namespace {

// Leaves out dbn so that each caller adds its own. `extra` follows the unquoted password directly,
// so it must begin with ';': ";dbn=postgres" starts a new parameter, while "dbn=postgres" would
// become part of the password.
std::string tcpParams(const std::string &extra = "")
{
    const auto &s = qdbtest::server();
    return "links=tcpip(host=" + s.host() + ";port=" + std::to_string(s.port()) + ");uid=" + s.user() +
           ";pwd=" + s.password() + extra;
}

// The int parameter picks the client library under test, so a test body must hold for both values
// given to the suite at the end.
class Conn : public ::testing::TestWithParam<int> {
protected:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());

    // A descriptor of one text variable with room for `size` bytes.
    struct Text {
        // Kept because the destructor must free the descriptor through the library that allocated
        // it.
        const ClientLibrary &lib;
        SQLDA *da;
        std::string buffer;
        // `size` includes the terminator and goes into a 16-bit sqllen, so it must stay at or
        // below 32767. sqldata points into `buffer`, so a copied Text would point at the
        // original's bytes and free the descriptor a second time; use it where it was built and
        // hand on only `da`.
        Text(const ClientLibrary &l, size_t size) : lib(l), da(l.alloc_sqlda(1)), buffer(size, '\0')
        {
            da->sqld = 1;
            da->sqlvar[0].sqltype = DT_STRING;
            da->sqlvar[0].sqllen = static_cast<int16_t>(size);
            da->sqlvar[0].sqldata = buffer.data();
        }
        // One byte more than the text leaves room for the terminator: "ON" gets a sqllen of 3. The
        // copy can run here because the delegated constructor has already sized the buffer.
        Text(const ClientLibrary &l, const std::string &value) : Text(l, value.size() + 1)
        {
            std::memcpy(buffer.data(), value.c_str(), value.size() + 1);
        }
        ~Text() { lib.free_sqlda(da); }
        // Going through c_str() stops at the first zero byte, so the unused rest of the buffer
        // does not become part of the result.
        std::string value() const { return buffer.c_str(); }
    };

    // `room` counts the terminator, so the default holds 30 characters. The outcome is not checked
    // here: callers read ca.code() afterwards, and some expect an error or a warning.
    std::string getOption(SQLCA *ca, const char *name, size_t room = 31)
    {
        Text t(lib, room);
        lib.dbpp_getoption(ca, 0, 0, name, t.da);
        return t.value();
    }
    // The 1 asks for a temporary option, the only kind accepted. OnlyTemporaryOptionsCanBeSet
    // calls the library itself because it needs a 0 there.
    void setOption(SQLCA *ca, const char *name, const std::string &value)
    {
        Text t(lib, value);
        lib.dbpp_setoption(ca, 1, 0, name, t.da);
    }
    std::string info(SQLCA *ca, uint32_t code)
    {
        Text t(lib, 256);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a string. Codes that are meant to fail need a direct call, as this
        // one insists on 1.
        EXPECT_EQ(lib.db_connection_info(ca, code, t.da), 1u);
        return t.value();
    }
};

TEST_P(Conn, ConnectsOverTcpAndReportsTheConnection)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), tcpParams(";dbn=postgres").c_str()), 1) << ca.text();
    EXPECT_EQ(ca.code(), 0);
    // Only the major version is compared, so any 15.x server passes; a fixture with another major
    // version fails here.
    EXPECT_EQ(info(ca.get(), 1).substr(0, 3), "15.");
    EXPECT_EQ(info(ca.get(), 3), "postgres");
    EXPECT_FALSE(info(ca.get(), 2).empty());
    lib.dbpp_commit(ca.get(), 0u);
    EXPECT_EQ(ca.code(), 0);
    lib.dbpp_rollback(ca.get(), 0u);
    EXPECT_EQ(ca.code(), 0);
    // One connection per SQLCA.
    EXPECT_EQ(lib.db_string_connect(ca.get(), tcpParams(";dbn=postgres").c_str()), 0);
    EXPECT_LT(ca.code(), 0);
    // The refused second connect must not have damaged the first: the old connection still
    // answers.
    EXPECT_EQ(info(ca.get(), 3), "postgres");
    EXPECT_EQ(lib.db_string_disconnect(ca.get(), nullptr), 1);
    // The same call that gave 0 while connected now has to report the lost connection.
    lib.dbpp_commit(ca.get(), 0u);
    EXPECT_EQ(ca.code(), -101);
}

TEST_P(Conn, ConnectionInfoCutsToTheBufferWithWarning)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), tcpParams(";dbn=postgres").c_str()), 1) << ca.text();
    // Four bytes hold three characters and the terminator, so "postgres" arrives as "pos". The
    // call still returns 1; the cut shows in warning 101 and in the indicator, which holds the
    // full length, 8.
    Text small(lib, 4);
    EXPECT_EQ(lib.db_connection_info(ca.get(), 3, small.da), 1u);
    EXPECT_EQ(small.value(), "pos");
    EXPECT_EQ(ca.code(), 101);
    EXPECT_EQ(*small.da->sqlvar[0].sqlind, 8);
    Text t(lib, 32);
    EXPECT_EQ(lib.db_connection_info(ca.get(), 99, t.da), 0u);
    EXPECT_LT(ca.code(), 0);
}

// After a failure the connection tells what the server said besides the message:
// the SQLSTATE, DETAIL, HINT and the position in the text. A text the library
// rewrote before sending has no position: it would point into the rewritten text.
TEST_P(Conn, TheLastErrorsDiagnosticsComeWithTheConnectionInfo)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), tcpParams(";dbn=postgres").c_str()), 1) << ca.text();
    lib.dbpp_execute_imm(ca.get(), "create temp table diag (id int primary key)", 0u);
    // Puts key 1 into the table so that the same insert in the cases below breaks the primary key.
    lib.dbpp_execute_imm(ca.get(), "insert into diag values (1)", 0u);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    struct Case {
        const char *sql;
        const char *sqlstate;
        const char *detail;
        const char *hint;
        const char *position;
    };
    // Positions count characters from 1: "select " takes seven, so nosuch starts at 8, and
    // no_such_fn starts at 11. The last case has the same SQLSTATE as the first but no position,
    // because its IF expression is rewritten before sending.
    const Case cases[] = {
        {"select nosuch", "42703", "", "", "8"},
        {"insert into diag values (1)", "23505", "Key (id)=(1) already exists.", "", ""},
        {"select 1, no_such_fn(1)", "42883", "",
         "No function matches the given name and argument types. You might need to add explicit type casts.", "11"},
        {"select if 1 = 1 then nosuch endif", "42703", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        lib.dbpp_execute_imm(ca.get(), c.sql, 0u);
        EXPECT_LT(ca.code(), 0);
        // The four reads follow one failure, so a successful read must not clear what the next one
        // asks for. The empty strings matter too: the DETAIL of the duplicate key must be gone
        // when the next case fails.
        EXPECT_EQ(info(ca.get(), QDB_INFO_LAST_SQLSTATE), c.sqlstate);
        EXPECT_EQ(info(ca.get(), QDB_INFO_LAST_DETAIL), c.detail);
        EXPECT_EQ(info(ca.get(), QDB_INFO_LAST_HINT), c.hint);
        EXPECT_EQ(info(ca.get(), QDB_INFO_LAST_POSITION), c.position);
    }
    // An error of the library's own has its SQLSTATE and nothing else.
    Text t(lib, 32);
    EXPECT_EQ(lib.db_connection_info(ca.get(), 99, t.da), 0u);
    EXPECT_EQ(info(ca.get(), QDB_INFO_LAST_SQLSTATE).size(), 5u);
    EXPECT_EQ(info(ca.get(), QDB_INFO_LAST_DETAIL), "");
    EXPECT_EQ(info(ca.get(), QDB_INFO_LAST_POSITION), "");
}

// Shared by the connect and the parser tests. The parameters are a std::string because several are
// put together from the server's host and port at run time.
struct FailureCase {
    const char *label;
    std::string params;
    int code;
};

TEST_P(Conn, ConnectFailuresHaveTheirCodes)
{
    const auto &s = qdbtest::server();
    // Holds no uid or pwd, so that the first two cases can give wrong ones.
    const std::string link = "links=tcpip(host=" + s.host() + ";port=" + std::to_string(s.port()) + ")";
    // A wrong password and an unknown user share -103, so the code does not tell which of the two
    // was wrong. A missing database and an unreachable server have codes of their own.
    const FailureCase cases[] = {
        {"wrong password", link + ";uid=" + s.user() + ";pwd=not-the-password;dbn=postgres", -103},
        {"unknown user", link + ";uid=nobody_here;pwd=x;dbn=postgres", -103},
        {"no such database", tcpParams(";dbn=no_such_db"), -83},
        {"nothing listening",
         "links=tcpip(host=127.0.0.1;port=" + std::to_string(qdbtest::freeTcpPort()) + ");uid=u;pwd=p;dbn=postgres",
         -100},
    };
    for (const auto &c : cases) {
        // A new SQLCA for each case, because the retry at the end of the loop leaves this one
        // connected and a connected SQLCA refuses another connect.
        ScopedSqlca ca(lib);
        EXPECT_EQ(lib.db_string_connect(ca.get(), c.params.c_str()), 0) << c.label;
        EXPECT_EQ(ca.code(), c.code) << c.label << ": " << ca.text();
        // Neither the rejected password nor the fixture's real one, which the database case sends,
        // may show up in the message.
        EXPECT_EQ(ca.text().find("not-the-password"), std::string::npos) << c.label;
        EXPECT_EQ(ca.text().find(s.password()), std::string::npos) << c.label;
        // The SQLCA stays usable for the next attempt.
        EXPECT_EQ(lib.db_string_connect(ca.get(), tcpParams(";dbn=postgres").c_str()), 1) << ca.text();
    }
}

TEST_P(Conn, ParameterErrorsNameTheKeyNeverAValue)
{
    // Each string breaks one rule of the parameter syntax and must give -95, not the -100 of a
    // server that cannot be reached. Port 99999, for example, is above 65535, the highest TCP
    // port.
    const FailureCase cases[] = {
        {"unknown key", "eng=a;colour=blue", -95},
        {"no equals", "eng=a;dbn", -95},
        {"unterminated quote", "eng='abc", -95},
        {"text after quote", "eng='a'b;dbn=x", -95},
        {"bad port", "links=tcpip(host=x;port=99999)", -95},
        {"unclosed links", "links=tcpip(host=x;port=1", -95},
        {"unknown protocol", "links=carrierpigeon", -95},
        {"bad autostart", "autostart=perhaps;eng=a", -95},
    };
    for (const auto &c : cases) {
        ScopedSqlca ca(lib);
        EXPECT_EQ(lib.db_string_connect(ca.get(), c.params.c_str()), 0) << c.label;
        EXPECT_EQ(ca.code(), c.code) << c.label;
    }
    ScopedSqlca ca(lib);
    lib.db_string_connect(ca.get(), "eng=a;Colour=blue");
    // The key was given as "Colour": the message names it in lower case and in quotes.
    EXPECT_NE(ca.text().find("'colour'"), std::string::npos) << ca.text();
    // An unquoted password with ';' splits; the piece after it is not repeated.
    lib.db_string_connect(ca.get(), "uid=a;pwd=top;secret;eng=x");
    EXPECT_EQ(ca.code(), -95);
    // The stray piece may be the second half of a password, so the message has to describe it by
    // its place instead of quoting it.
    EXPECT_EQ(ca.text().find("secret"), std::string::npos) << ca.text();
    EXPECT_NE(ca.text().find("the parameter after the password"), std::string::npos) << ca.text();
    // Quoted, the same password is fine (the failure is then about the engine).
    lib.db_string_connect(ca.get(), "uid=a;pwd='top;secret';eng=qdb_no_such_engine");
    EXPECT_EQ(ca.code(), -100);
    EXPECT_EQ(ca.text().find("secret"), std::string::npos) << ca.text();
}

TEST_P(Conn, HostileParameterStringsNeverCrash)
{
    // The first two strings, 100000 and 70000 bytes long, are beyond what a 16-bit length can
    // count. Others nest, leave quotes open or hold bytes that are not valid UTF-8.
    const std::string hostile[] = {
        std::string(100000, 'a'),
        std::string(70000, ';'),
        "links=" + std::string(5000, '('),
        "eng=" + std::string(3000, '\''),
        "eng=\"\"\"\"\"",
        "=;=;=",
        "links=tcpip(host=\"unterminated;port=1)",
        "links=tcpip(port=)",
        std::string("eng=a\0b", 7),
        "eng=\xff\xfe\x80;dbn=\x01\x02",
        "eng=" + std::string(200, 'x'),
    };
    for (const auto &text : hostile) {
        ScopedSqlca ca(lib);
        EXPECT_EQ(lib.db_string_connect(ca.get(), text.c_str()), 0);
        EXPECT_LT(ca.code(), 0);
        // The message length stays within 70 however long the input was, so a long engine name
        // cannot push it further.
        EXPECT_LE(ca.get()->sqlerrml, 70);
        EXPECT_EQ(lib.db_string_ping_server(ca.get(), text.c_str(), 1), 0);
        EXPECT_EQ(lib.db_stop_database(ca.get(), text.c_str()), 0);
    }
}

TEST_P(Conn, OptionsReadBackAsSet)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), tcpParams(";dbn=postgres").c_str()), 1) << ca.text();
    // Server defaults first.
    EXPECT_EQ(getOption(ca.get(), "isolation_level"), "1");
    EXPECT_EQ(getOption(ca.get(), "row_counts"), "OFF");
    // Set in lower case and read in upper case: option names match in either case.
    for (const char *level : {"0", "1", "2", "3"}) {
        setOption(ca.get(), "isolation_level", level);
        EXPECT_EQ(ca.code(), 0) << ca.text();
        EXPECT_EQ(getOption(ca.get(), "ISOLATION_LEVEL"), level);
    }
    setOption(ca.get(), "row_counts", "ON");
    EXPECT_EQ(getOption(ca.get(), "row_counts"), "ON");
    // The value comes back in the library's spelling, so "off" reads as "OFF".
    setOption(ca.get(), "row_counts", "off");
    EXPECT_EQ(getOption(ca.get(), "row_counts"), "OFF");
    setOption(ca.get(), "statement_timeout", "5min");
    EXPECT_EQ(ca.code(), 0) << ca.text();
    EXPECT_EQ(getOption(ca.get(), "statement_timeout"), "5min");
}

TEST_P(Conn, OptionErrorsLeaveTheConnectionUsable)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), tcpParams(";dbn=postgres").c_str()), 1) << ca.text();
    setOption(ca.get(), "no_such_option", "1");
    // -200 means the name is unknown; the -201 further down means a known name with a value it
    // does not take, such as level 7 outside 0 to 3.
    EXPECT_EQ(ca.code(), -200);
    EXPECT_FALSE(ca.subclass().empty());
    getOption(ca.get(), "no_such_option");
    EXPECT_EQ(ca.code(), -200);
    setOption(ca.get(), "isolation_level", "7");
    EXPECT_EQ(ca.code(), -201);
    setOption(ca.get(), "row_counts", "maybe");
    EXPECT_EQ(ca.code(), -201);
    setOption(ca.get(), "statement_timeout", "soon");
    EXPECT_EQ(ca.code(), -201);
    // A name is a value, never SQL.
    setOption(ca.get(), "x'); DROP TABLE pg_class; --", "1");
    EXPECT_EQ(ca.code(), -200);
    // Still the default, so the rejected "7" changed nothing, and a successful read sets the code
    // back to 0 after the errors.
    EXPECT_EQ(getOption(ca.get(), "isolation_level"), "1");
    EXPECT_EQ(ca.code(), 0);
    // A value longer than the buffer: warning 101 and the start of the value.
    setOption(ca.get(), "application_name", "a_rather_long_application_name_here");
    // Eight bytes are seven characters and the terminator, hence "a_rathe".
    EXPECT_EQ(getOption(ca.get(), "application_name", 8), "a_rathe");
    EXPECT_EQ(ca.code(), 101);
}

TEST_P(Conn, OnlyTemporaryOptionsCanBeSet)
{
    ScopedSqlca ca(lib);
    ASSERT_EQ(lib.db_string_connect(ca.get(), tcpParams(";dbn=postgres").c_str()), 1) << ca.text();
    Text t(lib, std::string("ON"));
    lib.dbpp_setoption(ca.get(), 0, 0, "row_counts", t.da);
    EXPECT_EQ(ca.code(), -134);
    // The refused call must not have taken effect either.
    EXPECT_EQ(getOption(ca.get(), "row_counts"), "OFF");
}

// The client encoding the caller sees: the library's own Windows-1252 shows as the name
// the caller gave, the server's conversions as the server's names.
TEST_P(Conn, CharacterSetParameterChoosesTheClientEncoding)
{
    struct Case {
        const char *params;
        const char *encoding;
    };
    const Case cases[] = {
        {"", "UTF8"}, // the locale's character set (the tests run on a UTF-8 or the POSIX locale)
        {";cs=utf-8", "UTF8"},
        {";cs=windows-1252", "WIN1252"},
        {";cs=latin1", "LATIN1"},
    };
    ScopedSqlca ca(lib);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        ASSERT_EQ(lib.db_string_connect(ca.get(), tcpParams(std::string(";dbn=postgres") + c.params).c_str()), 1)
            << ca.text();
        EXPECT_EQ(getOption(ca.get(), "client_encoding"), c.encoding);
        // Needed before the next round: all cases share one SQLCA, and it holds one connection at
        // a time.
        lib.db_string_disconnect(ca.get(), nullptr);
    }
}

TEST_P(Conn, PingReachesTheServer)
{
    ScopedSqlca ca(lib);
    // Works on an SQLCA that is not connected.
    EXPECT_EQ(lib.db_string_ping_server(ca.get(), tcpParams(";dbn=postgres").c_str(), 1), 1) << ca.text();
    const std::string nobody = "links=tcpip(host=127.0.0.1;port=" + std::to_string(qdbtest::freeTcpPort()) + ")";
    EXPECT_EQ(lib.db_string_ping_server(ca.get(), nobody.c_str(), 0), 0);
    EXPECT_EQ(ca.code(), -100);
    // The server is running and reachable, yet a request to start a database file is refused with
    // -75.
    EXPECT_EQ(lib.db_start_database(ca.get(), tcpParams(";dbf=/x/y.db").c_str()), 0);
    EXPECT_EQ(ca.code(), -75);
}

// Runs each test above once per generation; a new generation needs its number added here.
INSTANTIATE_TEST_SUITE_P(Generations, Conn, ::testing::Values(7, 6), qdbtest::GenerationName());

} // namespace
