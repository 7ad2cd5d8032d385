// TAsaSQL end to end: the real client library (both generations, the short and the
// long calling form) and a personal engine on a database file made for this program.
// The driver's entry-point table is wrapped while a test runs, so the calls the
// statement layer makes into the real library can be checked as well as their outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "asa/QdbAsa.h"
#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaSQL.h"
#include "host/DateTime.h"
#include "qdb_esql.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;

namespace {

const std::string kUser = "dba";
const std::string kPassword = "Quern-sq-4t";
// The port-free setup that every test in this program shares: a name for the engine, its database
// file and the login the sessions use.
const qdbtest::PersonalEngine::Setup kEngine{"sql-engine", "quern.db", kUser, kPassword};

// Every access passes the same setup, so the sessions of both library generations meet on one
// engine and one database file.
qdbtest::PersonalEngine& Env() { return qdbtest::PersonalEngine::get(kEngine); }

// ---- recording the calls into the real library ------------------------------------------

std::vector<std::string>& Log() {
  // The recording functions are static and have no object to keep their results in, so the log
  // lives here, shared by all of them. CallRecorder clears it on construction and empties it in
  // Take.
  static std::vector<std::string> log;
  return log;
}

// Carries a string literal as a template argument. Each entry-point name thereby makes a Recorder
// type of its own, with its own static pointer to the real function. The constructor is implicit,
// so a plain literal can be written at the place of use.
template <std::size_t N>
struct Tag {
  // N counts the terminating zero as well, so the text can be joined to a std::string like an
  // ordinary C string.
  char text[N];
  constexpr Tag(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// What a recorded call shows besides its name.
enum class Detail { None, LastNumber, SqlText };

// Picks the extra text at compile time. The branches not chosen are not instantiated, which lets
// an entry whose last argument is no number be recorded with Detail::None or Detail::SqlText.
template <Detail D, typename... A>
std::string DetailOf(A... a) {
  // Takes the last argument whatever stands before it, so dbpp_describe called with a final 2 is
  // logged as "dbpp_describe(2)". It must be a type std::to_string accepts, or the wrapper does
  // not compile.
  if constexpr (D == Detail::LastNumber) {
    return "(" + std::to_string(std::get<sizeof...(A) - 1>(std::tuple<A...>(a...))) + ")";
  } else if constexpr (D == Detail::SqlText) {
    // The statement text is the last text argument (prepare: after the name and the
    // module; execute_imm: the only one).
    const char* sql = nullptr;
    (
        [&](auto v) {
          // The fold visits the arguments from left to right, and each const char* replaces the
          // one before, so the last one remains. The type must match exactly: a char* or void*
          // argument is passed over.
          if constexpr (std::is_same_v<decltype(v), const char*>) sql = v;
        }(a),
        ...);
    // A null text is logged as empty parentheses, because building a std::string from a null
    // pointer is undefined.
    return "(" + std::string(sql != nullptr ? sql : "") + ")";
  } else {
    // With no detail the entry is the bare name, so tests can compare it for equality, as with
    // "dbpp_open".
    return {};
  }
}

// Declared without a body: a slot that is not a plain function pointer matches no specialization
// and is refused when compiling.
template <Tag Name, Detail D, typename Fn>
struct Recorder;

// Takes the function pointer type apart into result and arguments, so that Call has exactly the
// signature of the slot it replaces.
template <Tag Name, Detail D, typename R, typename... A>
struct Recorder<Name, D, R (*)(A...)> {
  // There is one pointer for each combination of name, detail and signature. Two slots agreeing in
  // all three would share it, and the second Wrap would overwrite the first.
  static inline R (*original)(A...) = nullptr;
  // Logs first and forwards afterwards, so a call that fails in the library is in the log too, and
  // calls made from within it come after it. The arguments and the result pass through unchanged.
  static R Call(A... a) {
    Log().push_back(Name.text + DetailOf<D>(a...));
    return original(a...);
  }
  // An empty slot stays empty, so code that tests a slot for null sees the same as without
  // recording. The original must be stored before the slot is replaced. Wrapping a slot that
  // already holds Call would make Call forward to itself without end.
  static void Wrap(R (*&slot)(A...)) {
    if (slot == nullptr) return;
    original = slot;
    slot = &Call;
  }
};

// Both calling forms are recorded under one name, so a test's expected list of calls holds for
// either library generation, whichever form the statement layer picks.
template <Tag Name, Detail D = Detail::None, typename S, typename L>
void WrapDbpp(TAsaDbppEntry<S, L>& entry) {
  Recorder<Name, D, S>::Wrap(entry.Short);
  Recorder<Name, D, L>::Wrap(entry.Long);
}

// For entries that have a single calling form and therefore a single slot.
template <Tag Name, Detail D = Detail::None, typename F>
void WrapPlain(F& slot) {
  Recorder<Name, D, F>::Wrap(slot);
}

// Wraps the entries the statement layer uses while it lives; the table is put back
// as it was afterwards. The library must stay loaded meanwhile.
class CallRecorder {
public:
  // The copy is taken in the initializer list, before the body replaces any slot, so it holds the
  // real entries. Two recorders must not live at once: the second would wrap the first one's
  // wrappers and each call would recurse. Tests that record inside a loop therefore declare the
  // recorder inside the loop body.
  CallRecorder() : saved_(AsaLibrary().Procs) {
    // A reference, not a copy: the statement layer must find the wrappers in the live table.
    TAsaProcs& p = AsaLibrary().Procs;
    WrapDbpp<"dbpp_prepare", Detail::SqlText>(p.dbpp_prepare);
    WrapDbpp<"dbpp_describe", Detail::LastNumber>(p.dbpp_describe);
    WrapDbpp<"dbpp_execute_into">(p.dbpp_execute_into);
    WrapDbpp<"dbpp_execute_imm", Detail::SqlText>(p.dbpp_execute_imm);
    WrapDbpp<"dbpp_dropstmt">(p.dbpp_dropstmt);
    WrapDbpp<"dbpp_commit">(p.dbpp_commit);
    WrapDbpp<"dbpp_declare", Detail::LastNumber>(p.dbpp_declare);
    WrapDbpp<"dbpp_open">(p.dbpp_open);
    WrapDbpp<"dbpp_describe_cursor">(p.dbpp_describe_cursor);
    WrapDbpp<"dbpp_fetch_array">(p.dbpp_fetch_array);
    WrapDbpp<"dbpp_close">(p.dbpp_close);
    WrapDbpp<"dbpp_update">(p.dbpp_update);
    WrapDbpp<"dbpp_put_into">(p.dbpp_put_into);
    WrapPlain<"alloc_sqlda", Detail::LastNumber>(p.alloc_sqlda);
    WrapPlain<"free_sqlda">(p.free_sqlda);
    // The log outlives a recorder, so calls that an earlier test recorded without taking them have
    // to be thrown away here.
    Log().clear();
  }
  // Puts the whole table back in one assignment, including slots that were not wrapped. A change
  // made to the table while the recorder lived is lost with it.
  ~CallRecorder() { AsaLibrary().Procs = saved_; }
  // A copy would write its saved table back a second time, at a moment of its own.
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  // Hands over the calls made since the last Take and leaves the log empty, so a test can check
  // one step after another with the same recorder.
  std::vector<std::string> Take() { return std::exchange(Log(), {}); }

private:
  // Must be a full copy, as a reference would show the wrappers instead of the entries to restore.
  TAsaProcs saved_;
};

// Counts entries that begin with the prefix; a match further inside does not count. The closing
// parenthesis matters where given: "dbpp_describe(2)" counts neither "dbpp_describe(1)" nor
// "dbpp_describe_cursor".
int CountOf(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

std::string Joined(const std::vector<std::string>& calls) {
  std::string s;
  // Shortened for failure messages only, since a recorded statement can be long. The comparisons
  // use the full entries.
  for (const auto& c : calls) s += c.substr(0, 120) + "\n";
  return s;
}

// ---- fixture ----------------------------------------------------------------------------

class AsaSQLEngine : public ::testing::TestWithParam<const char*> {
protected:
  // One connected session per generation for all its tests; the objects are made again
  // on each new one.
  void SetUp() override {
    // The callback runs while session() has not yet returned, and CreateObjects reaches the
    // connection through the member, so the member is set inside the callback first. The
    // assignment of the result then covers the case where an existing session is handed back.
    session = &Env().session(GetParam(), [this](TAsaSession& fresh) {
      session = &fresh;
      CreateObjects();
    });
    // The session is shared between tests, so switches that a test may have changed, such as the
    // automatic commit, get their usual values back here.
    session->SetWantExceptions(false);
    session->SetAutoCommit(true);
    // A new statement for each test: no prepared text, binding or event handler carries over from
    // the one before.
    sql = std::make_unique<TAsaSQL>(nullptr);
    sql->SetSession(session);
  }

  void TearDown() override {
    // The statement has to be destroyed before the pool is looked at, because a statement that is
    // still prepared holds its pool entry as InUse.
    sql.reset();
    // Whatever a test prepared is dropped again.
    for (int i = 0; i < session->StatementPool().Count(); ++i)
      EXPECT_FALSE(session->StatementPool().Items(i)->InUse) << "statement " << session->StatementPool().Items(i)->Number;
  }

  // Executes a setup statement on an object of its own, so the fixture's sql stays unprepared. The
  // assertion leaves this function alone, not its caller: after a failure CreateObjects goes on
  // with its next statement, and the test is marked as failed.
  void Run(const std::string& text) {
    TAsaSQL s(nullptr);
    s.SetSession(session);
    ASSERT_TRUE(s.ExecuteImmediate(text)) << text << ": " << session->LastError();
  }

  // Each object is dropped if it exists before it is created, because both library generations
  // work on the same database file and the second finds what the first left there.
  void CreateObjects() {
    Run("drop table if exists people");
    Run("create table people (id integer primary key, name varchar(40), age integer)");
    // The ids 1 to 3 are relied on throughout, for instance as duplicate keys. The ages change
    // while the tests run, so a test that checks an age has to set it itself.
    Run("insert into people values (1, 'Ann', 30), (2, 'Bob', 41), (3, 'Cid', 52)");
    Run("drop table if exists documents");
    // Rows stay here from test to test, so each test uses ids of its own: 10, 20 and 21, 30 and
    // 31, 900. The check on short_note gives a statement that prepares well and fails when
    // executed.
    Run("create table documents (id integer primary key, body text, data bytea, "
        "short_note text check (short_note is null or length(short_note) < 100))");
    Run("drop procedure if exists doubled");
    // The output parameter stands first, so a value handed to the first marker by mere position
    // would go to the wrong one.
    Run("create procedure doubled(out result integer, in value integer) language plpgsql "
        "as $$ begin result := value * 2; end $$");
    Run("drop table if exists typed");
    // One column for each entry of kTypes. The two numeric columns differ in scale and the two
    // varchar columns in length, because both make a difference to the field type that is chosen.
    Run("create table typed (id integer primary key, c_small smallint, c_int integer, c_big bigint, c_oid oid, "
        "c_real real, c_double double precision, c_money numeric(10,4), c_dec numeric(10,2), c_bool boolean, "
        "c_date date, c_time time, c_stamp timestamp, c_varchar varchar(20), c_char char(5), "
        "c_wide varchar(9000), c_text text, c_bytes bytea)");
    // Row 1 has a value in every column. Row 2 has NULL everywhere but in the key, for the checks
    // of the null indicators.
    Run("insert into typed values (1, -7, 123456, 5000000000, 4000000, 1.5, 2.25, 12.3456, 99.95, true, "
        "'2000-03-01', '18:30:15', '1999-12-31 23:59:58', 'some text', 'ab', 'wide', 'long text', '\\x0102ff'), "
        "(2, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null)");
  }

  // Whether the connection variable Name exists: creating it again then fails.
  bool VariableExists(const std::string& name) {
    // Uses the same connection, since a connection variable is visible nowhere else. The
    // statements go through the session like any other, so a test reads the session's error and
    // takes its recorded calls before asking here.
    TAsaSQL s(nullptr);
    s.SetSession(session);
    // Any failure counts as "exists", so a broken connection makes the tests' EXPECT_FALSE fail
    // instead of pass. The name is sent without quotes, so the probe does not match the quoted
    // names that tests count in the log.
    if (!s.ExecuteImmediate("create variable " + name + " long binary")) return true;
    // The probe succeeded and has therefore made the variable itself; it must be removed, or the
    // next question about the same name would be answered with true.
    EXPECT_TRUE(s.ExecuteImmediate("drop variable " + name)) << session->LastError();
    return false;
  }

  // Cursors come with a later part of the client library; until then its cursor entry
  // points answer -134 naming themselves.
  bool CursorsNotYetSupported() const {
    // The code alone is not enough to skip a test: the message has to match too, so that another
    // error with the same number still shows as a failure.
    return session->LastErrorCode() == -134 &&
           session->LastError().find("is not yet supported by this library") != std::string::npos;
  }

  TAsaSession* session = nullptr;
  std::unique_ptr<TAsaSQL> sql;
};

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper the test
// itself would go on. It belongs after the first open, whose error it reads, and before the
// assertion on that open's result.
#define SKIP_WITHOUT_CURSORS()                                                          \
  do {                                                                                  \
    if (CursorsNotYetSupported()) GTEST_SKIP() << "client library: " << session->LastError(); \
  } while (0)

// ---- transactions -----------------------------------------------------------------------

// Another connection to the engine: what it sees committed of the watched session's
// work, and whether the watched session's server process holds a transaction open.
class Observer {
public:
  Observer(const std::string& library, TAsaSession& watched) : other_(Env().makeSession(library, stClient)) {
    other_->Open();
    TAsaSQL q(nullptr);
    q.SetSession(&watched);
    EXPECT_TRUE(q.Execute("select pg_backend_pid()", {host::Null()})) << watched.LastError();
    pid_ = q.GetOutVar(host::Variant(0)).AsInteger();
  }

  int Rows(const std::string& table) { return Count("select count(*) from " + table); }
  bool TransactionOpen() {
    return Count("select count(*) from pg_stat_activity where state like 'idle in transaction%' and pid = " +
                 std::to_string(pid_)) == 1;
  }

private:
  int Count(const std::string& text) {
    TAsaSQL q(nullptr);
    q.SetSession(other_.get());
    EXPECT_TRUE(q.Execute(text, {host::Null()})) << text << ": " << other_->LastError();
    return q.GetOutVar(host::Variant(0)).AsInteger();
  }

  std::unique_ptr<TAsaSession> other_;
  int pid_ = 0;
};

// Auto-committed outside any transaction, each statement is a transaction of its own:
// committed when the call returns, a failure undoing only itself, no transaction left
// open behind it, and the library's chained option as it was for every other request.
TEST_P(AsaSQLEngine, AutoCommittedStatementsCommitAloneAndLeaveNoTransaction) {
  Run("drop table if exists ledger");
  Run("create table ledger (id integer primary key)");
  Observer observer(GetParam(), *session);
  struct Case {
    const char* name;
    std::function<bool(TAsaSQL&)> run;
    bool succeeds;
    int rows;
  };
  const Case cases[] = {
      {"Execute", [](TAsaSQL& q) { return q.Execute("insert into ledger values (?)", {host::Variant(1)}); }, true, 1},
      {"ExecuteImmediate", [](TAsaSQL& q) { return q.ExecuteImmediate("insert into ledger values (2)"); }, true, 2},
      {"failing Execute", [](TAsaSQL& q) { return q.Execute("insert into ledger values (?)", {host::Variant(1)}); },
       false, 2},
      {"failing ExecuteImmediate", [](TAsaSQL& q) { return q.ExecuteImmediate("insert into ledger values (1/0)"); },
       false, 2},
      {"Execute after the failures",
       [](TAsaSQL& q) { return q.Execute("update ledger set id = id + 10 where id = ?", {host::Variant(2)}); }, true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(*sql), c.succeeds) << session->LastError();
    EXPECT_EQ(observer.Rows("ledger"), c.rows);
    EXPECT_FALSE(observer.TransactionOpen());
    std::string chained;
    EXPECT_TRUE(session->GetOption("chained", chained)) << session->LastError();
    EXPECT_EQ(chained, "ON");
  }
  EXPECT_EQ(observer.Rows("ledger where id = 12"), 1);
}

// A transaction of the program (StartTransaction, or the session without AutoCommit)
// holds every statement until Commit or Rollback; a failing statement in it is undone
// alone.
TEST_P(AsaSQLEngine, TheProgramsTransactionsEndTogether) {
  Run("drop table if exists ledger");
  Run("create table ledger (id integer primary key)");
  Observer observer(GetParam(), *session);
  for (const bool autoCommit : {true, false}) {
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(std::string(autoCommit ? "StartTransaction" : "no AutoCommit") + (commit ? ", Commit" : ", Rollback"));
      Run("delete from ledger");
      session->SetAutoCommit(autoCommit);
      if (autoCommit) session->StartTransaction();
      EXPECT_TRUE(sql->Execute("insert into ledger values (?)", {host::Variant(1)})) << session->LastError();
      EXPECT_FALSE(sql->Execute("insert into ledger values (?)", {host::Variant(1)}));
      EXPECT_TRUE(sql->ExecuteImmediate("insert into ledger values (2)")) << session->LastError();
      EXPECT_EQ(observer.Rows("ledger"), 0);
      EXPECT_TRUE(observer.TransactionOpen());
      if (commit)
        session->Commit();
      else
        session->Rollback();
      EXPECT_EQ(observer.Rows("ledger"), commit ? 2 : 0);
      EXPECT_FALSE(observer.TransactionOpen());
      session->SetAutoCommit(true);
    }
  }
}

// A cursor opened while no transaction is open is read inside the chained transaction
// its open began (so the server need not copy the held cursor at once); the statements
// auto-committed meanwhile commit it, and the cursor goes on from where it stood, also
// after a transaction of the program that is rolled back. Closing it leaves nothing open.
TEST_P(AsaSQLEngine, ACursorOutlivesTheCommitsAndRollbacksAroundIt) {
  Run("drop table if exists ledger");
  Run("create table ledger (id integer primary key)");
  Observer observer(GetParam(), *session);
  const auto id = [this] { return sql->GetFieldValue(host::Variant("id")).AsInteger(); };
  sql->SetMaxFetchCount(1);
  ASSERT_TRUE(sql->OpenRead("select id from people order by id", {host::Null()})) << session->LastError();
  EXPECT_EQ(id(), 1);
  EXPECT_TRUE(observer.TransactionOpen());
  TAsaSQL change(nullptr);
  change.SetSession(session);
  ASSERT_TRUE(change.Execute("insert into ledger values (?)", {host::Variant(1)})) << session->LastError();
  EXPECT_EQ(observer.Rows("ledger"), 1);
  EXPECT_FALSE(observer.TransactionOpen());
  ASSERT_TRUE(sql->Next()) << session->LastError();
  EXPECT_EQ(id(), 2);
  session->StartTransaction();
  ASSERT_TRUE(change.Execute("insert into ledger values (?)", {host::Variant(2)})) << session->LastError();
  session->Rollback();
  ASSERT_TRUE(sql->Next()) << session->LastError();
  EXPECT_EQ(id(), 3);
  EXPECT_FALSE(sql->Next());
  sql->Close();
  EXPECT_EQ(observer.Rows("ledger"), 1);
  EXPECT_FALSE(observer.TransactionOpen());
}

// The library's chained option set by the program stays as the program set it, on
// that connection: ON, an auto-committed statement opens the chained transaction and
// the automatic commit ends it; OFF, statements outside a BEGIN are their own, also in
// a transaction the session began.
TEST_P(AsaSQLEngine, AChainedOptionTheProgramSetIsLeftAsSet) {
  Run("drop table if exists ledger");
  Run("create table ledger (id integer primary key)");
  auto own = Env().makeSession(GetParam(), stClient);
  own->Open();
  Observer observer(GetParam(), *own);
  TAsaSQL q(nullptr);
  q.SetSession(own.get());
  std::string chained;
  ASSERT_TRUE(own->SetOption("chained", "ON")) << own->LastError();
  EXPECT_TRUE(q.Execute("insert into ledger values (?)", {host::Variant(1)})) << own->LastError();
  EXPECT_EQ(observer.Rows("ledger"), 1);
  EXPECT_FALSE(observer.TransactionOpen());
  ASSERT_TRUE(own->SetOption("chained", "OFF")) << own->LastError();
  own->StartTransaction();
  EXPECT_TRUE(q.Execute("insert into ledger values (?)", {host::Variant(2)})) << own->LastError();
  own->Rollback();
  EXPECT_EQ(observer.Rows("ledger"), 2);
  EXPECT_TRUE(own->GetOption("chained", chained));
  EXPECT_EQ(chained, "OFF");
}

// ---- executable side --------------------------------------------------------------------

TEST_P(AsaSQLEngine, UpdateWithTwoPlaceholdersBindsOnceAndThenOnlyExecutes) {
  // The placeholders are numbered as they stand in the text: age takes the first value, name the
  // second.
  const std::string text = "update people set age = ? where name = ?";
  CallRecorder recorder;
  ASSERT_TRUE(sql->Execute(text, {host::Variant(31), host::Variant("Ann")})) << session->LastError();
  EXPECT_EQ(sql->RowsProcessed(), 1);
  const std::vector<std::string> first = recorder.Take();
  // The parameters are described twice: first with an area for 0 variables, which is freed, then
  // with one for the two placeholders. The outputs need one round, as an update returns no
  // columns. The second area is not freed here because it stays bound for the next execution.
  EXPECT_EQ(first, (std::vector<std::string>{"dbpp_prepare(" + text + ")", "alloc_sqlda(0)", "dbpp_describe(2)",
                                             "free_sqlda", "alloc_sqlda(2)", "dbpp_describe(2)", "alloc_sqlda(0)",
                                             "dbpp_describe(1)", "free_sqlda", "dbpp_execute_into", "dbpp_commit"}))
      << Joined(first);
  EXPECT_TRUE(sql->ExecVariables()->Bound);
  EXPECT_EQ(sql->OutVariables()->GetCount(), 0);

  // Same types and sizes (a text of another length keeps its slot): only the values change.
  ASSERT_TRUE(sql->Execute(text, {host::Variant(42), host::Variant("Bob, the second")}));
  // No row has this name. The count of 0 shows that the new text of 15 characters replaced "Ann"
  // in the slot, although nothing was bound again.
  EXPECT_EQ(sql->RowsProcessed(), 0);
  ASSERT_TRUE(sql->Execute(text, {host::Variant(42), host::Variant("Bob")}));
  EXPECT_EQ(sql->RowsProcessed(), 1);
  const std::vector<std::string> again = recorder.Take();
  // Two executions, each followed by its automatic commit, with no describe and no allocation
  // between them.
  EXPECT_EQ(again, (std::vector<std::string>{"dbpp_execute_into", "dbpp_commit", "dbpp_execute_into", "dbpp_commit"}))
      << Joined(again);

  // The values arrived: read back through output host variables.
  ASSERT_TRUE(sql->Execute("select age, name from people where id = ?", {host::Variant(2)}))
      << session->LastError();
  // An output is addressed by its position from 0 or, as in the next line, by its column name.
  EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsInteger(), 42);
  EXPECT_EQ(sql->GetOutVar(host::Variant("name")).AsString(), "Bob");
  ASSERT_TRUE(sql->Execute("select age from people where id = ?", {host::Variant(1)}));
  EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsInteger(), 31);
}

TEST_P(AsaSQLEngine, WithoutAutoCommitNoCommitFollows) {
  session->SetAutoCommit(false);
  CallRecorder recorder;
  ASSERT_TRUE(sql->Execute("update people set age = age where id = ?", {host::Variant(3)}));
  // Taken before the explicit commit below, which would otherwise appear in the list.
  const std::vector<std::string> calls = recorder.Take();
  EXPECT_EQ(CountOf(calls, "dbpp_commit"), 0) << Joined(calls);
  // The update is still open in the shared session's transaction. SetUp switches the automatic
  // commit on again but ends no transaction, so it is ended here.
  session->Commit();
}

// A long output variable holds at most 32766 characters: a longer value is reported as
// the warning 101 (Execute answers false, never raises), a value that fits passes.
TEST_P(AsaSQLEngine, AnOutputVariableLongerThanItsSlotIsReportedNotCutSilently) {
  // Exceptions are switched on to show that a warning does not raise even then.
  sql->SetWantExceptions(true);
  // 32766 is the longest value that fits and 32767 the first that does not; 40000 lies well beyond
  // the edge.
  for (const std::int32_t length : {32766, 32767, 40000}) {
    SCOPED_TRACE(length);
    const bool fits = length <= 32766;
    EXPECT_EQ(sql->Execute("select repeat('x', ?)", {host::Variant(length)}), fits) << session->LastError();
    EXPECT_EQ(session->LastErrorCode(), fits ? 0 : 101);
    if (!fits) {
      EXPECT_NE(session->LastError().find("Warning"), std::string::npos) << session->LastError();
    }
    // Holds in all three rounds: the value that fits is complete, and the longer ones are cut to
    // the slot's 32766 characters.
    EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsString(), std::string(32766, 'x'));
  }
}

