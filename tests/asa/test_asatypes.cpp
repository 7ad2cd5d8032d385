// Type mapping, host-variable sizes, the date-time record and the dataset field-buffer
// conversion of the embedded-SQL driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asa/QdbAsaTypes.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/Variant.h"

namespace qdb {
namespace {

// Checks conversions that need no database connection, against literal values or the host date
// functions. A table drives the column mapping, which turns a type code and a declared length into
// a field type, a delivered type and a slot size. The time-stamp tests write and read one 14-byte
// record, in which an all-zero date means a bare time of day. The fixture at the end moves values
// between a record slot and a dataset field buffer, and its date cases build on the same record.
// Slot sizes there follow the mapping: a string's counts its terminator, a binary's its two length
// bytes.
struct MappingCase {
  const char* what;
  // Selects the mapping together with sqllen: code 448 gives ntString at length 20 but ntMemo at
  // 8193.
  std::int32_t code;
  // Signed, so the table can also pass negative lengths. For decimals it packs two numbers: 0x040A
  // is precision 10 in the low byte and 4 decimals in the high byte.
  std::int16_t sqllen;
  TAsaColumnMapping expected;
};

class ColumnMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ColumnMapping, MapsToTypeSizeAndDeliveredType) {
  const MappingCase& c = GetParam();
  // The third argument is the slot size for long values; it comes back unchanged as Size in the
  // ntMemo and ntBlob rows, while their Length is 0.
  const TAsaColumnMapping m = AsaMapColumnType(c.code, c.sqllen, 104);
  EXPECT_EQ(m.FieldType, c.expected.FieldType) << c.what;
  EXPECT_EQ(m.ExtType, c.expected.ExtType) << c.what;
  EXPECT_EQ(m.Size, c.expected.Size) << c.what;
  EXPECT_EQ(m.Length, c.expected.Length) << c.what;
  EXPECT_EQ(m.Decimals, c.expected.Decimals) << c.what;
  // The size becomes the variable's 16-bit length and the slot's width in the image.
  EXPECT_GE(m.Size, 0) << c.what;
  EXPECT_LE(m.Size, 32767) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKnownCode, ColumnMapping,
    ::testing::Values(
        // Dates and times arrive as text: microseconds, offsets, BC and infinity survive.
        MappingCase{"date", 384, 10, {ntDate, 460, 48, 10, 0}},
        MappingCase{"time", 388, 15, {ntTime, 460, 48, 15, 0}},
        MappingCase{"time with time zone", 388, 21, {ntDateTimeOffset, 460, 48, 21, 0}},
        MappingCase{"date-time record", 390, 14, {ntDateTime, 460, 48, 26, 0}},
        MappingCase{"timestamp", 392, 26, {ntDateTime, 460, 48, 26, 0}},
        MappingCase{"timestamp with time zone", 392, 32, {ntDateTimeOffset, 460, 48, 32, 0}},
        MappingCase{"varchar(20)", 448, 20, {ntString, 460, 21, 20, 0}},
        MappingCase{"char(6)", 452, 6, {ntString, 460, 7, 6, 0}},
        MappingCase{"string(8192)", 460, 8192, {ntString, 460, 8193, 8192, 0}},
        MappingCase{"varchar(8193) is a memo", 448, 8193, {ntMemo, 460, 104, 0, 0}},
        MappingCase{"long varchar", 456, 32767, {ntMemo, 460, 104, 0, 0}},
        MappingCase{"double", 480, 8, {ntFloat, 480, 8, 10, 0}},
        MappingCase{"real", 482, 4, {ntFloat, 480, 8, 10, 0}},
        // Decimals arrive as their text, every digit and the scale kept.
        MappingCase{"decimal(10,4)", 484, 0x040A, {ntBcd, 460, 80, 10, 4}},
        MappingCase{"decimal(10,2)", 484, 0x020A, {ntBcd, 460, 80, 10, 2}},
        MappingCase{"decimal(38,10)", 484, 0x0A26, {ntBcd, 460, 80, 38, 10}},
        MappingCase{"int", 496, 4, {ntInteger, 496, 4, 10, 0}},
        MappingCase{"smallint", 500, 2, {ntInteger, 496, 4, 10, 0}},
        MappingCase{"tinyint", 604, 1, {ntInteger, 496, 4, 10, 0}},
        MappingCase{"unsigned int is 64 bits wide", 612, 4, {ntLargeint, 608, 8, 10, 0}},
        MappingCase{"unsigned smallint", 616, 2, {ntInteger, 496, 4, 10, 0}},
        MappingCase{"bigint", 608, 8, {ntLargeint, 608, 8, 19, 0}},
        MappingCase{"unsigned bigint is a decimal", 620, 8, {ntBcd, 460, 80, 20, 0}},
        MappingCase{"binary(20)", 524, 20, {ntBinary, 524, 22, 20, 0}},
        MappingCase{"binary(32765) fills a 16-bit length", 524, 32765, {ntBinary, 524, 32767, 32765, 0}},
        MappingCase{"binary(32766) is a long binary", 524, 32766, {ntBlob, 460, 104, 0, 0}},
        MappingCase{"binary(32767) is a long binary", 524, 32767, {ntBlob, 460, 104, 0, 0}},
        MappingCase{"binary of negative length", 524, -2, {ntBlob, 460, 104, 0, 0}},
        MappingCase{"varchar of negative length", 448, -1, {ntMemo, 460, 104, 0, 0}},
        MappingCase{"string of the lowest length", 460, -32768, {ntMemo, 460, 104, 0, 0}},
        MappingCase{"long binary arrives as text", 528, 32767, {ntBlob, 460, 104, 0, 0}},
        MappingCase{"bit", 624, 1, {ntBoolean, 624, 1, 5, 0}},
        MappingCase{"unknown code", 700, 4, {ntUnknown, 0, 0, 0, 0}}));

TEST(VariableLayout, EveryLogicalTypeHasItsLengthAndCode) {
  struct Row {
    TQuernFieldTypes type;
    std::int32_t ext;
    std::int32_t length;
  };
  const Row rows[] = {{ntUnknown, 0, 0},      {ntString, 460, 8193},  {ntInteger, 496, 4},
                      {ntFloat, 480, 8},      {ntCurrency, 480, 8},   {ntDate, 460, 48},
                      {ntTime, 460, 48},      {ntDateTime, 460, 48},  {ntBoolean, 624, 1},
                      {ntBinary, 524, 32767}, {ntMemo, 460, 32767},   {ntBlob, 524, 32767},
                      {ntLargeint, 608, 8},   {ntBcd, 460, 80},       {ntDateTimeOffset, 460, 48}};
  for (const Row& r : rows) {
    EXPECT_EQ(AsaVariableExtType(r.type), r.ext) << int(r.type);
    EXPECT_EQ(AsaVariableLength(r.type), r.length) << int(r.type);
  }
  EXPECT_EQ(AsaVariableExtType(static_cast<TQuernFieldTypes>(15)), 0);
  EXPECT_EQ(AsaVariableLength(static_cast<TQuernFieldTypes>(15)), 0);
}

// Builds a record from a zero-based month, so 1 is February, and leaves day of week, day of year
// and microseconds at zero. Nothing is validated, which lets the tests make impossible dates and
// times.
Tsqldatetime Record(int year, int month0, int day, int hour = 0, int minute = 0, int second = 0) {
  Tsqldatetime r{};
  r.year = static_cast<std::uint16_t>(year);
  r.month = static_cast<std::uint8_t>(month0);
  r.day = static_cast<std::uint8_t>(day);
  r.hour = static_cast<std::uint8_t>(hour);
  r.minute = static_cast<std::uint8_t>(minute);
  r.second = static_cast<std::uint8_t>(second);
  return r;
}

TEST(AsaTimeStamp, RecordLayoutIsTheLibrarys) {
  Tsqldatetime r = Record(2024, 1, 29, 13, 14, 15);
  r.day_of_week = 4;
  r.day_of_year = 59;
  std::uint8_t bytes[14];
  std::memcpy(bytes, &r, sizeof bytes);
  // Year 2024 is 0x07E8, low byte first. Day of year counts from zero: 31 days of January plus 28
  // give 59 for 29 February. The microseconds take the last four bytes, starting at offset 10, so
  // the layout holds no padding.
  const std::uint8_t expected[14] = {0xE8, 0x07, 1, 4, 59, 0, 29, 13, 14, 15, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(AsaTimeStamp, ReadsDatesAroundDayZero) {
  // Before day zero, 1899-12-30, the time of day is subtracted from the day number: the 29th is
  // -1, and noon makes it -1.5, not -0.5.
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(Record(1899, 11, 29, 12)), -1.5);
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(Record(1899, 11, 30, 12)), 0.5);
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(Record(1899, 11, 30)), 0.0);
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(Record(1899, 11, 29, 6)), -1.25);
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(Record(2000, 1, 29, 18)), host::EncodeDate(2000, 2, 29) + 0.75);
}

