/*
 * Keeps rows in a vector and serves them to TDataSet through its virtual methods. GetRecord copies
 * the row at cursor_ into a record buffer, field reads and writes work on that buffer, and a post
 * copies it back into a row. Buffers find their row by its Id, which doubles as the bookmark, so
 * positions may shift in between. Blob values travel beside the buffer, in pendingBlobs_, until
 * the post. Find and Lookup read rows through TempBuffer in a temporary filter state.
 * TRecordingLink logs the notifications a dataset sends.
 */
#pragma once
// An in-memory dataset for the dataset framework's tests: an array of rows
// stored in the field-buffer formats, driven by TDataSet the way a real
// descendant is. Failures can be injected into edit, post, delete and record reads.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/DB.h"

namespace dbtest {

using namespace host;

struct Column {
  std::string Name;
  TFieldType Type;
  int Size = 0;
  bool ReadOnly = false;
};

class TMemoryDataSet : public TDataSet {
public:
  explicit TMemoryDataSet(TComponent* Owner, std::vector<Column> Columns = {})
      : TDataSet(Owner), columns_(std::move(Columns)) {
    Layout();
  }
  ~TMemoryDataSet() override {
    // Closing has to happen here: once this destructor ends, the virtual calls of Close would no
    // longer reach this class's overrides.
    Destroying();
    Close();
  }

  // Needs a closed dataset, since buffers and bound fields depend on the layout. Stored rows are
  // not converted, so set the columns before adding rows.
  void SetColumns(std::vector<Column> Columns) {
    CheckInactive();
    columns_ = std::move(Columns);
    Layout();
  }

  // Rows are written straight into the storage in the field-buffer formats,
  // independent of the fields; Null leaves a column NULL.
  void AddRow(const std::vector<Variant>& Values) {
    Row row;
    row.Id = nextId_++;
    row.Data.assign(static_cast<size_t>(recordSize_), '\0');
    row.Blobs.resize(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
      char* slot = row.Data.data() + offsets_[c];
      // The byte in front of a value is 1 for NULL, and Encode resets it. Columns beyond the end
      // of Values therefore stay NULL.
      slot[0] = 1;
      if (c < Values.size() && !Values[c].IsNull() && !Values[c].IsEmpty()) Encode(c, Values[c], slot, row);
    }
    rows_.push_back(std::move(row));
  }
  // The stored value of a column, decoded from its storage format.
  Variant Stored(int RowIndex, int ColumnIndex) const {
    // Dates and times come back as raw numbers, not as date variants: ftDate as a day count,
    // ftDateTime as milliseconds. A row index out of range throws from at().
    const Row& row = rows_.at(static_cast<size_t>(RowIndex));
    const auto c = static_cast<size_t>(ColumnIndex);
    const char* slot = row.Data.data() + offsets_[c];
    if (slot[0] != 0) return Null();
    const char* d = slot + 1;
    switch (columns_[c].Type) {
      case ftString: return Variant(std::string(d));
      case ftSmallint: return Variant(Get<int16_t>(d));
      case ftWord: return Variant(static_cast<int32_t>(Get<uint16_t>(d)));
      case ftInteger:
      case ftAutoInc:
      case ftDate:
      case ftTime: return Variant(Get<int32_t>(d));
      case ftBoolean: return Variant(static_cast<int32_t>(Get<int16_t>(d)));
      case ftFloat:
      case ftCurrency:
      case ftDateTime: return Variant(Get<double>(d));
      case ftBytes: return Variant(std::string(d, static_cast<size_t>(columns_[c].Size)));
      case ftVarBytes: return Variant(std::string(d + 2, Get<uint16_t>(d)));
      case ftLargeint: return Variant(static_cast<long long>(Get<int64_t>(d)));
      case ftFMTBcd: {
        std::string text;
        TryBcdToStr(Get<TBcd>(d), text);
        return Variant::FromBcd(text);
      }
      case ftTimeStamp: return Variant::FromSQLTimeStamp(Get<TSQLTimeStamp>(d));
      case ftTimeStampOffset: return Variant::FromSQLTimeStampOffset(Get<TSQLTimeStampOffset>(d));
      default: return Variant(row.Blobs[c]);
    }
  }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // Removes a row behind the dataset's back: cursor_ and the filled buffers stay as they are. A
  // buffer of this row then finds no Id, so GetRecNo gives -1.
  void DeleteRow(int Index) { rows_.erase(rows_.begin() + Index); }

