// How TQuernDataset holds its session and its statement: connecting a closed session
// and letting it go, several datasets on one session, the session closing its
// datasets, explicit prepares, and a data module read back from a form file; on the
// real client library (both generations) and a personal engine.
#include <memory>
#include <string>

#include "host/FormFiles.h"
#include "host/Properties.h"
#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::TAsaTestDataset;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"ds-session", "session.db", "dba", "Quern-ds-4h"};

void CreateObjects(TAsaSession& s) {
  executeOn(s, "drop table if exists items");
  executeOn(s, "create table items (id int primary key, label varchar(10))");
  executeOn(s, "insert into items select g, 'i' || g from generate_series(1, 40) g");
}

const char* const kItems = "select id, label from items order by id";

// The driver registers its datasets; the module and the source are the tests' to register.
const bool published = [] {
  host::RegisterClass<host::TDataSource>();
  host::RegisterClass<host::TComponent>();
  return true;
}();

class DatasetSession : public ::testing::TestWithParam<const char*> {
protected:
  // The program's own session keeps the engine running between the tests' sessions.
  void SetUp() override { qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateObjects); }

  // A session of this test, not connected, that disconnects when nobody needs it.
  std::unique_ptr<TAsaSession> NewSession() {
    auto s = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
    s->SetKeepConnection(false);
    s->AfterConnect = [this](host::TObject*) { ++connects; };
    s->AfterDisconnect = [this](host::TObject*) { ++disconnects; };
    return s;
  }

  int connects = 0;
  int disconnects = 0;
};

TEST_P(DatasetSession, AnOpenConnectsTheSessionAndACloseLetsItGo) {
  auto s = NewSession();
  TAsaTestDataset ds(nullptr);
  ds.Open(s.get(), kItems, true);
  EXPECT_TRUE(s->Connected());
  EXPECT_EQ(s->SessionCount(), 1);
  EXPECT_TRUE(ds.DBFlags().Contains(dfCursor));
  EXPECT_EQ(ds.FieldByName("label")->AsString(), "i1");
  ds.Close();
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(ds.DBFlags().Empty());
  EXPECT_FALSE(ds.Prepared());
  EXPECT_FALSE(ds.QuernSQL()->Prepared());

  // A session that keeps its connection stays connected.
  s->SetKeepConnection(true);
  ds.Open();
  ds.Close();
  EXPECT_TRUE(s->Connected());
  EXPECT_EQ(s->SessionCount(), 0);
}

TEST_P(DatasetSession, TwoDatasetsShareOneSession) {
  auto s = NewSession();
  TAsaTestDataset first(nullptr);
  TAsaTestDataset second(nullptr);
  first.Open(s.get(), kItems, true);
  second.Open(s.get(), "select label from items where id > 30 order by id", true);
  EXPECT_EQ(s->SessionCount(), 2);
  first.Next();
  EXPECT_EQ(first.FieldByName("id")->AsInteger(), 2);
  EXPECT_EQ(second.FieldByName("label")->AsString(), "i31");
  first.Close();
  EXPECT_TRUE(s->Connected());
  second.Last();
  EXPECT_EQ(second.FieldByName("label")->AsString(), "i40");
  second.Close();
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(connects, 1);
}

// Closing the session closes and unprepares its datasets and tells their controls.
TEST_P(DatasetSession, ClosingTheSessionClosesItsDatasets) {
  auto s = NewSession();
  s->SetKeepConnection(true);
  TAsaTestDataset first(nullptr);
  TAsaTestDataset second(nullptr);
  host::TDataSource source(nullptr);
  source.SetDataSet(&first);
  first.Open(s.get(), kItems, true);
  second.SetSession(s.get());
  second.SQL()->SetText(kItems);
  second.Prepare();
  second.Open();
  EXPECT_EQ(source.State(), host::dsBrowse);
  s->Close();
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_FALSE(second.Prepared());
  EXPECT_TRUE(first.DBFlags().Empty());
  EXPECT_TRUE(second.DBFlags().Empty());
  EXPECT_EQ(source.State(), host::dsInactive);
  first.Open();
  EXPECT_TRUE(s->Connected());
  EXPECT_EQ(first.FieldByName("id")->AsInteger(), 1);
  first.Close();
}

// A session destroyed under an open dataset closes it first; the dataset is left
// without a session and can be given another one.
TEST_P(DatasetSession, ASessionDestroyedUnderAnOpenDataset) {
  auto s = NewSession();
  TAsaTestDataset ds(nullptr);
  ds.Open(s.get(), kItems, true);
  s.reset();
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(ds.Prepared());
  EXPECT_EQ(ds.GetSession(), nullptr);
  EXPECT_THROW(ds.Open(), EQuernException);
  auto again = NewSession();
  ds.SetSession(again.get());
  ds.Open();
  EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 1);
  ds.Close();
  EXPECT_FALSE(again->Connected());
}

TEST_P(DatasetSession, AnExplicitPrepareLastsUntilUnPrepare) {
  auto s = NewSession();
  TAsaTestDataset ds(nullptr);
  ds.SetSession(s.get());
  ds.SQL()->SetText(kItems);
  ds.Prepare();
  EXPECT_TRUE(ds.Prepared());
  EXPECT_TRUE(ds.QuernSQL()->Prepared());
  EXPECT_TRUE(s->Connected());
  ds.Open();
  ds.Close();
  EXPECT_TRUE(ds.QuernSQL()->Prepared());
  EXPECT_TRUE(s->Connected());
  EXPECT_THROW(ds.SetReadOnly(false), host::EDatabaseError);
  EXPECT_THROW(ds.SetSession(nullptr), host::EDatabaseError);
  ds.Open();
  EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 1);
  EXPECT_THROW(ds.UnPrepare(), host::EDatabaseError);  // open
  ds.Close();
  ds.UnPrepare();
  EXPECT_FALSE(ds.QuernSQL()->Prepared());
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 1);

  // A new text closes and unprepares the dataset.
  ds.Prepare();
  ds.Open();
  ds.SQL()->SetText("update items set label = label where id = 1");
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(ds.Prepared());
  EXPECT_FALSE(s->Connected());
  // A text without a result is prepared for execution.
  ds.Prepare();
  EXPECT_FALSE(ds.QuernSQL()->Prepared());
  EXPECT_TRUE(ds.QuernSQL()->ExecPrepared());
  ds.UnPrepare();
  EXPECT_FALSE(ds.QuernSQL()->ExecPrepared());
}

