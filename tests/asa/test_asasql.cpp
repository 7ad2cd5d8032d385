// TAsaSQL's exact library call sequences, against a scripted stand-in for the client
// library that records every call (asasql_script_client.cpp).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "host/FormFiles.h"
#include "host/Properties.h"
#include "qdb_esql.h"

namespace qdb {
namespace {

// The build supplies this path. SetUp splits it into a directory and a file name because the
// session takes the two separately.
const std::filesystem::path kScript = QDB_TEST_SCRIPT_CLIENT;

// The script's own functions, reached through a handle of our own, which also keeps
// the library (and its recorded state) loaded between sessions.
struct ScriptApi {
  // Must stay the first member: members are initialised in declaration order, and every pointer
  // below is looked up through this handle. SetUp asserts that it is not null before it calls
  // through any of them.
  void* handle = dlopen(kScript.c_str(), RTLD_NOW);
  template <typename F>
  F get(const char* name) const {
    // dlsym returns an untyped pointer, so nothing checks F against the real function. A signature
    // changed in the script client has to be changed here by hand as well.
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  void (*reset)() = get<void (*)()>("qdbscript_reset");
  void (*clearCalls)() = get<void (*)()>("qdbscript_clear_calls");
  const char* (*calls)() = get<const char* (*)()>("qdbscript_calls");
  // Takes type, length and name, and adds one result column per call, in select-list order. The
  // low bit of the type marks the column as nullable: DT_INT | 1 is an integer that may be NULL.
  void (*column)(std::int16_t, std::int16_t, const char*) =
      get<void (*)(std::int16_t, std::int16_t, const char*)>("qdbscript_column");
  void (*output)(std::int16_t, std::int16_t, const char*) =
      get<void (*)(std::int16_t, std::int16_t, const char*)>("qdbscript_output");
  // Called once per placeholder, in placeholder order, to set the indicator that the library
  // describes for it.
  void (*inputIndicator)(std::int16_t) = get<void (*)(std::int16_t)>("qdbscript_input_indicator");
  void (*rows)(int) = get<void (*)(int)>("qdbscript_rows");
  // Arms a failure with the given code. The text can be a bare call name or the beginning of a
  // recorded call with its arguments, so "dbpp_execute_into(524:10000)" picks out one upload among
  // several. Tests that loop arm it again on every pass.
  void (*fail)(const char*, int) = get<void (*)(const char*, int)>("qdbscript_fail");
  void (*reportRows)(int) = get<void (*)(int)>("qdbscript_report_rows");
};

// The function-local static opens the library at first use and shares that one handle among the
// tests. Nothing closes it, so recorded state outlives a session and SetUp has to reset it.
ScriptApi& Script() {
  static ScriptApi api;
  return api;
}

// Joins with newlines and adds none at the end, which is the form Calls() is compared against. The
// separator depends on the text so far being non-empty, so an empty first entry would leave no
// line of its own.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += (s.empty() ? "" : "\n") + l;
  return s;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". Matching is by substring, so "dbpp_prepare" also counts the prepares of the "set
// ..." statements that upload long values. Pass a longer needle to tell them apart. The needle
// must not be empty, since an empty one matches at every position.
int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

// Gives every test a fresh session opened on the script client and a statement linked to it. A
// test first scripts columns, rows or failures, then drives sql, then compares Calls() with the
// expected sequence. The scripted columns have to be in place before the statement is prepared or
// described, because that is when they are read.
class AsaSQLCalls : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(Script().handle, nullptr) << dlerror();
    // Must come before Open: the library stays loaded between tests, so columns, rows and calls
    // from the previous test would otherwise still be there.
    Script().reset();
    session = std::make_unique<TAsaSession>(nullptr);
    session->SetLibraryPath(kScript.parent_path().string());
    session->SetLibraryFile(kScript.filename().string());
    session->Open();
    sql = std::make_unique<TAsaSQL>(nullptr);
    sql->SetSession(session.get());
    // Drops what opening the session recorded, so exact comparisons start with the statement's own
    // first call.
    Script().clearCalls();
  }
  void TearDown() override {
    // The statement goes first because it is linked to the session and may still have a cursor or
    // a prepared statement to release through it.
    sql.reset();
    session.reset();
  }
  std::string Calls() const { return Script().calls(); }

