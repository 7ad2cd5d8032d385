#pragma once
// Text and number routines of the host: Format, integer and floating-point text
// conversion, trimming, case mapping and the linguistic comparisons of host text,
// file-name helpers, and the format settings that the conversions read. No
// conversion reads the process locale: numbers follow TFormatSettings only.
//
// Host strings are std::string holding text in the host's ANSI code page
// (UTF-8 or Windows-1252, host/CodePages.h). "Ansi" routines know every Unicode
// letter (case mapping and collation come from ICU); the others (UpperCase,
// CompareText...) touch only the ASCII letters, as the host's do.
//
// Left out: thousand separators on input, FormatFloat's picture strings, and the
// word-sort rule of the platform comparison that ignores hyphens and apostrophes
// (they sort as punctuation here).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/HostExport.h"

namespace host {

class Variant;

// Fixed-point money value: a 64-bit integer holding the amount times 10000.
class QDB_API Currency {
public:
  static constexpr int64_t Scale = 10000;

  constexpr Currency() noexcept = default;
  static constexpr Currency FromScaled(int64_t scaled) noexcept { return Currency(scaled); }
  // Rounds to four decimals, halves to even (the host's rounding of doubles).
  // Raises EConvertError when the value lies outside the Currency range or is
  // not a number.
  static Currency FromDouble(double value);
  static bool TryFromDouble(double value, Currency& out) noexcept;

  constexpr int64_t Scaled() const noexcept { return scaled_; }
  double ToDouble() const noexcept { return static_cast<double>(scaled_) / Scale; }

  friend constexpr bool operator==(Currency a, Currency b) noexcept = default;
  friend constexpr auto operator<=>(Currency a, Currency b) noexcept = default;

private:
  constexpr explicit Currency(int64_t scaled) noexcept : scaled_(scaled) {}
  int64_t scaled_ = 0;
};

// The settings that number, money and date conversions read. The defaults are
// locale-neutral: '.' as decimal separator, ISO-like dates "yyyy-mm-dd" and
// times "hh:nn:ss", English month and day names.
struct QDB_API TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string CurrencyString = "$";
  // Position of CurrencyString for positive amounts: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  uint8_t CurrencyFormat = 0;
  // Layout of negative amounts, 0 to 15, as the host numbers them: 0 "($1)",
  // 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $",
  // 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)".
  uint8_t NegCurrFormat = 1;
  uint8_t CurrencyDecimals = 2;
  // In the date formats, '/' stands for DateSeparator and ':' for TimeSeparator.
  std::string ShortDateFormat = "yyyy/mm/dd";
  std::string LongDateFormat = "dddd, mmmm d, yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string LongMonthNames[12] = {"January", "February", "March",     "April",
                                    "May",     "June",     "July",      "August",
                                    "September", "October", "November", "December"};
  std::string ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
  // A two-digit year read by StrToDate is placed in the hundred years that
  // start this many years before the current year; 0 means the current century.
  uint16_t TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings that the overloads without a settings argument use.
QDB_API extern TFormatSettings FormatSettings;

// One argument of Format. Converts implicitly from integers, floating-point
// values, Currency, texts, single characters, pointers and Variants, so that
// Format("Field \"%s\" not found", {name}) reads naturally.
class QDB_API FormatArg {
public:
  enum class Kind : uint8_t { Int, UInt, Float, Money, Text, Pointer, Var };

  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  FormatArg(T value) noexcept {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      int_ = static_cast<int64_t>(value);
    } else {
      kind_ = Kind::UInt;
      int_ = static_cast<int64_t>(static_cast<uint64_t>(value));
    }
    wide_ = sizeof(T) > 4;
  }
  FormatArg(bool) = delete;  // the host's Format takes no Boolean arguments
  FormatArg(char c) : kind_(Kind::Text), text_(1, c) {}
  FormatArg(double value) noexcept : kind_(Kind::Float), float_(value) {}
  FormatArg(float value) noexcept : kind_(Kind::Float), float_(value) {}
  FormatArg(Currency value) noexcept : kind_(Kind::Money), int_(value.Scaled()) {}
  FormatArg(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}
  FormatArg(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
  FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
  FormatArg(const void* pointer) noexcept : kind_(Kind::Pointer), pointer_(pointer) {}
  FormatArg(const Variant& value);

  Kind GetKind() const noexcept { return kind_; }
  int64_t IntValue() const noexcept { return int_; }
  bool IsWide() const noexcept { return wide_; }
  double FloatValue() const noexcept { return float_; }
  const std::string& TextValue() const noexcept { return text_; }
  const void* PointerValue() const noexcept { return pointer_; }
  const Variant& VariantValue() const noexcept { return *variant_; }

private:
  Kind kind_ = Kind::Int;
  bool wide_ = false;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
  const void* pointer_ = nullptr;
  std::shared_ptr<const Variant> variant_;
};

