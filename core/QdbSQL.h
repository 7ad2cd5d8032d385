#pragma once
// TQuernSQL: the database-neutral statement and cursor component.
//
// One instance holds, side by side and independently, a prepared cursor statement
// (opened for reading or writing, then navigated) and a prepared executable statement
// (run once per call with input and output host variables). The base fixes the order
// of every step, keeps the state flags, turns the caller's Variant values into typed
// host variables and keeps the record images; every server interaction is one of the
// virtual Internal... operations below, which a driver fills.
//
// Re-running avoids server work: the same text (compared after OEM conversion) reuses
// the prepared statement, and values of unchanged types and sizes reuse the variable
// layout and the driver's binding, so only the values are rewritten in place.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/QdbBlob.h"
#include "core/QdbFieldDefs.h"
#include "core/QdbHelpers.h"
#include "core/QdbSession.h"
#include "host/Classes.h"
#include "host/HostExport.h"
#include "host/Variant.h"

namespace host {
class TMemoryStream;
class TPicture;
}  // namespace host

namespace qdb {

// Options of Find; the bit positions are the host dataset's locate options.
enum TQuernLocateOption : std::uint8_t { nloCaseInsensitive = 0, nloPartialKey = 1 };
using TQuernLocateOptions = host::TSet<TQuernLocateOption>;

// The kind of picture a blob column holds.
enum TQuernGraphicType : std::uint8_t { gtBitmap = 0, gtMetafile = 1, gtIcon = 2 };

// The input values of a statement, in the order of its placeholders: the values
// themselves, or one Variant array of Variants holding them all; a single Null means
// "no values".
using TQuernValues = std::vector<host::Variant>;

class QDB_API TQuernSQL : public host::TComponent, public TQuernSessionClient {
public:
  explicit TQuernSQL(host::TComponent* AOwner);
  // A driver's destructor calls ReleaseStatement() first, while its overrides are
  // still in place.
  ~TQuernSQL() override;

  // The session; without one, outside the designer, raises "The session property is
  // not linked to a session". While designing, nullptr comes back without error.
  TQuernSession* GetSession() const;
  // The session as linked, nullptr when none; never raises (the published property
  // reads it).
  TQuernSession* LinkedSession() const { return FSession; }
  // Moves the statement to another session's list. A statement prepared or open is
  // closed and unprepared first, on the session it was prepared on: its statement
  // numbers and cursor belong to that session's connection.
  void SetSession(TQuernSession* Value);

  // Cursor side.
  bool PrepareOpen(std::string SQL);
  // Prepares and describes without opening; the text already prepared only closes.
  bool Describe(std::string SQL);
  bool Open(std::string SQL, const TQuernValues& Values, bool ReadOnly);
  // Open read-only / writable, then fetch the first row: false (and no AfterOpen)
  // for an empty result, which stays Active.
  bool OpenRead(std::string SQL, const TQuernValues& Values);
  bool OpenWrite(std::string SQL, const TQuernValues& Values);
  bool OpenPrepared(const TQuernValues& Values, bool ReadOnly);
  bool OpenReadPrepared(const TQuernValues& Values);
  bool OpenWritePrepared(const TQuernValues& Values);
  void Close();
  void UnprepareOpen() override;

  // Executable side.
  bool PrepareExecute(std::string SQL);
  bool Execute(std::string SQL, const TQuernValues& Values);
  bool ExecutePrepared(const TQuernValues& Values);
  void UnprepareExecute() override;
  // Output host variable by number (a 32-bit integer Variant exactly) or by name (any
  // other Variant, as text). None: "Host variable \"%s\" not found".
  host::Variant GetOutVar(const host::Variant& Index);

  // The session's Check, arguments passed on.
  bool Check(void* Data, std::int32_t Arg1, std::int32_t Arg2, bool Raise);
  // The session's RaiseLastError: records the text and code there, then raises.
  template <class E = EQuernException>
  [[noreturn]] void RaiseLastError(const std::string& Message, std::int32_t Code) const {
    if (TQuernSession* session = GetSession()) session->RaiseLastError<E>(Message, Code);
    throw E(Message, Code);  // designing without a session: nothing to record
  }
  std::int32_t GetLastErrorCode() const;
  std::string GetLastError() const;
  // Converts SQL to the OEM code page when the session asks for it.
  void StatementToOem(std::string& SQL) const;