// One bad field discards the whole value, even when the rest is valid. The result equals that of
// midnight on day zero, so a caller cannot tell the two apart by the number.
TEST(AsaTimeStamp, InvalidFieldsGiveZero) {
  EXPECT_EQ(GetAsaTimeStamp(Record(2001, 12, 1, 10)), 0.0);  // month field 12
  EXPECT_EQ(GetAsaTimeStamp(Record(1900, 1, 29)), 0.0);      // 1900 is no leap year
  EXPECT_EQ(GetAsaTimeStamp(Record(2001, 3, 31)), 0.0);      // April has 30 days
  EXPECT_EQ(GetAsaTimeStamp(Record(2001, 0, 1, 24)), 0.0);
  EXPECT_EQ(GetAsaTimeStamp(Record(2001, 0, 1, 0, 60)), 0.0);
  EXPECT_EQ(GetAsaTimeStamp(Record(10000, 0, 1)), 0.0);
  EXPECT_EQ(GetAsaTimeStamp(Record(0, 0, 1, 12)), 0.0);  // a day without a year
}

TEST(AsaTimeStamp, RecordWithoutDateGivesTheTimeOfDay) {
  // Year, month and day must all be zero for this reading; the day of 1 in the last case of the
  // previous test already makes the date invalid.
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(Record(0, 0, 0, 18)), 0.75);
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(Record(0, 0, 0)), 0.0);
  EXPECT_EQ(GetAsaTimeStamp(Record(0, 0, 0, 25)), 0.0);
}

