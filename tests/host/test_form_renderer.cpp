// Headless forms on the memory terminal: where controls land from their pixel
// geometry, how the focus reads, keys turned into form input, modal results, the
// open-file dialog and message boxes as a person at the terminal meets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "host/Exceptions.h"
#include "host/FormRenderer.h"

using namespace host;
namespace fs = std::filesystem;

namespace {

// A small dialog: a label focusing an edit, a check box, a list, a choice and the
// two buttons, at pixel positions that are whole cells (6 x 13).
struct TSampleForm : TForm {
  TSampleForm() : TForm(nullptr) {
    SetCaption("Sample");
    SetPosition(poScreenCenter);
    SetClientWidth(40 * 6);
    SetClientHeight(10 * 13);
    label = Make<TLabel>(1, 1, 0, 0);
    label->SetCaption("&Name:");
    edit = Make<TEdit>(8, 1, 20, 1);
    label->SetFocusControl(edit);
    check = Make<TCheckBox>(8, 2, 12, 1);
    check->SetCaption("N&ull");
    list = Make<TListBox>(1, 4, 12, 3);
    list->Items().SetText("one\ntwo\nthree\nfour\n");
    combo = Make<TComboBox>(20, 4, 12, 1);
    combo->SetStyle(csDropDownList);
    combo->Items().SetText("red\ngreen\nblue\n");
    combo->SetItemIndex(0);
    ok = Make<TButton>(8, 8, 8, 2);
    ok->SetCaption("OK");
    ok->SetDefault(true);
    ok->SetModalResult(mrOk);
    cancel = Make<TButton>(20, 8, 10, 2);
    cancel->SetCaption("Cancel");
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);
  }
  template <class C>
  C* Make(int column, int row, int columns, int rows) {
    auto* control = new C(this);
    control->SetParent(this);
    control->SetBounds(column * 6, row * 13, columns * 6, rows * 13);
    return control;
  }
  TLabel* label;
  TEdit* edit;
  TCheckBox* check;
  TListBox* list;
  TComboBox* combo;
  TButton* ok;
  TButton* cancel;
};

// Keeps the screen as it is each time a key is read.
struct TRecordingTerminal : TMemoryTerminal {
  using TMemoryTerminal::TMemoryTerminal;
  TKey ReadKey() override {
    screens.push_back(ScreenText());
    return TMemoryTerminal::ReadKey();
  }
  std::vector<std::string> screens;
};

}  // namespace

TEST(FormRenderer, ControlsLandOnTheCellsOfTheirGeometryAndTheFocusReads) {
  TMemoryTerminal t(80, 24);
  TFormRenderer renderer(t);
  TSampleForm form;
  form.edit->SetText("abc");
  form.list->SetItemIndex(1);
  // No keys: the form is drawn, then cancelled as nobody answers it; the cells
  // stay as the person first saw them.
  const TModalResult result = form.ShowModal();
  const std::string screen = t.ScreenText();
  EXPECT_EQ(result, mrCancel);
  // 40 x 10 cells, centred on 80 x 24 with a frame around: the client area
  // starts at row 7, column 20.
  const TFormRenderer::TCellRect area = renderer.ClientArea(form);
  EXPECT_EQ(area.Row, 7);
  EXPECT_EQ(area.Column, 20);
  EXPECT_EQ(area.Height, 10);
  EXPECT_EQ(area.Width, 40);
  renderer.Draw();  // the form is no longer being run: only the background
  EXPECT_EQ(t.ScreenText(), std::string(24, '\n'));

  std::vector<std::string> rows;
  for (size_t start = 0, end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1)
    rows.push_back(screen.substr(start, end - start));
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[6].substr(19, 42), "+ Sample --------------------------------+");
  // The label's accelerator marker is gone; the focused edit reads >abc...<.
  EXPECT_EQ(rows[8].substr(21, 27), "Name:  >abc               <");
  EXPECT_EQ(rows[9].substr(28, 9), "[ ] Null ");
  // The list's selected item, the list not focused: '*'; the choice shows its text.
  EXPECT_EQ(rows[11].substr(21, 12), " one        ");
  EXPECT_EQ(rows[12].substr(21, 12), "*two        ");
  EXPECT_EQ(rows[11].substr(40, 12), "[red      v]");
  // More items below than the list shows.
  EXPECT_EQ(rows[13][32], 'v');
  EXPECT_EQ(rows[15].substr(28, 22), "[  OK  ]    [ Cancel ]");
}

