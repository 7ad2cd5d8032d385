#pragma once
// Headless standard controls: the pieces a dialog is built of, with their geometry,
// texts, state, focus and events, and nothing that draws. A renderer walks a form's
// controls (position and size in pixels relative to the parent's client area,
// caption or text, visible, enabled, the focused control) and turns keys and clicks
// into calls of SendKey/SendChar/ClickAt on the form (Forms.h); code and tests set
// texts, click buttons and read state directly.
//
// Ownership is the component owner's (usually the form); the parent only contains a
// control for placing, tab order and hit testing. A control leaves its parent when it
// is destroyed, and a parent destroyed first lets go of its children.
#include <cstdint>
#include <string>
#include <vector>

#include "host/Classes.h"
#include "host/Graphics.h"
#include "host/HostExport.h"

namespace host {

// The result a modal form closes with.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

inline constexpr TColor clBlack = RGB(0, 0, 0);
inline constexpr TColor clWhite = RGB(255, 255, 255);
inline constexpr TColor clNavy = RGB(0, 0, 128);
inline constexpr TColor clBtnFace = RGB(192, 192, 192);
inline constexpr TColor clWindow = clWhite;
inline constexpr TColor clWindowText = clBlack;

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

struct TFont {
  std::string Name = "MS Sans Serif";
  int Size = 8;
  TColor Color = clWindowText;
  TFontStyles Style;
};

// Mouse pointer shapes, numbered as the host numbers them.
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crHandPoint = -21;

// Borders of forms (all of them) and of panels (bsNone, bsSingle).
enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

enum TShiftStateItem : uint8_t { ssShift, ssAlt, ssCtrl };
using TShiftState = TSet<TShiftStateItem>;

// Key codes of SendKey, numbered as the platform's virtual keys; letters and
// digits are their upper-case characters ('A', '7').
inline constexpr uint16_t VK_BACK = 8;
inline constexpr uint16_t VK_TAB = 9;
inline constexpr uint16_t VK_RETURN = 13;
inline constexpr uint16_t VK_ESCAPE = 27;
inline constexpr uint16_t VK_SPACE = 32;
inline constexpr uint16_t VK_PRIOR = 33;
inline constexpr uint16_t VK_NEXT = 34;
inline constexpr uint16_t VK_END = 35;
inline constexpr uint16_t VK_HOME = 36;
inline constexpr uint16_t VK_LEFT = 37;
inline constexpr uint16_t VK_UP = 38;
inline constexpr uint16_t VK_RIGHT = 39;
inline constexpr uint16_t VK_DOWN = 40;
inline constexpr uint16_t VK_DELETE = 46;
inline constexpr uint16_t VK_F4 = 115;

// The accelerator of a caption: the character after a single '&', upper case
// ('&&' is a literal '&'); 0 when there is none.
QDB_API char AcceleratorOf(const std::string& Caption);
// The caption as shown: '&' markers removed, '&&' as '&'.
QDB_API std::string StripAccelerator(const std::string& Caption);

class TWinControl;
class TCustomForm;

class QDB_API TControl : public TComponent {
public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const noexcept { return parent_; }
  // Moves the control into Value's children (nullptr: out of any parent). A
  // control cannot become its own parent or a parent of one of its parents.
  virtual void SetParent(TWinControl* Value);
  // The form the control sits on, through its parents; nullptr when none.
  TCustomForm* ParentForm() const;

  // Position relative to the parent's client area, size in pixels.
  int Left() const noexcept { return left_; }
  int Top() const noexcept { return top_; }
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  void SetLeft(int Value) { SetBounds(Value, top_, width_, height_); }
  void SetTop(int Value) { SetBounds(left_, Value, width_, height_); }
  void SetWidth(int Value) { SetBounds(left_, top_, Value, height_); }
  void SetHeight(int Value) { SetBounds(left_, top_, width_, Value); }
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  // The control's top-left corner in the client area of its form.
  int FormLeft() const;
  int FormTop() const;

  // Caption and Text are the same text, as on the host (a label shows it as its
  // caption, an edit holds it as its text).
  const std::string& Caption() const noexcept { return text_; }
  void SetCaption(const std::string& Value) { SetText(Value); }
  const std::string& Text() const noexcept { return text_; }
  void SetText(const std::string& Value);

  bool Visible() const noexcept { return visible_; }
  void SetVisible(bool Value) { visible_ = Value; }
  bool Enabled() const noexcept { return enabled_; }
  virtual void SetEnabled(bool Value);
  // Visible here and in every parent up to the form.
  bool Showing() const;
  // Enabled here and in every parent up to the form.
  bool EnabledInTree() const;

