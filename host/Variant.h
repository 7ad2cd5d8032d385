#pragma once
// The host's Variant: a value that carries its own type code and converts
// between types by the host's rules.
//
// Held types: Empty (unassigned), Null, Smallint (int16), Integer (int32),
// Int64, Single, Double, Currency, Date (TDateTime), OleStr and String (both hold
// bytes in the host's code page; they differ only in their type code), Boolean,
// Byte, and arrays of Variants or of bytes with any number of dimensions and any
// bounds. Three custom types carry database values exactly: FMTBcd (a decimal of
// any number of digits, kept as canonical decimal text, host/FMTBcd.h),
// SQLTimeStamp and SQLTimeStampOffset (a date and time to the microsecond, the
// second with its offset from UTC, host/DateTime.h).
// Variants are values: copying one copies its array too.
//
// Conversions (the As... members, VarAsType):
// - Empty converts to 0, 0.0, "", False; Null converts to nothing and raises
//   EVariantTypeCastError (VarToStr is the exception: Null gives "").
// - Numbers convert among each other; floating point to integer rounds halves
//   to even; a value out of the target range raises EVariantOverflowError.
// - Boolean True is -1 as a number, False 0; numbers are True when non-zero.
//   As text a Boolean is "True"/"False"; the texts "True"/"False" (any case)
//   and numeric texts convert to Boolean.
// - Text converts to numbers with StrToFloat / StrToCurr rules (integers round
//   a fractional text), to dates with StrToDateTime (a number text is taken as
//   a date-time value), and numbers to text with FloatToStr / CurrToStr;
//   dates to text with DateTimeToStr, all under the global FormatSettings.
// - A one-dimensional byte array converts to text as its raw bytes (so binary
//   values survive a trip through a text value); other arrays convert to nothing.
// - A failed conversion raises EVariantTypeCastError with the text
//   "Could not convert variant of type (String) into type (Double)".
//
// Comparison (VarCompareValue and the operators): Null equals Null and is less
// than any other value; Empty takes the value 0, "" or False of the other side;
// numbers compare as numbers (a text against a number is converted to a
// number); texts compare with AnsiCompareStr; Booleans as numbers. Integers,
// Int64, Currency and FMTBcd compare exactly among each other (and with a text
// that reads as a decimal); SQL time stamps compare by the instant they name. Arrays are
// equal when their element types, bounds and elements are equal; ordering
// arrays raises EVariantError "Invalid variant operation".
//
// Left out: dispatch and unknown interfaces (varDispatch, varUnknown exist only
// as codes), varError values, by-reference Variants, arithmetic operators,
// arrays of element types other than varVariant and varByte, VarArrayRedim.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/DateTime.h"
#include "host/HostExport.h"
#include "host/SysUtils.h"

namespace host {

using TVarType = uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varString = 0x0100;
// Custom types take codes from 0x010F on, as the host numbers them.
inline constexpr TVarType varFMTBcd = 0x010F;
inline constexpr TVarType varSQLTimeStamp = 0x0110;
inline constexpr TVarType varSQLTimeStampOffset = 0x0111;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;

enum class TVariantRelationship : uint8_t { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// Making, moving and destroying a Variant of a simple type are inline: a row of values
// read from a cursor makes and drops one Variant per value.
class QDB_API Variant {
public:
  Variant() noexcept : double_(0) {}  // Empty
  Variant(int16_t value) noexcept : type_(varSmallint), smallint_(value) {}
  Variant(int32_t value) noexcept : type_(varInteger), integer_(value) {}
  Variant(uint8_t value) noexcept : type_(varByte), byte_(value) {}  // Byte
  Variant(float value) noexcept : type_(varSingle), single_(value) {}
  Variant(double value) noexcept : type_(varDouble), double_(value) {}
  Variant(Currency value) noexcept : type_(varCurrency), currency_(value.Scaled()) {}
  Variant(bool value) noexcept : type_(varBoolean), boolean_(value) {}
  Variant(const char* value);
  Variant(std::string value);
  Variant(std::string_view value);
  Variant(long value) noexcept : type_(varInt64), int64_(value) {}
  Variant(long long value) noexcept : type_(varInt64), int64_(value) {}
  // Unsigned values convert explicitly, so that none is silently reinterpreted.
  Variant(unsigned int) = delete;
  Variant(unsigned long) = delete;
  Variant(unsigned long long) = delete;
  Variant(char) = delete;
  Variant(const void*) = delete;

