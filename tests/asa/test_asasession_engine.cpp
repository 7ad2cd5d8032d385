// TAsaSession end to end: the real client library (both generations) and a
// personal engine on a database file made for this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>
#include <memory>
#include <string>

#include <unistd.h>

#include "asa/QdbAsa.h"
#include "asa/QdbAsaLibrary_p.h"
#include "host/FormFiles.h"
#include "qdb_esql.h"
#include "tests/support/PersonalEngine.h"
#include "tests/support/PgFixture.h"

using namespace qdb;
namespace fs = std::filesystem;

namespace {

// Shared by the engine's setup and the tests, which use the name to build a misleading login and
// the password to check that error texts do not show it.
const std::string kUser = "dba";
const std::string kPassword = "Quern-se-7x";
// Ends every other connection to the database and waits until they are gone.
const char* const kKillOthers =
    "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
    "WHERE datname = current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'";

// One database file and one engine name for the whole program; engines run in
// a private run folder so nothing else on the machine is touched.
const qdbtest::PersonalEngine::Setup kEngine{"se-session", "quern.db", kUser, kPassword};

qdbtest::PersonalEngine& Env() { return qdbtest::PersonalEngine::get(kEngine); }

// The parameter is the file name of the client library, so every test runs once with each
// generation. Sessions are locals of the test bodies and are gone before TearDown looks at the
// library.
class AsaSessionEngine : public ::testing::TestWithParam<const char*> {
protected:
  // The session comes back unopened, so a test can still change its properties and attach handlers
  // before the connect.
  std::unique_ptr<TAsaSession> MakeSession(TAsaServerType type = stWorkgroup) {
    return Env().makeSession(GetParam(), type);
  }

  // The engine a previous test left is stopped, so each test starts from the same
  // state and no test meets an engine that is shutting down.
  void SetUp() override { Env().stopEngine(); }

  // Asks through the given session, which need not be connected for it. A test can thus check for
  // an engine without starting one.
  bool EngineAnswers(TAsaSession& s) { return s.Ping(("eng=" + Env().engine()).c_str()); }

  void TearDown() override {
    // A session holds a reference to the loaded library. A count other than 0 here means that
    // something in the test kept or lost one, and the next test would begin with the library still
    // loaded.
    EXPECT_EQ(AsaLibrary().ReferenceCount, 0);
    EXPECT_FALSE(AsaLibrary().Module);
  }
};

TEST_P(AsaSessionEngine, WorkgroupStartsAnEngineWhenNoneAnswers) {
  auto s = MakeSession(stWorkgroup);
  // Makes sure that the engine found below was started by Open and was not left over.
  EXPECT_FALSE(EngineAnswers(*s));
  int connects = 0;
  s->AfterConnect = [&connects](host::TObject*) { ++connects; };
  s->Open();
  EXPECT_TRUE(s->Connected());
  EXPECT_EQ(connects, 1);
  // A session that connects by itself works on its own SQLCA; the adopting test further down shows
  // the other case.
  EXPECT_EQ(s->Handle(), static_cast<void*>(s->OwnSqlca()));
  EXPECT_TRUE(EngineAnswers(*s));
  std::string name;
  EXPECT_TRUE(s->GetConnectionInfo(ciEngineName, name));
  EXPECT_EQ(name, Env().engine());
  EXPECT_TRUE(s->GetConnectionInfo(ciDatabaseName, name));
  EXPECT_EQ(name, "quern");
  std::string version;
  EXPECT_TRUE(s->GetConnectionInfo(ciEngineVersion, version));
  EXPECT_FALSE(version.empty());

  // A second workgroup session finds the engine running and only connects.
  auto t = MakeSession(stWorkgroup);
  t->Open();
  EXPECT_TRUE(t->Connected());
  // Both sessions are alive and each holds one reference to the same loaded library.
  EXPECT_EQ(AsaLibrary().ReferenceCount, 2);
}

TEST_P(AsaSessionEngine, ClientConnectsOnlyToARunningEngine) {
  auto client = MakeSession(stClient);
  client->SetWantExceptions(false);  // connecting raises whatever the flag says
  try {
    client->Open();
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // cannot swallow it.
    FAIL();
  } catch (const EAsaException& e) {
    // rfind with position 0 is a "starts with" test. The rest of the text comes from the library
    // and is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Error -100: ", 0), 0) << e.what();
    EXPECT_EQ(e.ErrorCode, -100);
    EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos);
  }
  EXPECT_FALSE(client->Connected());

