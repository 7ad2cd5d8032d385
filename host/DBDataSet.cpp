// TDataSet: the record-buffer ring, navigation, editing and data events.
#include <algorithm>
#include <cstring>

#include "host/DB.h"

namespace host {

namespace {

// Runs Body, then Finally, also when Body raises (the exception passes on).
template <typename B, typename F>
void TryFinally(B&& Body, F&& Finally) {
  // Finally runs outside the try on the normal path, so an exception of its own cannot run it
  // twice. If it raises after Body failed, its exception replaces Body's.
  try {
    Body();
  } catch (...) {
    Finally();
    throw;
  }
  Finally();
}

// Names are trimmed and empty parts dropped: "Id; ;City" gives Id and City, and an empty string
// gives an empty list.
std::vector<std::string> SplitFieldNames(std::string_view Names) {
  std::vector<std::string> result;
  size_t pos = 0;
  while (pos <= Names.size()) {
    size_t end = Names.find(';', pos);
    if (end == std::string_view::npos) end = Names.size();
    std::string name = Trim(Names.substr(pos, end - pos));
    if (!name.empty()) result.push_back(std::move(name));
    pos = end + 1;
  }
  return result;
}

}  // namespace

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), fields_(this), fieldDefs_(this) {}

// Destroying comes first: with csDestroying set, UpdateBufferCount returns at once while the
// sources are detached, and does not reach for the descendant's cursor or buffers.
TDataSet::~TDataSet() {
  Destroying();
  while (!dataSources_.empty()) RemoveDataSource(dataSources_.back());
  fields_.Clear();
}

// ---------------------------------------------------------------------------
// Opening and closing.

void TDataSet::SetActive(bool Value) {
  // While the component is being read, the value is only noted; Loaded opens the dataset later.
  if (ComponentState().Contains(csReading)) {
    streamedActive_ = Value;
    return;
  }
  if (Active() == Value) return;
  const bool destroying = ComponentState().Contains(csDestroying);
  if (Value) {
    // Runs before the try, so a handler that raises here leaves the dataset closed with nothing to
    // undo.
    DoBeforeOpen();
    try {
      OpenCursor(false);
      SetState(dsBrowse);
    } catch (...) {
      // The state goes back before the buffers are freed, so links that had already become active
      // let go of the records first.
      SetState(dsInactive);
      CloseCursor();
      throw;
    }
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!destroying) DoBeforeClose();
    // The same order on a normal close: links turn inactive while the ring still exists.
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool InfoQuery) {
  // An information query reads the field definitions only; no ring is built and no state changes.
  if (InfoQuery) {
    InternalInitFieldDefs();
    return;
  }
  // Noted before InternalOpen, since opening may change the number of fields.
  defaultFields_ = FieldCount() == 0;
  InternalOpen();
  // Allocates the ring and reads the first records. CloseCursor left bufferCount_ at 0, so even a
  // ring of one counts as a change and gets filled. recordCount_ is therefore known when eof_ is
  // set.
  UpdateBufferCount();
  bof_ = true;
  eof_ = recordCount_ == 0;
}

// The ring is released before InternalClose, so FreeRecordBuffer runs while the descendant's
// cursor still exists. Resetting bufferCount_ makes the next opening build a new ring.
void TDataSet::CloseCursor() {
  FreeFieldBuffers();
  ClearBuffers();
  calcBuffer_ = nullptr;
  SetBufListSize(0);
  bufferCount_ = 0;
  InternalClose();
}

// A closed dataset is opened for information only and closed again, also when reading the
// definitions fails.
void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  TryFinally([this] { OpenCursor(true); }, [this] { CloseCursor(); });
}

// A failure to open at design time is handed to InternalHandleException, so that loading goes on;
// at run time it is raised.
void TDataSet::Loaded() {
  TComponent::Loaded();
  if (!streamedActive_) return;
  try {
    SetActive(true);
  } catch (...) {
    if (!ComponentState().Contains(csDesigning)) throw;
    InternalHandleException();
  }
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(SDataSetClosed, this);
}

