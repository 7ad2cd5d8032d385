// The stored-procedure dataset end to end: parameters read from the catalogue, the call
// built from them, ExecProc and Open bringing outputs back, result sets one after the
// other, and errors, on the real client library (both generations) and a personal engine.
#include <memory>
#include <string>
#include <vector>

#include "dataset/QdbDatasetMessages.h"
#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::Range;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"ds-proc", "proc.db", "dba", "Quern-dp-5w"};

void CreateObjects(TAsaSession& s) {
  executeOn(s, "create or replace function add_mul(a int, b int, out s int, out p int) language sql as "
          "$$ select a + b, a * b $$");
  executeOn(s, "create or replace procedure bump(inout v text, n int) language plpgsql as "
          "$$ begin v := v || repeat('!', n); end $$");
  executeOn(s, "create or replace function twice(x float8) returns float8 language sql as $$ select 2 * x $$");
  executeOn(s, "create or replace procedure fails(x int) language plpgsql as "
          "$$ begin raise exception 'fails refuses %', x; end $$");
  executeOn(s, "create or replace function two_sets() returns setof refcursor language plpgsql as "
          "$$ declare a refcursor := 'set_a'; b refcursor := 'set_b'; begin "
          "open a for select g as id from generate_series(1, 3) g; return next a; "
          "open b for select 'row' || g as name, g as n from generate_series(1, 5) g; return next b; end $$");
  // Result sets as refcursor outputs of a function and of a procedure, rows of a
  // set-returning function, a parameter of a domain type.
  executeOn(s, "create or replace function out_sets(n int, out total int, out c1 refcursor, out c2 refcursor) "
          "language plpgsql as $$ begin total := 10 * n; open c1 for select g as id from generate_series(1, n) g; "
          "open c2 for select 'x' || g as name from generate_series(1, 2) g; end $$");
  executeOn(s, "create or replace procedure proc_sets(n int, inout c refcursor default null) language plpgsql as "
          "$$ begin open c for select g * n as id from generate_series(1, 3) g; end $$");
  executeOn(s, "create or replace function set_rows(n int, out k int, out sq int) returns setof record "
          "language sql as $$ select g, g * g from generate_series(1, n) g $$");
  executeOn(s, "create or replace function set_ints(n int) returns setof int language sql as "
          "$$ select generate_series(1, n) $$");
  executeOn(s, "do $$ begin create domain posint as int check (value > 0); "
          "exception when duplicate_object then null; end $$");
  executeOn(s, "create or replace function dom_twice(x posint) returns posint language sql as $$ select 2 * x $$");
  // One name, several routines: overloads, and the same routine under another owner.
  executeOn(s, "create or replace function ovl(a int) returns int language sql as $$ select a $$");
  executeOn(s, "create or replace function ovl(a int, b int) returns int language sql as $$ select a + b $$");
  executeOn(s, "create or replace function ovl_clash(a int) returns int language sql as $$ select a $$");
  executeOn(s, "create or replace function ovl_clash(a text) returns int language sql as $$ select 0 $$");
  executeOn(s, "create schema if not exists other");
  executeOn(s, "create or replace function other.add_mul(a int, b int, out s int, out p int) language sql as "
          "$$ select a - b, a * b $$");
}

struct ExpectedParam {
  std::string name;
  TQuernParamType direction;
  TQuernParamDataType type;
};

class DatasetStoredProc : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateObjects); }
  void SetUp() override { proc.SetSession(&Session()); }

  void ExpectParams(const std::vector<ExpectedParam>& expected) {
    ASSERT_EQ(proc.ParamsCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < proc.ParamsCount(); ++i) {
      TQuernParam* p = proc.Params()->GetParam(i);
      EXPECT_EQ(p->Name(), expected[i].name);
      EXPECT_EQ(p->Alias(), expected[i].name);
      EXPECT_EQ(p->ParamType(), expected[i].direction) << p->Name();
      EXPECT_EQ(p->DataType(), expected[i].type) << p->Name();
    }
  }

  TAsaStoredProc proc{nullptr};
};

