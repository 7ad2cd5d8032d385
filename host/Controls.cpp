/*
 * Gives the form's controls their behaviour: the parent/child tree, focus and tab order, hit
 * testing, text editing, list selection and folder browsing. Keys arrive through KeyDown and
 * KeyPress, whose result tells whether the control consumed them; mouse clicks and accelerators
 * lead to the same Click, Toggle or SelectItem steps. Parents hold plain pointers to their
 * children and do not delete them, so both sides unlink on destruction. Setters store the new
 * state before they run an event, so a handler reads the new values. The folder list and the drive
 * box build on the list and combo box and fill them from the file system and the mount table.
 */
#include "host/Controls.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/Exceptions.h"
#include "host/Forms.h"
#include "host/SysUtils.h"

namespace host {

namespace fs = std::filesystem;

// Returns the character after the first single '&', as a capital when it is an ASCII letter, or 0
// when there is none. A doubled '&' is a literal ampersand and is stepped over as a pair, so "Save
// && E&xit" gives 'X'. A lone '&' at the very end marks nothing.
char AcceleratorOf(const std::string& Caption) {
  for (size_t i = 0; i + 1 < Caption.size(); ++i) {
    if (Caption[i] != '&') continue;
    if (Caption[i + 1] == '&') {
      ++i;
      continue;
    }
    const char key = Caption[i + 1];  // ASCII case only, whatever the process locale
    return key >= 'a' && key <= 'z' ? static_cast<char>(key - 32) : key;
  }
  return 0;
}

// Follows the same pairing as AcceleratorOf: "A&&B &C" becomes "A&B C". A single '&' is dropped,
// also at the end of the caption.
std::string StripAccelerator(const std::string& Caption) {
  std::string shown;
  for (size_t i = 0; i < Caption.size(); ++i) {
    if (Caption[i] != '&') {
      shown += Caption[i];
    } else if (i + 1 < Caption.size() && Caption[i + 1] == '&') {
      shown += '&';
      ++i;
    }
  }
  return shown;
}

// ---- TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

// The parent outlives this control in its own lists unless told, so the pointer there is taken out
// first.
TControl::~TControl() {
  if (parent_) parent_->RemoveChild(this);
}

// The whole chain above the new parent is checked before anything changes, so a refused move
// leaves the control where it was. A null Value only detaches it.
void TControl::SetParent(TWinControl* Value) {
  if (Value == parent_) return;
  for (TControl* p = Value; p; p = p->parent_)
    if (p == this) throw EInvalidOperation("Control " + Name() + " cannot be a parent of itself");
  if (parent_) {
    // The form is found through parent_, so it has to hear of the removal before RemoveChild
    // clears that link.
    if (TCustomForm* form = ParentForm()) form->ControlRemoved(this);
    parent_->RemoveChild(this);
  }
  if (Value) Value->AddChild(this);
}

// The search starts at the control itself, so a form returns itself. The result is null while the
// control is not placed on a form.
TCustomForm* TControl::ParentForm() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (auto* form = dynamic_cast<const TCustomForm*>(c)) return const_cast<TCustomForm*>(form);
  return nullptr;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  left_ = ALeft;
  top_ = ATop;
  // A negative size is stored as 0; negative positions are kept.
  width_ = AWidth < 0 ? 0 : AWidth;
  height_ = AHeight < 0 ? 0 : AHeight;
}

// Adds up the offsets of the control and its containers, leaving out the form's own position: a
// button at 10 in a panel at 30 gives 40.
int TControl::FormLeft() const {
  int x = 0;
  for (const TControl* c = this; c && !dynamic_cast<const TCustomForm*>(c); c = c->parent_) x += c->left_;
  return x;
}

int TControl::FormTop() const {
  int y = 0;
  for (const TControl* c = this; c && !dynamic_cast<const TCustomForm*>(c); c = c->parent_) y += c->top_;
  return y;
}

void TControl::SetText(const std::string& Value) {
  if (Value == text_) return;
  // Stored before the hook runs, because overrides of TextChanged read Text(). Setting an equal
  // text returns above and raises no change.
  text_ = Value;
  TextChanged();
}

void TControl::SetEnabled(bool Value) { enabled_ = Value; }

