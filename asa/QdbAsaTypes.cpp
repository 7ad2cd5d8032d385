#include "asa/QdbAsaTypes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "host/DBTypes.h"
#include "host/Exceptions.h"
#include "host/FMTBcd.h"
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

TAsaColumnMapping AsaMapColumnType(std::int32_t Code, std::int16_t SqlLen, std::int32_t LongSize) {
  switch (Code) {
    // Dates and times arrive as the server's text: it keeps microseconds and offsets,
    // and a value no record holds (BC, infinity) fails only where it is read.
    case DT_DATE:
      return {ntDate, DT_STRING, kAsaDateTimeTextSize, 10, 0};
    case DT_TIME:
      // A time with zone is described 6 bytes longer than one without.
      if (SqlLen > 15) return {ntDateTimeOffset, DT_STRING, kAsaDateTimeTextSize, SqlLen, 0};
      return {ntTime, DT_STRING, kAsaDateTimeTextSize, SqlLen > 0 ? SqlLen : 15, 0};
    case DT_TIMESTAMP_STRUCT:
      return {ntDateTime, DT_STRING, kAsaDateTimeTextSize, 26, 0};
    case DT_TIMESTAMP:
      if (SqlLen > 26) return {ntDateTimeOffset, DT_STRING, kAsaDateTimeTextSize, SqlLen, 0};
      return {ntDateTime, DT_STRING, kAsaDateTimeTextSize, 26, 0};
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
      return {ntFloat, DT_DOUBLE, 8, 10, 0};
    case DT_BIGINT:
      return {ntLargeint, DT_BIGINT, 8, 19, 0};
    case DT_UNSBIGINT:
      // Above 2^63 no signed 64 bits hold it: its decimal text does.
      return {ntBcd, DT_STRING, kAsaDecimalTextSize, 20, 0};
    case DT_DECIMAL: {
      const int precision = static_cast<std::uint16_t>(SqlLen) & 0xFF;
      const int scale = (static_cast<std::uint16_t>(SqlLen) >> 8) & 0xFF;
      return {ntBcd, DT_STRING, kAsaDecimalTextSize, precision, scale};
    }
    case DT_INT:
    case DT_SMALLINT:
    case DT_TINYINT:
    case DT_UNSSMALLINT:
      return {ntInteger, DT_INT, 4, 10, 0};
    case DT_UNSINT:
      // Above 2^31 no 32-bit integer holds it.
      return {ntLargeint, DT_BIGINT, 8, 10, 0};
    case DT_BINARY:
      // The slot with its count must fit into the 16-bit length the library is given.
      if (SqlLen >= 0 && SqlLen <= kAsaMaxShortBinary) return {ntBinary, DT_BINARY, SqlLen + 2, SqlLen, 0};
      return {ntBlob, DT_STRING, LongSize, 0, 0};
    case DT_LONGBINARY:
      return {ntBlob, DT_STRING, LongSize, 0, 0};
    case DT_BIT:
      return {ntBoolean, DT_BIT, 1, 5, 0};
    default:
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
    case ntLargeint:
      return 8;
    case ntBcd:
      return kAsaDecimalTextSize;
    case ntDate:
    case ntTime:
    case ntDateTime:
    case ntDateTimeOffset:
      return kAsaDateTimeTextSize;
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
    case ntBcd:
    case ntDate:
    case ntTime:
    case ntDateTime:
    case ntDateTimeOffset:
      return DT_STRING;
    case ntInteger:
      return DT_INT;
    case ntLargeint:
      return DT_BIGINT;
    case ntFloat:
    case ntCurrency:
      return DT_DOUBLE;
    case ntBoolean:
      return DT_BIT;
    case ntBinary:
    case ntBlob:
      return DT_BINARY;
    default:
      return 0;
  }
}

