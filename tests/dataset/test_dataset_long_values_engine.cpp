// Long values (text, bytea) read through the dataset's fields: a value the fetch block
// held whole comes from the record without asking the client library again, one cut at
// its slot through the statement's stream; every value exact (any script, zero bytes),
// and the edited record's own value wins over the stored one until Post or Cancel. On
// the real client library (both generations) and a personal engine.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaLibrary_p.h"
#include "host/CodePages.h"
#include "qdb_esql.h"
#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::TAsaTestDataset;
using qdbtest::TGridLink;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"ds-long", "long.db", "dba", "Quern-dl-5w"};

// ---- counting the calls that read a value again ------------------------------------------

struct CallCounts {
  int getData = 0;  // dbpp_get_data: a long value loaded in pieces
  int fetch = 0;    // dbpp_fetch: the library's cursor put on a row of the block
};

CallCounts& Counts() {
  static CallCounts counts;
  return counts;
}

template <int CallCounts::*Counter, typename Fn>
struct Counting;

template <int CallCounts::*Counter, typename R, typename... A>
struct Counting<Counter, R (*)(A...)> {
  static inline R (*original)(A...) = nullptr;
  static R Call(A... a) {
    ++(Counts().*Counter);
    return original(a...);
  }
  static void Wrap(R (*&slot)(A...)) {
    original = slot;
    slot = &Call;
  }
};

// Counts dbpp_get_data and dbpp_fetch (both calling forms) while it lives; the table
// is put back as it was afterwards.
class CallCounter {
public:
  CallCounter() : saved_(AsaLibrary().Procs) {
    TAsaProcs& p = AsaLibrary().Procs;
    Counting<&CallCounts::getData, decltype(p.dbpp_get_data.Short)>::Wrap(p.dbpp_get_data.Short);
    Counting<&CallCounts::getData, decltype(p.dbpp_get_data.Long)>::Wrap(p.dbpp_get_data.Long);
    Counting<&CallCounts::fetch, decltype(p.dbpp_fetch.Short)>::Wrap(p.dbpp_fetch.Short);
    Counting<&CallCounts::fetch, decltype(p.dbpp_fetch.Long)>::Wrap(p.dbpp_fetch.Long);
    Counts() = {};
  }
  ~CallCounter() { AsaLibrary().Procs = saved_; }
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;

private:
  TAsaProcs saved_;
};

// ---- the values -----------------------------------------------------------------------------

// Texts in several scripts (UTF-8).
const std::vector<std::string>& Scripts() {
  static const std::vector<std::string> all = {
      "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e",                       // Latin with accents
      "\xCE\xB1\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",                   // Greek
      "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",           // Cyrillic
      "\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // CJK
      "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",           // emoji beyond the BMP
      "cafe\xCC\x81 n\xCC\x83",                                     // combining marks
  };
  return all;
}

std::string Body(int id) { return Scripts()[static_cast<std::size_t>(id) % Scripts().size()] + " " + std::to_string(id); }

