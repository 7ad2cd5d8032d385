// The order TQuernSession imposes on a driver: library reference counting,
// connect and disconnect with their events, adoption, use counting,
// transactions, streaming and OEM conversion. A small recording driver stands
// in for a database product; the real driver is tested end to end in tests/asa.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/QdbMessages.h"
#include "core/QdbSession.h"
#include "host/Dialogs.h"

using namespace qdb;

namespace {

// Driver hooks, events and statements all append here, so one list shows their order across
// objects. Tests compare whole sequences, which also proves that nothing else ran.
std::vector<std::string> g_log;
// The count belongs to the library and not to one session, so it lives outside the class and every
// recording session reads and writes the same number.
int g_references = 0;

// Each override logs its name before it can throw, so a failing step still appears in the log. The
// fail flags can be switched between calls to test recovery on the same session.
class TRecordingSession : public TQuernSession {
public:
  explicit TRecordingSession(host::TComponent* owner = nullptr) : TQuernSession(owner) {
    BeforeConnect = [](host::TObject*) { g_log.push_back("BeforeConnect"); };
    AfterConnect = [](host::TObject*) { g_log.push_back("AfterConnect"); };
    BeforeDisconnect = [](host::TObject*) { g_log.push_back("BeforeDisconnect"); };
    AfterDisconnect = [](host::TObject*) { g_log.push_back("AfterDisconnect"); };
  }
  // The release has to happen in this destructor: once the base destructor runs, virtual calls no
  // longer reach the overrides here, and closing and unloading would go unrecorded.
  ~TRecordingSession() override { ReleaseSession(); }

  bool Check(void*, int32_t, int32_t, bool) override { return true; }
  bool Stop() override { return true; }

  bool failLoad = false;
  bool failOpen = false;
  bool failClose = false;
  // Its address serves as the connection handle, and its text makes the handle readable in the
  // log. Any handle given to this driver must therefore point to a terminated string.
  char connection[8] = "conn";

protected:
  int GetLibraryReferenceCount() override { return g_references; }
  void SetLibraryReferenceCount(int value) override { g_references = value; }
  void InternalLoadLibrary() override {
    g_log.push_back("LoadLibrary");
    if (failLoad) throw EQuernException("cannot load", 0);
  }
  void InternalUnLoadLibrary() override { g_log.push_back("UnLoadLibrary"); }
  void InternalLoadProcs() override { g_log.push_back("LoadProcs"); }
  void InternalUnloadLoadProcs() override { g_log.push_back("UnloadLoadProcs"); }
  void SetLibraryLoaded(bool value) override {
    TQuernSession::SetLibraryLoaded(value);
    g_log.push_back(value ? "Init" : "Fini");
  }
  void InternalOpenDatabase(void*& handle) override {
    g_log.push_back("OpenDatabase");
    // The throw comes before handle is assigned, so a failed connect hands nothing back to the
    // session.
    if (failOpen) throw EQuernException("cannot connect", -100);
    handle = connection;
  }
  void InternalCloseDatabase() override {
    g_log.push_back("CloseDatabase");
    if (failClose) throw EQuernException("cannot commit", 0);
  }
  void InternalSetHandle(void* handle) override {
    g_log.push_back(handle ? "SetHandle(" + std::string(static_cast<char*>(handle)) + ")" : "SetHandle(nil)");
  }
  bool InternalCommit() override {
    g_log.push_back("Commit");
    return true;
  }
  bool InternalRollback() override {
    g_log.push_back("Rollback");
    return true;
  }
};

class TRecordingStatement : public TQuernSessionClient {
public:
  explicit TRecordingStatement(std::string name) : name_(std::move(name)) {}
  // The entry is logged before the callback runs, so whatever the callback triggers appears after
  // it.
  void UnprepareOpen() override {
    g_log.push_back(name_ + ".UnprepareOpen");
    if (onUnprepare) onUnprepare();
  }
  void UnprepareExecute() override { g_log.push_back(name_ + ".UnprepareExecute"); }
  TQuernSession* Session() const { return FSession; }
  std::function<void()> onUnprepare;

private:
  std::string name_;
};

using Log = std::vector<std::string>;

class SessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_log.clear();
    g_references = 0;
  }
  // Swapping empties the shared log, so the next call returns only what happened since this one.
  Log Take() {
    Log l;
    l.swap(g_log);
    return l;
  }
};