bool TControl::Showing() const {
  // The form's own visibility is whether it is shown, not whether its controls are.
  for (const TControl* c = this; c && !dynamic_cast<const TCustomForm*>(c); c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

// Unlike Showing, this walk includes the form, so a disabled form disables everything on it.
bool TControl::EnabledInTree() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->enabled_) return false;
  return true;
}

char TControl::Accelerator() const { return 0; }

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseClick(int, int) { Click(); }

void TControl::MouseDblClick(int, int) { DblClick(); }

// ---- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Done here, while parent_ is still set; the base destructor breaks that link afterwards. A form
  // is not reported to itself.
  if (TCustomForm* form = ParentForm(); form && form != static_cast<TControl*>(this)) form->ControlRemoved(this);
  // The children live on without a parent. Were their parent_ left set, their own destructors
  // would call RemoveChild on a destroyed object.
  for (TControl* child : controls_) child->parent_ = nullptr;
  controls_.clear();
  tabList_.clear();
}

TControl* TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return controls_[static_cast<size_t>(Index)];
}

// A new child goes last in both lists, which puts it on top for ControlAtPos and at the end of the
// tab order. There is no check for duplicates, so the control must have been unlinked from its
// former parent, as SetParent does.
void TWinControl::AddChild(TControl* Control) {
  controls_.push_back(Control);
  Control->parent_ = this;
  if (auto* win = dynamic_cast<TWinControl*>(Control)) tabList_.push_back(win);
}

void TWinControl::RemoveChild(TControl* Control) {
  std::erase(controls_, Control);
  // The control may be part-destroyed already, so it is found by address.
  std::erase_if(tabList_, [Control](TWinControl* w) { return static_cast<TControl*>(w) == Control; });
  Control->parent_ = nullptr;
}

// The position counts all windowed siblings, including those that do not take focus; -1 means no
// parent.
int TWinControl::TabOrder() const {
  if (!Parent()) return -1;
  const auto& list = Parent()->tabList_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int Value) {
  if (!Parent()) return;
  auto& list = Parent()->tabList_;
  // The control is taken out before the index is judged, so Value is its final position: in A, B,
  // C, giving A the order 1 yields B, A, C. A negative or too large Value puts it last.
  std::erase(list, this);
  size_t at = Value < 0 || static_cast<size_t>(Value) > list.size() ? list.size() : static_cast<size_t>(Value);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), this);
}

bool TWinControl::CanFocus() const { return TakesFocus() && Showing() && EnabledInTree() && ParentForm(); }

bool TWinControl::Focused() const {
  TCustomForm* form = ParentForm();
  return form && form->ActiveControl() == this;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  // CanFocus has already made sure that ParentForm is not null.
  ParentForm()->SetActiveControl(this);
}

// Walks depth first, a control before its children, and appends to List without clearing it. A
// container that takes no focus is left out but still searched; hidden and disabled controls are
// not filtered here.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) const {
  for (TWinControl* child : tabList_) {
    if (child->TakesFocus()) List.push_back(child);
    child->GetTabOrderList(List);
  }
}

// X and Y are relative to this control. Children are tried from the last added to the first, so
// the topmost of two overlapping ones wins, and the deepest match inside it is returned. A hidden
// child hides its whole subtree, while a disabled one is still found.
TControl* TWinControl::ControlAtPos(int X, int Y) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (!c->Visible()) continue;
    // The right and bottom edges are outside: a child at 5 with width 10 covers 5 to 14.
    if (X < c->Left() || Y < c->Top() || X >= c->Left() + c->Width() || Y >= c->Top() + c->Height()) continue;
    if (auto* win = dynamic_cast<TWinControl*>(c))
      if (TControl* inner = win->ControlAtPos(X - c->Left(), Y - c->Top())) return inner;
    return c;
  }
  return nullptr;
}

bool TWinControl::KeyDown(uint16_t, TShiftState) { return false; }

bool TWinControl::KeyPress(char) { return false; }

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

// ---- TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) { AdjustSize(); }

TLabel::~TLabel() {
  if (focusControl_) focusControl_->RemoveFreeNotification(this);
}

// Registers with the target so that Notification can clear the pointer when the target is
// destroyed first. The former target is released, and null is allowed.
void TLabel::SetFocusControl(TWinControl* Value) {
  if (focusControl_ == Value) return;
  if (focusControl_) focusControl_->RemoveFreeNotification(this);
  focusControl_ = Value;
  if (focusControl_) focusControl_->FreeNotification(this);
}

void TLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TControl::Notification(AComponent, Operation);
  // Without this the label would keep a dangling pointer and use it at the next accelerator press.
  if (Operation == opRemove && AComponent == focusControl_) focusControl_ = nullptr;
}

void TLabel::SetAutoSize(bool Value) {
  autoSize_ = Value;
  AdjustSize();
}

void TLabel::SetWordWrap(bool Value) {
  wordWrap_ = Value;
  AdjustSize();
}

std::vector<std::string> TLabel::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(StripAccelerator(Caption()));
  std::string line;
  // At least one character per line, even for a label narrower than that; with 0 the wrapping loop
  // below would make no progress.
  const size_t perLine = Width() / CharWidth > 0 ? static_cast<size_t>(Width() / CharWidth) : 1;
  while (std::getline(in, line)) {
    if (!wordWrap_ || line.size() <= perLine) {
      lines.push_back(line);
      continue;
    }
    // Break at the last blank that fits; a word longer than the line is cut.
    while (line.size() > perLine) {
      // The search may hit position perLine itself, a blank just behind the last character that
      // fits. With perLine 5, "hello world" is cut at 5, the blank is dropped and "world" remains.
      // A blank at position 0 is not used, as it would yield an empty line.
      size_t cut = line.rfind(' ', perLine);
      if (cut == std::string::npos || cut == 0) cut = perLine;
      lines.push_back(line.substr(0, cut));
      line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(line);
  }
  // An empty caption still counts as one line, so AdjustSize keeps the height of one line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

void TLabel::AdjustSize() {
  if (!autoSize_) return;
  // With word wrap the width is given and only the height follows the text. A wrapped label
  // without a width yet falls through and is measured like an unwrapped one.
  if (wordWrap_ && Width() > 0) {
    SetHeight(static_cast<int>(Lines().size()) * LineHeight);
    return;
  }
  size_t widest = 0;
  int count = 0;
  std::istringstream in(StripAccelerator(Caption()));
  for (std::string line; std::getline(in, line); ++count) widest = std::max(widest, line.size());
  // A caption of "One" and "Three" on two lines gives 5 character widths by 2 line heights.
  SetBounds(Left(), Top(), static_cast<int>(widest) * CharWidth, std::max(count, 1) * LineHeight);
}

char TLabel::Accelerator() const { return AcceleratorOf(Caption()); }

void TLabel::AcceleratorPressed() {
  if (focusControl_ && focusControl_->CanFocus()) focusControl_->SetFocus();
}

TBevel::~TBevel() = default;
TImage::~TImage() = default;

// ---- TEdit

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetColor(clWindow);
  SetBounds(0, 0, 121, 21);
}

TEdit::~TEdit() = default;

void TEdit::SetSelStart(int Value) { selStart_ = std::clamp(Value, 0, static_cast<int>(Text().size())); }

// Any change of text sends the caret to the end, and OnChange runs with it there. Editing steps
// that want another position must set it after SetText.
void TEdit::TextChanged() {
  selStart_ = static_cast<int>(Text().size());
  if (OnChange) OnChange(this);
}

bool TEdit::KeyDown(uint16_t Key, TShiftState) {
  const int length = static_cast<int>(Text().size());
  switch (Key) {
    case VK_LEFT: SetSelStart(selStart_ - 1); return true;
    case VK_RIGHT: SetSelStart(selStart_ + 1); return true;
    case VK_HOME: SetSelStart(0); return true;
    case VK_END: SetSelStart(length); return true;
    case VK_BACK:
    case VK_DELETE: {
      // VK_BACK removes what is before the caret, VK_DELETE what is behind it: with "abc" and the
      // caret at 2 they leave "ac" and "ab". When there is nothing to remove or the edit is
      // read-only, the key is consumed without effect.
      const int at = Key == VK_BACK ? selStart_ - 1 : selStart_;
      if (readOnly_ || at < 0 || at >= length) return true;
      std::string text = Text();
      text.erase(static_cast<size_t>(at), 1);
      SetText(text);
      // Undoes the jump to the end made by TextChanged. SetSelStart clamps, so a shorter text set
      // by an OnChange handler is no problem.
      SetSelStart(at);
      return true;
    }
    default: return false;
  }
}

