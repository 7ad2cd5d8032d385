/*
 * Converts date-time values to and from calendar fields, text and SQL time stamps. A TDateTime
 * counts days, with the time of day as its fraction. Decoding and formatting first turn it into a
 * TTimeStamp of whole days and milliseconds, so rounding happens in one place, and civil-calendar
 * arithmetic then yields year, month and day. Parsing runs the other way: scanners read numbers
 * from the text, and the Try encoders check their ranges before a value is stored. Overloads
 * without a settings argument use the global FormatSettings. SQL time stamps have their own fixed
 * text form and keep microseconds, which are rounded to milliseconds on the way to a TDateTime.
 */
#include "host/DateTime.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "host/Exceptions.h"

namespace host {

// Row 0 holds common years and row 1 leap years, so callers index with IsLeapYear(year) ? 1 : 0
// and then month - 1.
const std::array<TDayTable, 2> MonthDays = {{
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
}};

namespace {

// Day number (0001-01-01 = 1) of 1970-01-01; the civil-calendar arithmetic
// below counts from that day.
constexpr int64_t kUnixDay = 719163;
constexpr int32_t kMaxDay = 3652059;  // 9999-12-31

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the previous year, so the year starts in March and a
  // leap day falls at its very end.
  y -= m <= 2;
  // Subtracting 399 first makes the truncating division round down for negative years, which keeps
  // yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months from March on follow a pattern of 153 days per five months. For 1970-01-01 the shifted
  // month is 10, giving (1530 + 2) / 5 + 0 = 306 days since 1 March.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01, 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based year. Day 0 gives era 4, yoe 369, doy
// 306 and mp 10, which is 1 January, and the last line moves the year from 1969 to 1970.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far before dividing by 365; without these corrections the
  // last days of a year would spill into the next one.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

[[noreturn]] void OutOfRange(TDateTime value) {
  throw EConvertError("Date-time value " + FloatToStr(value) + " is outside the supported range");
}

}  // namespace

bool IsLeapYear(int year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Leaves value untouched on failure. The month is checked before it indexes MonthDays, so the
// order of the two tests matters.
bool TryEncodeDate(int year, int month, int day, TDateTime& value) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  if (day > MonthDays[IsLeapYear(year) ? 1 : 0][static_cast<size_t>(month - 1)]) return false;
  // Goes from days since 1970 to day numbers, then to the TDateTime scale, on which 0 is day
  // number DateDelta.
  value = static_cast<double>(DaysFromCivil(year, month, day) + kUnixDay - DateDelta);
  return true;
}

// Hour 24 and second 60 are refused, so the result stays below 1. 18:00 gives 0.75. On failure
// value is left as it was.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) noexcept {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
    return false;
  value = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v = 0;
  if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
  return v;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime v = 0;
  if (!TryEncodeTime(hour, min, sec, msec, v)) throw EConvertError("Invalid argument to time encode");
  return v;
}

// The fraction is a time of day counted forward even on negative days, so it is subtracted there:
// day -1 at 18:00 is -1.75, not -0.25. Plain addition is right only from day 0 on.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept {
  const double day = std::trunc(date);
  const double tod = std::fabs(time - std::trunc(time));
  return day < 0 ? day - tod : day + tod;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& value) noexcept {
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  value = ComposeDateTime(d, t);
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  const TDateTime d = EncodeDate(year, month, day);
  return ComposeDateTime(d, EncodeTime(hour, min, sec, msec));
}

// Splits a value into a day number and milliseconds since midnight, undoing the sign rule of
// ComposeDateTime: -1.75 becomes the day before day 0 at 18:00. Values that are not finite raise
// EConvertError.
TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  const double days = std::trunc(value);
  // Half the int32 range leaves room for adding DateDelta and the rounding carry below before the
  // cast to int32_t.
  if (!std::isfinite(value) || std::fabs(days) > static_cast<double>(std::numeric_limits<int32_t>::max() / 2))
    OutOfRange(value);
  int64_t date = static_cast<int64_t>(days) + DateDelta;
  int64_t ms = std::llround(std::fabs(value - days) * MSecsPerDay);
  if (ms >= MSecsPerDay) {  // rounding reached midnight: the next calendar day
    ms -= MSecsPerDay;
    ++date;
  }
  return TTimeStamp{static_cast<int32_t>(ms), static_cast<int32_t>(date)};
}