// Bytes with zeros inside and at both ends, and every high bit.
std::string Data(int id) {
  std::string b = std::string(1, '\0') + std::to_string(id) + std::string(2, '\0');
  for (int i = 0; i < 24; ++i) b += static_cast<char>((id * 37 + i * 101) % 256);
  return b + '\0';
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

class DatasetLongValues : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam()); }

  // Rows 1..Rows of short values (a few blocks of the default block size).
  void SetUp() override {
    ASSERT_EQ(host::AnsiCodePage(), host::TCodePage::cpUtf8) << "the tests run on a UTF-8 or the POSIX locale";
    executeOn(Session(), "drop table if exists longs");
    executeOn(Session(), "create table longs (id int primary key, body text, data bytea)");
    for (int id = 1; id <= kRows; ++id)
      Insert(id, Body(id), Data(id));
    Insert(kRows + 1, "", "");  // empty, not NULL
    executeOn(Session(), "insert into longs values (" + std::to_string(kRows + 2) + ", null, null)");
    source.SetDataSet(&ds);
  }
  void TearDown() override { ds.Close(); }

  void Insert(int id, const std::string& body, const std::string& data) {
    std::string quoted;
    for (char c : body) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    executeOn(Session(), "insert into longs values (" + std::to_string(id) + ", '" + quoted + "', '\\x" + Hex(data) +
                             "'::bytea)");
  }

  host::TField* F(const char* name) { return ds.FieldByName(name); }
  int Id() { return F("id")->AsInteger(); }
  // The bytes a long column's slot of the record holds at most.
  std::int32_t SlotRoom(const char* column, bool withHeader) {
    const TQuernFieldDef* def = ds.QuernSQL()->FieldDefs()->FieldByName(column);
    return def->Size - (withHeader ? static_cast<std::int32_t>(sizeof(QDB_LONG_HEADER)) : 1);
  }

  static constexpr int kRows = 60;
  TAsaTestDataset ds{nullptr};
  host::TDataSource source{nullptr};
};

// A walk with Next reads every held value exactly and asks the library for none again.
TEST_P(DatasetLongValues, AWalkReadsHeldValuesFromTheRecord) {
  ds.Open(&Session(), "select id, body, data from longs order by id", true);
  ASSERT_NE(dynamic_cast<host::TBlobField*>(F("body")), nullptr);
  ASSERT_NE(dynamic_cast<host::TBlobField*>(F("data")), nullptr);
  CallCounter counter;
  int rows = 0;
  while (!ds.Eof()) {
    ++rows;
    const int id = Id();
    SCOPED_TRACE(id);
    if (id <= kRows) {
      EXPECT_EQ(F("body")->AsString(), Body(id));
      EXPECT_EQ(F("body")->AsVariant().AsString(), Body(id));
      EXPECT_EQ(F("data")->AsString(), Data(id));
      EXPECT_EQ(F("data")->AsVariant().AsString(), Data(id));
    } else if (id == kRows + 1) {
      EXPECT_FALSE(F("body")->IsNull());
      EXPECT_EQ(F("body")->AsString(), "");
      EXPECT_EQ(F("data")->AsString(), "");
    } else {
      EXPECT_TRUE(F("body")->IsNull());
      EXPECT_TRUE(F("data")->AsVariant().IsNull());
    }
    ds.Next();
  }
  EXPECT_EQ(rows, kRows + 2);
  EXPECT_EQ(Counts().getData, 0) << "a value the block held was loaded again";
  EXPECT_EQ(Counts().fetch, 0) << "the library's cursor was moved for a held value";

  // A stream reads the held value in parts, seeks from either end, and ends at its size.
  ds.First();
  const std::string data = Data(1);
  std::unique_ptr<host::TStream> stream = ds.CreateBlobStream(F("data"), host::bmRead);
  EXPECT_EQ(stream->Size(), static_cast<std::int64_t>(data.size()));
  char part[4] = {};
  EXPECT_EQ(stream->Seek(-4, host::soFromEnd), static_cast<std::int64_t>(data.size()) - 4);
  EXPECT_EQ(stream->Read(part, 10), 4);
  EXPECT_EQ(std::string(part, 4), data.substr(data.size() - 4));
  EXPECT_EQ(stream->Read(part, 1), 0);
  stream->Seek(2, host::soFromBeginning);
  stream->Seek(1, host::soFromCurrent);
  EXPECT_EQ(stream->Read(part, 2), 2);
  EXPECT_EQ(std::string(part, 2), data.substr(3, 2));
  stream->Seek(-1, host::soFromBeginning);
  EXPECT_EQ(stream->Read(part, 2), 0) << "before the start there is nothing to read";
  EXPECT_EQ(Counts().getData, 0);
}

