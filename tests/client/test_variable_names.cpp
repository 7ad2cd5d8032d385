// Names shared by a column and a connection variable, through the C interface: the column
// takes precedence wherever the server can resolve it, a name that is no column is the
// variable, and finding out which is which leaves an open transaction usable.
#include "client/include/qdb_esql.h"
#include "client/src/sql_translator.h"
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using qdbtest::ClientLibrary;
using qdbtest::ScopedSqlca;

namespace {

class VariableNames : public ::testing::TestWithParam<int> {
protected:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    ScopedSqlca ca{lib};

    void SetUp() override
    {
        const auto &s = qdbtest::server();
        const std::string parms = "links=tcpip(host=" + s.host() + ";port=" + std::to_string(s.port()) +
                                  ");uid=" + s.user() + ";pwd=" + s.password() + ";dbn=postgres";
        ASSERT_EQ(lib.db_string_connect(ca.get(), parms.c_str()), 1) << ca.text();
        exec("create temp table vn(id int, memo text, n int, data bytea)");
        exec("insert into vn values (1, 'column', 10, '\\x0102'), (2, 'other', 20, null)");
        exec("create temp table copy(id int, memo text)");
        // Named after columns of vn, with values no row holds.
        exec("create variable memo long varchar");
        exec("set memo = 'variable'");
        exec("create variable n integer");
        exec("set n = 15");
        exec("create variable data long binary");
        exec("set data = 'abcdef'");
        exec("create variable only_var integer");
        exec("set only_var = 2");
        lib.dbpp_commit(ca.get(), 0u);
    }
    void TearDown() override { lib.db_string_disconnect(ca.get(), ""); }

    void exec(const std::string &sql)
    {
        lib.dbpp_execute_imm(ca.get(), sql.c_str(), 0u);
        ASSERT_EQ(ca.code(), 0) << sql << ": " << ca.text();
    }

