/*
 * Converts numbers, Currency and Booleans to and from text, expands format templates, and trims,
 * compares, case-maps and splits strings. Floats and Currency values become a Decimal, a digit
 * string with an exponent, which FormatDecimal rounds and lays out; ParseDecimal builds the same
 * form from text, and the Try functions turn it into a value. A Try function reports bad text by
 * returning false, and its StrTo counterpart turns that into EConvertError. Calls that are given
 * no settings use the global FormatSettings. CompareText and its kin fold ASCII letters only,
 * while the Ansi comparison and case functions work through ICU on text in the ANSI code page.
 */
#include "host/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "host/CodePages.h"
#include "host/Exceptions.h"
#include "host/Variant.h"

namespace host {

// Read at the time of each call that is given no settings, so a change shows in the next
// conversion.
TFormatSettings FormatSettings;

// ---------------------------------------------------------------------------
// Currency

bool Currency::TryFromDouble(double value, Currency& out) noexcept {
  // NaN fails both comparisons below, so the negated test refuses it as well. On failure out keeps
  // its old value.
  const double scaled = value * Scale;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)) return false;
  // nearbyint follows the current rounding mode, by default halves to even: a scaled 2.5 becomes 2
  // and 3.5 becomes 4.
  out = Currency(static_cast<int64_t>(std::nearbyint(scaled)));
  return true;
}

Currency Currency::FromDouble(double value) {
  Currency result;
  if (!TryFromDouble(value, result))
    throw EConvertError(Format("%g is not within the range of Currency", {value}));
  return result;
}

// The argument holds its own copy of the Variant, so it does not depend on the caller's variable
// staying alive.
FormatArg::FormatArg(const Variant& value)
    : kind_(Kind::Var), variant_(std::make_shared<const Variant>(value)) {}

namespace {

// ---------------------------------------------------------------------------
// Decimal digits of a number: value = 0.D1D2D3... * 10^exponent.

struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  // The point stands before the first digit: 12.5 is "125" with exponent 2, and 0.05 is "5" with
  // exponent -1.
  int exponent = 0;
};

// Expects a finite value; the callers hand NaN and infinities to SpecialFloat first.
Decimal DecimalOf(double value) {
  Decimal d;
  // Negative zero loses its sign here, so it prints as plain 0.
  d.negative = std::signbit(value) && value != 0;
  const double a = std::fabs(value);
  if (a == 0) return d;
  // 25 significant digits are more than a double holds; the surplus makes the
  // half-up rounding below decide on (nearly) the exact binary value. to_chars
  // writes the digits printf's "%.24e" would, several times faster.
  char buf[64];
  // One digit, the point, 24 decimals and an exponent such as e+308 come to 31 characters, well
  // within the buffer.
  const char* end = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 24).ptr;
  const char* e = std::find(static_cast<const char*>(buf), end, 'e');
  char digits[32];
  size_t n = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  while (n > 0 && digits[n - 1] == '0') --n;
  d.digits.assign(digits, n);
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  // Scientific text has its point after the first digit and Decimal has it before, hence the 1:
  // 1.25e+01 gives "125" with exponent 2.
  d.exponent = exponent + 1;
  return d;
}

// The digits of value as rounded to 15 significant digits later on. A double
// whose shortest round-trip text has at most 15 digits lies within a hundredth
// of a 15-digit step of that text, so rounding its exact digits gives that text
// back: it is taken as it stands, without the 25-digit expansion.
Decimal DecimalOf15(double value) {
  // 0.1 has the shortest text 1e-01 and is taken as "1" with exponent 0. The sum 0.1 + 0.2 needs
  // 17 digits, 3.0000000000000004e-01, and goes to DecimalOf instead.
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(buf), end, 'e');
  char digits[24];
  size_t n = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  while (n > 0 && digits[n - 1] == '0') --n;
  // Below the normal range a step of the double is no longer that small.
  if (n == 0 || n > 15 || std::fabs(value) < std::numeric_limits<double>::min()) return DecimalOf(value);
  Decimal d;
  // Zero has already gone to DecimalOf, so the sign bit needs no further test.
  d.negative = std::signbit(value);
  d.digits.assign(digits, n);
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  d.exponent = exponent + 1;
  return d;
}