// Format(Fmt, Args): the host's format specifiers
//   "%" ["<index>:"] ["-"] [<width>] ["." <precision>] <type>
// with index, width and precision given as digits or '*' (taken from the next
// argument), and the types d u x (integers; precision = minimum digits),
// e f g n m (floating point and money; Variants convert), p (pointer), s (text;
// precision = maximum characters). "%%" is a percent sign. An index moves the
// argument position; later specifiers continue after it.
// A malformed specifier, a missing argument or an argument of the wrong kind
// raises EConvertError ("Format '...' invalid or incompatible with argument",
// "No argument for format '...'").
QDB_API std::string Format(std::string_view fmt, std::span<const FormatArg> args);
QDB_API std::string Format(std::string_view fmt, std::span<const FormatArg> args,
                           const TFormatSettings& settings);
inline std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return Format(fmt, std::span<const FormatArg>(args.begin(), args.size()));
}
inline std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args,
                          const TFormatSettings& settings) {
  return Format(fmt, std::span<const FormatArg>(args.begin(), args.size()), settings);
}

// Integers <-> text. StrToInt accepts optional blanks, a sign, decimal digits
// or hexadecimal after '$' or "0x"; anything else, or a value out of range,
// raises EConvertError "'<text>' is not a valid integer value".
QDB_API std::string IntToStr(int64_t value);
// IntToHex shows a negative 32-bit value in 8 digits, a negative 64-bit one in 16.
QDB_API std::string IntToHex(int32_t value, int digits);
QDB_API std::string IntToHex(int64_t value, int digits);
QDB_API int32_t StrToInt(std::string_view text);
QDB_API int32_t StrToIntDef(std::string_view text, int32_t defaultValue);
QDB_API bool TryStrToInt(std::string_view text, int32_t& value);
QDB_API int64_t StrToInt64(std::string_view text);
QDB_API int64_t StrToInt64Def(std::string_view text, int64_t defaultValue);
QDB_API bool TryStrToInt64(std::string_view text, int64_t& value);

// Floating point <-> text.
enum class TFloatFormat : uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
// FloatToStr: general format with 15 significant digits ("0.1", "1E20", "1.5E-10").
QDB_API std::string FloatToStr(double value);
QDB_API std::string FloatToStr(double value, const TFormatSettings& settings);
// FloatToStrF with the host's meaning of Precision (significant digits) and
// Digits (decimals for fixed, number and currency; minimum exponent digits for
// exponent format). NaN gives "NAN", infinities "INF" and "-INF".
QDB_API std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
QDB_API std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                                const TFormatSettings& settings);
// StrToFloat: optional blanks, sign, digits with DecimalSeparator, optional
// exponent. Failure raises EConvertError "'<text>' is not a valid floating point value".
QDB_API double StrToFloat(std::string_view text);
QDB_API double StrToFloat(std::string_view text, const TFormatSettings& settings);
QDB_API bool TryStrToFloat(std::string_view text, double& value);
QDB_API bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings);
QDB_API std::string CurrToStr(Currency value);
QDB_API std::string CurrToStr(Currency value, const TFormatSettings& settings);
QDB_API Currency StrToCurr(std::string_view text);
QDB_API Currency StrToCurr(std::string_view text, const TFormatSettings& settings);
QDB_API bool TryStrToCurr(std::string_view text, Currency& value);
QDB_API bool TryStrToCurr(std::string_view text, Currency& value, const TFormatSettings& settings);

