// Values the dataset's fields must hold exactly, end to end on a personal engine: every
// mapped type at the edges of its range written through the fields and read back,
// values no field holds failing only themselves, and Locate comparing keys by type.
#include <memory>
#include <string>
#include <vector>

#include "core/QdbSQL.h"
#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::TAsaTestDataset;

namespace {

// Sends boundary values through dataset fields, SQL parameters and procedure outputs, and compares
// the resulting text or matched row with an expected literal, so one lost digit or microsecond
// fails a test. The fixture picks the session by the test parameter, sets its time zone and ties
// one data source to the dataset under test, which the master-detail test then uses to feed its
// detail queries. The tests create their own tables or function before using them, so none depends
// on what another left behind. The expected texts of zoned time stamps hold only while the zone
// chosen in the set-up is in force.
const qdbtest::PersonalEngine::Setup kEngine{"ds-exact", "exact.db", "dba", "Quern-de-9q"};

class DatasetExact : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam()); }

  // The last argument, false, makes the zone last for the session rather than for the current
  // transaction, so later statements still see it.
  void SetUp() override {
    // The session shows time stamps with zone in its own zone, here +05:30.
    executeOn(Session(), "select pg_catalog.set_config('TimeZone', 'Asia/Kolkata', false)");
    source.SetDataSet(&ds);
  }
  // Runs even when a failed ASSERT leaves a test early, so no cursor stays open on a table that
  // the next test on this session may drop.
  void TearDown() override { ds.Close(); }

  // The server's own text of one value, read through a statement.
  std::string ServerText(const std::string& column, const std::string& table, int id) {
    // The cast to text happens on the server, so the result does not pass through the dataset's
    // field types and can serve as the reference. It runs on the test's own session because the
    // text of a timestamptz depends on that session's zone.
    TAsaSQL q(nullptr);
    q.SetSession(&Session());
    q.SetWantExceptions(true);
    EXPECT_TRUE(q.OpenRead("select " + column + "::text from " + table + " where id = " + std::to_string(id),
                           {host::Null()}));
    return q.IsFieldNull(host::Variant(0)) ? "NULL" : q.GetFieldValue(host::Variant(0)).AsString();
  }

  // Declared first and therefore destroyed last: the dataset and the data source name it as their
  // owner, and must go before it does.
  host::TComponent owner{nullptr};
  TAsaTestDataset ds{&owner};
  host::TDataSource source{&owner};
};

struct ExactCase {
  const char* column;
  const char* typed;   // what a user types into the field
  const char* server;  // what the server then holds, as its text shows it
};

