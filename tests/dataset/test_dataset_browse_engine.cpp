// Browsing a query result through TQuernDataset end to end: the real client library
// (both generations), a personal engine, and grids of 1, 10 and 25 rows.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::Range;
using qdbtest::TAsaTestDataset;
using qdbtest::TGridLink;

namespace {

// Opens real queries through TAsaTestDataset and checks what a TGridLink attached to the same data
// source shows after each movement. CreateObjects supplies rows whose id equals their position, so
// the active id, the record number, the name and the grid's window can be checked against each
// other. The suite takes a client library's file name as its parameter, and each test runs once
// per library. Tests that turn off exact row counts on the common session turn them on again
// before they end.
const qdbtest::PersonalEngine::Setup kEngine{"ds-browse", "browse.db", "dba", "Quern-db-3k"};

// Drops before it creates, so it can run again on a database that already has the tables. Ids run
// from 1 to 3000 without gaps and town_id is the id modulo 3, so id 4 belongs to town 1, York.
void CreateObjects(TAsaSession& s) {
  executeOn(s, "drop table if exists nums");
  executeOn(s, "create table nums (id int primary key, name varchar(20), town_id int)");
  executeOn(s, "insert into nums select g, 'name' || g, g % 3 from generate_series(1, 3000) g");
  executeOn(s, "drop table if exists towns");
  executeOn(s, "create table towns (id int primary key, name varchar(10))");
  executeOn(s, "insert into towns values (0, 'Ely'), (1, 'York'), (2, 'Bath')");
  // The three sets differ on purpose: 3 rows with one column, 30 rows with two columns, and no
  // rows but still two columns. The name comes before the id in the second, so fields left over
  // from the first set would not match.
  executeOn(s,
       "create or replace function three_sets(out a refcursor, out b refcursor, out c refcursor) "
       "language plpgsql as $$ begin a := 'set_a'; b := 'set_b'; c := 'set_c'; "
       "open a for select id from nums where id <= 3 order by id; "
       "open b for select name, id from nums where id <= 30 order by id; "
       "open c for select id, town_id from nums where id < 0; end $$");
}

// The ordering is what makes row k hold id k. With n = 0 no id matches and the result is empty.
std::string Upto(int n) { return "select id, name, town_id from nums where id <= " + std::to_string(n) + " order by id"; }

class DatasetBrowse : public ::testing::TestWithParam<const char*> {
protected:
  // CreateObjects is handed over as the set-up step for the engine's tables.
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateObjects); }

  void SetUp() override {
    // Called for its effect, not its result: a test that makes its own connection also needs the
    // tables in place.
    Session();
    source.SetDataSet(&ds);
  }

  int Id() { return ds.FieldByName("id")->AsInteger(); }

  // The grid shows consecutive rows, as many as it has lines (or the result has
  // rows), with the active row among them.
  void ExpectWindow(TGridLink& grid, int active, int rows, int lines) {
    const std::vector<int> shown = grid.Column("id");
    // A result shorter than the grid leaves lines unused: 24 rows in 25 lines show 24. A failed
    // assertion here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(static_cast<int>(shown.size()), std::min(rows, lines));
    for (std::size_t i = 1; i < shown.size(); ++i) ASSERT_EQ(shown[i], shown[i - 1] + 1);
    ASSERT_NE(std::find(shown.begin(), shown.end(), active), shown.end());
    ASSERT_EQ(Id(), active);
    // Record numbers count from 1, just as the ids do.
    ASSERT_EQ(ds.RecNo(), active);
    ASSERT_EQ(ds.FieldByName("name")->AsString(), "name" + std::to_string(active));
  }

  // Declared before source, so the data source is destroyed first and does not outlive the dataset
  // it points to. The grids are locals of the tests and go before both.
  TAsaTestDataset ds{nullptr};
  host::TDataSource source{nullptr};
};

