// TAsaSQL fetching, scrolling and long values end to end: the real client library and a
// personal engine on a database file made for this program.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "host/Variant.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;

namespace {

// Opens cursors on one shared session and walks them forwards, backwards and by jumps, through
// block fetches, long columns and procedures with several result sets. In the table nums the
// zero-based row r holds id r + 1, so a wrong position shows up as a wrong id. NewSQL gives each
// test a fresh cursor, but settings made on the session, such as row counts and blank trimming,
// outlive the test and have to be put back.
const std::string kUser = "dba";
const std::string kPassword = "Quern-fe-3k";
// A multiple of both block sizes it is read with, 25 and 1000, so the result splits into 120 or 3
// full blocks with no short one at the end.
constexpr int kBigRows = 3000;
const qdbtest::PersonalEngine::Setup kEngine{"fe-fetch", "fetch.db", kUser, kPassword};

// Nothing is dropped first, so this must run once per database; a second run would find the tables
// and functions already there.
void CreateObjects(TAsaSession& session) {
  qdbtest::executeOn(session, "create table nums (id int primary key, name varchar(20), pad char(6))");
  // Row g is named 'n' || g, so the first row reads n1. The pad column is char(6), which stores
  // 'ab' with four blanks after it.
  qdbtest::executeOn(session, "insert into nums select g, 'n' || g, 'ab' from generate_series(1, " + std::to_string(kBigRows) +
                    ") g");
  // Long values in a result read in blocks: varchar above 8192 characters, reached
  // through a function's refcursors.
  qdbtest::executeOn(session,
       "create function wide_notes(n int) returns setof refcursor language plpgsql as $$ "
       "declare c refcursor := 'wide_c'; begin "
       "open c for select id, cast(repeat(chr(64 + id % 26), 9000 + id) as varchar(12000)) note "
       "from nums where id <= n order by id; return next c; end $$");
  // The three sets have 3, 30 and 0 rows. The second is longer than the default block of 25, and
  // the empty third has two columns where the others have one, which tells it apart by field
  // count.
  qdbtest::executeOn(session,
       "create function three_sets(out a refcursor, out b refcursor, out c refcursor) language plpgsql as $$ "
       "begin a := 'set_a'; b := 'set_b'; c := 'set_c'; "
       "open a for select id from nums where id <= 3 order by id; "
       "open b for select name from nums where id <= 30 order by id; "
       "open c for select id, name from nums where id < 0; end $$");
  // Results whose planner estimate is known to be wrong (ROWS), for the estimated counts.
  qdbtest::executeOn(session,
       "create function six_estimated_four() returns setof int language plpgsql rows 4 as $$ "
       "begin return query select g from generate_series(1, 6) g; end $$");
  // This estimate is far too high, 850 for 3 rows, while the function above is estimated too low,
  // 4 for 6 rows.
  qdbtest::executeOn(session,
       "create function three_estimated_850() returns setof int language plpgsql rows 850 as $$ "
       "begin return query select g from generate_series(1, 3) g; end $$");
}

// The program's session; the engine starts with it.
TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session("libdblib7.so", CreateObjects); }

// Backward moves need SetUniDirectional(false). maxFetchCount is an upper limit for the block; a
// smaller result gets a smaller one.
std::unique_ptr<TAsaSQL> NewSQL(int maxFetchCount = 25) {
  auto q = std::make_unique<TAsaSQL>(nullptr);
  q->SetSession(&Session());
  q->SetWantExceptions(true);
  q->SetUniDirectional(false);
  q->SetMaxFetchCount(maxFetchCount);
  return q;
}

// Reads column 0, so a query checked with this must select id first.
std::int32_t Id(TAsaSQL& q) { return q.GetFieldValue(host::Variant(0)).AsInteger(); }

// With a source, rows must equal the number of rows that function really returns, not its
// estimate.
struct Shape {
  int rows;
  int maxFetchCount;
  const char* source = nullptr;  // a function giving ids 1..rows; else the table
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Shape& shape, std::ostream* out) {
  *out << shape.rows << " rows, blocks of " << shape.maxFetchCount << (shape.source ? " from " : "")
       << (shape.source ? shape.source : "");
}

