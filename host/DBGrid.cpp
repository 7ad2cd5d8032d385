/*
 * Draws a dataset as rows of text cells and turns key presses into dataset calls, through a data
 * link whose buffer is sized to the rows on screen. The link's layout events rebuild the column
 * list, and Paint moves the link's active record from row to row to read values. HandleKey sends a
 * key to the prompt, the open editor or browsing, in that order. The editor holds its text apart
 * from the field until Enter writes it back. Exceptions caught on either path land in error_,
 * which the status row shows until a later key clears it.
 */
#include "host/DBGrid.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "host/Exceptions.h"

namespace host {

namespace {

// Picks the columns that LayoutColumns marks as right-aligned; any type not listed stays on the
// left.
bool IsNumeric(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftLargeint:
    case ftFMTBcd:
    case ftAutoInc: return true;
    default: return false;
  }
}

bool IsMemo(TFieldType Type) { return Type == ftMemo || Type == ftFmtMemo; }

// Values of these types go through CellText's hex form, as their bytes need not be printable.
bool IsBinary(TFieldType Type) {
  return Type == ftBytes || Type == ftVarBytes || Type == ftBlob || Type == ftGraphic || Type == ftTypedBinary;
}

// Text that fits Width cells; a longer one ends in the cut marker.
std::string Cut(std::string Text, int Width) {
  // Without this test a zero width would ask TextToWidth for -1 cells. For a longer text one cell
  // is given up to the marker: in 10 cells, a text of 12 keeps 9 and then the marker.
  if (Width <= 0) return {};
  if (TextWidth(Text) > Width) return TextToWidth(Text, Width - 1) + TDBGrid::CutMarker();
  return Text;
}

// Blanks before Text up to Width cells.
std::string RightAligned(const std::string& Text, int Width) {
  // The max keeps the count from going negative, which as a size_t would be an enormous string. A
  // text wider than Width comes back unpadded and uncut.
  return std::string(static_cast<size_t>(std::max(Width - TextWidth(Text), 0)), ' ') + Text;
}

}  // namespace

// The grid's window on the dataset: as many records as the grid shows rows.
class TDBGrid::TGridDataLink : public TDataLink {
public:
  explicit TGridDataLink(TDBGrid& Grid) : grid_(Grid) {}
  // Detached here and not left to the base destructor, because virtual calls made during the
  // detach still reach this class's overrides at this point.
  ~TGridDataLink() override { SetDataSource(nullptr); }

protected:
  // Columns hold raw field pointers, so they are rebuilt whenever the dataset opens, closes or
  // changes its fields.
  void ActiveChanged() override { grid_.LayoutColumns(); }
  void LayoutChanged() override { grid_.LayoutColumns(); }
  // Rows are read from the dataset at every paint, so a changed or scrolled
  // window needs no copy here.
  void DataSetChanged() override {}
  void DataSetScrolled(int) override {}
  void RecordChanged(TField*) override {}

private:
  TDBGrid& grid_;
};

std::string TDBGrid::CutMarker() { return UnicodeToAnsi(U"\u2026"); }

// The link is built before columns_ and the members after it exist, so its constructor may only
// store the reference. Sizing waits for the body, when every member is ready.
TDBGrid::TDBGrid(TTerminal& Terminal) : terminal_(Terminal), link_(std::make_unique<TGridDataLink>(*this)) {
  FitToTerminal();
}

// The link leaves its source while the grid is whole: leaving an open dataset calls
// back into the grid's layout.
TDBGrid::~TDBGrid() { link_->SetDataSource(nullptr); }

TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }

void TDBGrid::SetDataSource(TDataSource* Value) {
  link_->SetDataSource(Value);
  LayoutColumns();
}

// Null stands for both no dataset and a closed one, so callers need just this one test before
// using fields or records.
TDataSet* TDBGrid::DataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

void TDBGrid::SetBounds(int Top, int Left, int Width, int Height) {
  top_ = Top;
  left_ = Left;
  width_ = std::max(Width, 1);
  // Three rows are the least that hold the header, one record and the status row.
  height_ = std::max(Height, 3);
  // Compared with the sizes as passed in, before the minimums apply. HandleKey reads this flag to
  // decide whether a resize refits the grid or leaves its rectangle alone.
  fillsTerminal_ = Top == 0 && Left == 0 && Width == terminal_.Width() && Height == terminal_.Height();
  UpdateBufferCount();
}

void TDBGrid::FitToTerminal() {
  SetBounds(0, 0, terminal_.Width(), terminal_.Height());
  fillsTerminal_ = true;
}