  TColor Color() const noexcept { return color_; }
  void SetColor(TColor Value) noexcept { color_ = Value; }
  TFont& Font() noexcept { return font_; }
  const TFont& Font() const noexcept { return font_; }
  TCursor Cursor() const noexcept { return cursor_; }
  void SetCursor(TCursor Value) noexcept { cursor_ = Value; }

  // The accelerator of the caption (AcceleratorOf) for labels, buttons and check
  // boxes; the other kinds do not react to one and answer 0.
  virtual char Accelerator() const;
  // What the accelerator does: a label focuses its FocusControl, a button or check
  // box is clicked.
  virtual void AcceleratorPressed() {}

  // Fires OnClick.
  virtual void Click();
  // Fires OnDblClick.
  virtual void DblClick();
  // A click and a double click of the mouse at X, Y in the control's own
  // coordinates. The form has already focused the control when it can be.
  virtual void MouseClick(int X, int Y);
  virtual void MouseDblClick(int X, int Y);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

protected:
  // The text changed (SetText with another value).
  virtual void TextChanged() {}
  // Sets the text without TextChanged (for controls that fire their own events).
  void StoreText(const std::string& Value) { text_ = Value; }

private:
  friend class TWinControl;
  TWinControl* parent_ = nullptr;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::string text_;
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clBtnFace;
  TFont font_;
  TCursor cursor_ = crDefault;
};

// A control that can hold others and take the focus.
class QDB_API TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  // Children in the order they joined (the drawing order: later ones on top).
  int ControlCount() const noexcept { return static_cast<int>(controls_.size()); }
  TControl* Controls(int Index) const;

  // The position among the parent's windowed children in tab order. Setting it
  // moves the control there (out-of-range values put it last) and the others up.
  int TabOrder() const;
  void SetTabOrder(int Value);
  // Whether Tab stops here.
  bool TabStop() const noexcept { return tabStop_; }
  void SetTabStop(bool Value) noexcept { tabStop_ = Value; }

  // Showing, enabled in the tree, on a form, and a kind that takes the focus.
  bool CanFocus() const;
  bool Focused() const;
  // Makes this control the form's active control. A control that cannot take the
  // focus raises EInvalidOperation "Cannot focus a disabled or invisible window".
  void SetFocus();

  // The controls under this one that Tab visits, in tab order: a container gives
  // its own children in its place.
  void GetTabOrderList(std::vector<TWinControl*>& List) const;
  // The deepest showing child at X, Y (this control's client coordinates), or
  // nullptr when the point is on none.
  TControl* ControlAtPos(int X, int Y) const;

  // A key sent to the focused control first; true when it used the key (the form
  // handles the rest: Tab, Enter, Escape, accelerators).
  virtual bool KeyDown(uint16_t Key, TShiftState Shift);
  // A typed character; true when used.
  virtual bool KeyPress(char Key);

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  // Called by the form when the focus arrives and leaves; fire OnEnter/OnExit.
  virtual void DoEnter();
  virtual void DoExit();
  // Containers (group boxes, panels, forms) hold the focus only through children.
  virtual bool TakesFocus() const { return true; }

private:
  friend class TControl;
  void AddChild(TControl* Control);
  void RemoveChild(TControl* Control);
  std::vector<TControl*> controls_;
  std::vector<TWinControl*> tabList_;
  bool tabStop_ = true;
};

class QDB_API TLabel : public TControl {
public:
  explicit TLabel(TComponent* AOwner);
  ~TLabel() override;

  // The control its accelerator focuses; followed by free notification.
  TWinControl* FocusControl() const noexcept { return focusControl_; }
  void SetFocusControl(TWinControl* Value);
  // With AutoSize (the default) the size follows the caption: 6 pixels a
  // character, 13 a line; word-wrapped labels keep their width.
  bool AutoSize() const noexcept { return autoSize_; }
  void SetAutoSize(bool Value);
  bool WordWrap() const noexcept { return wordWrap_; }
  void SetWordWrap(bool Value);
  bool Transparent() const noexcept { return transparent_; }
  void SetTransparent(bool Value) noexcept { transparent_ = Value; }

  // The caption broken into the lines the label shows in its width.
  std::vector<std::string> Lines() const;

  char Accelerator() const override;
  void AcceleratorPressed() override;

