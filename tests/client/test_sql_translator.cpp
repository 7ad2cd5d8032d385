// The translator on its own, with a catalogue held in memory.
#include "client/src/errors.h"
#include "client/src/sql_translator.h"

#include <gtest/gtest.h>

#include <map>

using namespace qdbclient;
using namespace qdbclient::sql;

namespace {

// Answers the translator's catalogue questions from three containers that a test fills directly.
// Nothing is checked on the way in, so a test can describe overloads or competing keys just by
// pushing more entries.
class MemoryCatalog : public Catalog {
public:
    std::vector<ProcInfo> procs;
    // The order of the table pair gives the direction of the column pairs: {"lines", "orders"}
    // with {"order_id", "id"} means lines.order_id refers to orders.id. A key over several columns
    // is one entry with several pairs.
    std::vector<std::pair<std::pair<std::string, std::string>, KeyColumns>> keys; // (from, to) tables
    std::map<std::string, SqlType> vars;

    // An empty schema matches a routine in whichever schema it is, which is how an unqualified
    // call finds its candidates. Names are compared exactly, so the caller has to fold case first.
    // More than one result means the routine is overloaded.
    std::vector<ProcInfo> procedures(const std::string &schema, const std::string &name) override
    {
        std::vector<ProcInfo> out;
        for (const auto &p : procs)
            if (p.name == name && (schema.empty() || p.schema == schema))
                out.push_back(p);
        return out;
    }
    // Finds keys declared in either direction and returns the column pairs with a's column first.
    // Asked for (customers, orders), it finds the entry stored as orders to customers and returns
    // (id, customer_id). Only table names are compared, not schemas.
    std::vector<KeyColumns> foreignKeys(const TableName &a, const TableName &b) override
    {
        std::vector<KeyColumns> out;
        for (const auto &[tables, cols] : keys) {
            if (tables.first == a.name && tables.second == b.name)
                out.push_back(cols);
            // This is a second test and not an else, so a key from a table to itself is reported
            // twice, once in each direction.
            if (tables.first == b.name && tables.second == a.name) {
                KeyColumns flipped;
                for (const auto &[x, y] : cols)
                    flipped.emplace_back(y, x);
                out.push_back(flipped);
            }
        }
        return out;
    }
    // Null means that no such variable exists, and the translator then leaves the word alone. The
    // pointer refers to the map's own node, so it stays valid while other variables are added,
    // until this entry is removed.
    const SqlType *variable(const std::string &name) override
    {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : &it->second;
    }
};

// GoogleTest builds a new fixture for each test, so a test may add procedures or keys to cat
// without changing what the others see.
class TranslatorTest : public ::testing::Test {
protected:
    // The values of a ProcInfo are, in order: schema, name, whether it is a procedure (CALL) or a
    // function (SELECT), whether it returns a set, return type, number of trailing arguments with
    // defaults, and arguments. An argument's mode is 'i' for in, 'o' for out, 'b' for both, 't'
    // for a result column and 'v' for variadic.
    void SetUp() override
    {
        cat.procs.push_back({"public",
                             "get_total",
                             true,
                             false,
                             oid::Void,
                             0,
                             {{'i', oid::Int4, "integer", "a"}, {'o', oid::Int4, "integer", "b"}}});
        // x goes both ways, so one host variable has to appear as a sent parameter and as an
        // output.
        cat.procs.push_back({"public",
                             "swap",
                             true,
                             false,
                             oid::Void,
                             0,
                             {{'b', oid::Text, "text", "x"}, {'i', oid::Text, "text", "y"}}});
        cat.procs.push_back({"public", "twice", false, false, oid::Int4, 0, {{'i', oid::Int4, "integer", "n"}}});
        // The 't' entry describes a column of the returned rows and not an argument, so a call
        // passes one value only.
        cat.procs.push_back({"public",
                             "rows_of",
                             false,
                             true,
                             oid::Record,
                             0,
                             {{'i', oid::Int4, "integer", "n"}, {'t', oid::Int4, "integer", "v"}}});
        cat.procs.push_back(
            {"public",
             "split",
             false,
             false,
             oid::Record,
             0,
             {{'i', oid::Text, "text", "s"}, {'o', oid::Text, "text", "head"}, {'o', oid::Text, "text", "tail"}}});
        // The cursor arguments have no defaults (the count is 0), yet a call may leave them out;
        // see CallReturningCursorsNamesTheirColumns.
        cat.procs.push_back({"public",
                             "two_sets",
                             true,
                             false,
                             oid::Void,
                             0,
                             {{'i', oid::Int4, "integer", "n"},
                              {'b', oid::Refcursor, "refcursor", "c1"},
                              {'b', oid::Refcursor, "refcursor", "c2"}}});
        // The default count of 1 applies to the last argument, so both opt(1) and opt(1, 2) fit.
        cat.procs.push_back({"public",
                             "opt",
                             false,
                             false,
                             oid::Int4,
                             1,
                             {{'i', oid::Int4, "integer", "a"}, {'i', oid::Int4, "integer", "b"}}});
        cat.keys.push_back({{"orders", "customers"}, {{"customer_id", "id"}}});
        // A key of two columns, so that a generated condition has to join two comparisons with
        // AND.
        cat.keys.push_back({{"lines", "orders"}, {{"order_id", "id"}, {"order_year", "year"}}});
        cat.vars["blob"] = SqlType{"bytea", oid::Bytea};
        cat.vars["n"] = SqlType{"integer", oid::Int4};
    }
    Translation tr(std::string_view sql) { return translate(sql, cat); }
    // Turns the outcome into a number so that a test can compare it in one line: 0 when the
    // translation succeeds, otherwise the code of the Error. An exception of another type is not
    // caught here and fails the test.
    int errorOf(std::string_view sql)
    {
        try {
            tr(sql);
        } catch (const Error &e) {
            return e.sqlcode();
        }
        return 0;
    }
    MemoryCatalog cat;
};

} // namespace

