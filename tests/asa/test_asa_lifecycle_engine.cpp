// What applications met at the edges of the driver: parameters never given a value,
// commits the server refuses, routine names with capitals, a cursor re-opened after the
// server ended the connection, components destroyed in any order and field streams
// that outlive their dataset. On the real client library (both generations) and a
// personal engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/components/QdbAsaDS.h"
#include "dataset/QdbBasDS.h"
#include "dataset/QdbDatasetMessages.h"
#include "host/DB.h"
#include "host/DBFields.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;
using qdbtest::executeOn;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"asa-life", "life.db", "dba", "Quern-al-3v"};

// Looked up before anything else of the program could register it.
const bool dataSourceRegistered = host::GetClass("TDataSource") != nullptr;

void CreateObjects(TAsaSession& s) {
  executeOn(s, "create or replace function f_def(a int, b int default 10) returns int language sql as "
               "$$ select a + b $$");
  executeOn(s, "create or replace function f_three(a int default 1, b int default 2, c int default 3) "
               "returns int language sql as $$ select 100 * a + 10 * b + c $$");
  executeOn(s, "create or replace function g_out(a int, b int default 4, out s int) language sql as "
               "$$ select a + b $$");
  executeOn(s, "create or replace function ovl(a int) returns int language sql as $$ select a $$");
  executeOn(s, "create or replace function ovl(a int, b int) returns int language sql as $$ select 1000 + a + b $$");
  executeOn(s, "create or replace function \"MixedCase\"(x int) returns int language sql as $$ select 2 * x $$");
}

class AsaLifecycle : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateObjects); }
  std::unique_ptr<TAsaSession> NewSession() {
    Session();
    auto s = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
    s->Open();
    return s;
  }
  std::string Stored(const std::string& sql) {
    TAsaSQL q(nullptr);
    q.SetSession(&Session());
    q.SetWantExceptions(true);
    if (!q.OpenRead(sql, {host::Null()})) return "<none>";
    if (q.IsFieldNull(host::Variant(0))) return "<null>";
    return q.GetFieldValue(host::Variant(0)).AsString();
  }
  int Call(TAsaStoredProc& proc, const std::string& result) {
    proc.ExecProc();
    return proc.ParamByName(result)->GetAsInteger();
  }
};

// A statement parameter never given a value is NULL, never the integer 0.
TEST_P(AsaLifecycle, StatementParametersWithoutValueAreNull) {
  executeOn(Session(), "drop table if exists unset_t");
  executeOn(Session(), "create table unset_t (id int, name text)");
  executeOn(Session(), "insert into unset_t values (0, 'zero'), (1, 'one')");
  TAsaDataset ds(nullptr);
  ds.SetSession(&Session());
  ds.SQL()->SetText("delete from unset_t where id = :id");
  ds.ExecSQL();
  EXPECT_EQ(ds.RowsAffected(), 0);
  EXPECT_EQ(Stored("select count(*) from unset_t"), "2");
  ds.SQL()->SetText("update unset_t set name = :n where id = 1");
  ds.ExecSQL();
  EXPECT_EQ(Stored("select name from unset_t where id = 1"), "<null>");
  // A value given, then NULL given: both reach the server as given.
  ds.SQL()->SetText("update unset_t set name = :n where id = :id");
  ds.ParamByName("n")->SetAsString("given");
  ds.ParamByName("id")->SetAsInteger(0);
  ds.ExecSQL();
  EXPECT_EQ(Stored("select name from unset_t where id = 0"), "given");
  ds.ParamByName("n")->Clear();
  ds.ExecSQL();
  EXPECT_EQ(Stored("select name from unset_t where id = 0"), "<null>");
}

