#pragma once
// TQuernDataset: one statement (TQuernSQL) presented as a host dataset, so that
// data-aware controls browse and edit a query result.
//
// The dataset keeps no rows of its own. Every record request moves the statement's
// cursor one step (or re-reads its current row) and copies the statement's current
// record and null images into the record buffer the host supplies; going back to a
// buffer's record uses the statement's MoveTo with the row number kept in the
// buffer's bookmark. Whatever rows are cached is the statement's fetch block.
//
// A record buffer is laid out as
//   0          R bytes  the statement's record image (the driver's byte format)
//   R          C bytes  calculated and lookup fields (flag byte, then the value)
//   R + C      8 bytes  bookmark: 32-bit row number (-1: no fetched row), flag byte,
//                       24-bit number of the record kept for a bookmark handed out
//                       (0: none)
//   R + C + 8  F bytes  the statement's null image
// with R the statement's RecordSize, C the host's calculated-fields size and F the
// statement's NullBufferSize.
//
// A bookmark handed to the application names the record, not only its row: the
// dataset keeps the record's values for it, and after a change or a refresh has
// re-opened the cursor, the bookmark finds its record again by them (or fails with
// SQdbBookmarkGone). Post, Insert and Refresh find the record they stood on the same
// way; Delete stands on the row that took the deleted one's place.
//
// A memo or blob value written during Edit or Insert is kept by the dataset for the
// record being edited until Post sends it or Cancel drops it; reading other records
// meanwhile (a grid repainting) leaves it alone.
//
// Statement operations run with the statement's WantExceptions False; a negative
// outcome is raised here as EQuernDatasetError (Check).
//
// The class is abstract: a driver supplies its statement (CreateQuernSQL) and the
// conversion between the statement's record image and the host's field buffers
// (RecBufToField, FieldToRecBuf).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/QdbFieldDefs.h"
#include "core/QdbSQL.h"
#include "core/QdbSession.h"
#include "dataset/QdbParams.h"
#include "host/Classes.h"
#include "host/DB.h"
#include "host/HostExport.h"
#include "host/Variant.h"

namespace qdb {

// The outcome of one cursor step inside GetRecord; the values are the host's
// record results grOK, grBOF, grEOF and grError.
enum class TQuernFetchError : std::uint8_t { NoError = 0, BOFError = 1, EOFError = 2, FetchError = 3 };

// Why the dataset holds its session open; while any is set the dataset holds one
// OpenSession of its session.
enum TQuernDBFlag : std::uint8_t { dfCursor = 0, dfPrepare = 1, dfExecSQL = 2, dfExecProc = 3 };
using TQuernDBFlags = host::TSet<TQuernDBFlag>;

class TQuernDatasetBlobStream;
class TQuernDataLink;

class QDB_API TQuernDataset : public host::TDataSet {
public:
  // The bytes of the bookmark area of a record buffer, and of a bookmark.
  static constexpr int BookmarkAreaSize = 8;

  explicit TQuernDataset(host::TComponent* AOwner);
  // A descendant whose statement needs its own overrides while closing calls
  // ReleaseForDestruction() in its destructor first. Never raises.
  ~TQuernDataset() override;

  // The statement, made by CreateQuernSQL on first use (a constructor cannot reach
  // the descendant's override), with WantExceptions False.
  TQuernSQL* QuernSQL();
  host::TStrings* SQL() const noexcept { return FSQL.get(); }
  // Copies Value's lines into SQL when its text differs (the dataset is disconnected
  // first); an equal text changes nothing.
  void SetQuery(host::TStrings* Value);
  // The text of SQL as the statement gets it, casts (::) included.
  const std::string& StatementText() const noexcept { return FStatementText; }
  // Rebuild Params from every new text (values of parameters of the same names stay).
  bool ParamCheck() const noexcept { return FParamCheck; }
  void SetParamCheck(bool Value) noexcept { FParamCheck = Value; }
  // Replaced as a whole when a new text rebuilds it: references to its parameters
  // do not survive a change of SQL.
  TQuernParams* Params() const noexcept { return FParams.get(); }
  int ParamsCount() const { return FParams->Count(); }
  TQuernParam* ParamByName(std::string_view Name) const { return FParams->ParamByName(Name); }
  // Takes the values of Value's parameters by name; the list itself stays. Requires
  // an inactive dataset.
  virtual void SetParamsList(TQuernParams* Value);

