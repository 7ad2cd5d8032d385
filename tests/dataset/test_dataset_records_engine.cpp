// Which record a dataset stands on and what belongs to it: long values pending in an
// edit while other rows are read, the record found again after Post, Insert, Delete
// and Refresh, bookmarks over changes, read-write field streams, master-detail
// chains closed with pending edits, and a Post whose re-open fails. On the real
// client library (both generations) and a personal engine, beside a second connection.
#include <memory>
#include <string>
#include <vector>

#include "core/QdbSQL.h"
#include "host/SysUtils.h"
#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::TAsaTestDataset;
using qdbtest::TGridLink;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"ds-records", "records.db", "dba", "Quern-dr-4k"};

// Ordered by town, so that changing a town moves the record.
const char* const kByTown = "select id, name, town from people order by town, id";
const char* const kNotes = "select id, body, data from notes order by id";

class DatasetRecords : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam()); }

  void SetUp() override {
    TAsaSession& s = Session();
    executeOn(s, "drop table if exists people");
    executeOn(s, "create table people (id serial primary key, name varchar(20), town varchar(20))");
    executeOn(s, "insert into people (name, town) select 'p' || g, 't' || lpad(g::text, 2, '0') "
                 "from generate_series(1, 30) g");
    executeOn(s, "drop table if exists notes");
    executeOn(s, "create table notes (id int primary key, body text, data bytea)");
    executeOn(s, "insert into notes select g, 'note' || g, null from generate_series(1, 8) g");
    executeOn(s, "update notes set data = '\\x00010203040506070809' where id = 1");
    other = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
    other->Open();
    source.SetDataSet(&ds);
  }
  void TearDown() override {
    ds.Close();
    other.reset();
  }

  // One text value as the server holds it ("<null>", or "<none>" without the row).
  std::string Stored(const std::string& sql) {
    TAsaSQL q(nullptr);
    q.SetSession(other.get());
    q.SetWantExceptions(true);
    if (!q.OpenRead(sql, {host::Null()})) return "<none>";
    if (q.IsFieldNull(host::Variant(0))) return "<null>";
    return q.GetFieldValue(host::Variant(0)).AsString();
  }

  host::TField* F(const char* name) { return ds.FieldByName(name); }
  int Id() { return F("id")->AsInteger(); }

  // What a grid repaint does: every record of the window read, the memo's null state
  // and text included.
  void Repaint(TGridLink& grid) {
    const int active = grid.ActiveRecord();
    for (int i = 0; i < grid.RecordCount(); ++i) {
      grid.SetActiveRecord(i);
      (void)F("body")->IsNull();
      (void)F("body")->AsString();
    }
    grid.SetActiveRecord(active);
  }

  TAsaTestDataset ds{nullptr};
  host::TDataSource source{nullptr};
  std::unique_ptr<TAsaSession> other;
};

// A memo typed during Edit or Insert belongs to that record until Post or Cancel,
// whatever rows of the window are read meanwhile.
TEST_P(DatasetRecords, APendingMemoSurvivesARepaint) {
  TGridLink grid(&source, 5);
  ds.Open(&Session(), kNotes);
  ds.SetRecNo(2);
  ds.Edit();
  F("body")->SetAsString("WRITTEN");
  Repaint(grid);
  EXPECT_EQ(F("body")->AsString(), "WRITTEN");
  ds.Post();
  EXPECT_EQ(Stored("select body from notes where id = 2"), "WRITTEN");
  EXPECT_EQ(Stored("select body from notes where id = 1"), "note1");
  EXPECT_EQ(Stored("select body from notes where id = 3"), "note3");

  ds.SetRecNo(3);
  ds.Insert();
  F("id")->SetAsInteger(50);
  Repaint(grid);
  EXPECT_TRUE(F("body")->IsNull()) << "the new record shows another row's memo";
  F("body")->SetAsString("NEW");
  Repaint(grid);
  ds.Post();
  EXPECT_EQ(Stored("select body from notes where id = 50"), "NEW");
  EXPECT_EQ(Stored("select count(*) from notes where body = 'NEW'"), "1");

  // Cancel drops the pending value; the next edit starts from the stored one.
  ds.SetRecNo(4);
  ds.Edit();
  F("body")->SetAsString("DROPPED");
  Repaint(grid);
  ds.Cancel();
  EXPECT_EQ(F("body")->AsString(), "note4");
  ds.Edit();
  F("id")->SetAsInteger(4);
  ds.Post();
  EXPECT_EQ(Stored("select body from notes where id = 4"), "note4");
}

// A read-write stream starts from the stored value, so patching bytes keeps the
// rest; writing through it outside Edit and Insert is refused.
TEST_P(DatasetRecords, AReadWriteStreamPatchesTheStoredValue) {
  ds.Open(&Session(), kNotes);
  ASSERT_EQ(Id(), 1);
  {
    auto browsing = ds.CreateBlobStream(F("data"), host::bmReadWrite);
    const char patch[] = "\xaa\xbb";
    EXPECT_THROW(browsing->Write(patch, 2), host::EDatabaseError);
  }
  EXPECT_EQ(Stored("select encode(data, 'hex') from notes where id = 1"), "00010203040506070809");
  ds.Edit();
  {
    auto stream = ds.CreateBlobStream(F("data"), host::bmReadWrite);
    stream->Seek(4, host::soFromBeginning);
    const char patch[] = "\xaa\xbb";
    EXPECT_EQ(stream->Write(patch, 2), 2);
  }
  ds.Post();
  EXPECT_EQ(Stored("select encode(data, 'hex') from notes where id = 1"), "00010203aabb06070809");
}