// Accepts days from 0001-01-01 on and a time within one day; anything else raises EConvertError.
// Only the lower end of the date is checked here.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  if (stamp.Date < 1 || stamp.Time < 0 || stamp.Time >= MSecsPerDay)
    throw EConvertError("'" + std::to_string(stamp.Date) + "." + std::to_string(stamp.Time) +
                        "' is not a valid timestamp");
  const double days = static_cast<double>(stamp.Date - DateDelta);
  const double tod = static_cast<double>(stamp.Time) / MSecsPerDay;
  return days < 0 ? days - tod : days + tod;
}

TTimeStamp MSecsToTimeStamp(int64_t msecs) {
  const int64_t date = msecs / MSecsPerDay;
  // Checked before the narrowing cast, which would otherwise silently wrap to another day.
  if (date < std::numeric_limits<int32_t>::min() || date > std::numeric_limits<int32_t>::max())
    throw EConvertError("'" + std::to_string(msecs) + "' milliseconds are not a valid timestamp");
  return TTimeStamp{static_cast<int32_t>(msecs % MSecsPerDay), static_cast<int32_t>(date)};
}

int64_t TimeStampToMSecs(const TTimeStamp& stamp) noexcept {
  // Widened before multiplying: 25 days of milliseconds already exceed an int32.
  return static_cast<int64_t>(stamp.Date) * MSecsPerDay + stamp.Time;
}

// Because the value is rounded to the millisecond first, a time less than half a millisecond
// before midnight reports the next day, in step with the 00:00 that DecodeTime returns for it.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  // The calendar fields exist for years 1 to 9999 only; this also guarantees that the casts below
  // lose nothing.
  if (ts.Date < 1 || ts.Date > kMaxDay) OutOfRange(value);
  int y = 0, m = 0, d = 0;
  CivilFromDays(ts.Date - kUnixDay, y, m, d);
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  const int32_t t = DateTimeToTimeStamp(value).Time;
  hour = static_cast<uint16_t>(t / 3600000);
  min = static_cast<uint16_t>(t / 60000 % 60);
  sec = static_cast<uint16_t>(t / 1000 % 60);
  msec = static_cast<uint16_t>(t % 1000);
}

void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& min, uint16_t& sec, uint16_t& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

// Returns 1 for Sunday to 7 for Saturday. Day 719163 (1970-01-01) leaves remainder 4 and so gives
// 5, a Thursday. Adding 7 keeps the remainder non-negative for days before day 1.
int DayOfWeek(TDateTime value) {
  const int32_t date = DateTimeToTimeStamp(value).Date;
  // Day 1 (0001-01-01) was a Monday, weekday 2.
  return static_cast<int>(((date % 7) + 7) % 7) + 1;
}

// Cuts without rounding, unlike DecodeDate: a value a fraction of a millisecond before midnight
// keeps its own day here.
TDateTime DateOf(TDateTime value) noexcept { return std::trunc(value); }
TDateTime TimeOf(TDateTime value) noexcept { return std::fabs(value - std::trunc(value)); }

// Local time to the millisecond. The clock is read once, so seconds and milliseconds come from the
// same instant.
TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  // tm counts years from 1900 and months from 0. Plain addition suffices because the current date
  // is well past day 0. A leap second, reported as 60, is held at 59, since EncodeTime would throw
  // on it.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ms));
}

// Date and Time each read the clock anew; code that needs a matching pair should split a single
// Now() value, or midnight may fall between the calls.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

// ---------------------------------------------------------------------------
// Text

namespace {

// Appends the decimal digits of v, with leading zeros up to minDigits.
void AppendNumber(std::string& out, int v, size_t minDigits) {
  char buf[16];
  const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  const auto n = static_cast<size_t>(end - buf);
  // Pads but does not cut: 5 with minDigits 2 gives "05", and 123 with minDigits 1 stays "123".
  if (n < minDigits) out.append(minDigits - n, '0');
  out.append(buf, n);
}

// ASCII case only: <cctype> would follow the process locale for the other bytes.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool StartsWithNoCase(std::string_view s, size_t i, std::string_view word) {
  // i must not exceed s.size(), as the unsigned difference would wrap and let the loop read past
  // the end.
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (AsciiLower(s[i + k]) != AsciiLower(word[k])) return false;
  return true;
}