// The catalogue's parameters and the call built from them, for a function with inputs
// and outputs, a procedure with an input-output parameter and a function's result; the
// outputs come back after each ExecProc, the inputs keep their values.
TEST_P(DatasetStoredProc, ExecProcBringsOutputsBack) {
  proc.SetProcName("add_mul");
  EXPECT_EQ(proc.ParamsCount(), 0);
  proc.Prepare();
  ExpectParams({{"a", nptInput, ntInteger}, {"b", nptInput, ntInteger}, {"s", nptOutput, ntInteger},
                {"p", nptOutput, ntInteger}});
  EXPECT_EQ(proc.SQL()->Text(), "call add_mul(:a,:b,:s,:p)\n");
  for (const int a : {3, -7}) {
    proc.ParamByName("a")->SetAsInteger(a);
    proc.ParamByName("b")->SetAsInteger(5);
    proc.ExecProc();
    EXPECT_EQ(proc.ParamByName("s")->GetAsInteger(), a + 5);
    EXPECT_EQ(proc.ParamByName("p")->GetAsInteger(), a * 5);
    EXPECT_EQ(proc.ParamByName("a")->GetAsInteger(), a);
  }
  proc.UnPrepare();
  EXPECT_TRUE(proc.DBFlags().Empty());

  proc.SetProcName("bump");
  ExpectParams({});
  proc.Prepare();
  ExpectParams({{"v", nptInputOutput, ntMemo}, {"n", nptInput, ntInteger}});
  proc.ParamByName("v")->SetAsMemo("hey");
  proc.ParamByName("n")->SetAsInteger(3);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("v")->GetAsString(), "hey!!!");
  EXPECT_EQ(proc.ParamByName("n")->GetAsInteger(), 3);
  proc.UnPrepare();

  proc.SetProcName("public.twice");
  proc.Prepare();
  ExpectParams({{"twice", nptResult, ntFloat}, {"x", nptInput, ntFloat}});
  EXPECT_EQ(proc.SQL()->Text(), ":twice = call public.twice(:x)\n");
  proc.ParamByName("x")->SetAsFloat(1.25);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("twice")->GetAsFloat(), 2.5);
  proc.UnPrepare();
}

// A procedure's result sets, read one after the other through Resume.
// Opened, a function with outputs gives them as the columns of its one row; executed
// after that, its outputs come back under their declared names.
TEST_P(DatasetStoredProc, OutputsKeepTheirNamesAfterAnOpen) {
  proc.SetProcName("add_mul");
  proc.Prepare();
  proc.ParamByName("a")->SetAsInteger(2);
  proc.ParamByName("b")->SetAsInteger(9);
  proc.Open();
  EXPECT_EQ(proc.FieldByName("s")->AsInteger(), 11);
  EXPECT_EQ(proc.FieldByName("p")->AsInteger(), 18);
  proc.Close();
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("s")->GetAsInteger(), 11);
  EXPECT_EQ(proc.ParamByName("p")->GetAsInteger(), 18);
  proc.UnPrepare();
}

TEST_P(DatasetStoredProc, OpenReadsTheResultSetsInTurn) {
  proc.SetProcName("two_sets");
  proc.Open();
  ExpectParams({});
  EXPECT_TRUE(proc.StillInProc());
  std::vector<int> ids;
  for (; !proc.Eof(); proc.Next()) ids.push_back(proc.FieldByName("id")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  EXPECT_THROW(proc.Refresh(), host::EDatabaseError);
  proc.Resume();
  std::vector<std::string> names;
  for (; !proc.Eof(); proc.Next()) names.push_back(proc.FieldByName("name")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"row1", "row2", "row3", "row4", "row5"}));
  proc.Resume();
  EXPECT_FALSE(proc.Active());
  EXPECT_TRUE(proc.DBFlags().Empty());
}

