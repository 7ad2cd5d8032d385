// The data-aware grid over the driver's query dataset on a personal engine (both
// client generations), drawn into a memory terminal and driven by keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asa/QdbAsa.h"
#include "host/DBGrid.h"
#include "host/Terminal.h"
#include "tests/support/PersonalEngine.h"

using namespace host;
using qdbtest::executeOn;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"tools-grid", "grid.db", "dba", "Grid-pass-7"};

void CreateObjects(qdb::TAsaSession& s) {
  executeOn(s, "drop table if exists items");
  executeOn(s, "create table items (id int primary key, name varchar(8), price numeric(8,2), note text, raw bytea)");
  executeOn(s, "insert into items select g, 'item' || g, g * 1.5, null, null from generate_series(1, 100) g");
  executeOn(s, "update items set note = repeat('long text ', 10), raw = '\\x0102030405060708090a0b0c0d0e0f10' where id = 1");
}

class DBGridEngine : public ::testing::TestWithParam<const char*> {
protected:
  qdb::TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateObjects); }

  void SetUp() override {
    executeOn(Session(), "delete from items where id > 100 or id < 1");
    ds.SetSession(&Session());
    ds.SetReadOnly(false);
    ds.SQL()->SetText("select id, name, price, note, raw from items order by id");
    source.SetDataSet(&ds);
    grid.SetDataSource(&source);
    ds.Open();
  }
  void TearDown() override { ds.Close(); }

  // What the server holds, read on a statement of its own.
  std::string ServerValue(const std::string& sql) {
    qdb::TAsaSQL q(nullptr);
    q.SetSession(&Session());
    q.SetWantExceptions(true);
    std::string value = "<no row>";
    if (q.OpenRead(sql, {Null()})) value = q.IsFieldNull(Variant(0)) ? "<null>" : VarToStr(q.GetFieldValue(Variant(0)));
    q.Close();
    return value;
  }
  void Keys(std::initializer_list<TKey> keys) {
    for (const TKey& k : keys) grid.HandleKey(k);
    grid.Paint();
  }
  void Type(const std::string& text) {
    for (char c : text) grid.HandleKey(TKey::Char(c));
  }
  int Id() { return ds.FieldByName("id")->AsInteger(); }
  // The id shown in the first data row.
  std::string FirstShownId() { return Trim(term.RowText(1).substr(0, 11)); }

  TMemoryTerminal term{120, 12};  // 10 data rows between the header and the status row
  qdb::TAsaDataset ds{nullptr};
  TDataSource source{nullptr};
  TDBGrid grid{term};
};

TEST_P(DBGridEngine, ColumnsComeFromTheFields) {
  grid.Paint();
  ASSERT_EQ(grid.Columns().size(), 5u);
  const struct {
    const char* title;
    bool right;
  } expected[] = {{"id", true}, {"name", false}, {"price", true}, {"note", false}, {"raw", false}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(grid.Columns()[i].Title, expected[i].title);
    EXPECT_EQ(grid.Columns()[i].RightAligned, expected[i].right) << expected[i].title;
    EXPECT_LE(grid.Columns()[i].Width, TDBGrid::MaxColumnWidth);
  }
  // A string column is as wide as its size in bytes (8 characters take up to 32 in
  // UTF-8), at most the widest column, or as its NULL text.
  EXPECT_EQ(grid.Columns()[1].Width, TDBGrid::MaxColumnWidth);
  // Numbers end at the column's right edge; the long text and the bytes are cut with
  // the marker; NULL shows as its text, dimmed.
  const std::string first = term.RowText(1), second = term.RowText(2);
  SCOPED_TRACE(term.ScreenText());
  const int idEnd = grid.Columns()[0].Width - 1;
  EXPECT_EQ(term.Cell(1, idEnd).Ch, '1');
  EXPECT_EQ(term.Cell(1, 0).Ch, ' ');
  EXPECT_NE(first.find("item1"), std::string::npos);
  EXPECT_NE(first.find("long text long"), std::string::npos);
  EXPECT_NE(first.find(std::string("\\x01020304")), std::string::npos);
  const std::string marker = TDBGrid::CutMarker();
  size_t markers = 0;
  for (size_t at = first.find(marker); at != std::string::npos; at = first.find(marker, at + 1)) ++markers;
  EXPECT_EQ(markers, 2u);
  const size_t null = second.find(TDBGrid::NullText);
  ASSERT_NE(null, std::string::npos);
  EXPECT_TRUE(term.Cell(2, static_cast<int>(null)).Attributes & caDim);
  EXPECT_FALSE(term.Cell(2, 0).Attributes & caDim);
  // The header is reversed, the current row too.
  EXPECT_NE(term.RowText(0).find("price"), std::string::npos);
  EXPECT_TRUE(term.Cell(0, 0).Attributes & caReverse);
  EXPECT_TRUE(term.Cell(1, 0).Attributes & caReverse);
  EXPECT_FALSE(term.Cell(2, 0).Attributes & caReverse);
  EXPECT_EQ(term.RowText(11).substr(0, 19), "Record 1 of 100  En");
}

