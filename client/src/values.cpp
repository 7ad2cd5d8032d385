#include "client/src/values.h"

#include "client/src/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace qdbclient {

using sql::Oid;
namespace oid = sql::oid;

namespace {

[[noreturn]] void cannotConvert(std::string_view what) {
    throw Error(code::ConversionError, "Cannot convert " + std::string(what));
}
[[noreturn]] void outOfRange(std::string_view what) {
    throw Error(code::ValueOutOfRange, "Value " + std::string(what) + " out of range for destination");
}

// Long character and long binary host values: three 32-bit counts, then the bytes.
struct LongHeader {
    uint32_t arrayLen;    // bytes the caller made room for
    uint32_t storedLen;   // bytes stored
    uint32_t untruncLen;  // bytes of the whole value
};
constexpr std::size_t kLongHeader = sizeof(LongHeader);

bool isIntegerType(Oid t) { return t == oid::Int2 || t == oid::Int4 || t == oid::Int8 || t == oid::ObjectId; }

// ---- calendar -------------------------------------------------------------------------
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int monthDays(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}
long daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}
// `days`: the date's days since 1970-01-01, when the caller knows them.
void fillDate(SQLDATETIME &r, int y, int m, int d, std::optional<long> known = std::nullopt) {
    r.year = static_cast<uint16_t>(y);
    r.month = static_cast<uint8_t>(m - 1);
    r.day = static_cast<uint8_t>(d);
    long days = known ? *known : daysFromCivil(y, m, d); // 1970-01-01 was a Thursday
    r.day_of_week = static_cast<uint8_t>(((days % 7) + 11) % 7);
    r.day_of_year = static_cast<uint16_t>(days - daysFromCivil(y, 1, 1));
}

bool readInt(std::string_view &s, std::size_t digits, int &out) {
    if (s.size() < digits) return false;
    int v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(digits);
    return true;
}

bool parseTime(std::string_view &s, SQLDATETIME &r) {
    int h, mi, se;
    if (!readInt(s, 2, h) || s.empty() || s[0] != ':') return false;
    s.remove_prefix(1);
    if (!readInt(s, 2, mi) || s.empty() || s[0] != ':') return false;
    s.remove_prefix(1);
    if (!readInt(s, 2, se)) return false;
    uint32_t us = 0;
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        int n = 0;
        while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
            if (n < 6) us = us * 10 + static_cast<uint32_t>(s[0] - '0');
            ++n;
            s.remove_prefix(1);
        }
        for (; n < 6; ++n) us *= 10;
    }
    if (h > 24 || mi > 59 || se > 60) return false;
    if (h == 24) h = 23, mi = 59, se = 59, us = 999999; // 24:00:00 is the end of the day
    r.hour = static_cast<uint8_t>(h);
    r.minute = static_cast<uint8_t>(mi);
    r.second = static_cast<uint8_t>(se > 59 ? 59 : se);
    r.microsecond = us;
    // A time zone offset (+01, -05:30) is the server's; the record has no place for it.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
        while (!s.empty() && ((s[0] >= '0' && s[0] <= '9') || s[0] == ':')) s.remove_prefix(1);
    }
    return true;
}

std::string formatDate(const SQLDATETIME &r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", r.year, r.month + 1u, static_cast<unsigned>(r.day));
    return buf;
}
std::string formatTime(const SQLDATETIME &r) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%06u", static_cast<unsigned>(r.hour),
                  static_cast<unsigned>(r.minute), static_cast<unsigned>(r.second),
                  static_cast<unsigned>(r.microsecond % 1000000));
    return buf;
}

// ---- packed decimal (two digits a byte, the last low nibble the sign: 0xD negative) ----
std::string decimalToText(const unsigned char *p, int precision, int scale) {
    int bytes = precision / 2 + 1;
    std::string digits;
    for (int i = 0; i < bytes; ++i) {
        int hi = p[i] >> 4, lo = p[i] & 0xF;
        if (hi > 9 || (i + 1 < bytes && lo > 9)) cannotConvert("a packed decimal with a bad digit");
        digits.push_back(static_cast<char>('0' + hi));
        if (i + 1 < bytes) digits.push_back(static_cast<char>('0' + lo));
    }
    int sign = p[bytes - 1] & 0xF;
    if (sign < 0xA) cannotConvert("a packed decimal without a sign");
    if (scale > static_cast<int>(digits.size())) digits.insert(0, scale - digits.size(), '0');
    std::string out = (sign == 0xB || sign == 0xD) ? "-" : "";
    out += digits.substr(0, digits.size() - scale);
    if (scale > 0) out += "." + digits.substr(digits.size() - scale);
    return out;
}

