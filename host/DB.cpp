// Database errors, TDataSource and TDataLink.
#include "host/DB.h"

#include <algorithm>

#include "host/Properties.h"

namespace host {

// Raises database errors, names field types, passes a dataset's state and data events through
// TDataSource to its TDataLinks, and publishes the properties of datasets, sources and fields.
// State is derived on the way down: a source takes its state from its dataset, and a link takes
// its active and editing flags from its source. Each link also keeps a window of bufferCount_ rows
// starting at firstRecord_ over the dataset's buffer ring, and its row numbers count from that
// start. Edit requests travel the other way, from link to source to dataset, and their outcome
// comes back as a state change.
void DatabaseError(const std::string& Message, const TComponent* Component) {
  if (Component != nullptr && !Component->Name().empty())
    throw EDatabaseError(Format("%s: %s", {Component->Name(), Message}));
  throw EDatabaseError(Message);
}

void DatabaseErrorFmt(std::string_view Message, std::initializer_list<FormatArg> Args, const TComponent* Component) {
  DatabaseError(Format(Message, Args), Component);
}

// The table is indexed by the enumerator's value, so its order must follow TFieldType; its 23
// names serve values 0 to 22.
const char* FieldTypeName(TFieldType Type) noexcept {
  static const char* const names[] = {
      "Unknown", "String",   "SmallInt", "Integer", "Word",    "Boolean",    "Float",    "Currency",
      "BCD",     "Date",     "Time",     "DateTime", "Bytes",  "VarBytes",   "AutoInc",  "Blob",
      "Memo",    "Graphic",  "FmtMemo",  "ParadoxOle", "dBaseOle", "TypedBinary", "Cursor",
  };
  switch (Type) {
    case ftLargeint: return "LargeInt";
    case ftTimeStamp: return "TimeStamp";
    case ftFMTBcd: return "FMTBcd";
    case ftTimeStampOffset: return "TimeStampOffset";
    default: break;
  }
  // A negative value turns into a huge size_t, so the single upper bound rejects it too.
  const auto i = static_cast<size_t>(Type);
  return i < std::size(names) ? names[i] : "Unknown";
}

// ---------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

// The handlers are cleared first so that state changes caused by detaching cannot reach them.
// Links are detached, not deleted: each lives on without a source.
TDataSource::~TDataSource() {
  OnStateChange = nullptr;
  OnDataChange = nullptr;
  OnUpdateData = nullptr;
  Destroying();
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  while (!dataLinks_.empty()) RemoveDataLink(dataLinks_.back());
}

void TDataSource::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == dataSet_) return;
  // Checked before the old dataset is let go, so a refused assignment leaves the source as it was.
  if (IsLinkedTo(ADataSet)) DatabaseError(SCircularDataLink, this);
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  if (ADataSet != nullptr) ADataSet->AddDataSource(this);
}

// Climbs from a dataset to its master source, then to that source's dataset, and so on. A detail
// dataset whose GetDataSource returns this source gives true on the first pass; null gives false,
// so clearing the dataset is not refused.
bool TDataSource::IsLinkedTo(TDataSet* DataSet) {
  while (DataSet != nullptr) {
    TDataSource* source = DataSet->GetDataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    DataSet = source->DataSet();
  }
  return false;
}

void TDataSource::SetEnabled(bool Value) {
  enabled_ = Value;
  UpdateState();
}

