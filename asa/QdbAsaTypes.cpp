/*
 * Translates between the client library's data formats and the core's logical types.
 * AsaMapColumnType turns a described type code into a field type, a delivery type and a slot size,
 * while AsaRecBufToField and AsaFieldToRecBuf move one value between its slot in a record image
 * and the host's field buffer. Dates, times and date-times share one 14-byte record, so both
 * directions pass through GetAsaTimeStamp and PutAsaTimeStamp. No state is kept between calls.
 * When writing, a date or time the host rejects ends as a zeroed or partly filled record instead
 * of an exception.
 */
#include "asa/QdbAsaTypes.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "host/Exceptions.h"
#include "qdb_esql.h"

namespace qdb {

// Images are copied bytewise into Tsqldatetime, so a difference between the two layouts has to
// stop the build. The offsets catch a moved field that leaves the total size unchanged.
static_assert(sizeof(Tsqldatetime) == sizeof(SQLDATETIME) && offsetof(Tsqldatetime, day) == offsetof(SQLDATETIME, day) &&
                  offsetof(Tsqldatetime, microsecond) == offsetof(SQLDATETIME, microsecond),
              "the driver's record is the library's");

// The record's month starts at 0 and the host's at 1, hence the + 1: year 2024, month 1, day 29 is
// 29 February 2024. Date and time must both encode before they are combined, so an invalid date
// discards a valid time as well.
host::TDateTime GetAsaTimeStamp(const Tsqldatetime& Rec) {
  if (Rec.hour == 0 && Rec.minute == 0 && Rec.second == 0) {
    // Midnight, as every date column reads: the date alone is the value.
    host::TDateTime date = 0;
    if (Rec.year == 0 && Rec.month == 0 && Rec.day == 0) return 0;
    return host::TryEncodeDate(Rec.year, Rec.month + 1, Rec.day, date) ? date : 0;
  }
  host::TDateTime time = 0;
  if (!host::TryEncodeTime(Rec.hour, Rec.minute, Rec.second, 0, time)) return 0;
  // A record written for a pure time of day carries no date at all; give the time back
  // on day 0 instead of losing it.
  if (Rec.year == 0 && Rec.month == 0 && Rec.day == 0) return time;
  host::TDateTime date = 0;
  if (!host::TryEncodeDate(Rec.year, Rec.month + 1, Rec.day, date)) return 0;
  // Before 1899-12-30 the fraction counts away from zero, as host values do there.
  return host::ComposeDateTime(date, time);
}

// The record is zeroed first, so fields that are never reached, and the microseconds, read as 0.
// The time goes in before the date because a pure time of day returns halfway.
void PutAsaTimeStamp(bool ForceDate, host::TDateTime Value, Tsqldatetime& Rec) {
  std::memset(&Rec, 0, sizeof Rec);
  try {
    std::uint16_t hour = 0, minute = 0, second = 0, msec = 0;
    host::DecodeTime(Value, hour, minute, second, msec);
    Rec.hour = static_cast<std::uint8_t>(hour);
    Rec.minute = static_cast<std::uint8_t>(minute);
    Rec.second = static_cast<std::uint8_t>(second);
    // Truncation makes day 0 reach from above -1 to below 1: 0.25 becomes hour 6 with no date.
    // With ForceDate the same value also gets the date 1899-12-30.
    if (!ForceDate && std::trunc(Value) == 0) return;  // a pure time of day
    std::uint16_t year = 0, month = 0, day = 0;
    host::DecodeDate(Value, year, month, day);
    Rec.year = year;
    Rec.month = static_cast<std::uint8_t>(month - 1);
    Rec.day = static_cast<std::uint8_t>(day);
    // The host numbers Sunday 1, the record numbers it 0.
    Rec.day_of_week = static_cast<std::uint8_t>(host::DayOfWeek(Value) - 1);
    const auto& lengths = host::MonthDays[host::IsLeapYear(year) ? 1 : 0];
    // Counts from 0 by adding the lengths of the full months before this one: 1 March 2024 gives 0
    // + 31 + 29 = 60.
    int day_of_year = day - 1;
    for (int m = 1; m < month; ++m) day_of_year += lengths[m - 1];
    Rec.day_of_year = static_cast<std::uint16_t>(day_of_year);
  } catch (const host::Exception&) {
    // A value the host cannot decode keeps the fields written so far.
  }
}

host::TDateTime GetAsaTimeStamp(const std::uint8_t* Rec) {
  Tsqldatetime rec;
  std::memcpy(&rec, Rec, sizeof rec);
  return GetAsaTimeStamp(rec);
}

// All 14 bytes at Rec are overwritten, even when decoding fails, because the local record is
// zeroed before it is filled.
void PutAsaTimeStamp(bool ForceDate, host::TDateTime Value, std::uint8_t* Rec) {
  Tsqldatetime rec;
  PutAsaTimeStamp(ForceDate, Value, rec);
  std::memcpy(Rec, &rec, sizeof rec);
}

// The chosen Size has to agree with what the two conversion functions copy: text gets one byte
// more for its terminator, binary two more for its count. A text column of length 20 takes 21
// bytes, one of 8193 becomes a memo of LongSize bytes.
TAsaColumnMapping AsaMapColumnType(std::int32_t Code, std::int16_t SqlLen, std::int32_t LongSize) {
  switch (Code) {
    case DT_DATE:
      return {ntDate, DT_TIMESTAMP_STRUCT, 14, 10, 0};
    case DT_TIME:
      return {ntTime, DT_TIMESTAMP_STRUCT, 14, 8, 0};
    case DT_TIMESTAMP_STRUCT:
    case DT_TIMESTAMP:
      return {ntDateTime, DT_TIMESTAMP_STRUCT, 14, 19, 0};
    case DT_VARCHAR:
    case DT_FIXCHAR:
    case DT_STRING:
      // A negative length tells nothing of the value: it is read whole, as a long one.
      if (SqlLen >= 0 && SqlLen <= kAsaMaxShortString) return {ntString, DT_STRING, SqlLen + 1, SqlLen, 0};
      return {ntMemo, DT_STRING, LongSize, 0, 0};
    case DT_LONGVARCHAR:
      return {ntMemo, DT_STRING, LongSize, 0, 0};
    case DT_DOUBLE:
    case DT_FLOAT:
    case DT_BIGINT:
    case DT_UNSBIGINT:
      return {ntFloat, DT_DOUBLE, 8, 10, 0};
    case DT_DECIMAL: {
      // The high byte of a decimal's length is its scale: 0x0A04 gives 10 and ntFloat, 0x040A
      // gives 4 and ntCurrency. Both are delivered as doubles.
      const int scale = (static_cast<std::uint16_t>(SqlLen) >> 8) & 0xFF;
      return {scale == 4 ? ntCurrency : ntFloat, DT_DOUBLE, 8, 10, scale};
    }
    case DT_INT:
    case DT_SMALLINT:
    case DT_TINYINT:
    case DT_UNSINT:
    case DT_UNSSMALLINT:
      return {ntInteger, DT_INT, 4, 10, 0};
    case DT_BINARY:
      // The slot with its count must fit into the 16-bit length the library is given.
      if (SqlLen >= 0 && SqlLen <= kAsaMaxShortBinary) return {ntBinary, DT_BINARY, SqlLen + 2, SqlLen, 0};
      return {ntBlob, DT_STRING, LongSize, 0, 0};
    case DT_LONGBINARY:
      return {ntBlob, DT_STRING, LongSize, 0, 0};
    case DT_BIT:
      return {ntBoolean, DT_BIT, 1, 5, 0};
    default:
      // An unlisted code yields ntUnknown with size 0, which the conversion functions leave alone.
      return {};
  }
}

std::int32_t AsaVariableLength(TQuernFieldTypes FieldType) {
  switch (FieldType) {
    case ntString:
      return kAsaMaxShortString + 1;
    case ntInteger:
      return 4;
    case ntFloat:
    case ntCurrency:
      return 8;
    case ntDate:
    case ntTime:
    case ntDateTime:
      return 14;
    case ntBoolean:
      return 1;
    case ntBinary:
    case ntMemo:
    case ntBlob:
      return kAsaLongVariableSize;
    default:
      return 0;
  }
}

std::int32_t AsaVariableExtType(TQuernFieldTypes FieldType) {
  switch (FieldType) {
    case ntString:
    case ntMemo:
      return DT_STRING;
    case ntInteger:
      return DT_INT;
    case ntFloat:
    case ntCurrency:
      return DT_DOUBLE;
    case ntDate:
    case ntTime:
    case ntDateTime:
      return DT_TIMESTAMP_STRUCT;
    case ntBoolean:
      return DT_BIT;
    // Blobs share the binary type here, whereas AsaMapColumnType asks for DT_STRING when it maps a
    // blob column.
    case ntBinary:
    case ntBlob:
      return DT_BINARY;
    default:
      return 0;
  }
}

namespace {

constexpr double kMSecsPerDay = 86400000.0;

void PutInt32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, sizeof v); }
std::int32_t GetInt32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Memo, blob and unknown fields fall to the default branch and leave Buffer untouched. Strings are
// copied with their terminator, since Def.Size includes it.
void AsaRecBufToField(const TQuernFieldDef& Def, const std::uint8_t* RecBuf, std::uint8_t* Buffer) {
  switch (Def.FieldType) {
    case ntString:
    case ntInteger:
    case ntFloat:
    case ntCurrency:
      std::memcpy(Buffer, RecBuf, static_cast<std::size_t>(Def.Size));
      break;
    case ntDate:
      PutInt32(Buffer, host::DateTimeToTimeStamp(GetAsaTimeStamp(RecBuf)).Date);
      break;
    case ntTime:
      PutInt32(Buffer, host::DateTimeToTimeStamp(GetAsaTimeStamp(RecBuf)).Time);
      break;
    case ntDateTime: {
      const host::TTimeStamp ts = host::DateTimeToTimeStamp(GetAsaTimeStamp(RecBuf));
      // The product is formed in double because 32 bits would overflow from day 25 on. Date 2 with
      // Time 1000 gives 172801000.
      const double msecs = static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
      std::memcpy(Buffer, &msecs, sizeof msecs);
      break;
    }
    case ntBoolean: {
      // The image holds one byte and the host buffer 16 bits; any nonzero byte becomes exactly 1.
      const std::uint16_t v = RecBuf[0] != 0 ? 1 : 0;
      std::memcpy(Buffer, &v, sizeof v);
      break;
    }
    case ntBinary:
      // Skips the 16-bit count in front of the data: a slot of 12 bytes delivers 10.
      if (Def.Size > 2) std::memcpy(Buffer, RecBuf + 2, static_cast<std::size_t>(Def.Size - 2));
      break;
    default:
      break;
  }
}