void textToDecimal(std::string_view text, unsigned char *p, int precision, int scale) {
    bool negative = false;
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::string intPart, frac;
    std::size_t dot = s.find('.');
    intPart = std::string(s.substr(0, dot));
    if (dot != std::string_view::npos) frac = std::string(s.substr(dot + 1));
    for (char c : intPart + frac)
        if (c < '0' || c > '9') cannotConvert("'" + std::string(text) + "' to a decimal");
    // Round half away from zero to the scale.
    bool roundUp = static_cast<int>(frac.size()) > scale && frac[scale] >= '5';
    frac.resize(scale, '0');
    std::string digits = intPart + frac;
    if (roundUp) {
        int k = static_cast<int>(digits.size()) - 1;
        while (k >= 0 && digits[k] == '9') digits[k--] = '0';
        if (k < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[k];
    }
    std::size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? std::string() : digits.substr(nz);
    if (static_cast<int>(digits.size()) > precision) outOfRange("'" + std::string(text) + "'");
    int bytes = precision / 2 + 1;
    int nibbles = bytes * 2 - 1;
    std::string padded(nibbles - digits.size(), '0');
    padded += digits;
    std::memset(p, 0, bytes);
    for (int i = 0; i < nibbles; ++i) {
        int d = padded[i] - '0';
        p[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? d << 4 : d);
    }
    p[bytes - 1] |= negative && !digits.empty() ? 0xD : 0xC;
}

// ---- host values ----------------------------------------------------------------------
struct HostValue {
    enum Kind { Int, UInt, Double, Text, Binary, DateTime, Bool, Decimal } kind = Text;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string s;
    SQLDATETIME dt{};
};

HostValue extract(const SQLVAR &v) {
    const auto *p = static_cast<const unsigned char *>(v.sqldata);
    const char *c = static_cast<const char *>(v.sqldata);
    HostValue h;
    h.kind = HostValue::Text;
    uint16_t n16;
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_STRING: case DT_DATE: case DT_TIME: case DT_TIMESTAMP:
        h.s.assign(c, v.sqllen > 0 ? strnlen(c, static_cast<std::size_t>(v.sqllen)) : std::strlen(c));
        return h;
    case DT_FIXCHAR:
        h.s.assign(c, v.sqllen > 0 ? static_cast<std::size_t>(v.sqllen) : 0);
        return h;
    case DT_VARCHAR:
    case DT_BINARY:
        std::memcpy(&n16, p, 2);
        if (v.sqllen >= 2 && n16 > v.sqllen - 2) outOfRange("length " + std::to_string(n16) + " of a variable");
        h.kind = (v.sqltype & QDB_TYPE_MASK) == DT_BINARY ? HostValue::Binary : HostValue::Text;
        h.s.assign(c + 2, n16);
        return h;
    case DT_LONGVARCHAR:
    case DT_LONGBINARY: {
        LongHeader hd;
        std::memcpy(&hd, p, kLongHeader);
        if (hd.storedLen > hd.arrayLen) outOfRange("length " + std::to_string(hd.storedLen) + " of a long variable");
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
        h.d = f;
        return h;
    }
    case DT_DECIMAL:
        h.kind = HostValue::Decimal;
        h.s = decimalToText(p, v.sqllen & 0xFF, (v.sqllen >> 8) & 0xFF);
        return h;
    case DT_INT: { int32_t x; std::memcpy(&x, p, 4); h.kind = HostValue::Int; h.i = x; return h; }
    case DT_SMALLINT: { int16_t x; std::memcpy(&x, p, 2); h.kind = HostValue::Int; h.i = x; return h; }
    case DT_TINYINT: { int8_t x; std::memcpy(&x, p, 1); h.kind = HostValue::Int; h.i = x; return h; }
    case DT_BIGINT: { int64_t x; std::memcpy(&x, p, 8); h.kind = HostValue::Int; h.i = x; return h; }
    case DT_UNSINT: { uint32_t x; std::memcpy(&x, p, 4); h.kind = HostValue::UInt; h.u = x; return h; }
    case DT_UNSSMALLINT: { uint16_t x; std::memcpy(&x, p, 2); h.kind = HostValue::UInt; h.u = x; return h; }
    case DT_UNSBIGINT: { uint64_t x; std::memcpy(&x, p, 8); h.kind = HostValue::UInt; h.u = x; return h; }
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

std::string dateTimeText(const SQLDATETIME &r, Oid target) {
    SQLDATETIME x = r;
    bool hasDate = x.year != 0 || x.month != 0 || x.day != 0;
    if (!hasDate) fillDate(x, 1899, 12, 30); // the host's day zero: a pure time of day
    if (x.year < 1 || x.year > 9999 || x.month > 11 || x.day < 1 || x.day > monthDays(x.year, x.month + 1) ||
        x.hour > 23 || x.minute > 59 || x.second > 59)
        cannotConvert("an invalid date-time record");
    if (target == oid::Date) return formatDate(x);
    if (target == oid::Time || target == oid::TimeTz) return formatTime(x);
    return formatDate(x) + " " + formatTime(x);
}

std::string doubleText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

int64_t roundToInteger(long double d, std::string_view what) {
    if (!std::isfinite(d)) outOfRange(what);
    long double r = std::round(d);
    if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) outOfRange(what);
    return static_cast<int64_t>(r);
}

void checkNoZero(const std::string &s) {
    if (s.find('\0') != std::string::npos) cannotConvert("a value with a zero byte to text");
}

} // namespace