  // The master: parameters the application has not given a value take the values of
  // the master's current record fields of the same names, and the dataset re-opens
  // whenever the master moves. A source that leads back to this dataset raises the
  // host's circular-link error.
  host::TDataSource* GetDataSource() override;
  void SetDataSource(host::TDataSource* Value);
  TQuernDataLink* DataLink() const noexcept { return FDataLink.get(); }
  TQuernDBFlags DBFlags() const noexcept { return FDBFlags; }
  std::int32_t RecBufSize() const noexcept { return FRecBufSize; }
  std::int32_t BookmarkOffset() const noexcept { return FBookmarkOffset; }
  std::int32_t NullOffset() const noexcept { return FNullOffset; }

  // The session of the statement; nullptr when there is none (never raises).
  TQuernSession* GetSession();
  // Requires an unprepared dataset (SQdbDataSetPrepared).
  void SetSession(TQuernSession* Value);
  bool ReadOnly() const noexcept { return FReadOnly; }
  // Requires an unprepared dataset when the value changes.
  void SetReadOnly(bool Value);

  // An explicit prepare keeps the statement prepared across Close and Open.
  bool Prepared() const noexcept { return FPrepared; }
  void SetPrepare(bool Value);
  void Prepare();
  void UnPrepare();
  // Closes the dataset and unprepares its statement.
  virtual void Disconnect();
  // Marks the dataset as being destroyed, then disconnects without raising (in any
  // order of deletion: its session may be gone); field streams still held stop
  // answering.
  void ReleaseForDestruction() noexcept;

  // The next result set of a procedure: fields and buffers are rebuilt for it; after
  // the last one the dataset disconnects. A completed procedure raises
  // SQdbStoredProcCompleted.
  void Resume();

  std::int32_t RowsAffected() { return QuernSQL()->RowsProcessed(); }
  bool StillInProc() { return GetStillInProc(); }

  // Host dataset operations answered here.
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  bool BookmarkValid(const void* Bookmark) override;
  int CompareBookmarks(const void* Bookmark1, const void* Bookmark2) override;
  bool GetCurrentRecord(host::TRecordBuffer Buffer) override;
  bool GetFieldData(host::TField* Field, void* Buffer) override;
  void SetFieldData(host::TField* Field, const void* Buffer) override;
  bool Locate(std::string_view KeyFields, const host::Variant& KeyValues, host::TLocateOptions Options) override;
  host::Variant Lookup(std::string_view KeyFields, const host::Variant& KeyValues,
                       std::string_view ResultFields) override;
  int Translate(const char* Src, char* Dest, bool ToOem) override;
  // A TQuernDatasetBlobStream over a memo or blob field of the active record.
  std::unique_ptr<host::TStream> CreateBlobStream(host::TField* Field, host::TBlobStreamMode Mode) override;

protected:
  // The driver's statement, owned by the dataset.
  virtual TQuernSQL* CreateQuernSQL() = 0;
  // One value from the record image at RecBuf into the host's field format at
  // Buffer, and back.
  virtual void RecBufToField(const TQuernFieldDef& FieldDef, const std::uint8_t* RecBuf, void* Buffer) = 0;
  virtual void FieldToRecBuf(const TQuernFieldDef& FieldDef, std::uint8_t* RecBuf, const void* Buffer) = 0;

  // A new text in SQL: it becomes the statement text, the dataset is closed and
  // unprepared and, with ParamCheck, Params are built anew from its markers (outside
  // form-file loading, where they come from the form file).
  virtual void QueryChanged(host::TObject* Sender);
  // Adds one parameter per marker of Text to List. A doubled colon outside quotes is
  // PostgreSQL's cast: no marker, and it ends a marker's name.
  static void CreateParams(TQuernParams& List, const std::string& Text);
  // Unbound parameters from the master's current record.
  void SetParamsFromCursor();
  // Closes and re-opens the dataset while its master is open.
  void RefreshParams();
  // Prepares Text on the cursor or the executable side, as the flags say.
  virtual void PrepareSQL(const std::string& Text);
  // Prepares and opens (GenHandle) or executes.
  virtual void CreateCursor(bool GenHandle);
  virtual void GetCursor(bool GenHandle);
  // The input values of the statement, in marker order (Params' values by default).
  virtual host::Variant InputValues();
  // Parameter set-up before a prepare; nothing for queries.
  virtual void CreateParamDesc();
  virtual void SetServerParams();
  virtual void SetDBFlag(TQuernDBFlag Flag, bool Value);
  virtual void CheckUnPrepared();
  bool GetStillInProc();

