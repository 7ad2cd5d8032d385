/*
 * Holds the parameters of a query or stored procedure: typed values with NULL and bound flags, and
 * the owning list that finds, copies, compares and streams them. A parameter keeps its value in a
 * Variant next to a separate data type, and the setters update both together with the flags.
 * GetDataBytes and SetData turn a value into a little-endian block and back. WriteBinaryData and
 * ReadBinaryData wrap those blocks into the "Data" property of a form. List and parameter point at
 * each other, so joining and leaving go through AddParam and RemoveParam.
 */
#include "dataset/QdbParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "core/QdbHelpers.h"
#include "core/QdbMessages.h"
#include "dataset/QdbDatasetMessages.h"
#include "host/CodePages.h"
#include "host/DB.h"
#include "host/FormFiles.h"
#include "host/Graphics.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

namespace qdb {

// The third argument is accepted but not kept; callers find just the message and ErrorCode in the
// exception.
EQuernDatasetError::EQuernDatasetError(std::string Message, std::int32_t errorCode, std::int32_t)
    : host::EDatabaseError(std::move(Message)), ErrorCode(errorCode) {}

EQuernDatasetError::~EQuernDatasetError() = default;

// Only negative codes are errors; zero and positive codes return normally.
void QuernCheckError(const std::string& Message, std::int32_t Code) {
  if (Code < 0) throw EQuernDatasetError(Message, Code);
}

namespace {

// The data form is little-endian whatever the machine, so it is built and read
// byte by byte.
void PutLE(std::string& out, std::uint64_t v, int bytes) {
  // Lowest byte first: the value 258 (0x0102) in 4 bytes is appended as 02 01 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t GetLE(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift; an int would overflow from the fourth byte
  // on.
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

std::uint64_t DoubleBits(double d) {
  std::uint64_t bits;
  // Copying the bytes is the defined way to see a double's bit pattern; a pointer cast would break
  // the aliasing rules.
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

double BitsDouble(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Day number of 9999-12-31, the last day of the host's calendar.
constexpr std::int32_t MaxDayNumber = 3652059;

// Bytes of the fixed-size data forms; 0 for the types of variable size.
std::size_t FixedDataSize(TQuernParamDataType type) {
  // These sizes have to match what GetDataBytes appends for the same type: GetDataSize reports
  // them without building the block, and SetData demands at least that many bytes.
  switch (type) {
    case ntInteger:
    case ntDate:
    case ntTime:
      return 4;
    case ntFloat:
    case ntCurrency:
    case ntDateTime:
      return 8;
    case ntBoolean:
      return 2;
    default:
      return 0;
  }
}

// Only moments of the host's calendar, 0001-01-01 to 9999-12-31: beyond it
// dates have no text and lose their milliseconds.
host::TDateTime StampToDateTime(const host::TTimeStamp& stamp, const std::string& paramName) {
  // Days count from 1, and Time is the milliseconds since midnight, so a Time equal to MSecsPerDay
  // would already belong to the next day and is refused.
  if (stamp.Date < 1 || stamp.Date > MaxDayNumber || stamp.Time < 0 || stamp.Time >= host::MSecsPerDay)
    throw host::EConvertError(QdbFormatMessage(SQdbBadParamData, paramName));
  return host::TimeStampToDateTime(stamp);
}

// A moment the host's calendar holds, else EConvertError: beyond 0001-01-01 to
// 9999-12-31 a date has no text and its data could not be read back, so a form holding
// it would be lost.
host::TDateTime CalendarMoment(host::TDateTime value, const std::string& paramName) {
  // Far outside the calendar the stamp conversion itself would overflow.
  constexpr double kBeyondEveryDay = 1e7;
  // NaN and the infinities fail here too and end in the same error as a date that is merely too
  // far away.
  if (std::isfinite(value) && std::fabs(value) < kBeyondEveryDay) {
    const host::TTimeStamp stamp = host::DateTimeToTimeStamp(value);
    if (stamp.Date >= 1 && stamp.Date <= MaxDayNumber) return value;
  }
  throw host::EConvertError(QdbFormatMessage(SQdbParamDateRange, paramName));
}

}  // namespace

// ---------------------------------------------------------------------------
// TQuernParam

TQuernParam::TQuernParam(TQuernParams* Params, const std::string& Name) {
  // Joining comes before the name is set, which works because AddParam looks at the pointer alone.
  // With a null Params the parameter stays free and its creator has to delete it.
  if (Params) Params->AddParam(this);
  name_ = Name;
  SetDataType(ntUnknown);
  paramType_ = nptUnknown;
  bound_ = false;
}

// Leaving the owner's list here keeps it without dangling pointers when a parameter is deleted
// directly, and it is also what lets TQuernParams::Clear make progress.
TQuernParam::~TQuernParam() {
  if (owner_) owner_->RemoveParam(this);
}

// Changing the type discards the value and puts the integer 0 in its place, so callers store the
// new value afterwards. The NULL, bound and has-value flags stay as they are.
void TQuernParam::SetDataType(TQuernParamDataType Value) {
  value_ = host::Variant(std::int32_t{0});
  dataType_ = Value;
}

// NULL counts as a value that was given, hence hasValue_. The data type and the bound flag are
// kept, so callers that need the parameter bound set that themselves.
void TQuernParam::Clear() {
  isNull_ = true;
  hasValue_ = true;
  value_ = host::Variant(std::int32_t{0});
}

// Sets the flags alone; the caller has to store type and value next. Setters that can refuse a
// value check it before this call, so a refusal leaves the parameter unchanged.
void TQuernParam::InitValue() {
  bound_ = true;
  isNull_ = false;
  hasValue_ = true;
}

// The Variant kinds are compared as well as the values, so an integer 1 and a floating 1.0 count
// as different. Neither hasValue_ nor the owner takes part.
bool TQuernParam::IsEqual(const TQuernParam& Other) const {
  return host::VarType(value_) == host::VarType(Other.value_) && value_ == Other.value_ &&
         name_ == Other.name_ && alias_ == Other.alias_ && dataType_ == Other.dataType_ &&
         isNull_ == Other.isNull_ && bound_ == Other.bound_ && paramType_ == Other.paramType_;
}

// Picks the copy by the run-time type of Source. A picture is unwrapped and assigned again as its
// bitmap; one holding another kind of graphic goes to the base class like any unknown source.
void TQuernParam::Assign(host::TPersistent* Source) {
  if (auto* param = dynamic_cast<TQuernParam*>(Source)) {
    AssignParam(param);
  } else if (auto* field = dynamic_cast<host::TField*>(Source)) {
    AssignField(field);
  } else if (auto* strings = dynamic_cast<host::TStrings*>(Source)) {
    SetAsMemo(strings->Text());
  } else if (auto* bitmap = dynamic_cast<host::TBitmap*>(Source)) {
    host::TMemoryStream stream;
    bitmap->SaveToStream(stream);
    LoadFromStream(stream, TQuernParamBlobType::ntBlob);
  } else if (auto* picture = dynamic_cast<host::TPicture*>(Source);
             picture && dynamic_cast<host::TBitmap*>(picture->Graphic())) {
    Assign(picture->Graphic());
  } else {
    host::TPersistent::Assign(Source);
  }
}

void TQuernParam::AssignTo(host::TPersistent* Dest) {
  if (auto* field = dynamic_cast<host::TField*>(Dest)) {
    field->SetAsVariant(value_);
  } else {
    host::TPersistent::AssignTo(Dest);
  }
}

void TQuernParam::AssignParam(const TQuernParam* Param) {
  // Copying onto itself would reset the value before reading it.
  if (!Param || Param == this) return;
  // Resets the value as well, so it has to come before Clear or the copy below.
  SetDataType(Param->dataType_);
  if (Param->isNull_) {
    Clear();
  } else {
    InitValue();
    value_ = Param->GetAsVariant();
  }
  // InitValue and Clear have just set flags of their own, so the source's flags are copied last. A
  // source that never got a value thus stays recognisable as such in the copy.
  bound_ = Param->bound_;
  hasValue_ = Param->hasValue_;
  name_ = Param->name_;
  alias_ = Param->alias_;
  // A direction already declared on this parameter survives the copy: one marked nptOutput stays
  // so, while one still nptUnknown takes the source's.
  if (paramType_ == nptUnknown) paramType_ = Param->paramType_;
}

void TQuernParam::AssignField(host::TField* Field) {
  if (!Field) return;
  // The name is set before the value, so an error about a date out of range names this field.
  name_ = Field->FieldName();
  alias_ = Field->FieldName();
  if (Field->IsNull()) {
    Clear();
  } else {
    InitValue();
    SetAsVariant(Field->AsVariant());
  }
  // Clear does not touch bound_, so a NULL field needs this line to count as bound.
  bound_ = true;
}

// The field only decides whether the result is NULL; otherwise the value comes from Value. Name
// and alias stay, unlike in AssignField.
void TQuernParam::AssignFieldValue(host::TField* Field, const host::Variant& Value) {
  if (!Field) return;
  if (Field->IsNull()) {
    Clear();
  } else {
    InitValue();
    SetAsVariant(Value);
  }
  bound_ = true;
}

void TQuernParam::LoadFromStream(host::TStream& Stream, TQuernParamBlobType BlobType) {
  // Read first, so that a failing stream leaves the parameter as it was.
  Stream.SetPosition(0);
  // A negative size is treated as an empty stream. The buffer has its full length before the read,
  // because ReadBuffer fills it in place.
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(Stream.Size(), 0)), '\0');
  Stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  InitValue();
  dataType_ = static_cast<TQuernParamDataType>(BlobType);
  value_ = host::Variant(std::move(bytes));
}

void TQuernParam::LoadFromFile(const std::string& FileName, TQuernParamBlobType BlobType) {
  // Others may still read the file during the load but not write to it, so its size and content
  // stay consistent.
  host::TFileStream stream(FileName, host::fmOpenRead | host::fmShareDenyWrite);
  LoadFromStream(stream, BlobType);
}

std::string TQuernParam::DataText() const { return isNull_ ? std::string() : host::VarToStr(value_); }

// Builds the value's streamed form. Texts end in a zero byte, so "AB" gives 41 42 00 and a NULL
// text gives a single 00; blobs are taken as they are. A date is its day number, a time its
// milliseconds since midnight, and a date with time is the total of milliseconds stored as a
// double. Dates outside the calendar throw.
std::string TQuernParam::GetDataBytes() const {
  std::string out;
  switch (dataType_) {
    case ntString:
    case ntMemo:
      out = DataText();
      out.push_back('\0');
      break;
    case ntBinary:
    case ntBlob:
      out = DataText();
      break;
    case ntInteger:
      PutLE(out, static_cast<std::uint32_t>(GetAsInteger()), 4);
      break;
    case ntFloat:
    case ntCurrency:
      PutLE(out, DoubleBits(GetAsFloat()), 8);
      break;
    case ntDate:
      // A NULL date does not fail here: GetAsDateTime gives 0 for it, which lies inside the
      // calendar. The NULL itself travels in a separate flag of the record.
      PutLE(out, static_cast<std::uint32_t>(host::DateTimeToTimeStamp(CalendarMoment(GetAsDateTime(), name_)).Date),
            4);
      break;
    case ntTime:
      PutLE(out, static_cast<std::uint32_t>(host::DateTimeToTimeStamp(CalendarMoment(GetAsDateTime(), name_)).Time),
            4);
      break;
    case ntDateTime: {
      host::TTimeStamp stamp = host::DateTimeToTimeStamp(CalendarMoment(GetAsDateTime(), name_));
      PutLE(out, DoubleBits(static_cast<double>(host::TimeStampToMSecs(stamp))), 8);
      break;
    }
    case ntBoolean:
      PutLE(out, GetAsBoolean() ? 1 : 0, 2);
      break;
    default:
      break;
  }
  return out;
}

std::size_t TQuernParam::GetDataSize() const {
  std::size_t fixed = FixedDataSize(dataType_);
  // Fixed sizes are answered without converting the value, so a date that could not be written
  // does not throw here.
  if (fixed != 0) return fixed;
  return GetDataBytes().size();
}

// Buffer has to hold at least GetDataSize bytes; the length is not passed in and cannot be
// checked.
void TQuernParam::GetData(void* Buffer) const {
  std::string bytes = GetDataBytes();
  if (!bytes.empty()) std::memcpy(Buffer, bytes.data(), bytes.size());
}

// Reads a block by the data type already set, so that type has to be in place first. Too few bytes
// for a fixed-size type throw before anything changes; extra bytes are ignored.
void TQuernParam::SetData(const void* Buffer, std::size_t Size) {
  const auto* p = static_cast<const unsigned char*>(Buffer);
  if (Size < FixedDataSize(dataType_))
    throw host::EConvertError(QdbFormatMessage(SQdbBadParamData, name_));
  auto text = [&] {
    // The text ends at the first zero byte, or at Size when there is none. Callers skip this for
    // Size 0, where Buffer may be null.
    const auto* end = static_cast<const unsigned char*>(std::memchr(p, 0, Size));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<std::size_t>(end - p) : Size);
  };
  switch (dataType_) {
    case ntString:
      SetAsString(Size ? text() : std::string());
      break;
    case ntMemo:
      SetAsMemo(Size ? text() : std::string());
      break;
    case ntInteger:
      SetAsInteger(static_cast<std::int32_t>(GetLE(p, 4)));
      break;
    case ntFloat:
      SetAsFloat(BitsDouble(GetLE(p, 8)));
      break;
    case ntCurrency:
      SetAsCurrency(BitsDouble(GetLE(p, 8)));
      break;
    case ntDate:
      SetAsDate(StampToDateTime({0, static_cast<std::int32_t>(GetLE(p, 4))}, name_));
      break;
    case ntTime:
      // DateDelta is the day number of the host's day zero, so the result is a bare time: noon,
      // 43200000 milliseconds, becomes 0.5.
      SetAsTime(StampToDateTime({static_cast<std::int32_t>(GetLE(p, 4)), host::DateDelta}, name_));
      break;
    case ntDateTime: {
      const double msecs = BitsDouble(GetLE(p, 8));
      // Bounds first: rounding a value outside (or no number at all) has no result.
      if (!(msecs >= 0 && msecs < static_cast<double>(MaxDayNumber + 1) * host::MSecsPerDay))
        throw host::EConvertError(QdbFormatMessage(SQdbBadParamData, name_));
      // Rounding just below the upper limit can reach the day after the last one, and values under
      // one day give day 0; StampToDateTime refuses both.
      SetAsDateTime(StampToDateTime(host::MSecsToTimeStamp(std::llround(msecs)), name_));
      break;
    }
    case ntBoolean:
      SetAsBoolean(GetLE(p, 2) != 0);
      break;
    default:
      // Unknown, binary and blob values carry no value in this form.
      SetText(std::string());
      break;
  }
}

void TQuernParam::SetBlobData(const void* Buffer, std::size_t Size) {
  // The string is built only for a Size above 0, so a null Buffer is allowed with Size 0.
  SetAsBlob(Size ? std::string(static_cast<const char*>(Buffer), Size) : std::string());
}

void TQuernParam::SetText(const std::string& S) {
  InitValue();
  // A parameter without a type becomes a string; one with a type keeps it, and the text is
  // converted to fit.
  if (dataType_ == ntUnknown) SetDataType(ntString);
  value_ = host::Variant(S);
  try {
    switch (dataType_) {
      case ntInteger:
        value_ = host::Variant(value_.AsInteger());
        break;
      case ntFloat:
      case ntCurrency:
        value_ = host::Variant(value_.AsDouble());
        break;
      case ntDate:
      case ntTime:
      case ntDateTime:
        // The calendar check sits inside the try, so a date out of range typed by the user also
        // ends as 0, whereas SetAsDateTime throws for it.
        value_ = host::Variant::FromDate(CalendarMoment(value_.AsDate(), name_));
        break;
      case ntBoolean:
        value_ = host::Variant(value_.AsBoolean());
        break;
      default:
        break;
    }
  } catch (const host::Exception&) {
    // The dialogs pass whatever was typed; a text that is no value of the type
    // gives 0 rather than an error.
    value_ = host::Variant(std::int32_t{0});
  }
}

host::Variant TQuernParam::GetAsVariant() const {
  // Bytes leave as a byte array rather than a string, since SetAsVariant would take a string back
  // as ntString.
  if (dataType_ == ntBinary || dataType_ == ntBlob) return GetAsByteArray();
  return value_;
}

void TQuernParam::SetAsVariant(const host::Variant& Value) {
  const host::TVarType type = host::VarType(Value);
  // Called only for its check, ahead of InitValue, so that a date beyond the calendar throws while
  // the parameter still has its former value.
  if (type == host::varDate) CalendarMoment(Value.AsDate(), name_);
  InitValue();
  switch (type) {
    case host::varSmallint:
    case host::varInteger:
    case host::varByte:
      SetDataType(ntInteger);
      break;
    case host::varSingle:
    case host::varDouble:
      SetDataType(ntFloat);
      break;
    case host::varCurrency:
      SetDataType(ntCurrency);
      break;
    // The exact kinds keep their Variant, so a bigint or decimal master key reaches
    // the detail query with every digit.
    case host::varInt64:
      SetDataType(ntLargeint);
      break;
    case host::varFMTBcd:
      SetDataType(ntBcd);
      break;
    case host::varSQLTimeStamp:
      SetDataType(ntDateTime);
      break;
    case host::varSQLTimeStampOffset:
      SetDataType(ntDateTimeOffset);
      break;
    case host::varDate:
      SetDataType(ntDateTime);
      break;
    case host::varOleStr:
    case host::varString:
      SetDataType(ntString);
      break;
    case host::varBoolean:
      SetDataType(ntBoolean);
      break;
    default:
      // A byte array is what GetAsVariant gives for binary values; taking it
      // back as binary lets values travel from one parameter to another.
      if (host::VarIsByteArray(Value) && host::VarArrayDimCount(Value) == 1) {
        SetDataType(ntBinary);
      } else {
        // NULL, empty and unsupported kinds end here: the parameter is NULL with type ntUnknown,
        // yet still bound through InitValue.
        Clear();
        SetDataType(ntUnknown);
      }
      break;
  }
  // Has to follow the switch, because each SetDataType above resets the value to 0.
  value_ = Value;
}

std::string TQuernParam::GetAsString() const {
  if (isNull_) return std::string();
  switch (dataType_) {
    case ntDate:
    case ntTime:
    case ntDateTime:
      if (host::VarIsSQLTimeStamp(value_)) return value_.AsString();  // to the microsecond
      try {
        // The value may be a plain number rather than a date, such as the 0 that SetText leaves
        // for unreadable text; going through a double gives both kinds a date's text.
        return host::Variant::FromDate(value_.AsDouble()).AsString();
      } catch (const host::Exception&) {
        return std::string();
      }
    case ntBoolean:
      // The words come from the message table, so they follow replaced texts and are meant for
      // display.
      return QdbLoadMessage(value_.AsBoolean() ? QUERN_TXT_TRUE : QUERN_TXT_FALSE);
    default:
      return host::VarToStr(value_);
  }
}

void TQuernParam::SetAsString(const std::string& Value) {
  InitValue();
  dataType_ = ntString;
  value_ = host::Variant(Value);
}

std::int32_t TQuernParam::GetAsInteger() const { return value_.AsInteger(); }

void TQuernParam::SetAsInteger(std::int32_t Value) {
  InitValue();
  dataType_ = ntInteger;
  value_ = host::Variant(Value);
}

double TQuernParam::GetAsFloat() const { return value_.AsDouble(); }

void TQuernParam::SetAsFloat(double Value) {
  InitValue();
  dataType_ = ntFloat;
  value_ = host::Variant(Value);
}

void TQuernParam::SetAsCurrency(double Value) {
  SetAsFloat(Value);
  // SetAsFloat has just marked the type as ntFloat, so the currency type has to be set after it.
  // The value stays a double.
  dataType_ = ntCurrency;
}

void TQuernParam::SetAsDate(host::TDateTime Value) {
  // The check runs before the flags change, and DateOf then drops the time of day: 45000.75 is
  // stored as 45000.
  const host::TDateTime date = host::DateOf(CalendarMoment(Value, name_));
  InitValue();
  dataType_ = ntDate;
  value_ = host::Variant::FromDate(date);
}

void TQuernParam::SetAsTime(host::TDateTime Value) {
  // Only the fraction counts, so 45000.75 is stored as 0.75 and the day of a finite value does not
  // matter. NaN and infinities skip TimeOf and reach CalendarMoment, which throws for them.
  const host::TDateTime time = CalendarMoment(std::isfinite(Value) ? host::TimeOf(Value) : Value, name_);
  InitValue();
  dataType_ = ntTime;
  value_ = host::Variant::FromDate(time);
}

host::TDateTime TQuernParam::GetAsDateTime() const {
  // A NULL parameter may hold a Variant that is no date, so it is answered before any conversion.
  if (isNull_) return 0;
  return value_.AsDate();
}

void TQuernParam::SetAsDateTime(host::TDateTime Value) {
  CalendarMoment(Value, name_);
  InitValue();
  dataType_ = ntDateTime;
  value_ = host::Variant::FromDate(Value);
}

bool TQuernParam::GetAsBoolean() const { return value_.AsBoolean(); }

void TQuernParam::SetAsBoolean(bool Value) {
  InitValue();
  dataType_ = ntBoolean;
  value_ = host::Variant(Value);
}

std::string TQuernParam::GetAsMemo() const { return host::VarToStr(value_); }

void TQuernParam::SetAsMemo(const std::string& Value) {
  InitValue();
  dataType_ = ntMemo;
  value_ = host::Variant(Value);
}

void TQuernParam::SetAsBinary(const std::string& Value) {
  InitValue();
  SetDataType(ntBinary);
  value_ = host::Variant(Value);
}

void TQuernParam::SetAsBlob(const std::string& Value) {
  InitValue();
  SetDataType(ntBlob);
  value_ = host::Variant(Value);
}

host::Variant TQuernParam::GetAsByteArray() const {
  std::string bytes = host::VarToStr(value_);
  // An empty value comes back as Null, so callers cannot tell an empty blob from a NULL one.
  if (bytes.empty()) return host::Null();
  return host::VarByteArrayOf(bytes);
}

// ---------------------------------------------------------------------------
// TQuernParams

TQuernParams::TQuernParams(host::TPersistent* Owner) : owner_(Owner) {}

TQuernParams::~TQuernParams() { Clear(); }

// The list takes ownership and will delete the parameter. One that belongs to another list leaves
// it first, so it is never owned twice; a null pointer or a parameter already here changes
// nothing.
void TQuernParams::AddParam(TQuernParam* Param) {
  if (!Param || Param->owner_ == this) return;
  if (Param->owner_) Param->owner_->RemoveParam(Param);
  items_.push_back(Param);
  Param->owner_ = this;
}

// Detaches without deleting, after which the caller owns the parameter. One that is not in the
// list is left alone.
void TQuernParams::RemoveParam(TQuernParam* Param) {
  // From the end: Clear frees the last parameter first.
  auto it = std::find(items_.rbegin(), items_.rend(), Param);
  if (it == items_.rend()) return;
  // A reverse iterator's base lies one place behind its element, hence the step: for B in A, B, C,
  // it.base() is C and std::next(it).base() is B.
  items_.erase(std::next(it).base());
  Param->owner_ = nullptr;
}

void TQuernParams::Clear() {
  // A parameter leaves the list in its destructor.
  while (!items_.empty()) delete items_.back();
}

TQuernParam* TQuernParams::GetParam(int Index) const {
  if (Index < 0 || Index >= Count())
    throw host::EListError(host::Format("List index out of bounds (%d)", {Index}));
  // The index yields a name and the name yields the parameter, so among parameters of equal names
  // the first is returned.
  return ParamByName(items_[static_cast<std::size_t>(Index)]->name_);
}

// Ignores case, returns the first match and throws when there is none, so callers need no null
// check.
TQuernParam* TQuernParams::ParamByName(std::string_view Name) const {
  for (TQuernParam* p : items_)
    if (host::AnsiCompareText(p->name_, Name) == 0) return p;
  throw EQuernException(QdbFormatMessage(QUERN_ERR_PARAM_NOT_FOUND, Name), 0);
}

TQuernParam* TQuernParams::ParamByAlias(std::string_view Alias) const {
  for (TQuernParam* p : items_)
    if (host::AnsiCompareText(p->alias_, Alias) == 0) return p;
  throw EQuernException(QdbFormatMessage(QUERN_ERR_PARAM_NOT_FOUND, Alias), 0);
}

void TQuernParams::Assign(host::TPersistent* Source) {
  if (auto* source = dynamic_cast<TQuernParams*>(Source)) {
    // Clearing first would empty the source as well.
    if (source == this) return;
    Clear();
    for (int i = 0; i < source->Count(); ++i) {
      // The constructor adds the new parameter to this list; its name arrives with the Assign
      // below. Being new, its direction is still nptUnknown, so the source's direction is taken
      // over too.
      auto* param = new TQuernParam(this, std::string());
      param->Assign(source->GetParam(i));
    }
  } else {
    host::TPersistent::Assign(Source);
  }
}

void TQuernParams::AssignTo(host::TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TQuernParams*>(Dest)) {
    dest->Assign(this);
  } else {
    host::TPersistent::AssignTo(Dest);
  }
}

