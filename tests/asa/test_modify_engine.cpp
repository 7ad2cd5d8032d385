// Row access, Find, long values and positioned changes through TAsaSQL end to end: the
// real client library and a personal engine on a database file made for this program.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "host/Streams.h"
#include "host/Variant.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;

namespace {

// Changes rows through TAsaSQL and checks what reached the table, and searches rows with Find. A
// typical change test creates its own table, opens it with OpenWrite, sets fields, calls Modify,
// Append or Delete, then closes and reopens with OpenRead, so that the values come from the engine
// and not from the cursor's buffer. The tests share one session, so tables, connection variables
// and TrimBlanks carry over from one to the next; table names must therefore differ, and settings
// are put back.
const std::string kUser = "dba";
const std::string kPassword = "Quern-fe-5m";
const qdbtest::PersonalEngine::Setup kEngine{"fe-modify", "modify.db", kUser, kPassword};

// CreateObjects needs this form with an explicit session: it runs as part of the call to
// Session(), which the one-argument form would enter again.
void Exec(const std::string& sql, TAsaSession* session) { qdbtest::executeOn(*session, sql); }

// The names differ by case and by prefix, so that the Find options lead to different rows: SMITH
// is 2, Smithers is 3 and Smith is 4.
void CreateObjects(TAsaSession& session) {
  Exec("create table people (id int primary key, name varchar(12), town varchar(12))", &session);
  Exec("insert into people values (1, 'Jones', 'Ely'), (2, 'SMITH', 'York'), (3, 'Smithers', 'Ely'), "
       "(4, 'Smith', 'York')",
       &session);
}

// The program's session; the engine starts with it.
TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session("libdblib7.so", CreateObjects); }

void Exec(const std::string& sql) { Exec(sql, &Session()); }

// Failures throw by default; the test of the quiet path turns this off again on its own cursor.
std::unique_ptr<TAsaSQL> NewSQL() {
  auto q = std::make_unique<TAsaSQL>(nullptr);
  q->SetSession(&Session());
  q->SetWantExceptions(true);
  q->SetUniDirectional(false);
  return q;
}

host::Variant V(const char* name) { return host::Variant(name); }

// Gives byte values 0 to 250, zero bytes included, so a read that stops at a NUL is noticed. Seed
// 7 starts 7, 138, 18. The pattern repeats after 251 bytes, which does not divide the usual
// power-of-two buffer sizes, so a lost or doubled block shifts it visibly.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// Runs through the alphabet from the letter chosen by seed, so seed 1 starts with b. The values
// hold only letters and suit text columns.
std::string Text(std::size_t n, unsigned seed) {
  std::string s(n, 'a');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i + seed) % 26);
  return s;
}

TEST(Modify, SendsOnlyTheChangedColumn) {
  Exec("create table five (id int primary key, a int, b varchar(10), c float8, d date)");
  Exec("insert into five values (1, 10, 'ten', 1.5, '2020-01-02')");
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenWrite("select id, a, b, c, d from five", {host::Null()}));
  EXPECT_FALSE(q->IsDirty());
  q->SetFieldValue(V("a"), host::Variant(11));
  // Changes are tracked per column, and the fetched value is kept beside the new one: the field
  // now holds 11 and GetOldValue still gives 10.
  EXPECT_TRUE(q->IsFieldDirty(V("a")));
  EXPECT_FALSE(q->IsFieldDirty(V("b")));
  EXPECT_EQ(q->GetOldValue(V("a")).AsInteger(), 10);
  // Another writer changes b meanwhile: an update of a alone leaves it alone.
  Exec("update five set b = 'other' where id = 1");
  // If b were sent along, its buffered 'ten' would overwrite 'other'. Success also clears the
  // dirty state, which the second Modify relies on.
  ASSERT_TRUE(q->Modify());
  EXPECT_FALSE(q->IsDirty());
  EXPECT_TRUE(q->Modify());  // nothing changed: no library call needed
  q->Close();
  ASSERT_TRUE(q->OpenRead("select a, b, c from five where id = 1", {host::Null()}));
  EXPECT_EQ(q->GetFieldValue(V("a")).AsInteger(), 11);
  EXPECT_EQ(q->GetFieldValue(V("b")).AsString(), "other");
  EXPECT_DOUBLE_EQ(q->GetFieldValue(V("c")).AsDouble(), 1.5);
}