// Page down to the end, jump to the last row, page up to the start, for every
// result size and grid height.
TEST_P(DatasetBrowse, PagesThroughEveryResultSizeInEveryGrid) {
  // 24, 25 and 26 lie just below, at and just above the tallest grid, where errors of one row in
  // the window would show.
  for (const int rows : {0, 1, 24, 25, 26, 3000}) {
    for (const int lines : {1, 10, 25}) {
      SCOPED_TRACE("rows " + std::to_string(rows) + ", lines " + std::to_string(lines));
      TGridLink grid(&source, lines);
      ds.Open(&Session(), Upto(rows), true);
      ASSERT_EQ(ds.RecordCount(), rows);
      ASSERT_EQ(ds.IsEmpty(), rows == 0);
      ASSERT_TRUE(ds.Bof());
      // Even a single row does not count as the end right after opening; Eof comes only with a
      // move that tries to go further.
      ASSERT_EQ(ds.Eof(), rows == 0);
      if (rows == 0) {
        EXPECT_EQ(ds.RecNo(), -1);
        EXPECT_TRUE(grid.Column("id").empty());
        EXPECT_TRUE(ds.Bookmark().empty());
        // Moving to the last row of an empty result has to leave both ends reported, without an
        // error.
        ds.Last();
        EXPECT_TRUE(ds.Bof());
        EXPECT_TRUE(ds.Eof());
        ds.Close();
        continue;
      }
      int expected = 1;
      ExpectWindow(grid, expected, rows, lines);
      // MoveBy returns the rows really moved, which is fewer than asked near the end. With 26 rows
      // and 10 lines the active row goes 1, 11, 21, 26, in moves of 10, 10 and 5. A move of 0 is
      // also allowed for: a single row needs one to reach Eof.
      while (!ds.Eof()) {
        const int moved = ds.MoveBy(lines);
        ASSERT_EQ(moved, std::min(lines, rows - expected));
        expected += moved;
        ExpectWindow(grid, expected, rows, lines);
      }
      ASSERT_EQ(expected, rows);
      ds.First();
      ExpectWindow(grid, 1, rows, lines);
      ds.Last();
      ASSERT_TRUE(ds.Eof());
      ExpectWindow(grid, rows, rows, lines);
      // After Last the window is filled upwards from the end, so the last row stands on the bottom
      // line.
      EXPECT_EQ(grid.Column("id").back(), rows);
      while (!ds.Bof()) {
        const int moved = ds.MoveBy(-lines);
        // The way back mirrors the way down: expected - 1 rows lie above the active one, so from
        // 26 the moves are -10, -10 and -5.
        ASSERT_EQ(-moved, std::min(lines, expected - 1));
        expected += moved;
        ExpectWindow(grid, expected, rows, lines);
      }
      ASSERT_EQ(expected, 1);
      ds.Close();
    }
  }
}

TEST_P(DatasetBrowse, RecordNumbersAndBookmarks) {
  TGridLink grid(&source, 25);
  ds.Open(&Session(), Upto(3000), true);
  ds.SetRecNo(1500);
  EXPECT_EQ(Id(), 1500);
  EXPECT_EQ(ds.RecNo(), 1500);
  const host::TBookmarkStr middle = ds.Bookmark();
  // The size matters below, where a bookmark's first four bytes are overwritten with another row
  // number.
  ASSERT_EQ(middle.size(), 8u);
  EXPECT_TRUE(ds.BookmarkValid(middle.data()));
  EXPECT_EQ(ds.MoveBy(-7), -7);
  EXPECT_EQ(Id(), 1493);
  ds.SetRecNo(3000);
  EXPECT_EQ(Id(), 3000);
  EXPECT_EQ(grid.Column("id").back(), 3000);
  const host::TBookmarkStr last = ds.Bookmark();
  ds.SetRecNo(1);
  EXPECT_EQ(Id(), 1);
  const host::TBookmarkStr first = ds.Bookmark();
  EXPECT_EQ(ds.CompareBookmarks(middle.data(), last.data()), -1);
  EXPECT_EQ(ds.CompareBookmarks(last.data(), first.data()), 1);
  EXPECT_EQ(ds.CompareBookmarks(middle.data(), middle.data()), 0);
  // A missing bookmark orders after a real one, and two missing ones are equal.
  EXPECT_EQ(ds.CompareBookmarks(middle.data(), nullptr), -1);
  EXPECT_EQ(ds.CompareBookmarks(nullptr, nullptr), 0);
  ds.GotoBookmark(middle);
  EXPECT_EQ(Id(), 1500);
  ds.Next();
  EXPECT_EQ(Id(), 1501);
  ds.GotoBookmark(last);
  EXPECT_EQ(Id(), 3000);
  ds.Prior();
  EXPECT_EQ(Id(), 2999);
  ds.GotoBookmark(first);
  EXPECT_EQ(Id(), 1);
  EXPECT_TRUE(ds.Bof() || ds.RecNo() == 1);
  // A row number beyond the result is no bookmark of it.
  std::string beyond = middle;
  // Bookmarks count rows from 0, so a result of 3000 rows ends at 2999 and 3000 is the first
  // number outside it.
  const std::int32_t row = 3000;
  std::memcpy(beyond.data(), &row, sizeof row);
  EXPECT_FALSE(ds.BookmarkValid(beyond.data()));
  EXPECT_FALSE(ds.BookmarkValid(nullptr));
  ds.Close();
  // Once closed, the dataset has no position or count to report and raises instead of returning a
  // default.
  EXPECT_THROW(ds.RecNo(), host::EDatabaseError);
  EXPECT_THROW(ds.RecordCount(), host::EDatabaseError);
}

