#include "client/src/values.h"

#include "client/src/errors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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
void fillDate(SQLDATETIME &r, int y, int m, int d) {
    r.year = static_cast<uint16_t>(y);
    r.month = static_cast<uint8_t>(m - 1);
    r.day = static_cast<uint8_t>(d);
    long days = daysFromCivil(y, m, d); // 1970-01-01 was a Thursday
    r.day_of_week = static_cast<uint8_t>(((days % 7) + 11) % 7);
    int doy = d - 1;
    for (int k = 1; k < m; ++k) doy += monthDays(y, k);
    r.day_of_year = static_cast<uint16_t>(doy);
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

PgValue fromHost(const SQLVAR &v, Oid target) {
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
        out.bytes = std::move(h.s);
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

bool toHost(const char *text, int length, bool null, Oid type, SQLVAR &v) {
    if (null) {
        if (v.sqlind) *v.sqlind = -1;
        return false;
    }
    if (v.sqlind) *v.sqlind = 0;
    if (!v.sqldata) return false;
    auto *p = static_cast<unsigned char *>(v.sqldata);
    std::string_view raw(text, static_cast<std::size_t>(length));
    std::string decoded;
    if (type == oid::Bytea) {
        decoded = decodeBytea(raw);
        raw = decoded;
    } else if (type == oid::Bool) {
        raw = raw == "t" ? "1" : "0";
    }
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
        if (v.sqllen <= 0) return truncatedTo(0);
        std::size_t cap = static_cast<std::size_t>(v.sqllen) - 1;
        bool t = truncatedTo(cap);
        std::size_t n = t ? cap : raw.size();
        std::memcpy(p, raw.data(), n);
        p[n] = 0;
        return t;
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

} // namespace qdbclient
