#pragma once
// A screen of character cells with attributes and a key reader, for text-mode
// controls (grids, dialogs). Controls draw into the cells and call Refresh; a
// backend shows them: TCursesTerminal on the real terminal through ncurses,
// TMemoryTerminal in memory, where a program (or a test) reads the cells back and
// feeds keys.
//
// Cells hold one byte of host text (Windows-1252); the curses backend shows it as
// UTF-8 and turns typed characters back into host bytes.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostExport.h"

namespace host {

enum TCellAttribute : std::uint8_t {
  caNormal = 0,
  caBold = 1,
  caReverse = 2,
  caUnderline = 4,
  caDim = 8,
};

struct TCell {
  char Ch = ' ';
  std::uint8_t Attributes = caNormal;
  bool operator==(const TCell&) const = default;
};

enum TKeyCode : std::uint8_t {
  kcNone,       // nothing to read (a memory terminal without queued keys)
  kcChar,       // a printable character: TKey::Ch
  kcEnter,
  kcEscape,
  kcTab,
  kcBackspace,
  kcDelete,
  kcInsert,
  kcUp,
  kcDown,
  kcLeft,
  kcRight,
  kcPageUp,
  kcPageDown,
  kcHome,
  kcEnd,
  kcFunction,   // F1..F12: TKey::Number
  kcControl,    // Ctrl with a letter: TKey::Ch is the lower-case letter
  kcResize,     // the terminal changed its size: Width and Height are the new ones
  kcBackTab,    // Shift+Tab
  kcAlt,        // Alt (or Esc typed together) with a character: TKey::Ch
};

struct TKey {
  TKeyCode Code = kcNone;
  char Ch = 0;
  int Number = 0;
  bool operator==(const TKey&) const = default;
  static TKey Char(char C) { return {kcChar, C, 0}; }
  static TKey Function(int N) { return {kcFunction, 0, N}; }
  static TKey Control(char Letter) { return {kcControl, Letter, 0}; }
  static TKey Alt(char C) { return {kcAlt, C, 0}; }
};

// The cells and the drawing operations every backend shares.
class QDB_API TTerminal {
public:
  virtual ~TTerminal();

  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }

  // Every cell blank and normal.
  void Clear();
  // One cell; outside the screen nothing happens.
  void Put(int Row, int Column, char Ch, std::uint8_t Attributes = caNormal);
  // Text from Column on, cut at the screen's edge or after MaxWidth cells
  // (negative: no limit); returns the cells written.
  int Write(int Row, int Column, std::string_view Text, std::uint8_t Attributes = caNormal, int MaxWidth = -1);
  // Count cells of Ch from Column on.
  void Fill(int Row, int Column, int Count, char Ch = ' ', std::uint8_t Attributes = caNormal);
  // A cell outside the screen reads as a blank.
  TCell Cell(int Row, int Column) const;
  // The characters of one row, trailing blanks removed.
  std::string RowText(int Row) const;
  // Every row's text, one line each.
  std::string ScreenText() const;

  // Where the text cursor shows after Refresh; hidden when Visible is false.
  void SetCursor(int Row, int Column, bool Visible = true) noexcept;
  int CursorRow() const noexcept { return cursorRow_; }
  int CursorColumn() const noexcept { return cursorColumn_; }
  bool CursorVisible() const noexcept { return cursorVisible_; }

  // Shows the cells.
  virtual void Refresh() = 0;
  // The next key; waits for one on a real terminal.
  virtual TKey ReadKey() = 0;

protected:
  TTerminal(int Width, int Height);
  // New dimensions; the cells are cleared.
  void Resize(int Width, int Height);

private:
  std::vector<TCell> cells_;
  int width_ = 0;
  int height_ = 0;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool cursorVisible_ = false;
};

// Cells in memory; keys come from a queue.
class QDB_API TMemoryTerminal : public TTerminal {
public:
  TMemoryTerminal(int Width, int Height) : TTerminal(Width, Height) {}

  void Refresh() override { ++refreshCount_; }
  // The first queued key, or kcNone.
  TKey ReadKey() override;

  void PushKey(TKey Key) { keys_.push_back(Key); }
  // Each character as a key (line feed as Enter).
  void PushText(std::string_view Text);
  // Resizes the screen and queues kcResize, as a real terminal does.
  void SetSize(int Width, int Height);
  int RefreshCount() const noexcept { return refreshCount_; }

private:
  std::deque<TKey> keys_;
  int refreshCount_ = 0;
};

// The real terminal through ncurses, full screen from construction to destruction;
// the line-mode screen comes back in between (one instance at a time).
class QDB_API TCursesTerminal : public TTerminal {
public:
  TCursesTerminal();
  ~TCursesTerminal() override;
  TCursesTerminal(const TCursesTerminal&) = delete;
  TCursesTerminal& operator=(const TCursesTerminal&) = delete;

  void Refresh() override;
  TKey ReadKey() override;
};

// Windows-1252 host text to UTF-8 and back (characters without a host byte become '?').
QDB_API std::string AnsiToUtf8(std::string_view Text);
QDB_API std::string Utf8ToAnsi(std::string_view Text);
// The host byte of one Unicode character, '?' when there is none.
QDB_API char UnicodeToAnsi(char32_t Ch) noexcept;

}  // namespace host