// A height of 24 gives 22 records. The same number sizes the link's buffer and is the step of a
// page key.
int TDBGrid::VisibleRows() const noexcept { return std::max(height_ - 2, 1); }

void TDBGrid::UpdateBufferCount() { link_->SetBufferCount(VisibleRows()); }

int TDBGrid::BufferedRecords() const { return link_->Active() ? link_->RecordCount() : 0; }

// Rebuilds the list from the visible fields, then pulls the selection back into range. With column
// 4 selected and only three columns left, the selection becomes 2; with none left it is 0.
void TDBGrid::LayoutColumns() {
  columns_.clear();
  if (TDataSet* data = DataSet()) {
    for (int i = 0; i < data->FieldCount(); ++i) {
      TField* field = data->Fields()[i];
      if (!field->Visible()) continue;
      TGridColumn column;
      column.Field = field;
      column.Title = field->DisplayName();
      const int title = std::min(TextWidth(column.Title), MaxColumnWidth);
      // Long values get the widest column; their fields have no width of their own.
      const int shown = field->IsBlob() ? MaxColumnWidth : field->DisplayWidth();
      // The lower bound is the length of NullText, so a NULL is never cut. A field of display
      // width 4 titled "Id" gets 6 cells, one of width 80 gets 30.
      const int values =
          std::clamp(shown, static_cast<int>(std::char_traits<char>::length(NullText)), MaxColumnWidth);
      column.Width = std::max(title, values);
      column.RightAligned = IsNumeric(field->DataType());
      columns_.push_back(column);
    }
  }
  selectedColumn_ = std::clamp(selectedColumn_, 0, std::max(static_cast<int>(columns_.size()) - 1, 0));
  // The first shown column may not lie right of the selected one, or the selection would be off
  // screen.
  firstColumn_ = std::min(firstColumn_, selectedColumn_);
}

void TDBGrid::SetSelectedColumn(int Index) {
  if (columns_.empty()) return;
  selectedColumn_ = std::clamp(Index, 0, static_cast<int>(columns_.size()) - 1);
  ScrollColumnIntoView();
}

void TDBGrid::ScrollColumnIntoView() {
  if (selectedColumn_ < firstColumn_) firstColumn_ = selectedColumn_;
  // Move the first shown column right until the selected one fits.
  for (;;) {
    int used = 0;
    // Each column takes one blank after it, and the blank after the last is taken off again below.
    // With three columns of 10 in a grid of 25, selecting the third needs 32 cells, so the first
    // column scrolls off and the remaining 21 fit.
    for (int c = firstColumn_; c <= selectedColumn_; ++c) used += columns_[static_cast<size_t>(c)].Width + 1;
    // A selected column wider than the grid ends the loop too: it becomes the first one shown and
    // is clipped when painted.
    if (used - 1 <= width_ || firstColumn_ == selectedColumn_) break;
    ++firstColumn_;
  }
}

