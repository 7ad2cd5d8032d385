#pragma once
// Headless forms: a form holds controls (Controls.h), keeps the focused control,
// routes keys and clicks to them, and closes with a modal result. Nothing is drawn
// here. ShowModal hands the form to the modal runner, which plays the user: a
// terminal renderer installs one that draws the form and feeds it keys; tests
// install one that sets texts and clicks buttons; without one a modal form closes
// at once with mrCancel, as nobody is there to answer it.
//
// Application owns the forms and data modules created for it; Screen lists every
// live form and data module and knows the active form.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/Classes.h"
#include "host/Controls.h"
#include "host/HostExport.h"

namespace host {

enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

enum TPosition : uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter,
};

class QDB_API TCustomForm : public TWinControl {
public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;

  TFormBorderStyle BorderStyle() const noexcept { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle Value) noexcept { borderStyle_ = Value; }
  // Where the form goes when shown; a renderer centres poScreenCenter forms.
  TPosition Position() const noexcept { return position_; }
  void SetPosition(TPosition Value) noexcept { position_ = Value; }
  // A headless form has no frame: its client area is its whole size.
  int ClientWidth() const noexcept { return Width(); }
  int ClientHeight() const noexcept { return Height(); }
  void SetClientWidth(int Value) { SetWidth(Value); }
  void SetClientHeight(int Value) { SetHeight(Value); }

  // The control that has the focus (on a hidden form: the one that gets it when
  // the form is shown). Setting a control that is not on this form or cannot take
  // the focus raises EInvalidOperation; nullptr takes the focus away.
  TWinControl* ActiveControl() const noexcept { return activeControl_; }
  void SetActiveControl(TWinControl* Value);
  // Moves the focus to the next (or previous) control in tab order that can
  // take it, wrapping around.
  void SelectNext(bool Forward);

  TModalResult ModalResult() const noexcept { return modalResult_; }
  void SetModalResult(TModalResult Value) noexcept { modalResult_ = Value; }
  bool Modal() const noexcept { return modal_; }

  // Shows the form, makes it the active form and fires OnShow.
  void Show();
  // Hides the form (OnHide); the active form goes back to the one before.
  void Hide();
  // A modal form closes with mrCancel (unless it already has a result). Another
  // form fires OnClose with caHide and then hides, frees itself (caFree) or stays
  // (caNone).
  void Close();
  // Shows the form modally: OnShow, the focus to ActiveControl or else the first
  // control in tab order, then the modal runner. When the runner returns the
  // result is the form's ModalResult (mrCancel when it has none); OnClose fires
  // with caHide, the form hides and the result is returned. A visible form raises
  // EInvalidOperation "Cannot make a visible window modal".
  TModalResult ShowModal();

  // Input as a renderer delivers it. The focused control sees a key first; the
  // form then handles Tab and Shift+Tab (next and previous control), Enter (the
  // default button), Escape (the cancel button) and Alt+letter (the control whose
  // accelerator it is). A typed character the focused control does not take works
  // as an accelerator too. Each returns true when something used the input.
  bool SendKey(uint16_t Key, TShiftState Shift = {});
  bool SendChar(char Key);
  // A click at X, Y of the client area: focuses the control under it when it can
  // take the focus, then clicks it.
  bool ClickAt(int X, int Y);
  bool DblClickAt(int X, int Y);

  // The control whose accelerator is Key (case-insensitive), among showing and
  // enabled ones; nullptr when none.
  TControl* FindAccelerator(char Key) const;

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;

  bool TakesFocus() const override { return false; }

protected:
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& Action);

private:
  friend class TControl;
  friend class TWinControl;
  // A control leaves this form (destroyed or moved out): the focus goes with it
  // when it is on the control or inside it.
  void ControlRemoved(const TControl* Control);
  TControl* FindAcceleratorIn(const TWinControl& Parent, char Key) const;
  TButton* FindButton(bool Default) const;
  void FocusFirst();
  // The enabled control at X, Y of the client area, focused when it can take the
  // focus; nullptr when there is none.
  TControl* PointAt(int X, int Y);
  TFormBorderStyle borderStyle_ = bsSizeable;
  TPosition position_ = poDesigned;
  TWinControl* activeControl_ = nullptr;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
};

class QDB_API TForm : public TCustomForm {
public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;
};

// A container of non-visual components, listed by Screen.
class QDB_API TDataModule : public TComponent {
public:
  explicit TDataModule(TComponent* AOwner);
  ~TDataModule() override;
};

class QDB_API TScreen : public TComponent {
public:
  TScreen();
  ~TScreen() override;

  // Live forms and data modules in the order they were created.
  int FormCount() const noexcept { return static_cast<int>(forms_.size()); }
  TCustomForm* Forms(int Index) const;
  int DataModuleCount() const noexcept { return static_cast<int>(dataModules_.size()); }
  TDataModule* DataModules(int Index) const;
  // The form shown last that is still visible; nullptr when none is.
  TCustomForm* ActiveForm() const;
  TWinControl* ActiveControl() const;

private:
  friend class TCustomForm;
  friend class TDataModule;
  std::vector<TCustomForm*> forms_;
  std::vector<TDataModule*> dataModules_;
  std::vector<TCustomForm*> shown_;  // in the order shown; the last is active
};