// A dataset being updated or designed is closed quietly; otherwise an open one is an error.
void TDataSet::CheckInactive() {
  if (!Active()) return;
  const TComponentState cs = ComponentState();
  if (cs.Contains(csUpdating) || cs.Contains(csDesigning))
    Close();
  else
    DatabaseError(SDataSetOpen, this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Pending control input is collected first because it can set modified_, which decides the
      // next step. An insert nobody changed is cancelled and leaves no record behind.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

// ---------------------------------------------------------------------------
// The ring.

void TDataSet::SetBufListSize(int Value) {
  // Shrinking frees buffers from the tail, so rows worth keeping must have been moved to the front
  // before.
  const int old = static_cast<int>(buffers_.size());
  if (old == Value) return;
  if (Value < old) {
    for (int i = Value; i < old; ++i) FreeRecordBuffer(buffers_[static_cast<size_t>(i)]);
    buffers_.resize(static_cast<size_t>(Value));
    return;
  }
  // Reserving first keeps push_back from failing after a buffer was allocated, which would leak
  // it. If an allocation fails, the buffers added so far are freed and the old size stands.
  buffers_.reserve(static_cast<size_t>(Value));
  try {
    while (static_cast<int>(buffers_.size()) < Value) buffers_.push_back(AllocRecordBuffer());
  } catch (...) {
    while (static_cast<int>(buffers_.size()) > old) {
      FreeRecordBuffer(buffers_.back());
      buffers_.pop_back();
    }
    throw;
  }
}

// Changes the number of usable rows while the active record and the links' windows stay on the
// same records: indexes into the ring are moved by the same amount as the rows.
void TDataSet::SetBufferCount(int Value) {
  if (bufferCount_ == Value) return;
  auto adjustLinks = [this](int Delta) {
    if (Delta == 0) return;
    for (TDataSource* source : dataSources_)
      for (TDataLink* link : source->dataLinks_)
        if (link->active_) link->firstRecord_ += Delta;
  };
  if (bufferCount_ > Value && recordCount_ > 0) {
    // Keep the records the links show at the top of the smaller ring.
    int delta = activeRecord_;
    for (TDataSource* source : dataSources_)
      for (TDataLink* link : source->dataLinks_)
        if (link->active_ && link->firstRecord_ < delta) delta = link->firstRecord_;
    // MoveBuffer rotates, so no buffer is lost or doubled. Shrinking to 3 with delta 5 brings rows
    // 5, 6 and 7 to 0, 1 and 2.
    for (int i = 0; i < Value; ++i) MoveBuffer(i + delta, i);
    activeRecord_ -= delta;
    if (currentRecord_ != -1) currentRecord_ -= delta;
    if (recordCount_ > Value) recordCount_ = Value;
    adjustLinks(-delta);
  }
  // One buffer more than the usable rows: with a full ring, the next record is read into the
  // buffer at index bufferCount_.
  SetBufListSize(Value + 1);
  bufferCount_ = Value;
  if (!ComponentState().Contains(csDestroying)) {
    // Room left over is filled from below first, then from above. Records added above push the
    // others down, so the windows move by their number: growing from 3 to 5 at the end of the data
    // adds 2 to each active link's firstRecord_.
    GetNextRecords();
    adjustLinks(GetPriorRecords());
  }
}

// Inactive links count too, and the minimum is one row. A closed dataset is skipped, as opening it
// calls this again.
void TDataSet::UpdateBufferCount() {
  if (ComponentState().Contains(csDestroying) || !IsCursorOpen()) return;
  int wanted = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_) wanted = std::max(wanted, link->bufferCount_);
  SetBufferCount(wanted);
}

// The buffers in between close up by one place. From A B C D, moving 0 to 3 gives B C D A, and
// moving 3 to 0 gives D A B C.
void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  auto first = buffers_.begin();
  if (CurIndex < NewIndex)
    std::rotate(first + CurIndex, first + CurIndex + 1, first + NewIndex + 1);
  else
    std::rotate(first + NewIndex, first + CurIndex, first + CurIndex + 1);
}

// The buffers stay allocated; only the bookkeeping is reset. With currentRecord_ at -1, the next
// SetCurrentRecord has to position the cursor.
void TDataSet::ClearBuffers() noexcept {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = false;
  eof_ = false;
}