  // Declared before sql so that default destruction, which runs in reverse order, would also
  // release the statement first.
  std::unique_ptr<TAsaSession> session;
  std::unique_ptr<TAsaSQL> sql;
};

TEST_F(AsaSQLCalls, ReadOnlyQueryFromPrepareToUnprepare) {
  Script().column(DT_INT | 1, 4, "ID");
  Script().column(DT_VARCHAR, 10, "NAME");
  Script().rows(3);
  ASSERT_TRUE(sql->OpenRead("select ID, NAME from T", {host::Null()}));
  const std::string cursor = "QDB-" + std::to_string(sql->OpenStatementNo());
  EXPECT_EQ(sql->CursorName(), cursor);
  // The descriptor is allocated with no room first, to learn the column count, and later for a
  // whole block: 2 columns times 25 rows gives the 50 entries of the last allocation. The same 25
  // is the row count in dbpp_fetch_array. With other columns or another block size these numbers
  // change together.
  EXPECT_EQ(Calls(), Lines({"dbpp_prepare(select ID, NAME from T)", "alloc_sqlda_noind(0)", "dbpp_describe(9)",
                            "alloc_sqlda_noind(0)", "dbpp_describe(1)", "free_sqlda_noind",
                            "alloc_sqlda_noind(50)", "dbpp_describe(1)", "free_sqlda_noind",
                            "dbpp_declare(" + cursor + ",6)", "dbpp_open(-)", "dbpp_fetch_array(2,1,25)"}));
  // The block held the whole result, so later blocks are no larger.
  EXPECT_EQ(sql->FetchCount(), 3);
  EXPECT_EQ(sql->RecordCount(), 3);
  EXPECT_EQ(sql->CurrentRow(), 0);
  // The integer takes 4 bytes. The VARCHAR of length 10 takes 11, one byte more than described.
  EXPECT_EQ(sql->RecordSize(), 4 + 11);
  // Two bytes of indicator for each of the two columns.
  EXPECT_EQ(sql->NullBufferSize(), 4);
  const TQuernFieldDef* id = sql->FieldDefs()->GetItem(0);
  // Reads straight from the row image by offset and type, bypassing lookup by name. The script
  // numbers its rows from 1, so the first row's ID is 1.
  EXPECT_EQ(sql->GetFieldData(sql->RecordBuffer(), id->Offset, id->Size, id->FieldType, nullptr).AsInteger(), 1);
  EXPECT_FALSE(sql->GetNullIndicator(sql->NullBuffer(), 0));
  Script().clearCalls();
  sql->Close();
  // Close ends the cursor but keeps the statement prepared. Descriptor and library statement are
  // released later by UnprepareOpen, which is what allows a reopen without another prepare.
  EXPECT_EQ(Calls(), Lines({"dbpp_close", "dbpp_commit"}));
  Script().clearCalls();
  sql->UnprepareOpen();
  EXPECT_EQ(Calls(), Lines({"free_sqlda_noind", "dbpp_dropstmt"}));
}

// Checks the pointers in the output descriptor. One array fetch fills up to 25 rows, so each row
// needs its own set of entries, and each entry must point to its own slot in the shared data and
// indicator blocks.
TEST_F(AsaSQLCalls, OutputLayoutPointsEveryRowIntoTheFetchBlock) {
  Script().column(DT_INT, 4, "A");
  Script().column(DT_DOUBLE, 8, "B");
  Script().column(DT_FIXCHAR | 1, 6, "C");
  ASSERT_TRUE(sql->PrepareOpen("select A, B, C from T"));
  const SQLDA* d = sql->OutputDescriptor();
  // 25 rows times 3 columns.
  ASSERT_EQ(d->sqld, 75);
  ASSERT_EQ(d->sqln, 75);
  // Bytes per row: 4 for the integer, 8 for the double, and 7 for the 6-character text with its
  // extra byte.
  const int record = 4 + 8 + 7;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 3; ++c) {
      const SQLVAR& v = d->sqlvar[r * 3 + c];
      const TQuernFieldDef* def = sql->FieldDefs()->GetItem(c);
      // Data lies row by row. For r = 1 and c = 1 the slot starts at 19 + 4 = 23 bytes into the
      // block.
      EXPECT_EQ(v.sqldata, sql->FetchBuffer() + r * record + def->Offset);
      // Indicators have a block of their own, 2 bytes each and so 6 per row of three. For r = 1
      // and c = 1 that is byte 6 + 2 = 8.
      EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(v.sqlind), sql->FetchNullBuffer() + r * 6 + 2 * c);
      EXPECT_EQ(v.sqltype, d->sqlvar[c].sqltype);
      EXPECT_EQ(v.sqllen, def->Size);
      // Column names are compared as raw bytes because the descriptor repeats the whole name
      // structure in every row's entries.
      EXPECT_EQ(std::memcmp(&v.sqlname, &d->sqlvar[c].sqlname, sizeof v.sqlname), 0);
    }
  }
  EXPECT_EQ(d->sqlvar[2].sqltype, DT_STRING | 1);  // delivered as text, still nullable
  // Written through the cursor, one row at a time, although the images hold 25.
  Script().rows(2);
  Script().clearCalls();
  ASSERT_TRUE(sql->OpenWritePrepared({host::Null()}));
  // A writable cursor fetches single rows while the buffers keep their 25-row size, so the fetch
  // count and the buffer capacity must not be taken for the same number.
  EXPECT_EQ(sql->FetchCount(), 1);
  EXPECT_EQ(sql->FetchBufferRows(), 25);
  EXPECT_NE(Calls().find("dbpp_fetch_array(2,1,1)"), std::string::npos);
}

// Covers how a described column becomes a field definition: its type, its slot size and a name
// unique within the result. The repeated X names are chosen so that a generated name collides with
// one the query really delivers.
TEST_F(AsaSQLCalls, DescribedColumnsGetTypesSizesAndUniqueNames) {
  const std::string thirty(30, 'L');
  Script().column(DT_INT | 1, 4, "X");
  Script().column(DT_SMALLINT, 2, "X");
  // For decimals the described length packs two numbers: the low byte is the precision and the
  // high byte the scale. 0x040A therefore means 10 digits with 4 decimals, and 0x020A below means
  // 10 with 2.
  Script().column(DT_DECIMAL | 1, 0x040A, "X_1");
  Script().column(DT_DECIMAL, 0x020A, "X");
  Script().column(DT_LONGBINARY | 1, 32767, thirty.c_str());
  Script().column(DT_BINARY, 20, "BIN");
  Script().column(DT_TIMESTAMP | 1, 8, "TS");
  Script().column(700, 4, "ODD");
  // Limits how much of a long column the row image holds. The slot becomes 104 bytes: these 100
  // plus 4 more.
  sql->SetBlobSize(100);
  ASSERT_TRUE(sql->Describe("select * from T"));
  EXPECT_FALSE(sql->Active());
  struct Want {
    const char* name;
    TQuernFieldTypes type;
    int size, length, decimals;
    bool nulls;
  };
  // Names are settled from left to right. The second X becomes X_1, so the real X_1 has to become
  // X_1_1, and the last X finds X_1 taken and becomes X_2. In the sizes, the SMALLINT is widened
  // to a 4-byte integer, and the binary of 20 bytes takes 22 with its 2 extra bytes.
  const Want want[] = {{"X", ntInteger, 4, 10, 0, true},       {"X_1", ntInteger, 4, 10, 0, false},
                       {"X_1_1", ntBcd, 80, 10, 4, true},      {"X_2", ntBcd, 80, 10, 2, false},
                       {thirty.c_str(), ntBlob, 104, 0, 0, true}, {"BIN", ntBinary, 22, 20, 0, false},
                       {"TS", ntDateTime, 48, 26, 0, true},     {"ODD", ntUnknown, 0, 0, 0, false}};
  ASSERT_EQ(sql->FieldDefs()->GetCount(), 8);
  for (int i = 0; i < 8; ++i) {
    const TQuernFieldDef* def = sql->FieldDefs()->GetItem(i);
    EXPECT_EQ(def->Name, want[i].name) << i;
    EXPECT_EQ(def->FieldType, want[i].type) << i;
    EXPECT_EQ(def->Size, want[i].size) << i;
    EXPECT_EQ(def->Length, want[i].length) << i;
    EXPECT_EQ(def->Decimals, want[i].decimals) << i;
    EXPECT_EQ(def->Nulls, want[i].nulls) << i;
  }
  const SQLDA* d = sql->OutputDescriptor();
  EXPECT_EQ(d->sqlvar[0].sqltype, DT_INT | 1);
  // The SMALLINT is requested as a 4-byte integer, so its slot and its value have the same form as
  // any other integer column.
  EXPECT_EQ(d->sqlvar[1].sqltype, DT_INT);
  EXPECT_EQ(d->sqlvar[4].sqltype, DT_LONGBINARY | 1);  // bytes come with their length
  EXPECT_EQ(d->sqlvar[4].sqllen, 104);
  // A type the statement does not know gets type 0 and a slot of 0 bytes. It still appears among
  // the field definitions, so column indexes stay in step with the query.
  EXPECT_EQ(d->sqlvar[7].sqltype, 0);
  // One stream per long column.
  EXPECT_EQ(sql->BlobManager()->Count(), 1);
  EXPECT_NE(sql->BlobManager()->BlobByName(thirty), nullptr);
}