Described describeType(Oid type, int modifier) noexcept {
    switch (type) {
    case oid::Int2: return {DT_SMALLINT, 2};
    case oid::Int4: return {DT_INT, 4};
    case oid::Int8: return {DT_BIGINT, 8};
    case oid::ObjectId: return {DT_UNSINT, 4};
    case oid::Float4: return {DT_FLOAT, 4};
    case oid::Float8: return {DT_DOUBLE, 8};
    case oid::Numeric: {
        int p = 30, s = 6; // an unconstrained numeric is described as numeric(30,6)
        if (modifier >= 4) {
            p = ((modifier - 4) >> 16) & 0xFFFF;
            s = (modifier - 4) & 0xFFFF;
        }
        if (p > 255) p = 255;
        if (s > p) s = p;
        return {DT_DECIMAL, p | (s << 8)};
    }
    case oid::Bool: return {DT_BIT, 1};
    case oid::Date: return {DT_DATE, 10};
    case oid::Time: return {DT_TIME, 15};
    case oid::TimeTz: return {DT_TIME, 21};
    case oid::Timestamp: return {DT_TIMESTAMP, 26};
    case oid::TimestampTz: return {DT_TIMESTAMP, 32};
    case oid::Bytea: return {DT_LONGBINARY, 32767};
    case oid::Varchar:
        return modifier >= 5 ? Described{DT_VARCHAR, modifier - 4 > 32767 ? 32767 : modifier - 4}
                             : Described{DT_LONGVARCHAR, 32767};
    case oid::Bpchar:
        return {DT_FIXCHAR, modifier >= 5 ? (modifier - 4 > 32767 ? 32767 : modifier - 4) : 1};
    case oid::Char: return {DT_FIXCHAR, 1};
    case oid::Name: return {DT_VARCHAR, 63};
    case oid::Refcursor: return {DT_VARCHAR, 63};
    case oid::Uuid: return {DT_VARCHAR, 36};
    default: return {DT_LONGVARCHAR, 32767};
    }
}

void checkDescriptor(const SQLDA *da, DescriptorUse use) {
    if (!da) return;
    if (da->sqln < 0 || da->sqld < 0 || da->sqld > da->sqln)
        throw Error(code::InvalidArgument, "The descriptor uses " + std::to_string(da->sqld) + " variables of the " +
                                               std::to_string(da->sqln) + " it has");
    if (use == DescriptorUse::Pieces && da->sqld < 1)
        throw Error(code::InvalidArgument, "The descriptor holds no variable for the piece");
    const int count = use == DescriptorUse::Pieces ? 1 : da->sqld;
    for (int i = 0; i < count; ++i) {
        const SQLVAR &v = da->sqlvar[i];
        if (!v.sqldata) continue;
        const int type = v.sqltype & QDB_TYPE_MASK;
        auto refuse = [&](const char *needs) {
            throw Error(code::InvalidArgument, "Variable " + std::to_string(i + 1) + " of type " + std::to_string(type) +
                                                   " has sqllen " + std::to_string(v.sqllen) + "; " + needs);
        };
        switch (type) {
        case DT_VARCHAR:
        case DT_BINARY:
            if (v.sqllen < 2) refuse("it needs at least 2 for its length count");
            break;
        case DT_STRING: case DT_DATE: case DT_TIME: case DT_TIMESTAMP:
            // An input text of sqllen 0 is read up to its terminator.
            if (v.sqllen < (use == DescriptorUse::Input ? 0 : 1)) refuse("it needs at least 1 for the terminator");
            break;
        case DT_FIXCHAR:
            if (v.sqllen < 0) refuse("a length cannot be negative");
            break;
        case DT_DECIMAL:
            if ((v.sqllen & 0xFF) < 1 || ((v.sqllen >> 8) & 0xFF) > (v.sqllen & 0xFF))
                refuse("its precision (low byte) must be 1 or more and its scale (high byte) at most the precision");
            break;
        default:
            break;
        }
    }
}

