// The parameter dialogs of queries and stored procedures and their Params editors,
// driven through the modal runner.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asa/components/QdbAsaDS.h"
#include "design/QdbParamsDlg.h"
#include "host/DesignIntf.h"
#include "host/Forms.h"

namespace {

using namespace host;
using namespace qdb;

// Drives the parameter dialogs of queries and procedures as a user would, first directly on a
// TQuernParams and then through the Params property editors under a modal runner. Selecting a list
// entry fills the edit controls, and changes in those controls go back to the selected parameter,
// so the tests look at both sides after a step. The two editors differ in what they hand to the
// dialog: for a query it is the component's own collection, restored on cancel, for a procedure a
// copy that is assigned on OK.
TQuernParam* AddParam(TQuernParams& params, const std::string& name, TQuernParamDataType type = ntString,
                      TQuernParamType direction = nptInput) {
  // The constructor adds the parameter to params; the pointer is returned only so that callers can
  // go on to set a value, as in AddParam(params, "a", ntInteger)->SetAsInteger(5).
  auto* param = new TQuernParam(&params, name);
  param->SetDataType(type);
  param->SetParamType(direction);
  return param;
}

std::vector<std::string> Names(const TQuernParams& params) {
  std::vector<std::string> names;
  for (int i = 0; i < params.Count(); ++i) names.push_back(params.GetParam(i)->Name());
  return names;
}

std::vector<std::string> ListItems(const TListBox& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Items().Count(); ++i) items.push_back(list.Items()[i]);
  return items;
}

// Which of the editing controls are enabled, as a word per control: Delete,
// name, direction, data type, value, null, New.
std::string Enabled(const TQuernCustomParamsDlg& d) {
  std::string s;
  auto add = [&](const char* name, TControl* c) {
    // A null control is skipped, which is the case for the direction in the query dialog. With
    // nothing enabled the result is an empty string, otherwise the words are separated by one
    // space.
    if (c && c->Enabled()) s += std::string(s.empty() ? "" : " ") + name;
  };
  add("delete", d.btnDelete);
  add("name", d.edParamName);
  add("direction", d.cbParamType);
  add("type", d.cbDataType);
  add("value", d.edParamValue);
  add("null", d.cbNull);
  add("new", d.btnNew);
  return s;
}