// Trailing procedure inputs never given a value are left out of the call, so the
// routine's defaults apply (and an overload without them is called); one left unset
// before a given one is refused with a clear error.
TEST_P(AsaLifecycle, ProcedureInputsWithoutValueTakeTheDefaults) {
  TAsaStoredProc proc(nullptr);
  proc.SetSession(&Session());
  proc.SetProcName("f_def");
  proc.Prepare();
  proc.ParamByName("a")->SetAsInteger(1);
  EXPECT_EQ(Call(proc, "f_def"), 11);
  proc.ParamByName("b")->SetAsInteger(5);
  EXPECT_EQ(Call(proc, "f_def"), 6);
  proc.UnPrepare();

  // Outputs behind the inputs left out still come back.
  proc.SetProcName("g_out");
  proc.Prepare();
  proc.ParamByName("a")->SetAsInteger(1);
  EXPECT_EQ(Call(proc, "s"), 5);
  proc.UnPrepare();

  proc.SetProcName("ovl");
  proc.Prepare();
  proc.ParamByName("a")->SetAsInteger(5);
  EXPECT_EQ(Call(proc, "ovl"), 5);
  proc.UnPrepare();

  proc.SetProcName("f_three");
  proc.Prepare();
  EXPECT_EQ(Call(proc, "f_three"), 123);
  proc.ParamByName("a")->SetAsInteger(5);
  EXPECT_EQ(Call(proc, "f_three"), 523);
  proc.ParamByName("c")->SetAsInteger(7);
  try {
    proc.ExecProc();
    FAIL() << "an input left out before a given one";
  } catch (const host::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "No value for parameter 'b'");
  }
  proc.ParamByName("b")->Clear();
  EXPECT_EQ(Call(proc, "f_three"), 0);  // NULL given: the sum is NULL, read as 0
  EXPECT_TRUE(proc.ParamByName("f_three")->IsNull());
  proc.UnPrepare();
}

// A routine whose name has capitals is called by its name as written.
TEST_P(AsaLifecycle, MixedCaseRoutineNamesAreQuoted) {
  TAsaStoredProc proc(nullptr);
  proc.SetSession(&Session());
  proc.SetProcName("MixedCase");
  proc.Prepare();
  EXPECT_EQ(proc.SQL()->Text(), ":MixedCase = call \"MixedCase\"(:x)\n");
  proc.ParamByName("x")->SetAsInteger(4);
  EXPECT_EQ(Call(proc, "MixedCase"), 8);
  proc.UnPrepare();
}

// A commit the server refuses (everything rolled back) is told in the call: False
// without WantExceptions, a raise with it; either way the transaction is over.
TEST_P(AsaLifecycle, RefusedCommitsAreReported) {
  auto s = NewSession();
  executeOn(*s, "drop table if exists deferred_u");
  executeOn(*s, "create table deferred_u (k int, constraint deferred_u_k unique (k) deferrable initially deferred)");
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "WantExceptions" : "no exceptions");
    s->SetWantExceptions(raise);
    s->StartTransaction();
    TAsaSQL q(nullptr);
    q.SetSession(s.get());
    ASSERT_TRUE(q.Execute("insert into deferred_u values (1), (1)", {host::Null()})) << s->LastError();
    if (raise)
      EXPECT_THROW(s->Commit(), EAsaException);
    else
      EXPECT_FALSE(s->Commit());
    EXPECT_LT(s->LastErrorCode(), 0);
    EXPECT_FALSE(s->InTransaction());
    EXPECT_EQ(Stored("select count(*) from deferred_u"), "0");
    s->StartTransaction();
    EXPECT_TRUE(s->Rollback());
    EXPECT_FALSE(s->InTransaction());
  }
  s->SetWantExceptions(false);
  s->StartTransaction();
  executeOn(*s, "insert into deferred_u values (2)");
  EXPECT_TRUE(s->Commit());
  EXPECT_EQ(Stored("select count(*) from deferred_u"), "1");
}