// A case's position gives its row: the first is written as id 1, the second as id 2, and the
// reading loop counts the same way. Some values sit at a limit, others just past what a shortcut
// would keep: 9007199254740993 is 2^53 + 1, which a double rounds to ...992, and 1000000000000001
// fits a double but is lost when printed with 15 digits. 1.20 checks that the trailing zero of the
// scale survives.
const ExactCase kCases[] = {
    {"c_small", "-32768", "-32768"},
    {"c_int", "2147483647", "2147483647"},
    {"c_big", "-9223372036854775808", "-9223372036854775808"},
    {"c_big", "9223372036854775807", "9223372036854775807"},
    {"c_big", "9007199254740993", "9007199254740993"},
    {"c_big", "1000000000000001", "1000000000000001"},
    {"c_num", "1234567890123456789012345678.0123456789", "1234567890123456789012345678.0123456789"},
    {"c_num", "-0.0000000001", "-0.0000000001"},
    {"c_num8", "1.20", "1.20"},
    {"c_wide", "98765432109876543210.5", "98765432109876543210.5"},
    {"c_wide", "99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
    {"c_dbl", "0.1", "0.1"},
    {"c_date", "0001-01-01", "0001-01-01"},
    {"c_date", "9999-12-31", "9999-12-31"},
    {"c_time", "23:59:59.999999", "23:59:59.999999"},
    {"c_stamp", "2024-02-29 13:45:30.123456", "2024-02-29 13:45:30.123456"},
    {"c_stamp", "0001-01-01 00:00:00.000001", "0001-01-01 00:00:00.000001"},
    {"c_tz", "2024-06-01 12:00:00.5+00", "2024-06-01 17:30:00.5+05:30"},
    {"c_timetz", "12:00:00.000001-03:30", "12:00:00.000001-03:30"},
};

// Writes one row per case, reopens, then checks each value three ways: the server's text, the
// field's text, and the server's text again after an edit.
TEST_P(DatasetExact, EveryTypeAtItsEdgesRoundTripsThroughTheFields) {
  executeOn(Session(), "drop table if exists exact");
  executeOn(Session(),
            "create table exact (id int primary key, c_small smallint, c_int int, c_big bigint, "
            "c_num numeric(38,10), c_num8 numeric(8,2), c_wide numeric, c_dbl double precision, c_date date, "
            "c_time time, c_stamp timestamp, c_tz timestamptz, c_timetz timetz)");
  ds.Open(&Session(), "select * from exact order by id");
  // The field classes matter because they decide the precision: a float field for c_num or a plain
  // time field for c_time could still pass simple values but would drop digits or microseconds.
  EXPECT_NE(dynamic_cast<host::TLargeintField*>(ds.FieldByName("c_big")), nullptr);
  EXPECT_NE(dynamic_cast<host::TFMTBCDField*>(ds.FieldByName("c_num")), nullptr);
  EXPECT_NE(dynamic_cast<host::TSQLTimeStampField*>(ds.FieldByName("c_time")), nullptr);
  EXPECT_NE(dynamic_cast<host::TSQLTimeStampField*>(ds.FieldByName("c_stamp")), nullptr);
  EXPECT_NE(dynamic_cast<host::TSQLTimeStampOffsetField*>(ds.FieldByName("c_tz")), nullptr);
  int id = 0;
  for (const ExactCase& c : kCases) {
    // Only the key and the column under test are set; the other columns stay NULL, so a failure
    // points to one type.
    ds.Append();
    ds.FieldByName("id")->SetAsInteger(++id);
    ds.FieldByName(c.column)->SetAsString(c.typed);
    ds.Post();
  }
  // Reopening makes the fields show rows fetched anew, not the records left over from posting.
  ds.Close();
  ds.Open(&Session(), "select * from exact order by id");
  id = 0;
  for (const ExactCase& c : kCases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.typed);
    ++id;
    EXPECT_EQ(ServerText(c.column, "exact", id), c.server);
    // Stops the test if the row is missing, since the edit below would otherwise change whichever
    // row is current.
    ASSERT_TRUE(ds.Locate("id", host::Variant(id), {}));
    EXPECT_EQ(ds.FieldByName(c.column)->AsString(), c.server);
    // An edit that writes back what was read leaves the stored value as it is.
    ds.Edit();
    // This goes through the variant form of the value, a different path from the text used for the
    // first write, so both conversions must be exact.
    ds.FieldByName(c.column)->SetAsVariant(ds.FieldByName(c.column)->AsVariant());
    ds.Post();
    EXPECT_EQ(ServerText(c.column, "exact", id), c.server);
  }
}

