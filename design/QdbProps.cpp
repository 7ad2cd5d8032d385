/*
 * Runs the modal dialogs behind file, folder and line-list properties in the designer and supplies
 * the About verb. The three string editors share one path: GetValue presets a dialog, and SetValue
 * is called only after the user confirms, so cancelling leaves the property as it was. The
 * line-list editor works on objects instead of strings, so it assigns the edited lines to each
 * selected component's object and then calls Modified itself. It is the one editor registered
 * here, through a factory that looks at the actual object behind the property.
 */
#include "design/QdbProps.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/QdbHelpers.h"
#include "host/Exceptions.h"
#include "host/SysUtils.h"

namespace qdb {

using namespace host;

// Filters are pairs of caption and mask separated by bars, so this text offers two choices. A
// caption without its mask would shift every pair after it.
const char QdbDatabaseFilter[] = "Databases (*.db)|*.db|All Files (*)|*";
// The trailing star also admits versioned names such as libdblib7.so.1.
const char QdbLibraryFilter[] = "Library Files (lib*.so*)|lib*.so*|All Files (*)|*";

namespace {

TLabel* PlaceLabel(TQuernPathDialog& form, const char* name, int left, int top, const char* caption) {
  auto* label = PlaceControl<TLabel>(form, form, name, left, top, 0, 0);
  label->SetCaption(caption);
  return label;
}

// The file chosen in the open-file dialog, or nothing when the user cancelled.
bool ChooseFile(const std::string& current, const char* filter, std::string& chosen) {
  // On cancel the function returns false and leaves chosen untouched, so callers must test the
  // result before using it. ofNoChangeDir keeps browsing from moving the process's current folder,
  // against which relative paths are resolved.
  std::unique_ptr<TOpenDialog> dialog(new TOpenDialog(Application()));
  dialog->SetFileName(current);
  dialog->SetFilter(filter);
  dialog->SetOptions({ofNoChangeDir, ofPathMustExist, ofFileMustExist, ofShareAware});
  if (!dialog->Execute()) return false;
  chosen = dialog->FileName();
  return true;
}

}  // namespace

TQuernPathDialog::TQuernPathDialog(TComponent* AOwner) : TForm(AOwner) {
  SetName("QuernPathDialog");
  SetCaption("Choose Folder");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(273);
  SetClientHeight(289);

  Label1 = PlaceLabel(*this, "Label1", 16, 16, "Location:");
  Label2 = PlaceLabel(*this, "Label2", 16, 40, "&Path:");
  edPath = PlaceControl<TEdit>(*this, *this, "edPath", 16, 56, 241, 21);
  Label3 = PlaceLabel(*this, "Label3", 16, 88, "&Directories:");
  dlDirList = PlaceControl<TDirectoryListBox>(*this, *this, "dlDirList", 16, 104, 145, 121);
  Label4 = PlaceLabel(*this, "Label4", 16, 240, "Dri&ves:");
  dcDrive = PlaceControl<TDriveComboBox>(*this, *this, "dcDrive", 16, 256, 145, 19);
  btnOK = PlaceControl<TButton>(*this, *this, "btnOK", 176, 104, 81, 25);
  btnCancel = PlaceControl<TButton>(*this, *this, "btnCancel", 176, 136, 81, 25);

  // The & letters in the label captions need a target: the accelerator of a label moves the focus
  // to the control linked here.
  Label2->SetFocusControl(edPath);
  Label3->SetFocusControl(dlDirList);
  Label4->SetFocusControl(dcDrive);
  edPath->SetTabOrder(0);
  dlDirList->SetTabOrder(1);
  dcDrive->SetTabOrder(2);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);

  // The handlers are attached last, when the controls they read and write all exist.
  edPath->OnChange = [this](TObject* sender) { edPathChange(sender); };
  dlDirList->OnChange = [this](TObject* sender) { dlDirListChange(sender); };
  dcDrive->OnChange = [this](TObject* sender) { dcDriveChange(sender); };
}

TQuernPathDialog::~TQuernPathDialog() = default;

// This is the one place that sets path_, so a folder picked in the list reaches the result only by
// way of the edit's text. Typing goes no further than path_: the folder list does not follow it.
void TQuernPathDialog::edPathChange(TObject*) { path_ = edPath->Text(); }

void TQuernPathDialog::dlDirListChange(TObject*) { edPath->SetText(dlDirList->Directory()); }

void TQuernPathDialog::dcDriveChange(TObject*) { dlDirList->SetDrive(dcDrive->Drive()); }

void TQuernPathDialog::SetPath(const std::string& Value) {
  if (Trim(Value).empty()) return;
  try {
    // A relative folder is taken from the current one, as the folder list does.
    std::error_code ec;
    // The error_code overload reports failure in ec instead of throwing, and the raw Value then
    // serves for the drive. With /srv/app as the current folder, "data" gives the drive box
    // "/srv/app/data".
    const std::filesystem::path folder = std::filesystem::absolute(Value, ec);
    dcDrive->SetDrive(ec ? Value : folder.string());
    // The folder is set after the drive because a drive change is passed on to the folder list and
    // could replace a folder chosen earlier.
    dlDirList->SetDirectory(Value);
  } catch (const host::Exception&) {
    dlDirList->SetDirectory("/");
  }
  dlDirList->Update();
}

TQuernDBFileProperty::~TQuernDBFileProperty() = default;

void TQuernDBFileProperty::Edit() {
  std::string chosen;
  if (ChooseFile(GetValue(), QdbDatabaseFilter, chosen)) SetValue(chosen);
}

TPropertyAttributes TQuernDBFileProperty::GetAttributes() const { return {paDialog, paRevertable}; }

