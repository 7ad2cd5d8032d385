/*
 * Edits a parameter collection in a modal dialog and ties that dialog to the designer's Params
 * property. The shared base form writes each change of a control straight into the selected
 * parameter; selecting a row loads the controls from it and lets the derived form decide what is
 * enabled. The plain dialog works on the live collection and restores a backup unless OK closed
 * it, while the stored-procedure editor gives its dialog a copy and assigns it back only on OK.
 * List rows stand for collection indexes, so adding or deleting a parameter refills the list.
 */
#include "design/QdbParamsDlg.h"

#include <initializer_list>
#include <iterator>
#include <memory>

#include "host/SysUtils.h"

namespace qdb {

using namespace host;

namespace {

// The names of the data types in ordinal order, so that an item's index is the type.
const char* const kDataTypeNames[] = {"ntUnknown", "ntString", "ntInteger", "ntFloat", "ntCurrency", "ntDate",
                                      "ntTime",    "ntDateTime", "ntBoolean", "ntBinary", "ntMemo",     "ntBlob"};
// Checks only the number of names, not their order. Twelve names put ntBlob at index 11; the combo
// box index is cast straight to the type, so a misplaced name would set the wrong type.
static_assert(std::size(kDataTypeNames) == ntBlob + 1);

// The ampersand in a caption marks the key that moves the focus to the linked control, so that
// control has to be created before its label.
TLabel* PlaceLabel(TCustomForm& form, TWinControl& parent, const char* name, int left, int top, const char* caption,
                   TWinControl* focuses) {
  auto* label = PlaceControl<TLabel>(form, parent, name, left, top, 0, 0);
  label->SetCaption(caption);
  label->SetFocusControl(focuses);
  return label;
}

TButton* PlaceButton(TCustomForm& form, TWinControl& parent, const char* name, int left, int top, int width,
                     const char* caption) {
  auto* button = PlaceControl<TButton>(form, parent, name, left, top, width, 25);
  button->SetCaption(caption);
  return button;
}

// "Query1.Params": the component's name and the property's, as the designer shows it.
std::string NamePathOf(const TQuernParams& params, const std::string& property) {
  auto* owner = dynamic_cast<TComponent*>(params.GetOwner());
  // A collection whose owner is no component, or a component still without a name, falls back to
  // its own path.
  if (!owner || owner->Name().empty()) return params.GetNamePath();
  return owner->GetNamePath() + "." + property;
}

}  // namespace

// ---- TQuernCustomParamsDlg

TQuernCustomParamsDlg::TQuernCustomParamsDlg(TComponent* AOwner, bool WithParamType) : TForm(AOwner) {
  const int down = WithParamType ? 24 : 0;  // rows below the direction row
  SetCaption("Parameters");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(400);
  // With the direction row the form is 264 high instead of 240, and the value edit moves from 88
  // to 112 inside the group.
  SetClientHeight(240 + down);

  gbParams = PlaceControl<TGroupBox>(*this, *this, "gbParams", 8, 8, 385, 177 + down);
  gbParams->SetCaption("Declare Parameters");
  TGroupBox& g = *gbParams;
  lbParamNames = PlaceControl<TListBox>(*this, g, "lbParamNames", 16, 40, 121, 121 + down);
  lblParamNames = PlaceLabel(*this, g, "lblParamNames", 16, 24, "&Parameter name:", lbParamNames);
  edParamName = PlaceControl<TEdit>(*this, g, "edParamName", 240, 40, 129, 21);
  lblParamName = PlaceLabel(*this, g, "lblParamName", 160, 41, "&Name:", edParamName);
  if (WithParamType) {
    cbParamType = PlaceControl<TComboBox>(*this, g, "cbParamType", 240, 64, 129, 21);
    cbParamType->SetStyle(csDropDownList);
    // The items follow TQuernParamType less one: nptInput (1) is item 0 and nptResult (4) is item
    // 3. nptUnknown has no item.
    cbParamType->Items().SetText("Input\nInput/Output\nOutput\nResult\n");
    lblParamType = PlaceLabel(*this, g, "lblParamType", 160, 65, "&Parameter type:", cbParamType);
  }
  cbDataType = PlaceControl<TComboBox>(*this, g, "cbDataType", 240, 64 + down, 129, 21);
  cbDataType->SetStyle(csDropDownList);
  lblDataType = PlaceLabel(*this, g, "lblDataType", 160, 65 + down, "&Data type:", cbDataType);
  edParamValue = PlaceControl<TEdit>(*this, g, "edParamValue", 240, 88 + down, 129, 21);
  lblParamValue = PlaceLabel(*this, g, "lblParamValue", 160, 89 + down, "&Value:", edParamValue);
  cbNull = PlaceControl<TCheckBox>(*this, g, "cbNull", 160, 112 + down, 97, 17);
  cbNull->SetCaption("&Null Value");
  btnNew = PlaceButton(*this, g, "btnNew", 184, 136 + down, 73, "New");
  btnDelete = PlaceButton(*this, g, "btnDelete", 272, 136 + down, 73, "Delete");
  btnDelete->SetEnabled(false);

  btnOK = PlaceButton(*this, *this, "btnOK", 72, 200 + down, 75, "OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnCancel = PlaceButton(*this, *this, "btnCancel", 160, 200 + down, 75, "Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnHelp = PlaceButton(*this, *this, "btnHelp", 248, 200 + down, 75, "&Help");

  // Tab order inside the group: list, name, (direction), data type, value, null,
  // New, Delete; the controls joined the group in that order.
  lbParamNames->OnClick = [this](TObject* sender) { lbParamNamesClick(sender); };
  edParamName->OnChange = [this](TObject* sender) { edParamNameChange(sender); };
  cbDataType->OnChange = [this](TObject* sender) { cbDataTypeChange(sender); };
  edParamValue->OnEnter = [this](TObject* sender) { edParamValueEnter(sender); };
  edParamValue->OnExit = [this](TObject* sender) { edParamValueExit(sender); };
  cbNull->OnClick = [this](TObject* sender) { cbNullClick(sender); };
  btnNew->OnClick = [this](TObject* sender) { btnNewClick(sender); };
  btnDelete->OnClick = [this](TObject* sender) { btnDeleteClick(sender); };
  FormCreate(this);
}

TQuernCustomParamsDlg::~TQuernCustomParamsDlg() = default;

void TQuernCustomParamsDlg::FormCreate(TObject*) {
  for (const char* name : kDataTypeNames) cbDataType->Items().Add(name);
}

// Works on the caller's collection itself, which must stay alive while the form is in use. The
// direct call of lbParamNamesClick loads the first row, or blanks the controls when there is none.
void TQuernCustomParamsDlg::SetParams(TQuernParams* Params) {
  params_ = Params;
  FillList();
  SelectIndex(0);
  lbParamNamesClick(this);
}

// Returns nullptr without a collection or a selection, and the handlers then leave the parameters
// alone.
TQuernParam* TQuernCustomParamsDlg::SelectedParam() const {
  const int index = lbParamNames->ItemIndex();
  if (!params_ || index < 0 || index >= params_->Count()) return nullptr;
  return params_->GetParam(index);
}

void TQuernCustomParamsDlg::FillList() {
  TStringList& items = lbParamNames->Items();
  items.BeginUpdate();
  items.Clear();
  if (params_)
    for (int i = 0; i < params_->Count(); ++i) items.Add(params_->GetParam(i)->Name());
  items.EndUpdate();
}

void TQuernCustomParamsDlg::SelectIndex(int Index) {
  // Asking for row 0 of an empty list gives -1, no selection, because 0 < 0 fails.
  lbParamNames->SetItemIndex(Index < lbParamNames->Items().Count() ? Index : -1);
}

// Setting the check mark from code can raise OnClick, and cbNullClick would then clear the
// parameter or overwrite its value from the edit box. The handler is therefore taken off for the
// assignment and put back afterwards.
void TQuernCustomParamsDlg::SetNullBox(bool Checked) {
  TNotifyEvent handler = std::move(cbNull->OnClick);
  cbNull->OnClick = nullptr;
  cbNull->SetChecked(Checked);
  cbNull->OnClick = std::move(handler);
}

void TQuernCustomParamsDlg::lbParamNamesClick(TObject*) {
  if (TQuernParam* param = SelectedParam()) {
    edParamName->SetText(param->Name());
    ShowParamType(param);
    cbDataType->SetItemIndex(param->DataType());
    edParamValue->SetText(param->DataType() != ntUnknown ? param->GetAsString() : std::string());
    SetNullBox(param->IsNull());
  } else {
    edParamName->SetText({});
    edParamValue->SetText({});
    // The direction box exists only when the form was built with WithParamType.
    if (cbParamType) cbParamType->SetItemIndex(-1);
    cbDataType->SetItemIndex(-1);
    SetNullBox(false);
  }
  // Comes last because the derived forms decide by the selection, and the procedure dialog also by
  // the parameter's direction.
  EnableControls();
}

void TQuernCustomParamsDlg::edParamNameChange(TObject*) {
  TQuernParam* param = SelectedParam();
  if (!param) return;
  param->SetName(edParamName->Text());
  // Replaces just this row at each change of the text; a refill would clear the list and with it
  // the selection being edited.
  lbParamNames->Items().SetStrings(lbParamNames->ItemIndex(), edParamName->Text());
}

void TQuernCustomParamsDlg::cbDataTypeChange(TObject*) {
  TQuernParam* param = SelectedParam();
  if (!param || cbDataType->ItemIndex() < 0) return;
  param->SetDataType(static_cast<TQuernParamDataType>(cbDataType->ItemIndex()));
  // SetDataType has reset the value to 0, so the old text no longer describes it. The NULL state
  // is kept, which is why the null box is left alone.
  edParamValue->SetText({});
}

void TQuernCustomParamsDlg::edParamValueEnter(TObject*) { enteredValue_ = edParamValue->Text(); }

void TQuernCustomParamsDlg::edParamValueExit(TObject*) {
  TQuernParam* param = SelectedParam();
  // Passing through the box without a change must not touch the parameter: SetText would convert
  // the shown text again, and a text that does not convert becomes 0.
  if (!param || edParamValue->Text() == enteredValue_) return;
  param->SetText(edParamValue->Text());
  // Giving a value can end the NULL state, so the check mark is read back from the parameter.
  SetNullBox(param->IsNull());
}

void TQuernCustomParamsDlg::cbNullClick(TObject*) {
  TQuernParam* param = SelectedParam();
  if (!param) return;
  // Clear leaves the data type in place. Unchecking needs a value instead of NULL, so the edit's
  // text is converted to that type; "abc" for an integer gives 0.
  if (cbNull->Checked()) param->Clear();
  else param->SetText(edParamValue->Text());
  edParamValue->SetText({});
}

void TQuernCustomParamsDlg::btnNewClick(TObject*) {
  if (!params_ || params_->Count() >= MaxParams) return;
  // The constructor adds the parameter to params_, which then owns it, so the pointer is not kept
  // here. With two parameters present the new one is called p3.
  new TQuernParam(params_, Format("p%d", {params_->Count() + 1}));
  FillList();
  SelectIndex(lbParamNames->Items().Count() - 1);
  lbParamNamesClick(this);
}

void TQuernCustomParamsDlg::btnDeleteClick(TObject*) {
  TQuernParam* param = SelectedParam();
  if (!param) return;
  // The destructor takes the parameter out of params_, so the refill below already sees the
  // shorter collection.
  delete param;
  FillList();
  SelectIndex(0);
  lbParamNamesClick(this);
}

// ---- TQuernParamsDlg

TQuernParamsDlg::TQuernParamsDlg(TComponent* AOwner)
    : TQuernCustomParamsDlg(AOwner, false), backup_(std::make_unique<TQuernParams>(nullptr)) {
  SetName("QuernParamsDlg");
  OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
}

TQuernParamsDlg::~TQuernParamsDlg() = default;

void TQuernParamsDlg::SetParams(TQuernParams* Params) {
  // The backup has to be taken before the base form gets the collection, since edits go straight
  // into it from then on.
  backup_->Assign(Params);
  TQuernCustomParamsDlg::SetParams(Params);
}

void TQuernParamsDlg::FormClose(TObject*, TCloseAction&) {
  // Any way of closing other than OK puts the saved parameters back. Assign replaces the parameter
  // objects with copies, so pointers to the edited ones do not survive a cancel.
  if (ModalResult() != mrOk && EditedParams()) EditedParams()->Assign(backup_.get());
}

void TQuernParamsDlg::EnableControls() {
  const bool selected = SelectedParam() != nullptr;
  // btnNew is not in the list because adding a parameter needs no selection.
  for (TControl* c : std::initializer_list<TControl*>{btnDelete, edParamName, cbDataType, edParamValue, cbNull})
    c->SetEnabled(selected);
}

// ---- TQuernProcParamsDlg

TQuernProcParamsDlg::TQuernProcParamsDlg(TComponent* AOwner) : TQuernCustomParamsDlg(AOwner, true) {
  SetName("QuernProcParamsDlg");
  // cbParamType exists here because the base constructor was called with true.
  cbParamType->OnChange = [this](TObject* sender) { cbParamTypeChange(sender); };
}

TQuernProcParamsDlg::~TQuernProcParamsDlg() = default;

void TQuernProcParamsDlg::SetStoredProcName(const std::string& Value) {
  storedProcName_ = Value;
  EnableControls();
}

void TQuernProcParamsDlg::ShowParamType(const TQuernParam* Param) {
  // nptUnknown (0) gives -1 and shows no selection; nptOutput (3) gives item 2.
  const int index = static_cast<int>(Param->ParamType()) - 1;
  cbParamType->SetItemIndex(index >= 0 && index < cbParamType->Items().Count() ? index : -1);
}

void TQuernProcParamsDlg::cbParamTypeChange(TObject*) {
  TQuernParam* param = SelectedParam();
  const int index = cbParamType->ItemIndex();
  if (!param || index < 0) return;
  param->SetParamType(static_cast<TQuernParamType>(index + 1));
  // Items 0 and 1, input and input/output, take a value; for an output or a result the value
  // controls are disabled.
  edParamValue->SetEnabled(index < 2);
  cbNull->SetEnabled(index < 2);
}

void TQuernProcParamsDlg::EnableControls() {
  TQuernParam* param = SelectedParam();
  const bool selected = param != nullptr;
  // Parameters can be added or deleted only while no procedure name is set. With one, the name,
  // direction and type of the existing ones can still be edited.
  const bool free = storedProcName_.empty();
  btnNew->SetEnabled(free);
  btnDelete->SetEnabled(selected && free);
  for (TControl* c : std::initializer_list<TControl*>{edParamName, cbParamType, cbDataType}) c->SetEnabled(selected);
  // An unknown direction (0) counts as taking a value, as input (1) and input/output (2) do.
  const bool takesValue = selected && param->ParamType() < nptOutput;
  edParamValue->SetEnabled(takesValue);
  cbNull->SetEnabled(takesValue);
}

// ---- the property editors

TQuernParamsProperty::~TQuernParamsProperty() = default;

void TQuernParamsProperty::Edit() {
  auto* params = dynamic_cast<TQuernParams*>(GetObject());
  if (!params) return;
  std::unique_ptr<TQuernParamsDlg> dialog(new TQuernParamsDlg(Application()));
  dialog->SetCaption(NamePathOf(*params, GetName()) + " Parameters");
  dialog->SetParams(params);
  // After a cancel the dialog has already restored the collection in FormClose, so only OK is
  // reported to the designer as a change.
  if (dialog->ShowModal() == mrOk) Modified();
}

TPropertyAttributes TQuernParamsProperty::GetAttributes() const { return {paDialog}; }

TQuernProcParamsProperty::~TQuernProcParamsProperty() = default;

void TQuernProcParamsProperty::Edit() {
  auto* params = dynamic_cast<TQuernParams*>(GetObject());
  auto* proc = dynamic_cast<TQuernCustomStoredProc*>(GetComponent(0));
  if (!params || !proc) return;
  // The copy names itself after the component, as the collection it stands for.
  auto copy = std::make_unique<TQuernParams>(proc);
  proc->CopyParams(copy.get());
  // Declared after the copy and thus destroyed before it, because the form holds on to the copy
  // while it lives.
  std::unique_ptr<TQuernProcParamsDlg> dialog(new TQuernProcParamsDlg(Application()));
  dialog->SetCaption(NamePathOf(*copy, GetName()) + " Parameters");
  dialog->SetStoredProcName(proc->StoredProcName());
  dialog->SetParams(copy.get());
  // The edits went into the copy alone, so leaving here discards them and no backup is needed.
  if (dialog->ShowModal() != mrOk) return;
  params->Assign(copy.get());
  Modified();
}

TPropertyAttributes TQuernProcParamsProperty::GetAttributes() const { return {paDialog}; }

// Both editors are registered for the same property type and name; the component class decides
// which one opens.
void RegisterParamsEditors() {
  RegisterPropertyEditor<TQuernParamsProperty, TQuernCustomDataset>("TQuernParams", "Params");
  RegisterPropertyEditor<TQuernProcParamsProperty, TQuernCustomStoredProc>("TQuernParams", "Params");
}

}  // namespace qdb