TEST(Tokenizer, KeepsQuotedTextWhole)
{
    // The colon has several meanings here. In arr[1:n] it separates slice bounds and is Punct, in
    // a::text it belongs to the cast operator, and in :name it starts a marker. A marker's name
    // may be quoted, with doubled quotes inside, and a cast may follow it directly.
    struct Case {
        std::string_view sql;
        std::vector<TokenKind> kinds; // significant tokens only
    } cases[] = {
        {"'it''s ? :x'", {TokenKind::String}},
        {"E'\\' ? '", {TokenKind::String}},
        {"$f$ select ? $x$ :y $f$", {TokenKind::DollarString}},
        {"$$?$$", {TokenKind::DollarString}},
        {"\"we\"\"ird ?\"", {TokenKind::QuotedIdent}},
        {"/* ? /* :a */ ? */ x", {TokenKind::Word}},
        {"-- ? :a\nx", {TokenKind::Word}},
        {"a::text", {TokenKind::Word, TokenKind::Operator, TokenKind::Word}},
        {"arr[1:n]",
         {TokenKind::Word, TokenKind::Punct, TokenKind::Number, TokenKind::Punct, TokenKind::Word, TokenKind::Punct}},
        {"a=?", {TokenKind::Word, TokenKind::Operator, TokenKind::Marker}},
        {"j ?| k", {TokenKind::Word, TokenKind::Operator, TokenKind::Word}},
        {"? || :name", {TokenKind::Marker, TokenKind::Operator, TokenKind::Marker}},
        {":\"My \"\"P\"\"\"::int", {TokenKind::Marker, TokenKind::Operator, TokenKind::Word}},
        {"a::\"t\"", {TokenKind::Word, TokenKind::Operator, TokenKind::QuotedIdent}},
        {"U&\"d\\0061\"", {TokenKind::QuotedIdent}},
    };
    for (const auto &c : cases) {
        std::vector<TokenKind> got;
        std::string joined;
        for (const auto &t : tokenize(c.sql)) {
            // Text is collected before the trivia test, so white space and comments count too. A
            // tokenizer that dropped or repeated a byte would fail here even if the token kinds
            // were right.
            joined.append(t.text);
            if (!isTrivia(t))
                got.push_back(t.kind);
        }
        EXPECT_EQ(got, c.kinds) << c.sql;
        EXPECT_EQ(joined, c.sql) << "tokens cover every byte";
    }
}

// A '?' inside a run of operator characters is part of the server's operator; a lone
// one, or one right after an operator that takes a value on its right, is a marker.
TEST(Tokenizer, QuestionMarksInOperatorsStayOperators)
{
    // In "a >=? and b||?" the operators end before the question marks, giving two operators and
    // two markers. In "j ?& k" the question mark starts a longer operator and no marker is left. A
    // lone one between spaces, as in "j ? 'k'", is read as a marker.
    struct Case {
        std::string_view sql;
        std::vector<std::string_view> operators; // every Operator token, in order
        std::size_t markers;
    } cases[] = {
        {"j @? '$.a'", {"@?"}, 0},
        {"p ?- point '(1,0)'", {"?-"}, 0},
        {"a ?# b", {"?#"}, 0},
        {"a ?|| b", {"?||"}, 0},
        {"a ?-| b", {"?-|"}, 0},
        {"j ?& k", {"?&"}, 0},
        {"a=?", {"="}, 1},
        {"a<>?", {"<>"}, 1},
        {"a >=? and b||?", {">=", "||"}, 2},
        {"? = a", {"="}, 1},
        {"j ? 'k'", {}, 1},
    };
    for (const auto &c : cases) {
        std::vector<std::string_view> ops;
        std::size_t markers = 0;
        for (const auto &t : tokenize(c.sql)) {
            if (t.kind == TokenKind::Operator)
                ops.push_back(t.text);
            // The comparison adds 1 or 0, so this counts the markers.
            markers += t.kind == TokenKind::Marker;
        }
        EXPECT_EQ(ops, c.operators) << c.sql;
        EXPECT_EQ(markers, c.markers) << c.sql;
    }
}

