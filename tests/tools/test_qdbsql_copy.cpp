// How qdbsql reads a \copy command and the CSV records of its files.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qdbsql/copy_command.h"

using namespace qdbsql;

// Covers the three parts of \copy that need no server: ParseCopy takes the command apart,
// TCsvReader reads records from a stream, and QuotedColumn turns a column name as typed into a
// quoted one.
TEST(QdbsqlCopy, ReadsTheCommand) {
  // Quoted table and column names keep their quotes, and a comma inside them does not split the
  // list. A quoted file name loses its quotes.
  const struct {
    const char* arguments;
    bool ok;
    std::string table;
    std::vector<std::string> columns;
    bool from;
    std::string file;
    bool header;
  } cases[] = {
      {"items to /tmp/a.csv", true, "items", {}, false, "/tmp/a.csv", false},
      {"s2.items (id, \"Odd, Name\") FROM '/tmp/my file.csv' with csv header", true, "s2.items",
       {"id", "\"Odd, Name\""}, true, "/tmp/my file.csv", true},
      {"\"My Table\"(a,b) from data.csv header", true, "\"My Table\"", {"a", "b"}, true, "data.csv", true},
      {"items", false, "", {}, false, "", false},
      {"items (a,) to x.csv", false, "", {}, false, "", false},
      {"items (a from x.csv", false, "", {}, false, "", false},
      {"items into x.csv", false, "", {}, false, "", false},
      {"items to", false, "", {}, false, "", false},
  };
  for (const auto& c : cases) {
    TCopyCommand command;
    std::string error;
    const bool ok = ParseCopy(c.arguments, command, error);
    EXPECT_EQ(ok, c.ok) << c.arguments << ": " << error;
    if (!ok || c.file.empty()) continue;
    EXPECT_EQ(command.Table, c.table) << c.arguments;
    EXPECT_EQ(command.Columns, c.columns) << c.arguments;
    EXPECT_EQ(command.From, c.from) << c.arguments;
    EXPECT_EQ(command.File, c.file) << c.arguments;
    EXPECT_EQ(command.Header, c.header) << c.arguments;
  }
}

TEST(QdbsqlCopy, CsvRecordsAsCopyWritesThem) {
  // An empty field without quotes is null, while "" is an empty string.
  std::istringstream in("1,,\"\",plain\n2,\"a,\"\"b\"\"\nline\",é,\n3\n");
  TCsvReader reader(in);
  std::vector<std::optional<std::string>> fields;
  using F = std::vector<std::optional<std::string>>;
  ASSERT_TRUE(reader.Next(fields));
  EXPECT_EQ(fields, (F{"1", std::nullopt, "", "plain"}));
  EXPECT_EQ(reader.RecordLine(), 1);
  ASSERT_TRUE(reader.Next(fields));
  EXPECT_EQ(fields, (F{"2", "a,\"b\"\nline", "é", std::nullopt}));
  EXPECT_EQ(reader.RecordLine(), 2);
  ASSERT_TRUE(reader.Next(fields));
  EXPECT_EQ(fields, (F{"3"}));
  EXPECT_EQ(reader.RecordLine(), 4);
  EXPECT_FALSE(reader.Next(fields));

  std::istringstream open("1,\"never closed\n");
  TCsvReader unclosed(open);
  // A quote still open at the end of the input is an error, not a shortened record.
  EXPECT_THROW(unclosed.Next(fields), std::runtime_error);
}

TEST(QdbsqlCopy, ColumnNamesAsTheServerReadsThem) {
  // Without quotes a name is folded to lower case; a quoted one keeps its case and its doubled
  // quotes.
  EXPECT_EQ(QuotedColumn("Item_ID"), "\"item_id\"");
  EXPECT_EQ(QuotedColumn("\"Odd \"\"Name\"\"\""), "\"Odd \"\"Name\"\"\"");
}
