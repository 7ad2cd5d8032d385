// TAsaBlobStream end to end: long values of text and bytea columns loaded from the
// real client library on a personal engine made for this program.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "core/QdbBlob.h"
#include "host/Variant.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;

namespace {

const std::string kUser = "dba";
const std::string kPassword = "Quern-bl-4q";
constexpr int kRows = 3000;
const qdbtest::PersonalEngine::Setup kEngine{"bl-blob", "blob.db", kUser, kPassword};

qdbtest::PersonalEngine& Env() { return qdbtest::PersonalEngine::get(kEngine); }

// Row i holds a text of 100 + i characters cycling through 'a'..'z' (character k is
// 'a' + k % 26), so every byte tells its offset.
void CreateObjects(TAsaSession& session) {
  qdbtest::executeOn(session, "create table notes (id int primary key, note text, data bytea)");
  qdbtest::executeOn(session,
       "insert into notes select g, "
       "(select string_agg(chr(97 + k % 26), '' order by k) from generate_series(0, 99 + g) k), "
       "decode(repeat('00ff', 20), 'hex') from generate_series(1, " +
           std::to_string(kRows) + ") g");
}

TAsaSession& Session() { return Env().session("libdblib7.so", CreateObjects); }

std::unique_ptr<TAsaSQL> OpenNotes(TAsaSession& session, const std::string& where = "") {
  auto q = std::make_unique<TAsaSQL>(nullptr);
  q->SetSession(&session);
  q->SetWantExceptions(true);
  q->SetUniDirectional(false);
  EXPECT_TRUE(q->OpenRead("select id, note, data from notes " + where + " order by id", {host::Null()}));
  return q;
}

char Expected(std::int64_t offset) { return static_cast<char>('a' + offset % 26); }

struct SeekCase {
  const char* name;
  std::int64_t offset;
  host::TSeekOrigin origin;
  std::int64_t expectedStart;  // row 1's value has 101 bytes
  std::int64_t expectedRead;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class FirstReadAfterSeek : public ::testing::TestWithParam<SeekCase> {};

// Sizing the value on the first Read must not move the position the Seek set.
TEST_P(FirstReadAfterSeek, ReadsFromThePositionSought) {
  Session();
  auto q = OpenNotes(Session(), "where id = 1");
  TQuernBlobStream* stream = q->BlobManager()->BlobByName("note");
  const SeekCase& c = GetParam();
  EXPECT_EQ(stream->Seek(c.offset, c.origin), c.expectedStart);
  std::string got(10, '\0');
  ASSERT_EQ(stream->Read(got.data(), 10), c.expectedRead);
  got.resize(static_cast<std::size_t>(c.expectedRead));
  std::string want;
  for (std::int64_t i = 0; i < c.expectedRead; ++i) want += Expected(c.expectedStart + i);
  EXPECT_EQ(got, want);
  EXPECT_EQ(stream->BlobPosition(), c.expectedStart + c.expectedRead);
}

INSTANTIATE_TEST_SUITE_P(Origins, FirstReadAfterSeek,
                         ::testing::Values(SeekCase{"FromBeginning", 40, host::soFromBeginning, 40, 10},
                                           SeekCase{"FromCurrent", 40, host::soFromCurrent, 40, 10},
                                           SeekCase{"FromEnd", -5, host::soFromEnd, 96, 5},
                                           SeekCase{"BeyondTheEnd", 200, host::soFromBeginning, 200, 0}),
                         [](const auto& instance) { return std::string(instance.param.name); });

struct SlotCase {
  const char* name;
  int blobSize;
  int id;     // the row's text has 100 + id characters
  bool fits;  // text and bytes arrive whole with the row
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class LongValueSlots : public ::testing::TestWithParam<SlotCase> {};

// Values that fit the slot come with the row: read in blocks, no load through the
// stream, bytes with their zero bytes. Longer ones load through the stream.
TEST_P(LongValueSlots, ValuesThatFitNeedNoLoad) {
  const SlotCase& c = GetParam();
  auto q = std::make_unique<TAsaSQL>(nullptr);
  q->SetSession(&Session());
  q->SetWantExceptions(true);
  q->SetBlobSize(c.blobSize);
  ASSERT_TRUE(q->OpenRead("select id, note, data from notes where id >= ? order by id", {host::Variant(c.id)}));
  EXPECT_GT(q->FetchCount(), 1);
  std::string bytes;
  for (int k = 0; k < 20; ++k) bytes += std::string("\x00\xff", 2);
  for (int row = c.id; row < c.id + 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(q->GetFieldValue(host::Variant(0)).AsInteger(), row);
    const std::string note = q->GetFieldValue(host::Variant("note")).AsString();
    ASSERT_EQ(note.size(), static_cast<std::size_t>(100 + row));
    EXPECT_EQ(note.back(), Expected(99 + row));
    EXPECT_EQ(host::VarByteArrayToString(q->GetFieldValue(host::Variant("data"))), bytes);
    TQuernBlobStream* stream = q->BlobManager()->BlobByName("note");
    EXPECT_EQ(stream->Memory() == nullptr, c.fits);
    EXPECT_EQ(q->IsBlobTruncated(stream), !c.fits);
    EXPECT_FALSE(q->IsBlobTruncated(q->BlobManager()->BlobByName("data")));
    ASSERT_TRUE(q->Next());
  }
  ASSERT_TRUE(q->Prev());
  EXPECT_EQ(q->GetFieldValue(host::Variant("note")).AsString().size(), static_cast<std::size_t>(102 + c.id));
}

INSTANTIATE_TEST_SUITE_P(Slots, LongValueSlots,
                         ::testing::Values(SlotCase{"DefaultSlotShortText", 0, 1, true},
                                           SlotCase{"DefaultSlotLongText", 0, 2000, false},
                                           SlotCase{"SmallSlot", 50, 1, false},
                                           SlotCase{"LargeSlot", 4000, 2000, true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// A value the application wrote is the column's value until the next row, also when
// the stored one fits the slot.
TEST(WrittenValue, IsTheColumnsValue) {
  auto q = std::make_unique<TAsaSQL>(nullptr);
  q->SetSession(&Session());
  q->SetWantExceptions(true);
  ASSERT_TRUE(q->OpenWrite("select id, note, data from notes where id = 1", {host::Null()}));
  q->SetFieldValue(host::Variant("note"), host::Variant("written"));
  q->SetFieldValue(host::Variant("data"), host::VarByteArrayOf(std::string("\x01\x00", 2)));
  EXPECT_EQ(q->GetFieldValue(host::Variant("note")).AsString(), "written");
  EXPECT_EQ(host::VarByteArrayToString(q->GetFieldValue(host::Variant("data"))), std::string("\x01\x00", 2));
}

// A write of nothing changes nothing: a loaded value does not become Modified, so its
// column stays clean and Modify would not send it again.
TEST(LoadedStream, WriteOfNothingLeavesItUnmodified) {
  auto q = OpenNotes(Session(), "where id = 1");
  TQuernBlobStream* stream = q->BlobManager()->BlobByName("note");
  ASSERT_EQ(stream->GetBlobSize(), 101);
  ASSERT_NE(stream->Memory(), nullptr);
  const char byte = 'x';
  EXPECT_EQ(stream->Write(&byte, 0), 0);
  EXPECT_FALSE(stream->Modified());
  EXPECT_FALSE(q->IsFieldDirty(host::Variant("note")));
  EXPECT_EQ(stream->GetBlobSize(), 101);
}

// The row the library cursor must read from the server once the connection is gone:
// MoveTo positions without a round trip, so the load is the first request that fails.
TEST(LoadFailure, LostConnectionIsReportedNotAnEmptyValue) {
  Session();
  for (const bool wantExceptions : {true, false}) {
    SCOPED_TRACE(wantExceptions);
    std::unique_ptr<TAsaSession> victim = Env().makeSession("libdblib7.so");
    int terminated = 0;
    victim->OnConnectionTerminated = [&](host::TObject*) { ++terminated; };
    victim->Open();
    auto q = OpenNotes(*victim);
    q->SetWantExceptions(wantExceptions);
    ASSERT_TRUE(q->Next());
    ASSERT_TRUE(q->MoveTo(kRows - 10));
    TQuernBlobStream* stream = q->BlobManager()->BlobByName("note");

    TAsaSession& killer = Session();
    qdbtest::executeOn(killer,
         "select pg_terminate_backend(pid, 10000) from pg_stat_activity where datname = current_database() "
         "and pid <> pg_backend_pid() and backend_type = 'client backend'");
    killer.Commit();

    std::vector<char> buffer(16);
    try {
      const std::int64_t got = stream->Read(buffer.data(), 16);
      FAIL() << "read " << got << " bytes, code " << victim->LastErrorCode();
    } catch (const EAsaException& e) {
      EXPECT_EQ(std::string(e.what()), victim->LastError());
    }
    const std::int32_t code = victim->LastErrorCode();
    EXPECT_TRUE(code == -101 || code == -308) << code << " " << victim->LastError();
    EXPECT_EQ(q->GetLastErrorCode(), code);
    EXPECT_FALSE(victim->Connected());
    EXPECT_EQ(terminated, 1);
  }
}

}  // namespace