// A procedure that raises: the dataset's error carries the server's text and the
// parameters keep their values. A name the catalogue does not know, an empty name, a
// parameter without type or direction, two results: clear errors, nothing held.
TEST_P(DatasetStoredProc, ErrorsAreClear) {
  proc.SetProcName("fails");
  proc.Prepare();
  proc.ParamByName("x")->SetAsInteger(17);
  try {
    proc.ExecProc();
    FAIL() << "the call went through";
  } catch (const EQuernDatasetError& e) {
    EXPECT_NE(std::string(e.what()).find("fails refuses 17"), std::string::npos) << e.what();
  }
  EXPECT_EQ(proc.ParamByName("x")->GetAsInteger(), 17);
  proc.UnPrepare();

  proc.SetProcName("no_such_procedure");
  EXPECT_THROW(proc.ExecProc(), EQuernDatasetError);
  EXPECT_EQ(proc.ParamsCount(), 0);
  EXPECT_TRUE(proc.DBFlags().Empty());

  proc.SetProcName("");
  try {
    proc.ExecProc();
    FAIL() << "an empty name was called";
  } catch (const host::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), QdbLoadMessage(SQdbNoStoredProcName));
  }
  EXPECT_TRUE(proc.DBFlags().Empty());

  struct BadList {
    TQuernParamType first;
    TQuernParamDataType firstType;
    TQuernParamType second;
    std::string message;
  };
  const BadList lists[] = {
      {nptInput, ntUnknown, nptInput, "No value for parameter 'x'"},
      {nptUnknown, ntInteger, nptInput, "No parameter type for parameter 'x'"},
      {nptResult, ntInteger, nptResult, QdbLoadMessage(SQdbTooManyResultProcParams)},
  };
  proc.SetProcName("twice");
  for (const BadList& bad : lists) {
    TQuernParams given(nullptr);
    auto* x = new TQuernParam(&given, "x");
    x->SetAlias("x");
    x->SetDataType(bad.firstType);
    x->SetParamType(bad.first);
    auto* y = new TQuernParam(&given, "y");
    y->SetAlias("y");
    y->SetAsFloat(1);
    y->SetParamType(bad.second);
    proc.SetParamsList(&given);
    try {
      proc.ExecProc();
      FAIL() << bad.message;
    } catch (const host::EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), bad.message);
    }
    EXPECT_TRUE(proc.DBFlags().Empty());
    EXPECT_FALSE(proc.Prepared());
  }
}

// Renaming: blanks around the same name change nothing, another name empties Params
// and SQL; CopyParams reads the catalogue without preparing the call.
TEST_P(DatasetStoredProc, NamesAndCopiedParameters) {
  proc.SetProcName("add_mul");
  TQuernParams copy(nullptr);
  proc.CopyParams(&copy);
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_EQ(proc.ParamsCount(), 4);
  EXPECT_FALSE(proc.Prepared());
  EXPECT_TRUE(proc.DBFlags().Empty());
  proc.ParamByName("a")->SetAsInteger(1);
  proc.SetProcName("  add_mul ");
  EXPECT_EQ(proc.ParamsCount(), 4);
  EXPECT_EQ(proc.StoredProcName(), "add_mul");
  proc.SetProcName("twice");
  EXPECT_EQ(proc.ParamsCount(), 0);
  EXPECT_EQ(proc.SQL()->Count(), 0);
  EXPECT_EQ(proc.StatementText(), "");
}