TQuernLibFileProperty::~TQuernLibFileProperty() = default;

void TQuernLibFileProperty::Edit() {
  std::string chosen;
  // Picking /usr/lib/libdblib7.so stores just libdblib7.so, so the next Edit presets the dialog
  // with a bare name.
  if (ChooseFile(GetValue(), QdbLibraryFilter, chosen)) SetValue(ExtractFileName(chosen));
}

TPropertyAttributes TQuernLibFileProperty::GetAttributes() const { return {paDialog, paRevertable}; }

TQuernPathProperty::~TQuernPathProperty() = default;

void TQuernPathProperty::Edit() {
  std::unique_ptr<TQuernPathDialog> dialog(new TQuernPathDialog(Application()));
  dialog->SetPath(GetValue());
  if (dialog->ShowModal() == mrOk) SetValue(dialog->Path());
}

TPropertyAttributes TQuernPathProperty::GetAttributes() const { return {paDialog, paRevertable}; }

TQuernAboutComponentEditor::~TQuernAboutComponentEditor() = default;

TQuernStringsProperty::~TQuernStringsProperty() = default;

TPropertyAttributes TQuernStringsProperty::GetAttributes() const { return {paDialog}; }

std::string TQuernStringsProperty::GetValue() const {
  // An object that is not a list of lines, or a null one, also reads as "(empty)". Three lines
  // starting with "select *" show as "select * (+2 lines)".
  const auto* lines = dynamic_cast<const TStrings*>(GetObject());
  if (!lines || lines->Count() == 0) return "(empty)";
  std::string value = lines->Strings(0);
  if (lines->Count() > 1) value += " (+" + std::to_string(lines->Count() - 1) + " lines)";
  return value;
}

void TQuernStringsProperty::Edit() {
  auto* lines = dynamic_cast<TStrings*>(GetObject());
  if (!lines) return;
  // When the edited object is not a component, the caption is the property name alone, without an
  // owner prefix.
  const auto* component = dynamic_cast<const TComponent*>(GetComponent(0));
  TForm form(nullptr);
  form.SetName("StringsEditor");
  form.SetCaption((component ? component->Name() + "." : std::string()) + GetName());
  form.SetBorderStyle(bsDialog);
  form.SetPosition(poScreenCenter);
  constexpr int cw = TLabel::CharWidth;
  constexpr int lh = TLabel::LineHeight;
  constexpr int columns = 72;
  constexpr int rows = 14;
  form.SetClientWidth(columns * cw);
  form.SetClientHeight((rows + 4) * lh);
  auto* hint = PlaceControl<TLabel>(form, form, "Hint", cw, 0, 0, 0);
  hint->SetCaption("Enter: a new line  Tab: to the buttons  Esc: cancel");
  auto* memo = PlaceControl<TMemo>(form, form, "Lines", cw, lh, (columns - 2) * cw, rows * lh);
  // The memo edits its own lines, so the property's list stays unchanged until OK.
  memo->Lines().Assign(lines);
  // With 72 columns OK spans columns 25 to 34 and Cancel 37 to 46, an equal distance from the
  // middle.
  auto* ok = PlaceControl<TButton>(form, form, "btnOK", (columns / 2 - 11) * cw, (rows + 2) * lh, 10 * cw, lh);
  ok->SetCaption("OK");
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  auto* cancel = PlaceControl<TButton>(form, form, "btnCancel", (columns / 2 + 1) * cw, (rows + 2) * lh, 10 * cw, lh);
  cancel->SetCaption("Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  // Confirming without an edit counts as no change: nothing is assigned and Modified is not
  // called.
  if (form.ShowModal() != mrOk || memo->Lines().Equals(*lines)) return;
  // Each selected component supplies its own object through the property's getter; those without a
  // getter or an object are skipped.
  for (int i = 0; i < PropCount(); ++i)
    if (TPersistent* object = PropInfo().GetObject ? PropInfo().GetObject(*GetComponent(i)) : nullptr)
      object->Assign(&memo->Lines());
  Modified();
}

void RegisterStringsEditor() {
  // A list of lines may be published under its own class or as a persistent object;
  // other objects keep the standard editor.
  const auto factory = [](TDesigner* designer, std::vector<TPersistent*> components,
                          const TPropInfo* prop) -> std::unique_ptr<TPropertyEditor> {
    // The object is read before components is moved into the editor below. The first component
    // alone decides which editor serves the whole selection, and a null object falls through to
    // the standard one.
    TPersistent* object = prop->GetObject && !components.empty() ? prop->GetObject(*components[0]) : nullptr;
    if (dynamic_cast<TStrings*>(object)) return std::make_unique<TQuernStringsProperty>(designer, std::move(components), prop);
    return std::make_unique<TClassProperty>(designer, std::move(components), prop);
  };
  for (const char* type : {"TStrings", "TStringList", "TPersistent"}) RegisterPropertyEditor(type, nullptr, "", factory);
}

void TQuernAboutComponentEditor::Edit() {}

void TQuernAboutComponentEditor::ExecuteVerb(int Index) {
  // Edit is virtual, so a descendant that overrides it changes what the verb does without touching
  // the verb methods.
  if (Index == 0) Edit();
}

std::string TQuernAboutComponentEditor::GetVerb(int Index) {
  if (Index != 0) return {};
  return std::string("Abo&ut ") + szQuernLibraryName + " " + szQuernDBVersion;
}

// Must agree with ExecuteVerb and GetVerb, which answer index 0 only.
int TQuernAboutComponentEditor::GetVerbCount() { return 1; }

}  // namespace qdb