Decimal DecimalOf(Currency value) {
  Decimal d;
  int64_t s = value.Scaled();
  d.negative = s < 0;
  // Negate through unsigned arithmetic so that the minimum value survives.
  uint64_t u = d.negative ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  if (u == 0) return d;
  d.digits = std::to_string(u);
  // The scaled integer carries four decimals. It must be measured before the trailing zeros go:
  // 12.5 is held as 125000, six digits, which gives exponent 2 and then digits "125".
  d.exponent = static_cast<int>(d.digits.size()) - 4;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps at most `count` significant digits, rounding halves away from zero as
// the host does. A count of 0 or below keeps nothing (or a carried 1).
void RoundDecimal(Decimal& d, int count) {
  if (static_cast<int>(d.digits.size()) <= count) return;
  // With a negative count the value is less than a tenth of the last kept place, so it cannot
  // round up.
  if (count < 0) {
    d.digits.clear();
    return;
  }
  // A count of 0 lets the first digit decide: 0.6 to no decimals sees '6', keeps nothing, and the
  // carry below makes it "1" with exponent 1, that is 1.
  const bool up = d.digits[static_cast<size_t>(count)] >= '5';
  d.digits.resize(static_cast<size_t>(count));
  if (up) {
    // The carry runs back through nines: "12996" cut to four digits goes from "1299" to "1300",
    // and the zeros are then stripped to leave "13".
    int i = count - 1;
    while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') d.digits[static_cast<size_t>(i--)] = '0';
    if (i < 0) {  // all nines (or nothing kept): the carry makes a new leading 1
      d.digits = "1";
      d.exponent += 1;
    } else {
      ++d.digits[static_cast<size_t>(i)];
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exponent = 0;
}

// Positions outside the stored digits read as '0', which lets callers pad on either side without
// checking lengths.
char DigitAt(const Decimal& d, int i) {
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
}

// Integer part with optional thousand separators, then `decimals` decimals.
std::string FixedDigits(const Decimal& d, int decimals, bool thousands, const TFormatSettings& fs) {
  // Expects d to be rounded already, since digits past the last decimal are simply left out. The
  // sign is the caller's task.
  std::string out;
  // At least one integer digit is written: 0.05 has exponent -1, so the integer loop reads a
  // position before the digits and gives the leading 0.
  const int intDigits = std::max(d.exponent, 1);
  for (int i = 0; i < intDigits; ++i) {
    // A separator goes in wherever the digits still to come are a multiple of three: for 1234567
    // that is before i = 1 and i = 4, giving 1,234,567 with a comma.
    if (thousands && i > 0 && (intDigits - i) % 3 == 0) out.push_back(fs.ThousandSeparator);
    out.push_back(DigitAt(d, d.exponent - intDigits + i));
  }
  if (decimals > 0) {
    out.push_back(fs.DecimalSeparator);
    for (int i = 0; i < decimals; ++i) out.push_back(DigitAt(d, d.exponent + i));
  }
  return out;
}

// minDigits pads but does not cut: exponent 5 with a forced sign and three digits gives E+005,
// while 123 with two digits stays 123.
std::string ExponentText(int exponent, bool forceSign, int minDigits) {
  std::string digits = std::to_string(std::abs(exponent));
  if (static_cast<int>(digits.size()) < minDigits)
    digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
  std::string out = "E";
  if (exponent < 0)
    out.push_back('-');
  else if (forceSign)
    out.push_back('+');
  return out + digits;
}

// amount comes without a sign; the layout number alone places the minus or the brackets. Numbers
// not listed use the layout of the default branch.
std::string CurrencyText(const std::string& amount, bool negative, const TFormatSettings& fs) {
  const std::string& c = fs.CurrencyString;
  if (!negative) {
    switch (fs.CurrencyFormat) {
      case 1: return amount + c;
      case 2: return c + " " + amount;
      case 3: return amount + " " + c;
      default: return c + amount;
    }
  }
  // With "$" and an amount of 1.10, layout 5 gives -1.10$ and layout 14 gives ($ 1.10).
  switch (fs.NegCurrFormat) {
    case 1: return "-" + c + amount;
    case 2: return c + "-" + amount;
    case 3: return c + amount + "-";
    case 4: return "(" + amount + c + ")";
    case 5: return "-" + amount + c;
    case 6: return amount + "-" + c;
    case 7: return amount + c + "-";
    case 8: return "-" + amount + " " + c;
    case 9: return "-" + c + " " + amount;
    case 10: return amount + " " + c + "-";
    case 11: return c + " " + amount + "-";
    case 12: return c + " -" + amount;
    case 13: return amount + "- " + c;
    case 14: return "(" + c + " " + amount + ")";
    case 15: return "(" + amount + " " + c + ")";
    default: return "(" + c + amount + ")";
  }
}

// The host's float-to-text rules over exact decimal digits. `maxPrecision`
// caps significant digits (15 for doubles, 19 for Currency).
std::string FormatDecimal(Decimal d, TFloatFormat format, int precision, int digits,
                          int maxPrecision, const TFormatSettings& fs) {
  // Clamped before the switch, so each format has at least one significant digit to work with.
  precision = std::clamp(precision, 1, maxPrecision);
  switch (format) {
    case TFloatFormat::ffExponent: {
      // In this format digits means the least number of exponent digits, not decimals.
      digits = std::clamp(digits, 0, 4);
      RoundDecimal(d, precision);
      std::string out = d.negative && !d.digits.empty() ? "-" : "";
      out.push_back(DigitAt(d, 0));
      out.push_back(fs.DecimalSeparator);
      // Short values are filled with zeros: 1234.5 at precision 6 with two exponent digits gives
      // 1.23450E+03.
      for (int i = 1; i < precision; ++i) out.push_back(DigitAt(d, i));
      return out + ExponentText(d.digits.empty() ? 0 : d.exponent - 1, true, digits);
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      if (d.exponent > precision)  // too large for fixed notation
        return FormatDecimal(d, TFloatFormat::ffGeneral, precision, 0, maxPrecision, fs);
      // The stricter limit wins. For 1234.567 with 2 decimals, exponent 4 plus 2 keeps six digits,
      // giving 1234.57; a small precision would cut earlier and leave zeros.
      RoundDecimal(d, std::min(precision, d.exponent + digits));
      // Decided after rounding, so that -0.004 at 2 decimals, which has no digits left, prints as
      // 0.00 without a minus.
      const bool negative = d.negative && !d.digits.empty();
      std::string amount = FixedDigits(d, digits, format != TFloatFormat::ffFixed, fs);
      if (format == TFloatFormat::ffCurrency) return CurrencyText(amount, negative, fs);
      return negative ? "-" + amount : amount;
    }
    case TFloatFormat::ffGeneral:
      break;
  }
  // General format rounds first, since a carry can raise the exponent and so change which notation
  // is chosen below.
  RoundDecimal(d, precision);
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // Plain notation reaches down to exponent -3: 0.0001 is written out, while 0.00001 has exponent
  // -4 and becomes 1E-5.
  if (d.exponent > precision || d.exponent < -3) {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back(fs.DecimalSeparator);
      out.append(d.digits, 1);
    }
    return out + ExponentText(d.exponent - 1, false, std::clamp(digits, 0, 4));
  }
  if (d.exponent <= 0) {
    out += "0";
    out.push_back(fs.DecimalSeparator);
    // A negative exponent counts the zeros after the point: 0.0012 has exponent -2, so "00" comes
    // before "12".
    out.append(static_cast<size_t>(-d.exponent), '0');
    return out + d.digits;
  }
  // Zeros that were stripped from the digits return here: 1200 is stored as "12" with exponent 4.
  for (int i = 0; i < d.exponent; ++i) out.push_back(DigitAt(d, i));
  if (n > d.exponent) {
    out.push_back(fs.DecimalSeparator);
    out.append(d.digits, static_cast<size_t>(d.exponent));
  }
  return out;
}

std::string SpecialFloat(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// Control characters count as blanks along with the space. The unsigned cast keeps bytes from 0x80
// up from comparing as negative and being trimmed away.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Number text in the host's syntax: [sign] digits [sep digits] [E [sign] digits],
// blanks around it allowed. Fills the digit string (leading zeros dropped) and
// the decimal exponent of its first digit as in Decimal.
bool ParseDecimal(std::string_view text, char separator, Decimal& d) {
  text = TrimView(text);
  size_t i = 0;
  d = Decimal{};
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  bool anyDigit = false;
  // Counts integer digits from the first nonzero one on, so that "0012" has two.
  int intDigits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    anyDigit = true;
    if (d.digits.empty() && text[i] == '0') continue;
    d.digits.push_back(text[i]);
    ++intDigits;
  }
  // Counts zeros only until a digit is stored. For "0.05" it ends at 1, which becomes exponent -1.
  int leadingFractionZeros = 0;
  if (i < text.size() && text[i] == separator) {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      anyDigit = true;
      if (d.digits.empty() && text[i] == '0') {
        ++leadingFractionZeros;
        continue;
      }
      d.digits.push_back(text[i]);
    }
  }
  // A digit on either side of the separator is enough: "5." and ".5" pass, a lone separator or
  // sign does not.
  if (!anyDigit) return false;
  // The value is capped at 100000 as it is read, so a long run of exponent digits cannot overflow;
  // such numbers fail later in range checks unless all their digits are zero.
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negExp = text[i++] == '-';
    const size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
    // An E must be followed by digits, so "1E" and "1E+" fail.
    if (i == start) return false;
    if (negExp) exponent = -exponent;
  }
  // Whatever is left over makes the text invalid, thousand separators included.
  if (i != text.size()) return false;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) {
    d.exponent = 0;
    // "-0" gives plain zero.
    d.negative = false;
    return true;
  }
  // For "12.5e3" the digits are "125" with two integer digits, and adding 3 gives exponent 5:
  // 0.125 * 10^5 is 12500.
  d.exponent = static_cast<int>((intDigits > 0 ? intDigits : -leadingFractionZeros) + exponent);
  return true;
}