// Makes buffer 0 the only record, both active and under the cursor. It also clears bof_ and eof_,
// so callers that want one of them must set it afterwards.
void TDataSet::ActivateBuffers() noexcept {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::SetEmptyEnds() noexcept {
  if (recordCount_ == 0) {
    bof_ = true;
    eof_ = true;
  }
}

// Brings the descendant's cursor to the record in a ring buffer. A row flagged bfBOF or bfEOF has
// no record to go to, so the matching end of the data is used.
void TDataSet::SetCurrentRecord(int Index) {
  if (currentRecord_ == Index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = Index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    // Reading continues from the last row in the ring, wherever the cursor was before.
    SetCurrentRecord(recordCount_ - 1);
    // The record being inserted stands where the cursor's row is: that row
    // itself comes next.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // The record goes into the spare buffer, so a failed read leaves the visible rows untouched.
  if (GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    // In a full ring the top row's buffer becomes the new spare and the rest move up.
    // activeRecord_ is not changed, so it now names the following record.
    MoveBuffer(0, recordCount_);
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The spare goes to the top. In a ring with room, activeRecord_ rises with its record; in a
    // full one the last row drops into the spare and activeRecord_ names the record before.
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

// Returns how many records were added; it stops at a full ring or at the first failed read.
int TDataSet::GetNextRecords() {
  int result = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++result;
  return result;
}

// The result is also the number of places by which the older rows moved down, which SetBufferCount
// needs for the links.
int TDataSet::GetPriorRecords() {
  int result = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++result;
  return result;
}

// Rebuilds the ring around the cursor's record. With rmExact that record must be readable or an
// error is raised; otherwise the next and then the prior one may stand in, and if none is found
// the dataset is shown as empty.
void TDataSet::Resync(TResyncMode Mode) {
  TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)];
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    SetEmptyEnds();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the record: 2 for a centred record in a ring of 5, otherwise
  // its present row, so that it keeps its place on screen. It must be read before ActivateBuffers
  // sets activeRecord_ to 0.
  int count = Mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  TryFinally(
      [&] {
        while (count > 0 && GetPriorRecord()) --count;
        // Rows below are filled next; if the data ends early, the remaining room is filled from
        // above.
        GetNextRecords();
        GetPriorRecords();
      },
      [this] { DataEvent(deDataSetChange, 0); });
}

// ---------------------------------------------------------------------------
// Navigation.

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  TryFinally(
      [this] {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
      },
      [this] {
        // Set only after the reads, because ActivateBuffers clears the flag. The closing steps run
        // also when a read raised, so the controls show what the ring now holds.
        bof_ = true;
        SetEmptyEnds();
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
      });
}

// Mirrors First. Records added at the top push the last one down, so in a ring of 5 with enough
// data activeRecord_ ends at 4.
void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  TryFinally(
      [this] {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
      },
      [this] {
        eof_ = true;
        SetEmptyEnds();
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
      });
}

// Returns the distance really covered, with its sign. With a single record left below, MoveBy(2)
// returns 1 and sets eof_.
int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !eof_) || (Distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    // How far the records moved inside the ring (negative: towards its start).
    int scrollCount = 0;
    TryFinally(
        [&] {
          while (Distance > 0) {
            // While the next record is already in the ring, only the index moves; nothing is read.
            if (activeRecord_ < recordCount_ - 1) {
              ++activeRecord_;
            } else {
              // Must be taken before the read, which may change recordCount_. A full ring of 3
              // with record 2 active, moved by 2, ends with scrollCount -2 and activeRecord_ still
              // 2; with room in the ring, the index advances instead.
              const int shift = recordCount_ < bufferCount_ ? 0 : 1;
              if (!GetNextRecord()) {
                eof_ = true;
                break;
              }
              scrollCount -= shift;
              if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
            }
            --Distance;
            ++result;
          }
          while (Distance < 0) {
            if (activeRecord_ > 0) {
              --activeRecord_;
            } else {
              const bool full = recordCount_ == bufferCount_;
              if (!GetPriorRecord()) {
                bof_ = true;
                break;
              }
              // The new record went in at the top: every record moved one place down.
              ++scrollCount;
              // With room in the ring, GetPriorRecord raised activeRecord_ to stay on the old
              // record, so one step back reaches the new one.
              if (!full) --activeRecord_;
            }
            ++Distance;
            --result;
          }
        },
        [&] {
          // Sent also when no record was found, so that links and handlers learn of the attempt.
          DataEvent(deDataSetScroll, scrollCount);
          DoAfterScroll();
        });
  }
  return result;
}

// ---------------------------------------------------------------------------
// Editing.

