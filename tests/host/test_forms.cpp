// Headless forms: focus and tab order, keys and clicks, modal results through the
// modal runner, Screen and Application, the open address hook.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/Controls.h"
#include "host/Exceptions.h"
#include "host/Forms.h"

namespace {

using namespace host;

// A small dialog: an edit, a group with an edit and a check box, OK and Cancel.
struct Dialog {
  // Held by the struct without an owner. The raw pointers below are plain references to controls,
  // so a test that deletes one must not use that pointer again.
  std::unique_ptr<TForm> form = std::make_unique<TForm>(nullptr);
  TLabel* label;
  TEdit* edName;
  TGroupBox* group;
  TEdit* edValue;
  TCheckBox* cbNull;
  TButton* btnOK;
  TButton* btnCancel;

  // Builds the controls in the order the tab tests rely on: edName, edValue, cbNull, btnOK,
  // btnCancel. Moving a PlaceControl call changes what Tab visits and which control ShowModal
  // focuses first.
  Dialog() {
    form->SetCaption("Dialog");
    label = PlaceControl<TLabel>(*form, *form, "lblName", 8, 8, 0, 0);
    label->SetCaption("&Name:");
    edName = PlaceControl<TEdit>(*form, *form, "edName", 8, 24, 100, 21);
    label->SetFocusControl(edName);
    group = PlaceControl<TGroupBox>(*form, *form, "group", 8, 56, 200, 80);
    // Registered with the form but placed inside the group, so its position counts from the
    // group's corner, and FindComponent on the form can still look it up. Deleting the group
    // leaves this edit alive.
    edValue = PlaceControl<TEdit>(*form, *group, "edValue", 8, 16, 100, 21);
    cbNull = PlaceControl<TCheckBox>(*form, *group, "cbNull", 8, 48, 97, 17);
    cbNull->SetCaption("N&ull");
    btnOK = PlaceControl<TButton>(*form, *form, "btnOK", 8, 150, 75, 25);
    btnOK->SetCaption("OK");
    btnOK->SetDefault(true);
    btnOK->SetModalResult(mrOk);
    btnCancel = PlaceControl<TButton>(*form, *form, "btnCancel", 96, 150, 75, 25);
    btnCancel->SetCaption("Cancel");
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(mrCancel);
  }
};

// Checks that the marked character is reported in upper case, that a doubled ampersand is literal
// text, and that a lone trailing one is dropped without naming a character. In "A&&B &c" the pair
// yields "&" and the accelerator is C.
TEST(Accelerators, CaptionsNameTheirCharacter) {
  struct Case {
    const char* caption;
    char accelerator;
    const char* shown;
  } cases[] = {
      {"&Path:", 'P', "Path:"},       {"Dri&ves:", 'V', "Drives:"}, {"Abo&ut QuernDB", 'U', "About QuernDB"},
      {"Save && close", 0, "Save & close"}, {"A&&B &c", 'C', "A&B c"},  {"plain", 0, "plain"},
      {"trailing&", 0, "trailing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AcceleratorOf(c.caption), c.accelerator) << c.caption;
    EXPECT_EQ(StripAccelerator(c.caption), c.shown) << c.caption;
  }
}

TEST(Focus, TabVisitsFocusableControlsInTabOrderAndWraps) {
  Dialog d;
  d.form->Show();
  // Takes edValue out of the tab cycle, leaving four stops. The fifth Tab below therefore has to
  // wrap around to edName.
  d.edValue->SetEnabled(false);
  std::vector<std::string> visited;
  for (int i = 0; i < 5; ++i) {
    d.form->SendKey(VK_TAB);
    visited.push_back(d.form->ActiveControl()->Name());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"edName", "cbNull", "btnOK", "btnCancel", "edName"}));
  // The focus is on edName, the first stop, so going backwards wraps to the last one.
  d.form->SendKey(VK_TAB, {ssShift});
  EXPECT_EQ(d.form->ActiveControl(), d.btnCancel);