  // The second session brings the engine up, and then the client object whose Open failed is used
  // again: a failed connect must leave it fit for another try.
  auto server = MakeSession(stServer);
  server->Open();
  EXPECT_TRUE(server->Connected());
  client->Open();
  EXPECT_TRUE(client->Connected());
}

TEST_P(AsaSessionEngine, ServerWhoseConnectFailsStopsTheEngineItStarted) {
  auto s = MakeSession(stServer);
  // The engine can be started without the login being right, so the failure comes after the start
  // and there is something to clean up.
  s->SetLoginPassword("wrong-password");
  int errors = 0;
  s->OnError = [&errors](host::TObject*) { ++errors; };
  try {
    s->Open();
    FAIL();
  } catch (const EAsaException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error -", 0), 0) << e.what();
    EXPECT_EQ(std::string(e.what()).find("wrong-password"), std::string::npos) << e.what();
    // Stopping the engine afterwards must not replace the stored error with a result of its own.
    EXPECT_EQ(s->LastError(), e.what());
  }
  // One failed Open is reported once, although starting, connecting and stopping are all behind
  // it.
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(s->Connected());
  // SetUp had stopped the engine, so the one that ran was this session's own and has to be gone
  // again.
  EXPECT_FALSE(EngineAnswers(*s));
}

// The login values reach the server whole: a ';' or a quote in them is part of the value,
// never the start of another parameter.
TEST_P(AsaSessionEngine, LoginValuesAreQuotedIntoTheConnectionString) {
  auto admin = MakeSession();
  admin->Open();
  // Put into the connection string without quoting, this would read as the user "odd" followed by
  // a second uid parameter.
  const std::string oddUser = "odd;uid=dba";
  // Holds a double quote, a semicolon and a single quote, the characters that could end a quoted
  // value or a parameter too early.
  const std::string oddPassword = "\"p;w'x";
  {
    TAsaSQL q(nullptr);
    q.SetSession(admin.get());
    q.SetWantExceptions(true);
    // The test runs once per library on the same database file, so the role of the first run may
    // still exist and would make the create fail.
    q.ExecuteImmediate("drop role if exists \"odd;uid=dba\"");
    // The doubled quote is SQL's way to write one quote in a literal, so the stored password
    // equals oddPassword.
    q.ExecuteImmediate("create role \"odd;uid=dba\" login password '\"p;w''x'");
  }
  auto odd = MakeSession(stClient);
  odd->SetLoginUser(oddUser);
  odd->SetLoginPassword(oddPassword);
  odd->Open();
  TAsaSQL who(nullptr);
  who.SetSession(odd.get());
  who.SetWantExceptions(true);
  ASSERT_TRUE(who.OpenRead("select current_user", {host::Null()}));
  // The server's own view of the login: it shows that the whole name arrived and that the part
  // after the semicolon did not turn the user into dba.
  EXPECT_EQ(who.GetFieldValue(host::Variant(0)).AsString(), oddUser);
  who.Close();
  odd->Close();

  auto smuggler = MakeSession(stClient);
  // The same trick with a role that does not exist. If the value were split, the second uid would
  // name a real user; taken whole, the login has to fail.
  smuggler->SetLoginUser("nosuchuser;uid=" + kUser);
  EXPECT_THROW(smuggler->Open(), EAsaException);
  EXPECT_FALSE(smuggler->Connected());

  // A NUL would cut the string short where the library reads it.
  auto cut = MakeSession(stClient);
  // The length of 16 is needed: 5 characters, the NUL and 10 more. Built from the bare literal,
  // the string would end at "cpu=1" and the check would have nothing to find.
  cut->SetClientParams(std::string("cpu=1\0uid=nobody", 16));
  try {
    cut->Open();
    FAIL();
  } catch (const EAsaException& e) {
    // The message names the property and leaves its value out.
    EXPECT_STREQ(e.what(), "The property ClientParams holds a NUL character");
  }
  // Cleared so that the next refusal can come just from the password.
  cut->SetClientParams("");
  cut->SetLoginPassword(std::string("a\0b", 3));
  EXPECT_THROW(cut->Open(), EAsaException);
  EXPECT_EQ(cut->LastError(), "The property LoginPassword holds a NUL character");
  EXPECT_FALSE(cut->Connected());
}