void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  // The cursor is put back on the active record before each attempt, since a failed one may have
  // moved it. An action other than daFail or daAbort tries again; without a handler the error
  // passes on. Exceptions that are not EDatabaseError leave at once.
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& E) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(this, E, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // There is no record to edit in an empty dataset, so editing starts a new one.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // Runs before SetState, so a refused edit leaves the dataset browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

// These steps may raise; they come before the ring is touched, so a refused insert leaves the rows
// as they were.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::InsertBuffer() {
  // Read before the move, while ActiveBuffer is still the old record. The new row receives this
  // bookmark, so it carries the place where it is inserted.
  const TBookmarkStr oldCurrent = Bookmark();
  // The spare slides in at the active row and the rows below move down. From A B C in a full ring
  // of 3 with B active comes A, new, B, and C's buffer is the spare.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (recordCount_ == 0)
    SetBookmarkFlag(buffer, bfBOF);
  else if (!oldCurrent.empty())
    SetBookmarkData(buffer, oldCurrent.data());
  if (recordCount_ < bufferCount_) ++recordCount_;
}

// The new row starts alone, flagged bfEOF, so the first read of GetPriorRecords positions the
// cursor through InternalLast. Records then go in above it, and it stays active at the bottom.
void TDataSet::AppendBuffer() {
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
}

void TDataSet::EndInsertAppend() {
  // The state changes before OnNewRecord, so its handler can already assign field values.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A handler that raises undoes the insert: back to browsing, with the ring read again from the
    // cursor.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Values given by OnNewRecord are defaults, not changes; CheckBrowseMode still cancels a record
  // that was not touched afterwards.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  InsertBuffer();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  AppendBuffer();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Post() {
  // Collects pending control input and raises if the dataset is not in an edit mode, so calling
  // Post while browsing is an error.
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation(
      [this] {
        // Inside the operation, so a missing value also reaches OnPostError and is checked again
        // on a retry. If posting fails, the dataset stays in its edit state.
        CheckRequiredFields();
        InternalPost();
      },
      OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Read before SetState overwrites it. Cancelling an insert takes the user to another record, so
  // the scroll events fire too; cancelling an edit stays put.
  const bool scrolls = state_ == dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterCancel();
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // The pending record was not stored yet, so deleting it means cancelling.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty, this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The cursor's record is gone: Resync takes what is current there, else the next record, else
  // the prior one.
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

// Inserts and posts in one call, storing through InternalAddRecord instead of InternalPost. An
// exception while filling or posting cancels the new record before it passes on.
void TDataSet::AddRecord(const std::vector<Variant>& Values, bool Append) {
  BeginInsertAppend();
  if (Append)
    AppendBuffer();
  else
    InsertBuffer();
  InternalInsert();
  EndInsertAppend();
  try {
    SetFields(Values);
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    CheckOperation(
        [this, Append] {
          CheckRequiredFields();
          InternalAddRecord(ActiveBuffer(), Append);
        },
        OnPostError);
  } catch (...) {
    Cancel();
    throw;
  }
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

void TDataSet::InsertRecord(const std::vector<Variant>& Values) { AddRecord(Values, false); }

void TDataSet::AppendRecord(const std::vector<Variant>& Values) { AddRecord(Values, true); }

// Values go to the fields by position and surplus ones are ignored. An empty Variant skips its
// field: 1, empty, 3 sets the first and third. Controls are held back so that they refresh once.
void TDataSet::SetFields(const std::vector<Variant>& Values) {
  const size_t count = std::min(Values.size(), static_cast<size_t>(FieldCount()));
  DisableControls();
  TryFinally(
      [&] {
        for (size_t i = 0; i < count; ++i)
          if (!Values[i].IsEmpty()) fields_[static_cast<int>(i)]->SetAsVariant(Values[i]);
      },
      [this] { EnableControls(); });
}

void TDataSet::ClearFields() {
  if (!dsEditModes.Contains(state_)) DatabaseError(SNotEditing, this);
  DataEvent(deCheckBrowseMode, 0);
  // Cached field data is dropped before the record is initialized, so old values cannot show
  // through.
  FreeFieldBuffers();
  InternalInitRecord(ActiveBuffer());
  if (state_ != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

// Asks the links to write their pending input into the fields; their UpdateData runs before this
// returns.
void TDataSet::UpdateRecord() {
  if (!dsEditModes.Contains(state_)) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  // Comes last; InsertBuffer and AppendBuffer may replace this flag afterwards.
  SetBookmarkFlag(Buffer, bfInserted);
}

// Stops at the first missing value and focuses its field before raising. Read-only and calculated
// fields are exempt, as the user cannot fill them.
void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField* field = fields_[i];
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
      field->FocusControl();
      DatabaseErrorFmt(SFieldRequired, {field->DisplayName()});
    }
  }
}

void TDataSet::FreeFieldBuffers() {
  for (int i = 0; i < fields_.Count(); ++i) fields_[i]->FreeBuffers();
}

// ---------------------------------------------------------------------------
// States and events.

void TDataSet::SetState(TDataSetState Value) {
  // The new state is stored and modified_ cleared before the event goes out, because the data
  // sources read State() while handling it.
  if (state_ == Value) return;
  state_ = Value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

// Switches the state without telling anyone. The raised disableCount_ holds events back until
// RestoreState, which must be called once for each call with the value returned here.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = state_;
  state_ = Value;
  ++disableCount_;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  state_ = Value;
  --disableCount_;
}

void TDataSet::DisableControls() {
  // Calls nest; only the outermost one notes the state and the event to send at the end.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

// A call without a matching DisableControls does nothing. The last one reports a changed state,
// then one refresh. A dataset closed and reopened in between has the same state again, so only
// deLayoutChange is sent.
void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  if (disableState_ != state_) DataEvent(deUpdateState, 0);
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_, 0);
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(Info);
      // This bookkeeping runs even while controls are disabled. A changed calculated or lookup
      // field does not make the record modified.
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
      // Calculated values are renewed before the field's Change, so what runs there sees current
      // ones.
      UpdateCalcFields();
      field->Change();
      break;
    }
    case dePropertyChange:
      fieldDefs_.SetUpdated(false);
      break;
    default:
      break;
  }
  if (!ControlsDisabled() && state_ != dsBlockRead) {
    // A handler may detach a source; walk a copy.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources)
      if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end())
        source->DataEvent(Event, Info);
  } else if ((Event == deUpdateState && state_ == dsInactive) || Event == deLayoutChange) {
    // While events are held back, a close or layout change raises the final refresh to
    // deLayoutChange.
    enableEvent_ = deLayoutChange;
  }
}