TEST_F(SessionTest, CreationDefaults) {
  TRecordingSession s;
  EXPECT_TRUE(s.AutoCommit());
  EXPECT_TRUE(s.KeepConnection());
  EXPECT_FALSE(s.OEMConvert());
  EXPECT_FALSE(s.WantExceptions());
  EXPECT_FALSE(s.LibraryLoaded());
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(s.SessionCount(), 0);
  EXPECT_TRUE(Take().empty());
}

TEST_F(SessionTest, OpenRunsTheConnectSequenceOnce) {
  TRecordingSession s;
  s.Open();
  // The driver is told to use its own handle before it opens the database; a handle adopted
  // earlier would otherwise still be selected.
  EXPECT_EQ(Take(), (Log{"LoadLibrary", "LoadProcs", "Init", "BeforeConnect", "SetHandle(nil)", "OpenDatabase",
                         "AfterConnect"}));
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(g_references, 1);
  s.StartTransaction();
  // Starting a transaction reaches the driver too, so its entry is thrown away before the second
  // Open is checked.
  Take();
  s.Open();  // connected already: no events, the transaction stays
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(s.InTransaction());
}

TEST_F(SessionTest, TwoSessionsShareOneLoad) {
  auto a = std::make_unique<TRecordingSession>();
  auto b = std::make_unique<TRecordingSession>();
  a->Open();
  b->Open();
  EXPECT_EQ(g_references, 2);
  Log log = Take();
  EXPECT_EQ(std::count(log.begin(), log.end(), "LoadLibrary"), 1);
  a->Close();
  a->Open();  // reconnecting never loads again
  // The count falls from 2 to 1 here, so the library stays loaded for b. Closing alone does not
  // lower it; a session gives up its reference when it is destroyed.
  a.reset();
  log = Take();
  EXPECT_EQ(std::count(log.begin(), log.end(), "LoadLibrary"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "UnLoadLibrary"), 0);
  EXPECT_EQ(g_references, 1);
  b.reset();
  log = Take();
  EXPECT_EQ(log.back(), "UnLoadLibrary");
  EXPECT_EQ(g_references, 0);
}

TEST_F(SessionTest, FailedLoadLeavesCountAndFlagSoTheNextAttemptLoadsAgain) {
  TRecordingSession s;
  s.failLoad = true;
  EXPECT_THROW(s.Open(), EQuernException);
  // The count must not include a load that failed, or the next Open would take the library as
  // present and skip loading it.
  EXPECT_EQ(g_references, 0);
  EXPECT_FALSE(s.LibraryLoaded());
  s.failLoad = false;
  Take();
  s.Open();
  EXPECT_EQ(Take().front(), "LoadLibrary");
}

TEST_F(SessionTest, FailedConnectFiresOnlyBeforeConnect) {
  TRecordingSession s;
  s.failOpen = true;
  EXPECT_THROW(s.Open(), EQuernException);
  Log log = Take();
  EXPECT_NE(std::find(log.begin(), log.end(), "BeforeConnect"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "AfterConnect"), log.end());
  EXPECT_FALSE(s.Connected());
  // Only the connect failed; the library stays loaded and a later attempt can start from there.
  EXPECT_TRUE(s.LibraryLoaded());
}

TEST_F(SessionTest, CloseUnpreparesStatementsThenDisconnects) {
  TRecordingSession s;
  TRecordingStatement q1("q1"), q2("q2");
  s.AddQuery(&q1);
  s.AddQuery(&q2);
  EXPECT_EQ(q1.Session(), &s);
  s.Open();
  Take();
  s.Close();
  // Statements go in the order they were added, each with both calls, and all of them before the
  // connection closes.
  EXPECT_EQ(Take(), (Log{"q1.UnprepareOpen", "q1.UnprepareExecute", "q2.UnprepareOpen", "q2.UnprepareExecute",
                         "BeforeDisconnect", "CloseDatabase", "AfterDisconnect"}));
  s.Close();  // not connected: nothing
  EXPECT_TRUE(Take().empty());
  s.RemoveQuery(&q1);
  EXPECT_EQ(q1.Session(), nullptr);
  EXPECT_EQ(s.Queries(), (std::vector<TQuernSessionClient*>{&q2}));
}

