// Registration of the driver's components and editors, and the session's About
// command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/components/QdbAsaDS.h"
#include "asa/components/QdbAsaReg.h"
#include "design/QdbAbout.h"
#include "host/DesignIntf.h"
#include "host/Forms.h"

namespace {

using namespace host;
using namespace qdb;

// Registers the driver's components and editors and then asks the design-time host for them, as a
// form designer would. Registration belongs to the whole process and is done once for the suite,
// while each test gets its own data module and designer. The components under test are created
// with the module as owner, so they go with it. The tests lead from the palette to the editor
// chosen for a property and on to running the About command and the list of procedure names.
class Registered : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Registering twice must add nothing: the first test expects the page once and each component
    // on it once.
    RegisterAsaComponents();
    RegisterAsaComponents();
  }
  TDataModule module_{nullptr};
  TDesigner designer_{&module_};
};

TEST_F(Registered, ThePalettePageHoldsTheFourComponents) {
  const std::vector<std::string> pages = PalettePages();
  EXPECT_EQ(std::count(pages.begin(), pages.end(), "QuernDB"), 1);
  EXPECT_EQ(PaletteComponents("QuernDB"),
            (std::vector<std::string>{"TAsaSession", "TAsaSQL", "TAsaDataset", "TAsaStoredProc"}));
  for (const char* name : {"TAsaSession", "TAsaSQL", "TAsaDataset", "TAsaStoredProc"}) {
    const TComponentClass* c = GetClass(name);
    ASSERT_NE(c, nullptr) << name;
    // Created without an owner, so the unique_ptr is what frees it.
    std::unique_ptr<TComponent> made(c->Create(nullptr));
    EXPECT_EQ(made->ClassName(), name);
  }
}

TEST_F(Registered, TheSessionAndTheProcedureGetTheirEditors) {
  auto* session = new TAsaSession(&module_);
  auto* proc = new TAsaStoredProc(&module_);
  auto* query = new TAsaDataset(&module_);
  struct Case {
    TPersistent* component;
    const char* property;
    // The lambdas capture nothing, so a plain function pointer can hold them. The LoginUser row
    // compares typeid and accepts exactly TStringProperty, while the dynamic_cast rows would
    // accept a descendant as well.
    bool (*is)(TPropertyEditor*);
  } cases[] = {
      {session, "LibraryFile", [](TPropertyEditor* e) { return dynamic_cast<TQuernLibFileProperty*>(e) != nullptr; }},
      {session, "LibraryPath", [](TPropertyEditor* e) { return dynamic_cast<TQuernPathProperty*>(e) != nullptr; }},
      {session, "LoginDatabase", [](TPropertyEditor* e) { return dynamic_cast<TQuernDBFileProperty*>(e) != nullptr; }},
      {session, "LoginUser", [](TPropertyEditor* e) { return typeid(*e) == typeid(TStringProperty); }},
      {proc, "StoredProcName",
       [](TPropertyEditor* e) { return dynamic_cast<TAsaStoredProcNameProperty*>(e) != nullptr; }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TPropertyEditor> editor = GetPropertyEditor(&designer_, {c.component}, c.property);
    // The checks dereference the editor, so a missing one has to end the test first.
    ASSERT_NE(editor, nullptr) << c.property;
    EXPECT_TRUE(c.is(editor.get())) << c.property << " has " << editor->ClassName();
  }
  EXPECT_EQ(GetPropertyEditor(&designer_, {proc}, "StoredProcName")->GetAttributes(),
            (TPropertyAttributes{paValueList, paMultiSelect, paSortList}));

  EXPECT_NE(dynamic_cast<TAsaAboutComponentEditor*>(GetComponentEditor(session, &designer_).get()), nullptr);
  // A dataset has no About command, yet the lookup still returns an editor, one with no verbs.
  EXPECT_EQ(GetComponentEditor(query, &designer_)->GetVerbCount(), 0);
}

TEST_F(Registered, TheAboutCommandShowsTheDatabaseTheComponentsReach) {
  auto* session = new TAsaSession(&module_);
  std::unique_ptr<TComponentEditor> editor = GetComponentEditor(session, &designer_);
  ASSERT_EQ(editor->GetVerbCount(), 1);
  EXPECT_EQ(editor->GetVerb(0), "Abo&ut QuernDB 1.87");
  std::vector<std::string> shown;
  // The application owns the box, so it would stay alive until exit unless the command freed it.
  // The same count at the end shows that both runs did.
  const int formsBefore = Screen()->FormCount();
  TModalRunnerScope scope([&](TCustomForm& form) {
    // A cast to a reference throws std::bad_cast if another form is shown, so a wrong dialog
    // cannot pass unnoticed.
    auto& box = dynamic_cast<TQuernAboutBox&>(form);
    EXPECT_EQ(box.Owner(), Application());
    shown.push_back(box.Caption() + " | " + box.lblDBSupport->Caption() + " | " + box.lblVersion->Caption());
    form.SendKey(VK_RETURN);
  });
  editor->ExecuteVerb(0);
  editor->Edit();  // the double click in the designer
  const std::string expected = "About QuernDB | for PostgreSQL, through the embedded-SQL client library | Version 1.87";
  EXPECT_EQ(shown, (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(Screen()->FormCount(), formsBefore);
}

TEST_F(Registered, AProcedureWithoutASessionOffersNoListAndSaysWhy) {
  auto* proc = new TAsaStoredProc(&module_);
  std::unique_ptr<TPropertyEditor> editor = GetPropertyEditor(&designer_, {proc}, "StoredProcName");
  std::vector<std::string> names;
  // The call has to throw before it hands out a name; the list that stays empty proves that no
  // partial result was offered.
  EXPECT_THROW(editor->GetValues([&](const std::string& name) { names.push_back(name); }), host::Exception);
  EXPECT_TRUE(names.empty());
}

}  // namespace
