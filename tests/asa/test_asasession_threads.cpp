// Sessions in many threads, one session per thread: what the process shares (the loaded
// library, its entry points, the callback thunks, the engines) holds up while threads
// load, connect, run statements and cursors and disconnect at once, and a request is
// cancelled from another thread. And no session moves the process's current folder: a
// relative database file is the caller's.
//
// QDB_THREAD_SECONDS sets how long the threads run (default 5; 30 for a longer run).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "host/Platform.h"
#include "host/Variant.h"
#include "tests/support/PersonalEngine.h"
#include "tests/support/PgFixture.h"

using namespace qdb;

namespace {

const std::string kUser = "dba";
const std::string kPassword = "Quern-th-7q";
const qdbtest::PersonalEngine::Setup kEngine{"fe-threads", "threads.db", kUser, kPassword};
constexpr int kThreads = 16;
constexpr int32_t kCancelled = -299;

qdbtest::PersonalEngine& Env() { return qdbtest::PersonalEngine::get(kEngine); }

std::chrono::seconds RunTime() {
  const char* text = std::getenv("QDB_THREAD_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 5);
}

// The session set up for the personal engine (a workgroup session: the first connect
// of all starts it) or for the fixture's network server (a client session).
void UsePersonalEngine(TAsaSession& s) {
  const auto model = Env().makeSession("libdblib7.so");
  s.SetLoginDatabase(model->LoginDatabase());
  s.SetLoginEngineName(model->LoginEngineName());
  s.SetLoginUser(kUser);
  s.SetLoginPassword(kPassword);
  s.SetClientParams("");
  s.SetServerType(stWorkgroup);
}

void UseNetworkServer(TAsaSession& s) {
  const qdbtest::PgServer& server = qdbtest::server();
  // The database's name is the base name of LoginDatabase; a network server runs
  // nothing the library could start.
  s.SetLoginDatabase("postgres");
  s.SetLoginEngineName("");
  s.SetLoginUser(server.user());
  s.SetLoginPassword(server.password());
  s.SetClientParams("links=tcpip(host=" + server.host() + ";port=" + std::to_string(server.port()) + ")");
  s.SetServerType(stClient);
}

std::unique_ptr<TAsaSession> NewSession() {
  auto s = std::make_unique<TAsaSession>(nullptr);
  s->SetLibraryPath(QDB_TEST_CLIENT_DIR);
  s->SetLibraryFile("libdblib7.so");
  s->SetServerType(stWorkgroup);
  return s;
}

// One round on a connected session: a statement and a cursor walked to its end, each
// value checked. Returns what went wrong, or "".
std::string OneRound(TAsaSession& s, int round) {
  TAsaSQL q(nullptr);
  q.SetSession(&s);
  q.SetWantExceptions(true);
  q.SetUniDirectional(false);
  q.SetMaxFetchCount(7);
  const int n = 20 + round % 13;
  q.Execute("select " + std::to_string(n), {host::Null()});
  if (!q.OpenRead("select g from generate_series(1, " + std::to_string(n) + ") g order by g", {host::Null()}))
    return "the cursor is empty";
  int expected = 1;
  for (; !q.Eof(); q.Next(), ++expected)
    if (q.GetFieldValue(host::Variant(0)).AsInteger() != expected) return "row " + std::to_string(expected);
  if (expected != n + 1) return "rows " + std::to_string(expected - 1);
  if (!q.Last() || q.GetFieldValue(host::Variant(0)).AsInteger() != n) return "the last row";
  q.Close();
  return "";
}

// Sixteen threads, each with its session, connect to the personal engine and the network
// server by turns, run statements and cursors and disconnect, until the time is up; the
// first loads of the library happen at once. Meanwhile one more session sleeps on the
// server and another thread cancels it.
TEST(AsaSessionThreads, OneSessionPerThreadConnectsRunsAndDisconnects) {
  Env();              // the database file and the run folder, made before any thread
  qdbtest::server();  // the network server
  const auto until = std::chrono::steady_clock::now() + RunTime();
  std::atomic<int> waiting{kThreads + 1};
  const auto startTogether = [&] {
    waiting.fetch_sub(1);
    while (waiting.load() > 0) std::this_thread::yield();
  };

  std::vector<std::string> failures(kThreads);
  std::vector<int> rounds(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      startTogether();
      try {
        auto s = NewSession();
        int starts = 0;
        s->OnServerStart = [&starts](host::TObject*) { ++starts; };
        for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
          if ((round + t) % 2 == 0)
            UsePersonalEngine(*s);
          else
            UseNetworkServer(*s);
          s->Open();
          const std::string wrong = OneRound(*s, round);
          s->Close();
          if (!wrong.empty()) {
            failures[t] = "round " + std::to_string(round) + ": " + wrong;
            return;
          }
          rounds[t] = round + 1;
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }

  // The cancel: a session of its own sleeps on the server; another thread cancels it.
  std::atomic<bool> requestEnded{false};
  int32_t cancelCode = 0;
  std::unique_ptr<TAsaSession> sleeper = NewSession();
  {
    std::thread canceller;
    startTogether();
    UsePersonalEngine(*sleeper);
    sleeper->Open();
    // A cancel that arrives before the sleep has begun (while the request's earlier steps
    // run) cancels nothing: it is sent again until the request has ended.
    canceller = std::thread([&] {
      while (!requestEnded.load() && std::chrono::steady_clock::now() < until + std::chrono::seconds(60)) {
        sleeper->CancelRequest();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    TAsaSQL q(nullptr);
    q.SetSession(sleeper.get());
    q.SetWantExceptions(true);
    try {
      q.Execute("select pg_sleep(600)", {host::Null()});
    } catch (const EQuernException& e) {
      cancelCode = e.ErrorCode;
    }
    requestEnded.store(true);
    canceller.join();
    sleeper->Close();
  }

  for (std::thread& th : threads) th.join();
  EXPECT_EQ(cancelCode, kCancelled) << "the request cancelled from another thread";
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_GT(rounds[t], 0) << "thread " << t;
  }
}

// A relative database file is found from the caller's current folder, which stays the
// caller's while the session loads the library from its own folder and connects (the
// engine start the connect makes sees it too).
TEST(AsaSessionFolders, ARelativeDatabaseFileIsTheCallersAndTheFolderStays) {
  Env();
  qdbtest::TempDir dir("qdbtest-relative");
  std::string out;
  ASSERT_TRUE(qdbtest::createDatabaseFile(dir.path() + "/relative.db", kUser, kPassword, &out)) << out;
  const std::string saved = host::GetCurrentDir();
  ASSERT_TRUE(host::SetCurrentDir(dir.path()));
  std::string folderAtStart;
  {
    auto s = NewSession();
    s->SetLoginDatabase("relative.db");
    s->SetLoginEngineName(Env().engine() + "_relative");
    s->SetLoginUser(kUser);
    s->SetLoginPassword(kPassword);
    s->OnServerStart = [&folderAtStart](host::TObject*) { folderAtStart = host::GetCurrentDir(); };
    try {
      s->Open();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_TRUE(s->Connected());
    EXPECT_EQ(host::GetCurrentDir(), dir.path());
    std::string name;
    if (s->Connected()) {
      EXPECT_TRUE(s->GetConnectionInfo(ciDatabaseName, name)) << s->LastError();
      EXPECT_EQ(name, "relative");
      s->Close();
      EXPECT_TRUE(s->StopDatabase("")) << s->LastError();
    }
  }
  EXPECT_EQ(folderAtStart, dir.path());
  EXPECT_EQ(host::GetCurrentDir(), dir.path());
  ASSERT_TRUE(host::SetCurrentDir(saved));
}

}  // namespace