bool TEdit::KeyPress(char Key) {
  if (static_cast<unsigned char>(Key) < 32) return false;
  // A full or read-only edit swallows the character. A maxLength_ of 0 means no limit.
  if (readOnly_ || (maxLength_ > 0 && static_cast<int>(Text().size()) >= maxLength_)) return true;
  const int at = selStart_;
  std::string text = Text();
  text.insert(static_cast<size_t>(at), 1, Key);
  SetText(text);
  SetSelStart(at + 1);
  return true;
}

// ---- TMemo

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
  SetColor(clWindow);
  SetBounds(0, 0, 185, 89);
}

TMemo::~TMemo() = default;

// A line past the end reads as empty, which lets a memo without lines behave as if it had one
// empty line.
std::string TMemo::Line(int Index) const { return Index < lines_.Count() ? lines_[Index] : std::string(); }

// Missing lines up to Index are added first, so typing into an empty memo creates its first line.
void TMemo::SetLine(int Index, const std::string& Text) {
  while (lines_.Count() <= Index) lines_.Add("");
  lines_.SetStrings(Index, Text);
}

void TMemo::SetCaret(int Line, int Column) {
  // The line is clamped before the column, because the column's limit is the length of the line
  // the caret lands on. Moving to a shorter line therefore pulls the caret back to its end.
  caretLine_ = std::clamp(Line, 0, std::max(0, lines_.Count() - 1));
  caretColumn_ = std::clamp(Column, 0, static_cast<int>(this->Line(caretLine_).size()));
}

int TMemo::TopLine(int Rows) const { return std::max(0, caretLine_ - std::max(1, Rows) + 1); }

int TMemo::LeftColumn(int Columns) const { return std::max(0, caretColumn_ - std::max(1, Columns) + 1); }

bool TMemo::KeyDown(uint16_t Key, TShiftState) {
  // A copy, since the edits below change lines_ while still needing the old text.
  const std::string line = Line(caretLine_);
  const int length = static_cast<int>(line.size());
  switch (Key) {
    case VK_LEFT:
      if (caretColumn_ > 0) SetCaret(caretLine_, caretColumn_ - 1);
      else if (caretLine_ > 0) SetCaret(caretLine_ - 1, static_cast<int>(Line(caretLine_ - 1).size()));
      return true;
    case VK_RIGHT:
      if (caretColumn_ < length) SetCaret(caretLine_, caretColumn_ + 1);
      else if (caretLine_ + 1 < lines_.Count()) SetCaret(caretLine_ + 1, 0);
      return true;
    case VK_UP: SetCaret(caretLine_ - 1, caretColumn_); return true;
    case VK_DOWN: SetCaret(caretLine_ + 1, caretColumn_); return true;
    case VK_PRIOR: SetCaret(caretLine_ - 10, caretColumn_); return true;
    case VK_NEXT: SetCaret(caretLine_ + 10, caretColumn_); return true;
    case VK_HOME: SetCaret(caretLine_, 0); return true;
    case VK_END: SetCaret(caretLine_, length); return true;
    case VK_RETURN:
      // The left part is stored first: in an empty memo this creates the line behind which the
      // right part is inserted. "abcd" split at 2 becomes "ab" and "cd", with the caret before the
      // 'c'.
      SetLine(caretLine_, line.substr(0, static_cast<size_t>(caretColumn_)));
      lines_.Insert(caretLine_ + 1, line.substr(static_cast<size_t>(caretColumn_)));
      SetCaret(caretLine_ + 1, 0);
      return true;
    case VK_BACK:
      if (caretColumn_ > 0) {
        SetLine(caretLine_, line.substr(0, static_cast<size_t>(caretColumn_ - 1)) + line.substr(static_cast<size_t>(caretColumn_)));
        SetCaret(caretLine_, caretColumn_ - 1);
      } else if (caretLine_ > 0) {
        // Kept from before the join, because its length is the column where the two lines meet and
        // where the caret belongs.
        const std::string before = Line(caretLine_ - 1);
        SetLine(caretLine_ - 1, before + line);
        lines_.Delete(caretLine_);
        SetCaret(caretLine_ - 1, static_cast<int>(before.size()));
      }
      return true;
    case VK_DELETE:
      if (caretColumn_ < length) {
        SetLine(caretLine_, line.substr(0, static_cast<size_t>(caretColumn_)) + line.substr(static_cast<size_t>(caretColumn_ + 1)));
      } else if (caretLine_ + 1 < lines_.Count()) {
        // At the end of a line the next one is pulled up; the caret already stands at the joint
        // and need not move.
        SetLine(caretLine_, line + Line(caretLine_ + 1));
        lines_.Delete(caretLine_ + 1);
      }
      return true;
    default: return false;
  }
}