  virtual bool GetStillInProc();
  virtual bool Resume();

  // Navigation and positioned changes; true when a row is current (or the change was
  // made). First and Next fetch through InternalFetchFirst / InternalFetchNext; the
  // others have no base body and raise EInvalidOperation unless the driver supplies one.
  virtual bool First();
  virtual bool Last();
  virtual bool Next();
  virtual bool Curr();
  virtual bool Prev();
  virtual bool MoveToFirst();
  virtual bool MoveToLast();
  // Walks row by row with Next or Prev until CurrentRow is Row or an end is reached.
  virtual bool MoveTo(std::int32_t Row);
  virtual bool Modify();
  virtual bool Append();
  virtual bool Delete();

  // Columns by number (a 32-bit integer Variant exactly) or by name (any other Variant,
  // as text). The metadata readers never raise: a missing column gives nil, ntUnknown,
  // 0 or false.
  bool FindField(const std::string& Name) const;
  std::int32_t GetFieldCount() const;
  std::string GetFieldName(std::int32_t Index) const;
  TQuernFieldDef* GetField(const host::Variant& Index) const;
  TQuernFieldTypes GetFieldType(const host::Variant& Index) const;
  std::int32_t GetFieldSize(const host::Variant& Index) const;
  std::int32_t GetFieldLength(const host::Variant& Index) const;
  std::int32_t GetFieldDecimals(const host::Variant& Index) const;
  bool GetFieldNulls(const host::Variant& Index) const;

  // The current row. A missing column raises "Field \"%s\" not found". Values do not
  // look at the null indicator: test IsFieldNull first.
  host::Variant GetFieldValue(const host::Variant& Index);
  host::Variant GetOldValue(const host::Variant& Index);
  // Null clears the column and marks it NULL.
  void SetFieldValue(const host::Variant& Index, const host::Variant& Value);
  bool IsFieldNull(const host::Variant& Index) const;
  // Bytes or null state differ from the fetched row; long columns: stream Modified.
  bool IsFieldDirty(const host::Variant& Index) const;
  bool IsDirty() const;
  bool CanModify() const;
  // A missing column is ignored; neither looks at Active or ReadOnly.
  void ClearField(const std::string& Name);
  void ClearFieldNotNull(const std::string& Name);
  // Every column but hidden key columns: zero bytes, NULL (Clear) or not (ClearNotNull).
  void Clear();
  void ClearNotNull();
  // Searches forwards from the current row for a row whose columns listed in Fields
  // (";"-separated) match Values by position; without a match the cursor goes back
  // to where the search began.
  bool Find(const std::string& Fields, const TQuernValues& Values, TQuernLocateOptions Options);
  void StreamToBlob(const host::Variant& Index, host::TStream* Stream);
  // Appends the value at Stream's position, then leaves Stream at 0.
  void BlobToStream(const host::Variant& Index, host::TStream* Stream);
  void GraphicToBlob(const host::Variant& Index, host::TPicture* Picture, TQuernGraphicType GraphicType);
  void BlobToGraphic(const host::Variant& Index, host::TPicture* Picture, TQuernGraphicType GraphicType);

  // Class-level conversions for drivers; a value that does not convert gives the
  // empty or zero value instead of raising.
  static std::string SetVarToStr(const host::Variant& Value);
  static std::int32_t SetVarToInt(const host::Variant& Value);
  static double SetVarToFloat(const host::Variant& Value);
  static bool SetVarToBoolean(const host::Variant& Value);
  static host::TDateTime SetVarToDateTime(const host::Variant& Value);
  // Null when Size < 1, else a 0-based array of Size bytes.
  static host::Variant StrToVarByte(const void* Buffer, std::int32_t Size);
  // The whole memory of Stream, whatever its position; Null / empty for nil.
  static host::Variant StreamToVarByte(host::TMemoryStream* Stream);
  static std::string StreamToStr(host::TMemoryStream* Stream);