std::string TDBGrid::CellText(TField* Field, int Width) {
  if (Field->IsNull()) return Cut(NullText, Width);
  std::string text;
  if (IsBinary(Field->DataType())) {
    // Two digits a byte: only as many bytes as the column can show are turned into text.
    const std::string bytes = Field->AsString();
    // For 100 bytes in a column of 10 this takes 6 bytes. The prefix and 12 digits already pass
    // the width, so Cut always sees a text that is too long and adds its marker.
    const size_t shown = std::min(bytes.size(), static_cast<size_t>(std::max(Width, 2)) / 2 + 1);
    text = "\\x";
    char hex[3];
    for (size_t i = 0; i < shown; ++i) {
      // The cast matters where char is signed: a byte of 0x80 or more would otherwise widen to a
      // negative int and print as more than two digits.
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
      text += hex;
    }
    if (shown < bytes.size()) text += "..";  // longer than shown: the cut marker follows
  } else {
    // A memo's display text is only its kind; the grid shows the text itself. A value
    // the field cannot hold (a date BC) shows as the error that reading it gives, so
    // the rows around it still show.
    try {
      text = IsMemo(Field->DataType()) ? Field->AsString() : Field->DisplayText();
    } catch (const EDatabaseError& e) {
      // Only database errors become cell text. Any other standard exception ends the row loop in
      // Paint and shows in the status row.
      text = "#" + e.Message();
    }
    // One line a record: line breaks and tabs of long text show as blanks.
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return Cut(std::move(text), Width);
}

void TDBGrid::PaintHeader(int Row) {
  terminal_.Fill(Row, left_, width_, ' ', caReverse);
  int x = left_;
  for (size_t c = static_cast<size_t>(firstColumn_); c < columns_.size() && x < left_ + width_; ++c) {
    const TGridColumn& column = columns_[c];
    // Clips the last column at the grid's right edge: with 3 cells left, a column of 10 writes 3.
    // The text is still cut and aligned for the full width, so it does not shift as more of the
    // column comes into view.
    const int room = std::min(column.Width, left_ + width_ - x);
    std::string title = Cut(column.Title, column.Width);
    if (column.RightAligned) title = RightAligned(title, column.Width);
    terminal_.Write(Row, x, title, caReverse | caBold, room);
    x += column.Width + 1;
  }
}

void TDBGrid::PaintRecord(int Row, int Record, bool Current) {
  const std::uint8_t rowAttributes = Current ? caReverse : caNormal;
  terminal_.Fill(Row, left_, width_, ' ', rowAttributes);
  // Fields read their values from the link's active record, so this must come before any cell is
  // read. Paint puts the original record back once the rows are done.
  link_->SetActiveRecord(Record);
  int x = left_;
  for (size_t c = static_cast<size_t>(firstColumn_); c < columns_.size() && x < left_ + width_; ++c) {
    const TGridColumn& column = columns_[c];
    const int room = std::min(column.Width, left_ + width_ - x);
    const bool selected = Current && static_cast<int>(c) == selectedColumn_;
    std::uint8_t attributes = rowAttributes;
    std::string text;
    if (selected && editing_) {
      text = editNull_ ? std::string(NullText) : editText_;
      // The editor shows the end of a text longer than the column.
      int cursor = editNull_ ? 0 : TextWidth(std::string_view(text).substr(0, editCursor_));
      if (TextWidth(text) >= column.Width) {
        // One cell stays free for the cursor: in a column of 10, a text of 10 or more shows its
        // last 9 cells and the cursor stands in the tenth.
        text = TextEndToWidth(text, column.Width - 1);
        cursor = TextWidth(text);
      }
      attributes = caUnderline;
      terminal_.Fill(Row, x, room, ' ', attributes);
      terminal_.Write(Row, x, text, attributes, room);
      terminal_.SetCursor(Row, std::min(x + cursor, left_ + width_ - 1));
    } else {
      const bool null = column.Field->IsNull();
      text = CellText(column.Field, column.Width);
      if (column.RightAligned) text = RightAligned(text, column.Width);
      if (null) attributes |= caDim;
      if (selected) attributes |= caBold | caUnderline;
      terminal_.Write(Row, x, text, attributes, room);
    }
    x += column.Width + 1;
  }
}

void TDBGrid::Paint() {
  for (int r = 0; r < height_; ++r) terminal_.Fill(top_ + r, left_, width_);
  // Must come before the rows, since PaintRecord places the cursor itself when the editor is open
  // and a later call would undo that.
  terminal_.SetCursor(0, 0, false);
  PaintHeader(top_);
  if (TDataSet* data = DataSet()) {
    const int active = link_->ActiveRecord();
    const int records = link_->RecordCount();
    // An insert into an empty dataset still has a row to show, the new record being typed.
    const bool empty = data->IsEmpty() && data->State() != dsInsert;
    try {
      for (int i = 0; i < records && !empty; ++i) PaintRecord(top_ + 1 + i, i, i == active);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
    // Reached after a full pass and after a caught error alike. Left out, the link would stay on
    // the last row painted and later field access would read the wrong record.
    link_->SetActiveRecord(active);
  }
  // Built after the rows, so an error caught while painting them shows in this same paint.
  const std::string status = StatusText();
  terminal_.Fill(top_ + height_ - 1, left_, width_, ' ', caReverse);
  terminal_.Write(top_ + height_ - 1, left_, status, caReverse, width_);
  if (prompt_ != TPrompt::None)
    terminal_.SetCursor(top_ + height_ - 1, left_ + std::min(TextWidth(status), width_ - 1));
}

// The first match wins: a prompt hides an error, and an error hides the position.
std::string TDBGrid::StatusText() {
  if (prompt_ == TPrompt::GotoRecord) return "Go to record: " + promptText_;
  if (prompt_ == TPrompt::ConfirmDelete) return "Delete this record? (y/n)";
  if (!error_.empty()) return "Error: " + error_;
  TDataSet* data = DataSet();
  if (!data) return "No data";
  std::string text = caption_.empty() ? std::string() : caption_ + ": ";
  if (data->IsEmpty() && data->State() != dsInsert) {
    text += "No records";
  } else {
    const int recNo = data->RecNo();
    const int count = data->RecordCount();
    text += "Record " + (recNo > 0 ? std::to_string(recNo) : std::string("?"));
    // A negative count leaves out the total. The tilde marks the count of a dataset that is not
    // sequenced, as in "Record 5 of ~1000".
    if (count >= 0) text += " of " + std::string(data->IsSequenced() ? "" : "~") + std::to_string(count);
  }
  if (data->State() == dsEdit) text += "  [edit]";
  if (data->State() == dsInsert) text += "  [insert]";
  if (editing_)
    text += "  Enter: save  Esc: cancel  F8: NULL";
  else
    text += "  Enter: edit  Ins: insert  Del: delete  ^G: go to  q: quit";
  return text;
}

void TDBGrid::GotoRecord(int RecNo) {
  TDataSet* data = DataSet();
  if (!data) return;
  data->CheckBrowseMode();
  if (data->IsSequenced()) {
    data->SetRecNo(RecNo);
  } else {
    data->First();
    // First already stands on record 1, so record 5 is 4 steps further.
    data->MoveBy(RecNo - 1);
  }
}

bool TDBGrid::HandleKey(const TKey& Key) {
  // Handled before error_ is cleared, so resizing the terminal does not wipe a message the user
  // has yet to read.
  if (Key.Code == kcResize) {
    if (fillsTerminal_) FitToTerminal();
    ScrollColumnIntoView();
    return true;
  }
  error_.clear();
  try {
    // The prompt goes first and the editor second, so letters and digits typed into either never
    // act as grid commands.
    if (prompt_ != TPrompt::None) return HandlePromptKey(Key);
    if (editing_) return HandleEditorKey(Key);
    return HandleBrowseKey(Key);
  } catch (const EAbort&) {
    // An abort ends the action without a message, and the key still counts as used.
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    return true;
  }
}

bool TDBGrid::HandleBrowseKey(const TKey& Key) {
  TDataSet* data = DataSet();
  if (!data) return false;
  switch (Key.Code) {
    case kcUp: data->Prior(); return true;
    case kcDown: data->Next(); return true;
    case kcPageUp: data->MoveBy(-VisibleRows()); return true;
    case kcPageDown: data->MoveBy(VisibleRows()); return true;
    case kcHome: data->First(); return true;
    case kcEnd: data->Last(); return true;
    case kcLeft: SetSelectedColumn(selectedColumn_ - 1); return true;
    case kcRight:
    case kcTab: SetSelectedColumn(selectedColumn_ + 1); return true;
    case kcEnter: OpenEditor(); return true;
    case kcFunction:
      if (Key.Number != 2) return false;
      OpenEditor();
      return true;
    case kcInsert:
      // The dataset must be in its insert state before OpenEditor runs, which then skips its call
      // to Edit.
      data->Insert();
      SetSelectedColumn(0);
      OpenEditor();
      return true;
    case kcDelete:
      if (!data->IsEmpty()) prompt_ = TPrompt::ConfirmDelete;
      return true;
    case kcControl:
      if (Key.Ch != 'g') return false;
      prompt_ = TPrompt::GotoRecord;
      promptText_.clear();
      return true;
    case kcEscape:
      // While browsing, Esc is reported as unused so the caller can act on it. It is used only to
      // drop a pending edit or insert whose editor is closed.
      if (data->State() != dsEdit && data->State() != dsInsert) return false;
      data->Cancel();
      return true;
    default: return false;
  }
}

bool TDBGrid::HandlePromptKey(const TKey& Key) {
  const TPrompt prompt = prompt_;
  if (prompt == TPrompt::ConfirmDelete) {
    // Closed before Delete runs: if that throws, a prompt still open would hide the error in the
    // status row. Every key but y or Y means no.
    prompt_ = TPrompt::None;
    if (Key.Code == kcChar && (Key.Ch == 'y' || Key.Ch == 'Y')) DataSet()->Delete();
    return true;
  }
  switch (Key.Code) {
    case kcChar:
      // Nine digits reach at most 999999999, which fits a 32-bit int, so the stoi below cannot
      // overflow.
      if (Key.Ch >= '0' && Key.Ch <= '9' && promptText_.size() < 9) promptText_ += static_cast<char>(Key.Ch);
      return true;
    case kcBackspace:
      if (!promptText_.empty()) promptText_.pop_back();
      return true;
    case kcEnter:
      prompt_ = TPrompt::None;
      if (!promptText_.empty()) GotoRecord(std::stoi(promptText_));
      return true;
    default:
      prompt_ = TPrompt::None;  // any other key leaves the prompt
      return true;
  }
}

void TDBGrid::OpenEditor() {
  TDataSet* data = DataSet();
  if (!data || columns_.empty()) return;
  TField* field = columns_[static_cast<size_t>(selectedColumn_)].Field;
  if (!field->CanModify()) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()});
  // The value is read only after this call, so the editor starts from the record as it was just
  // fetched.
  if (data->State() != dsInsert) data->Edit();  // re-reads the record; may refuse
  editNull_ = field->IsNull();
  editText_ = editNull_ ? std::string() : field->AsString();
  // The opening state is kept beside the working copy; CommitEditor compares the two to tell
  // whether anything was typed.
  openedNull_ = editNull_;
  openedText_ = editText_;
  editCursor_ = editText_.size();
  // Set last, so an exception from Edit or from reading the value leaves the editor closed.
  editing_ = true;
}

