/*
 * Runs forms without a window system: it tracks which forms exist and are shown, moves the focus,
 * and routes keys, characters and clicks to controls. ShowModal shows a form, focuses a control
 * and hands over to the installed modal runner, which feeds input in until a modal result is set.
 * Keys go to the active control first and then to the form's buttons and accelerators. The lists
 * in the single TScreen are shared by the forms and data modules, which enter and remove
 * themselves. The open dialog at the end is built on the same parts, as a form that exists just
 * during Execute.
 */
#include "host/Forms.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fnmatch.h>
#include <iostream>
#include <system_error>

#include "host/Dialogs.h"
#include "host/Exceptions.h"
#include "host/SysUtils.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Held in a function, so that it is constructed on first use, even by another static object's
// constructor. It starts empty, which ShowModal treats as no runner.
TModalRunner& CurrentModalRunner() {
  static TModalRunner runner;
  return runner;
}

TOpenAddressHook& CurrentOpenAddressHook() {
  static TOpenAddressHook hook;
  return hook;
}

}  // namespace

// ---- TCustomForm

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  // A form starts hidden because ShowModal refuses a visible one.
  SetVisible(false);
  SetBounds(0, 0, 320, 240);
  Screen()->forms_.push_back(this);
}

// Leaves both lists, since a form may be destroyed while it is still shown; the screen would
// otherwise keep a pointer to it.
TCustomForm::~TCustomForm() {
  TScreen* screen = Screen();
  std::erase(screen->forms_, this);
  std::erase(screen->shown_, this);
}

// Walks up from the active control, so removing a container also clears the focus of a control
// deep inside it. No OnExit runs for the control that goes.
void TCustomForm::ControlRemoved(const TControl* Control) {
  for (const TControl* c = activeControl_; c; c = c->Parent())
    if (c == Control) {
      activeControl_ = nullptr;
      return;
    }
}

void TCustomForm::SetActiveControl(TWinControl* Value) {
  if (Value == activeControl_) return;
  // Null is allowed and clears the focus. A control must already have its parent on this form
  // before it can be made active.
  if (Value && (Value->ParentForm() != this || !Value->CanFocus()))
    throw EInvalidOperation("Cannot focus a disabled or invisible window");
  TWinControl* previous = activeControl_;
  // Set before the handlers run, so that an OnExit that reads or moves the focus starts from the
  // new state.
  activeControl_ = Value;
  if (previous) previous->DoExit();
  // An OnExit handler may have moved the focus on by itself.
  if (Value && activeControl_ == Value) Value->DoEnter();
}

void TCustomForm::SelectNext(bool Forward) {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  std::erase_if(list, [](TWinControl* c) { return !c->CanFocus() || !c->TabStop(); });
  // Leaves the focus as it is, and keeps the modulo below from dividing by zero.
  if (list.empty()) return;
  auto it = std::find(list.begin(), list.end(), activeControl_);
  const auto count = static_cast<std::ptrdiff_t>(list.size());
  // Without a current stop, forward starts at -1 and reaches the first, backward starts at count
  // and reaches the last. Adding count before the second modulo handles -1: with 3 stops, going
  // back from 0 gives (-1 + 3) % 3 = 2.
  std::ptrdiff_t at = it == list.end() ? (Forward ? -1 : count) : it - list.begin();
  at = ((Forward ? at + 1 : at - 1) % count + count) % count;
  SetActiveControl(list[static_cast<size_t>(at)]);
}

void TCustomForm::FocusFirst() {
  if (activeControl_ && activeControl_->CanFocus()) {
    // Called directly, as SetActiveControl would return at once for the control that is already
    // active and OnEnter would not run.
    activeControl_->DoEnter();
    return;
  }
  // The stored control cannot take the focus now, so it is dropped without an OnExit and the
  // search starts at the first stop.
  activeControl_ = nullptr;
  SelectNext(true);
}

void TCustomForm::Show() {
  SetVisible(true);
  TScreen* screen = Screen();
  // Removing before appending keeps a form in the list once and makes it the last, which is what
  // ActiveForm returns. This is done before OnShow, so the handler finds the form active.
  std::erase(screen->shown_, this);
  screen->shown_.push_back(this);
  DoShow();
}

void TCustomForm::Hide() {
  // A second call does nothing, so OnHide runs once per showing.
  if (!Visible()) return;
  SetVisible(false);
  std::erase(Screen()->shown_, this);
  DoHide();
}