TEST_F(SessionTest, ACloseStartedWhileClosingDoesNothing) {
  TRecordingSession s;
  TRecordingStatement q("q");
  // Without a guard the inner Close would unprepare q again, which would call Close again, without
  // end.
  q.onUnprepare = [&s] { s.Close(); };  // as a statement whose cleanup finds the connection gone
  s.AddQuery(&q);
  s.Open();
  Take();
  s.Close();
  EXPECT_EQ(Take(), (Log{"q.UnprepareOpen", "q.UnprepareExecute", "BeforeDisconnect", "CloseDatabase",
                         "AfterDisconnect"}));
  s.RemoveQuery(&q);
}

TEST_F(SessionTest, DestroyingAConnectedSessionIsSilentAndDetachesStatements) {
  // The statement is declared outside the block so that it outlives the session and can show that
  // its pointer was cleared.
  TRecordingStatement q("q");
  {
    TRecordingSession s;
    s.AddQuery(&q);
    s.Open();
    Take();
  }
  // No disconnect events fire during destruction. The library goes last, after the connection that
  // depends on it, because this was the only reference.
  EXPECT_EQ(Take(), (Log{"q.UnprepareOpen", "q.UnprepareExecute", "CloseDatabase", "Fini", "UnLoadLibrary"}));
  EXPECT_EQ(q.Session(), nullptr);
}

TEST_F(SessionTest, AStatementDestroyedFirstLeavesTheSession) {
  TRecordingSession s;
  auto q1 = std::make_unique<TRecordingStatement>("q1");
  TRecordingStatement q2("q2");
  s.AddQuery(q1.get());
  s.AddQuery(&q2);
  // The statement's destructor must take it off the session's list, or the Close below would call
  // a freed object.
  q1.reset();
  EXPECT_EQ(s.Queries(), (std::vector<TQuernSessionClient*>{&q2}));
  s.Open();
  Take();
  s.Close();
  EXPECT_EQ(Take(), (Log{"q2.UnprepareOpen", "q2.UnprepareExecute", "BeforeDisconnect", "CloseDatabase",
                         "AfterDisconnect"}));
}

TEST_F(SessionTest, AStatementIsAttachedToOneSessionOnce) {
  TRecordingSession a, b;
  {
    TRecordingStatement q("q");
    a.AddQuery(&q);
    a.AddQuery(&q);
    EXPECT_EQ(a.Queries().size(), 1u);
    // Adding to b first takes the statement away from a, so a statement is on one list at most and
    // its session pointer matches that list.
    b.AddQuery(&q);
    EXPECT_TRUE(a.Queries().empty());
    EXPECT_EQ(q.Session(), &b);
  }
  EXPECT_TRUE(a.Queries().empty());
  EXPECT_TRUE(b.Queries().empty());
}

TEST_F(SessionTest, AStatementDestroyedWhileClosingIsNotUnprepared) {
  TRecordingSession s;
  TRecordingStatement q1("q1");
  auto q2 = std::make_unique<TRecordingStatement>("q2");
  // The list shrinks while Close is walking it, so the walk may not rely on a copy of the pointers
  // or on a length taken beforehand. The second call on q1 still runs after q2 has gone.
  q1.onUnprepare = [&q2] { q2.reset(); };  // as an event handler freeing another statement
  s.AddQuery(&q1);
  s.AddQuery(q2.get());
  s.Open();
  Take();
  s.Close();
  EXPECT_EQ(Take(), (Log{"q1.UnprepareOpen", "q1.UnprepareExecute", "BeforeDisconnect", "CloseDatabase",
                         "AfterDisconnect"}));
  EXPECT_EQ(s.Queries(), (std::vector<TQuernSessionClient*>{&q1}));
}

TEST_F(SessionTest, AFailingDisconnectStillLeavesTheSessionDisconnected) {
  TRecordingSession s;
  s.failClose = true;
  s.OpenSession();
  s.StartTransaction();
  Take();
  EXPECT_THROW(s.Close(), EQuernException);
  // The error reaches the caller only after the state is reset and AfterDisconnect has fired. The
  // transaction flag and the use count are dropped with the connection, and no rollback is sent.
  EXPECT_EQ(Take(), (Log{"BeforeDisconnect", "CloseDatabase", "AfterDisconnect"}));
  EXPECT_FALSE(s.Connected());
  EXPECT_FALSE(s.InTransaction());
  EXPECT_EQ(s.SessionCount(), 0);
  // failClose is still set when s is destroyed while connected, so the release has to contain the
  // driver's exception: one that left a destructor would end the program.
  s.Open();  // connects anew
  EXPECT_TRUE(s.Connected());
}

