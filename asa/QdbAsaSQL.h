#pragma once
// TAsaSQL: the statement and cursor of the embedded-SQL driver.
//
// Fills the driver operations of TQuernSQL with the client library: prepare, classify
// and describe a query into an output descriptor laid out for array fetches of
// FetchCount rows straight into the fetch block, declare and open the cursor with the
// options of ReadOnly, UniDirectional and CursorType, close and drop; and on the
// executable side bind input and output host variables and run the statement. Long
// input values of either side travel through temporary server variables filled in
// pieces, dropped right after the open or execution.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "asa/QdbAsaTypes.h"
#include "core/QdbSQL.h"
#include "host/Classes.h"
#include "host/HostExport.h"

struct sqlda;
struct sqlca;
struct sqlvar;

namespace qdb {

class TAsaSession;

// Name as a double-quoted SQL identifier (inner quotes doubled).
QDB_API std::string AsaQuoteIdentifier(const std::string& Name);

enum TAsaCursorType : std::uint8_t { actDefault, actFixedScroll, actInsensitive, actUnique };

// Descriptors go back to the client library that allocated them, through the free
// function that matches the allocation (alloc_sqlda or alloc_sqlda_noind).
struct QDB_API TAsaDescriptorFree {
  void operator()(::sqlda* Descriptor) const;
};
struct QDB_API TAsaDescriptorNoIndFree {
  void operator()(::sqlda* Descriptor) const;
};
using TAsaDescriptor = std::unique_ptr<::sqlda, TAsaDescriptorFree>;
using TAsaDescriptorNoInd = std::unique_ptr<::sqlda, TAsaDescriptorNoIndFree>;

// The long-value stream of one column: loads the current row's value from the server
// in pieces when it is first sized or read, unless the application wrote a new one.
class QDB_API TAsaBlobStream : public TQuernBlobStream {
public:
  using TQuernBlobStream::TQuernBlobStream;
  ~TAsaBlobStream() override;
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int32_t GetBlobSize() override;
};

class QDB_API TAsaSQL : public TQuernSQL {
public:
  explicit TAsaSQL(host::TComponent* AOwner);
  ~TAsaSQL() override;

  TAsaCursorType CursorType() const { return FCursorType; }
  // Takes effect at the next open.
  void SetCursorType(TAsaCursorType Value) { FCursorType = Value; }

  // Runs SQL once as it stands (no OEM conversion), sets RowsProcessed, commits when
  // the session auto-commits.
  bool ExecuteImmediate(const std::string& SQL);
  // True when the record image lacks part of the stream's value, so the value must be
  // read through the stream.
  bool IsBlobTruncated(TQuernBlobStream* Stream);

  bool GetStillInProc() override { return FStillInProc; }

  // Navigation; each raises "The cursor is not opened" on a closed cursor.
  bool First() override;
  bool Last() override;
  bool Next() override;
  bool Curr() override;
  bool Prev() override;
  bool MoveToFirst() override;
  bool MoveToLast() override;
  // Positions without reading values: Curr then reads row Row, Next row Row + 1.
  bool MoveTo(std::int32_t Row) override;
  // Opens the next result set of a procedure cursor and reads its first row.
  bool Resume() override;
  // The access plan of the open cursor; empty when the library reports anything.
  std::string Explain();
  // Update of the changed columns / insert of the current images through the cursor
  // (the stored row comes back as the current one) / delete of the current row.
  bool Modify() override;
  bool Append() override;
  bool Delete() override;
  // Moves the library's cursor onto the current row when it stands elsewhere (inside a
  // block of several rows it stands on the block's last row); false when there is no
  // current row or the library refused. Raises on a row Append inserted, which the
  // library's cursor cannot reach.
  bool AlignLibraryCursor();
  // The current images hold a row Append inserted that the cursor does not show (an
  // insensitive cursor): no positioned change or long-value read can reach it. A
  // cursor that shows its own inserts (a keyset) stands on the inserted row instead,
  // which is then its last row.
  bool CurrentRowAppended() const { return FCurrentRowAppended; }