// A binary host variable holds a 16-bit count and at most 32765 bytes: longer arrays go
// as long values, and every size around the edge arrives whole.
TEST_P(AsaSQLEngine, ByteArraysAtTheEdgeOfTheBinarySlotArriveWhole) {
  // Sizes on both sides of the edge: 32764 and 32765 fit the binary variable, the three others go
  // as long values.
  for (const std::size_t size : {32764u, 32765u, 32766u, 32767u, 32768u}) {
    std::string bytes(size, '\0');
    // The pattern repeats after 251 bytes, a length that does not divide the sizes used, so a
    // lost, doubled or shifted byte changes the content. For example, position 1 holds 13 and
    // position 20 holds 260 % 251 = 9. Zero bytes occur as well, which would cut a value treated
    // as C text.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 % 251);
    // The id is the primary key and every round uses it again, so the row of the round before has
    // to go first.
    ASSERT_TRUE(sql->Execute("delete from documents where id = 900", {host::Null()})) << session->LastError();
    ASSERT_TRUE(sql->Execute("insert into documents (id, data) values (900, ?)", {host::VarByteArrayOf(bytes)}))
        << session->LastError();
    // The server itself compares the stored bytes with the same value sent a second time, so the
    // result does not depend on reading a long value back.
    ASSERT_TRUE(sql->Execute("select octet_length(data), data = ? from documents where id = 900",
                             {host::VarByteArrayOf(bytes)}))
        << session->LastError();
    EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsInteger(), static_cast<std::int32_t>(size));
    EXPECT_TRUE(sql->GetOutVar(host::Variant(1)).AsBoolean()) << size;
  }
}