class QDB_API TApplication : public TComponent {
public:
  TApplication();
  ~TApplication() override;
  const std::string& Title() const noexcept { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }

private:
  std::string title_;
};

// The process's application and screen, made on first use. The screen outlives
// the application, so that forms the application frees leave the screen's lists.
QDB_API TApplication* Application();
QDB_API TScreen* Screen();

// Plays the user of a modal form: drives it (SetText, Click, SendKey, ...) until it
// has a modal result, then returns.
using TModalRunner = std::function<void(TCustomForm& Form)>;
// Installs Runner (an empty one: modal forms close with mrCancel at once) and
// returns the previous runner.
QDB_API TModalRunner SetModalRunner(TModalRunner Runner);

// Installs a runner for the life of the scope and puts the previous one back.
class TModalRunnerScope {
public:
  explicit TModalRunnerScope(TModalRunner Runner) : previous_(SetModalRunner(std::move(Runner))) {}
  ~TModalRunnerScope() { SetModalRunner(std::move(previous_)); }
  TModalRunnerScope(const TModalRunnerScope&) = delete;
  TModalRunnerScope& operator=(const TModalRunnerScope&) = delete;

private:
  TModalRunner previous_;
};

// Opening an address ("mailto:...", "https://...") the way the desktop would.
// Without a hook the request is written to standard error and counts as failed.
using TOpenAddressHook = std::function<bool(const std::string& Verb, const std::string& Address)>;
QDB_API TOpenAddressHook SetOpenAddressHook(TOpenAddressHook Hook);

inline constexpr int SW_SHOWNORMAL = 1;
// The platform's "run this document" call: Operation (the verb, "open") on File,
// through the open-address hook. Parameters, Directory and ShowCmd are accepted for
// the callers' sake and have no meaning here. Answers more than 32 on success, as
// the platform does, and 2 (file not found) when the hook failed or is missing.
QDB_API intptr_t ShellExecute(const std::string& Operation, const std::string& File,
                              const std::string& Parameters, const std::string& Directory, int ShowCmd);

enum TOpenOption : uint8_t {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofShowHelp,
  ofNoValidate,
  ofAllowMultiSelect,
  ofExtensionDifferent,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofShareAware,
  ofNoReadOnlyReturn,
  ofNoTestFileCreate,
};
using TOpenOptions = TSet<TOpenOption>;

// The choice of a file to open. Execute shows a modal form (through the modal
// runner) named "OpenDialog" with these controls:
//   edFileName   edit: the file name, or a path (relative to the folder shown)
//   dlFolders    directory list: the folder shown
//   lbFiles      list box: the entries of that folder matching the filter, files
//                and folders alike (a database is a folder named *.db)
//   cbFilter     drop-down list: the filter's descriptions
//   btnOK, btnCancel
// Choosing an entry of lbFiles puts its name into edFileName. OK checks the name
// against the options (ofPathMustExist, ofFileMustExist), tells the user through a
// message box when it fails, and keeps the form open. The current folder of the
// process is never changed, so ofNoChangeDir always holds.
class QDB_API TOpenDialog : public TComponent {
public:
  explicit TOpenDialog(TComponent* AOwner);
  ~TOpenDialog() override;

  // The full name chosen (on entry: the name to start with).
  const std::string& FileName() const noexcept { return fileName_; }
  void SetFileName(const std::string& Value) { fileName_ = Value; }
  // "Description|mask;mask|Description|mask", masks in the shell's pattern syntax.
  const std::string& Filter() const noexcept { return filter_; }
  void SetFilter(const std::string& Value) { filter_ = Value; }
  // 1-based, as on the platform.
  int FilterIndex() const noexcept { return filterIndex_; }
  void SetFilterIndex(int Value) noexcept { filterIndex_ = Value; }
  // The folder to start in when FileName names none that exists; empty: the
  // current folder.
  const std::string& InitialDir() const noexcept { return initialDir_; }
  void SetInitialDir(const std::string& Value) { initialDir_ = Value; }
  TOpenOptions Options() const noexcept { return options_; }
  void SetOptions(TOpenOptions Value) noexcept { options_ = Value; }
  // The form's caption; empty: "Open".
  const std::string& Title() const noexcept { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }

  // Shows the dialog; true when the user chose a file (FileName then holds its
  // full name).
  bool Execute();

private:
  std::string fileName_;
  std::string filter_;
  int filterIndex_ = 1;
  std::string initialDir_;
  TOpenOptions options_ = {ofHideReadOnly};
  std::string title_;
};

// The description/mask pairs of a filter text.
struct TFilterItem {
  std::string Description;
  std::string Masks;
};
QDB_API std::vector<TFilterItem> ParseFilter(const std::string& Filter);
// Whether a file name matches one of the ';'-separated masks.
QDB_API bool MatchesMask(const std::string& Name, const std::string& Masks);

}  // namespace host
