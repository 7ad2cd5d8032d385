// Headless controls: lists, combo boxes, check boxes, labels, the folder list and
// drive choice over the real file system, and the open-file dialog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/Controls.h"
#include "host/Dialogs.h"
#include "host/Exceptions.h"
#include "host/Forms.h"

namespace {

using namespace host;
namespace fs = std::filesystem;

std::vector<std::string> ItemsOf(const TStrings& items) {
  std::vector<std::string> out;
  for (int i = 0; i < items.Count(); ++i) out.push_back(items[i]);
  return out;
}

// A folder tree of its own for each test, removed afterwards.
class FolderTree : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep test processes that run side by side out of each other's
    // folders; what an earlier run left under the same name is cleared first.
    root_ = fs::temp_directory_path() / ("qdb_controls_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "beta");
    fs::create_directories(root_ / "Alpha" / "inner");
    fs::create_directories(root_ / ".hidden");
    fs::create_directories(root_ / "sales.db");
    std::ofstream(root_ / "notes.txt") << "x";
    std::ofstream(root_ / "libdblib7.so.1") << "x";
    // Comes after the folders are made, as fs::canonical raises for a missing path. If the temp
    // folder is reached through a symbolic link, root_ now holds the real path for the string
    // comparisons below.
    root_ = fs::canonical(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have taken away the rights to beta, and without them remove_all could not open
    // it. The error_code overloads keep a failed clean-up from throwing.
    fs::permissions(root_ / "beta", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  // The empty name is a case of its own because root_ / "" would end in a slash, and the tests
  // compare plain strings.
  std::string Path(const std::string& name = {}) const { return name.empty() ? root_.string() : (root_ / name).string(); }
  fs::path root_;
};

TEST(ListBox, ChoosingItemsSelectsAndClicks) {
  TForm form(nullptr);
  TListBox list(&form);
  list.SetParent(&form);
  list.SetBounds(0, 0, 100, 39);  // three rows of 13
  int clicks = 0;
  list.OnClick = [&](TObject*) { ++clicks; };
  list.Items().SetCommaText("a,b,c,d,e");
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItemIndex(1);
  EXPECT_EQ(clicks, 0);  // code sets no event off
  // End scrolls just far enough: with three rows shown, item 4 at the bottom puts 4 - 3 + 1 = 2 on
  // top.
  list.KeyDown(VK_END, {});
  EXPECT_EQ(list.ItemIndex(), 4);
  EXPECT_EQ(list.TopIndex(), 2);
  list.KeyDown(VK_PRIOR, {});
  EXPECT_EQ(list.ItemIndex(), 1);
  // Page Up went back by the three visible rows, from 4 to 1. With item 1 on top, y = 27 falls in
  // row 27 / 13 = 2, which is item 3.
  form.ClickAt(5, 13 * 2 + 1);
  EXPECT_EQ(list.ItemIndex(), 3);
  // End, Page Up and the mouse click count; SetItemIndex does not.
  EXPECT_EQ(clicks, 3);
  EXPECT_THROW(list.SetItemIndex(5), EListError);
  list.Items().Delete(4);
  // Item 3 is the selected one; when it goes, the selection does not pass to a neighbour.
  list.Items().Delete(3);
  EXPECT_EQ(list.ItemIndex(), -1);
}

TEST(ComboBox, AChoiceFiresOnChangeOnlyWhenItChanges) {
  TComboBox combo(nullptr);
  combo.SetStyle(csDropDownList);
  combo.Items().SetCommaText("Input,Input/Output,Output,Result");
  std::vector<std::string> changes;
  combo.OnChange = [&](TObject*) { changes.push_back(combo.Text()); };
  // Setting the index from code fires nothing, nor does choosing the same item again. The four
  // changes come from Up (2 to 1), 'r', 'i' and the last SelectItem.
  combo.SetItemIndex(2);
  EXPECT_EQ(combo.Text(), "Output");
  combo.SelectItem(2);
  combo.KeyDown(VK_UP, {});
  combo.KeyPress('r');
  combo.KeyPress('i');  // from Result the search wraps round to Input
  combo.KeyDown(VK_F4, {});
  EXPECT_TRUE(combo.DroppedDown());
  combo.SelectItem(3);
  EXPECT_FALSE(combo.DroppedDown());
  EXPECT_EQ(changes, (std::vector<std::string>{"Input/Output", "Result", "Input", "Result"}));
  combo.SetItemIndex(-1);
  EXPECT_EQ(combo.Text(), "");

  // In the default style the keys go into the text. Index 0 is found because the text equals the
  // item "ab", although it also begins "abc".
  TComboBox typed(nullptr);
  typed.Items().SetCommaText("ab,abc");
  typed.KeyPress('a');
  typed.KeyPress('b');
  EXPECT_EQ(typed.Text(), "ab");
  EXPECT_EQ(typed.ItemIndex(), 0);
}

TEST(CheckBox, ChangesOfStateClickAndDisabledBoxesStay) {
  TCheckBox box(nullptr);
  int clicks = 0;
  box.OnClick = [&](TObject*) { ++clicks; };
  // Unlike in the list box, a state set from code clicks, but not when it is the same again: the
  // first call counts, the second does not, and Space makes it two.
  box.SetChecked(true);
  box.SetChecked(true);
  box.KeyDown(VK_SPACE, {});
  EXPECT_FALSE(box.Checked());
  EXPECT_EQ(clicks, 2);
  box.SetEnabled(false);
  box.Toggle();
  EXPECT_FALSE(box.Checked());
}

// The memo's keys: typing at the caret, Enter breaking a line, Backspace and Delete
// joining two at a line's edge, the caret kept inside the text.
TEST(Memo, KeysEditTheLinesAtTheCaret) {
  struct TStep {
    uint16_t key;  // 0: type the text
    std::string text;
  };
  struct TCase {
    const char* what;
    std::vector<std::string> lines;
    int line, column;
    std::vector<TStep> steps;
    std::vector<std::string> expected;
    int caretLine, caretColumn;
  };
  // In the Up and Down case, Down takes the caret from column 5 to 2, the end of "ab"; the typed x
  // then leaves it at 3. In the last case "!" goes in at column 3 and "<" at 0, so the caret ends
  // at 1.
  const std::vector<TCase> cases = {
      {"typing into an empty memo", {}, 0, 0, {{0, "ab"}}, {"ab"}, 0, 2},
      {"Enter breaks the line at the caret", {"abcd"}, 0, 2, {{VK_RETURN, ""}}, {"ab", "cd"}, 1, 0},
      {"Backspace at a line's start joins it to the one before", {"ab", "cd"}, 1, 0, {{VK_BACK, ""}}, {"abcd"}, 0, 2},
      {"Delete at a line's end joins the next", {"ab", "cd"}, 0, 2, {{VK_DELETE, ""}}, {"abcd"}, 0, 2},
      {"Backspace and Delete inside a line", {"abcd"}, 0, 2, {{VK_BACK, ""}, {VK_DELETE, ""}}, {"ad"}, 0, 1},
      {"Up and Down keep the column inside the shorter line", {"abcdef", "ab"}, 0, 5, {{VK_DOWN, ""}, {0, "x"}},
       {"abcdef", "abx"}, 1, 3},
      {"Right at a line's end goes to the next line", {"ab", "cd"}, 0, 2, {{VK_RIGHT, ""}, {0, "x"}}, {"ab", "xcd"}, 1, 1},
      {"Left at the first line's start stays", {"ab"}, 0, 0, {{VK_LEFT, ""}, {VK_BACK, ""}}, {"ab"}, 0, 0},
      {"Home and End", {"abc"}, 0, 1, {{VK_END, ""}, {0, "!"}, {VK_HOME, ""}, {0, "<"}}, {"<abc!"}, 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMemo memo(nullptr);
    for (const std::string& line : c.lines) memo.Lines().Add(line);
    memo.SetCaret(c.line, c.column);
    for (const TStep& step : c.steps) {
      if (step.key != 0) {
        // A key counts as handled even where nothing can move, as with Left and Backspace at the
        // very start.
        EXPECT_TRUE(memo.KeyDown(step.key, {}));
      }
      for (char ch : step.text) EXPECT_TRUE(memo.KeyPress(ch));
    }
    EXPECT_EQ(ItemsOf(memo.Lines()), c.expected);
    EXPECT_EQ(memo.CaretLine(), c.caretLine);
    EXPECT_EQ(memo.CaretColumn(), c.caretColumn);
  }
  // Tab and Escape are the form's; control characters are not typed.
  TMemo memo(nullptr);
  EXPECT_FALSE(memo.KeyDown(VK_TAB, {}));
  EXPECT_FALSE(memo.KeyDown(VK_ESCAPE, {}));
  EXPECT_FALSE(memo.KeyPress('\t'));
  // The view follows the caret.
  for (int i = 0; i < 20; ++i) memo.Lines().Add("line " + std::to_string(i));
  memo.SetCaret(15, 3);
  EXPECT_EQ(memo.TopLine(10), 6);
  EXPECT_EQ(memo.LeftColumn(2), 2);
  memo.SetCaret(2, 0);
  EXPECT_EQ(memo.TopLine(10), 0);
}

TEST(Label, SizeFollowsTheCaptionAndWordWrapKeepsTheWidth) {
  TLabel label(nullptr);
  label.SetCaption("&Directories:");
  // The & marks the access key and takes no room, so 12 of the 13 characters count.
  EXPECT_EQ(label.Width(), 12 * TLabel::CharWidth);
  EXPECT_EQ(label.Height(), TLabel::LineHeight);
  label.SetWordWrap(true);
  // Ten characters is exactly the length of "PostgreSQL" and "the client"; "through the" would
  // need 11, so it breaks.
  label.SetWidth(10 * TLabel::CharWidth);
  label.SetCaption("for PostgreSQL through the client");
  EXPECT_EQ(label.Lines(), (std::vector<std::string>{"for", "PostgreSQL", "through", "the client"}));
  EXPECT_EQ(label.Height(), 4 * TLabel::LineHeight);
}

TEST_F(FolderTree, DirectoryListShowsParentsThenVisibleSubFolders) {
  TDirectoryListBox list(nullptr);
  int changes = 0;
  list.OnChange = [&](TObject*) { ++changes; };
  list.SetDirectory(Path());
  EXPECT_EQ(list.Directory(), Path());
  std::vector<std::string> items = ItemsOf(list.Items());
  // A path is iterated from its root on: /tmp/x gives "/", "tmp" and "x", so parents is 3, the
  // folder shown is item 2 and its sub-folders start at item 3.
  const auto parents = static_cast<int>(std::distance(root_.begin(), root_.end()));
  ASSERT_EQ(static_cast<int>(items.size()), parents + 3);
  EXPECT_EQ(items[0], "/");
  EXPECT_EQ(items[static_cast<size_t>(parents - 1)], root_.filename().string());
  EXPECT_EQ(std::vector<std::string>(items.begin() + parents, items.end()),
            (std::vector<std::string>{"Alpha", "beta", "sales.db"}));
  EXPECT_EQ(list.ItemIndex(), parents - 1);
  EXPECT_EQ(list.ItemLevel(parents), parents);
  EXPECT_EQ(changes, 1);

  list.OpenItem(parents);
  EXPECT_EQ(list.Directory(), Path("Alpha"));
  list.SetItemIndex(0);
  list.KeyDown(VK_RETURN, {});
  EXPECT_EQ(list.Directory(), "/");
  // The path is normalised before it is kept, losing the .. and the last slash.
  list.SetDirectory(Path("Alpha/inner/../inner/"));
  EXPECT_EQ(list.Directory(), Path("Alpha/inner"));
  // One change each for the test's root folder, Alpha, "/" and Alpha/inner. Moving the selection
  // to item 0 was none; Enter made it one.
  EXPECT_EQ(changes, 4);
  list.SetDirectory(Path("Alpha/inner"));
  EXPECT_EQ(changes, 4);
}

TEST_F(FolderTree, AFolderThatIsNotThereRaisesAndLeavesTheList) {
  TDirectoryListBox list(nullptr);
  list.SetDirectory(Path());
  const std::vector<std::string> before = ItemsOf(list.Items());
  for (const std::string& bad : {Path("gone"), Path("notes.txt")})
    EXPECT_THROW(list.SetDirectory(bad), EOSError) << bad;
  EXPECT_EQ(list.Directory(), Path());
  EXPECT_EQ(ItemsOf(list.Items()), before);
}

TEST_F(FolderTree, AFolderGoneSinceItWasShownIsShownAsUnreadable) {
  TDirectoryListBox list(nullptr);
  list.SetDirectory(Path("Alpha/inner"));
  fs::remove_all(root_ / "Alpha");
  // Unlike SetDirectory on a missing folder, Update does not raise: it keeps the path as items and
  // puts the reason into ReadError.
  list.Update();
  EXPECT_EQ(list.Directory(), Path("Alpha/inner"));
  // rfind from position 0 is a starts-with test; the error text behind the colon is left open.
  EXPECT_EQ(list.ReadError().rfind("Cannot read folder " + Path("Alpha/inner") + ": ", 0), 0u) << list.ReadError();
  EXPECT_EQ(list.Items()[list.Items().Count() - 1], "inner");
  EXPECT_EQ(list.ItemIndex(), list.Items().Count() - 1);
  list.SetDirectory(Path());
  EXPECT_EQ(list.ReadError(), "");
}

TEST_F(FolderTree, AFolderThatCannotBeReadIsShownAsSuch) {
  // Permission bits do not stop root, so the failure could not be brought about.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::permissions(root_ / "beta", fs::perms::none);
  TDirectoryListBox list(nullptr);
  // The folder exists, so SetDirectory accepts it, and the failed reading shows in ReadError.
  list.SetDirectory(Path("beta"));
  EXPECT_EQ(list.Directory(), Path("beta"));
  EXPECT_NE(list.ReadError().find("Cannot read folder"), std::string::npos);
  EXPECT_EQ(list.Items()[list.Items().Count() - 1], "beta");
}

TEST(DriveComboBox, OffersTheRootAndTheMountPoints) {
  TDriveComboBox drives(nullptr);
  const std::vector<std::string> items = ItemsOf(drives.Items());
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0], "/");
  EXPECT_EQ(items, MountPoints());
  EXPECT_EQ(drives.Drive(), MountPointOf(fs::current_path().string()));
  EXPECT_EQ(drives.Text(), drives.Drive());

  // /proc is a mount point on every Linux system that has /proc/self/mounts.
  struct Case {
    // Whole path components have to match, so /procfs-not is not under /proc. A path need not
    // exist: /no/such falls back to /.
    const char* path;
    const char* mount;
  } cases[] = {{"/", "/"}, {"/proc", "/proc"}, {"/proc/self/fd", "/proc"}, {"/procfs-not/x", "/"}, {"/no/such", "/"}};
  for (const Case& c : cases) EXPECT_EQ(MountPointOf(c.path), c.mount) << c.path;

  std::vector<std::string> changes;
  drives.OnChange = [&](TObject*) { changes.push_back(drives.Drive()); };
  // Whether this is a change depends on the drive of the working directory, so the check below
  // looks at the last entry alone.
  drives.SetDrive("/");
  drives.SetDrive("/proc/self");
  drives.SetDrive("/proc");
  EXPECT_EQ(changes.back(), "/proc");
  EXPECT_EQ(drives.Text(), "/proc");
  drives.SelectItem(0);
  EXPECT_EQ(drives.Drive(), "/");
  EXPECT_THROW(drives.SetDrive("relative"), EInvalidOperation);
  EXPECT_THROW(drives.SetDrive(""), EInvalidOperation);
}

// Answers message boxes and records them.
struct MessageRecorder {
  std::vector<std::string> texts;
  // Installed while the recorder is built, after texts exists. The hook holds this, so the
  // recorder must stay where it is until its destructor puts the previous hook back.
  TMessageBoxHook previous = SetMessageBoxHook([this](const std::string& text, const std::string&, uint32_t) {
    texts.push_back(text);
    return IDOK;
  });
  ~MessageRecorder() { SetMessageBoxHook(previous); }
};

TEST_F(FolderTree, OpenDialogListsMatchesOfTheFilterFilesAndFoldersAlike) {
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("Databases (*.db)|*.db|Library Files (lib*.so*)|lib*.so*|All Files (*)|*");
  dialog.SetFileName(Path("sales.db"));
  std::vector<std::vector<std::string>> shown;
  // The callback plays the user: it gets the dialog's form when Execute runs below.
  TModalRunnerScope scope([&](TCustomForm& form) {
    EXPECT_EQ(form.Name(), "OpenDialog");
    auto* files = static_cast<TListBox*>(form.FindComponent("lbFiles"));
    auto* filter = static_cast<TComboBox*>(form.FindComponent("cbFilter"));
    EXPECT_EQ(static_cast<TEdit*>(form.FindComponent("edFileName"))->Text(), "sales.db");
    EXPECT_EQ(ItemsOf(filter->Items()),
              (std::vector<std::string>{"Databases (*.db)", "Library Files (lib*.so*)", "All Files (*)"}));
    // A choice of filter refills the file list at once. Masks apply to folders as well: *.db finds
    // the folder sales.db and leaves out Alpha and beta.
    for (int i = 0; i < 3; ++i) {
      filter->SelectItem(i);
      shown.push_back(ItemsOf(files->Items()));
    }
    filter->SelectItem(1);
    files->SelectItem(0);
    form.SendKey(VK_RETURN);
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), Path("libdblib7.so.1"));
  EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{
                       {"sales.db"},
                       {"libdblib7.so.1"},
                       {"Alpha", "beta", "libdblib7.so.1", "notes.txt", "sales.db"},
                   }));
}

