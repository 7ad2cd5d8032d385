// How qdbsql cuts input into statements and commands, names '?' markers, reads a
// CALL and finds parameters in a connection string.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qdbsql/statements.h"

using namespace qdbsql;

namespace {

// Split feeds lines to a StatementSplitter as the prompt would, gathers the finished statements
// and hands back what is still open. The tests around it cover what happens to such text next: '?'
// markers get names, a CALL is taken apart, and passwords or users are found in a connection
// string and cut out of it. All of these have to know where quotes begin and end, so most rows
// place a separator where it must not count.
std::vector<std::string> Split(const std::vector<std::string>& lines, std::string* rest = nullptr) {
  StatementSplitter splitter;
  std::vector<std::string> all;
  for (const std::string& line : lines)
    for (std::string& s : splitter.AddLine(line)) all.push_back(std::move(s));
  const std::string left = splitter.TakeRest();
  if (rest) *rest = left;
  return all;
}

TEST(QdbsqlStatements, EndAtSemicolonsOutsideQuotesAndComments) {
  // Statements come without their semicolon, and lines are joined by a line break. Comments nest:
  // in the row with "nested" the depth goes 1, 2, 1, 0, and only the semicolon after 3 ends the
  // statement. Empty statements and a lone comment leave nothing, not even a rest.
  const struct {
    std::vector<std::string> lines;
    std::vector<std::string> statements;
    std::string rest;
  } cases[] = {
      {{"select 1; select 2;"}, {"select 1", "select 2"}, ""},
      {{"select", "  1;"}, {"select\n  1"}, ""},
      {{"select 'a;b', \"c;d\";"}, {"select 'a;b', \"c;d\""}, ""},
      {{"select 'it''s;';"}, {"select 'it''s;'"}, ""},
      {{"select 1 -- a ; here", ", 2;"}, {"select 1 -- a ; here\n, 2"}, ""},
      {{"select /* a; /* nested; */ still; */ 3;"}, {"select /* a; /* nested; */ still; */ 3"}, ""},
      {{"create function f() returns int language sql as $$ select 1; $$;"},
       {"create function f() returns int language sql as $$ select 1; $$"}, ""},
      {{"do $body$ begin", "  perform 1; end $body$;"}, {"do $body$ begin\n  perform 1; end $body$"}, ""},
      {{"prepare p as select $1;"}, {"prepare p as select $1"}, ""},
      {{"select 1", "from t"}, {}, "select 1\nfrom t"},
      {{";;", "  ;"}, {}, ""},
      {{"-- only a comment;"}, {}, ""},
      // A backslash line is a command while nothing is collected, text otherwise.
      {{"\\d people", "select 1;"}, {"\\d people", "select 1"}, ""},
      {{"select", "\\d", ";"}, {"select\n\\d"}, ""},
  };
  for (const auto& c : cases) {
    std::string rest;
    EXPECT_EQ(Split(c.lines, &rest), c.statements) << c.lines.front();
    EXPECT_EQ(rest, c.rest) << c.lines.front();
  }
}

TEST(QdbsqlStatements, QuestionMarksBecomeNamedMarkers) {
  // Markers are numbered from 1, from left to right, and those inside quotes or comments take no
  // number. Operators that contain a question mark, such as ?| and @?, stay as they are.
  const struct {
    const char* text;
    const char* named;
  } cases[] = {
      {"select ? + ?", "select :qdbsql_q1 + :qdbsql_q2"},
      {"select * from t where a=? and b in (?,?)", "select * from t where a=:qdbsql_q1 and b in (:qdbsql_q2,:qdbsql_q3)"},
      {"select '?', \"?\" -- ?\n, ?", "select '?', \"?\" -- ?\n, :qdbsql_q1"},
      {"select j ?| array['a'], j ?& b, p ?-| q, x @? y", "select j ?| array['a'], j ?& b, p ?-| q, x @? y"},
      {"select :name", "select :name"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameQuestionMarks(c.text), c.named) << c.text;
  // A dollar quote may have an empty tag or a name. A digit after the dollar makes a parameter,
  // and a dollar inside a word belongs to the word.
  EXPECT_TRUE(HasDollarQuote("do $$ begin end $$"));
  EXPECT_TRUE(HasDollarQuote("select $a$x$a$"));
  EXPECT_FALSE(HasDollarQuote("select $1, a$b"));
}

TEST(QdbsqlStatements, CallsAndTheirArguments) {
  // Arguments are cut at commas outside quotes and inner parentheses, so f(1, 2) stays whole. A
  // missing argument is kept as an empty string, so those after it hold their places. Text behind
  // the closing parenthesis makes it no call.
  const struct {
    const char* text;
    bool call;
    std::string name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"call p", true, "p", {}},
      {"CALL p()", true, "p", {}},
      {"call public.add_mul(3, 'a, b', f(1, 2), :x);", true, "public.add_mul", {"3", "'a, b'", "f(1, 2)", ":x"}},
      {"call p(, 1)", true, "p", {"", "1"}},
      {"select call(1)", false, "", {}},
      {"call p(1) extra", false, "p", {}},
  };
  for (const auto& c : cases) {
    std::string name;
    std::vector<std::string> arguments;
    ASSERT_EQ(ParseCall(c.text, name, arguments), c.call) << c.text;
    if (!c.call) continue;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(arguments, c.arguments) << c.text;
  }
}

TEST(QdbsqlStatements, ConnectionStringParameters) {
  EXPECT_TRUE(HasPassword("dbf=/x.db;PWD=secret"));
  EXPECT_TRUE(HasPassword("password = 'a;b'"));
  // The text pwd= stands inside a quoted value here, so it is no key.
  EXPECT_FALSE(HasPassword("dbf='/pwd=x/a.db';uid=dba"));
  EXPECT_TRUE(HasParameter("DatabaseFile=/x.db", {"dbf", "databasefile"}));
  // Read as the client library reads it: blanks of any kind before a key.
  EXPECT_TRUE(HasPassword("uid=dba;\tpwd=secret"));
  EXPECT_TRUE(HasPassword("uid=dba;\npwd=secret"));
  EXPECT_TRUE(HasPassword("links=tcpip(host=h;port=5432);Password=x"));
  EXPECT_FALSE(HasPassword("uid=dba;nosuch=1;pwd=x"));
  // HasPassword finds nothing behind a key that is not known, but this check must still say yes:
  // it is the wider of the two, for strings that cannot be read to the end.
  EXPECT_TRUE(MayHoldPassword("uid=dba;nosuch=1;pwd=x"));
  EXPECT_TRUE(MayHoldPassword(" uid=dba;\r\npwd=x"));
  EXPECT_FALSE(MayHoldPassword("dbf=/x.db;uid=dba"));
  EXPECT_FALSE(MayHoldPassword(""));
  // TakeParameter removes every parameter under any of the given names, with its separator, and
  // returns the last value: of "one" and "two" it is "two". Blanks around what stays are kept. If
  // there is none, the value is empty and the string unchanged.
  const struct {
    std::string in;
    std::string value;
    std::string left;
  } cases[] = {
      {"dbf=/x.db;uid=dba;pwd=pw", "pw", "dbf=/x.db;uid=dba"},
      {"pwd='a;''b';eng=e", "a;'b", "eng=e"},
      {"pwd=one; dbf=/x.db ;password=\"two\"", "two", " dbf=/x.db "},
      {"dbf=/x.db", "", "dbf=/x.db"},
      {"links=tcpip(host=h;port=1);\tpwd=x;uid=u", "x", "links=tcpip(host=h;port=1);uid=u"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(TakeParameter(s, {"pwd", "password"}), c.value) << c.in;
    EXPECT_EQ(s, c.left) << c.in;
  }
}

// As the client library reads them: a quote counts only where a value starts, the
// parameters of links hold ';' and quotes of their own, blanks are those the library
// skips.
TEST(QdbsqlStatements, ConnectionStringsReadAsTheClientLibraryReadsThem) {
  // The quote in O'Brien is in the middle of a value and opens nothing, so the semicolon after it
  // still separates and pwd is found.
  EXPECT_TRUE(HasPassword("dbn=O'Brien;pwd=x"));
  EXPECT_TRUE(HasPassword("eng=e;\tPWD\t=x"));
  // Everything up to the closing parenthesis belongs to links, including the quoted semicolon and
  // what looks like a password key.
  EXPECT_FALSE(HasPassword("links=tcpip(host='a;pwd=b');uid=u"));
  EXPECT_FALSE(HasPassword("dbn=x\v;\vpwd=y"));  // no key the library knows
  // A line break inside a value stays part of it. Blanks around the equals sign and behind a
  // closing quote are dropped, and a doubled quote becomes one. In the last row both names are
  // taken, b wins and nothing is left.
  const struct {
    std::string in;
    std::string user;
    std::string left;
  } cases[] = {
      {"uid=--x\nfoo;dbn=d", "--x\nfoo", "dbn=d"},
      {"uid = 'it''s' ;dbn=d", "it's", "dbn=d"},
      {"links=tcpip(host=a;port=1);uid=u", "u", "links=tcpip(host=a;port=1)"},
      {"links=tcpip(host='h;uid=x');userid=u", "u", "links=tcpip(host='h;uid=x')"},
      {"uid=a;userid=b", "b", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(TakeParameter(s, {"uid", "userid"}), c.user) << c.in;
    EXPECT_EQ(s, c.left) << c.in;
  }
}

}  // namespace