// The parameters the catalogue gives for result sets, rows and domains: refcursor
// outputs of a function or a procedure and the columns of a set-returning function
// are no parameters, a domain counts as its base type; the call built runs.
TEST_P(DatasetStoredProc, ResultSetsAndRowsAreNoParameters) {
  proc.SetProcName("out_sets");
  proc.Prepare();
  ExpectParams({{"n", nptInput, ntInteger}, {"total", nptOutput, ntInteger}});
  EXPECT_EQ(proc.SQL()->Text(), "call out_sets(:n,:total)\n");
  proc.ParamByName("n")->SetAsInteger(4);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("total")->GetAsInteger(), 40);
  proc.ParamByName("total")->Clear();
  proc.ParamByName("n")->SetAsInteger(3);
  proc.Open();
  std::vector<int> ids;
  for (; !proc.Eof(); proc.Next()) ids.push_back(proc.FieldByName("id")->AsInteger());
  EXPECT_EQ(ids, Range(1, 3));
  proc.Resume();
  std::vector<std::string> names;
  for (; !proc.Eof(); proc.Next()) names.push_back(proc.FieldByName("name")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"x1", "x2"}));
  proc.Resume();
  EXPECT_FALSE(proc.Active());
  proc.UnPrepare();

  proc.SetProcName("proc_sets");
  proc.Prepare();
  ExpectParams({{"n", nptInput, ntInteger}});
  proc.ParamByName("n")->SetAsInteger(5);
  proc.Open();
  ids.clear();
  for (; !proc.Eof(); proc.Next()) ids.push_back(proc.FieldByName("id")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{5, 10, 15}));
  proc.Close();
  proc.UnPrepare();

  proc.SetProcName("set_rows");
  proc.Prepare();
  ExpectParams({{"n", nptInput, ntInteger}});
  proc.ParamByName("n")->SetAsInteger(3);
  proc.Open();
  std::vector<int> squares;
  for (; !proc.Eof(); proc.Next()) squares.push_back(proc.FieldByName("sq")->AsInteger());
  EXPECT_EQ(squares, (std::vector<int>{1, 4, 9}));
  proc.Close();
  proc.UnPrepare();

  proc.SetProcName("set_ints");
  proc.Prepare();
  ExpectParams({{"n", nptInput, ntInteger}});
  proc.ParamByName("n")->SetAsInteger(4);
  proc.Open();
  EXPECT_EQ(proc.RecordCount(), 4);
  proc.Close();
  proc.UnPrepare();

  proc.SetProcName("dom_twice");
  proc.Prepare();
  ExpectParams({{"dom_twice", nptResult, ntInteger}, {"x", nptInput, ntInteger}});
  proc.ParamByName("x")->SetAsInteger(21);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("dom_twice")->GetAsInteger(), 42);
  proc.UnPrepare();
}

// A name of several routines: parameters they share are listed once, and the owner
// given in front chooses the routine; routines that disagree on a parameter are
// refused with a clear error and leave no parameters behind.
TEST_P(DatasetStoredProc, RoutinesSharingAName) {
  struct Owner {
    std::string name;
    int sum;
  };
  for (const Owner& owner : {Owner{"add_mul", 12}, Owner{"public.add_mul", 12}, Owner{"other.add_mul", 2}}) {
    proc.SetProcName(owner.name);
    proc.Prepare();
    ExpectParams({{"a", nptInput, ntInteger}, {"b", nptInput, ntInteger}, {"s", nptOutput, ntInteger},
                  {"p", nptOutput, ntInteger}});
    proc.ParamByName("a")->SetAsInteger(7);
    proc.ParamByName("b")->SetAsInteger(5);
    proc.ExecProc();
    EXPECT_EQ(proc.ParamByName("s")->GetAsInteger(), owner.sum) << owner.name;
    EXPECT_EQ(proc.ParamByName("p")->GetAsInteger(), 35) << owner.name;
    proc.UnPrepare();
  }

  proc.SetProcName("ovl");
  proc.Prepare();
  ExpectParams({{"ovl", nptResult, ntInteger}, {"a", nptInput, ntInteger}, {"b", nptInput, ntInteger}});
  proc.ParamByName("a")->SetAsInteger(2);
  proc.ParamByName("b")->SetAsInteger(3);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("ovl")->GetAsInteger(), 5);
  proc.UnPrepare();

  proc.SetProcName("ovl_clash");
  try {
    proc.Prepare();
    FAIL() << "two routines that disagree were merged";
  } catch (const host::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Stored procedure 'ovl_clash' has several definitions that differ in parameter 'a'; declare its "
              "parameters");
  }
  EXPECT_EQ(proc.ParamsCount(), 0);
  EXPECT_FALSE(proc.Prepared());
  EXPECT_TRUE(proc.DBFlags().Empty());
}