PgValue fromHost(const SQLVAR &v, Oid target, const Charset &charset) {
    PgValue out;
    if (!v.sqldata || (v.sqlind && *v.sqlind < 0)) return out;
    out.null = false;
    HostValue h = extract(v);
    if (target == oid::Bytea) {
        out.format = 1;
        switch (h.kind) {
        case HostValue::Text: case HostValue::Binary: case HostValue::Decimal: out.bytes = std::move(h.s); break;
        case HostValue::Int: out.bytes = std::to_string(h.i); break;
        case HostValue::UInt: out.bytes = std::to_string(h.u); break;
        case HostValue::Double: out.bytes = doubleText(h.d); break;
        case HostValue::Bool: out.bytes = h.i ? "1" : "0"; break;
        case HostValue::DateTime: out.bytes = dateTimeText(h.dt, target); break;
        }
        return out;
    }
    const bool toInt = isIntegerType(target);
    switch (h.kind) {
    case HostValue::Text:
    case HostValue::Binary:
        checkNoZero(h.s);
        out.bytes = charset.toServer(h.s);
        break;
    case HostValue::Int: out.bytes = target == oid::Bool ? (h.i ? "1" : "0") : std::to_string(h.i); break;
    case HostValue::UInt: out.bytes = target == oid::Bool ? (h.u ? "1" : "0") : std::to_string(h.u); break;
    case HostValue::Double:
        if (target == oid::Bool)
            out.bytes = h.d != 0 ? "1" : "0";
        else
            out.bytes = toInt ? std::to_string(roundToInteger(h.d, doubleText(h.d))) : doubleText(h.d);
        break;
    case HostValue::Decimal:
        out.bytes = toInt ? std::to_string(roundToInteger(std::strtold(h.s.c_str(), nullptr), h.s)) : h.s;
        break;
    case HostValue::Bool: out.bytes = h.i ? "1" : "0"; break;
    case HostValue::DateTime: out.bytes = dateTimeText(h.dt, target); break;
    }
    return out;
}

