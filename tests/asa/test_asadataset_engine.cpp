// The driver's datasets on top of the dataset layer: record numbers only where the
// server counts rows, the cursor type, the call statement of a procedure and their
// published properties through a form file; on the real client library (both
// generations) and a personal engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/components/QdbAsaDS.h"
#include "dataset/QdbBasDS.h"
#include "host/DB.h"
#include "host/FormFiles.h"
#include "host/Properties.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"asa-ds", "asads.db", "dba", "Quern-ad-7k"};

void CreateObjects(TAsaSession& s) {
  qdbtest::executeOn(s, "drop table if exists parts");
  qdbtest::executeOn(s, "create table parts (id int primary key, name varchar(20))");
  qdbtest::executeOn(s, "insert into parts select g, 'part ' || g from generate_series(1, 30) g");
  qdbtest::executeOn(s, "create or replace procedure touch_parts() language sql as $$ update parts set name = name $$");
  qdbtest::executeOn(s, "create or replace function parts_above(lo int, out n int) language sql as "
          "$$ select count(*)::int from parts where id > lo $$");
}

const bool registered = [] {
  host::RegisterClass<host::TComponent>();
  return true;
}();

class AsaDataset : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateObjects); }
  // A session of this test, not connected, counting rows at open or not.
  std::unique_ptr<TAsaSession> NewSession(bool CountRows) {
    Session();
    auto s = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
    s->SetWantRowCounts(CountRows);
    return s;
  }
};

// Record numbers are the server's only when it counted the rows at open; without a
// session nothing is sequenced. With an estimate SetRecNo leaves the dataset where it is.
TEST_P(AsaDataset, SequencedOnlyWithTheServersRowCounts) {
  TAsaDataset query(nullptr);
  TAsaStoredProc proc(nullptr);
  EXPECT_FALSE(query.IsSequenced());
  EXPECT_FALSE(proc.IsSequenced());
  for (const bool countRows : {true, false}) {
    auto s = NewSession(countRows);
    query.SetSession(s.get());
    proc.SetSession(s.get());
    EXPECT_EQ(query.IsSequenced(), countRows);
    EXPECT_EQ(proc.IsSequenced(), countRows);
    query.SQL()->SetText("select id from parts order by id");
    query.Open();
    query.SetRecNo(20);
    EXPECT_EQ(query.FieldByName("id")->AsInteger(), countRows ? 20 : 1) << countRows;
    query.Close();
    query.SetSession(nullptr);
    proc.SetSession(nullptr);
  }
}

// The cursor type lives in the statement and is taken by the next open; an open
// dataset refuses another one and keeps its own, the same one passes.
TEST_P(AsaDataset, CursorTypeTakesEffectAtTheNextOpen) {
  TAsaDataset ds(nullptr);
  EXPECT_EQ(ds.GetCursorType(), actDefault);
  ds.SetSession(&Session());
  ds.SQL()->SetText("select id, name from parts where id <= :hi order by id");
  ds.ParamByName("hi")->SetAsInteger(12);
  for (const TAsaCursorType type : {actDefault, actFixedScroll, actInsensitive, actUnique}) {
    ds.SetCursorType(type);
    EXPECT_EQ(static_cast<TAsaSQL*>(ds.QuernSQL())->CursorType(), type);
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 12) << type;
    ds.Last();
    EXPECT_EQ(ds.FieldByName("name")->AsString(), "part 12") << type;
    EXPECT_NO_THROW(ds.SetCursorType(type));
    const TAsaCursorType other = type == actDefault ? actInsensitive : actDefault;
    EXPECT_THROW(ds.SetCursorType(other), host::EDatabaseError) << type;
    EXPECT_EQ(ds.GetCursorType(), type);
    ds.Close();
  }
}

