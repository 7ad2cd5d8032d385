// Host to server: the text (or bytes) of an input variable as a parameter.
#include "client/src/values_p.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

namespace qdbclient {

using sql::Oid;
namespace oid = sql::oid;
using namespace values_detail;

namespace {

// Targets for which fromHost rounds doubles and decimals to a whole number before sending them;
// object ids count among them.
bool isIntegerType(Oid t)
{
    return t == oid::Int2 || t == oid::Int4 || t == oid::Int8 || t == oid::ObjectId;
}

// An input variable freed from its host layout. `kind` tells which field holds the value: `i` for
// Int and Bool, `u` for UInt, `d` for Double, `dt` for DateTime, and `s` for Text, Binary and
// Decimal. The other fields keep their defaults.
struct HostValue {
    enum Kind { Int, UInt, Double, Text, Binary, DateTime, Bool, Decimal } kind = Text;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string s;
    SQLDATETIME dt{};
};

// An integer variable of type T, read from unaligned storage.
template <typename T>
HostValue integerValue(const unsigned char *p)
{
    T x;
    std::memcpy(&x, p, sizeof x);
    HostValue h;
    // Signed and unsigned values are kept in separate fields, so that a 64-bit unsigned value
    // above INT64_MAX doesn't turn negative.
    if constexpr (std::is_signed_v<T>) {
        h.kind = HostValue::Int;
        h.i = x;
    } else {
        h.kind = HostValue::UInt;
        h.u = x;
    }
    return h;
}

// Reads the variable by its declared type alone; the server type plays no part until fromHost.
// sqldata must not be null, which fromHost checks before calling.
HostValue extract(const SQLVAR &v)
{
    const auto *p = static_cast<const unsigned char *>(v.sqldata);
    const char *c = static_cast<const char *>(v.sqldata);
    HostValue h;
    h.kind = HostValue::Text;
    uint16_t n16;
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_STRING:
    case DT_DATE:
    case DT_TIME:
    case DT_TIMESTAMP:
        // A positive sqllen bounds the search for the terminator, so a full buffer without one is
        // taken whole. Otherwise the text has to be zero-terminated.
        h.s.assign(c, v.sqllen > 0 ? strnlen(c, static_cast<std::size_t>(v.sqllen)) : std::strlen(c));
        return h;
    case DT_FIXCHAR:
        // All sqllen bytes are sent, trailing blanks included.
        h.s.assign(c, v.sqllen > 0 ? static_cast<std::size_t>(v.sqllen) : 0);
        return h;
    case DT_VARCHAR:
    case DT_BINARY:
        std::memcpy(&n16, p, 2);
        // sqllen includes the two-byte count, so a variable with sqllen 12 can hold 10 bytes; a
        // count of 11 would read past its storage and is refused.
        if (v.sqllen >= 2 && n16 > v.sqllen - 2)
            outOfRange("length " + std::to_string(n16) + " of a variable");
        h.kind = (v.sqltype & QDB_TYPE_MASK) == DT_BINARY ? HostValue::Binary : HostValue::Text;
        h.s.assign(c + 2, n16);
        return h;
    case DT_LONGVARCHAR:
    case DT_LONGBINARY: {
        LongHeader hd;
        std::memcpy(&hd, p, kLongHeader);
        // storedLen is the length to read and arrayLen the room there is, so a larger storedLen
        // would copy bytes beyond the variable.
        if (hd.storedLen > hd.arrayLen)
            outOfRange("length " + std::to_string(hd.storedLen) + " of a long variable");
        h.kind = (v.sqltype & QDB_TYPE_MASK) == DT_LONGBINARY ? HostValue::Binary : HostValue::Text;
        h.s.assign(c + kLongHeader, hd.storedLen);
        return h;
    }
    case DT_DOUBLE:
        h.kind = HostValue::Double;
        std::memcpy(&h.d, p, 8);
        return h;
    case DT_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        h.kind = HostValue::Double;
        // Widening is exact, so a float 0.1 is sent as 0.10000000149011612 where the target takes
        // the double's text.
        h.d = f;
        return h;
    }
    case DT_DECIMAL:
        h.kind = HostValue::Decimal;
        h.s = decimalToText(p, v.sqllen & 0xFF, (v.sqllen >> 8) & 0xFF);
        return h;
    case DT_INT:
        return integerValue<int32_t>(p);
    case DT_SMALLINT:
        return integerValue<int16_t>(p);
    case DT_TINYINT:
        return integerValue<int8_t>(p);
    case DT_BIGINT:
        return integerValue<int64_t>(p);
    case DT_UNSINT:
        return integerValue<uint32_t>(p);
    case DT_UNSSMALLINT:
        return integerValue<uint16_t>(p);
    case DT_UNSBIGINT:
        return integerValue<uint64_t>(p);
    case DT_BIT:
        h.kind = HostValue::Bool;
        h.i = p[0] != 0;
        return h;
    case DT_TIMESTAMP_STRUCT:
        h.kind = HostValue::DateTime;
        std::memcpy(&h.dt, p, sizeof h.dt);
        return h;
    default:
        cannotConvert("host variables of type " + std::to_string(v.sqltype & QDB_TYPE_MASK));
    }
}