// Strings end where the server ends them: a string continues after white space holding
// a newline, and with standard_conforming_strings off a backslash escapes in '' too.
TEST(Tokenizer, StringsEndWhereTheServerEndsThem)
{
    // A continued string is one token and keeps the rules of its first part: in E'a', newline,
    // '\'' the backslash still escapes the quote in the second part. A comment that ends in a
    // newline also allows the continuation, but a space alone does not, so 'a' 'b' gives two
    // strings.
    struct Case {
        std::string_view sql;
        bool standardStrings;
        std::size_t strings;
    } cases[] = {
        {"E'a'\n'\\''", true, 1},    {"'a' -- note\n  'b'", true, 1}, {"'a' 'b'", true, 2},
        {"'a\\\\b\\'cd'", false, 1}, {"'a\\' x '", false, 1},         {"'a\\' x", true, 1},
    };
    for (const auto &c : cases) {
        std::size_t strings = 0;
        std::string joined;
        // The flag decides where 'a\' ends. When true, the backslash is an ordinary character and
        // the string closes at the next quote, leaving x as a separate word. When false, the quote
        // is escaped and the string runs on to a later one.
        for (const auto &t : tokenize(c.sql, c.standardStrings)) {
            strings += t.kind == TokenKind::String;
            joined.append(t.text);
        }
        EXPECT_EQ(strings, c.strings) << c.sql;
        EXPECT_EQ(joined, c.sql) << c.sql;
    }
}

TEST(Tokenizer, RejectsUnterminatedText)
{
    for (std::string_view sql : {"'abc", "\"abc", "$x$ abc", "/* abc", "E'abc\\'", "/* /* */"}) {
        try {
            tokenize(sql);
            // Records the failure without leaving the loop, so the remaining inputs are still
            // tried.
            ADD_FAILURE() << sql;
        } catch (const Error &e) {
            EXPECT_EQ(e.sqlcode(), code::SyntaxError) << sql;
        }
    }
}

TEST_F(TranslatorTest, HostVariablesBecomeNumberedParameters)
{
    // Three real markers stand among three look-alikes, in a string, a comment and a dollar-quoted
    // text. The look-alikes must neither be replaced nor use up a number, so :d becomes $3.
    auto t = tr("select * from t where a = ? and b = :bee and c = ':no' and d::text = :d -- :e\n and e = $$:f$$");
    EXPECT_EQ(t.sql, "select * from t where a = $1 and b = $2 and c = ':no' and d::text = $3 -- :e\n and e = $$:f$$");
    ASSERT_EQ(t.inputs.size(), 3u);
    // A question mark has no name, so its input carries an empty one and can be matched by
    // position only.
    EXPECT_EQ(t.inputs[0].name, "");
    EXPECT_EQ(t.inputs[1].name, "bee");
    EXPECT_EQ(t.inputs[2].name, "d");
    EXPECT_EQ(t.kind, StatementKind::Query);
    auto quoted = tr("select :\"Order \"\"Date\"\"\"::date, :plain");
    EXPECT_EQ(quoted.sql, "select $1::date, $2");
    ASSERT_EQ(quoted.inputs.size(), 2u);
    // The name is stored as the host program knows it, without the outer quotes and with doubled
    // quotes reduced to one.
    EXPECT_EQ(quoted.inputs[0].name, "Order \"Date\"");
    EXPECT_EQ(quoted.inputs[1].name, "plain");
    EXPECT_EQ(tr("insert into t values(?)").kind, StatementKind::Insert);
    EXPECT_EQ(tr("update t set a=?").kind, StatementKind::Update);
    EXPECT_EQ(tr("delete from t").kind, StatementKind::Delete);
    EXPECT_EQ(tr("create table t(a int)").kind, StatementKind::Other);
}

TEST_F(TranslatorTest, MarkerNextToAWordStaysSeparate)
{
    // A space has to be added, because the server allows $ inside identifiers and would read
    // select$1 as one name.
    EXPECT_EQ(tr("select?").sql, "select $1");
}

// A $n is the server's own where no host variable takes a number.
TEST_F(TranslatorTest, PositionalParametersAreRefusedBesideHostVariables)
{
    // The question mark would itself become $1 and so share a number with the parameter already
    // written in the text.
    EXPECT_EQ(errorOf("select $1, ?"), code::SyntaxError);
    // There is no marker here, but n is a variable of the catalogue and becomes a numbered
    // parameter as well, so the same clash arises.
    EXPECT_EQ(errorOf("select $1 + n"), code::SyntaxError);
    EXPECT_EQ(tr("prepare q(int) as select $1").sql, "prepare q(int) as select $1");
    EXPECT_EQ(tr("select $1").sql, "select $1");
}