TEST(Modify, NullAndDirtyState) {
  Exec("create table nul (id int primary key, a int)");
  Exec("insert into nul values (1, 5)");
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenWrite("select id, a from nul", {host::Null()}));
  q->SetFieldValue(V("a"), host::Variant(5));
  EXPECT_FALSE(q->IsFieldDirty(V("a")));  // same bytes, same null state
  // Null is tracked apart from the value bytes, so going from 5 to null counts as a change.
  q->SetFieldValue(V("a"), host::Null());
  EXPECT_TRUE(q->IsFieldNull(V("a")));
  EXPECT_TRUE(q->IsFieldDirty(V("a")));
  ASSERT_TRUE(q->Modify());
  q->Close();
  ASSERT_TRUE(q->OpenRead("select a from nul", {host::Null()}));
  EXPECT_TRUE(q->IsFieldNull(V("a")));
  EXPECT_THROW(q->SetFieldValue(V("a"), host::Variant(1)), EQuernException);  // read-only
  // An unknown column raises instead of reading as null, and the session keeps the message with
  // the name that was asked for.
  EXPECT_THROW(q->GetFieldValue(V("nope")), EQuernException);
  EXPECT_EQ(Session().LastError(), "Field \"nope\" not found");
}

TEST(Modify, AppendReturnsTheStoredRowAndDeleteRemovesTheCurrentOne) {
  Exec("create table app (id serial primary key, name varchar(20), kind varchar(10) default 'plain')");
  Exec("insert into app (name) values ('first')");
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenWrite("select id, name, kind from app", {host::Null()}));
  // The open has loaded the row 'first'. Clearing it and setting only name leaves id and kind for
  // the engine to fill in.
  q->Clear();
  q->SetFieldValue(V("name"), host::Variant("second"));
  // After Append the fields hold the row as stored. The id is 2 because the serial column gave 1
  // to 'first'.
  ASSERT_TRUE(q->Append());
  EXPECT_EQ(q->GetFieldValue(V("id")).AsInteger(), 2);  // the generated key
  EXPECT_EQ(q->GetFieldValue(V("kind")).AsString(), "plain");  // the default
  EXPECT_EQ(q->GetFieldValue(V("name")).AsString(), "second");
  q->Close();
  // Ordering by id makes 'first' the current row right after the open, so Delete removes that one
  // and 'second' is all that remains.
  ASSERT_TRUE(q->OpenWrite("select id, name, kind from app order by id", {host::Null()}));
  ASSERT_TRUE(q->Delete());
  q->Close();
  ASSERT_TRUE(q->OpenRead("select name from app", {host::Null()}));
  EXPECT_EQ(q->GetFieldValue(V("name")).AsString(), "second");
  EXPECT_FALSE(q->Next());
}

// Two refusals are covered: Modify on a cursor never opened, and Append on one opened for reading.
// LastError holds the message of the second.
TEST(Modify, ChangesOnAReadOnlyOrClosedCursorRaise) {
  auto q = NewSQL();
  EXPECT_THROW(q->Modify(), EAsaException);
  ASSERT_TRUE(q->OpenRead("select 1 as one", {host::Null()}));
  EXPECT_THROW(q->Append(), EAsaException);
  EXPECT_EQ(Session().LastError(), "The cursor is read-only");
}

// A column name is an identifier in the statements that carry its long value: it
// cannot change what they do.
TEST(Modify, LongValueOfAColumnWithAHostileName) {
  Exec("create table t (id int primary key, \"x; drop table t\" text)");
  Exec("insert into t values (1, 'old')");
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenWrite("select id, \"x; drop table t\" from t", {host::Null()}));
  // The value is long so that it is sent by the separate statements that carry the column name.
  // The name contains a complete drop statement for this very table, so the reopen below would
  // fail if the name were ever run as SQL.
  const std::string value = Text(40000, 3);
  q->SetFieldValue(V("x; drop table t"), host::Variant(value));
  ASSERT_TRUE(q->Modify());
  q->Close();
  ASSERT_TRUE(q->OpenRead("select \"x; drop table t\" from t", {host::Null()}));
  EXPECT_EQ(q->GetFieldValue(host::Variant(0)).AsString(), value);
}