// Skips leading spaces only; a trailing one makes the text invalid. hi does double duty: the
// 32-bit maximum also selects 32-bit reading of hexadecimal text.
bool ParseInteger(std::string_view text, int64_t lo, int64_t hi, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  // The unsigned target makes from_chars refuse a second sign, so "--5" and "$-1" fail. A
  // magnitude beyond 64 bits comes back as an error code.
  auto [end, ec] = std::from_chars(first, last, magnitude, base);
  if (ec != std::errc() || end != last) return false;
  if (base == 16) {
    // Hexadecimal texts give the bit pattern: $FFFFFFFF is -1 as a 32-bit value.
    const uint64_t mask = hi == std::numeric_limits<int32_t>::max() ? 0xFFFFFFFFull : ~0ull;
    if (magnitude > mask) return false;
    int64_t v = hi == std::numeric_limits<int32_t>::max()
                    ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(magnitude)))
                    : static_cast<int64_t>(magnitude);
    // The sign applies to the reinterpreted value: as 32 bits, "-$1" is -1 and "-$FFFFFFFF" is 1.
    if (negative) {
      // The 64-bit minimum has no positive counterpart. The 32-bit one can be negated in 64 bits
      // and is then turned down by the range test.
      if (v == std::numeric_limits<int64_t>::min()) return false;
      v = -v;
    }
    if (v < lo || v > hi) return false;
    value = v;
    return true;
  }
  if (negative) {
    // The negative side reaches one further, so "-2147483648" passes as a 32-bit value.
    if (magnitude > static_cast<uint64_t>(hi) + 1) return false;
    // Negating while still unsigned also yields the 64-bit minimum, without signed overflow.
    value = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(hi)) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return value >= lo;
}

