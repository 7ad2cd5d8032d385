#include "host/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <langinfo.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

namespace host {

namespace {

// A character that joins the one before it instead of taking a cell.
bool JoinsPrevious(char32_t Ch) noexcept {
  const auto c = static_cast<UChar32>(Ch);
  const int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || c == 0x200D /* joiner */ ||
         u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR) || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER);
}

// The characters of host text in groups that take their cells together: a
// character and the marks that join it.
struct TGlyph {
  size_t Begin = 0;  // offsets in the host text
  size_t End = 0;
  int Width = 0;
};

std::vector<TGlyph> Glyphs(std::string_view Text, TCodePage page = AnsiCodePage()) {
  std::vector<TGlyph> glyphs;
  const std::u32string characters = AnsiToUnicode(Text, page);
  size_t offset = 0;
  for (char32_t ch : characters) {
    size_t length = 1;
    if (page == TCodePage::cpUtf8) {
      // The decoder took the same steps: a well-formed sequence whole, a stray byte alone.
      const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
      auto i = static_cast<int32_t>(offset);
      UChar32 c;
      U8_NEXT(s, i, static_cast<int32_t>(Text.size()), c);
      length = static_cast<size_t>(i) - offset;
    }
    const int width = CharacterWidth(ch);
    if (width == 0 && !glyphs.empty()) {
      glyphs.back().End = offset + length;
    } else {
      glyphs.push_back({offset, offset + length, std::max(width, 1)});
    }
    offset += length;
  }
  return glyphs;
}

}  // namespace

int CharacterWidth(char32_t Ch) noexcept {
  const auto c = static_cast<UChar32>(Ch);
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 1;
  if (c == 0x00AD) return 1;  // the soft hyphen shows
  if (JoinsPrevious(Ch) || u_charType(c) == U_FORMAT_CHAR || (c >= 0x1160 && c <= 0x11FF)) return 0;
  const int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

int TextWidth(std::string_view Text) { return TextWidth(Text, AnsiCodePage()); }

int TextWidth(std::string_view Text, TCodePage CodePage) {
  int width = 0;
  for (const TGlyph& g : Glyphs(Text, CodePage)) width += g.Width;
  return width;
}

std::string TextToWidth(std::string_view Text, int Width) {
  size_t end = 0;
  int used = 0;
  for (const TGlyph& g : Glyphs(Text)) {
    if (used + g.Width > Width) break;
    used += g.Width;
    end = g.End;
  }
  return std::string(Text.substr(0, end));
}

std::string TextEndToWidth(std::string_view Text, int Width) {
  const std::vector<TGlyph> glyphs = Glyphs(Text);
  size_t begin = Text.size();
  int used = 0;
  for (auto g = glyphs.rbegin(); g != glyphs.rend(); ++g) {
    if (used + g->Width > Width) break;
    used += g->Width;
    begin = g->Begin;
  }
  return std::string(Text.substr(begin));
}

void UseTerminalCharacters() {
  std::setlocale(LC_CTYPE, "");
  const std::string_view codeset = nl_langinfo(CODESET);
  if (codeset != "ANSI_X3.4-1968" && codeset != "ASCII") return;
  // Readline takes LC_CTYPE from the environment again at every line, so the
  // environment has to say it too. What LC_ALL held stays the other categories'
  // (as LANG), which the process never sets anyway.
  if (const char* all = std::getenv("LC_ALL"); all != nullptr && *all != '\0') {
    setenv("LANG", all, 1);
    unsetenv("LC_ALL");
  }
  setenv("LC_CTYPE", "C.UTF-8", 1);
  std::setlocale(LC_CTYPE, "C.UTF-8");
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

void TTerminal::Put(int Row, int Column, char32_t Ch, std::uint8_t Attributes) {
  if (Row < 0 || Row >= height_ || Column < 0 || Column >= width_) return;
  cells_[static_cast<size_t>(Row) * static_cast<size_t>(width_) + static_cast<size_t>(Column)] = {Ch, Attributes, {}};
}

int TTerminal::Write(int Row, int Column, std::string_view Text, std::uint8_t Attributes, int MaxWidth) {
  int room = std::max(width_ - Column, 0);
  if (MaxWidth >= 0) room = std::min(room, MaxWidth);
  if (Row < 0 || Row >= height_ || Column < 0) return 0;
  int used = 0;
  for (char32_t ch : AnsiToUnicode(Text)) {
    const int width = CharacterWidth(ch);
    if (width == 0) {
      if (used > 0) {
        // The mark joins the character it follows (the left half of a wide one).
        int base = Column + used - 1;
        if (base > Column && Cell(Row, base).Ch == 0) --base;
        cells_[static_cast<size_t>(Row) * static_cast<size_t>(width_) + static_cast<size_t>(base)].Marks += ch;
      }
      continue;
    }
    if (used + width > room) break;
    Put(Row, Column + used, ch, Attributes);
    if (width == 2) Put(Row, Column + used + 1, char32_t{0}, Attributes);
    used += width;
  }
  return used;
}

void TTerminal::Fill(int Row, int Column, int Count, char Ch, std::uint8_t Attributes) {
  for (int i = 0; i < Count; ++i) Put(Row, Column + i, Ch, Attributes);
}

TCell TTerminal::Cell(int Row, int Column) const {
  if (Row < 0 || Row >= height_ || Column < 0 || Column >= width_) return {};
  return cells_[static_cast<size_t>(Row) * static_cast<size_t>(width_) + static_cast<size_t>(Column)];
}

std::string TTerminal::RowText(int Row) const {
  std::u32string text;
  for (int c = 0; c < width_; ++c) {
    const TCell cell = Cell(Row, c);
    if (cell.Ch == 0) continue;
    text += cell.Ch < 0x20 ? U' ' : cell.Ch;
    text += cell.Marks;
  }
  text.erase(text.find_last_not_of(U' ') + 1);
  return UnicodeToAnsi(text);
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
  for (char32_t c : AnsiToUnicode(Text)) PushKey(c == U'\n' ? TKey{kcEnter} : TKey::Char(c));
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
    UseTerminalCharacters();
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
  std::wstring glyph;
  for (int r = 0; r < Height(); ++r) {
    for (int c = 0; c < Width(); ++c) {
      const TCell cell = Cell(r, c);
      const bool wide = cell.Ch != 0 && CharacterWidth(cell.Ch) == 2;
      // The right half of a wide character is drawn with it; a half whose other
      // half was drawn over shows as a blank.
      if (cell.Ch == 0 && c > 0 && Cell(r, c - 1).Ch != 0 && CharacterWidth(Cell(r, c - 1).Ch) == 2) continue;
      attr_t attributes = A_NORMAL;
      if (cell.Attributes & caBold) attributes |= A_BOLD;
      if (cell.Attributes & caReverse) attributes |= A_REVERSE;
      if (cell.Attributes & caUnderline) attributes |= A_UNDERLINE;
      if (cell.Attributes & caDim) attributes |= A_DIM;
      attrset(attributes);
      glyph.clear();
      if (cell.Ch < 0x20 || (cell.Ch >= 0x7F && cell.Ch < 0xA0) || (wide && Cell(r, c + 1).Ch != 0)) {
        glyph += L' ';
      } else {
        glyph += static_cast<wchar_t>(cell.Ch);
        for (char32_t mark : cell.Marks) glyph += static_cast<wchar_t>(mark);
      }
      mvaddwstr(r, c, glyph.c_str());  // the bottom-right cell reports an error but is drawn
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
    if (ch >= 0x20) return TKey::Char(static_cast<char32_t>(ch));
  }
}

}  // namespace host