// The slots the library is told of (16-bit lengths) are the slots the image holds, so
// it never writes past a row or the block, whatever lengths it described.
TEST_F(AsaSQLCalls, DescribedLengthsTooLongForTheirSlotsKeepTheLayoutWhole) {
  // A binary slot is larger than its described length (20 became 22 in the test above), so 32767
  // would need more than a signed 16-bit length can express. The next column tries the other end
  // with a negative length.
  Script().column(DT_BINARY, 32767, "B");
  Script().column(DT_VARCHAR, -1, "V");
  Script().column(DT_INT, 4, "A");
  ASSERT_TRUE(sql->PrepareOpen("select B, V, A from T"));
  const SQLDA* d = sql->OutputDescriptor();
  ASSERT_EQ(sql->FieldDefs()->GetCount(), 3);
  std::int32_t total = 0;
  for (int c = 0; c < 3; ++c) {
    const TQuernFieldDef* def = sql->FieldDefs()->GetItem(c);
    EXPECT_GE(def->Size, 0) << c;
    // If the descriptor and the field definition disagreed here, the library would write by one
    // size while offsets were computed by the other.
    EXPECT_EQ(d->sqlvar[c].sqllen, def->Size) << c;
    // Slots follow one another without gaps or overlap: every offset is the sum of the sizes
    // before it, and the record size checked at the end is the sum of them all.
    EXPECT_EQ(def->Offset, total) << c;
    total += def->Size;
  }
  EXPECT_EQ(sql->RecordSize(), total);
}

// A library that reports more rows than a block holds does not move the statement
// beyond its fetch block.
TEST_F(AsaSQLCalls, ReportedRowCountsStayWithinTheFetchBlock) {
  Script().column(DT_INT, 4, "ID");
  Script().column(DT_VARCHAR, 10, "NAME");
  // More than two blocks of 25, so the result is not used up when the walk enters the second
  // block.
  Script().rows(60);
  session->SetTrimBlanks(true);
  // Prev below needs a cursor that can move backwards.
  sql->SetUniDirectional(false);
  // 40 is more than the 25 rows of a block but less than the 60 scripted, so the count looks
  // plausible and has to be limited by the block itself.
  Script().reportRows(40);
  ASSERT_TRUE(sql->OpenRead("select ID, NAME from T", {host::Null()}));
  EXPECT_EQ(sql->BufferRowCount(), 25);
  // Walk into the second block, then back into the first: the backwards block too.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(sql->Next()) << i;
  ASSERT_EQ(sql->CurrentRow(), 25);
  // Armed again so that the backwards fetch is given the excessive count as well.
  Script().reportRows(40);
  ASSERT_TRUE(sql->Prev());
  EXPECT_EQ(sql->BufferRowCount(), 25);
  EXPECT_EQ(sql->CurrentRow(), 24);
  // Rows count from 0 and the scripted IDs from 1, so row 24 holds ID 25. A block placed wrongly
  // after the backwards fetch would show another ID.
  EXPECT_EQ(sql->GetFieldValue(host::Variant("ID")).AsInteger(), 25);
}

// A cursor described after its open that cannot be described lists no columns: its
// images are gone, and reading a column must not reach for them.
TEST_F(AsaSQLCalls, FailedDescribeAfterTheOpenLeavesNoColumnsBehind) {
  Script().column(DT_INT, 4, "ID");
  Script().column(DT_LONGVARCHAR, 32767, "BODY");
  Script().rows(2);
  sql->SetUniDirectional(false);
  // Together with the scrollable direction, this selects a cursor whose columns are described once
  // more after the open, which is the step made to fail below.
  sql->SetCursorType(actUnique);
  ASSERT_TRUE(sql->PrepareOpen("select ID, BODY from T"));
  ASSERT_EQ(sql->GetFieldCount(), 2);
  // Only the description of the open cursor fails. The earlier PrepareOpen has already listed two
  // columns, and those are what must disappear.
  Script().fail("dbpp_describe_cursor", -131);
  EXPECT_FALSE(sql->OpenReadPrepared({host::Null()}));
  EXPECT_EQ(sql->GetFieldCount(), 0);
  EXPECT_EQ(sql->RecordSize(), 0);
  // Lookup by name and lookup by index both have to refuse. Either one, left with the old
  // definitions, would read through offsets into buffers that are gone.
  EXPECT_THROW(sql->GetFieldValue(host::Variant("ID")), EQuernException);
  EXPECT_THROW(sql->IsFieldNull(host::Variant(0)), EQuernException);
  // The next open describes the cursor again.
  ASSERT_TRUE(sql->OpenReadPrepared({host::Null()}));
  EXPECT_EQ(sql->GetFieldCount(), 2);
  EXPECT_EQ(sql->GetFieldValue(host::Variant("ID")).AsInteger(), 1);
}

// A read at a position outside the value gives nothing and touches no byte around it.
TEST(AsaBlobStream, ReadsOutsideTheValueGiveNothing) {
  struct Case {
    std::int64_t position;
    std::int64_t got;
    const char* bytes;
  };
  // Six bytes are stored. Position 4 leaves 2 of them although 16 are asked for, position 6 is
  // exactly the end, 9 lies beyond it, and the negative positions lie before the start.
  const Case cases[] = {{0, 6, "abcdef"}, {4, 2, "ef"}, {6, 0, ""}, {9, 0, ""}, {-3, 0, ""}, {-100, 0, ""}};
  for (const Case& c : cases) {
    TAsaBlobStream stream(nullptr, "B");
    stream.Write("abcdef", 6);
    stream.Seek(c.position, host::soFromBeginning);
    // Zeroed so that the bytes read form a terminated string, and so that a read giving nothing
    // leaves the text empty.
    char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), c.got) << c.position;
    EXPECT_STREQ(buffer, c.bytes) << c.position;
  }
}

TEST_F(AsaSQLCalls, UpdateWithTwoPlaceholdersBindsOnceAndExecutesAgain) {
  const std::string upd = "update T set A = ? where ID = ?";
  ASSERT_TRUE(sql->Execute(upd, {host::Variant(5), host::Variant("x")}));
  // The pairs in dbpp_execute_into are type and length, one per placeholder: 496:4 is the integer
  // and 460:8193 the text. The input descriptor is probed with no room and then allocated for two.
  // The output side is described as well and finds nothing to deliver.
  EXPECT_EQ(Calls(), Lines({"dbpp_prepare(" + upd + ")", "alloc_sqlda(0)", "dbpp_describe(2)", "free_sqlda",
                            "alloc_sqlda(2)", "dbpp_describe(2)", "alloc_sqlda(0)", "dbpp_describe(1)",
                            "free_sqlda", "dbpp_execute_into(496:4,460:8193)", "dbpp_commit"}));
  EXPECT_EQ(sql->RowsProcessed(), 1);
  EXPECT_EQ(sql->ExecVariables()->GetItem(0)->Name, "p1");
  Script().clearCalls();
  ASSERT_TRUE(sql->Execute(upd, {host::Variant(6), host::Variant("y")}));
  // With the same text and values of the same kinds, nothing is prepared, allocated or described
  // again.
  EXPECT_EQ(Calls(), Lines({"dbpp_execute_into(496:4,460:8193)", "dbpp_commit"}));
  // No commit inside a user transaction.
  session->StartTransaction();
  Script().clearCalls();
  ASSERT_TRUE(sql->ExecutePrepared({host::Variant(7), host::Variant("z")}));
  // The commit after an execution belongs to automatic mode. Inside StartTransaction it would end
  // the user's transaction early.
  EXPECT_EQ(Calls(), "dbpp_execute_into(496:4,460:8193)");
  session->Commit();
}