// Writes a date-time record as text with the parts the target type keeps: the date, the time, or
// both for other targets. Months in the record count from 0, hence the limit of 11 and the + 1 for
// monthDays.
std::string dateTimeText(const SQLDATETIME &r, Oid target)
{
    SQLDATETIME x = r;
    bool hasDate = x.year != 0 || x.month != 0 || x.day != 0;
    if (!hasDate)
        fillDate(x, 1899, 12, 30); // the host's day zero: a pure time of day
    // The whole record is checked, even parts the target drops, so an hour of 24 fails for a date
    // too. 29 February 2023 fails because that month has 28 days. Months above 11 are turned away
    // before monthDays is asked.
    if (x.year < 1 || x.year > 9999 || x.month > 11 || x.day < 1 || x.day > monthDays(x.year, x.month + 1) ||
        x.hour > 23 || x.minute > 59 || x.second > 59)
        cannotConvert("an invalid date-time record");
    if (target == oid::Date)
        return formatDate(x);
    if (target == oid::Time || target == oid::TimeTz)
        return formatTime(x);
    return formatDate(x) + " " + formatTime(x);
}

// The shortest text that reads back as `d`, whatever the process locale.
std::string doubleText(double d)
{
    // to_chars would write "nan" and "inf", so these values get their spelling here.
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    // The longest shortest form of a double has 24 characters, as in "-2.2250738585072014e-308",
    // so the buffer suffices. to_chars writes no terminator; the string ends at r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Rounds halves away from zero, as roundDecimal does: 2.5 gives 3 and -2.5 gives -3. `what` is
// only the text for the error.
int64_t roundToInteger(double d, std::string_view what)
{
    if (!std::isfinite(d))
        outOfRange(what);
    const double r = std::round(d);
    // The upper bound is exclusive: 2^63 is the nearest double above INT64_MAX and doesn't fit in
    // the result.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        outOfRange(what);
    return static_cast<int64_t>(r);
}

void checkNoZero(const std::string &s)
{
    if (s.find('\0') != std::string::npos)
        cannotConvert("a value with a zero byte to text");
}

} // namespace

// Turns a variable into a parameter in two steps: extract reads the host type, then the server
// type `target` decides how the value is written. A missing data pointer or a negative indicator
// gives NULL, and the data is then not looked at.
PgValue fromHost(const SQLVAR &v, Oid target, const Charset &charset)
{
    PgValue out;
    if (!v.sqldata || (v.sqlind && *v.sqlind < 0))
        return out;
    out.null = false;
    HostValue h = extract(v);
    // For a binary target, text goes out byte for byte, with neither charset conversion nor the
    // zero-byte check, so zeros inside the data survive. Numbers are sent as their decimal text.
    if (target == oid::Bytea) {
        out.format = 1;
        switch (h.kind) {
        case HostValue::Text:
        case HostValue::Binary:
        case HostValue::Decimal:
            out.bytes = std::move(h.s);
            break;
        case HostValue::Int:
            out.bytes = std::to_string(h.i);
            break;
        case HostValue::UInt:
            out.bytes = std::to_string(h.u);
            break;
        case HostValue::Double:
            out.bytes = doubleText(h.d);
            break;
        case HostValue::Bool:
            out.bytes = h.i ? "1" : "0";
            break;
        case HostValue::DateTime:
            out.bytes = dateTimeText(h.dt, target);
            break;
        }
        return out;
    }
    const bool toInt = isIntegerType(target);
    switch (h.kind) {
    case HostValue::Text:
    case HostValue::Binary:
        // Binary variables come here too when the target isn't bytea, and are then treated as text
        // in the caller's charset.
        checkNoZero(h.s);
        out.bytes = charset.toServer(h.s);
        break;
    case HostValue::Int:
        // For a boolean target any nonzero number is "1", so 5 is not sent as "5".
        out.bytes = target == oid::Bool ? (h.i ? "1" : "0") : std::to_string(h.i);
        break;
    case HostValue::UInt:
        out.bytes = target == oid::Bool ? (h.u ? "1" : "0") : std::to_string(h.u);
        break;
    case HostValue::Double:
        // A double 2.5 becomes "1" for a boolean, "3" for an integer and "2.5" for other targets.
        if (target == oid::Bool)
            out.bytes = h.d != 0 ? "1" : "0";
        else
            out.bytes = toInt ? std::to_string(roundToInteger(h.d, doubleText(h.d))) : doubleText(h.d);
        break;
    case HostValue::Decimal:
        // Rounding works on the decimal text, without a double between: "12.50" becomes "13" for
        // an integer target and stays as it is for others.
        out.bytes = toInt ? std::to_string(roundDecimal(h.s)) : h.s;
        break;
    case HostValue::Bool:
        out.bytes = h.i ? "1" : "0";
        break;
    case HostValue::DateTime:
        out.bytes = dateTimeText(h.dt, target);
        break;
    }
    return out;
}

} // namespace qdbclient
