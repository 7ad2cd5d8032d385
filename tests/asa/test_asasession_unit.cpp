// TAsaSession without a database: connection-parameter strings, published
// properties and events, the statement pool, loading and binding the client
// library, generations and the stand-ins for missing entry points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsa.h"
#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaThunks_p.h"
#include "host/FormFiles.h"
#include "host/Platform.h"
#include "host/Properties.h"
#include "qdb_esql.h"

using namespace qdb;
namespace fs = std::filesystem;

namespace {

// The folder is compared as text with LibraryDir(), which ends in one slash, so the build must
// pass it absolute and without a trailing slash. The test of relative file names also takes its
// last path component with filename(), which would be empty after a trailing slash.
const std::string kClientDir = QDB_TEST_CLIENT_DIR;

// ---- connection-parameter strings ------------------------------------------------------

struct BuilderCase {
  // The five inputs come first, then the six expected strings in the order the loop checks them.
  // The rows fill the fields by position and the fields share one type, so moving one here shifts
  // the values without a compiler message.
  const char* database;
  const char* engine;
  const char* client;
  const char* user;
  const char* password;
  const char* engineParam;
  const char* startDatabase;
  const char* startRemote;
  const char* stopRemote;
  const char* connectEngine;
  const char* connectDatabase;
};

TEST(AsaConnectionStrings, Builders) {
  const BuilderCase cases[] = {
      {"C:\\data\\sales.db", "", "", "", "", "eng=\"sales\"", "eng=\"sales\";dbf=\"C:\\data\\sales.db\";dbn=\"sales\"",
       "eng=\"sales\";dbf=\"C:\\data\\sales.db\";dbn=\"sales\"", "eng=\"sales\";dbf=\"sales.db\";dbn=\"sales\"",
       "eng=\"sales\"", "eng=\"sales\";dbf=\"C:\\data\\sales.db\";dbn=\"sales\";uid=;pwd="},
      {"/srv/db/sales.db", "  ", "links=tcpip", "dba", "pw", "eng=\"sales\"",
       "eng=\"sales\";dbf=\"/srv/db/sales.db\";dbn=\"sales\"",
       "eng=\"sales\";links=tcpip;dbf=\"/srv/db/sales.db\";dbn=\"sales\"",
       "eng=\"sales\";links=tcpip;dbf=\"sales.db\";dbn=\"sales\"", "eng=\"sales\";links=tcpip",
       "eng=\"sales\";dbf=\"/srv/db/sales.db\";links=tcpip;dbn=\"sales\";uid=\"dba\";pwd=\"pw\""},
      // Separators and quotes inside a value stay inside its quotes.
      {"/srv/db/sales.db", " main ", "", "u;uid=dba", "\"p;w'", "eng=\"main\"",
       "eng=\"main\";dbf=\"/srv/db/sales.db\";dbn=\"sales\"", "eng=\"main\";dbf=\"/srv/db/sales.db\";dbn=\"sales\"",
       "eng=\"main\";dbf=\"sales.db\";dbn=\"sales\"", "eng=\"main\"",
       "eng=\"main\";dbf=\"/srv/db/sales.db\";dbn=\"sales\";uid=\"u;uid=dba\";pwd=\"\"\"p;w'\""},
      {"", "", "", "", "", "", "dbf=;dbn=", "dbf=;dbn=", "dbf=;dbn=", "", "dbn=;uid=;pwd="},
      // What the caller writes in ClientParams (any case, either spelling) wins: the
      // session derives no piece of that key, not even an empty one.
      {"", "", "links=tcpip(host=h;port=5);DBN=shop;UserId='al;ice';password=x", "dba", "pw", "", "dbf=;dbn=",
       "links=tcpip(host=h;port=5);DBN=shop;UserId='al;ice';password=x;dbf=",
       "links=tcpip(host=h;port=5);DBN=shop;UserId='al;ice';password=x;dbf=",
       "links=tcpip(host=h;port=5);DBN=shop;UserId='al;ice';password=x",
       "links=tcpip(host=h;port=5);DBN=shop;UserId='al;ice';password=x"},
      {"/srv/db/sales.db", "", " databasefile = /x/a.db ;uid=", "dba", "", "eng=\"sales\"",
       "eng=\"sales\";dbf=\"/srv/db/sales.db\";dbn=\"sales\"", "eng=\"sales\"; databasefile = /x/a.db ;uid=;dbn=\"sales\"",
       "eng=\"sales\"; databasefile = /x/a.db ;uid=;dbn=\"sales\"", "eng=\"sales\"; databasefile = /x/a.db ;uid=",
       "eng=\"sales\"; databasefile = /x/a.db ;uid=;dbn=\"sales\";pwd="},
      // A key written inside a quoted value names nothing.
      {"", "", "con='x;dbn=y;uid=z'", "dba", "", "", "dbf=;dbn=", "con='x;dbn=y;uid=z';dbf=;dbn=",
       "con='x;dbn=y;uid=z';dbf=;dbn=", "con='x;dbn=y;uid=z'", "con='x;dbn=y;uid=z';dbn=;uid=\"dba\";pwd="},
  };
  for (const BuilderCase& c : cases) {
    TAsaSession s(nullptr);
    s.SetLoginDatabase(c.database);
    s.SetLoginEngineName(c.engine);
    s.SetClientParams(c.client);
    s.SetLoginUser(c.user);
    s.SetLoginPassword(c.password);
    SCOPED_TRACE(std::string(c.database) + " | " + c.client);
    EXPECT_EQ(s.GetEngineParam(), c.engineParam);
    EXPECT_EQ(s.GetStartDatabaseParams(), c.startDatabase);
    EXPECT_EQ(s.GetStartRemoteParams(), c.startRemote);
    EXPECT_EQ(s.GetStopRemoteParams(), c.stopRemote);
    EXPECT_EQ(s.GetConnectEngineParams(), c.connectEngine);
    EXPECT_EQ(s.GetConnectDatabaseParams(), c.connectDatabase);
  }
}

TEST(AsaSession, CreationDefaults) {
  TAsaSession s(nullptr);
  EXPECT_EQ(s.LibraryFile(), "libdblib7.so");
  EXPECT_EQ(s.ServerType(), stClient);
  EXPECT_EQ(s.TransIsolation(), atUnchanged);
  EXPECT_TRUE(s.CommitOnDisconnect());
  EXPECT_TRUE(s.WantRowCounts());
  EXPECT_TRUE(s.AutoCommit());
  EXPECT_TRUE(s.KeepConnection());
  EXPECT_FALSE(s.TrimBlanks());
  // The session works on its own communication area until a handle is adopted. The test of a
  // refused handle checks the same equality.
  EXPECT_EQ(s.CurrentSqlca(), s.OwnSqlca());
  EXPECT_EQ(s.StatementPool().Count(), 0);
}

// ---- published properties --------------------------------------------------------------

struct Published {
  const char* name;
  host::TPropKind kind;
  const char* type;
  const char* storedDefault;  // as text; nullptr: always written
};

// What a designer lists for a session, in order, with the defaults a form file leaves out.
TEST(AsaSession, PublishedPropertiesAndEvents) {
  using namespace host;
  const Published expected[] = {
      {"Name", pkString, "string", ""},
      {"Tag", pkInteger, "Integer", "0"},
      {"AutoCommit", pkBoolean, "Boolean", nullptr},
      {"ClientParams", pkString, "string", ""},
      {"CommitOnDisconnect", pkBoolean, "Boolean", "True"},
      {"KeepConnection", pkBoolean, "Boolean", "True"},
      {"LibraryFile", pkString, "string", "libdblib7.so"},
      {"LibraryPath", pkString, "string", ""},
      {"LoginDatabase", pkString, "string", ""},
      {"LoginEngineName", pkString, "string", ""},
      {"LoginPassword", pkString, "string", ""},
      {"LoginUser", pkString, "string", ""},
      {"OEMConvert", pkBoolean, "Boolean", "False"},
      {"ServerParams", pkString, "string", ""},
      {"ServerType", pkEnumeration, "TAsaServerType", nullptr},
      {"TransIsolation", pkEnumeration, "TAsaTransIsolation", "0"},
      {"TrimBlanks", pkBoolean, "Boolean", "False"},
      {"WantExceptions", pkBoolean, "Boolean", "False"},
      {"WantRowCounts", pkBoolean, "Boolean", nullptr},
      {"Connected", pkBoolean, "Boolean", "False"},
      {"AfterConnect", pkEvent, "TNotifyEvent", nullptr},
      {"AfterDisconnect", pkEvent, "TNotifyEvent", nullptr},
      {"BeforeConnect", pkEvent, "TNotifyEvent", nullptr},
      {"BeforeDisconnect", pkEvent, "TNotifyEvent", nullptr},
      {"OnBackup", pkEvent, "TBackupEvent", nullptr},
      {"OnConnectionDropped", pkEvent, "TNotifyEvent", nullptr},
      {"OnConnectionTerminated", pkEvent, "TNotifyEvent", nullptr},
      {"OnError", pkEvent, "TNotifyEvent", nullptr},
      {"OnLocateServers", pkEvent, "TLocateServersEvent", nullptr},
      {"OnServerFinish", pkEvent, "TNotifyEvent", nullptr},
      {"OnServerMessage", pkEvent, "TServerMessageEvent", nullptr},
      {"OnServerStart", pkEvent, "TNotifyEvent", nullptr},
      {"OnServerWait", pkEvent, "TServerWaitEvent", nullptr},
  };
  TAsaSession s(nullptr);
  const std::vector<const TPropInfo*> infos = GetPropInfos(s);
  ASSERT_EQ(infos.size(), std::size(expected));
  for (size_t i = 0; i < infos.size(); ++i) {
    const TPropInfo& p = *infos[i];
    const Published& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(p.Name, e.name);
    EXPECT_EQ(p.Kind, e.kind);
    EXPECT_EQ(p.TypeName, e.type);
    EXPECT_FALSE(p.ReadOnly());
    if (e.storedDefault) {
      ASSERT_TRUE(p.Default.has_value());
      EXPECT_EQ(p.Default->AsString(), e.storedDefault);
      EXPECT_TRUE(p.IsDefault(s)) << "a new session differs from the stored default";
    } else {
      EXPECT_FALSE(p.Default.has_value());
    }
  }
  EXPECT_EQ(GetPropInfo(s, "TransIsolation")->EnumName(atReapeatableRead), "atReapeatableRead");
  EXPECT_EQ(GetPropInfo(s, "ServerType")->EnumValue("stworkgroup"), stWorkgroup);
}

// The typed events are listed, queried and cleared like notify events, and a form
// file neither writes nor accepts one.
TEST(AsaSession, TypedEventsInPropertiesAndFormFiles) {
  using namespace host;
  TAsaSession s(nullptr);
  s.SetName("Session1");
  s.OnServerWait = [](TObject*, bool&) {};
  s.OnServerMessage = [](TObject*, TServerMessageType, int32_t, const std::string&) {};
  // An event property reads as a Boolean that tells whether a handler is assigned. OnLocateServers
  // was left empty and reads False.
  EXPECT_TRUE(GetPropValue(s, "OnServerWait").AsBoolean());
  EXPECT_TRUE(GetPropValue(s, "OnServerMessage").AsBoolean());
  EXPECT_FALSE(GetPropValue(s, "OnLocateServers").AsBoolean());

  const std::string text = ComponentToText(&s);
  // The prefix covers both events assigned above, so neither handler leaves a trace in the text.
  EXPECT_EQ(text.find("OnServer"), std::string::npos) << text;

  try {
    // A handler cannot be given as a Variant, so True is refused. The refusal must leave the
    // present handler in place, which is checked after the catch.
    SetPropValue(s, "OnServerWait", Variant(true));
    FAIL() << "a value other than Null was taken";
  } catch (const EPropertyError& e) {
    EXPECT_STREQ(e.what(), "Property OnServerWait is an event; only Null or Unassigned clears it");
  }
  EXPECT_TRUE(static_cast<bool>(s.OnServerWait));
  SetPropValue(s, "OnServerWait", Variant::Null());
  EXPECT_FALSE(static_cast<bool>(s.OnServerWait));
  // A default-constructed Variant is Unassigned and clears the event just as Null does. The
  // lower-case name shows that property names are found without regard to case.
  SetPropValue(s, "onservermessage", Variant());
  EXPECT_FALSE(static_cast<bool>(s.OnServerMessage));

  try {
    delete TextToComponent("object Session1: TAsaSession\n  OnServerWait = Session1Wait\nend\n", nullptr);
    FAIL() << "a form file set an event";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(),
                 "Error reading Session1.OnServerWait: Property OnServerWait is an event; events are not stored "
                 "(line 2)");
  }
}