// The call statement: StoredProcName as given (owner included), an empty argument list
// for a procedure without parameters, a function's output among the arguments.
TEST_P(AsaDataset, TheCallStatementOfAProcedure) {
  struct Case {
    const char* name;
    const char* call;
  };
  const Case cases[] = {
      {"touch_parts", "call touch_parts()\n"},
      {"public.touch_parts", "call public.touch_parts()\n"},
      {"parts_above", "call parts_above(:lo,:n)\n"},
  };
  TAsaStoredProc proc(nullptr);
  proc.SetSession(&Session());
  for (const Case& c : cases) {
    proc.SetProcName(c.name);
    proc.Prepare();
    EXPECT_EQ(proc.SQL()->Text(), c.call);
    // An input without a value is left out of the call; lo has no default, so the
    // server refuses the call without it.
    if (proc.Params()->Count() > 0)
      EXPECT_THROW(proc.ExecProc(), EQuernDatasetError);
    else
      proc.ExecProc();
    proc.UnPrepare();
  }
  proc.ParamByName("lo")->SetAsInteger(25);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("n")->GetAsInteger(), 5);
}

// The query publishes its cursor type; a data module with a session, a query and a
// procedure with its declared parameters, written to a form file and read back, gives
// the same results.
TEST_P(AsaDataset, PublishedPropertiesThroughAFormFile) {
  {
    TAsaDataset query(nullptr);
    TAsaStoredProc proc(nullptr);
    EXPECT_NE(host::GetPropInfo(query, "CursorType"), nullptr);
    EXPECT_EQ(host::GetPropInfo(proc, "CursorType"), nullptr);
    EXPECT_NE(host::GetPropInfo(proc, "StoredProcName"), nullptr);
  }
  Session();
  std::string text;
  {
    host::TComponent module(nullptr);
    module.SetName("Module1");
    TAsaSession* session = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam()).release();
    module.InsertComponent(session);
    session->SetName("Session1");
    auto* query = new TAsaDataset(&module);
    query->SetName("Parts");
    query->SetSession(session);
    query->SetCursorType(actInsensitive);
    query->SQL()->SetText("select id, name from parts where id > :lo order by id");
    query->ParamByName("lo")->SetAsInteger(27);
    auto* proc = new TAsaStoredProc(&module);
    proc->SetName("PartsAbove");
    proc->SetSession(session);
    proc->SetProcName("parts_above");
    TQuernParams declared(nullptr);
    auto* lo = new TQuernParam(&declared, "lo");
    lo->SetAlias("lo");
    lo->SetParamType(nptInput);
    lo->SetDataType(ntInteger);
    lo->SetAsInteger(10);
    auto* n = new TQuernParam(&declared, "n");
    n->SetAlias("n");
    n->SetParamType(nptOutput);
    n->SetDataType(ntInteger);
    proc->SetParamsList(&declared);
    text = host::ComponentToText(&module);
  }
  EXPECT_NE(text.find("CursorType = actInsensitive"), std::string::npos) << text;
  EXPECT_NE(text.find("StoredProcName = 'parts_above'"), std::string::npos) << text;

  std::unique_ptr<host::TComponent> module(host::TextToComponent(text, nullptr));
  auto* query = dynamic_cast<TAsaDataset*>(module->FindComponent("Parts"));
  auto* proc = dynamic_cast<TAsaStoredProc*>(module->FindComponent("PartsAbove"));
  ASSERT_NE(query, nullptr);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(query->GetCursorType(), actInsensitive);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 3);
  EXPECT_EQ(query->FieldByName("id")->AsInteger(), 28);
  query->Close();
  ASSERT_EQ(proc->ParamsCount(), 2);
  EXPECT_EQ(proc->ParamByName("lo")->GetAsInteger(), 10);
  proc->ExecProc();
  EXPECT_EQ(proc->SQL()->Text(), "call parts_above(:lo,:n)\n");
  EXPECT_EQ(proc->ParamByName("n")->GetAsInteger(), 20);
}

INSTANTIATE_TEST_SUITE_P(Seven, AsaDataset, ::testing::Values("libdblib7.so"));
INSTANTIATE_TEST_SUITE_P(Six, AsaDataset, ::testing::Values("libdblib6.so"));

}  // namespace