TEST_P(AsaSQLEngine, LongTextAndBytesTravelInPiecesThroughServerVariables) {
  // The letters run through the alphabet, so pieces joined in the wrong order or cut short give a
  // different text.
  std::string body(10000, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);

  CallRecorder recorder;
  ASSERT_TRUE(sql->Execute("insert into documents (id, body, data) values (?, ?, ?)",
                           {host::Variant(10), host::Variant(body), host::VarByteArrayOf(bytes)}))
      << session->LastError();
  EXPECT_EQ(sql->RowsProcessed(), 1);
  // The types show which way a value goes: 10000 characters are too long for a text slot and
  // become ntMemo, and 70000 bytes become ntBlob.
  EXPECT_EQ(sql->ExecVariables()->GetItem(1)->FieldType, ntMemo);
  EXPECT_EQ(sql->ExecVariables()->GetItem(2)->FieldType, ntBlob);
  const std::vector<std::string> calls = recorder.Take();
  // Variables are numbered by their place in the statement.
  EXPECT_EQ(CountOf(calls, "dbpp_execute_imm(create variable \"blobparam2\" long binary)"), 1) << Joined(calls);
  // The variable gets an empty value before the first piece, since each piece is appended to what
  // is already there.
  EXPECT_EQ(CountOf(calls, "dbpp_execute_imm(set \"blobparam2\"='')"), 1);
  // One append is enough here: 10000 characters fit into a single piece.
  EXPECT_EQ(CountOf(calls, "dbpp_prepare(set \"blobparam2\"=\"blobparam2\" || :blob_host)"), 1);
  EXPECT_EQ(CountOf(calls, "dbpp_execute_imm(create variable \"blobparam3\" long binary)"), 1);
  EXPECT_EQ(CountOf(calls, "dbpp_prepare(set \"blobparam3\"=\"blobparam3\" || :blob_host)"), 3);  // 32765+32765+4470
  EXPECT_EQ(CountOf(calls, "dbpp_execute_imm(drop variable \"blobparam2\")"), 1);
  EXPECT_EQ(CountOf(calls, "dbpp_execute_imm(drop variable \"blobparam3\")"), 1);
  // Asks the server as well, because the log shows that the drop was sent but not that it worked.
  EXPECT_FALSE(VariableExists("blobparam2"));
  EXPECT_FALSE(VariableExists("blobparam3"));

  // What the server holds is the whole value, byte for byte.
  ASSERT_TRUE(sql->Execute("select body = ?, length(body) from documents where id = 10",
                           {host::Variant(body.substr(0, 5000))}));
  // False is the expected answer: a body cut to its first 5000 characters would compare as equal.
  // The length in the next line then confirms all 10000.
  EXPECT_FALSE(sql->GetOutVar(host::Variant(0)).AsBoolean());
  EXPECT_EQ(sql->GetOutVar(host::Variant(1)).AsInteger(), 10000);
  ASSERT_TRUE(sql->Execute("select body from documents where id = ?", {host::Variant(10)}));
  EXPECT_EQ(sql->OutVariables()->GetItem(0)->FieldType, ntMemo);
  EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsString(), body);
  // The server recomputes the pattern for each position and counts the matches, so 70000 matches
  // mean that every byte is right and in its place. The cast makes the count arrive as an integer
  // variable.
  ASSERT_TRUE(sql->Execute("select octet_length(data), (select count(*) from generate_series(0, 69999) i "
                           "where get_byte(data, i) = i * 7 % 251)::integer from documents where id = ?",
                           {host::Variant(10)}))
      << session->LastError();
  EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsInteger(), 70000);
  EXPECT_EQ(sql->GetOutVar(host::Variant(1)).AsInteger(), 70000);

  // Long values are never reused: each execution uploads and drops again.
  ASSERT_TRUE(sql->Execute("update documents set body = ? where id = ?", {host::Variant(body), host::Variant(10)}));
  ASSERT_TRUE(sql->Execute("update documents set body = ? where id = ?", {host::Variant(body), host::Variant(10)}));
  const std::vector<std::string> twice = recorder.Take();
  // The statement itself is prepared once for both executions. The prefix stops at "update"
  // because appending the pieces prepares statements too, and those begin with "set".
  EXPECT_EQ(CountOf(twice, "dbpp_prepare(update"), 1) << Joined(twice);
  // One upload for each execution. The number in the name is 1 because body is the first
  // placeholder of this text.
  EXPECT_EQ(CountOf(twice, "dbpp_execute_imm(create variable \"blobparam1\" long binary)"), 2);
  EXPECT_EQ(CountOf(twice, "dbpp_execute_imm(drop variable \"blobparam1\")"), 2);
  EXPECT_FALSE(VariableExists("blobparam1"));
}

