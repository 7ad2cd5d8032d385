/*
 * Converts between free-form decimal text, doubles, 64-bit integers and packed TBcd records, with
 * the canonical text made by TryNormalizeDecimal as the form in the middle. Outside text and the
 * digits of a double or a record pass through that function, so the comparing and converting code
 * relies on one '.', no blanks and no leading zeros. Split cuts such a text into sign, whole
 * digits and decimals for the others to work on. FormatSettings matters only in BcdToStr and
 * StrToBcd, which deal in display text.
 */
#include "host/FMTBcd.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "host/Exceptions.h"
#include "host/SysUtils.h"

namespace host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sign, whole digits and decimals of a canonical text.
struct DecimalParts {
  bool negative = false;
  // Both views point into the text given to Split and own nothing, so that text must outlive them.
  std::string_view whole;
  std::string_view fraction;
};

DecimalParts Split(std::string_view s) {
  DecimalParts p;
  if (!s.empty() && s.front() == '-') {
    p.negative = true;
    s.remove_prefix(1);
  }
  const size_t dot = s.find('.');
  p.whole = s.substr(0, dot);
  if (dot != std::string_view::npos) p.fraction = s.substr(dot + 1);
  return p;
}

// Compares magnitudes of two split texts.
int CompareMagnitude(const DecimalParts& a, const DecimalParts& b) {
  // Without leading zeros the longer whole part is the larger number; at equal length the
  // character order of the digits is their numeric order.
  if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
  if (const int c = a.whole.compare(b.whole); c != 0) return c < 0 ? -1 : 1;
  const size_t n = std::max(a.fraction.size(), b.fraction.size());
  // The shorter fraction is read as if padded with zeros, so 1.2 and 1.20 come out equal.
  for (size_t i = 0; i < n; ++i) {
    const char x = i < a.fraction.size() ? a.fraction[i] : '0';
    const char y = i < b.fraction.size() ? b.fraction[i] : '0';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool IsZero(const DecimalParts& p) {
  return p.whole.find_first_not_of('0') == std::string_view::npos &&
         p.fraction.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

bool TryNormalizeDecimal(std::string_view text, std::string& canonical, char separator) {
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) digits += s[i++];
  size_t wholeCount = digits.size();
  if (i < s.size() && (s[i] == separator || s[i] == '.')) {
    ++i;
    while (i < s.size() && IsDigit(s[i])) digits += s[i++];
  }
  if (digits.empty()) return false;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const char* first = s.data() + i;
    if (i < s.size() && s[i] == '+') ++first;
    const auto r = std::from_chars(first, s.data() + s.size(), exponent);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || exponent > 1000 || exponent < -1000) return false;
    i = s.size();
  }
  if (i != s.size()) return false;
  // Moves the point by the exponent: 1.5e3 has the digits "15" and scale 1 - 3 = -2, so two zeros
  // are appended and the result is 1500 with scale 0.
  long scale = static_cast<long>(digits.size() - wholeCount) - exponent;
  if (scale < 0) {
    digits.append(static_cast<size_t>(-scale), '0');
    scale = 0;
  }
  // Puts at least one digit before the point: 5e-3 has the digit "5" and scale 3, so three zeros
  // go in front and "0005" reads as 0.005.
  if (static_cast<long>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
  wholeCount = digits.size() - static_cast<size_t>(scale);
  // The minimum keeps the last whole digit when only zeros are found, so "000" becomes "0".
  const size_t firstWhole = std::min(digits.find_first_not_of('0'), wholeCount - 1);
  std::string out;
  const std::string_view whole(digits.data() + firstWhole, wholeCount - firstWhole);
  const std::string_view fraction(digits.data() + wholeCount, static_cast<size_t>(scale));
  // Zero loses its sign but keeps its scale: "-0.00" becomes "0.00".
  if (negative && !IsZero({false, whole, fraction})) out += '-';
  out.append(whole);
  if (scale > 0) {
    out += '.';
    out.append(fraction);
  }
  canonical = std::move(out);
  return true;
}

int CompareDecimal(std::string_view a, std::string_view b) noexcept {
  const DecimalParts x = Split(a), y = Split(b);
  const bool xNeg = x.negative && !IsZero(x), yNeg = y.negative && !IsZero(y);
  if (xNeg != yNeg) return xNeg ? -1 : 1;
  const int c = CompareMagnitude(x, y);
  // With equal signs the magnitudes decide, reversed for negatives: 3 is above 2, but -3 is below
  // -2.
  return xNeg ? -c : c;
}

double DecimalToDouble(std::string_view canonical) noexcept {
  double d = 0;
  const auto r = std::from_chars(canonical.data(), canonical.data() + canonical.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the doubles: the infinity of its sign (a tiny value reads as zero).
    const DecimalParts p = Split(canonical);
    if (p.whole.size() > 1 || p.whole != "0") return p.negative ? -HUGE_VAL : HUGE_VAL;
    return p.negative ? -0.0 : 0.0;
  }
  return d;
}

bool TryDoubleToDecimal(double value, std::string& canonical) {
  if (!std::isfinite(value)) return false;
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return false;
  return TryNormalizeDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), canonical);
}