  // State read by the dataset layer and by applications.
  // A statement seen as const gives its images for reading only.
  std::uint8_t* FetchBuffer() { return FFetchBuffer.get(); }
  const std::uint8_t* FetchBuffer() const { return FFetchBuffer.get(); }
  std::uint8_t* RecordBuffer() { return FRecordBuffer.get(); }
  const std::uint8_t* RecordBuffer() const { return FRecordBuffer.get(); }
  std::uint8_t* OldRecordBuffer() { return FOldRecordBuffer.get(); }
  const std::uint8_t* OldRecordBuffer() const { return FOldRecordBuffer.get(); }
  std::uint8_t* FetchNullBuffer() { return FFetchNullBuffer.get(); }
  const std::uint8_t* FetchNullBuffer() const { return FFetchNullBuffer.get(); }
  std::uint8_t* NullBuffer() { return FNullBuffer.get(); }
  const std::uint8_t* NullBuffer() const { return FNullBuffer.get(); }
  std::uint8_t* OldNullBuffer() { return FOldNullBuffer.get(); }
  const std::uint8_t* OldNullBuffer() const { return FOldNullBuffer.get(); }
  bool ReadOnly() const { return FReadOnly; }
  bool Prepared() const { return FPrepared; }
  bool ExecPrepared() const { return FExecPrepared; }
  bool Active() const { return FActive; }
  const std::string& TableName() const { return FTableName; }
  TQuernFieldDefs* FieldDefs() const { return FFieldDefs.get(); }
  TQuernVariableDefs* OpenVariables() const { return FOpenVariables.get(); }
  TQuernVariableDefs* ExecVariables() const { return FExecVariables.get(); }
  TQuernVariableDefs* OutVariables() const { return FOutVariables.get(); }
  std::int32_t FetchCount() const { return FFetchCount; }
  std::int32_t FetchBufferRows() const { return FFetchBufferRows; }
  std::int32_t BufferRow() const { return FBufferRow; }
  std::int32_t BufferRowCount() const { return FBufferRowCount; }
  std::int32_t CurrentRow() const { return FCurrentRow; }
  std::int32_t RecordSize() const { return FRecordSize; }
  std::int32_t NullBufferSize() const { return FNullBufferSize; }
  std::int32_t RecordCount() const { return FRecordCount; }
  bool Bof() const { return FBof; }
  bool Eof() const { return FEof; }
  TQuernBlobManager* BlobManager() const { return FBlobManager.get(); }
  const std::string& PreparedOpenSQL() const { return FPreparedOpenSQL; }
  const std::string& PreparedExecSQL() const { return FPreparedExecSQL; }

  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool Value) { FUniDirectional = Value; }
  bool WantExceptions() const { return FWantExceptions; }
  void SetWantExceptions(bool Value) { FWantExceptions = Value; }
  std::int32_t BlobSize() const { return FBlobSize; }
  // 0 to 32763; other values are ignored.
  void SetBlobSize(std::int32_t Value);
  std::int32_t MaxFetchCount() const { return FMaxFetchCount; }
  // 1 to 1000; other values are ignored.
  void SetMaxFetchCount(std::int32_t Value);
  std::int32_t RowsProcessed() const { return FRowsProcessed; }
  void SetRowsProcessed(std::int32_t Value) { FRowsProcessed = Value; }

  host::TNotifyEvent AfterOpen;    // fired by the base after a successful open
  host::TNotifyEvent BeforeOpen;   // fired by the driver around its open and close
  host::TNotifyEvent AfterClose;
  host::TNotifyEvent BeforeClose;

  // Value conversion and null indicators of the driver's byte formats.