  static Variant Null() noexcept {
    Variant v;
    v.type_ = varNull;
    return v;
  }
  static Variant FromDate(TDateTime value) noexcept {
    Variant v(value);
    v.type_ = varDate;
    return v;
  }
  static Variant FromOleStr(std::string value);
  // A decimal from its text (any form TryNormalizeDecimal reads, '.' as the point);
  // EVariantTypeCastError for text that is no decimal.
  static Variant FromBcd(std::string_view text);
  // A time stamp; EVariantTypeCastError for one with parts out of range.
  static Variant FromSQLTimeStamp(const TSQLTimeStamp& value);
  static Variant FromSQLTimeStampOffset(const TSQLTimeStampOffset& value);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept
      : type_(other.type_), extra_(other.extra_), double_(0), string_(std::move(other.string_)),
        array_(std::move(other.array_)) {
    std::memcpy(&currency_, &other.currency_, sizeof currency_);
    other.Clear();
  }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() = default;

  TVarType Type() const noexcept { return type_; }
  bool IsEmpty() const noexcept { return type_ == varEmpty; }
  bool IsNull() const noexcept { return type_ == varNull; }
  bool IsArray() const noexcept { return (type_ & varArray) != 0; }
  void Clear() noexcept {  // becomes Empty
    type_ = varEmpty;
    extra_ = 0;
    double_ = 0;
    string_.clear();
    array_.reset();
  }

  // Conversions by the rules above.
  int16_t AsSmallint() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  // The canonical decimal text of a number (exact for integers, Int64, Currency and
  // FMTBcd; the shortest exact text of a double); text is read as a decimal.
  std::string AsBcdText() const;
  // The time stamp of an SQLTimeStamp(Offset), a Date or a text; HasOffset (when
  // given) tells whether it carries an offset.
  TSQLTimeStampOffset AsSQLTimeStamp(bool* HasOffset = nullptr) const;
  uint8_t AsByte() const;
  float AsSingle() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDate() const;
  std::string AsString() const;
  bool AsBoolean() const;

  // Elements of a one-dimensional array (any bounds); see the VarArray routines
  // for several dimensions. A bad index raises EVariantBadIndexError.
  Variant GetElement(int32_t index) const;
  void SetElement(int32_t index, const Variant& value);

private:
  friend struct VariantAccess;
  struct ArrayData;
  // Deletes where ArrayData is complete, so that the inline members above can hold one.
  struct ArrayDeleter {
    void operator()(ArrayData* data) const noexcept;
  };