[[noreturn]] void InvalidInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}
[[noreturn]] void InvalidFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers <-> text

std::string IntToStr(int64_t value) { return std::to_string(value); }

namespace {
// digits is a minimum: a longer value keeps all its digits.
std::string HexText(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  std::string s = buf;
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}
}  // namespace

// Going through uint32_t first keeps -1 at FFFFFFFF; widening the signed value would give sixteen
// digits.
std::string IntToHex(int32_t value, int digits) { return HexText(static_cast<uint32_t>(value), digits); }
std::string IntToHex(int64_t value, int digits) { return HexText(static_cast<uint64_t>(value), digits); }

// The result goes through a local, so value is unchanged on failure.
bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v = 0;
  if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v = 0;
  if (!TryStrToInt(text, v)) InvalidInteger(text);
  return v;
}

// The default stands in for out-of-range numbers as well as for malformed text.
int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
  int32_t v = 0;
  return TryStrToInt(text, v) ? v : defaultValue;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                      value);
}

int64_t StrToInt64(std::string_view text) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) InvalidInteger(text);
  return v;
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) {
  int64_t v = 0;
  return TryStrToInt64(text, v) ? v : defaultValue;
}

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings); }
std::string FloatToStr(double value, const TFormatSettings& settings) {
  // Fifteen significant digits hide binary noise: 0.1 + 0.2 is expanded, rounded back to "3" and
  // printed as 0.3.
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, settings);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings);
}
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
  // Has to come first, because the digit expansion works on finite values only.
  if (!std::isfinite(value)) return SpecialFloat(value);
  // General format keeps at most 15 digits: at 15 (the usual case) the short form serves.
  const bool fifteen = format == TFloatFormat::ffGeneral && precision >= 15;
  return FormatDecimal(fifteen ? DecimalOf15(value) : DecimalOf(value), format, precision, digits, 15, settings);
}

bool TryStrToFloat(std::string_view text, double& value) {
  return TryStrToFloat(text, value, FormatSettings);
}
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
  Decimal d;
  if (!ParseDecimal(text, settings.DecimalSeparator, d)) return false;
  if (d.digits.empty()) {
    value = 0;
    return true;
  }
  // Rebuild a plain text for from_chars, which reads it exactly rounded.
  std::string plain = "0." + d.digits + "e" + std::to_string(d.exponent);
  // from_chars expects a '.' whatever the settings or locale say, which is why the text was
  // rebuilt with one.
  double v = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  // Numbers too large for a double, such as 1E400, fail here and leave value alone.
  if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(v)) return false;
  value = d.negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view text) { return StrToFloat(text, FormatSettings); }
double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  double v = 0;
  if (!TryStrToFloat(text, v, settings)) InvalidFloat(text);
  return v;
}

std::string CurrToStr(Currency value) { return CurrToStr(value, FormatSettings); }
std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  // A Currency has at most 19 digits, so nothing is rounded away. Its smallest step, 0.0001, has
  // exponent -3, so the result does not turn to E notation.
  return FormatDecimal(DecimalOf(value), TFloatFormat::ffGeneral, 19, 0, 19, settings);
}

bool TryStrToCurr(std::string_view text, Currency& value) {
  return TryStrToCurr(text, value, FormatSettings);
}
bool TryStrToCurr(std::string_view text, Currency& value, const TFormatSettings& settings) {
  Decimal d;
  if (!ParseDecimal(text, settings.DecimalSeparator, d)) return false;
  // Scaled value = digits shifted so that 4 decimals stay; the rest rounds
  // halves to even, as the host's conversion into Currency does.
  const int keep = d.exponent + 4;
  // More than 19 digits cannot fit in 64 signed bits; refusing them here also bounds the loop.
  if (keep > 19) return false;
  uint64_t magnitude = 0;
  for (int i = 0; i < keep; ++i) {
    const uint64_t digit = static_cast<uint64_t>(DigitAt(d, i) - '0');
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // A negative keep means less than a tenth of the last place, which leaves zero. At keep 0 the
  // first digit decides: "0.00006" becomes 0.0001.
  if (keep >= 0 && keep < static_cast<int>(d.digits.size())) {
    const char next = d.digits[static_cast<size_t>(keep)];
    // ParseDecimal has stripped trailing zeros, so a further digit after the '5' proves that the
    // rest is more than half.
    const bool beyond = static_cast<int>(d.digits.size()) > keep + 1;
    if (next > '5' || (next == '5' && (beyond || (magnitude & 1) != 0))) ++magnitude;
  }
  // Tested after rounding, which can push the number over the edge. Negative amounts may be one
  // step larger.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (d.negative ? 1 : 0);
  if (magnitude > limit) return false;
  value = Currency::FromScaled(d.negative ? static_cast<int64_t>(0 - magnitude)
                                          : static_cast<int64_t>(magnitude));
  return true;
}

Currency StrToCurr(std::string_view text) { return StrToCurr(text, FormatSettings); }
Currency StrToCurr(std::string_view text, const TFormatSettings& settings) {
  Currency v;
  if (!TryStrToCurr(text, v, settings)) InvalidFloat(text);
  return v;
}

std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  // Both texts read back through TryStrToBool, which takes a nonzero number as true.
  return value ? "-1" : "0";
}

