#pragma once
// Parameters of the datasets: the named, typed values a dataset hands to its
// statement (query markers and stored-procedure arguments), the collection that
// holds them and saves itself in form files as the binary property "Data", and
// the dataset layer's exception.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/QdbFieldDefs.h"
#include "host/Classes.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/HostExport.h"
#include "host/Variant.h"

namespace host {
class TField;
class TStream;
class TFiler;
}  // namespace host

namespace qdb {

// Direction of a parameter (one byte).
enum TQuernParamType : std::uint8_t {
  nptUnknown = 0,
  nptInput = 1,
  nptInputOutput = 2,
  nptOutput = 3,
  nptResult = 4,
};

// A parameter takes every logical type of a column.
using TQuernParamDataType = TQuernFieldTypes;

// The two long types a parameter can load from a stream or a file. Scoped so that
// no other type can be passed by mistake; the values are those of TQuernFieldTypes.
enum class TQuernParamBlobType : std::uint8_t {
  ntMemo = qdb::ntMemo,
  ntBlob = qdb::ntBlob,
};

// The dataset layer's error: a database error carrying the code of the failed
// statement operation.
class QDB_API EQuernDatasetError : public host::EDatabaseError {
public:
  // The third argument exists for callers that pass one; it is not used.
  EQuernDatasetError(std::string Message, std::int32_t ErrorCode, std::int32_t Unused = 0);
  ~EQuernDatasetError() override;

  std::int32_t ErrorCode;
};

// Raises EQuernDatasetError(Message, Code) when Code is negative; warnings
// (positive codes) and success pass.
QDB_API void QuernCheckError(const std::string& Message, std::int32_t Code);

class TQuernParams;

// One parameter. Created with a collection, it joins that collection, which then
// owns it; deleting it takes it out of its collection again.
class QDB_API TQuernParam : public host::TPersistent {
public:
  TQuernParam(TQuernParams* Params, const std::string& Name);
  ~TQuernParam() override;

  // The collection that holds the parameter; nullptr for a free-standing one.
  TQuernParams* Params() const noexcept { return owner_; }

  const std::string& Name() const noexcept { return name_; }
  void SetName(const std::string& Value) { name_ = Value; }
  // The name under which a stored procedure's statement knows the parameter.
  const std::string& Alias() const noexcept { return alias_; }
  void SetAlias(const std::string& Value) { alias_ = Value; }
  TQuernParamDataType DataType() const noexcept { return dataType_; }
  // Changes the type and resets the value to the integer 0; IsNull and Bound stay.
  void SetDataType(TQuernParamDataType Value);
  // The value as held (binary values as held, not as byte arrays; see GetAsVariant).
  const host::Variant& Value() const noexcept { return value_; }
  bool IsNull() const noexcept { return isNull_; }
  // True once a value was given (any setter, assignment or load).
  bool Bound() const noexcept { return bound_; }
  // A value or NULL was given (a setter, Clear, an assignment, a master's field or a
  // form file); a parameter without one goes to the server as NULL (a procedure's
  // trailing inputs without one are left out of the call, so their defaults apply).
  bool HasValue() const noexcept { return hasValue_; }
  void SetBound(bool Value) noexcept { bound_ = Value; }
  TQuernParamType ParamType() const noexcept { return paramType_; }
  void SetParamType(TQuernParamType Value) noexcept { paramType_ = Value; }

  // NULL: IsNull True, the value the integer 0; Bound stays.
  void Clear();
  // Bound True and IsNull False, as every value setter does.
  void InitValue();
  // Same value (type and content), names (exact case), type, flags and direction.
  bool IsEqual(const TQuernParam& Other) const;

  // Takes a value from a parameter, a host field, a string list (as memo text),
  // a bitmap or a picture holding a bitmap (as blob bytes); any other source
  // raises the host's cannot-assign error.
  void Assign(host::TPersistent* Source) override;
  // Copies type, value, flags and names; the direction only while this one's is unknown.
  void AssignParam(const TQuernParam* Param);
  // Name, Alias and value from the field.
  void AssignField(host::TField* Field);
  // Value from the field's NULL state and Value; the name stays.
  void AssignFieldValue(host::TField* Field, const host::Variant& Value);
  // The whole of Stream, from its start, as the value of a long type.
  void LoadFromStream(host::TStream& Stream, TQuernParamBlobType BlobType);
  // Raises the host's file-open error when the file cannot be opened.
  void LoadFromFile(const std::string& FileName, TQuernParamBlobType BlobType);

  // The value's fixed byte form (little-endian numbers, day numbers from
  // 0001-01-01 = 1, milliseconds since midnight; texts with a zero byte).
  std::size_t GetDataSize() const;
  // Writes GetDataSize() bytes to Buffer.
  void GetData(void* Buffer) const;
  // The data form as bytes: what GetData writes.
  std::string GetDataBytes() const;
  // Reads a value of DataType from at most Size bytes (texts end at the first
  // zero byte or at Size). Binary and blob types take no value here (they become
  // an empty string); use SetBlobData. A buffer too short for the type, or a
  // date-time that is no valid moment, raises EConvertError.
  void SetData(const void* Buffer, std::size_t Size);
  // Size bytes as a blob value.
  void SetBlobData(const void* Buffer, std::size_t Size);