  // Moving the last button to position 0 pushes edName from 0 to 1. With the focus cleared, the
  // next Tab starts from the front of the new order.
  d.btnCancel->SetTabOrder(0);
  d.form->SetActiveControl(nullptr);
  d.form->SendKey(VK_TAB);
  EXPECT_EQ(d.form->ActiveControl(), d.btnCancel);
  EXPECT_EQ(d.btnCancel->TabOrder(), 0);
  EXPECT_EQ(d.edName->TabOrder(), 1);
}

TEST(Focus, EnterAndExitFireAndDisabledOrHiddenControlsRefuseIt) {
  Dialog d;
  std::vector<std::string> events;
  d.edName->OnEnter = [&](TObject*) { events.push_back("enter name"); };
  d.edName->OnExit = [&](TObject*) { events.push_back("exit name"); };
  d.edValue->OnEnter = [&](TObject*) { events.push_back("enter value"); };
  d.edName->SetFocus();
  d.edValue->SetFocus();
  // The old control's exit comes before the new control's enter.
  EXPECT_EQ(events, (std::vector<std::string>{"enter name", "exit name", "enter value"}));
  EXPECT_TRUE(d.edValue->Focused());

  // cbNull itself stays enabled and visible throughout. Its parent's state alone is enough to
  // refuse the focus, first by being disabled and then by being hidden.
  d.group->SetEnabled(false);
  EXPECT_FALSE(d.cbNull->CanFocus());
  EXPECT_THROW(d.cbNull->SetFocus(), EInvalidOperation);
  d.group->SetEnabled(true);
  d.group->SetVisible(false);
  EXPECT_THROW(d.cbNull->SetFocus(), EInvalidOperation);
  // A control that was not placed on this form cannot become its active control.
  TEdit loose(nullptr);
  EXPECT_THROW(d.form->SetActiveControl(&loose), EInvalidOperation);
}

TEST(Focus, ADestroyedControlLeavesTheFormAndItsLabel) {
  Dialog d;
  d.edName->SetFocus();
  // Deleting a control directly must clear three references to it: the form's active control, the
  // label's focus target and the form's component list. A stale one would dangle.
  delete d.edName;
  EXPECT_EQ(d.form->ActiveControl(), nullptr);
  EXPECT_EQ(d.label->FocusControl(), nullptr);
  EXPECT_EQ(d.form->FindComponent("edName"), nullptr);

  // So does a container holding the focus, and a control moved off the form.
  d.edValue->SetFocus();
  delete d.group;
  EXPECT_EQ(d.form->ActiveControl(), nullptr);
  d.btnOK->SetFocus();
  d.btnOK->SetParent(nullptr);
  EXPECT_EQ(d.form->ActiveControl(), nullptr);
  // Neither control went away earlier: edValue outlived its group and btnOK was merely taken off
  // the form. Both are deleted here by hand, and the form must still report no focus.
  delete d.edValue;
  delete d.btnOK;
  EXPECT_EQ(d.form->ActiveControl(), nullptr);
}

// Traces the caret: "abd", Left, then "c" gives "abcd"; Home and Delete give "bcd"; End and Back
// give "bc". Four typed characters and two deletions make six changes, while caret moves add none.
TEST(Keys, TypingEditsTheFocusedEditAndFiresOnChange) {
  Dialog d;
  int changes = 0;
  d.edName->OnChange = [&](TObject*) { ++changes; };
  d.edName->SetFocus();
  for (char c : std::string("abd")) d.form->SendChar(c);
  d.form->SendKey(VK_LEFT);
  d.form->SendChar('c');
  EXPECT_EQ(d.edName->Text(), "abcd");
  d.form->SendKey(VK_HOME);
  d.form->SendKey(VK_DELETE);
  d.form->SendKey(VK_END);
  d.form->SendKey(VK_BACK);
  EXPECT_EQ(d.edName->Text(), "bc");
  EXPECT_EQ(changes, 6);

  // The text is "bc" with the caret at its end, so "x" fills the third place and "y" is dropped.
  d.edName->SetMaxLength(3);
  d.form->SendChar('x');
  d.form->SendChar('y');
  EXPECT_EQ(d.edName->Text(), "bcx");
  d.edName->SetReadOnly(true);
  d.form->SendKey(VK_BACK);
  EXPECT_EQ(d.edName->Text(), "bcx");
}

