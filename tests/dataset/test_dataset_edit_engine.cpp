// Editing through TQuernDataset end to end: Edit, Post, Insert, Append, Delete,
// Cancel, Refresh, Locate and Lookup, errors and bad input, on the real client
// library (both generations) and a personal engine, beside a second connection.
#include <memory>
#include <string>
#include <vector>

#include "core/QdbSQL.h"
#include "host/CodePages.h"
#include "host/SysUtils.h"
#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::TAsaTestDataset;
using qdbtest::TGridLink;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"ds-edit", "edit.db", "dba", "Quern-de-9q"};

const char* const kPeople = "select id, name, town, score from people order by id";

class DatasetEdit : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam()); }

  // A fresh table of Rows people for each test; the second connection is another user.
  void SetUp() override {
    TAsaSession& s = Session();
    executeOn(s, "drop table if exists visits");
    executeOn(s, "drop table if exists people");
    executeOn(s,
         "create table people (id serial primary key, name varchar(20) not null, "
         "town varchar(20) default 'Ely', score int)");
    executeOn(s, "create table visits (person int references people(id))");
    executeOn(s, "insert into people (name, town, score) select 'p' || g, 'York', g from generate_series(1, 30) g");
    executeOn(s, "drop table if exists notes");
    executeOn(s, "create table notes (id int primary key, body text, data bytea)");
    executeOn(s, "insert into notes select g, repeat('n' || g, 3000), null from generate_series(1, 12) g");
    other = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
    other->Open();
    source.SetDataSet(&ds);
  }

  void TearDown() override {
    ds.Close();
    Session().SetOEMConvert(false);
    other.reset();
  }

  // One value of the table as the server holds it, read on the second connection.
  host::Variant Stored(const std::string& column, int id) {
    TAsaSQL q(nullptr);
    q.SetSession(other.get());
    q.SetWantExceptions(true);
    if (!q.OpenRead("select " + column + " from people where id = " + std::to_string(id), {host::Null()}))
      return host::Variant();  // Empty: no such row
    if (q.IsFieldNull(host::Variant(0))) return host::Null();
    return q.GetFieldValue(host::Variant(0));
  }
  int Count() {
    TAsaSQL q(nullptr);
    q.SetSession(other.get());
    q.SetWantExceptions(true);
    q.OpenRead("select count(*)::int from people", {host::Null()});
    return q.GetFieldValue(host::Variant(0)).AsInteger();
  }

  host::TField* F(const char* name) { return ds.FieldByName(name); }
  int Id() { return F("id")->AsInteger(); }

  TAsaTestDataset ds{nullptr};
  host::TDataSource source{nullptr};
  std::unique_ptr<TAsaSession> other;
};

// Post sends the changed columns only: a column another user changed meanwhile keeps
// that user's value.
TEST_P(DatasetEdit, PostWritesOnlyTheChangedFields) {
  TGridLink grid(&source, 10);
  ds.Open(&Session(), kPeople);
  ds.SetRecNo(5);
  ds.Edit();
  executeOn(*other, "update people set town = 'Bath' where id = 5");
  F("score")->SetAsInteger(500);
  ds.Post();
  EXPECT_EQ(Stored("score", 5).AsInteger(), 500);
  EXPECT_EQ(Stored("town", 5).AsString(), "Bath");
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds.RecNo(), 5);
  EXPECT_EQ(F("score")->AsInteger(), 500);
  EXPECT_EQ(grid.Column("id").size(), 10u);
}