  // A typed value from text, converted to DataType (an unknown type becomes a
  // string); a text that does not convert gives the integer 0 without an error.
  void SetText(const std::string& S);

  // Binary and blob values as byte arrays (see GetAsByteArray); others as held.
  host::Variant GetAsVariant() const;
  // Sets DataType from the Variant's type: integers, floating point, currency,
  // date (as date-time), texts, Booleans and one-dimensional byte arrays (as
  // binary); any other Variant (Empty, Null, other arrays) makes the parameter
  // NULL of unknown type. The value is kept as given.
  void SetAsVariant(const host::Variant& Value);
  // Empty for NULL; "True"/"False" (replaceable texts) for Booleans; the date
  // text for dates and times (empty when the value is no valid date); the
  // Variant's text otherwise (byte arrays give their bytes).
  std::string GetAsString() const;
  void SetAsString(const std::string& Value);
  std::int32_t GetAsInteger() const;
  void SetAsInteger(std::int32_t Value);
  double GetAsFloat() const;
  void SetAsFloat(double Value);
  // Held as a double, as a float is.
  void SetAsCurrency(double Value);
  // Keeps only the day.
  void SetAsDate(host::TDateTime Value);
  // Keeps only the time of day, on 1899-12-30.
  void SetAsTime(host::TDateTime Value);
  // 0 when NULL.
  host::TDateTime GetAsDateTime() const;
  void SetAsDateTime(host::TDateTime Value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool Value);
  std::string GetAsMemo() const;
  void SetAsMemo(const std::string& Value);
  // Bytes held as a string.
  void SetAsBinary(const std::string& Value);
  void SetAsBlob(const std::string& Value);
  // NULL for an empty value, else a 0-based byte array of the value's bytes.
  host::Variant GetAsByteArray() const;

protected:
  // Into a host field: the field's value := Value; anything else: the host's default.
  void AssignTo(host::TPersistent* Dest) override;

private:
  friend class TQuernParams;
  // The value's text: "" for NULL, the bytes of a byte array, else the Variant's text.
  std::string DataText() const;

  TQuernParams* owner_ = nullptr;
  std::string name_;
  std::string alias_;
  TQuernParamDataType dataType_ = ntUnknown;
  host::Variant value_;
  bool isNull_ = false;
  bool bound_ = false;
  bool hasValue_ = false;
  TQuernParamType paramType_ = nptUnknown;
};

// The ordered collection of a dataset's parameters. It owns its parameters and
// stores itself in form files as the binary property "Data".
class QDB_API TQuernParams : public host::TPersistent {
public:
  // Version mark at the start of a current "Data" stream.
  static constexpr std::int32_t DataVersion = 0x7FFFFF01;
  // Longest data block written for one value; longer values are cut.
  static constexpr std::size_t MaxDataBlock = 2048;

  // Owner is the component the collection belongs to (reported by GetOwner).
  explicit TQuernParams(host::TPersistent* Owner);
  ~TQuernParams() override;

  // Appends Param and makes this collection its owner. A parameter held by another
  // collection leaves that one first.
  void AddParam(TQuernParam* Param);
  // Takes Param out (it then has no owner and belongs to the caller).
  void RemoveParam(TQuernParam* Param);
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  // Frees the parameters, last first.
  void Clear();
  // The first parameter of the name of the one at Index, so that parameters
  // sharing a name share the first one's value. A bad index raises EListError.
  TQuernParam* GetParam(int Index) const;
  // First parameter whose Name (or Alias) equals the text case-insensitively;
  // none raises EQuernException "Host variable \"<name>\" not found".
  TQuernParam* ParamByName(std::string_view Name) const;
  TQuernParam* ParamByAlias(std::string_view Alias) const;

  // From another collection: replaces every parameter with copies of Source's.
  void Assign(host::TPersistent* Source) override;
  // For each parameter here, the value of Source's first parameter of exactly the
  // same name, when there is one; the others keep their state. Null does nothing.
  void AssignValues(const TQuernParams* Source);
  bool IsEqual(const TQuernParams& Other) const;
  // The values of the parameters whose direction is unknown, input or
  // input-output, in order, as a 0-based array of Variants (Null for a NULL
  // parameter); Null when there is none.
  host::Variant GetParamValues() const;
  std::int32_t GetVersion() const noexcept { return DataVersion; }

  host::TPersistent* GetOwner() const override { return owner_; }
  // Adds the binary property "Data", written when the collection differs from
  // the ancestor's, or, without an ancestor, when it holds parameters.
  void DefineProperties(host::TFiler& Filer) override;
  // Replaces the parameters with those in Stream (current or earlier format).
  // A stream that ends early raises EReadError, corrupt contents EReadError with
  // a message naming the parameter; the parameters read in full stay.
  void ReadBinaryData(host::TStream& Stream);
  void WriteBinaryData(host::TStream& Stream) const;

protected:
  void AssignTo(host::TPersistent* Dest) override;

private:
  host::TPersistent* owner_;
  std::vector<TQuernParam*> items_;
};

}  // namespace qdb