void TDataSource::Edit() {
  // Tests the source's own state, so a disabled source starts no edit, and one already editing or
  // inserting is left alone.
  if (autoEdit_ && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

void TDataSource::UpdateState() {
  // A disabled source counts as inactive even over an open dataset, which silences its links
  // without closing anything.
  SetState(enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState Value) {
  if (state_ == Value) return;
  const TDataSetState prior = state_;
  // Stored before the links are told, because their UpdateState reads it back through State().
  state_ = Value;
  // Handlers may attach or detach links, so the loop runs over a copy and calls only links still
  // in the live list. The search compares pointers alone and does not touch a link that has gone.
  const std::vector<TDataLink*> links = dataLinks_;
  for (auto it = links.rbegin(); it != links.rend(); ++it)
    if (std::find(dataLinks_.begin(), dataLinks_.end(), *it) != dataLinks_.end()) (*it)->UpdateState();
  if (OnStateChange) OnStateChange(this);
  // Coming out of dsInactive also means there is data to show: dsInactive to dsBrowse fires both
  // events, dsBrowse to dsEdit only OnStateChange.
  if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::AddDataLink(TDataLink* DataLink) {
  dataLinks_.push_back(DataLink);
  DataLink->dataSource_ = this;
  // The ring is sized before the link can turn active, since activation fits the link's window to
  // the ring.
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
  DataLink->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* DataLink) {
  // Cleared first so that UpdateState below finds no source and turns the link inactive. The ring
  // is recomputed last, when this link no longer counts.
  DataLink->dataSource_ = nullptr;
  dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), DataLink), dataLinks_.end());
  DataLink->UpdateState();
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // Handled ahead of the inactive check, because this event is what brings a source out of
  // dsInactive. SetState informs the links, so it is not forwarded.
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  // A link may leave (or others join) while it handles the event.
  const std::vector<TDataLink*> links = dataLinks_;
  for (TDataLink* link : links)
    if (std::find(dataLinks_.begin(), dataLinks_.end(), link) != dataLinks_.end()) link->DataEvent(Event, Info);
  switch (Event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    // The links have already written their pending values by now, so OnUpdateData sees them in
    // place.
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // No virtual handler runs from here: the derived link is gone.
  active_ = false;
  // With both flags false, the UpdateState run by RemoveDataLink finds no change and returns
  // before calling ActiveChanged or EditingChanged.
  editing_ = false;
  dataSourceFixed_ = false;
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* ADataSource) {
  if (ADataSource == dataSource_) return;
  // A fixed link refuses null as well as another source; only reassigning the current one passes.
  if (dataSourceFixed_) DatabaseError(SDataSourceChange, dataSource_);
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  if (ADataSource != nullptr) ADataSource->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const noexcept { return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr; }

// Turning this on during an edit clears the link's editing flag but leaves the dataset in its edit
// state.
void TDataLink::SetReadOnly(bool Value) {
  if (readOnly_ == Value) return;
  readOnly_ = Value;
  UpdateState();
}

void TDataLink::SetBufferCount(int Value) {
  Value = std::max(1, Value);
  if (bufferCount_ == Value) return;
  bufferCount_ = Value;
  if (!active_) return;
  // Fitted once for the new row count and again after the ring is resized, as the resize can
  // change the limits UpdateRange works from.
  UpdateRange();
  DataSet()->UpdateBufferCount();
  UpdateRange();
}

void TDataLink::UpdateState() {
  // Active is settled before editing, so when a dataset closes in mid-edit, ActiveChanged still
  // sees the old editing flag.
  SetActive(dataSource_ != nullptr && dataSource_->State() != dsInactive);
  SetEditing(dataSource_ != nullptr && dsEditModes.Contains(dataSource_->State()) && !readOnly_);
}

void TDataLink::SetActive(bool Value) {
  if (active_ == Value) return;
  active_ = Value;
  // The window is in place before ActiveChanged runs, so an override can already ask for
  // ActiveRecord and RecordCount.
  if (Value)
    UpdateRange();
  else
    firstRecord_ = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (editing_ == Value) return;
  editing_ = Value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr) return;
  // The window must hold the active record and lie inside the ring.
  const int active = dataSet->activeRecord_;
  // With 5 rows, a ring of 20 and active record 7, the start may lie from 3 to 7: a window at 0
  // moves to 3 and shows the record in row 4.
  const int low = std::max(0, active - bufferCount_ + 1);
  // The outer max keeps high from falling below low, which std::clamp requires. With 10 rows over
  // a ring of 5, the inner value is negative and the start becomes 0.
  const int high = std::max(low, std::min(active, dataSet->bufferCount_ - bufferCount_));
  firstRecord_ = std::clamp(firstRecord_, low, high);
}

int TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  // In dsSetKey the link shows a single row, numbered 0, to match the count of 1 from RecordCount.
  if (dataSet == nullptr || !active_ || dataSource_->State() == dsSetKey) return 0;
  return dataSet->activeRecord_ - firstRecord_;
}

// Writes the dataset's own activeRecord_, so ActiveBuffer changes for every user of the dataset,
// while no event is sent and the cursor stays put. A caller that only wants to read another row
// must put the old value back.
void TDataLink::SetActiveRecord(int Value) {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_ || dataSource_->State() == dsSetKey) return;
  // Row 0 is accepted even when there are no records.
  if (Value < 0 || Value >= std::max(1, RecordCount()))
    throw EListError(Format("List index out of bounds (%d)", {Value}));
  dataSet->activeRecord_ = Value + firstRecord_;
}

int TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_) return 0;
  if (dataSource_->State() == dsSetKey) return 1;
  // With 7 records in the ring, a start of 3 and 5 rows, 4 rows hold records.
  return std::max(0, std::min(dataSet->recordCount_ - firstRecord_, bufferCount_));
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  // The dataset's state change updates editing_ during the call above, so this tells whether
  // editing is really possible; it stays false when AutoEdit is off.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, field and record changes do not reach RecordChanged, so a control is not reloaded
  // by the values it is writing. It must be reset on an exception too, or the link would go on
  // ignoring such changes.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // Info of a scroll: how far the records moved inside the ring; the window
      // first follows them, then moves as little as keeps the active record in view.
      const int shifted = firstRecord_ + (Event == deDataSetScroll ? static_cast<int>(Info) : 0);
      firstRecord_ = shifted;
      UpdateRange();
      if (Event == deDataSetScroll)
        DataSetScrolled(firstRecord_ - shifted);
      else if (Event == deDataSetChange)
        DataSetChanged();
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField**>(Info));
      break;
    default:
      break;
  }
}

