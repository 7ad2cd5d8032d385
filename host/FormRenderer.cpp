/*
 * Paints forms and their controls as character cells and turns keys into form input. The
 * constructor installs the renderer as modal runner and message-box hook, so a form's ShowModal
 * arrives in RunModal, which repeats Draw, Refresh, ReadKey and DeliverKey until the form has a
 * modal result. The stack of running forms is shared state: RunModal pushes and pops it, and Draw
 * paints it from the outermost form inwards. Within a form the order is frame, captions, windowed
 * controls, open combo lists, since later output covers earlier. A message box is itself a form,
 * so its ShowModal nests another run on top of the one that raised it.
 */
#include "host/FormRenderer.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <memory>
#include <sstream>

#include "host/Exceptions.h"

namespace host {

namespace {

using TCellRect = TFormRenderer::TCellRect;

// The overlap of two rectangles. Where they do not meet, the height or width becomes 0 instead of
// negative, and a painter with such a clip draws nothing. Row 2, Height 4 against Row 4, Height 10
// gives Row 4, Height min(6, 14) - 4 = 2.
TCellRect Intersect(const TCellRect& a, const TCellRect& b) {
  const int top = std::max(a.Row, b.Row);
  const int left = std::max(a.Column, b.Column);
  const int bottom = std::min(a.Row + a.Height, b.Row + b.Height);
  const int right = std::min(a.Column + a.Width, b.Column + b.Width);
  return {top, left, std::max(0, bottom - top), std::max(0, right - left)};
}

// Drawing inside a clipping rectangle.
class TPainter {
public:
  TPainter(TTerminal& terminal, const TCellRect& clip) : terminal_(terminal), clip_(clip) {}