// After Post the dataset stands on the record it posted, also when the change moved
// the record in the order; after Insert and Post on the inserted record.
TEST_P(DatasetRecords, PostStandsOnThePostedRecord) {
  TGridLink grid(&source, 10);
  ds.Open(&Session(), kByTown);
  ds.SetRecNo(5);
  ASSERT_EQ(Id(), 5);
  ds.Edit();
  F("town")->SetAsString("zz");  // now the last in the order
  ds.Post();
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(F("town")->AsString(), "zz");
  ds.Edit();
  F("town")->SetAsString("Bath");  // now the first
  ds.Post();
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(Stored("select string_agg(id::text, ',') from people where town = 'Bath'"), "5");
  EXPECT_EQ(Stored("select town from people where id = 6"), "t06");

  ds.SetRecNo(20);
  ds.Insert();
  F("name")->SetAsString("inserted");
  F("town")->SetAsString("t03x");
  ds.Post();
  EXPECT_EQ(F("name")->AsString(), "inserted");
  EXPECT_EQ(Id(), 31);
  ds.Next();
  EXPECT_EQ(F("town")->AsString(), "t04");
}

// A bookmark goes back to its record when rows before it went or came, and fails
// clearly when its record is gone.
TEST_P(DatasetRecords, BookmarksFollowTheirRecord) {
  ds.Open(&Session(), kByTown);
  ds.SetRecNo(10);
  const host::TBookmarkStr tenth = ds.Bookmark();
  ds.SetRecNo(12);
  const host::TBookmarkStr twelfth = ds.Bookmark();
  ds.SetRecNo(3);
  ds.Delete();
  ds.GotoBookmark(tenth);
  EXPECT_EQ(Id(), 10);
  executeOn(*other, "insert into people (name, town) values ('front', 'a')");
  ds.Refresh();
  ds.GotoBookmark(twelfth);
  EXPECT_EQ(Id(), 12);
  executeOn(*other, "delete from people where id = 10");
  ds.Refresh();
  EXPECT_FALSE(ds.BookmarkValid(tenth.data()));
  EXPECT_THROW(ds.GotoBookmark(tenth), host::EDatabaseError);
  EXPECT_EQ(Id(), 12);
}

// After Delete the dataset stands on the record that followed the deleted one, also
// when another user's rows came in front meanwhile; after the last one, on the new
// last record.
TEST_P(DatasetRecords, DeleteStandsOnTheFollowingRecord) {
  TGridLink grid(&source, 10);
  ds.Open(&Session(), kByTown);
  ds.SetRecNo(10);
  executeOn(*other, "insert into people (name, town) values ('a1', 'a'), ('a2', 'b')");
  ds.Delete();
  EXPECT_EQ(Id(), 11);
  EXPECT_EQ(ds.RecNo(), 12);
  ds.Last();
  ASSERT_EQ(Id(), 30);
  ds.Delete();
  EXPECT_EQ(Id(), 29);
  EXPECT_EQ(Stored("select count(*) from people"), "30");
}

// Refresh stays on the record shown when another user inserted rows in front of it.
TEST_P(DatasetRecords, RefreshStaysOnTheRecord) {
  TGridLink grid(&source, 10);
  ds.Open(&Session(), kByTown);
  ds.SetRecNo(15);
  executeOn(*other, "insert into people (name, town) values ('a1', 'a'), ('a2', 'b')");
  ds.Refresh();
  EXPECT_EQ(Id(), 15);
  EXPECT_EQ(ds.RecNo(), 17);
}

