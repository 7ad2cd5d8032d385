/*
 * Implements a value that carries its type at run time: scalars lie in shared storage beside a
 * type tag, texts and decimals in a string, and arrays in a separately owned block. The As methods
 * switch on the tag; conversions to whole numbers go through ToWhole, which rounds and checks the
 * range, and VarAsType picks the As method for a target tag and wraps its result again.
 * VarCompareValue settles Null, arrays and Empty first, then tries date and exact comparisons
 * before it falls back to doubles. The array routines check a list of indices against the bounds
 * and turn it into one offset through FlatIndex.
 */
#include "host/Variant.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "host/Exceptions.h"
#include "host/FMTBcd.h"

namespace host {

// The block behind an array Variant. elementType decides which of the two vectors holds the
// elements; the other stays empty. The product of the dimension counts equals the length of the
// vector in use, and FlatIndex relies on that when it checks only the bounds.
struct Variant::ArrayData {
  // Keeps the count rather than the high bound, so an empty dimension is simply count 0 and the
  // high bound is low + count - 1.
  struct Dim {
    int32_t low;
    int32_t count;
  };
  // The bounds, the first two held in place: nearly every array has one dimension, and
  // a byte array is made for every long value read, so this saves an allocation each.
  class Dims {
  public:
    size_t size() const { return count_; }
    // Does no range check; DimOf and FlatIndex compare with size() first. With two places inline,
    // index 2 reads more_[0].
    const Dim& operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
    void push_back(Dim d) {
      // Tests the count before it grows, so the first two bounds go in place and the third starts
      // more_.
      if (count_ < kInline)
        inline_[count_] = d;
      else
        more_.push_back(d);
      ++count_;
    }

  private:
    static constexpr size_t kInline = 2;
    std::array<Dim, kInline> inline_{};
    std::vector<Dim> more_;
    size_t count_ = 0;
  };
  TVarType elementType = varVariant;
  Dims dims;
  std::vector<uint8_t> bytes;   // varByte elements
  std::vector<Variant> items;   // varVariant elements