  int LiveBuffers() const { return liveBuffers_; }
  int RingSize() const { return BufferCount(); }
  int Handled() const { return handled_; }
  int Refreshes() const { return refreshes_; }
  using TDataSet::ActiveRecord;
  using TDataSet::BufferedRecordCount;
  using TDataSet::CalcFieldsSize;

  // Injected failures: the next N calls raise EDatabaseError with this text.
  int FailEdits = 0, FailPosts = 0, FailDeletes = 0;
  std::string FailText = "injected failure";
  bool ReadOnlyDataSet = false;
  // Translate maps 'a'..'z' to upper case towards the storage and back.
  bool UpperStorage = false;

  bool IsSequenced() override { return true; }

  int GetRecordCount() override {
    CheckActive();
    return RowCount();
  }

  int GetRecNo() override {
    CheckActive();
    // While calculated fields are worked out, the record in question is in CalcBuffer, which need
    // not be the active one.
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (GetBookmarkFlag(buffer) != bfCurrent) return -1;
    const int index = IndexOfId(BookmarkOf(buffer));
    return index < 0 ? -1 : index + 1;
  }

  void SetRecNo(int Value) override {
    CheckBrowseMode();
    // Numbers run from 1 to RowCount(); one outside, or the present one, is ignored without scroll
    // events.
    if (Value < 1 || Value > RowCount() || Value == GetRecNo()) return;
    DoBeforeScroll();
    cursor_ = Value - 1;
    CursorPosChanged();
    Resync({rmCenter});
    DoAfterScroll();
  }

  // The order is that of the rows now, not of the Ids: with Ids 1, 3, 2 in storage, bookmark 3
  // comes before 2. Null sorts last, and the bookmark of a deleted row, at index -1, ahead of the
  // rows present.
  int CompareBookmarks(const void* B1, const void* B2) override {
    if (B1 == nullptr) return B2 == nullptr ? 0 : 1;
    if (B2 == nullptr) return -1;
    const int a = IndexOfId(Get<int32_t>(static_cast<const char*>(B1)));
    const int b = IndexOfId(Get<int32_t>(static_cast<const char*>(B2)));
    return a < b ? -1 : (a > b ? 1 : 0);
  }

  bool BookmarkValid(const void* Bookmark) override {
    CheckActive();
    return Bookmark != nullptr && IndexOfId(Get<int32_t>(static_cast<const char*>(Bookmark))) >= 0;
  }