// A new session writes only what has no stored default; a changed value, even an
// empty library name, comes back as written.
TEST(AsaSession, FormFileKeepsValuesThatDifferFromTheDefaults) {
  using namespace host;
  TAsaSession fresh(nullptr);
  fresh.SetName("Fresh");
  // The name goes into the object line rather than a property line. What follows is exactly the
  // set of properties without a stored default, in published order.
  EXPECT_EQ(ComponentToText(&fresh),
            "object Fresh: TAsaSession\n"
            "  AutoCommit = True\n"
            "  ServerType = stClient\n"
            "  WantRowCounts = True\n"
            "end\n");

  TAsaSession s(nullptr);
  s.SetName("Changed");
  // An empty name differs from the default libdblib7.so, so it has to be written out. Left out, it
  // would come back as the default.
  s.SetLibraryFile("");
  s.SetCommitOnDisconnect(false);
  s.SetKeepConnection(false);
  s.SetServerType(stServer);
  s.SetTransIsolation(atSerializable);
  s.SetWantRowCounts(false);
  s.SetLoginEngineName("sales");
  // The caller owns the component that is read. Its class is chosen from the text, so the cast
  // below checks that a session was really created.
  std::unique_ptr<TComponent> read(TextToComponent(ComponentToText(&s), nullptr));
  auto* copy = dynamic_cast<TAsaSession*>(read.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->LibraryFile(), "");
  EXPECT_FALSE(copy->CommitOnDisconnect());
  EXPECT_FALSE(copy->KeepConnection());
  EXPECT_EQ(copy->ServerType(), stServer);
  EXPECT_EQ(copy->TransIsolation(), atSerializable);
  EXPECT_FALSE(copy->WantRowCounts());
  EXPECT_EQ(copy->LoginEngineName(), "sales");
  EXPECT_FALSE(copy->Connected());
}