  size_t Count() const { return elementType == varByte ? bytes.size() : items.size(); }
};

// Gives the free routines of this file the representation of a Variant.
struct VariantAccess {
  using Data = Variant::ArrayData;
  // Null for a Variant that holds no array, so callers test IsArray before they follow the
  // pointer.
  static Variant::ArrayData* Array(Variant& v) { return v.array_.get(); }
  static const Variant::ArrayData* Array(const Variant& v) { return v.array_.get(); }
  // Takes over a filled block. The tag is built from the block's own elementType, so tag and
  // storage cannot disagree; VarIsByteArray looks at the tag alone.
  static Variant MakeArray(std::unique_ptr<Variant::ArrayData> data) {
    Variant v;
    v.type_ = static_cast<TVarType>(varArray | data->elementType);
    // Released and handed over as a raw pointer because array_ has a deleter of its own, while the
    // argument uses the default one.
    v.array_.reset(data.release());
    return v;
  }
  // This and the readers below do not look at the tag: the caller must already know that the
  // Variant holds that type.
  static const std::string& Str(const Variant& v) { return v.string_; }
  static int16_t Smallint(const Variant& v) { return v.smallint_; }
  static int32_t Integer(const Variant& v) { return v.integer_; }
  static int64_t Int64(const Variant& v) { return v.int64_; }
  static int16_t Extra(const Variant& v) { return v.extra_; }
  static uint8_t Byte(const Variant& v) { return v.byte_; }
  static float Single(const Variant& v) { return v.single_; }
  static double Double(const Variant& v) { return v.double_; }
  static int64_t Curr(const Variant& v) { return v.currency_; }
  static bool Boolean(const Variant& v) { return v.boolean_; }
};

namespace {

using VA = VariantAccess;

// Reports a value whose type or text cannot be read as the target. Being noreturn, it lets the
// switches below end in a call to it without a return value.
[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(from) + ") into type (" +
                              VarTypeAsText(to) + ")");
}

// Reports a value that was understood but does not fit the target, which ToWhole keeps apart from
// a text it cannot read at all.
[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError("Overflow while converting variant of type (" + VarTypeAsText(from) +
                              ") into type (" + VarTypeAsText(to) + ")");
}

[[noreturn]] void NotAnArray() { throw EVariantError("Variant is not an array"); }
[[noreturn]] void BadIndex() { throw EVariantBadIndexError("Variant or safe array index out of bounds"); }

bool IsStringType(TVarType t) { return t == varString || t == varOleStr; }
// The integer types that fit in 32 bits. Int64 is left out on purpose: VarCompareValue takes
// AsInteger of these, which would overflow on a larger value.
bool IsIntegral(TVarType t) { return t == varSmallint || t == varInteger || t == varByte; }
bool IsTimeStamp(TVarType t) { return t == varSQLTimeStamp || t == varSQLTimeStampOffset; }
// Types whose values are exact decimals.
bool IsExactNumber(TVarType t) {
  // Boolean belongs here because it counts as -1 or 0. Single, Double and Date do not, so a
  // comparison with one of them goes through doubles.
  return IsIntegral(t) || t == varInt64 || t == varBoolean || t == varCurrency || t == varFMTBcd;
}

// The settings that canonical (locale-free) texts are read and written with.
const TFormatSettings& CanonicalSettings() {
  // Built on the first call and shared from then on, so later changes to FormatSettings do not
  // reach it.
  static const TFormatSettings settings;
  return settings;
}

// The stamp an SQL time stamp Variant holds (see int64_ and extra_).
TSQLTimeStampOffset StampOf(const Variant& v) {
  TSQLTimeStampOffset value;
  const int64_t us = VariantAccess::Int64(v);
  // A negative number marks a time of day without a date, stored as -1 - us so that midnight (0)
  // becomes -1 and stays distinct from a date's count of 0. For example -1500001 gives back
  // 1500000: 500000 in Fractions and 1 second. Year, Month and Day keep their initial values.
  if (us < 0) {
    int64_t day = -1 - us;
    value.Stamp.Fractions = static_cast<uint32_t>(day % 1000000);
    day /= 1000000;
    value.Stamp.Second = static_cast<uint16_t>(day % 60);
    value.Stamp.Minute = static_cast<uint16_t>(day / 60 % 60);
    value.Stamp.Hour = static_cast<uint16_t>(day / 3600);
  } else {
    value.Stamp = MicrosecondsToSQLTimeStamp(us);
  }
  // Division and remainder both truncate toward zero, so hour and minute carry the same sign: -210
  // gives -3 and -30.
  const int16_t minutes = VariantAccess::Extra(v);
  value.TimeZoneHour = static_cast<int16_t>(minutes / 60);
  value.TimeZoneMinute = static_cast<int16_t>(minutes % 60);
  return value;
}

// Rounds a Currency to a whole number, halves to even.
int64_t RoundCurrency(int64_t scaled) {
  // The remainder has the sign of the value, which is why the two tests below mirror each other
  // and at most one applies. With a scale of 10000, 25000 (2.5) gives q 2 and r 5000 and stays 2,
  // 35000 becomes 4, and -35000 becomes -4.
  int64_t q = scaled / Currency::Scale;
  const int64_t r = scaled % Currency::Scale;
  const int64_t half = Currency::Scale / 2;
  if (r > half || (r == half && (q & 1) != 0)) ++q;
  if (r < -half || (r == -half && (q & 1) != 0)) --q;
  return q;
}

// A whole number from a floating-point value, halves to even; false when out of range.
bool RoundDouble(double d, int64_t lo, int64_t hi, int64_t& out) {
  // NaN and the infinities must be turned away here, since converting them to an integer is
  // undefined.
  if (!std::isfinite(d)) return false;
  // nearbyint follows the current rounding mode, which is halves to even unless the program
  // changes it. Rounding comes before the range test: for a Byte 255.4 becomes 255 and is
  // accepted, while 255.5 becomes 256 and is refused.
  const double r = std::nearbyint(d);
  if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// The common path to whole numbers. lo and hi set the accepted range, and target only names the
// type in the error message. Integer-like sources break out of the switch to the range test at the
// end; floating-point ones return at once because RoundDouble has tested the range already.
int64_t ToWhole(const Variant& v, TVarType target, int64_t lo, int64_t hi) {
  int64_t out = 0;
  switch (v.Type()) {
    case varEmpty: return 0;
    case varSmallint: out = VA::Smallint(v); break;
    case varInteger: out = VA::Integer(v); break;
    case varInt64: out = VA::Int64(v); break;
    case varFMTBcd:
      if (!TryDecimalToInt64(VA::Str(v), out)) OverflowError(v.Type(), target);
      break;
    case varSQLTimeStamp:
    case varSQLTimeStampOffset:
      if (!RoundDouble(v.AsDate(), lo, hi, out)) OverflowError(v.Type(), target);
      return out;
    case varByte: out = VA::Byte(v); break;
    // True is -1, as in the other numeric conversions here, so it falls outside a range that
    // begins at 0 and AsByte reports an overflow for it.
    case varBoolean: out = VA::Boolean(v) ? -1 : 0; break;
    case varCurrency: out = RoundCurrency(VA::Curr(v)); break;
    case varSingle:
      if (!RoundDouble(VA::Single(v), lo, hi, out)) OverflowError(v.Type(), target);
      return out;
    case varDouble:
    case varDate:
      if (!RoundDouble(VA::Double(v), lo, hi, out)) OverflowError(v.Type(), target);
      return out;
    case varString:
    case varOleStr: {
      const std::string& s = VA::Str(v);
      // The whole-number reading comes first because it is exact; a detour through a double would
      // round long numbers. Only a text it refuses is tried as a float, so "2.5" gives 2.
      if (TryStrToInt64(s, out)) break;
      double d = 0;
      if (!TryStrToFloat(s, d)) CastError(v.Type(), target);
      if (!RoundDouble(d, lo, hi, out)) OverflowError(v.Type(), target);
      return out;
    }
    // Null and arrays end here, unlike Empty, which counts as 0.
    default:
      CastError(v.Type(), target);
  }
  // Reached only by the cases that left the switch with a break.
  if (out < lo || out > hi) OverflowError(v.Type(), target);
  return out;
}

// Expects a type without the array and by-reference flags. An empty result means an unknown type,
// which VarTypeAsText then shows as a number.
std::string_view BaseTypeName(TVarType t) {
  switch (t) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varInt64: return "Int64";
    case varFMTBcd: return "FMTBcd";
    case varSQLTimeStamp: return "SQLTimeStamp";
    case varSQLTimeStampOffset: return "SQLTimeStampOffset";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varDispatch: return "Dispatch";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varUnknown: return "Unknown";
    case varByte: return "Byte";
    case varString: return "String";
    default: return {};
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and copying

Variant::Variant(const char* value) : type_(varString), double_(0), string_(value ? value : "") {}
// The shared scalar storage is set to zero even for a text, because copying a Variant copies those
// bytes whatever the type.
Variant::Variant(std::string value) : type_(varString), double_(0), string_(std::move(value)) {}
Variant::Variant(std::string_view value) : type_(varString), double_(0), string_(value) {}

// Differs from an ordinary string only in the tag; conversions and comparisons treat the two
// alike.
Variant Variant::FromOleStr(std::string value) {
  Variant v(std::move(value));
  v.type_ = varOleStr;
  return v;
}

// Keeps the rule that the string of an FMTBcd is a normalized decimal with a point. AsDouble,
// AsBoolean, AsCurrency and the comparison use that string without checking it again, so a decimal
// must not be stored by another way that skips this step.
Variant Variant::FromBcd(std::string_view text) {
  std::string canonical;
  if (!TryNormalizeDecimal(text, canonical)) CastError(varString, varFMTBcd);
  Variant v(std::move(canonical));
  v.type_ = varFMTBcd;
  return v;
}

Variant Variant::FromSQLTimeStamp(const TSQLTimeStamp& value) {
  if (!IsValidSQLTimeStamp(value)) throw EVariantTypeCastError("Invalid SQL time stamp");
  Variant v;
  v.type_ = varSQLTimeStamp;
  const int64_t us = SQLTimeStampToMicroseconds({value, 0, 0}, false);
  // Year 0 means a time without a date. It is moved below zero, which is how StampOf recognizes
  // it.
  v.int64_ = value.Year == 0 ? -1 - us : us;
  return v;
}

Variant Variant::FromSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
  // These limits also bound the stored offset: 15 hours and 59 minutes are 959 minutes, well
  // within an int16_t.
  if (!IsValidSQLTimeStamp(value.Stamp) || value.TimeZoneHour < -15 || value.TimeZoneHour > 15 ||
      value.TimeZoneMinute < -59 || value.TimeZoneMinute > 59)
    throw EVariantTypeCastError("Invalid SQL time stamp");
  // The wall time is stored as given, not shifted to a common zone; the offset is kept beside it
  // and applied only when two instants are compared.
  Variant v = FromSQLTimeStamp(value.Stamp);
  v.type_ = varSQLTimeStampOffset;
  v.extra_ = static_cast<int16_t>(value.TimeZoneHour * 60 + value.TimeZoneMinute);
  return v;
}

Variant::Variant(const Variant& other)
    : type_(other.type_), extra_(other.extra_), double_(0), string_(other.string_) {
  // The scalar members share these bytes, so copying them through currency_ carries the value over
  // whichever member is in use.
  std::memcpy(&currency_, &other.currency_, sizeof currency_);
  // A deep copy: each Variant owns its array alone, and nested arrays are copied along through
  // their elements.
  if (other.array_) array_.reset(new ArrayData(*other.array_));
}

Variant& Variant::operator=(const Variant& other) {
  // Copy first: other may live inside this Variant's own array.
  Variant copy(other);
  *this = std::move(copy);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  // Without this test a self-move would end in Clear and lose the value.
  if (this != &other) {
    type_ = other.type_;
    extra_ = other.extra_;
    std::memcpy(&currency_, &other.currency_, sizeof currency_);
    string_ = std::move(other.string_);
    // Keep the old array alive until the move is done: other may be one of its elements.
    std::unique_ptr<ArrayData, ArrayDeleter> old = std::move(array_);
    array_ = std::move(other.array_);
    other.Clear();
  }
  return *this;
}

// Defined here because ArrayData is complete only in this file; a delete elsewhere would not know
// its destructor.
void Variant::ArrayDeleter::operator()(ArrayData* data) const noexcept { delete data; }

// ---------------------------------------------------------------------------
// Conversions

int16_t Variant::AsSmallint() const {
  return static_cast<int16_t>(ToWhole(*this, varSmallint, INT16_MIN, INT16_MAX));
}

int32_t Variant::AsInteger() const {
  if (type_ == varInteger) return integer_;  // column numbers and the like: no conversion
  return static_cast<int32_t>(ToWhole(*this, varInteger, INT32_MIN, INT32_MAX));
}

int64_t Variant::AsInt64() const {
  if (type_ == varInt64) return int64_;
  if (IsStringType(type_)) {
    // Whole numbers of any size are read exactly; other texts by the decimal rules.
    std::string canonical;
    int64_t value = 0;
    // The text is read with the separator the user's settings give, unlike a stored FMTBcd, which
    // uses a point.
    if (!TryNormalizeDecimal(string_, canonical, FormatSettings.DecimalSeparator)) CastError(type_, varInt64);
    if (!TryDecimalToInt64(canonical, value)) OverflowError(type_, varInt64);
    return value;
  }
  return ToWhole(*this, varInt64, INT64_MIN, INT64_MAX);
}

// Gives decimal text for whole numbers, Boolean, Currency, floats and readable strings. Dates,
// time stamps, Null and arrays have no such form and throw a cast error.
std::string Variant::AsBcdText() const {
  std::string canonical;
  switch (type_) {
    case varEmpty: return "0";
    case varSmallint: return std::to_string(smallint_);
    case varInteger: return std::to_string(integer_);
    case varInt64: return std::to_string(int64_);
    case varByte: return std::to_string(byte_);
    case varBoolean: return boolean_ ? "-1" : "0";
    case varFMTBcd: return string_;
    case varCurrency: {
      const int64_t scaled = currency_;
      // The negation is done unsigned because the smallest int64_t has no positive counterpart;
      // its magnitude 9223372036854775808 fits only in a uint64_t.
      const uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
      std::string digits = std::to_string(magnitude);
      // Padding to five digits leaves at least one in front of the point. A scaled value of -5
      // gives "5", then "00005", "0.0005" and, with the sign, "-0.0005".
      if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
      digits.insert(digits.size() - 4, ".");
      TryNormalizeDecimal((scaled < 0 ? "-" : "") + digits, canonical);
      return canonical;
    }
    case varSingle:
    case varDouble:
      if (!TryDoubleToDecimal(AsDouble(), canonical)) CastError(type_, varFMTBcd);
      return canonical;
    case varString:
    case varOleStr:
      if (!TryNormalizeDecimal(string_, canonical, FormatSettings.DecimalSeparator)) CastError(type_, varFMTBcd);
      return canonical;
    default: CastError(type_, varFMTBcd);
  }
}

// Time stamps are taken as stored, strings are parsed, and everything else goes through AsDate.
// HasOffset may be null; otherwise it tells whether the source named a time zone offset, which the
// zero offset in the result alone would not show.
TSQLTimeStampOffset Variant::AsSQLTimeStamp(bool* HasOffset) const {
  TSQLTimeStampOffset value;
  bool offset = false;
  if (IsTimeStamp(type_)) {
    value = StampOf(*this);
    offset = type_ == varSQLTimeStampOffset;
  } else if (IsStringType(type_)) {
    if (!TryStrToSQLTimeStamp(string_, value, offset)) {
      value.Stamp = DateTimeToSQLTimeStamp(AsDate());  // a date in the host's own format
      offset = false;
    }
  } else {
    try {
      value.Stamp = DateTimeToSQLTimeStamp(AsDate());
    } catch (const EConvertError&) {
      // AsDate accepts plain numbers, so a number can lie beyond the days a stamp can express;
      // that is reported as an overflow, like other values that do not fit.
      OverflowError(type_, varSQLTimeStamp);
    }
  }
  if (HasOffset != nullptr) *HasOffset = offset;
  return value;
}

uint8_t Variant::AsByte() const { return static_cast<uint8_t>(ToWhole(*this, varByte, 0, 255)); }

double Variant::AsDouble() const {
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint: return smallint_;
    case varInteger: return integer_;
    case varInt64: return static_cast<double>(int64_);
    case varFMTBcd: return DecimalToDouble(string_);
    case varSQLTimeStamp:
    // AsDate handles time stamps before its own switch and does not come back here, so the two
    // methods do not call each other in a circle.
    case varSQLTimeStampOffset: return AsDate();
    case varByte: return byte_;
    case varSingle: return single_;
    case varDouble:
    case varDate: return double_;
    case varCurrency: return Currency::FromScaled(currency_).ToDouble();
    case varBoolean: return boolean_ ? -1 : 0;
    case varString:
    case varOleStr: {
      double d = 0;
      if (!TryStrToFloat(string_, d)) CastError(type_, varDouble);
      return d;
    }
    default: CastError(type_, varDouble);
  }
}

float Variant::AsSingle() const {
  if (type_ == varSingle) return single_;
  double d = 0;
  try {
    d = AsDouble();
  } catch (const EVariantTypeCastError&) {
    // Thrown again so that the message names Single, the type the caller asked for, and not
    // Double.
    CastError(type_, varSingle);
  }
  // Only finite values can overflow; infinities and NaN pass through to the float.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) OverflowError(type_, varSingle);
  return static_cast<float>(d);
}

Currency Variant::AsCurrency() const {
  Currency c;
  switch (type_) {
    case varEmpty: return c;
    case varCurrency: return Currency::FromScaled(currency_);
    case varSmallint:
    case varInteger:
    case varByte:
    // No overflow is possible here: these types stay within 32 bits, and such a value times the
    // scale fits in an int64_t.
    case varBoolean: return Currency::FromScaled(ToWhole(*this, varCurrency, INT32_MIN, INT32_MAX) * Currency::Scale);
    case varInt64:
      // Tested before the multiplication, since a signed overflow afterwards could not be detected
      // reliably. With a scale of 10000 the largest whole amount is 922337203685477.
      if (int64_ > INT64_MAX / Currency::Scale || int64_ < INT64_MIN / Currency::Scale) OverflowError(type_, varCurrency);
      return Currency::FromScaled(int64_ * Currency::Scale);
    case varFMTBcd:
      // The stored decimal has a point whatever the user's separator is, so it needs the canonical
      // settings. It is known to be a number, which is why a failure counts as an overflow.
      if (!TryStrToCurr(string_, c, CanonicalSettings())) OverflowError(type_, varCurrency);
      return c;
    case varSingle:
    case varDouble:
    case varDate:
      if (!Currency::TryFromDouble(AsDouble(), c)) OverflowError(type_, varCurrency);
      return c;
    case varString:
    case varOleStr:
      if (!TryStrToCurr(string_, c)) CastError(type_, varCurrency);
      return c;
    default: CastError(type_, varCurrency);
  }
}

TDateTime Variant::AsDate() const {
  if (IsTimeStamp(type_)) return SQLTimeStampToDateTime(StampOf(*this).Stamp);
  if (IsStringType(type_)) {
    TDateTime d = 0;
    // A date text is tried first; a text that is none may still be a day number, such as
    // "45000.5".
    if (TryStrToDateTime(string_, d) || TryStrToFloat(string_, d)) return d;
    CastError(type_, varDate);
  }
  switch (type_) {
    case varEmpty:
    case varSmallint:
    case varInteger:
    case varInt64:
    case varFMTBcd:
    case varByte:
    case varSingle:
    case varDouble:
    case varDate:
    case varCurrency:
    // Only types that AsDouble converts without calling AsDate are listed, which keeps the two
    // from recursing.
    case varBoolean: return AsDouble();
    default: CastError(type_, varDate);
  }
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty: return {};
    case varSmallint: return IntToStr(smallint_);
    case varInteger: return IntToStr(integer_);
    case varInt64: return std::to_string(int64_);
    case varFMTBcd: {
      std::string text = string_;
      // Turns the stored point into the user's separator, on a copy, so the canonical text stays
      // intact.
      if (const size_t dot = text.find('.'); dot != std::string::npos) text[dot] = FormatSettings.DecimalSeparator;
      return text;
    }
    case varSQLTimeStamp:
    case varSQLTimeStampOffset: return SQLTimeStampToStr(StampOf(*this), type_ == varSQLTimeStampOffset);
    case varByte: return IntToStr(byte_);
    case varSingle: return FloatToStrF(single_, TFloatFormat::ffGeneral, 7, 0);
    case varDouble: return FloatToStr(double_);
    case varCurrency: return CurrToStr(Currency::FromScaled(currency_));
    case varDate: return DateTimeToStr(double_);
    case varBoolean: return boolean_ ? "True" : "False";
    case varString:
    case varOleStr: return string_;
    default:
      // A byte array of one dimension reads as its raw bytes, zeros included. Other arrays, and
      // Null, throw.
      if (type_ == (varArray | varByte) && array_->dims.size() == 1)
        return std::string(array_->bytes.begin(), array_->bytes.end());
      CastError(type_, varString);
  }
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varEmpty: return false;
    case varBoolean: return boolean_;
    case varSmallint: return smallint_ != 0;
    case varInteger: return integer_ != 0;
    case varInt64: return int64_ != 0;
    // Compared as a decimal and not as text, so the answer does not depend on how the zero is
    // written.
    case varFMTBcd: return CompareDecimal(string_, "0") != 0;
    case varByte: return byte_ != 0;
    case varSingle: return single_ != 0;
    case varDouble:
    case varDate: return double_ != 0;
    case varCurrency: return currency_ != 0;
    case varString:
    case varOleStr: {
      bool b = false;
      if (!TryStrToBool(string_, b)) CastError(type_, varBoolean);
      return b;
    }
    default: CastError(type_, varBoolean);
  }
}

