// The calendar: civil dates and days, date-time records and their ISO text.
#include "client/src/values_p.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace qdbclient {

using sql::Oid;
namespace oid = sql::oid;
using namespace values_detail;

namespace {

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, negative before it. Years
// are counted in eras of 400, each exactly 146097 days long. For 1970-01-01 the era is 4, the year
// in it 369 and the day of that year 306, which adds up to 719468 and so gives 0.
long daysFromCivil(int y, int m, int d)
{
    // January and February belong to the year before, which puts the leap day at the end of the
    // counted year.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is first moved down to make the era round
    // down.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

} // namespace

namespace values_detail {

// The month must be 1 to 12, as it indexes the table directly; parseDateTime tests it before
// calling.
int monthDays(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}
// `days`: the date's days since 1970-01-01, when the caller knows them.
void fillDate(SQLDATETIME &r, int y, int m, int d, std::optional<long> known)
{
    r.year = static_cast<uint16_t>(y);
    // The record counts months from 0, so every reader of it adds 1 back.
    r.month = static_cast<uint8_t>(m - 1);
    r.day = static_cast<uint8_t>(d);
    long days = known ? *known : daysFromCivil(y, m, d); // 1970-01-01 was a Thursday
    // The remainder can be -6 to 6; adding 11 makes it positive and puts Thursday at 4, with
    // Sunday as 0. Day -1 gives 10 % 7 = 3, a Wednesday.
    r.day_of_week = static_cast<uint8_t>(((days % 7) + 11) % 7);
    // Counted from 0: 1 January is day 0.
    r.day_of_year = static_cast<uint16_t>(days - daysFromCivil(y, 1, 1));
}

} // namespace values_detail

namespace {

// Takes exactly `digits` digits off the front of `s`. On failure neither `s` nor `out` has
// changed.
bool readInt(std::string_view &s, std::size_t digits, int &out)
{
    if (s.size() < digits)
        return false;
    int v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(digits);
    return true;
}

// Takes a time off the front of `s` and leaves whatever follows it, so the caller must check that
// nothing is left.
bool parseTime(std::string_view &s, SQLDATETIME &r)
{
    int h, mi, se;
    if (!readInt(s, 2, h) || s.empty() || s[0] != ':')
        return false;
    s.remove_prefix(1);
    if (!readInt(s, 2, mi) || s.empty() || s[0] != ':')
        return false;
    s.remove_prefix(1);
    if (!readInt(s, 2, se))
        return false;
    uint32_t us = 0;
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        int n = 0;
        while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
            // Digits after the sixth are consumed but dropped, not rounded: .1234567 gives 123456.
            if (n < 6)
                us = us * 10 + static_cast<uint32_t>(s[0] - '0');
            ++n;
            s.remove_prefix(1);
        }
        // A short fraction is scaled up to microseconds: .5 gives 5, then 500000.
        for (; n < 6; ++n)
            us *= 10;
    }
    // A leap second of 60 is let through here and stored as 59 below.
    if (h > 24 || mi > 59 || se > 60)
        return false;
    if (h == 24)
        h = 23, mi = 59, se = 59, us = 999999; // 24:00:00 is the end of the day
    r.hour = static_cast<uint8_t>(h);
    r.minute = static_cast<uint8_t>(mi);
    r.second = static_cast<uint8_t>(se > 59 ? 59 : se);
    r.microsecond = us;
    // A time zone offset (+01, -05:30) is the server's; the record has no place for it.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
        while (!s.empty() && ((s[0] >= '0' && s[0] <= '9') || s[0] == ':'))
            s.remove_prefix(1);
    }
    return true;
}

} // namespace

namespace values_detail {

std::string formatDate(const SQLDATETIME &r)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", r.year, r.month + 1u, static_cast<unsigned>(r.day));
    return buf;
}
std::string formatTime(const SQLDATETIME &r)
{
    char buf[24];
    // The modulo keeps the fraction at six digits whatever the field holds.
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%06u", static_cast<unsigned>(r.hour),
                  static_cast<unsigned>(r.minute), static_cast<unsigned>(r.second),
                  static_cast<unsigned>(r.microsecond % 1000000));
    return buf;
}

// Days since 1970-01-01 to a civil date.
void civilFromDays(long z, int &y, int &m, int &d)
{
    // The inverse of daysFromCivil, with the same eras and years starting in March. Day 0 becomes
    // 719468: era 4, day 135080 of it, year 369, day 306, month 10 from March, which is 1 January
    // 1970.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365; the last term keeps the final day of an era
    // in year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long>(yoe) + era * 400 + (m <= 2));
}

} // namespace values_detail

bool parseDateTime(std::string_view s, SQLDATETIME &r)
{
    r = SQLDATETIME{};
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    // A colon in third place means a time alone; the date fields then stay zero.
    if (s.size() >= 3 && s[2] == ':') {
        if (!parseTime(s, r))
            return false;
        return s.empty();
    }
    int y, m, d;
    if (!readInt(s, 4, y) || s.empty() || s[0] != '-')
        return false;
    s.remove_prefix(1);
    if (!readInt(s, 2, m) || s.empty() || s[0] != '-')
        return false;
    s.remove_prefix(1);
    if (!readInt(s, 2, d))
        return false;
    // The order matters: monthDays may only see a month already known to be valid.
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > monthDays(y, m))
        return false;
    fillDate(r, y, m, d);
    if (!s.empty() && (s[0] == ' ' || s[0] == 'T')) {
        s.remove_prefix(1);
        if (!parseTime(s, r))
            return false;
    }
    // Anything left over, such as a BC suffix, makes the text invalid. `r` may already be partly
    // filled by then.
    return s.empty();
}

} // namespace qdbclient