    // The first column of the first row as text: "<no row>", "<null>", or "<error N>"
    // when the statement fails.
    std::string value(const std::string &sql)
    {
        a_sql_statement_number n = 0;
        lib.dbpp_prepare(ca.get(), nullptr, "QDB", &n, sql.c_str(), nullptr, 0u);
        if (ca.code() != 0)
            return "<error " + std::to_string(ca.code()) + ">";
        SQLDA *out = lib.alloc_sqlda(1);
        lib.dbpp_describe(ca.get(), nullptr, "QDB", &n, out, 1u);
        char text[256] = {};
        int16_t ind = 0;
        out->sqlvar[0].sqltype = DT_STRING;
        out->sqlvar[0].sqllen = sizeof text;
        out->sqlvar[0].sqldata = text;
        out->sqlvar[0].sqlind = &ind;
        lib.dbpp_execute_into(ca.get(), nullptr, "QDB", &n, nullptr, out);
        const int code = ca.code();
        lib.free_sqlda(out);
        lib.dbpp_dropstmt(ca.get(), nullptr, "QDB", &n);
        if (code == 100)
            return "<no row>";
        if (code != 0)
            return "<error " + std::to_string(code) + ">";
        return ind < 0 ? "<null>" : text;
    }
};

// The column wins in every part of a query and of the changes.
TEST_P(VariableNames, AColumnTakesPrecedenceOverAVariable)
{
    struct Case {
        const char *name;
        const char *change; // run first with dbpp_execute_imm, when set
        const char *query;
        const char *expected;
    } cases[] = {
        {"select list", nullptr, "select memo from vn where id = 1", "column"},
        {"where", nullptr, "select id from vn where n = 20", "2"},
        {"order by", nullptr, "select id from vn order by n desc limit 1", "2"},
        {"long binary column", nullptr, "select length(data) from vn where id = 1", "2"},
        {"qualified", nullptr, "select vn.memo from vn where vn.id = 2", "other"},
        {"subquery", nullptr, "select (select max(memo) from vn) from vn where id = 1", "other"},
        {"update set expression", "update vn set memo = memo || '!' where id = 1", "select memo from vn where id = 1",
         "column!"},
        {"insert select", "insert into copy select id, memo from vn where n = 20", "select memo from copy", "other"},
        {"insert column list", "insert into copy (id, memo) values (3, 'listed')", "select memo from copy where id = 3",
         "listed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change)
            exec(c.change);
        EXPECT_EQ(value(c.query), c.expected);
        lib.dbpp_rollback(ca.get(), 0u);
    }
}

// Where the server knows no such column the name is the variable, also beside the same
// name meaning a column in another part of the statement.
TEST_P(VariableNames, ANameThatIsNoColumnIsTheVariable)
{
    struct Case {
        const char *name;
        const char *change;
        const char *query;
        const char *expected;
    } cases[] = {
        {"no table", nullptr, "select only_var", "2"},
        {"named after a column, no table", nullptr, "select memo", "variable"},
        {"where", nullptr, "select memo from vn where id = only_var", "other"},
        {"a table without the column", nullptr, "select n from copy right join (select 1 as x) s on true", "15"},
        {"column and variable in one text", nullptr,
         "select string_agg(m, ',' order by m) from "
         "(select memo as m from vn where id = 1 union all select memo from (select 1 as x) s) q",
         "column,variable"},
        {"used twice", nullptr, "select only_var * 10 + only_var", "22"},
        {"IF expression", nullptr, "select if only_var > 1 then memo else 'no' endif from vn where id = 2", "other"},
        {"values of an insert", "insert into copy values (only_var + 10, memo)", "select memo from copy where id = 12",
         "variable"},
        {"update set expression", "update vn set n = only_var where id = 1", "select n from vn where id = 1", "2"},
        {"set", "set n = only_var * n", "select n", "30"},
        {"long binary into text", "insert into copy values (7, data)", "select memo from copy where id = 7", "abcdef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change)
            exec(c.change);
        EXPECT_EQ(value(c.query), c.expected);
        lib.dbpp_rollback(ca.get(), 0u);
        exec("set n = 15");
    }
}

TEST_P(VariableNames, CallArgumentsCanBeVariables)
{
    exec("create function pg_temp.twice(i int) returns int language sql as 'select i * 2'");
    exec("create procedure pg_temp.add_to(inout a int, b int) language plpgsql as $$ begin a := a + b; end $$");
    lib.dbpp_commit(ca.get(), 0u);
    EXPECT_EQ(value("call pg_temp.twice(only_var)"), "4");
    EXPECT_EQ(value("call pg_temp.add_to(only_var, n * 2)"), "32");
}

// What is neither a column nor a variable stays the server's error; a qualified name is
// never a variable.
TEST_P(VariableNames, UnknownNamesAreTheServersError)
{
    EXPECT_EQ(value("select no_such_name from vn"), "<error -143>");
    EXPECT_EQ(value("select vn.only_var from vn"), "<error -143>");
    EXPECT_EQ(value("select only_var, no_such_name from vn"), "<error -143>");
    lib.dbpp_execute_imm(ca.get(), "update vn set only_var = 1", 0u);
    EXPECT_EQ(ca.code(), -143) << "an update target is a column";
    lib.dbpp_execute_imm(ca.get(), "insert into copy (id, only_var) values (1, 1)", 0u);
    EXPECT_EQ(ca.code(), -143) << "a name of an insert's column list is a column";
}

// Each try the server refuses is undone alone: the work before it stays in the open
// transaction, and a rollback still undoes everything.
TEST_P(VariableNames, FindingTheVariableLeavesTheTransactionUsable)
{
    exec("insert into vn values (3, 'in transaction', 30, null)");
    EXPECT_EQ(value("select only_var"), "2");
    exec("update vn set n = only_var + n where id = 3");
    exec("set memo = memo || ' ' || (select memo from vn where id = 3)");
    EXPECT_EQ(value("select n from vn where id = 3"), "32");
    EXPECT_EQ(value("select memo"), "variable in transaction");
    lib.dbpp_rollback(ca.get(), 0u);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    EXPECT_EQ(value("select count(*) from vn"), "2");
}

// A binary variable is binary wherever the context asks for no other type: read alone,
// tested for NULL, measured; where the context wants text (a text column, a comparison
// with one) its bytes become text, as before.
TEST_P(VariableNames, ABinaryVariableKeepsItsTypeWhereTheContextGivesNone)
{
    exec("create variable bin long binary");
    exec("set bin = '\\x610062'");
    struct Case {
        const char *query;
        const char *expected;
    } cases[] = {
        {"select bin is null", "0"},
        {"select bin is not null", "1"},
        {"select encode(bin, 'hex')", "610062"},
        {"select 'abcdef'::text = data", "1"},
        {"select m || data from (select 'column'::text as m) s", "columnabcdef"},
        {"select upper(data)", "ABCDEF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(value(c.query), c.expected);
        lib.dbpp_rollback(ca.get(), 0u);
    }
    // Read alone it arrives as the bytes it holds, the zero byte too.
    a_sql_statement_number n = 0;
    lib.dbpp_prepare(ca.get(), nullptr, "QDB", &n, "select bin", nullptr, 0u);
    ASSERT_EQ(ca.code(), 0) << ca.text();
    SQLDA *out = lib.alloc_sqlda(1);
    unsigned char bytes[16] = {};
    out->sqld = 1;
    out->sqlvar[0].sqltype = DT_BINARY;
    out->sqlvar[0].sqllen = sizeof bytes;
    out->sqlvar[0].sqldata = bytes;
    lib.dbpp_execute_into(ca.get(), nullptr, "QDB", &n, nullptr, out);
    EXPECT_EQ(ca.code(), 0) << ca.text();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 5), std::string("\3\0a\0b", 5));
    lib.free_sqlda(out);
    lib.dbpp_dropstmt(ca.get(), nullptr, "QDB", &n);
}

// A type-600 name ends at its terminator; it is read no further than the longest name
// the server accepts, so a name without one is refused instead of read past its end.
TEST_P(VariableNames, AVariableNameIsReadNoFurtherThanTheLongestName)
{
    const std::string longest(63, 'v');
    exec("create variable " + longest + " integer");
    exec("set " + longest + " = 63");
    struct Case {
        std::string name; // the bytes of the buffer, with no terminator behind them
        int expected;
    } cases[] = {{longest + '\0', 0}, {longest + 'v', -1003}, {std::string(200, 'v'), -1003}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.size());
        std::vector<char> name(c.name.begin(), c.name.end());
        a_sql_statement_number n = 0;
        lib.dbpp_prepare(ca.get(), nullptr, "QDB", &n, "select ?::int", nullptr, 0u);
        ASSERT_EQ(ca.code(), 0) << ca.text();
        SQLDA *in = lib.alloc_sqlda(1);
        in->sqld = 1;
        in->sqlvar[0].sqltype = DT_VARIABLE;
        in->sqlvar[0].sqldata = name.data();
        *in->sqlvar[0].sqlind = 0;
        int32_t result = 0;
        SQLDA *out = lib.alloc_sqlda(1);
        out->sqld = 1;
        out->sqlvar[0].sqltype = DT_INT;
        out->sqlvar[0].sqllen = 4;
        out->sqlvar[0].sqldata = &result;
        lib.dbpp_execute_into(ca.get(), nullptr, "QDB", &n, in, out);
        EXPECT_EQ(ca.code(), c.expected) << ca.text();
        if (c.expected == 0) {
            EXPECT_EQ(result, 63);
        }
        lib.free_sqlda(in);
        lib.free_sqlda(out);
        lib.dbpp_dropstmt(ca.get(), nullptr, "QDB", &n);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, VariableNames, ::testing::Values(7, 6), qdbtest::GenerationName());

// The translator leaves such names as written and tells where they stand in the server
// text, also inside the pieces of a call and of SET; a place it is told becomes the variable.
class SmallCatalog : public qdbclient::sql::Catalog {
public:
    std::map<std::string, qdbclient::sql::SqlType> vars{{"v", {"integer", qdbclient::sql::oid::Int4}}};
    std::vector<qdbclient::sql::ProcInfo> procedures(const std::string &, const std::string &name) override
    {
        using namespace qdbclient::sql;
        const std::vector<ProcArg> args{{'i', oid::Int4, "integer", "a"}, {'i', oid::Int4, "integer", "b"}};
        if (name == "p")
            return {{"public", "p", true, false, oid::Void, 0, args}};
        if (name == "f")
            return {{"public", "f", false, false, oid::Int4, 0, args}};
        return {};
    }
    std::vector<qdbclient::sql::KeyColumns> foreignKeys(const qdbclient::sql::TableName &,
                                                        const qdbclient::sql::TableName &) override
    {
        return {};
    }
    const qdbclient::sql::SqlType *variable(const std::string &name) override
    {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : &it->second;
    }
};

TEST(VariableNamesInTranslation, AreListedWhereTheyStandInTheServerText)
{
    SmallCatalog cat;
    const qdbclient::sql::VariablePlaces none;
    for (const char *sql : {"select v, t.v, x from t where v = v", "call p(v + 1, (v))", ":r = call f(1, v)",
                            "set v = v * 2", "select if v > 0 then v endif", "insert into t (v) values (v)"}) {
        SCOPED_TRACE(sql);
        qdbclient::sql::Translation t = qdbclient::sql::translate(sql, cat, &none);
        EXPECT_TRUE(t.params.empty());
        ASSERT_FALSE(t.variableNames.empty());
        for (const auto &n : t.variableNames) {
            EXPECT_EQ(n.variable, "v");
            EXPECT_EQ(t.sql.substr(n.offset, 1), "v");
        }
        // Each place in turn becomes the variable; the others stay listed.
        const std::size_t names = t.variableNames.size();
        qdbclient::sql::VariablePlaces one{t.variableNames.front().token};
        qdbclient::sql::Translation u = qdbclient::sql::translate(sql, cat, &one);
        EXPECT_EQ(u.params.size(), 1u);
        EXPECT_EQ(u.variableNames.size(), names - 1);
        for (const auto &n : u.variableNames)
            EXPECT_EQ(u.sql.substr(n.offset, 1), "v");
    }
    // The insert's column list is the table's.
    EXPECT_EQ(qdbclient::sql::translate("insert into t (v) values (v)", cat).sql,
              "insert into t (v) values (($1::integer))");
}

} // namespace