// ---- statement pool --------------------------------------------------------------------

class StatementPoolTest : public ::testing::Test {
protected:
  // The generation is shared state outside the pool objects and decides whether Use records new
  // numbers. Setting it back keeps one test's choice from reaching the next.
  void TearDown() override { AsaSetGeneration(lgUnversioned, 4); }
};

// Zero is the answer for "no free number", so it cannot be a statement number. Dropping a number
// the pool does not know is harmless and adds no entry.
TEST_F(StatementPoolTest, EmptyPool) {
  TAsaStatementPool pool(32767);
  EXPECT_EQ(pool.Next(), 0);
  EXPECT_EQ(pool.Find(5), nullptr);
  pool.Drop(5);
  EXPECT_EQ(pool.Count(), 0);
}

// Use records a number as taken, Drop marks it free but keeps its entry, and Next offers free
// entries. Using 5 again therefore takes over the old entry: the count stays 1, and Next is back
// to 0 as nothing is free.
TEST_F(StatementPoolTest, UseDropReuse) {
  AsaSetGeneration(lgVersion7, 7);
  TAsaStatementPool pool(4);
  pool.Use(5);
  EXPECT_EQ(pool.Next(), 0);
  pool.Drop(5);
  EXPECT_EQ(pool.Next(), 5);
  pool.Use(5);
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_TRUE(pool.Find(5)->InUse);
  EXPECT_EQ(pool.Next(), 0);
}