void TDataSet::UpdateCalcFields() {
  if (calcFieldsSize_ > 0 && autoCalcFields_ && (state_ == dsEdit || state_ == dsInsert))
    GetCalcFields(ActiveBuffer());
}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (calcFieldsSize_ == 0) return;
  const TDataSetState saved = state_;
  // Assigned directly, so the sources do not see this passing state; it is restored also when a
  // handler raises.
  state_ = dsCalcFields;
  TryFinally([&] { CalculateFields(Buffer); }, [&] { state_ = saved; });
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  // Points the calculated fields at the record being computed, which need not be the active one.
  calcBuffer_ = Buffer;
  if (state_ != dsInternalCalc) {
    // Slots are cleared first, so values the handler leaves out read as NULL. Lookups come before
    // OnCalcFields, whose handler can then use them.
    ClearCalcFields(Buffer);
    for (int i = 0; i < fields_.Count(); ++i)
      if (fields_[i]->FieldKind() == fkLookup) fields_[i]->CalcLookupValue();
  }
  DoOnCalcFields();
}

void TDataSet::FireEvent(const TDataSetNotifyEvent& Event) {
  if (Event) Event(this);
}

void TDataSet::DoAfterCancel() { FireEvent(AfterCancel); }
void TDataSet::DoAfterClose() { FireEvent(AfterClose); }
void TDataSet::DoAfterDelete() { FireEvent(AfterDelete); }
void TDataSet::DoAfterEdit() { FireEvent(AfterEdit); }
void TDataSet::DoAfterInsert() { FireEvent(AfterInsert); }
void TDataSet::DoAfterOpen() { FireEvent(AfterOpen); }
void TDataSet::DoAfterPost() { FireEvent(AfterPost); }
void TDataSet::DoAfterScroll() { FireEvent(AfterScroll); }
void TDataSet::DoBeforeCancel() { FireEvent(BeforeCancel); }
void TDataSet::DoBeforeClose() { FireEvent(BeforeClose); }
void TDataSet::DoBeforeDelete() { FireEvent(BeforeDelete); }
void TDataSet::DoBeforeEdit() { FireEvent(BeforeEdit); }
void TDataSet::DoBeforeInsert() { FireEvent(BeforeInsert); }
void TDataSet::DoBeforeOpen() { FireEvent(BeforeOpen); }
void TDataSet::DoBeforePost() { FireEvent(BeforePost); }
void TDataSet::DoBeforeScroll() { FireEvent(BeforeScroll); }
void TDataSet::DoOnCalcFields() { FireEvent(OnCalcFields); }
void TDataSet::DoOnNewRecord() { FireEvent(OnNewRecord); }

