#pragma once
// Dates and times of the host.
//
// A TDateTime is a double: the whole part counts days since 1899-12-30 (day 0),
// the fraction is the time of day. Before 1899-12-30 the whole part is negative
// and the fraction still counts the time of day, away from zero: -1.5 is
// 1899-12-29 12:00, -1.25 is 1899-12-29 06:00. Arithmetic that crosses day 0
// therefore must go through the encode/decode routines or time stamps, not
// through plain addition.
//
// A TTimeStamp splits the same moment into a day number (0001-01-01 is day 1,
// proleptic Gregorian; 1899-12-30 is DateDelta = 693594) and milliseconds
// since midnight.
//
// Text conversion follows the host's FormatDateTime picture language: d dd ddd
// dddd ddddd dddddd, m mm mmm mmmm, yy yyyy, h hh, n nn, s ss, z zzz, t tt,
// am/pm a/p ampm, c, '/' (DateSeparator), ':' (TimeSeparator), quoted text in
// '...' or "...". The default settings (SysUtils.h) read and write
// "yyyy-mm-dd" and "hh:nn:ss". Left out: era and the Asian calendar
// specifiers (g, gg, e, ee).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/HostExport.h"
#include "host/SysUtils.h"

namespace host {

using TDateTime = double;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // day number, 0001-01-01 = 1
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

inline constexpr int32_t HoursPerDay = 24;
inline constexpr int32_t MinsPerDay = HoursPerDay * 60;
inline constexpr int32_t SecsPerDay = MinsPerDay * 60;
inline constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// Day number of 1899-12-30, the TDateTime origin.
inline constexpr int32_t DateDelta = 693594;

// MonthDays[IsLeapYear(y)][month - 1]: the length of each month.
using TDayTable = std::array<uint16_t, 12>;
QDB_API extern const std::array<TDayTable, 2> MonthDays;

QDB_API bool IsLeapYear(int year) noexcept;

// Encoding. The Try forms return false for parts out of range (year 1 to 9999,
// a day the month has, hour 0..23, minute and second 0..59, ms 0..999); the
// others raise EConvertError "Invalid argument to date encode" / "... time encode".
QDB_API bool TryEncodeDate(int year, int month, int day, TDateTime& value) noexcept;
QDB_API bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) noexcept;
QDB_API TDateTime EncodeDate(int year, int month, int day);
QDB_API TDateTime EncodeTime(int hour, int min, int sec, int msec);
// A date and a time of day as one value, with the sign rule above
// (EncodeDate(1899,12,29) with 12:00 gives -1.5).
QDB_API TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept;
QDB_API bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec,
                               int msec, TDateTime& value) noexcept;
QDB_API TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec,
                                 int msec);

// Decoding (times are rounded to the millisecond). Values outside 0001-01-01
// to 9999-12-31 raise EConvertError.
QDB_API void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
QDB_API void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec,
                        uint16_t& msec);
QDB_API void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day,
                            uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
// 1 = Sunday ... 7 = Saturday.
QDB_API int DayOfWeek(TDateTime value);
// The day alone (time of day zero) and the time of day alone (on day 0).
QDB_API TDateTime DateOf(TDateTime value) noexcept;
QDB_API TDateTime TimeOf(TDateTime value) noexcept;

// The current local date, time of day and both.
QDB_API TDateTime Date();
QDB_API TDateTime Time();
QDB_API TDateTime Now();

// Time stamps. DateTimeToTimeStamp rounds to the millisecond. TimeStampToDateTime
// raises EConvertError "'<date>.<time>' is not a valid timestamp" for a day
// number below 1 or a time outside 0..MSecsPerDay-1. MSecs = Date * MSecsPerDay + Time.
QDB_API TTimeStamp DateTimeToTimeStamp(TDateTime value);
QDB_API TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
QDB_API TTimeStamp MSecsToTimeStamp(int64_t msecs);
QDB_API int64_t TimeStampToMSecs(const TTimeStamp& stamp) noexcept;