TEST_F(AsaSQLCalls, ReopenReusesPrepareAndBindUntilAValueOutgrowsItsVariable) {
  Script().column(DT_INT, 4, "ID");
  Script().rows(1);
  const std::string q = "select ID from T where NAME = ?";
  ASSERT_TRUE(sql->Open(q, {host::Variant("a")}, true));
  ASSERT_TRUE(sql->Open(q, {host::Variant("b")}, true));
  std::string calls = Calls();
  EXPECT_EQ(Count(calls, "dbpp_prepare"), 1);
  EXPECT_EQ(Count(calls, "dbpp_describe(2)"), 2);  // probe and the real one: one bind
  // The text variable is bound at its full 8192 characters plus one byte, not at the length of the
  // value. That is why "b" fits the binding made for "a".
  EXPECT_EQ(Count(calls, "dbpp_open(460:8193)"), 2);
  Script().clearCalls();
  // A text beyond 8192 characters is a memo: rebuilt and bound again, not prepared.
  ASSERT_TRUE(sql->Open(q, {host::Variant(std::string(9000, 'q'))}, true));
  calls = Calls();
  // The query text is part of the needle because the upload of the long value prepares a "set ..."
  // statement of its own, which a plain "dbpp_prepare" would count.
  EXPECT_EQ(Count(calls, "dbpp_prepare(" + q), 0);
  EXPECT_EQ(Count(calls, "create variable \"blobparam1\""), 1);
}

TEST_F(AsaSQLCalls, LongCursorValueTravelsThroughAServerVariableDroppedRightAfterTheOpen) {
  Script().column(DT_INT, 4, "ID");
  Script().rows(1);
  // Sent in pieces of at most 32765 bytes: 2 * 32765 + 4470 = 70000.
  const std::string bytes(70000, '\x33');
  ASSERT_TRUE(sql->OpenRead("select ID from T where A = ? and P = ?", {host::Variant(1), host::VarByteArrayOf(bytes)}));
  const std::string calls = Calls();
  const auto create = calls.find("dbpp_execute_imm(create variable \"blobparam2\" long binary)");
  const auto clear = calls.find("dbpp_execute_imm(set \"blobparam2\"='')");
  const auto last = calls.find("dbpp_execute_into(524:4470)");
  // The variable is numbered by placeholder position, hence blobparam2 for the second. The
  // descriptor carries the variable's name in place of the data.
  const auto open = calls.find("dbpp_open(496:4,600:blobparam2)");
  const auto drop = calls.find("dbpp_execute_imm(drop variable \"blobparam2\")");
  const auto fetch = calls.find("dbpp_fetch");
  ASSERT_NE(create, std::string::npos) << calls;
  ASSERT_NE(open, std::string::npos) << calls;
  ASSERT_NE(drop, std::string::npos) << calls;
  // clear and last need no check of their own against npos. It is the largest value, so a step not
  // found would fail the next comparison in the chain.
  EXPECT_LT(create, clear);
  EXPECT_LT(clear, last);
  EXPECT_LT(last, open);
  EXPECT_LT(open, drop);
  EXPECT_LT(drop, fetch);
  EXPECT_EQ(Count(calls, "dbpp_execute_into(524:32765)"), 2);
  // Each open uploads its own copy.
  Script().clearCalls();
  ASSERT_TRUE(sql->OpenReadPrepared({host::Variant(1), host::VarByteArrayOf(bytes)}));
  EXPECT_EQ(Count(Calls(), "create variable \"blobparam2\""), 1);
  EXPECT_EQ(Count(Calls(), "drop variable \"blobparam2\""), 1);
}

// Whatever step fails, the statement reports that step's error and leaves no server
// variable behind (one left would make the next create of its name fail).
struct LongValueFailure {
  const char* name;
  // True opens a cursor with OpenRead, false runs a change with Execute.
  bool cursor;
  const char* failing;  // library call that fails once
  // Negative codes are errors and raise when WantExceptions is set. Positive ones are warnings,
  // which fail the step but never raise.
  int code;
};

class AsaSQLLongValueFailures : public AsaSQLCalls, public ::testing::WithParamInterface<LongValueFailure> {};

TEST_P(AsaSQLLongValueFailures, ReportTheFailureAndDropTheServerVariable) {
  const LongValueFailure& c = GetParam();
  Script().column(DT_INT, 4, "ID");
  Script().rows(1);
  // 10000 characters exceed the 8192 that fit in an ordinary variable, so the value has to go
  // through the server.
  const TQuernValues values{host::Variant(std::string(10000, 'v'))};
  // The same statement is used for both passes, so the second also shows that a failure leaves it
  // usable.
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "WantExceptions" : "quiet");
    sql->SetWantExceptions(raise);
    Script().clearCalls();
    Script().fail(c.failing, c.code);
    bool ok = true;
    try {
      ok = c.cursor ? sql->OpenRead("select ID from T where B = ?", values)
                    : sql->Execute("update T set B = ?", values);
    } catch (const EAsaException& e) {
      // Reaching this handler is right only for an error code with exceptions on. A warning, or
      // any code in quiet mode, must come back as false instead.
      EXPECT_TRUE(raise && c.code < 0) << e.what();
      ok = false;
    }
    EXPECT_FALSE(ok);
    // Dropping the variable is itself a library call made after the failure. Its success must not
    // overwrite the code of the step that failed.
    EXPECT_EQ(session->LastErrorCode(), c.code);
    const std::string calls = Calls();
    EXPECT_EQ(Count(calls, "create variable \"blobparam1\""), 1) << calls;
    // Exactly one drop for the one create. The drop has to happen on the failure path too, since
    // the normal one is never completed.
    EXPECT_EQ(Count(calls, "drop variable \"blobparam1\""), 1) << calls;
    EXPECT_LT(calls.find("create variable \"blobparam1\""), calls.find("drop variable \"blobparam1\""));
    EXPECT_FALSE(sql->Active());
  }
}

// The last argument turns the name field into the test's suffix, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Steps, AsaSQLLongValueFailures,
    ::testing::Values(LongValueFailure{"CursorAppend", true, "dbpp_execute_into", -194},
                      LongValueFailure{"CursorAppendWarning", true, "dbpp_execute_into", 101},
                      LongValueFailure{"CursorOpen", true, "dbpp_open", -200},
                      LongValueFailure{"ExecutionAppend", false, "dbpp_execute_into", -194},
                      LongValueFailure{"ExecutionAppendWarning", false, "dbpp_execute_into", 101}),
    [](const ::testing::TestParamInfo<LongValueFailure>& instance) { return std::string(instance.param.name); });