// Copies values between lists that may differ in length and order. The first source parameter of
// exactly the same name, case included, is used; parameters without a match keep what they have.
void TQuernParams::AssignValues(const TQuernParams* Source) {
  if (!Source) return;
  for (int i = 0; i < Count(); ++i) {
    TQuernParam* p = GetParam(i);
    for (int j = 0; j < Source->Count(); ++j) {
      TQuernParam* q = Source->GetParam(j);
      if (q->name_ == p->name_) {
        p->Assign(q);
        break;
      }
    }
  }
}

// Compares position by position, so the same parameters in another order are not equal.
bool TQuernParams::IsEqual(const TQuernParams& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!GetParam(i)->IsEqual(*Other.GetParam(i))) return false;
  return true;
}

// Collects the values of parameters whose direction is ordered before nptOutput in the
// enumeration, which makes that order matter. With none to pass, the result is Null rather than an
// empty array.
host::Variant TQuernParams::GetParamValues() const {
  std::vector<host::Variant> values;
  for (int i = 0; i < Count(); ++i) {
    TQuernParam* p = GetParam(i);
    // A parameter never given a value is NULL, never the 0 it holds.
    if (p->paramType_ < nptOutput) values.push_back(p->isNull_ || !p->hasValue_ ? host::Null() : p->GetAsVariant());
  }
  if (values.empty()) return host::Null();
  return host::VarArrayOf(values);
}