  // The Size bytes at Buffer + Offset (or the stream, for long values) as a Variant.
  virtual host::Variant GetFieldData(const std::uint8_t* Buffer, std::int32_t Offset, std::int32_t Size,
                                     TQuernFieldTypes FieldType, TQuernBlobStream* BlobStream) = 0;
  // Value into the Size bytes at Buffer + Offset (or into the stream).
  virtual void PutFieldData(std::uint8_t* Buffer, std::int32_t Offset, std::int32_t Size,
                            TQuernFieldTypes FieldType, const host::Variant& Value,
                            TQuernBlobStream* BlobStream) = 0;
  virtual bool GetNullIndicator(const std::uint8_t* Buffer, std::int32_t FieldNo) const = 0;
  virtual void PutNullIndicator(std::uint8_t* Buffer, std::int32_t FieldNo, bool IsNull) = 0;
  // Whether output host variable Index came back NULL; the base knows no indicators
  // of its own and answers false.
  virtual bool InternalOutVarIsNull(std::int32_t Index);

protected:
  // Driver operations. Bodies given here are the base's; drivers call them last.
  // Adds column (or variable) Index of the driver's descriptor block to Defs, giving
  // long values LongSize bytes.
  virtual void InternalInitFieldDef(TQuernFieldDefs* Defs, std::int32_t Index, void* Descriptor,
                                    std::int32_t LongSize) = 0;
  // Records the prepared text and marks the cursor side prepared.
  virtual bool InternalPrepareOpen(const std::string& SQL);
  virtual bool InternalDescribePrepare() = 0;
  // Binds OpenVariables to the prepared cursor statement and stores the outcome in
  // OpenVariables->Bound.
  virtual bool InternalBindOpenVariables(host::TStrings* List) = 0;
  // The base enters an empty, read-only, open-looking state.
  virtual bool InternalDescribe();
  virtual bool InternalOpen(bool ReadOnly);
  virtual bool InternalDescribeOpen(bool ReadOnly) = 0;
  virtual void InternalClose();
  // Frees images, blob streams and descriptors and forgets the text.
  virtual void InternalUnprepareOpen();
  virtual bool InternalPrepareExecute(const std::string& SQL);
  // Binds ExecVariables, describes OutVariables; names of temporary server objects
  // made for long values go into List.
  virtual bool InternalBindExecVariables(host::TStrings* List) = 0;
  // Runs the statement, fills OutVariables' buffer, sets RowsProcessed, drops what
  // List names.
  virtual bool InternalExecute(host::TStrings* List) = 0;
  virtual void InternalUnprepareExecute();
  virtual std::int32_t InternalGetVariableLength(TQuernFieldTypes FieldType) = 0;
  virtual std::int32_t InternalGetVariableExtType(TQuernFieldTypes FieldType) = 0;
  virtual bool InternalBindVariables(void* Statement, TQuernVariableDefs* Defs, void* Descriptor,
                                     host::TStrings* List) = 0;
  virtual bool InternalBindOutVariables(void* Statement, TQuernVariableDefs* Defs, void* Descriptor,
                                        host::TStrings* List) = 0;
  // Fetch the first block / the next row; true when a row is current.
  virtual bool InternalFetchFirst() = 0;
  virtual bool InternalFetchNext() = 0;
  virtual TQuernBlobStream* InternalCreateBlobStream(const std::string& Name) = 0;

  // Zero bytes for the column's slot and the given null state; streams are not touched.
  void InternalClearField(TQuernFieldDef* Def, bool SetNull);

  // Unprepares both sides while the driver's overrides are in place; a second call
  // does nothing. Never raises: a destructor cannot report a failure, which stays the
  // session's last error.
  void ReleaseStatement() noexcept;

  // One Variant from the caller's values: a copy of a leading Variant array, Null for
  // a single Null, else an array of the values.
  host::Variant InternalCheckVarValues(const TQuernValues& Values);
  // The logical type of one value, and its byte length from the driver; texts and
  // byte arrays too long for it become ntMemo / ntBlob of their own length.
  TQuernFieldTypes InternalGetVariableTypeAndLength(const host::Variant& Value, std::int32_t& Length);
  // True unless V is an array matching Defs in count, types and sizes without long values.
  bool InternalNeedNewVariables(const host::Variant& V, TQuernVariableDefs* Defs);
  // Rebuilds Defs when needed, then writes the values into its buffer.
  void InternalSetVariables(const host::Variant& V, TQuernVariableDefs* Defs);