// Without exact row counts the open reports an estimate; the rows themselves are all
// there, in order, forwards.
TEST_P(DatasetBrowse, EstimatedRowCountsStillShowEveryRow) {
  TAsaSession& s = Session();
  s.SetWantRowCounts(false);
  TGridLink grid(&source, 10);
  ds.Open(&s, Upto(300), true);
  // Only the sign is checked, since an estimate may be above or below the 300 real rows.
  EXPECT_GT(ds.RecordCount(), 0);
  int seen = 0;
  while (!ds.Eof()) {
    ++seen;
    ASSERT_EQ(Id(), seen);
    ds.Next();
  }
  EXPECT_EQ(seen, 300);
  // Record numbers are not exact: the dataset is not sequenced and SetRecNo does nothing.
  EXPECT_FALSE(ds.IsSequenced());
  ds.Last();
  EXPECT_EQ(Id(), 300);
  ds.Prior();
  EXPECT_EQ(Id(), 299);
  ds.SetRecNo(100);
  // The active row is still the one Prior reached: the request for row 100 was ignored, without an
  // error.
  EXPECT_EQ(Id(), 299);
  ds.First();
  EXPECT_EQ(Id(), 1);
  ds.Close();
  // Takes effect with the next open, which is why the query is opened again to see exact counts.
  s.SetWantRowCounts(true);
  ds.Open(&s, Upto(300), true);
  EXPECT_TRUE(ds.IsSequenced());
  EXPECT_EQ(ds.RecordCount(), 300);
  ds.Close();
}

// Last finds the real end whatever the open estimated, so record numbers and
// bookmarks taken near the end agree with those taken from the start.
TEST_P(DatasetBrowse, AfterLastAnEstimatedCountNumbersRowsFromTheRealEnd) {
  TAsaSession& s = Session();
  s.SetWantRowCounts(false);
  TGridLink grid(&source, 25);
  // The planner cannot judge the expression: its estimate is far from 300.
  ds.Open(&s, "select id, name, town_id from nums where id % 7 < 7 and id <= 300 order by id", true);
  // Guards the test itself: if the estimate happened to be 300, the checks after Last would prove
  // nothing.
  ASSERT_NE(ds.RecordCount(), 300);
  // From row 1 to row 10, so this bookmark is taken before the real end is known and must still
  // fit in with the later ones.
  ds.MoveBy(9);
  const host::TBookmarkStr tenth = ds.Bookmark();
  ds.Last();
  EXPECT_EQ(Id(), 300);
  EXPECT_EQ(ds.RecNo(), 300);
  // Last replaces the estimate with the real count, and the 25 lines then show 300 - 24 = 276 up
  // to 300.
  EXPECT_EQ(ds.RecordCount(), 300);
  EXPECT_EQ(grid.Column("id"), Range(276, 300));
  const host::TBookmarkStr last = ds.Bookmark();
  ds.MoveBy(-50);
  EXPECT_EQ(Id(), 250);
  EXPECT_EQ(ds.RecNo(), 250);
  const host::TBookmarkStr middle = ds.Bookmark();
  ds.First();
  ds.GotoBookmark(last);
  EXPECT_EQ(Id(), 300);
  EXPECT_EQ(ds.RecNo(), 300);
  ds.GotoBookmark(tenth);
  EXPECT_EQ(Id(), 10);
  EXPECT_EQ(ds.RecNo(), 10);
  ds.GotoBookmark(middle);
  EXPECT_EQ(Id(), 250);
  // Compares a bookmark taken before Last with one taken after it; both must be numbered from the
  // same start.
  EXPECT_LT(ds.CompareBookmarks(tenth.data(), middle.data()), 0);
  EXPECT_LT(ds.CompareBookmarks(middle.data(), last.data()), 0);
  ds.Close();
  s.SetWantRowCounts(true);
}