TEST(ParamsDialogs, LayoutDiffersByTheDirectionRow) {
  TQuernParamsDlg query(nullptr);
  TQuernProcParamsDlg proc(nullptr);
  // The direction row of the procedure dialog takes 24 pixels. What comes below it is that much
  // lower than in the query dialog, for example cbDataType at 88 instead of 64, and the form is
  // 264 high instead of 240.
  struct Case {
    TControl* control;
    int left, top, width, height;
  } cases[] = {
      {&query, 0, 0, 400, 240},         {&proc, 0, 0, 400, 264},
      {query.gbParams, 8, 8, 385, 177}, {proc.gbParams, 8, 8, 385, 201},
      {query.lbParamNames, 16, 40, 121, 121}, {proc.lbParamNames, 16, 40, 121, 145},
      {query.edParamName, 240, 40, 129, 21},  {proc.edParamName, 240, 40, 129, 21},
      {proc.cbParamType, 240, 64, 129, 21},   {query.cbDataType, 240, 64, 129, 21},
      {proc.cbDataType, 240, 88, 129, 21},    {query.edParamValue, 240, 88, 129, 21},
      {proc.edParamValue, 240, 112, 129, 21}, {query.cbNull, 160, 112, 97, 17},
      {proc.cbNull, 160, 136, 97, 17},        {query.btnNew, 184, 136, 73, 25},
      {proc.btnDelete, 272, 160, 73, 25},     {query.btnOK, 72, 200, 75, 25},
      {proc.btnCancel, 160, 224, 75, 25},     {query.btnHelp, 248, 200, 75, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control->Name());
    EXPECT_EQ(c.control->Left(), c.left);
    EXPECT_EQ(c.control->Top(), c.top);
    EXPECT_EQ(c.control->Width(), c.width);
    EXPECT_EQ(c.control->Height(), c.height);
  }
  // The query dialog has no direction combo at all, not a hidden one, so whatever handles both
  // dialogs must allow for a null pointer here.
  EXPECT_EQ(query.cbParamType, nullptr);
  EXPECT_EQ(query.FindComponent("lblParamType"), nullptr);
  EXPECT_EQ(proc.lblDataType->Top(), 89);
  EXPECT_EQ(query.gbParams->Caption(), "Declare Parameters");
  // The order of the entries matters: later tests pick Input by index 0 and Input/Output by index
  // 1.
  EXPECT_EQ(proc.cbParamType->Items().CommaText(), "Input,Input/Output,Output,Result");

  std::vector<TWinControl*> order;
  proc.GetTabOrderList(order);
  std::vector<std::string> names;
  // Names are compared instead of pointers, so a failure prints a readable order.
  for (TWinControl* c : order) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"lbParamNames", "edParamName", "cbParamType", "cbDataType",
                                             "edParamValue", "cbNull", "btnNew", "btnDelete", "btnOK", "btnCancel",
                                             "btnHelp"}));
  // The list is indexed by the value of the data type, so it needs one entry for each value from
  // ntUnknown to ntBlob. A shorter list has to end the test before it is indexed below.
  ASSERT_EQ(query.cbDataType->Items().Count(), ntBlob + 1);
  EXPECT_EQ(query.cbDataType->Items()[ntUnknown], "ntUnknown");
  EXPECT_EQ(query.cbDataType->Items()[ntDateTime], "ntDateTime");
  EXPECT_EQ(query.cbDataType->Items()[ntBlob], "ntBlob");
}

TEST(ParamsDialogs, AnEmptyCollectionSelectsNothingAndOffersNewOnly) {
  TQuernParams params(nullptr);
  TQuernParamsDlg query(nullptr);
  query.SetParams(&params);
  EXPECT_EQ(query.lbParamNames->ItemIndex(), -1);
  EXPECT_EQ(query.edParamName->Text(), "");
  EXPECT_EQ(query.cbDataType->ItemIndex(), -1);
  EXPECT_FALSE(query.cbNull->Checked());
  // With no parameter selected there is nothing to edit or delete, and only New stays enabled.
  EXPECT_EQ(Enabled(query), "new");

  TQuernProcParamsDlg proc(nullptr);
  proc.SetParams(&params);
  EXPECT_EQ(Enabled(proc), "new");
  EXPECT_EQ(proc.cbParamType->ItemIndex(), -1);
  // A named procedure determines its own parameters, so naming one takes New away too and leaves
  // nothing enabled.
  proc.SetStoredProcName("add_mul");
  EXPECT_EQ(Enabled(proc), "");
}

TEST(ParamsDialogs, NewNamesTheParameterAfterTheCountAndSelectsIt) {
  TQuernParams params(nullptr);
  AddParam(params, "a", ntInteger)->SetAsInteger(5);
  AddParam(params, "b");
  TQuernParamsDlg dialog(nullptr);
  // Handing over a collection that is not empty selects its first parameter and fills the controls
  // from it.
  dialog.SetParams(&params);
  EXPECT_EQ(dialog.lbParamNames->ItemIndex(), 0);
  EXPECT_EQ(dialog.edParamValue->Text(), "5");
  EXPECT_EQ(dialog.cbDataType->Text(), "ntInteger");
  EXPECT_EQ(Enabled(dialog), "delete name type value null new");

  dialog.btnNew->Click();
  // The new name is "p" and the new count: two parameters were there, so it is p3, whatever the
  // others are called.
  EXPECT_EQ(Names(params), (std::vector<std::string>{"a", "b", "p3"}));
  EXPECT_EQ(ListItems(*dialog.lbParamNames), Names(params));
  EXPECT_EQ(dialog.lbParamNames->ItemIndex(), 2);
  EXPECT_EQ(dialog.edParamName->Text(), "p3");
  EXPECT_EQ(dialog.cbDataType->ItemIndex(), ntUnknown);
  EXPECT_EQ(dialog.edParamValue->Text(), "");
  // Compared with the parameter and not with a fixed value, because the box has to mirror whatever
  // state a new parameter has.
  EXPECT_EQ(dialog.cbNull->Checked(), params.GetParam(2)->IsNull());

  while (params.Count() < TQuernCustomParamsDlg::MaxParams) dialog.btnNew->Click();
  // Numbering has gone on to the limit: index 254 is the 255th parameter.
  EXPECT_EQ(params.GetParam(254)->Name(), "p255");
  // At the limit a click on New adds nothing and leaves the selection where it was.
  dialog.btnNew->Click();
  EXPECT_EQ(params.Count(), TQuernCustomParamsDlg::MaxParams);
  EXPECT_EQ(dialog.lbParamNames->ItemIndex(), 254);
}