// ---------------------------------------------------------------------------
// Defaults of the descendant interface.

void TDataSet::InternalCancel() {}
// The empty hooks and plain results from here on let a descendant override only what it supports;
// -1 stands for a record count or number that is not known.
void TDataSet::InternalEdit() {}
void TDataSet::InternalInsert() {}
void TDataSet::InternalRefresh() {}
void TDataSet::ClearCalcFields(TRecordBuffer) {}
bool TDataSet::GetCanModify() { return true; }
int TDataSet::GetRecordCount() { return -1; }
int TDataSet::GetRecNo() { return -1; }
void TDataSet::SetRecNo(int) {}
bool TDataSet::IsSequenced() { return true; }
// Null means no master, which ends the walk in both IsLinkedTo methods.
TDataSource* TDataSet::GetDataSource() { return nullptr; }
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }
bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }
bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) { return false; }
Variant TDataSet::Lookup(std::string_view, const Variant&, std::string_view) { return Null(); }
bool TDataSet::BookmarkValid(const void*) { return false; }

// Copies without converting. A null Src leaves Dest as it is and returns its length; memmove
// allows the buffers to overlap.
int TDataSet::Translate(const char* Src, char* Dest, bool) {
  if (Src != nullptr && Src != Dest) std::memmove(Dest, Src, std::strlen(Src) + 1);
  return static_cast<int>(std::strlen(Dest));
}

// A null bookmark sorts after any other and equals another null. Otherwise the raw bytes decide,
// over bookmarkSize_ of them.
int TDataSet::CompareBookmarks(const void* Bookmark1, const void* Bookmark2) {
  if (Bookmark1 == nullptr) return Bookmark2 == nullptr ? 0 : 1;
  if (Bookmark2 == nullptr) return -1;
  const int c = std::memcmp(Bookmark1, Bookmark2, static_cast<size_t>(bookmarkSize_));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Bookmarks.

bool TDataSet::BookmarkAvailable() {
  // Only a row flagged bfCurrent has a bookmark; a freshly inserted one does not.
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

// The string has the full bookmarkSize_ and may contain zero bytes, so its length must be kept
// when it is stored. Without a bookmark it is empty.
TBookmarkStr TDataSet::Bookmark() {
  if (!BookmarkAvailable()) return {};
  TBookmarkStr result(static_cast<size_t>(bookmarkSize_), '\0');
  GetBookmarkData(ActiveBuffer(), result.data());
  return result;
}

void TDataSet::GotoBookmark(const TBookmarkStr& Value) {
  // An empty bookmark is ignored, so the result of Bookmark() can be passed back unchecked.
  if (Value.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Value.data());
  // The bookmarked record must still exist, or Resync raises; it is shown in the middle of the
  // ring.
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

// ---------------------------------------------------------------------------
// Fields.

TField* TDataSet::FieldByName(std::string_view FieldName) const {
  TField* field = fields_.FindField(FieldName);
  if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, {std::string(FieldName)}, this);
  return field;
}

// Existing fields are preferred; without them the names come from the refreshed definitions.
void TDataSet::GetFieldNames(TStrings& List) {
  if (fields_.Count() > 0) {
    fields_.GetFieldNames(List);
    return;
  }
  fieldDefs_.Update();
  List.BeginUpdate();
  TryFinally(
      [&] {
        List.Clear();
        for (int i = 0; i < fieldDefs_.Count(); ++i) List.Add(fieldDefs_[i]->Name());
      },
      [&] { List.EndUpdate(); });
}

// Adds to List without clearing it; an unknown name raises.
void TDataSet::GetFieldList(std::vector<TField*>& List, std::string_view FieldNames) const {
  for (const std::string& name : SplitFieldNames(FieldNames)) List.push_back(FieldByName(name));
}

// One name gives the plain value, several give an array in the order of the names. SetFieldValues
// expects the same shape.
Variant TDataSet::FieldValues(std::string_view FieldNames) {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  if (list.size() == 1) return list.front()->AsVariant();
  std::vector<Variant> values;
  values.reserve(list.size());
  for (TField* field : list) values.push_back(field->AsVariant());
  return VarArrayOf(values);
}

void TDataSet::SetFieldValues(std::string_view FieldNames, const Variant& Value) {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  if (list.size() == 1) {
    list.front()->SetAsVariant(Value);
    return;
  }
  // The array's own lower bound is respected: with a bound of 1, element 1 goes to the first
  // field.
  const int32_t low = VarArrayLowBound(Value, 1);
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetAsVariant(Value.GetElement(low + static_cast<int32_t>(i)));
}

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    TFieldDef* def = fieldDefs_[i];
    if (def->DataType() == ftUnknown) continue;
    if (def->Attributes().Contains(faHiddenCol) && !fieldDefs_.HiddenFields()) continue;
    def->CreateField(this);
  }
}