TEST(Keys, AcceleratorsFocusThroughLabelsAndToggleCheckBoxes) {
  Dialog d;
  d.btnOK->SetFocus();
  int clicks = 0;
  d.cbNull->OnClick = [&](TObject*) { ++clicks; };
  // A character the focused button does not take works as an accelerator.
  EXPECT_TRUE(d.form->SendChar('n'));
  EXPECT_EQ(d.form->ActiveControl(), d.edName);
  // In an edit the character is typed; Alt reaches the accelerator.
  d.form->SendChar('u');
  EXPECT_EQ(d.edName->Text(), "u");
  // Alt+U toggles the box, fires OnClick once and moves the focus there, so the Space that follows
  // acts on the box and clears it.
  EXPECT_TRUE(d.form->SendKey('U', {ssAlt}));
  EXPECT_TRUE(d.cbNull->Checked());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(d.form->ActiveControl(), d.cbNull);
  d.form->SendKey(VK_SPACE);
  EXPECT_FALSE(d.cbNull->Checked());
  d.cbNull->SetEnabled(false);
  EXPECT_FALSE(d.form->SendKey('U', {ssAlt}));
}

TEST(Clicks, AClickFocusesAndClicksTheControlUnderIt) {
  Dialog d;
  int okClicks = 0;
  d.btnOK->OnClick = [&](TObject*) { ++okClicks; };
  // Form coordinates: the group's corner, plus the box's offset inside it, plus 3 to land within
  // the box, which gives (19, 107).
  EXPECT_TRUE(d.form->ClickAt(8 + 8 + 3, 56 + 48 + 3));  // inside the group
  EXPECT_TRUE(d.cbNull->Checked());
  EXPECT_EQ(d.form->ActiveControl(), d.cbNull);
  EXPECT_TRUE(d.form->ClickAt(10, 152));
  EXPECT_EQ(okClicks, 1);
  // The button stores its result in the form even though the form was not shown modally.
  EXPECT_EQ(d.form->ModalResult(), mrOk);
  EXPECT_FALSE(d.form->ClickAt(300, 300));
  d.btnOK->SetEnabled(false);
  // Clears the mrOk left by the first click; otherwise the last check could not tell whether the
  // disabled button had set it again.
  d.form->SetModalResult(mrNone);
  d.form->ClickAt(10, 152);
  EXPECT_EQ(okClicks, 1);
  EXPECT_EQ(d.form->ModalResult(), mrNone);
}

// Runs one fresh dialog per row, with the runner standing in for the user. A runner that returns
// without setting a result, or an empty one, ends in mrCancel instead of waiting, and the form is
// hidden afterwards in each row.
TEST(ShowModal, TheRunnerDrivesTheFormToItsResult) {
  struct Case {
    const char* name;
    std::function<void(TCustomForm&)> runner;
    TModalResult result;
  } cases[] = {
      {"Enter presses the default button", [](TCustomForm& f) { f.SendKey(VK_RETURN); }, mrOk},
      {"Escape presses the cancel button", [](TCustomForm& f) { f.SendKey(VK_ESCAPE); }, mrCancel},
      {"a click of a button", [](TCustomForm& f) { static_cast<TButton*>(f.FindComponent("btnOK"))->Click(); }, mrOk},
      {"Close", [](TCustomForm& f) { f.Close(); }, mrCancel},
      {"a runner that answers nothing", [](TCustomForm&) {}, mrCancel},
      {"no runner", nullptr, mrCancel},
  };
  for (const Case& c : cases) {
    Dialog d;
    // Must be in place before ShowModal and stay alive until it returns.
    TModalRunnerScope scope(c.runner);
    EXPECT_EQ(d.form->ShowModal(), c.result) << c.name;
    EXPECT_FALSE(d.form->Visible()) << c.name;
  }
}