TEST_P(DBGridEngine, ScrollsByLinePageEndsAndRecordNumberHoldingOnlyItsRows) {
  const struct {
    std::initializer_list<TKey> keys;
    int current;
    const char* firstShown;
  } steps[] = {
      {{{kcDown}, {kcDown}}, 3, "1"},
      {{{kcPageDown}}, 13, "4"},
      {{{kcEnd}}, 100, "91"},
      {{{kcUp}}, 99, "91"},
      {{{kcPageUp}}, 89, "89"},
      {{{kcHome}}, 1, "1"},
      {{TKey::Control('g'), TKey::Char('5'), TKey::Char('7'), {kcEnter}}, 57, nullptr},
      {{{kcUp}, {kcHome}, {kcUp}}, 1, "1"},
  };
  for (const auto& step : steps) {
    Keys(step.keys);
    ASSERT_TRUE(grid.ErrorText().empty()) << grid.ErrorText();
    EXPECT_EQ(Id(), step.current);
    if (step.firstShown) {
      EXPECT_EQ(FirstShownId(), step.firstShown) << "at " << step.current;
    }
    EXPECT_LE(grid.BufferedRecords(), grid.VisibleRows());
    EXPECT_NE(term.RowText(11).find("Record " + std::to_string(step.current) + " of 100"), std::string::npos);
  }
  // A smaller terminal: fewer rows shown and held.
  term.SetSize(60, 7);
  grid.HandleKey(term.ReadKey());
  Keys({{kcPageDown}});
  EXPECT_EQ(grid.VisibleRows(), 5);
  EXPECT_EQ(grid.BufferedRecords(), 5);
  EXPECT_EQ(Id(), 6);
  EXPECT_NE(term.RowText(6).find("Record 6 of 100"), std::string::npos);
  // Columns move into view when selected past the right edge.
  Keys({{kcRight}, {kcRight}, {kcRight}, {kcRight}});
  EXPECT_EQ(grid.SelectedColumn(), 4);
  EXPECT_NE(term.RowText(0).find("raw"), std::string::npos);
  EXPECT_EQ(term.RowText(0).find("name"), std::string::npos);
}

TEST_P(DBGridEngine, EditsInsertsAndDeletesThroughTheDataset) {
  // Edit a cell: the value reaches the server.
  Keys({{kcDown}, {kcRight}, {kcEnter}});
  ASSERT_TRUE(grid.Editing());
  EXPECT_EQ(grid.EditText(), "item2");
  grid.HandleKey({kcBackspace});
  Type("X");
  Keys({{kcEnter}});
  ASSERT_TRUE(grid.ErrorText().empty()) << grid.ErrorText();
  EXPECT_FALSE(grid.Editing());
  EXPECT_EQ(ServerValue("select name from items where id = 2"), "itemX");
  EXPECT_NE(term.RowText(2).find("itemX"), std::string::npos);
  // Esc leaves the value as it was; F8 makes it NULL.
  Keys({{kcEnter}, TKey::Char('Z'), {kcEscape}});
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ServerValue("select name from items where id = 2"), "itemX");
  Keys({{kcRight}, {kcEnter}, TKey::Function(8), {kcEnter}});
  EXPECT_EQ(ServerValue("select price from items where id = 2"), "<null>");
  // Insert: column after column, the last one posts.
  Keys({{kcInsert}});
  ASSERT_EQ(ds.State(), dsInsert);
  Type("500");
  grid.HandleKey({kcEnter});
  Type("new");
  grid.HandleKey({kcEnter});
  Type("2.25");
  Keys({{kcEnter}, {kcEnter}, {kcEnter}});
  ASSERT_TRUE(grid.ErrorText().empty()) << grid.ErrorText();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ServerValue("select name || ' ' || price from items where id = 500"), "new 2.25");
  // A refused insert shows the server's error and stays in the insert state; Esc ends it.
  Keys({{kcInsert}});
  Type("500");
  Keys({{kcEnter}, {kcEnter}, {kcEnter}, {kcEnter}, {kcEnter}});
  EXPECT_FALSE(grid.ErrorText().empty());
  EXPECT_NE(term.RowText(11).find("Error:"), std::string::npos);
  EXPECT_EQ(ds.State(), dsInsert);
  Keys({{kcEscape}, {kcEscape}});
  EXPECT_EQ(ds.State(), dsBrowse);
  // Delete asks first: n keeps the record, y deletes it.
  Keys({{kcHome}, {kcDelete}});
  EXPECT_NE(term.RowText(11).find("Delete this record?"), std::string::npos);
  Keys({TKey::Char('n')});
  EXPECT_EQ(ServerValue("select count(*) from items where id = 1"), "1");
  Keys({{kcDelete}, TKey::Char('y')});
  EXPECT_EQ(ServerValue("select count(*) from items where id = 1"), "0");
  EXPECT_EQ(Id(), 2);
  executeOn(Session(), "insert into items values (1, 'item1', 1.5, repeat('long text ', 10), "
                       "'\\x0102030405060708090a0b0c0d0e0f10')");
  executeOn(Session(), "update items set name = 'item2', price = 3 where id = 2");
}