// Exact row counts at open, or the planner's estimate (row counts off).
class FetchWalk : public ::testing::TestWithParam<std::tuple<Shape, bool>> {
protected:
  // The flag belongs to the shared session, so TearDown turns exact counts on again for the tests
  // that follow.
  void SetUp() override { Session().SetWantRowCounts(std::get<1>(GetParam())); }
  void TearDown() override { Session().SetWantRowCounts(true); }
};

// Every navigation operation on results of 0, 1, 3, 25, 30 and several thousand rows,
// at block edges and both ends; every position is checked by the row it reads.
TEST_P(FetchWalk, EveryOperationReadsTheRightRow) {
  const Shape shape = std::get<0>(GetParam());
  const bool exactCounts = std::get<1>(GetParam());
  const int n = shape.rows;
  auto q = NewSQL(shape.maxFetchCount);
  // The function form has no order by and relies on generate_series giving its numbers in
  // ascending order.
  const std::string text = shape.source ? std::string("select id from ") + shape.source + "() id"
                                        : "select id from nums where id <= " + std::to_string(n) + " order by id";
  // The open already stands on the first row: it returns false for an empty result, and otherwise
  // id 1 can be read without a Next.
  const bool any = q->OpenRead(text, {host::Null()});
  ASSERT_EQ(any, n > 0);
  // With exact counts off, the count at this point may be the planner's guess, so it is compared
  // only in exact mode.
  if (exactCounts) {
    ASSERT_EQ(q->RecordCount(), n);
  }
  EXPECT_EQ(q->RecordCountExact(), exactCounts);
  // An empty result is at both ends at once, and its block size is 1, not 0. The walks below need
  // at least one row, hence the early return.
  if (n == 0) {
    EXPECT_TRUE(q->Bof());
    EXPECT_TRUE(q->Eof());
    EXPECT_EQ(q->CurrentRow(), -1);
    EXPECT_EQ(q->FetchCount(), 1);
    EXPECT_FALSE(q->Next());
    EXPECT_FALSE(q->Last());
    EXPECT_FALSE(q->Prev());
    return;
  }
  EXPECT_EQ(Id(*q), 1);
  // CurrentRow counts from zero. With 30 rows in blocks of 25, r = 25 is the first step into the
  // second block and must read id 26.
  for (int r = 1; r < n; ++r) {
    ASSERT_TRUE(q->Next()) << r;
    ASSERT_EQ(Id(*q), r + 1);
    ASSERT_EQ(q->CurrentRow(), r);
  }
  // A Next that fails still moves, to position n just after the last row. That is why the backward
  // loop starts by reading row n - 1.
  EXPECT_FALSE(q->Next());
  EXPECT_TRUE(q->Eof());
  EXPECT_EQ(q->CurrentRow(), n);
  for (int r = n - 1; r >= 0; --r) {
    ASSERT_TRUE(q->Prev()) << r;
    ASSERT_EQ(Id(*q), r + 1);
    ASSERT_EQ(q->CurrentRow(), r);
  }
  EXPECT_FALSE(q->Prev());
  EXPECT_TRUE(q->Bof());
  EXPECT_EQ(q->CurrentRow(), -1);
  ASSERT_TRUE(q->Next());
  EXPECT_EQ(Id(*q), 1);

  ASSERT_TRUE(q->Last());
  EXPECT_EQ(Id(*q), n);
  EXPECT_EQ(q->CurrentRow(), n - 1);
  EXPECT_EQ(q->RecordCount(), n);  // the end found replaces an estimate
  EXPECT_FALSE(q->Next());
  EXPECT_TRUE(q->Eof());
  // The cursor stands after the last row here, so Prev gives id n again and not n - 1.
  ASSERT_TRUE(q->Prev());
  EXPECT_EQ(Id(*q), n);
  ASSERT_TRUE(q->Last());
  ASSERT_TRUE(q->Curr());  // Curr after Last reads the last row again
  EXPECT_EQ(Id(*q), n);
  for (int id = n - 1; id >= 1; --id) {
    ASSERT_TRUE(q->Prev()) << id;
    ASSERT_EQ(Id(*q), id);
  }
  EXPECT_FALSE(q->Prev());
  EXPECT_TRUE(q->Bof());
  ASSERT_TRUE(q->First());
  EXPECT_EQ(Id(*q), 1);

  const int fc = shape.maxFetchCount;
  // For 30 rows in blocks of 25 the probes are 0, 24, 25, 26, 15, 28 and 29, while 50 is skipped
  // as out of range. Small results repeat some probes, which does no harm.
  for (int row : {0, fc - 1, fc, fc + 1, 2 * fc, n / 2, n - 2, n - 1}) {
    if (row < 0 || row >= n) continue;
    // MoveTo only sets the position and Curr reads the row there. For row 25, Curr gives id 26,
    // Next gives 27, and Prev after a new MoveTo gives 25.
    ASSERT_TRUE(q->MoveTo(row)) << row;
    EXPECT_EQ(q->CurrentRow(), row);
    ASSERT_TRUE(q->Curr()) << row;
    EXPECT_EQ(Id(*q), row + 1);
    if (row + 1 < n) {
      ASSERT_TRUE(q->Next());
      EXPECT_EQ(Id(*q), row + 2);
    }
    ASSERT_TRUE(q->MoveTo(row));
    if (row > 0) {
      ASSERT_TRUE(q->Prev()) << row;
      EXPECT_EQ(Id(*q), row);
    }
    // The earlier Next came after a Curr; this one follows MoveTo directly, with no row read in
    // between.
    ASSERT_TRUE(q->MoveTo(row));
    if (row + 1 < n) {
      ASSERT_TRUE(q->Next());
      EXPECT_EQ(Id(*q), row + 2);
    }
  }

  // Beyond either end: after the last row, before the first.
  EXPECT_TRUE(q->MoveTo(n + 5));
  // The target is clamped to one past the last row, so with 30 rows MoveTo(35) ends at 30 and
  // still returns true.
  EXPECT_EQ(q->CurrentRow(), q->RecordCount());
  ASSERT_TRUE(q->Prev());
  EXPECT_EQ(Id(*q), n);
  EXPECT_TRUE(q->MoveTo(-3));
  EXPECT_EQ(q->CurrentRow(), -1);
  ASSERT_TRUE(q->Next());
  EXPECT_EQ(Id(*q), 1);

  // MoveToLast and MoveToFirst stop outside the rows, at n and -1, unlike Last and First, which
  // read a row.
  EXPECT_TRUE(q->MoveToLast());
  EXPECT_EQ(q->CurrentRow(), n);
  ASSERT_TRUE(q->Prev());
  EXPECT_EQ(Id(*q), n);
  EXPECT_TRUE(q->MoveToFirst());
  EXPECT_EQ(q->CurrentRow(), -1);
  EXPECT_TRUE(q->IsFieldNull(host::Variant(0)));  // positioning reads no values
  ASSERT_TRUE(q->Next());
  EXPECT_EQ(Id(*q), 1);
}

