#include "host/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

namespace host {

namespace {

// Unicode characters of the Windows-1252 bytes 0x80..0x9F; 0 where the code page
// has none. The other bytes are their own code points.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t AnsiToUnicode(unsigned char c) noexcept {
  if (c >= 0x80 && c < 0xA0) return kHighControls[c - 0x80] ? kHighControls[c - 0x80] : U'?';
  return c;
}

void AppendUtf8(std::string& Out, char32_t Ch) {
  if (Ch < 0x80) {
    Out += static_cast<char>(Ch);
  } else if (Ch < 0x800) {
    Out += static_cast<char>(0xC0 | (Ch >> 6));
    Out += static_cast<char>(0x80 | (Ch & 0x3F));
  } else if (Ch < 0x10000) {
    Out += static_cast<char>(0xE0 | (Ch >> 12));
    Out += static_cast<char>(0x80 | ((Ch >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Ch & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Ch >> 18));
    Out += static_cast<char>(0x80 | ((Ch >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Ch >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Ch & 0x3F));
  }
}

}  // namespace

char UnicodeToAnsi(char32_t Ch) noexcept {
  if (Ch < 0x80 || (Ch >= 0xA0 && Ch <= 0xFF)) return static_cast<char>(Ch);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == Ch) return static_cast<char>(0x80 + i);
  return '?';
}

std::string AnsiToUtf8(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) AppendUtf8(out, AnsiToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    const auto lead = static_cast<unsigned char>(Text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + static_cast<size_t>(length) > Text.size()) {
      out += '?';  // a stray or cut byte
      ++i;
      continue;
    }
    char32_t ch = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) ch = (ch << 6) | (static_cast<unsigned char>(Text[i + static_cast<size_t>(k)]) & 0x3F);
    out += UnicodeToAnsi(ch);
    i += static_cast<size_t>(length);
  }
  return out;
}

// ---- the cells ----------------------------------------------------------------------

TTerminal::TTerminal(int Width, int Height) { Resize(Width, Height); }

TTerminal::~TTerminal() = default;

void TTerminal::Resize(int Width, int Height) {
  width_ = std::max(Width, 0);
  height_ = std::max(Height, 0);
  cells_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), TCell{});
}

void TTerminal::Clear() { std::fill(cells_.begin(), cells_.end(), TCell{}); }

void TTerminal::Put(int Row, int Column, char Ch, std::uint8_t Attributes) {
  if (Row < 0 || Row >= height_ || Column < 0 || Column >= width_) return;
  cells_[static_cast<size_t>(Row) * static_cast<size_t>(width_) + static_cast<size_t>(Column)] = {Ch, Attributes};
}

int TTerminal::Write(int Row, int Column, std::string_view Text, std::uint8_t Attributes, int MaxWidth) {
  int room = std::max(width_ - Column, 0);
  if (MaxWidth >= 0) room = std::min(room, MaxWidth);
  const int count = std::min(room, static_cast<int>(Text.size()));
  for (int i = 0; i < count; ++i) Put(Row, Column + i, Text[static_cast<size_t>(i)], Attributes);
  return count;
}

void TTerminal::Fill(int Row, int Column, int Count, char Ch, std::uint8_t Attributes) {
  for (int i = 0; i < Count; ++i) Put(Row, Column + i, Ch, Attributes);
}

TCell TTerminal::Cell(int Row, int Column) const {
  if (Row < 0 || Row >= height_ || Column < 0 || Column >= width_) return {};
  return cells_[static_cast<size_t>(Row) * static_cast<size_t>(width_) + static_cast<size_t>(Column)];
}

std::string TTerminal::RowText(int Row) const {
  std::string text;
  for (int c = 0; c < width_; ++c) text += Cell(Row, c).Ch;
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TTerminal::ScreenText() const {
  std::string text;
  for (int r = 0; r < height_; ++r) text += RowText(r) + "\n";
  return text;
}

void TTerminal::SetCursor(int Row, int Column, bool Visible) noexcept {
  cursorRow_ = Row;
  cursorColumn_ = Column;
  cursorVisible_ = Visible;
}

// ---- in memory ----------------------------------------------------------------------

TKey TMemoryTerminal::ReadKey() {
  if (keys_.empty()) return {};
  const TKey key = keys_.front();
  keys_.pop_front();
  return key;
}

void TMemoryTerminal::PushText(std::string_view Text) {
  for (char c : Text) PushKey(c == '\n' ? TKey{kcEnter} : TKey::Char(c));
}

void TMemoryTerminal::SetSize(int Width, int Height) {
  Resize(Width, Height);
  PushKey({kcResize});
}

// ---- ncurses ------------------------------------------------------------------------

namespace {
bool cursesStarted = false;
}

TCursesTerminal::TCursesTerminal() : TTerminal(0, 0) {
  if (!cursesStarted) {
    std::setlocale(LC_ALL, "");
    set_escdelay(25);  // Esc is a key of its own here, not the start of a sequence
    initscr();
    cursesStarted = true;
  } else {
    // Back from the line-mode screen, whose size may have changed meanwhile: the
    // resize was seen by the line editor, not by ncurses.
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
        (size.ws_row != LINES || size.ws_col != COLS))
      resize_term(size.ws_row, size.ws_col);
    clearok(curscr, TRUE);
    refresh();
  }
  // cbreak, not raw: Ctrl-C stays a signal, so the program's handler can cancel a
  // request the grid is waiting for.
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  Resize(COLS, LINES);
}