// The database and the login written in ClientParams are the ones connected to: the
// session's own (empty) dbn, uid and pwd never override them.
TEST_P(AsaSessionEngine, TheCallersClientParamsWinOverTheDerivedLogin) {
  const qdbtest::PgServer& pg = qdbtest::server();
  pg.exec("DROP DATABASE IF EXISTS shop_net");
  pg.exec("CREATE DATABASE shop_net");
  pg.exec("DROP ROLE IF EXISTS alice_net; CREATE ROLE alice_net LOGIN PASSWORD 'alice-pw'");
  const std::string links = "links=tcpip(host=" + pg.host() + ";port=" + std::to_string(pg.port()) + ")";
  struct Case {
    std::string clientParams, loginUser, loginPassword, database, user;
  };
  const Case cases[] = {
      {links + ";dbn=shop_net;uid=alice_net;pwd=alice-pw", "", "", "shop_net", "alice_net"},
      {links + ";DatabaseName=shop_net;UserID=alice_net;Password=alice-pw", "", "", "shop_net", "alice_net"},
      // The caller's uid wins over LoginUser too; the password comes from the login.
      {links + ";dbn=shop_net;uid=alice_net", pg.user(), "alice-pw", "shop_net", "alice_net"},
      // Without them in the string the login properties count, as before.
      {links + ";dbn=postgres", pg.user(), pg.password(), "postgres", pg.user()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientParams);
    TAsaSession s(nullptr);
    s.SetLibraryPath(QDB_TEST_CLIENT_DIR);
    s.SetLibraryFile(GetParam());
    s.SetClientParams(c.clientParams);
    s.SetLoginUser(c.loginUser);
    s.SetLoginPassword(c.loginPassword);
    ASSERT_NO_THROW(s.Open()) << s.LastError();
    TAsaSQL who(nullptr);
    who.SetSession(&s);
    who.SetWantExceptions(true);
    ASSERT_TRUE(who.OpenRead("select current_database(), current_user", {host::Null()}));
    EXPECT_EQ(who.GetFieldValue(host::Variant(0)).AsString(), c.database);
    EXPECT_EQ(who.GetFieldValue(host::Variant(1)).AsString(), c.user);
    who.Close();
    s.Close();
  }
}

// A library under another file name (a copy, a link) is driven in the calling form it
// answers it takes: a statement runs through it.
TEST_P(AsaSessionEngine, ALibraryUnderAnotherNameIsDrivenInItsOwnCallingForm) {
  const std::string library = GetParam();
  // The process id keeps test programs that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("qdb-se-names-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path original = fs::path(Env().makeSession(library)->LibraryPath()) / library;
  fs::copy_file(original, dir / "libclient.so", fs::copy_options::overwrite_existing);
  // create_symlink fails if the name is taken, while removing a missing file is no error. A run
  // that stopped at an ASSERT could have left the link behind.
  fs::remove(dir / "libasa.so");
  fs::create_symlink(original, dir / "libasa.so");
  for (const char* name : {"libclient.so", "libasa.so"}) {
    SCOPED_TRACE(name);
    auto s = MakeSession();
    s->SetLibraryPath(dir.string());
    s->SetLibraryFile(name);
    s->Open();
    // Neither file name says which generation it is, so the answer has to come from the library
    // itself. It is read while the session is open and the library therefore loaded.
    EXPECT_EQ(AsaLibrary().Generation, library == "libdblib7.so" ? lgVersion7 : lgVersion6);
    TAsaSQL q(nullptr);
    q.SetSession(s.get());
    q.SetWantExceptions(true);
    ASSERT_TRUE(q.OpenRead("select 6 * 7", {host::Null()}));
    // A result that comes back right shows that the arguments were passed in the form this library
    // expects.
    EXPECT_EQ(q.GetFieldValue(host::Variant(0)).AsInteger(), 42);
    q.Close();
    s->Close();
  }
  fs::remove_all(dir);
}