// Sets the field if its value changed, then moves on or posts. In an insert with three columns,
// Enter on the first and second opens the next one, and Enter on the third posts the record.
void TDBGrid::CommitEditor() {
  TDataSet* data = DataSet();
  TField* field = columns_[static_cast<size_t>(selectedColumn_)].Field;
  // Writing back the shown text of an unchanged value could change it (a text the
  // field reads differently, a value rounded for display): only what was typed is set.
  const bool changed = editNull_ != openedNull_ || (!editNull_ && editText_ != openedText_);
  // A value the field rejects throws from here while editing_ is still true, so the typed text
  // stays open for correction.
  if (changed) {
    if (editNull_)
      field->Clear();
    else
      field->SetAsString(editText_);
  }
  editing_ = false;
  if (data->State() == dsInsert && selectedColumn_ + 1 < static_cast<int>(columns_.size())) {
    SetSelectedColumn(selectedColumn_ + 1);
    OpenEditor();
    return;
  }
  // Modified is tested as well, so changes made to the record by other means are posted and not
  // cancelled.
  if (!changed && data->State() == dsEdit && !data->Modified()) {
    data->Cancel();  // nothing to write
    return;
  }
  try {
    data->Post();
  } catch (...) {
    // The record stays in its edit state, so the user can correct it or press Esc.
    editing_ = true;
    throw;
  }
}