namespace {

void PutInt32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, sizeof v); }
std::int32_t GetInt32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string_view SlotView(const std::uint8_t* Slot, std::int32_t Size) {
  const auto* text = reinterpret_cast<const char*>(Slot);
  return std::string_view(text, strnlen(text, static_cast<std::size_t>(std::max(Size, 0))));
}

void PutSlotText(std::uint8_t* Slot, std::int32_t Size, const std::string& Text) {
  if (Size < 1) return;
  // A text longer than the slot would arrive cut: send nothing the server could take.
  const std::size_t n = Text.size() <= static_cast<std::size_t>(Size - 1) ? Text.size() : 0;
  std::memcpy(Slot, Text.data(), n);
  Slot[n] = 0;
}

bool IsTruncated(std::string_view Text) { return !Text.empty() && Text.front() == kAsaTruncatedMark; }

// The time stamp of a date or time text slot; false for what no stamp holds.
bool SlotStamp(TQuernFieldTypes FieldType, std::string_view Text, host::TSQLTimeStampOffset& Stamp) {
  bool offset = false;
  if (!host::TryStrToSQLTimeStamp(Text, Stamp, offset)) return false;
  if (FieldType == ntDateTimeOffset) return offset;
  return true;
}

}  // namespace

host::Variant AsaTextSlotToVariant(TQuernFieldTypes FieldType, const std::uint8_t* Slot, std::int32_t Size,
                                   const std::string& Column) {
  const std::string_view text = SlotView(Slot, Size);
  if (IsTruncated(text))
    throw host::EConvertError("The value of column " + Column + " is longer than " + std::to_string(Size - 1) +
                              " characters");
  if (FieldType == ntBcd) {
    std::string canonical;
    if (host::TryNormalizeDecimal(text, canonical)) return host::Variant::FromBcd(canonical);
    return host::Variant(std::string(text));
  }
  host::TSQLTimeStampOffset stamp;
  if (!SlotStamp(FieldType, text, stamp)) return host::Variant(std::string(text));
  switch (FieldType) {
    case ntDate: return host::Variant::FromDate(host::SQLTimeStampToDateTime(stamp.Stamp));
    case ntDateTimeOffset: return host::Variant::FromSQLTimeStampOffset(stamp);
    default: return host::Variant::FromSQLTimeStamp(stamp.Stamp);
  }
}

void AsaVariantToTextSlot(TQuernFieldTypes FieldType, const host::Variant& Value, std::uint8_t* Slot,
                          std::int32_t Size) {
  std::string text;
  try {
    if (FieldType == ntBcd) {
      text = Value.AsBcdText();
    } else {
      bool offset = false;
      host::TSQLTimeStampOffset stamp = Value.AsSQLTimeStamp(&offset);
      host::TSQLTimeStamp& t = stamp.Stamp;
      // A time of day alone stands on the host's day 0, as its TDateTime does, where a
      // date is needed (a time with an offset is a time with zone and keeps no date).
      const bool needsDate = FieldType == ntDate || FieldType == ntDateTime || (FieldType == ntDateTimeOffset && !offset);
      if (t.Year == 0 && needsDate) {
        t.Year = 1899;
        t.Month = 12;
        t.Day = 30;
      }
      if (FieldType == ntDate) {
        t.Hour = t.Minute = t.Second = 0;
        t.Fractions = 0;
      }
      if (FieldType == ntTime) t.Year = t.Month = t.Day = 0;
      text = host::SQLTimeStampToStr(stamp, FieldType == ntDateTimeOffset && offset);
      if (FieldType == ntDate) text.resize(10);
    }
  } catch (const host::Exception&) {
    text.clear();
  }
  PutSlotText(Slot, Size, text);
}

namespace {

[[noreturn]] void CannotHold(const TQuernFieldDef& Def, std::string_view Text) {
  if (IsTruncated(Text))
    host::DatabaseError("The value of field '" + Def.Name + "' is longer than " + std::to_string(Def.Size - 1) +
                        " characters");
  host::DatabaseError("The value '" + std::string(Text) + "' of field '" + Def.Name + "' cannot be held by the field");
}

}  // namespace