// An execution holds the session for its duration; after an explicit Prepare the
// executable statement stays prepared for the next one.
TEST_P(DatasetSession, ExecutionsHoldTheSessionForTheCall) {
  auto s = NewSession();
  TAsaTestDataset ds(nullptr);
  ds.SetSession(s.get());
  ds.SQL()->SetText("update items set label = upper(label) where id > :lo");
  ds.ParamByName("lo")->SetAsInteger(38);
  ds.ExecSQL();
  EXPECT_EQ(ds.RowsAffected(), 2);
  EXPECT_FALSE(s->Connected());
  EXPECT_FALSE(ds.QuernSQL()->ExecPrepared());
  ds.Prepare();
  ds.ParamByName("lo")->SetAsInteger(39);
  ds.ExecSQL();
  EXPECT_EQ(ds.RowsAffected(), 1);
  EXPECT_TRUE(ds.QuernSQL()->ExecPrepared());
  EXPECT_TRUE(s->Connected());
  ds.UnPrepare();
  EXPECT_FALSE(s->Connected());
  ds.SQL()->SetText("update items set label = lower(label) where id > :lo");
  ds.ParamByName("lo")->SetAsInteger(0);
  ds.ExecSQL();
  EXPECT_EQ(ds.RowsAffected(), 40);
  ds.SQL()->SetText("update nothing set x = 1");
  EXPECT_THROW(ds.ExecSQL(), EQuernDatasetError);
  EXPECT_TRUE(ds.DBFlags().Empty());
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(connects, disconnects);
}

TEST_P(DatasetSession, BadSetUpsRaiseClearErrors) {
  TAsaTestDataset ds(nullptr);
  ds.SQL()->SetText(kItems);
  try {
    ds.Open();
    FAIL() << "opened without a session";
  } catch (const EQuernException& e) {
    EXPECT_EQ(std::string(e.what()), "The session property is not linked to a session");
  }
  EXPECT_FALSE(ds.Active());
  auto s = NewSession();
  ds.SetSession(s.get());
  ds.SQL()->Clear();
  try {
    ds.Open();
    FAIL() << "opened without a text";
  } catch (const host::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "No SQL statement available");
  }
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(s->Connected());
  ds.SQL()->SetText("select nothing from nowhere");
  EXPECT_THROW(ds.Open(), EQuernDatasetError);
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(s->Connected());
  // A failed prepare holds nothing either.
  EXPECT_THROW(ds.Prepare(), EQuernDatasetError);
  EXPECT_FALSE(ds.Prepared());
  EXPECT_TRUE(ds.DBFlags().Empty());
  EXPECT_FALSE(s->Connected());
  // An empty result is no error.
  ds.SQL()->SetText("select id from items where id < 0");
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  ds.Close();
  EXPECT_FALSE(s->Connected());
}

// A data module with a session, a dataset and a data source, written to a form file
// and read back, opens the same result.
TEST_P(DatasetSession, ADataModuleFromAFormFileOpensTheSameResult) {
  std::string text;
  {
    host::TComponent module(nullptr);
    module.SetName("Module1");
    auto s = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
    TAsaSession* session = s.release();
    module.InsertComponent(session);
    session->SetName("Session1");
    auto* ds = new TAsaDataset(&module);
    ds->SetName("Items");
    auto* source = new host::TDataSource(&module);
    source->SetName("ItemsSource");
    source->SetDataSet(ds);
    ds->SetSession(session);
    ds->SQL()->SetText("select id, label from items where id > :lo order by id");
    ds->ParamByName("lo")->SetAsInteger(35);
    ds->Open();
    EXPECT_EQ(ds->RecordCount(), 5);
    text = host::ComponentToText(&module);
    ds->Close();
  }
  EXPECT_NE(text.find("Session = Session1"), std::string::npos) << text;
  EXPECT_NE(text.find("Active = True"), std::string::npos) << text;
  EXPECT_NE(text.find("SQL.Strings"), std::string::npos) << text;
  EXPECT_NE(text.find("DataSet = Items"), std::string::npos) << text;
  EXPECT_NE(text.find("Params.Data"), std::string::npos) << text;

  std::unique_ptr<host::TComponent> module(host::TextToComponent(text, nullptr));
  auto* ds = dynamic_cast<TAsaDataset*>(module->FindComponent("Items"));
  auto* source = dynamic_cast<host::TDataSource*>(module->FindComponent("ItemsSource"));
  ASSERT_NE(ds, nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(source->DataSet(), ds);
  EXPECT_EQ(ds->GetSession(), module->FindComponent("Session1"));
  EXPECT_TRUE(ds->ReadOnly());
  ASSERT_EQ(ds->ParamsCount(), 1);
  EXPECT_EQ(ds->Params()->ParamByName("lo")->GetAsInteger(), 35);
  EXPECT_EQ(ds->RecordCount(), 5);
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 36);
  ds->Last();
  EXPECT_EQ(ds->FieldByName("label")->AsString(), "i40");
}

QDB_DATASET_GENERATIONS(DatasetSession);

}  // namespace
