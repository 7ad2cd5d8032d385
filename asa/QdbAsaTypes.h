#pragma once
// How the embedded-SQL client library's type codes and date-time record map onto the
// logical types and record images of the core. This is the one place where the
// library's type codes are interpreted.
#include <cstdint>

#include "core/QdbFieldDefs.h"
#include "host/DateTime.h"
#include "host/HostExport.h"

namespace qdb {

// Longest text that stays ntString; longer ones are memos.
constexpr std::int32_t kAsaMaxShortString = 8192;
// Longest binary that stays ntBinary: with its 16-bit count it fills a 16-bit length.
// Longer ones (and negative lengths) are read as long binaries.
constexpr std::int32_t kAsaMaxShortBinary = 32765;
// Bytes of a long value's slot for output host variables.
constexpr std::int32_t kAsaLongVariableSize = 32767;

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

// Conversion between a column's place in a record image and the host dataset's field
// buffer (dates as day numbers, times as milliseconds, date-times as a millisecond
// double, Booleans as 16 bits). Long and unknown columns are not converted.
QDB_API void AsaRecBufToField(const TQuernFieldDef& Def, const std::uint8_t* RecBuf, std::uint8_t* Buffer);
QDB_API void AsaFieldToRecBuf(const TQuernFieldDef& Def, std::uint8_t* RecBuf, const std::uint8_t* Buffer);

}  // namespace qdb