// The client library's catalogue views row by row: each routine of a name with its
// owner and its own parameters, kinds, modes and domain numbers.
TEST_P(DatasetStoredProc, CatalogueListsEachRoutine) {
  qdbtest::TAsaTestDataset rows(nullptr);
  rows.Open(&Session(),
            "select proc_owner || '.' || proc_name || '(' || parm_id || ') ' || parm_name || ' ' || parm_type || "
            "parm_mode_in || parm_mode_out || ' ' || domain_id as line from sys.sysprocparm join sys.sysprocedure "
            "where proc_name in ('add_mul', 'ovl', 'out_sets', 'proc_sets', 'set_rows', 'dom_twice', 'two_sets', "
            "'bump', 'set_ints') order by proc_name, proc_owner, sysprocparm.proc_id, parm_id",
            true);
  std::vector<std::string> lines;
  for (; !rows.Eof(); rows.Next()) lines.push_back(rows.FieldByName("line")->AsString());
  const std::vector<std::string> expected = {
      "other.add_mul(1) a 0YN 2",      "other.add_mul(2) b 0YN 2",      "other.add_mul(3) s 0NY 2",
      "other.add_mul(4) p 0NY 2",      "public.add_mul(1) a 0YN 2",     "public.add_mul(2) b 0YN 2",
      "public.add_mul(3) s 0NY 2",     "public.add_mul(4) p 0NY 2",     "public.bump(1) v 0YY 9",
      "public.bump(2) n 0YN 2",        "public.dom_twice(0) dom_twice 4NY 2", "public.dom_twice(1) x 0YN 2",
      "public.out_sets(1) n 0YN 2",    "public.out_sets(2) total 0NY 2", "public.out_sets(3) c1 1NY 8",
      "public.out_sets(4) c2 1NY 8",   "public.ovl(0) ovl 4NY 2",       "public.ovl(1) a 0YN 2",
      "public.ovl(0) ovl 4NY 2",       "public.ovl(1) a 0YN 2",         "public.ovl(2) b 0YN 2",
      "public.proc_sets(1) n 0YN 2",   "public.proc_sets(2) c 1YY 8",
      "public.set_ints(1) n 0YN 2",    "public.set_ints(2) set_ints 1NY 2", "public.set_rows(1) n 0YN 2",
      "public.set_rows(2) k 1NY 2",    "public.set_rows(3) sq 1NY 2"};
  EXPECT_EQ(lines, expected);
}

TEST(DomainNumbers, MapToParameterTypes) {
  const TQuernParamDataType expected[] = {
      ntUnknown, ntInteger, ntInteger, ntFloat,   ntFloat,   ntDate,    ntString,  ntString,  ntString,  ntMemo,
      ntBinary,  ntBlob,    ntDateTime, ntTime,   ntUnknown, ntUnknown, ntUnknown, ntUnknown, ntInteger, ntFloat,
      ntInteger, ntInteger, ntFloat,   ntBoolean, ntUnknown, ntUnknown, ntInteger, ntBinary,  ntUnknown, ntUnknown};
  for (int d = 0; d < 30; ++d) EXPECT_EQ(QuernDomainDataType(d), expected[d]) << d;
  for (const int d : {-1, 30, 31, 1000}) EXPECT_EQ(QuernDomainDataType(d), ntUnknown) << d;
}

QDB_DATASET_GENERATIONS(DatasetStoredProc);

}  // namespace