TEST_P(AsaSQLEngine, AFailedExecutionStillDropsItsServerVariablesAndReportsItsOwnError) {
  // Long enough to travel through a server variable, so the failing insert has something to clean
  // up.
  const std::string note(10000, 'n');  // violates the column's check
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "WantExceptions" : "quiet");
    sql->SetWantExceptions(raise);
    // The two rounds use different ids, so neither could fail on the primary key in place of the
    // check.
    const TQuernValues values{host::Variant(raise ? 21 : 20), host::Variant(note)};
    const std::string text = "insert into documents (id, short_note) values (?, ?)";
    if (raise) {
      try {
        sql->Execute(text, values);
        FAIL() << "no exception";
      } catch (const EAsaException& e) {
        EXPECT_EQ(e.ErrorCode, -209);
        EXPECT_EQ(std::string(e.what()), session->LastError());
      }
    } else {
      EXPECT_FALSE(sql->Execute(text, values));
    }
    // Dropping the variable is a further statement sent after the failed insert. Its success must
    // not replace the insert's error in the session.
    EXPECT_EQ(session->LastErrorCode(), -209) << session->LastError();
    EXPECT_EQ(session->LastError().rfind("Error -209: ", 0), 0) << session->LastError();
    // Numbered 2 because the note is the second placeholder.
    EXPECT_FALSE(VariableExists("blobparam2"));
  }
  // Nothing was inserted, and the connection is still usable.
  ASSERT_TRUE(sql->Execute("select count(*)::integer from documents where id in (20, 21)", {host::Null()}));
  // The cast in the query and this read also show that the same statement object works again after
  // two failures.
  EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsInteger(), 0);
}

TEST_P(AsaSQLEngine, AnOutputOnlyProcedureParameterGoesAsNull) {
  // There are two markers but one value: the output-only marker is skipped when the values are
  // handed out.
  ASSERT_TRUE(sql->Execute("call doubled(:result, :value)", {host::Variant(21)})) << session->LastError();
  // The one value went to the input; the output-only marker took none.
  ASSERT_EQ(sql->ExecVariables()->GetCount(), 1);
  EXPECT_EQ(sql->ExecVariables()->GetItem(0)->Name, "value");
  ASSERT_EQ(sql->OutVariables()->GetCount(), 1);
  EXPECT_EQ(sql->OutVariables()->GetItem(0)->Name, "result");
  EXPECT_EQ(sql->OutVariables()->GetItem(0)->FieldType, ntInteger);
  EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsInteger(), 42);
  EXPECT_EQ(sql->GetOutVar(host::Variant("result")).AsInteger(), 42);
  // Output names are found without regard to upper and lower case.
  EXPECT_EQ(sql->GetOutVar(host::Variant("RESULT")).AsInteger(), 42);

  // Re-run with a new value on the same binding.
  ASSERT_TRUE(sql->ExecutePrepared({host::Variant(-5)}));
  // The second run takes over both the prepared text and the binding; only the input value
  // differs.
  EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsInteger(), -10);

  // Without values everything goes as NULL, and a NULL output reads as Null.
  ASSERT_TRUE(sql->Execute("call doubled(:result, :value)", {host::Null()})) << session->LastError();
  // NULL times 2 is NULL, so the input really was sent as NULL and not with the -5 of the run
  // before.
  EXPECT_TRUE(sql->GetOutVar(host::Variant("result")).IsNull());

  try {
    sql->GetOutVar(host::Variant("missing"));
    FAIL() << "no exception";
  } catch (const EQuernException& e) {
    EXPECT_STREQ(e.what(), "Host variable \"missing\" not found");
  }
  // The one output has position 0, so position 1 is already out of range.
  EXPECT_THROW(sql->GetOutVar(host::Variant(1)), EQuernException);
}

// A statement that must fail with the given code; name is the label shown in the trace.
struct ErrorCase {
  const char* name;
  const char* sql;
  int code;
};

