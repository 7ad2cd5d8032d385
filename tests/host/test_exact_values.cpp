// Values no double or TDateTime holds exactly: 64-bit integers, decimals of many
// digits and time stamps to the microsecond, in the Variant and in the typed fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "host/FMTBcd.h"
#include "test_db_memory.h"

using namespace dbtest;

namespace {

// Checks that large integers, long decimals and microsecond time stamps pass through Variant and
// the typed dataset fields without losing digits. The ExactVariant tests cover parsing, canonical
// text, comparison and conversion on the value alone. The ExactFields tests then send such values
// through a one-row memory dataset, where text is set in edit state, posted and read back from
// both the field and the stored row. Conversions to narrower types either round in a stated way or
// throw, and the tests fix which of the two happens.
TEST(ExactVariant, Int64KeepsEveryDigit) {
  const Variant big(static_cast<long long>(9007199254740993));  // 2^53 + 1
  EXPECT_EQ(VarType(big), varInt64);
  EXPECT_EQ(big.AsString(), "9007199254740993");
  EXPECT_EQ(big.AsInt64(), 9007199254740993);
  EXPECT_EQ(big.AsBcdText(), "9007199254740993");
  // The value does not fit a 32-bit integer, and the conversion throws instead of truncating.
  EXPECT_THROW(big.AsInteger(), EVariantOverflowError);
  // Above 2^53 two neighbours stay apart; a double would make them one.
  EXPECT_NE(big, Variant(static_cast<long long>(9007199254740992)));
  EXPECT_LT(Variant(static_cast<long long>(9007199254740992)), big);
  // A number and a text compare by exact integer value. Going through double would make this text
  // and the next one equal to the same number.
  EXPECT_EQ(big, Variant("9007199254740993"));
  EXPECT_NE(big, Variant("9007199254740992"));
  EXPECT_EQ(Variant(std::numeric_limits<long long>::min()).AsString(), "-9223372036854775808");
  EXPECT_EQ(Variant("9223372036854775807").AsInt64(), std::numeric_limits<int64_t>::max());
  // One more than the largest 64-bit value: the text is a valid number, so the error is overflow
  // and not a failed cast.
  EXPECT_THROW(Variant("9223372036854775808").AsInt64(), EVariantOverflowError);
  EXPECT_EQ(VarAsType(Variant(7), varInt64).AsInt64(), 7);
}

TEST(ExactVariant, DecimalsKeepTheirDigitsAndScale) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // Canonical text drops a plus sign and leading zeros but keeps trailing zeros, since they carry
  // the scale: "+007.50" gives "7.50". A zero loses its minus and keeps its scale. An exponent is
  // worked into the digits, so "1.5e3" becomes "1500" and "2.5E-3" becomes "0.0025".
  for (const Case& c : {Case{"1.20", "1.20"}, Case{"98765432109876543210.5", "98765432109876543210.5"},
                        Case{"-0.000", "0.000"}, Case{"+007.50", "7.50"}, Case{".5", "0.5"}, Case{"1.5e3", "1500"},
                        Case{"2.5E-3", "0.0025"},
                        Case{"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
                        Case{"1234567890123456789012345678.0123456789", "1234567890123456789012345678.0123456789"}}) {
    const Variant v = Variant::FromBcd(c.text);
    EXPECT_EQ(VarType(v), varFMTBcd) << c.text;
    EXPECT_EQ(v.AsString(), c.canonical) << c.text;
    // The canonical text also goes to the binary TBcd and back, which must preserve the scale as
    // well as the value.
    TBcd bcd;
    std::string back;
    ASSERT_TRUE(TryStrToBcd(c.canonical, bcd)) << c.text;
    ASSERT_TRUE(TryBcdToStr(bcd, back)) << c.text;
    EXPECT_EQ(back, c.canonical) << c.text;
  }
  // "1e" has an exponent mark without digits and "--1" has two signs. Empty text is an error too,
  // not zero.
  for (const char* bad : {"", "abc", "1.2.3", "NaN", "1e", "--1"})
    EXPECT_THROW(Variant::FromBcd(bad), EVariantTypeCastError) << bad;
  // Comparison by value, not by text; AsFloat may round, the text never does.
  EXPECT_EQ(Variant::FromBcd("1.20"), Variant::FromBcd("1.2"));
  // Comparing as text would give the opposite order, because "-1" sorts before "-2".
  EXPECT_LT(Variant::FromBcd("-2"), Variant::FromBcd("-1.99"));
  EXPECT_EQ(Variant::FromBcd("12"), Variant(12));
  // As doubles both sides would round to 9007199254740992 and compare equal, so this holds only
  // when an integer and a decimal are compared exactly.
  EXPECT_LT(Variant::FromBcd("9007199254740992.5"), Variant(static_cast<long long>(9007199254740993)));
  EXPECT_DOUBLE_EQ(Variant::FromBcd("0.1").AsDouble(), 0.1);
  EXPECT_EQ(Variant::FromBcd("2.5").AsInteger(), 3);  // halves away from zero
  EXPECT_EQ(Variant::FromBcd("12.3456").AsCurrency(), Currency::FromScaled(123456));
  // Currency counts ten-thousandths, so a scaled -5 is -0.0005.
  EXPECT_EQ(Variant(Currency::FromScaled(-5)).AsBcdText(), "-0.0005");
  // A double is converted by its short decimal text, not by the long binary expansion that 0.1
  // really has.
  EXPECT_EQ(Variant(0.1).AsBcdText(), "0.1");
  // A text beyond 64 digits is still a Variant decimal; only TBcd has a limit.
  TBcd bcd;
  EXPECT_FALSE(TryStrToBcd(std::string(65, '9'), bcd));
}

TEST(ExactVariant, DecimalTextFollowsTheHostsSeparatorOnly) {
  // FormatSettings is global, so it is saved here and put back at the end. The checks between are
  // EXPECTs, which do not leave the test early and skip the restore.
  const TFormatSettings saved = FormatSettings;
  FormatSettings.DecimalSeparator = ',';
  const Variant v = Variant::FromBcd("1234.50");
  EXPECT_EQ(v.AsString(), "1234,50");
  EXPECT_EQ(v.AsBcdText(), "1234.50");  // the canonical text stays locale-free
  // Text from the host is read with its own separator, while the canonical result has a point
  // again.
  EXPECT_EQ(Variant("7,25").AsBcdText(), "7.25");
  FormatSettings = saved;
}

TEST(ExactVariant, TimeStampsKeepMicrosecondsAndOffsets) {
  struct Case {
    const char* text;
    bool offset;
    const char* shown;
  };
  // A "T" between date and time is accepted but shown as a blank, and a fraction shows no padding
  // zeros. A time without a date stays a bare time. The offset shows minutes only when it has
  // them, as in +02 against -03:30.
  for (const Case& c : {Case{"2024-02-29 13:45:30.123456", false, "2024-02-29 13:45:30.123456"},
                        Case{"2024-02-29T13:45:30.5", false, "2024-02-29 13:45:30.5"},
                        Case{"0001-01-01 00:00:00", false, "0001-01-01 00:00:00"},
                        Case{"9999-12-31 23:59:59.999999", false, "9999-12-31 23:59:59.999999"},
                        Case{"23:59:59.000001", false, "23:59:59.000001"},
                        Case{"2024-06-01 12:00:00+02", true, "2024-06-01 12:00:00+02"},
                        Case{"2024-06-01 12:00:00.25-03:30", true, "2024-06-01 12:00:00.25-03:30"},
                        Case{"12:00:00+05:30", true, "12:00:00+05:30"}}) {
    TSQLTimeStampOffset value;
    bool offset = false;
    // The parser reports through the flag whether the text had an offset, and the flag then picks
    // the kind of Variant. Without one, just the wall time in Stamp is used.
    ASSERT_TRUE(TryStrToSQLTimeStamp(c.text, value, offset)) << c.text;
    EXPECT_EQ(offset, c.offset) << c.text;
    const Variant v = offset ? Variant::FromSQLTimeStampOffset(value) : Variant::FromSQLTimeStamp(value.Stamp);
    EXPECT_EQ(v.AsString(), c.shown) << c.text;
  }
  TSQLTimeStampOffset value;
  bool offset = false;
  // Apart from the infinities, each text breaks one limit: an era suffix, year zero, 29 February
  // in a common year, hour 24, a seventh fraction digit, seconds in the offset and a five-digit
  // year.
  for (const char* bad : {"infinity", "-infinity", "0044-03-15 BC", "0000-01-01", "2023-02-29", "24:00:00",
                          "12:00:00.1234567", "2024-01-01 12:00:00+01:00:30", "10000-01-01"})
    EXPECT_FALSE(TryStrToSQLTimeStamp(bad, value, offset)) << bad;

  // One instant in two zones is one value; wall times compare as wall times.
  TSQLTimeStampOffset a, b;
  // 12:00 at +02 and 10:00 at +00 are both 10:00 UTC, so the two values must be equal although
  // their texts differ.
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-06-01 12:00:00+02", a, offset));
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-06-01 10:00:00+00", b, offset));
  EXPECT_EQ(Variant::FromSQLTimeStampOffset(a), Variant::FromSQLTimeStampOffset(b));
  TSQLTimeStampOffset c1, c2;
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-06-01 12:00:00.000001", c1, offset));
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-06-01 12:00:00.000002", c2, offset));
  EXPECT_LT(Variant::FromSQLTimeStamp(c1.Stamp), Variant::FromSQLTimeStamp(c2.Stamp));
  // To TDateTime the fraction rounds to the millisecond.
  EXPECT_DOUBLE_EQ(Variant::FromSQLTimeStamp(c1.Stamp).AsDate(), EncodeDateTime(2024, 6, 1, 12, 0, 0, 0));
  // Fractions counts microseconds here: 5 milliseconds become 5000.
  EXPECT_EQ(Variant::FromDate(EncodeDateTime(2024, 6, 1, 12, 0, 0, 5)).AsSQLTimeStamp().Stamp.Fractions, 5000u);
}

std::vector<Column> ExactColumns() {
  // The 2 given for NUM does not force two decimals: 98765432109876543210.5 comes back below with
  // one.
  return {{"ID", ftInteger}, {"BIG", ftLargeint}, {"NUM", ftFMTBcd, 2}, {"TS", ftTimeStamp}, {"TZ", ftTimeStampOffset}};
}

// Gives each test a fresh, open dataset with one row. The owner is declared before the dataset
// because the dataset's initializer takes its address, and the raw pointer is left to that owner.
class ExactFields : public ::testing::Test {
protected:
  void SetUp() override {
    // Just ID gets a value; the tests fill the other columns themselves.
    ds->AddRow({Variant(1)});
    ds->Open();
  }
  TComponent owner{nullptr};
  TMemoryDataSet* ds = new TMemoryDataSet(&owner, ExactColumns());
  TField* Fld(const char* name) { return ds->FieldByName(name); }
};

TEST_F(ExactFields, ClassesAndBufferSizes) {
  EXPECT_NE(dynamic_cast<TLargeintField*>(Fld("BIG")), nullptr);
  EXPECT_NE(dynamic_cast<TFMTBCDField*>(Fld("NUM")), nullptr);
  EXPECT_NE(dynamic_cast<TSQLTimeStampField*>(Fld("TS")), nullptr);
  EXPECT_NE(dynamic_cast<TSQLTimeStampOffsetField*>(Fld("TZ")), nullptr);
  // These sizes belong to the record buffer layout, so changing a value type's structure shows up
  // here. NUM takes the same 34 bytes however many digits it holds.
  EXPECT_EQ(Fld("BIG")->DataSize(), 8);
  EXPECT_EQ(Fld("NUM")->DataSize(), 34);
  EXPECT_EQ(Fld("TS")->DataSize(), 16);
  EXPECT_EQ(Fld("TZ")->DataSize(), 20);
  EXPECT_STREQ(FieldTypeName(ftFMTBcd), "FMTBcd");
}

TEST_F(ExactFields, TextRoundTripsExactly) {
  struct Case {
    const char* field;
    const char* typed;
    const char* shown;
  };
  // 1000000000000001 would fit a double exactly, but text limited to 15 significant digits would
  // lose its final 1. The other long values are beyond what a double can hold.
  const Case cases[] = {
      {"BIG", "9007199254740993", "9007199254740993"},
      {"BIG", "-9223372036854775808", "-9223372036854775808"},
      {"BIG", "1000000000000001", "1000000000000001"},
      {"NUM", "98765432109876543210.5", "98765432109876543210.5"},
      {"NUM", "1.20", "1.20"},
      {"NUM", "12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
      {"TS", "2024-02-29 13:45:30.123456", "2024-02-29 13:45:30.123456"},
      {"TS", "13:45:30.000001", "13:45:30.000001"},
      {"TZ", "2024-06-01 12:00:00.5+02", "2024-06-01 12:00:00.5+02"},
  };
  // The cases reuse the one row, each with its own Edit and Post, so the value read back has been
  // through the record and is not just pending input.
  for (const Case& c : cases) {
    ds->Edit();
    Fld(c.field)->SetAsString(c.typed);
    ds->Post();
    EXPECT_EQ(Fld(c.field)->AsString(), c.shown) << c.typed;
    // The stored value is the same, not a rounded neighbour.
    EXPECT_EQ(ds->Stored(0, ds->Fields().IndexOf(Fld(c.field))).AsString(), c.shown) << c.typed;
  }
}

TEST_F(ExactFields, ConversionsAndTheirErrors) {
  // One edit spans the whole test. The setters that throw must leave the dataset in edit state,
  // since later assignments depend on it.
  ds->Edit();
  Fld("BIG")->SetAsString("9007199254740993");
  EXPECT_EQ(VarType(Fld("BIG")->AsVariant()), varInt64);
  EXPECT_DOUBLE_EQ(Fld("BIG")->AsFloat(), 9007199254740992.0);  // AsFloat may round
  // The field reports the overflow as EDatabaseError, whereas the bare Variant throws
  // EVariantOverflowError.
  EXPECT_THROW(Fld("BIG")->AsInteger(), EDatabaseError);
  // A fraction is refused, not rounded, when typed into an integer field.
  EXPECT_THROW(Fld("BIG")->SetAsString("12.5"), EDatabaseError);
  EXPECT_THROW(Fld("BIG")->SetAsString("9223372036854775808"), EDatabaseError);
  Fld("BIG")->SetAsVariant(Variant::FromBcd("42"));
  EXPECT_EQ(static_cast<TLargeintField*>(Fld("BIG"))->AsLargeInt(), 42);

  Fld("NUM")->SetAsFloat(0.1);
  EXPECT_EQ(Fld("NUM")->AsString(), "0.1");
  Fld("NUM")->SetAsVariant(Variant(static_cast<long long>(-5)));
  // The field keeps its own type: an assigned 64-bit integer is read back as a decimal.
  EXPECT_EQ(VarType(Fld("NUM")->AsVariant()), varFMTBcd);
  EXPECT_EQ(Fld("NUM")->AsInteger(), -5);
  EXPECT_THROW(Fld("NUM")->SetAsString("1,5,0"), EDatabaseError);
  // 65 digits are one more than TBcd takes, so the field refuses a text that a Variant decimal
  // would still hold.
  EXPECT_THROW(Fld("NUM")->SetAsString(std::string(65, '1')), EDatabaseError);

  Fld("TS")->SetAsDateTime(EncodeDateTime(2001, 2, 3, 4, 5, 6, 7));
  // 7 milliseconds appear as .007: the leading zeros of the fraction must stay, or the value would
  // read as .7.
  EXPECT_EQ(Fld("TS")->AsString(), "2001-02-03 04:05:06.007");
  EXPECT_EQ(VarType(Fld("TS")->AsVariant()), varSQLTimeStamp);
  EXPECT_THROW(Fld("TS")->SetAsString("infinity"), EDatabaseError);
  // Without its offset a text would name another instant.
  EXPECT_THROW(Fld("TZ")->SetAsString("2024-06-01 12:00:00"), EDatabaseError);
  Fld("TZ")->SetAsString("2024-06-01 12:00:00-03:30");
  EXPECT_EQ(VarType(Fld("TZ")->AsVariant()), varSQLTimeStampOffset);
  EXPECT_EQ(Fld("TZ")->AsString(), "2024-06-01 12:00:00-03:30");
  // Ends the edit without posting, so none of these assignments is written to the row.
  ds->Cancel();
}

}  // namespace