// Positioned changes: a long column travels in a server variable named after it, the
// name quoted in the variable statements and bare in the descriptor.
TEST_F(AsaSQLCalls, ChangedLongColumnTravelsThroughAVariableNamedAfterIt) {
  Script().column(DT_INT, 4, "ID");
  // The column name holds a double quote, which has to be doubled wherever the name stands quoted
  // in SQL text and left single where it is passed as a plain name.
  Script().column(DT_LONGVARCHAR | 1, 32767, "x\"y");
  Script().rows(1);
  ASSERT_TRUE(sql->OpenWrite("select ID, \"x\"\"y\" from T", {host::Null()}));
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "Append" : "Modify");
    // Set again on each pass, because the previous successful change has already consumed the
    // edit.
    sql->SetFieldValue(host::Variant("x\"y"), host::Variant(std::string(9000, 'm')));
    Script().clearCalls();
    ASSERT_TRUE(append ? sql->Append() : sql->Modify());
    const std::string calls = Calls();
    const auto create = calls.find("dbpp_execute_imm(create variable \"x\"\"y\" long binary)");
    const auto clear = calls.find("dbpp_execute_imm(set \"x\"\"y\"='')");
    const auto piece = calls.find("dbpp_prepare(set \"x\"\"y\"=\"x\"\"y\" || :blob_host)");
    // Modify sends the untouched ID as 0:0, with neither type nor length, and only the edited
    // column with content. Append has to supply a whole row, so ID goes along as 496:4.
    const auto change = calls.find(append ? "dbpp_put_into(496:4,600:x\"y)" : "dbpp_update(0:0,600:x\"y)");
    const auto drop = calls.find("dbpp_execute_imm(drop variable \"x\"\"y\")");
    ASSERT_NE(create, std::string::npos) << calls;
    ASSERT_NE(change, std::string::npos) << calls;
    ASSERT_NE(drop, std::string::npos) << calls;
    EXPECT_LT(create, clear);
    EXPECT_LT(clear, piece);
    EXPECT_LT(piece, change);
    EXPECT_LT(change, drop);
  }
}

// A long column that cannot be uploaded fails the change with that step's error before
// anything is sent (sent without data it would become NULL); the variables already made
// are dropped.
struct ChangeFailure {
  const char* name;
  // True runs Append, false runs Modify.
  bool append;
  const char* failing;  // the call that fails, for the second long column B
  int code;
  // False only where the create itself fails. Then there is nothing to drop, and a drop of B would
  // be an extra failing call.
  bool madeB;  // B's variable existed when the step failed
};

class AsaSQLChangeFailures : public AsaSQLCalls, public ::testing::WithParamInterface<ChangeFailure> {};

TEST_P(AsaSQLChangeFailures, FailTheChangeAndDropTheVariablesMade) {
  const ChangeFailure& c = GetParam();
  Script().column(DT_INT, 4, "ID");
  Script().column(DT_LONGVARCHAR | 1, 32767, "A");
  Script().column(DT_LONGVARCHAR | 1, 32767, "B");
  Script().rows(1);
  ASSERT_TRUE(sql->OpenWrite("select ID, A, B from T", {host::Null()}));
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "WantExceptions" : "quiet");
    sql->SetWantExceptions(raise);
    sql->SetFieldValue(host::Variant("A"), host::Variant(std::string(9000, 'a')));
    // The lengths differ on purpose: A goes up as one piece of 9000 and B as one of 10000, so a
    // failure armed for "dbpp_execute_into(524:10000)" hits B after A is complete.
    sql->SetFieldValue(host::Variant("B"), host::Variant(std::string(10000, 'b')));
    Script().clearCalls();
    Script().fail(c.failing, c.code);
    bool ok = true;
    try {
      ok = c.append ? sql->Append() : sql->Modify();
    } catch (const EAsaException& e) {
      EXPECT_TRUE(raise && c.code < 0) << e.what();
      ok = false;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(session->LastErrorCode(), c.code);
    const std::string calls = Calls();
    // Neither kind of change may reach the library, and with nothing changed there is nothing to
    // commit either.
    EXPECT_EQ(Count(calls, "dbpp_update"), 0) << calls;
    EXPECT_EQ(Count(calls, "dbpp_put_into"), 0) << calls;
    EXPECT_EQ(Count(calls, "dbpp_commit"), 0) << calls;
    // A was created and filled before B failed, so its variable has to go in every case.
    EXPECT_EQ(Count(calls, "drop variable \"A\""), 1) << calls;
    EXPECT_EQ(Count(calls, "drop variable \"B\""), c.madeB ? 1 : 0) << calls;
    EXPECT_TRUE(sql->IsFieldDirty(host::Variant("B")));  // the edit is kept for another try
  }
}

// The create and clear entries name B in the matched text. Matching on "dbpp_execute_imm" alone
// would already fail at A's variable.
INSTANTIATE_TEST_SUITE_P(
    Steps, AsaSQLChangeFailures,
    ::testing::Values(
        ChangeFailure{"ModifyCreate", false, "dbpp_execute_imm(create variable \"B\"", -110, false},
        ChangeFailure{"ModifyClear", false, "dbpp_execute_imm(set \"B\"=''", -110, true},
        ChangeFailure{"ModifyAppend", false, "dbpp_execute_into(524:10000)", -194, true},
        ChangeFailure{"ModifyAppendWarning", false, "dbpp_execute_into(524:10000)", 101, true},
        ChangeFailure{"AppendCreate", true, "dbpp_execute_imm(create variable \"B\"", -110, false},
        ChangeFailure{"AppendAppend", true, "dbpp_execute_into(524:10000)", -194, true},
        ChangeFailure{"AppendAppendWarning", true, "dbpp_execute_into(524:10000)", 101, true}),
    [](const ::testing::TestParamInfo<ChangeFailure>& instance) { return std::string(instance.param.name); });