TEST_P(DBGridEngine, AnUnchangedEditWritesNothingAndAChangedOneWhatWasTyped) {
  executeOn(Session(), "drop table if exists exact_items");
  executeOn(Session(), "create table exact_items (id int primary key, big bigint, at timestamp, amount numeric(20,2), "
                       "ratio double precision)");
  executeOn(Session(), "insert into exact_items values (1, 1000000000000001, '2024-01-01 10:00:00.123456', 1.20, "
                       "0.1::float8 + 0.2::float8)");
  ds.Close();
  ds.SQL()->SetText("select id, big, at, amount, ratio from exact_items order by id");
  ds.Open();
  const std::string row = "select big || ' ' || at || ' ' || amount || ' ' || ratio from exact_items where id = 1";
  const std::string version = "select xmin::text from exact_items where id = 1";
  const std::string before = ServerValue(version);
  // The double shows with 15 digits: its text written back would be another value.
  const std::string unchanged = "1000000000000001 2024-01-01 10:00:00.123456 1.20 0.30000000000000004";
  EXPECT_EQ(ServerValue(row), unchanged);
  for (int column = 1; column <= 4; ++column) {
    Keys({{kcRight}, {kcEnter}});
    ASSERT_TRUE(grid.Editing());
    Keys({{kcEnter}});
    ASSERT_TRUE(grid.ErrorText().empty()) << grid.ErrorText();
    EXPECT_EQ(ds.State(), dsBrowse);
  }
  EXPECT_EQ(ServerValue(version), before) << "the row was written";
  EXPECT_EQ(ServerValue(row), unchanged);
  // Changed values are written as typed, every digit and microsecond of them.
  Keys({{kcLeft}, {kcLeft}, {kcLeft}, {kcEnter}});
  EXPECT_EQ(grid.EditText(), "1000000000000001");
  Keys({{kcBackspace}});
  Type("3");
  Keys({{kcEnter}, {kcRight}, {kcEnter}});
  EXPECT_EQ(grid.EditText(), "2024-01-01 10:00:00.123456");
  Keys({{kcBackspace}});
  Type("7");
  Keys({{kcEnter}, {kcRight}, {kcEnter}});
  EXPECT_EQ(grid.EditText(), "1.20");
  Type("5");
  Keys({{kcEnter}});
  ASSERT_TRUE(grid.ErrorText().empty()) << grid.ErrorText();
  EXPECT_EQ(ServerValue(row), "1000000000000003 2024-01-01 10:00:00.123457 1.21 0.30000000000000004");
}

TEST_P(DBGridEngine, KeysTheGridHasNoUseForGoToTheCaller) {
  grid.Paint();
  EXPECT_FALSE(grid.HandleKey(TKey::Char('q')));
  EXPECT_FALSE(grid.HandleKey({kcEscape}));
  // A read-only field refuses the editor with a message, and the grid goes on.
  ds.Close();
  ds.SetReadOnly(true);
  ds.Open();
  Keys({{kcEnter}});
  EXPECT_FALSE(grid.Editing());
  EXPECT_NE(grid.ErrorText().find("cannot be modified"), std::string::npos) << grid.ErrorText();
  Keys({{kcDown}});
  EXPECT_TRUE(grid.ErrorText().empty());
  EXPECT_EQ(Id(), 2);
}

INSTANTIATE_TEST_SUITE_P(Seven, DBGridEngine, ::testing::Values("libdblib7.so"));
INSTANTIATE_TEST_SUITE_P(Six, DBGridEngine, ::testing::Values("libdblib6.so"));

}  // namespace