TEST(FormRenderer, KeysDriveTheFormToItsResult) {
  struct TCase {
    const char* what;
    std::vector<TKey> keys;
    TModalResult result;
    std::string text;
    bool checked;
    int listIndex;
    std::string colour;
  };
  const std::vector<TCase> cases = {
      {"typing then Enter presses the default button",
       {TKey::Char('x'), TKey::Char('y'), {kcBackspace}, TKey::Char('z'), {kcEnter}}, mrOk, "xz", false, -1, "red"},
      {"Escape presses the cancel button", {TKey::Char('q'), {kcEscape}}, mrCancel, "q", false, -1, "red"},
      {"Tab to the check box, Space toggles it", {{kcTab}, TKey::Char(' '), {kcEnter}}, mrOk, "", true, -1, "red"},
      {"Shift+Tab goes back round to Cancel, Space presses it", {{kcBackTab}, TKey::Char(' ')}, mrCancel, "", false,
       -1, "red"},
      {"Alt with an accelerator toggles the check box from the edit", {TKey::Alt('u'), {kcEnter}}, mrOk, "", true, -1,
       "red"},
      {"arrows choose in the list and the choice", {{kcTab}, {kcTab}, {kcDown}, {kcDown}, {kcTab}, {kcDown}, {kcEnter}},
       mrOk, "", false, 1, "green"},
      {"F4 opens the choice, Down and Enter pick, Enter again closes the form",
       {{kcBackTab}, {kcBackTab}, {kcBackTab}, TKey::Function(4), {kcDown}, {kcDown}, {kcEnter}, {kcEnter}}, mrOk, "",
       false, -1, "blue"},
      {"no keys left: the form is cancelled", {TKey::Char('a')}, mrCancel, "a", false, -1, "red"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryTerminal t(80, 24);
    TFormRenderer renderer(t);
    TSampleForm form;
    for (const TKey& key : c.keys) t.PushKey(key);
    EXPECT_EQ(form.ShowModal(), c.result);
    EXPECT_EQ(form.edit->Text(), c.text);
    EXPECT_EQ(form.check->Checked(), c.checked);
    EXPECT_EQ(form.list->ItemIndex(), c.listIndex);
    EXPECT_EQ(form.combo->Text(), c.colour);
  }
}

TEST(FormRenderer, AnOpenListLiesOverTheForm) {
  TMemoryTerminal t(80, 24);
  TFormRenderer renderer(t);
  TSampleForm form;
  for (const TKey& key : {TKey{kcTab}, TKey{kcTab}, TKey{kcTab}, TKey::Function(4)}) t.PushKey(key);
  form.ShowModal();
  // The focused choice, the frame of the open list under it, its items below.
  EXPECT_EQ(t.RowText(11).substr(40, 12), ">red      v<");
  EXPECT_EQ(t.RowText(12).substr(40, 12), "+----------+");
  EXPECT_EQ(t.RowText(13).substr(40, 12), "|>red      |");
  EXPECT_EQ(t.RowText(15).substr(40, 12), "| blue     |");
}

TEST(FormRenderer, AFailingHandlerIsShownAndTheFormStays) {
  TMemoryTerminal t(80, 24);
  TFormRenderer renderer(t);
  TSampleForm form;
  form.ok->OnClick = [&](TObject*) {
    form.SetModalResult(mrNone);
    throw EConvertError("'xz' is not a valid number");
  };
  std::string message;
  const TMessageBoxHook previous = SetMessageBoxHook([&](const std::string& text, const std::string&, uint32_t) {
    message = text;
    return IDOK;
  });
  t.PushKey({kcEnter});
  t.PushKey({kcEscape});
  EXPECT_EQ(form.ShowModal(), mrCancel);
  SetMessageBoxHook(previous);
  EXPECT_EQ(message, "'xz' is not a valid number");
}

TEST(FormRenderer, MessageBoxesAnswerWithTheButtonChosen) {
  struct TCase {
    uint32_t flags;
    std::vector<TKey> keys;
    int answer;
  };
  const std::vector<TCase> cases = {
      {MB_OK, {{kcEnter}}, IDOK},
      {MB_OK, {{kcEscape}}, IDOK},
      {MB_OKCANCEL, {{kcEscape}}, IDCANCEL},
      {MB_OKCANCEL, {{kcTab}, {kcEnter}}, IDCANCEL},
      {MB_YESNO, {{kcEnter}}, IDYES},
      {MB_YESNO, {TKey::Char('n')}, IDNO},
      {MB_YESNO, {TKey::Char('Y')}, IDYES},
      {MB_YESNO, {{kcEscape}}, IDNO},
      // The second button as the default: Enter answers No; the arrows move the focus.
      {MB_YESNO | MB_DEFBUTTON2, {{kcEnter}}, IDNO},
      {MB_YESNO | MB_DEFBUTTON2, {{kcLeft}, {kcEnter}}, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, {{kcLeft}, {kcRight}, {kcEnter}}, IDNO},
      {MB_YESNO, {{kcDown}, {kcEnter}}, IDNO},
      {MB_OKCANCEL | MB_DEFBUTTON2, {{kcEnter}}, IDCANCEL},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", first key " << int(c.keys[0].Code));
    TMemoryTerminal t(80, 24);
    TFormRenderer renderer(t);
    for (const TKey& key : c.keys) t.PushKey(key);
    EXPECT_EQ(MessageBox("Save the changes\nto shop.dfm?", "qdbdesign", c.flags), c.answer);
  }
  // What the box shows: its caption in the frame, a line of text per line.
  TMemoryTerminal t(80, 24);
  TFormRenderer renderer(t);
  t.PushKey(TKey::Char('z'));  // used by nothing
  // Nobody answers in the end: the box is cancelled, and for Yes/No that is No.
  EXPECT_EQ(MessageBox("Save the changes\nto shop.dfm & go?", "qdbdesign", MB_YESNO), IDNO);
  const std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("+ qdbdesign -"), std::string::npos) << screen;
  EXPECT_NE(screen.find("|  Save the changes"), std::string::npos) << screen;
  EXPECT_NE(screen.find("to shop.dfm & go?"), std::string::npos) << screen;
  EXPECT_NE(screen.find(">  Yes   <  [   No   ]"), std::string::npos) << screen;
}