// Passes a single index, so an array of two or more dimensions throws a bad index error here and
// in SetElement.
Variant Variant::GetElement(int32_t index) const { return VarArrayGet(*this, {index}); }
void Variant::SetElement(int32_t index, const Variant& value) { VarArrayPut(*this, value, {index}); }

// ---------------------------------------------------------------------------
// Type tests and names

Variant VarFromDateTime(TDateTime value) noexcept { return Variant::FromDate(value); }
TVarType VarType(const Variant& v) noexcept { return v.Type(); }
bool VarIsNull(const Variant& v) noexcept { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) noexcept { return v.IsEmpty(); }
bool VarIsArray(const Variant& v) noexcept { return v.IsArray(); }
bool VarIsStr(const Variant& v) noexcept { return IsStringType(v.Type()); }
// Tells what is stored, not what can be converted: Boolean, Date and numeric texts are not numeric
// here although AsDouble accepts them.
bool VarIsNumeric(const Variant& v) noexcept {
  const TVarType t = v.Type();
  return IsIntegral(t) || t == varInt64 || t == varFMTBcd || t == varSingle || t == varDouble || t == varCurrency;
}
bool VarIsFMTBcd(const Variant& v) noexcept { return v.Type() == varFMTBcd; }
bool VarIsSQLTimeStamp(const Variant& v) noexcept { return IsTimeStamp(v.Type()); }
bool VarIsByteArray(const Variant& v) noexcept { return v.Type() == (varArray | varByte); }
void VarClear(Variant& v) noexcept { v.Clear(); }