// The words match in either case; other text must be a number in the global settings, so "0" is
// false and "2" is true.
bool TryStrToBool(std::string_view text, bool& value) {
  if (SameText(text, "True")) {
    value = true;
    return true;
  }
  if (SameText(text, "False")) {
    value = false;
    return true;
  }
  double d = 0;
  if (!TryStrToFloat(text, d)) return false;
  value = d != 0;
  return true;
}

bool StrToBool(std::string_view text) {
  bool v = false;
  if (!TryStrToBool(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
  return v;
}

// ---------------------------------------------------------------------------
// Format

namespace {

// Makes one pass over the template. Run copies plain text and hands each '%' to Specifier, which
// picks the argument, converts it and pads it. The cursor next_ is shared by values, '*' numbers
// and index prefixes, so the order in which they are read matters.
class Formatter {
public:
  Formatter(std::string_view fmt, std::span<const FormatArg> args, const TFormatSettings& fs)
      : fmt_(fmt), args_(args), fs_(fs) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < fmt_.size()) {
      const char c = fmt_[i++];
      if (c != '%') {
        out.push_back(c);
        continue;
      }
      if (i < fmt_.size() && fmt_[i] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      // Specifier moves i past what it has read, so the loop goes on with the text behind it.
      out += Specifier(i);
    }
    return out;
  }

private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(fmt_) + "' invalid or incompatible with argument");
  }

  const FormatArg& NextArg() {
    // Also catches an index prefix that points beyond the arguments. Surplus arguments raise
    // nothing.
    if (next_ >= args_.size()) throw EConvertError("No argument for format '" + std::string(fmt_) + "'");
    return args_[next_++];
  }

  // Digits or '*'; -1 when neither is there.
  int Number(size_t& i) {
    if (i < fmt_.size() && fmt_[i] == '*') {
      ++i;
      const FormatArg& a = NextArg();
      if (a.GetKind() != FormatArg::Kind::Int && a.GetKind() != FormatArg::Kind::UInt) Invalid();
      // A '*' argument is brought into range, with negatives becoming 0, whereas a number written
      // in the template beyond the same limit is an error.
      return static_cast<int>(std::clamp<int64_t>(a.IntValue(), 0, 1 << 20));
    }
    if (i >= fmt_.size() || fmt_[i] < '0' || fmt_[i] > '9') return -1;
    int n = 0;
    while (i < fmt_.size() && fmt_[i] >= '0' && fmt_[i] <= '9') {
      n = n * 10 + (fmt_[i++] - '0');
      // Tested after each digit, so n cannot overflow on a long run of digits.
      if (n > (1 << 20)) Invalid();
    }
    return n;
  }

  std::string Specifier(size_t& i) {
    // The first number can be an index or a width, and only a following ':' tells which: "%5d" has
    // width 5, "%1:5d" takes argument 1 with width 5.
    int n = Number(i);
    if (i < fmt_.size() && fmt_[i] == ':') {
      ++i;
      if (n < 0) Invalid();
      // Moves the shared cursor, so later specifiers go on from there: "%1:s %s" uses arguments 1
      // and 2, counted from 0.
      next_ = static_cast<size_t>(n);
      n = -1;
    }
    bool left = false;
    int width = n;
    // Without a number so far, a '-' and the width may still follow. If neither does, width stays
    // -1 and no padding is added.
    if (width < 0) {
      if (i < fmt_.size() && fmt_[i] == '-') {
        left = true;
        ++i;
      }
      width = Number(i);
    }
    int precision = -1;
    if (i < fmt_.size() && fmt_[i] == '.') {
      ++i;
      // A '.' with no number means precision 0, which differs from -1, no precision given.
      precision = std::max(Number(i), 0);
    }
    if (i >= fmt_.size()) Invalid();
    const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt_[i++])));
    // NextArgFor checks the letter before it takes an argument, so an unknown letter is reported
    // as an invalid format even when no arguments are left.
    std::string text = Convert(type, precision, NextArgFor(type));
    // Width is counted in bytes and only pads; longer text is kept whole.
    if (width > static_cast<int>(text.size())) {
      const size_t pad = static_cast<size_t>(width) - text.size();
      text = left ? text + std::string(pad, ' ') : std::string(pad, ' ') + text;
    }
    return text;
  }

  const FormatArg& NextArgFor(char type) {
    // strchr also finds the terminating zero of the list, so a zero byte in the template needs its
    // own test.
    if (std::strchr("duxefgnmps", type) == nullptr || type == '\0') Invalid();
    return NextArg();
  }

  // Takes digits without a sign, so that the minus does not count: -42 with precision 5 becomes
  // -00042.
  static std::string ZeroPad(std::string digits, int precision) {
    if (precision > static_cast<int>(digits.size()))
      digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return digits;
  }

  std::string Convert(char type, int precision, const FormatArg& a) {
    using K = FormatArg::Kind;
    switch (type) {
      case 'd': {
        int64_t v = 0;
        if (a.GetKind() == K::Int || a.GetKind() == K::UInt) {
          // Handled apart so that values above the signed 64-bit maximum do not print as negative.
          if (a.GetKind() == K::UInt) return ZeroPad(std::to_string(static_cast<uint64_t>(a.IntValue())), precision);
          v = a.IntValue();
        } else if (a.GetKind() == K::Var && !a.VariantValue().IsArray()) {
          v = a.VariantValue().AsInteger();
        } else {
          Invalid();
        }
        // Unsigned negation gives the right magnitude even for the 64-bit minimum.
        const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        return (v < 0 ? "-" : "") + ZeroPad(std::to_string(mag), precision);
      }
      case 'u':
      case 'x': {
        uint64_t v = 0;
        if (a.GetKind() == K::Int || a.GetKind() == K::UInt) {
          // A signed argument that is not wide is cut to 32 bits, so -1 prints as FFFFFFFF with
          // 'x' and 4294967295 with 'u'.
          v = !a.IsWide() && a.GetKind() == K::Int ? static_cast<uint32_t>(a.IntValue())
                                                   : static_cast<uint64_t>(a.IntValue());
        } else if (a.GetKind() == K::Var && !a.VariantValue().IsArray()) {
          v = static_cast<uint32_t>(a.VariantValue().AsInteger());
        } else {
          Invalid();
        }
        return type == 'u' ? ZeroPad(std::to_string(v), precision) : HexText(v, precision);
      }
      case 'p': {
        if (a.GetKind() != K::Pointer) Invalid();
        // Padded to the full width of a pointer, sixteen digits where pointers have 64 bits.
        return HexText(reinterpret_cast<uintptr_t>(a.PointerValue()), 2 * static_cast<int>(sizeof(void*)));
      }
      case 's': {
        std::string s;
        if (a.GetKind() == K::Text)
          s = a.TextValue();
        else if (a.GetKind() == K::Var)
          s = VarToStr(a.VariantValue());
        else
          Invalid();
        // For text the precision is a maximum length in bytes.
        if (precision >= 0 && static_cast<size_t>(precision) < s.size()) s.resize(static_cast<size_t>(precision));
        return s;
      }
      default:
        // NextArgFor has let only known letters through, so e, f, g, m and n are what remains.
        return FloatSpec(type, precision, a);
    }
  }

  std::string FloatSpec(char type, int precision, const FormatArg& a) {
    using K = FormatArg::Kind;
    Decimal d;
    int maxPrecision = 15;
    if (a.GetKind() == K::Float) {
      // Returns before any precision is applied; the width is still honoured by Specifier.
      if (!std::isfinite(a.FloatValue())) return SpecialFloat(a.FloatValue());
      d = DecimalOf(a.FloatValue());
    } else if (a.GetKind() == K::Money) {
      // A Money argument carries the scaled integer, so its digits are exact and do not pass
      // through a double.
      d = DecimalOf(Currency::FromScaled(a.IntValue()));
      maxPrecision = 19;
    } else if (a.GetKind() == K::Var && !a.VariantValue().IsArray()) {
      const Variant& v = a.VariantValue();
      // Currency inside a Variant takes the same exact route, with room for 19 digits instead of
      // 15.
      if (v.Type() == varCurrency) {
        d = DecimalOf(v.AsCurrency());
        maxPrecision = 19;
      } else {
        const double x = v.AsDouble();
        if (!std::isfinite(x)) return SpecialFloat(x);
        d = DecimalOf(x);
      }
    } else {
      Invalid();
    }
    switch (type) {
      // For 'e' and 'g' the precision is a number of significant digits; for the others it is a
      // number of decimals. With "%.5e", 1234.5 becomes 1.2345E+003.
      case 'e': return FormatDecimal(d, TFloatFormat::ffExponent, precision < 0 ? 15 : precision, 3, maxPrecision, fs_);
      case 'f': return FormatDecimal(d, TFloatFormat::ffFixed, maxPrecision, precision < 0 ? 2 : precision, maxPrecision, fs_);
      case 'g': return FormatDecimal(d, TFloatFormat::ffGeneral, precision < 0 ? 15 : precision, 0, maxPrecision, fs_);
      case 'n': return FormatDecimal(d, TFloatFormat::ffNumber, maxPrecision, precision < 0 ? 2 : precision, maxPrecision, fs_);
      default:
        // Only 'm' gets here; without a precision the settings give the number of decimals.
        return FormatDecimal(d, TFloatFormat::ffCurrency, maxPrecision,
                             precision < 0 ? fs_.CurrencyDecimals : precision, maxPrecision, fs_);
    }
  }

  // These refer to the caller's data without copying it, which suffices because a Formatter lives
  // only for the duration of one Format call.
  std::string_view fmt_;
  std::span<const FormatArg> args_;
  const TFormatSettings& fs_;
  size_t next_ = 0;
};

}  // namespace