  // Raises the statement's last error as EQuernDatasetError when Status is False and
  // the error code is negative.
  void Check(bool Status);
  void SetPrepared(bool Value);
  void FreeStatement();
  void CreateHandle();
  bool LocateRecord(std::string_view KeyFields, const host::Variant& KeyValues, host::TLocateOptions Options,
                    bool SyncCursor);
  // The buffer that field values are read from and written to in the current state;
  // nullptr when there is none.
  host::TRecordBuffer GetActiveRecBuf();
  bool AtLast() const noexcept { return FAtLast; }
  void SetDescribeOnly(bool Value) noexcept { FDescribeOnly = Value; }
  bool DescribeOnly() const noexcept { return FDescribeOnly; }
  bool Resuming() const noexcept { return FResuming; }
  // The statement text without a parse of its markers (procedures build their own).
  void SetStatementText(std::string Value) { FStatementText = std::move(Value); }
  void SetResuming(bool Value) noexcept { FResuming = Value; }

  // The host's record interface.
  host::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(host::TRecordBuffer& Buffer) override;
  void GetBookmarkData(host::TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(host::TRecordBuffer Buffer, const void* Data) override;
  host::TBookmarkFlag GetBookmarkFlag(host::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(host::TRecordBuffer Buffer, host::TBookmarkFlag Value) override;
  host::TGetResult GetRecord(host::TRecordBuffer Buffer, host::TGetMode GetMode, bool DoCheck) override;
  std::uint16_t GetRecordSize() override;
  void InternalAddRecord(host::TRecordBuffer Buffer, bool Append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* Bookmark) override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(host::TRecordBuffer Buffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(host::TRecordBuffer Buffer) override;
  bool IsCursorOpen() override;
  void InternalCancel() override;
  void InternalEdit() override;
  void DoOnNewRecord() override;
  void DoBeforeClose() override;
  void InternalRefresh() override;
  void ClearCalcFields(host::TRecordBuffer Buffer) override;
  void InitRecord(host::TRecordBuffer Buffer) override;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  bool GetCanModify() override;
  void DoBeforeEdit() override;

private:
  friend class TQuernDatasetBlobStream;
  friend class TQuernDataLink;
  // The statement's AfterClose while the dataset is open: something else closed it.
  void StatementClosed(host::TObject* Sender);
  // The row number kept in a bookmark area.
  static std::int32_t BookmarkRow(const void* Bookmark);
  void WriteBookmark(host::TRecordBuffer Buffer, std::int32_t Row, host::TBookmarkFlag Flag);
  // The record's values and null image into the statement's current-row images.
  void CopyRecordToStatement(host::TRecordBuffer Buffer);

  // The values and null image of one record, as kept to find the record again.
  struct TRecordImage {
    std::vector<std::uint8_t> Values;
    std::vector<std::uint8_t> Nulls;
  };
  TRecordImage ImageOf(const std::uint8_t* Values, const std::uint8_t* Nulls);
  // The statement's current row holds the record: every column that is not a long
  // one has the same null state and value.
  bool CurrentRowIs(const TRecordImage& Record);
  // Puts the statement on the row holding Record, trying row Hint first, then the
  // rows up to Reach before and after it (Reach -1: the whole result, from the first
  // row); false (the cursor anywhere) when none holds it.
  bool FindRecord(const TRecordImage& Record, std::int32_t Hint, std::int32_t Reach);
  // Re-opens the cursor after a change and stands on Record (nullptr: on the row the
  // active buffer showed), searched within Reach; without Record found (false), on
  // that row.
  bool RefreshCursorOn(const TRecordImage* Record, std::int32_t Reach);
  // After Post, an added record or Delete: on the record written (nullptr: on the row
  // shown; at the end when AtEnd and it is not found). A failed re-open closes the
  // dataset and raises SQdbPostedNotReopened as EQuernException.
  void ReopenAfterWrite(const TRecordImage* Written, bool AtEnd);

  // The value pending for column FieldNo (from 1) of the record being edited; made
  // empty when Create and there is none. nullptr without one.
  TQuernBlobStream* PendingValue(int FieldNo, bool Create);
  // Forgets the pending values; field streams over them stop answering.
  void DropPendingValues();
  // The pending values into the statement's blob streams, before Modify or Append.
  void SendPendingValues();
  void AddFieldStream(TQuernDatasetBlobStream* Stream);
  void RemoveFieldStream(TQuernDatasetBlobStream* Stream) noexcept;
  // Field streams still held by the application stop answering (the dataset closes
  // or goes).
  void DetachFieldStreams() noexcept;
  // The current row's NULL columns among KeyFields are those whose key value is Null.
  bool KeyNullsMatch(const std::string& KeyFields, const host::Variant& KeyValues);

  std::unique_ptr<TQuernSQL> FQuernSQL;
  std::unique_ptr<host::TStringList> FSQL;
  std::string FStatementText;
  bool FParamCheck = true;
  bool FPrepared = false;
  std::int32_t FRecBufSize = 0;
  bool FReadOnly = true;
  std::int32_t FBookmarkOffset = 0;
  std::int32_t FNullOffset = 0;
  std::unique_ptr<TQuernParams> FParams;
  std::unique_ptr<TQuernDataLink> FDataLink;
  TQuernDBFlags FDBFlags;
  bool FAtLast = false;
  bool FDescribeOnly = false;
  bool FResuming = false;
  bool FEditChecked = false;
  // The statement is being closed under the dataset (its session closing).
  bool FClosedUnder = false;
  // Long values written during the current edit, by column number (from 1).
  std::map<int, std::unique_ptr<TQuernBlobStream>> FPendingValues;
  std::vector<TQuernDatasetBlobStream*> FFieldStreams;
  // Records kept for bookmarks handed out (number - 1), and the cursor's number of
  // re-opens, which tells whether a kept row number still holds.
  struct TBookmarkRecord {
    std::uint32_t Generation = 0;
    std::int32_t Row = -1;
    TRecordImage Record;
    // The row the bookmark itself carries.
    std::int32_t BookmarkRow = -1;
  };
  std::vector<TBookmarkRecord> FBookmarkRecords;
  std::map<std::pair<std::uint32_t, std::int32_t>, std::uint32_t> FBookmarkNumbers;
  std::uint32_t FCursorGeneration = 0;
  // The record a bookmark names now: its row moved to where the record stands in the
  // re-opened cursor; false when it is gone. The cursor stands anywhere afterwards.
  bool BookmarkRecordFound(std::uint32_t Number);
  // The number of the record kept for Bookmark; 0 for a bookmark that names none.
  std::uint32_t KeptRecordOf(const void* Bookmark) const;
};

// The link of a detail dataset to its master's data source: the detail re-opens when
// the master opens, closes or moves to another record, and a pending edit of the
// detail is posted before the master moves.
class QDB_API TQuernDataLink : public host::TDataLink {
public:
  explicit TQuernDataLink(TQuernDataset* Dataset) : FDataset(Dataset) {}

protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(host::TField* Field) override;

private:
  TQuernDataset* FDataset;
};

// The query dataset of a driver: the text of SQL runs as a cursor (Open) or once
// (ExecSQL, RowsAffected afterwards).
class QDB_API TQuernCustomDataset : public TQuernDataset {
public:
  explicit TQuernCustomDataset(host::TComponent* AOwner) : TQuernDataset(AOwner) {}
  // Requires an inactive dataset; the session is held for the call only.
  void ExecSQL();
};

// The parameter data type of a server domain number (the "data_type" column of a
// driver's catalogue query); numbers outside the table give ntUnknown.
QDB_API TQuernParamDataType QuernDomainDataType(std::int32_t Domain);

// The stored-procedure dataset of a driver: the parameters of the procedure named
// StoredProcName are read from the server's catalogue at the first prepare, the call
// statement is built from them, and output, input-output and result values come back
// into the parameters after each ExecProc, Open and Refresh.
class QDB_API TQuernCustomStoredProc : public TQuernDataset {
public:
  explicit TQuernCustomStoredProc(host::TComponent* AOwner) : TQuernDataset(AOwner) {}

  const std::string& StoredProcName() const noexcept { return FStoredProcName; }
  // Another name (blanks around it ignored) unprepares the dataset and empties
  // Params and SQL. Requires an inactive dataset.
  void SetProcName(const std::string& Value);
  // Runs the procedure once. Requires an inactive dataset; the session is held for
  // the call only.
  void ExecProc();
  // The parameters into Dest; read from the catalogue when there are none yet.
  void CopyParams(TQuernParams* Dest);
  // Replaces the whole list (a prepared dataset is prepared again with it).
  void SetParamsList(TQuernParams* Value) override;

protected:
  // A catalogue query with one marker (the procedure name without its owner) whose
  // rows are the parameters in call order: "parm_name", "parm_type" (the direction,
  // 0 for no parameter) and "data_type" (the domain number).
  virtual std::string QuerySPParamList() = 0;
  // Adds the call statement of StoredProcName to SQL, ResultName the result marker
  // (empty: none) and ParamList the argument markers.
  virtual void BuildSPCallStatement(const std::string& ResultName, const std::string& ParamList) = 0;

  void QueryChanged(host::TObject* Sender) override;
  void PrepareSQL(const std::string& Text) override;
  void CreateCursor(bool GenHandle) override;
  void GetCursor(bool GenHandle) override;
  void CreateParamDesc() override;
  void SetServerParams() override;
  // Output, input-output and result values from the statement's output variables.
  void GetResults();
  host::Variant InputValues() override;

private:
  // Which parameters the call about to run leaves out: inputs without a value after
  // the last argument given (so that the routine's defaults apply), and the outputs
  // behind them. An input without a value before a given one raises
  // SQdbNoParameterValue.
  std::vector<bool> LeftOutParams();
  bool LeftOut(int Index) const;
  std::string FStoredProcName;
  // While a call runs: what it leaves out (empty while preparing, which keeps all).
  std::vector<bool> FLeftOut;
};

// The stream a dataset hands out for a memo or blob field. A record that is not being
// edited is read through the statement's blob stream of the column (loaded from the
// server when first read). The record being edited keeps a value of its own in the
// dataset (a read-write stream starts from the stored value), which the next Post
// sends and Cancel drops. The record buffer holds only the column's null indicator.
class QDB_API TQuernDatasetBlobStream : public host::TStream {
public:
  // Writing a field that is read-only, or outside the edit and insert states, raises
  // the host's database error (bmWrite when opened, the others when written). Without
  // an active record, and once the dataset closed, went or dropped the pending value,
  // every operation answers 0.
  TQuernDatasetBlobStream(host::TBlobField* Field, host::TBlobStreamMode Mode);
  // A written value marks the field modified and tells the controls.
  ~TQuernDatasetBlobStream() override;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // Texts of transliterating fields are converted in the caller's buffer first.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, host::TSeekOrigin Origin) override;
  // Empties the value, which makes the column NULL.
  void Truncate();
  bool GetIsNull();
  void SetIsNull(bool Value);

private:
  friend class TQuernDataset;
  // The dataset closed, went, or dropped the pending value: nothing is answered.
  void Detach() noexcept;
  // The record's pending value while it is edited, else the statement's stream.
  TQuernBlobStream* Source() const { return FPending != nullptr ? FPending : FBlobStream; }
  // Writing needs the record in Edit or Insert and a field that may be changed.
  void CheckWritable();

  host::TBlobField* FField;
  TQuernDataset* FDataset;
  host::TRecordBuffer FRecBuf = nullptr;
  host::TBlobStreamMode FMode;
  int FFieldNo;
  bool FOpened = false;
  TQuernBlobStream* FBlobStream = nullptr;
  TQuernBlobStream* FPending = nullptr;
  std::int64_t FPosition = 0;
  bool FWritten = false;
};

}  // namespace qdb