// Walks a format string and appends the text of one date-time value. The value is decoded once in
// the constructor; Append handles runs of equal letters as tokens and calls itself for tokens that
// stand for a format from the settings. The settings are held by reference and must outlive the
// formatter.
class DateFormatter {
public:
  DateFormatter(TDateTime value, const TFormatSettings& fs) : fs_(fs) {
    DecodeDateTime(value, y_, mo_, d_, h_, n_, s_, ms_);
    // Numbered formats, the usual ones, need no weekday: it is worked out on demand.
    value_ = value;
    // Judged on the decoded, rounded fields, so a value that rounds to midnight also drops its
    // time under "c".
    midnight_ = h_ == 0 && n_ == 0 && s_ == 0 && ms_ == 0;
  }

  void Append(std::string_view f, int depth) {
    // Depth 0 is the caller's format. The limit stops endless recursion when, say, ShortDateFormat
    // itself contains "c" or "ddddd"; at depth 3 nothing is written.
    if (depth > 2) return;  // nested standard formats cannot recurse further
    // Letters are matched without case: lower the format once instead of per test.
    std::string lowered(f);
    for (char& ch : lowered) ch = AsciiLower(ch);
    const std::string_view lf = lowered;
    // Looked up over the whole format beforehand, because the marker usually follows the hour it
    // affects. A nested format is judged by its own marker.
    const bool ampm = HasAmPm(lf);
    char last = 0;  // last letter token, to tell minutes (after h) from months
    size_t i = 0;
    while (i < f.size()) {
      const char c = f[i];
      const char lc = lf[i];
      size_t run = 1;
      while (i + run < f.size() && lf[i + run] == lc) ++run;
      switch (lc) {
        case '"':
        case '\'': {
          // Quoted text is copied as it stands, up to the matching quote or, if there is none, to
          // the end. The continue skips the bookkeeping after the switch, so its letters do not
          // affect last.
          const size_t end = f.find(c, i + 1);
          const size_t stop = end == std::string_view::npos ? f.size() : end;
          out_.append(f.substr(i + 1, stop - i - 1));
          i = stop == f.size() ? stop : stop + 1;
          continue;
        }
        case 'c':
          Append(fs_.ShortDateFormat, depth + 1);
          if (!midnight_) {
            out_.push_back(' ');
            Append(fs_.LongTimeFormat, depth + 1);
          }
          // Each c is a token of its own, so the counted run is reset; i advances by run at the
          // bottom of the loop.
          run = 1;
          break;
        case 'd':
          // Letters beyond the cap are left for the next round as a new token: run is also the
          // distance i moves.
          run = std::min<size_t>(run, 6);
          if (run <= 2) AppendNumber(out_, d_, run);
          else if (run == 3) out_ += fs_.ShortDayNames[DayOfWeek(value_) - 1];
          else if (run == 4) out_ += fs_.LongDayNames[DayOfWeek(value_) - 1];
          else if (run == 5) Append(fs_.ShortDateFormat, depth + 1);
          else Append(fs_.LongDateFormat, depth + 1);
          break;
        case 'm':
          run = std::min<size_t>(run, 4);
          // In "hh:mm" the m follows an h and means minutes; in "dd/mm" it means the month. Three
          // or more m write a month name even after an h.
          if (last == 'h' && run <= 2) AppendNumber(out_, n_, run);
          else if (run <= 2) AppendNumber(out_, mo_, run);
          else if (run == 3) out_ += fs_.ShortMonthNames[mo_ - 1];
          else out_ += fs_.LongMonthNames[mo_ - 1];
          break;
        case 'y':
          // One or two y write the year within its century, so 2005 gives "05"; three or more
          // write at least four digits. The run is not capped, so all its letters are consumed.
          if (run <= 2) AppendNumber(out_, y_ % 100, 2);
          else AppendNumber(out_, y_, 4);
          break;
        case 'h': {
          run = std::min<size_t>(run, 2);
          int hour = h_;
          // On the 12-hour clock both midnight and noon read 12: hour 0 gives 12, 13 gives 1.
          if (ampm) hour = hour % 12 == 0 ? 12 : hour % 12;
          AppendNumber(out_, hour, run);
          break;
        }
        case 'n':
          run = std::min<size_t>(run, 2);
          AppendNumber(out_, n_, run);
          break;
        case 's':
          run = std::min<size_t>(run, 2);
          AppendNumber(out_, s_, run);
          break;
        case 'z':
          // "zzz" pads to three digits, so 7 ms gives "007", while a single z gives "7".
          run = run >= 3 ? 3 : 1;
          AppendNumber(out_, ms_, run);
          break;
        case 't':
          run = std::min<size_t>(run, 2);
          Append(run == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, depth + 1);
          break;
        case 'a':
          // "am/pm" and "a/p" write letters in the case the format uses, whereas "ampm" writes the
          // strings of the settings. An a that starts none of these is copied as a literal.
          if (lf.substr(i).starts_with("am/pm")) {
            out_ += h_ < 12 ? CaseLike(f.substr(i, 2), "am") : CaseLike(f.substr(i + 3, 2), "pm");
            run = 5;
          } else if (lf.substr(i).starts_with("a/p")) {
            const char m = h_ < 12 ? f[i] : f[i + 2];
            out_.push_back(m);
            run = 3;
          } else if (lf.substr(i).starts_with("ampm")) {
            out_ += h_ < 12 ? fs_.TimeAMString : fs_.TimePMString;
            run = 4;
          } else {
            out_.push_back(c);
            run = 1;
          }
          break;
        case '/':
          out_.push_back(fs_.DateSeparator);
          run = 1;
          break;
        case ':':
          out_.push_back(fs_.TimeSeparator);
          run = 1;
          break;
        default:
          out_.push_back(c);
          run = 1;
          break;
      }
      const auto u = static_cast<unsigned char>(lc);
      // Only letters update last, so the colon in "hh:mm" does not hide the h from the m.
      if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) last = lc;
      i += run;
    }
  }

  // Callable on an expiring formatter only, because it moves the text out.
  std::string Result() && { return std::move(out_); }