  TVarType type_ = varEmpty;
  // The offset in minutes of an SQLTimeStampOffset (it fits where the type code leaves
  // room, so time stamps need no text of their own).
  int16_t extra_ = 0;
  union {
    int16_t smallint_;
    int32_t integer_;
    int64_t int64_;  // also the SQL time stamps: microseconds since 0001-01-01, or -1 - those
                     // since midnight for a time of day alone
    uint8_t byte_;
    float single_;
    double double_;  // also varDate
    int64_t currency_;
    bool boolean_;
  };
  std::string string_;                 // varString, varOleStr; the canonical text of an FMTBcd
  std::unique_ptr<ArrayData, ArrayDeleter> array_;  // varArray | element type
};

inline Variant Null() noexcept { return Variant::Null(); }
inline Variant Unassigned() noexcept { return Variant(); }
QDB_API Variant VarFromDateTime(TDateTime value) noexcept;

QDB_API TVarType VarType(const Variant& v) noexcept;
QDB_API bool VarIsNull(const Variant& v) noexcept;
QDB_API bool VarIsEmpty(const Variant& v) noexcept;
QDB_API bool VarIsArray(const Variant& v) noexcept;
QDB_API bool VarIsStr(const Variant& v) noexcept;      // varString or varOleStr
QDB_API bool VarIsNumeric(const Variant& v) noexcept;  // integer, Int64, floating point, currency, FMTBcd
QDB_API bool VarIsFMTBcd(const Variant& v) noexcept;
QDB_API bool VarIsSQLTimeStamp(const Variant& v) noexcept;  // either SQL time stamp type
QDB_API bool VarIsByteArray(const Variant& v) noexcept;
// Type name as the error texts show it: "String", "Double", "Array Byte"...
QDB_API std::string VarTypeAsText(TVarType type);
QDB_API void VarClear(Variant& v) noexcept;
// Converts to a simple type code (varEmpty .. varByte, varInt64, varString, varOleStr,
// the custom types),
// or returns a copy for the variant's own type. Raises as the conversions do.
QDB_API Variant VarAsType(const Variant& v, TVarType type);
// Text of any value; Null and Empty give "".
QDB_API std::string VarToStr(const Variant& v);
QDB_API TDateTime VarToDateTime(const Variant& v);

QDB_API TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
QDB_API bool operator==(const Variant& a, const Variant& b);
QDB_API bool operator<(const Variant& a, const Variant& b);
inline bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }
inline bool operator>(const Variant& a, const Variant& b) { return b < a; }
inline bool operator<=(const Variant& a, const Variant& b) { return !(b < a); }
inline bool operator>=(const Variant& a, const Variant& b) { return !(a < b); }

// Arrays. bounds holds a low and a high bound per dimension ({0, 9} is ten
// elements numbered from 0); elementType is varVariant or varByte. Elements
// start as Empty (or 0 for bytes). A high bound below low - 1, an odd bound
// count or another element type raises EVariantError.
QDB_API Variant VarArrayCreate(const std::vector<int32_t>& bounds, TVarType elementType);
// A 0-based one-dimensional array of Variants holding values in order.
QDB_API Variant VarArrayOf(const std::vector<Variant>& values);
QDB_API int VarArrayDimCount(const Variant& v);  // 0 when v is not an array
// Bounds of dimension dim (1-based); a non-array or a bad dim raises EVariantError.
QDB_API int32_t VarArrayLowBound(const Variant& v, int dim);
QDB_API int32_t VarArrayHighBound(const Variant& v, int dim);
// One index per dimension; a wrong count or an index out of bounds raises
// EVariantBadIndexError "Variant or safe array index out of bounds".
// Putting into a byte array converts the value to a byte.
QDB_API Variant VarArrayGet(const Variant& v, const std::vector<int32_t>& indices);
QDB_API void VarArrayPut(Variant& v, const Variant& value, const std::vector<int32_t>& indices);
// The element storage of an array: uint8_t* for byte arrays, Variant* for
// arrays of Variants; elements lie with the first index varying fastest. The
// pointer stays valid until v is assigned, cleared or destroyed (no unlock is
// needed; there is no lock count).
QDB_API void* VarArrayLock(Variant& v);
QDB_API const void* VarArrayData(const Variant& v);
// Total number of elements over all dimensions.
QDB_API size_t VarArrayElementCount(const Variant& v);
// A 0-based byte array of the given bytes (an empty text gives an empty array
// with bounds 0 and -1), and the bytes of a byte array back as a string.
QDB_API Variant VarByteArrayOf(std::string_view bytes);
QDB_API std::string VarByteArrayToString(const Variant& v);

}  // namespace host