void TDataLink::ActiveChanged() {}
void TDataLink::CheckBrowseMode() {}
// The defaults narrow down to one handler: layout changes and scrolls end in DataSetChanged, which
// calls RecordChanged with null for the whole record. A link that overrides only RecordChanged
// therefore still hears of them all.
void TDataLink::DataSetChanged() { RecordChanged(nullptr); }
void TDataLink::DataSetScrolled(int) { DataSetChanged(); }
void TDataLink::EditingChanged() {}
void TDataLink::FocusControl(TField**) {}
void TDataLink::LayoutChanged() { DataSetChanged(); }
void TDataLink::RecordChanged(TField*) {}
void TDataLink::UpdateData() {}

// ---------------------------------------------------------------------------
// Published properties.

namespace {

// The value is unused; initializing it runs the registrations during static initialization.
const bool published = [] {
  TPublisher<TDataSet, TComponent>()
      .Boolean("Active", &TDataSet::Active, &TDataSet::SetActive, false)
      .Boolean("AutoCalcFields", &TDataSet::AutoCalcFields, &TDataSet::SetAutoCalcFields, true)
      .Event("BeforeOpen", &TDataSet::BeforeOpen, "TDataSetNotifyEvent")
      .Event("AfterOpen", &TDataSet::AfterOpen, "TDataSetNotifyEvent")
      .Event("BeforeClose", &TDataSet::BeforeClose, "TDataSetNotifyEvent")
      .Event("AfterClose", &TDataSet::AfterClose, "TDataSetNotifyEvent")
      .Event("BeforeInsert", &TDataSet::BeforeInsert, "TDataSetNotifyEvent")
      .Event("AfterInsert", &TDataSet::AfterInsert, "TDataSetNotifyEvent")
      .Event("BeforeEdit", &TDataSet::BeforeEdit, "TDataSetNotifyEvent")
      .Event("AfterEdit", &TDataSet::AfterEdit, "TDataSetNotifyEvent")
      .Event("BeforePost", &TDataSet::BeforePost, "TDataSetNotifyEvent")
      .Event("AfterPost", &TDataSet::AfterPost, "TDataSetNotifyEvent")
      .Event("BeforeCancel", &TDataSet::BeforeCancel, "TDataSetNotifyEvent")
      .Event("AfterCancel", &TDataSet::AfterCancel, "TDataSetNotifyEvent")
      .Event("BeforeDelete", &TDataSet::BeforeDelete, "TDataSetNotifyEvent")
      .Event("AfterDelete", &TDataSet::AfterDelete, "TDataSetNotifyEvent")
      .Event("BeforeScroll", &TDataSet::BeforeScroll, "TDataSetNotifyEvent")
      .Event("AfterScroll", &TDataSet::AfterScroll, "TDataSetNotifyEvent")
      .Event("OnCalcFields", &TDataSet::OnCalcFields, "TDataSetNotifyEvent")
      .Event("OnDeleteError", &TDataSet::OnDeleteError, "TDataSetErrorEvent")
      .Event("OnEditError", &TDataSet::OnEditError, "TDataSetErrorEvent")
      .Event("OnNewRecord", &TDataSet::OnNewRecord, "TDataSetNotifyEvent")
      .Event("OnPostError", &TDataSet::OnPostError, "TDataSetErrorEvent");
  // Form files name data sources between datasets and controls.
  RegisterClass<TDataSource>();
  // DataSet is published with SetDataSet as its setter, so assignments through the property get
  // the circular link check as well.
  TPublisher<TDataSource, TComponent>()
      .Component<TDataSet>("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet)
      .Boolean("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit, true)
      .Boolean("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled, true)
      .Event("OnDataChange", &TDataSource::OnDataChange, "TDataChangeEvent")
      .Event("OnStateChange", &TDataSource::OnStateChange)
      .Event("OnUpdateData", &TDataSource::OnUpdateData);
  TPublisher<TField, TComponent>()
      .String("FieldName", &TField::FieldName, &TField::SetFieldName)
      .Enum<TFieldKind>("FieldKind", &TField::FieldKind, &TField::SetFieldKind,
                        {"fkData", "fkCalculated", "fkLookup", "fkInternalCalc"}, fkData)
      .Integer("Size", &TField::Size, &TField::SetSize)
      .Boolean("ReadOnly", &TField::ReadOnly, &TField::SetReadOnly, false)
      .Boolean("Required", &TField::Required, &TField::SetRequired, false)
      .Boolean("Visible", &TField::Visible, &TField::SetVisible, true)
      .Event("OnChange", &TField::OnChange, "TFieldNotifyEvent")
      .Event("OnGetText", &TField::OnGetText, "TFieldGetTextEvent")
      .Event("OnSetText", &TField::OnSetText, "TFieldSetTextEvent")
      .Event("OnValidate", &TField::OnValidate, "TFieldNotifyEvent");
  return true;
}();

}  // namespace

}  // namespace host