// On a modal form this just sets a result, and keeps one already chosen; ShowModal then runs
// OnClose and hides the form. Otherwise OnClose picks the action. With caFree the form deletes
// itself, so it must come from new and must not be touched after the call.
void TCustomForm::Close() {
  if (modal_) {
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return;
  }
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caHide || action == caMinimize) Hide();
  else if (action == caFree) delete this;
}

TModalResult TCustomForm::ShowModal() {
  if (Visible() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  modalResult_ = mrNone;
  modal_ = true;
  // Ends the modal state and hides the form however the function is left, also when the runner or
  // a handler throws. Without it the form would stay visible and could not be shown modally again.
  struct ModalEnd {
    TCustomForm& form;
    ~ModalEnd() {
      form.modal_ = false;
      form.Hide();
    }
  } modalEnd{*this};
  Show();
  // OnShow has run by now, so a focus it has set is kept if that control can take it.
  FocusFirst();
  // A copy, so that a runner that installs another one keeps running.
  TModalRunner runner = CurrentModalRunner();
  // Without a runner nothing waits for input, and the form ends at once as cancelled.
  if (runner) runner(*this);
  if (modalResult_ == mrNone) modalResult_ = mrCancel;
  TCloseAction action = caHide;
  // The action is not looked at afterwards: the guard hides the form in each case and nothing is
  // deleted. The result is read after OnClose, so a handler can still change it.
  DoClose(action);
  return modalResult_;
}

// The active control has the first say, so a control that uses Tab or Enter itself keeps them from
// the form. True means that something used the key; Tab counts as used even when there is nowhere
// to go.
bool TCustomForm::SendKey(uint16_t Key, TShiftState Shift) {
  if (activeControl_ && activeControl_->KeyDown(Key, Shift)) return true;
  switch (Key) {
    case VK_TAB: SelectNext(!Shift.Contains(ssShift)); return true;
    case VK_RETURN:
    case VK_ESCAPE:
      if (TButton* button = FindButton(Key == VK_RETURN)) {
        button->Click();
        return true;
      }
      return false;
    default: break;
  }
  // The limit of 128 keeps virtual keys beyond ASCII from being taken as letters, and isalnum
  // within its range.
  if (Shift.Contains(ssAlt) && Key < 128 && std::isalnum(Key))
    if (TControl* target = FindAccelerator(static_cast<char>(Key))) {
      target->AcceleratorPressed();
      return true;
    }
  return false;
}

// A character the active control does not take works as an accelerator without Alt: 'y' can press
// "&Yes" when the focus is on a control that has no use for letters.
bool TCustomForm::SendChar(char Key) {
  if (activeControl_ && activeControl_->KeyPress(Key)) return true;
  if (TControl* target = FindAccelerator(Key)) {
    target->AcceleratorPressed();
    return true;
  }
  return false;
}

// The common part of a click and a double click. The focus moves before the mouse event is passed
// on, so OnExit of the previous control runs first. A disabled control yields null and gets
// neither.
TControl* TCustomForm::PointAt(int X, int Y) {
  TControl* target = ControlAtPos(X, Y);
  if (!target || !target->EnabledInTree()) return nullptr;
  if (auto* win = dynamic_cast<TWinControl*>(target); win && win->CanFocus()) win->SetFocus();
  return target;
}

bool TCustomForm::ClickAt(int X, int Y) {
  TControl* target = PointAt(X, Y);
  // The handler gets the position relative to the control: X 50 on a control whose FormLeft is 30
  // becomes 20.
  if (target) target->MouseClick(X - target->FormLeft(), Y - target->FormTop());
  return target != nullptr;
}

bool TCustomForm::DblClickAt(int X, int Y) {
  TControl* target = PointAt(X, Y);
  if (target) target->MouseDblClick(X - target->FormLeft(), Y - target->FormTop());
  return target != nullptr;
}

TControl* TCustomForm::FindAccelerator(char Key) const {
  // Zero would otherwise match a control whose Accelerator() is 0.
  if (Key == 0) return nullptr;
  return FindAcceleratorIn(*this, static_cast<char>(std::toupper(static_cast<unsigned char>(Key))));
}

// Searches depth first in child order, and the first match wins, so of two controls with the same
// letter the later one is not reached. Skipping a hidden or disabled container skips everything
// inside it.
TControl* TCustomForm::FindAcceleratorIn(const TWinControl& Parent, char Key) const {
  for (int i = 0; i < Parent.ControlCount(); ++i) {
    TControl* c = Parent.Controls(i);
    if (!c->Visible() || !c->Enabled()) continue;
    if (c->Accelerator() == Key) return c;
    if (auto* win = dynamic_cast<TWinControl*>(c))
      if (TControl* inner = FindAcceleratorIn(*win, Key)) return inner;
  }
  return nullptr;
}

// The first suitable button in tab order wins. A hidden or disabled one is passed over, so another
// marked the same way can take its place.
TButton* TCustomForm::FindButton(bool Default) const {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  for (TWinControl* c : list)
    if (auto* button = dynamic_cast<TButton*>(c))
      if ((Default ? button->Default() : button->Cancel()) && button->Showing() && button->EnabledInTree())
        return button;
  return nullptr;
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& Action) {
  if (OnClose) OnClose(this, Action);
}

TForm::TForm(TComponent* AOwner) : TCustomForm(AOwner) {}

TForm::~TForm() = default;

// ---- TDataModule, TScreen, TApplication

TDataModule::TDataModule(TComponent* AOwner) : TComponent(AOwner) { Screen()->dataModules_.push_back(this); }

TDataModule::~TDataModule() { std::erase(Screen()->dataModules_, this); }

TScreen::TScreen() : TComponent(nullptr) {}

TScreen::~TScreen() = default;

TCustomForm* TScreen::Forms(int Index) const {
  if (Index < 0 || Index >= FormCount()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return forms_[static_cast<size_t>(Index)];
}

TDataModule* TScreen::DataModules(int Index) const {
  if (Index < 0 || Index >= DataModuleCount()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return dataModules_[static_cast<size_t>(Index)];
}

// The form shown last; when it hides, the one shown before it becomes active again.
TCustomForm* TScreen::ActiveForm() const { return shown_.empty() ? nullptr : shown_.back(); }

TWinControl* TScreen::ActiveControl() const {
  TCustomForm* form = ActiveForm();
  return form ? form->ActiveControl() : nullptr;
}

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() = default;

// A form's constructor calls this, so even for a form with static storage the screen is finished
// first and is destroyed after it.
TScreen* Screen() {
  static TScreen screen;
  return &screen;
}

TApplication* Application() {
  // Made after the screen, so destroyed before it.
  Screen();
  static TApplication application;
  return &application;
}

// Hands back the runner that was installed, and the caller has to keep it to restore it later, as
// TFormRenderer does in its destructor.
TModalRunner SetModalRunner(TModalRunner Runner) {
  TModalRunner previous = std::move(CurrentModalRunner());
  CurrentModalRunner() = std::move(Runner);
  return previous;
}

TOpenAddressHook SetOpenAddressHook(TOpenAddressHook Hook) {
  TOpenAddressHook previous = std::move(CurrentOpenAddressHook());
  CurrentOpenAddressHook() = std::move(Hook);
  return previous;
}

// Passes the operation and the file or address to the hook; the other three arguments are ignored.
// Results above 32 mean success by the Windows convention, hence 33 and 2. Without a hook the
// request is written to the error stream and counts as failed.
intptr_t ShellExecute(const std::string& Operation, const std::string& File, const std::string&, const std::string&,
                      int) {
  // A copy: a hook may take itself out while it runs.
  const TOpenAddressHook hook = CurrentOpenAddressHook();
  if (!hook) {
    std::cerr << Operation << ": " << File << '\n';
    return 2;
  }
  return hook(Operation, File) ? 33 : 2;
}

// ---- TOpenDialog

std::vector<TFilterItem> ParseFilter(const std::string& Filter) {
  std::vector<TFilterItem> items;
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar; (bar = Filter.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(Filter.substr(start, bar - start));
  // The last piece has no bar after it. It is added even when empty if a bar came before, so
  // "All|" gives a description with empty masks, while an empty filter gives nothing.
  if (start < Filter.size() || !parts.empty()) parts.push_back(Filter.substr(start));
  // Pieces are taken in pairs: "Text|*.txt|All|*" gives two items. A description left over without
  // masks is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) items.push_back({parts[i], parts[i + 1]});
  return items;
}

bool MatchesMask(const std::string& Name, const std::string& Masks) {
  size_t start = 0;
  // With "*.cpp;*.h" the start goes 0, 6, 10, and the last exceeds the length of 9 and ends the
  // loop. Empty masks, as in "*.h;", are skipped and match nothing.
  while (start <= Masks.size()) {
    size_t end = Masks.find(';', start);
    if (end == std::string::npos) end = Masks.size();
    const std::string mask = Trim(std::string_view(Masks).substr(start, end - start));
    // FNM_PERIOD makes a leading dot match just an explicit one, so "*" leaves out names such as
    // ".profile". Upper and lower case are distinguished.
    if (!mask.empty() && fnmatch(mask.c_str(), Name.c_str(), FNM_PERIOD) == 0) return true;
    start = end + 1;
  }
  return false;
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

TOpenDialog::~TOpenDialog() = default;

namespace {

// The form of an open dialog; it lives only as long as Execute.
class TOpenDialogForm : public TForm {
public:
  // The dialog is held by reference and read again when OK is pressed, so it must outlive the
  // form; in Execute it does, being the caller.
  TOpenDialogForm(const TOpenDialog& dialog, const std::string& folder)
      : TForm(nullptr), dialog_(dialog), filters_(ParseFilter(dialog.Filter())) {
    SetName("OpenDialog");
    SetCaption(dialog.Title().empty() ? std::string("Open") : dialog.Title());
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientWidth(425);
    SetClientHeight(273);

    auto* nameLabel = Make<TLabel>("lblFileName", 8, 8, 0, 0);
    nameLabel->SetCaption("File &name:");
    edFileName = Make<TEdit>("edFileName", 8, 24, 409, 21);
    // Ties the label to the edit, so that the accelerator in the label's caption leads to the
    // edit.
    nameLabel->SetFocusControl(edFileName);
    auto* foldersLabel = Make<TLabel>("lblFolders", 8, 56, 0, 0);
    foldersLabel->SetCaption("&Folders:");
    dlFolders = Make<TDirectoryListBox>("dlFolders", 8, 72, 200, 145);
    foldersLabel->SetFocusControl(dlFolders);
    auto* filesLabel = Make<TLabel>("lblFiles", 216, 56, 0, 0);
    filesLabel->SetCaption("F&iles:");
    lbFiles = Make<TListBox>("lbFiles", 216, 72, 201, 145);
    filesLabel->SetFocusControl(lbFiles);
    auto* typeLabel = Make<TLabel>("lblFilter", 8, 224, 0, 0);
    typeLabel->SetCaption("Files of &type:");
    cbFilter = Make<TComboBox>("cbFilter", 8, 240, 200, 21);
    cbFilter->SetStyle(csDropDownList);
    typeLabel->SetFocusControl(cbFilter);
    btnOK = Make<TButton>("btnOK", 256, 240, 75, 25);
    btnOK->SetCaption("&Open");
    btnOK->SetDefault(true);
    btnOK->SetModalResult(mrOk);
    btnCancel = Make<TButton>("btnCancel", 342, 240, 75, 25);
    btnCancel->SetCaption("Cancel");
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(mrCancel);

    for (const TFilterItem& item : filters_) cbFilter->Items().Add(item.Description);
    // FilterIndex counts from 1 and the combo box from 0. Values out of range go to the nearest
    // end: with 3 filters, 0 selects the first and 9 the last.
    if (!filters_.empty())
      cbFilter->SetItemIndex(std::clamp(dialog.FilterIndex(), 1, static_cast<int>(filters_.size())) - 1);
    dlFolders->SetDirectory(folder);
    // Needs the folder and the filter to be set, as it reads both from the controls.
    FillFiles();
    edFileName->SetText(ExtractFileName(dialog.FileName()));
    SetActiveControl(edFileName);

    // The handlers are attached after the controls have their first values, so that setting those
    // does not run them and the file list is filled once.
    dlFolders->OnChange = [this](TObject*) { FillFiles(); };
    cbFilter->OnChange = [this](TObject*) { FillFiles(); };
    // The edit holds the choice; a click in the list merely copies the name there. An index below
    // 0 means that nothing is selected.
    lbFiles->OnClick = [this](TObject*) {
      if (lbFiles->ItemIndex() >= 0) edFileName->SetText(lbFiles->Items()[lbFiles->ItemIndex()]);
    };
    // Goes through the button, so a double click passes the same check as OK.
    lbFiles->OnDblClick = [this](TObject*) { btnOK->Click(); };
    // Relies on the button having set mrOk on the form before its OnClick runs, since the check
    // works by taking that result back.
    btnOK->OnClick = [this](TObject*) { CheckChoice(); };
  }
  ~TOpenDialogForm() override = default;

  // The full name the user chose.
  std::string Chosen() const {
    const std::string& name = edFileName->Text();
    // A name starting with '/' is used as it stands, another is joined to the selected folder. The
    // normalising works on the text alone: "/a/b" with "../c.txt" gives "/a/c.txt".
    const fs::path path = !name.empty() && name[0] == '/' ? fs::path(name) : fs::path(dlFolders->Directory()) / name;
    return path.lexically_normal().string();
  }

  TEdit* edFileName;
  TDirectoryListBox* dlFolders;
  TListBox* lbFiles;
  TComboBox* cbFilter;
  TButton* btnOK;
  TButton* btnCancel;

private:
  // Creates a control owned by the form and places it. A width of 0 keeps the size the control has
  // by itself, as used for the labels.
  template <class C>
  C* Make(const char* name, int left, int top, int width, int height) {
    auto* control = new C(this);
    control->SetName(name);
    control->SetParent(this);
    if (width > 0) control->SetBounds(left, top, width, height);
    else control->SetBounds(left, top, control->Width(), control->Height());
    return control;
  }

  void FillFiles() {
    const int index = cbFilter->ItemIndex();
    // Without a filter selected, all names that "*" matches are listed.
    const std::string masks = index >= 0 ? filters_[static_cast<size_t>(index)].Masks : std::string("*");
    std::vector<std::string> names;
    std::error_code ec;
    // The error code takes the place of an exception: a folder that cannot be read gives an empty
    // list, and an error on the way ends the loop with the names found so far.
    fs::directory_iterator it(dlFolders->Directory(), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (MatchesMask(name, masks)) names.push_back(name);
    }
    // The directory is read in no particular order, so the names are sorted here by the text
    // comparison.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
    lbFiles->Items().BeginUpdate();
    lbFiles->Items().Clear();
    for (const std::string& name : names) lbFiles->Items().Add(name);
    lbFiles->Items().EndUpdate();
  }

  // OK keeps the form open, with a message, when the name breaks an option.
  void CheckChoice() {
    const std::string name = edFileName->Text();
    if (Trim(name).empty()) {
      // Taking the result back to mrNone lets the modal loop go on. A blank name does this without
      // a message.
      SetModalResult(mrNone);
      return;
    }
    const std::string chosen = Chosen();
    std::error_code ec;
    const TOpenOptions options = dialog_.Options();
    // Tests the folder part of the full name, "/a/b" for "/a/b/c.txt". A failed query counts as
    // not existing, and the file test follows only when this one raises no objection, so one
    // message is shown at most.
    if (options.Contains(ofPathMustExist) && !fs::is_directory(fs::path(chosen).parent_path(), ec)) {
      SetModalResult(mrNone);
      MessageBox(name + "\nPath does not exist.\nCheck the path and try again.", Caption(), MB_OK | MB_ICONWARNING);
    } else if (options.Contains(ofFileMustExist) && !fs::exists(chosen, ec)) {
      SetModalResult(mrNone);
      MessageBox(name + "\nFile not found.\nCheck the file name and try again.", Caption(), MB_OK | MB_ICONWARNING);
    }
  }

  const TOpenDialog& dialog_;
  // Runs parallel to the items of cbFilter; FillFiles uses the combo box's index here, so the
  // order must stay the same.
  std::vector<TFilterItem> filters_;
};

// Prefers the folder of the current file name, so a dialog used again opens where the last file
// was chosen. A folder that does not exist is passed over for InitialDir and then the current
// directory.
std::string StartFolder(const TOpenDialog& dialog) {
  std::error_code ec;
  const std::string path = ExtractFilePath(dialog.FileName());
  if (!path.empty() && fs::is_directory(path, ec)) return path;
  if (!dialog.InitialDir().empty() && fs::is_directory(dialog.InitialDir(), ec)) return dialog.InitialDir();
  return ".";
}

}  // namespace

bool TOpenDialog::Execute() {
  TOpenDialogForm form(*this, StartFolder(*this));
  // ShowModal asks the runner once; a runner that leaves the form with a choice the
  // check refused has ended the dialog without a choice.
  if (form.ShowModal() != mrOk) return false;
  // Stored on mrOk alone; a cancelled dialog keeps its earlier file name.
  fileName_ = form.Chosen();
  return true;
}

}  // namespace host