// The flags become prefixes and the rest a name, so varArray | varByte reads "Array Byte"; an
// unknown base type shows as a dollar sign and at least four hexadecimal digits.
std::string VarTypeAsText(TVarType type) {
  std::string prefix;
  if (type & varByRef) prefix += "ByRef ";
  if (type & varArray) prefix += "Array ";
  const std::string_view base = BaseTypeName(type & varTypeMask);
  if (base.empty()) return prefix + "$" + IntToHex(static_cast<int32_t>(type & varTypeMask), 4);
  return prefix + std::string(base);
}

Variant VarAsType(const Variant& v, TVarType type) {
  // Comes first so that a value already of the right type, Null and arrays included, is copied
  // without a conversion that might throw.
  if (type == v.Type() || type == varVariant) return v;
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varSmallint: return Variant(v.AsSmallint());
    case varInteger: return Variant(v.AsInteger());
    // The cast picks the long long constructor whatever type int64_t stands for on the platform.
    case varInt64: return Variant(static_cast<long long>(v.AsInt64()));
    case varFMTBcd: return Variant::FromBcd(v.AsBcdText());
    case varSQLTimeStamp: return Variant::FromSQLTimeStamp(v.AsSQLTimeStamp().Stamp);
    case varSQLTimeStampOffset: {
      bool offset = false;
      const TSQLTimeStampOffset value = v.AsSQLTimeStamp(&offset);
      // A source without an offset is refused, because assuming one would turn a wall time into a
      // made-up instant. The opposite way, to a plain stamp, drops the offset and keeps the wall
      // time.
      if (!offset) CastError(v.Type(), type);
      return Variant::FromSQLTimeStampOffset(value);
    }
    case varByte: return Variant(v.AsByte());
    case varSingle: return Variant(v.AsSingle());
    case varDouble: return Variant(v.AsDouble());
    case varCurrency: return Variant(v.AsCurrency());
    case varDate: return Variant::FromDate(v.AsDate());
    case varBoolean: return Variant(v.AsBoolean());
    case varString: return Variant(v.AsString());
    case varOleStr: return Variant::FromOleStr(v.AsString());
    default: CastError(v.Type(), type);
  }
}