TEST_P(AsaSQLEngine, ErrorsWithAndWithoutWantExceptions) {
  // The first two fail before anything is executed, the third while executing. Callers must see
  // the same behavior in both situations. The value 1 is the id of an existing row, which makes
  // the third a duplicate.
  const ErrorCase cases[] = {
      {"unknown table at prepare", "update no_such_table set x = ?", -141},
      {"syntax error at prepare", "update people set where ?", -131},
      {"duplicate key at execution", "insert into people (id, name) values (?, 'again')", -193},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new statement for each way of reporting, so the failure is not influenced by what an
    // earlier case left prepared.
    TAsaSQL quiet(nullptr);
    quiet.SetSession(session);
    EXPECT_FALSE(quiet.Execute(c.sql, {host::Variant(1)}));
    EXPECT_EQ(quiet.GetLastErrorCode(), c.code) << quiet.GetLastError();
    // The message starts with its code, for example "Error -141: ", so the text and the number
    // reported separately must agree.
    EXPECT_EQ(quiet.GetLastError().rfind("Error " + std::to_string(c.code) + ": ", 0), 0) << quiet.GetLastError();

    TAsaSQL raising(nullptr);
    raising.SetSession(session);
    raising.SetWantExceptions(true);
    try {
      raising.Execute(c.sql, {host::Variant(1)});
      // Does not leave the test, unlike FAIL, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const EAsaException& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_EQ(std::string(e.what()), session->LastError());
    }
  }
  // A failed prepare leaves the executable side unprepared; the next good text works.
  TAsaSQL s(nullptr);
  s.SetSession(session);
  EXPECT_FALSE(s.Execute("update no_such_table set x = ?", {host::Variant(1)}));
  EXPECT_FALSE(s.ExecPrepared());
  // Executing without a prepared statement is a mistake in the calling code and raises even though
  // this object does not ask for exceptions.
  EXPECT_THROW(s.ExecutePrepared({host::Variant(1)}), EQuernException);
  EXPECT_TRUE(s.Execute("update people set age = age where id = ?", {host::Variant(1)})) << session->LastError();
  EXPECT_EQ(session->LastErrorCode(), 0);
}

TEST_P(AsaSQLEngine, ARaisedExecutionErrorStillEndsTheTransaction) {
  sql->SetWantExceptions(true);
  CallRecorder recorder;
  // The id 1 exists, so both statements fail on the key: this one after a prepare, the next one
  // sent directly.
  EXPECT_THROW(sql->Execute("insert into people (id) values (?)", {host::Variant(1)}), EAsaException);
  EXPECT_THROW(sql->ExecuteImmediate("insert into people (id) values (1)"), EAsaException);
  const std::vector<std::string> calls = recorder.Take();
  const auto run = std::find(calls.begin(), calls.end(), "dbpp_execute_into");
  ASSERT_NE(run, calls.end()) << Joined(calls);
  // Checked before the next entry is read, because the execution could be the last call in the
  // log.
  ASSERT_NE(run + 1, calls.end());
  EXPECT_EQ(run[1], "dbpp_commit") << Joined(calls);
  EXPECT_EQ(calls.back(), "dbpp_commit") << Joined(calls);
  // One commit for each failed statement. Without it the failed transaction would stay open on the
  // shared session.
  EXPECT_EQ(CountOf(calls, "dbpp_commit"), 2) << Joined(calls);
}

TEST_P(AsaSQLEngine, ARaisedChangeErrorStillEndsTheTransaction) {
  sql->SetWantExceptions(true);
  sql->SetUniDirectional(false);
  ASSERT_TRUE(sql->OpenWrite("select id, name from people order by id", {host::Null()}));
  // Recording starts after the open, so the list holds only what the two failed changes send.
  CallRecorder recorder;
  sql->SetFieldValue(host::Variant("id"), host::Variant(2));  // the key of the next row
  EXPECT_THROW(sql->Modify(), EAsaException);
  // Starts the values of a new row, so the id 2 that was refused above does not go into the
  // append.
  sql->Clear();
  sql->SetFieldValue(host::Variant("id"), host::Variant(3));
  EXPECT_THROW(sql->Append(), EAsaException);
  const std::vector<std::string> calls = recorder.Take();
  for (const char* change : {"dbpp_update", "dbpp_put_into"}) {
    const auto at = std::find(calls.begin(), calls.end(), change);
    ASSERT_NE(at, calls.end()) << Joined(calls);
    ASSERT_NE(at + 1, calls.end()) << Joined(calls);
    // The commit must be the very next call after the refused change, also when that change ends
    // in an exception.
    EXPECT_EQ(at[1], "dbpp_commit") << change << ": " << Joined(calls);
  }
  sql->Close();
}

// A change whose automatic commit fails (here a deferred unique constraint) is undone
// by the server: the call reports the commit's error like any other, and the
// connection goes on working.
TEST_P(AsaSQLEngine, AFailedAutomaticCommitIsReportedAsTheOutcome) {
  Run("drop table if exists deferred");
  // Being initially deferred, the constraint is checked at the commit and not at the change. The
  // change itself succeeds, and the commit after it is what fails.
  Run("create table deferred (id integer primary key, code integer, "
      "constraint deferred_code unique (code) deferrable initially deferred)");
  Run("insert into deferred values (1, 1), (2, 2)");
  sql->SetUniDirectional(false);
  // Counts the rows with code 1 through a separate statement, so the one under test is not
  // disturbed. The count must stay 1: a second row would mean that the duplicate was kept.
  const auto rows = [this] {
    TAsaSQL count(nullptr);
    count.SetSession(session);
    EXPECT_TRUE(count.OpenRead("select count(*) from deferred where code = 1", {host::Null()}))
        << session->LastError();
    return count.GetFieldValue(host::Variant(0)).AsInteger();
  };
  struct Case {
    const char* name;
    // The statement is passed in, so each run of a case gets a new object with its own setting for
    // exceptions.
    std::function<bool(TAsaSQL&)> change;
  };
  const Case cases[] = {
      {"ExecuteImmediate", [](TAsaSQL& q) { return q.ExecuteImmediate("insert into deferred values (3, 1)"); }},
      {"Execute", [](TAsaSQL& q) { return q.Execute("insert into deferred values (?, 1)", {host::Variant(3)}); }},
      {"Modify",
       [](TAsaSQL& q) {
         EXPECT_TRUE(q.OpenWrite("select id, code from deferred where id = 2", {host::Null()}));
         // Gives row 2 the code that row 1 already has.
         q.SetFieldValue(host::Variant("code"), host::Variant(1));
         return q.Modify();
       }},
      {"Append",
       [](TAsaSQL& q) {
         EXPECT_TRUE(q.OpenWrite("select id, code from deferred order by id", {host::Null()}));
         q.Clear();
         q.SetFieldValue(host::Variant("id"), host::Variant(3));
         q.SetFieldValue(host::Variant("code"), host::Variant(1));
         return q.Append();
       }},
  };
  for (const Case& c : cases) {
    // Both rounds can use the same ids and codes, because the server undid the change of the first
    // one.
    for (const bool raise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (raise ? " raising" : ""));
      int errors = 0;
      // The handler refers to a local counter while the session outlives this loop, so it is
      // removed again below before the counter goes out of scope.
      session->OnError = [&errors](host::TObject*) { ++errors; };
      TAsaSQL q(nullptr);
      q.SetSession(session);
      q.SetUniDirectional(false);
      q.SetWantExceptions(raise);
      if (raise) {
        EXPECT_THROW(c.change(q), EAsaException);
      } else {
        EXPECT_FALSE(c.change(q));
      }
      session->OnError = nullptr;
      // No particular code is expected, just an error. The constraint's name in the message shows
      // that it is the commit's error.
      EXPECT_LT(session->LastErrorCode(), 0) << session->LastError();
      EXPECT_NE(session->LastError().find("deferred_code"), std::string::npos) << session->LastError();
      // The failure passes through the change and its commit but is to be reported a single time,
      // whether or not it is also raised.
      EXPECT_EQ(errors, 1);
      q.Close();
      EXPECT_TRUE(session->Connected());
      EXPECT_EQ(rows(), 1);
    }
  }
}

