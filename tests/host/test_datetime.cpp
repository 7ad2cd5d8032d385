/*
 * Checks date and time values held as a double that counts days from 1899-12-30, with the time of
 * day as the fraction. Before that day the fraction still counts forward in time although the
 * number is negative, so many cases sit on both sides of zero. Encoding and decoding come first,
 * then timestamps made of milliseconds and a day number from year one, and last the conversion to
 * and from text. Expected values are mostly fixed numbers, with round trips to tie the two
 * directions together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/DateTime.h"
#include "host/Exceptions.h"

using namespace host;

namespace {

struct DayCase {
  int y, m, d;
  double value;
};

// Each row is checked both ways, from parts to number and back. The first and last supported days
// are among them.
TEST(DateTime, DayCountAroundTheOrigin) {
  const DayCase cases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},      {1899, 12, 29, -1},     {1900, 1, 1, 2},
      {1900, 3, 1, 61},    {2000, 1, 1, 36526},    {1, 1, 1, -693593},     {9999, 12, 31, 2958465},
      {1600, 3, 1, -109511},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(c.value, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(DateTime, TimeOfDayCountsAwayFromZeroBeforeTheOrigin) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 12, 0, 0, 0), -1.5);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 12, 0, 0, 0), 0.5);
  EXPECT_DOUBLE_EQ(ComposeDateTime(EncodeDate(1899, 12, 28), EncodeTime(18, 0, 0, 0)), -2.75);
  uint16_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
  EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}), std::vector<int>({1899, 12, 29, 6, 0, 0, 0}));
  DecodeDateTime(-0.5, y, m, d, h, n, s, ms);  // on day 0 the sign carries no meaning
  EXPECT_EQ(std::vector<int>({y, m, d, h}), std::vector<int>({1899, 12, 30, 12}));
  EXPECT_DOUBLE_EQ(DateOf(-1.25), -1);
  EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
}

TEST(DateTime, RoundingToTheMillisecondCarriesIntoTheNextDay) {
  uint16_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  // 1e-10 of a day is about 9 microseconds, less than half a millisecond, so the time rounds up to
  // 24:00 and must become 00:00 of day 1.
  DecodeDateTime(1 - 1e-10, y, m, d, h, n, s, ms);
  EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}), std::vector<int>({1899, 12, 31, 0, 0, 0, 0}));
  // The value is day -1 with a fraction just below 1. The carry goes forward in time to day 0, not
  // to day -2.
  DecodeDateTime(-2 + 1e-10, y, m, d, h, n, s, ms);  // 1899-12-29 23:59:59.99999...
  EXPECT_EQ(std::vector<int>({y, m, d, h}), std::vector<int>({1899, 12, 30, 0}));
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
  EXPECT_EQ(std::vector<int>({h, n, s, ms}), std::vector<int>({23, 59, 59, 999}));
}

// Four parts serve dates and times alike; for dates the last one is unused.
struct BadParts {
  int a, b, c, d;
};

TEST(DateTime, BadPartsRaise) {
  const BadParts dates[] = {{2001, 2, 29, 0}, {2024, 13, 1, 0}, {2024, 0, 1, 0}, {0, 1, 1, 0},
                            {10000, 1, 1, 0}, {2024, 4, 31, 0}, {2024, 1, 0, 0}};
  for (const auto& p : dates) {
    TDateTime v = 0;
    // The Try form reports bad parts by returning false, the plain form by raising.
    EXPECT_FALSE(TryEncodeDate(p.a, p.b, p.c, v)) << p.a << "-" << p.b << "-" << p.c;
    try {
      EncodeDate(p.a, p.b, p.c);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
  }
  const BadParts times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& p : times) {
    try {
      EncodeTime(p.a, p.b, p.c, p.d);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
  }
  // The counterpart to the refused 2001-02-29: 2000 is a leap year, and 36526 + 31 + 28 = 36585.
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 2, 29), 36585);
  uint16_t y = 0, m = 0, d = 0;
  // Far beyond 2958465, the number of 9999-12-31.
  EXPECT_THROW(DecodeDate(1e9, y, m, d), EConvertError);
  EXPECT_THROW(DecodeDate(-693594, y, m, d), EConvertError);  // the day before 0001-01-01
}

TEST(DateTime, LeapYearsAndMonthLengths) {
  const std::pair<int, bool> years[] = {{1900, false}, {2000, true}, {2024, true}, {2023, false},
                                        {2100, false}, {1600, true}, {4, true}};
  for (const auto& [year, leap] : years) EXPECT_EQ(IsLeapYear(year), leap) << year;
  // The first index is 1 for leap years and the second is the month counted from 0, so [1][1] is
  // February with 29 days.
  EXPECT_EQ(MonthDays[1][1], 29);
  EXPECT_EQ(MonthDays[0][1], 28);
  int total = 0;
  for (int m = 0; m < 12; ++m) total += MonthDays[0][static_cast<size_t>(m)];
  EXPECT_EQ(total, 365);
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(DayOfWeek(0), 7);                          // 1899-12-30, a Saturday
  // The day is the whole part, -1. Rounding down to -2 would give Thursday, 5.
  EXPECT_EQ(DayOfWeek(-1.5), 6);                       // 1899-12-29, a Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 14)), 1);    // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 15)), 2);    // Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);        // Monday
}

TEST(TimeStamp, DayNumbersFromYearOne) {
  // A stamp holds the milliseconds since midnight and then the day number, where 0001-01-01 is 1.
  // DateDelta is the number of day 0.
  EXPECT_EQ(DateTimeToTimeStamp(0), (TTimeStamp{0, DateDelta}));
  EXPECT_EQ(DateDelta, 693594);
  // Day -1 becomes 693594 - 1 = 693593, and the half day is 43200000 ms, positive despite the
  // negative input.
  EXPECT_EQ(DateTimeToTimeStamp(-1.5), (TTimeStamp{43200000, 693593}));
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
  // 2000-03-01 is day 36586, and 36586 + 693594 = 730180; 1 s and 5 ms make 1005.
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDateTime(2000, 3, 1, 0, 0, 1, 5)), (TTimeStamp{1005, 730180}));
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({43200000, 693593}), -1.5);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({21600000, DateDelta}), 0.25);
  // These are whole numbers of milliseconds, so the stamp loses nothing: 0.999 of a day is
  // 86313600 ms.
  for (double v : {-693593.0, -1.75, -1.0, 0.0, 0.999, 36526.5, 2958465.25}) {
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(DateTimeToTimeStamp(v)), v) << v;
  }
}

TEST(TimeStamp, Milliseconds) {
  // The total is the day number times MSecsPerDay plus the time, so day 1 starts at MSecsPerDay
  // and not at 0.
  EXPECT_EQ(TimeStampToMSecs({12, 2}), 2LL * MSecsPerDay + 12);
  EXPECT_EQ(MSecsToTimeStamp(2LL * MSecsPerDay + 12), (TTimeStamp{12, 2}));
  const TTimeStamp t = DateTimeToTimeStamp(EncodeDateTime(2024, 1, 15, 10, 30, 0, 250));
  EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(t)), t);
  // The quotient would be a day number of about 1.07e11, too large for a stamp.
  EXPECT_THROW(MSecsToTimeStamp(INT64_MAX), EConvertError);
}

TEST(TimeStamp, InvalidStampsRaise) {
  try {
    TimeStampToDateTime({0, 0});
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.0' is not a valid timestamp");
  }
  // The time must lie between 0 and MSecsPerDay - 1, so both neighbours of that range are tried
  // with a valid day.
  EXPECT_THROW(TimeStampToDateTime({-1, 5}), EConvertError);
  EXPECT_THROW(TimeStampToDateTime({MSecsPerDay, 5}), EConvertError);
  EXPECT_THROW(TimeStampToDateTime(MSecsToTimeStamp(-1)), EConvertError);
}

TEST(DateText, DefaultsAreIsoLike) {
  EXPECT_EQ(DateToStr(EncodeDate(2024, 1, 15)), "2024-01-15");
  EXPECT_EQ(TimeToStr(EncodeTime(9, 5, 7, 0)), "09:05:07");
  // At exactly midnight the time is left out; one second later it is printed.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 1, 15)), "2024-01-15");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 1, 15, 0, 0, 1, 0)), "2024-01-15 00:00:01");
  EXPECT_EQ(DateTimeToStr(-1.5), "1899-12-29 12:00:00");
  EXPECT_EQ(DateTimeToStr(0.75), "1899-12-30 18:00:00");
}

TEST(DateText, FormatPictures) {
  // The parts are small and distinct, so a missing leading zero or a swapped month and minute
  // shows in the text.
  const TDateTime v = EncodeDateTime(2024, 1, 5, 13, 7, 9, 45);
  const std::pair<const char*, const char*> cases[] = {
      {"dddd d mmmm yyyy", "Friday 5 January 2024"},
      {"ddd dd mmm yy", "Fri 05 Jan 24"},
      {"hh:mm", "13:07"},  // m after h is the minute
      {"h:nn am/pm", "1:07 pm"},
      {"h:nn AMPM", "1:07 PM"},
      {"hh:nn:ss.zzz", "13:07:09.045"},
      {"'Day' d \"of\" m", "Day 5 of 1"},
      {"yyyy/mm/dd", "2024-01-05"},
      {"ddddd t", "2024-01-05 13:07"},
  };
  // An am/pm mark switches the hours to the 12-hour clock, so 13 becomes 1, and its letter case is
  // copied. '/' stands for the date separator, which is '-' by default, and quoted text is copied
  // unchanged.
  for (const auto& [format, text] : cases) EXPECT_EQ(FormatDateTime(format, v), text) << format;
}

TEST(DateText, OtherSettings) {
  TFormatSettings fs;
  fs.ShortDateFormat = "dd/mm/yyyy";
  // The picture keeps its slashes; each is replaced by this separator, both when writing and when
  // reading.
  fs.DateSeparator = '.';
  const TDateTime v = EncodeDate(2024, 1, 15);
  EXPECT_EQ(DateToStr(v, fs), "15.01.2024");
  EXPECT_DOUBLE_EQ(StrToDate("15.01.2024", fs), v);
  EXPECT_DOUBLE_EQ(StrToDate("5.1.2024", fs), EncodeDate(2024, 1, 5));
  EXPECT_THROW(StrToDate("2024-01-15", fs), EConvertError);
}

TEST(DateText, Parsing) {
  EXPECT_DOUBLE_EQ(StrToDate("2024-01-15"), EncodeDate(2024, 1, 15));
  EXPECT_DOUBLE_EQ(StrToDate(" 24-01-15 "), EncodeDate(2024, 1, 15));  // two-digit year in the window
  EXPECT_DOUBLE_EQ(StrToTime("10:30"), EncodeTime(10, 30, 0, 0));
  // The digits after the point are a fraction of a second, so ".5" means 500 ms, not 5.
  EXPECT_DOUBLE_EQ(StrToTime("10:30:15.5"), EncodeTime(10, 30, 15, 500));
  EXPECT_DOUBLE_EQ(StrToTime("1:30 PM"), EncodeTime(13, 30, 0, 0));
  // 12 am is hour 0, not noon.
  EXPECT_DOUBLE_EQ(StrToTime("12:00 am"), 0);
  EXPECT_DOUBLE_EQ(StrToDateTime("2024-01-15 10:30:00"), EncodeDateTime(2024, 1, 15, 10, 30, 0, 0));
  EXPECT_DOUBLE_EQ(StrToDateTime("1899-12-29 12:00"), -1.5);
  // A time without a date falls on day 0, so 18:00 is simply 0.75.
  EXPECT_DOUBLE_EQ(StrToDateTime("18:00"), 0.75);
  EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(-2.25)), -2.25);
  try {
    StrToDate("2024-02-30");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'2024-02-30' is not a valid date");
  }
  // "13:00 PM" fails because an hour with an am/pm mark cannot exceed 12.
  for (const char* bad : {"25:00", "10:60", "13:00 PM", "", "x"}) EXPECT_THROW(StrToTime(bad), EConvertError) << bad;
  // Text left over after the date, a missing blank before the time and an hour out of range are
  // all refused.
  for (const char* bad : {"2024-01-15x", "2024-01-1510:00", "2024-01-15 99:00"})
    EXPECT_THROW(StrToDateTime(bad), EConvertError) << bad;
}

TEST(DateTime, NowIsToday) {
  const TDateTime today = Date();
  // Read after `today`, so that `now` cannot be the earlier of the two.
  const TDateTime now = Now();
  EXPECT_GE(now, today);
  EXPECT_LT(now, today + 2);  // midnight may pass between the two calls
  EXPECT_GE(Time(), 0);
  EXPECT_LT(Time(), 1);
}

}  // namespace