TEST(AsaTimeStamp, UnreadFieldsAreIgnored) {
  Tsqldatetime r = Record(2010, 5, 15, 8, 30);
  const host::TDateTime plain = GetAsaTimeStamp(r);
  r.day_of_week = 6;
  r.day_of_year = 3;
  r.microsecond = 999999;
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(r), plain);
}

TEST(AsaTimeStamp, PureTimeOfDayKeepsDateFieldsZero) {
  Tsqldatetime r;
  // The fill pattern proves that every field is written, including those that end up zero.
  std::memset(&r, 0x5A, sizeof r);
  // With false, a value on day zero is stored without a date; 0.75 of 24 hours is 18:00.
  PutAsaTimeStamp(false, 0.75, r);
  EXPECT_EQ(r.hour, 18);
  EXPECT_EQ(r.minute, 0);
  // The unary plus passes a copy: EXPECT_EQ takes its arguments by reference, and a reference
  // cannot bind to a packed multi-byte field.
  EXPECT_EQ(+r.year, 0);
  EXPECT_EQ(r.month, 0);
  EXPECT_EQ(r.day, 0);
  EXPECT_EQ(r.day_of_week, 0);
  EXPECT_EQ(+r.day_of_year, 0);
  EXPECT_EQ(+r.microsecond, 0u);
  // ...and reads back as the same time of day.
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(r), 0.75);
}

TEST(AsaTimeStamp, ForcedDateOfDayZero) {
  Tsqldatetime r;
  // With true, the same value carries the date of day zero. 1899 has 365 days, so 30 December is
  // number 363 counted from zero, and weekday 6 is Saturday with Sunday as 0.
  PutAsaTimeStamp(true, 0.75, r);
  EXPECT_EQ(+r.year, 1899);
  EXPECT_EQ(r.month, 11);
  EXPECT_EQ(r.day, 30);
  EXPECT_EQ(r.day_of_week, 6);
  EXPECT_EQ(+r.day_of_year, 363);
  EXPECT_EQ(r.hour, 18);
}

TEST(AsaTimeStamp, DayOfYearFollowsLeapYears) {
  struct Row {
    int y, m, d, doy, dow;
  };
  // 1 March follows 31 + 29 = 60 days in a leap year and 59 otherwise. 1900 and 1600 cover the
  // century rule: only a century divisible by 400 has the extra day.
  const Row rows[] = {{2000, 3, 1, 60, 3},  {2001, 3, 1, 59, 4},   {2000, 12, 31, 365, 0},
                      {2001, 12, 31, 364, 1}, {1900, 3, 1, 59, 4},  {2024, 1, 1, 0, 1},
                      {1600, 3, 1, 60, 3}};
  for (const Row& row : rows) {
    Tsqldatetime r;
    PutAsaTimeStamp(true, host::EncodeDate(row.y, row.m, row.d), r);
    EXPECT_EQ(+r.day_of_year, row.doy) << row.y << "-" << row.m << "-" << row.d;
    EXPECT_EQ(r.day_of_week, row.dow) << row.y << "-" << row.m << "-" << row.d;
    EXPECT_EQ(r.month, row.m - 1);
    EXPECT_EQ(r.day, row.d);
  }
}

