// Packed decimal host values (two digits a byte, the last low nibble the sign: 0xD negative).
#include "client/src/values_p.h"

#include <cstring>
#include <string>

namespace qdbclient {

using sql::Oid;
namespace oid = sql::oid;
using namespace values_detail;

namespace values_detail {

std::string decimalToText(const unsigned char *p, int precision, int scale)
{
    int bytes = precision / 2 + 1;
    std::string digits;
    for (int i = 0; i < bytes; ++i) {
        int hi = p[i] >> 4, lo = p[i] & 0xF;
        if (hi > 9 || (i + 1 < bytes && lo > 9))
            cannotConvert("a packed decimal with a bad digit");
        digits.push_back(static_cast<char>('0' + hi));
        if (i + 1 < bytes)
            digits.push_back(static_cast<char>('0' + lo));
    }
    int sign = p[bytes - 1] & 0xF;
    if (sign < 0xA)
        cannotConvert("a packed decimal without a sign");
    if (scale > static_cast<int>(digits.size()))
        digits.insert(0, scale - digits.size(), '0');
    std::string out = (sign == 0xB || sign == 0xD) ? "-" : "";
    // The padding of the packed form is no part of the value: one zero stays before the point.
    std::string whole = digits.substr(0, digits.size() - scale);
    const std::size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    out += whole;
    if (scale > 0)
        out += "." + digits.substr(digits.size() - scale);
    return out;
}

// Every check comes before the first write, so `p` is untouched when this throws. Text without any
// digits becomes zero.
void textToDecimal(std::string_view text, unsigned char *p, int precision, int scale)
{
    bool negative = false;
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::string intPart, frac;
    std::size_t dot = s.find('.');
    intPart = std::string(s.substr(0, dot));
    if (dot != std::string_view::npos)
        frac = std::string(s.substr(dot + 1));
    // This also refuses exponents and words such as NaN.
    for (char c : intPart + frac)
        if (c < '0' || c > '9')
            cannotConvert("'" + std::string(text) + "' to a decimal");
    // Round half away from zero to the scale.
    bool roundUp = static_cast<int>(frac.size()) > scale && frac[scale] >= '5';
    frac.resize(scale, '0');
    std::string digits = intPart + frac;
    // The carry runs left through the nines: 9.995 at scale 2 has digits 999, which become 000 and
    // then 1000, that is 10.00.
    if (roundUp) {
        int k = static_cast<int>(digits.size()) - 1;
        while (k >= 0 && digits[k] == '9')
            digits[k--] = '0';
        if (k < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[k];
    }
    // Leading zeros do not count against the precision. The test comes after rounding, so 9.995
    // does not fit precision 3, scale 2.
    std::size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? std::string() : digits.substr(nz);
    if (static_cast<int>(digits.size()) > precision)
        outOfRange("'" + std::string(text) + "'");
    int bytes = precision / 2 + 1;
    int nibbles = bytes * 2 - 1;
    std::string padded(nibbles - digits.size(), '0');
    padded += digits;
    std::memset(p, 0, bytes);
    for (int i = 0; i < nibbles; ++i) {
        int d = padded[i] - '0';
        p[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? d << 4 : d);
    }
    // A negative value that rounds to zero gets the positive sign.
    p[bytes - 1] |= negative && !digits.empty() ? 0xD : 0xC;
}

int64_t roundDecimal(std::string_view text)
{
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const std::size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot), fraction = dot == std::string_view::npos ? "" : s.substr(dot + 1);
    if (whole.empty() && fraction.empty())
        cannotConvert("'" + std::string(text) + "' to an integer");
    uint64_t magnitude = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            cannotConvert("'" + std::string(text) + "' to an integer");
        if (magnitude > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10)
            outOfRange("'" + std::string(text) + "'");
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    }
    for (char c : fraction)
        if (c < '0' || c > '9')
            cannotConvert("'" + std::string(text) + "' to an integer");
    if (!fraction.empty() && fraction.front() >= '5') {
        if (magnitude == UINT64_MAX)
            outOfRange("'" + std::string(text) + "'");
        ++magnitude;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit)
        outOfRange("'" + std::string(text) + "'");
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

} // namespace values_detail

} // namespace qdbclient