private:
  // Lowered is the format in lower case.
  static bool HasAmPm(std::string_view lowered) {
    if (lowered.find('a') == std::string_view::npos) return false;
    return lowered.find("am/pm") != std::string_view::npos || lowered.find("a/p") != std::string_view::npos ||
           lowered.find("ampm") != std::string_view::npos;
  }

  // "AM/PM" writes "AM", "am/pm" writes "am": the marker takes the case of the format.
  static std::string CaseLike(std::string_view sample, std::string_view word) {
    std::string r(word);
    if (sample[0] >= 'A' && sample[0] <= 'Z')
      for (char& ch : r) ch = AsciiUpper(ch);
    return r;
  }

  const TFormatSettings& fs_;
  uint16_t y_ = 0, mo_ = 0, d_ = 0, h_ = 0, n_ = 0, s_ = 0, ms_ = 0;
  TDateTime value_ = 0;
  bool midnight_ = true;
  std::string out_;
};

// Reads an unsigned number of at most 9 digits; its digit count in `digits`.
bool ReadNumber(std::string_view s, size_t& i, int& value, int& digits) {
  digits = 0;
  value = 0;
  // Nine digits fit an int without overflow. A tenth digit stays unread, and the scan then fails
  // on it.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 9) {
    value = value * 10 + (s[i++] - '0');
    ++digits;
  }
  return digits > 0;
}

void SkipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

int CurrentYear() {
  uint16_t y = 0, m = 0, d = 0;
  DecodeDate(Now(), y, m, d);
  return y;
}

