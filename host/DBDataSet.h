#pragma once
// TDataSet: the record-buffer ring, states, bookmarks, editing and data events of a
// dataset whose descendant supplies the records (the framework: host/DB.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/Classes.h"
#include "host/DBFieldDefs.h"
#include "host/DBFields.h"
#include "host/DBTypes.h"
#include "host/HostExport.h"
#include "host/Streams.h"
#include "host/Variant.h"

namespace host {

// ---------------------------------------------------------------------------
// The dataset.

class QDB_API TDataSet : public TComponent {
public:
  explicit TDataSet(TComponent* AOwner);
  // Frees the fields and detaches the data sources. Descendants close first.
  ~TDataSet() override;

  // Opening and closing. While reading from a form file, setting Active only
  // remembers the value; Loaded opens then.
  bool Active() const noexcept { return state_ != dsInactive; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const noexcept { return state_; }

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to Distance records (negative: backwards); returns how many it moved.
  int MoveBy(int Distance);
  bool Eof() const noexcept { return eof_; }
  bool Bof() const noexcept { return bof_; }
  bool IsEmpty() const noexcept { return activeRecord_ >= recordCount_; }
  // Record numbers (from 1) and count as the descendant reports them; -1 when unknown.
  int RecNo() { return GetRecNo(); }
  // The default does nothing (datasets without record numbers).
  virtual void SetRecNo(int Value);
  int RecordCount() { return GetRecordCount(); }
  // True when RecNo and RecordCount are exact; the default says so.
  virtual bool IsSequenced();

  // Editing. Edit on an empty dataset inserts.
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void Refresh();
  // Insert or append a record with these field values (by field position; Empty
  // values are skipped) and post it through InternalAddRecord.
  void InsertRecord(const std::vector<Variant>& Values);
  void AppendRecord(const std::vector<Variant>& Values);
  // Sets the field values of the record being edited, by position (Empty
  // values skipped), telling the controls once at the end.
  void SetFields(const std::vector<Variant>& Values);
  // Empties every field of the record being edited.
  void ClearFields();
  // Lets the controls write their pending values into the fields.
  void UpdateRecord();
  bool Modified() const noexcept { return modified_; }
  bool CanModify() { return GetCanModify(); }

  void CheckActive() const;
  // Open datasets raise SDataSetOpen, except in a designer, where they close.
  void CheckInactive();
  // Active check; then a pending edit is posted when modified, else cancelled.
  void CheckBrowseMode();

  // Controls are not told of changes between the calls; the last EnableControls
  // sends one summary event.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const noexcept { return disableCount_ != 0; }

  // The descendant's cursor is put on the active record.
  void UpdateCursorPos();
  // The cursor position is unknown (it moved outside the ring's knowledge).
  void CursorPosChanged() noexcept { currentRecord_ = -1; }
  // Reloads the ring around the cursor's record. rmExact: that record must be
  // found (SRecordNotFound otherwise); rmCenter: it ends in the middle of the ring.
  virtual void Resync(TResyncMode Mode);

  // Bookmarks.
  TBookmarkStr Bookmark();
  void SetBookmark(const TBookmarkStr& Value) { GotoBookmark(Value); }
  TBookmarkStr GetBookmark() { return Bookmark(); }
  // Nothing for an empty bookmark.
  void GotoBookmark(const TBookmarkStr& Value);
  // Browsing, editing or inserting, not empty, and the active record is a real one.
  bool BookmarkAvailable();
  // -1, 0, 1; a missing (null) bookmark sorts after every real one. The default
  // compares the BookmarkSize bytes in memory order.
  virtual int CompareBookmarks(const void* Bookmark1, const void* Bookmark2);
  // The default: false (a descendant that can check overrides it).
  virtual bool BookmarkValid(const void* Bookmark);
  int BookmarkSize() const noexcept { return bookmarkSize_; }

  // Fields.
  TFields& Fields() noexcept { return fields_; }
  int FieldCount() const noexcept { return fields_.Count(); }
  TFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
  TField* FindField(std::string_view FieldName) const { return fields_.FindField(FieldName); }
  // SFieldNotFound (prefixed with the dataset's name) when there is none.
  TField* FieldByName(std::string_view FieldName) const;
  TField* FieldByNumber(int FieldNo) const { return fields_.FieldByNumber(FieldNo); }
  void GetFieldNames(TStrings& List);
  // The fields of a ';'-separated list of names; SFieldNotFound for an unknown one.
  void GetFieldList(std::vector<TField*>& List, std::string_view FieldNames) const;
  // The value of one field, or a Variant array of the values of several.
  Variant FieldValues(std::string_view FieldNames);
  void SetFieldValues(std::string_view FieldNames, const Variant& Value);
  // Fields were created from the definitions at open (no persistent fields).
  bool DefaultFields() const noexcept { return defaultFields_; }
  // Recompute calculated fields whenever a field of the record being edited changes.
  bool AutoCalcFields() const noexcept { return autoCalcFields_; }
  void SetAutoCalcFields(bool Value) noexcept { autoCalcFields_ = Value; }

  // The master data source of a detail dataset; none by default.
  TDataSource* DataSource() { return GetDataSource(); }
  // True when following DataSource's chain of masters leads back to this dataset.
  bool IsLinkedTo(TDataSource* DataSource);

  // Descendant operations an application or a field may call.
  // A stream over a blob field's value in the active record; the caller owns
  // it. The default has none (nullptr).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Copies the active record's data when there is a current one; the default: false.
  virtual bool GetCurrentRecord(TRecordBuffer Buffer);
  // One field's value in the active record, in field-buffer format; false when NULL.
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  // Writes one field's value (null Buffer: NULL) into the active record.
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  // Finds the first record whose key fields hold KeyValues (an array for
  // several fields) and makes it current; the default finds nothing.
  virtual bool Locate(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options);
  // The value(s) of ResultFields in the record found like Locate, without
  // moving; Null when none. The default finds nothing.
  virtual Variant Lookup(std::string_view KeyFields, const Variant& KeyValues, std::string_view ResultFields);
  // Copies the zero-terminated Src to Dest (they may be the same) converting to
  // or from the storage's character set; returns the length. The default only copies.
  virtual int Translate(const char* Src, char* Dest, bool ToOem);
  // Sends a data event to the dataset's own handling and to its data sources
  // (fields pass themselves as Info: reinterpret_cast<intptr_t>(Field)).
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

  // The buffer of the active record; nullptr while the dataset is closed.
  TRecordBuffer ActiveBuffer() const noexcept {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(activeRecord_)];
  }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  // Raised errors of Edit, Post and Delete: daFail passes the error on,
  // daAbort ends the operation silently (EAbort), daRetry runs it again.
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

protected:
  // -- The descendant interface -------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, void* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const void* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  // Fills Buffer with the record the cursor moves to (gmNext, gmPrior) or is on
  // (gmCurrent), computing its calculated fields (GetCalcFields). grBOF / grEOF
  // when there is none; grError on failure, raising when DoCheck.
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  // Bytes of the record's own data: the calculated-fields area starts there.
  virtual uint16_t GetRecordSize() = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  // Before the first record / after the last one.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* Bookmark) = 0;
  // Called with an exception in flight that must not propagate further.
  virtual void InternalHandleException() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalPost() = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual bool IsCursorOpen() = 0;
  // With defaults that do nothing.
  virtual void InternalCancel();
  virtual void InternalEdit();
  virtual void InternalInsert();
  virtual void InternalRefresh();
  virtual void ClearCalcFields(TRecordBuffer Buffer);
  // InternalInitRecord, ClearCalcFields, flag bfInserted.
  virtual void InitRecord(TRecordBuffer Buffer);
  // Without InfoQuery: InternalOpen and the buffer ring; with it: only the field
  // definitions (InternalInitFieldDefs).
  virtual void OpenCursor(bool InfoQuery);
  // Frees the ring, then InternalClose.
  virtual void CloseCursor();
  // The definitions: InternalInitFieldDefs, opening the cursor for it when closed.
  virtual void InitFieldDefs();
  virtual bool GetCanModify();
  virtual int GetRecordCount();
  virtual int GetRecNo();
  virtual TDataSource* GetDataSource();
  // Clears the calculated area, computes lookup fields, runs OnCalcFields.
  virtual void CalculateFields(TRecordBuffer Buffer);
  virtual void DoAfterCancel();
  virtual void DoAfterClose();
  virtual void DoAfterDelete();
  virtual void DoAfterEdit();
  virtual void DoAfterInsert();
  virtual void DoAfterOpen();
  virtual void DoAfterPost();
  virtual void DoAfterScroll();
  virtual void DoBeforeCancel();
  virtual void DoBeforeClose();
  virtual void DoBeforeDelete();
  virtual void DoBeforeEdit();
  virtual void DoBeforeInsert();
  virtual void DoBeforeOpen();
  virtual void DoBeforePost();
  virtual void DoBeforeScroll();
  virtual void DoOnCalcFields();
  virtual void DoOnNewRecord();
  void Loaded() override;