TEST(AsaTimeStamp, RoundTripsDropMilliseconds) {
  const host::TDateTime values[] = {
      host::EncodeDateTime(1899, 12, 29, 12, 0, 0, 0), host::EncodeDateTime(1753, 1, 1, 23, 59, 59, 0),
      host::EncodeDateTime(2024, 2, 29, 7, 5, 3, 0),   host::EncodeDateTime(9999, 12, 31, 0, 0, 1, 0),
      host::EncodeDateTime(1, 1, 1, 10, 0, 0, 0)};
  for (host::TDateTime v : values) {
    Tsqldatetime r;
    // The flag matters just for day zero; these values lie on other days and keep their dates with
    // false, including the negative -1.5 of 1899-12-29 at noon.
    PutAsaTimeStamp(false, v, r);
    EXPECT_DOUBLE_EQ(GetAsaTimeStamp(r), v);
  }
  Tsqldatetime r;
  // The 456 milliseconds are cut off, not rounded up or moved to the microsecond field.
  PutAsaTimeStamp(false, host::EncodeDateTime(2020, 6, 1, 10, 20, 30, 456), r);
  EXPECT_EQ(r.second, 30);
  EXPECT_EQ(+r.microsecond, 0u);
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(r), host::EncodeDateTime(2020, 6, 1, 10, 20, 30, 0));
}

TEST(AsaTimeStamp, UndecodableValueWritesNoDate) {
  Tsqldatetime r;
  // 0001-01-01 is day -693593. The record starts uninitialised, so the zeros below must come from
  // the call itself.
  PutAsaTimeStamp(true, -700000.0, r);  // before 0001-01-01
  EXPECT_EQ(+r.year, 0);
  EXPECT_EQ(r.day, 0);
}

TEST(AsaTimeStamp, WorksOnUnalignedImageBytes) {
  std::vector<std::uint8_t> image(32, 0);
  const host::TDateTime v = host::EncodeDateTime(2003, 4, 5, 6, 7, 8, 0);
  // The offset of 3 puts the record on an odd address, as can happen to a slot inside a row image.
  PutAsaTimeStamp(false, v, image.data() + 3);
  EXPECT_DOUBLE_EQ(GetAsaTimeStamp(image.data() + 3), v);
}

// The dataset's field buffers.
class FieldBuffer : public ::testing::Test {
protected:
  // The slot as it lies in the row image. Both arrays are zeroed again for each test, since gtest
  // constructs a new fixture object every time.
  std::uint8_t rec[40] = {};
  // The dataset's side. Both conversions take the definition, the slot and then this buffer; only
  // the direction of the copy differs.
  std::uint8_t buf[40] = {};
};

TEST_F(FieldBuffer, BinaryCopiesExactlyTheDeclaredBytes) {
  TQuernFieldDef def(nullptr, "B");
  def.FieldType = ntBinary;
  def.Size = 6;  // BINARY(4)
  // The length prefix says 1, yet all four declared bytes are copied; the prefix is skipped, not
  // used as a count. The final 0xEE lies outside the slot.
  const std::uint8_t image[] = {1, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0xEE};
  std::memset(buf, 0x77, sizeof buf);
  AsaRecBufToField(def, image, buf);
  EXPECT_EQ(buf[0], 0xA1);
  EXPECT_EQ(buf[3], 0xA4);
  EXPECT_EQ(buf[4], 0x77);

  const std::uint8_t field[] = {9, 8, 7, 6, 5};
  std::memset(rec, 0x77, sizeof rec);
  AsaFieldToRecBuf(def, rec, field);
  // On the way back the prefix is written as the declared 4, and the fifth field byte is not
  // taken.
  EXPECT_EQ(rec[0] | (rec[1] << 8), 4);
  EXPECT_EQ(rec[2], 9);
  EXPECT_EQ(rec[5], 6);
  EXPECT_EQ(rec[6], 0x77);
}