TEST_F(TranslatorTest, IfExpressionBecomesCase)
{
    // The result uses WHEN TRUE and WHEN FALSE and no ELSE, so a null condition matches neither
    // branch and gives null. A plain CASE WHEN a THEN 1 ELSE 2 END would give 2 there. The other
    // cases check that a CASE inside an IF keeps its own else and end, and that IF NOT EXISTS and
    // quoted text stay as they are.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"select if a > 1 then 'x' else 'y' endif",
         "select (CASE ( a > 1 )::boolean WHEN TRUE THEN ( 'x' ) WHEN FALSE THEN ( 'y' ) END)"},
        {"select if a then 1 endif", "select (CASE ( a )::boolean WHEN TRUE THEN ( 1 ) END)"},
        {"select (if a then (if b then 1 else 2 endif) else 3 endif)",
         "select ((CASE ( a )::boolean WHEN TRUE THEN ( ((CASE ( b )::boolean WHEN TRUE THEN ( 1 ) WHEN FALSE THEN ( 2 ) END)) ) WHEN FALSE THEN ( 3 ) END))"},
        {"create table if not exists t(a int)", "create table if not exists t(a int)"},
        {"select if true then case when false then 1 else 2 end else 3 endif",
         "select (CASE ( true )::boolean WHEN TRUE THEN ( case when false then 1 else 2 end ) WHEN FALSE THEN ( 3 ) END)"},
        {"select case when a then if b then 1 else 2 endif else 3 end",
         "select case when a then (CASE ( b )::boolean WHEN TRUE THEN ( 1 ) WHEN FALSE THEN ( 2 ) END) else 3 end"},
        {"select 'if x then y endif'", "select 'if x then y endif'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tr(c.in).sql, c.out) << c.in;
    // Numbers follow the order in the text across condition and branches: :a is $1, :b is $2 and
    // :c is $3, whichever branch the server takes.
    auto t = tr("select if :a = 1 then :b else :c endif");
    ASSERT_EQ(t.inputs.size(), 3u);
    EXPECT_EQ(t.inputs[2].name, "c");
    EXPECT_EQ(t.inputs[2].param, 3);
}

// However deep a text nests, the translator answers: deeper than it takes, with an error.
TEST_F(TranslatorTest, DeepNestingIsRefusedNotACrash)
{
    auto repeat = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    // Must stay above kMaxNesting, or the texts below would be accepted.
    const int deep = 20000;
    const std::string cases[] = {
        "select " + repeat("if 1 = 1 then ", deep) + "1" + repeat(" endif", deep),
        "select " + repeat("(", deep) + "1" + repeat(")", deep),
        "select " + repeat("case when true then ", deep) + "1" + repeat(" end", deep),
        "select * from " + repeat("(", deep) + "a" + repeat(" join b on true)", deep),
    };
    // The message shows the first 40 characters only, since the whole text runs to many thousands.
    for (const std::string &sql : cases)
        EXPECT_EQ(errorOf(sql), -300) << sql.substr(0, 40);
    // The deepest nesting checked as accepted, one below the limit. If the translator came to use
    // more than one level for each IF or parenthesis, these two lines would fail.
    const int fine = kMaxNesting - 1;
    EXPECT_EQ(errorOf("select " + repeat("if 1 = 1 then ", fine) + "1" + repeat(" endif", fine)), 0);
    EXPECT_EQ(errorOf("select * from " + repeat("(", fine) + "a" + repeat(" join b on true)", fine)), 0);
}

// Statements are told apart by how they stand to the transaction they run in.
TEST_F(TranslatorTest, TransactionRoles)
{
    // The first word is often not enough. ROLLBACK ends the transaction but ROLLBACK TO only moves
    // within it, PREPARE TRANSACTION ends it while PREPARE p AS joins it, and CLUSTER must run
    // outside a block only when it names no table. DO and CALL are MayEnd because the code they
    // run can commit.
    struct Case {
        std::string_view sql;
        TransactionRole role;
    } cases[] = {
        {"begin", TransactionRole::Begins},
        {"start transaction isolation level serializable", TransactionRole::Begins},
        {"commit", TransactionRole::Ends},
        {"END", TransactionRole::Ends},
        {"commit and chain", TransactionRole::Ends},
        {"rollback work", TransactionRole::Ends},
        {"abort", TransactionRole::Ends},
        {"prepare transaction 'x'", TransactionRole::Ends},
        {"rollback to savepoint s1", TransactionRole::Control},
        {"rollback work to s1", TransactionRole::Control},
        {"savepoint s1", TransactionRole::Control},
        {"release savepoint s1", TransactionRole::Control},
        {"set transaction read only", TransactionRole::Control},
        {"vacuum analyze t", TransactionRole::OutsideBlock},
        {"create database d", TransactionRole::OutsideBlock},
        {"drop database if exists d", TransactionRole::OutsideBlock},
        {"create index concurrently i on t(a)", TransactionRole::OutsideBlock},
        {"create unique index concurrently i on t(a)", TransactionRole::OutsideBlock},
        {"drop index concurrently i", TransactionRole::OutsideBlock},
        {"reindex table concurrently t", TransactionRole::OutsideBlock},
        {"commit prepared 'x'", TransactionRole::OutsideBlock},
        {"cluster", TransactionRole::OutsideBlock},
        {"cluster t", TransactionRole::Joins},
        {"create index i on t(a)", TransactionRole::Joins},
        {"do $$ begin commit; end $$", TransactionRole::MayEnd},
        {"call get_total(1, ?)", TransactionRole::MayEnd},
        {"select 'commit'", TransactionRole::Joins},
        {"prepare p as select 1", TransactionRole::Joins},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tr(c.sql).role, c.role) << c.sql;
}