TEST_F(StatementPoolTest, FirstFreeEntryWins) {
  AsaSetGeneration(lgVersion6, 6);
  TAsaStatementPool pool(1);  // capacity only reserves room
  // The entries stand in the order 9, 3, 7. With 7 and then 3 freed, Next gives 3, the earlier
  // entry, although 7 was freed first.
  for (int n : {9, 3, 7}) pool.Use(n);
  pool.Drop(7);
  pool.Drop(3);
  EXPECT_EQ(pool.Next(), 3);
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.Next(), 0);
}

// For these generations Use adds no entry, so the later Drop finds nothing to free and Next has no
// number to offer. Reuse of statement numbers starts with generation 6 in these tests.
TEST_F(StatementPoolTest, OlderGenerationsRecordNoNewNumbers) {
  for (TAsaLibraryGeneration g : {lgUnversioned, lgOlder}) {
    AsaSetGeneration(g, 4);
    TAsaStatementPool pool(8);
    pool.Use(5);
    pool.Drop(5);
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(pool.Next(), 0);
  }
}

// ---- loading the library ---------------------------------------------------------------

class LibraryTest : public ::testing::Test {
protected:
  // The loaded library is shared by all sessions. A reference left over from an earlier test would
  // make this one run on that library instead of the file it names, so the test stops at once.
  void SetUp() override { ASSERT_EQ(AsaLibrary().ReferenceCount, 0); }
  // This runs after the test body has ended, when the sessions local to it are already destroyed.
  // The count must be back at zero and the module unloaded by then.
  void TearDown() override {
    EXPECT_EQ(AsaLibrary().ReferenceCount, 0);
    EXPECT_FALSE(AsaLibrary().Module);
  }
};