// Parses a date at s[i...] and leaves i after it.
bool ScanDate(std::string_view s, size_t& i, TDateTime& value, const TFormatSettings& fs) {
  // Field order from the short date format: the first of d, m, y decides.
  std::string order;
  for (char c : fs.ShortDateFormat) {
    const char lc = AsciiLower(c);
    if ((lc == 'd' || lc == 'm' || lc == 'y') && order.find(lc) == std::string::npos) order.push_back(lc);
  }
  // A format that does not name all three parts falls back to month, day, year. "dd.mm.yyyy"
  // yields "dmy".
  if (order.size() != 3) order = "mdy";
  SkipBlanks(s, i);
  int n[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
  int count = 0;
  for (; count < 3; ++count) {
    if (count > 0) {
      // A missing separator ends the date and may leave two numbers; a separator without a number
      // after it fails in ReadNumber.
      if (i >= s.size() || s[i] != fs.DateSeparator) break;
      ++i;
    }
    if (!ReadNumber(s, i, n[count], digits[count])) return false;
  }
  if (count < 2) return false;
  int year = 0, month = 0, day = 0, yearDigits = 4;
  if (count == 3) {
    for (int k = 0; k < 3; ++k) {
      const char f = order[static_cast<size_t>(k)];
      if (f == 'd') day = n[k];
      else if (f == 'm') month = n[k];
      else {
        year = n[k];
        yearDigits = digits[k];
      }
    }
  } else {
    // Two numbers are day and month in the format's order, with the year taken from the clock.
    // yearDigits stays 4, so the century logic below leaves that year alone.
    std::string dm = order;
    dm.erase(dm.find('y'), 1);
    (dm[0] == 'd' ? day : month) = n[0];
    (dm[0] == 'd' ? month : day) = n[1];
    year = CurrentYear();
  }
  if (yearDigits <= 2) {
    const int current = CurrentYear();
    // The window places a short year in the hundred years starting at threshold. With current year
    // 2024 and window 50 the threshold is 1974: 80 becomes 1980, while 30 becomes 1930 and then
    // 2030. Without a window the current century applies.
    if (fs.TwoDigitYearCenturyWindow > 0) {
      const int threshold = current - fs.TwoDigitYearCenturyWindow;
      year += threshold / 100 * 100;
      if (year < threshold) year += 100;
    } else {
      year += current / 100 * 100;
    }
  }
  return TryEncodeDate(year, month, day, value);
}

// Reads an hour with optional minutes, seconds, milliseconds and a marker, so "7 PM" is 19:00. A
// separator is consumed only when a digit follows; otherwise it is left for the caller's end check
// to reject.
bool ScanTime(std::string_view s, size_t& i, TDateTime& value, const TFormatSettings& fs) {
  SkipBlanks(s, i);
  int part[4] = {0, 0, 0, 0}, digits = 0;
  if (!ReadNumber(s, i, part[0], digits)) return false;
  int count = 1;
  while (count < 3 && i + 1 < s.size() && s[i] == fs.TimeSeparator && s[i + 1] >= '0' && s[i + 1] <= '9') {
    ++i;
    ReadNumber(s, i, part[count++], digits);
  }
  if (count == 3 && i + 1 < s.size() && s[i] == fs.DecimalSeparator && s[i + 1] >= '0' && s[i + 1] <= '9') {
    ++i;
    ReadNumber(s, i, part[3], digits);
    if (digits > 3) return false;
    for (int k = digits; k < 3; ++k) part[3] *= 10;  // ".5" is 500 ms
  }
  SkipBlanks(s, i);
  int hour = part[0];
  auto marker = [&](std::string_view word) {
    if (word.empty() || !StartsWithNoCase(s, i, word)) return false;
    i += word.size();
    return true;
  };
  // Longer words come first, so that "P" does not take the first letter of "PM" and leave the M
  // behind. An empty marker string in the settings is skipped.
  const bool pm = marker(fs.TimePMString) || marker("PM") || marker("P");
  const bool am = !pm && (marker(fs.TimeAMString) || marker("AM") || marker("A"));
  if (am || pm) {
    // With a marker the hour must be 1 to 12. The remainder maps 12 AM to 0 and 12 PM to 12.
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(hour, part[1], part[2], part[3], value);
}

// i is a copy, so the caller's position stays where it was, even after blanks.
bool AtEnd(std::string_view s, size_t i) {
  SkipBlanks(s, i);
  return i == s.size();
}

// A text that Scan reads whole, blanks around it allowed; value is set only then.
template <typename Scanner>
bool ScanWhole(Scanner scan, std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  size_t i = 0;
  TDateTime v = 0;
  if (!scan(text, i, v, settings) || !AtEnd(text, i)) return false;
  value = v;
  return true;
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings);
}
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  DateFormatter f(value, settings);
  // An empty format means "c": the short date, followed by the long time unless it is midnight.
  f.Append(format.empty() ? std::string_view("c") : format, 0);
  return std::move(f).Result();
}

