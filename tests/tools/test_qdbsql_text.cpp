// qdbsql's text helpers around the server: names and patterns of the catalogue
// commands as the server reads them, the caret under an error's position, values
// wrapped for the screen, variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qdbsql/diagnostics.h"
#include "tools/qdbsql/meta_commands.h"
#include "tools/qdbsql/value_view.h"

using namespace qdbsql;

// Unquoted parts fold to lower case; quoted ones keep their case, dots and blanks, with a doubled
// quote standing for one. Blanks in front and a closing semicolon are dropped. A third part, an
// empty part or a quote left open makes the parse fail.
TEST(QdbsqlText, NamesAreReadAsTheServerReadsThem) {
  const struct {
    const char* text;
    bool ok;
    const char* schema;
    const char* name;
  } cases[] = {
      {"items", true, "", "items"},
      {"Items", true, "", "items"},
      {"\"Items\"", true, "", "Items"},
      {"s2.items", true, "s2", "items"},
      {"\"My Schema\".\"a.b\"", true, "My Schema", "a.b"},
      {"\"say \"\"hi\"\"\"", true, "", "say \"hi\""},
      {"  s2.Items;", true, "s2", "items"},
      {"a.b.c", false, "", ""},
      {".items", false, "", ""},
      {"s2.", false, "", ""},
      {"\"open", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TQualifiedName name;
    ASSERT_EQ(ParseQualifiedName(c.text, name), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(name.Schema, c.schema);
    EXPECT_EQ(name.Name, c.name);
  }
}

// A * turns into .* and a ? into a single dot, while a plus is escaped to stand for itself. A
// pattern without a schema part leaves the schema expression empty.
TEST(QdbsqlText, PatternsBecomeAnchoredExpressions) {
  const struct {
    const char* text;
    const char* schema;
    const char* name;
  } cases[] = {
      {"items", "", "^(items)$"},
      {"it*", "", "^(it.*)$"},
      {"i?ems", "", "^(i.ems)$"},
      {"s2.*", "^(s2)$", "^(.*)$"},
      {"\"S\".a+b", "^(S)$", "^(a\\+b)$"},
      {"A.B", "^(a)$", "^(b)$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TNamePattern pattern = ParsePattern(c.text);
    EXPECT_EQ(pattern.Schema, c.schema);
    EXPECT_EQ(pattern.Name, c.name);
  }
}

TEST(QdbsqlText, TheCaretPointsAtTheCharacterOnItsLine) {
  const struct {
    std::string statement;
    int position;
    std::string lines;
  } cases[] = {
      {"select nosuch", 8, "LINE 1: select nosuch\n               ^"},
      {"select 1,\n  nosuch from t", 13, "LINE 2:   nosuch from t\n          ^"},
      // Characters, not bytes: the caret stays under the character after UTF-8 text.
      {"select 'äöü', x", 15, "LINE 1: select 'äöü', x\n                      ^"},
      {"select\tx", 8, "LINE 1: select x\n               ^"},
      {"select 1", 0, ""},
      {"select 1", 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(CaretLines(c.statement, c.position), c.lines);
  }
}

// A width of 6 just holds "a long", and the blank at the break is dropped; a word longer than the
// width is cut. Empty text still yields one empty line.
TEST(QdbsqlText, LongValuesWrapAtBlanksOrAnywhere) {
  EXPECT_EQ(WrapText("a long text here", 6), (std::vector<std::string>{"a long", "text", "here"}));
  EXPECT_EQ(WrapText("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(WrapText("one\r\ntwo\n\nthree", 10), (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_EQ(WrapText("", 10), (std::vector<std::string>{""}));
}

TEST(QdbsqlText, Variables) {
  TVariables variables;
  std::vector<std::string> lines;
  const auto line = [&](const std::string& text) { lines.push_back(text); };
  variables.Set("limit 10", line);
  variables.Set("greeting hello   world", line);
  variables.Set("empty", line);
  // Assign keeps the value's blanks as they stand, whereas Set joins the words with single ones.
  EXPECT_TRUE(variables.Assign("spaced= a  b "));
  EXPECT_FALSE(variables.Assign("novalue"));
  EXPECT_THROW(variables.Set("bad-name 1", line), std::runtime_error);
  EXPECT_EQ(variables.Lookup("limit"), "10");
  EXPECT_EQ(variables.Lookup("greeting"), "hello world");
  EXPECT_EQ(variables.Lookup("empty"), "");
  EXPECT_EQ(variables.Lookup("spaced"), " a  b ");
  variables.Unset("limit");
  EXPECT_FALSE(variables.Lookup("limit"));
  // An empty argument lists the variables in name order, without the one that was unset.
  variables.Set("", line);
  EXPECT_EQ(lines, (std::vector<std::string>{"empty = ''", "greeting = 'hello world'", "spaced = ' a  b '"}));
}