// Null gives an empty text here, while AsString throws for it.
std::string VarToStr(const Variant& v) { return v.IsNull() ? std::string() : v.AsString(); }
TDateTime VarToDateTime(const Variant& v) { return v.AsDate(); }

// ---------------------------------------------------------------------------
// Comparison

namespace {

template <typename T>
TVariantRelationship Order(const T& a, const T& b) {
  if (a < b) return TVariantRelationship::vrLessThan;
  if (b < a) return TVariantRelationship::vrGreaterThan;
  return TVariantRelationship::vrEqual;
}

TVariantRelationship FromSign(int r) {
  return r < 0 ? TVariantRelationship::vrLessThan
               : r > 0 ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual;
}

bool ArraysEqual(const Variant& a, const Variant& b) {
  const auto* x = VA::Array(a);
  const auto* y = VA::Array(b);
  if (x->elementType != y->elementType || x->dims.size() != y->dims.size()) return false;
  for (size_t i = 0; i < x->dims.size(); ++i)
    if (x->dims[i].low != y->dims[i].low || x->dims[i].count != y->dims[i].count) return false;
  if (x->elementType == varByte) return x->bytes == y->bytes;
  for (size_t i = 0; i < x->items.size(); ++i) {
    try {
      if (VarCompareValue(x->items[i], y->items[i]) != TVariantRelationship::vrEqual) return false;
    } catch (const EVariantTypeCastError&) {
      return false;  // elements of kinds that do not compare are not equal
    }
  }
  return true;
}

// The value 0, "" or False that Empty takes against `other`.
Variant EmptyLike(const Variant& other) {
  // Never returns Empty, so the second call of VarCompareValue cannot come back to this step.
  // Dates and time stamps get the number 0 and are then compared as day 0.
  if (IsStringType(other.Type())) return Variant(std::string());
  if (other.Type() == varBoolean) return Variant(false);
  return Variant(int32_t{0});
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  using R = TVariantRelationship;
  // Null sorts below everything and equals itself. It must be settled first, since the conversions
  // used further down throw on it.
  if (a.IsNull() || b.IsNull()) {
    if (a.IsNull() && b.IsNull()) return R::vrEqual;
    return a.IsNull() ? R::vrLessThan : R::vrGreaterThan;
  }
  // Arrays have no order: the result is equal or not equal, and an array against a scalar is not
  // equal.
  if (a.IsArray() || b.IsArray())
    return a.IsArray() && b.IsArray() && ArraysEqual(a, b) ? R::vrEqual : R::vrNotEqual;
  if (a.IsEmpty() && b.IsEmpty()) return R::vrEqual;
  if (a.IsEmpty()) return VarCompareValue(EmptyLike(b), b);
  if (b.IsEmpty()) return VarCompareValue(a, EmptyLike(a));
  const TVarType ta = a.Type(), tb = b.Type();
  if (IsStringType(ta) && IsStringType(tb)) return FromSign(AnsiCompareStr(VA::Str(a), VA::Str(b)));
  // Must come before the numeric steps: as numbers True is -1 and would sort below False.
  if (ta == varBoolean && tb == varBoolean) return Order(VA::Boolean(a), VA::Boolean(b));
  if (IsTimeStamp(ta) && IsTimeStamp(tb)) {
    bool offsetA = false, offsetB = false;
    const TSQLTimeStampOffset x = a.AsSQLTimeStamp(&offsetA), y = b.AsSQLTimeStamp(&offsetB);
    // A stamp without an offset is a wall time: it compares with the other's wall time.
    const bool instants = offsetA && offsetB;
    return Order(SQLTimeStampToMicroseconds(x, instants), SQLTimeStampToMicroseconds(y, instants));
  }
  // One date is enough to make this a comparison of dates, so a text on the other side has to read
  // as a date or a day number, or AsDate throws.
  if (ta == varDate || tb == varDate || IsTimeStamp(ta) || IsTimeStamp(tb)) return Order(a.AsDate(), b.AsDate());
  if (ta == varInt64 && tb == varInt64) return Order(VA::Int64(a), VA::Int64(b));
  // Exact numbers compare exactly; so does a text that reads as a decimal against one
  // of the wide kinds (Int64, FMTBcd), whose values a double would round.
  const bool wideA = ta == varInt64 || ta == varFMTBcd, wideB = tb == varInt64 || tb == varFMTBcd;
  // For example Int64 9007199254740993 against the text "9007199254740992" is greater here, while
  // as doubles both would be 9007199254740992 and compare equal.
  if ((wideA || wideB) && (IsExactNumber(ta) || IsStringType(ta)) && (IsExactNumber(tb) || IsStringType(tb))) {
    std::string x, y;
    // Only texts are tried here. If one is not a plain decimal, the pair goes on to the comparison
    // of doubles at the end, which throws when the text is no number at all.
    if ((!IsStringType(ta) || TryNormalizeDecimal(VA::Str(a), x, FormatSettings.DecimalSeparator)) &&
        (!IsStringType(tb) || TryNormalizeDecimal(VA::Str(b), y, FormatSettings.DecimalSeparator))) {
      if (!IsStringType(ta)) x = a.AsBcdText();
      if (!IsStringType(tb)) y = b.AsBcdText();
      return FromSign(CompareDecimal(x, y));
    }
  }
  if ((IsIntegral(ta) || ta == varBoolean) && (IsIntegral(tb) || tb == varBoolean))
    return Order(a.AsInteger(), b.AsInteger());
  // Two Currency values, or one with a small integer, are compared as scaled integers and so
  // without rounding.
  if ((ta == varCurrency || IsIntegral(ta)) && (tb == varCurrency || IsIntegral(tb)))
    return Order(a.AsCurrency(), b.AsCurrency());
  return Order(a.AsDouble(), b.AsDouble());
}

// Null equals Null here. Comparing values that do not convert, such as a number with the text
// "abc", throws instead of returning false.
bool operator==(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == TVariantRelationship::vrEqual;
}

bool operator<(const Variant& a, const Variant& b) {
  const TVariantRelationship r = VarCompareValue(a, b);
  // Unequal arrays have no order, and answering false would let a sort take them for equivalent.
  if (r == TVariantRelationship::vrNotEqual) throw EVariantError("Invalid variant operation");
  return r == TVariantRelationship::vrLessThan;
}

// ---------------------------------------------------------------------------
// Arrays

Variant VarArrayCreate(const std::vector<int32_t>& bounds, TVarType elementType) {
  // The list holds low and high bounds in turn, so {0, 2, 1, 4} makes a 3 by 4 array. New bytes
  // are 0 and new Variants are Empty.
  if (bounds.empty() || bounds.size() % 2 != 0)
    throw EVariantError("Variant array bounds must come in pairs of low and high bound");
  if (elementType != varVariant && elementType != varByte)
    throw EVariantError("Variant arrays of element type (" + VarTypeAsText(elementType) +
                        ") are not supported");
  auto data = std::make_unique<VA::Data>();
  data->elementType = elementType;
  int64_t total = 1;
  for (size_t i = 0; i < bounds.size(); i += 2) {
    // Computed in 64 bits, since the span of two int32_t bounds can exceed 32. A high bound one
    // below the low one, as in {0, -1}, gives an empty dimension; anything lower is refused.
    const int64_t count = static_cast<int64_t>(bounds[i + 1]) - bounds[i] + 1;
    if (count < 0) throw EVariantError("Variant array bounds are invalid");
    // Checked per dimension too: beside an empty dimension the total stays 0.
    if (count > std::numeric_limits<int32_t>::max()) throw EVariantError("Variant array is too large");
    // Cannot overflow: both factors have been held below 2^31, so the product fits in 64 bits
    // before it is tested.
    total *= count;
    if (total > std::numeric_limits<int32_t>::max()) throw EVariantError("Variant array is too large");
    data->dims.push_back({bounds[i], static_cast<int32_t>(count)});
  }
  if (elementType == varByte)
    data->bytes.assign(static_cast<size_t>(total), 0);
  else
    data->items.resize(static_cast<size_t>(total));
  return VA::MakeArray(std::move(data));
}

Variant VarArrayOf(const std::vector<Variant>& values) {
  // An empty list gives the bounds 0 and -1, a valid array without elements.
  Variant v = VarArrayCreate({0, static_cast<int32_t>(values.size()) - 1}, varVariant);
  // Replaces the Empty elements with copies; the length is the same, so the bounds stay right.
  VA::Array(v)->items = values;
  return v;
}

int VarArrayDimCount(const Variant& v) {
  return v.IsArray() ? static_cast<int>(VA::Array(v)->dims.size()) : 0;
}

namespace {
const VA::Data::Dim& DimOf(const Variant& v, int dim) {
  if (!v.IsArray()) NotAnArray();
  const auto& dims = VA::Array(v)->dims;
  // Dimensions are counted from 1, the vector from 0.
  if (dim < 1 || dim > static_cast<int>(dims.size())) throw EVariantError("Variant array dimension out of range");
  return dims[static_cast<size_t>(dim - 1)];
}

// The first index runs fastest. With bounds 0..2 and 1..4 the indices (2, 3) have the offsets 2
// and 2, so the result is 2 * 1 + 2 * 3 = 8 of 12 elements. Code that walks the memory from
// VarArrayLock or VarArrayData depends on this order.
size_t FlatIndex(const VA::Data& a, const std::vector<int32_t>& indices) {
  if (indices.size() != a.dims.size()) BadIndex();
  size_t flat = 0, stride = 1;
  for (size_t k = 0; k < indices.size(); ++k) {
    const int64_t offset = static_cast<int64_t>(indices[k]) - a.dims[k].low;
    // An empty dimension refuses every index, since no offset is below 0 counts.
    if (offset < 0 || offset >= a.dims[k].count) BadIndex();
    flat += static_cast<size_t>(offset) * stride;
    stride *= static_cast<size_t>(a.dims[k].count);
  }
  return flat;
}
}  // namespace

int32_t VarArrayLowBound(const Variant& v, int dim) { return DimOf(v, dim).low; }
int32_t VarArrayHighBound(const Variant& v, int dim) {
  const auto& d = DimOf(v, dim);
  // One below the low bound for an empty dimension, so a loop from low to high does not run.
  return d.low + d.count - 1;
}

Variant VarArrayGet(const Variant& v, const std::vector<int32_t>& indices) {
  if (!v.IsArray()) NotAnArray();
  const auto& a = *VA::Array(v);
  const size_t i = FlatIndex(a, indices);
  // The element is returned as a copy; changing it does not change the array.
  return a.elementType == varByte ? Variant(a.bytes[i]) : a.items[i];
}

void VarArrayPut(Variant& v, const Variant& value, const std::vector<int32_t>& indices) {
  if (!v.IsArray()) NotAnArray();
  auto& a = *VA::Array(v);
  const size_t i = FlatIndex(a, indices);
  // In a byte array the value must convert to 0..255; if AsByte throws, the element keeps its old
  // value.
  if (a.elementType == varByte)
    a.bytes[i] = value.AsByte();
  else
    a.items[i] = value;
}

// Hands out the element storage itself, as uint8_t or as Variant depending on the element type.
// Nothing is locked and nothing needs to be released, but the pointer is good only while this
// Variant keeps its array. For an empty array it must not be read through.
void* VarArrayLock(Variant& v) {
  if (!v.IsArray()) NotAnArray();
  auto& a = *VA::Array(v);
  return a.elementType == varByte ? static_cast<void*>(a.bytes.data()) : static_cast<void*>(a.items.data());
}

const void* VarArrayData(const Variant& v) {
  if (!v.IsArray()) NotAnArray();
  const auto& a = *VA::Array(v);
  return a.elementType == varByte ? static_cast<const void*>(a.bytes.data())
                                  : static_cast<const void*>(a.items.data());
}

// The total over all dimensions, in elements; only for a byte array is it also the size in bytes.
size_t VarArrayElementCount(const Variant& v) {
  if (!v.IsArray()) NotAnArray();
  return VA::Array(v)->Count();
}

Variant VarByteArrayOf(std::string_view bytes) {
  // The count of a dimension is an int32_t, so the size is tested before the cast below.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EVariantError("Variant array is too large");
  // Made directly rather than through VarArrayCreate: every long value read from a
  // cursor is one of these, so no bounds list and no zero fill before the copy.
  auto data = std::make_unique<VA::Data>();
  data->elementType = varByte;
  data->dims.push_back({0, static_cast<int32_t>(bytes.size())});
  data->bytes.assign(bytes.begin(), bytes.end());
  return VA::MakeArray(std::move(data));
}

std::string VarByteArrayToString(const Variant& v) {
  // Takes byte arrays of any number of dimensions and gives the bytes in storage order, whereas
  // AsString accepts one dimension only.
  if (!VarIsByteArray(v)) CastError(v.Type(), varString);
  const auto& data = VA::Array(v)->bytes;
  return std::string(data.begin(), data.end());
}

}  // namespace host
