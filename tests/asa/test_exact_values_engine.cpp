// TAsaSQL with values no double or TDateTime holds exactly, end to end on a personal
// engine: every mapped type at its edges as a parameter, as a column value read, and
// written back through a positioned update.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "host/Exceptions.h"
#include "host/Variant.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;

namespace {

// Sends values into a one-row table and gets them back two ways, through the server's own cast to
// text and through a TAsaSQL cursor, so a digit lost on either path shows as a differing text. The
// fixture sets the session's time zone before each test, because the expected texts of timestamptz
// values depend on it. Two further tests read rows that hold a value the host types or the
// column's slot cannot take, and check that the rows around it still read.
const qdbtest::PersonalEngine::Setup kEngine{"fe-exact", "exact.db", "dba", "Quern-ex-4t"};

TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session("libdblib7.so"); }

std::unique_ptr<TAsaSQL> NewSQL() {
  auto q = std::make_unique<TAsaSQL>(nullptr);
  q->SetSession(&Session());
  q->SetWantExceptions(true);
  return q;
}

// The result carries an offset field even when the text has none, so the time and timestamp cases
// take only its Stamp part. A text that does not parse fails the test but still returns a value.
host::TSQLTimeStampOffset Stamp(const char* text) {
  host::TSQLTimeStampOffset value;
  bool offset = false;
  EXPECT_TRUE(host::TryStrToSQLTimeStamp(text, value, offset)) << text;
  return value;
}

// serverText is checked against the server's cast and against the host's AsString, so both must
// format the value alike.
struct Case {
  const char* what;
  const char* serverType;
  host::Variant value;
  const char* serverText;  // the server's text of the stored value
  host::TVarType readType;  // the Variant type the column reads as
};

std::vector<Case> Cases() {
  return {
      {"bigint low", "bigint", host::Variant(static_cast<long long>(INT64_MIN)), "-9223372036854775808", host::varInt64},
      {"bigint high", "bigint", host::Variant(static_cast<long long>(INT64_MAX)), "9223372036854775807", host::varInt64},
      {"bigint ...995", "bigint", host::Variant(static_cast<long long>(9007199254740995)), "9007199254740995",
       host::varInt64},
      {"integer low", "integer", host::Variant(INT32_MIN), "-2147483648", host::varInteger},
      {"numeric(38,10)", "numeric(38,10)", host::Variant::FromBcd("1234567890123456789012345678.0123456789"),
       "1234567890123456789012345678.0123456789", host::varFMTBcd},
      {"numeric written from text", "numeric", host::Variant::FromBcd("98765432109876543210.5"),
       "98765432109876543210.5", host::varFMTBcd},
      {"numeric(8,2)", "numeric(8,2)", host::Variant::FromBcd("1.2"), "1.20", host::varFMTBcd},
      {"double", "double precision", host::Variant(0.1), "0.1", host::varDouble},
      {"first date", "date", host::Variant::FromDate(host::EncodeDate(1, 1, 1)), "0001-01-01", host::varDate},
      {"last date", "date", host::Variant::FromDate(host::EncodeDate(9999, 12, 31)), "9999-12-31", host::varDate},
      {"time", "time", host::Variant::FromSQLTimeStamp(Stamp("23:59:59.999999").Stamp), "23:59:59.999999",
       host::varSQLTimeStamp},
      {"timestamp", "timestamp", host::Variant::FromSQLTimeStamp(Stamp("2024-02-29 13:45:30.123456").Stamp),
       "2024-02-29 13:45:30.123456", host::varSQLTimeStamp},
      {"timestamp from a TDateTime", "timestamp",
       host::Variant::FromDate(host::EncodeDateTime(1899, 12, 30, 12, 0, 0, 456)), "1899-12-30 12:00:00.456",
       host::varSQLTimeStamp},
      {"timestamptz", "timestamptz", host::Variant::FromSQLTimeStampOffset(Stamp("2024-06-01 12:00:00.5+00")),
       "2024-06-01 17:30:00.5+05:30", host::varSQLTimeStampOffset},
      {"timetz", "timetz", host::Variant::FromSQLTimeStampOffset(Stamp("12:00:00.000001-03:30")),
       "12:00:00.000001-03:30", host::varSQLTimeStampOffset},
  };
}