TEST(ParamsDialogs, DeleteFreesTheSelectedParameterAndSelectsTheFirst) {
  TQuernParams params(nullptr);
  for (const char* name : {"a", "b", "c"}) AddParam(params, name);
  TQuernParamsDlg dialog(nullptr);
  dialog.SetParams(&params);
  dialog.lbParamNames->SelectItem(1);
  EXPECT_EQ(dialog.edParamName->Text(), "b");
  // Removing b from the middle selects the first parameter, a, and not the neighbour c.
  dialog.btnDelete->Click();
  EXPECT_EQ(Names(params), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ListItems(*dialog.lbParamNames), Names(params));
  EXPECT_EQ(dialog.edParamName->Text(), "a");
  // The first entry is selected again after each deletion, so two more clicks remove a and then c.
  dialog.btnDelete->Click();
  dialog.btnDelete->Click();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(Enabled(dialog), "new");
}

TEST(ParamsDialogs, NameTypeValueAndNullChangeTheSelectedParameter) {
  TQuernParams params(nullptr);
  AddParam(params, "first", ntString)->SetAsString("x");
  // Cleared, so it is null; it serves further down as the null parameter to be shown.
  AddParam(params, "second", ntString)->Clear();
  TQuernParamsDlg dialog(nullptr);
  dialog.SetParams(&params);
  // Shown without a modal loop, so the test can move the focus and send keys one step at a time.
  dialog.Show();
  TQuernParam* first = params.GetParam(0);

  // Renaming follows every change of the edit, in the list too.
  dialog.edParamName->SetFocus();
  // End puts the caret behind the text, so the typed 2 is appended and "first" becomes "first2".
  dialog.SendKey(VK_END);
  dialog.SendChar('2');
  EXPECT_EQ(first->Name(), "first2");
  EXPECT_EQ(dialog.lbParamNames->Items()[0], "first2");

  dialog.cbDataType->SelectItem(ntInteger);
  EXPECT_EQ(first->DataType(), ntInteger);
  // The change from string to integer drops the old value "x", so the edit is empty.
  EXPECT_EQ(dialog.edParamValue->Text(), "");

  // The value is taken when the edit is left, and only when it changed.
  dialog.edParamValue->SetFocus();
  for (char c : std::string("42")) dialog.SendChar(c);
  dialog.SendKey(VK_TAB);
  EXPECT_EQ(first->GetAsInteger(), 42);
  EXPECT_FALSE(first->IsNull());
  EXPECT_FALSE(dialog.cbNull->Checked());
  // Tab has to land on the null box, because the Space keys that follow are meant to toggle it.
  EXPECT_EQ(dialog.ActiveControl(), dialog.cbNull);

  dialog.SendKey(VK_SPACE);  // null on
  EXPECT_TRUE(first->IsNull());
  EXPECT_EQ(dialog.edParamValue->Text(), "");
  // The type goes back to string while the parameter is null, since an empty text is a value for a
  // string but not a number. Choosing the type leaves the focus on the null box, so the next Space
  // still reaches it.
  dialog.cbDataType->SelectItem(ntString);
  dialog.SendKey(VK_SPACE);  // null off with an empty value: the empty text
  EXPECT_FALSE(first->IsNull());
  EXPECT_EQ(first->GetAsString(), "");

  // Showing a null parameter checks the box without running its handler, which
  // would clear or set the parameter.
  dialog.lbParamNames->SelectItem(1);
  EXPECT_TRUE(dialog.cbNull->Checked());
  EXPECT_TRUE(params.GetParam(1)->IsNull());
  dialog.lbParamNames->SelectItem(0);
  EXPECT_FALSE(dialog.cbNull->Checked());
  EXPECT_FALSE(first->IsNull());
  EXPECT_EQ(first->Name(), "first2");

  dialog.btnHelp->Click();
  // Help must leave the modal result at mrNone, since any other value would close a modal dialog.
  EXPECT_EQ(dialog.ModalResult(), mrNone);
  dialog.Hide();
}