  host::Variant GetFieldData(const std::uint8_t* Buffer, std::int32_t Offset, std::int32_t Size,
                             TQuernFieldTypes FieldType, TQuernBlobStream* BlobStream) override;
  void PutFieldData(std::uint8_t* Buffer, std::int32_t Offset, std::int32_t Size, TQuernFieldTypes FieldType,
                    const host::Variant& Value, TQuernBlobStream* BlobStream) override;
  // One 16-bit indicator per column at 2 x FieldNo; -1 is NULL.
  bool GetNullIndicator(const std::uint8_t* Buffer, std::int32_t FieldNo) const override;
  void PutNullIndicator(std::uint8_t* Buffer, std::int32_t FieldNo, bool IsNull) override;
  bool InternalOutVarIsNull(std::int32_t Index) override;

  const char* CursorName() const { return FCursorName; }
  bool MultiResult() const { return FMultiResult; }
  bool TrimOnFetch() const { return FTrimOnFetch; }
  // False while RecordCount is the library's estimate, before Last, MoveToLast or a
  // move past the end found the real number of rows.
  bool RecordCountExact() const { return FRecordCountExact; }
  bool FirstFetchPending() const { return FFirstFetchPending; }
  std::int16_t OpenStatementNo() const { return FOpenStatementNo; }
  std::int16_t ExecStatementNo() const { return FExecStatementNo; }
  ::sqlda* OutputDescriptor() const { return FOutputDescriptor.get(); }
  ::sqlda* OpenDescriptor() const { return FOpenDescriptor.get(); }
  ::sqlda* ExecDescriptor() const { return FExecDescriptor.get(); }
  ::sqlda* ExecOutDescriptor() const { return FExecOutDescriptor.get(); }

  // The session as the driver's; raises the session error without one.
  TAsaSession* AsaSession() const;

protected:
  // Descriptor: the SQLDA whose variable Index describes the column.
  void InternalInitFieldDef(TQuernFieldDefs* Defs, std::int32_t Index, void* Descriptor,
                            std::int32_t LongSize) override;
  bool InternalPrepareOpen(const std::string& SQL) override;
  bool InternalDescribePrepare() override;
  bool InternalBindOpenVariables(host::TStrings* List) override;
  bool InternalDescribe() override;
  bool InternalOpen(bool ReadOnly) override;
  bool InternalDescribeOpen(bool ReadOnly) override;
  void InternalClose() override;
  void InternalUnprepareOpen() override;
  bool InternalPrepareExecute(const std::string& SQL) override;
  bool InternalBindExecVariables(host::TStrings* List) override;
  bool InternalExecute(host::TStrings* List) override;
  void InternalUnprepareExecute() override;
  std::int32_t InternalGetVariableLength(TQuernFieldTypes FieldType) override;
  std::int32_t InternalGetVariableExtType(TQuernFieldTypes FieldType) override;
  // Statement: address of a 16-bit statement number; Descriptor: address of the
  // TAsaDescriptor that receives the descriptor made here.
  bool InternalBindVariables(void* Statement, TQuernVariableDefs* Defs, void* Descriptor,
                             host::TStrings* List) override;
  bool InternalBindOutVariables(void* Statement, TQuernVariableDefs* Defs, void* Descriptor,
                                host::TStrings* List) override;
  bool InternalFetchFirst() override;
  bool InternalFetchNext() override;
  TQuernBlobStream* InternalCreateBlobStream(const std::string& Name) override;

  // Whether a prepared statement is a procedure call whose result columns may change
  // between result sets; may force ColumnCount to 0 (an assignment, no result).
  bool InternalHasMultiResultSet(const std::string& SQL, std::int32_t Kind, std::int16_t& ColumnCount);
  void InternalDropStatement(std::int16_t& StatementNo);
  // Commits when the session auto-commits and no user transaction is open; true when
  // it sent the commit (whose outcome is then in the SQLCA).
  bool InternalAutoCommit();
  // Runs one text once: immediately when Values is Null, else prepared with Values
  // (an array) as its host variables. Leaves nothing behind.
  bool InternalLocalExecute(const std::string& SQL, const host::Variant& Values);
  // Creates the server variable Name and fills it with Size bytes from Data. Names are
  // bare here and in the lists; the statements quote them (AsaQuoteIdentifier).
  bool InternalCreateBlobVariable(const std::string& Name, const void* Data, std::int32_t Size);
  // Drops every listed server variable, raising nothing and keeping the SQLCA; false
  // when a drop failed, whose SQLCA then goes to Failure (the first one, when given).
  bool InternalDropBlobVariables(host::TStrings* List, ::sqlca* Failure = nullptr);