void TQuernParams::DefineProperties(host::TFiler& Filer) {
  host::TPersistent::DefineProperties(Filer);
  auto* ancestor = dynamic_cast<TQuernParams*>(Filer.Ancestor());
  // With an ancestor form the data is stored only where it differs, which includes a list that was
  // emptied; without one, an empty list is not stored.
  const bool hasData = ancestor ? !IsEqual(*ancestor) : Count() > 0;
  Filer.DefineBinaryProperty(
      "Data", [this](host::TStream& s) { ReadBinaryData(s); },
      [this](host::TStream& s) { WriteBinaryData(s); }, hasData);
}

namespace {

void WriteInt32(host::TStream& s, std::int32_t v) {
  std::string b;
  PutLE(b, static_cast<std::uint32_t>(v), 4);
  s.WriteBuffer(b.data(), 4);
}

void WriteByte(host::TStream& s, std::uint8_t v) { s.WriteBuffer(&v, 1); }

void WriteText(host::TStream& s, const std::string& text) {
  // The length comes first as 4 bytes and counts bytes, not characters. A string parameter "AB"
  // has a 3-byte data block with its closing zero and is written as 03 00 00 00 41 42 00.
  WriteInt32(s, static_cast<std::int32_t>(text.size()));
  s.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

std::int32_t ReadInt32(host::TStream& s) {
  unsigned char b[4];
  s.ReadBuffer(b, 4);
  return static_cast<std::int32_t>(GetLE(b, 4));
}

std::uint8_t ReadByte(host::TStream& s) {
  std::uint8_t b;
  s.ReadBuffer(&b, 1);
  return b;
}

// Text as stored, in the host's code page; one it cannot hold is damaged data.
std::string StoredText(const std::string& bytes, const std::string& paramName) {
  try {
    return host::StoredTextToAnsi(bytes);
  } catch (const host::EConvertError&) {
    throw host::EReadError(QdbFormatMessage(SQdbBadParamData, paramName));
  }
}

// A length-prefixed run of bytes. The length comes from outside, so memory
// grows only with bytes the stream really delivers: a length beyond the end
// of the stream fails with the stream's read error after at most one chunk.
std::string ReadCounted(host::TStream& s) {
  constexpr std::uint32_t chunk = 64 * 1024;
  // Read as unsigned, a negative length becomes a huge one and fails at the end of the stream like
  // other lengths that are too big.
  std::uint32_t left = static_cast<std::uint32_t>(ReadInt32(s));
  std::string out;
  while (left > 0) {
    // A length of 150000 is read as 65536, 65536 and 18928 bytes.
    const std::uint32_t n = std::min(left, chunk);
    const std::size_t at = out.size();
    out.resize(at + n);
    s.ReadBuffer(out.data() + at, n);
    left -= n;
  }
  return out;
}

}  // namespace

void TQuernParams::WriteBinaryData(host::TStream& Stream) const {
  // ReadBinaryData tells the two layouts apart by this first number, so DataVersion has to be a
  // value that cannot be taken for a parameter count.
  WriteInt32(Stream, DataVersion);
  WriteInt32(Stream, Count());
  for (int i = 0; i < Count(); ++i) {
    const TQuernParam* p = GetParam(i);
    WriteText(Stream, p->name_);
    WriteText(Stream, p->alias_);
    WriteByte(Stream, p->dataType_);
    // A parameter of unknown type has no data block, not even a length; the reader skips it under
    // the same condition.
    if (p->dataType_ != ntUnknown) {
      std::string data = p->GetDataBytes();
      // Cutting a long text also removes its closing zero byte. Reading still works, since the
      // text then runs to the end of the block.
      if (data.size() > MaxDataBlock) {
        // A text is cut before the character that does not fit whole.
        const bool text = p->dataType_ == ntString || p->dataType_ == ntMemo;
        data.resize(text ? host::PreviousCharacter(data, MaxDataBlock + 1) : MaxDataBlock);
      }
      WriteText(Stream, data);
    }
    WriteByte(Stream, p->isNull_ ? 1 : 0);
    WriteByte(Stream, p->bound_ ? 1 : 0);
    WriteByte(Stream, p->paramType_);
  }
}

void TQuernParams::ReadBinaryData(host::TStream& Stream) {
  // Whatever was there is dropped before reading, so inherited parameters are replaced, not
  // merged. If a later record is damaged, the complete ones before it stay in the list.
  Clear();
  const std::int32_t first = ReadInt32(Stream);
  const bool current = first == DataVersion;
  // Without the version mark the first number is itself the count, and the records have no flags
  // after the data. A negative count reads no records.
  const std::int32_t count = current ? ReadInt32(Stream) : first;
  for (std::int32_t i = 0; i < count; ++i) {
    // A record joins the collection only once it is read in full.
    auto param = std::make_unique<TQuernParam>(nullptr, std::string());
    // Texts written before host strings could be UTF-8 are Windows-1252.
    param->name_ = StoredText(ReadCounted(Stream), std::string());
    param->alias_ = StoredText(ReadCounted(Stream), param->name_);
    const std::uint8_t type = ReadByte(Stream);
    if (type > ntBlob) throw host::EReadError(QdbFormatMessage(SQdbBadParamData, param->name_));
    // Set directly and before the value, because SetData chooses its reading by this type.
    param->dataType_ = static_cast<TQuernParamDataType>(type);
    if (type != ntUnknown) {
      std::string data = ReadCounted(Stream);
      try {
        // The text is cut at its zero byte, converted to the host's code page, and given a new
        // zero byte, so SetData sees the form that GetDataBytes writes.
        if (type == ntString || type == ntMemo) data = StoredText(data.substr(0, data.find('\0')), param->name_) + '\0';
        // Binary and blob bytes go around SetData, which stores no content for these types.
        if (type == ntBinary)
          param->SetAsBinary(data);
        else if (type == ntBlob)
          param->SetBlobData(data.data(), data.size());
        else
          param->SetData(data.data(), data.size());
      } catch (const host::EConvertError&) {
        // A value that cannot be converted means a damaged stream here, so it is reported as a
        // read error with the parameter's name.
        throw host::EReadError(QdbFormatMessage(SQdbBadParamData, param->name_));
      }
    }
    if (current) {
      const bool isNull = ReadByte(Stream) != 0;
      const bool bound = ReadByte(Stream) != 0;
      const std::uint8_t direction = ReadByte(Stream);
      if (direction > nptResult) throw host::EReadError(QdbFormatMessage(SQdbBadParamData, param->name_));
      // A NULL parameter holds the integer 0, whatever its data block said.
      if (isNull) param->Clear();
      // The setters and SetData mark the parameter as bound, so the stored flag has to be applied
      // after them.
      param->bound_ = bound;
      param->paramType_ = static_cast<TQuernParamType>(direction);
    }
    // From here the list owns the parameter; until this line the unique_ptr frees it when a read
    // fails.
    AddParam(param.release());
  }
}

}  // namespace qdb