// A Post whose row was written but whose cursor could not be opened again says so
// (not as a failed post, which a post-error handler would retry), and leaves the
// dataset closed, not in an edit over a closed cursor.
TEST_P(DatasetRecords, APostWrittenButNotReopened) {
  ds.Open(&Session(), "select id, name from people where 10 / (length(name) - 4) >= -10 order by id");
  ds.SetRecNo(2);
  ds.Edit();
  F("name")->SetAsString("four");  // the WHERE divides by zero for this value
  try {
    ds.Post();
    FAIL() << "the failed re-open went unreported";
  } catch (const host::EDatabaseError& e) {
    FAIL() << "reported as a failed post: " << e.what();
  } catch (const EQuernException& e) {
    EXPECT_NE(std::string(e.what()).find("written"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Stored("select name from people where id = 2"), "four");
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.State(), host::dsInactive);
}

// ---- master and detail ----------------------------------------------------------------------

class DatasetChain : public DatasetRecords {
protected:
  void SetUp() override {
    DatasetRecords::SetUp();
    TAsaSession& s = Session();
    executeOn(s, "drop table if exists lines");
    executeOn(s, "drop table if exists orders");
    executeOn(s, "drop table if exists cust");
    executeOn(s, "create table cust (cust_id int primary key, name text)");
    executeOn(s, "create table orders (order_id int primary key, cust_id int)");
    executeOn(s, "create table lines (order_id int, line_no int, qty int, primary key (order_id, line_no))");
    executeOn(s, "insert into cust values (1, 'a'), (2, 'b')");
    executeOn(s, "insert into orders values (10, 1), (11, 1), (20, 2)");
    executeOn(s, "insert into lines values (10, 1, 1), (10, 2, 2), (11, 1, 3)");
    custSource.SetDataSet(&cust);
    orderSource.SetDataSet(&orders);
    orders.SetSession(&s);
    orders.SetReadOnly(false);
    orders.SQL()->SetText("select order_id, cust_id from orders where cust_id = :cust_id order by order_id");
    orders.SetDataSource(&custSource);
    lines.SetSession(&s);
    lines.SetReadOnly(false);
    lines.SQL()->SetText("select order_id, line_no, qty from lines where order_id = :order_id order by line_no");
    lines.SetDataSource(&orderSource);
  }
  void TearDown() override {
    lines.Close();
    orders.Close();
    cust.Close();
    DatasetRecords::TearDown();
  }

  TAsaTestDataset cust{nullptr};
  TAsaTestDataset orders{nullptr};
  TAsaTestDataset lines{nullptr};
  host::TDataSource custSource{nullptr};
  host::TDataSource orderSource{nullptr};
};

// Closing the top master posts a pending edit two levels down, with its events, as
// moving the master does.
TEST_P(DatasetChain, ClosingTheTopMasterPostsThePendingEdits) {
  std::vector<std::string> events;
  lines.BeforePost = [&](host::TDataSet*) { events.push_back("post"); };
  lines.BeforeCancel = [&](host::TDataSet*) { events.push_back("cancel"); };
  cust.Open(&Session(), "select cust_id, name from cust order by cust_id", true);
  orders.Open();
  lines.Open();
  lines.Edit();
  lines.FieldByName("qty")->SetAsInteger(77);
  cust.Close();
  EXPECT_EQ(events, std::vector<std::string>{"post"});
  EXPECT_NE(lines.State(), host::dsEdit);
  EXPECT_EQ(Stored("select qty from lines where order_id = 10 and line_no = 1"), "77");
}

// The session closing its datasets closes the masters, which post the details'
// pending edits while the connection is still there; nothing raises out of the
// session's close, and every level closes.
TEST_P(DatasetChain, ClosingTheSessionClosesTheChainQuietly) {
  auto s = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
  s->Open();
  cust.Open(s.get(), "select cust_id, name from cust order by cust_id", true);
  orders.SetSession(s.get());
  lines.SetSession(s.get());
  orders.Open();
  lines.Open();
  lines.Edit();
  lines.FieldByName("qty")->SetAsInteger(55);
  EXPECT_NO_THROW(s->Close());
  EXPECT_FALSE(cust.Active());
  EXPECT_FALSE(orders.Active());
  EXPECT_FALSE(lines.Active());
  EXPECT_EQ(Stored("select qty from lines where order_id = 10 and line_no = 1"), "55");

  // The same over a connection the server ended: the edit cannot be posted, and the
  // close goes through all the same.
  s->Open();
  cust.Open();
  orders.Open();
  lines.Open();
  TAsaSQL pid(nullptr);
  pid.SetSession(s.get());
  pid.SetWantExceptions(true);
  ASSERT_TRUE(pid.OpenRead("select pg_backend_pid()", {host::Null()}));
  const int backend = pid.GetFieldValue(host::Variant(0)).AsInteger();
  pid.Close();
  lines.Edit();
  lines.FieldByName("qty")->SetAsInteger(66);
  executeOn(*other, "select pg_terminate_backend(" + std::to_string(backend) + ", 10000)");
  EXPECT_NO_THROW(s->Close());
  EXPECT_FALSE(s->Connected());
  EXPECT_FALSE(cust.Active());
  EXPECT_FALSE(orders.Active());
  EXPECT_FALSE(lines.Active());
  EXPECT_EQ(Stored("select qty from lines where order_id = 10 and line_no = 1"), "55");
  lines.SetSession(&Session());
  orders.SetSession(&Session());
}

// A detail's new record takes the master's values for the fields the link names.
TEST_P(DatasetChain, ADetailAppendTakesTheMastersKey) {
  cust.Open(&Session(), "select cust_id, name from cust order by cust_id", true);
  orders.Open();
  lines.Open();
  orders.Next();
  ASSERT_EQ(orders.FieldByName("order_id")->AsInteger(), 11);
  lines.Append();
  EXPECT_EQ(lines.FieldByName("order_id")->AsInteger(), 11);
  lines.FieldByName("line_no")->SetAsInteger(2);
  lines.Post();
  EXPECT_EQ(Stored("select count(*) from lines where order_id = 11"), "2");
}

QDB_DATASET_GENERATIONS(DatasetRecords);
QDB_DATASET_GENERATIONS(DatasetChain);

}  // namespace