// A variable that cannot be dropped after a change that succeeded: the change keeps its
// result (nothing raises), the other variables are dropped all the same, and the
// session's last error tells of the variable left behind.
TEST_F(AsaSQLCalls, AFailedDropKeepsTheResultOfASuccessfulChange) {
  Script().column(DT_INT, 4, "ID");
  Script().column(DT_LONGVARCHAR | 1, 32767, "A");
  Script().column(DT_LONGVARCHAR | 1, 32767, "B");
  Script().rows(1);
  ASSERT_TRUE(sql->OpenWrite("select ID, A, B from T", {host::Null()}));
  // Both are beyond 8192 characters, so every operation below creates two server variables. The
  // lambdas hold these strings by reference and run while they are still in scope.
  const std::string a(9000, 'a'), b(10000, 'b');
  struct Operation {
    const char* name;
    std::function<bool()> run;
    std::string first, second;  // the variables, as the drops name them
  };
  // The three operations share one statement object. Execute works beside the open cursor and
  // leaves it usable for the Modify and Append that follow.
  const Operation operations[] = {
      {"Execute", [&] { return sql->Execute("update T set A = ?, B = ?", {host::Variant(a), host::Variant(b)}); },
       "\"blobparam1\"", "\"blobparam2\""},
      {"Modify",
       [&] {
         sql->SetFieldValue(host::Variant("A"), host::Variant(a));
         sql->SetFieldValue(host::Variant("B"), host::Variant(b));
         return sql->Modify();
       },
       "\"A\"", "\"B\""},
      {"Append",
       [&] {
         sql->SetFieldValue(host::Variant("A"), host::Variant(a));
         sql->SetFieldValue(host::Variant("B"), host::Variant(b));
         return sql->Append();
       },
       "\"A\"", "\"B\""}};
  for (const Operation& op : operations) {
    for (const bool raise : {false, true}) {
      SCOPED_TRACE(std::string(op.name) + (raise ? " WantExceptions" : " quiet"));
      sql->SetWantExceptions(raise);
      Script().clearCalls();
      // Fails the drop of the first variable, so that the second drop shows whether the cleanup
      // carries on after a failure.
      Script().fail(("dbpp_execute_imm(drop variable " + op.first).c_str(), -260);
      EXPECT_TRUE(op.run());
      // The drops run after the change itself succeeded. run() therefore returns true although the
      // session ends with an error code, and a caller who cares about the leftover has to look
      // here.
      EXPECT_EQ(session->LastErrorCode(), -260);
      EXPECT_EQ(session->LastError(), "Error -260: scripted failure -260 (000)");
      const std::string calls = Calls();
      const auto first = calls.find("drop variable " + op.first);
      const auto second = calls.find("drop variable " + op.second);
      ASSERT_NE(second, std::string::npos) << calls;
      EXPECT_LT(first, second);
      EXPECT_EQ(Count(calls, "dbpp_commit"), 1) << calls;
      // The edit counts as stored despite the failed drop. Keeping it would make the next Modify
      // send it a second time.
      EXPECT_FALSE(sql->IsDirty());
    }
  }
}

// When the execution itself fails, its error is the one reported, not a drop's.
TEST_F(AsaSQLCalls, AFailedExecutionReportsItsOwnErrorOverAFailedDrop) {
  const TQuernValues values{host::Variant(std::string(9000, 'a')), host::Variant(std::string(10000, 'b'))};
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "WantExceptions" : "quiet");
    sql->SetWantExceptions(raise);
    Script().clearCalls();
    // The text begins with type 600, the server variable form, so it matches the real execution
    // and not the 524 uploads before it.
    Script().fail("dbpp_execute_into(600:", -193);
    // Both failures are armed at once: first the execution fails, then the drop during cleanup.
    // The later code must not replace the earlier one.
    Script().fail("dbpp_execute_imm(drop variable \"blobparam1\"", -260);
    bool ok = true;
    try {
      ok = sql->Execute("update T set A = ?, B = ?", values);
    } catch (const EAsaException& e) {
      EXPECT_TRUE(raise) << e.what();
      EXPECT_EQ(e.ErrorCode, -193);
      ok = false;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(session->LastErrorCode(), -193);
    // The failed drop of blobparam1 does not stop the cleanup of blobparam2.
    EXPECT_EQ(Count(Calls(), "drop variable \"blobparam2\""), 1) << Calls();
  }
}

TEST_F(AsaSQLCalls, OpenWriteAfterOpenReadPreparesAgain) {
  Script().column(DT_INT, 4, "ID");
  Script().rows(2);
  const std::string q = "select ID from T";
  ASSERT_TRUE(sql->OpenRead(q, {host::Null()}));
  ASSERT_TRUE(sql->OpenWrite(q, {host::Null()}));
  const std::string calls = Calls();
  // A statement prepared for reading cannot serve a writable cursor, so the same text is prepared
  // a second time and the first library statement is dropped.
  EXPECT_EQ(Count(calls, "dbpp_prepare"), 2);
  EXPECT_EQ(Count(calls, "dbpp_dropstmt"), 1);
  EXPECT_NE(calls.find(",6)"), std::string::npos);     // read-only, forward only
  EXPECT_NE(calls.find(",4100)"), std::string::npos);  // writable, forward only
  Script().clearCalls();
  ASSERT_TRUE(sql->OpenRead(q, {host::Null()}));
  // The other direction needs no new prepare: a statement prepared for writing also serves a
  // read-only open.
  EXPECT_EQ(Count(Calls(), "dbpp_prepare"), 0);
}

TEST_F(AsaSQLCalls, CursorOptionsFollowDirectionAndCursorType) {
  Script().column(DT_INT, 4, "ID");
  Script().rows(1);
  struct Case {
    bool uni;
    TAsaCursorType type;
    bool readOnly;
    const char* options;
  };
  // The numbers are sums. Read-only gives 2 and writable 4096, forward only adds 4, insensitive
  // adds 1024 and fixed scroll 128, so a writable fixed-scroll cursor is 4096 + 128 = 4224. The
  // first two cases show that forward only overrides the cursor type: actInsensitive yields plain
  // 6. The comma and bracket keep a value from matching inside a longer number.
  const Case cases[] = {{true, actInsensitive, true, ",6)"},   {true, actUnique, false, ",4100)"},
                        {false, actInsensitive, true, ",1026)"}, {false, actFixedScroll, false, ",4224)"},
                        {false, actDefault, true, ",2)"}};
  for (const Case& c : cases) {
    // Both settings change between opens of one statement object, and each open has to declare its
    // cursor with the current ones.
    sql->SetUniDirectional(c.uni);
    sql->SetCursorType(c.type);
    Script().clearCalls();
    ASSERT_TRUE(sql->Open("select ID from T", {host::Null()}, c.readOnly));
    EXPECT_NE(Calls().find(c.options), std::string::npos) << c.options << "\n" << Calls();
  }
}

TEST_F(AsaSQLCalls, EmptyResultStaysOpen) {
  Script().column(DT_INT, 4, "ID");
  Script().rows(0);
  int fired = 0;
  sql->AfterOpen = [&](host::TObject*) { ++fired; };
  // False here means that there is no row, not that the open failed. Callers tell the two apart
  // with Active().
  EXPECT_FALSE(sql->OpenRead("select ID from T where 1 = 0", {host::Null()}));
  EXPECT_TRUE(sql->Active());
  EXPECT_TRUE(sql->Eof());
  // The fetch size stays at 1 for an empty result rather than falling to 0.
  EXPECT_EQ(sql->FetchCount(), 1);
  // AfterOpen belongs to an open that delivers a row, so it does not fire here although the cursor
  // is active.
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(sql->GetNullIndicator(sql->NullBuffer(), 0));  // a cleared block reads NULL
}