// A session that starts an engine, itself or through its connect, sees the start; one
// that stops the engine again (its connect failed) sees the finish.
TEST_P(AsaSessionEngine, EngineStartAndFinishArriveAsEvents) {
  // One way to bring the engine up. A null password keeps the valid one; finishes is the number of
  // finish events expected by the time Open has returned or thrown.
  struct Case {
    const char* name;
    TAsaServerType type;
    bool autostart;
    const char* password;
    int finishes;
  };
  const Case cases[] = {
      {"server", stServer, false, nullptr, 0},
      {"workgroup", stWorkgroup, false, nullptr, 0},
      {"client connect with autostart", stClient, true, nullptr, 0},
      {"server whose connect fails", stServer, false, "wrong-password", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case, and a case that found an engine running would see no
    // start event.
    Env().stopEngine();
    auto s = MakeSession(c.type);
    // The path is quoted so that a blank or a semicolon in it stays part of the dbf value.
    if (c.autostart) s->SetClientParams("autostart=yes;dbf=\"" + s->LoginDatabase() + "\"");
    if (c.password) s->SetLoginPassword(c.password);
    int starts = 0, finishes = 0;
    s->OnServerStart = [&starts](host::TObject*) { ++starts; };
    s->OnServerFinish = [&finishes](host::TObject*) { ++finishes; };
    if (c.password) {
      EXPECT_THROW(s->Open(), EAsaException);
    } else {
      s->Open();
      EXPECT_TRUE(s->Connected());
    }
    // Holds for the failing case too: its engine does start before the login is refused.
    EXPECT_EQ(starts, 1);
    // Read before Close, so a finish caused by closing the session is not counted.
    EXPECT_EQ(finishes, c.finishes);
    s->Close();
  }
}

TEST_P(AsaSessionEngine, AdoptingAnotherSessionsSqlca) {
  auto owner = MakeSession();
  owner->Open();
  auto adopter = MakeSession();
  std::vector<std::string> events;
  adopter->BeforeConnect = [&events](host::TObject*) { events.push_back("BeforeConnect"); };
  adopter->AfterConnect = [&events](host::TObject*) { events.push_back("AfterConnect"); };
  adopter->AfterDisconnect = [&events](host::TObject*) { events.push_back("AfterDisconnect"); };
  // Setting the handle counts as connecting and raises the connect events, though no new
  // connection is made. The adopter works on the owner's SQLCA from here on, so the owner has to
  // stay open.
  adopter->SetHandle(owner->Handle());
  EXPECT_TRUE(adopter->HandleAdopted());
  EXPECT_EQ(adopter->CurrentSqlca(), owner->OwnSqlca());
  std::string name;
  // This request runs over the owner's connection.
  EXPECT_TRUE(adopter->GetConnectionInfo(ciDatabaseName, name));
  EXPECT_EQ(name, "quern");
  adopter->Close();  // lets the handle go without disconnecting it
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "AfterDisconnect"}));
  // After the release the adopter is back on its own SQLCA and no longer points into the owner.
  EXPECT_EQ(adopter->CurrentSqlca(), adopter->OwnSqlca());
  EXPECT_TRUE(owner->GetConnectionInfo(ciDatabaseName, name));
  EXPECT_TRUE(owner->Connected());
}

TEST_P(AsaSessionEngine, TransactionFlagsAndFailedCommits) {
  auto s = MakeSession();
  s->Open();
  s->StartTransaction();
  EXPECT_TRUE(s->InTransaction());
  // A second start is refused with an exception even though WantExceptions is off, and the running
  // transaction is left alone.
  EXPECT_THROW(s->StartTransaction(), EQuernException);
  EXPECT_TRUE(s->InTransaction());
  s->Commit();
  EXPECT_FALSE(s->InTransaction());
  EXPECT_EQ(s->LastErrorCode(), 0);
  s->StartTransaction();
  s->Rollback();
  EXPECT_FALSE(s->InTransaction());

  // Disconnected and without WantExceptions, a commit fails quietly and the
  // transaction flag still follows the calls.
  s->Close();
  s->StartTransaction();
  EXPECT_TRUE(s->InTransaction());
  // The flag and the error are independent: the start failed for lack of a connection, yet
  // InTransaction is true.
  EXPECT_LT(s->LastErrorCode(), 0);
  s->SetWantExceptions(true);
  EXPECT_THROW(s->Commit(), EAsaException);
}