// Ten shapes times two count modes give 20 cases. They include a result that fills one block
// exactly (25 of 25) and ones that leave a remainder (30 in blocks of 7).
INSTANTIATE_TEST_SUITE_P(
    Sizes, FetchWalk,
    ::testing::Combine(::testing::Values(Shape{0, 25}, Shape{1, 25}, Shape{3, 25}, Shape{25, 25}, Shape{30, 25},
                                         Shape{kBigRows, 25}, Shape{kBigRows, 1000}, Shape{30, 7},
                                         Shape{6, 7, "six_estimated_four"}, Shape{3, 2, "three_estimated_850"}),
                       ::testing::Bool()));

TEST(Fetch, SmallResultKeepsItsBlockSizeAndEndsWithCodeNotFound) {
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenRead("select id from nums where id <= 3 order by id", {host::Null()}));
  EXPECT_EQ(q->FetchCount(), 3);
  EXPECT_TRUE(q->Next());
  EXPECT_TRUE(q->Next());
  EXPECT_FALSE(q->Next());
  EXPECT_TRUE(q->Eof());
  EXPECT_EQ(q->CurrentRow(), 3);
  EXPECT_EQ(q->GetLastErrorCode(), 100);
}

// The buffer holds rows 5 to 29, ids 6 to 30, so the last row has index 24 in it.
TEST(Fetch, LastOfThirtyHoldsTheBlockEndingWithTheLastRow) {
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenRead("select id from nums where id <= 30 order by id", {host::Null()}));
  ASSERT_TRUE(q->Last());
  EXPECT_EQ(q->BufferRowCount(), 25);
  EXPECT_EQ(q->BufferRow(), 24);
  EXPECT_EQ(q->CurrentRow(), 29);
  EXPECT_EQ(Id(*q), 30);
}