std::string DateToStr(TDateTime value) { return DateToStr(value, FormatSettings); }
std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("ddddd", value, settings);
}
std::string TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings); }
std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}
std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings); }
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

bool TryStrToDate(std::string_view text, TDateTime& value) { return TryStrToDate(text, value, FormatSettings); }
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  return ScanWhole(ScanDate, text, value, settings);
}

bool TryStrToTime(std::string_view text, TDateTime& value) { return TryStrToTime(text, value, FormatSettings); }
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  return ScanWhole(ScanTime, text, value, settings);
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  return TryStrToDateTime(text, value, FormatSettings);
}
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  size_t i = 0;
  TDateTime d = 0;
  // The date is tried first. "12:30" fails as a date when ':' is not the date separator, and the
  // whole text is then read again as a time. Once a date has been read, a bad remainder fails
  // outright.
  if (ScanDate(text, i, d, settings)) {
    if (AtEnd(text, i)) {
      value = d;
      return true;
    }
    TDateTime t = 0;
    if (i < text.size() && text[i] != ' ') return false;  // date and time are parted by blanks
    if (!ScanTime(text, i, t, settings) || !AtEnd(text, i)) return false;
    value = ComposeDateTime(d, t);
    return true;
  }
  return TryStrToTime(text, value, settings);
}

namespace {
[[noreturn]] void NotValid(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}
}  // namespace

TDateTime StrToDate(std::string_view text) { return StrToDate(text, FormatSettings); }
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime v = 0;
  if (!TryStrToDate(text, v, settings)) NotValid(text, "date");
  return v;
}
TDateTime StrToTime(std::string_view text) { return StrToTime(text, FormatSettings); }
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v = 0;
  if (!TryStrToTime(text, v, settings)) NotValid(text, "time");
  return v;
}
TDateTime StrToDateTime(std::string_view text) { return StrToDateTime(text, FormatSettings); }
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v = 0;
  if (!TryStrToDateTime(text, v, settings)) NotValid(text, "date and time");
  return v;
}

// ---------------------------------------------------------------------------
// SQL time stamps

namespace {

// Takes exactly count digits. On failure neither s nor out changes.
bool ReadDigits(std::string_view& s, size_t count, int& out) {
  if (s.size() < count) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  s.remove_prefix(count);
  return true;
}

// Consumes the character only on a match, so callers can also use it to test for optional parts.
bool ReadSeparator(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

bool ReadTimeOfDay(std::string_view& s, TSQLTimeStamp& t) {
  int h = 0, mi = 0, se = 0;
  if (!ReadDigits(s, 2, h) || !ReadSeparator(s, ':') || !ReadDigits(s, 2, mi) || !ReadSeparator(s, ':') ||
      !ReadDigits(s, 2, se))
    return false;
  uint32_t us = 0;
  if (ReadSeparator(s, '.')) {
    int n = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
      if (n == 6) return false;  // finer than a microsecond: no stamp holds it
      us = us * 10 + static_cast<uint32_t>(s.front() - '0');
      ++n;
      s.remove_prefix(1);
    }
    if (n == 0) return false;
    // Scales the fraction to microseconds: ".25" is read as 25 with n 2 and becomes 250000.
    for (; n < 6; ++n) us *= 10;
  }
  if (h > 23 || mi > 59 || se > 59) return false;
  t.Hour = static_cast<uint16_t>(h);
  t.Minute = static_cast<uint16_t>(mi);
  t.Second = static_cast<uint16_t>(se);
  t.Fractions = us;
  return true;
}

bool ReadOffset(std::string_view& s, TSQLTimeStampOffset& value, bool& HasOffset) {
  HasOffset = false;
  // The offset is optional: its absence is a success with HasOffset false, and s is left for the
  // caller to check.
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return true;
  const int sign = s.front() == '-' ? -1 : 1;
  s.remove_prefix(1);
  int h = 0, mi = 0, se = 0;
  if (!ReadDigits(s, 2, h)) return false;
  if (ReadSeparator(s, ':')) {
    if (!ReadDigits(s, 2, mi)) return false;
    // Offsets in seconds (old local mean times) have no place in the stamp.
    if (ReadSeparator(s, ':') && (!ReadDigits(s, 2, se) || se != 0)) return false;
  }
  if (h > 15 || mi > 59) return false;
  value.TimeZoneHour = static_cast<int16_t>(sign * h);
  // The sign goes on the minutes too, so "-00:30" stays negative although its hour is 0.
  value.TimeZoneMinute = static_cast<int16_t>(sign * mi);
  HasOffset = true;
  return true;
}

}  // namespace

