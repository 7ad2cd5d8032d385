// The data-aware grid on the in-memory dataset, drawn into a memory terminal: what a
// value shows, the dataset's ring following the grid's rows, and the status row.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "host/DBGrid.h"
#include "host/Terminal.h"
#include "tests/host/code_page_scope.h"
#include "tests/host/test_db_memory.h"

using namespace host;
using dbtest::TMemoryDataSet;

namespace {

TEST(DBGrid, CellTextShowsNullsCutsAndBytes) {
  TComponent owner(nullptr);
  auto* ds = new TMemoryDataSet(&owner, {{"S", ftString, 20}, {"N", ftInteger}, {"B", ftVarBytes, 8}, {"M", ftMemo}});
  ds->AddRow({Variant("short"), Variant(7), Variant(std::string("\x01\xAB", 2)), Variant("two\nlines")});
  ds->AddRow({Variant("a rather long text"), Null(), Variant(std::string("\x01\x02\x03\x04\x05\x06", 6)), Null()});
  ds->Open();
  const struct {
    int row;
    const char* field;
    int width;
    std::string text;
  } cases[] = {
      {1, "S", 10, "short"},
      {2, "S", 10, std::string("a rather ") + TDBGrid::CutMarker()},
      {2, "S", 18, "a rather long text"},
      {1, "N", 5, "7"},
      {2, "N", 10, TDBGrid::NullText},
      {2, "N", 4, std::string("(nu") + TDBGrid::CutMarker()},
      {1, "B", 10, "\\x01ab"},
      {2, "B", 8, std::string("\\x01020") + TDBGrid::CutMarker()},
      {1, "M", 12, "two lines"},
      {2, "M", 8, TDBGrid::NullText},
  };
  for (const auto& c : cases) {
    ds->SetRecNo(c.row);
    EXPECT_EQ(TDBGrid::CellText(ds->FieldByName(c.field), c.width), c.text) << c.field << " row " << c.row;
  }
}

TEST(DBGrid, TheDatasetHoldsOnlyTheRowsShown) {
  TComponent owner(nullptr);
  auto* ds = new TMemoryDataSet(&owner, {{"ID", ftInteger}, {"NAME", ftString, 10}});
  for (int i = 1; i <= 1000; ++i) ds->AddRow({Variant(i), Variant("n" + std::to_string(i))});
  TDataSource source(nullptr);
  source.SetDataSet(ds);
  TMemoryTerminal term(40, 7);
  TDBGrid grid(term);
  grid.SetCaption("Result set 1");
  grid.SetDataSource(&source);
  ds->Open();
  const struct {
    TKey key;
    int recNo;
    int firstShown;
  } steps[] = {
      {{kcPageDown}, 6, 2}, {{kcEnd}, 1000, 996}, {{kcPageUp}, 995, 995}, {{kcHome}, 1, 1}, {{kcUp}, 1, 1},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(grid.HandleKey(step.key));
    grid.Paint();
    EXPECT_EQ(ds->RecNo(), step.recNo);
    EXPECT_EQ(std::stoi(term.RowText(1)), step.firstShown);
    EXPECT_LE(ds->BufferedRecordCount(), grid.VisibleRows());
    EXPECT_LE(ds->RingSize(), grid.VisibleRows() + 1);
    const std::string status = "Result set 1: Record " + std::to_string(step.recNo) + " of 1000  ";
    EXPECT_EQ(term.RowText(6).substr(0, status.size()), status);
  }
  // A taller terminal: more rows shown, the ring grows with them; a shorter one
  // shrinks it again.
  for (const int height : {12, 4}) {
    term.SetSize(40, height);
    ASSERT_TRUE(grid.HandleKey(term.ReadKey()));
    grid.Paint();
    EXPECT_EQ(grid.VisibleRows(), height - 2);
    EXPECT_LE(ds->RingSize(), grid.VisibleRows() + 1);
    EXPECT_EQ(grid.BufferedRecords(), height - 2);
    EXPECT_NE(term.RowText(height - 1).find("Record 1 of 1000"), std::string::npos);
  }
  // A grid in part of the screen keeps its rectangle when the terminal changes.
  grid.SetBounds(1, 2, 20, 5);
  term.SetSize(50, 20);
  grid.HandleKey(term.ReadKey());
  grid.Paint();
  EXPECT_EQ(grid.VisibleRows(), 3);
  EXPECT_EQ(term.RowText(0), "");
  EXPECT_EQ(term.Cell(2, 1).Ch, ' ');
  EXPECT_EQ(term.RowText(2).substr(0, 13), "            1");
}

TEST(DBGrid, WithoutAnOpenDatasetTheGridIsEmpty) {
  TMemoryTerminal term(30, 5);
  TDBGrid grid(term);
  grid.Paint();
  EXPECT_TRUE(grid.Columns().empty());
  EXPECT_EQ(term.RowText(4), "No data");
  EXPECT_FALSE(grid.HandleKey({kcDown}));
  TComponent owner(nullptr);
  auto* ds = new TMemoryDataSet(&owner, {{"ID", ftInteger}});
  TDataSource source(nullptr);
  source.SetDataSet(ds);
  grid.SetDataSource(&source);
  ds->Open();
  grid.Paint();
  EXPECT_EQ(term.RowText(4).substr(0, 10), "No records");
  ds->Close();
  grid.Paint();
  EXPECT_TRUE(grid.Columns().empty());
  grid.SetDataSource(nullptr);
}

// Text in any script is measured in cells: a column of wide characters stays as wide as
// one of letters, values are cut before a character, and the editor moves by characters.
// The process locale (POSIX here) changes nothing.
TEST(DBGrid, ColumnsStayAlignedInCellsInEveryScript) {
  hosttest::CodePageScope utf8(TCodePage::cpUtf8);
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  TComponent owner(nullptr);
  auto* ds = new TMemoryDataSet(&owner, {{"NAME", ftString, 30}, {"ID", ftInteger}});
  const char* const names[] = {"caf\xC3\xA9",                            // café
                               "\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC",  // 中文日本
                               "\xF0\x9F\x98\x80 ok",                      // 😀 ok
                               "cafe\xCC\x81 \xCE\xB1\xCE\xB2",               // café αβ, a combining accent
                               "\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87\xE5\xAD\x97"};
  int id = 0;
  for (const char* n : names) ds->AddRow({Variant(n), Variant(++id)});
  TDataSource source(nullptr);
  source.SetDataSet(ds);
  TMemoryTerminal term(60, 9);
  TDBGrid grid(term);
  grid.SetDataSource(&source);
  ds->Open();
  grid.Paint();
  const int idEnd = grid.Columns()[0].Width + grid.Columns()[1].Width;
  // The id column ends in the same cell on every row.
  for (int row = 1; row <= 5; ++row) {
    SCOPED_TRACE(term.RowText(row));
    EXPECT_EQ(term.Cell(row, grid.Columns()[0].Width).Ch, U' ');
    EXPECT_EQ(term.Cell(row, idEnd).Ch, static_cast<char32_t>('0' + row));
  }
  EXPECT_EQ(term.RowText(1).substr(0, 5), "caf\xC3\xA9") << "not cut to caf";
  // Seven wide characters do not fit 12 cells: five and the marker, never half of one.
  ds->SetRecNo(5);
  EXPECT_EQ(TDBGrid::CellText(ds->FieldByName("NAME"), 12),
            std::string("\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E") + TDBGrid::CutMarker());
  // Editing: Backspace takes the last character whole, a typed one goes in as UTF-8.
  ds->SetRecNo(2);
  ASSERT_TRUE(grid.HandleKey({kcEnter}));
  grid.HandleKey({kcBackspace});
  grid.HandleKey({kcLeft});
  grid.HandleKey(TKey::Char(U'\u00E9'));
  EXPECT_EQ(grid.EditText(), "\xE4\xB8\xAD\xE6\x96\x87\xC3\xA9\xE6\x97\xA5");
  grid.HandleKey({kcEscape});
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(DBGrid, ACharacterTheCodePageCannotHoldIsRefusedInTheEditor) {
  hosttest::CodePageScope windows1252(TCodePage::cpWindows1252);
  TComponent owner(nullptr);
  auto* ds = new TMemoryDataSet(&owner, {{"NAME", ftString, 12}});
  ds->AddRow({Variant("caf\xE9")});
  TDataSource source(nullptr);
  source.SetDataSet(ds);
  TMemoryTerminal term(80, 6);
  TDBGrid grid(term);
  grid.SetDataSource(&source);
  ds->Open();
  ASSERT_TRUE(grid.HandleKey({kcEnter}));
  grid.HandleKey(TKey::Char(U'\u4E2D'));
  grid.Paint();
  EXPECT_EQ(grid.EditText(), "caf\xE9");
  EXPECT_NE(term.RowText(5).find("U+4E2D cannot be represented in windows-1252"), std::string::npos) << term.RowText(5);
  grid.HandleKey(TKey::Char(U'\u20AC'));
  EXPECT_EQ(grid.EditText(), "caf\xE9\x80");
  grid.HandleKey({kcEscape});
}

}  // namespace