std::string Format(std::string_view fmt, std::span<const FormatArg> args) {
  return Formatter(fmt, args, FormatSettings).Run();
}
std::string Format(std::string_view fmt, std::span<const FormatArg> args, const TFormatSettings& settings) {
  return Formatter(fmt, args, settings).Run();
}

// ---------------------------------------------------------------------------
// Trimming, ASCII case, quoting

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

namespace {
// Bytes outside a to z pass unchanged, so multi-byte UTF-8 characters come through whole.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
int Sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

int CompareStr(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so that characters from 0x80 up sort after ASCII.
    const int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (d != 0) return d;
  }
  // When one text begins the other, the shorter comes first. The result is a difference, so
  // callers can rely on its sign but not on -1 or 1.
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Folding to upper case affects the order too: '_' sorts after the letters, so "ab" comes
    // before "a_".
    const int d = static_cast<unsigned char>(AsciiUpper(a[i])) - static_cast<unsigned char>(AsciiUpper(b[i]));
    if (d != 0) return d;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

// Texts of different length cannot match, which saves the comparison.
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

std::string QuotedStr(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    r.push_back(c);
    // Inner quotes are doubled: it's becomes 'it''s'.
    if (c == '\'') r.push_back('\'');
  }
  r.push_back('\'');
  return r;
}