TEST_P(DatasetEdit, AppendAndInsertReadBackDefaultsAndGeneratedKeys) {
  TGridLink grid(&source, 10);
  ds.Open(&Session(), kPeople);
  ds.Append();
  EXPECT_TRUE(F("id")->IsNull());
  F("name")->SetAsString("appended");
  ds.Post();
  EXPECT_EQ(Count(), 31);
  // The appended record is the last row, key and default read back from the server.
  EXPECT_EQ(ds.RecNo(), 31);
  EXPECT_EQ(Id(), 31);
  EXPECT_EQ(F("name")->AsString(), "appended");
  EXPECT_EQ(F("town")->AsString(), "Ely");
  EXPECT_TRUE(F("score")->IsNull());

  ds.SetRecNo(3);
  ds.Insert();
  F("name")->SetAsString("inserted");
  F("town")->SetAsString("Wells");
  ds.Post();
  EXPECT_EQ(Count(), 32);
  EXPECT_EQ(Stored("name", 32).AsString(), "inserted");
  EXPECT_EQ(Stored("town", 32).AsString(), "Wells");
  ds.Last();
  EXPECT_EQ(Id(), 32);
  EXPECT_EQ(F("name")->AsString(), "inserted");

  ds.AppendRecord({host::Variant(), host::Variant("by record"), host::Null(), host::Variant(7)});
  EXPECT_EQ(Count(), 33);
  EXPECT_EQ(Id(), 33);
  EXPECT_EQ(F("town")->AsString(), "Ely");
  EXPECT_EQ(F("score")->AsInteger(), 7);
}

// After a delete the dataset shows the row that took the deleted one's place, or the
// new last row when the last one went.
TEST_P(DatasetEdit, DeleteShowsTheNextRecord) {
  TGridLink grid(&source, 25);
  ds.Open(&Session(), kPeople);
  ds.SetRecNo(10);
  ds.Delete();
  EXPECT_EQ(Count(), 29);
  EXPECT_TRUE(Stored("id", 10).IsEmpty());
  EXPECT_EQ(Id(), 11);
  EXPECT_EQ(ds.RecNo(), 10);
  ds.Last();
  ds.Delete();
  EXPECT_EQ(Id(), 29);
  EXPECT_EQ(ds.RecordCount(), 28);
  ds.First();
  ds.Delete();
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST_P(DatasetEdit, CancelWritesNothing) {
  ds.Open(&Session(), kPeople);
  ds.Edit();
  F("name")->SetAsString("changed");
  ds.Cancel();
  EXPECT_EQ(F("name")->AsString(), "p1");
  EXPECT_EQ(Stored("name", 1).AsString(), "p1");
  ds.Append();
  F("name")->SetAsString("never");
  ds.Cancel();
  EXPECT_EQ(Count(), 30);
  // A cancelled append leaves the dataset at the end, where the record would have gone.
  EXPECT_EQ(Id(), 30);
}

// Edit re-reads the row through the writable cursor, which reads it by its key, and
// refuses it when another connection changed it since it was shown; the record shown
// keeps its values, and a later edit (the record re-read) goes on.
TEST_P(DatasetEdit, EditOfARowAnotherConnectionChanged) {
  TGridLink grid(&source, 10);
  ds.Open(&Session(), kPeople);
  ds.SetRecNo(4);
  executeOn(*other, "update people set score = 444 where id = 4");
  try {
    ds.Edit();
    FAIL() << "the edit went on";
  } catch (const host::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), QdbLoadMessage(SQdbRowChanged));
  }
  EXPECT_EQ(ds.State(), host::dsBrowse);
  EXPECT_EQ(F("score")->AsInteger(), 4);
  ds.Refresh();
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(F("score")->AsInteger(), 444);
  ds.Edit();
  F("name")->SetAsString("after");
  ds.Post();
  EXPECT_EQ(Stored("name", 4).AsString(), "after");
  EXPECT_EQ(Stored("score", 4).AsInteger(), 444);
  // A row deleted by the other connection cannot be edited either.
  ds.SetRecNo(6);
  executeOn(*other, "delete from people where id = 6");
  EXPECT_THROW(ds.Edit(), host::EDatabaseError);
  EXPECT_EQ(ds.State(), host::dsBrowse);
  EXPECT_EQ(Count(), 29);
}