// Values at the slot's edge and beyond it: the longer ones come through the statement's
// stream, whole and exact; the rows held whole around them still ask nothing.
TEST_P(DatasetLongValues, ValuesLongerThanTheirSlotComeThroughTheStream) {
  ds.Open(&Session(), "select id, body, data from longs order by id", true);
  const std::int32_t textRoom = SlotRoom("body", false);
  const std::int32_t byteRoom = SlotRoom("data", true);
  ds.Close();
  struct Case {
    int id;
    std::string body, data;
    bool held;
  };
  std::string script;
  for (const std::string& s : Scripts()) script += s;
  auto text = [&](std::size_t bytes) {
    std::string t;
    while (t.size() < bytes) t += "x";
    return t;
  };
  auto bytes = [](std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i % 7 == 0 ? 0 : i * 13 % 256);
    return b;
  };
  std::string longScript;
  while (longScript.size() < 20000) longScript += script + " ";
  const std::vector<Case> cases = {
      {101, text(static_cast<std::size_t>(textRoom)), bytes(static_cast<std::size_t>(byteRoom)), true},
      {102, text(static_cast<std::size_t>(textRoom) + 1), bytes(static_cast<std::size_t>(byteRoom) + 1), false},
      {103, longScript, bytes(70000), false},
  };
  for (const Case& c : cases) Insert(c.id, c.body, c.data);
  ds.Open(&Session(), "select id, body, data from longs where id > 100 or id = 1 order by id", true);
  for (const Case& c : cases) {
    ds.Next();
    SCOPED_TRACE(c.id);
    ASSERT_EQ(Id(), c.id);
    CallCounter counter;
    EXPECT_EQ(F("body")->AsString(), c.body);
    EXPECT_EQ(F("data")->AsString(), c.data);
    if (c.held)
      EXPECT_EQ(Counts().getData, 0);
    else
      EXPECT_GE(Counts().getData, 2) << "both values are loaded from the library";
  }
  // Back on a row held whole: its values again, from the record.
  ds.First();
  CallCounter counter;
  EXPECT_EQ(F("body")->AsString(), Body(1));
  EXPECT_EQ(F("data")->AsString(), Data(1));
  EXPECT_EQ(Counts().getData, 0);
}

// While a record is edited its own long values win over the stored ones, while a grid
// reads the other records around it; a read-write stream starts from the stored value.
// Cancel brings the stored value back, Post writes the edited one.
TEST_P(DatasetLongValues, TheEditedRecordsPendingValueWins) {
  TGridLink grid(&source, 5);
  ds.Open(&Session(), "select id, body, data from longs order by id");
  ds.Edit();
  F("body")->SetAsString("edited " + Scripts()[3]);
  EXPECT_EQ(F("body")->AsString(), "edited " + Scripts()[3]);
  for (int line = 1; line < grid.RecordCount(); ++line) {
    grid.SetActiveRecord(line);
    EXPECT_EQ(F("body")->AsString(), Body(line + 1));
  }
  grid.SetActiveRecord(0);
  EXPECT_EQ(F("body")->AsString(), "edited " + Scripts()[3]);
  EXPECT_EQ(F("data")->AsString(), Data(1)) << "an unedited value of the edited record is the stored one";
  ds.Cancel();
  EXPECT_EQ(F("body")->AsString(), Body(1));

  ds.Next();
  ds.Edit();
  {
    std::unique_ptr<host::TStream> stream = ds.CreateBlobStream(F("data"), host::bmReadWrite);
    stream->Seek(0, host::soFromEnd);
    stream->WriteBuffer("\0+", 2);
  }
  EXPECT_EQ(F("data")->AsString(), Data(2) + std::string("\0+", 2));
  ds.Post();
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(F("data")->AsString(), Data(2) + std::string("\0+", 2));
  ds.Close();
  ds.Open(&Session(), "select id, body, data from longs where id = 2", true);
  EXPECT_EQ(F("data")->AsString(), Data(2) + std::string("\0+", 2));
  EXPECT_EQ(F("body")->AsString(), Body(2));
}

QDB_DATASET_GENERATIONS(DatasetLongValues);

}  // namespace