  // A null Buffer just asks whether the field has a value. NULL is marked in opposite ways: by
  // flag 1 in a data column, by 0 in the calculated part, so that zeroing the latter clears it.
  bool GetFieldData(TField* Field, void* Buffer) override {
    const char* rec = RecordForRead();
    if (rec == nullptr) return false;
    if (Field->FieldNo() > 0) {
      const auto c = static_cast<size_t>(Field->FieldNo() - 1);
      const char* slot = rec + offsets_[c];
      if (slot[0] != 0) return false;
      // A blob column has size 0, so just its flag counts here; the content comes through
      // CreateBlobStream.
      if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<size_t>(sizes_[c]));
      return true;
    }
    const TDataSetState s = State();
    // In the old-value state rec is a stored row, which ends at recordSize_ and has no calculated
    // part to read. In the filter state InRow fills the data part alone.
    if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields) return false;
    const char* slot = rec + recordSize_ + Field->Offset();
    if (slot[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }

  void SetFieldData(TField* Field, const void* Buffer) override {
    if (!dsWriteModes.Contains(State())) DatabaseError(SNotEditing, this);
    char* rec = RecordForWrite();
    if (rec == nullptr) return;
    if (Field->FieldNo() <= 0) {
      char* slot = rec + recordSize_ + Field->Offset();
      slot[0] = Buffer != nullptr ? 1 : 0;
      if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field->DataSize()));
      return;
    }
    if (State() == dsCalcFields) DatabaseError(SNotEditing, this);
    if (Field->ReadOnly() && State() != dsSetKey && State() != dsFilter)
      DatabaseErrorFmt(SFieldReadOnly, {Field->DisplayName()});
    // Runs before the buffer is touched, so a value it rejects by an exception leaves the old one
    // in place.
    Field->Validate(Buffer);
    const auto c = static_cast<size_t>(Field->FieldNo() - 1);
    char* slot = rec + offsets_[c];
    slot[0] = Buffer == nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<size_t>(sizes_[c]));
    // Sent once the value is in, so that listeners read the new one; writes in the new-value state
    // stay quiet.
    if (State() != dsCalcFields && State() != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }

  // The caller owns the stream. What was written takes effect when the stream is destroyed, so
  // that has to happen before Post.
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    return std::make_unique<TBlobStream>(*this, *static_cast<TBlobField*>(Field), Mode);
  }

  int Translate(const char* Src, char* Dest, bool ToOem) override {
    // The base class fills Dest first and the case is changed there in place: "Ab" is stored as
    // "AB" and read back as "ab".
    const int n = TDataSet::Translate(Src, Dest, ToOem);
    if (UpperStorage)
      for (int i = 0; i < n; ++i) Dest[i] = ToOem ? AnsiUpperChar(Dest[i]) : AnsiLowerChar(Dest[i]);
    return n;
  }

  bool Locate(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options) override {
    CheckBrowseMode();
    const int index = Find(KeyFields, KeyValues, Options);
    if (index < 0) return false;
    DoBeforeScroll();
    cursor_ = index;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
  }

  Variant Lookup(std::string_view KeyFields, const Variant& KeyValues, std::string_view ResultFields) override {
    const int index = Find(KeyFields, KeyValues, {});
    if (index < 0) return Null();
    // The result fields are read while the row is in TempBuffer, so neither cursor_ nor the active
    // record moves.
    return InRow(index, [&] { return FieldValues(ResultFields); });
  }