// A cursor re-opened after the server ended the connection reports the loss; the
// session and the dataset close, and both work again afterwards.
TEST_P(AsaLifecycle, ReopenAfterTheServerEndedTheConnection) {
  executeOn(Session(), "drop table if exists lost_t");
  executeOn(Session(), "create table lost_t (g int primary key)");
  executeOn(Session(), "insert into lost_t select generate_series(1, 30)");
  auto s = NewSession();
  TAsaDataset ds(nullptr);
  ds.SetSession(s.get());
  ds.SetReadOnly(false);  // a keyset cursor: its close leaves nothing to the server
  ds.SQL()->SetText("select g from lost_t order by g");
  ds.Open();
  TAsaSQL pid(nullptr);
  pid.SetSession(s.get());
  pid.SetWantExceptions(true);
  ASSERT_TRUE(pid.OpenRead("select pg_backend_pid()", {host::Null()}));
  const int backend = pid.GetFieldValue(host::Variant(0)).AsInteger();
  pid.Close();
  executeOn(Session(), "select pg_terminate_backend(" + std::to_string(backend) + ", 10000)");
  try {
    ds.Refresh();
    FAIL() << "re-opened on a lost connection";
  } catch (const EQuernDatasetError& e) {
    EXPECT_LT(e.ErrorCode, 0);
  }
  EXPECT_FALSE(s->Connected());
  EXPECT_FALSE(ds.Active());
  s->Open();
  ds.Open();
  EXPECT_EQ(ds.FieldByName("g")->AsInteger(), 1);
}

// Destroying never raises, whatever went first: a prepared dataset or procedure whose
// session is gone, a field stream whose dataset closed or went.
TEST_P(AsaLifecycle, DestroyingInAnyOrder) {
  {
    auto s = NewSession();
    auto query = std::make_unique<TAsaDataset>(nullptr);
    query->SetSession(s.get());
    query->SQL()->SetText("select 1 as one");
    query->Prepare();
    auto proc = std::make_unique<TAsaStoredProc>(nullptr);
    proc->SetSession(s.get());
    proc->SetProcName("f_def");
    proc->Prepare();
    s.reset();
    query.reset();
    proc.reset();
  }
  executeOn(Session(), "drop table if exists stream_t");
  executeOn(Session(), "create table stream_t (id int primary key, body text)");
  executeOn(Session(), "insert into stream_t values (1, 'body one')");
  for (const host::TBlobStreamMode mode : {host::bmRead, host::bmWrite, host::bmReadWrite}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto ds = std::make_unique<TAsaDataset>(nullptr);
    ds->SetSession(&Session());
    ds->SetReadOnly(false);
    ds->SQL()->SetText("select id, body from stream_t");
    ds->Open();
    if (mode != host::bmRead) ds->Edit();
    std::unique_ptr<host::TStream> kept = ds->CreateBlobStream(ds->FieldByName("body"), mode);
    std::unique_ptr<host::TStream> outliving = ds->CreateBlobStream(ds->FieldByName("body"), host::bmRead);
    if (mode != host::bmRead) {
      EXPECT_EQ(kept->Write("new", 3), 3);
    }
    ds->Close();
    char bytes[8];
    EXPECT_EQ(kept->Read(bytes, sizeof bytes), 0);
    EXPECT_EQ(kept->Write("x", 1), 0);
    kept.reset();
    ds.reset();
    EXPECT_EQ(outliving->Read(bytes, sizeof bytes), 0);
    outliving.reset();
  }
  EXPECT_EQ(Stored("select body from stream_t where id = 1"), "body one");
}

// Form files name data sources without the application registering the class.
TEST_P(AsaLifecycle, DataSourcesAreRegistered) { EXPECT_TRUE(dataSourceRegistered); }

INSTANTIATE_TEST_SUITE_P(Seven, AsaLifecycle, ::testing::Values("libdblib7.so"));
INSTANTIATE_TEST_SUITE_P(Six, AsaLifecycle, ::testing::Values("libdblib6.so"));

}  // namespace