// ---------------------------------------------------------------------------
// Case mapping and linguistic comparison of host text (Unicode, through ICU)

namespace {

// The other case of each character, one character for one (the simple case
// mapping: ß stays ß). A character whose other case the code page cannot hold,
// or whose other case is spelt with another number of bytes, stays as it is, so
// that offsets found in the mapped text hold in the original.
std::string MapCase(std::string_view s, UChar32 (*map)(UChar32)) {
  const TCodePage page = AnsiCodePage();
  std::string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    if (page == TCodePage::cpWindows1252) {
      c = static_cast<UChar32>(Windows1252Character(bytes[i++]));
    } else {
      // Advances i by at least one byte and sets c negative for a malformed sequence, which is
      // then copied as it stands.
      U8_NEXT(bytes, i, length, c);
    }
    const std::string_view original = s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
    std::string mapped;
    if (c >= 0) {
      const UChar32 other = map(c);
      if (other != c) {
        try {
          // Throws when the page lacks the character: the upper case of µ is a Greek letter that
          // Windows-1252 does not have, so µ stays.
          mapped = UnicodeToAnsi(std::u32string(1, static_cast<char32_t>(other)), page);
        } catch (const EConvertError&) {
          mapped.clear();
        }
      }
    }
    out += mapped.size() == original.size() ? std::string_view(mapped) : original;
  }
  return out;
}

// ICU collators are not to be shared between threads: one per thread and strength.
class TCollator {
public:
  explicit TCollator(UCollationStrength strength) {
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open("", &status);
    // Without a collator, Compare still works and falls back to the order of UTF-16 units.
    if (U_FAILURE(status)) collator_ = nullptr;
    if (collator_) ucol_setStrength(collator_, strength);
  }
  ~TCollator() {
    if (collator_) ucol_close(collator_);
  }
  TCollator(const TCollator&) = delete;
  TCollator& operator=(const TCollator&) = delete;

  // With fold, both texts are case-folded first (ß and SS are both ss).
  int Compare(std::string_view a, std::string_view b, bool fold) const {
    const std::u16string ua = Utf16Of(a, fold), ub = Utf16Of(b, fold);
    if (!collator_) return Sign(ua.compare(ub));
    const UCollationResult r = ucol_strcoll(collator_, reinterpret_cast<const UChar*>(ua.data()),
                                            static_cast<int32_t>(ua.size()), reinterpret_cast<const UChar*>(ub.data()),
                                            static_cast<int32_t>(ub.size()));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  }

private:
  static std::u16string Utf16Of(std::string_view s, bool fold) {
    std::u16string text;
    for (char32_t c : AnsiToUnicode(s)) {
      if (c >= 0x10000) {
        // Splits a character into a surrogate pair; 0xD7C0 is 0xD800 with the subtraction of
        // 0x10000 already worked in. U+1F600 gives 0xD83D and 0xDE00.
        text += static_cast<char16_t>(0xD7C0 + (c >> 10));
        text += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
      } else {
        text += static_cast<char16_t>(c);
      }
    }
    if (!fold || text.empty()) return text;
    // Full case folding grows a text by three characters for one at most.
    std::u16string folded(text.size() * 3, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                                    reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                    U_FOLD_CASE_DEFAULT, &status);
    // If folding fails, the comparison goes on with the unfolded text.
    if (U_FAILURE(status)) return text;
    folded.resize(static_cast<size_t>(n));
    return folded;
  }
  UCollator* collator_ = nullptr;
};

int Linguistic(std::string_view a, std::string_view b, bool ignoreCase) {
  // Secondary strength tells accents apart but not case; tertiary case too,
  // lower case first.
  thread_local const TCollator caseless(UCOL_SECONDARY);
  thread_local const TCollator cased(UCOL_TERTIARY);
  // The caseless path folds before collating, so texts of different length such as ß and SS can be
  // equal.
  const int r = ignoreCase ? caseless.Compare(a, b, true) : cased.Compare(a, b, false);
  if (r != 0 || ignoreCase) return r;
  // Equal at every level but spelled differently: byte order decides, so that
  // the case-sensitive comparison calls only identical texts equal.
  return Sign(CompareStr(a, b));
}