TEST_P(AsaSessionEngine, KeepConnectionWithOpenAndCloseSession) {
  auto s = MakeSession();
  s->SetKeepConnection(false);
  // OpenSession and CloseSession are counted in pairs. Here the count goes 1, 2, 1, 0, and without
  // KeepConnection the connection ends when it reaches 0.
  s->OpenSession();
  s->OpenSession();
  s->CloseSession();
  EXPECT_TRUE(s->Connected());
  s->CloseSession();
  EXPECT_FALSE(s->Connected());
  // With KeepConnection the last CloseSession leaves the connection open.
  s->SetKeepConnection(true);
  s->OpenSession();
  s->CloseSession();
  EXPECT_TRUE(s->Connected());
  // Turning the property off while no OpenSession is pending closes the kept connection at once.
  s->SetKeepConnection(false);
  EXPECT_FALSE(s->Connected());
}

TEST_P(AsaSessionEngine, AConnectionKilledFromOutsideClosesTheSession) {
  auto victim = MakeSession();
  victim->Open();
  std::string atError;
  int terminated = 0;
  victim->OnError = [&](host::TObject*) { atError = victim->LastError(); };
  victim->OnConnectionTerminated = [&](host::TObject*) {
    ++terminated;
    EXPECT_FALSE(victim->Connected());
  };

  auto killer = MakeSession();
  killer->Open();
  AsaLibrary().Procs.dbpp_execute_imm(killer->CurrentSqlca(), kKillOthers, 0u);
  ASSERT_TRUE(killer->Check(nullptr, 0, 0, false)) << killer->LastError();
  killer->Commit();  // the activity view is read once per transaction

  // The first request after the kill finds the connection gone.
  AsaLibrary().Procs.dbpp_execute_imm(victim->CurrentSqlca(), "SELECT 1", 0u);
  EXPECT_FALSE(victim->Check(nullptr, 0, 0, false));
  const int32_t code = victim->LastErrorCode();
  EXPECT_TRUE(code == -101 || code == -308) << code;
  EXPECT_EQ(terminated, 1);
  EXPECT_FALSE(victim->Connected());
  // The text without the state subclass that OnError still saw.
  const std::string prefix = "Error " + std::to_string(code) + ": ";
  EXPECT_EQ(victim->LastError().rfind(prefix, 0), 0) << victim->LastError();
  ASSERT_GT(atError.size(), victim->LastError().size());
  EXPECT_EQ(atError.rfind(victim->LastError() + " (", 0), 0) << atError;
  // The server's reason comes whole, in one line.
  EXPECT_NE(victim->LastError().find("terminating connection due to administrator command"), std::string::npos)
      << victim->LastError();
  EXPECT_GT(victim->LastError().size(), prefix.size() + 70) << victim->LastError();
  EXPECT_EQ(victim->LastError().find_first_of("\t\n"), std::string::npos) << victim->LastError();

  // Reconnecting works, and with WantExceptions the shorter text is what is raised.
  victim->Open();
  victim->SetWantExceptions(true);
  AsaLibrary().Procs.dbpp_execute_imm(killer->CurrentSqlca(), kKillOthers, 0u);
  ASSERT_TRUE(killer->Check(nullptr, 0, 0, false)) << killer->LastError();
  AsaLibrary().Procs.dbpp_execute_imm(victim->CurrentSqlca(), "SELECT 1", 0u);
  try {
    victim->Check(nullptr, 0, 0, victim->WantExceptions());
    FAIL() << victim->LastError();
  } catch (const EAsaException& e) {
    EXPECT_EQ(std::string(e.what()), victim->LastError());
    EXPECT_EQ(std::string(e.what()).rfind("Error ", 0), 0);
  }
  EXPECT_EQ(terminated, 2);
}