void TDataSet::DestroyFields() { fields_.Clear(); }

void TDataSet::BindFields(bool Binding) {
  // The counters start again on each binding, since slot offsets are handed out in field order.
  calcFieldsSize_ = 0;
  blobFieldCount_ = 0;
  for (int i = 0; i < fields_.Count(); ++i) {
    TField* field = fields_[i];
    if (!Binding) {
      field->fieldNo_ = 0;
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      if (field->IsBlob() || field->DataSize() <= 0) DatabaseErrorFmt(SInvalidCalcType, {field->DisplayName()});
      if (field->FieldKind() == fkLookup) {
        if (field->lookupDataSet_ == nullptr || field->keyFields_.empty() || field->lookupKeyFields_.empty() ||
            field->lookupResultField_.empty())
          DatabaseErrorFmt(SLookupInfoError, {field->DisplayName()});
        if (field->lookupDataSet_ == this) DatabaseError(SCircularDataLink, this);
      }
      // -1 marks a field that is not in the descendant's record; unbound fields have 0.
      field->fieldNo_ = -1;
      // Each slot takes DataSize plus the flag byte. A string of Size 20 (21 bytes) followed by an
      // integer gives offsets 0 and 22 and a total of 27.
      field->offset_ = calcFieldsSize_;
      calcFieldsSize_ += field->DataSize() + 1;
      continue;
    }
    const TFieldDef* def = fieldDefs_.Find(field->FieldName());
    if (field->DataType() != def->DataType())
      DatabaseErrorFmt(SFieldTypeMismatch,
                       {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def->DataType())});
    field->fieldNo_ = def->FieldNo();
    if (field->IsBlob()) {
      field->size_ = def->Size();
      // For a blob the offset is its running number among the blobs, 0, 1, 2, not a byte position.
      field->offset_ = blobFieldCount_++;
    } else if ((field->DataType() == ftString || field->DataType() == ftBytes || field->DataType() == ftVarBytes) &&
               field->Size() != def->Size()) {
      // The descendant writes the definition's size into the field's buffer.
      DatabaseErrorFmt(SFieldSizeMismatch, {field->DisplayName(), field->Size(), def->Size()});
    }
  }
}

// The counterpart of TDataSource::IsLinkedTo: climbs from a source through its dataset to that
// dataset's master source, looking for this dataset.
bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
  while (DataSource != nullptr) {
    TDataSet* dataSet = DataSource->DataSet();
    if (dataSet == nullptr) break;
    if (dataSet == this) return true;
    DataSource = dataSet->GetDataSource();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Data sources.

void TDataSet::AddDataSource(TDataSource* DataSource) {
  dataSources_.push_back(DataSource);
  DataSource->dataSet_ = this;
  // The ring grows before the source is told, so its links become active with enough rows.
  UpdateBufferCount();
  DataSource->DataEvent(deUpdateState, 0);
}

void TDataSet::RemoveDataSource(TDataSource* DataSource) {
  // Cleared first, so the event below makes the source inactive. The ring is recounted last,
  // without this source's links.
  DataSource->dataSet_ = nullptr;
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), DataSource), dataSources_.end());
  DataSource->DataEvent(deUpdateState, 0);
  UpdateBufferCount();
}

}  // namespace host