bool TMemo::KeyPress(char Key) {
  if (static_cast<unsigned char>(Key) < 32) return false;
  std::string line = Line(caretLine_);
  line.insert(static_cast<size_t>(caretColumn_), 1, Key);
  SetLine(caretLine_, line);
  SetCaret(caretLine_, caretColumn_ + 1);
  return true;
}

// ---- TButton
// ---- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 75, 25); }

TButton::~TButton() = default;

void TButton::Click() {
  if (!EnabledInTree()) return;
  // The form's result is set before OnClick runs, so a handler can still replace it.
  if (modalResult_ != mrNone)
    if (TCustomForm* form = ParentForm()) form->SetModalResult(modalResult_);
  TWinControl::Click();
}

bool TButton::KeyDown(uint16_t Key, TShiftState) {
  if (Key != VK_RETURN && Key != VK_SPACE) return false;
  Click();
  return true;
}

void TButton::MouseClick(int, int) { Click(); }

char TButton::Accelerator() const { return AcceleratorOf(Caption()); }

// The click happens even when the button cannot take the focus; Click itself refuses a button that
// is disabled in the tree.
void TButton::AcceleratorPressed() {
  if (CanFocus()) SetFocus();
  Click();
}

// ---- TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 97, 17); }

TCheckBox::~TCheckBox() = default;

// OnClick also fires when the program changes the state, but not when the value stays the same.
// The enabled check is in Toggle, so code can set a disabled box.
void TCheckBox::SetChecked(bool Value) {
  if (Value == checked_) return;
  checked_ = Value;
  TWinControl::Click();
}

void TCheckBox::Toggle() {
  if (EnabledInTree()) SetChecked(!checked_);
}

bool TCheckBox::KeyDown(uint16_t Key, TShiftState) {
  if (Key != VK_SPACE) return false;
  Toggle();
  return true;
}

void TCheckBox::MouseClick(int, int) { Toggle(); }

char TCheckBox::Accelerator() const { return AcceleratorOf(Caption()); }

void TCheckBox::AcceleratorPressed() {
  if (CanFocus()) SetFocus();
  Toggle();
}

// ---- TListBox

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetColor(clWindow);
  SetBounds(0, 0, 121, 97);
  items_.OnChange = [this](TObject*) { ItemsChanged(); };
}

// items_ is destroyed after this body has run; with the handler cleared it can no longer call back
// into the list box.
TListBox::~TListBox() { items_.OnChange = nullptr; }

// -1 means no selection. Setting the index scrolls but raises no Click; SelectItem is the path for
// choices by the user.
void TListBox::SetItemIndex(int Value) {
  if (Value < -1 || Value >= items_.Count()) throw EListError(Format("List index out of bounds (%d)", {Value}));
  itemIndex_ = Value;
  ScrollIntoView();
}

void TListBox::SetTopIndex(int Value) { topIndex_ = std::clamp(Value, 0, std::max(items_.Count() - 1, 0)); }

// Counts whole rows only and never less than one, which paging and scrolling rely on.
int TListBox::VisibleItemCount() const { return std::max(Height() / itemHeight_, 1); }

int TListBox::ItemAtPos(int Y) const {
  if (Y < 0) return -1;
  // With rows of 10 and topIndex_ 3, a Y of 25 gives item 5. A point below the last item gives -1.
  const int index = topIndex_ + Y / itemHeight_;
  return index < items_.Count() ? index : -1;
}

void TListBox::SelectItem(int Index) {
  SetItemIndex(Index);
  Click();
}