class ParamsEditors : public ::testing::Test {
protected:
  static void SetUpTestSuite() { RegisterParamsEditors(); }
  void SetUp() override {
    // The component names show up in the dialog captions, as in "Query1.Params Parameters".
    query_->SetName("Query1");
    proc_->SetName("Proc1");
    AddParam(*query_->Params(), "id", ntInteger)->SetAsInteger(1);
  }
  std::unique_ptr<TPropertyEditor> Editor(TPersistent* component) {
    // Both components call the property "Params"; the class of the component decides which
    // registered editor comes back.
    return GetPropertyEditor(&designer_, {component}, "Params");
  }
  // Members are initialised in the order they are declared, so the module has to stay ahead of the
  // designer and the two datasets that are built on it. It owns the datasets and frees them.
  TDataModule module_{nullptr};
  TDesigner designer_{&module_};
  TAsaDataset* query_ = new TAsaDataset(&module_);
  TAsaStoredProc* proc_ = new TAsaStoredProc(&module_);
};

TEST_F(ParamsEditors, AreRegisteredForTheParamsOfEachKindOfDataset) {
  auto query = Editor(query_);
  auto proc = Editor(proc_);
  EXPECT_NE(dynamic_cast<TQuernParamsProperty*>(query.get()), nullptr);
  EXPECT_NE(dynamic_cast<TQuernProcParamsProperty*>(proc.get()), nullptr);
  EXPECT_EQ(query->GetAttributes(), TPropertyAttributes{paDialog});
  EXPECT_EQ(proc->GetAttributes(), TPropertyAttributes{paDialog});
}

TEST_F(ParamsEditors, TheQueryDialogEditsInPlaceAndRestoresOnCancel) {
  // The designer's count runs on through both rows, so the cancelled run has to come first: it
  // expects 0, the confirmed one 1.
  struct Case {
    uint16_t key;
    std::vector<std::string> names;
    int modified;
  } cases[] = {{VK_ESCAPE, {"id"}, 0}, {VK_RETURN, {"renamed", "p2"}, 1}};
  for (const Case& c : cases) {
    TModalRunnerScope scope([&](TCustomForm& form) {
      auto& dialog = dynamic_cast<TQuernParamsDlg&>(form);
      EXPECT_EQ(dialog.Caption(), "Query1.Params Parameters");
      EXPECT_EQ(dialog.EditedParams(), query_->Params());
      // Setting the text has the effect of typing it: the name is changed at once in the query's
      // own collection, as the check two lines below shows while the dialog is still open.
      dialog.edParamName->SetText("renamed");
      dialog.btnNew->Click();
      EXPECT_EQ(Names(*query_->Params()), (std::vector<std::string>{"renamed", "p2"}));
      form.SendKey(c.key);
    });
    Editor(query_)->Edit();
    // After Escape the rename and the added parameter are gone again, although both had already
    // reached the component.
    EXPECT_EQ(Names(*query_->Params()), c.names);
    EXPECT_EQ(designer_.ModifiedCount(), c.modified);
    // Brings the collection back to the single "id" for the next row. After the cancelled run this
    // changes nothing; after the confirmed one it undoes "renamed" and removes p2.
    query_->Params()->GetParam(0)->SetName("id");
    while (query_->Params()->Count() > 1) delete query_->Params()->GetParam(1);
  }
  // The value 1 has to survive the restore on cancel as well as the renaming.
  EXPECT_EQ(query_->Params()->GetParam(0)->GetAsInteger(), 1);
}