  static constexpr int CharWidth = 6;
  static constexpr int LineHeight = 13;

protected:
  void TextChanged() override { AdjustSize(); }
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void AdjustSize();
  TWinControl* focusControl_ = nullptr;
  bool autoSize_ = true;
  bool wordWrap_ = false;
  bool transparent_ = false;
};

enum TBevelShape : uint8_t { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle : uint8_t { bsLowered, bsRaised };

class QDB_API TBevel : public TControl {
public:
  explicit TBevel(TComponent* AOwner) : TControl(AOwner) {}
  ~TBevel() override;
  TBevelShape Shape() const noexcept { return shape_; }
  void SetShape(TBevelShape Value) noexcept { shape_ = Value; }
  TBevelStyle Style() const noexcept { return style_; }
  void SetStyle(TBevelStyle Value) noexcept { style_ = Value; }

private:
  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

class QDB_API TImage : public TControl {
public:
  explicit TImage(TComponent* AOwner) : TControl(AOwner) {}
  ~TImage() override;
  TPicture& Picture() noexcept { return picture_; }
  const TPicture& Picture() const noexcept { return picture_; }
  bool Stretch() const noexcept { return stretch_; }
  void SetStretch(bool Value) noexcept { stretch_ = Value; }
  bool Center() const noexcept { return center_; }
  void SetCenter(bool Value) noexcept { center_ = Value; }

private:
  TPicture picture_;
  bool stretch_ = false;
  bool center_ = false;
};

// A one-line text field. The caret (SelStart) is where typing goes.
class QDB_API TEdit : public TWinControl {
public:
  explicit TEdit(TComponent* AOwner);
  ~TEdit() override;

  // 0: no limit. Typing stops at the limit; SetText is not cut.
  int MaxLength() const noexcept { return maxLength_; }
  void SetMaxLength(int Value) noexcept { maxLength_ = Value; }
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool Value) noexcept { readOnly_ = Value; }
  // Shown in place of every character when not 0.
  char PasswordChar() const noexcept { return passwordChar_; }
  void SetPasswordChar(char Value) noexcept { passwordChar_ = Value; }
  int SelStart() const noexcept { return selStart_; }
  void SetSelStart(int Value);

  // Left, Right, Home, End move the caret; Back and Delete remove a character.
  bool KeyDown(uint16_t Key, TShiftState Shift) override;
  // Printable characters (32 and above) go in at the caret.
  bool KeyPress(char Key) override;

  // Fired whenever the text changes, by typing or by SetText.
  TNotifyEvent OnChange;

protected:
  void TextChanged() override;

private:
  int maxLength_ = 0;
  bool readOnly_ = false;
  char passwordChar_ = 0;
  int selStart_ = 0;
};

// Text of several lines, typed and edited in place. The caret is a line and a
// column in it; Enter breaks the line there (so Enter does not reach the form's
// default button: Tab leaves the memo).
class QDB_API TMemo : public TWinControl {
public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;

  TStringList& Lines() noexcept { return lines_; }
  const TStringList& Lines() const noexcept { return lines_; }
  int CaretLine() const noexcept { return caretLine_; }
  int CaretColumn() const noexcept { return caretColumn_; }
  // Both kept inside the text.
  void SetCaret(int Line, int Column);
  // The first line and column shown: the caret kept in a view of Rows by Columns.
  int TopLine(int Rows) const;
  int LeftColumn(int Columns) const;

  // Arrows, Home, End, Page Up/Down move the caret; Back and Delete remove a
  // character (at a line's edge they join two lines); Enter breaks the line.
  bool KeyDown(uint16_t Key, TShiftState Shift) override;
  // Printable characters (32 and above) go in at the caret.
  bool KeyPress(char Key) override;

private:
  std::string Line(int Index) const;
  void SetLine(int Index, const std::string& Text);
  TStringList lines_;
  int caretLine_ = 0;
  int caretColumn_ = 0;
};

class QDB_API TButton : public TWinControl {
public:
  explicit TButton(TComponent* AOwner);
  ~TButton() override;

  // Enter on the form presses the default button (unless another button has the
  // focus); Escape presses the cancel button.
  bool Default() const noexcept { return default_; }
  void SetDefault(bool Value) noexcept { default_ = Value; }
  bool Cancel() const noexcept { return cancel_; }
  void SetCancel(bool Value) noexcept { cancel_ = Value; }
  // Given to the form by Click when not mrNone.
  TModalResult ModalResult() const noexcept { return modalResult_; }
  void SetModalResult(TModalResult Value) noexcept { modalResult_ = Value; }