TEST_F(FieldBuffer, StringKeepsTheSlotTerminator) {
  TQuernFieldDef def(nullptr, "S");
  def.FieldType = ntString;
  def.Size = 4;
  std::memcpy(rec, "ab\0\0", 4);
  AsaRecBufToField(def, rec, buf);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "ab");
  // Four characters fill the slot without a terminator, so the last one gives way to the zero
  // byte.
  std::memcpy(buf, "wxyz", 4);
  AsaFieldToRecBuf(def, rec, buf);
  EXPECT_EQ(std::memcmp(rec, "wxy\0", 4), 0);
}

void PutText(std::uint8_t* slot, const char* text) { std::memcpy(slot, text, std::strlen(text) + 1); }
std::string TextOf(const std::uint8_t* slot) { return reinterpret_cast<const char*>(slot); }

TEST_F(FieldBuffer, DatesTravelAsDayNumbers) {
  TQuernFieldDef def(nullptr, "D");
  def.FieldType = ntDate;
  def.Size = kAsaDateTimeTextSize;
  std::uint8_t slot[kAsaDateTimeTextSize] = {};
  PutText(slot, "2000-02-29");
  AsaRecBufToField(def, slot, buf);
  std::int32_t day;
  std::memcpy(&day, buf, 4);
  EXPECT_EQ(day, host::DateTimeToTimeStamp(host::EncodeDate(2000, 2, 29)).Date);

  day = host::DateDelta;  // 1899-12-30
  std::memcpy(buf, &day, 4);
  AsaFieldToRecBuf(def, slot, buf);
  EXPECT_EQ(TextOf(slot), "1899-12-30");
}

// Values of the exact kinds: the server's text in the image, the host's exact buffers
// in the field, and back to the same text.
struct ExactCase {
  TQuernFieldTypes type;
  const char* text;
  const char* back;  // the text written back from the field buffer
};

