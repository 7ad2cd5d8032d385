// The statement base: order of the driver steps, host-variable layout and reuse,
// state flags and errors. A recording driver stands in for a real one, since what is
// tested here is the base's own sequencing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/QdbMessages.h"
#include "core/QdbSQL.h"
#include "core/QdbSession.h"

namespace qdb {
namespace {

// Each test drives TQuernSQL through its public calls while RecordingSQL's overrides append one
// word per step to calls and answer from public flags, so the expected order can be compared as
// one string. Most overrides then pass on to the base, whose state flags, buffers and descriptors
// the tests read back. RecordingSession loads no library and opens no database, so no server is
// needed. The StatementBase fixture links one statement to one session; later tests move it to a
// second session, close the session under it, or destroy the statement first.
class RecordingSession : public TQuernSession {
public:
  RecordingSession() : TQuernSession(nullptr) {}
  // Released here, while this class's overrides are still in place. Once the base destructor runs,
  // virtual calls no longer reach them.
  ~RecordingSession() override { ReleaseSession(); }
  bool Check(void*, std::int32_t, std::int32_t, bool) override { return true; }
  bool Stop() override { return false; }

protected:
  void InternalLoadLibrary() override {}
  void InternalUnLoadLibrary() override {}
  void InternalLoadProcs() override {}
  void InternalUnloadLoadProcs() override {}
  // The session object itself serves as a non-null handle. The hooks here ignore the handles they
  // are given, so it is not dereferenced in this class.
  void InternalOpenDatabase(void*& Handle) override { Handle = this; }
  void InternalCloseDatabase() override {}
  void InternalSetHandle(void*) override {}
  bool InternalCommit() override { return true; }
  bool InternalRollback() override { return true; }
};

// Smallest concrete stream: it takes over the base constructors and reports 0 bytes read. The
// tests look at a stream's name, column number and type, not at its contents.
class BlobOf : public TQuernBlobStream {
public:
  using TQuernBlobStream::TQuernBlobStream;
  std::int64_t Read(void*, std::int64_t) override { return 0; }
};

// Records every driver step; results are scripted through the public fields.
class RecordingSQL : public TQuernSQL {
public:
  RecordingSQL() : TQuernSQL(nullptr) {}
  // ReleaseStatement must run in this destructor, because the close and unprepare hooks it reaches
  // are the overrides below. The copy to sink comes after it so that those last steps are
  // included.
  ~RecordingSQL() override {
    ReleaseStatement();
    if (sink) *sink = calls;
  }

  std::vector<std::string> calls;
  // Optional and not owned. It receives the step list when the statement dies, since calls goes
  // with the object, so the target has to outlive the statement.
  std::vector<std::string>* sink = nullptr;
  // prepareOk and bindOk serve both sides, the cursor and the execute statement.
  bool prepareOk = true, bindOk = true, fetchOk = true, executeOk = true;
  // Only compared with zero and not counted down: with 1, each fetch succeeds however often it is
  // called.
  int rows = 1;

  // Joins the steps with single blanks, giving for example "prepare bind open(ro)"; no steps give
  // an empty string.
  std::string Calls() const {
    std::string s;
    for (const auto& c : calls) s += (s.empty() ? "" : " ") + c;
    return s;
  }