// Repeated column names are numbered in order of appearance, so three id columns become id, id_1
// and id_2, each readable under its own name.
TEST_P(DatasetBrowse, FieldDefinitionsFromTheColumns) {
  ds.Open(&Session(), "select id, id, id, name, cast(id as float8) as f, id > 1 as b from nums where id = 2", true);
  host::TFieldDefs& defs = ds.FieldDefs();
  ASSERT_EQ(defs.Count(), 6);
  EXPECT_EQ(defs[0]->Name(), "id");
  EXPECT_EQ(defs[1]->Name(), "id_1");
  EXPECT_EQ(defs[2]->Name(), "id_2");
  EXPECT_EQ(defs[3]->DataType(), host::ftString);
  EXPECT_EQ(defs[3]->Size(), 80);  // varchar(20): bytes of 20 characters in UTF-8
  EXPECT_EQ(defs[4]->DataType(), host::ftFloat);
  EXPECT_EQ(defs[5]->DataType(), host::ftBoolean);
  EXPECT_EQ(ds.FieldByName("id_2")->AsInteger(), 2);
  EXPECT_EQ(ds.FieldByName("name")->AsString(), "name2");
  EXPECT_DOUBLE_EQ(ds.FieldByName("f")->AsFloat(), 2.0);
  EXPECT_TRUE(ds.FieldByName("b")->AsBoolean());
  EXPECT_THROW(ds.FieldByName("nothing"), host::EDatabaseError);
  ds.Close();
}

// A NULL column reads as NULL; calculated and lookup fields are computed for each
// record buffer of the grid.
TEST_P(DatasetBrowse, CalculatedAndLookupFieldsPerBuffer) {
  TAsaTestDataset towns(nullptr);
  towns.Open(&Session(), "select id, name from towns order by id", true);

  auto* id = new host::TIntegerField(nullptr);
  id->SetFieldName("id");
  id->SetDataSet(&ds);
  auto* townId = new host::TIntegerField(nullptr);
  townId->SetFieldName("town_id");
  townId->SetDataSet(&ds);
  auto* twice = new host::TIntegerField(nullptr);
  twice->SetFieldName("twice");
  twice->SetFieldKind(host::fkCalculated);
  twice->SetDataSet(&ds);
  auto* town = new host::TStringField(nullptr);
  town->SetFieldName("town");
  town->SetSize(10);
  town->SetFieldKind(host::fkLookup);
  town->SetKeyFields("town_id");
  town->SetLookupDataSet(&towns);
  town->SetLookupKeyFields("id");
  town->SetLookupResultField("name");
  town->SetDataSet(&ds);
  // OnCalcFields does not assign this field, so it has to read as null in each buffer. A value
  // here would be left over from another record.
  auto* never = new host::TIntegerField(nullptr);
  never->SetFieldName("never");
  never->SetFieldKind(host::fkCalculated);
  never->SetDataSet(&ds);
  ds.OnCalcFields = [&](host::TDataSet*) { twice->SetAsInteger(id->AsInteger() * 2); };

  TGridLink grid(&source, 10);
  ds.Open(&Session(), "select id, town_id from nums where id <= 40 order by id", true);
  const char* names[] = {"Ely", "York", "Bath"};
  // Starting at row 1, three moves of 10 bring the active row to 31 and the fourth stops at 40.
  // The checks derive what they expect from the id on each line, so they do not depend on which
  // rows the window holds.
  for (int page = 0; page < 4; ++page) {
    for (int line = 0; line < grid.RecordCount(); ++line) {
      grid.SetActiveRecord(line);
      const int n = id->AsInteger();
      EXPECT_EQ(twice->AsInteger(), 2 * n);
      // The town's id is the row's id modulo 3, which is also its index in names: row 5 gives 2,
      // Bath.
      EXPECT_EQ(town->AsString(), names[n % 3]);
      EXPECT_TRUE(never->IsNull());
    }
    ds.MoveBy(10);
  }
  ds.Close();

  // A null key finds no town, so the lookup field is null as well. The cast gives the bare null an
  // integer type to match the field made above.
  ds.Open(&Session(), "select id, null::int as town_id from nums where id = 1", true);
  EXPECT_TRUE(townId->IsNull());
  EXPECT_TRUE(town->IsNull());
  ds.Close();
}