TEST_F(SessionTest, KeepConnectionAndUseCounting) {
  TRecordingSession s;
  s.SetKeepConnection(false);
  s.OpenSession();
  s.OpenSession();
  EXPECT_EQ(s.SessionCount(), 2);
  // The count goes from 2 to 1, so the connection stays; the next call brings it to 0 and, with
  // KeepConnection off, disconnects.
  s.CloseSession();
  EXPECT_TRUE(s.Connected());
  s.CloseSession();
  EXPECT_FALSE(s.Connected());

  s.SetKeepConnection(true);
  s.OpenSession();
  s.CloseSession();
  EXPECT_TRUE(s.Connected());
  s.SetKeepConnection(false);  // nobody holds it: closes at once
  EXPECT_FALSE(s.Connected());

  s.OpenSession();
  s.OpenSession();
  // Close ignores the outstanding uses and sets the count to 0. The late CloseSession from a
  // former user must then leave it at 0 and not go to -1, which would upset the next OpenSession.
  s.Close();
  EXPECT_EQ(s.SessionCount(), 0);
  s.CloseSession();
  EXPECT_EQ(s.SessionCount(), 0);
}

TEST_F(SessionTest, OpenSessionDoesNotCountAFailedOpen) {
  TRecordingSession s;
  s.failOpen = true;
  EXPECT_THROW(s.OpenSession(), EQuernException);
  // A caller whose OpenSession raised holds no use and owes no CloseSession.
  EXPECT_EQ(s.SessionCount(), 0);
}

TEST_F(SessionTest, AdoptingAHandle) {
  TRecordingSession s;
  char other[8] = "other";
  s.Open();
  s.StartTransaction();
  Take();
  s.SetHandle(other);
  // The session's own connection is closed with its full events before the new handle is selected.
  // OpenDatabase is missing because the adopted connection is already open.
  EXPECT_EQ(Take(), (Log{"BeforeDisconnect", "CloseDatabase", "AfterDisconnect", "BeforeConnect",
                         "SetHandle(other)", "AfterConnect"}));
  EXPECT_TRUE(s.HandleAdopted());
  EXPECT_EQ(s.Handle(), other);
  EXPECT_FALSE(s.InTransaction());
  s.Close();  // an adopted handle is only let go
  // SetHandle(nil) takes the place of CloseDatabase: the connection belongs to whoever supplied
  // the handle and stays open for them.
  EXPECT_EQ(Take(), (Log{"BeforeDisconnect", "SetHandle(nil)", "AfterDisconnect"}));
  EXPECT_FALSE(s.HandleAdopted());
}

TEST_F(SessionTest, SetHandleNilClosesAndSelectsTheOwnHandle) {
  TRecordingSession s;
  s.Open();
  Take();
  s.SetHandle(nullptr);
  // Passing null fires no connect events, since the session ends up disconnected.
  EXPECT_EQ(Take(), (Log{"BeforeDisconnect", "CloseDatabase", "AfterDisconnect", "SetHandle(nil)"}));
}

TEST_F(SessionTest, Transactions) {
  TRecordingSession s;
  s.StartTransaction();
  EXPECT_TRUE(s.InTransaction());
  try {
    s.StartTransaction();
    FAIL();
  } catch (const EQuernException& e) {
    EXPECT_STREQ(e.what(), "A user transaction is already in progress");
    EXPECT_EQ(s.LastError(), "A user transaction is already in progress");
    EXPECT_EQ(s.LastErrorCode(), 0);
  }
  EXPECT_TRUE(s.InTransaction());
  s.Commit();
  EXPECT_FALSE(s.InTransaction());
  s.StartTransaction();
  s.Rollback();
  EXPECT_FALSE(s.InTransaction());
  // StartTransaction itself commits, so pending work stays out of the new transaction. The first
  // two commits come from the first start and the explicit Commit, the third from the last start.
  // The refused start leaves no entry because it raises before reaching the driver.
  EXPECT_EQ(Take(), (Log{"Commit", "Commit", "Commit", "Rollback"}));
}