bool IsValidSQLTimeStamp(const TSQLTimeStamp& v) noexcept {
  if (v.Hour > 23 || v.Minute > 59 || v.Second > 59 || v.Fractions > 999999) return false;
  // A date of all zeros marks a stamp that carries a time only.
  if (v.Year == 0 && v.Month == 0 && v.Day == 0) return true;
  if (v.Year < 1 || v.Year > 9999 || v.Month < 1 || v.Month > 12 || v.Day < 1) return false;
  return v.Day <= MonthDays[IsLeapYear(v.Year) ? 1 : 0][static_cast<size_t>(v.Month - 1)];
}

// Accepts a date, a date and time parted by a blank or 'T', or a time alone; an offset may follow
// the time. value is written only on success, but HasOffset can be set even when the text is
// refused later.
bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStampOffset& value, bool& HasOffset) noexcept {
  TSQLTimeStampOffset out;
  HasOffset = false;
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // A colon in third place tells "12:30:00" from a date, whose year takes four digits.
  if (s.size() >= 3 && s[2] == ':') {
    if (!ReadTimeOfDay(s, out.Stamp) || !ReadOffset(s, out, HasOffset) || !s.empty()) return false;
    value = out;
    return true;
  }
  int y = 0, m = 0, d = 0;
  if (!ReadDigits(s, 4, y) || !ReadSeparator(s, '-') || !ReadDigits(s, 2, m) || !ReadSeparator(s, '-') ||
      !ReadDigits(s, 2, d))
    return false;
  out.Stamp.Year = static_cast<int16_t>(y);
  out.Stamp.Month = static_cast<uint16_t>(m);
  out.Stamp.Day = static_cast<uint16_t>(d);
  if (!s.empty() && (s.front() == ' ' || s.front() == 'T')) {
    s.remove_prefix(1);
    if (!ReadTimeOfDay(s, out.Stamp) || !ReadOffset(s, out, HasOffset)) return false;
  }
  // Year 0 is refused in written dates because an all-zero date is reserved for stamps without
  // one.
  if (!s.empty() || !IsValidSQLTimeStamp(out.Stamp) || out.Stamp.Year == 0) return false;
  value = out;
  return true;
}

namespace {

// Fills the field from the right and drops higher digits, so it writes exactly digits characters
// and returns the position after them.
char* PutDigits(char* p, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
  return p + digits;
}

}  // namespace

std::string SQLTimeStampToStr(const TSQLTimeStampOffset& value, bool WithOffset) {
  // Written digit by digit: every time stamp a row shows comes through here.
  const TSQLTimeStamp& t = value.Stamp;
  // The longest text, with sign, date, six fraction digits and offset, takes 33 characters. The
  // remainders below keep each field to its width even for an invalid stamp, which
  // SQLTimeStampToDateTime passes here for its error message.
  char buf[48];
  char* p = buf;
  if (t.Year != 0 || t.Month != 0 || t.Day != 0) {
    if (t.Year < 0) *p++ = '-';
    p = PutDigits(p, static_cast<unsigned>(std::abs(t.Year)), 4);
    *p++ = '-';
    p = PutDigits(p, t.Month % 100u, 2);
    *p++ = '-';
    p = PutDigits(p, t.Day % 100u, 2);
    *p++ = ' ';
  }
  p = PutDigits(p, t.Hour % 100u, 2);
  *p++ = ':';
  p = PutDigits(p, t.Minute % 100u, 2);
  *p++ = ':';
  p = PutDigits(p, t.Second % 100u, 2);
  if (t.Fractions != 0) {
    *p++ = '.';
    // Six digits are written and trailing zeros trimmed, so 250000 shows as ".25".
    p = PutDigits(p, t.Fractions % 1000000u, 6);
    while (p[-1] == '0') --p;
  }
  if (WithOffset) {
    *p++ = value.TimeZoneHour < 0 || value.TimeZoneMinute < 0 ? '-' : '+';
    p = PutDigits(p, static_cast<unsigned>(std::abs(value.TimeZoneHour)) % 100u, 2);
    // Whole-hour offsets are written short, as "+02"; others with minutes, as "-03:30".
    if (value.TimeZoneMinute != 0) {
      *p++ = ':';
      p = PutDigits(p, static_cast<unsigned>(std::abs(value.TimeZoneMinute)) % 100u, 2);
    }
  }
  return std::string(buf, p);
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
  if (!IsValidSQLTimeStamp(value))
    throw EConvertError("'" + SQLTimeStampToStr({value, 0, 0}, false) + "' is not a valid time stamp");
  const int64_t ms = ((int64_t{value.Hour} * 60 + value.Minute) * 60 + value.Second) * 1000 +
                     (value.Fractions + 500) / 1000;
  // A stamp without a date gets day 0 of the TDateTime scale, so a time alone converts to its bare
  // fraction, apart from a rounding up to midnight.
  TTimeStamp stamp{0, DateDelta};
  if (value.Year != 0) stamp.Date = static_cast<int32_t>(DaysFromCivil(value.Year, value.Month, value.Day) + kUnixDay);
  // Rounding to the millisecond may reach the next midnight.
  const TTimeStamp rounded = MSecsToTimeStamp(TimeStampToMSecs(stamp) + ms);
  return TimeStampToDateTime(rounded);
}

