// The stored-procedure name list read from the connected database, on the real
// client library (both generations) and a personal engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSession.h"
#include "asa/components/QdbAsaDS.h"
#include "asa/components/QdbAsaReg.h"
#include "design/QdbParamsDlg.h"
#include "host/Forms.h"
#include "host/DesignIntf.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;
using qdbtest::executeOn;

namespace {

// Reads stored-procedure names and parameters through the design-time editors from a live
// database, once for each client library named by the test parameter. The engine described here is
// shared by the tests and CreateProcedures is handed to it to fill the database, while the data
// module, designer and components are new for each test. The test of an unreachable database makes
// a session of its own, so its altered login does not touch the shared one.
const qdbtest::PersonalEngine::Setup kEngine{"design-procs", "procs.db", "dba", "Quern-dz-8k"};

// The statements say "create or replace", so they can run again on a database that already holds
// the procedures. They are not in name order, so the sorted list cannot come from the order of
// creation.
void CreateProcedures(TAsaSession& s) {
  executeOn(s, "create or replace procedure zeta_step(n int) language plpgsql as $$ begin perform n; end $$");
  executeOn(s, "create or replace function alpha_sum(a int, b int) returns int language sql as $$ select a + b $$");
  // PostgreSQL folds an unquoted name to lower case, so the catalogue holds mid_value.
  executeOn(s, "create or replace function Mid_Value(x float8) returns float8 language sql as $$ select x $$");
}

class StoredProcNames : public ::testing::TestWithParam<const char*> {
protected:
  static void SetUpTestSuite() {
    RegisterAsaComponents();
    RegisterParamsEditors();
  }
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateProcedures); }

  host::TDataModule module_{nullptr};
  host::TDesigner designer_{&module_};
};

TEST_P(StoredProcNames, AreReadFromTheConnectedDatabaseInNameOrder) {
  auto* proc = new TAsaStoredProc(&module_);
  proc->SetSession(&Session());
  std::unique_ptr<host::TPropertyEditor> editor = host::GetPropertyEditor(&designer_, {proc}, "StoredProcName");
  std::vector<std::string> names;
  editor->GetValues([&](const std::string& name) { names.push_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"alpha_sum", "mid_value", "zeta_step"}));
  // Listing the names must not open the procedure itself.
  EXPECT_FALSE(proc->Active());

  // A value picked from the list is stored as typed.
  editor->SetValue(names[1]);
  EXPECT_EQ(proc->StoredProcName(), "mid_value");
  // Reading the list does not count as a modification; the one counted is SetValue.
  EXPECT_EQ(designer_.ModifiedCount(), 1);
}

TEST_P(StoredProcNames, AnUnreachableDatabaseFailsAndOffersNothing) {
  std::unique_ptr<TAsaSession> lost = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam());
  // Both the file and the engine name are changed, so neither leads back to the running engine.
  lost->SetLoginDatabase(lost->LoginDatabase() + ".missing");
  lost->SetLoginEngineName("no_such_engine_here");
  auto* proc = new TAsaStoredProc(&module_);
  proc->SetSession(lost.get());
  std::unique_ptr<host::TPropertyEditor> editor = host::GetPropertyEditor(&designer_, {proc}, "StoredProcName");
  std::vector<std::string> names;
  EXPECT_THROW(editor->GetValues([&](const std::string& name) { names.push_back(name); }), host::Exception);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(lost->Connected());
  // The session dies at the end of this test, while the procedure lives on in module_ until the
  // fixture goes, so the link is cut first.
  proc->SetSession(nullptr);
}

// The procedure dialog of a named procedure without parameters yet shows those the
// catalogue gives; none can be added, and the result takes no value.
TEST_P(StoredProcNames, TheParameterDialogShowsTheCatalogueParameters) {
  auto* proc = new TAsaStoredProc(&module_);
  proc->SetName("Proc1");
  proc->SetSession(&Session());
  proc->SetProcName("alpha_sum");
  std::vector<std::string> seen;
  host::TModalRunnerScope scope([&](host::TCustomForm& form) {
    auto& dialog = dynamic_cast<TQuernProcParamsDlg&>(form);
    for (int i = 0; i < dialog.lbParamNames->Items().Count(); ++i) {
      // Selecting an entry fills the edit controls, so the texts read next describe parameter i.
      dialog.lbParamNames->SelectItem(i);
      seen.push_back(dialog.cbParamType->Text() + " " + dialog.cbDataType->Text() +
                     (dialog.edParamValue->Enabled() ? " value" : ""));
    }
    EXPECT_FALSE(dialog.btnNew->Enabled());
    EXPECT_FALSE(dialog.btnDelete->Enabled());
    form.SendKey(host::VK_RETURN);
  });
  host::GetPropertyEditor(&designer_, {proc}, "Params")->Edit();
  // alpha_sum returns int and takes two ints, so the result comes first, followed by a and b. Only
  // the inputs have the value edit enabled.
  EXPECT_EQ(seen, (std::vector<std::string>{"Result ntInteger", "Input ntInteger value", "Input ntInteger value"}));
  EXPECT_EQ(proc->Params()->Count(), 3);
  EXPECT_EQ(designer_.ModifiedCount(), 1);
}

// Each library has an instantiation of its own, so the name of a failing test tells which one was
// loaded.
INSTANTIATE_TEST_SUITE_P(Seven, StoredProcNames, ::testing::Values("libdblib7.so"));
INSTANTIATE_TEST_SUITE_P(Six, StoredProcNames, ::testing::Values("libdblib6.so"));

}  // namespace