protected:
  TRecordBuffer AllocRecordBuffer() override {
    ++liveBuffers_;
    return new char[static_cast<size_t>(BufferSize())]();
  }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    --liveBuffers_;
    delete[] Buffer;
    Buffer = nullptr;
  }
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override {
    std::memcpy(Data, Buffer + BookmarkOffset(), 4);
  }
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override {
    std::memcpy(Buffer + BookmarkOffset(), Data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override {
    return static_cast<TBookmarkFlag>(Buffer[BookmarkOffset() + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
    Buffer[BookmarkOffset() + 4] = static_cast<char>(Value);
  }

  // cursor_ stands on the row last delivered or just outside: -1 before the first, RowCount()
  // after the last. With three rows, gmNext at 2 sets 3 and returns grEOF; gmPrior from there
  // delivers row 2 again.
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) override {
    const int count = RowCount();
    switch (GetMode) {
      case gmNext:
        if (cursor_ >= count - 1) {
          cursor_ = count;
          return grEOF;
        }
        ++cursor_;
        break;
      case gmPrior:
        if (cursor_ <= 0) {
          cursor_ = -1;
          return grBOF;
        }
        --cursor_;
        break;
      case gmCurrent:
        if (cursor_ < 0) return grBOF;
        if (cursor_ >= count) return grEOF;
        break;
    }
    const Row& row = rows_[static_cast<size_t>(cursor_)];
    std::memcpy(Buffer, row.Data.data(), static_cast<size_t>(recordSize_));
    std::memcpy(Buffer + BookmarkOffset(), &row.Id, 4);
    SetBookmarkFlag(Buffer, bfCurrent);
    // Comes last, since calculations read the data columns and may need the bookmark, as GetRecNo
    // does.
    GetCalcFields(Buffer);
    return grOK;
  }

  uint16_t GetRecordSize() override { return static_cast<uint16_t>(recordSize_); }

  void ClearCalcFields(TRecordBuffer Buffer) override {
    std::memset(Buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
  }

  void InternalInitRecord(TRecordBuffer Buffer) override {
    std::memset(Buffer, 0, static_cast<size_t>(recordSize_));
    for (size_t c = 0; c < columns_.size(); ++c) Buffer[offsets_[c]] = 1;
  }

  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (size_t c = 0; c < columns_.size(); ++c) {
      TFieldDef* def = FieldDefs().AddFieldDef();
      def->SetName(columns_[c].Name);
      def->SetDataType(columns_[c].Type);
      def->SetSize(columns_[c].Size);
      // Field numbers start at 1: GetFieldData and SetFieldData take 0 and below for calculated
      // fields and use the number less one as column index.
      def->SetFieldNo(static_cast<int>(c) + 1);
      if (columns_[c].ReadOnly) def->SetAttributes({faReadonly});
    }
  }

  void InternalOpen() override {
    open_ = true;
    // Marked stale so that Update reads the columns afresh, as SetColumns may have changed them.
    // CreateFields needs the definitions and BindFields the fields, so the order is fixed.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    cursor_ = -1;
  }

  void InternalClose() override {
    // The rows stay, so the dataset can be opened again with its data; blob values not yet posted
    // are dropped.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    pendingBlobs_.clear();
    open_ = false;
  }

  bool IsCursorOpen() override { return open_; }
  bool GetCanModify() override { return !ReadOnlyDataSet; }
  // One step before the first row, so that the next gmNext delivers it; InternalLast does the same
  // for gmPrior at the other end.
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = RowCount(); }

  void InternalGotoBookmark(const void* Bookmark) override {
    const int index = IndexOfId(Get<int32_t>(static_cast<const char*>(Bookmark)));
    if (index < 0) DatabaseError(SRecordNotFound, this);
    cursor_ = index;
  }
  void InternalSetToRecord(TRecordBuffer Buffer) override { InternalGotoBookmark(Buffer + BookmarkOffset()); }

  void InternalHandleException() override { ++handled_; }

  void InternalEdit() override { Inject(FailEdits); }

  void InternalPost() override {
    // Fails before anything is changed, so the row, the buffer and the pending blobs survive for
    // another try.
    Inject(FailPosts);
    TRecordBuffer buffer = ActiveBuffer();
    if (State() == dsEdit) {
      Row& row = rows_[static_cast<size_t>(IndexOfId(BookmarkOf(buffer)))];
      row.Data.assign(buffer, static_cast<size_t>(recordSize_));
      TakeBlobs(row);
      return;
    }
    AddBufferAsRow(buffer, GetBookmarkFlag(buffer) == bfEOF);
  }

  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
    Inject(FailPosts);
    AddBufferAsRow(Buffer, Append);
  }

  void InternalDelete() override {
    Inject(FailDeletes);
    // Erases at cursor_, so the cursor must already stand on the active record. Afterwards the
    // same index holds the row that followed, or equals RowCount() if the last one went.
    rows_.erase(rows_.begin() + cursor_);
  }

  void InternalCancel() override { pendingBlobs_.clear(); }
  void InternalRefresh() override { ++refreshes_; }

private:
  // Data holds recordSize_ bytes, flags included; Blobs has one entry per column, empty for
  // columns that are not blobs.
  struct Row {
    int32_t Id = 0;
    std::string Data;
    std::vector<std::string> Blobs;
  };

  // The blob values of the record being edited live here until Post.
  class TBlobStream : public TMemoryStream {
  public:
    // bmWrite starts empty and counts as changed from the start, so closing it unwritten sets the
    // blob to NULL. The other modes begin with a copy of the current value.
    TBlobStream(TMemoryDataSet& DataSet, TBlobField& Field, TBlobStreamMode Mode)
        : dataSet_(DataSet), field_(Field), mode_(Mode), column_(static_cast<size_t>(Field.FieldNo() - 1)) {
      if (Mode != bmRead) {
        if (Field.ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {Field.DisplayName()});
        if (DataSet.State() != dsEdit && DataSet.State() != dsInsert) DatabaseError(SNotEditing, &DataSet);
      }
      if (Mode == bmWrite) {
        changed_ = true;
      } else {
        const std::string value = DataSet.BlobValue(column_);
        // Calls the base Write, as the override would mark a bmReadWrite stream as changed.
        TMemoryStream::Write(value.data(), static_cast<int64_t>(value.size()));
        SetPosition(0);
      }
    }
    ~TBlobStream() override {
      if (!changed_) return;
      // An exception leaving a destructor would end the program, so whatever a listener raises is
      // caught and passed to the dataset's handler.
      try {
        dataSet_.pendingBlobs_[column_] = std::string(reinterpret_cast<const char*>(Memory()),
                                                      static_cast<size_t>(Size()));
        // An empty value is NULL. Flag and value are set before the event, so listeners see the
        // new state.
        dataSet_.ActiveBuffer()[dataSet_.offsets_[column_]] = Size() == 0 ? 1 : 0;
        field_.SetModified(true);
        dataSet_.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field_));
      } catch (...) {
        dataSet_.InternalHandleException();
      }
    }
    int64_t Write(const void* Buffer, int64_t Count) override {
      if (mode_ != bmRead) changed_ = true;
      return TMemoryStream::Write(Buffer, Count);
    }

  private:
    TMemoryDataSet& dataSet_;
    TBlobField& field_;
    TBlobStreamMode mode_;
    size_t column_;
    bool changed_ = false;
  };

  // Slots are packed without padding, so a value may lie at an unaligned address; memcpy reads it
  // there, where a cast pointer might not.
  template <typename T>
  static T Get(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <typename T>
  static void Put(char* p, T v) {
    std::memcpy(p, &v, sizeof v);
  }

  // Bytes behind the flag byte: a string has one more for its terminator, ftVarBytes two for its
  // length. Blobs take none, as they live in Row::Blobs.
  static int StorageSize(const Column& c) {
    switch (c.Type) {
      case ftString: return c.Size + 1;
      case ftSmallint:
      case ftWord:
      case ftBoolean: return 2;
      case ftInteger:
      case ftAutoInc:
      case ftDate:
      case ftTime: return 4;
      case ftFloat:
      case ftCurrency:
      case ftDateTime: return 8;
      case ftBytes: return c.Size;
      case ftVarBytes: return c.Size + 2;
      case ftLargeint: return 8;
      case ftFMTBcd: return static_cast<int>(sizeof(TBcd));
      case ftTimeStamp: return static_cast<int>(sizeof(TSQLTimeStamp));
      case ftTimeStampOffset: return static_cast<int>(sizeof(TSQLTimeStampOffset));
      default: return 0;
    }
  }

  void Layout() {
    offsets_.clear();
    sizes_.clear();
    int offset = 0;
    // An integer followed by a string of Size 10 gives offsets 0 and 5, sizes 4 and 11, and a
    // record of 17 bytes. The offset is that of the flag byte.
    for (const Column& c : columns_) {
      offsets_.push_back(offset);
      sizes_.push_back(StorageSize(c));
      offset += 1 + StorageSize(c);
    }
    recordSize_ = offset;
  }

  // Expects a zeroed slot, as AddRow provides: a string cut at Size keeps its terminator, and
  // short ftBytes values end in zeros.
  void Encode(size_t c, const Variant& v, char* slot, Row& row) const {
    slot[0] = 0;
    char* d = slot + 1;
    switch (columns_[c].Type) {
      case ftString: {
        const std::string s = v.AsString();
        std::memcpy(d, s.data(), std::min(s.size(), static_cast<size_t>(columns_[c].Size)));
        break;
      }
      case ftSmallint: Put<int16_t>(d, v.AsSmallint()); break;
      case ftWord: Put<uint16_t>(d, static_cast<uint16_t>(v.AsInteger())); break;
      case ftInteger:
      case ftAutoInc: Put<int32_t>(d, v.AsInteger()); break;
      case ftBoolean: Put<int16_t>(d, v.AsBoolean() ? 1 : 0); break;
      case ftFloat:
      case ftCurrency: Put<double>(d, v.AsDouble()); break;
      case ftDate: Put<int32_t>(d, DateTimeToTimeStamp(v.AsDate()).Date); break;
      case ftTime: Put<int32_t>(d, DateTimeToTimeStamp(v.AsDate()).Time); break;
      case ftDateTime:
        Put<double>(d, static_cast<double>(TimeStampToMSecs(DateTimeToTimeStamp(v.AsDate()))));
        break;
      case ftBytes: {
        const std::string s = v.AsString();
        std::memcpy(d, s.data(), std::min(s.size(), static_cast<size_t>(columns_[c].Size)));
        break;
      }
      case ftVarBytes: {
        const std::string s = v.AsString();
        const auto n = static_cast<uint16_t>(std::min(s.size(), static_cast<size_t>(columns_[c].Size)));
        Put<uint16_t>(d, n);
        std::memcpy(d + 2, s.data(), n);
        break;
      }
      case ftLargeint: Put<int64_t>(d, v.AsInt64()); break;
      case ftFMTBcd: {
        TBcd bcd;
        TryStrToBcd(v.AsBcdText(), bcd);
        Put<TBcd>(d, bcd);
        break;
      }
      case ftTimeStamp: Put<TSQLTimeStamp>(d, v.AsSQLTimeStamp().Stamp); break;
      case ftTimeStampOffset: Put<TSQLTimeStampOffset>(d, v.AsSQLTimeStamp()); break;
      default:
        row.Blobs[c] = v.AsString();
        slot[0] = row.Blobs[c].empty() ? 1 : 0;
        break;
    }
  }

  // A buffer holds the data part, the calculated fields, the 4-byte Id and the flag byte. With 17
  // bytes of data and nothing calculated, the Id is at 17, the flag at 21, and the buffer has 22
  // bytes.
  int BookmarkOffset() const { return recordSize_ + CalcFieldsSize(); }
  int BufferSize() const { return BookmarkOffset() + 5; }
  int32_t BookmarkOf(TRecordBuffer Buffer) const { return Get<int32_t>(Buffer + BookmarkOffset()); }

  int IndexOfId(int32_t Id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].Id == Id) return static_cast<int>(i);
    return -1;
  }

  const char* RecordForRead() {
    switch (State()) {
      case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
      case dsNewValue: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      case dsFilter: return TempBuffer();
      case dsOldValue: {
        // Edits stay in the buffer until the post, so the stored row still has the old values.
        const int index = IndexOfId(BookmarkOf(ActiveBuffer()));
        return index < 0 ? nullptr : rows_[static_cast<size_t>(index)].Data.data();
      }
      default: return nullptr;
    }
  }

  char* RecordForWrite() {
    switch (State()) {
      case dsEdit:
      case dsInsert:
      case dsNewValue: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      default: return nullptr;
    }
  }

  std::string BlobValue(size_t Column) {
    // A value written since the edit began wins. A new record has none otherwise: its bookmark may
    // name a neighbouring row, whose blob must not show up here.
    if (State() == dsEdit || State() == dsInsert) {
      auto it = pendingBlobs_.find(Column);
      if (it != pendingBlobs_.end()) return it->second;
      if (State() == dsInsert) return {};
    }
    if (IsEmpty()) return {};
    const int index = IndexOfId(BookmarkOf(ActiveBuffer()));
    return index < 0 ? std::string() : rows_[static_cast<size_t>(index)].Blobs[Column];
  }

  void TakeBlobs(Row& row) {
    for (auto& [column, value] : pendingBlobs_) row.Blobs[column] = value;
    pendingBlobs_.clear();
  }

  void AddBufferAsRow(TRecordBuffer Buffer, bool Append) {
    Row row;
    row.Id = nextId_++;
    row.Data.assign(Buffer, static_cast<size_t>(recordSize_));
    row.Blobs.resize(columns_.size());
    TakeBlobs(row);
    int at = RowCount();
    // The bookmark of an inserted record names the row it goes in front of: inserting before Id 2
    // in 1, 2 gives 1, 3, 2. If that row is gone, the new one goes to the end.
    if (!Append && GetBookmarkFlag(Buffer) == bfInserted) {
      const int before = IndexOfId(BookmarkOf(Buffer));
      if (before >= 0) at = before;
    } else if (!Append && GetBookmarkFlag(Buffer) == bfBOF) {
      at = 0;
    }
    rows_.insert(rows_.begin() + at, std::move(row));
    cursor_ = at;
  }

  void Inject(int& Count) {
    // FailPosts = 2 makes two posts fail and lets the third through.
    if (Count > 0) {
      --Count;
      DatabaseError(FailText);
    }
  }

  // Runs Read with the row's data in TempBuffer, where RecordForRead looks in the filter state.
  // The state is restored on both ways out, but not before the result is computed, as Read depends
  // on it. Read has to return a value.
  template <typename F>
  auto InRow(int Index, F&& Read) -> decltype(Read()) {
    const TDataSetState saved = SetTempState(dsFilter);
    std::memcpy(TempBuffer(), rows_[static_cast<size_t>(Index)].Data.data(), static_cast<size_t>(recordSize_));
    try {
      auto result = Read();
      RestoreState(saved);
      return result;
    } catch (...) {
      RestoreState(saved);
      throw;
    }
  }

  int Find(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options) {
    std::vector<TField*> keys;
    GetFieldList(keys, KeyFields);
    for (int i = 0; i < RowCount(); ++i) {
      const bool match = InRow(i, [&] {
        for (size_t k = 0; k < keys.size(); ++k) {
          // A single key is compared with KeyValues itself, several with its elements in the order
          // of KeyFields.
          const Variant want = keys.size() == 1 ? KeyValues : KeyValues.GetElement(static_cast<int32_t>(k));
          const Variant have = keys[k]->AsVariant();
          if (Options.Contains(loCaseInsensitive) ? !AnsiSameText(VarToStr(have), VarToStr(want)) : have != want)
            return false;
        }
        return true;
      });
      if (match) return i;
    }
    return -1;
  }

  std::vector<Column> columns_;
  std::vector<int> offsets_;
  std::vector<int> sizes_;
  int recordSize_ = 0;
  std::vector<Row> rows_;
  // Keyed by column index and meant for the one record in edit; post, cancel and close empty it.
  std::map<size_t, std::string> pendingBlobs_;
  // Grows and is never set back, so the bookmark of a deleted row cannot match a later one.
  int32_t nextId_ = 1;
  int cursor_ = -1;
  bool open_ = false;
  int liveBuffers_ = 0;
  int handled_ = 0;
  int refreshes_ = 0;
};