TEST_F(AsaSQLCalls, StatementWithoutResultColumns) {
  // False because an update has no result columns to describe.
  EXPECT_FALSE(sql->Describe("update T set A = 1"));
  EXPECT_FALSE(sql->Active());
  EXPECT_FALSE(sql->Prepared());
  // Its library statement is not left behind.
  Script().clearCalls();
  sql->Close();
  EXPECT_EQ(Calls(), "dbpp_dropstmt");
  Script().column(DT_INT, 4, "ID");
  EXPECT_TRUE(sql->Describe("select ID from T"));
  EXPECT_FALSE(sql->Active());
  // Describe stops before a cursor exists: the columns come from the prepared statement, and
  // nothing is declared.
  EXPECT_EQ(Count(Calls(), "dbpp_declare"), 0);
}

TEST_F(AsaSQLCalls, LongTextTravelsThroughAServerVariable) {
  const std::string text(10000, 't');
  ASSERT_TRUE(sql->Execute("update T set B = ? where ID = ?", {host::Variant(text), host::Variant(1)}));
  const std::string calls = Calls();
  const auto create = calls.find("dbpp_execute_imm(create variable \"blobparam1\" long binary)");
  const auto clear = calls.find("dbpp_execute_imm(set \"blobparam1\"='')");
  const auto append = calls.find("dbpp_execute_into(524:10000)");
  // The placeholder itself receives the variable's name, while the short second value still
  // travels directly in the descriptor.
  const auto run = calls.find("dbpp_execute_into(600:blobparam1,496:4)");
  const auto drop = calls.find("dbpp_execute_imm(drop variable \"blobparam1\")");
  ASSERT_NE(create, std::string::npos) << calls;
  ASSERT_NE(run, std::string::npos) << calls;
  EXPECT_LT(create, clear);
  EXPECT_LT(clear, append);
  EXPECT_LT(append, run);
  EXPECT_LT(run, drop);
  // The append statement is prepared once per variable and executed per piece, with the piece
  // bound to :blob_host.
  EXPECT_NE(calls.find("dbpp_prepare(set \"blobparam1\"=\"blobparam1\" || :blob_host)"), std::string::npos);
  // Long values rebuild and upload again on every execution.
  Script().clearCalls();
  ASSERT_TRUE(sql->ExecutePrepared({host::Variant(text), host::Variant(2)}));
  EXPECT_EQ(Count(Calls(), "create variable \"blobparam1\""), 1);
  EXPECT_EQ(Count(Calls(), "drop variable \"blobparam1\""), 1);
}

TEST_F(AsaSQLCalls, LongBinaryIsAppendedInPieces) {
  const std::string bytes(70000, '\x5A');
  ASSERT_TRUE(sql->Execute("update T set P = ? where ID = ?", {host::VarByteArrayOf(bytes), host::Variant(3)}));
  const std::string calls = Calls();
  const auto a = calls.find("dbpp_execute_into(524:32765)");
  // Both full pieces are recorded with the same text, so the search has to start just after the
  // first hit to find the second.
  const auto b = calls.find("dbpp_execute_into(524:32765)", a + 1);
  const auto c = calls.find("dbpp_execute_into(524:4470)");
  ASSERT_NE(a, std::string::npos) << calls;
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(b, c);
  EXPECT_LT(c, calls.find("dbpp_execute_into(600:blobparam1,496:4)"));
  EXPECT_NE(calls.find("drop variable \"blobparam1\""), std::string::npos);
}

TEST_F(AsaSQLCalls, OutputOnlyParameterIsSentAsNull) {
  // The first placeholder is marked as output only and the second, with indicator 0, as an
  // ordinary input. The caller passes just the inputs, so the single value 7 must land on the
  // second placeholder.
  Script().inputIndicator(static_cast<std::int16_t>(0x8000));
  Script().inputIndicator(0);
  Script().output(DT_INT | 1, 4, "result");
  Script().output(DT_VARCHAR | 1, 20, "note");
  ASSERT_TRUE(sql->Execute("call p(?, ?)", {host::Variant(7)}));
  EXPECT_NE(Calls().find("dbpp_execute_into(null,496:4)"), std::string::npos) << Calls();
  EXPECT_EQ(sql->GetOutVar(host::Variant(0)).AsInteger(), 40);
  // Output variables are found by index or by name, and the name is matched without regard to
  // case.
  EXPECT_EQ(sql->GetOutVar(host::Variant("RESULT")).AsInteger(), 40);
  EXPECT_TRUE(sql->GetOutVar(host::Variant("note")).IsNull());  // NULL, not the zero bytes
  // The described 20 characters plus one byte, the same rule as for text columns.
  EXPECT_EQ(sql->OutVariables()->GetItem(1)->Size, 21);
  EXPECT_THROW(sql->GetOutVar(host::Variant("missing")), EQuernException);
  EXPECT_EQ(session->LastError(), "Host variable \"missing\" not found");
}

TEST_F(AsaSQLCalls, MorePlaceholdersThanValuesSendsTheRestAsNull) {
  // Three placeholders and one value: the remaining two are filled with NULL, by position.
  ASSERT_TRUE(sql->Execute("update T set A = ?, B = ? where C = ?", {host::Variant(1)}));
  EXPECT_NE(Calls().find("dbpp_execute_into(496:4,null,null)"), std::string::npos) << Calls();
  Script().clearCalls();
  // A list holding a single Null is how these tests say that there are no values at all. The
  // execution then goes out without an input descriptor, even though the text has a placeholder.
  ASSERT_TRUE(sql->Execute("update T set A = ?", {host::Null()}));
  EXPECT_NE(Calls().find("dbpp_execute_into(-)"), std::string::npos) << Calls();
}

TEST_F(AsaSQLCalls, ErrorsRaiseOnlyWithWantExceptions) {
  Script().fail("dbpp_prepare", -131);
  EXPECT_FALSE(sql->Execute("update nonsense", {host::Null()}));
  EXPECT_EQ(session->LastErrorCode(), -131);
  EXPECT_EQ(session->LastError(), "Error -131: scripted failure -131 (000)");
  // A failed prepare must not count as prepared, or the next execution would skip it and run a
  // statement the library does not have.
  EXPECT_FALSE(sql->ExecPrepared());

  sql->SetWantExceptions(true);
  // Armed again because the earlier failure was used up by the first prepare.
  Script().fail("dbpp_prepare", -131);
  EXPECT_THROW(sql->Execute("update nonsense", {host::Null()}), EAsaException);

  // An open that fails leaves the cursor closed.
  sql->SetWantExceptions(false);
  Script().column(DT_INT, 4, "ID");
  Script().fail("dbpp_open", -200);
  EXPECT_FALSE(sql->OpenRead("select ID from T", {host::Null()}));
  EXPECT_FALSE(sql->Active());
  // Only the open failed. The prepared statement is kept, so another open can follow without a new
  // prepare.
  EXPECT_TRUE(sql->Prepared());
  EXPECT_FALSE(sql->FirstFetchPending());
  // A warning fails a prepare but raises nothing.
  sql->SetWantExceptions(true);
  Script().fail("dbpp_prepare", 100);
  // Code 100 is positive, so the call returns false even though WantExceptions is on.
  EXPECT_FALSE(sql->PrepareExecute("update T set A = 1"));
}

