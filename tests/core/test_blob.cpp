// Blob streams and their manager.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "core/QdbBlob.h"
#include "core/QdbHelpers.h"

namespace qdb {
namespace {

// The base leaves Read to drivers; this one reads what was written.
class MemoryBlob : public TQuernBlobStream {
public:
  using TQuernBlobStream::TQuernBlobStream;
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(Count, DataSize() - position_));
    if (n > 0) std::memcpy(Buffer, memory_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
};

std::string Content(const TQuernBlobStream& s) {
  return s.Memory() ? std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.DataSize()))
                    : std::string();
}

TEST(BlobStream, NewStreamIsEmptyAndUnmodified) {
  MemoryBlob s(nullptr, "Notes");
  EXPECT_EQ(s.GetBlobSize(), 0);
  EXPECT_EQ(s.Seek(0, host::soFromEnd), 0);
  EXPECT_FALSE(s.Modified());
  EXPECT_FALSE(s.Empty());  // nothing said yet
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.GetFieldNo(), -1);
  EXPECT_EQ(s.GetFieldExtType(), -1);
}

TEST(BlobStream, AppendingWritesAddUp) {
  MemoryBlob s(nullptr, "B");
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Write("abc", 3), 3);
  EXPECT_EQ(s.DataSize(), 8);
  EXPECT_EQ(s.BlobPosition(), 8);
  EXPECT_TRUE(s.Modified());
  EXPECT_FALSE(s.Empty());
  EXPECT_EQ(s.GetBlobSize(), 8);
  EXPECT_EQ(Content(s), "helloabc");
}

// Writing back over earlier bytes replaces them: the value keeps its size and holds
// no bytes that were never written.
TEST(BlobStream, OverwriteAfterSeekBackKeepsTheSize) {
  MemoryBlob s(nullptr, "B");
  s.Write("hello", 5);
  s.Write("abc", 3);
  EXPECT_EQ(s.Seek(0, host::soFromBeginning), 0);
  EXPECT_EQ(s.Write("HE", 2), 2);
  EXPECT_EQ(s.DataSize(), 8);
  EXPECT_EQ(s.GetBlobSize(), 8);
  EXPECT_EQ(Content(s), "HElloabc");
  // A write that runs over the end grows the value by what lies beyond it.
  s.Seek(6, host::soFromBeginning);
  s.Write("XYZ", 3);
  EXPECT_EQ(Content(s), "HElloaXYZ");
  // Host streams read a seek past the end as a gap of zeros.
  s.Seek(2, host::soFromEnd);
  s.Write("!", 1);
  EXPECT_EQ(Content(s), std::string("HElloaXYZ\0\0!", 12));
}

TEST(BlobStream, SeekOriginsAreNotClamped) {
  MemoryBlob s(nullptr, "B");
  s.Write("0123456789", 10);
  EXPECT_EQ(s.Seek(3, host::soFromBeginning), 3);
  EXPECT_EQ(s.Seek(-5, host::soFromCurrent), -2);
  EXPECT_EQ(s.Seek(4, host::soFromEnd), 14);
  EXPECT_EQ(s.Seek(1, static_cast<host::TSeekOrigin>(7)), 14);
  // Nothing is written before the start.
  s.Seek(-1, host::soFromBeginning);
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_EQ(Content(s), "0123456789");
}

// Positions far out come from the application; the value's size is a 32-bit count.
TEST(BlobStream, WritesAndSeeksAtTheEdgesOfTheRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* what;
    std::int64_t seekTo;
    std::int64_t seekBy;  // then from the current position
    std::int64_t position;
  } cases[] = {
      {"past the 64-bit end", kMax, 1, kMax},
      {"before the 64-bit start", kMin, -1, kMin},
      {"at the 64-bit end", kMax, 0, kMax},
      {"one past the 32-bit size", std::numeric_limits<std::int32_t>::max(), 0,
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBlob s(nullptr, "B");
    s.Write("ab", 2);
    s.Seek(c.seekTo, host::soFromBeginning);
    EXPECT_EQ(s.Seek(c.seekBy, host::soFromCurrent), c.position);
    EXPECT_EQ(s.Write("x", 1), 0);
    EXPECT_EQ(Content(s), "ab");
    EXPECT_EQ(s.GetBlobSize(), 2);
  }
  MemoryBlob s(nullptr, "B");
  s.Write("ab", 2);
  EXPECT_EQ(s.Seek(kMax, host::soFromEnd), kMax);
}