// A link that records what it is told and can read its window of records.
class TRecordingLink : public TDataLink {
public:
  explicit TRecordingLink(int Buffers = 1) { SetBufferCount(Buffers); }
  std::vector<std::string> Events;
  std::vector<int> Scrolls;
  std::function<void()> OnUpdateData;

  // The value of Field in every record of the window, in order.
  std::vector<std::string> Window(const std::string& Field) {
    std::vector<std::string> result;
    // Field values follow the link's active record, so it is moved through the window and put
    // back.
    const int saved = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      result.push_back(DataSet()->FieldByName(Field)->AsString());
    }
    SetActiveRecord(saved);
    return result;
  }

protected:
  void ActiveChanged() override { Events.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { Events.push_back(Editing() ? "editing" : "not editing"); }
  void DataSetChanged() override { Events.push_back("dataset"); }
  void DataSetScrolled(int Distance) override {
    Scrolls.push_back(Distance);
    Events.push_back("scrolled");
  }
  void LayoutChanged() override { Events.push_back("layout"); }
  void RecordChanged(TField* Field) override {
    Events.push_back(Field ? "field " + Field->FieldName() : "record");
  }
  void CheckBrowseMode() override { Events.push_back("check"); }
  void UpdateData() override {
    Events.push_back("update");
    // Runs after the entry is logged, and may be left unset.
    if (OnUpdateData) OnUpdateData();
  }
  void FocusControl(TField** Field) override { Events.push_back("focus " + (*Field)->FieldName()); }
};

// The message of the host exception `f` raises, or "(no error)".
template <typename F>
std::string ErrorOf(F&& f) {
  // Exceptions of other types pass through to the test.
  try {
    f();
  } catch (const host::Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace dbtest