TEST_F(TranslatorTest, CopyWithTheClientIsRefused)
{
    EXPECT_EQ(errorOf("copy t to stdout"), code::FeatureNotImplemented);
    EXPECT_EQ(errorOf("COPY t (a) FROM STDIN with (format csv)"), code::FeatureNotImplemented);
    // Here stdin is part of a quoted file name, so the server reads the file itself and the client
    // takes no part.
    EXPECT_EQ(errorOf("copy t from '/tmp/stdin.txt'"), 0);
}

// Conditions name a table by its alias, in quotes. Quoted names are not folded by the server, so
// the translator has to fold them itself: Lines as L is looked up as lines and written as "l".
TEST_F(TranslatorTest, JoinWithoutConditionUsesTheForeignKey)
{
    EXPECT_EQ(tr("select * from orders o join customers c where c.id = 1").sql,
              "select * from orders o join customers c ON \"o\".\"customer_id\" = \"c\".\"id\" where c.id = 1");
    // KEY is not a word the server knows in a join, so it is removed. The key is stored from
    // orders to customers, but the earlier table's column is written first.
    EXPECT_EQ(tr("select * from customers key join orders").sql,
              "select * from customers join orders ON \"customers\".\"id\" = \"orders\".\"customer_id\"");
    // A chain joins to whichever earlier table has the key.
    EXPECT_EQ(tr("select * from customers join orders join Lines as L").sql,
              "select * from customers join orders ON \"customers\".\"id\" = \"orders\".\"customer_id\" join Lines as L"
              " ON \"orders\".\"id\" = \"l\".\"order_id\" AND \"orders\".\"year\" = \"l\".\"order_year\"");
    // Explicit conditions and natural/cross joins are left alone.
    EXPECT_EQ(tr("select * from orders join customers on true").sql, "select * from orders join customers on true");
    EXPECT_EQ(tr("select * from orders natural join customers").sql, "select * from orders natural join customers");
    EXPECT_EQ(tr("select * from a cross join b").sql, "select * from a cross join b");
}

// Every join the server's grammar takes reaches it as written.
TEST_F(TranslatorTest, ValidJoinsPassThroughUnchanged)
{
    // Several of these tempt a simple scan. In "orders join customers join lines on ... on true"
    // the second ON belongs to the first join, so no condition is missing. left( and right( are
    // function calls inside a condition and not the start of a join.
    for (std::string_view sql : {
             "select * from orders d join (select 1) s(id) on s.id = d.id",
             "select * from orders d join lateral (select d.id) s(x) on s.x = d.id",
             "select * from orders d join generate_series(1, 2) with ordinality g(x, o) on g.x = d.id",
             "select * from orders d join rows from (generate_series(1, 2), generate_series(1, 3)) as r(a, b) on true",
             "select * from orders join customers join lines on lines.order_id = customers.id on true",
             "select * from orders o left outer join customers c using (id) cross join lines",
             "select * from orders o join customers c on left(o.x, 1) = right(c.y, 1) join lines l on true",
             "select * from orders tablesample bernoulli (50) repeatable (1) o join customers c on true",
             "select * from (orders o join customers c on true) join lines l using (id)",
             "select * from orders o, lateral (select 1) s(x)",
             "select * from orders natural full join customers",
         })
        EXPECT_EQ(tr(sql).sql, sql);
}

// KEY JOIN, and a join whose condition is missing where the server's grammar takes
// nothing else, get the foreign-key condition to the tables of their own join tree.
TEST_F(TranslatorTest, KeyJoinsJoinWithinTheirOwnJoinTree)
{
    // A comma starts a new join tree. In the first case lines also has a key to orders, but the
    // join is between orders and customers alone, and lines stays out of the condition.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"select * from lines, orders key join customers",
         "select * from lines, orders join customers ON \"orders\".\"customer_id\" = \"customers\".\"id\""},
        {"select * from (customers c key join orders o) join lines l on true",
         "select * from (customers c join orders o ON \"c\".\"id\" = \"o\".\"customer_id\") join lines l on true"},
        {"select * from customers c key join orders o join lines l on l.x = 1",
         "select * from customers c join orders o ON \"c\".\"id\" = \"o\".\"customer_id\" join lines l on l.x = 1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tr(c.in).sql, c.out) << c.in;
    // The table directly in the same tree, lines, has a key to orders, so the join works. The key
    // from orders to customers plays no part across the comma.
    EXPECT_EQ(errorOf("select * from customers, lines key join orders o"), 0);
    // A column alias list renames the columns, so customers.id can no longer be named through c.
    // The key exists but cannot be used, and lines stands in another tree. The next line checks
    // the same on the right-hand side.
    EXPECT_EQ(errorOf("select * from lines, customers c(i, n) key join orders"), code::NoWayToJoin);
    EXPECT_EQ(errorOf("select * from customers key join orders o(a, b)"), code::NoWayToJoin);
}

