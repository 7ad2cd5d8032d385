// Binary to host: result values in the server's binary format, into output variables or as text.
#include "client/src/values_p.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace qdbclient {

using sql::Oid;
namespace oid = sql::oid;
using namespace values_detail;

namespace {

// Reads at most 8 bytes, most significant first; a shorter value is extended with zeros.
uint64_t bigEndian(const char *data, int length)
{
    uint64_t x = 0;
    for (int i = 0; i < length; ++i)
        x = (x << 8) | static_cast<unsigned char>(data[i]);
    return x;
}

// Needs a length of 1 to 8. The value is moved to the top of 64 bits and shifted back
// arithmetically, which copies its sign bit down: the two bytes FF FE give -2, not 65534.
int64_t signedBigEndian(const char *data, int length)
{
    const uint64_t x = bigEndian(data, length);
    const int shift = 64 - 8 * length;
    return shift > 0 ? static_cast<int64_t>(x << shift) >> shift : static_cast<int64_t>(x);
}

// The bit pattern is copied, not converted. Any length other than 4 is read as 8 bytes, so the
// caller must pass a real float4 or float8 value.
double binaryFloat(const char *data, int length)
{
    if (length == 4) {
        const uint32_t bits = static_cast<uint32_t>(bigEndian(data, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    const uint64_t bits = bigEndian(data, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// The server's text of a float. With extra_float_digits above 0 the shortest exact text:
// fixed notation for decimal exponents from -4 up to 14 (5 for real), else d.ddde+XX;
// otherwise %g with 15 (real: 6) plus extra_float_digits significant digits, at least 1.
std::string floatText(double d, bool real, int extraFloatDigits = kShortestFloatDigits)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    if (extraFloatDigits <= 0) {
        const int digits = std::max(
            1,
            (real ? std::numeric_limits<float>::digits10 : std::numeric_limits<double>::digits10) + extraFloatDigits);
        // %g of the C locale, whatever locale the process runs in.
        const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
        return std::string(buf, r.ptr);
    }
    const float f = static_cast<float>(d);
    auto r = real ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific)
                  : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    int exponent = 0;
    const char *first = sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0);
    std::from_chars(first, sci.data() + sci.size(), exponent);
    if (exponent >= -4 && exponent < (real ? 6 : 15)) {
        r = real ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed)
                 : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        return std::string(buf, r.ptr);
    }
    return std::string(sci);
}

// The value is an 8-byte header (digit count, weight, sign, display scale) followed by digits in
// base 10000, two bytes each. Digit k is worth 10000 to the power weight - k. 12345.67 comes as
// weight 1, scale 2 and digits 1, 2345, 6700; the last group is written in full and cut to 67.
std::string numericText(const char *data, int length)
{
    if (length < 8)
        cannotConvert("a numeric value from the server");
    const int ndigits = static_cast<int>(signedBigEndian(data, 2));
    const int weight = static_cast<int>(signedBigEndian(data + 2, 2));
    const unsigned sign = static_cast<unsigned>(bigEndian(data + 4, 2));
    const int dscale = static_cast<int>(bigEndian(data + 6, 2));
    // NaN and the infinities are told by the sign field alone, so they are settled before the
    // digits are looked at.
    if (sign == 0xC000)
        return "NaN";
    if (sign == 0xD000)
        return "Infinity";
    if (sign == 0xF000)
        return "-Infinity";
    // With this check passed, `digit` cannot read past the end of the data.
    if (ndigits < 0 || length < 8 + 2 * ndigits)
        cannotConvert("a numeric value from the server");
    // Positions outside the digits sent count as zero. The server leaves out zero groups at either
    // end, so 10000 comes as the single digit 1 with weight 1.
    auto digit = [&](int k) { return k >= 0 && k < ndigits ? static_cast<int>(bigEndian(data + 8 + 2 * k, 2)) : 0; };
    std::string out = sign == 0x4000 ? "-" : "";
    char group[8];
    // A value below 1 has no integer group, and the loop below would write nothing before the
    // point.
    if (weight < 0)
        out += '0';
    for (int k = 0; k <= weight; ++k) {
        // Only the first group goes without padding; later ones need their zeros, or 10002 would
        // come out as 12.
        std::snprintf(group, sizeof group, k == 0 ? "%d" : "%04d", digit(k));
        out += group;
    }
    if (dscale > 0) {
        std::string fraction;
        // For a weight below -1 this starts at a negative position, which yields the zero groups
        // after the point: weight -2 with digit 1 gives 0000 0001.
        for (int k = weight + 1; static_cast<int>(fraction.size()) < dscale; ++k) {
            std::snprintf(group, sizeof group, "%04d", digit(k));
            fraction += group;
        }
        fraction.resize(static_cast<std::size_t>(dscale));
        out += '.' + fraction;
    }
    return out;
}

// The server counts binary dates and timestamps from 2000-01-01, while the calendar functions
// count from 1970-01-01.
constexpr long kDaysFrom1970To2000 = 10957;
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;

// `us` must not be negative. The server's 24:00:00 comes out as hour 24 here, whereas parseTime
// turns it into the last microsecond of the day.
void timeOfDay(int64_t us, SQLDATETIME &r)
{
    r.hour = static_cast<uint8_t>(us / 3600000000);
    r.minute = static_cast<uint8_t>(us / 60000000 % 60);
    r.second = static_cast<uint8_t>(us / 1000000 % 60);
    r.microsecond = static_cast<uint32_t>(us % 1000000);
}

// Writes `value` as `digits` decimal digits at `p` (every date and time a row holds goes
// through here: no snprintf for them).
char *putDigits(char *p, unsigned value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        p[i] = static_cast<char>('0' + value % 10);
    return p + digits;
}

// The server's text of a time of day at `buf` (15 bytes): seconds with trailing zeros of
// the fraction cut; returns its end.
char *timeChars(char *buf, const SQLDATETIME &r)
{
    char *p = putDigits(buf, r.hour, 2);
    *p++ = ':';
    p = putDigits(p, r.minute, 2);
    *p++ = ':';
    p = putDigits(p, r.second, 2);
    if (r.microsecond) {
        *p++ = '.';
        p = putDigits(p, r.microsecond % 1000000, 6);
        while (p[-1] == '0')
            --p;
    }
    return p;
}

std::string timeText(const SQLDATETIME &r)
{
    char buf[16];
    return std::string(buf, timeChars(buf, r));
}

// The text of a date of the record's years (1 to 9999) at `buf` (10 bytes); returns its end.
char *dateChars(char *buf, const SQLDATETIME &r)
{
    char *p = putDigits(buf, r.year, 4);
    *p++ = '-';
    p = putDigits(p, r.month + 1u, 2);
    *p++ = '-';
    return putDigits(p, r.day, 2);
}

std::string dateText(int y, int m, int d)
{
    char buf[24];
    const bool bc = y < 1;
    const unsigned year = static_cast<unsigned>(bc ? 1 - y : y);
    char *p = year > 9999 ? buf + std::snprintf(buf, sizeof buf, "%u", year) : putDigits(buf, year, 4);
    *p++ = '-';
    p = putDigits(p, static_cast<unsigned>(m), 2);
    *p++ = '-';
    p = putDigits(p, static_cast<unsigned>(d), 2);
    std::string text(buf, p);
    if (bc)
        text += " BC";
    return text;
}

// A date or timestamp of the binary format as a record; false (with its text in `text`)
// for infinities and years the record cannot hold.
bool binaryDateTime(const char *data, int length, Oid type, SQLDATETIME &r, std::string &text)
{
    r = SQLDATETIME{};
    long days;
    int64_t micros = 0;
    if (type == oid::Date) {
        const int64_t v = signedBigEndian(data, length);
        if (v == INT32_MAX || v == INT32_MIN) {
            text = v > 0 ? "infinity" : "-infinity";
            return false;
        }
        days = static_cast<long>(v);
    } else {
        const int64_t v = signedBigEndian(data, length);
        if (v == INT64_MAX || v == INT64_MIN) {
            text = v > 0 ? "infinity" : "-infinity";
            return false;
        }
        // Days rounded down, the microseconds of the day from 0: no step may overflow
        // near the ends of the 64-bit range.
        days = static_cast<long>(v / kMicrosPerDay);
        micros = v % kMicrosPerDay;
        if (micros < 0) {
            micros += kMicrosPerDay;
            --days;
        }
    }
    int y, m, d;
    civilFromDays(days + kDaysFrom1970To2000, y, m, d);
    SQLDATETIME t{};
    timeOfDay(micros, t);
    if (y < 1 || y > 9999) {
        text = dateText(y, m, d);
        if (type != oid::Date) {
            const std::size_t bc = text.find(" BC");
            const std::string time = " " + timeText(t);
            text = bc == std::string::npos ? text + time : text.substr(0, bc) + time + " BC";
        }
        return false;
    }
    fillDate(r, y, m, d, days + kDaysFrom1970To2000);
    r.hour = t.hour;
    r.minute = t.minute;
    r.second = t.second;
    r.microsecond = t.microsecond;
    return true;
}

// Stores `value` into an integer variable; false when `v` is no integer variable.
// `shown` gives the value's text for the error.
template <class Shown>
bool storeInteger(long double value, const Shown &shown, SQLVAR &v)
{
    auto *p = static_cast<unsigned char *>(v.sqldata);
    // The test is written as a negated "in range" so that NaN, for which every comparison is
    // false, is refused too. `shown` is called only then, so the text costs nothing for values
    // that fit.
    auto check = [&](long double lo, long double hi) {
        if (!(value >= lo && value <= hi))
            outOfRange(shown());
    };
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_INT: {
        check(INT32_MIN, INT32_MAX);
        int32_t x = static_cast<int32_t>(value);
        // Copied bytewise, so the caller's buffer needs no particular alignment; the other cases
        // do the same.
        std::memcpy(p, &x, 4);
        return true;
    }
    case DT_SMALLINT: {
        check(INT16_MIN, INT16_MAX);
        int16_t x = static_cast<int16_t>(value);
        std::memcpy(p, &x, 2);
        return true;
    }
    case DT_TINYINT: {
        check(INT8_MIN, INT8_MAX);
        int8_t x = static_cast<int8_t>(value);
        std::memcpy(p, &x, 1);
        return true;
    }
    case DT_BIGINT: {
        check(-9223372036854775808.0L, 9223372036854775807.0L);
        int64_t x = static_cast<int64_t>(value);
        std::memcpy(p, &x, 8);
        return true;
    }
    case DT_UNSINT: {
        check(0, UINT32_MAX);
        uint32_t x = static_cast<uint32_t>(value);
        std::memcpy(p, &x, 4);
        return true;
    }
    case DT_UNSSMALLINT: {
        check(0, UINT16_MAX);
        uint16_t x = static_cast<uint16_t>(value);
        std::memcpy(p, &x, 2);
        return true;
    }
    case DT_UNSBIGINT: {
        check(0, 18446744073709551615.0L);
        uint64_t x = static_cast<uint64_t>(value);
        std::memcpy(p, &x, 8);
        return true;
    }
    default:
        // Nothing has been written, and the caller goes on to another conversion.
        return false;
    }
}

// Refuses a value of a fixed-size type whose length is not that size: the decoders
// read that many bytes.
void checkLength(int length, Oid type)
{
    int size = 0;
    switch (type) {
    case oid::Bool:
        size = 1;
        break;
    case oid::Int2:
        size = 2;
        break;
    case oid::Int4:
    case oid::ObjectId:
    case oid::Float4:
    case oid::Date:
        size = 4;
        break;
    case oid::Int8:
    case oid::Float8:
    case oid::Time:
    case oid::Timestamp:
        size = 8;
        break;
    default:
        return;
    }
    if (length != size)
        cannotConvert("a value of " + std::to_string(length) + " bytes from the server where its type has " +
                      std::to_string(size));
}

} // namespace