std::string decodeBytea(std::string_view t) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (t.size() >= 2 && t[0] == '\\' && t[1] == 'x') {
        out.reserve((t.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < t.size(); i += 2) {
            int a = hex(t[i]), b = hex(t[i + 1]);
            if (a < 0 || b < 0) cannotConvert("a binary value from the server");
            out.push_back(static_cast<char>(a * 16 + b));
        }
        return out;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (t[i] == '\\' && i + 3 < t.size()) {
            out.push_back(static_cast<char>(((t[i + 1] - '0') << 6) | ((t[i + 2] - '0') << 3) | (t[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(t[i]);
        }
    }
    return out;
}

bool parseDateTime(std::string_view s, SQLDATETIME &r) {
    r = SQLDATETIME{};
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.size() >= 3 && s[2] == ':') {
        if (!parseTime(s, r)) return false;
        return s.empty();
    }
    int y, m, d;
    if (!readInt(s, 4, y) || s.empty() || s[0] != '-') return false;
    s.remove_prefix(1);
    if (!readInt(s, 2, m) || s.empty() || s[0] != '-') return false;
    s.remove_prefix(1);
    if (!readInt(s, 2, d)) return false;
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > monthDays(y, m)) return false;
    fillDate(r, y, m, d);
    if (!s.empty() && (s[0] == ' ' || s[0] == 'T')) {
        s.remove_prefix(1);
        if (!parseTime(s, r)) return false;
    }
    return s.empty();
}

namespace {

// Stores a server float (a real widened exactly) into a 480 or 482 variable; false when
// `v` is neither. Values of both formats meet here, so they deliver the same bytes.
// `shown` gives the value's text for the error.
template <class Shown> bool storeFloat(double d, const Shown &shown, SQLVAR &v) {
    auto *p = static_cast<unsigned char *>(v.sqldata);
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_DOUBLE:
        std::memcpy(p, &d, 8);
        return true;
    case DT_FLOAT: {
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) outOfRange(shown());
        const float f = static_cast<float>(d);
        std::memcpy(p, &f, 4);
        return true;
    }
    default:
        return false;
    }
}

// The value of a real or double in the server's text format, read in its own precision
// (a real's shortest text read as a double is not the real).
bool parseServerFloat(std::string_view text, bool real, double &out) {
    const char *end = text.data() + text.size();
    if (real) {
        float f;
        auto r = std::from_chars(text.data(), end, f);
        if (r.ec != std::errc() || r.ptr != end) return false;
        out = f;
        return true;
    }
    auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Writes `raw` (the value's text, or its bytes for binary strings and "1"/"0" for
// booleans) into a character variable of type 460, 384, 388 or 392.
bool putString(std::string_view raw, SQLVAR &v) {
    auto *p = static_cast<unsigned char *>(v.sqldata);
    if (v.sqllen <= 0) {
        if (raw.empty()) return false;
        if (v.sqlind) *v.sqlind = static_cast<int16_t>(raw.size() > 32767 ? 32767 : raw.size());
        return true;
    }
    const std::size_t cap = static_cast<std::size_t>(v.sqllen) - 1;
    const bool t = raw.size() > cap;
    if (t && v.sqlind) *v.sqlind = static_cast<int16_t>(raw.size() > 32767 ? 32767 : raw.size());
    const std::size_t n = t ? cap : raw.size();
    std::memcpy(p, raw.data(), n);
    p[n] = 0;
    return t;
}

// Writes `raw` (as for putString) into `v` in the type it asks for.
bool deliver(std::string_view raw, SQLVAR &v) {
    auto *p = static_cast<unsigned char *>(v.sqldata);
    const int code = v.sqltype & QDB_TYPE_MASK;
    auto truncatedTo = [&](std::size_t cap) {
        if (raw.size() <= cap) return false;
        if (v.sqlind) *v.sqlind = static_cast<int16_t>(raw.size() > 32767 ? 32767 : raw.size());
        return true;
    };
    auto number = [&]() -> long double {
        std::string s(raw);
        char *end = nullptr;
        long double d = std::strtold(s.c_str(), &end);
        if (s.empty() || *end != '\0') cannotConvert("'" + s + "' to a number");
        return d;
    };
    auto integer = [&](long double lo, long double hi) -> int64_t {
        std::string s(raw);
        int64_t i = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), i);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
            if (static_cast<long double>(i) < lo || static_cast<long double>(i) > hi) outOfRange(s);
            return i;
        }
        long double d = std::round(number());
        if (!(d >= lo && d <= hi)) outOfRange(s);
        return static_cast<int64_t>(d);
    };
    switch (code) {
    case DT_STRING: case DT_DATE: case DT_TIME: case DT_TIMESTAMP: {
        std::string formatted;
        SQLDATETIME dt;
        if (code != DT_STRING && parseDateTime(raw, dt)) {
            formatted = code == DT_DATE ? formatDate(dt) : code == DT_TIME ? formatTime(dt)
                                                                           : formatDate(dt) + " " + formatTime(dt);
            raw = formatted;
        }
        return putString(raw, v);
    }
    case DT_FIXCHAR: {
        std::size_t cap = v.sqllen > 0 ? static_cast<std::size_t>(v.sqllen) : 0;
        bool t = truncatedTo(cap);
        std::size_t n = t ? cap : raw.size();
        std::memcpy(p, raw.data(), n);
        std::memset(p + n, ' ', cap - n);
        return t;
    }
    case DT_VARCHAR:
    case DT_BINARY: {
        std::size_t cap = v.sqllen > 2 ? static_cast<std::size_t>(v.sqllen) - 2 : 0;
        bool t = truncatedTo(cap);
        uint16_t n = static_cast<uint16_t>(t ? cap : raw.size());
        std::memcpy(p, &n, 2);
        std::memcpy(p + 2, raw.data(), n);
        return t;
    }
    case DT_LONGVARCHAR:
    case DT_LONGBINARY: {
        LongHeader hd;
        std::memcpy(&hd, p, kLongHeader);
        bool t = truncatedTo(hd.arrayLen);
        hd.storedLen = static_cast<uint32_t>(t ? hd.arrayLen : raw.size());
        hd.untruncLen = static_cast<uint32_t>(raw.size() > UINT32_MAX ? UINT32_MAX : raw.size());
        std::memcpy(p, &hd, kLongHeader);
        std::memcpy(p + kLongHeader, raw.data(), hd.storedLen);
        return t;
    }
    case DT_DOUBLE: {
        double d = static_cast<double>(number());
        std::memcpy(p, &d, 8);
        return false;
    }
    case DT_FLOAT: {
        long double d = number();
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) outOfRange(std::string(raw));
        float f = static_cast<float>(d);
        std::memcpy(p, &f, 4);
        return false;
    }
    case DT_DECIMAL:
        textToDecimal(raw, p, v.sqllen & 0xFF, (v.sqllen >> 8) & 0xFF);
        return false;
    case DT_INT: { int32_t x = static_cast<int32_t>(integer(INT32_MIN, INT32_MAX)); std::memcpy(p, &x, 4); return false; }
    case DT_SMALLINT: { int16_t x = static_cast<int16_t>(integer(INT16_MIN, INT16_MAX)); std::memcpy(p, &x, 2); return false; }
    case DT_TINYINT: { int8_t x = static_cast<int8_t>(integer(INT8_MIN, INT8_MAX)); std::memcpy(p, &x, 1); return false; }
    case DT_BIGINT: { int64_t x = integer(-9223372036854775808.0L, 9223372036854775807.0L); std::memcpy(p, &x, 8); return false; }
    case DT_UNSINT: { uint32_t x = static_cast<uint32_t>(integer(0, UINT32_MAX)); std::memcpy(p, &x, 4); return false; }
    case DT_UNSSMALLINT: { uint16_t x = static_cast<uint16_t>(integer(0, UINT16_MAX)); std::memcpy(p, &x, 2); return false; }
    case DT_UNSBIGINT: {
        std::string s(raw);
        uint64_t x = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), x);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) x = static_cast<uint64_t>(integer(0, 9223372036854775807.0L));
        std::memcpy(p, &x, 8);
        return false;
    }
    case DT_BIT: {
        unsigned char b;
        if (raw == "1" || raw == "t" || raw == "true")
            b = 1;
        else if (raw == "0" || raw == "f" || raw == "false")
            b = 0;
        else
            b = number() != 0;
        p[0] = b;
        return false;
    }
    case DT_TIMESTAMP_STRUCT: {
        SQLDATETIME dt;
        if (!parseDateTime(raw, dt)) cannotConvert("'" + std::string(raw) + "' to a date-time");
        std::memcpy(p, &dt, sizeof dt);
        return false;
    }
    default:
        cannotConvert("to host variables of type " + std::to_string(code));
    }
}

