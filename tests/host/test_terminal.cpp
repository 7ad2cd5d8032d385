// The terminal layer: cells, drawing, keys and resizing on the memory backend,
// text measured in terminal cells (wide characters, combining marks), and the
// host-text conversions the terminal programs show text with.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "host/Exceptions.h"
#include "host/Terminal.h"
#include "tests/host/code_page_scope.h"

using namespace host;

TEST(Terminal, WritesAreCutAtTheEdgeAndAtMaxWidth) {
  TMemoryTerminal t(10, 3);
  EXPECT_EQ(t.Write(0, 6, "abcdef", caBold), 4);
  EXPECT_EQ(t.RowText(0), "      abcd");
  EXPECT_EQ(t.Cell(0, 6), (TCell{'a', caBold, {}}));
  EXPECT_EQ(t.Write(1, 0, "abcdef", caNormal, 2), 2);
  EXPECT_EQ(t.RowText(1), "ab");
  // Outside the screen nothing is written and a blank is read.
  t.Put(5, 5, 'x');
  t.Put(-1, 0, 'x');
  EXPECT_EQ(t.Write(1, 12, "zz"), 0);
  EXPECT_EQ(t.Cell(7, 7), TCell{});
  t.Fill(2, 8, 5, '-', caReverse);
  EXPECT_EQ(t.ScreenText(), "      abcd\nab\n        --\n");
  t.Clear();
  EXPECT_EQ(t.ScreenText(), "\n\n\n");
  EXPECT_EQ(t.Cell(2, 9), TCell{});
}

TEST(Terminal, KeysComeInTheOrderQueuedAndResizeIsAKey) {
  TMemoryTerminal t(20, 5);
  t.PushText("a\n");
  t.PushKey({kcPageDown});
  t.PushKey(TKey::Function(2));
  t.SetSize(30, 8);
  EXPECT_EQ(t.ReadKey(), TKey::Char('a'));
  EXPECT_EQ(t.ReadKey(), TKey{kcEnter});
  EXPECT_EQ(t.ReadKey(), TKey{kcPageDown});
  EXPECT_EQ(t.ReadKey(), TKey::Function(2));
  EXPECT_EQ(t.ReadKey(), TKey{kcResize});
  EXPECT_EQ(t.ReadKey(), TKey{kcNone});
  EXPECT_EQ(t.Width(), 30);
  EXPECT_EQ(t.Height(), 8);
}

TEST(Terminal, Windows1252HostTextConvertsToUtf8AndBack) {
  hosttest::CodePageScope windows1252(TCodePage::cpWindows1252);
  const struct {
    std::string ansi;
    std::string utf8;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80 5", "\xE2\x82\xAC 5"},       // euro sign
      {"cut\x85", "cut\xE2\x80\xA6"},     // ellipsis
      {"\x9F", "\xC5\xB8"},               // Y with diaeresis
      {"\x81", "\xC2\x81"},               // an unassigned byte: its C1 control
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.ansi;
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.ansi;
  }
  // Characters the code page lacks, and broken sequences, are refused: never '?'.
  for (const char* refused : {"\xE4\xB8\xAD!", "\xF0\x9F\x98\x80", "\xC3", "\xA9x"})
    EXPECT_THROW(Utf8ToAnsi(refused), EConvertError) << refused;
  try {
    Utf8ToAnsi("\xE4\xB8\xAD");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "The character U+4E2D cannot be represented in windows-1252");
  }
}

TEST(Terminal, Utf8HostTextPassesAsItIs) {
  hosttest::CodePageScope utf8(TCodePage::cpUtf8);
  const std::string text = "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
  EXPECT_EQ(AnsiToUtf8(text), text);
  EXPECT_EQ(Utf8ToAnsi(text), text);
  EXPECT_THROW(Utf8ToAnsi("caf\xE9"), EConvertError) << "no UTF-8";
}

// Cells of text in five scripts: Latin with accents and Greek one a character,
// CJK and emoji two, combining marks none.
struct WidthCase {
  const char* text;  // UTF-8
  int width;
};