  // Fetch block handling shared by the fetch operations.
  void ClearFetchBlock();
  // One array fetch whose first row is StartRow (counted like CurrentRow); returns the
  // library's code.
  std::int32_t BlockFetch(std::uint16_t OffsetType, std::int32_t Offset, std::int32_t StartRow);
  // BufferRowCount from the rows the library reports, at most Requested.
  void NoteDeliveredRows(std::int32_t Requested);
  // LibraryRow after a block fetch of Requested rows from StartRow.
  void NoteBlockPosition(std::int32_t StartRow, std::int32_t Requested, std::int32_t Code);
  // A relative move without values; true when the library found a row.
  bool PositionLibrary(std::int32_t Delta);
  // The number of rows of the result. With an estimated count it is found through the
  // library and then replaces the estimate in RecordCount; -1 when the library failed.
  std::int32_t ResultRowCount();
  void ShrinkAfterFirstBlock();
  void TrimFetchBuffer();
  // Marks the decimal, date and time values of the fetch block that arrived cut.
  void MarkTruncatedTexts();
  // The name of the column whose slot is at Offset, for error texts.
  std::string ColumnAt(std::int32_t Offset, TQuernFieldTypes FieldType) const;
  void ConvertFetchedBuffers();

  ::sqlca* Sqlca() const;
  bool CheckCall();
  // CheckCall, then the auto-commit, which runs also when the check raises; a failed
  // commit after a statement that succeeded is reported as the outcome.
  bool CheckCallAndAutoCommit();
  void LibraryNeeded();

private:
  // Lays out the output descriptor for N columns and FetchCount rows.
  void BuildOutputLayout(std::int32_t N, std::int32_t LongSize);
  // A prepare that found no result columns leaves a library statement that no
  // unprepare reaches; it is dropped at the next prepare or close.
  void DropOrphanStatement();

  void CursorOpenNeeded();
  void ChangeableCursorNeeded();
  // Puts the library's cursor on the current row for a positioned change; false (the
  // positioning's outcome reported as by Check) when it could not move there.
  bool CurrentRowReached();
  // After an insert: puts the library's cursor on the inserted row when the cursor
  // holds it after its last row, which then is the current row; false when not.
  bool ReachAppendedRow();
  // Puts a long column's stream into a server variable named after the column and
  // points Var at it; false (Var unchanged) when the variable cannot be made.
  bool SendLongValue(const TQuernFieldDef* Def, ::sqlvar& Var, host::TStrings* Names);

  // Drops server variable Name, raising nothing and keeping the SQLCA: a clean-up whose
  // own failure must not replace the outcome it cleans up after. False when it failed;
  // its SQLCA then goes to Failure when given.
  bool DropServerVariableQuietly(const std::string& Name, ::sqlca* Failure = nullptr);
  void DropServerVariablesQuietly(host::TStrings* Names);
  // Records a drop's failure (Check, raising nothing) as the session's last error.
  void ReportDropFailure(const ::sqlca& Failure);

  // The driver's state is written only here; others read it through the accessors above.
  TAsaDescriptorNoInd FOutputDescriptor;
  TAsaDescriptor FOpenDescriptor;
  std::int16_t FOpenStatementNo = 0;
  TAsaDescriptor FExecDescriptor;
  TAsaDescriptor FExecOutDescriptor;
  std::int16_t FExecStatementNo = 0;
  bool FMultiResult = false;
  bool FTrimOnFetch = false;
  char FCursorName[31] = {};
  TAsaCursorType FCursorType = actDefault;
  bool FStillInProc = false;
  bool FFirstFetchPending = false;
  // Where the library's cursor stands, counted like CurrentRow; PastEnd: after the last row.
  std::int32_t FLibraryRow = -1;
  bool FLibraryPastEnd = false;
  bool FCurrentRowAppended = false;
  // False while RecordCount is the library's estimate (row counts off).
  bool FRecordCountExact = true;
  bool FOrphanStatement = false;
  // Texts of the server-variable names the descriptors point at, one list per side.
  std::deque<std::string> FBlobParamNames;
  std::deque<std::string> FOpenBlobParamNames;
  // Server variables holding the cursor statement's long values; they serve one open.
  host::TStringList FOpenBlobVariables;
};

}  // namespace qdb