namespace {

// A time stamp the host cannot turn into a value leaves an all-zero record, which is
// what decoding such a value would leave as well.
void PutStamp(bool ForceDate, const host::TTimeStamp& Stamp, std::uint8_t* RecBuf) {
  try {
    PutAsaTimeStamp(ForceDate, host::TimeStampToDateTime(Stamp), RecBuf);
  } catch (const host::Exception&) {
    // PutAsaTimeStamp handles its own decoding errors, so this branch serves a failing
    // TimeStampToDateTime, before which nothing has been written to RecBuf.
    std::memset(RecBuf, 0, sizeof(Tsqldatetime));
  }
}

}  // namespace

void AsaFieldToRecBuf(const TQuernFieldDef& Def, std::uint8_t* RecBuf, const std::uint8_t* Buffer) {
  switch (Def.FieldType) {
    case ntString:
      // The slot's last byte is its terminator and stays as it is.
      if (Def.Size > 1) std::memcpy(RecBuf, Buffer, static_cast<std::size_t>(Def.Size - 1));
      break;
    case ntInteger:
    case ntFloat:
    case ntCurrency:
      std::memcpy(RecBuf, Buffer, static_cast<std::size_t>(Def.Size));
      break;
    case ntDate:
      // The date is forced so that 1899-12-30, whose host value is 0, is not mistaken for a pure
      // time.
      PutStamp(true, host::TTimeStamp{0, GetInt32(Buffer)}, RecBuf);
      break;
    case ntTime:
      // DateDelta places the time on day 0, which makes PutAsaTimeStamp leave the date fields
      // zero.
      PutStamp(false, host::TTimeStamp{GetInt32(Buffer), host::DateDelta}, RecBuf);
      break;
    case ntDateTime: {
      double msecs;
      std::memcpy(&msecs, Buffer, sizeof msecs);
      host::TTimeStamp stamp;
      try {
        // The double is rounded to whole milliseconds, not cut off. If the split fails, the zero
        // stamp still goes through PutStamp.
        stamp = host::MSecsToTimeStamp(static_cast<std::int64_t>(std::llround(msecs)));
      } catch (const host::Exception&) {
        stamp = host::TTimeStamp{0, 0};
      }
      // Without a forced date, 1899-12-30 06:00 is stored as hour 6 alone and reads back as the
      // same value.
      PutStamp(false, stamp, RecBuf);
      break;
    }
    case ntBoolean: {
      std::uint16_t v;
      std::memcpy(&v, Buffer, sizeof v);
      RecBuf[0] = v != 0 ? 1 : 0;
      break;
    }
    case ntBinary:
      if (Def.Size >= 2) {
        // The count written is the slot's full capacity: with size 12 it is 10, followed by 10
        // bytes from Buffer. A size of 2 writes only a zero count.
        const auto count = static_cast<std::uint16_t>(Def.Size - 2);
        std::memcpy(RecBuf, &count, sizeof count);
        std::memcpy(RecBuf + 2, Buffer, count);
      }
      break;
    default:
      break;
  }
}

}  // namespace qdb