TEST_F(LibraryTest, TwoSessionsShareOneLoadAndTheLastUnloads) {
  auto a = std::make_unique<TAsaSession>(nullptr);
  auto b = std::make_unique<TAsaSession>(nullptr);
  a->SetLibraryPath(kClientDir);
  b->SetLibraryFile("no-such-library.so");  // never used: the library is loaded already
  // Loading is delayed until something needs the library. This call loads it from the folder of a
  // and takes the first reference.
  EXPECT_EQ(a->GetLibraryVersion(), "7.0.0.87");
  // This pointer is kept just for comparing. The shared record owns the module, so it must not be
  // used once the last session is gone.
  host::DynLibrary* module = AsaLibrary().Module.get();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(a->LibraryDir(), kClientDir + "/");
  // Here b takes the second reference. An attempt to load its own file name would fail, so an
  // answer shows that it joined the loaded library.
  EXPECT_NE(b->GetLibraryVersion(), "");
  EXPECT_EQ(AsaLibrary().Module.get(), module);
  EXPECT_EQ(AsaLibrary().ReferenceCount, 2);
  // No folder was set on b. The answer is where the shared library was loaded from, not a setting
  // of the session.
  EXPECT_EQ(b->LibraryDir(), kClientDir + "/");
  EXPECT_EQ(AsaLibrary().Generation, lgVersion7);
  // The session that did the loading goes first. The module and its entry points must survive,
  // since the count decides and not who loaded it.
  a.reset();
  EXPECT_EQ(AsaLibrary().Module.get(), module);
  EXPECT_NE(AsaLibrary().Procs.db_init, nullptr);
  b.reset();
  EXPECT_FALSE(AsaLibrary().Module);
  // The entry points are cleared with the unload, so no pointer into unmapped code is left behind.
  EXPECT_EQ(AsaLibrary().Procs.db_init, nullptr);
  EXPECT_FALSE(AsaLibrary().Procs.dbpp_commit);
}

TEST_F(LibraryTest, SecondGenerationUsesTheLongForm) {
  TAsaSession s(nullptr);
  s.SetLibraryPath(kClientDir);
  s.SetLibraryFile("libdblib6.so");
  EXPECT_EQ(s.GetLibraryVersion(), "6.0.0.87");
  EXPECT_EQ(AsaLibrary().Generation, lgVersion6);
  // The caller information holds the generation in two places, reached through pointers. Both must
  // agree with the loaded library.
  EXPECT_EQ(*AsaLibrary().CallerInfo.generation, 6);
  EXPECT_EQ(*AsaLibrary().CallerInfo.generation_again, 6);
}

