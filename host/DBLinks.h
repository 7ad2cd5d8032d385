#pragma once
// TDataSource and TDataLink, through which data-aware controls and detail datasets
// follow a dataset (the framework: host/DB.h).
#include <vector>

#include "host/Classes.h"
#include "host/DBDataSet.h"
#include "host/DBTypes.h"
#include "host/HostExport.h"

namespace host {

// ---------------------------------------------------------------------------
// Data sources and data links.

// Connects data links (controls, detail datasets) to a dataset.
class QDB_API TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  // A dataset whose masters lead back to this source raises SCircularDataLink.
  void SetDataSet(TDataSet* ADataSet);
  // The dataset's state while Enabled and attached; dsInactive otherwise.
  TDataSetState State() const noexcept { return state_; }
  bool Enabled() const noexcept { return enabled_; }
  void SetEnabled(bool Value);
  // Controls may put the dataset into edit state (Edit).
  bool AutoEdit() const noexcept { return autoEdit_; }
  void SetAutoEdit(bool Value) noexcept { autoEdit_ = Value; }
  // Puts a browsing dataset into edit state when AutoEdit is set.
  void Edit();
  // True when DataSet's chain of masters leads back to this source.
  bool IsLinkedTo(TDataSet* DataSet);
  int DataLinkCount() const noexcept { return static_cast<int>(dataLinks_.size()); }

  TNotifyEvent OnStateChange;
  // The record or a field of it changed (Field is nullptr for the whole record).
  TDataChangeEvent OnDataChange;
  // The controls are asked to write their pending values.
  TNotifyEvent OnUpdateData;

private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* DataLink);
  void RemoveDataLink(TDataLink* DataLink);
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();
  void SetState(TDataSetState Value);

  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> dataLinks_;
  TDataSetState state_ = dsInactive;
  bool enabled_ = true;
  bool autoEdit_ = true;
};

// One follower of a data source: a data-aware control or a detail dataset.
// BufferCount records of the dataset's ring are its window; ActiveRecord is the
// active record's place in that window.
class QDB_API TDataLink : public TPersistent {
public:
  TDataLink();
  ~TDataLink() override;

  TDataSource* DataSource() const noexcept { return dataSource_; }
  // SDataSourceChange while DataSourceFixed.
  void SetDataSource(TDataSource* ADataSource);
  bool DataSourceFixed() const noexcept { return dataSourceFixed_; }
  void SetDataSourceFixed(bool Value) noexcept { dataSourceFixed_ = Value; }
  TDataSet* DataSet() const noexcept;
  // Attached to a source whose dataset is open.
  bool Active() const noexcept { return active_; }
  // The dataset is in an edit state and the link is not ReadOnly.
  bool Editing() const noexcept { return editing_; }
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool Value);
  // Records the link wants to see at once (a grid's rows); the dataset's ring
  // holds as many as the largest request among its links.
  int BufferCount() const noexcept { return bufferCount_; }
  // At least 1.
  void SetBufferCount(int Value);
  int ActiveRecord() const;
  // Makes record Value of the window the dataset's active record (for reading
  // each visible record in turn; restore it afterwards). A record outside the
  // window's records raises EListError.
  void SetActiveRecord(int Value);
  // Records of the window that hold data.
  int RecordCount() const;
  // The data source's Edit; returns Editing.
  bool Edit();
  // Runs UpdateData (the controls' write-back), ignoring the record change it causes.
  void UpdateRecord();

protected:
  virtual void ActiveChanged();
  virtual void CheckBrowseMode();
  // By default DataSetChanged calls RecordChanged(nullptr); DataSetScrolled and
  // LayoutChanged call DataSetChanged.
  virtual void DataSetChanged();
  // Distance: how far the window moved over the records.
  virtual void DataSetScrolled(int Distance);
  virtual void EditingChanged();
  virtual void FocusControl(TField** Field);
  virtual void LayoutChanged();
  virtual void RecordChanged(TField* Field);
  virtual void UpdateData();

private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();
  void UpdateRange();
  void SetActive(bool Value);
  void SetEditing(bool Value);

  TDataSource* dataSource_ = nullptr;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
  bool readOnly_ = false;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
  bool dataSourceFixed_ = false;
};

}  // namespace host