class ExactFieldBuffer : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactFieldBuffer, RoundTripsEveryDigitAndMicrosecond) {
  const ExactCase& c = GetParam();
  TQuernFieldDef def(nullptr, "X");
  def.FieldType = c.type;
  def.Size = c.type == ntBcd ? kAsaDecimalTextSize : kAsaDateTimeTextSize;
  std::vector<std::uint8_t> slot(static_cast<std::size_t>(def.Size), 0);
  PutText(slot.data(), c.text);
  std::uint8_t field[40] = {};
  AsaRecBufToField(def, slot.data(), field);
  std::vector<std::uint8_t> again(static_cast<std::size_t>(def.Size), 0x55);
  AsaFieldToRecBuf(def, again.data(), field);
  EXPECT_EQ(TextOf(again.data()), c.back) << c.text;
  // The statement's Variant shows the same text.
  EXPECT_EQ(AsaTextSlotToVariant(c.type, slot.data(), def.Size, "X").AsString(), c.back) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    ServerTexts, ExactFieldBuffer,
    ::testing::Values(ExactCase{ntBcd, "1.20", "1.20"},
                      ExactCase{ntBcd, "-98765432109876543210.5", "-98765432109876543210.5"},
                      ExactCase{ntBcd, "1234567890123456789012345678.0123456789", "1234567890123456789012345678.0123456789"},
                      ExactCase{ntBcd, "99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
                      ExactCase{ntBcd, "0.00000001", "0.00000001"},
                      ExactCase{ntBcd, "0", "0"},
                      ExactCase{ntTime, "13:45:30.123456", "13:45:30.123456"},
                      ExactCase{ntTime, "23:59:59.999999", "23:59:59.999999"},
                      ExactCase{ntDateTime, "2024-02-29 00:00:00.000001", "2024-02-29 00:00:00.000001"},
                      ExactCase{ntDateTime, "0001-01-01 00:00:00", "0001-01-01 00:00:00"},
                      ExactCase{ntDateTime, "9999-12-31 23:59:59.999999", "9999-12-31 23:59:59.999999"},
                      ExactCase{ntDateTimeOffset, "2024-06-01 12:00:00.5+02", "2024-06-01 12:00:00.5+02"},
                      ExactCase{ntDateTimeOffset, "2024-06-01 12:00:00-03:30", "2024-06-01 12:00:00-03:30"},
                      ExactCase{ntDateTimeOffset, "12:00:00.25+05:30", "12:00:00.25+05:30"}));

TEST_F(FieldBuffer, ValuesNoFieldHoldsFailOnlyThemselves) {
  struct Case {
    TQuernFieldTypes type;
    const char* text;
  };
  for (const Case& c : {Case{ntDate, "infinity"}, Case{ntDate, "0044-03-15 BC"},
                        Case{ntDateTime, "-infinity"}, Case{ntDateTime, "0044-03-15 12:00:00 BC"},
                        Case{ntBcd, "NaN"}, Case{ntBcd, "#"}}) {
    TQuernFieldDef def(nullptr, "V");
    def.FieldType = c.type;
    def.Size = c.type == ntBcd ? kAsaDecimalTextSize : kAsaDateTimeTextSize;
    std::vector<std::uint8_t> slot(static_cast<std::size_t>(def.Size), 0);
    PutText(slot.data(), c.text);
    std::uint8_t field[40] = {};
    try {
      AsaRecBufToField(def, slot.data(), field);
      ADD_FAILURE() << c.text << " read as a value";
    } catch (const host::EDatabaseError& e) {
      EXPECT_NE(std::string(e.Message()).find("'V'"), std::string::npos) << e.Message();
    }
    if (std::string(c.text) == "#") {
      EXPECT_THROW(AsaTextSlotToVariant(c.type, slot.data(), def.Size, "V"), host::EConvertError);
    } else {
      // The statement gives the server's text of what no host type holds.
      const host::Variant v = AsaTextSlotToVariant(c.type, slot.data(), def.Size, "V");
      EXPECT_TRUE(host::VarIsStr(v)) << c.text;
      EXPECT_EQ(v.AsString(), c.text);
    }
  }
}

TEST_F(FieldBuffer, HostValuesBecomeTheServersText) {
  std::uint8_t slot[kAsaDateTimeTextSize] = {};
  // A time of day alone stands on day 0 for a date-time column.
  AsaVariantToTextSlot(ntDateTime, host::Variant::FromDate(0.75), slot, sizeof slot);
  EXPECT_EQ(TextOf(slot), "1899-12-30 18:00:00");
  AsaVariantToTextSlot(ntTime, host::Variant::FromDate(host::EncodeDateTime(2024, 1, 2, 3, 4, 5, 678)), slot,
                       sizeof slot);
  EXPECT_EQ(TextOf(slot), "03:04:05.678");
  AsaVariantToTextSlot(ntDate, host::Variant::FromDate(host::EncodeDateTime(2024, 1, 2, 3, 4, 5, 0)), slot,
                       sizeof slot);
  EXPECT_EQ(TextOf(slot), "2024-01-02");
  std::uint8_t number[kAsaDecimalTextSize] = {};
  AsaVariantToTextSlot(ntBcd, host::Variant(static_cast<long long>(9007199254740993)), number, sizeof number);
  EXPECT_EQ(TextOf(number), "9007199254740993");
  AsaVariantToTextSlot(ntBcd, host::Variant("not a number"), number, sizeof number);
  EXPECT_EQ(TextOf(number), "");  // the server refuses it when sent: nothing is written
}

TEST_F(FieldBuffer, BooleansWidenAndNarrow) {
  TQuernFieldDef def(nullptr, "B");
  def.FieldType = ntBoolean;
  def.Size = 1;
  // Any nonzero byte counts as true and becomes exactly 1 in the 16-bit field.
  rec[0] = 0x80;
  AsaRecBufToField(def, rec, buf);
  EXPECT_EQ(buf[0] | (buf[1] << 8), 1);
  // The low byte is zero, so a narrowing that looked at it alone would store false.
  const std::uint16_t high = 0x0100;
  std::memcpy(buf, &high, 2);
  AsaFieldToRecBuf(def, rec, buf);
  EXPECT_EQ(rec[0], 1);
}

// Neither direction may touch its target for these types, whatever Size says; the different fills
// reveal a copy either way.
TEST_F(FieldBuffer, LongAndUnknownColumnsAreLeftAlone) {
  for (TQuernFieldTypes type : {ntMemo, ntBlob, ntUnknown}) {
    TQuernFieldDef def(nullptr, "L");
    def.FieldType = type;
    def.Size = 8;
    std::memset(rec, 1, sizeof rec);
    std::memset(buf, 2, sizeof buf);
    AsaRecBufToField(def, rec, buf);
    AsaFieldToRecBuf(def, rec, buf);
    EXPECT_EQ(rec[0], 1);
    EXPECT_EQ(buf[0], 2);
  }
}

}  // namespace
}  // namespace qdb