void AsaRecBufToField(const TQuernFieldDef& Def, const std::uint8_t* RecBuf, std::uint8_t* Buffer) {
  switch (Def.FieldType) {
    case ntString:
    case ntInteger:
    case ntFloat:
    case ntCurrency:
    case ntLargeint:
      std::memcpy(Buffer, RecBuf, static_cast<std::size_t>(Def.Size));
      break;
    case ntBcd: {
      const std::string_view text = SlotView(RecBuf, Def.Size);
      std::string canonical;
      host::TBcd bcd;
      if (!host::TryNormalizeDecimal(text, canonical) || !host::TryStrToBcd(canonical, bcd)) CannotHold(Def, text);
      std::memcpy(Buffer, &bcd, sizeof bcd);
      break;
    }
    case ntDate:
    case ntTime:
    case ntDateTime:
    case ntDateTimeOffset: {
      const std::string_view text = SlotView(RecBuf, Def.Size);
      host::TSQLTimeStampOffset stamp;
      if (!SlotStamp(Def.FieldType, text, stamp)) CannotHold(Def, text);
      if (Def.FieldType == ntDate) {
        PutInt32(Buffer, host::DateTimeToTimeStamp(host::SQLTimeStampToDateTime(stamp.Stamp)).Date);
      } else if (Def.FieldType == ntDateTimeOffset) {
        std::memcpy(Buffer, &stamp, sizeof stamp);
      } else {
        std::memcpy(Buffer, &stamp.Stamp, sizeof stamp.Stamp);
      }
      break;
    }
    case ntBoolean: {
      const std::uint16_t v = RecBuf[0] != 0 ? 1 : 0;
      std::memcpy(Buffer, &v, sizeof v);
      break;
    }
    case ntBinary:
      if (Def.Size > 2) std::memcpy(Buffer, RecBuf + 2, static_cast<std::size_t>(Def.Size - 2));
      break;
    default:
      break;
  }
}


void AsaFieldToRecBuf(const TQuernFieldDef& Def, std::uint8_t* RecBuf, const std::uint8_t* Buffer) {
  switch (Def.FieldType) {
    case ntString:
      // The slot's last byte is its terminator and stays as it is.
      if (Def.Size > 1) std::memcpy(RecBuf, Buffer, static_cast<std::size_t>(Def.Size - 1));
      break;
    case ntInteger:
    case ntFloat:
    case ntCurrency:
    case ntLargeint:
      std::memcpy(RecBuf, Buffer, static_cast<std::size_t>(Def.Size));
      break;
    case ntBcd: {
      host::TBcd bcd;
      std::memcpy(&bcd, Buffer, sizeof bcd);
      std::string text;
      if (!host::TryBcdToStr(bcd, text)) text.clear();
      PutSlotText(RecBuf, Def.Size, text);
      break;
    }
    case ntDate: {
      std::string text;
      try {
        text = host::SQLTimeStampToStr(
            {host::DateTimeToSQLTimeStamp(host::TimeStampToDateTime(host::TTimeStamp{0, GetInt32(Buffer)})), 0, 0},
            false);
        text.resize(10);
      } catch (const host::Exception&) {
        text.clear();
      }
      PutSlotText(RecBuf, Def.Size, text);
      break;
    }
    case ntTime:
    case ntDateTime:
    case ntDateTimeOffset: {
      host::TSQLTimeStampOffset stamp;
      std::memcpy(&stamp, Buffer, Def.FieldType == ntDateTimeOffset ? sizeof stamp : sizeof stamp.Stamp);
      std::string text;
      if (host::IsValidSQLTimeStamp(stamp.Stamp)) text = host::SQLTimeStampToStr(stamp, Def.FieldType == ntDateTimeOffset);
      PutSlotText(RecBuf, Def.Size, text);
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