TEST_F(FolderTree, OpenDialogRefusesWhatTheOptionsForbidAndCancelKeepsTheName) {
  MessageRecorder messages;
  TOpenDialog dialog(nullptr);
  dialog.SetOptions({ofNoChangeDir, ofPathMustExist, ofFileMustExist, ofShareAware});
  dialog.SetInitialDir(Path());
  dialog.SetFileName("missing.db");  // no folder: starts in InitialDir
  const fs::path current = fs::current_path();
  struct Case {
    const char* typed;
    const char* message;
  } cases[] = {{"missing.db", "missing.db\nFile not found."}, {"nowhere/x.db", "nowhere/x.db\nPath does not exist."}};
  for (const Case& c : cases) {
    TModalRunnerScope scope([&](TCustomForm& form) {
      EXPECT_EQ(static_cast<TDirectoryListBox*>(form.FindComponent("dlFolders"))->Directory(), Path());
      static_cast<TEdit*>(form.FindComponent("edFileName"))->SetText(c.typed);
      // Enter is refused with a message and the form stays open, which mrNone shows; Escape then
      // ends it, so that Execute returns false.
      form.SendKey(VK_RETURN);
      EXPECT_EQ(form.ModalResult(), mrNone);
      form.SendKey(VK_ESCAPE);
    });
    EXPECT_FALSE(dialog.Execute()) << c.typed;
    ASSERT_FALSE(messages.texts.empty());
    EXPECT_EQ(messages.texts.back().rfind(c.message, 0), 0u) << messages.texts.back();
    EXPECT_EQ(dialog.FileName(), "missing.db");
  }
  // A name typed with a sub-folder, chosen from the folder shown.
  TModalRunnerScope scope([&](TCustomForm& form) {
    // The name is resolved against the folder shown, not the working directory, and an existing
    // folder satisfies ofFileMustExist.
    static_cast<TEdit*>(form.FindComponent("edFileName"))->SetText("Alpha/inner");
    form.SendKey(VK_RETURN);
  });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), Path("Alpha/inner"));
  EXPECT_EQ(fs::current_path(), current);
}

}  // namespace