TEST_P(AsaSessionEngine, ServerMessagesAndDroppedConnectionsArriveAsEvents) {
  auto s = MakeSession();
  std::vector<std::string> messages;
  int dropped = 0;
  s->OnServerMessage = [&](host::TObject* sender, TServerMessageType type, int32_t, const std::string& msg) {
    EXPECT_EQ(sender, s.get());
    // Type and text are joined so that one comparison covers both.
    messages.push_back(std::to_string(type) + ":" + msg);
  };
  s->OnConnectionDropped = [&](host::TObject*) { ++dropped; };
  s->Open();
  // A notice raised in the server reaches the client as a message, not as an error, so the Check
  // after it succeeds.
  AsaLibrary().Procs.dbpp_execute_imm(s->CurrentSqlca(), "DO $$BEGIN RAISE NOTICE 'hello from the server'; END$$",
                                      0u);
  ASSERT_TRUE(s->Check(nullptr, 0, 0, false)) << s->LastError();
  // Comparing the whole list also shows that the connect itself sent no message to the handler.
  EXPECT_EQ(messages, (std::vector<std::string>{std::to_string(smtInfo) + ":hello from the server"}));

  // Events assigned after the connect wait for the next one; a reconnect
  // registers the same handlers again.
  s->Close();
  s->Open();
  auto killer = MakeSession();
  killer->Open();
  AsaLibrary().Procs.dbpp_execute_imm(killer->CurrentSqlca(), kKillOthers, 0u);
  ASSERT_TRUE(killer->Check(nullptr, 0, 0, false)) << killer->LastError();
  AsaLibrary().Procs.dbpp_execute_imm(s->CurrentSqlca(), "SELECT 1", 0u);
  EXPECT_FALSE(s->Check(nullptr, 0, 0, false));
  // Exactly one: the session's own Close further up was not reported as a drop, and the handler
  // survived the reconnect.
  EXPECT_EQ(dropped, 1);
  EXPECT_FALSE(s->Connected());
}

TEST_P(AsaSessionEngine, AnExceptionFromAnEventHandlerReachesTheCaller) {
  auto s = MakeSession();
  // The library calls this handler in the middle of a request, and an exception must not unwind
  // through its frames.
  s->OnServerMessage = [](host::TObject*, TServerMessageType, int32_t, const std::string&) {
    throw std::runtime_error("handler failed");
  };
  s->Open();
  // Stands outside the try on purpose: the exception does not come out of the library call, it is
  // held back until Check.
  AsaLibrary().Procs.dbpp_execute_imm(s->CurrentSqlca(), "DO $$BEGIN RAISE NOTICE 'x'; END$$", 0u);
  try {
    // The last argument is false and the exception still arrives, since that flag governs the
    // driver's own errors and not those of a handler.
    s->Check(nullptr, 0, 0, false);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "handler failed");
  }
  EXPECT_TRUE(s->Check(nullptr, 0, 0, false));  // raised once only
}

TEST_P(AsaSessionEngine, LocateServersListsTheRunningEngine) {
  auto s = MakeSession();
  EXPECT_FALSE(s->LocateServers());  // no handler: nothing is called
  s->Open();
  std::vector<std::string> names;
  s->OnLocateServers = [&names](host::TObject*, const std::string& name, const std::string&, int32_t,
                                bool&) { names.push_back(name); };
  EXPECT_TRUE(s->LocateServers()) << s->LastError();
  // Searched for and not compared as a list, because other engines may be running within reach and
  // be listed too.
  EXPECT_NE(std::find(names.begin(), names.end(), Env().engine()), names.end());

  int seen = 0;
  s->OnLocateServers = [&seen](host::TObject*, const std::string&, const std::string&, int32_t, bool& abort) {
    ++seen;
    // abort is passed by reference; setting it ends the listing after the current server.
    abort = true;
  };
  s->LocateServers();
  EXPECT_EQ(seen, 1);
}

TEST_P(AsaSessionEngine, StartingAndStoppingTheDatabaseWhileDisconnected) {
  auto s = MakeSession();
  s->Open();
  try {
    // Refused before anything is stopped, and raised as an exception although the session does not
    // ask for exceptions.
    s->StopDatabase("");
    FAIL();
  } catch (const EAsaException& e) {
    EXPECT_STREQ(e.what(), "Not allowed while connected to a database");
  }
  auto keeper = MakeSession();  // holds the library, and with it the engine
  // Asking for the version loads the library without connecting, which is all the keeper is needed
  // for.
  keeper->GetLibraryVersion();
  s->Close();
  EXPECT_TRUE(s->StopDatabase("")) << s->LastError();
  auto client = MakeSession(stClient);
  EXPECT_THROW(client->Open(), EAsaException);  // the engine runs, the database does not
  EXPECT_TRUE(s->StartDatabase("")) << s->LastError();
  // The client that was refused a moment ago gets in, so what was missing was the database and not
  // the engine.
  client->Open();
  EXPECT_TRUE(client->Connected());
}