// At most maxLen bytes of a zero-terminated text, never ending inside a character.
std::string_view Limited(const char* s, size_t maxLen) {
  // A null pointer is treated as empty text by the AnsiStr comparisons that go through here.
  if (s == nullptr) return {};
  size_t n = 0;
  while (n < maxLen && s[n] != '\0') ++n;
  // If the byte after the cut continues a character, the cut moves back to where that character
  // starts: é is C3 A9, and a limit of 1 leaves nothing of it.
  if (n == maxLen && s[n] != '\0' && AnsiCodePage() == TCodePage::cpUtf8)
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return {s, n};
}

}  // namespace

char AnsiUpperChar(char c) noexcept {
  // In UTF-8 a lone byte from 0x80 up is not a whole character, so it comes back unchanged; in
  // Windows-1252 it is mapped.
  const std::string mapped = MapCase(std::string_view(&c, 1), u_toupper);
  return mapped.size() == 1 ? mapped[0] : c;
}

char AnsiLowerChar(char c) noexcept {
  const std::string mapped = MapCase(std::string_view(&c, 1), u_tolower);
  return mapped.size() == 1 ? mapped[0] : c;
}

std::string AnsiUpperCase(std::string_view s) { return MapCase(s, u_toupper); }
std::string AnsiLowerCase(std::string_view s) { return MapCase(s, u_tolower); }

int AnsiCompareStr(std::string_view a, std::string_view b) { return Linguistic(a, b, false); }
int AnsiCompareText(std::string_view a, std::string_view b) { return Linguistic(a, b, true); }
bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }
// Plain byte equality agrees with AnsiCompareStr, which breaks ties by bytes and so returns 0 only
// for identical texts.
bool AnsiSameStr(std::string_view a, std::string_view b) { return a == b; }

int AnsiStrComp(const char* a, const char* b) {
  // SIZE_MAX stands for no limit: the text runs to its terminating zero.
  return AnsiCompareStr(Limited(a, SIZE_MAX), Limited(b, SIZE_MAX));
}
int AnsiStrIComp(const char* a, const char* b) {
  return AnsiCompareText(Limited(a, SIZE_MAX), Limited(b, SIZE_MAX));
}
int AnsiStrLComp(const char* a, const char* b, size_t maxLen) {
  return AnsiCompareStr(Limited(a, maxLen), Limited(b, maxLen));
}
int AnsiStrLIComp(const char* a, const char* b, size_t maxLen) {
  return AnsiCompareText(Limited(a, maxLen), Limited(b, maxLen));
}

const char* AnsiStrPos(const char* str, const char* sub) {
  // An empty sub finds nothing here, whereas strstr alone would return str.
  if (str == nullptr || sub == nullptr || *str == '\0' || *sub == '\0') return nullptr;
  return std::strstr(str, sub);
}

char* AnsiStrPos(char* str, const char* sub) {
  // The result points into str, which the caller passed as writable, so removing const is sound.
  return const_cast<char*>(AnsiStrPos(static_cast<const char*>(str), sub));
}

// ---------------------------------------------------------------------------
// File names

namespace {
// Index of the first character after the last delimiter, or 0 without one: 5 for "/tmp/a.txt". The
// functions below that split names all cut at this point.
size_t NameStart(std::string_view f) {
  const size_t p = f.rfind(PathDelim);
  return p == std::string_view::npos ? 0 : p + 1;
}
}  // namespace

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(NameStart(fileName)));
}

// Keeps the trailing delimiter, so this result followed by ExtractFileName gives back the full
// name.
std::string ExtractFilePath(std::string_view fileName) {
  return std::string(fileName.substr(0, NameStart(fileName)));
}

std::string ExtractFileDir(std::string_view fileName) {
  size_t n = NameStart(fileName);
  if (n > 1) --n;  // drop the separator, but keep a lone root "/"
  return std::string(fileName.substr(0, n));
}

std::string ExtractFileExt(std::string_view fileName) {
  const size_t start = NameStart(fileName);
  const size_t dot = fileName.rfind('.');
  // A dot before the name belongs to a directory: "/etc.d/hosts" has no extension.
  if (dot == std::string_view::npos || dot < start) return {};
  // The dot is part of the result. A name whose only dot comes first, such as ".profile", is all
  // extension.
  return std::string(fileName.substr(dot));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  const size_t start = NameStart(fileName);
  size_t dot = fileName.rfind('.');
  // Without an extension to replace, the new one is appended. It must bring its own dot, since
  // none is added.
  if (dot == std::string_view::npos || dot < start) dot = fileName.size();
  return std::string(fileName.substr(0, dot)) + std::string(extension);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  // An empty path becomes the delimiter alone.
  if (r.empty() || r.back() != PathDelim) r.push_back(PathDelim);
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  // Removes one delimiter at most and leaves a path that is nothing but the root.
  if (r.size() > 1 && r.back() == PathDelim) r.pop_back();
  return r;
}

}  // namespace host
