// The file and folder property editors, the "Choose Folder" dialog and the About
// verb, driven through the modal runner on a real folder tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSession.h"
#include "design/QdbProps.h"
#include "host/Controls.h"
#include "host/DesignIntf.h"
#include "host/Dialogs.h"
#include "host/Forms.h"

namespace {

using namespace host;
using namespace qdb;
namespace fs = std::filesystem;

// Runs the folder dialog, the file and folder property editors and the About verb, mostly on a
// small folder tree that the fixture makes and removes around each of its tests. Edit opens a
// modal dialog and returns when it closes, so a TModalRunnerScope has to be in place first. Its
// callback finds controls by component name, acts as the user and ends the dialog; the test then
// checks the session's property and often the designer's count of modifications. A control that is
// absent or of another class is reported as a failure and comes back as null.
template <class C>
C* Find(TCustomForm& form, const char* name) {
  auto* control = dynamic_cast<C*>(form.FindComponent(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}

class EditorTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep test runs that overlap in separate trees.
    root_ = fs::temp_directory_path() / ("qdb_props_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // This database is a folder, not a file. The database editor must offer it for picking, while
    // the folder dialog can open it like other folders.
    fs::create_directories(root_ / "data" / "sales.db");
    fs::create_directories(root_ / "data" / "archive");
    fs::create_directories(root_ / "lib");
    std::ofstream(root_ / "lib" / "libdblib7.so") << "x";
    // Lies beside sales.db, as the archive folder does, so that the *.db filter has something to
    // leave out.
    std::ofstream(root_ / "data" / "readme.txt") << "x";
    // Needs the folder to exist, so it comes after the creation. It resolves symbolic links in the
    // temporary path, so that expected paths match a path reported for the folder once it is
    // opened.
    root_ = fs::canonical(root_);
    session_ = new TAsaSession(&module_);
    session_->SetName("Session1");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Path(const std::string& name = {}) const { return name.empty() ? root_.string() : (root_ / name).string(); }
  template <class E>
  std::unique_ptr<TPropertyEditor> EditorOf(const char* property) {
    // The editor is built directly from its class and the property information, so these tests do
    // not depend on what has been registered.
    return std::make_unique<E>(&designer_, std::vector<TPersistent*>{session_}, GetPropInfo(*session_, property));
  }

  fs::path root_;
  TDataModule module_{nullptr};
  TDesigner designer_{&module_};
  TAsaSession* session_ = nullptr;
};

TEST(QuernPathDialog, HasItsLayoutTextsAndTabOrder) {
  TQuernPathDialog dialog(nullptr);
  EXPECT_EQ(dialog.Caption(), "Choose Folder");
  EXPECT_EQ(dialog.BorderStyle(), bsDialog);
  EXPECT_EQ(dialog.Position(), poScreenCenter);
  EXPECT_EQ(dialog.ClientWidth(), 273);
  EXPECT_EQ(dialog.ClientHeight(), 289);
  // A width of -1 means that the size is not checked, and a null text or focuses skips that check.
  // An empty text is checked: edPath has to start out empty.
  struct Case {
    const char* name;
    int left, top, width, height;
    const char* text;
    const char* focuses;
  } cases[] = {
      {"Label1", 16, 16, -1, -1, "Location:", nullptr},
      {"Label2", 16, 40, -1, -1, "&Path:", "edPath"},
      {"edPath", 16, 56, 241, 21, "", nullptr},
      {"Label3", 16, 88, -1, -1, "&Directories:", "dlDirList"},
      {"dlDirList", 16, 104, 145, 121, nullptr, nullptr},
      {"Label4", 16, 240, -1, -1, "Dri&ves:", "dcDrive"},
      {"dcDrive", 16, 256, 145, 19, nullptr, nullptr},
      {"btnOK", 176, 104, 81, 25, "OK", nullptr},
      {"btnCancel", 176, 136, 81, 25, "Cancel", nullptr},
  };
  for (const Case& c : cases) {
    auto* control = Find<TControl>(dialog, c.name);
    // Find only reports a missing control, so the test has to stop here before the pointer is
    // used.
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Left(), c.left) << c.name;
    EXPECT_EQ(control->Top(), c.top) << c.name;
    if (c.width >= 0) {
      EXPECT_EQ(control->Width(), c.width) << c.name;
      EXPECT_EQ(control->Height(), c.height) << c.name;
    }
    if (c.text) {
      EXPECT_EQ(control->Caption(), c.text) << c.name;
    }
    if (c.focuses) {
      // The cast holds because focuses is set only in rows for labels. The control named here is
      // the one that the label's accelerator key leads to.
      EXPECT_EQ(static_cast<TLabel*>(control)->FocusControl()->Name(), c.focuses) << c.name;
    }
  }
  EXPECT_EQ(dialog.edPath->TabOrder(), 0);
  EXPECT_EQ(dialog.dlDirList->TabOrder(), 1);
  EXPECT_EQ(dialog.dcDrive->TabOrder(), 2);
  EXPECT_TRUE(dialog.btnOK->Default());
  EXPECT_EQ(dialog.btnOK->ModalResult(), mrOk);
  EXPECT_TRUE(dialog.btnCancel->Cancel());
  EXPECT_EQ(dialog.btnCancel->ModalResult(), mrCancel);
  EXPECT_EQ(dialog.Path(), "");
}

TEST_F(EditorTest, PathDialogFollowsTheFolderListTheEditAndTheDrive) {
  TQuernPathDialog dialog(nullptr);
  // One call sets the folder list, the edit and the drive together.
  dialog.SetPath(Path("data"));
  EXPECT_EQ(dialog.dlDirList->Directory(), Path("data"));
  EXPECT_EQ(dialog.edPath->Text(), Path("data"));
  EXPECT_EQ(dialog.Path(), Path("data"));
  EXPECT_EQ(dialog.dcDrive->Drive(), MountPointOf(Path("data")));

  const int archive = dialog.dlDirList->Items().IndexOf("archive");
  ASSERT_GE(archive, 0);
  dialog.dlDirList->OpenItem(archive);
  EXPECT_EQ(dialog.Path(), Path("data/archive"));
  // Path() returns the text of the edit, so a typed folder counts without being opened in the
  // list.
  dialog.edPath->SetText("/typed/by/hand");
  EXPECT_EQ(dialog.Path(), "/typed/by/hand");

  // Choosing a drive moves the folder list and replaces the typed text. On Linux /proc is a mount
  // point of its own.
  dialog.dcDrive->SetDrive("/proc");
  EXPECT_EQ(dialog.dlDirList->Directory(), "/proc");
  EXPECT_EQ(dialog.Path(), "/proc");
}

TEST_F(EditorTest, PathDialogOnAFolderThatIsGoneShowsTheRoot) {
  TQuernPathDialog dialog(nullptr);
  // The fallback is the root and not the nearest folder that exists, which would be the test's own
  // tree.
  dialog.SetPath(Path("gone/away"));
  EXPECT_EQ(dialog.dlDirList->Directory(), "/");
  EXPECT_EQ(dialog.edPath->Text(), "/");
  EXPECT_EQ(dialog.Path(), "/");
}

TEST_F(EditorTest, PathPropertyStoresTheFolderOnOkOnly) {
  // One editor serves all three runs below. Each run has a block of its own, so its runner ends
  // before the next one begins.
  auto editor = EditorOf<TQuernPathProperty>("LibraryPath");

  // A blank property presets nothing: OK at once stores an empty folder.
  session_->SetLibraryPath("   ");
  {
    TModalRunnerScope scope([](TCustomForm& form) {
      EXPECT_EQ(form.Caption(), "Choose Folder");
      EXPECT_EQ(Find<TEdit>(form, "edPath")->Text(), "");
      form.SendKey(VK_RETURN);
    });
    editor->Edit();
  }
  EXPECT_EQ(session_->LibraryPath(), "");
  // OK counts as a modification even though the property only went from blanks to empty.
  EXPECT_EQ(designer_.ModifiedCount(), 1);

  session_->SetLibraryPath(Path("data"));
  {
    TModalRunnerScope scope([](TCustomForm& form) {
      auto* folders = Find<TDirectoryListBox>(form, "dlDirList");
      // This only marks the entry; the folder is not opened until Return is sent to the list.
      folders->SetItemIndex(folders->Items().IndexOf("sales.db"));
      form.SendKey(VK_TAB);  // from the path edit to the folder list
      EXPECT_EQ(form.ActiveControl(), folders);
      // With the focus on the list, Return opens the marked folder instead of pressing the default
      // button, so the dialog is still there for Escape.
      form.SendKey(VK_RETURN);  // opens the folder
      form.SendKey(VK_ESCAPE);
    });
    editor->Edit();
  }
  // The dialog had moved on to sales.db, but Escape leaves the property and the count of
  // modifications as they were.
  EXPECT_EQ(session_->LibraryPath(), Path("data"));
  EXPECT_EQ(designer_.ModifiedCount(), 1);

  {
    TModalRunnerScope scope([](TCustomForm& form) {
      auto* folders = Find<TDirectoryListBox>(form, "dlDirList");
      // The cancelled run left data as the stored folder, so the dialog starts there again and
      // lists sales.db.
      folders->OpenItem(folders->Items().IndexOf("sales.db"));
      Find<TButton>(form, "btnOK")->Click();
    });
    editor->Edit();
  }
  EXPECT_EQ(session_->LibraryPath(), Path("data/sales.db"));
  EXPECT_EQ(designer_.ModifiedCount(), 2);
}

TEST_F(EditorTest, FileEditorsOfferTheirFilesAndStoreWhatEachNeeds) {
  // The database is stored with its full path, the library as a bare file name.
  struct Case {
    std::unique_ptr<TPropertyEditor> editor;
    const char* property;
    const char* start;
    const char* filter;
    const char* pick;
    std::vector<std::string> offered;
    std::string stored;
  } cases[] = {
      {EditorOf<TQuernDBFileProperty>("LoginDatabase"), "LoginDatabase", "data/old.db", "Databases (*.db)", "sales.db", {"sales.db"}, Path("data/sales.db")},
      {EditorOf<TQuernLibFileProperty>("LibraryFile"), "LibraryFile", "lib/libdblib6.so", "Library Files (lib*.so*)", "libdblib7.so", {"libdblib7.so"},
       "libdblib7.so"},
  };
  for (const Case& c : cases) {
    TPropertyEditor* editor = c.editor.get();
    EXPECT_EQ(editor->GetAttributes(), (TPropertyAttributes{paDialog, paRevertable})) << c.property;
    // The file named here does not exist but its folder does, and that folder is the one whose
    // files the dialog must list.
    SetPropValue(*session_, c.property, Variant(Path(c.start)));
    TModalRunnerScope scope([&](TCustomForm& form) {
      EXPECT_EQ(Find<TComboBox>(form, "cbFilter")->Text(), c.filter);
      auto* files = Find<TListBox>(form, "lbFiles");
      std::vector<std::string> offered;
      for (int i = 0; i < files->Items().Count(); ++i) offered.push_back(files->Items()[i]);
      // Only names that fit the filter are offered: for the database that is sales.db, but neither
      // archive nor readme.txt.
      EXPECT_EQ(offered, c.offered) << c.property;
      // A file that is not there is refused and the dialog stays.
      Find<TEdit>(form, "edFileName")->SetText("missing");
      Find<TButton>(form, "btnOK")->Click();
      EXPECT_EQ(form.ModalResult(), mrNone);
      files->SelectItem(files->Items().IndexOf(c.pick));
      form.SendKey(VK_RETURN);
    });
    // Refusing the missing file brings up a message box, and the hook answers it so that the run
    // does not wait for a user. The earlier hook is put back as soon as Edit returns.
    TMessageBoxHook previous = SetMessageBoxHook([](const std::string&, const std::string&, uint32_t) { return IDOK; });
    editor->Edit();
    SetMessageBoxHook(previous);
    EXPECT_EQ(GetPropValue(*session_, c.property).AsString(), c.stored) << c.property;
  }
}

TEST_F(EditorTest, CancelInAnyEditorLeavesThePropertyAlone) {
  session_->SetLoginDatabase(Path("data/sales.db"));
  session_->SetLibraryFile("libdblib7.so");
  session_->SetLibraryPath(Path("lib"));
  // One runner serves the three dialogs opened in the loop. Tab moves the focus before Escape, so
  // leaving a control must not store anything either.
  TModalRunnerScope scope([](TCustomForm& form) {
    form.SendKey(VK_TAB);
    form.SendKey(VK_ESCAPE);
  });
  for (const char* property : {"LoginDatabase", "LibraryFile", "LibraryPath"}) {
    std::unique_ptr<TPropertyEditor> editor;
    // The editor class is a template argument and has to be known when compiling, so the property
    // name is mapped to it by hand.
    if (std::string(property) == "LoginDatabase") editor = EditorOf<TQuernDBFileProperty>(property);
    else if (std::string(property) == "LibraryFile") editor = EditorOf<TQuernLibFileProperty>(property);
    else editor = EditorOf<TQuernPathProperty>(property);
    editor->Edit();
  }
  EXPECT_EQ(session_->LoginDatabase(), Path("data/sales.db"));
  EXPECT_EQ(session_->LibraryFile(), "libdblib7.so");
  EXPECT_EQ(session_->LibraryPath(), Path("lib"));
  EXPECT_EQ(designer_.ModifiedCount(), 0);
}

// Counts the calls of Edit, which shows that the inherited ExecuteVerb reaches the override in a
// descendant.
class CountingAboutEditor : public TQuernAboutComponentEditor {
public:
  using TQuernAboutComponentEditor::TQuernAboutComponentEditor;
  ~CountingAboutEditor() override = default;
  void Edit() override { ++edits; }
  int edits = 0;
};

TEST(QuernAboutComponentEditor, OneVerbThatRunsEdit) {
  TAsaSession session(nullptr);
  // The designer is null: listing the verb and running it must work without one.
  TQuernAboutComponentEditor base(&session, nullptr);
  EXPECT_EQ(base.GetVerbCount(), 1);
  EXPECT_EQ(base.GetVerb(0), "Abo&ut QuernDB 1.87");
  // The ampersand stands before the u, and the accelerator is reported in upper case.
  EXPECT_EQ(AcceleratorOf(base.GetVerb(0)), 'U');
  // An index outside the one verb gives an empty text and does not throw.
  EXPECT_EQ(base.GetVerb(1), "");
  EXPECT_EQ(base.GetVerb(-1), "");
  base.ExecuteVerb(0);  // the base's Edit shows nothing
  base.Edit();

  CountingAboutEditor counting(&session, nullptr);
  counting.ExecuteVerb(0);
  counting.ExecuteVerb(1);
  counting.ExecuteVerb(-1);
  // Of the three calls only the one with index 0 runs Edit; 1 and -1 are ignored.
  EXPECT_EQ(counting.edits, 1);
}

}  // namespace