// Text. DateTimeToStr leaves out the time when it is exactly midnight.
// StrToDate reads the day, month and year in the order ShortDateFormat gives
// them, separated by DateSeparator (a missing year is the current year);
// StrToTime reads hours[:minutes[:seconds[.ms]]] with an optional AM/PM marker;
// StrToDateTime a date, optionally followed by blanks and a time.
// Failures raise EConvertError "'<text>' is not a valid date" / "... time" /
// "... date and time".
QDB_API std::string DateToStr(TDateTime value);
QDB_API std::string DateToStr(TDateTime value, const TFormatSettings& settings);
QDB_API std::string TimeToStr(TDateTime value);
QDB_API std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
QDB_API std::string DateTimeToStr(TDateTime value);
QDB_API std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);
QDB_API std::string FormatDateTime(std::string_view format, TDateTime value);
QDB_API std::string FormatDateTime(std::string_view format, TDateTime value,
                                   const TFormatSettings& settings);
QDB_API TDateTime StrToDate(std::string_view text);
QDB_API TDateTime StrToDate(std::string_view text, const TFormatSettings& settings);
QDB_API bool TryStrToDate(std::string_view text, TDateTime& value);
QDB_API bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings);
QDB_API TDateTime StrToTime(std::string_view text);
QDB_API TDateTime StrToTime(std::string_view text, const TFormatSettings& settings);
QDB_API bool TryStrToTime(std::string_view text, TDateTime& value);
QDB_API bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
QDB_API TDateTime StrToDateTime(std::string_view text);
QDB_API TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings);
QDB_API bool TryStrToDateTime(std::string_view text, TDateTime& value);
QDB_API bool TryStrToDateTime(std::string_view text, TDateTime& value,
                              const TFormatSettings& settings);

// SQL time stamps: a date and time to the microsecond, as the database keeps them.
// The layout is the host's TSQLTimeStamp (16 bytes); Fractions counts microseconds.
// A time of day alone has Year, Month and Day 0.
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // microseconds, 0 .. 999999
  friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};
static_assert(sizeof(TSQLTimeStamp) == 16, "the host's TSQLTimeStamp is 16 bytes");

// The same with the offset from UTC it was given in (TimeZoneMinute has the sign of
// TimeZoneHour: +05:30 is 5 and 30, -03:30 is -3 and -30).
struct TSQLTimeStampOffset {
  TSQLTimeStamp Stamp;
  int16_t TimeZoneHour = 0;
  int16_t TimeZoneMinute = 0;
  friend bool operator==(const TSQLTimeStampOffset&, const TSQLTimeStampOffset&) = default;
};
static_assert(sizeof(TSQLTimeStampOffset) == 20, "a TSQLTimeStamp and two 16-bit offsets");

// Reads ISO text: "yyyy-mm-dd hh:nn:ss[.ffffff][+hh[:nn[:ss]]]" ('T' may stand for the
// blank), "yyyy-mm-dd" or a time of day "hh:nn:ss[.ffffff][offset]". HasOffset tells
// whether an offset was given. False for anything else, for parts out of range and
// for what no TSQLTimeStamp holds (years before 1 or after 9999, BC, infinity).
QDB_API bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStampOffset& value, bool& HasOffset) noexcept;
// ISO text of a time stamp: the date (unless Year, Month and Day are 0), the time
// when there is a date and a time or only a time, the fraction without its trailing
// zeros, and with WithOffset the offset as "+hh" or "+hh:nn". Locale-free: this is
// the text the database reads and shows.
QDB_API std::string SQLTimeStampToStr(const TSQLTimeStampOffset& value, bool WithOffset);
// Whether the parts are in range (a time of day alone counts as valid).
QDB_API bool IsValidSQLTimeStamp(const TSQLTimeStamp& value) noexcept;
// To and from TDateTime, which holds milliseconds: the fraction is rounded to them.
// An invalid stamp raises EConvertError.
QDB_API TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);
QDB_API TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// Microseconds since 0001-01-01 00:00 of the stamp, less its offset when it has one
// (so two stamps of one instant in different zones compare equal).
QDB_API int64_t SQLTimeStampToMicroseconds(const TSQLTimeStampOffset& value, bool HasOffset) noexcept;
// The stamp (without offset) of microseconds since 0001-01-01 00:00 (0 and above).
QDB_API TSQLTimeStamp MicrosecondsToSQLTimeStamp(int64_t value) noexcept;

}  // namespace host
