#pragma once
// A screen of character cells with attributes and a key reader, for text-mode
// controls (grids, dialogs). Controls draw into the cells and call Refresh; a
// backend shows them: TCursesTerminal on the real terminal through ncurses,
// TMemoryTerminal in memory, where a program (or a test) reads the cells back and
// feeds keys.
//
// Cells hold Unicode characters measured in terminal cells, whatever the host's
// code page: a wide character (CJK, most emoji) takes two cells (the second one
// holds Ch 0), a combining mark none (it joins the character before it). Widths
// come from the Unicode character database (ICU), not from the process locale,
// so they are the same in the POSIX locale. The curses backend shows the cells
// in the terminal's character set and turns typed characters into Unicode.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/CodePages.h"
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
  char32_t Ch = U' ';      // 0: the right half of the wide character before it
  std::uint8_t Attributes = caNormal;
  std::u32string Marks;    // combining marks drawn over Ch
  bool operator==(const TCell&) const = default;
};

// Cells one character takes on a terminal: 2 for East Asian wide and full-width
// characters and emoji shown as pictures, 0 for combining marks and other
// characters of no width (zero-width space, joiners, variation selectors), 1
// for the rest (a control character shows as one blank cell).
QDB_API int CharacterWidth(char32_t Ch) noexcept;
// Cells host text takes (text in the code page given).
QDB_API int TextWidth(std::string_view Text);
QDB_API int TextWidth(std::string_view Text, TCodePage CodePage);
// The longest beginning of host text that fits in Width cells: whole characters
// with their combining marks.
QDB_API std::string TextToWidth(std::string_view Text, int Width);
// The longest end of host text that fits in Width cells.
QDB_API std::string TextEndToWidth(std::string_view Text, int Width);

// Makes the process's character classification (LC_CTYPE, and nothing else)
// follow the environment, as line editors and curses need to read and show
// characters beyond ASCII; the POSIX locale becomes C.UTF-8, since terminals of
// today speak UTF-8 (in the process's environment too: readline reads LC_CTYPE
// from there at every line). Number formats and collation (LC_NUMERIC,
// LC_COLLATE...) stay as the program has them.
QDB_API void UseTerminalCharacters();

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
  char32_t Ch = 0;  // a Unicode character
  int Number = 0;
  bool operator==(const TKey&) const = default;
  static TKey Char(char32_t C) { return {kcChar, C, 0}; }
  // An ASCII character.
  static TKey Char(char C) { return {kcChar, static_cast<unsigned char>(C), 0}; }
  static TKey Function(int N) { return {kcFunction, 0, N}; }
  static TKey Control(char Letter) { return {kcControl, static_cast<unsigned char>(Letter), 0}; }
  static TKey Alt(char C) { return {kcAlt, static_cast<unsigned char>(C), 0}; }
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
  void Put(int Row, int Column, char32_t Ch, std::uint8_t Attributes = caNormal);
  // An ASCII character.
  void Put(int Row, int Column, char Ch, std::uint8_t Attributes = caNormal) {
    Put(Row, Column, static_cast<char32_t>(static_cast<unsigned char>(Ch)), Attributes);
  }
  // Host text from Column on, cut at the screen's edge or after MaxWidth cells
  // (negative: no limit) before a character that would not fit whole; returns
  // the cells written.
  int Write(int Row, int Column, std::string_view Text, std::uint8_t Attributes = caNormal, int MaxWidth = -1);
  // Count cells of Ch from Column on.
  void Fill(int Row, int Column, int Count, char Ch = ' ', std::uint8_t Attributes = caNormal);
  // A cell outside the screen reads as a blank.
  TCell Cell(int Row, int Column) const;
  // The characters of one row as host text, trailing blanks removed.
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
  // Each character of host text as a key (line feed as Enter).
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

}  // namespace host