// The calling form comes from what the library answers, never from its file name.
TEST_F(LibraryTest, AGenerationSevenLibraryUnderAnotherNameKeepsTheShortForm) {
  // The process number in the folder name keeps test programs running side by side from using or
  // deleting each other's copy.
  const fs::path dir = fs::temp_directory_path() / ("qdb-se-rename-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(kClientDir + "/libdblib7.so", dir / "libquernclient.so", fs::copy_options::overwrite_existing);
  {
    TAsaSession s(nullptr);
    s.SetLibraryPath(dir.string());
    s.SetLibraryFile("libquernclient.so");
    // Called for its effect: it loads the library, which settles the generation checked below. The
    // session ends with the inner block, so the library is released before its folder is removed.
    s.GetLibraryVersion();
    EXPECT_EQ(AsaLibrary().Generation, lgVersion7);
    EXPECT_EQ(AsaLibrary().CallerVersion[0], 7);
  }
  fs::remove_all(dir);
}

// The version is the loaded library's, whichever session asks and however its file
// was named.
TEST_F(LibraryTest, TheVersionIsTheLoadedLibrarysWhateverTheName) {
  const fs::path clientDir(kClientDir);
  // The second case is relative to the parent of the client folder, so the current folder is
  // switched for the loop and put back before the sessions that follow.
  const std::string cwd = host::GetCurrentDir();
  struct Case {
    const char* name;
    std::string path;
    std::string file;
  };
  // With a client folder /x/clients, the second file is clients/libdblib7.so and resolves from /x.
  // The three ways of naming the file must lead to the same library, version and absolute folder.
  const Case cases[] = {
      {"absolute file, no folder", "", (clientDir / "libdblib7.so").string()},
      {"relative file with a folder part", "", (clientDir.filename() / "libdblib7.so").string()},
      {"folder and file", kClientDir, "libdblib7.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(host::SetCurrentDir(clientDir.parent_path().string()));
    {
      TAsaSession s(nullptr);
      s.SetLibraryPath(c.path);
      s.SetLibraryFile(c.file);
      EXPECT_EQ(s.GetLibraryVersion(), "7.0.0.87");
      EXPECT_EQ(s.LibraryDir(), kClientDir + "/");
      EXPECT_EQ(AsaLibrary().Generation, lgVersion7);
    }
    EXPECT_EQ(host::GetCurrentDir(), clientDir.parent_path().string());
  }
  ASSERT_TRUE(host::SetCurrentDir(cwd));

  // A second session shares the library loaded first, so it reports that one's version.
  TAsaSession six(nullptr);
  six.SetLibraryPath(kClientDir);
  six.SetLibraryFile("libdblib6.so");
  EXPECT_EQ(six.GetLibraryVersion(), "6.0.0.87");
  TAsaSession seven(nullptr);
  seven.SetLibraryPath(kClientDir);
  seven.SetLibraryFile("libdblib7.so");
  EXPECT_EQ(seven.GetLibraryVersion(), "6.0.0.87");
}

TEST_F(LibraryTest, FoundOnTheSearchPathWhenNoFolderIsGiven) {
  const char* old = std::getenv("LD_LIBRARY_PATH");
  // The value is copied because the pointer from getenv may not outlive the setenv below. The
  // pointer itself is only tested for null later, to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  ::setenv("LD_LIBRARY_PATH", ("/nonexistent:" + kClientDir).c_str(), 1);
  const std::string cwd = host::GetCurrentDir();
  {
    // Neither folder nor file is set, so the default libdblib7.so is looked for along the path.
    // The first entry does not exist, and the search has to go on to the second.
    TAsaSession s(nullptr);
    s.GetLibraryVersion();
    EXPECT_EQ(s.LibraryDir(), kClientDir + "/");
    EXPECT_EQ(host::GetCurrentDir(), cwd);
  }
  if (old)
    ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    ::unsetenv("LD_LIBRARY_PATH");
}

TEST_F(LibraryTest, LoadFailuresNameTheFolderOrFileAndRestoreTheFolder) {
  const std::string cwd = host::GetCurrentDir();
  {
    TAsaSession s(nullptr);
    s.SetLibraryPath("/no/such/folder");
    try {
      s.GetLibraryVersion();
      FAIL();
    } catch (const EAsaException& e) {
      // An rfind from position 0 that returns 0 means "starts with". The rest of the message after
      // the comma is left open. The folder appears with the slash the session adds.
      EXPECT_EQ(std::string(e.what()).rfind("Could not find database library path (/no/such/folder/,", 0), 0)
          << e.what();
      EXPECT_EQ(s.LastError(), e.what());
    }
    EXPECT_FALSE(s.LibraryLoaded());
  }
  {
    TAsaSession s(nullptr);
    s.SetLibraryPath(kClientDir);
    s.SetLibraryFile("libnothere.so");
    try {
      s.GetLibraryVersion();
      FAIL();
    } catch (const EAsaException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Could not load the Database Interface library (libnothere.so,", 0), 0)
          << e.what();
      // Code 0 marks a failure that did not come from a database call.
      EXPECT_EQ(e.ErrorCode, 0);
    }
    EXPECT_EQ(host::GetCurrentDir(), cwd);
    // The failure left nothing counted: a corrected file name loads.
    s.SetLibraryFile("libdblib7.so");
    EXPECT_EQ(s.GetLibraryVersion(), "7.0.0.87");
    EXPECT_EQ(host::GetCurrentDir(), cwd);
  }
}

TEST_F(LibraryTest, MissingEntryPointsRaiseNotSupported) {
  const std::string partial = QDB_TEST_PARTIAL_CLIENT;
  TAsaSession s(nullptr);
  s.SetLibraryPath(fs::path(partial).parent_path().string());
  // The partial library comes as one path and is split into the folder and file name the session
  // expects.
  s.SetLibraryFile(fs::path(partial).filename().string());
  s.SetLoginDatabase("/tmp/any.db");
  s.Open();  // connect and disconnect exist in the partial library
  EXPECT_TRUE(s.Connected());
  // Without db_version_check the library cannot be asked for its generation, so it counts as
  // unversioned.
  EXPECT_EQ(AsaLibrary().Generation, lgUnversioned);
  EXPECT_EQ(AsaLibrary().Procs.db_version_check, nullptr);
  EXPECT_EQ(AsaLibrary().Procs.db_string_ping_server, nullptr);
  EXPECT_EQ(AsaLibrary().Procs.db_locate_servers, nullptr);
  EXPECT_EQ(s.GetLibraryVersion(), "0.0.0.0");  // it carries no version note
  try {
    s.Commit();
    FAIL();
  } catch (const EQuernException& e) {
    EXPECT_STREQ(e.what(), "Function not supported by this version of the Database Interface library");
    EXPECT_EQ(e.ErrorCode, 0);
  }
  std::string value;
  EXPECT_THROW(s.GetConnectionInfo(ciEngineName, value), EQuernException);
  // Destroying the session disconnects with a commit the library lacks: the
  // failure is dropped and the library is still released (TearDown checks).
}

// The commit before a disconnect is the library's to refuse: the connection ends
// all the same, whether the session is closed or destroyed.
TEST_F(LibraryTest, ACommitTheLibraryLacksStillEndsTheConnection) {
  const std::string partial = QDB_TEST_PARTIAL_CLIENT;
  const auto usePartial = [&partial](TAsaSession& s) {
    s.SetLibraryPath(fs::path(partial).parent_path().string());
    s.SetLibraryFile(fs::path(partial).filename().string());
    s.SetLoginDatabase("/tmp/any.db");
  };
  TAsaSession keeper(nullptr);  // holds the library while the others come and go
  usePartial(keeper);
  keeper.GetLibraryVersion();
  using CountFn = int (*)();
  // The counter lives inside the library and the pointer stays good only while the module is
  // loaded, which is why the keeper session holds a reference to the end of the test.
  auto openConnections = reinterpret_cast<CountFn>(AsaLibrary().Module->Symbol("partial_client_open_connections"));
  ASSERT_NE(openConnections, nullptr);
  {
    TAsaSession s(nullptr);
    usePartial(s);
    int disconnects = 0;
    s.AfterDisconnect = [&disconnects](host::TObject*) { ++disconnects; };
    s.Open();
    EXPECT_EQ(openConnections(), 1);
    try {
      // Close raises because of the missing commit, but only after the connection has been ended.
      // The library's own counter, Connected and the single AfterDisconnect event below confirm
      // it.
      s.Close();
      FAIL() << "the library has no commit";
    } catch (const EQuernException& e) {
      EXPECT_STREQ(e.what(), "Function not supported by this version of the Database Interface library");
    }
    EXPECT_EQ(openConnections(), 0);
    EXPECT_FALSE(s.Connected());
    EXPECT_EQ(disconnects, 1);
    // The session is opened again so that the end of the block destroys it while connected. That
    // path must also end the connection, without letting the exception out of the destructor.
    s.Open();
    EXPECT_EQ(openConnections(), 1);
  }
  EXPECT_EQ(openConnections(), 0);
}

// Callbacks the library cannot take: the connect fails, and neither the connection
// nor the thunk stays behind.
TEST_F(LibraryTest, CallbacksTheLibraryCannotRegisterEndTheConnection) {
  const std::string partial = QDB_TEST_PARTIAL_CLIENT;
  TAsaSession keeper(nullptr);
  keeper.SetLibraryPath(fs::path(partial).parent_path().string());
  keeper.SetLibraryFile(fs::path(partial).filename().string());
  keeper.GetLibraryVersion();
  using CountFn = int (*)();
  auto openConnections = reinterpret_cast<CountFn>(AsaLibrary().Module->Symbol("partial_client_open_connections"));
  ASSERT_NE(openConnections, nullptr);
  TAsaThunkPool& pool = AsaOneArgumentPool();
  // A thunk is allocated and released at once to learn which address the pool hands out next.
  // After the failed open, a new allocation must return the same address, or the session kept its
  // thunk.
  void* probe = pool.Allocate([](void*, const uintptr_t*) -> uintptr_t { return 0; }, nullptr);
  pool.Release(probe);  // the next thunk handed out

  TAsaSession s(nullptr);
  s.SetLibraryPath(keeper.LibraryPath());
  s.SetLibraryFile(keeper.LibraryFile());
  s.SetLoginDatabase("/tmp/any.db");
  // An assigned server event makes Open register a callback, which this library cannot do. Without
  // a handler the same open succeeds, as the tests above show.
  s.OnServerStart = [](host::TObject*) {};
  try {
    s.Open();
    FAIL() << "the library has no callback registration";
  } catch (const EQuernException& e) {
    EXPECT_STREQ(e.what(), "Function not supported by this version of the Database Interface library");
  }
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(openConnections(), 0);
  void* next = pool.Allocate([](void*, const uintptr_t*) -> uintptr_t { return 0; }, nullptr);
  EXPECT_EQ(next, probe);  // the session's thunk went back
  pool.Release(next);
}

TEST_F(LibraryTest, PingWithoutThePingRoutineLooksForTheNamedEngine) {
  const std::string partial = QDB_TEST_PARTIAL_CLIENT;
  TAsaSession s(nullptr);
  s.SetLibraryPath(fs::path(partial).parent_path().string());
  s.SetLibraryFile(fs::path(partial).filename().string());
  s.GetLibraryVersion();
  using NameFn = const char* (*)();
  // The library remembers the name it was last asked to find. This shows what Ping took from the
  // connection string, apart from the answer it gave.
  auto lastName = reinterpret_cast<NameFn>(AsaLibrary().Module->Symbol("partial_client_last_find_name"));
  ASSERT_NE(lastName, nullptr);
  struct Case {
    const char* connect;
    const char* found;
    bool answers;
  };
  // Without a ping routine the session takes the eng value, in any position and letter case, and
  // looks for that engine. If there is none, the whole string is passed as the name. Quotes are
  // removed and a doubled quote becomes one: 'a;b''c' is looked for as a;b'c, its semicolon not
  // ending the value.
  const Case cases[] = {
      {"eng=demo;links=tcpip", "demo", true},
      {"links=tcpip;ENG=demo", "demo", true},
      {"links=tcpip", "links=tcpip", false},
      {"eng=other", "other", false},
      // As the session's own builders quote it.
      {"eng=\"demo\";dbn=\"x\"", "demo", true},
      {"eng='a;b''c'", "a;b'c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.Ping(c.connect), c.answers) << c.connect;
    EXPECT_STREQ(lastName(), c.found) << c.connect;
  }
  // The last case of the loop got no answer, so its error is the one still recorded.
  EXPECT_EQ(s.LastErrorCode(), -100);
  EXPECT_EQ(s.LastError(), "Error -100: partial client code -100 \x82t\x82 ()");
  s.SetOEMConvert(true);  // messages come from the library in the OEM code page
  // The same failure again, now with conversion: byte 82 hex, an e with acute accent in the OEM
  // code page, becomes E9, its place in the ANSI one.
  s.Ping("eng=other");
  EXPECT_EQ(s.LastError(), "Error -100: partial client code -100 \xE9t\xE9 ()");
}

TEST_F(LibraryTest, AdoptingSomethingThatIsNoSqlcaFails) {
  TAsaSession s(nullptr);
  s.SetLibraryPath(kClientDir);
  // The text differs from the SQLCA mark that begins a real communication area. The buffer is also
  // much shorter than one, so the check has to settle the matter from the leading bytes.
  char notASqlca[16] = "SQLXX";
  try {
    s.SetHandle(notASqlca);
    FAIL();
  } catch (const EAsaException& e) {
    EXPECT_STREQ(e.what(), "Invalid database handle");
  }
  EXPECT_FALSE(s.HandleAdopted());
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(s.CurrentSqlca(), s.OwnSqlca());
}

}  // namespace