class ExactValues : public ::testing::Test {
protected:
  void SetUp() override {
    auto q = NewSQL();
    // The last argument, false, makes the setting last for the session instead of ending with the
    // transaction.
    ASSERT_TRUE(q->ExecuteImmediate("select pg_catalog.set_config('TimeZone', 'Asia/Kolkata', false)"));
  }
  // A failed ASSERT leaves only this helper; the calling test carries on, already marked as
  // failed.
  void Run(const std::string& sql) { ASSERT_TRUE(NewSQL()->ExecuteImmediate(sql)) << sql; }
  // The cast leaves the formatting to the server, so the host's conversion of the column's own
  // type plays no part. It expects the row with id 1.
  std::string ServerText() {
    auto q = NewSQL();
    EXPECT_TRUE(q->OpenRead("select v::text from exact_values where id = 1", {host::Null()}));
    return q->GetFieldValue(host::Variant(0)).AsString();
  }
};

TEST_F(ExactValues, ParametersColumnsAndUpdatesKeepEveryDigit) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // The type of v changes with each case, so the table is made anew.
    Run("drop table if exists exact_values");
    Run(std::string("create table exact_values (id int primary key, v ") + c.serverType + ")");
    // As a parameter.
    ASSERT_TRUE(NewSQL()->Execute("insert into exact_values values (1, ?)", {c.value}));
    EXPECT_EQ(ServerText(), c.serverText);
    // As a column: the exact kind, showing the server's text.
    auto q = NewSQL();
    ASSERT_TRUE(q->OpenWrite("select id, v from exact_values", {host::Null()}));
    const host::Variant read = q->GetFieldValue(host::Variant(1));
    EXPECT_EQ(host::VarType(read), c.readType);
    EXPECT_EQ(read.AsString(), c.serverText);
    // Through a positioned update: first NULL, then the value read, which comes back whole.
    q->SetFieldValue(host::Variant(1), host::Null());
    // Storing NULL in between proves the second Modify wrote the value; otherwise the final check
    // could pass on what the insert left.
    ASSERT_TRUE(q->Modify());
    q->SetFieldValue(host::Variant(1), read);
    ASSERT_TRUE(q->Modify());
    q->Close();
    EXPECT_EQ(ServerText(), c.serverText);
  }
}

TEST_F(ExactValues, AValueNoHostTypeHoldsReadsAsItsTextAndTheRowsAroundItRead) {
  Run("drop table if exists odd_values");
  Run("create table odd_values (id int primary key, d date, t timestamptz, n numeric)");
  Run("insert into odd_values values (1, '2024-01-01', '2024-01-01 00:00:00+00', 1), "
      "(2, '0044-03-15 BC', 'infinity', 'NaN'), (3, '2024-01-03', '-infinity', 3)");
  auto q = NewSQL();
  q->SetUniDirectional(false);
  ASSERT_TRUE(q->OpenRead("select id, d, t, n from odd_values order by id", {host::Null()}));
  std::vector<std::string> seen;
  // OpenRead already stands on the first row, so each row is read before Next moves on.
  do {
    std::string row;
    for (int c = 0; c < 4; ++c) row += (c ? "|" : "") + q->GetFieldValue(host::Variant(c)).AsString();
    seen.push_back(row);
  } while (q->Next());
  EXPECT_EQ(seen, (std::vector<std::string>{"1|2024-01-01|2024-01-01 05:30:00+05:30|1",
                                            "2|0044-03-15 BC|infinity|NaN", "3|2024-01-03|-infinity|3"}));
}

TEST_F(ExactValues, ADecimalLongerThanItsSlotFailsAloneInsteadOfReadingCut) {
  auto q = NewSQL();
  q->SetUniDirectional(false);
  // Row 2 holds 1e100, a numeric of 101 digits, between the short values 1 and 3.
  ASSERT_TRUE(q->OpenRead("select g as id, case g when 2 then 1e100 else g end::numeric as n "
                          "from generate_series(1, 3) g order by g",
                          {host::Null()}));
  EXPECT_EQ(q->GetFieldValue(host::Variant(1)).AsString(), "1");
  ASSERT_TRUE(q->Next());
  try {
    q->GetFieldValue(host::Variant(1));
    // ADD_FAILURE does not leave the test, unlike FAIL, so row 3 is checked either way.
    ADD_FAILURE() << "a cut value was read";
  } catch (const host::EConvertError& e) {
    EXPECT_NE(e.Message().find("column n "), std::string::npos) << e.Message();
  }
  // The error belongs to one value: the cursor must still move on and read the next row.
  ASSERT_TRUE(q->Next());
  EXPECT_EQ(q->GetFieldValue(host::Variant(1)).AsString(), "3");
}

}  // namespace