TEST_F(SessionTest, RaiseLastErrorRecordsThenRaisesTheNamedClass) {
  struct EOwn : EQuernException {
    using EQuernException::EQuernException;
  };
  TRecordingSession s;
  EXPECT_THROW(s.RaiseLastError<EOwn>("boom", -7), EOwn);
  EXPECT_EQ(s.LastError(), "boom");
  EXPECT_EQ(s.LastErrorCode(), -7);
}

TEST_F(SessionTest, TranslateCharOnlyWithOemConvert) {
  TRecordingSession s;
  char text[] = "\xE9t\xE9";  // "été" in the ANSI code page
  // Source and target are the same buffer, so the conversion has to work in place. With OEMConvert
  // off the bytes stay as they are; with it on, true converts E9 to 82 and false converts it back.
  s.TranslateChar(text, text, 3, true);
  EXPECT_STREQ(text, "\xE9t\xE9");
  s.SetOEMConvert(true);
  s.TranslateChar(text, text, 3, true);
  EXPECT_STREQ(text, "\x82t\x82");  // code page 437
  s.TranslateChar(text, text, 3, false);
  EXPECT_STREQ(text, "\xE9t\xE9");
}

TEST_F(SessionTest, TranslateLICompCharComparesAtMostMaxLen) {
  TRecordingSession s;
  EXPECT_TRUE(s.TranslateLICompChar("Hello", "hELLO", 5));
  EXPECT_TRUE(s.TranslateLICompChar("Hello world", "HELLO", 5));
  // The fourth characters, l and p, decide; a limit of 3 would have made these equal.
  EXPECT_FALSE(s.TranslateLICompChar("Hello", "Help", 4));
  s.SetOEMConvert(true);
  // Bytes 82 and 90 are a lower and upper case pair only in the OEM code page, so the comparison
  // must take that page into account. Case is ignored but accents are not, as the next line shows.
  EXPECT_TRUE(s.TranslateLICompChar("\x82t\x82 and more", "\x90T\x90", 3));  // "été" vs "ÉTÉ" in OEM
  EXPECT_FALSE(s.TranslateLICompChar("\x82t\x82", "ete", 3));
}

TEST_F(SessionTest, StreamedConnectedWaitsForLoaded) {
  // Reading a form file sets csReading; Connected is only remembered then.
  class TStreamed : public TRecordingSession {
  public:
    // csLoading stays set after reading, as it does for a component whose form is not complete
    // yet; the connect waits for Loaded.
    void Read(bool connected) {
      IncludeState(host::csReading);
      IncludeState(host::csLoading);
      SetConnected(connected);
      ExcludeState(host::csReading);
    }
    void FinishLoading() { Loaded(); }
  };
  TStreamed s;
  s.Read(true);
  EXPECT_TRUE(s.StreamedConnected());
  EXPECT_FALSE(s.Connected());
  s.FinishLoading();
  EXPECT_TRUE(s.Connected());

  // A failed connect at load time reaches the caller at run time...
  TStreamed failing;
  failing.failOpen = true;
  failing.Read(true);
  EXPECT_THROW(failing.FinishLoading(), EQuernException);

  // ...and becomes a message box while designing.
  std::vector<std::string> shown;
  // The hook is shared by the program and this one refers to a local vector, so the previous hook
  // must be back in place before the test ends.
  host::TMessageBoxHook previous = host::SetMessageBoxHook(
      [&shown](const std::string& text, const std::string& caption, uint32_t flags) {
        shown.push_back(caption + "|" + text + "|" + std::to_string(flags));
        return host::IDOK;
      });
  TStreamed designing;
  designing.SetDesigning(true);
  designing.failOpen = true;
  designing.Read(true);
  EXPECT_NO_THROW(designing.FinishLoading());
  host::SetMessageBoxHook(previous);
  EXPECT_EQ(shown, (std::vector<std::string>{"QuernDB|cannot connect|" + std::to_string(host::MB_ICONERROR)}));
  EXPECT_FALSE(designing.Connected());
}

}  // namespace
