// What Tab completes at qdbsql's prompt and how a statement of several lines goes into
// the history file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qdbsql/completion.h"

using namespace qdbsql;

// Calls the completion functions directly, without a prompt. CompletionKind chooses between
// command, file and SQL from the text before the word and the word itself; the candidate functions
// then list what fits. In the table, a file name follows \copy only after from or to, and a quoted
// '\i' is plain text.
TEST(QdbsqlCompletion, TheWordsPlaceDecidesWhatIsCompleted) {
  const struct {
    const char* before;
    const char* word;
    TCompletionKind kind;
  } cases[] = {
      {"", "\\co", TCompletionKind::Command},
      {"", "sel", TCompletionKind::Sql},
      {"\\i ", "scr", TCompletionKind::File},
      {"\\o ", "", TCompletionKind::File},
      {"\\copy items from ", "da", TCompletionKind::File},
      {"\\copy items TO ", "da", TCompletionKind::File},
      {"\\copy ", "ite", TCompletionKind::Sql},
      {"select * from ", "ite", TCompletionKind::Sql},
      {"select '\\i' from ", "x", TCompletionKind::Sql},
  };
  for (const auto& c : cases) EXPECT_EQ(CompletionKind(c.before, c.word), c.kind) << c.before << "|" << c.word;
}

TEST(QdbsqlCompletion, KeywordsFollowTheCaseTypedNamesAreQuotedWhereNeeded) {
  const std::vector<std::string> names = {"items", "item_id", "Mixed Case", "orders"};
  // Results are sorted and mix keywords with names: "ord" gives the keyword order and the table
  // orders. Only a word wholly in capitals gets capitals back, so "Sel" gives "select".
  const struct {
    const char* word;
    std::vector<std::string> candidates;
  } cases[] = {
      {"sel", {"select"}},
      {"SEL", {"SELECT"}},
      {"Sel", {"select"}},
      {"item", {"item_id", "items"}},
      {"ITEM", {"item_id", "items"}},  // the server folds an unquoted name
      {"\"Mi", {"\"Mixed Case\""}},
      {"\"mi", {}},  // a quoted name compares as written
      {"ord", {"order", "orders"}},
      {"zz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SqlCandidates(c.word, names), c.candidates) << c.word;
  EXPECT_EQ(CommandCandidates("\\con"), (std::vector<std::string>{"\\connect", "\\conninfo"}));
}

TEST(QdbsqlCompletion, HistoryEntriesOfSeveralLinesTakeOneLineOfTheFile) {
  // The line break and the two blanks after it must both come back.
  const std::string entry = "select 1,\n  2;";
  const std::string line = HistoryFileLine(entry);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(HistoryEntry(line), entry);
}
