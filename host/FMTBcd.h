#pragma once
// Exact decimals: the host's binary-coded decimal TBcd (up to 64 digits) and the
// decimal text the Variant and the components carry such values in.
//
// Decimal text here is always in one canonical, locale-free form: an optional '-',
// the whole digits (at least one, no leading zeros), and when the value has a scale a
// '.' followed by exactly that many digits ("1.20" keeps its scale 2; "-0.5"; "0").
// Display forms replace '.' with FormatSettings.DecimalSeparator.
#include <cstdint>
#include <string>
#include <string_view>

#include "host/HostExport.h"

namespace host {

inline constexpr int MaxFMTBcdDigits = 64;

// The host's BCD record (34 bytes): Precision digits packed two a byte, the high nibble
// first, of which the last (SignSpecialPlaces & 0x3F) are decimals; bit 7 of
// SignSpecialPlaces is the sign.
struct TBcd {
  uint8_t Precision = 1;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "the host's TBcd is 34 bytes");

// The canonical form of a decimal text: optional blanks, sign, digits with an optional
// '.' (or `separator`) and digits; an exponent (1.5e3) is read too and gives the scale
// the plain digits need. False for anything else (no digits, letters, "NaN").
QDB_API bool TryNormalizeDecimal(std::string_view text, std::string& canonical, char separator = '.');
// Compares two canonical decimal texts by value (1.20 equals 1.2): -1, 0 or 1.
QDB_API int CompareDecimal(std::string_view a, std::string_view b) noexcept;
// The nearest double of a canonical decimal text (correctly rounded, locale-free).
QDB_API double DecimalToDouble(std::string_view canonical) noexcept;
// The shortest canonical decimal text that reads back as `value`; false for NaN and
// the infinities.
QDB_API bool TryDoubleToDecimal(double value, std::string& canonical);
// The whole number a canonical decimal rounds to (halves away from zero); false when it
// does not fit into 64 bits.
QDB_API bool TryDecimalToInt64(std::string_view canonical, int64_t& value) noexcept;
// Scale (digits after the point) and precision (all digits, at least the scale + 1)
// of a canonical decimal text.
QDB_API int DecimalScale(std::string_view canonical) noexcept;

// TBcd from canonical decimal text; false when it needs more than 64 digits or more
// than 63 decimals.
QDB_API bool TryStrToBcd(std::string_view canonical, TBcd& bcd) noexcept;
// Canonical decimal text of a TBcd; false for a record with a bad digit or precision.
QDB_API bool TryBcdToStr(const TBcd& bcd, std::string& canonical);
// Display text (DecimalSeparator); EConvertError for a bad record.
QDB_API std::string BcdToStr(const TBcd& bcd);
// Reads display or canonical text; EConvertError "'x' is not a valid BCD value".
QDB_API TBcd StrToBcd(std::string_view text);

}  // namespace host
