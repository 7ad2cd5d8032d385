/*
 * Drives the memory, string and file streams through the reading, writing and seeking calls they
 * share. The memory tests concentrate on the edges: short reads, positions outside the data, seeks
 * near the ends of the 64-bit range and copies between streams. The file tests write real files in
 * a temporary folder, reopen them in other modes and compare the exact texts of the errors. Since
 * reads and writes move one shared position, the order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "host/Exceptions.h"
#include "host/Streams.h"

using namespace host;

namespace {

// Gives a test a folder of its own, made before the body runs and removed afterwards with whatever
// the test left in it.
class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qdb-streams-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running without a folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

}  // namespace

TEST(MemoryStreamTest, ReadsAtAndPastTheEnd) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Position(), 6);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 4), 0);  // at the end
  s.SetPosition(4);
  EXPECT_EQ(s.Read(buf, 8), 2);  // short read, not an error
  EXPECT_EQ(std::string(buf, 2), "ef");
  // 6 - 3 gives position 3, which leaves three bytes. ReadBuffer is all or nothing, so asking for
  // four throws where Read would return 3.
  s.Seek(-3, soFromEnd);
  EXPECT_EQ(s.Position(), 3);
  try {
    s.ReadBuffer(buf, 4);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  // A negative position can be set, but Read and Write then transfer nothing and the size stays 6.
  s.SetPosition(-1);
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_EQ(s.Size(), 6);
}

// Seek saturates instead of wrapping: kMax - 1 plus kMax stays at kMax. A sum that fits is exact,
// so 3 + kMin gives kMin + 3.
TEST(MemoryStreamTest, SeekStopsAtTheEndsOfThePositionRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t start;
    int64_t offset;
    TSeekOrigin origin;
    int64_t expected;
  } cases[] = {
      {kMax, 1, soFromCurrent, kMax},
      {kMax - 1, kMax, soFromCurrent, kMax},
      {kMin, -1, soFromCurrent, kMin},
      {0, kMax, soFromEnd, kMax},   // the stream holds 3 bytes
      {0, kMin, soFromEnd, kMin + 3},
      {5, -2, soFromCurrent, 3},
  };
  for (const Case& c : cases) {
    TStringStream s("abc");
    s.SetPosition(c.start);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.start << " " << c.offset;
    EXPECT_EQ(s.Position(), c.expected);
    // Far outside the data, reads give nothing and ReadString an empty text.
    char b = 0;
    if (c.expected < 0 || c.expected >= 3) {
      EXPECT_EQ(s.Read(&b, 1), 0);
      // With kMax as the count, the result must be sized by what is left to read, not by what was
      // asked for.
      EXPECT_EQ(s.ReadString(kMax), "");
    }
  }
}

TEST(MemoryStreamTest, WritePastEndZeroFillsAndSetSizeCuts) {
  TMemoryStream s;
  // Seeking past the end does not grow the stream; the write does, adding three zero bytes before
  // the z.
  s.Seek(3, soFromBeginning);
  s.WriteBuffer("z", 1);
  ASSERT_EQ(s.Size(), 4);
  EXPECT_EQ(std::memcmp(s.Memory(), "\0\0\0z", 4), 0);
  // The position was 4 after the write, so the cut to two bytes pulls it back to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  s.Clear();
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Size(), 0);
  // Seek with an origin outside the three leaves the position alone.
  s.SetPosition(1);
  EXPECT_EQ(s.Seek(5, static_cast<TSeekOrigin>(7)), 1);
}

TEST(MemoryStreamTest, CopyFrom) {
  TStringStream source("0123456789");
  source.SetPosition(7);
  TMemoryStream all;
  EXPECT_EQ(all.CopyFrom(source, 0), 10);  // 0: all of it, from the start
  EXPECT_EQ(all.Size(), 10);
  source.SetPosition(2);
  TStringStream part;
  EXPECT_EQ(part.CopyFrom(source, 3), 3);
  EXPECT_EQ(part.DataString(), "234");
  // Two bytes remain from position 8, so a counted copy of three throws instead of copying less.
  source.SetPosition(8);
  EXPECT_THROW(part.CopyFrom(source, 3), EReadError);
}

TEST(StringStreamTest, ReadAndWriteStrings) {
  TStringStream s("hello");
  EXPECT_EQ(s.ReadString(3), "hel");
  EXPECT_EQ(s.ReadString(10), "lo");
  EXPECT_EQ(s.ReadString(1), "");
  s.SetPosition(1);
  // Writing replaces bytes in place: "el" becomes "EY" and the length stays 5.
  s.WriteString("EY");
  EXPECT_EQ(s.DataString(), "hEYlo");
}

TEST_F(TempDir, FileStreamCreateReadWrite) {
  const std::string name = dir + "/data.bin";
  {
    // The inner scopes destroy each stream, and so close the file, before the next one opens it.
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abcdef", 6);
    EXPECT_EQ(f.Size(), 6);
    f.SetSize(4);
    EXPECT_EQ(f.Position(), 4);
  }
  {
    TFileStream f(name, fmOpenReadWrite);
    f.Seek(0, soFromEnd);
    f.WriteBuffer("XY", 2);
  }
  TFileStream f(name, fmOpenRead);
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdXY");
  EXPECT_EQ(f.Read(buf, 1), 0);
  // A stream opened for reading refuses writes.
  EXPECT_THROW(f.WriteBuffer("q", 1), EWriteError);

  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(m.Size(), 6);
  m.SaveToFile(dir + "/copy.bin");
  EXPECT_EQ(std::filesystem::file_size(dir + "/copy.bin"), 6u);
}

TEST_F(TempDir, FileOpenAndCreateErrors) {
  const std::string missing = dir + "/missing.txt";
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  try {
    // On POSIX a folder can be opened for reading, so a successful open call alone would not
    // produce this error.
    TFileStream f(dir, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + dir + "\". Is a directory");
  }
  // fmCreate makes the file but not the folders leading to it.
  const std::string nowhere = dir + "/no/such/folder.txt";
  try {
    TFileStream f(nowhere, fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + nowhere + "\". No such file or directory");
  }
  // Both are stream errors, as the host has them.
  EXPECT_THROW(TFileStream(missing, fmOpenWrite), EStreamError);
}