// After Append the current row is the inserted one. A cursor that shows its own
// inserts (the keyset of a writable default cursor) holds it after its last row and
// stands on it: its long value reads back and Modify and Delete act on it. An
// insensitive cursor does not hold it: changing it or reading its long value is
// refused instead of reaching the row before. Either way the cursor's own rows stay
// reachable.
TEST_P(AsaSQLEngine, AfterAppendTheInsertedRowIsCurrent) {
  Run("drop table if exists appended");
  Run("create table appended (id serial primary key, name varchar(20), note text)");
  Run("insert into appended (name, note) values ('first', 'note one'), ('second', 'note two')");
  const std::string longNote(20000, 'x');
  sql->SetUniDirectional(false);
  sql->SetWantExceptions(true);
  const auto append = [&](const char* name) {
    sql->Clear();
    sql->SetFieldValue(host::Variant("name"), host::Variant(name));
    sql->SetFieldValue(host::Variant("note"), host::Variant(longNote));
    ASSERT_TRUE(sql->Append()) << session->LastError();
    EXPECT_EQ(sql->GetFieldValue(host::Variant("name")).AsString(), name);
  };
  const auto stored = [&] {
    TAsaSQL q(nullptr);
    q.SetSession(session);
    q.SetWantExceptions(true);
    std::vector<std::string> rows;
    if (!q.OpenRead("select name, note from appended order by id", {host::Null()})) return rows;
    do {
      rows.push_back(q.GetFieldValue(host::Variant("name")).AsString() + "/" +
                     q.GetFieldValue(host::Variant("note")).AsString().substr(0, 8));
    } while (q.Next());
    return rows;
  };

  ASSERT_TRUE(sql->OpenWrite("select id, name, note from appended order by id", {host::Null()}));
  append("third");
  EXPECT_EQ(sql->GetFieldValue(host::Variant("id")).AsInteger(), 3);
  EXPECT_EQ(sql->CurrentRow(), 2);
  EXPECT_EQ(sql->GetFieldValue(host::Variant("note")).AsString(), longNote);
  sql->SetFieldValue(host::Variant("name"), host::Variant("renamed"));
  ASSERT_TRUE(sql->Modify());
  append("fourth");
  ASSERT_TRUE(sql->Delete());
  ASSERT_TRUE(sql->Prev());
  EXPECT_EQ(sql->GetFieldValue(host::Variant("name")).AsString(), "renamed");
  ASSERT_TRUE(sql->Prev());
  EXPECT_EQ(sql->GetFieldValue(host::Variant("name")).AsString(), "second");
  sql->Close();
  EXPECT_EQ(stored(), (std::vector<std::string>{"first/note one", "second/note two", "renamed/xxxxxxxx"}));

  sql->SetCursorType(actInsensitive);
  ASSERT_TRUE(sql->OpenWrite("select id, name, note from appended order by id", {host::Null()}));
  append("fifth");
  const std::string refused = "The appended row is not part of the cursor; open the cursor again to change or read it";
  EXPECT_THROW(sql->GetFieldValue(host::Variant("note")), EAsaException);
  EXPECT_EQ(session->LastError(), refused);
  sql->SetFieldValue(host::Variant("name"), host::Variant("renamed"));
  EXPECT_THROW(sql->Modify(), EAsaException);
  EXPECT_EQ(session->LastError(), refused);
  EXPECT_THROW(sql->Delete(), EAsaException);
  ASSERT_TRUE(sql->First());
  ASSERT_TRUE(sql->Next());
  EXPECT_EQ(sql->GetFieldValue(host::Variant("name")).AsString(), "second");
  EXPECT_EQ(sql->GetFieldValue(host::Variant("note")).AsString(), "note two");
  sql->SetFieldValue(host::Variant("name"), host::Variant("two"));
  ASSERT_TRUE(sql->Modify());
  sql->Close();
  sql->SetCursorType(actDefault);
  EXPECT_EQ(stored(), (std::vector<std::string>{"first/note one", "two/note two", "renamed/xxxxxxxx",
                                                "fifth/xxxxxxxx"}));
}

// A statement's numbers and cursor belong to the connection it was prepared on. Moved to
// another session, or let go of, it is unprepared there first: the other session's
// statement of the same number goes on working, and destroying the statement later
// neither raises nor needs a session.
TEST_P(AsaSQLEngine, AStatementIsUnpreparedOnTheSessionItWasPreparedOn) {
  auto other = Env().makeSession(GetParam(), stClient);
  other->Open();
  // Declared after the session it uses, so it is destroyed first, while that session still exists.
  TAsaSQL onOther(nullptr);
  onOther.SetSession(other.get());
  onOther.SetWantExceptions(true);
  ASSERT_TRUE(onOther.Execute("select id * 10 from people where id = ?", {host::Variant(1)}));
  // Counts the pool entries that belong to a prepared statement at the moment.
  const auto held = [](TAsaSession& s) {
    int n = 0;
    for (int i = 0; i < s.StatementPool().Count(); ++i) n += s.StatementPool().Items(i)->InUse ? 1 : 0;
    return n;
  };
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open cursor" : "prepared execution");
    // Held by pointer so that the test decides when it is destroyed.
    auto moved = std::make_unique<TAsaSQL>(nullptr);
    moved->SetSession(session);
    moved->SetUniDirectional(false);
    if (open)
      ASSERT_TRUE(moved->OpenRead("select id from people order by id", {host::Null()}));
    else
      ASSERT_TRUE(moved->Execute("select age from people where id = ?", {host::Variant(2)}));
    // The fixture's own statement has prepared nothing, so the one entry in use belongs to the
    // statement about to be moved.
    ASSERT_EQ(held(*session), 1);
    // The entry has to be released on the old session although the call already names the new one.
    moved->SetSession(other.get());
    EXPECT_EQ(held(*session), 0);
    EXPECT_FALSE(moved->Prepared() || moved->ExecPrepared() || moved->Active());
    // Fails if the move dropped a statement by its number on the wrong connection. The id 3 gives
    // 3 * 10 = 30.
    ASSERT_TRUE(onOther.ExecutePrepared({host::Variant(3)})) << other->LastError();
    EXPECT_EQ(onOther.GetOutVar(host::Variant(0)).AsInteger(), 30);

    ASSERT_TRUE(moved->OpenRead("select id from people order by id", {host::Null()}));
    // Let go of while its cursor is open, which must close and release it on the session it is
    // leaving.
    moved->SetSession(nullptr);
    EXPECT_EQ(held(*other), 1);  // only onOther's statement
    // Destroyed without a session, so nothing may be left to release.
    moved.reset();
  }
  ASSERT_TRUE(onOther.ExecutePrepared({host::Variant(1)}));
  EXPECT_EQ(onOther.GetOutVar(host::Variant(0)).AsInteger(), 10);
}

TEST_P(AsaSQLEngine, ExecuteImmediateCountsRowsAndCommits) {
  CallRecorder recorder;
  ASSERT_TRUE(sql->ExecuteImmediate("update people set age = age where id < 3"));
  // The condition id < 3 matches the rows 1 and 2.
  EXPECT_EQ(sql->RowsProcessed(), 2);
  // An immediate statement goes out in one call, without prepare, describe or binding.
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"dbpp_execute_imm(update people set age = age where id < 3)",
                                                       "dbpp_commit"}));
  EXPECT_FALSE(sql->ExecuteImmediate("select * from no_such_table"));
  EXPECT_EQ(session->LastErrorCode(), -141);
}

// Every column type of the type table, as the executable side's output variables
// describe and deliver them.
struct TypeCase {
  // One expected description: the column in the table typed and what the field definition must say
  // about it.
  const char* column;
  TQuernFieldTypes type;
  std::int32_t size;  // -1: the long-value size of the side
  std::int32_t length;
  std::int32_t decimals;
};

const TypeCase kTypes[] = {
    {"c_small", ntInteger, 4, 10, 0},   {"c_int", ntInteger, 4, 10, 0},    {"c_big", ntLargeint, 8, 19, 0},
    {"c_oid", ntLargeint, 8, 10, 0},    {"c_real", ntFloat, 8, 10, 0},     {"c_double", ntFloat, 8, 10, 0},
    {"c_money", ntBcd, 80, 10, 4},      {"c_dec", ntBcd, 80, 10, 2},       {"c_bool", ntBoolean, 1, 5, 0},
    {"c_date", ntDate, 48, 10, 0},      {"c_time", ntTime, 48, 15, 0},     {"c_stamp", ntDateTime, 48, 26, 0},
    // varchar(20) and char(5) in bytes of UTF-8 text, four a character at most
    {"c_varchar", ntString, 81, 80, 0}, {"c_char", ntString, 21, 20, 0},     {"c_wide", ntMemo, -1, 0, 0},
    {"c_text", ntMemo, -1, 0, 0},       {"c_bytes", ntBlob, -1, 0, 0},
};

std::string TypedColumns() {
  std::string s;
  // The separator goes before each name but the first, so the list can stand directly after
  // "select".
  for (const TypeCase& t : kTypes) s += (s.empty() ? "" : ", ") + std::string(t.column);
  return s;
}

// Shared by both sides, which agree on everything except the size of long values; the caller
// passes that in.
void ExpectDescribed(const TQuernFieldDefs& defs, std::int32_t longSize) {
  // Ends the check when the counts differ, which keeps the index below inside kTypes.
  ASSERT_EQ(defs.GetCount(), static_cast<std::int32_t>(std::size(kTypes)));
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
    const TypeCase& t = kTypes[i];
    const TQuernFieldDef* def = defs.GetItem(i);
    SCOPED_TRACE(t.column);
    EXPECT_EQ(def->Name, t.column);
    EXPECT_EQ(def->FieldType, t.type);
    EXPECT_EQ(def->Size, t.size < 0 ? longSize : t.size);
    EXPECT_EQ(def->Length, t.length);
    EXPECT_EQ(def->Decimals, t.decimals);
    EXPECT_TRUE(def->Nulls);
  }
}