  // The far edges are exclusive: a clip at Column 3 with Width 2 lets columns 3 and 4 through.
  // Callers may therefore pass cells outside the clip without checking first.
  void Put(int row, int column, char32_t ch, uint8_t attributes = caNormal) {
    if (row < clip_.Row || row >= clip_.Row + clip_.Height || column < clip_.Column ||
        column >= clip_.Column + clip_.Width)
      return;
    terminal_.Put(row, column, ch, attributes);
  }
  // The byte passes through unsigned char first. Where char is signed, 0xE9 would otherwise widen
  // to 0xFFFFFFE9 instead of 0xE9.
  void Put(int row, int column, char ch, uint8_t attributes = caNormal) {
    Put(row, column, static_cast<char32_t>(static_cast<unsigned char>(ch)), attributes);
  }
  // Up to width cells of host text; returns the cells written.
  int Write(int row, int column, const std::string& text, uint8_t attributes, int width) {
    // Text starting left of the clip is dropped whole, while text running over the right edge is
    // cut by the smaller width below.
    if (row < clip_.Row || row >= clip_.Row + clip_.Height || column < clip_.Column) return 0;
    return terminal_.Write(row, column, text, attributes, std::min(width, clip_.Column + clip_.Width - column));
  }
  // A caption with its '&' marker: the accelerator is underlined.
  int WriteCaption(int row, int column, const std::string& hostCaption, uint8_t attributes, int width) {
    // Converted before counting, so that a character taking several bytes in the host encoding
    // still uses one cell.
    const std::u32string caption = AnsiToUnicode(hostCaption);
    int written = 0;
    for (size_t i = 0; i < caption.size() && written < width; ++i) {
      uint8_t cellAttributes = attributes;
      // "&Open" draws an underlined O and then "pen"; "&&" draws one plain '&'. A lone '&' at the
      // very end has nothing to mark and is drawn as itself.
      if (caption[i] == '&' && i + 1 < caption.size()) {
        ++i;
        if (caption[i] != '&') cellAttributes |= caUnderline;
      }
      Put(row, column + written++, caption[i], cellAttributes);
    }
    // Counts cells cut off by the clip too, so a caller such as Frame can place what follows as if
    // everything had been drawn.
    return written;
  }
  void Fill(int row, int column, int count, char ch, uint8_t attributes = caNormal) {
    for (int i = 0; i < count; ++i) Put(row, column + i, ch, attributes);
  }
  // A frame of '+', '-' and '|' on the rectangle's edge, the title in its top line.
  void Frame(const TCellRect& r, const std::string& title, uint8_t attributes = caNormal) {
    // Two columns are needed for the corners. With Height 1 just the top line is drawn.
    if (r.Width < 2 || r.Height < 1) return;
    const int bottom = r.Row + r.Height - 1;
    const int right = r.Column + r.Width - 1;
    Fill(r.Row, r.Column, r.Width, '-', attributes);
    if (r.Height > 1) Fill(bottom, r.Column, r.Width, '-', attributes);
    // The sides come after the horizontal lines, so that the '+' corners replace the '-' already
    // in those cells.
    for (int row = r.Row; row <= bottom; ++row) {
      const bool corner = row == r.Row || row == bottom;
      Put(row, r.Column, corner ? '+' : '|', attributes);
      Put(row, right, corner ? '+' : '|', attributes);
    }
    if (!title.empty() && r.Width > 4) {
      Put(r.Row, r.Column + 1, ' ', attributes);
      // The title needs a corner, a blank, its text, a blank, a dash and a corner. In a frame 10
      // wide the text gets 5 cells, columns 2 to 6, leaving the blank at 7, a dash at 8 and the
      // corner at 9.
      const int written = WriteCaption(r.Row, r.Column + 2, title, attributes, r.Width - 5);
      Put(r.Row, r.Column + 2 + written, ' ', attributes);
    }
  }

private:
  TTerminal& terminal_;
  TCellRect clip_;
};

// The four centring positions are treated alike; ClientArea centres such a form on the terminal,
// whatever the main or owner form is.
bool IsCentred(TPosition position) {
  return position == poScreenCenter || position == poDesktopCenter || position == poMainFormCenter ||
         position == poOwnerFormCenter;
}

// Returns 0 for a code without a virtual key, which DeliverKey takes as nothing to send. The shift
// state of kcBackTab is lost here, so DeliverKey handles that code before it gets this far.
uint16_t VirtualKeyOf(TKeyCode code) {
  switch (code) {
    case kcEnter: return VK_RETURN;
    case kcEscape: return VK_ESCAPE;
    case kcTab:
    case kcBackTab: return VK_TAB;
    case kcBackspace: return VK_BACK;
    case kcDelete: return VK_DELETE;
    case kcUp: return VK_UP;
    case kcDown: return VK_DOWN;
    case kcLeft: return VK_LEFT;
    case kcRight: return VK_RIGHT;
    case kcPageUp: return VK_PRIOR;
    case kcPageDown: return VK_NEXT;
    case kcHome: return VK_HOME;
    case kcEnd: return VK_END;
    default: return 0;
  }
}

// A message box's button: the arrow keys move to the button beside it.
class TMessageButton : public TButton {
public:
  using TButton::TButton;
  // The arrows count as used even if the focus stays where it is. SelectNext wraps round, so Right
  // on the last button goes to the first.
  bool KeyDown(uint16_t Key, TShiftState Shift) override {
    if (Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN) {
      if (TCustomForm* form = ParentForm()) form->SelectNext(Key == VK_RIGHT || Key == VK_DOWN);
      return true;
    }
    return TButton::KeyDown(Key, Shift);
  }
};

// The message box's form: a line of text per label, the buttons under them.
class TMessageForm : public TForm {
public:
  // Positions are worked out in cells and multiplied by the cell size, so that the renderer's
  // division back to cells returns the same numbers.
  TMessageForm(const std::string& text, const std::string& caption, uint32_t flags) : TForm(nullptr) {
    SetName("MessageBox");
    SetCaption(caption);
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    // Long lines break at a blank (or anywhere, for a word too long) so that the
    // box fits a terminal of 80 columns.
    constexpr size_t wrapAt = 66;
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Blank lines inside the text are kept as empty labels, while a final line break adds none. An
    // empty text yields no line at all, hence the one added after the loop.
    for (std::string line; std::getline(in, line);) {
      while (line.size() > wrapAt) {
        // The search starts at index 66, so 66 characters followed by a blank stay on one line. A
        // blank found at index 0 would produce an empty line, so the text is cut at 66 then as
        // well.
        size_t cut = line.rfind(' ', wrapAt);
        if (cut == std::string::npos || cut == 0) cut = wrapAt;
        lines.push_back(line.substr(0, cut));
        // The blank at the break is dropped; a cut inside a word loses no character.
        line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
      }
      lines.push_back(line);
    }
    if (lines.empty()) lines.emplace_back();
    // The caption counts towards the width as well, so that a short text under a long title does
    // not cut the title.
    size_t widest = caption.size() + 4;
    for (const std::string& line : lines) widest = std::max(widest, line.size());
    int top = TFormRenderer::CellHeight;
    for (const std::string& line : lines) {
      auto* label = new TLabel(this);
      label->SetParent(this);
      // A size of 0 by 0 is enough for a single line: DrawLabel places it by row and column and
      // does not use the label's width.
      label->SetBounds(2 * TFormRenderer::CellWidth, top, 0, 0);
      // '&' in a message is a character, not a marker.
      std::string shown;
      for (char ch : line) shown += ch == '&' ? std::string("&&") : std::string(1, ch);
      label->SetCaption(shown);
      top += TFormRenderer::CellHeight;
    }
    struct TChoice {
      const char* caption;
      TModalResult result;
    };
    std::vector<TChoice> choices;
    // The low four bits choose the set of buttons; a value other than the two named here gets OK
    // alone.
    switch (flags & 0x0f) {
      case MB_OKCANCEL: choices = {{"OK", mrOk}, {"Cancel", mrCancel}}; break;
      case MB_YESNO: choices = {{"&Yes", mrYes}, {"&No", mrNo}}; break;
      default: choices = {{"OK", mrOk}}; break;
    }
    constexpr int buttonCells = 10;
    // Buttons stand 2 cells apart with no gap after the last: two buttons take 2 * 12 - 2 = 22
    // cells. The form is then at least 26 wide, which puts the first button at column (26 - 22) /
    // 2 = 2.
    const int buttonsWidth = static_cast<int>(choices.size()) * (buttonCells + 2) - 2;
    const int width = std::max(static_cast<int>(widest) + 4, buttonsWidth + 4);
    SetClientWidth(width * TFormRenderer::CellWidth);
    // The three rows below the text are a blank one, the buttons and another blank one.
    SetClientHeight(top + 3 * TFormRenderer::CellHeight);
    int left = (width - buttonsWidth) / 2;
    // The second button becomes the default just when there is one. A box with OK alone ignores
    // the flag, so that Enter still finds a default button.
    const size_t defaultChoice = (flags & MB_DEFBUTTON2) && choices.size() > 1 ? 1 : 0;
    for (size_t i = 0; i < choices.size(); ++i) {
      auto* button = new TMessageButton(this);
      button->SetParent(this);
      button->SetBounds(left * TFormRenderer::CellWidth, top + TFormRenderer::CellHeight,
                        buttonCells * TFormRenderer::CellWidth, TFormRenderer::CellHeight);
      button->SetCaption(choices[i].caption);
      button->SetModalResult(choices[i].result);
      button->SetDefault(i == defaultChoice);
      // The last button answers Escape: Cancel, No, or OK when it stands alone.
      button->SetCancel(i + 1 == choices.size());
      // The parent has to be set before this, because SetActiveControl throws for a control that
      // does not belong to the form. FocusFirst later keeps this choice.
      if (i == defaultChoice) SetActiveControl(button);
      left += buttonCells + 2;
    }
  }
  ~TMessageForm() override = default;
};

}  // namespace

// Both hooks capture this, so the renderer must stay at its address while installed. Where several
// renderers exist, they have to be destroyed in reverse order, since each puts back the hooks it
// found.
TFormRenderer::TFormRenderer(TTerminal& terminal) : terminal_(terminal) {
  previousRunner_ = SetModalRunner([this](TCustomForm& form) { RunModal(form); });
  previousMessageBox_ = SetMessageBoxHook(
      [this](const std::string& text, const std::string& caption, uint32_t flags) {
        return ShowMessageBox(text, caption, flags);
      });
}

TFormRenderer::~TFormRenderer() {
  SetModalRunner(std::move(previousRunner_));
  SetMessageBoxHook(std::move(previousMessageBox_));
}

// Adding half a cell before dividing rounds to the nearest. If a cell were 8 pixels wide, 19
// pixels would give 23 / 8 = 2 columns and 20 pixels 24 / 8 = 3. The minimum of 1 keeps a very
// narrow control on the screen.
int TFormRenderer::Columns(int Pixels) { return std::max(1, (Pixels + CellWidth / 2) / CellWidth); }

int TFormRenderer::Rows(int Pixels) { return std::max(1, (Pixels + CellHeight / 2) / CellHeight); }

// The result is the area inside the frame; DrawForm widens it by one cell on each side to get the
// frame itself.
TCellRect TFormRenderer::ClientArea(const TCustomForm& Form) const {
  TCellRect area;
  area.Width = Columns(Form.ClientWidth());
  area.Height = Rows(Form.ClientHeight());
  // The frame takes a cell on every side.
  const int outerWidth = area.Width + 2;
  const int outerHeight = area.Height + 2;
  int top = 0;
  int left = 0;
  if (IsCentred(Form.Position())) {
    // With 80 columns and a client area 30 wide, the frame is 32 wide and starts at (80 - 32) / 2
    // = 24, so the client area starts at column 25.
    top = (terminal_.Height() - outerHeight) / 2;
    left = (terminal_.Width() - outerWidth) / 2;
  } else {
    // Taking the smaller value pulls a form back from the right or bottom edge.
    top = std::min(Form.Top() / CellHeight, terminal_.Height() - outerHeight);
    left = std::min(Form.Left() / CellWidth, terminal_.Width() - outerWidth);
  }
  // A form larger than the terminal gives a negative start. Raising it to 0 keeps the top left
  // corner visible and lets the other side be cut; the 1 added steps over the frame.
  area.Row = std::max(0, top) + 1;
  area.Column = std::max(0, left) + 1;
  return area;
}

TCellRect TFormRenderer::ControlRect(const TControl& Control) const {
  const TCustomForm* form = Control.ParentForm();
  const TCellRect area = form ? ClientArea(*form) : TCellRect{};
  // Positions are rounded down while sizes are rounded to the nearest. A control without a form is
  // measured from the screen's corner.
  return {area.Row + Control.FormTop() / CellHeight, area.Column + Control.FormLeft() / CellWidth,
          Rows(Control.Height()), Columns(Control.Width())};
}

void TFormRenderer::Draw() {
  terminal_.Clear();
  terminal_.SetCursor(0, 0, false);
  if (OnDrawBackground) OnDrawBackground(terminal_);
  for (const TCustomForm* form : running_) DrawForm(*form);
}

void TFormRenderer::DrawForm(const TCustomForm& Form) {
  // The text cursor is the innermost form's.
  terminal_.SetCursor(0, 0, false);
  const TCellRect area = ClientArea(Form);
  const TCellRect outer{area.Row - 1, area.Column - 1, area.Height + 2, area.Width + 2};
  const TCellRect screen{0, 0, terminal_.Height(), terminal_.Width()};
  TPainter painter(terminal_, screen);
  // The area is blanked first, as the background or an outer form may already have drawn there.
  for (int row = outer.Row; row < outer.Row + outer.Height; ++row) painter.Fill(row, outer.Column, outer.Width, ' ');
  painter.Frame(outer, Form.Caption(), caBold);
  std::vector<const TComboBox*> droppedDown;
  // Clipping to the client area keeps the controls from overwriting the frame.
  DrawChildren(Form, Intersect(area, screen), droppedDown);
  // Open lists lie over everything else on the form.
  for (const TComboBox* combo : droppedDown) DrawDropDown(*combo);
}

// Draws the children of one container; group boxes, panels and other containers come back here
// through DrawControl. The caption ends belong to this call, so captions in different containers
// do not push each other aside.
void TFormRenderer::DrawChildren(const TWinControl& Parent, const TCellRect& Clip,
                                 std::vector<const TComboBox*>& DroppedDown) {
  // Captions first, then the windowed controls, so that a label running longer
  // than the room before its control does not cover the control.
  std::map<int, int> captionEnds;  // row: the column after the last caption drawn on it
  for (bool windowed : {false, true})
    for (int i = 0; i < Parent.ControlCount(); ++i) {
      const TControl* control = Parent.Controls(i);
      // Testing the control's own visibility is enough: the children of a hidden container are not
      // reached.
      if (!control->Visible() || (dynamic_cast<const TWinControl*>(control) != nullptr) != windowed) continue;
      if (const auto* label = dynamic_cast<const TLabel*>(control)) DrawLabel(*label, Clip, captionEnds);
      else DrawControl(*control, Clip, DroppedDown);
    }
}

void TFormRenderer::DrawLabel(const TLabel& Label, const TCellRect& Clip, std::map<int, int>& CaptionEnds) {
  const TCellRect r = ControlRect(Label);
  uint8_t attributes = Label.EnabledInTree() ? caNormal : caDim;
  if (Label.Font().Style.Contains(fsUnderline)) attributes |= caUnderline;
  TPainter painter(terminal_, Clip);
  const std::vector<std::string> lines = Label.Lines();
  // A label wrapped over several lines stays in its own rectangle and is cut there. It is neither
  // moved nor recorded in CaptionEnds. One with a single line goes on below.
  if (Label.WordWrap() && lines.size() > 1) {
    for (int i = 0; i < static_cast<int>(lines.size()) && i < r.Height; ++i)
      painter.Write(r.Row + i, r.Column, lines[static_cast<size_t>(i)], attributes, r.Width);
    return;
  }
  // Cells are wider than the average letter of the font the forms were laid out
  // in: a caption longer than the room to the edge moves left to fit, and one
  // that would run into the caption before it on its row moves right past it.
  const int length = static_cast<int>(StripAccelerator(Label.Caption()).size());
  const int right = Clip.Column + Clip.Width;
  int column = r.Column;
  // With the clip ending at column 40, a caption of 12 starting at column 32 moves to 40 - 12 =
  // 28, but not past the left edge of the clip.
  if (column + length > right) column = std::max(Clip.Column, right - length);
  // Applies just to a caption not already moved left. If the earlier caption ended before column
  // 14, a label at column 12 starts at 15, leaving one blank.
  if (auto end = CaptionEnds.find(r.Row); end != CaptionEnds.end() && column == r.Column && column < end->second)
    column = end->second + 1;
  // A caption that would run under the control beside it (its focus control,
  // usually) moves left to end a blank before it.
  if (const TWinControl* parent = Label.Parent())
    for (int i = 0; i < parent->ControlCount(); ++i) {
      const auto* beside = dynamic_cast<const TWinControl*>(parent->Controls(i));
      if (!beside || !beside->Visible()) continue;
      const TCellRect b = ControlRect(*beside);
      // Touching counts as running under: a caption of 8 at column 2 beside a control at column 10
      // moves to 10 - 8 - 1 = 1 and ends a blank before it.
      if (b.Row == r.Row && b.Column > column && b.Column <= column + length)
        column = std::max(Clip.Column, b.Column - length - 1);
    }
  // The terminal's width is passed instead of the label's, so the clip alone decides where the
  // caption is cut.
  painter.WriteCaption(r.Row, column, Label.Caption(), attributes, terminal_.Width());
  // Labels come in child order, not from left to right, so the furthest end is kept. A row not yet
  // in the map starts at 0.
  if (length > 0) CaptionEnds[r.Row] = std::max(CaptionEnds[r.Row], column + length);
}

// The first matching type decides the look, so a derived control is drawn like its base: a
// TMessageButton takes the TButton branch. The general TWinControl case has to stay last, or it
// would catch the controls named before it.
void TFormRenderer::DrawControl(const TControl& Control, const TCellRect& Clip,
                                std::vector<const TComboBox*>& DroppedDown) {
  const TCellRect r = ControlRect(Control);
  TPainter painter(terminal_, Intersect(r, Clip));
  const uint8_t dim = Control.EnabledInTree() ? caNormal : caDim;
  const auto* win = dynamic_cast<const TWinControl*>(&Control);
  const bool focused = win && win->Focused();
  const char open = focused ? '>' : '[';
  const char close = focused ? '<' : ']';

  if (const auto* edit = dynamic_cast<const TEdit*>(&Control)) {
    const int inner = std::max(1, r.Width - 2);
    std::string text = edit->Text();
    // The mask keeps the text's length, so the caret and scrolling below work as for plain text.
    if (edit->PasswordChar()) text.assign(text.size(), edit->PasswordChar());
    const int caret = std::clamp(edit->SelStart(), 0, static_cast<int>(text.size()));
    // Scrolls just far enough to show the caret. With 10 inner cells and the caret at 15 the
    // offset is 15 - 9 = 6, which puts the cursor in the last inner cell; up to caret 9 the offset
    // stays 0.
    const int offset = std::max(0, caret - (inner - 1));
    painter.Put(r.Row, r.Column, open, dim);
    painter.Fill(r.Row, r.Column + 1, inner, ' ', caUnderline | dim);
    painter.Write(r.Row, r.Column + 1, text.substr(static_cast<size_t>(offset)), caUnderline | dim, inner);
    painter.Put(r.Row, r.Column + 1 + inner, close, dim);
    if (focused) terminal_.SetCursor(r.Row, r.Column + 1 + caret - offset, true);
  } else if (const auto* memo = dynamic_cast<const TMemo*>(&Control)) {
    // A frame around the lines, its corner marking the focus; the caret kept in view.
    painter.Frame(r, {}, dim);
    if (focused) painter.Put(r.Row, r.Column, '>', dim);
    const int rows = std::max(1, r.Height - 2);
    const int columns = std::max(1, r.Width - 2);
    const int top = memo->TopLine(rows);
    const int left = memo->LeftColumn(columns);
    for (int row = 0; row < rows && top + row < memo->Lines().Count(); ++row) {
      const std::string line = memo->Lines()[top + row];
      // A line ending before the first visible column has nothing to show, and substr would throw
      // for a start beyond its end.
      if (static_cast<int>(line.size()) > left)
        painter.Write(r.Row + 1 + row, r.Column + 1, line.substr(static_cast<size_t>(left)), dim, columns);
    }
    if (focused)
      terminal_.SetCursor(r.Row + 1 + memo->CaretLine() - top, r.Column + 1 + memo->CaretColumn() - left, true);
  } else if (const auto* button = dynamic_cast<const TButton*>(&Control)) {
    const std::string shown = StripAccelerator(button->Caption());
    const uint8_t attributes = dim | (button->Default() ? caBold : caNormal) | (focused ? caReverse : caNormal);
    painter.Fill(r.Row, r.Column, r.Width, ' ', attributes);
    painter.Put(r.Row, r.Column, open, attributes);
    painter.Put(r.Row, r.Column + r.Width - 1, close, attributes);
    // Centred by the length without the marker, but at least one cell in, to spare the opening
    // bracket. In a button 10 wide "OK" starts at offset 4 and "Cancel" at 2.
    const int start = r.Column + std::max(1, (r.Width - static_cast<int>(shown.size())) / 2);
    painter.WriteCaption(r.Row, start, button->Caption(), attributes, r.Width - 2);
  } else if (const auto* check = dynamic_cast<const TCheckBox*>(&Control)) {
    painter.Put(r.Row, r.Column, open, dim);
    painter.Put(r.Row, r.Column + 1, check->Checked() ? 'x' : ' ', dim);
    painter.Put(r.Row, r.Column + 2, close, dim);
    // The box takes three cells and a blank follows, so the caption starts at the fifth.
    painter.WriteCaption(r.Row, r.Column + 4, check->Caption(), dim, r.Width - 4);
  } else if (const auto* combo = dynamic_cast<const TComboBox*>(&Control)) {
    // Four cells go to the brackets, a blank and the 'v'. At width 20 the text has 16 cells, the
    // 'v' is at offset 18 and the closing bracket at 19.
    const int inner = std::max(1, r.Width - 4);
    painter.Put(r.Row, r.Column, open, dim);
    painter.Fill(r.Row, r.Column + 1, inner, ' ', caUnderline | dim);
    painter.Write(r.Row, r.Column + 1, combo->Text(), caUnderline | dim, inner);
    painter.Put(r.Row, r.Column + 1 + inner, ' ', dim);
    painter.Put(r.Row, r.Column + 2 + inner, 'v', dim);
    painter.Put(r.Row, r.Column + 3 + inner, close, dim);
    if (combo->DroppedDown()) DroppedDown.push_back(combo);
  } else if (const auto* list = dynamic_cast<const TListBox*>(&Control)) {
    const auto* folders = dynamic_cast<const TDirectoryListBox*>(list);
    const int count = list->Items().Count();
    int row = 0;
    // The row counter outlives the loop: the folder message below starts on the first row left
    // free.
    for (int index = list->TopIndex(); index < count && row < r.Height; ++index, ++row) {
      const bool selected = index == list->ItemIndex();
      const uint8_t attributes = dim | (selected ? caReverse : caNormal);
      painter.Fill(r.Row + row, r.Column, r.Width, ' ', selected ? attributes : dim);
      painter.Put(r.Row + row, r.Column, selected ? (focused ? '>' : '*') : ' ', attributes);
      // The first cell is kept for the selection mark; in a folder list each level moves the name
      // one cell further in.
      const int indent = folders ? 1 + folders->ItemLevel(index) : 1;
      painter.Write(r.Row + row, r.Column + indent, list->Items()[index], attributes, r.Width - indent - 1);
    }
    // Without items there is no line to carry the mark, so the focus is shown on the first row.
    if (count == 0 && focused) painter.Put(r.Row, r.Column, '>', dim);
    // Why the folder shows no sub-folders, over the rows left (broken at blanks).
    if (folders && !folders->ReadError().empty()) {
      std::string rest = folders->ReadError();
      const size_t room = static_cast<size_t>(std::max(1, r.Width - 2));
      for (; row < r.Height && !rest.empty(); ++row) {
        // Takes the whole rest if it fits, else breaks at the last blank within the room. The next
        // line cuts mid-word if there is no such blank, and since a cut is at least 1 long the
        // loop ends.
        size_t cut = rest.size() <= room ? rest.size() : rest.rfind(' ', room);
        if (cut == std::string::npos || cut == 0) cut = std::min(room, rest.size());
        painter.Write(r.Row + row, r.Column + 1, rest.substr(0, cut), caDim, r.Width - 1);
        rest.erase(0, cut < rest.size() && rest[cut] == ' ' ? cut + 1 : cut);
      }
    }
    // Whether there is more above or below.
    if (list->TopIndex() > 0) painter.Put(r.Row, r.Column + r.Width - 1, '^', dim);
    // With 30 items, TopIndex 5 and 10 rows, 15 is below 30 and the 'v' appears. The marks use the
    // last column, which the item text leaves free.
    if (list->TopIndex() + r.Height < count) painter.Put(r.Row + r.Height - 1, r.Column + r.Width - 1, 'v', dim);
  } else if (const auto* group = dynamic_cast<const TGroupBox*>(&Control)) {
    painter.Frame(r, group->Caption(), dim);
    // The clip shrinks with each level, so a child is cut at the edges of its containers as well
    // as at the form's.
    DrawChildren(*group, Intersect(r, Clip), DroppedDown);
  } else if (const auto* panel = dynamic_cast<const TPanel*>(&Control)) {
    if (panel->BorderStyle() == bsSingle) painter.Frame(r, {}, dim);
    DrawChildren(*panel, Intersect(r, Clip), DroppedDown);
  } else if (const auto* image = dynamic_cast<const TImage*>(&Control)) {
    // A bitmap as cells: a cell whose pixels are mostly not the background is ink.
    const auto* bitmap = dynamic_cast<const TBitmap*>(image->Picture().Graphic());
    if (!bitmap || bitmap->Empty()) return;
    // The top left pixel is taken as the background colour.
    const TColor paper = bitmap->Pixel(0, 0);
    for (int row = 0; row < Rows(bitmap->Height()); ++row)
      for (int column = 0; column < Columns(bitmap->Width()); ++column) {
        int ink = 0;
        int all = 0;
        // Cells at the right and bottom may be partly outside the bitmap; they are judged by the
        // pixels they do have.
        for (int y = row * CellHeight; y < std::min(bitmap->Height(), (row + 1) * CellHeight); ++y)
          for (int x = column * CellWidth; x < std::min(bitmap->Width(), (column + 1) * CellWidth); ++x) {
            ++all;
            if (bitmap->Pixel(x, y) != paper) ++ink;
          }
        // A quarter of the pixels is enough: 25 of 100 draw a '#', 24 do not.
        if (all > 0 && ink * 4 >= all) painter.Put(r.Row + row, r.Column + column, '#', dim);
      }
  } else if (const auto* bevel = dynamic_cast<const TBevel*>(&Control)) {
    switch (bevel->Shape()) {
      case bsBox:
      case bsFrame: painter.Frame(r, {}, dim); break;
      case bsTopLine: painter.Fill(r.Row, r.Column, r.Width, '-', dim); break;
      case bsBottomLine: painter.Fill(r.Row + r.Height - 1, r.Column, r.Width, '-', dim); break;
      default: break;
    }
  } else if (win) {
    // Another windowed control shows nothing of its own here, just its children.
    DrawChildren(*win, Intersect(r, Clip), DroppedDown);
  }
}

// The list hangs below the combo box and is clipped to the screen alone, so it may reach beyond
// the form and its containers.
void TFormRenderer::DrawDropDown(const TComboBox& Combo) {
  const TCellRect r = ControlRect(Combo);
  const int count = Combo.Items().Count();
  const int shown = std::min(count, Combo.DropDownCount());
  if (shown == 0) return;
  // Scrolls so that the selected item is in view. With 20 items, 8 shown and item 10 selected, the
  // first is 10 - 8 + 1 = 3 and the selection is the last row; with nothing selected (-1) the list
  // starts at 0.
  const int first = std::clamp(Combo.ItemIndex() - shown + 1, 0, count - shown);
  const TCellRect box{r.Row + 1, r.Column, shown + 2, r.Width};
  TPainter painter(terminal_, Intersect(box, {0, 0, terminal_.Height(), terminal_.Width()}));
  painter.Frame(box, {});
  for (int i = 0; i < shown; ++i) {
    const int index = first + i;
    const bool selected = index == Combo.ItemIndex();
    const uint8_t attributes = selected ? caReverse : caNormal;
    painter.Fill(box.Row + 1 + i, box.Column + 1, box.Width - 2, ' ', attributes);
    painter.Put(box.Row + 1 + i, box.Column + 1, selected ? '>' : ' ', attributes);
    painter.Write(box.Row + 1 + i, box.Column + 2, Combo.Items()[index], attributes, box.Width - 3);
  }
}

bool TFormRenderer::DeliverKey(TCustomForm& Form, const TKey& Key) {
  switch (Key.Code) {
    case kcChar:
      // Space presses buttons and toggles check boxes; in an edit it is typed.
      if (Key.Ch == ' ' && Form.SendKey(VK_SPACE)) return true;
      if (Key.Ch < 0x80) return Form.SendChar(static_cast<char>(Key.Ch));
      {
        // Controls take host text a byte at a time; a character the code page
        // cannot hold is not typed.
        std::string bytes;
        try {
          bytes = UnicodeToAnsi(std::u32string(1, Key.Ch));
        } catch (const EConvertError&) {
          return false;
        }
        bool taken = false;
        // SendChar stands first in the expression on purpose: the other way round, || would skip
        // the remaining bytes once one had been taken.
        for (char b : bytes) taken = Form.SendChar(b) || taken;
        return taken;
      }
    case kcAlt: {
      // The virtual key of a letter is its upper-case code, so Alt+o and Alt+O reach the form as
      // the same key.
      const auto upper = static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(Key.Ch)));
      return Form.SendKey(upper, {ssAlt});
    }
    // F4 is the one function key passed on; the others report as unused.
    case kcFunction: return Key.Number == 4 && Form.SendKey(VK_F4);
    case kcBackTab: return Form.SendKey(VK_TAB, {ssShift});
    default: break;
  }
  const uint16_t key = VirtualKeyOf(Key.Code);
  return key != 0 && Form.SendKey(key);
}