// A procedure's result sets one after the other: each rebuilds the fields; after the
// last the dataset is closed and unprepared.
TEST_P(DatasetBrowse, ResumeShowsEachResultSet) {
  TGridLink grid(&source, 10);
  ds.Open(&Session(), "call three_sets()");
  EXPECT_TRUE(ds.StillInProc());
  // The dataset was opened without the read-only flag, but rows from a procedure still cannot be
  // changed.
  EXPECT_FALSE(ds.CanModify());
  EXPECT_EQ(grid.Column("id"), Range(1, 3));
  EXPECT_THROW(ds.Refresh(), host::EDatabaseError);
  ds.Resume();
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FieldByName("name")->AsString(), "name1");
  EXPECT_EQ(grid.Column("id"), Range(1, 10));
  ds.Last();
  EXPECT_EQ(Id(), 30);
  ds.Resume();
  ASSERT_TRUE(ds.Active());
  // An empty set still counts as a result set: the dataset stays active and has the set's columns,
  // although no row is shown.
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_NE(ds.FindField("town_id"), nullptr);
  // No set is left, so this call ends the procedure and closes the dataset instead of raising.
  // Only a further Resume is an error.
  ds.Resume();
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(ds.Prepared());
  EXPECT_FALSE(ds.StillInProc());
  try {
    ds.Resume();
    FAIL() << "resumed a completed procedure";
  } catch (const host::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "The Stored Procedure has completed");
  }
  // The text is still set, so opening again calls the procedure from the start and shows its first
  // set.
  ds.Open();
  EXPECT_EQ(grid.Column("id"), Range(1, 3));
  ds.Close();
}

// A connection lost while a grid pages raises the server's error; the session closes
// and takes the dataset with it.
TEST_P(DatasetBrowse, AConnectionLostWhileBrowsing) {
  // Uses a connection of its own, since the one behind Session() must survive to end this one and
  // to serve other tests.
  auto s = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
  s->Open();
  TGridLink grid(&source, 25);
  ds.Open(s.get(), Upto(3000), true);
  // Runs on the same session as the dataset, so the process id it reads is that of the server
  // process feeding the grid.
  qdb::TAsaSQL pid(nullptr);
  pid.SetSession(s.get());
  pid.SetWantExceptions(true);
  ASSERT_TRUE(pid.OpenRead("select pg_backend_pid()", {host::Null()}));
  const int backend = pid.GetFieldValue(host::Variant(0)).AsInteger();
  pid.Close();
  // Waits up to 10000 milliseconds for the process to end, so paging does not begin while the
  // connection is still alive.
  executeOn(Session(), "select pg_terminate_backend(" + std::to_string(backend) + ", 10000)");
  try {
    // 120 moves of 25 rows would cover all 3000, so the loop must run out of rows fetched earlier
    // and ask the server for more.
    for (int page = 0; page < 120; ++page) ds.MoveBy(25);
    FAIL() << "paged on a lost connection";
  } catch (const EQuernDatasetError& e) {
    EXPECT_EQ(e.ErrorCode, -308);
  }
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(source.State(), host::dsInactive);
  // The dataset does not reconnect by itself here: the session is opened first, then the dataset
  // with the text and session it still has.
  s->Open();
  ds.Open();
  EXPECT_EQ(grid.Column("id"), Range(1, 25));
  ds.Close();
}

// A parameterised suite runs only when it is instantiated; this supplies the two library names.
// The macro ends without a semicolon, so it is added here.
QDB_DATASET_GENERATIONS(DatasetBrowse);

}  // namespace