TEST_F(AsaSQLCalls, ExecuteImmediateSendsTheTextAsItStands) {
  ASSERT_TRUE(sql->ExecuteImmediate("delete from T"));
  // Nothing is prepared, bound or described, but the commit that follows any execution outside a
  // transaction is still made.
  EXPECT_EQ(Calls(), Lines({"dbpp_execute_imm(delete from T)", "dbpp_commit"}));
}

TEST_F(AsaSQLCalls, TwoStatementsGetTheirOwnCursorNames) {
  Script().column(DT_INT, 4, "ID");
  Script().rows(1);
  // A local, so it is destroyed before TearDown releases the session that it is linked to.
  TAsaSQL other(nullptr);
  other.SetSession(session.get());
  ASSERT_TRUE(sql->Open("select ID from T", {host::Null()}, true));
  ASSERT_TRUE(other.Open("select ID from U", {host::Null()}, true));
  // Both cursors are open on one connection at the same time, where a shared name would make them
  // clash. The statement number in the name keeps them apart.
  EXPECT_NE(std::string(sql->CursorName()), std::string(other.CursorName()));
  EXPECT_EQ(std::string(other.CursorName()), "QDB-" + std::to_string(other.OpenStatementNo()));
}

// ---- published properties ----------------------------------------------------------------

TEST(AsaSQLProperties, ListedInOrderWithTheirStoredDefaults) {
  using host::pkBoolean, host::pkComponent, host::pkEnumeration, host::pkEvent, host::pkInteger, host::pkString;
  struct Published {
    const char* name;
    host::TPropKind kind;
    const char* type;
    const char* storedDefault;  // nullptr: always written (or never, for events)
    bool readOnly;
  };
  const Published expected[] = {
      {"Name", pkString, "string", "", false},
      {"Tag", pkInteger, "Integer", "0", false},
      {"Session", pkComponent, "TQuernSession", nullptr, false},
      {"CursorType", pkEnumeration, "TAsaCursorType", nullptr, false},
      {"UniDirectional", pkBoolean, "Boolean", nullptr, false},
      {"WantExceptions", pkBoolean, "Boolean", "False", false},
      {"MaxFetchCount", pkInteger, "Integer", "25", false},
      {"ReadOnly", pkBoolean, "Boolean", "False", true},
      {"AfterOpen", pkEvent, "TNotifyEvent", nullptr, false},
      {"BeforeOpen", pkEvent, "TNotifyEvent", nullptr, false},
      {"AfterClose", pkEvent, "TNotifyEvent", nullptr, false},
      {"BeforeClose", pkEvent, "TNotifyEvent", nullptr, false},
  };
  TAsaSQL sql(nullptr);
  const std::vector<const host::TPropInfo*> infos = host::GetPropInfos(sql);
  // Must be an ASSERT: the loop below indexes expected by the position in infos.
  ASSERT_EQ(infos.size(), std::size(expected));
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const host::TPropInfo& p = *infos[i];
    const Published& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(p.Name, e.name);
    EXPECT_EQ(p.Kind, e.kind);
    EXPECT_EQ(p.TypeName, e.type);
    EXPECT_EQ(p.ReadOnly(), e.readOnly);
    if (e.storedDefault != nullptr) {
      ASSERT_TRUE(p.Default.has_value());
      EXPECT_EQ(p.Default->AsString(), e.storedDefault);
      // The stored default decides whether a property is left out of a form file. If it differed
      // from what the constructor sets, an omitted property would come back with another value.
      EXPECT_TRUE(p.IsDefault(sql)) << "a new statement differs from the stored default";
    } else {
      EXPECT_FALSE(p.Default.has_value());
    }
  }
  EXPECT_EQ(host::GetPropInfo(sql, "CursorType")->EnumName(actUnique), "actUnique");
  // Names are looked up without regard to case, so a form file may spell them differently.
  EXPECT_EQ(host::GetPropInfo(sql, "CursorType")->EnumValue("actfixedscroll"), actFixedScroll);
}

// GetSession raises without a session; the property reads nil instead.
TEST(AsaSQLProperties, SessionReadsWithoutRaisingAndTakesOnlySessions) {
  TAsaSQL sql(nullptr);
  const host::TPropInfo* p = host::GetPropInfo(sql, "Session");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetComponent(sql), nullptr);
  EXPECT_EQ(host::GetPropValue(sql, "Session").AsString(), "");
  EXPECT_THROW(sql.GetSession(), EQuernException);

  TAsaSession session(nullptr);
  session.SetName("Session1");
  p->SetComponent(sql, &session);
  EXPECT_EQ(sql.GetSession(), &session);
  // As a general value, a component property reads as the component's name.
  EXPECT_EQ(host::GetPropValue(sql, "Session").AsString(), "Session1");
  TAsaSQL other(nullptr);
  EXPECT_TRUE(p->AcceptsComponent(&session));
  EXPECT_TRUE(p->AcceptsComponent(nullptr));
  // A statement is a component too, so this shows that the check is on the class and not just on
  // being a component.
  EXPECT_FALSE(p->AcceptsComponent(&other));
  p->SetComponent(sql, nullptr);
  // LinkedSession is the form to use where having no session is allowed. GetSession raises in the
  // same state.
  EXPECT_EQ(sql.LinkedSession(), nullptr);
  EXPECT_THROW(host::SetPropValue(sql, "ReadOnly", host::Variant(false)), host::EPropertyError);
}

// A form file holds the settings, never how the cursor was last opened (ReadOnly is
// read-only: a file holding it could not be read back).
TEST_F(AsaSQLCalls, FormFileKeepsSettingsNotTheCursorsState) {
  Script().column(DT_INT, 4, "ID");
  Script().rows(1);
  sql->SetName("Query1");
  ASSERT_TRUE(sql->OpenRead("select ID from T", {host::Null()}));
  ASSERT_TRUE(sql->ReadOnly());
  // WantExceptions and MaxFetchCount are left out because they equal their stored defaults.
  // CursorType and UniDirectional have none and are therefore written even when unchanged.
  EXPECT_EQ(host::ComponentToText(sql.get()),
            "object Query1: TAsaSQL\n"
            "  CursorType = actDefault\n"
            "  UniDirectional = True\n"
            "end\n");

  sql->SetCursorType(actInsensitive);
  sql->SetUniDirectional(false);
  sql->SetWantExceptions(true);
  sql->SetMaxFetchCount(100);
  // Every setting was moved away from its initial value first, so a property lost in the text
  // would show up in the copy.
  std::unique_ptr<host::TComponent> read(host::TextToComponent(host::ComponentToText(sql.get()), nullptr));
  auto* copy = dynamic_cast<TAsaSQL*>(read.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->CursorType(), actInsensitive);
  EXPECT_FALSE(copy->UniDirectional());
  EXPECT_TRUE(copy->WantExceptions());
  EXPECT_EQ(copy->MaxFetchCount(), 100);
  // The original was last opened read-only, and the copy starts without that state.
  EXPECT_FALSE(copy->ReadOnly());
}

}  // namespace
}  // namespace qdb