TEST_F(TranslatorTest, JoinWithoutAUsableKeyIsAnError)
{
    EXPECT_EQ(errorOf("select * from customers join lines"), code::NoWayToJoin);
    // A subquery is not a table, so no foreign key can lead to it.
    EXPECT_EQ(errorOf("select * from customers join (select 1) s"), code::NoWayToJoin);
    // KEY JOIN supplies the condition itself, so a written one beside it is refused and neither is
    // preferred.
    EXPECT_EQ(errorOf("select * from orders key join customers on true"), code::SyntaxError);
    // A second key between the same two tables leaves two possible conditions, and the translator
    // reports that instead of picking one.
    cat.keys.push_back({{"orders", "customers"}, {{"payer_id", "id"}}});
    EXPECT_EQ(errorOf("select * from orders join customers"), code::AmbiguousJoin);
}

TEST_F(TranslatorTest, NamesFromTheCatalogueAreQuoted)
{
    // The column name contains a double quote. Doubling it in the output keeps the whole text one
    // identifier; otherwise the name would end after x and the rest would be read as SQL.
    cat.keys.push_back({{"evil", "customers"}, {{"x\" = 1; drop table t; --", "id"}}});
    auto t = tr("select * from evil join customers");
    EXPECT_EQ(t.sql,
              "select * from evil join customers ON \"evil\".\"x\"\" = 1; drop table t; --\" = \"customers\".\"id\"");
}

TEST_F(TranslatorTest, CatalogueViewsBecomeSubqueries)
{
    // The view names are replaced by subqueries carrying the same alias, so column references
    // elsewhere in the statement keep working. The text also nests IF expressions four deep,
    // inside parentheses, in the same statement.
    auto t = tr("select parm_name, (if (parm_mode_in='Y' and parm_mode_out='N' and parm_type=0) then 1 else (if "
                "(parm_mode_in='Y' and parm_mode_out='Y' and parm_type=0) then 2 else (if (parm_mode_in='N' and "
                "parm_mode_out='Y' and parm_type=0) then 3 else (if (parm_mode_in='N' and parm_mode_out='Y' and "
                "parm_type=4) then 4 else 0 endif) endif) endif) endif) as parm_type, domain_id as data_type from "
                "sys.sysprocparm join sys.sysprocedure where proc_name=:proc_name order by parm_id");
    EXPECT_NE(t.sql.find("pg_catalog.pg_proc"), std::string::npos);
    EXPECT_NE(t.sql.find("AS \"sysprocparm\" join (SELECT"), std::string::npos);
    // The catalogue in this fixture holds no key for these views, so the proc_id condition comes
    // from the translator's own knowledge of them.
    EXPECT_NE(t.sql.find("AS \"sysprocedure\" ON \"sysprocparm\".\"proc_id\" = \"sysprocedure\".\"proc_id\""),
              std::string::npos);
    EXPECT_EQ(t.sql.find("sys.sys"), std::string::npos);
    ASSERT_EQ(t.inputs.size(), 1u);
    EXPECT_EQ(t.inputs[0].name, "proc_name");
    auto names = tr("select proc_name from sys.sysprocedure order by 1");
    EXPECT_NE(names.sql.find("AS \"sysprocedure\" order by 1"), std::string::npos);
}

TEST_F(TranslatorTest, CallOfAProcedureWithOutputs)
{
    auto t = tr("call get_total(:a, :b)");
    EXPECT_EQ(t.kind, StatementKind::Call);
    // An output has no value to send, but the procedure still expects an argument in that place,
    // so NULL is written there. The input is cast to the declared type, which tells the server the
    // type of $1.
    EXPECT_EQ(t.sql, "CALL \"public\".\"get_total\"(($1::integer), NULL)");
    ASSERT_EQ(t.inputs.size(), 2u);
    EXPECT_FALSE(t.inputs[0].outputOnly);
    EXPECT_TRUE(t.inputs[1].outputOnly);
    // The output marker stays in the inputs list so that host variables keep their positions, and
    // 0 says that it has no parameter number.
    EXPECT_EQ(t.inputs[1].param, 0);
    ASSERT_TRUE(t.call);
    EXPECT_EQ(t.call->results, CallResults::Row);
    ASSERT_EQ(t.call->outputs.size(), 1u);
    EXPECT_EQ(t.call->outputs[0].name, "b");
    // Columns count outputs only: b is the second argument but the first column of the returned
    // row.
    EXPECT_EQ(t.call->outputs[0].column, 0);

    // x is both sent as $1 and received back. The closing semicolon is dropped, and the literal
    // 'y' is passed on without a cast.
    auto s = tr("CALL public.swap(:x, 'y');");
    EXPECT_EQ(s.sql, "CALL \"public\".\"swap\"(($1::text), 'y')");
    ASSERT_EQ(s.call->outputs.size(), 1u);
    EXPECT_EQ(s.call->outputs[0].name, "x");
}