// Infinity, NaN and dates before year 1 are valid on the server but have no field representation.
// Reading such a field must raise an error, while the other columns of that row and the following
// rows stay readable.
TEST_P(DatasetExact, ValuesNoFieldHoldsFailOnlyThemselves) {
  executeOn(Session(), "drop table if exists odd_dates");
  executeOn(Session(), "create table odd_dates (id int primary key, d date, t timestamp, n numeric)");
  executeOn(Session(),
            "insert into odd_dates values (1, '2024-01-01', '2024-01-01 10:00:00.25', 1.5), "
            "(2, 'infinity', '-infinity', 'NaN'), (3, '0044-03-15 BC', '0044-03-15 12:00:00 BC', 2), "
            "(4, '2024-01-04', '2024-01-04 10:00:00', 4)");
  ds.Open(&Session(), "select * from odd_dates order by id", true);
  std::vector<std::string> seen;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    const int id = ds.FieldByName("id")->AsInteger();
    for (const char* column : {"d", "t", "n"}) {
      // The try block surrounds a single field, and an exception from AsString comes before
      // push_back, so each field leaves exactly one entry: "=" with its text, or "!". Row 3 shows
      // the point, with "3d!" and "3t!" followed by "3n=2".
      try {
        seen.push_back(std::to_string(id) + column + "=" + ds.FieldByName(column)->AsString());
      } catch (const host::EDatabaseError& e) {
        // The message names the field and the value the server sent.
        EXPECT_NE(e.Message().find(std::string("'") + column + "'"), std::string::npos) << e.Message();
        seen.push_back(std::to_string(id) + column + "!");
      }
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1d=2024-01-01", "1t=2024-01-01 10:00:00.25", "1n=1.5", "2d!", "2t!",
                                            "2n!", "3d!", "3t!", "3n=2", "4d=2024-01-04", "4t=2024-01-04 10:00:00",
                                            "4n=4"}));
  // The statement gives the server's text of such values.
  ASSERT_TRUE(ds.Locate("id", host::Variant(2), {}));
  EXPECT_EQ(ds.QuernSQL()->GetFieldValue(host::Variant("d")).AsString(), "infinity");
}

// Keys must be compared as values of the column's type, with the text options affecting only text
// columns.
TEST_P(DatasetExact, LocateComparesKeysByTheirType) {
  executeOn(Session(), "drop table if exists keyed");
  executeOn(Session(), "create table keyed (id int primary key, n int, big bigint, amount numeric(10,2), code varchar(5))");
  executeOn(Session(),
            "insert into keyed values (1, 512, 9007199254740992, 1.50, 'abcde'), (2, 256, 9007199254740993, 2.00, 'x'), "
            "(3, 257, 1, 3.25, 'Abc')");
  ds.Open(&Session(), "select * from keyed order by id", true);
  struct Case {
    const char* fields;
    host::Variant key;
    host::TLocateOptions options;
    int found;  // 0: none
  };
  // In little-endian memory 256, 512 and 768 all begin with a zero byte, so a comparison as C
  // strings would confuse them, and 1 would look like a prefix of 257. The two big keys differ by
  // one and would be equal as doubles. Numeric 2 must match 2.00 despite the different scale.
  // "abcdefgh" must not be cut to the five characters of the column, which would match "abcde".
  // "abc" without regard to case fits rows 1 and 3, and the first one wins.
  const Case cases[] = {
      {"n", host::Variant(256), {host::loCaseInsensitive}, 2},
      {"n", host::Variant(768), {host::loCaseInsensitive}, 0},
      {"n", host::Variant(1), {host::loPartialKey}, 0},
      {"n", host::Variant(257), {host::loPartialKey, host::loCaseInsensitive}, 3},
      {"big", host::Variant(static_cast<long long>(9007199254740993)), {}, 2},
      {"big", host::Variant(static_cast<long long>(9007199254740992)), {host::loCaseInsensitive}, 1},
      {"big", host::Variant("9007199254740993"), {}, 2},
      {"amount", host::Variant::FromBcd("2"), {}, 2},
      {"amount", host::Variant(3.25), {host::loPartialKey}, 3},
      {"code", host::Variant("abcdefgh"), {}, 0},
      {"code", host::Variant("abcdefgh"), {host::loPartialKey}, 0},
      {"code", host::Variant("ABCDEFGH"), {host::loPartialKey, host::loCaseInsensitive}, 0},
      {"code", host::Variant("abc"), {host::loPartialKey}, 1},
      {"code", host::Variant("abc"), {host::loPartialKey, host::loCaseInsensitive}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " " + c.key.AsString());
    // Starting on row 3 shows that the search covers rows before the current one: most of the
    // expected finds are rows 1 and 2.
    ds.Last();
    EXPECT_EQ(ds.Locate(c.fields, c.key, c.options), c.found != 0);
    if (c.found != 0) {
      EXPECT_EQ(ds.FieldByName("id")->AsInteger(), c.found);
    }
  }
}

