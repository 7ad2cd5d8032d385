#pragma once
// The dataset framework's vocabulary: its error messages and DatabaseError, the field
// types, states, events and options, and the callback types (the framework: host/DB.h).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "host/Classes.h"
#include "host/Exceptions.h"
#include "host/HostExport.h"
#include "host/SysUtils.h"

namespace host {

// Incomplete types are enough here because the callbacks take these classes only by pointer. Code
// that calls a member needs the header that defines the class.
class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TFields;
class TFieldDef;
class TFieldDefs;

// ---------------------------------------------------------------------------
// Messages of the database errors raised by this framework.

inline constexpr const char SDataSetClosed[] = "Cannot perform this operation on a closed dataset";
inline constexpr const char SDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr const char SDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr const char SDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr const char SNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr const char SFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr const char SFieldNotFound[] = "Field '%s' not found";
inline constexpr const char SFieldRequired[] = "Field '%s' must have a value";
inline constexpr const char SFieldNameMissing[] = "Field name missing";
inline constexpr const char SDuplicateFieldName[] = "Duplicate field name '%s'";
// Placeholders are filled by position. Here the field name comes first and the type second.
inline constexpr const char SFieldAccessError[] = "Cannot access field '%s' as type %s";
inline constexpr const char SFieldTypeMismatch[] = "Type mismatch for field '%s', expecting: %s actual: %s";
// Both sizes are integers, the expected one before the actual one.
inline constexpr const char SFieldSizeMismatch[] = "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char SInvalidFieldSize[] = "Invalid field size";
inline constexpr const char SInvalidCalcType[] = "Field '%s' cannot be a calculated or lookup field";
inline constexpr const char SUnknownFieldType[] = "Field '%s' is of an unknown type";
inline constexpr const char SDataSetMissing[] = "Field '%s' has no dataset";
inline constexpr const char SFieldIndexError[] = "Field index out of range";
// The offending text comes first and the field name second, the reverse of SFieldAccessError. Both
// are strings, so swapped arguments would still compile and only garble the message.
inline constexpr const char SInvalidIntegerValue[] = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char SInvalidFloatValue[] = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char SInvalidBoolValue[] = "'%s' is not a valid boolean value for field '%s'";
// Takes four strings in the order value, field name, minimum, maximum. The limits are passed as
// text, so integer and floating point fields can share the message.
inline constexpr const char SFieldRangeError[] =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char SRecordNotFound[] = "Record not found";
inline constexpr const char SCircularDataLink[] = "Circular datalinks are not allowed";
inline constexpr const char SDataSourceChange[] = "DataSource cannot be changed";
inline constexpr const char SLookupInfoError[] = "Lookup information for field '%s' is incomplete";

// Raises EDatabaseError. With a Component that has a name, the text is prefixed
// with "<name>: ", as the host does.
[[noreturn]] QDB_API void DatabaseError(const std::string& Message, const TComponent* Component = nullptr);
// Args must hold one entry for each placeholder, in the order of the text and of the matching
// kind, %s or %d.
[[noreturn]] QDB_API void DatabaseErrorFmt(std::string_view Message, std::initializer_list<FormatArg> Args,
                                           const TComponent* Component = nullptr);

// ---------------------------------------------------------------------------
// Enumerations. The ordinal values are the host's.

enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor,
  // The exact kinds of later host releases, at their ordinals there: 64-bit integers,
  // SQL time stamps to the microsecond (without and with an offset) and decimals of
  // up to 64 digits.
  ftLargeint = 25, ftTimeStamp = 36, ftFMTBcd = 37, ftTimeStampOffset = 49,
};
// The name of a field type as messages show it ("String", "Integer"...).
QDB_API const char* FieldTypeName(TFieldType Type) noexcept;

enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc,
};
using TDataSetStates = TSet<TDataSetState>;
// A state may write without being an edit state: dsCalcFields is in dsWriteModes but not here.
// dsOldValue and dsCurValue are in neither set.
inline constexpr TDataSetStates dsEditModes{dsEdit, dsInsert, dsSetKey};
inline constexpr TDataSetStates dsWriteModes{dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter,
                                             dsNewValue, dsInternalCalc};

// Data sources and links receive an event with an untyped intptr_t Info, so sender and receiver
// must agree on its meaning for each event.
enum TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
// TDataSetErrorEvent receives this by reference, so a handler answers by assigning it.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
// A field has one kind at a time: in TField, SetCalculated(true) replaces fkLookup, and switching
// either flag off gives fkData.
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

using TRecordBuffer = char*;
// A bookmark as the host hands it to applications: BookmarkSize bytes, empty
// when there is none.
using TBookmarkStr = std::string;

// The largest string field.
inline constexpr int dsMaxStringSize = 8192;

// The 8-byte buffer date and time fields read into.
union TDateTimeRec {
  // All members start at the same address. TDateField and TTimeField have a DataSize of 4 and fill
  // only the first half, while TDateTimeField fills all 8 bytes, so read only the member that
  // matches the field's type.
  int32_t Date;
  int32_t Time;
  double DateTime;
};

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFieldNotifyEvent = std::function<void(TField* Sender)>;
using TFieldGetTextEvent = std::function<void(TField* Sender, std::string& Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField* Sender, const std::string& Text)>;
using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

}  // namespace host