bool TListBox::KeyDown(uint16_t Key, TShiftState) {
  const int count = items_.Count();
  const int page = VisibleItemCount();
  int target = itemIndex_;
  switch (Key) {
    case VK_UP: target = itemIndex_ - 1; break;
    case VK_DOWN: target = itemIndex_ + 1; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = count - 1; break;
    case VK_PRIOR: target = itemIndex_ - page; break;
    case VK_NEXT: target = itemIndex_ + page; break;
    default: return false;
  }
  // Clamping covers both ends and the case without a selection: from -1, VK_UP and VK_DOWN both
  // reach item 0. In an empty list the key is consumed and nothing is selected.
  if (count > 0) SelectItem(std::clamp(target, 0, count - 1));
  return true;
}

void TListBox::MouseClick(int, int Y) {
  const int index = ItemAtPos(Y);
  if (index >= 0) SelectItem(index);
}

void TListBox::MouseDblClick(int X, int Y) {
  MouseClick(X, Y);
  DblClick();
}

void TListBox::ItemsChanged() {
  // Only an index past the end is dropped; otherwise the number is kept, whichever item now stands
  // there.
  if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
  if (topIndex_ >= items_.Count()) topIndex_ = 0;
  ScrollIntoView();
}

// Scrolls no further than needed: with 4 visible rows from 0, item 6 gives a top of 3, showing 3
// to 6.
void TListBox::ScrollIntoView() {
  if (itemIndex_ < 0) return;
  if (itemIndex_ < topIndex_) topIndex_ = itemIndex_;
  else if (itemIndex_ >= topIndex_ + VisibleItemCount()) topIndex_ = itemIndex_ - VisibleItemCount() + 1;
}

// ---- TComboBox

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetColor(clWindow);
  SetBounds(0, 0, 145, 21);
  items_.OnChange = [this](TObject*) { ItemsChanged(); };
}

TComboBox::~TComboBox() { items_.OnChange = nullptr; }

// The text follows the index, and -1 empties it. Change is not called, so a program's choice
// raises no OnChange.
void TComboBox::SetItemIndex(int Value) {
  if (Value < -1 || Value >= items_.Count()) throw EListError(Format("List index out of bounds (%d)", {Value}));
  itemIndex_ = Value;
  StoreText(Value >= 0 ? items_[Value] : std::string());
}

void TComboBox::SelectItem(int Index) {
  // Compared before SetItemIndex overwrites the old index. Choosing the current item again closes
  // the list without a Change.
  const bool changed = Index != itemIndex_;
  SetItemIndex(Index);
  droppedDown_ = false;
  if (changed) Change();
}

void TComboBox::Change() {
  if (OnChange) OnChange(this);
}

bool TComboBox::KeyDown(uint16_t Key, TShiftState Shift) {
  const int count = items_.Count();
  // Tested before the switch, where a plain VK_DOWN would move the selection instead.
  if ((Key == VK_DOWN && Shift.Contains(ssAlt)) || Key == VK_F4) {
    droppedDown_ = !droppedDown_;
    return true;
  }
  switch (Key) {
    case VK_UP:
      if (count > 0) SelectItem(std::max(itemIndex_ - 1, 0));
      return true;
    case VK_DOWN:
      if (count > 0) SelectItem(std::min(itemIndex_ + 1, count - 1));
      return true;
    case VK_RETURN:
    case VK_ESCAPE:
      // With the list closed these keys are left unhandled, free for other use.
      if (!droppedDown_) return false;
      droppedDown_ = false;
      return true;
    case VK_BACK:
      // An editable box consumes the key even when its text is empty; the other styles leave it
      // unhandled.
      if (style_ != csDropDown || Text().empty()) return style_ == csDropDown;
      StoreText(Text().substr(0, Text().size() - 1));
      itemIndex_ = items_.IndexOf(Text());
      Change();
      return true;
    default: return false;
  }
}

bool TComboBox::KeyPress(char Key) {
  if (static_cast<unsigned char>(Key) < 32) return false;
  if (style_ == csDropDown) {
    StoreText(Text() + Key);
    // The selection follows the typed text: it is the matching item, or none.
    itemIndex_ = items_.IndexOf(Text());
    Change();
    return true;
  }
  // A drop-down list jumps to the next item starting with the character typed.
  const int count = items_.Count();
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  for (int step = 1; step <= count; ++step) {
    // Starts behind the current item, wraps round and tries the current one last: with 3 items and
    // index 2, step 1 gives 0. Without a selection, index -1, the first try is item 0.
    const int index = (itemIndex_ + step + count) % count;
    const std::string item = items_[index];
    if (!item.empty() && lower(item[0]) == lower(Key)) {
      SelectItem(index);
      break;
    }
  }
  return true;
}