// Cancels the dataset's pending record and not just the cell, so in an insert the columns already
// entered are dropped too.
void TDBGrid::CancelEditing() {
  editing_ = false;
  if (TDataSet* data = DataSet(); data && (data->State() == dsEdit || data->State() == dsInsert)) data->Cancel();
}

bool TDBGrid::HandleEditorKey(const TKey& Key) {
  switch (Key.Code) {
    case kcChar:
      // Typing over a NULL starts from an empty text, so the characters of NullText never become
      // part of the value.
      if (editNull_) {
        editNull_ = false;
        editText_.clear();
        editCursor_ = 0;
      }
    {
      // A character the host's code page cannot hold is refused with its error.
      const std::string typed = UnicodeToAnsi(std::u32string(1, Key.Ch));
      editText_.insert(editCursor_, typed);
      // The cursor is a byte offset into editText_, not a character count: a character of two
      // bytes moves it by 2. PreviousCharacter and NextCharacter keep it on character boundaries.
      editCursor_ += typed.size();
      return true;
    }
    case kcBackspace:
      // On a NULL the text is already empty, so this key turns NULL into an empty string, which
      // CommitEditor treats as a change.
      editNull_ = false;
      if (editCursor_ > 0) {
        const size_t before = PreviousCharacter(editText_, editCursor_);
        editText_.erase(before, editCursor_ - before);
        editCursor_ = before;
      }
      return true;
    case kcDelete:
      editNull_ = false;
      if (editCursor_ < editText_.size()) editText_.erase(editCursor_, NextCharacter(editText_, editCursor_) - editCursor_);
      return true;
    case kcLeft:
      if (editCursor_ > 0) editCursor_ = PreviousCharacter(editText_, editCursor_);
      return true;
    case kcRight:
      if (editCursor_ < editText_.size()) editCursor_ = NextCharacter(editText_, editCursor_);
      return true;
    case kcHome: editCursor_ = 0; return true;
    case kcEnd: editCursor_ = editText_.size(); return true;
    case kcFunction:
      if (Key.Number == 8) {
        // NULL is held as a flag apart from the text, which lets CommitEditor tell Clear from
        // setting an empty string.
        editNull_ = true;
        editText_.clear();
        editCursor_ = 0;
      }
      return true;
    case kcEnter: CommitEditor(); return true;
    case kcEscape: CancelEditing(); return true;
    default: return true;  // the editor keeps every other key from the grid
  }
}

}  // namespace host