TEST_P(AsaSQLEngine, OutputVariablesOfEveryColumnTypeAndTheirNulls) {
  const std::string text = "select " + TypedColumns() + " from typed where id = ?";
  ASSERT_TRUE(sql->Execute(text, {host::Variant(1)})) << session->LastError();
  ExpectDescribed(*sql->OutVariables(), kAsaLongVariableSize);
  auto out = [&](const char* name) { return sql->GetOutVar(host::Variant(name)); };
  EXPECT_EQ(out("c_small").AsInteger(), -7);
  EXPECT_EQ(out("c_int").AsInteger(), 123456);
  // Too large for 32 bits, which is why a bigint is delivered as a floating-point number. This
  // value is still exact in a double.
  EXPECT_EQ(out("c_big").AsDouble(), 5000000000.0);
  EXPECT_EQ(out("c_oid").AsInteger(), 4000000);
  EXPECT_EQ(out("c_real").AsDouble(), 1.5);
  EXPECT_EQ(out("c_double").AsDouble(), 2.25);
  EXPECT_DOUBLE_EQ(out("c_money").AsDouble(), 12.3456);
  EXPECT_DOUBLE_EQ(out("c_dec").AsDouble(), 99.95);
  EXPECT_TRUE(out("c_bool").AsBoolean());
  EXPECT_EQ(out("c_date").AsDate(), host::EncodeDate(2000, 3, 1));
  // Date and time are added into one number in the next check, so the parts with a time are
  // compared with a small tolerance.
  EXPECT_NEAR(out("c_time").AsDate(), host::EncodeTime(18, 30, 15, 0), 1e-9);
  EXPECT_NEAR(out("c_stamp").AsDate(), host::EncodeDate(1999, 12, 31) + host::EncodeTime(23, 59, 58, 0), 1e-9);
  EXPECT_EQ(out("c_varchar").AsString(), "some text");
  // The server fills a char(5) up with blanks, and the blanks are kept.
  EXPECT_EQ(out("c_char").AsString(), "ab   ");
  EXPECT_EQ(out("c_wide").AsString(), "wide");
  EXPECT_EQ(out("c_text").AsString(), "long text");

  // The same layout for the row of NULLs: bound once, every output Null.
  ASSERT_TRUE(sql->ExecutePrepared({host::Variant(2)})) << session->LastError();
  // Going from values to NULLs on the same binding shows that each null indicator is set anew.
  for (const TypeCase& t : kTypes) EXPECT_TRUE(out(t.column).IsNull()) << t.column;
}

// ---- cursor side ------------------------------------------------------------------------

TEST_P(AsaSQLEngine, CursorReuseOnePrepareOneBindForSameTypedValues) {
  const std::string text = "select id, name from people where id >= ? and name <> ? order by id";
  CallRecorder recorder;
  // The result is kept and checked after the skip, because an open that failed for lack of cursor
  // support must not count as a test failure.
  const bool opened = sql->OpenRead(text, {host::Variant(2), host::Variant("x")});
  SKIP_WITHOUT_CURSORS();
  ASSERT_TRUE(opened) << session->LastError();
  // The same definition is used again after the reopen below, where nothing is described anew.
  const TQuernFieldDef* id = sql->FieldDefs()->GetItem(0);
  EXPECT_EQ(sql->GetFieldData(sql->RecordBuffer(), id->Offset, id->Size, id->FieldType, nullptr).AsInteger(), 2);
  const std::vector<std::string> first = recorder.Take();
  EXPECT_EQ(CountOf(first, "dbpp_prepare("), 1) << Joined(first);
  // Two rounds, as on the executable side: one to learn how many parameters there are, one to
  // describe them.
  EXPECT_EQ(CountOf(first, "dbpp_describe(2)"), 2);
  EXPECT_EQ(CountOf(first, "dbpp_declare(6)"), 1);  // read-only, one direction

  // Same types, a text of another length: neither prepare nor bind again.
  sql->Close();
  ASSERT_TRUE(sql->OpenRead(text, {host::Variant(3), host::Variant("a longer text")})) << session->LastError();
  EXPECT_EQ(sql->GetFieldData(sql->RecordBuffer(), id->Offset, id->Size, id->FieldType, nullptr).AsInteger(), 3);
  const std::vector<std::string> second = recorder.Take();
  EXPECT_EQ(CountOf(second, "dbpp_prepare("), 0) << Joined(second);
  // A zero here means that the slots bound for the first open were used again with new values.
  EXPECT_EQ(CountOf(second, "dbpp_describe(2)"), 0);
  EXPECT_EQ(CountOf(second, "dbpp_open"), 1);

  // A text too long for a text slot changes the layout: bound again, not prepared again.
  sql->OpenRead(text, {host::Variant(1), host::Variant(std::string(9000, 'z'))});
  // Tests the code and not the result of the open, since what matters here is that no error
  // occurred.
  EXPECT_GE(session->LastErrorCode(), 0) << session->LastError();
  EXPECT_EQ(sql->OpenVariables()->GetItem(1)->FieldType, ntMemo);
  const std::vector<std::string> third = recorder.Take();
  // Looks for this statement's text, because uploading the long value prepares a "set" statement
  // of its own.
  EXPECT_EQ(CountOf(third, "dbpp_prepare(" + text), 0) << Joined(third);
  EXPECT_EQ(CountOf(third, "dbpp_execute_imm(create variable \"blobparam2\" long binary)"), 1);
  EXPECT_EQ(CountOf(third, "dbpp_execute_imm(drop variable \"blobparam2\")"), 1);
  sql->Close();
  EXPECT_FALSE(sql->Active());
}

// Sent without their data, long values would reach the server as NULL: no row would
// match, and the result would be wrong without any error.
TEST_P(AsaSQLEngine, LongCursorValuesFindTheirRowAndTheirServerVariablesGo) {
  std::string body(10000, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 5 % 26);
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 11 % 253);
  // Row 31 differs from row 30 by one more character or byte at the end, so a value that was cut
  // or compared in part would find both.
  ASSERT_TRUE(sql->Execute("insert into documents (id, body, data) values (?, ?, ?), (?, ?, ?)",
                           {host::Variant(30), host::Variant(body), host::VarByteArrayOf(bytes), host::Variant(31),
                            host::Variant(body + "!"), host::VarByteArrayOf(bytes + "!")}))
      << session->LastError();

  struct Case {
    const char* name;
    std::string where;
    TQuernValues values;
    TQuernFieldTypes type;  // of the first long value
    // Numbered by the place in the statement: id is the first placeholder, so a single long value
    // gets 2, and the last of two gets 3.
    const char* variable;   // of the last long value
  };
  const Case cases[] = {
      {"text", "body = ?", {host::Variant(30), host::Variant(body)}, ntMemo, "\"blobparam2\""},
      {"bytes", "data = ?", {host::Variant(30), host::VarByteArrayOf(bytes)}, ntBlob, "\"blobparam2\""},
      {"both", "body = ? and data = ?", {host::Variant(30), host::Variant(body), host::VarByteArrayOf(bytes)},
       ntMemo, "\"blobparam3\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "select id from documents where id >= ? and " + c.where;
    // Declared inside the loop, so the table is restored before the next round wraps it again.
    CallRecorder recorder;
    const bool opened = sql->OpenRead(text, c.values);
    SKIP_WITHOUT_CURSORS();
    ASSERT_TRUE(opened) << session->LastError();
    EXPECT_EQ(sql->OpenVariables()->GetItem(1)->FieldType, c.type);
    const TQuernFieldDef* id = sql->FieldDefs()->GetItem(0);
    EXPECT_EQ(sql->GetFieldData(sql->RecordBuffer(), id->Offset, id->Size, id->FieldType, nullptr).AsInteger(), 30);
    EXPECT_FALSE(sql->Next());  // the row with one more character does not match
    const std::vector<std::string> calls = recorder.Take();
    EXPECT_EQ(CountOf(calls, std::string("dbpp_execute_imm(create variable ") + c.variable), 1) << Joined(calls);
    // Gone right after the open, before the first fetch.
    const auto drop = std::find(calls.begin(), calls.end(),
                                std::string("dbpp_execute_imm(drop variable ") + c.variable + ")");
    const auto open = std::find(calls.begin(), calls.end(), "dbpp_open");
    const auto fetch = std::find_if(calls.begin(), calls.end(),
                                    [](const std::string& call) { return call.rfind("dbpp_fetch", 0) == 0; });
    ASSERT_NE(drop, calls.end()) << Joined(calls);
    // Iterators into the same log compare by position, so these two checks state the order open,
    // drop, fetch.
    EXPECT_LT(open, drop);
    EXPECT_LT(drop, fetch);
    sql->Close();
    // Both names are asked for in every round, whether or not the case uses the second one.
    EXPECT_FALSE(VariableExists("blobparam2"));
    EXPECT_FALSE(VariableExists("blobparam3"));
  }
}