TEST(Terminal, TextIsMeasuredInCells) {
  hosttest::CodePageScope utf8(TCodePage::cpUtf8);
  const WidthCase cases[] = {
      {"caf\xC3\xA9", 4},                        // café, precomposed
      {"cafe\xCC\x81", 4},                       // café, e + combining acute
      {"\xCE\xB1\xCE\xB2\xCE\xB3", 3},           // Greek αβγ
      {"\xD0\x96\xD0\xB8", 2},                   // Cyrillic Жи
      {"\xE4\xB8\xAD\xE6\x96\x87", 4},           // 中文
      {"\xF0\x9F\x98\x80", 2},                   // 😀
      {"\xEF\xBC\xA1", 2},                       // full-width Ａ
      {"a\xE2\x80\x8B" "b", 2},                   // zero-width space
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextWidth(c.text), c.width) << c.text;
  EXPECT_EQ(TextToWidth("\xE4\xB8\xAD\xE6\x96\x87x", 3), "\xE4\xB8\xAD") << "a wide character is never cut in two";
  EXPECT_EQ(TextToWidth("cafe\xCC\x81s", 4), "cafe\xCC\x81") << "a mark stays with its letter";
  EXPECT_EQ(TextEndToWidth("x\xE4\xB8\xAD\xE6\x96\x87", 3), "\xE6\x96\x87");
}

TEST(Terminal, WideCharactersTakeTwoCellsAndMarksJoinTheirLetter) {
  hosttest::CodePageScope utf8(TCodePage::cpUtf8);
  TMemoryTerminal t(8, 2);
  EXPECT_EQ(t.Write(0, 0, "\xE4\xB8\xAD\xE6\x96\x87!"), 5);
  EXPECT_EQ(t.Cell(0, 0).Ch, U'\u4E2D');
  EXPECT_EQ(t.Cell(0, 1).Ch, U'\0');
  EXPECT_EQ(t.Cell(0, 4).Ch, U'!');
  EXPECT_EQ(t.RowText(0), "\xE4\xB8\xAD\xE6\x96\x87!");
  // Three cells hold one wide character, not one and a half.
  EXPECT_EQ(t.Write(1, 0, "\xE4\xB8\xAD\xE6\x96\x87", caNormal, 3), 2);
  EXPECT_EQ(t.RowText(1), "\xE4\xB8\xAD");
  t.Clear();
  EXPECT_EQ(t.Write(0, 0, "cafe\xCC\x81"), 4);
  EXPECT_EQ(t.Cell(0, 3).Ch, U'e');
  EXPECT_EQ(t.Cell(0, 3).Marks, std::u32string(1, U'\u0301'));
  EXPECT_EQ(t.RowText(0), "cafe\xCC\x81");
}

TEST(Terminal, TypedCharactersAreUnicode) {
  hosttest::CodePageScope utf8(TCodePage::cpUtf8);
  TMemoryTerminal t(8, 2);
  t.PushText("\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(t.ReadKey(), TKey::Char(U'\u00E9'));
  EXPECT_EQ(t.ReadKey(), TKey::Char(U'\u4E2D'));
}

// The terminal sets the character classification only: number formats stay the
// program's, whatever the environment says; the POSIX locale's ASCII becomes UTF-8,
// in the environment too (readline reads it from there at every line).
TEST(Terminal, ItSetsOnlyTheCharacterClassification) {
  const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  const char* all = std::getenv("LC_ALL");
  const std::string savedAll = all ? all : "";
  const char* lang = std::getenv("LANG");
  const std::string savedLang = lang ? lang : "";
  const char* ctypeVar = std::getenv("LC_CTYPE");
  const std::string savedCtype = ctypeVar ? ctypeVar : "";

  setenv("LC_ALL", "C.UTF-8", 1);
  std::setlocale(LC_NUMERIC, "C");
  UseTerminalCharacters();
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C") << "numbers keep the program's locale";
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");

  setenv("LC_ALL", "POSIX", 1);
  UseTerminalCharacters();
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8") << "the POSIX locale reads UTF-8";
  EXPECT_EQ(std::getenv("LC_ALL"), nullptr);
  EXPECT_STREQ(std::getenv("LC_CTYPE"), "C.UTF-8");
  EXPECT_STREQ(std::getenv("LANG"), "POSIX") << "the other categories keep what LC_ALL said";
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  const auto restore = [](const char* name, const char* was, const std::string& value) {
    if (was)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  };
  restore("LC_ALL", all, savedAll);
  restore("LANG", lang, savedLang);
  restore("LC_CTYPE", ctypeVar, savedCtype);
  std::setlocale(LC_CTYPE, ctype.c_str());
}