// A type listed here must also be understood by binaryToText, whose default case takes the bytes
// as text already; a binary-coded type without a case there would be delivered as raw bytes.
bool readsBinary(Oid type) noexcept
{
    switch (type) {
    case oid::Bool:
    case oid::Bytea:
    case oid::Name:
    case oid::Int8:
    case oid::Int2:
    case oid::Int4:
    case oid::Text:
    case oid::ObjectId:
    case oid::Float4:
    case oid::Float8:
    case oid::Bpchar:
    case oid::Varchar:
    case oid::Date:
    case oid::Time:
    case oid::Timestamp:
    case oid::Numeric:
    case oid::Refcursor:
        return true;
    default:
        return false;
    }
}

bool isFloatType(Oid type) noexcept
{
    return type == oid::Float4 || type == oid::Float8;
}

std::string binaryToText(const char *data, int length, Oid type, int extraFloatDigits)
{
    checkLength(length, type);
    char buf[32];
    switch (type) {
    case oid::Bool:
        return length > 0 && data[0] ? "t" : "f";
    case oid::Int2:
    case oid::Int4:
    case oid::Int8: {
        auto r = std::to_chars(buf, buf + sizeof buf, signedBigEndian(data, length));
        return std::string(buf, r.ptr);
    }
    case oid::ObjectId: {
        auto r = std::to_chars(buf, buf + sizeof buf, bigEndian(data, length));
        return std::string(buf, r.ptr);
    }
    case oid::Float4:
    case oid::Float8:
        return floatText(binaryFloat(data, length), type == oid::Float4, extraFloatDigits);
    case oid::Numeric:
        return numericText(data, length);
    case oid::Date:
    case oid::Timestamp: {
        SQLDATETIME r;
        std::string text;
        if (!binaryDateTime(data, length, type, r, text))
            return text;
        char shown[32];
        char *end = dateChars(shown, r);
        if (type != oid::Date) {
            *end++ = ' ';
            end = timeChars(end, r);
        }
        return std::string(shown, end);
    }
    case oid::Time: {
        SQLDATETIME r{};
        timeOfDay(signedBigEndian(data, length), r);
        return timeText(r);
    }
    case oid::Bytea: {
        static const char hex[] = "0123456789abcdef";
        std::string out = "\\x";
        out.reserve(2 + 2 * static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) {
            const auto b = static_cast<unsigned char>(data[i]);
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        return out;
    }
    default:
        return std::string(data, static_cast<std::size_t>(length));
    }
}

bool toHostBinary(const char *data, int length, bool null, Oid type, SQLVAR &v, int extraFloatDigits,
                  const Charset &charset)
{
    if (!startDelivery(null, v))
        return false;
    checkLength(length, type);
    auto *p = static_cast<unsigned char *>(v.sqldata);
    const int code = v.sqltype & QDB_TYPE_MASK;
    switch (type) {
    case oid::Int2:
    case oid::Int4:
    case oid::Int8:
    case oid::ObjectId: {
        const long double value = type == oid::ObjectId ? static_cast<long double>(bigEndian(data, length))
                                                        : static_cast<long double>(signedBigEndian(data, length));
        if (code == DT_DOUBLE) {
            const double d = static_cast<double>(value);
            std::memcpy(p, &d, 8);
            return false;
        }
        if (code == DT_FLOAT) {
            const float f = static_cast<float>(value);
            std::memcpy(p, &f, 4);
            return false;
        }
        if (storeInteger(
                value, [&] { return binaryToText(data, length, type); }, v))
            return false;
        break;
    }
    case oid::Float4:
    case oid::Float8: {
        const bool real = type == oid::Float4;
        double d = binaryFloat(data, length);
        // Fewer digits than exact: the value is what its text reads back as, as in text;
        // a text beyond the type's range (-2e+308 with one digit) goes on as text does.
        if (extraFloatDigits <= 0 && std::isfinite(d)) {
            const std::string text = floatText(d, real, extraFloatDigits);
            if (!parseServerFloat(text, real, d))
                return deliver(text, v);
        }
        if (storeFloat(
                d, [&] { return floatText(d, real, extraFloatDigits); }, v))
            return false;
        // Other variables take the float's text, as from a text result: an integer is
        // that text's value (1.4411303e+17 is 144113030000000000, not the float's
        // 144113032002273280), whichever format the row came in.
        break;
    }
    case oid::Bool:
        return deliver(length > 0 && data[0] ? "1" : "0", v);
    case oid::Date:
    case oid::Timestamp: {
        if (code != DT_TIMESTAMP_STRUCT && code != DT_DATE && code != DT_TIMESTAMP && code != DT_STRING)
            break;
        SQLDATETIME dt;
        std::string text;
        if (!binaryDateTime(data, length, type, dt, text))
            return deliver(text, v);
        if (code == DT_STRING) {
            // The server's text, written where it goes without a string of its own.
            char buf[32];
            char *end = dateChars(buf, dt);
            if (type != oid::Date) {
                *end++ = ' ';
                end = timeChars(end, dt);
            }
            return putString(std::string_view(buf, static_cast<std::size_t>(end - buf)), v);
        }
        if (code == DT_TIMESTAMP_STRUCT) {
            std::memcpy(p, &dt, sizeof dt);
            return false;
        }
        return putString(code == DT_DATE ? formatDate(dt) : formatDate(dt) + " " + formatTime(dt), v);
    }
    case oid::Bytea:
        return deliver(std::string_view(data, static_cast<std::size_t>(length)), v);
    case oid::Text:
    case oid::Varchar:
    case oid::Bpchar:
    case oid::Name:
    case oid::Refcursor: {
        const std::string_view raw(data, static_cast<std::size_t>(length));
        if (!charset.converts() || Charset::ascii(raw))
            return deliver(raw, v);
        std::string converted;
        charset.toCaller(raw, converted);
        return deliver(converted, v);
    }
    default:
        break;
    }
    const std::string text = binaryToText(data, length, type, extraFloatDigits);
    return deliver(text, v);
}

} // namespace qdbclient