// A long value that cannot be uploaded (a connection variable of the column's name
// already exists) fails the change: nothing reaches the table, and the variable that
// was there is left alone. The queries name the column with its table: the client
// library reads a bare name that is also a connection variable's as the variable.
TEST(Modify, LongValueThatCannotBeUploadedFailsTheChange) {
  Exec("create table blocked (id int primary key, memo text)");
  Exec("insert into blocked values (1, 'old')");
  Exec("create variable memo long binary");
  const std::string value = Text(20000, 5);
  // Both passes start from the same state, one row with 'old' and the variable still in place, so
  // the second pass also depends on the first having changed nothing.
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "WantExceptions" : "quiet");
    auto q = NewSQL();
    q->SetWantExceptions(raise);
    ASSERT_TRUE(q->OpenWrite("select id, blocked.memo from blocked", {host::Null()}));
    q->SetFieldValue(V("memo"), host::Variant(value));
    if (raise) {
      EXPECT_THROW(q->Modify(), EAsaException);
    } else {
      EXPECT_FALSE(q->Modify());
    }
    // Negative codes are errors, while positive ones, such as 100 at the end of a result, are not.
    EXPECT_LT(Session().LastErrorCode(), 0);
    // The failed change stays pending in the field, so the Append below carries the same long memo
    // and runs into the same variable.
    EXPECT_TRUE(q->IsFieldDirty(V("memo")));
    // A new key keeps the Append from failing on a duplicate id, which leaves the upload as the
    // reason for its failure.
    q->SetFieldValue(V("id"), host::Variant(2));
    if (raise) {
      EXPECT_THROW(q->Append(), EAsaException);
    } else {
      EXPECT_FALSE(q->Append());
    }
    q->Close();
    // A count of 1 shows that Append stored nothing, and 'old' shows that Modify stored nothing.
    ASSERT_TRUE(q->OpenRead("select count(*) as n, max(blocked.memo) as m from blocked", {host::Null()}));
    EXPECT_EQ(q->GetFieldValue(V("n")).AsInteger(), 1);
    EXPECT_EQ(q->GetFieldValue(V("m")).AsString(), "old");
  }
  Exec("drop variable memo");  // still there: the failed changes did not drop it
}

struct LongCase {
  // Length of both values, in characters for the text column and in bytes for the binary one.
  std::size_t size;
  int blobSize;
};

class LongValues : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongValues, WrittenAndReadBack) {
  // Counts across the parameter cases, which share one database, so each case gets its own table,
  // lv1 onwards.
  static int table = 0;
  const std::string name = "lv" + std::to_string(++table);
  Exec("create table " + name + " (id int primary key, t text, b bytea)");
  Exec("insert into " + name + " values (1, 'x', '\\x00')");
  const std::string text = Text(GetParam().size, 1);
  const std::string bytes = Bytes(GetParam().size, 7);
  auto q = NewSQL();
  q->SetBlobSize(GetParam().blobSize);
  ASSERT_TRUE(q->OpenWrite("select id, t, b from " + name, {host::Null()}));
  q->SetFieldValue(V("t"), host::Variant(text));
  q->SetFieldValue(V("b"), host::VarByteArrayOf(bytes));
  EXPECT_TRUE(q->IsFieldDirty(V("t")));
  ASSERT_TRUE(q->Modify());
  q->Close();

  ASSERT_TRUE(q->OpenRead("select id, t, b from " + name, {host::Null()}));
  TQuernBlobStream* stream = q->BlobManager()->BlobByName("t");
  // 50 bytes fit the slot of BlobSize 100 and the default one of BlobSize 0.
  EXPECT_EQ(q->IsBlobTruncated(stream), GetParam().size >= 100);
  // The slot limits only what is fetched with the row. Reading the field must still give the whole
  // value, for example all 80000 characters.
  EXPECT_EQ(q->GetFieldValue(V("t")).AsString(), text);
  EXPECT_EQ(q->IsBlobTruncated(q->BlobManager()->BlobByName("b")), GetParam().size >= 100);
  EXPECT_EQ(host::VarByteArrayToString(q->GetFieldValue(V("b"))), bytes);
  host::TMemoryStream out;
  // The same value through a stream: it too must be complete beyond the slot, and the stream ends
  // up at its start.
  q->BlobToStream(V("b"), &out);
  EXPECT_EQ(TQuernSQL::StreamToStr(&out).substr(0, bytes.size()), bytes);
  EXPECT_EQ(out.Position(), 0);

  // Append with long values, through StreamToBlob.
  q->Close();
  ASSERT_TRUE(q->OpenWrite("select id, t, b from " + name, {host::Null()}));
  // Append starts from the loaded row here, with no Clear, so all three columns are set. The key
  // must be new because row 1 still exists.
  q->SetFieldValue(V("id"), host::Variant(2));
  host::TMemoryStream in;
  in.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // The stream is not rewound after the write, and the comparison at the end expects every byte of
  // it to be stored.
  q->StreamToBlob(V("b"), &in);
  q->SetFieldValue(V("t"), host::Variant(text));
  ASSERT_TRUE(q->Append());
  q->Close();
  ASSERT_TRUE(q->OpenRead("select b, t from " + name + " where id = 2", {host::Null()}));
  EXPECT_EQ(host::VarByteArrayToString(q->GetFieldValue(V("b"))), bytes);
  EXPECT_EQ(q->GetFieldValue(V("t")).AsString(), text);
}

