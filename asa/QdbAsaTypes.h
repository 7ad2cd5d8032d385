#pragma once
// How the embedded-SQL client library's type codes and date-time record map onto the
// logical types and record images of the core. This is the one place where the
// library's type codes are interpreted.
#include <cstdint>
#include <string>

#include "core/QdbFieldDefs.h"
#include "host/DateTime.h"
#include "host/HostExport.h"
#include "host/Variant.h"

namespace qdb {

// Longest text that stays ntString; longer ones are memos.
constexpr std::int32_t kAsaMaxShortString = 8192;
// Longest binary that stays ntBinary: with its 16-bit count it fills a 16-bit length.
// Longer ones (and negative lengths) are read as long binaries.
constexpr std::int32_t kAsaMaxShortBinary = 32765;
// Bytes of a long value's slot for output host variables.
constexpr std::int32_t kAsaLongVariableSize = 32767;
// Decimals, dates and times travel as the server's text, which holds every digit, the
// microseconds and the offset: slots of these sizes (with the terminator) hold them.
constexpr std::int32_t kAsaDecimalTextSize = 80;
constexpr std::int32_t kAsaDateTimeTextSize = 48;
// What a fetched text slot holds when the value did not fit into it.
constexpr char kAsaTruncatedMark = '#';

// The library's date-time record (type 390): 14 bytes, little-endian, no padding.
#pragma pack(push, 1)
struct Tsqldatetime {
  std::uint16_t year;         // 1 .. 9999; 0 when there is no date
  std::uint8_t month;         // 0 (January) .. 11
  std::uint8_t day_of_week;   // 0 (Sunday) .. 6
  std::uint16_t day_of_year;  // 0 (1 January) .. 365
  std::uint8_t day;           // 1 .. 31
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint32_t microsecond;  // always written 0, never read
};
#pragma pack(pop)
static_assert(sizeof(Tsqldatetime) == 14, "the library's record is 14 bytes");

// Record to host value. Invalid fields give 0. A record without a date (year, month
// and day all zero) gives its time of day on day 0, so pure times survive a round trip.
QDB_API host::TDateTime GetAsaTimeStamp(const Tsqldatetime& Rec);
// Host value to record. Without ForceDate a value inside day 0 is written as a pure
// time of day with all date fields 0. Milliseconds are dropped.
QDB_API void PutAsaTimeStamp(bool ForceDate, host::TDateTime Value, Tsqldatetime& Rec);

// The same on a record at an arbitrary (unaligned) place of an image.
QDB_API host::TDateTime GetAsaTimeStamp(const std::uint8_t* Rec);
QDB_API void PutAsaTimeStamp(bool ForceDate, host::TDateTime Value, std::uint8_t* Rec);

// What one described column (or output variable) becomes.
struct TAsaColumnMapping {
  TQuernFieldTypes FieldType = ntUnknown;
  std::int32_t ExtType = 0;  // the type the library is asked to deliver
  std::int32_t Size = 0;     // bytes in the image; also the new descriptor length
  std::int32_t Length = 0;
  std::int32_t Decimals = 0;
};

// Code is the library's type code of a described variable without the null bit, SqlLen
// its signed 16-bit length, LongSize the slot wanted for long values.
QDB_API TAsaColumnMapping AsaMapColumnType(std::int32_t Code, std::int16_t SqlLen, std::int32_t LongSize);

// Bytes and type code of an input host variable of a logical type (0 for values
// outside the enumeration).
QDB_API std::int32_t AsaVariableLength(TQuernFieldTypes FieldType);
QDB_API std::int32_t AsaVariableExtType(TQuernFieldTypes FieldType);

// Whether values of a logical type sit in a record image as the server's text.
constexpr bool AsaIsTextValue(TQuernFieldTypes t) {
  return t == ntBcd || t == ntDate || t == ntTime || t == ntDateTime || t == ntDateTimeOffset;
}
// The value of a text slot (AsaIsTextValue) of Size bytes: an FMTBcd, a Date (dates),
// an SQLTimeStamp (times, date-times) or an SQLTimeStampOffset. A value the host types
// cannot hold (NaN, a date BC, 'infinity') gives its text as a string Variant; a value
// that did not fit into the slot raises EConvertError naming Column.
QDB_API host::Variant AsaTextSlotToVariant(TQuernFieldTypes FieldType, const std::uint8_t* Slot, std::int32_t Size,
                                           const std::string& Column);
// Writes Value into a text slot as the text the server reads. A value that does not
// convert leaves the slot empty, which the server refuses when it is sent.
QDB_API void AsaVariantToTextSlot(TQuernFieldTypes FieldType, const host::Variant& Value, std::uint8_t* Slot,
                                  std::int32_t Size);

// Conversion between a column's place in a record image and the host dataset's field
// buffer (64-bit integers as they are, decimals as a TBcd, dates as day numbers, times
// and date-times as a TSQLTimeStamp, with an offset as a TSQLTimeStampOffset, Booleans
// as 16 bits). Long and unknown columns are not converted. A value the field cannot
// hold (a date BC, 'infinity', NaN, more than 64 digits) raises EDatabaseError naming
// the column, so only that value fails to read.
QDB_API void AsaRecBufToField(const TQuernFieldDef& Def, const std::uint8_t* RecBuf, std::uint8_t* Buffer);
QDB_API void AsaFieldToRecBuf(const TQuernFieldDef& Def, std::uint8_t* RecBuf, const std::uint8_t* Buffer);

}  // namespace qdb