TEST_F(TranslatorTest, CallOfFunctions)
{
    auto r = tr(":r = call twice(:n)");
    EXPECT_EQ(r.sql, "SELECT \"public\".\"twice\"(($1::integer))");
    ASSERT_EQ(r.inputs.size(), 1u) << "the result marker is not an input";
    EXPECT_EQ(r.call->results, CallResults::Row);
    EXPECT_EQ(r.call->outputs[0].name, "r");

    auto set = tr("call rows_of(3)");
    EXPECT_EQ(set.sql, "SELECT * FROM \"public\".\"rows_of\"(3)");
    EXPECT_EQ(set.call->results, CallResults::Rows);

    // A function takes no argument for its outputs, so h and t disappear from the SQL, unlike the
    // NULL used for a procedure. All three markers remain in the inputs, and only s has a
    // parameter.
    auto outs = tr("call split(:s, :h, :t)");
    EXPECT_EQ(outs.sql, "SELECT * FROM \"public\".\"split\"(($1::text))");
    ASSERT_EQ(outs.inputs.size(), 3u);
    EXPECT_TRUE(outs.inputs[1].outputOnly && outs.inputs[2].outputOnly);
    ASSERT_EQ(outs.call->outputs.size(), 2u);
    EXPECT_EQ(outs.call->outputs[0].name, "h");
    EXPECT_EQ(outs.call->outputs[1].column, 1);

    EXPECT_EQ(tr("call opt(1)").sql, "SELECT \"public\".\"opt\"(1)");
}

TEST_F(TranslatorTest, CallReturningCursorsNamesTheirColumns)
{
    // The two cursor arguments are missing from the call and have no defaults, so the translator
    // adds a NULL for each.
    auto t = tr("call two_sets(5)");
    EXPECT_EQ(t.sql, "CALL \"public\".\"two_sets\"(5, NULL, NULL)");
    EXPECT_EQ(t.call->results, CallResults::RefCursors);
    // These are positions in the returned row and not in the argument list, where the cursors are
    // the second and third.
    EXPECT_EQ(t.call->cursorColumns, (std::vector<int>{0, 1}));
}

TEST_F(TranslatorTest, CallErrors)
{
    EXPECT_EQ(tr("call nothing_here()").sql, "CALL nothing_here()") << "the server answers for names it lacks";
    EXPECT_EQ(errorOf("call twice(1, 2)"), code::WrongParameterCount);
    EXPECT_EQ(errorOf("call twice()"), code::WrongParameterCount);
    // A procedure has no return value that could fill the marker before the equals sign.
    EXPECT_EQ(errorOf(":r = call get_total(1, :b)"), code::SyntaxError);
    EXPECT_EQ(errorOf("call twice(1) extra"), code::SyntaxError);
    EXPECT_EQ(errorOf("call twice(1,)"), code::SyntaxError);
}

// Where the catalogue names more than one routine a call can mean (overloads, VARIADIC,
// named arguments), the server chooses, and its description gives the outputs.
TEST_F(TranslatorTest, CallsTheServerResolves)
{
    cat.procs.push_back({"public", "p_ovl", true, false, oid::Void, 0, {{'i', oid::Int4, "integer", "a"}}});
    cat.procs.push_back({"public", "p_ovl", true, false, oid::Void, 0, {{'i', oid::Text, "text", "a"}}});
    cat.procs.push_back({"public", "p_var", true, false, oid::Void, 0, {{'v', oid::Int4, "integer[]", "a"}}});
    // A call left to the server keeps its text apart from numbered markers: no schema is added, no
    // name is quoted and no cast is written, since a cast could decide which overload is chosen.
    // get_total has one candidate, but named arguments send it the same way.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"call p_ovl(1)", "CALL p_ovl(1)"},
        {"call p_ovl(?)", "CALL p_ovl($1)"},
        {"call p_var(1, 2, 3)", "CALL p_var(1, 2, 3)"},
        {"call p_var(variadic array[1, 2])", "CALL p_var(variadic array[1, 2])"},
        {"call get_total(a => 1, b => null)", "CALL get_total(a => 1, b => null)"},
    };
    for (const auto &c : cases) {
        const Translation t = tr(c.in);
        EXPECT_EQ(t.sql, c.out) << c.in;
        ASSERT_TRUE(t.call) << c.in;
        EXPECT_TRUE(t.call->serverChosen) << c.in;
    }
    // Takes a copy of the plan, because describedBy fills in the object it is given. The described
    // row has b in column 0 and c1 in column 1: b becomes an output, c1 a cursor column, and one
    // cursor is enough to make the result RefCursors.
    CallPlan plan = *tr("call p_ovl(1)").call;
    describedBy(plan, {{"b", oid::Int4}, {"c1", oid::Refcursor}});
    ASSERT_EQ(plan.outputs.size(), 1u);
    EXPECT_EQ(plan.outputs[0].name, "b");
    EXPECT_EQ(plan.cursorColumns, std::vector<int>{1});
    EXPECT_EQ(plan.results, CallResults::RefCursors);
}