// Booleans <-> text. BoolToStr gives "True"/"False" with useBoolStrs, else
// "-1"/"0" as the host does. StrToBool accepts "True"/"False" in any case and
// numbers (non-zero is True); otherwise EConvertError "'<text>' is not a valid boolean value".
QDB_API std::string BoolToStr(bool value, bool useBoolStrs = false);
QDB_API bool StrToBool(std::string_view text);
QDB_API bool TryStrToBool(std::string_view text, bool& value);

// Trimming removes the characters at or below ' ' (blanks and control characters).
QDB_API std::string Trim(std::string_view s);
QDB_API std::string TrimLeft(std::string_view s);
QDB_API std::string TrimRight(std::string_view s);
// ASCII case mapping and comparison (other bytes unchanged / compared as bytes).
QDB_API std::string UpperCase(std::string_view s);
QDB_API std::string LowerCase(std::string_view s);
QDB_API int CompareStr(std::string_view a, std::string_view b);
QDB_API int CompareText(std::string_view a, std::string_view b);
QDB_API bool SameText(std::string_view a, std::string_view b);
// "It's" -> "'It''s'".
QDB_API std::string QuotedStr(std::string_view s);

// Unicode case mapping and comparison of host text. Case mapping takes each
// character's other case one for one (ß stays ß) and keeps a character whose
// other case the code page cannot hold or spells with another number of bytes,
// so that offsets found in the mapped text hold in the original. The
// comparisons are linguistic (the Unicode collation's root order): letters
// compare by their base letter first, then accent, then (AnsiCompareStr,
// AnsiStrComp only) case with lower case first; punctuation sorts before
// digits, digits before letters; æ sorts as "ae" with an accent of its own. The
// case-insensitive ones compare the Unicode case folding (ß and SS both as
// "ss"). Results are < 0, 0, > 0. A byte that is no part of well-formed UTF-8
// compares as U+FFFD.
QDB_API std::string AnsiUpperCase(std::string_view s);
QDB_API std::string AnsiLowerCase(std::string_view s);
QDB_API char AnsiUpperChar(char c) noexcept;
QDB_API char AnsiLowerChar(char c) noexcept;
QDB_API int AnsiCompareStr(std::string_view a, std::string_view b);
QDB_API int AnsiCompareText(std::string_view a, std::string_view b);
QDB_API bool AnsiSameText(std::string_view a, std::string_view b);
QDB_API bool AnsiSameStr(std::string_view a, std::string_view b);
// Zero-terminated forms; the L forms compare at most maxLen bytes of each,
// cut back to a whole character.
QDB_API int AnsiStrComp(const char* a, const char* b);
QDB_API int AnsiStrIComp(const char* a, const char* b);
QDB_API int AnsiStrLComp(const char* a, const char* b, size_t maxLen);
QDB_API int AnsiStrLIComp(const char* a, const char* b, size_t maxLen);
// First occurrence of sub in str; nullptr when not found or when either text is empty.
QDB_API const char* AnsiStrPos(const char* str, const char* sub);
QDB_API char* AnsiStrPos(char* str, const char* sub);

// File names, with '/' as the folder separator.
inline constexpr char PathDelim = '/';
QDB_API std::string ExtractFileName(std::string_view fileName);
QDB_API std::string ExtractFilePath(std::string_view fileName);  // keeps the trailing '/'
QDB_API std::string ExtractFileDir(std::string_view fileName);   // drops it (but keeps "/")
QDB_API std::string ExtractFileExt(std::string_view fileName);   // with the '.'; "" when none
QDB_API std::string ChangeFileExt(std::string_view fileName, std::string_view extension);
QDB_API std::string IncludeTrailingPathDelimiter(std::string_view path);
QDB_API std::string ExcludeTrailingPathDelimiter(std::string_view path);

}  // namespace host
