#pragma once
// The designer's dialogs for the Params of the datasets: declare parameters, name
// them, choose their data type (and for procedures their direction), type a value
// or mark it null. The query dialog edits the dataset's own collection and puts it
// back on cancel; the procedure dialog edits a copy that its editor assigns back on
// OK.
#include <memory>
#include <string>

#include "dataset/QdbDataset.h"
#include "dataset/QdbParams.h"
#include "host/Controls.h"
#include "host/DesignIntf.h"
#include "host/Forms.h"
#include "host/HostExport.h"

namespace qdb {

// What both dialogs share: the controls and the operations on the selected
// parameter. WithParamType adds the direction row and moves the rows below it
// down.
class QDB_API TQuernCustomParamsDlg : public host::TForm {
public:
  ~TQuernCustomParamsDlg() override;

  // Shows Params for editing (the query dialog also backs them up) and selects
  // the first.
  virtual void SetParams(TQuernParams* Params);
  TQuernParams* EditedParams() const noexcept { return params_; }
  // The parameter at the list's selected index; nullptr when none is selected.
  TQuernParam* SelectedParam() const;

  void FormCreate(host::TObject* Sender);
  void lbParamNamesClick(host::TObject* Sender);
  void edParamNameChange(host::TObject* Sender);
  void cbDataTypeChange(host::TObject* Sender);
  void edParamValueEnter(host::TObject* Sender);
  void edParamValueExit(host::TObject* Sender);
  void cbNullClick(host::TObject* Sender);
  void btnNewClick(host::TObject* Sender);
  void btnDeleteClick(host::TObject* Sender);

  // A collection holds at most this many parameters; New does nothing then.
  static constexpr int MaxParams = 255;

  host::TGroupBox* gbParams;
  host::TLabel* lblParamNames;
  host::TListBox* lbParamNames;
  host::TLabel* lblParamName;
  host::TEdit* edParamName;
  host::TLabel* lblParamType = nullptr;
  host::TComboBox* cbParamType = nullptr;
  host::TLabel* lblDataType;
  host::TComboBox* cbDataType;
  host::TLabel* lblParamValue;
  host::TEdit* edParamValue;
  host::TCheckBox* cbNull;
  host::TButton* btnNew;
  host::TButton* btnDelete;
  host::TButton* btnOK;
  host::TButton* btnCancel;
  host::TButton* btnHelp;

protected:
  TQuernCustomParamsDlg(host::TComponent* AOwner, bool WithParamType);
  // Enables the controls for the selection.
  virtual void EnableControls() = 0;
  // Shows the selected parameter's direction (procedure dialog).
  virtual void ShowParamType(const TQuernParam*) {}
  // Sets the null box without running its click handler.
  void SetNullBox(bool Checked);

private:
  void FillList();
  void SelectIndex(int Index);
  TQuernParams* params_ = nullptr;
  std::string enteredValue_;
};

class QDB_API TQuernParamsDlg : public TQuernCustomParamsDlg {
public:
  explicit TQuernParamsDlg(host::TComponent* AOwner);
  ~TQuernParamsDlg() override;

  // Remembers a copy of Params to put back unless the dialog closes with OK.
  void SetParams(TQuernParams* Params) override;
  void FormClose(host::TObject* Sender, host::TCloseAction& Action);

protected:
  void EnableControls() override;

private:
  std::unique_ptr<TQuernParams> backup_;
};

class QDB_API TQuernProcParamsDlg : public TQuernCustomParamsDlg {
public:
  explicit TQuernProcParamsDlg(host::TComponent* AOwner);
  ~TQuernProcParamsDlg() override;

  // With a procedure name the parameters are the procedure's own: none can be
  // added or deleted.
  const std::string& StoredProcName() const noexcept { return storedProcName_; }
  void SetStoredProcName(const std::string& Value);

  void cbParamTypeChange(host::TObject* Sender);

protected:
  void EnableControls() override;
  void ShowParamType(const TQuernParam* Param) override;

private:
  std::string storedProcName_;
};

// Params of a query dataset: its dialog, on the collection itself.
class QDB_API TQuernParamsProperty : public host::TClassProperty {
public:
  using host::TClassProperty::TClassProperty;
  ~TQuernParamsProperty() override;
  void Edit() override;
  host::TPropertyAttributes GetAttributes() const override;
};

// Params of a stored-procedure dataset: its dialog, on a copy assigned back on OK.
class QDB_API TQuernProcParamsProperty : public host::TClassProperty {
public:
  using host::TClassProperty::TClassProperty;
  ~TQuernProcParamsProperty() override;
  void Edit() override;
  host::TPropertyAttributes GetAttributes() const override;
};

// Registers both editors for the Params of the datasets.
QDB_API void RegisterParamsEditors();

}  // namespace qdb
