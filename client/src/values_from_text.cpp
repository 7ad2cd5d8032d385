// Text to host: result values in the server's text format into output variables.
#include "client/src/values_p.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace qdbclient {

using sql::Oid;
namespace oid = sql::oid;
using namespace values_detail;

// Reads both text forms of a binary value. After a leading "\x" each pair of hex digits is one
// byte, so "\x4869" gives "Hi". Without it, bytes stand for themselves, except that a doubled
// backslash is one backslash and a backslash with three octal digits is one byte: "\101" gives
// 1*64 + 0*8 + 1 = 65, "A".
std::string decodeBytea(std::string_view t)
{
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (t.size() >= 2 && t[0] == '\\' && t[1] == 'x') {
        out.reserve((t.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < t.size(); i += 2) {
            int a = hex(t[i]), b = hex(t[i + 1]);
            // A character that is no hex digit ends the whole conversion with an error, so the
            // caller gets no partly decoded value.
            if (a < 0 || b < 0)
                cannotConvert("a binary value from the server");
            out.push_back(static_cast<char>(a * 16 + b));
        }
        return out;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The doubled backslash has to be tested before the octal form, which would otherwise take
        // the second backslash for a digit.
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

namespace values_detail {

// The value of a real or double in the server's text format, read in its own precision
// (a real's shortest text read as a double is not the real).
bool parseServerFloat(std::string_view text, bool real, double &out)
{
    const char *end = text.data() + text.size();
    if (real) {
        float f;
        // from_chars also reads "NaN" and "Infinity", in any case. Both the error code and the end
        // pointer are checked, since it stops quietly at the first character it can't use and
        // would accept "1.5x" as 1.5.
        auto r = std::from_chars(text.data(), end, f);
        if (r.ec != std::errc() || r.ptr != end)
            return false;
        out = f;
        return true;
    }
    auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Writes `raw` (the value's text, or its bytes for binary strings and "1"/"0" for
// booleans) into a character variable of type 460, 384, 388 or 392.
bool putString(std::string_view raw, SQLVAR &v)
{
    auto *p = static_cast<unsigned char *>(v.sqldata);
    // There is no room here even for the terminator, so nothing is written: an empty value counts
    // as delivered, while a longer one is reported as truncated with its length in the indicator.
    if (v.sqllen <= 0) {
        if (raw.empty())
            return false;
        if (v.sqlind)
            *v.sqlind = static_cast<int16_t>(raw.size() > 32767 ? 32767 : raw.size());
        return true;
    }
    // One byte is set aside for the terminating zero. With sqllen 5, "abcdef" is stored as "abcd"
    // and a zero, the indicator becomes 6 and the result is true.
    const std::size_t cap = static_cast<std::size_t>(v.sqllen) - 1;
    const bool t = raw.size() > cap;
    // The indicator is touched only on truncation and otherwise keeps the 0 from startDelivery. It
    // has 16 bits, so longer lengths are held at 32767 instead of wrapping to a negative number,
    // which would read as NULL.
    if (t && v.sqlind)
        *v.sqlind = static_cast<int16_t>(raw.size() > 32767 ? 32767 : raw.size());
    const std::size_t n = t ? cap : raw.size();
    std::memcpy(p, raw.data(), n);
    p[n] = 0;
    return t;
}

// Writes `raw` (as for putString) into `v` in the type it asks for.
bool deliver(std::string_view raw, SQLVAR &v)
{
    // The result is true only when the value was cut to fit; numbers never are, they fit or raise
    // an error. Values are copied with memcpy because host storage need not be aligned.
    auto *p = static_cast<unsigned char *>(v.sqldata);
    const int code = v.sqltype & QDB_TYPE_MASK;
    auto truncatedTo = [&](std::size_t cap) {
        if (raw.size() <= cap)
            return false;
        if (v.sqlind)
            *v.sqlind = static_cast<int16_t>(raw.size() > 32767 ? 32767 : raw.size());
        return true;
    };
    // Numbers are read by from_chars: the process locale has no say in their text.
    auto number = [&]() -> double {
        // from_chars accepts no leading plus sign, so it is stepped over here.
        const char *first = raw.data() + (!raw.empty() && raw.front() == '+' ? 1 : 0);
        double d = 0;
        const auto r = std::from_chars(first, raw.data() + raw.size(), d);
        if (raw.empty() || r.ptr != raw.data() + raw.size() ||
            (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
            cannotConvert("'" + std::string(raw) + "' to a number");
        // Well-formed text whose value a double can't hold, such as "1e999", is a range error,
        // kept apart from text that is no number at all.
        if (r.ec == std::errc::result_out_of_range)
            outOfRange(std::string(raw));
        return d;
    };
    // Whole numbers and decimals exactly (halves away from zero); other number texts
    // (exponents) through their double.
    auto integer = [&](int64_t lo, int64_t hi) -> int64_t {
        int64_t i = 0;
        const auto r = std::from_chars(raw.data(), raw.data() + raw.size(), i);
        // The direct read settles plain whole numbers. Text it refuses goes on: "12.50" is rounded
        // by roundDecimal to 13, and "1e3" passes through a double to 1000.
        if (r.ec == std::errc() && r.ptr == raw.data() + raw.size()) {
            if (i < lo || i > hi)
                outOfRange(std::string(raw));
            return i;
        }
        if (raw.find_first_of("eE") == std::string_view::npos &&
            raw.find_first_not_of("+-.0123456789 ") == std::string_view::npos) {
            i = roundDecimal(raw);
        } else {
            const double d = std::round(number());
            // The test is written as a negation so that NaN, which fails every comparison, is
            // refused too. The upper bound is exclusive because 2^63 is a double but no int64_t,
            // and casting it would be undefined.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                outOfRange(std::string(raw));
            i = static_cast<int64_t>(d);
        }
        if (i < lo || i > hi)
            outOfRange(std::string(raw));
        return i;
    };
    switch (code) {
    case DT_STRING:
    case DT_DATE:
    case DT_TIME:
    case DT_TIMESTAMP: {
        std::string formatted;
        SQLDATETIME dt;
        // Text that parseDateTime can't read is delivered as the server sent it, without an error.
        // `formatted` is declared outside this block because `raw` becomes a view of it and must
        // stay valid for putString.
        if (code != DT_STRING && parseDateTime(raw, dt)) {
            formatted = code == DT_DATE   ? formatDate(dt)
                        : code == DT_TIME ? formatTime(dt)
                                          : formatDate(dt) + " " + formatTime(dt);
            raw = formatted;
        }
        return putString(raw, v);
    }
    case DT_FIXCHAR: {
        // A fixed-length variable has no terminator: all sqllen bytes are text, and a short value
        // is padded with blanks, so "ab" with sqllen 5 becomes "ab" and three blanks.
        std::size_t cap = v.sqllen > 0 ? static_cast<std::size_t>(v.sqllen) : 0;
        bool t = truncatedTo(cap);
        std::size_t n = t ? cap : raw.size();
        std::memcpy(p, raw.data(), n);
        std::memset(p + n, ' ', cap - n);
        return t;
    }
    case DT_VARCHAR:
    case DT_BINARY: {
        // sqllen includes the two-byte count in front of the data, so sqllen 12 leaves room for 10
        // bytes.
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
        // The header is read first because arrayLen is the caller's input; the other two counts
        // are results. With arrayLen 10 and a value of 25 bytes, storedLen becomes 10 and
        // untruncLen 25, which tells the whole size even where the indicator stops at 32767.
        std::memcpy(&hd, p, kLongHeader);
        bool t = truncatedTo(hd.arrayLen);
        hd.storedLen = static_cast<uint32_t>(t ? hd.arrayLen : raw.size());
        hd.untruncLen = static_cast<uint32_t>(raw.size() > UINT32_MAX ? UINT32_MAX : raw.size());
        std::memcpy(p, &hd, kLongHeader);
        std::memcpy(p + kLongHeader, raw.data(), hd.storedLen);
        return t;
    }
    case DT_DOUBLE: {
        double d = number();
        std::memcpy(p, &d, 8);
        return false;
    }
    case DT_FLOAT: {
        const double d = number();
        // Only finite values are checked: an infinity or NaN has a float form and passes, while
        // 1e39 would turn into an infinity in the cast.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            outOfRange(std::string(raw));
        float f = static_cast<float>(d);
        std::memcpy(p, &f, 4);
        return false;
    }
    case DT_DECIMAL:
        // sqllen holds two numbers for a decimal: precision in the low byte and scale in the next.
        // Precision 10 with scale 2 is 2*256 + 10 = 522.
        textToDecimal(raw, p, v.sqllen & 0xFF, (v.sqllen >> 8) & 0xFF);
        return false;
    case DT_INT: {
        int32_t x = static_cast<int32_t>(integer(INT32_MIN, INT32_MAX));
        std::memcpy(p, &x, 4);
        return false;
    }
    case DT_SMALLINT: {
        int16_t x = static_cast<int16_t>(integer(INT16_MIN, INT16_MAX));
        std::memcpy(p, &x, 2);
        return false;
    }
    case DT_TINYINT: {
        int8_t x = static_cast<int8_t>(integer(INT8_MIN, INT8_MAX));
        std::memcpy(p, &x, 1);
        return false;
    }
    case DT_BIGINT: {
        int64_t x = integer(INT64_MIN, INT64_MAX);
        std::memcpy(p, &x, 8);
        return false;
    }
    case DT_UNSINT: {
        uint32_t x = static_cast<uint32_t>(integer(0, UINT32_MAX));
        std::memcpy(p, &x, 4);
        return false;
    }
    case DT_UNSSMALLINT: {
        uint16_t x = static_cast<uint16_t>(integer(0, UINT16_MAX));
        std::memcpy(p, &x, 2);
        return false;
    }
    case DT_UNSBIGINT: {
        // An unsigned read comes first because integer() ends at INT64_MAX and would refuse
        // 18446744073709551615. Other texts fall back to it: "2.5" gives 3, and "-1" is out of
        // range.
        std::string s(raw);
        uint64_t x = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), x);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size())
            x = static_cast<uint64_t>(integer(0, INT64_MAX));
        std::memcpy(p, &x, 8);
        return false;
    }
    case DT_BIT: {
        unsigned char b;
        // Besides the boolean spellings a number is accepted, where anything but zero is 1, so
        // "0.5" gives 1.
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
        if (!parseDateTime(raw, dt))
            cannotConvert("'" + std::string(raw) + "' to a date-time");
        std::memcpy(p, &dt, sizeof dt);
        return false;
    }
    default:
        cannotConvert("to host variables of type " + std::to_string(code));
    }
}

// A NULL into a variable with data but no indicator would read as the value left there.
void deliverNull(SQLVAR &v)
{
    // With neither an indicator nor a data pointer there is nothing to mislead the caller, and the
    // NULL passes silently.
    if (v.sqlind)
        *v.sqlind = -1;
    else if (v.sqldata)
        throw Error(code::NoIndicator, "No indicator variable for a NULL result");
}

bool startDelivery(bool null, SQLVAR &v)
{
    if (null) {
        deliverNull(v);
        return false;
    }
    // The 0 has to be set before the value is written, since a truncation later replaces it with
    // the full length.
    if (v.sqlind)
        *v.sqlind = 0;
    return v.sqldata != nullptr;
}

} // namespace values_detail

// Prepares the server's text according to its type, then leaves the conversion to the variable's
// type to deliver. True means the value was truncated; NULLs and variables without data end at
// startDelivery.
bool toHost(const char *text, int length, bool null, Oid type, SQLVAR &v, const Charset &charset)
{
    if (!startDelivery(null, v))
        return false;
    std::string_view raw(text, static_cast<std::size_t>(length));
    // `raw` may become a view of this string, so it has to live until deliver returns.
    std::string decoded;
    // Binary values are decoded and never pass through the charset, which would alter their bytes.
    // Pure ASCII text skips conversion, and so booleans and floats still reach their own branches
    // below.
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
        // A real "0.1" arrives in a double variable as 0.10000000149011612, the float's exact
        // value, not as 0.1. When the target is neither a double nor a float, storeFloat declines
        // and the text goes on to deliver.
        if (parseServerFloat(raw, type == oid::Float4, d) && storeFloat(
                                                                 d, [&] { return std::string(raw); }, v))
            return false;
    }
    return deliver(raw, v);
}

} // namespace qdbclient