// The row-changed test compares the whole record shown with the server's row, so a
// record that differs from it in any way is refused as well.
TEST_P(DatasetEdit, EditOfARowThatDiffersFromTheServer) {
  ds.Open(&Session(), kPeople);
  ds.SetRecNo(2);
  ds.AlterShownValue("score", 222);
  try {
    ds.Edit();
    FAIL() << "the edit went on";
  } catch (const host::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), QdbLoadMessage(SQdbRowChanged));
  }
  EXPECT_EQ(ds.State(), host::dsBrowse);
  EXPECT_EQ(F("score")->AsInteger(), 222);
  int refusals = 0;
  ds.OnEditError = [&](host::TDataSet*, host::EDatabaseError&, host::TDataAction& action) {
    ++refusals;
    action = host::daRetry;
  };
  ds.Edit();
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(ds.State(), host::dsEdit);
  F("name")->SetAsString("mine");
  ds.Post();
  // The edit went on over the values shown.
  EXPECT_EQ(Stored("name", 2).AsString(), "mine");
  EXPECT_EQ(Stored("score", 2).AsInteger(), 222);
  ds.OnEditError = nullptr;
  ds.Edit();
  EXPECT_EQ(ds.State(), host::dsEdit);
  ds.Cancel();
}

TEST_P(DatasetEdit, PostAndDeleteErrorsReachTheirEvents) {
  executeOn(*other, "insert into visits values (4)");
  ds.Open(&Session(), kPeople);
  // NULL into the NOT NULL name: abort leaves the insert pending, retry posts it.
  std::vector<std::string> texts;
  ds.OnPostError = [&](host::TDataSet*, host::EDatabaseError& e, host::TDataAction& action) {
    texts.push_back(e.what());
    action = host::daAbort;
  };
  ds.Append();
  F("score")->SetAsInteger(1);
  EXPECT_THROW(ds.Post(), host::EAbort);
  EXPECT_EQ(ds.State(), host::dsInsert);
  EXPECT_EQ(Count(), 30);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("name"), std::string::npos) << texts[0];
  ds.OnPostError = [&](host::TDataSet*, host::EDatabaseError&, host::TDataAction& action) {
    F("name")->SetAsString("fixed");
    action = host::daRetry;
  };
  ds.Post();
  EXPECT_EQ(Count(), 31);
  EXPECT_EQ(F("name")->AsString(), "fixed");

  // Person 4 has a visit: the server refuses the delete.
  ds.SetRecNo(4);
  int failures = 0;
  ds.OnDeleteError = [&](host::TDataSet*, host::EDatabaseError& e, host::TDataAction& action) {
    ++failures;
    EXPECT_NE(dynamic_cast<EQuernDatasetError*>(&e), nullptr);
    action = failures == 1 ? host::daRetry : host::daAbort;
  };
  EXPECT_THROW(ds.Delete(), host::EAbort);
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(Count(), 31);
  EXPECT_EQ(Id(), 4);
  ds.OnDeleteError = nullptr;
  EXPECT_THROW(ds.Delete(), EQuernDatasetError);
  ds.Next();
  EXPECT_EQ(Id(), 5);
}

// Refresh shows the server's rows and keeps the position, from either end.
TEST_P(DatasetEdit, RefreshKeepsThePosition) {
  executeOn(*other, "insert into people (name, score) select 'q' || g, g from generate_series(31, 1000) g");
  TGridLink grid(&source, 25);
  ds.Open(&Session(), kPeople);
  for (const int row : {10, 900, 1000}) {
    SCOPED_TRACE(row);
    ds.SetRecNo(row);
    executeOn(*other, "update people set score = -1 where id = " + std::to_string(row));
    ds.Refresh();
    EXPECT_EQ(ds.RecNo(), row);
    EXPECT_EQ(Id(), row);
    EXPECT_EQ(F("score")->AsInteger(), -1);
    EXPECT_EQ(grid.Column("id").size(), 25u);
  }
  ds.Last();
  executeOn(*other, "update people set score = -2 where id = 1000");
  ds.Refresh();
  EXPECT_EQ(Id(), 1000);
  EXPECT_EQ(F("score")->AsInteger(), -2);
}