// A NULL into a variable with data but no indicator would read as the value left there.
void deliverNull(SQLVAR &v) {
    if (v.sqlind)
        *v.sqlind = -1;
    else if (v.sqldata)
        throw Error(code::NoIndicator, "No indicator variable for a NULL result");
}

} // namespace

bool toHost(const char *text, int length, bool null, Oid type, SQLVAR &v, const Charset &charset) {
    if (null) {
        deliverNull(v);
        return false;
    }
    if (v.sqlind) *v.sqlind = 0;
    if (!v.sqldata) return false;
    std::string_view raw(text, static_cast<std::size_t>(length));
    std::string decoded;
    if (type == oid::Bytea) {
        decoded = decodeBytea(raw);
        raw = decoded;
    } else if (charset.converts() && !Charset::ascii(raw)) {
        charset.toCaller(raw, decoded);
        raw = decoded;
    } else if (type == oid::Bool) {
        raw = raw == "t" ? "1" : "0";
    } else if (type == oid::Float4 || type == oid::Float8) {
        double d;
        if (parseServerFloat(raw, type == oid::Float4, d) && storeFloat(d, [&] { return std::string(raw); }, v))
            return false;
    }
    return deliver(raw, v);
}


// ---- results in the server's binary format -------------------------------------------

namespace {

uint64_t bigEndian(const char *data, int length) {
    uint64_t x = 0;
    for (int i = 0; i < length; ++i) x = (x << 8) | static_cast<unsigned char>(data[i]);
    return x;
}

int64_t signedBigEndian(const char *data, int length) {
    const uint64_t x = bigEndian(data, length);
    const int shift = 64 - 8 * length;
    return shift > 0 ? static_cast<int64_t>(x << shift) >> shift : static_cast<int64_t>(x);
}

double binaryFloat(const char *data, int length) {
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
std::string floatText(double d, bool real, int extraFloatDigits = kShortestFloatDigits) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    if (extraFloatDigits <= 0) {
        const int digits = std::max(1, (real ? std::numeric_limits<float>::digits10 : std::numeric_limits<double>::digits10) +
                                           extraFloatDigits);
        std::snprintf(buf, sizeof buf, "%.*g", digits, d);
        return buf;
    }
    const float f = static_cast<float>(d);
    auto r = real ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific)
                  : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    if (exponent >= -4 && exponent < (real ? 6 : 15)) {
        r = real ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed)
                 : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        return std::string(buf, r.ptr);
    }
    return std::string(sci);
}