  // Adds a descriptor whose name is made unique against FieldDefs ("ID", "ID_1", ...).
  TQuernFieldDef* InternalAddFieldDef(TQuernFieldDefs* Defs, const std::string& Name, TQuernFieldTypes FieldType,
                                      std::int32_t ExtType, std::int32_t Size, std::int32_t Length,
                                      std::int32_t Decimals, bool Nulls, TQuernKeyIndicator KeyIndicator);
  // The six record and null images, zero-filled, for FetchCount rows.
  void InternalAllocOpenBuffer();
  // Frees the blob streams and the images; harmless when nothing is allocated.
  void InternalFreeOpenBuffer();

  bool IsDestroying() const { return ComponentState().Contains(host::csDestroying); }

  std::unique_ptr<std::uint8_t[]> FFetchBuffer;
  std::unique_ptr<std::uint8_t[]> FRecordBuffer;
  std::unique_ptr<std::uint8_t[]> FOldRecordBuffer;
  std::unique_ptr<std::uint8_t[]> FFetchNullBuffer;
  std::unique_ptr<std::uint8_t[]> FNullBuffer;
  std::unique_ptr<std::uint8_t[]> FOldNullBuffer;
  bool FReadOnly = false;
  bool FPrepared = false;
  bool FExecPrepared = false;
  bool FActive = false;
  std::string FTableName;
  std::unique_ptr<TQuernFieldDefs> FFieldDefs;
  std::unique_ptr<TQuernVariableDefs> FOpenVariables;
  std::unique_ptr<TQuernVariableDefs> FExecVariables;
  std::unique_ptr<TQuernVariableDefs> FOutVariables;
  std::int32_t FFetchCount = 0;
  std::int32_t FFetchBufferRows = 0;
  std::int32_t FBufferRow = 0;
  std::int32_t FBufferRowCount = 0;
  std::int32_t FCurrentRow = 0;
  std::int32_t FRecordSize = 0;
  std::int32_t FNullBufferSize = 0;
  std::int32_t FRecordCount = 0;
  bool FBof = false;
  bool FEof = false;
  bool FUniDirectional = true;
  bool FWantExceptions = false;
  std::unique_ptr<TQuernBlobManager> FBlobManager;
  std::int32_t FBlobSize = 0;
  std::int32_t FRowsProcessed = 0;
  std::int32_t FMaxFetchCount = 25;
  std::string FPreparedOpenSQL;
  std::string FPreparedExecSQL;

private:
  // Closes the cursor when SQL is the text prepared (it is reused), else unprepares;
  // Unprepare: unprepare in any case.
  void CloseOrUnprepareFor(const std::string& SQL, bool Unprepare);
  // Open, OpenRead and OpenWrite (FetchFirst: the two that read the first row).
  bool OpenText(std::string SQL, const TQuernValues& Values, bool ReadOnly, bool FetchFirst);
  // The ...Prepared twins.
  bool OpenPreparedStatement(const TQuernValues& Values, bool ReadOnly, bool FetchFirst);
  // Binds when needed, opens, reads the first row when FetchFirst, fires AfterOpen.
  bool BindOpenAndFetch(bool ReadOnly, bool FetchFirst);
  // The column Index names, or "Field \"%s\" not found".
  TQuernFieldDef* RequiredField(const host::Variant& Index) const;
  TQuernBlobStream* ColumnBlobStream(const TQuernFieldDef* Def) const;
  TQuernBlobStream* RequiredBlobStream(const host::Variant& Index, TQuernFieldDef*& Def);
  void ClearRow(bool SetNull);
  // The session, also while designing: Check and the last-error readers have
  // nothing to answer without one.
  TQuernSession* RequiredSession() const;

  bool released_ = false;
};

}  // namespace qdb