// The result carries a date even for a value below 1, and its Fractions are whole milliseconds,
// that is multiples of 1000.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  if (stamp.Date < 1 || stamp.Date > kMaxDay) OutOfRange(value);
  int y = 0, m = 0, d = 0;
  CivilFromDays(stamp.Date - kUnixDay, y, m, d);
  TSQLTimeStamp t;
  t.Year = static_cast<int16_t>(y);
  t.Month = static_cast<uint16_t>(m);
  t.Day = static_cast<uint16_t>(d);
  t.Hour = static_cast<uint16_t>(stamp.Time / 3600000);
  t.Minute = static_cast<uint16_t>(stamp.Time / 60000 % 60);
  t.Second = static_cast<uint16_t>(stamp.Time / 1000 % 60);
  t.Fractions = static_cast<uint32_t>(stamp.Time % 1000) * 1000;
  return t;
}

// Counts from midnight of 0001-01-01, so 0 gives that very instant. value must not be negative,
// since the divisions truncate toward zero.
TSQLTimeStamp MicrosecondsToSQLTimeStamp(int64_t value) noexcept {
  constexpr int64_t kDay = int64_t{86400} * 1000000;
  const int64_t day = value / kDay;
  int64_t us = value % kDay;
  int y = 0, m = 0, d = 0;
  // day is 0-based while kUnixDay is a 1-based day number, hence the added 1.
  CivilFromDays(day + 1 - kUnixDay, y, m, d);
  TSQLTimeStamp t;
  t.Year = static_cast<int16_t>(y);
  t.Month = static_cast<uint16_t>(m);
  t.Day = static_cast<uint16_t>(d);
  t.Fractions = static_cast<uint32_t>(us % 1000000);
  us /= 1000000;
  t.Second = static_cast<uint16_t>(us % 60);
  t.Minute = static_cast<uint16_t>(us / 60 % 60);
  t.Hour = static_cast<uint16_t>(us / 3600);
  return t;
}

// The inverse of MicrosecondsToSQLTimeStamp for stamps without an offset. The stamp must be valid,
// as nothing is checked here; one without a date counts from day 0.
int64_t SQLTimeStampToMicroseconds(const TSQLTimeStampOffset& value, bool HasOffset) noexcept {
  const TSQLTimeStamp& t = value.Stamp;
  const int64_t day = t.Year == 0 ? 0 : DaysFromCivil(t.Year, t.Month, t.Day) + kUnixDay - 1;
  int64_t us = ((day * 24 + t.Hour) * 60 + t.Minute) * 60 + t.Second;
  // Subtracting the offset gives UTC: 10:00 at +02:00 counts as 08:00. Hour and minute share their
  // sign, so a plain sum works. A time alone may turn negative, as 00:30 at +01:00 does.
  if (HasOffset) us -= (int64_t{value.TimeZoneHour} * 60 + value.TimeZoneMinute) * 60;
  return us * 1000000 + t.Fractions;
}

}  // namespace host