bool TryDecimalToInt64(std::string_view canonical, int64_t& value) noexcept {
  const DecimalParts p = Split(canonical);
  uint64_t magnitude = 0;
  for (char c : p.whole) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently; this is the
    // largest magnitude that still leaves room for d.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  // The first decimal alone decides: 2.49 gives 2 and 2.5 gives 3. The sign is applied later, so
  // -2.5 gives -3.
  if (!p.fraction.empty() && p.fraction.front() >= '5') {
    if (magnitude == std::numeric_limits<uint64_t>::max()) return false;
    ++magnitude;
  }
  // The negative range reaches one further than the positive one, to -2^63. Negating in unsigned
  // arithmetic below keeps that last value free of signed overflow.
  const uint64_t limit = p.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  value = p.negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int DecimalScale(std::string_view canonical) noexcept {
  const size_t dot = canonical.find('.');
  return dot == std::string_view::npos ? 0 : static_cast<int>(canonical.size() - dot - 1);
}

bool TryStrToBcd(std::string_view canonical, TBcd& bcd) noexcept {
  const DecimalParts p = Split(canonical);
  // The number of decimals has six bits in SignSpecialPlaces, hence at most 63.
  if (p.whole.empty() || p.fraction.size() > 63) return false;
  // A zero whole part takes no digit of its own (0.5 has precision 1).
  const std::string_view whole = p.whole == "0" && !p.fraction.empty() ? std::string_view() : p.whole;
  const size_t precision = whole.size() + p.fraction.size();
  if (precision > static_cast<size_t>(MaxFMTBcdDigits)) return false;
  TBcd out;
  out.Precision = static_cast<uint8_t>(precision);
  out.SignSpecialPlaces = static_cast<uint8_t>(p.fraction.size()) | (p.negative ? 0x80 : 0);
  size_t k = 0;
  for (std::string_view part : {whole, p.fraction}) {
    for (char c : part) {
      const auto d = static_cast<uint8_t>(c - '0');
      // Even positions fill the high nibble: "12.5" is stored as 0x12, 0x50 with Precision 3 and
      // one decimal.
      out.Fraction[k / 2] |= static_cast<uint8_t>(k % 2 == 0 ? d << 4 : d);
      ++k;
    }
  }
  bcd = out;
  return true;
}

bool TryBcdToStr(const TBcd& bcd, std::string& canonical) {
  const int precision = bcd.Precision;
  const int scale = bcd.SignSpecialPlaces & 0x3F;
  if (precision < 1 || precision > MaxFMTBcdDigits || scale > precision) return false;
  std::string digits;
  for (int k = 0; k < precision; ++k) {
    const uint8_t b = bcd.Fraction[k / 2];
    const int d = k % 2 == 0 ? b >> 4 : b & 0xF;
    if (d > 9) return false;
    digits += static_cast<char>('0' + d);
  }
  std::string text = (bcd.SignSpecialPlaces & 0x80) ? "-" : "";
  const int whole = precision - scale;
  text += whole > 0 ? digits.substr(0, static_cast<size_t>(whole)) : "0";
  if (scale > 0) text += "." + digits.substr(static_cast<size_t>(whole));
  // A record may carry leading zeros or a signed zero; normalizing removes both.
  return TryNormalizeDecimal(text, canonical);
}

std::string BcdToStr(const TBcd& bcd) {
  std::string text;
  if (!TryBcdToStr(bcd, text)) throw EConvertError("Invalid BCD value");
  if (FormatSettings.DecimalSeparator != '.')
    if (const size_t dot = text.find('.'); dot != std::string::npos) text[dot] = FormatSettings.DecimalSeparator;
  return text;
}

TBcd StrToBcd(std::string_view text) {
  std::string canonical;
  TBcd bcd;
  if (!TryNormalizeDecimal(text, canonical, FormatSettings.DecimalSeparator) || !TryStrToBcd(canonical, bcd))
    throw EConvertError("'" + std::string(text) + "' is not a valid BCD value");
  return bcd;
}

}  // namespace host