std::string numericText(const char *data, int length) {
    if (length < 8) cannotConvert("a numeric value from the server");
    const int ndigits = static_cast<int>(signedBigEndian(data, 2));
    const int weight = static_cast<int>(signedBigEndian(data + 2, 2));
    const unsigned sign = static_cast<unsigned>(bigEndian(data + 4, 2));
    const int dscale = static_cast<int>(bigEndian(data + 6, 2));
    if (sign == 0xC000) return "NaN";
    if (sign == 0xD000) return "Infinity";
    if (sign == 0xF000) return "-Infinity";
    if (ndigits < 0 || length < 8 + 2 * ndigits) cannotConvert("a numeric value from the server");
    auto digit = [&](int k) { return k >= 0 && k < ndigits ? static_cast<int>(bigEndian(data + 8 + 2 * k, 2)) : 0; };
    std::string out = sign == 0x4000 ? "-" : "";
    char group[8];
    if (weight < 0) out += '0';
    for (int k = 0; k <= weight; ++k) {
        std::snprintf(group, sizeof group, k == 0 ? "%d" : "%04d", digit(k));
        out += group;
    }
    if (dscale > 0) {
        std::string fraction;
        for (int k = weight + 1; static_cast<int>(fraction.size()) < dscale; ++k) {
            std::snprintf(group, sizeof group, "%04d", digit(k));
            fraction += group;
        }
        fraction.resize(static_cast<std::size_t>(dscale));
        out += '.' + fraction;
    }
    return out;
}

// Days since 1970-01-01 to a civil date.
void civilFromDays(long z, int &y, int &m, int &d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long>(yoe) + era * 400 + (m <= 2));
}

constexpr long kDaysFrom1970To2000 = 10957;
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;

void timeOfDay(int64_t us, SQLDATETIME &r) {
    r.hour = static_cast<uint8_t>(us / 3600000000);
    r.minute = static_cast<uint8_t>(us / 60000000 % 60);
    r.second = static_cast<uint8_t>(us / 1000000 % 60);
    r.microsecond = static_cast<uint32_t>(us % 1000000);
}

// The server's text of a time of day: seconds with trailing zeros of the fraction cut.
std::string timeText(const SQLDATETIME &r) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", static_cast<unsigned>(r.hour),
                          static_cast<unsigned>(r.minute), static_cast<unsigned>(r.second));
    if (r.microsecond) {
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06u", static_cast<unsigned>(r.microsecond));
        while (buf[n - 1] == '0') --n;
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string dateText(int y, int m, int d) {
    char buf[24];
    if (y >= 1) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d BC", 1 - y, m, d);
    }
    return buf;
}

// A date or timestamp of the binary format as a record; false (with its text in `text`)
// for infinities and years the record cannot hold.
bool binaryDateTime(const char *data, int length, Oid type, SQLDATETIME &r, std::string &text) {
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
        days = static_cast<long>(v >= 0 ? v / kMicrosPerDay : -((-v + kMicrosPerDay - 1) / kMicrosPerDay));
        micros = v - static_cast<int64_t>(days) * kMicrosPerDay;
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
template <class Shown> bool storeInteger(long double value, const Shown &shown, SQLVAR &v) {
    auto *p = static_cast<unsigned char *>(v.sqldata);
    auto check = [&](long double lo, long double hi) {
        if (!(value >= lo && value <= hi)) outOfRange(shown());
    };
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_INT: { check(INT32_MIN, INT32_MAX); int32_t x = static_cast<int32_t>(value); std::memcpy(p, &x, 4); return true; }
    case DT_SMALLINT: { check(INT16_MIN, INT16_MAX); int16_t x = static_cast<int16_t>(value); std::memcpy(p, &x, 2); return true; }
    case DT_TINYINT: { check(INT8_MIN, INT8_MAX); int8_t x = static_cast<int8_t>(value); std::memcpy(p, &x, 1); return true; }
    case DT_BIGINT: { check(-9223372036854775808.0L, 9223372036854775807.0L); int64_t x = static_cast<int64_t>(value); std::memcpy(p, &x, 8); return true; }
    case DT_UNSINT: { check(0, UINT32_MAX); uint32_t x = static_cast<uint32_t>(value); std::memcpy(p, &x, 4); return true; }
    case DT_UNSSMALLINT: { check(0, UINT16_MAX); uint16_t x = static_cast<uint16_t>(value); std::memcpy(p, &x, 2); return true; }
    case DT_UNSBIGINT: { check(0, 18446744073709551615.0L); uint64_t x = static_cast<uint64_t>(value); std::memcpy(p, &x, 8); return true; }
    default: return false;
    }
}

} // namespace