  // Sets the form's modal result (when the button has one), then fires OnClick.
  // A disabled button does nothing.
  void Click() override;
  bool KeyDown(uint16_t Key, TShiftState Shift) override;
  void MouseClick(int X, int Y) override;
  char Accelerator() const override;
  void AcceleratorPressed() override;

private:
  bool default_ = false;
  bool cancel_ = false;
  TModalResult modalResult_ = mrNone;
};

class QDB_API TCheckBox : public TWinControl {
public:
  explicit TCheckBox(TComponent* AOwner);
  ~TCheckBox() override;

  bool Checked() const noexcept { return checked_; }
  // A change of state fires OnClick, as on the host (code that must not trigger its
  // handler detaches it around the change).
  void SetChecked(bool Value);
  // The user's toggle (Space, a click, the accelerator) of an enabled box.
  void Toggle();

  bool KeyDown(uint16_t Key, TShiftState Shift) override;
  void MouseClick(int X, int Y) override;
  char Accelerator() const override;
  void AcceleratorPressed() override;

private:
  bool checked_ = false;
};

// A list of strings with one selected item.
class QDB_API TListBox : public TWinControl {
public:
  explicit TListBox(TComponent* AOwner);
  ~TListBox() override;

  TStringList& Items() noexcept { return items_; }
  const TStringList& Items() const noexcept { return items_; }
  // -1: nothing selected. Setting it fires no event (as on the host); values
  // outside the items raise EListError.
  int ItemIndex() const noexcept { return itemIndex_; }
  void SetItemIndex(int Value);
  bool Sorted() const noexcept { return items_.Sorted(); }
  void SetSorted(bool Value) { items_.SetSorted(Value); }
  int ItemHeight() const noexcept { return itemHeight_; }
  void SetItemHeight(int Value) noexcept { itemHeight_ = Value > 0 ? Value : 1; }
  // The first item shown; kept so that the selected item is in view.
  int TopIndex() const noexcept { return topIndex_; }
  void SetTopIndex(int Value);
  // Items that fit into the height.
  int VisibleItemCount() const;
  // The item under Y (control coordinates), -1 below the last.
  int ItemAtPos(int Y) const;

  // The user's choice of an item: selects it and fires OnClick.
  void SelectItem(int Index);

  // Up, Down, Home, End, Page Up, Page Down select an item and fire OnClick.
  bool KeyDown(uint16_t Key, TShiftState Shift) override;
  void MouseClick(int X, int Y) override;
  void MouseDblClick(int X, int Y) override;

private:
  void ItemsChanged();
  void ScrollIntoView();
  TStringList items_;
  int itemIndex_ = -1;
  int itemHeight_ = 13;
  int topIndex_ = 0;
};

enum TComboBoxStyle : uint8_t { csDropDown, csDropDownList };

// A text with a list of choices. csDropDown lets the user type; csDropDownList
// only choose.
class QDB_API TComboBox : public TWinControl {
public:
  explicit TComboBox(TComponent* AOwner);
  ~TComboBox() override;

  TComboBoxStyle Style() const noexcept { return style_; }
  void SetStyle(TComboBoxStyle Value) noexcept { style_ = Value; }
  TStringList& Items() noexcept { return items_; }
  const TStringList& Items() const noexcept { return items_; }
  // -1: no choice (the text is then empty for csDropDownList). Setting it shows the
  // item's text and fires no event; values outside the items raise EListError.
  int ItemIndex() const noexcept { return itemIndex_; }
  void SetItemIndex(int Value);
  // Whether the list of choices is open (a renderer shows the items under the box).
  bool DroppedDown() const noexcept { return droppedDown_; }
  void SetDroppedDown(bool Value) noexcept { droppedDown_ = Value; }
  // Rows the open list shows.
  int DropDownCount() const noexcept { return dropDownCount_; }
  void SetDropDownCount(int Value) noexcept { dropDownCount_ = Value > 0 ? Value : 1; }

  // The user's choice: selects Index, closes the list and fires OnChange when the
  // choice changed.
  void SelectItem(int Index);

  // Up and Down choose the neighbouring item; Alt+Down and F4 open or close the
  // list; Enter and Escape close an open list. csDropDown edits its text as an edit.
  bool KeyDown(uint16_t Key, TShiftState Shift) override;
  bool KeyPress(char Key) override;
  void MouseClick(int X, int Y) override;