TCursesTerminal::~TCursesTerminal() { endwin(); }

void TCursesTerminal::Refresh() {
  std::string glyph;
  for (int r = 0; r < Height(); ++r) {
    for (int c = 0; c < Width(); ++c) {
      const TCell cell = Cell(r, c);
      attr_t attributes = A_NORMAL;
      if (cell.Attributes & caBold) attributes |= A_BOLD;
      if (cell.Attributes & caReverse) attributes |= A_REVERSE;
      if (cell.Attributes & caUnderline) attributes |= A_UNDERLINE;
      if (cell.Attributes & caDim) attributes |= A_DIM;
      attrset(attributes);
      glyph.clear();
      const auto byte = static_cast<unsigned char>(cell.Ch);
      AppendUtf8(glyph, byte < 0x20 ? U' ' : AnsiToUnicode(byte));
      mvaddstr(r, c, glyph.c_str());  // the bottom-right cell reports an error but is drawn
    }
  }
  attrset(A_NORMAL);
  curs_set(CursorVisible() ? 1 : 0);
  if (CursorVisible()) move(CursorRow(), CursorColumn());
  refresh();
}

TKey TCursesTerminal::ReadKey() {
  for (;;) {
    wint_t ch = 0;
    const int kind = get_wch(&ch);
    if (kind == ERR) continue;  // an interrupted read: wait again
    if (kind == KEY_CODE_YES) {
      switch (ch) {
        case KEY_UP: return {kcUp};
        case KEY_DOWN: return {kcDown};
        case KEY_LEFT: return {kcLeft};
        case KEY_RIGHT: return {kcRight};
        case KEY_PPAGE: return {kcPageUp};
        case KEY_NPAGE: return {kcPageDown};
        case KEY_HOME: return {kcHome};
        case KEY_END: return {kcEnd};
        case KEY_ENTER: return {kcEnter};
        case KEY_BACKSPACE: return {kcBackspace};
        case KEY_DC: return {kcDelete};
        case KEY_IC: return {kcInsert};
        case KEY_BTAB: return {kcBackTab};
        case KEY_RESIZE:
          Resize(COLS, LINES);
          // What the terminal shows after a resize is its own business: the next
          // refresh draws every cell.
          clearok(curscr, TRUE);
          return {kcResize};
        default:
          if (ch >= static_cast<wint_t>(KEY_F(1)) && ch <= static_cast<wint_t>(KEY_F(12)))
            return TKey::Function(static_cast<int>(ch - KEY_F0));
          continue;  // keys controls have no use for
      }
    }
    if (ch == '\r' || ch == '\n') return {kcEnter};
    if (ch == 27) {
      // A terminal sends Alt+x as Esc followed at once by x; an Esc alone has
      // nothing behind it.
      nodelay(stdscr, TRUE);
      wint_t next = 0;
      const int nextKind = get_wch(&next);
      nodelay(stdscr, FALSE);
      if (nextKind == OK && next >= 0x20 && next < 0x7f) return TKey::Alt(static_cast<char>(next));
      if (nextKind == KEY_CODE_YES) ungetch(static_cast<int>(next));
      else if (nextKind == OK) unget_wch(static_cast<wchar_t>(next));
      return {kcEscape};
    }
    if (ch == '\t') return {kcTab};
    if (ch == 127 || ch == 8) return {kcBackspace};
    if (ch >= 1 && ch <= 26) return TKey::Control(static_cast<char>('a' + ch - 1));
    if (ch >= 0x20) return TKey::Char(UnicodeToAnsi(static_cast<char32_t>(ch)));
  }
}

}  // namespace host