  // -- Helpers for descendants --------------------------------------------
  // Default fields from the definitions; destroying them; binding computes
  // field numbers and the calculated-fields layout (CalcFieldsSize).
  void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);
  // Computes the calculated fields of Buffer in the dsCalcFields state.
  void GetCalcFields(TRecordBuffer Buffer);
  void SetBookmarkSize(int Value) noexcept { bookmarkSize_ = Value; }
  int CalcFieldsSize() const noexcept { return calcFieldsSize_; }
  // The record buffer OnCalcFields works on.
  TRecordBuffer CalcBuffer() const noexcept { return calcBuffer_; }
  // The spare buffer behind the ring's records.
  TRecordBuffer TempBuffer() const noexcept {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(recordCount_)];
  }
  int BufferCount() const noexcept { return bufferCount_; }
  TRecordBuffer Buffers(int Index) const { return buffers_.at(static_cast<size_t>(Index)); }
  int ActiveRecord() const noexcept { return activeRecord_; }
  int CurrentRecord() const noexcept { return currentRecord_; }
  // Records in the ring.
  int BufferedRecordCount() const noexcept { return recordCount_; }
  void SetState(TDataSetState Value);
  // A state that is not announced to the controls (and disables them) until
  // RestoreState.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetModified(bool Value) noexcept { modified_ = Value; }
  void CheckCanModify();
  void CheckRequiredFields();
  void SetCurrentRecord(int Index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ClearBuffers() noexcept;
  void ActivateBuffers() noexcept;
  void FreeFieldBuffers();

private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TFieldDefs;

  void AddDataSource(TDataSource* DataSource);
  void RemoveDataSource(TDataSource* DataSource);
  void UpdateBufferCount();
  void SetBufferCount(int Value);
  void SetBufListSize(int Value);
  void MoveBuffer(int CurIndex, int NewIndex);
  void BeginInsertAppend();
  void EndInsertAppend();
  void InsertBuffer();
  void AppendBuffer();
  void AddRecord(const std::vector<Variant>& Values, bool Append);
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void UpdateCalcFields();
  void FireEvent(const TDataSetNotifyEvent& Event);
  void SetEmptyEnds() noexcept;

  TDataSetState state_ = dsInactive;
  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TDataSource*> dataSources_;
  std::vector<TRecordBuffer> buffers_;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  int blobFieldCount_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;
  bool bof_ = false;
  bool eof_ = false;
  bool modified_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  bool streamedActive_ = false;
};

}  // namespace host