TEST(ShowModal, ShowFocusesFirstAndCloseSeesTheResult) {
  Dialog d;
  std::vector<std::string> events;
  d.form->OnShow = [&](TObject*) { events.push_back("show"); };
  d.form->OnClose = [&](TObject*, TCloseAction& action) {
    events.push_back("close " + std::to_string(d.form->ModalResult()));
    // The handler receives the action already set to caHide and could change it.
    EXPECT_EQ(action, caHide);
  };
  TModalRunnerScope scope([&](TCustomForm& f) {
    events.push_back("run, focus on " + f.ActiveControl()->Name());
    EXPECT_EQ(Screen()->ActiveForm(), &f);
    EXPECT_TRUE(f.Modal());
    // A form that is already running modally refuses a second ShowModal, and the first run goes on
    // to its result.
    EXPECT_THROW(f.ShowModal(), EInvalidOperation);
    static_cast<TEdit*>(f.FindComponent("edName"))->SetText("typed");
    f.SendKey(VK_RETURN);
  });
  EXPECT_EQ(d.form->ShowModal(), mrOk);
  EXPECT_EQ(d.edName->Text(), "typed");
  // "close 1" shows that the result, mrOk, is already stored when OnClose runs.
  EXPECT_EQ(events, (std::vector<std::string>{"show", "run, focus on edName", "close 1"}));
  EXPECT_NE(Screen()->ActiveForm(), d.form.get());

  // A focused button takes Enter itself.
  d.form->SetActiveControl(nullptr);
  // Declared while the first scope is still alive, and takes over from it. Enter now yields
  // mrCancel although btnOK is the default button.
  TModalRunnerScope second([](TCustomForm& f) {
    static_cast<TButton*>(f.FindComponent("btnCancel"))->SetFocus();
    f.SendKey(VK_RETURN);
  });
  EXPECT_EQ(d.form->ShowModal(), mrCancel);
}

TEST(ScreenAndApplication, ListFormsAndDataModulesWhileTheyLive) {
  // Counts are taken as a baseline because other forms and modules may already exist; the checks
  // below are relative to them.
  const int forms = Screen()->FormCount();
  const int modules = Screen()->DataModuleCount();
  auto* owned = new TForm(Application());
  auto* module = new TDataModule(Application());
  {
    TForm loose(nullptr);
    EXPECT_EQ(Screen()->FormCount(), forms + 2);
    EXPECT_EQ(Screen()->Forms(forms), owned);
    EXPECT_EQ(Screen()->Forms(forms + 1), &loose);
    EXPECT_EQ(Screen()->DataModules(modules), module);
    // Showing a form makes it active, so owned, shown last, wins. Hiding it hands the active place
    // back to loose.
    loose.Show();
    owned->Show();
    EXPECT_EQ(Screen()->ActiveForm(), owned);
    owned->Hide();
    EXPECT_EQ(Screen()->ActiveForm(), &loose);
  }
  EXPECT_EQ(Screen()->FormCount(), forms + 1);
  // With loose destroyed, the last valid index is the baseline count itself, so one more is out of
  // range.
  EXPECT_THROW(Screen()->Forms(forms + 1), EListError);
  delete owned;
  delete module;
  EXPECT_EQ(Screen()->FormCount(), forms);
  EXPECT_EQ(Screen()->DataModuleCount(), modules);
}

// The hook's bool decides the outcome: true gives a value above 32, the Win32 mark of success, and
// false gives 32 or less. An empty hook also counts as failure.
TEST(ShellExecute, GoesThroughTheOpenAddressHook) {
  std::vector<std::string> opened;
  TOpenAddressHook previous = SetOpenAddressHook([&](const std::string& verb, const std::string& address) {
    opened.push_back(verb + " " + address);
    return address.starts_with("mailto:");
  });
  EXPECT_GT(ShellExecute("open", "mailto:help@example.org", "", "", SW_SHOWNORMAL), 32);
  EXPECT_LE(ShellExecute("open", "nowhere", "", "", SW_SHOWNORMAL), 32);
  EXPECT_EQ(opened, (std::vector<std::string>{"open mailto:help@example.org", "open nowhere"}));
  SetOpenAddressHook({});
  EXPECT_LE(ShellExecute("open", "https://example.org", "", "", SW_SHOWNORMAL), 32);
  // The installed hook captured a local vector by reference, so the earlier hook goes back before
  // the test ends.
  SetOpenAddressHook(previous);
}

}  // namespace