TEST(Fetch, TrimBlanksCutsPaddingOfFixedText) {
  for (bool trim : {true, false}) {
    Session().SetTrimBlanks(trim);
    auto q = NewSQL();
    ASSERT_TRUE(q->OpenRead("select pad from nums where id = 1", {host::Null()}));
    EXPECT_EQ(q->GetFieldValue(host::Variant("pad")).AsString(), trim ? "ab" : "ab    ");
  }
  Session().SetTrimBlanks(false);
}

TEST(Fetch, NavigationOnAClosedCursorRaises) {
  auto q = NewSQL();
  EXPECT_THROW(q->Next(), EAsaException);
  EXPECT_THROW(q->MoveTo(3), EAsaException);
  EXPECT_THROW(q->Explain(), EAsaException);
  EXPECT_EQ(Session().LastError(), "The cursor is not opened");
}

TEST(Fetch, ExplainGivesThePlanText) {
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenRead("select id from nums where id <= 30", {host::Null()}));
  EXPECT_FALSE(q->Explain().empty());
}

// A long column of a cursor read in blocks: each row's value, whichever way the
// cursor got there.
TEST(Fetch, LongColumnOfABlockReadsTheCurrentRow) {
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenRead("call wide_notes(60)", {host::Null()}));
  ASSERT_EQ(q->GetFieldType(host::Variant("note")), ntMemo);
  // Guards the purpose of the test: with blocks of one row, no value could be taken from a
  // neighbouring row.
  ASSERT_GT(q->FetchCount(), 1);
  // Mirrors the SQL in wide_notes. Ids 1 and 27 share the letter A but differ in length, 9001
  // against 9027, so a value from the wrong row cannot match.
  auto expected = [](int id) { return std::string(static_cast<std::size_t>(9000 + id), static_cast<char>(64 + id % 26)); };
  auto check = [&](int id) {
    ASSERT_EQ(Id(*q), id);
    ASSERT_EQ(q->GetFieldValue(host::Variant("note")).AsString(), expected(id)) << id;
  };
  check(1);
  for (int id = 2; id <= 60; ++id) {
    ASSERT_TRUE(q->Next());
    check(id);
  }
  // Jumps to ids 59, 56 and so on down to 2, reading the row below each one too. MoveTo takes a
  // zero-based row, hence id - 1.
  for (int id = 59; id >= 1; id -= 3) {
    ASSERT_TRUE(q->MoveTo(id - 1));
    ASSERT_TRUE(q->Curr());
    check(id);
    if (id > 1) {
      ASSERT_TRUE(q->Prev());
      check(id - 1);
    }
  }
  ASSERT_TRUE(q->Last());
  check(60);
  ASSERT_TRUE(q->Prev());
  check(59);
  ASSERT_TRUE(q->First());
  check(1);
  ASSERT_TRUE(q->Next());
  check(2);
}

TEST(Fetch, ResumeWalksEveryResultSetToCompletion) {
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenRead("call three_sets()", {host::Null()}));
  EXPECT_TRUE(q->GetStillInProc());
  // Counting starts at 1 because the open, like a Resume that returns true, already stands on the
  // first row.
  int rows = 1;
  while (q->Next()) ++rows;
  EXPECT_EQ(rows, 3);
  ASSERT_TRUE(q->Resume()) << q->GetLastErrorCode() << " " << q->GetLastError();
  EXPECT_EQ(q->GetFieldName(0), "name");
  EXPECT_EQ(q->GetFieldValue(host::Variant(0)).AsString(), "n1");
  rows = 1;
  while (q->Next()) ++rows;
  EXPECT_EQ(rows, 30);
  EXPECT_FALSE(q->Resume());  // the empty third set has no first row
  // Two fields prove that the third set was reached. Resume returns false both for this empty set
  // and when no set is left, so GetStillInProc is what tells that the procedure has ended.
  EXPECT_EQ(q->GetFieldCount(), 2);
  EXPECT_FALSE(q->Resume());
  EXPECT_FALSE(q->GetStillInProc());
  EXPECT_TRUE(q->Active());
}

}  // namespace