void TComboBox::MouseClick(int, int Y) {
  // Below the box itself lie the rows of the open list.
  if (droppedDown_ && Y >= Height()) {
    // Rows are 13 high here: in a box of height 21, a Y of 40 gives row 1. A click below the last
    // row leaves the list open.
    const int index = (Y - Height()) / 13;
    if (index < items_.Count()) SelectItem(index);
    return;
  }
  droppedDown_ = !droppedDown_;
}

void TComboBox::ItemsChanged() {
  if (itemIndex_ >= items_.Count()) {
    itemIndex_ = -1;
    // A pure list may show nothing but one of its items; an editable box keeps what was typed.
    if (style_ == csDropDownList) StoreText({});
  }
}

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 185, 105); }

TGroupBox::~TGroupBox() = default;

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 185, 41); }

TPanel::~TPanel() = default;

// ---- TDirectoryListBox

namespace {

// Works on the text of the path, so symbolic links are not resolved. On failure the path is
// returned as it came.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return path;
  return p.lexically_normal().string();
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Mount points in /proc/self/mounts write blanks and a few others as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
      // The three octal digits are one byte: 040 gives 32, a blank.
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> MountPoints() {
  // Starting with the root keeps the result from being empty when the mount table cannot be
  // opened.
  std::vector<std::string> points{"/"};
  std::ifstream mounts("/proc/self/mounts");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device, point;
    // The second field is the mount point. It is decoded only after the split, since a decoded
    // blank would cut it in two.
    if (fields >> device >> point) points.push_back(WithoutTrailingSlash(UnescapeMountField(point)));
  }
  // Sorting brings equal paths together, as std::unique drops adjacent duplicates only; the root
  // is usually there twice.
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// Picks the longest mount point that contains the path, and the root when no other does. The
// comparison is textual and reads the mount table anew on each call.
std::string MountPointOf(const std::string& Path) {
  const std::string path = WithoutTrailingSlash(fs::path(Path).lexically_normal().string());
  std::string best = "/";
  for (const std::string& point : MountPoints()) {
    // A prefix counts only at a folder boundary: "/mnt/data" holds "/mnt/data/x" but not
    // "/mnt/database". The root needs its own case because it already ends in the slash.
    const bool holds = path == point || (path.size() > point.size() && path.compare(0, point.size(), point) == 0 &&
                                         (point == "/" || path[point.size()] == '/'));
    if (holds && point.size() > best.size()) best = point;
  }
  return best;
}

TDirectoryListBox::TDirectoryListBox(TComponent* AOwner) : TListBox(AOwner) {
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  directory_ = ec ? "/" : current.string();
  Read();
}

TDirectoryListBox::~TDirectoryListBox() = default;

// The folder is checked before any state changes, so a failed call keeps the old listing. The list
// is read again even for the same folder, while OnChange fires only for a different one.
void TDirectoryListBox::SetDirectory(const std::string& Value) {
  const std::string wanted = Absolute(Value.empty() ? std::string(".") : Value);
  std::error_code ec;
  if (!fs::is_directory(wanted, ec)) throw EOSError("Folder " + Value + " does not exist");
  // Resolving symbolic links gives one folder one spelling, on which the comparison with
  // directory_ depends.
  fs::path resolved = fs::canonical(wanted, ec);
  const std::string next = ec ? WithoutTrailingSlash(wanted) : resolved.string();
  const bool changed = next != directory_;
  directory_ = next;
  Read();
  if (changed && OnChange) OnChange(this);
}

std::string TDirectoryListBox::Drive() const { return MountPointOf(directory_); }

void TDirectoryListBox::SetDrive(const std::string& Value) { SetDirectory(Value); }

void TDirectoryListBox::Update() { Read(); }

// Lists the folders from the root down to the current one, then its subfolders in sorted order.
// For "/usr/lib" the first three items are "/", "usr" and "lib", and "lib" is selected. ItemPath
// and ItemLevel rely on this layout.
void TDirectoryListBox::Read() {
  ancestors_.clear();
  for (fs::path p(directory_);; p = p.parent_path()) {
    ancestors_.insert(ancestors_.begin(), p.string());
    // The root is its own parent. The test comes after the insert so that the root is listed too.
    if (p == p.parent_path()) break;
  }
  std::vector<std::string> names;
  readError_.clear();
  std::error_code ec;
  // Without skip_permission_denied: with it a folder that may not be read looks
  // empty instead of failing.
  fs::directory_iterator it(directory_, ec);
  if (ec) {
    readError_ = "Cannot read folder " + directory_ + ": " + ec.message();
  } else {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // An error on one entry must not land in ec, where it would pass for a failure of the whole
      // listing; such an entry is merely left out.
      std::error_code typeError;
      const std::string name = it->path().filename().string();
      if (!name.empty() && name[0] != '.' && it->is_directory(typeError)) names.push_back(name);
    }
    // A listing that breaks off midway keeps the names found so far and reports the error beside
    // them.
    if (ec) readError_ = "Cannot read folder " + directory_ + ": " + ec.message();
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });

  TStringList& items = Items();
  items.BeginUpdate();
  items.Clear();
  for (const std::string& ancestor : ancestors_) {
    const std::string name = fs::path(ancestor).filename().string();
    // The root has no file name, so its path is shown instead.
    items.Add(name.empty() ? ancestor : name);
  }
  for (const std::string& name : names) items.Add(name);
  items.EndUpdate();
  // Comes last, because SetItemIndex checks the index against the filled list.
  SetItemIndex(static_cast<int>(ancestors_.size()) - 1);
}