  TNotifyEvent OnChange;

protected:
  // Fires OnChange.
  virtual void Change();

private:
  void ItemsChanged();
  TComboBoxStyle style_ = csDropDown;
  TStringList items_;
  int itemIndex_ = -1;
  bool droppedDown_ = false;
  int dropDownCount_ = 8;
};

// A framed, captioned container; the focus goes to its children.
class QDB_API TGroupBox : public TWinControl {
public:
  explicit TGroupBox(TComponent* AOwner);
  ~TGroupBox() override;
  bool TakesFocus() const override { return false; }
};

enum TPanelBevel : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

class QDB_API TPanel : public TWinControl {
public:
  explicit TPanel(TComponent* AOwner);
  ~TPanel() override;
  bool TakesFocus() const override { return false; }
  TPanelBevel BevelOuter() const noexcept { return bevelOuter_; }
  void SetBevelOuter(TPanelBevel Value) noexcept { bevelOuter_ = Value; }
  TPanelBevel BevelInner() const noexcept { return bevelInner_; }
  void SetBevelInner(TPanelBevel Value) noexcept { bevelInner_ = Value; }
  // bsNone or bsSingle.
  TFormBorderStyle BorderStyle() const noexcept { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle Value) noexcept { borderStyle_ = Value; }
  // Drawn without three-dimensional shading.
  bool Flat() const noexcept { return flat_; }
  void SetFlat(bool Value) noexcept { flat_ = Value; }

private:
  TPanelBevel bevelOuter_ = bvRaised;
  TPanelBevel bevelInner_ = bvNone;
  TFormBorderStyle borderStyle_ = bsNone;
  bool flat_ = false;
};

// The folders of the file system as a list: the folder itself and its parents
// first (the root on top), then its sub-folders by name. Folders whose name starts
// with '.' are left out, as Linux file choosers do. A folder that exists but cannot
// be listed is shown with its parents only, and ReadError says why.
class QDB_API TDirectoryListBox : public TListBox {
public:
  explicit TDirectoryListBox(TComponent* AOwner);
  ~TDirectoryListBox() override;

  // The folder shown, absolute and without links or a trailing '/'. Starts as the
  // current folder.
  const std::string& Directory() const noexcept { return directory_; }
  // Shows Value (relative to the current folder when not absolute) and fires
  // OnChange when the folder changed. A folder that does not exist raises EOSError
  // "Folder <name> does not exist" and leaves the list as it was.
  void SetDirectory(const std::string& Value);
  // The mount point holding the folder (the platform's drive).
  std::string Drive() const;
  // Moves to the mount point Value (which must be a folder).
  void SetDrive(const std::string& Value);
  // Reads the folder again.
  void Update();
  // Why the folder could not be listed; empty when it could.
  const std::string& ReadError() const noexcept { return readError_; }

  // The folder an item stands for, and its depth (the root is 0; sub-folders are
  // one deeper than the folder shown).
  std::string ItemPath(int Index) const;
  int ItemLevel(int Index) const;
  // The user opens an item: the list moves to its folder.
  void OpenItem(int Index);

  // Enter opens the selected item.
  bool KeyDown(uint16_t Key, TShiftState Shift) override;
  void MouseDblClick(int X, int Y) override;

  TNotifyEvent OnChange;

private:
  void Read();
  std::string directory_;
  std::vector<std::string> ancestors_;  // the root first, ending with directory_
  std::string readError_;
};

// The mount points of the system ("/" and those in /proc/self/mounts), sorted,
// without duplicates.
QDB_API std::vector<std::string> MountPoints();
// The mount point of MountPoints() that holds Path (absolute), found by the path
// alone, so that a path that does not exist has one too.
QDB_API std::string MountPointOf(const std::string& Path);

// The choice of a drive; on Linux the drives are the root and the mount points.
class QDB_API TDriveComboBox : public TComboBox {
public:
  explicit TDriveComboBox(TComponent* AOwner);
  ~TDriveComboBox() override;

  // The mount point chosen; starts as that of the current folder.
  const std::string& Drive() const noexcept { return drive_; }
  // Chooses the mount point holding Value (an absolute path) and fires OnChange
  // when the choice changed; a relative or empty Value raises EInvalidOperation.
  void SetDrive(const std::string& Value);

protected:
  void Change() override;

private:
  std::string drive_;
};

// Makes a control of class C owned by Owner, named Name, placed inside Parent at the
// given bounds: how a form lays itself out in code.
template <class C>
C* PlaceControl(TComponent& Owner, TWinControl& Parent, const char* Name, int Left, int Top, int Width, int Height) {
  auto* control = new C(&Owner);
  control->SetName(Name);
  control->SetParent(&Parent);
  control->SetBounds(Left, Top, Width, Height);
  return control;
}

}  // namespace host