// 50 fits the slot with either setting and the larger sizes do not. The last one is 3145745, an
// odd number, so it never divides into equal pieces of an even size and the final piece is a short
// one.
INSTANTIATE_TEST_SUITE_P(Sizes, LongValues,
                         ::testing::Values(LongCase{50, 0}, LongCase{50, 100}, LongCase{80000, 0},
                                           LongCase{3 * 1024 * 1024 + 17, 0}));

struct FindCase {
  const char* key;
  TQuernLocateOptions options;
  int expected;  // id of the row found, 0 for none
};

class Find : public ::testing::TestWithParam<FindCase> {};

// The search starts at the first row, where the open left the cursor, and stops at the first match
// going forward.
TEST_P(Find, EachOptionCombination) {
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenRead("select id, name, town from people order by id", {host::Null()}));
  const bool found = q->Find("name", {host::Variant(GetParam().key)}, GetParam().options);
  EXPECT_EQ(found, GetParam().expected != 0);
  if (found) {
    EXPECT_EQ(q->GetFieldValue(V("id")).AsInteger(), GetParam().expected);
  } else {
    EXPECT_EQ(q->CurrentRow(), 0);  // back where the search began
  }
}

// Worked through the names: exact "Smith" passes SMITH and Smithers and stops at 4. Partial "Smi"
// skips SMITH because of case and takes Smithers, 3. Without regard to case, "smith" already
// matches SMITH, 2.
INSTANTIATE_TEST_SUITE_P(
    Options, Find,
    ::testing::Values(FindCase{"Smith", {}, 4}, FindCase{"smith", {}, 0}, FindCase{"Smi", {}, 0},
                      FindCase{"Smi", {nloPartialKey}, 3}, FindCase{"SMI", {nloPartialKey}, 2},
                      FindCase{"smith", {nloCaseInsensitive}, 2}, FindCase{"smi", {nloCaseInsensitive}, 0},
                      FindCase{"smi", {nloCaseInsensitive, nloPartialKey}, 2}, FindCase{"Jon", {nloPartialKey}, 1}));

TEST(FindMore, SeveralColumnsAndEmptyList) {
  auto q = NewSQL();
  ASSERT_TRUE(q->OpenRead("select id, name, town from people order by id", {host::Null()}));
  EXPECT_FALSE(q->Find("", {host::Variant("x")}, {}));
  // Values pair with the semicolon-separated columns by position. York alone fits rows 2 and 4;
  // the name Smith, compared with case, leaves only 4.
  ASSERT_TRUE(q->Find("town;name", {host::VarArrayOf({host::Variant("York"), host::Variant("Smith")})}, {}));
  EXPECT_EQ(q->GetFieldValue(V("id")).AsInteger(), 4);
  // Row 2 is in York as well, so a search that began again at the top would give 2 instead of 4.
  ASSERT_TRUE(q->Find("town", {host::Variant("York")}, {}));  // the current row matches: no move
  EXPECT_EQ(q->GetFieldValue(V("id")).AsInteger(), 4);
  EXPECT_THROW(q->Find("town;nope", {host::Variant("York")}, {}), EQuernException);
}

// CHAR values come padded; trimmed (TrimBlanks) they must still match their text exactly,
// and setting a trimmed value again is no change.
TEST(FindMore, TrimmedFixedTextMatchesExactly) {
  Exec("create table towns (id int primary key, name char(10))");
  Exec("insert into towns values (1, 'Ely'), (2, 'Oslo'), (3, 'York')");
  for (const bool trim : {false, true}) {
    SCOPED_TRACE(trim ? "trimmed" : "padded");
    Session().SetTrimBlanks(trim);
    auto q = NewSQL();
    ASSERT_TRUE(q->OpenWrite("select id, name from towns order by id", {host::Null()}));
    // The key has to look like the value the cursor shows: four letters when trimmed, or filled up
    // with six blanks to the ten of char(10).
    const std::string key = trim ? "Oslo" : "Oslo      ";
    ASSERT_TRUE(q->Find("name", {host::Variant(key)}, {}));
    EXPECT_EQ(q->GetFieldValue(V("id")).AsInteger(), 2);
    q->SetFieldValue(V("name"), host::Variant(key));
    EXPECT_FALSE(q->IsDirty());
    q->Close();
  }
  Session().SetTrimBlanks(false);
}

}  // namespace
