// What TAsaSQL shows after its own changes, end to end on the real client library and a
// personal engine: a writable cursor (a keyset in the client library) shows its Modify at
// the next Curr and skips the row of its Delete.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "host/Variant.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;

namespace {

const std::string kUser = "dba";
const std::string kPassword = "Quern-fe-5s";
const qdbtest::PersonalEngine::Setup kEngine{"fe-sensitivity", "sensitivity.db", kUser, kPassword};

void Exec(const std::string& sql, TAsaSession* session) { qdbtest::executeOn(*session, sql); }

TAsaSession& Session() {
  return qdbtest::PersonalEngine::get(kEngine).session("libdblib7.so", [](TAsaSession&) {});
}

void Exec(const std::string& sql) { Exec(sql, &Session()); }

std::unique_ptr<TAsaSQL> NewSQL(TAsaCursorType type = actDefault) {
  auto q = std::make_unique<TAsaSQL>(nullptr);
  q->SetSession(&Session());
  q->SetWantExceptions(true);
  q->SetUniDirectional(false);
  q->SetCursorType(type);
  return q;
}

std::string Name(TAsaSQL& q) { return q.GetFieldValue(host::Variant("name")).AsString(); }
int Id(TAsaSQL& q) { return q.GetFieldValue(host::Variant("id")).AsInteger(); }

void Refill() {
  Exec("drop table if exists sens");
  Exec("create table sens (id int primary key, name varchar(20))");
  Exec("insert into sens values (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')");
}

}  // namespace

TEST(CursorSensitivity, ModifyThenCurrShowsTheStoredRow) {
  Refill();
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenWrite("select id, name from sens order by id", {host::Null()}));
  ASSERT_TRUE(q->Next());
  EXPECT_EQ(Id(*q), 2);
  q->SetFieldValue(host::Variant("name"), host::Variant("changed"));
  ASSERT_TRUE(q->Modify());
  ASSERT_TRUE(q->Curr());
  EXPECT_EQ(Name(*q), "changed");
  ASSERT_TRUE(q->Next());
  EXPECT_EQ(Id(*q), 3);
  ASSERT_TRUE(q->Delete());
  ASSERT_TRUE(q->Prev());
  EXPECT_EQ(Id(*q), 2) << "the deleted row is skipped";
  EXPECT_EQ(Name(*q), "changed");
  ASSERT_TRUE(q->Next());
  EXPECT_EQ(Id(*q), 4);
  q->Close();
}
