#pragma once
// TDBGrid: a data-aware grid on a text terminal (host/Terminal.h). It shows the
// records of a data source's dataset, one row per record, one column per visible
// field, with a header row on top and a status row at the bottom.
//
// The grid keeps no rows of its own: its data link asks the dataset for as many
// records as there are visible rows, and every paint reads them from the dataset's
// ring. Scrolling a result of any size is the dataset's work.
//
// Keys (HandleKey): Up/Down a record, PageUp/PageDown a page, Home/End the first and
// last record, Left/Right the column, Enter or F2 edits the current cell (Enter
// posts, Esc cancels; F8 in the editor makes the value NULL), Insert adds a record
// (Enter moves from column to column, the last one posts), Delete removes the current
// record after a y, Ctrl-G goes to a record number. Keys the grid has no use for
// (q, Esc while browsing) are left to the caller. Errors of the dataset are shown in
// the status row and leave the grid usable.
#include <memory>
#include <string>
#include <vector>

#include "host/DB.h"
#include "host/HostExport.h"
#include "host/Terminal.h"

namespace host {

struct TGridColumn {
  TField* Field = nullptr;
  std::string Title;
  int Width = 0;
  bool RightAligned = false;
};

class QDB_API TDBGrid {
public:
  // Columns are cut to this width at most; longer values end in CutMarker.
  static constexpr int MaxColumnWidth = 30;
  // The ellipsis in the host's code page.
  static std::string CutMarker();
  static constexpr const char* NullText = "(null)";

  explicit TDBGrid(TTerminal& Terminal);
  ~TDBGrid();
  TDBGrid(const TDBGrid&) = delete;
  TDBGrid& operator=(const TDBGrid&) = delete;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);

  // The rectangle the grid draws in; the default is the whole terminal, and a grid
  // that fills the terminal follows its resizes.
  void SetBounds(int Top, int Left, int Width, int Height);
  // Records shown: the height less the header and status rows (at least 1).
  int VisibleRows() const noexcept;

  const std::vector<TGridColumn>& Columns() const noexcept { return columns_; }
  int SelectedColumn() const noexcept { return selectedColumn_; }
  void SetSelectedColumn(int Index);
  // Records the grid's data link holds (never more than VisibleRows).
  int BufferedRecords() const;

  // Draws into the terminal's cells (the caller refreshes).
  void Paint();
  // True when the grid used the key.
  bool HandleKey(const TKey& Key);
  // Makes record RecNo (from 1) current.
  void GotoRecord(int RecNo);

  // Shown at the start of the status row ("Result set 2").
  const std::string& Caption() const noexcept { return caption_; }
  void SetCaption(const std::string& Value) { caption_ = Value; }

  // The in-place editor is open.
  bool Editing() const noexcept { return editing_; }
  const std::string& EditText() const noexcept { return editText_; }
  // The status row's text: position, state, or the last error.
  std::string StatusText();
  // The last error shown, empty when none since the last key.
  const std::string& ErrorText() const noexcept { return error_; }

  // The text a value shows in a column of Width cells (cut with CutMarker).
  static std::string CellText(TField* Field, int Width);

private:
  class TGridDataLink;
  friend class TGridDataLink;

  TDataSet* DataSet() const;
  void LayoutColumns();
  void FitToTerminal();
  void UpdateBufferCount();
  void ScrollColumnIntoView();
  void PaintHeader(int Row);
  void PaintRecord(int Row, int Record, bool Current);
  bool HandleEditorKey(const TKey& Key);
  bool HandlePromptKey(const TKey& Key);
  bool HandleBrowseKey(const TKey& Key);
  void OpenEditor();
  void CommitEditor();
  void CancelEditing();

  TTerminal& terminal_;
  std::unique_ptr<TGridDataLink> link_;
  std::vector<TGridColumn> columns_;
  int top_ = 0;
  int left_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool fillsTerminal_ = true;
  int selectedColumn_ = 0;
  int firstColumn_ = 0;
  bool editing_ = false;
  bool editNull_ = false;
  std::string editText_;
  // The value as the editor opened on it: an edit confirmed unchanged writes nothing.
  bool openedNull_ = false;
  std::string openedText_;
  size_t editCursor_ = 0;
  enum class TPrompt { None, GotoRecord, ConfirmDelete } prompt_ = TPrompt::None;
  std::string promptText_;
  std::string error_;
  std::string caption_;
};

}  // namespace host