std::string TDirectoryListBox::ItemPath(int Index) const {
  if (Index < 0 || Index >= Items().Count()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  const auto ancestors = static_cast<int>(ancestors_.size());
  // The ancestors are stored as full paths; the items behind them are bare names inside
  // directory_.
  if (Index < ancestors) return ancestors_[static_cast<size_t>(Index)];
  return (fs::path(directory_) / Items()[Index]).string();
}

int TDirectoryListBox::ItemLevel(int Index) const {
  const auto ancestors = static_cast<int>(ancestors_.size());
  // Ancestors are indented by their depth, and all subfolders share the level below the current
  // folder.
  return Index < ancestors ? Index : ancestors;
}

void TDirectoryListBox::OpenItem(int Index) { SetDirectory(ItemPath(Index)); }

bool TDirectoryListBox::KeyDown(uint16_t Key, TShiftState Shift) {
  if (Key == VK_RETURN) {
    if (ItemIndex() < 0) return false;
    OpenItem(ItemIndex());
    return true;
  }
  return TListBox::KeyDown(Key, Shift);
}

void TDirectoryListBox::MouseDblClick(int X, int Y) {
  // Taken before the base handler runs, since selecting an item can scroll the list and put
  // another row under the same Y.
  const int index = ItemAtPos(Y);
  TListBox::MouseDblClick(X, Y);
  if (index >= 0) OpenItem(index);
}

// ---- TDriveComboBox

TDriveComboBox::TDriveComboBox(TComponent* AOwner) : TComboBox(AOwner) {
  SetStyle(csDropDownList);
  for (const std::string& point : MountPoints()) Items().Add(point);
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  drive_ = MountPointOf(ec ? std::string("/") : current.string());
  SetItemIndex(Items().IndexOf(drive_));
}

TDriveComboBox::~TDriveComboBox() = default;

void TDriveComboBox::SetDrive(const std::string& Value) {
  if (Value.empty() || Value[0] != '/') throw EInvalidOperation("Drive " + Value + " is not an absolute path");
  // Value may be any absolute path; it is reduced to the mount point that holds it.
  const std::string point = MountPointOf(Value);
  if (point == drive_) return;
  int index = Items().IndexOf(point);
  if (index < 0) index = Items().Add(point);  // mounted since the list was made
  drive_ = point;
  SetItemIndex(index);
  // Calls the base directly, as drive_ is already set and only OnChange is left to run.
  TComboBox::Change();
}

void TDriveComboBox::Change() {
  // Brings drive_ in line with the selected item before OnChange runs, so a handler reads the new
  // drive.
  if (ItemIndex() >= 0) drive_ = Items()[ItemIndex()];
  TComboBox::Change();
}

}  // namespace host
