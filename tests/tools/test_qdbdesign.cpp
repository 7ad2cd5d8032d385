// qdbdesign without a person: form files that are not data modules, saving through
// a temporary file, and the designer's screen on the memory terminal with the
// registered editors and their dialogs (the folder dialog on a folder it cannot
// read, a value of the wrong type typed into the inspector).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dataset/QdbDataset.h"
#include "host/DesignIntf.h"
#include "host/Terminal.h"
#include "tools/qdbdesign/designer.h"
#include "tools/qdbdesign/document.h"

namespace fs = std::filesystem;
using namespace host;
using qdbdesign::TDesignerScreen;
using qdbdesign::TDocument;
using qdbdesign::TDocumentError;

namespace {

// These tests drive TDocument directly and TDesignerScreen through a terminal without a display,
// in a scratch folder that each test gets afresh. Keys go into the terminal's queue before the
// call that reads them, because HandleKey, Edit and Run work through a dialog before they return.
// The recorded screens then show what stood on display at each key, while the document, its
// property editors and the bytes on disk show the effect. Component lists start with the root, so
// positions and counts below include it.
const char kModule[] =
    "object ShopData: TDataModule\n"
    "  object Session1: TAsaSession\n"
    "    LoginDatabase = 'shop.db'\n"
    "    LoginUser = 'dba'\n"
    "  end\n"
    "  object Orders: TAsaDataset\n"
    "    Session = Session1\n"
    "    SQL.Strings = (\n"
    "      'select * from orders')\n"
    "  end\n"
    "end\n";

class QdbDesign : public testing::Test {
protected:
  // Runs once, before the first test of the suite; the tests then create components and property
  // editors by class and property name alone.
  static void SetUpTestSuite() { qdbdesign::RegisterDesignTime(); }
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folder;
    // remove_all clears what an earlier process with the same id may have left.
    folder_ = fs::temp_directory_path() / ("qdbdesign-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    // A folder without permissions cannot be listed, so remove_all would fail on "locked" and its
    // content. The error code takes the failure in tests that have no such folder, where a throw
    // would end the clean-up.
    fs::permissions(folder_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(folder_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = folder_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a document opens the path. Binary mode keeps the bytes comparable with what Read returns.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // A file that cannot be opened reads as an empty string, not as an error.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Sorted because a directory iterator promises no order. Comparing the whole list is how the
  // tests notice a temporary file left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder_;
};

// Keeps the screen as it is each time a key is read.
struct TRecordingTerminal : TMemoryTerminal {
  using TMemoryTerminal::TMemoryTerminal;
  // The screen is taken before the key, so screens[n] is what stood there when key n, counted from
  // 0, was read. The effect of the last key is not in the list unless another read follows;
  // ScreenText() has it.
  TKey ReadKey() override {
    screens.push_back(ScreenText());
    return TMemoryTerminal::ReadKey();
  }
  void Push(std::initializer_list<TKey> keys) {
    for (const TKey& key : keys) PushKey(key);
  }
  std::vector<std::string> screens;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(QdbDesign, AFileThatIsNotADataModuleIsRefusedWithItsLineAndLeftAsItWas) {
  struct TCase {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"not a form file", "hello world\n", "Form file error on line 1: 'object' expected but 'hello' found"},
      {"a class not registered", "object ShopData: TDataModule\n  object S: TNoSuchSession\n  end\nend\n",
       "Class TNoSuchSession not found (line 2)"},
      {"a Boolean given a number",
       "object ShopData: TDataModule\n  object Session1: TAsaSession\n    KeepConnection = 5\n  end\nend\n",
       "Error reading Session1.KeepConnection: True or False expected (line 3)"},
      {"a string given a number",
       "object ShopData: TDataModule\n  object Session1: TAsaSession\n    LoginUser = 12\n  end\nend\n",
       "Error reading Session1.LoginUser: string expected (line 3)"},
      {"a root that is not a data module", "object Session1: TAsaSession\nend\n",
       "the object on line 1 is a TAsaSession, not a data module (TDataModule)"},
      {"cut off", "object ShopData: TDataModule\n  object Session1: TAsaSession\n",
       "Form file error on line 3: 'end' expected but end of file found"},
      // Saved, the file would lose the line.
      {"a reference that names no component",
       "object ShopData: TDataModule\n  object Orders: TAsaDataset\n    Session = Nobody\n  end\nend\n",
       "Error reading Orders.Session: no component named Nobody (line 3)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write("bad.dfm", c.text);
    try {
      TDocument document(path);
      ADD_FAILURE() << "read";
    } catch (const TDocumentError& e) {
      // The message leads with the path, so the user learns which file was refused.
      EXPECT_TRUE(Contains(e.what(), path + ": ")) << e.what();
      EXPECT_TRUE(Contains(e.what(), c.message)) << e.what();
    }
    // A refused file keeps its bytes, and the folder gains no second file from the attempt.
    EXPECT_EQ(Read(path), c.text);
    EXPECT_EQ(Entries(), std::vector<std::string>{"bad.dfm"});
  }
  // A new file needs a folder to go into.
  try {
    // The missing folder is reported when the document is constructed, not at the first save.
    TDocument document((folder_ / "nosuch" / "new.dfm").string());
    ADD_FAILURE() << "started";
  } catch (const TDocumentError& e) {
    EXPECT_TRUE(Contains(e.what(), "cannot start a new file in")) << e.what();
  }
  // The one entry is left from the loop above: "nosuch" was not created on the way.
  EXPECT_EQ(Entries(), std::vector<std::string>{"bad.dfm"});
}

// A file that does not exist starts an empty data module: components are dropped,
// a dataset's SQL typed into its lines, one renamed, one deleted (the reference to it
// goes too), and only the save writes the file.
TEST_F(QdbDesign, ADataModuleMadeFromNothing) {
  const std::string path = (folder_ / "new.dfm").string();
  TDocument document(path);
  EXPECT_TRUE(document.IsNew());
  EXPECT_FALSE(document.Modified());
  // The root counts as a component: 1 here, 4 after the three additions below, 3 after the
  // deletion.
  ASSERT_EQ(document.Components().size(), 1u);
  EXPECT_EQ(document.Root().Name(), "DataModule1");
  // The name is made from the class name without its T and a number, so this one becomes
  // AsaSession1, the name the reference below uses.
  TComponent* session = document.AddComponent("TAsaSession");
  TComponent* dataset = document.AddComponent("TAsaDataset");
  document.AddComponent("TAsaSQL");
  // The reference is set by name through the property editor, as the inspector would do it;
  // deleting the session later has to clear it.
  GetPropertyEditor(&document.Designer(), {dataset}, "Session")->SetValue("AsaSession1");
  EXPECT_TRUE(Entries().empty());

  TRecordingTerminal t(80, 24);
  // Edit() below is given no terminal. Its dialog reads from t, which only this screen was handed,
  // so the screen has to exist first.
  TDesignerScreen screen(document, t);
  std::unique_ptr<TPropertyEditor> sql = GetPropertyEditor(&document.Designer(), {dataset}, "SQL");
  ASSERT_NE(sql, nullptr);
  EXPECT_EQ(sql->GetValue(), "(empty)");
  EXPECT_TRUE(sql->GetAttributes().Contains(paDialog));
  // Two lines typed, the first corrected with Backspace and Delete across the break;
  // Esc leaves the lines as they were.
  const auto type = [&](const std::string& text) {
    for (char ch : text) t.PushKey(TKey::Char(ch));
  };
  type("select id");
  t.Push({{kcEnter}});
  type("xfrom orders");
  // Home goes before the x and Delete removes it; Backspace joins the lines into "select idfrom
  // orders" and Enter parts them again. Up and End then put the caret behind "select id", where ",
  // qty" is added.
  t.Push({{kcHome}, {kcDelete}, {kcBackspace}, {kcEnter}, {kcUp}, {kcEnd}});
  type(", qty");
  // Tab leaves the lines for the button that accepts them, since Enter inside the lines only
  // starts a new one.
  t.Push({{kcTab}, {kcEnter}});
  sql->Edit();
  // The last screen belongs to the closing Enter, so the one before it was recorded at Tab, with
  // the whole text typed.
  const std::string& typing = t.screens[t.screens.size() - 2];
  EXPECT_TRUE(Contains(typing, "AsaDataset1.SQL")) << typing;
  auto* query = dynamic_cast<qdb::TQuernDataset*>(dataset);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->SQL()->Text(), "select id, qty\nfrom orders\n");
  // A list shows its first line and the number of lines after it: two lines give "+1 lines".
  EXPECT_EQ(sql->GetValue(), "select id, qty (+1 lines)");
  type("where 1 = 0");
  t.Push({{kcEscape}});
  sql->Edit();
  EXPECT_EQ(query->SQL()->Text(), "select id, qty\nfrom orders\n");

  // Renamed with r: the Name editor's line (the old name is there to be replaced).
  screen.HandleKey({kcDown});
  // The list runs root, AsaSession1, AsaDataset1, in the order they were added, so two steps down
  // from the root reach the dataset.
  screen.HandleKey({kcDown});
  ASSERT_EQ(screen.SelectedComponent(), dataset);
  // "AsaDataset1" has 11 characters, one Backspace for each. The keys are queued before r is
  // handled, because that call runs the name line to its end.
  for (int i = 0; i < 11; ++i) t.PushKey({kcBackspace});
  type("Orders");
  t.Push({{kcEnter}});
  screen.HandleKey(TKey::Char('r'));
  EXPECT_EQ(dataset->Name(), "Orders");

  // The session deleted: asked first (No is the default), then gone with the reference.
  screen.HandleKey({kcUp});
  ASSERT_EQ(screen.SelectedComponent(), session);
  // Enter alone takes No, so the count stays at 4; the second round moves to Yes with Left first.
  t.Push({{kcEnter}});
  screen.HandleKey({kcDelete});
  EXPECT_EQ(document.Components().size(), 4u);
  t.Push({{kcLeft}, {kcEnter}});
  screen.HandleKey({kcDelete});
  ASSERT_EQ(document.Components().size(), 3u);
  EXPECT_EQ(screen.Status(), "Deleted AsaSession1");
  // Without this the dataset would still refer to a component that is gone. The local pointer
  // session is not used again either.
  EXPECT_EQ(GetPropertyEditor(&document.Designer(), {dataset}, "Session")->GetValue(), "");

  EXPECT_TRUE(Entries().empty());
  document.Save();
  EXPECT_FALSE(document.IsNew());
  const std::string saved = Read(path);
  // Components are written in list order under the root. Orders has no Session line, since its
  // reference is empty, and each SQL line is a quoted string of its own.
  EXPECT_EQ(saved,
            "object DataModule1: TDataModule\n"
            "  object Orders: TAsaDataset\n"
            "    SQL.Strings = (\n"
            "      'select id, qty'\n"
            "      'from orders')\n"
            "    CursorType = actDefault\n"
            "  end\n"
            "  object AsaSQL1: TAsaSQL\n"
            "    CursorType = actDefault\n"
            "    UniDirectional = True\n"
            "  end\n"
            "end\n");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file gets the ordinary mode, although it was written by way of a temporary one: with a
  // mask of 022 that is 0644.
  EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
}

// "Quit without saving?" answers No to Enter; the arrow keys move to Yes.
TEST_F(QdbDesign, QuittingWithChangesAsksAndNoIsTheDefault) {
  TDocument document(Write("shop.dfm", kModule));
  document.AddComponent("TAsaSQL");
  TRecordingTerminal t(80, 24);
  TDesignerScreen screen(document, t);
  t.Push({{kcEnter}});
  // HandleKey returns true while the designer is to go on and false when it may close. F10 asks
  // because of the component added above.
  EXPECT_TRUE(screen.HandleKey(TKey::Function(10)));
  const std::string& asked = t.screens.back();
  EXPECT_TRUE(Contains(asked, "Quit without saving them?")) << asked;
  // The marks > and < stand around the button that Enter would press, brackets around the other.
  EXPECT_TRUE(Contains(asked, "[  Yes   ]  >   No   <")) << asked;
  // Left, Right, Left ends on Yes, which also shows that the choice can be moved back. The screen
  // recorded at Enter has the marks on Yes.
  t.Push({{kcLeft}, {kcRight}, {kcLeft}, {kcEnter}});
  EXPECT_FALSE(screen.HandleKey(TKey::Function(10)));
  EXPECT_TRUE(Contains(t.screens.back(), ">  Yes   <  [   No   ]")) << t.screens.back();
  // Answering Yes drops the change; quitting does not save on its own.
  EXPECT_EQ(Read((folder_ / "shop.dfm").string()), kModule);
}

TEST_F(QdbDesign, SavingWritesTheFormFileOnlyWhenAskedThroughATemporaryFile) {
  const std::string path = Write("shop.dfm", kModule);
  ::chmod(path.c_str(), 0640);
  {
    // The inner block ends this document's life before the file is read again, so a write on
    // destruction would be noticed.
    TDocument document(path);
    EXPECT_FALSE(document.Modified());
    ASSERT_EQ(document.Components().size(), 3u);
    // The number goes up until the name is free, hence 1 and then 2 for the same class.
    EXPECT_EQ(document.AddComponent("TAsaSQL")->Name(), "AsaSQL1");
    EXPECT_EQ(document.AddComponent("TAsaSQL")->Name(), "AsaSQL2");
    EXPECT_TRUE(document.Modified());
    // Nothing is written before the save, nor when the document goes unsaved.
  }
  EXPECT_EQ(Read(path), kModule);

  TDocument document(path);
  document.AddComponent("TAsaStoredProc");
  document.Save();
  EXPECT_FALSE(document.Modified());
  // The temporary file has to be gone after a successful save as well.
  EXPECT_EQ(Entries(), std::vector<std::string>{"shop.dfm"});
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Replacing a file by another would normally bring the new file's mode along; the 0640 set above
  // must survive.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  const std::string saved = Read(path);
  EXPECT_TRUE(Contains(saved, "  object AsaStoredProc1: TAsaStoredProc\n")) << saved;
  EXPECT_TRUE(Contains(saved, "    LoginDatabase = 'shop.db'\n")) << saved;
  // Opening the result again proves that the designer can read what it writes. Index 3 follows the
  // root, Session1 and Orders.
  TDocument reopened(path);
  ASSERT_EQ(reopened.Components().size(), 4u);
  EXPECT_EQ(reopened.Components()[3]->Name(), "AsaStoredProc1");

  // A save that cannot replace the file (a folder has taken its name) fails with
  // the file's name, leaves what is there and takes its temporary file away.
  fs::remove(path);
  // A file cannot be renamed over a directory, so the last step of the save fails after the text
  // has been written. The folder inside shows later that nothing was cleared away.
  fs::create_directories(fs::path(path) / "inside");
  reopened.AddComponent("TAsaSQL");
  try {
    reopened.Save();
    ADD_FAILURE() << "saved";
  } catch (const TDocumentError& e) {
    EXPECT_TRUE(Contains(e.what(), path + ": cannot replace the file")) << e.what();
  }
  // The change must still count as unsaved, or the designer would let the user quit without
  // asking.
  EXPECT_TRUE(reopened.Modified());
  EXPECT_EQ(Entries(), std::vector<std::string>{"shop.dfm"});
  EXPECT_TRUE(fs::is_directory(fs::path(path) / "inside"));
}

TEST_F(QdbDesign, TheScreenShowsThePaletteTheComponentsAndTheInspector) {
  TDocument document(Write("shop.dfm", kModule));
  TRecordingTerminal t(80, 24);
  TDesignerScreen screen(document, t);
  // The session, then its properties; Tag typed as a word is refused with a
  // message, and the value stays.
  t.Push({{kcDown}, {kcTab}, {kcDown}, {kcEnter}});
  // The line opens on the present value with the caret behind it, so typing "ten" makes "0ten",
  // which is no number.
  for (char ch : std::string("ten")) t.PushKey(TKey::Char(ch));
  // The first Enter hands the value over, the second closes the message that refuses it.
  t.Push({{kcEnter}, {kcEnter}});
  // No quit key is queued: Run comes back once the keys are used up.
  screen.Run();
  ASSERT_GE(t.screens.size(), 8u);
  const std::string& first = t.screens[0];
  EXPECT_TRUE(Contains(first, " Palette QuernDB: [TAsaSession]  TAsaSQL   TAsaDataset   TAsaStoredProc")) << first;
  EXPECT_TRUE(Contains(first, ">ShopData: TDataModule  |*Name                ShopData")) << first;
  EXPECT_TRUE(Contains(first, "  Session1: TAsaSession |")) << first;
  EXPECT_TRUE(Contains(first, "  Orders: TAsaDataset   |")) << first;
  // Screen 2 was recorded after Down and Tab, with the session selected and the inspector entered.
  // A trailing "..." marks a property with a dialog, a "v" one with a list.
  const std::string& session = t.screens[2];
  EXPECT_TRUE(Contains(session, "Properties of Session1: TAsaSession")) << session;
  EXPECT_TRUE(Contains(session, "| LoginDatabase       shop.db                        ...")) << session;
  EXPECT_TRUE(Contains(session, "| ServerType          stClient                         v")) << session;
  // Keys 0 to 3 open the line and 4 to 6 type three letters, so screen 7 shows them all and screen
  // 8, after Enter, the refusal.
  const std::string& typed = t.screens[7];
  EXPECT_TRUE(Contains(typed, "Session1.Tag")) << typed;
  EXPECT_TRUE(Contains(typed, ">0ten")) << typed;
  const std::string& refused = t.screens[8];
  EXPECT_TRUE(Contains(refused, "+ qdbdesign -")) << refused;
  EXPECT_TRUE(Contains(refused, "Invalid property value")) << refused;
  EXPECT_TRUE(Contains(t.ScreenText(), "|>Tag                 0")) << t.ScreenText();
  // A refused value must not mark the document as changed.
  EXPECT_FALSE(document.Modified());
}

TEST_F(QdbDesign, TheFolderDialogShowsAFolderItCannotReadAsSuch) {
  // Permissions do not hold root back, so the folder would be listed and the expected message
  // would not appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directories(folder_ / "locked" / "inner");
  // Taken away only after "inner" exists, since nothing can be created in the folder afterwards.
  fs::permissions(folder_ / "locked", fs::perms::none);
  const std::string text = "object ShopData: TDataModule\n  object Session1: TAsaSession\n    LibraryPath = '" +
                           (folder_ / "locked").string() + "'\n  end\nend\n";
  TDocument document(Write("shop.dfm", text));
  TRecordingTerminal t(80, 24);
  TDesignerScreen screen(document, t);
  // LibraryPath is the 8th property of the session.
  t.Push({{kcDown}, {kcTab}});
  // The inspector starts on the first property, so seven steps reach the eighth.
  for (int i = 0; i < 7; ++i) t.PushKey({kcDown});
  t.Push({{kcEnter}, {kcEnter}});
  screen.Run();
  const std::string& dialog = t.screens[t.screens.size() - 2];
  EXPECT_TRUE(Contains(dialog, "Choose Folder")) << dialog;
  EXPECT_TRUE(Contains(dialog, "locked")) << dialog;
  EXPECT_TRUE(Contains(dialog, "Cannot read folder")) << dialog;
  EXPECT_TRUE(Contains(dialog, "Permission")) << dialog;
  // Neither the name nor any other content of the folder may appear beside the error, as if the
  // listing had worked.
  EXPECT_FALSE(Contains(dialog, "inner")) << dialog;
}

TEST_F(QdbDesign, TheEditorsDialogsRunOnTheScreen) {
  // shop.db is made as a folder because a database here is one: the qdbinit test reads pg_hba.conf
  // inside it. The open-file dialog has to accept it all the same.
  fs::create_directories(folder_ / "data" / "shop.db");
  fs::create_directories(folder_ / "libs");
  const std::string path = Write("shop.dfm", kModule);
  // Session1's LibraryPath is its 8th property, LoginDatabase the 9th; Orders'
  // Params the 5th.
  const auto sessionProperty = [](int index) {
    std::vector<TKey> keys = {{kcDown}, {kcTab}, {kcHome}};
    for (int i = 0; i < index; ++i) keys.push_back({kcDown});
    keys.push_back({kcEnter});
    return keys;
  };
  const auto text = [](const std::string& typed) {
    std::vector<TKey> keys;
    for (char ch : typed) keys.push_back(TKey::Char(ch));
    return keys;
  };
  const auto join = [](std::vector<std::vector<TKey>> parts) {
    std::vector<TKey> keys;
    for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
    return keys;
  };
  // Twelve are more than the seven characters of "shop.db", the property's value, so the name line
  // is empty before a full path is typed; the surplus must do no harm.
  std::vector<TKey> backspaces(12, TKey{kcBackspace});
  struct TCase {
    const char* what;
    std::vector<TKey> keys;
    std::string shown;  // on a screen while the dialog is open
    std::function<void(TDocument&)> check;
  };
  const std::string data = (folder_ / "data").string();
  const std::string libs = (folder_ / "libs").string();
  const std::vector<TCase> cases = {
      {"the open-file dialog: a database typed by its path",
       join({sessionProperty(8), backspaces, text(data + "/shop.db"), {{kcEnter}}}), "Files of type:",
       [&](TDocument& d) {
         auto* s = d.Root().FindComponent("Session1");
         EXPECT_EQ(GetPropertyEditor(&d.Designer(), {s}, "LoginDatabase")->GetValue(), data + "/shop.db");
         EXPECT_TRUE(d.Modified());
       }},
      {"the open-file dialog cancelled", join({sessionProperty(8), text("x"), {{kcEscape}}}), "+ Open -",
       [&](TDocument& d) {
         auto* s = d.Root().FindComponent("Session1");
         EXPECT_EQ(GetPropertyEditor(&d.Designer(), {s}, "LoginDatabase")->GetValue(), "shop.db");
         EXPECT_FALSE(d.Modified());
       }},
      {"Choose Folder: a folder typed", join({sessionProperty(7), text(libs), {{kcEnter}}}), "Directories:",
       [&](TDocument& d) {
         auto* s = d.Root().FindComponent("Session1");
         // The module sets no LibraryPath, so this case types the folder without clearing anything
         // first.
         EXPECT_EQ(GetPropertyEditor(&d.Designer(), {s}, "LibraryPath")->GetValue(), libs);
       }},
      {"the parameter dialog: one declared",
       join({{{kcDown}, {kcDown}, {kcTab}, {kcHome}, {kcDown}, {kcDown}, {kcDown}, {kcDown}, {kcEnter}, {kcTab},
              {kcEnter}, TKey::Alt('n'), {kcBackspace}, {kcBackspace}},
             text("low"),
             {TKey::Alt('d'), {kcDown}, {kcDown}, TKey::Alt('v')},
             text("10"),
             {{kcEnter}}}),
       "Declare Parameters",
       [&](TDocument& d) {
         auto* orders = dynamic_cast<qdb::TQuernDataset*>(d.Root().FindComponent("Orders"));
         // A failed ASSERT leaves only this lambda; the loop goes on to the next case.
         ASSERT_NE(orders, nullptr);
         ASSERT_EQ(orders->Params()->Count(), 1);
         // New supplies a name of its own, which the two Backspaces clear before "low" is typed.
         // Alt with a letter jumps to a field, and two steps down in the type list choose the
         // integer type.
         EXPECT_EQ(orders->Params()->GetParam(0)->Name(), "low");
         EXPECT_EQ(orders->Params()->GetParam(0)->DataType(), qdb::ntInteger);
         EXPECT_TRUE(d.Modified());
       }},
      {"the parameter dialog cancelled: nothing declared",
       {{kcDown}, {kcDown}, {kcTab}, {kcHome}, {kcDown}, {kcDown}, {kcDown}, {kcDown}, {kcEnter}, {kcTab}, {kcEnter},
        {kcEscape}},
       "[   New    ]",
       [&](TDocument& d) {
         auto* orders = dynamic_cast<qdb::TQuernDataset*>(d.Root().FindComponent("Orders"));
         ASSERT_NE(orders, nullptr);
         // New had been pressed before Esc, so a parameter already stood in the dialog; it must
         // not reach the dataset.
         EXPECT_EQ(orders->Params()->Count(), 0);
       }},
      {"the About box from the menu", {{kcDown}, TKey::Function(3), {kcEnter}, {kcEnter}}, "Version ",
       [&](TDocument& d) { EXPECT_FALSE(d.Modified()); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own document, terminal and screen, so no selection, key or change carries
    // over. All can read the same file because none of them saves.
    TDocument document(path);
    TRecordingTerminal t(80, 24);
    TDesignerScreen screen(document, t);
    for (const TKey& key : c.keys) t.PushKey(key);
    screen.Run();
    // Searched on every recorded screen, as the cases differ in how many keys pass before the
    // dialog opens.
    EXPECT_TRUE(std::any_of(t.screens.begin(), t.screens.end(),
                            [&](const std::string& s) { return Contains(s, c.shown); }));
    // Every dialog has closed: the last screen is the designer's own.
    EXPECT_FALSE(Contains(t.ScreenText(), "+ ")) << t.ScreenText();
    c.check(document);
    EXPECT_EQ(Read(path), kModule);
  }
}