TEST(BlobStream, TruncateAndClear) {
  MemoryBlob s(nullptr, "B");
  s.Write("data", 4);
  s.Truncate();
  EXPECT_EQ(s.GetBlobSize(), 0);
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(s.Modified());
  s.Write("data", 4);
  s.Clear();
  EXPECT_FALSE(s.Modified());
  EXPECT_TRUE(s.Empty());
  EXPECT_EQ(s.BlobPosition(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

TEST(BlobStream, EmptyWriteChangesNothing) {
  MemoryBlob s(nullptr, "B");
  EXPECT_EQ(s.Write("", 0), 0);
  EXPECT_FALSE(s.Modified());
  EXPECT_TRUE(s.Empty());
  s.Write("ab", 2);
  s.Seek(0, host::soFromBeginning);
  EXPECT_EQ(s.Write("", 0), 0);
  EXPECT_EQ(Content(s), "ab");
  EXPECT_FALSE(s.Empty());
}

TEST(BlobStream, HostStreamInterfaceSeesTheValue) {
  MemoryBlob s(nullptr, "B");
  s.Write("stream", 6);
  EXPECT_EQ(s.Size(), 6);
  s.SetPosition(0);
  char buf[7] = {};
  s.ReadBuffer(buf, 6);
  EXPECT_STREQ(buf, "stream");
}

TEST(BlobManager, OwnsAndFindsItsStreams) {
  TQuernBlobManager manager(nullptr);
  auto* notes = new MemoryBlob(&manager, "Notes");
  auto* photo = new MemoryBlob(&manager, "Photo");
  EXPECT_EQ(manager.Count(), 2);
  EXPECT_EQ(notes->Manager(), &manager);
  EXPECT_EQ(manager.BlobByName("NOTES"), notes);
  EXPECT_EQ(manager.GetBlob(1), photo);
  EXPECT_THROW(manager.GetBlob(2), host::EListError);
  try {
    manager.BlobByName("Missing");
    FAIL() << "no stream of that name";
  } catch (const EQuernException& e) {
    EXPECT_STREQ(e.what(), "Field \"Missing\" is not a blob");
    EXPECT_EQ(e.ErrorCode, 0);
  }

  // A stream freed on its own leaves the list.
  delete notes;
  EXPECT_EQ(manager.Count(), 1);

  photo->Write("x", 1);
  manager.ClearBlobs();
  EXPECT_EQ(manager.Count(), 1);
  EXPECT_FALSE(photo->Modified());
  EXPECT_TRUE(photo->Empty());

  manager.Clear();
  EXPECT_EQ(manager.Count(), 0);
}

// A stream stands in one manager's list, once: the manager frees what it lists.
TEST(BlobManager, AStreamIsListedByOneManagerOnce) {
  TQuernBlobManager first(nullptr);
  auto* s = new MemoryBlob(&first, "A");
  first.AddBlob(s);
  EXPECT_EQ(first.Count(), 1);
  {
    TQuernBlobManager second(nullptr);
    second.AddBlob(s);
    EXPECT_EQ(first.Count(), 0);
    EXPECT_EQ(s->Manager(), &second);
  }
  EXPECT_EQ(first.Count(), 0);
}

// Lookups by name are remembered; every change of the list answers anew.
TEST(BlobManager, LookupsFollowTheList) {
  TQuernBlobManager manager(nullptr);
  auto* first = new MemoryBlob(&manager, "Notes");
  ASSERT_EQ(manager.BlobByName("notes"), first);
  delete first;
  EXPECT_THROW(manager.BlobByName("notes"), EQuernException);
  auto* second = new MemoryBlob(&manager, "NOTES");
  EXPECT_EQ(manager.BlobByName("notes"), second);
  MemoryBlob elsewhere(nullptr, "notes");
  manager.RemoveBlob(second);
  manager.AddBlob(&elsewhere);
  EXPECT_EQ(manager.BlobByName("notes"), &elsewhere);
  manager.RemoveBlob(&elsewhere);
  delete second;
}

TEST(BlobManager, RemovedStreamHasNoManager) {
  TQuernBlobManager manager(nullptr);
  MemoryBlob s(&manager, "A");
  manager.RemoveBlob(&s);
  EXPECT_EQ(s.Manager(), nullptr);
  EXPECT_EQ(manager.Count(), 0);
}

}  // namespace
}  // namespace qdb