// For each column, the detail query takes its parameter from the master field of the same name.
// Two detail rows lie close together, and only the one labelled "by ..." equals the master's
// value; a rounded key would find the "near" row, both or neither.
TEST_P(DatasetExact, ExactMasterKeysReachTheDetailWhole) {
  executeOn(Session(), "drop table if exists exact_lines");
  executeOn(Session(), "drop table if exists exact_orders");
  executeOn(Session(), "create table exact_orders (big bigint primary key, amount numeric(30,10), at timestamp)");
  executeOn(Session(), "create table exact_lines (big bigint, amount numeric(30,10), at timestamp, what text)");
  // Neighbours a double or a millisecond would make one.
  executeOn(Session(),
            "insert into exact_orders values (9007199254740993, 12345678901234567890.0000000001, "
            "'2024-01-01 10:00:00.000001')");
  executeOn(Session(),
            "insert into exact_lines values (9007199254740993, 1, null, 'by key'), (9007199254740992, 1, null, 'near'), "
            "(0, 12345678901234567890.0000000001, null, 'by amount'), (0, 12345678901234567890, null, 'near'), "
            "(0, 0, '2024-01-01 10:00:00.000001', 'by time'), (0, 0, '2024-01-01 10:00:00', 'near')");
  ds.Open(&Session(), "select * from exact_orders", true);
  for (const char* column : {"big", "amount", "at"}) {
    SCOPED_TRACE(column);
    TAsaTestDataset lines(&owner);
    lines.SetSession(&Session());
    lines.SQL()->SetText(std::string("select what from exact_lines where ") + column + " = :" + column);
    // The source is attached to the open master dataset, so the parameter has a current record to
    // take its value from when the detail opens.
    lines.SetDataSource(&source);
    lines.Open();
    std::vector<std::string> found;
    for (lines.First(); !lines.Eof(); lines.Next()) found.push_back(lines.FieldByName("what")->AsString());
    EXPECT_EQ(found.size(), 1u);
    // The size check does not stop the test, so the empty case is handled here before front() is
    // called.
    EXPECT_NE(found.empty() ? std::string() : found.front(), "near");
    lines.Close();
  }
}

// Output parameters reach the client without a dataset field, so their precision is checked
// separately. The zoned value is set at 12:00 UTC and must read as 17:30 at +05:30.
TEST_P(DatasetExact, ProcedureOutputsKeepEveryDigitAndMicrosecond) {
  executeOn(Session(),
            "create or replace function exact_out(out b bigint, out n numeric(38,10), out t timestamp, "
            "out z timestamptz) language plpgsql as $$ begin b := 9007199254740993; "
            "n := 1234567890123456789012345678.0123456789; t := '2024-02-29 13:45:30.123456'; "
            "z := '2024-06-01 12:00:00.5+00'; end $$");
  TAsaStoredProc proc{nullptr};
  proc.SetSession(&Session());
  proc.SetProcName("exact_out");
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("b")->GetAsString(), "9007199254740993");
  EXPECT_EQ(proc.ParamByName("n")->GetAsString(), "1234567890123456789012345678.0123456789");
  EXPECT_EQ(proc.ParamByName("t")->GetAsString(), "2024-02-29 13:45:30.123456");
  EXPECT_EQ(proc.ParamByName("z")->GetAsString(), "2024-06-01 17:30:00.5+05:30");
  proc.UnPrepare();
}

// The strings supplied here reach the tests through GetParam(), which selects the session they run
// on.
QDB_DATASET_GENERATIONS(DatasetExact);

}  // namespace