// An INOUT argument left to its default still comes back in the call's row.
TEST_F(TranslatorTest, CallWithoutATrailingDefaultedInoutDescribesIt)
{
    cat.procs.push_back({"public",
                         "p_def",
                         true,
                         false,
                         oid::Void,
                         1,
                         {{'i', oid::Int4, "integer", "a"}, {'b', oid::Int4, "integer", "b"}}});
    const Translation t = tr("call p_def(1)");
    // The omitted argument has a default, so nothing is written for it. A NULL, as used for the
    // cursors of two_sets, would replace the default.
    EXPECT_EQ(t.sql, "CALL \"public\".\"p_def\"(1)");
    ASSERT_TRUE(t.call);
    ASSERT_EQ(t.call->outputs.size(), 1u);
    EXPECT_EQ(t.call->outputs[0].name, "b");
    EXPECT_EQ(t.call->results, CallResults::Row);
}

TEST_F(TranslatorTest, VariableStatements)
{
    auto c = tr("create variable \"Big\" long binary");
    EXPECT_EQ(c.action, Action::CreateVariable);
    // Variable names are folded to lower case even when quoted.
    EXPECT_EQ(c.variable, "big");
    EXPECT_EQ(c.variableType.text, "bytea");
    EXPECT_EQ(tr("create variable v numeric(10,2)").variableType.text, "numeric(10,2)");
    EXPECT_EQ(tr("create variable v varchar(20)").variableType.text, "varchar(20)");
    EXPECT_EQ(errorOf("create variable v no_such_type"), code::SyntaxError);
    // The text after CREATE VARIABLE must be a type and nothing more, so a second statement behind
    // it is refused.
    EXPECT_EQ(errorOf("create variable v integer; drop table t"), code::SyntaxError);

    auto d = tr("drop variable blob");
    EXPECT_EQ(d.action, Action::DropVariable);
    EXPECT_EQ(d.variable, "blob");

    // Adding to the variable's own value is recognised as Append, and just the added part becomes
    // an input. The current value of blob is not sent as a parameter.
    auto append = tr("set blob=blob || :blob_host");
    EXPECT_EQ(append.action, Action::SetVariable);
    EXPECT_EQ(append.set.mode, SetPlan::Append);
    ASSERT_EQ(append.inputs.size(), 1u);
    EXPECT_EQ(append.inputs[0].name, "blob_host");

    EXPECT_EQ(tr("set blob=?").set.mode, SetPlan::Assign);
    auto eval = tr("set n = n + 1");
    EXPECT_EQ(eval.set.mode, SetPlan::Evaluate);
    // The old value of n goes in as a parameter and the result is cast to the variable's declared
    // type, so the server computes the new value without knowing about the variable.
    EXPECT_EQ(eval.sql, "SELECT CAST(( ($1::integer) + 1) AS integer)");
    ASSERT_EQ(eval.params.size(), 1u);
    EXPECT_EQ(eval.params[0].variable, "n");

    // Without such a variable SET is the server's own statement.
    auto server = tr("set search_path = public");
    EXPECT_EQ(server.action, Action::Server);
    EXPECT_EQ(server.sql, "set search_path = public");
}

TEST_F(TranslatorTest, VariablesInExpressionsBecomeTypedParameters)
{
    auto t = tr("insert into t(a, b) values (n, :x)");
    EXPECT_EQ(t.sql, "insert into t(a, b) values (($1::integer), $2)");
    ASSERT_EQ(t.params.size(), 2u);
    EXPECT_EQ(t.params[0].variable, "n");
    // marker is an index into inputs and is counted apart from parameter numbers: x is $2, but it
    // is the first host variable and so has index 0.
    EXPECT_EQ(t.params[1].marker, 0);
    // Qualified names, aliases, function names and DDL are not variables.
    EXPECT_EQ(tr("select t.n, n(1), 1 as n from t").sql, "select t.n, n(1), 1 as n from t");
    // The n before the equals sign is the column being set and has to stay a name; only the one on
    // the right is replaced by the variable's value.
    EXPECT_EQ(tr("update t set n = n").sql, "update t set n = ($1::integer)");
    EXPECT_EQ(tr("create table n(n int)").sql, "create table n(n int)");
}