TEST_P(AsaSQLEngine, AFailedCursorOpenStillDropsItsServerVariables) {
  // The server refuses the long text as a number when the cursor opens.
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "WantExceptions" : "quiet");
    sql->SetWantExceptions(raise);
    CallRecorder recorder;
    // Starts as true, so the check below passes only if the open really returned false or raised.
    bool opened = true;
    try {
      // The 10000 digits are too long for a text slot, so a server variable exists by the time the
      // open fails.
      opened = sql->OpenRead("select id from documents where id = ?", {host::Variant(std::string(10000, '7'))});
    } catch (const EAsaException& e) {
      // An exception is acceptable only in the round that asked for it.
      EXPECT_TRUE(raise) << e.what();
      opened = false;
    }
    SKIP_WITHOUT_CURSORS();
    EXPECT_FALSE(opened);
    EXPECT_LT(session->LastErrorCode(), 0) << session->LastError();
    EXPECT_FALSE(sql->Active());
    const std::vector<std::string> calls = recorder.Take();
    const auto open = std::find(calls.begin(), calls.end(), "dbpp_open");
    ASSERT_NE(open, calls.end()) << Joined(calls);
    // The search starts at the open, so the variable must be dropped after the failure and not
    // before it.
    EXPECT_NE(std::find(open, calls.end(), "dbpp_execute_imm(drop variable \"blobparam1\")"), calls.end());
    EXPECT_FALSE(VariableExists("blobparam1"));
  }
}

TEST_P(AsaSQLEngine, OpenReadThenOpenWritePreparesAgain) {
  const std::string text = "select id, name from people where id = ?";
  CallRecorder recorder;
  const bool opened = sql->OpenRead(text, {host::Variant(1)});
  SKIP_WITHOUT_CURSORS();
  ASSERT_TRUE(opened) << session->LastError();
  EXPECT_TRUE(sql->ReadOnly());
  // Discards the calls of the first open; the counts below are about the change from reading to
  // writing.
  recorder.Take();
  // The text and value are the same as before, and only the mode differs. That is enough to close
  // the cursor, drop the statement and prepare it again.
  ASSERT_TRUE(sql->OpenWrite(text, {host::Variant(1)})) << session->LastError();
  EXPECT_FALSE(sql->ReadOnly());
  EXPECT_EQ(sql->FetchCount(), 1);  // writable cursors move one row at a time
  const std::vector<std::string> calls = recorder.Take();
  EXPECT_EQ(CountOf(calls, "dbpp_close"), 1) << Joined(calls);
  EXPECT_EQ(CountOf(calls, "dbpp_dropstmt"), 1);
  EXPECT_EQ(CountOf(calls, "dbpp_prepare("), 1);
  EXPECT_EQ(CountOf(calls, "dbpp_declare(4100)"), 1);  // 4096 + 4
  // And writable again: no new prepare.
  ASSERT_TRUE(sql->OpenWrite(text, {host::Variant(2)}));
  // The mode now matches, so another value in the same text needs no further prepare.
  EXPECT_EQ(CountOf(recorder.Take(), "dbpp_prepare("), 0);
}

// An AfterClose handler sees a closed statement: closing it again from there sends
// nothing more to the library.
TEST_P(AsaSQLEngine, AfterCloseSeesTheStatementClosed) {
  ASSERT_TRUE(sql->OpenRead("select id from people order by id", {host::Null()})) << session->LastError();
  SKIP_WITHOUT_CURSORS();
  int afterClose = 0;
  bool activeInHandler = true;
  // Closes again from inside the handler. If the statement still counted as open there, this would
  // call the handler once more and send a second close.
  sql->AfterClose = [&](host::TObject*) {
    ++afterClose;
    activeInHandler = sql->Active();
    sql->Close();
  };
  // Recording starts after the open, so the single commit counted below comes from closing the
  // cursor.
  CallRecorder recorder;
  sql->Close();
  const std::vector<std::string> calls = recorder.Take();
  EXPECT_EQ(afterClose, 1);
  EXPECT_FALSE(activeInHandler);
  EXPECT_EQ(CountOf(calls, "dbpp_close"), 1) << Joined(calls);
  EXPECT_EQ(CountOf(calls, "dbpp_commit"), 1) << Joined(calls);
  EXPECT_FALSE(sql->Active());
}

TEST_P(AsaSQLEngine, AnEmptyResultStaysActive) {
  int afterOpen = 0;
  sql->AfterOpen = [&afterOpen](host::TObject*) { ++afterOpen; };
  // There are no ids below 0, so the open works but finds no row.
  const bool opened = sql->OpenRead("select id, name from people where id < ?", {host::Variant(0)});
  SKIP_WITHOUT_CURSORS();
  EXPECT_FALSE(opened) << session->LastError();
  // The code 100 stands for "no row" and is not an error. The open answers false all the same, so
  // callers must look at the code or at Active to tell this from a failure.
  EXPECT_EQ(session->LastErrorCode(), 100);
  EXPECT_TRUE(sql->Active());
  EXPECT_TRUE(sql->Eof());
  EXPECT_EQ(sql->BufferRowCount(), 0);
  // AfterOpen is not called when the open finds no row.
  EXPECT_EQ(afterOpen, 0);
  sql->Close();
  EXPECT_FALSE(sql->Active());
}

TEST_P(AsaSQLEngine, CursorColumnsOfEveryTypeAndTheirNulls) {
  // A small value, so the size of the long columns is seen to follow the setting: 100 + 4 = 104.
  sql->SetBlobSize(100);
  const bool opened = sql->OpenRead("select " + TypedColumns() + " from typed order by id", {host::Null()});
  SKIP_WITHOUT_CURSORS();
  ASSERT_TRUE(opened) << session->LastError();
  ExpectDescribed(*sql->FieldDefs(), 104);  // BlobSize + 4
  // Reads a column of the current row straight from the record buffer, by its index in kTypes. The
  // null indicators are kept apart and checked separately.
  auto value = [&](std::int32_t i) {
    const TQuernFieldDef* def = sql->FieldDefs()->GetItem(i);
    return sql->GetFieldData(sql->RecordBuffer(), def->Offset, def->Size, def->FieldType, nullptr);
  };
  for (std::int32_t i = 0; i < sql->FieldDefs()->GetCount(); ++i)
    EXPECT_FALSE(sql->GetNullIndicator(sql->NullBuffer(), i)) << kTypes[i].column;
  EXPECT_EQ(value(0).AsInteger(), -7);
  EXPECT_EQ(value(2).AsDouble(), 5000000000.0);
  EXPECT_DOUBLE_EQ(value(6).AsDouble(), 12.3456);
  EXPECT_EQ(value(9).AsDate(), host::EncodeDate(2000, 3, 1));
  EXPECT_NEAR(value(10).AsDate(), host::EncodeTime(18, 30, 15, 0), 1e-9);
  EXPECT_EQ(value(12).AsString(), "some text");
  EXPECT_EQ(value(15).AsString(), "long text");

  // The row of NULLs: every indicator says so.
  ASSERT_TRUE(sql->OpenRead("select " + TypedColumns() + " from typed where id = ?", {host::Variant(2)}))
      << session->LastError();
  // The sizes stay at 104 after a new statement text, so the setting belongs to the object and not
  // to one prepared statement.
  ExpectDescribed(*sql->FieldDefs(), 104);
  for (std::int32_t i = 0; i < sql->FieldDefs()->GetCount(); ++i)
    EXPECT_TRUE(sql->GetNullIndicator(sql->NullBuffer(), i)) << kTypes[i].column;
}

TEST_P(AsaSQLEngine, DuplicateColumnNamesGetNumbers) {
  const bool opened = sql->OpenRead("select id, name, id, age as id from people where id = ?", {host::Variant(1)});
  SKIP_WITHOUT_CURSORS();
  ASSERT_TRUE(opened) << session->LastError();
  ASSERT_EQ(sql->FieldDefs()->GetCount(), 4);
  // The first column of a name keeps it. Each repetition gets the next number, and an alias counts
  // like a column name, so "age as id" becomes "id_2".
  EXPECT_EQ(sql->FieldDefs()->GetItem(0)->Name, "id");
  EXPECT_EQ(sql->FieldDefs()->GetItem(1)->Name, "name");
  EXPECT_EQ(sql->FieldDefs()->GetItem(2)->Name, "id_1");
  EXPECT_EQ(sql->FieldDefs()->GetItem(3)->Name, "id_2");
}

// The parameter is the file name of the client library, which the fixture hands to the engine to
// get the session of that generation. Every test above runs once for each of the two.
INSTANTIATE_TEST_SUITE_P(Seven, AsaSQLEngine, ::testing::Values("libdblib7.so"));
INSTANTIATE_TEST_SUITE_P(Six, AsaSQLEngine, ::testing::Values("libdblib6.so"));

}  // namespace
