// The terminal layer: cells, drawing, keys and resizing on the memory backend, and
// the host-text conversions the curses backend shows cells with.
#include <gtest/gtest.h>

#include <string>

#include "host/Terminal.h"

using namespace host;

TEST(Terminal, WritesAreCutAtTheEdgeAndAtMaxWidth) {
  TMemoryTerminal t(10, 3);
  EXPECT_EQ(t.Write(0, 6, "abcdef", caBold), 4);
  EXPECT_EQ(t.RowText(0), "      abcd");
  EXPECT_EQ(t.Cell(0, 6), (TCell{'a', caBold}));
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

TEST(Terminal, HostTextConvertsToUtf8AndBack) {
  const struct {
    std::string ansi;
    std::string utf8;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80 5", "\xE2\x82\xAC 5"},       // euro sign
      {"cut\x85", "cut\xE2\x80\xA6"},     // ellipsis
      {"\x9F", "\xC5\xB8"},               // Y with diaeresis
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.ansi;
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.ansi;
  }
  // Characters the code page lacks, and broken sequences, become '?'.
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD!"), "?!");
  EXPECT_EQ(Utf8ToAnsi("\xC3"), "?");
  EXPECT_EQ(Utf8ToAnsi("\xA9x"), "?x");
  EXPECT_EQ(AnsiToUtf8("\x81"), "?");
}