bool readsBinary(Oid type) noexcept {
    switch (type) {
    case oid::Bool: case oid::Bytea: case oid::Name: case oid::Int8: case oid::Int2: case oid::Int4:
    case oid::Text: case oid::ObjectId: case oid::Float4: case oid::Float8: case oid::Bpchar:
    case oid::Varchar: case oid::Date: case oid::Time: case oid::Timestamp: case oid::Numeric:
    case oid::Refcursor:
        return true;
    default:
        return false;
    }
}

bool isFloatType(Oid type) noexcept { return type == oid::Float4 || type == oid::Float8; }

std::string binaryToText(const char *data, int length, Oid type, int extraFloatDigits) {
    char buf[32];
    switch (type) {
    case oid::Bool: return length > 0 && data[0] ? "t" : "f";
    case oid::Int2: case oid::Int4: case oid::Int8: {
        auto r = std::to_chars(buf, buf + sizeof buf, signedBigEndian(data, length));
        return std::string(buf, r.ptr);
    }
    case oid::ObjectId: {
        auto r = std::to_chars(buf, buf + sizeof buf, bigEndian(data, length));
        return std::string(buf, r.ptr);
    }
    case oid::Float4: case oid::Float8: return floatText(binaryFloat(data, length), type == oid::Float4, extraFloatDigits);
    case oid::Numeric: return numericText(data, length);
    case oid::Date: case oid::Timestamp: {
        SQLDATETIME r;
        std::string text;
        if (!binaryDateTime(data, length, type, r, text)) return text;
        return type == oid::Date ? dateText(r.year, r.month + 1, r.day) : dateText(r.year, r.month + 1, r.day) + " " + timeText(r);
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
    default: return std::string(data, static_cast<std::size_t>(length));
    }
}

bool toHostBinary(const char *data, int length, bool null, Oid type, SQLVAR &v, int extraFloatDigits,
                  const Charset &charset) {
    if (null) {
        deliverNull(v);
        return false;
    }
    if (v.sqlind) *v.sqlind = 0;
    if (!v.sqldata) return false;
    auto *p = static_cast<unsigned char *>(v.sqldata);
    const int code = v.sqltype & QDB_TYPE_MASK;
    switch (type) {
    case oid::Int2: case oid::Int4: case oid::Int8: case oid::ObjectId: {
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
        if (storeInteger(value, [&] { return binaryToText(data, length, type); }, v)) return false;
        break;
    }
    case oid::Float4: case oid::Float8: {
        const bool real = type == oid::Float4;
        double d = binaryFloat(data, length);
        // Fewer digits than exact: the value is what its text reads back as, as in text.
        if (extraFloatDigits <= 0 && std::isfinite(d)) parseServerFloat(floatText(d, real, extraFloatDigits), real, d);
        if (storeFloat(d, [&] { return floatText(d, real, extraFloatDigits); }, v)) return false;
        if (code != DT_DECIMAL &&
            storeInteger(std::round(static_cast<long double>(d)), [&] { return floatText(d, real, extraFloatDigits); }, v))
            return false;
        break;
    }
    case oid::Bool:
        return deliver(length > 0 && data[0] ? "1" : "0", v);
    case oid::Date: case oid::Timestamp: {
        if (code != DT_TIMESTAMP_STRUCT && code != DT_DATE && code != DT_TIMESTAMP) break;
        SQLDATETIME dt;
        std::string text;
        if (!binaryDateTime(data, length, type, dt, text)) return deliver(text, v);
        if (code == DT_TIMESTAMP_STRUCT) {
            std::memcpy(p, &dt, sizeof dt);
            return false;
        }
        return putString(code == DT_DATE ? formatDate(dt) : formatDate(dt) + " " + formatTime(dt), v);
    }
    case oid::Bytea:
        return deliver(std::string_view(data, static_cast<std::size_t>(length)), v);
    case oid::Text: case oid::Varchar: case oid::Bpchar: case oid::Name: case oid::Refcursor: {
        const std::string_view raw(data, static_cast<std::size_t>(length));
        if (!charset.converts() || Charset::ascii(raw)) return deliver(raw, v);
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