TEST_P(AsaSessionEngine, WarningsNeverRaise) {
  auto s = MakeSession();
  s->Open();
  // Turned on so that a warning wrongly treated as an error would show up as an exception.
  s->SetWantExceptions(true);
  int errors = 0;
  s->OnError = [&errors](host::TObject*) { ++errors; };
  EXPECT_TRUE(s->NeedQuotes("two words"));
  // The answer comes with a positive code. Positive codes are warnings: the text begins with
  // "Warning: " where an error's begins with "Error ".
  EXPECT_EQ(s->LastErrorCode(), 200);
  EXPECT_EQ(s->LastError().rfind("Warning: ", 0), 0) << s->LastError();
  EXPECT_FALSE(s->NeedQuotes("plain"));
  // OnError stays silent for warnings as well.
  EXPECT_EQ(errors, 0);
}

TEST_P(AsaSessionEngine, OptionsAppliedOnConnectAndWhileConnected) {
  auto s = MakeSession();
  // Set before Open, so these values have to be sent as part of connecting.
  s->SetTransIsolation(atSerializable);
  s->SetWantRowCounts(false);
  s->Open();
  std::string value;
  ASSERT_TRUE(s->GetOption("isolation_level", value)) << s->LastError();
  // The server holds the level as a number: atSerializable reads back as 3, atReadCommitted below
  // as 1.
  EXPECT_EQ(value, "3");
  ASSERT_TRUE(s->GetOption("row_counts", value));
  EXPECT_EQ(value, "OFF");
  // On an open connection the setters take effect at once, without a reconnect.
  s->SetTransIsolation(atReadCommitted);
  s->SetWantRowCounts(true);
  ASSERT_TRUE(s->GetOption("isolation_level", value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(s->GetOption("row_counts", value));
  EXPECT_EQ(value, "ON");
  EXPECT_TRUE(s->Stop());  // no request runs: nothing to cancel
}

TEST_P(AsaSessionEngine, ServerTypeChangeClosesTheConnection) {
  auto s = MakeSession(stWorkgroup);
  s->Open();
  // Assigning the type it already has changes nothing and keeps the connection; a different type
  // closes it.
  s->SetServerType(stWorkgroup);
  EXPECT_TRUE(s->Connected());
  s->SetServerType(stClient);
  EXPECT_FALSE(s->Connected());
}

TEST_P(AsaSessionEngine, AFormFileRoundTripReconnectsInLoaded) {
  // Holds the library between the two sessions: the engine stops when the library
  // that started it is unloaded.
  auto keeper = MakeSession();
  keeper->GetLibraryVersion();
  auto s = MakeSession();
  s->SetName("Session1");
  s->SetTransIsolation(atReadCommitted);
  s->Open();
  // Written while the session is open, so the text records Connected as true and reading it back
  // has to connect.
  const std::string text = host::ComponentToText(s.get());
  EXPECT_NE(text.find("Connected = True"), std::string::npos) << text;
  EXPECT_NE(text.find("TransIsolation = atReadCommitted"), std::string::npos) << text;
  EXPECT_EQ(text.find("KeepConnection"), std::string::npos) << text;  // at its default
  // The first session goes away, so the connection checked below can just be the one the copy
  // opened.
  s.reset();

  std::unique_ptr<host::TComponent> read(host::TextToComponent(text, nullptr));
  auto* copy = dynamic_cast<TAsaSession*>(read.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Connected());
  EXPECT_EQ(copy->ServerType(), stWorkgroup);
  std::string value;
  ASSERT_TRUE(copy->GetOption("isolation_level", value));
  // The isolation level came through the file and was applied by the reconnect.
  EXPECT_EQ(value, "1");
}

INSTANTIATE_TEST_SUITE_P(Generations, AsaSessionEngine, ::testing::Values("libdblib7.so", "libdblib6.so"),
                         [](const ::testing::TestParamInfo<const char*>& instance) {
                           // Test names may hold letters, digits and underscores but no dot, so
                           // the library's file name cannot serve as the suffix. The two suffixes
                           // must differ, or the names would clash.
                           return std::string(instance.param).find('7') != std::string::npos ? "Seven" : "Six";
                         });

}  // namespace