TEST_P(DatasetEdit, LocateAndLookup) {
  executeOn(*other, "update people set name = 'SMITH', town = 'Ely' where id = 7");
  executeOn(*other, "update people set name = 'Smithers' where id = 12");
  executeOn(*other, "update people set name = 'Smith', town = 'York' where id = 20");
  executeOn(*other, "update people set score = null where id = 25");
  TGridLink grid(&source, 10);
  ds.Open(&Session(), kPeople, true);
  struct Case {
    const char* fields;
    host::Variant values;
    host::TLocateOptions options;
    int found;  // 0: none
  };
  const Case cases[] = {
      {"name", host::Variant("Smith"), {}, 20},
      {"name", host::Variant("smith"), {host::loCaseInsensitive}, 7},
      {"name", host::Variant("Smith"), {host::loPartialKey}, 12},
      {"name", host::Variant("smi"), {host::loCaseInsensitive, host::loPartialKey}, 7},
      {"name;town", host::VarArrayOf({host::Variant("smith"), host::Variant("York")}), {host::loCaseInsensitive}, 20},
      {"score", host::Null(), {}, 25},
      {"name", host::Variant("nobody"), {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    ds.SetRecNo(15);
    EXPECT_EQ(ds.Locate(c.fields, c.values, c.options), c.found != 0);
    EXPECT_EQ(Id(), c.found != 0 ? c.found : 15);
  }
  // A failed search at the last row leaves the dataset on the last row.
  ds.Last();
  EXPECT_FALSE(ds.Locate("name", host::Variant("nobody"), {}));
  EXPECT_EQ(Id(), 30);
  ds.Prior();
  EXPECT_EQ(Id(), 29);
  ds.Last();
  EXPECT_TRUE(ds.Locate("id", host::Variant(30), {}));
  EXPECT_EQ(Id(), 30);

  // Lookup answers without moving.
  ds.SetRecNo(3);
  EXPECT_EQ(ds.Lookup("name", host::Variant("Smithers"), "id").AsInteger(), 12);
  const host::Variant both = ds.Lookup("id", host::Variant(7), "name;town");
  ASSERT_TRUE(host::VarIsArray(both));
  EXPECT_EQ(host::VarArrayGet(both, {0}).AsString(), "SMITH");
  EXPECT_EQ(host::VarArrayGet(both, {1}).AsString(), "Ely");
  EXPECT_TRUE(host::VarIsNull(ds.Lookup("name", host::Variant("nobody"), "id")));
  EXPECT_EQ(Id(), 3);
  ds.Next();
  EXPECT_EQ(Id(), 4);
  ds.Last();
  EXPECT_EQ(ds.Lookup("id", host::Variant(1), "name").AsString(), "p1");
  EXPECT_EQ(Id(), 30);
  ds.Prior();
  EXPECT_EQ(Id(), 29);
  EXPECT_THROW(ds.Locate("nothing", host::Variant(1), {}), host::Exception);
  EXPECT_EQ(Id(), 29);
}

// With the session's OEMConvert the database holds texts in the OEM code page: string
// fields convert them on the way in and out.
TEST_P(DatasetEdit, StringFieldsFollowTheSessionsOemConversion) {
  TAsaSession& s = Session();
  // OEM conversion is between single-byte code pages: host strings and the connection
  // in Windows-1252 for this test, the session's own again after it.
  struct TWindows1252Sessions {
    std::vector<TAsaSession*> sessions;
    host::TCodePage saved = host::AnsiCodePage();
    explicit TWindows1252Sessions(std::vector<TAsaSession*> all) : sessions(std::move(all)) {
      Reconnect(host::TCodePage::cpWindows1252);
    }
    ~TWindows1252Sessions() { Reconnect(saved); }
    void Reconnect(host::TCodePage page) {
      for (TAsaSession* one : sessions) one->SetConnected(false);
      host::SetAnsiCodePage(page);
      for (TAsaSession* one : sessions) one->SetConnected(true);
    }
  } windows1252({&s, other.get()});
  s.SetOEMConvert(true);
  ds.Open(&s, kPeople);
  ds.Edit();
  F("name")->SetAsString("caf\xE9");  // e acute in the ANSI code page
  ds.Post();
  EXPECT_EQ(F("name")->AsString(), "caf\xE9");
  ds.Close();
  s.SetOEMConvert(false);  // the text as stored
  EXPECT_EQ(Stored("name", 1).AsString(), "caf\x82");  // e acute in code page 437
  ds.Open(&s, kPeople);
  EXPECT_EQ(F("name")->AsString(), "caf\x82");
}

// Bad input raises a clear error, writes nothing and leaves the dataset usable.
TEST_P(DatasetEdit, BadInput) {
  ds.Open(&Session(), kPeople);
  EXPECT_THROW(ds.FieldByName("nothing"), host::EDatabaseError);
  ds.Edit();
  EXPECT_THROW(F("score")->SetAsString("many"), host::Exception);
  F("id")->SetReadOnly(true);
  try {
    F("id")->SetAsInteger(99);
    FAIL() << "a read-only field took a value";
  } catch (const host::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Field 'id' cannot be modified");
  }
  F("name")->Clear();
  EXPECT_THROW(ds.Post(), EQuernDatasetError);
  EXPECT_EQ(ds.State(), host::dsEdit);
  ds.Cancel();
  EXPECT_EQ(Stored("name", 1).AsString(), "p1");
  EXPECT_EQ(F("name")->AsString(), "p1");
  ds.Next();
  EXPECT_EQ(Id(), 2);
  ds.Close();

  // A read-only dataset refuses every change.
  ds.Open(&Session(), kPeople, true);
  EXPECT_FALSE(ds.CanModify());
  EXPECT_THROW(ds.Edit(), host::EDatabaseError);
  EXPECT_THROW(ds.Append(), host::EDatabaseError);
  EXPECT_THROW(ds.Delete(), host::EDatabaseError);
  EXPECT_THROW(F("name")->SetAsString("x"), host::EDatabaseError);
  EXPECT_EQ(ds.State(), host::dsBrowse);
  EXPECT_EQ(Count(), 30);
  ds.Next();
  EXPECT_EQ(Id(), 2);
}

// Memo and blob values travel through field streams: read per record, written by
// Post, dropped by Cancel; emptying a value makes it NULL.
TEST_P(DatasetEdit, LongValuesThroughFieldStreams) {
  auto body = [](int id) {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "n" + std::to_string(id);
    return s;
  };
  TGridLink grid(&source, 5);
  ds.Open(&Session(), "select id, body, data from notes order by id");
  ASSERT_NE(dynamic_cast<host::TBlobField*>(F("body")), nullptr);
  for (int line = 0; line < grid.RecordCount(); ++line) {
    grid.SetActiveRecord(line);
    EXPECT_EQ(F("body")->AsString(), body(Id()));
    EXPECT_TRUE(F("data")->IsNull());
  }
  grid.SetActiveRecord(0);

  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ds.Edit();
  F("body")->SetAsString("short");
  F("data")->SetAsString(bytes);
  ds.Post();
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(F("body")->AsString(), "short");
  EXPECT_EQ(F("data")->AsString(), bytes);

  ds.Next();
  ds.Edit();
  F("body")->SetAsString("dropped");
  ds.Cancel();
  EXPECT_EQ(F("body")->AsString(), body(2));
  ds.Edit();
  F("body")->Clear();
  EXPECT_TRUE(F("body")->IsNull());
  ds.Post();
  EXPECT_TRUE(F("body")->IsNull());

  ds.Append();
  F("id")->SetAsInteger(13);
  F("body")->SetAsString(std::string(20000, 'z'));
  ds.Post();
  EXPECT_EQ(Id(), 13);
  EXPECT_EQ(F("body")->AsString(), std::string(20000, 'z'));
  ds.Close();

  ds.Open(&Session(), "select id, body, data from notes where id in (1, 2, 13) order by id", true);
  EXPECT_EQ(F("body")->AsString(), "short");
  EXPECT_EQ(F("data")->AsString(), bytes);
  ds.Next();
  EXPECT_TRUE(F("body")->IsNull());
  ds.Next();
  EXPECT_EQ(F("body")->AsString().size(), 20000u);
  EXPECT_THROW(F("body")->SetAsString("x"), host::EDatabaseError);
}

QDB_DATASET_GENERATIONS(DatasetEdit);

}  // namespace