TEST_F(ParamsEditors, TheProcedureDialogEditsACopyAssignedOnOk) {
  AddParam(*proc_->Params(), "x", ntInteger, nptInput)->SetAsInteger(3);
  AddParam(*proc_->Params(), "result", ntInteger, nptResult);
  // As with the query, the count of modifications runs on, so the cancelled row comes first.
  struct Case {
    uint16_t key;
    int newType;
    int modified;
  } cases[] = {{VK_ESCAPE, nptInput, 0}, {VK_RETURN, nptInputOutput, 1}};
  for (const Case& c : cases) {
    TModalRunnerScope scope([&](TCustomForm& form) {
      auto& dialog = dynamic_cast<TQuernProcParamsDlg&>(form);
      EXPECT_EQ(dialog.Caption(), "Proc1.Params Parameters");
      // The dialog works on another collection, so leaving it by Escape needs no undoing.
      EXPECT_NE(dialog.EditedParams(), proc_->Params());
      // Everything is enabled because proc_ has only a component name so far and no stored
      // procedure name.
      EXPECT_EQ(Enabled(dialog), "delete name direction type value null new");
      EXPECT_EQ(dialog.cbParamType->Text(), "Input");
      // Index 1 is Input/Output.
      dialog.cbParamType->SelectItem(1);
      EXPECT_EQ(proc_->Params()->GetParam(0)->ParamType(), nptInput);  // the copy changed, not the component
      form.SendKey(c.key);
    });
    Editor(proc_)->Edit();
    // Escape drops the copy and leaves nptInput; Return assigns it, and nptInputOutput arrives in
    // the component.
    EXPECT_EQ(proc_->Params()->GetParam(0)->ParamType(), c.newType);
    EXPECT_EQ(designer_.ModifiedCount(), c.modified);
  }
  // Assigning the copy must carry the value along with the changed direction.
  EXPECT_EQ(proc_->Params()->GetParam(0)->GetAsInteger(), 3);
}

TEST_F(ParamsEditors, ANamedProcedureKeepsItsParametersAndOutputsTakeNoValue) {
  // This has to come before the AddParam calls, or they would be undone.
  proc_->SetProcName("add_mul");  // a new name empties Params
  AddParam(*proc_->Params(), "x", ntInteger, nptInput);
  AddParam(*proc_->Params(), "total", ntInteger, nptOutput);
  AddParam(*proc_->Params(), "result", ntInteger, nptResult);
  std::vector<std::string> seen;
  TModalRunnerScope scope([&](TCustomForm& form) {
    auto& dialog = dynamic_cast<TQuernProcParamsDlg&>(form);
    for (int i = 0; i < 3; ++i) {
      dialog.lbParamNames->SelectItem(i);
      // Delete and New are missing in all the rows, since the procedure has a name. The value and
      // null controls depend on the direction of the selected parameter.
      seen.push_back(dialog.cbParamType->Text() + ": " + Enabled(dialog));
    }
    dialog.cbParamType->SelectItem(0);  // the result becomes an input
    // The new direction takes effect at once, without selecting the parameter again: value and
    // null are now enabled.
    seen.push_back(dialog.cbParamType->Text() + ": " + Enabled(dialog));
    form.SendKey(VK_ESCAPE);
  });
  Editor(proc_)->Edit();
  EXPECT_EQ(seen, (std::vector<std::string>{"Input: name direction type value null", "Output: name direction type",
                                            "Result: name direction type", "Input: name direction type value null"}));
}

}  // namespace