  // Exposed for the descriptor tests.
  using TQuernSQL::InternalAddFieldDef;
  using TQuernSQL::InternalFreeOpenBuffer;

protected:
  void InternalInitFieldDef(TQuernFieldDefs*, std::int32_t, void*, std::int32_t) override {}
  // Plays a driver that finds two columns, ID of 4 bytes and NOTES of 8, hence the record size of
  // 12. A scripted failure returns before descriptors or buffers are touched.
  bool InternalPrepareOpen(const std::string& SQL) override {
    calls.push_back("prepare");
    if (!prepareOk) return false;
    // Names already in the list would force numbered ones: with an old ID still there, the new
    // column would become ID_1.
    FFieldDefs->Clear();
    InternalAddFieldDef(FFieldDefs.get(), "ID", ntInteger, 1, 4, 10, 0, false, kiRegularField);
    InternalAddFieldDef(FFieldDefs.get(), "NOTES", ntMemo, 2, 8, 0, 0, true, kiRegularField);
    // The sizes and the row count are set before InternalAllocOpenBuffer, which is passed no sizes
    // and has to find them in these fields.
    FRecordSize = 12;
    FNullBufferSize = 4;
    FFetchCount = 3;
    InternalAllocOpenBuffer();
    // The returned pointer can be dropped, because the stream is constructed with the blob manager
    // and the tests find it there by name.
    InternalCreateBlobStream("NOTES");
    return TQuernSQL::InternalPrepareOpen(SQL);
  }
  bool InternalDescribePrepare() override { return true; }
  // The outcome is also stored in the list's Bound flag, so a failed bind does not leave the
  // variables marked as bound.
  bool InternalBindOpenVariables(host::TStrings*) override {
    calls.push_back("bind");
    FOpenVariables->Bound = bindOk;
    return bindOk;
  }
  // The recorded word carries the mode, which lets a test tell a read-only open from a writable
  // one.
  bool InternalOpen(bool ReadOnly) override {
    calls.push_back(ReadOnly ? "open(ro)" : "open(rw)");
    return TQuernSQL::InternalOpen(ReadOnly);
  }
  bool InternalDescribeOpen(bool) override { return true; }
  // Recorded only while the cursor is active, so a close of an already closed statement leaves no
  // entry. FActive is read before the base gets to change it.
  void InternalClose() override {
    if (FActive) calls.push_back("close");
    TQuernSQL::InternalClose();
  }
  void InternalUnprepareOpen() override {
    calls.push_back("unprepare");
    TQuernSQL::InternalUnprepareOpen();
  }
  // With prepareOk false the base step is skipped, and the execute side is not prepared by it.
  bool InternalPrepareExecute(const std::string& SQL) override {
    calls.push_back("prepare-exec");
    return prepareOk && TQuernSQL::InternalPrepareExecute(SQL);
  }
  bool InternalBindExecVariables(host::TStrings*) override {
    calls.push_back("bind-exec");
    FExecVariables->Bound = bindOk;
    // Adds the one out variable on the first successful bind only. Without the count check, each
    // later bind would append another "total" to the list.
    if (bindOk && FOutVariables->GetCount() == 0) {
      InternalAddFieldDef(FOutVariables.get(), "total", ntInteger, 1, 4, 10, 0, false, kiRegularField);
      FOutVariables->SetBufSize(4);
    }
    return bindOk;
  }
  // Puts 42 into the out buffer, whose 4 bytes were set up by InternalBindExecVariables, so a bind
  // has to come first. The value is written even when executeOk makes the step fail.
  bool InternalExecute(host::TStrings*) override {
    calls.push_back("execute");
    const std::int32_t v = 42;
    std::memcpy(FOutVariables->Buffer(), &v, 4);
    return executeOk;
  }
  void InternalUnprepareExecute() override {
    calls.push_back("unprepare-exec");
    TQuernSQL::InternalUnprepareExecute();
  }
  // These lengths decide when a value outgrows its type. A string slot of 11 holds 10 characters
  // and a terminator; a binary slot of 6 takes the 4-byte value used below but not the 5-byte one.
  std::int32_t InternalGetVariableLength(TQuernFieldTypes t) override {
    return t == ntString ? 11 : t == ntBinary ? 6 : 4;
  }
  // An offset of 100 makes the external type recognisable: a test can tell that it came from this
  // hook and for which field type.
  std::int32_t InternalGetVariableExtType(TQuernFieldTypes t) override { return 100 + t; }
  bool InternalBindVariables(void*, TQuernVariableDefs*, void*, host::TStrings*) override { return true; }
  bool InternalBindOutVariables(void*, TQuernVariableDefs*, void*, host::TStrings*) override { return true; }
  bool InternalFetchFirst() override {
    calls.push_back("fetch-first");
    return rows > 0;
  }
  bool InternalFetchNext() override {
    calls.push_back("fetch-next");
    return rows > 0;
  }
  TQuernBlobStream* InternalCreateBlobStream(const std::string& Name) override {
    return new BlobOf(FBlobManager.get(), Name);
  }

public:
  // Decodes integers only and gives Null for other types. memcpy is used because an offset need
  // not be aligned: after a 4-byte integer and an 11-byte string the next value starts at 15.
  host::Variant GetFieldData(const std::uint8_t* Buffer, std::int32_t Offset, std::int32_t, TQuernFieldTypes t,
                             TQuernBlobStream*) override {
    if (t != ntInteger) return host::Null();
    std::int32_t v;
    std::memcpy(&v, Buffer + Offset, 4);
    return host::Variant(v);
  }
  // Writes integers and strings; other types leave the buffer alone, so tests of those look at the
  // descriptors.
  void PutFieldData(std::uint8_t* Buffer, std::int32_t Offset, std::int32_t Size, TQuernFieldTypes t,
                    const host::Variant& Value, TQuernBlobStream*) override {
    if (t == ntInteger) {
      const std::int32_t v = SetVarToInt(Value);
      std::memcpy(Buffer + Offset, &v, 4);
    } else if (t == ntString) {
      const std::string s = SetVarToStr(Value);
      // strncpy fills the rest of the Size - 1 bytes with zeros, so a short value leaves no tail
      // of a longer one written to the same slot before.
      std::strncpy(reinterpret_cast<char*>(Buffer + Offset), s.c_str(), static_cast<std::size_t>(Size - 1));
    }
  }
  // Reports each column as not null, whatever the buffer holds.
  bool GetNullIndicator(const std::uint8_t*, std::int32_t) const override { return false; }
  void PutNullIndicator(std::uint8_t*, std::int32_t, bool) override {}
};

// GoogleTest builds a new fixture for each test, so flags, recorded steps and prepared state do
// not carry over.
class StatementBase : public ::testing::Test {
protected:
  StatementBase() { sql.SetSession(&session); }
  // Declared before sql and therefore destroyed after it: the statement still has its session when
  // its destructor unprepares.
  RecordingSession session;
  RecordingSQL sql;
  const std::string text = "select ID, NOTES from T where ID = ?";
};

// Both values are integers, so neither the text nor the variable's type changes. The second Open
// only closes the cursor, writes 2 over 1 in the bound buffer and opens again.
TEST_F(StatementBase, ReopenWithSameTypesReusesPrepareAndBinding) {
  ASSERT_TRUE(sql.Open(text, {host::Variant(1)}, true));
  ASSERT_TRUE(sql.Open(text, {host::Variant(2)}, true));
  EXPECT_EQ(sql.Calls(), "prepare bind open(ro) close open(ro)");
  EXPECT_EQ(sql.TableName(), "T");
  EXPECT_EQ(sql.PreparedOpenSQL(), text);
  // The second value sits in the same buffer.
  std::int32_t v;
  std::memcpy(&v, sql.OpenVariables()->Buffer(), 4);
  EXPECT_EQ(v, 2);
}

// "short" and "other" both fit the 11-byte string slot and share one binding. "much longer text"
// has 16 characters, so the variable turns into an ntMemo of size 16 and must be bound anew, while
// the prepared text stays valid.
TEST_F(StatementBase, StringThatOutgrowsItsVariableRebindsWithoutPreparing) {
  ASSERT_TRUE(sql.Open(text, {host::Variant("short")}, true));
  ASSERT_TRUE(sql.Open(text, {host::Variant("other")}, true));
  ASSERT_TRUE(sql.Open(text, {host::Variant("much longer text")}, true));
  EXPECT_EQ(sql.Calls(), "prepare bind open(ro) close open(ro) close bind open(ro)");
  const TQuernFieldDef* var = sql.OpenVariables()->GetItem(0);
  EXPECT_EQ(var->FieldType, ntMemo);
  EXPECT_EQ(var->Size, 16);
  EXPECT_EQ(var->ExtType, 100 + ntMemo);
}

// A different text costs the whole sequence again, with the old cursor closed and unprepared
// before the new prepare. The bind step is recorded even though a lone Null supplies no variables.
TEST_F(StatementBase, OtherTextUnpreparesFirst) {
  ASSERT_TRUE(sql.Open(text, {host::Null()}, true));
  EXPECT_EQ(sql.BlobManager()->Count(), 1);
  ASSERT_TRUE(sql.Open("select ID from U", {host::Null()}, true));
  EXPECT_EQ(sql.Calls(), "prepare bind open(ro) close unprepare prepare bind open(ro)");
  EXPECT_EQ(sql.TableName(), "U");
  EXPECT_EQ(sql.BlobManager()->Count(), 1);  // freed with the old images, made anew
}

// A cursor prepared for reading cannot be reused for writing, so OpenWrite starts over. One
// prepared for writing also serves OpenRead, which then needs only close, open and fetch.
TEST_F(StatementBase, OpenWriteAfterOpenReadPreparesAgainButNotTheOtherWay) {
  ASSERT_TRUE(sql.OpenRead(text, {host::Variant(1)}));
  ASSERT_TRUE(sql.OpenWrite(text, {host::Variant(1)}));
  EXPECT_EQ(sql.Calls(),
            "prepare bind open(ro) fetch-next close unprepare prepare bind open(rw) fetch-next");
  sql.calls.clear();
  ASSERT_TRUE(sql.OpenRead(text, {host::Variant(1)}));
  EXPECT_EQ(sql.Calls(), "close open(ro) fetch-next");
}

// A statement is unidirectional by default and gets its first row with fetch-next, as the tests
// above show. Turned off, the same call uses fetch-first.
TEST_F(StatementBase, FirstFetchFollowsDirection) {
  sql.SetUniDirectional(false);
  ASSERT_TRUE(sql.OpenRead(text, {host::Variant(1)}));
  EXPECT_EQ(sql.calls.back(), "fetch-first");
}

// With no row to fetch, OpenRead returns false although the cursor is open, so a false result must
// not be read as a closed statement. AfterOpen fires once a row arrives, and also for the plain
// Open, which fetches nothing.
TEST_F(StatementBase, EmptyResultStaysOpenWithoutAfterOpen) {
  int fired = 0;
  sql.AfterOpen = [&](host::TObject*) { ++fired; };
  sql.rows = 0;
  EXPECT_FALSE(sql.OpenRead(text, {host::Variant(1)}));
  EXPECT_TRUE(sql.Active());
  EXPECT_EQ(fired, 0);
  sql.rows = 1;
  EXPECT_TRUE(sql.OpenReadPrepared({host::Variant(1)}));
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(sql.Open(text, {host::Variant(1)}, false));
  EXPECT_EQ(fired, 2);
}

// A lone Null means no variables, while a Null inside a list keeps its place as an ntUnknown
// variable. An array is spread over one variable per element: 1, "a" and 2.5 take 4 + 11 + 4 = 19
// bytes, with the string at offset 4.
TEST_F(StatementBase, ValueListsBecomeVariables) {
  ASSERT_TRUE(sql.Open(text, {host::Null()}, true));
  EXPECT_EQ(sql.OpenVariables()->GetCount(), 0);
  ASSERT_TRUE(sql.Open(text, {host::VarArrayOf({host::Variant(1), host::Variant("a"), host::Variant(2.5)})}, true));
  ASSERT_EQ(sql.OpenVariables()->GetCount(), 3);
  EXPECT_EQ(sql.OpenVariables()->GetItem(1)->FieldType, ntString);
  EXPECT_EQ(sql.OpenVariables()->GetItem(1)->Size, 11);
  EXPECT_EQ(sql.OpenVariables()->GetItem(2)->FieldType, ntFloat);
  EXPECT_EQ(sql.OpenVariables()->GetItem(1)->Offset, 4);
  EXPECT_EQ(sql.OpenVariables()->BufSize(), 19);
  ASSERT_TRUE(sql.Open(text, {host::Variant(true), host::Null()}, true));
  ASSERT_EQ(sql.OpenVariables()->GetCount(), 2);
  EXPECT_EQ(sql.OpenVariables()->GetItem(0)->FieldType, ntBoolean);
  EXPECT_EQ(sql.OpenVariables()->GetItem(1)->FieldType, ntUnknown);
}

// Sizes come from InternalGetVariableLength until a value is too long for its slot. Ten characters
// still give an ntString of 11, while eleven give an ntMemo sized by the value itself; in the same
// way 4 bytes stay ntBinary and 5 become ntBlob.
TEST_F(StatementBase, VariableTypesFollowTheVariant) {
  struct Row {
    host::Variant value;
    TQuernFieldTypes type;
    std::int32_t size;
  };
  const Row rows[] = {{host::Variant(std::int16_t{3}), ntInteger, 4},
                      {host::Variant(1.5f), ntFloat, 4},
                      {host::Variant(host::Currency{}), ntCurrency, 4},
                      {host::Variant::FromDate(1.0), ntDateTime, 4},
                      {host::Variant::FromOleStr("wide"), ntString, 11},
                      {host::Variant("0123456789"), ntString, 11},
                      {host::Variant("01234567890"), ntMemo, 11},
                      {host::VarByteArrayOf("1234"), ntBinary, 6},
                      {host::VarByteArrayOf("12345"), ntBlob, 5},
                      {host::Variant(std::uint8_t{1}), ntUnknown, 4},
                      {host::Variant(), ntUnknown, 4}};
  for (const Row& r : rows) {
    // The extra 0 makes each row a list of two, so item 0 exists even for the rows whose value has
    // no usable type. A Null alone would leave the list empty.
    ASSERT_TRUE(sql.Open(text, {r.value, host::Variant(0)}, true));
    const TQuernFieldDef* v = sql.OpenVariables()->GetItem(0);
    EXPECT_EQ(v->FieldType, r.type) << host::VarTypeAsText(r.value.Type());
    EXPECT_EQ(v->Size, r.size) << host::VarTypeAsText(r.value.Type());
  }
}

// Describing the text that is already prepared needs no driver step beyond closing the open
// cursor, since its columns are known.
TEST_F(StatementBase, DescribeOfThePreparedTextOnlyCloses) {
  ASSERT_TRUE(sql.Open(text, {host::Null()}, true));
  sql.calls.clear();
  EXPECT_TRUE(sql.Describe(text));
  EXPECT_EQ(sql.Calls(), "close");
  EXPECT_FALSE(sql.Active());
  // A new text is prepared and described: the base's empty read-only state.
  EXPECT_TRUE(sql.Describe("select 1"));
  EXPECT_TRUE(sql.Active());
  EXPECT_TRUE(sql.ReadOnly());
  EXPECT_TRUE(sql.Bof());
  EXPECT_TRUE(sql.Eof());
  EXPECT_EQ(sql.CurrentRow(), -1);
}

// Each failure ends the sequence at once and comes back as false rather than as an exception. The
// second round starts with prepare again, so a failed prepare is not mistaken for a prepared
// cursor.
TEST_F(StatementBase, FailedStepsStopTheSequence) {
  sql.prepareOk = false;
  EXPECT_FALSE(sql.OpenRead(text, {host::Variant(1)}));
  EXPECT_EQ(sql.Calls(), "prepare");
  sql.prepareOk = true;
  sql.bindOk = false;
  sql.calls.clear();
  EXPECT_FALSE(sql.OpenRead(text, {host::Variant(1)}));
  EXPECT_EQ(sql.Calls(), "prepare bind");
  EXPECT_FALSE(sql.Active());
}

// Calling these without a preceding prepare raises even though WantExceptions is off by default.
// The cursor and execute sides have different messages, and the session keeps the text as its last
// error.
TEST_F(StatementBase, PreparedOperationsNeedAPreparedSide) {
  try {
    sql.OpenPrepared({host::Null()}, true);
    // FAIL returns from the test body instead of throwing, so the handler below cannot swallow it.
    FAIL();
  } catch (const EQuernException& e) {
    EXPECT_EQ(std::string(e.what()), "The cursor is not prepared");
  }
  EXPECT_EQ(session.LastError(), "The cursor is not prepared");
  EXPECT_THROW(sql.OpenWritePrepared({host::Null()}), EQuernException);
  try {
    sql.ExecutePrepared({host::Null()});
    FAIL();
  } catch (const EQuernException& e) {
    EXPECT_EQ(std::string(e.what()), "The statement is not prepared");
  }
  // The check comes before the driver is involved: none of the three calls recorded a step.
  EXPECT_TRUE(sql.calls.empty());
}

// The changed values keep their types, so three executions share one prepare and one bind.
// ExecutePrepared passes no text and relies on what Execute prepared.
TEST_F(StatementBase, ExecuteReusesPreparedStatementAndBinding) {
  const std::string upd = "update T set A = ? where ID = ?";
  ASSERT_TRUE(sql.Execute(upd, {host::Variant(1), host::Variant(2)}));
  ASSERT_TRUE(sql.Execute(upd, {host::Variant(3), host::Variant(4)}));
  ASSERT_TRUE(sql.ExecutePrepared({host::Variant(5), host::Variant(6)}));
  EXPECT_EQ(sql.Calls(), "prepare-exec bind-exec execute execute execute");
  ASSERT_TRUE(sql.Execute("delete from T", {host::Null()}));
  // The first three executions left five entries, at 0 to 4, so entry 5 is the first step taken
  // for the new text.
  EXPECT_EQ(sql.calls[5], "unprepare-exec");
  EXPECT_EQ(sql.calls[6], "prepare-exec");
  // The cursor side was never touched.
  EXPECT_FALSE(sql.Prepared());
}

// A 32-bit integer variant is a position counted from 0; a string is a name, matched without
// regard to case. Other integer widths are turned into text, so an int16 of 0 looks for a variable
// called "0". The only variable is at position 0, so position 1 raises.
TEST_F(StatementBase, OutVariablesByNumberOrName) {
  ASSERT_TRUE(sql.Execute("call p(?)", {host::Variant(1)}));
  EXPECT_EQ(sql.GetOutVar(host::Variant(0)).AsInteger(), 42);
  EXPECT_EQ(sql.GetOutVar(host::Variant("TOTAL")).AsInteger(), 42);
  try {
    sql.GetOutVar(host::Variant(std::int16_t{0}));  // a name "0", not a number
    FAIL();
  } catch (const EQuernException& e) {
    EXPECT_EQ(std::string(e.what()), "Host variable \"0\" not found");
  }
  EXPECT_THROW(sql.GetOutVar(host::Variant(1)), EQuernException);
}

// A value out of range is dropped without an error and the previous one stays. 1000 is the highest
// fetch count accepted and 32763 the highest blob size; one more of either changes nothing.
TEST_F(StatementBase, PropertyRangesIgnoreBadValues) {
  EXPECT_EQ(sql.MaxFetchCount(), 25);
  sql.SetMaxFetchCount(0);
  sql.SetMaxFetchCount(1001);
  EXPECT_EQ(sql.MaxFetchCount(), 25);
  sql.SetMaxFetchCount(1000);
  EXPECT_EQ(sql.MaxFetchCount(), 1000);
  sql.SetBlobSize(100);
  sql.SetBlobSize(32764);
  sql.SetBlobSize(-1);
  EXPECT_EQ(sql.BlobSize(), 100);
  sql.SetBlobSize(32763);
  EXPECT_EQ(sql.BlobSize(), 32763);
  EXPECT_TRUE(sql.UniDirectional());
  EXPECT_FALSE(sql.WantExceptions());
}

// Names are compared without regard to case, and a taken one gets the first free number while
// keeping the caller's spelling: "x" after "X" becomes "x_1". Numbered names count as taken too,
// so with X and X_1 present a further X becomes X_2.
TEST_F(StatementBase, DuplicateNamesAreNumbered) {
  TQuernFieldDefs* defs = sql.FieldDefs();
  EXPECT_EQ(sql.InternalAddFieldDef(defs, "X", ntInteger, 0, 4, 0, 0, false, kiRegularField)->Name, "X");
  EXPECT_EQ(sql.InternalAddFieldDef(defs, "x", ntInteger, 0, 4, 0, 0, false, kiRegularField)->Name, "x_1");
  EXPECT_EQ(sql.InternalAddFieldDef(defs, "X", ntInteger, 0, 4, 0, 0, false, kiRegularField)->Name, "X_2");
  defs->Clear();
  sql.InternalAddFieldDef(defs, "X", ntInteger, 0, 4, 0, 0, false, kiRegularField);
  sql.InternalAddFieldDef(defs, "X_1", ntInteger, 0, 4, 0, 0, false, kiRegularField);
  EXPECT_EQ(sql.InternalAddFieldDef(defs, "X", ntInteger, 0, 4, 0, 0, false, kiRegularField)->Name, "X_2");
  // Variable lists are judged against the columns too, never against themselves.
  TQuernVariableDefs vars;
  EXPECT_EQ(sql.InternalAddFieldDef(&vars, "Y", ntInteger, 0, 4, 0, 0, false, kiRegularField)->Name, "Y");
  EXPECT_EQ(sql.InternalAddFieldDef(&vars, "Y", ntInteger, 0, 4, 0, 0, false, kiRegularField)->Name, "Y");
  // The columns now hold X, X_1 and X_2, which makes 3 the first free number. The two equal Y
  // variables passed because no column is called Y.
  EXPECT_EQ(sql.InternalAddFieldDef(&vars, "X", ntInteger, 0, 4, 0, 0, false, kiRegularField)->Name, "X_3");
}

// Preparing alone, without an open, already creates the buffers and the stream. Column numbers
// count from 0, so NOTES is 1; its external type 2 is the one given in InternalPrepareOpen.
TEST_F(StatementBase, ImagesFollowThePreparedLayout) {
  ASSERT_TRUE(sql.PrepareOpen(text));
  EXPECT_EQ(sql.FetchBufferRows(), 3);
  ASSERT_NE(sql.FetchBuffer(), nullptr);
  ASSERT_NE(sql.OldNullBuffer(), nullptr);
  EXPECT_EQ(sql.BlobManager()->BlobByName("notes")->GetFieldNo(), 1);
  EXPECT_EQ(sql.BlobManager()->BlobByName("notes")->GetFieldExtType(), 2);
  sql.InternalFreeOpenBuffer();
  // Freeing a second time must do no harm, as nothing is left to free.
  sql.InternalFreeOpenBuffer();
  EXPECT_EQ(sql.FetchBuffer(), nullptr);
  EXPECT_EQ(sql.RecordSize(), 0);
  EXPECT_EQ(sql.FetchCount(), 3);  // kept
  // The streams go together with the images, so pointers taken from BlobByName are invalid after
  // this call.
  EXPECT_EQ(sql.BlobManager()->Count(), 0);
  try {
    sql.BlobManager()->BlobByName("NOTES");
    FAIL();
  } catch (const EQuernException&) {
    EXPECT_EQ(session.LastError(), "Field \"NOTES\" is not a blob");
  }
}

// A stream's column number follows the descriptors as they change under it.
TEST_F(StatementBase, StreamColumnFollowsTheDescriptors) {
  ASSERT_TRUE(sql.PrepareOpen(text));
  TQuernBlobStream* notes = sql.BlobManager()->BlobByName("notes");
  ASSERT_EQ(notes->GetFieldNo(), 1);
  TQuernFieldDefs* defs = sql.FieldDefs();
  // Clearing the descriptors does not free the stream, so the pointer stays usable. Its number is
  // found by name, without regard to case, in whatever list is current.
  defs->Clear();
  sql.InternalAddFieldDef(defs, "id", ntInteger, 0, 4, 0, 0, false, kiRegularField);
  sql.InternalAddFieldDef(defs, "other", ntInteger, 0, 4, 0, 0, false, kiRegularField);
  // No column carries the stream's name at this point, which is reported as -1.
  EXPECT_EQ(notes->GetFieldNo(), -1);
  sql.InternalAddFieldDef(defs, "NOTES", ntMemo, 0, 4, 0, 0, false, kiRegularField);
  EXPECT_EQ(notes->GetFieldNo(), 2);
  defs->Clear();
  sql.InternalAddFieldDef(defs, "Notes", ntMemo, 0, 4, 0, 0, false, kiRegularField);
  EXPECT_EQ(notes->GetFieldNo(), 0);
}

// A statement's server resources belong to the session it was prepared on: moving it
// closes and unprepares both sides there first.
TEST_F(StatementBase, SessionChangeUnpreparesOnTheFirstSession) {
  ASSERT_TRUE(sql.Open(text, {host::Null()}, true));
  ASSERT_TRUE(sql.Execute("update T set A = 1", {host::Null()}));
  // A local that is destroyed before the fixture's sql, so the statement is moved back to the
  // first session before the test ends.
  RecordingSession other;
  sql.calls.clear();
  sql.SetSession(&other);
  EXPECT_EQ(sql.calls, (std::vector<std::string>{"close", "unprepare", "unprepare-exec"}));
  EXPECT_FALSE(sql.Prepared());
  EXPECT_FALSE(sql.ExecPrepared());
  EXPECT_FALSE(sql.Active());
  EXPECT_EQ(sql.GetSession(), &other);
  EXPECT_TRUE(session.Queries().empty());
  // The statement is listed with exactly one session at a time: it left the first list when it
  // joined this one.
  ASSERT_EQ(other.Queries().size(), 1u);
  sql.calls.clear();
  sql.SetSession(&session);
  EXPECT_TRUE(sql.calls.empty());  // nothing prepared: nothing to release
}

// Here the session starts the release, not the statement. Neither side may stay prepared, because
// what it was prepared on is gone once the session has closed.
TEST_F(StatementBase, SessionCloseUnpreparesBothSides) {
  session.Open();
  ASSERT_TRUE(sql.Open(text, {host::Null()}, true));
  ASSERT_TRUE(sql.Execute("update T set A = 1", {host::Null()}));
  session.Close();
  EXPECT_FALSE(sql.Prepared());
  EXPECT_FALSE(sql.ExecPrepared());
  EXPECT_FALSE(sql.Active());
}

// Without a session, Open raises an error naming the missing link instead of using a null pointer.
TEST(StatementWithoutSession, RaisesTheSessionError) {
  RecordingSQL sql;
  try {
    sql.Open("select 1", {host::Null()}, true);
    FAIL();
  } catch (const EQuernException& e) {
    EXPECT_EQ(std::string(e.what()), "The session property is not linked to a session");
  }
  // While designing, the session answers nil and nothing is converted.
  sql.SetDesigning(true);
  EXPECT_EQ(sql.GetSession(), nullptr);
  // The null session does not lift the rule for prepared operations: with nothing prepared, this
  // still raises.
  EXPECT_THROW(sql.OpenPrepared({host::Null()}, true), EQuernException);
}

// The inner block ends the statement's life before the session's. The steps are cleared just
// before that, so the list handed to sink holds only what destruction did: the cursor side first,
// then the execute side.
TEST(StatementLifetime, DestroyUnpreparesBothSidesAndLeavesTheSession) {
  RecordingSession session;
  std::vector<std::string> calls;
  {
    RecordingSQL sql;
    sql.sink = &calls;
    sql.SetSession(&session);
    ASSERT_TRUE(sql.Open("select 1", {host::Null()}, true));
    ASSERT_TRUE(sql.Execute("update T set A = 1", {host::Null()}));
    sql.calls.clear();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"close", "unprepare", "unprepare-exec"}));
  EXPECT_TRUE(session.Queries().empty());
}

}  // namespace
}  // namespace qdb