TEST(FormRenderer, TheOpenFileDialogRunsOnTheTerminal) {
  const fs::path folder = fs::temp_directory_path() / ("qdb-renderer-" + std::to_string(::getpid()));
  fs::create_directories(folder / "shop.db");
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "notes.txt") << "x";
  struct TRemove {
    fs::path path;
    ~TRemove() { fs::remove_all(path); }
  } remove{folder};

  TRecordingTerminal t(80, 24);
  TFormRenderer renderer(t);
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("Databases (*.db)|*.db|All Files (*)|*");
  dialog.SetFileName((folder / "x.db").string());
  dialog.SetOptions({ofFileMustExist});
  // A name that does not exist: the message box comes up over the dialog and Enter
  // closes it; then the database is chosen from the list.
  t.PushKey({kcEnter});
  t.PushKey({kcEnter});
  for (int i = 0; i < 4; ++i) t.PushKey({kcBackspace});
  for (const TKey& key : {TKey{kcTab}, TKey{kcTab}, TKey{kcDown}, TKey{kcEnter}}) t.PushKey(key);
  ASSERT_TRUE(dialog.Execute());
  ASSERT_GE(t.screens.size(), 2u);
  const std::string& firstScreen = t.screens[0];
  const std::string& message = t.screens[1];
  EXPECT_EQ(dialog.FileName(), (folder / "shop.db").string());
  EXPECT_NE(firstScreen.find("+ Open -"), std::string::npos) << firstScreen;
  EXPECT_NE(firstScreen.find("File name:"), std::string::npos);
  EXPECT_NE(firstScreen.find(">x.db"), std::string::npos) << firstScreen;
  // Only the database matches the filter; the folder list shows the sub-folder.
  EXPECT_NE(firstScreen.find(" shop.db"), std::string::npos);
  EXPECT_EQ(firstScreen.find("notes.txt"), std::string::npos);
  EXPECT_NE(firstScreen.find("sub"), std::string::npos);
  EXPECT_NE(firstScreen.find("[Databases (*.db)"), std::string::npos) << firstScreen;
  EXPECT_NE(message.find("File not found."), std::string::npos) << message;
}