// May be entered again while a key is being delivered, when a handler shows another form. The
// inner run then draws both forms, and the outer loop continues when it returns.
void TFormRenderer::RunModal(TCustomForm& Form) {
  running_.push_back(&Form);
  // A guard instead of a plain pop at the end, so that an exception leaving the loop does not
  // leave a pointer to a finished form in the stack.
  struct TRunEnd {
    std::vector<TCustomForm*>& running;
    ~TRunEnd() { running.pop_back(); }
  } runEnd{running_};
  // Tested before drawing, so a form whose OnShow already set a result does not appear.
  while (Form.ModalResult() == mrNone) {
    Draw();
    terminal_.Refresh();
    const TKey key = terminal_.ReadKey();
    // The result stays mrNone here; ShowModal turns that into mrCancel.
    if (key.Code == kcNone) break;
    // Going round again is enough, because the positions are computed from the terminal's size at
    // each Draw.
    if (key.Code == kcResize) continue;
    try {
      DeliverKey(Form, key);
    } catch (const std::exception& e) {
      // Through the hook, so that a program's own message boxes see it.
      MessageBox(e.what(), Form.Caption(), MB_OK | MB_ICONERROR);
    }
  }
}

int TFormRenderer::ShowMessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) {
  TMessageForm form(Text, Caption, Flags);
  switch (form.ShowModal()) {
    case mrOk: return IDOK;
    case mrYes: return IDYES;
    case mrNo: return IDNO;
    // Reached for Cancel and for a run that ended without a button. A box with OK alone still
    // answers IDOK, Yes and No answers IDNO, and the rest IDCANCEL.
    default: return (Flags & 0x0f) == MB_OK ? IDOK : (Flags & 0x0f) == MB_YESNO ? IDNO : IDCANCEL;
  }
}

}  // namespace host
