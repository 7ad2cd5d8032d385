/*
 * Checks the conversions between the ANSI and OEM character sets and the choice and use of the
 * host's own code page. The first group works byte for byte: shared characters must survive the
 * round trip, others take a substitute or '?'. The second group goes through Unicode, where text
 * that does not fit raises an error instead of being replaced. Tests that depend on the host's
 * code page set it through CodePageScope, and the locale test puts LC_ALL back by hand, because
 * both are state of the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <cstring>
#include <string>

#include "host/CodePages.h"
#include "host/Exceptions.h"
#include "tests/host/code_page_scope.h"

using namespace host;

namespace {

TEST(CodePages, AsciiAndControlCodesStayTheSame) {
  for (int b = 0; b < 0x80; ++b) {
    EXPECT_EQ(AnsiCharToOem(static_cast<char>(b)), static_cast<char>(b)) << b;
    EXPECT_EQ(OemCharToAnsi(static_cast<char>(b)), static_cast<char>(b)) << b;
  }
}

TEST(CodePages, SharedCharactersRoundTrip) {
  // Letters and signs present in both code pages:
  // ÄÅÆÇÉÑÖÜßàáâäåæçèéêëìíîïñòóôöùúûüÿ¡¢£¥ª«¬°±²µ·º»¼½¿÷ and no-break space.
  const std::string ansi =
      "\xc4\xc5\xc6\xc7\xc9\xd1\xd6\xdc\xdf\xe0\xe1\xe2\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef"
      "\xf1\xf2\xf3\xf4\xf6\xf9\xfa\xfb\xfc\xff\xa1\xa2\xa3\xa5\xaa\xab\xac\xb0\xb1\xb2\xb5\xb7\xba\xbb"
      "\xbc\xbd\xbf\xf7\xa0";
  const std::string oem = CharToOem(ansi);
  // '?' marks a character without counterpart, so its absence shows that the whole string was
  // mapped before the way back is compared.
  EXPECT_EQ(oem.find('?'), std::string::npos);
  EXPECT_EQ(OemToChar(oem), ansi);
  // A few positions from the charts.
  EXPECT_EQ(CharToOem("\xc4\xe9\xdf\xa0"), "\x8e\x82\xe1\xff");
  EXPECT_EQ(OemToChar("\x81\x9b\xe6"), "\xfc\xa2\xb5");
}

// One expected substitution: a byte in the source code page and the byte it becomes in the target
// one.
struct Fit {
  char from;
  char to;
};

TEST(CodePages, AnsiWithoutOemCounterpartTakesItsBestFit) {
  const Fit cases[] = {
      {'\xc0', 'A'},  {'\xc3', 'A'},  {'\xc8', 'E'},  {'\xcc', 'I'}, {'\xd5', 'O'},  {'\xd8', 'O'},
      {'\xd9', 'U'},  {'\xdd', 'Y'},  {'\xe3', 'a'},  {'\xf5', 'o'}, {'\xfd', 'y'},  {'\x8a', 'S'},
      {'\x9a', 's'},  {'\x8c', 'O'},  {'\x9c', 'o'},  {'\x8e', 'Z'}, {'\x9e', 'z'},  {'\x9f', 'Y'},
      {'\x91', '\''}, {'\x92', '\''}, {'\x93', '"'},  {'\x94', '"'}, {'\x96', '-'},  {'\x97', '-'},
      {'\xa9', 'c'},  {'\xae', 'r'},  {'\xd7', 'x'},  {'\xb9', '1'}, {'\xb3', '3'},
      // no fit at all
      {'\x80', '?'},  {'\x86', '?'},  {'\xbe', '?'},  {'\xde', '?'}, {'\xfe', '?'},  {'\x81', '?'},
  };
  // char may be signed, so the mask cuts off the extended sign bits and '\xc0' is reported as c0.
  for (const auto& c : cases)
    EXPECT_EQ(AnsiCharToOem(c.from), c.to) << std::hex << (static_cast<unsigned>(c.from) & 0xFF);
}

TEST(CodePages, OemWithoutAnsiCounterpartTakesItsBestFit) {
  // These fits cannot be undone: '\xc4' and '\xcd' both become '-', so converting back does not
  // restore the original byte.
  const Fit cases[] = {
      {'\xc4', '-'},    {'\xcd', '-'},    {'\xb3', '\xa6'}, {'\xba', '\xa6'}, {'\xda', '+'},
      {'\xc9', '+'},    {'\xc5', '+'},    {'\xb0', '\xa6'}, {'\xdb', '\xa6'}, {'\xdf', '\xaf'},
      {'\xdc', '_'},    {'\xe0', 'a'},    {'\xe3', 'p'},    {'\xe4', 'S'},    {'\xec', '8'},
      {'\xf2', '='},    {'\xf7', '\x98'}, {'\xfb', 'v'},    {'\x9e', 'P'},    {'\xa9', '\xac'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OemCharToAnsi(c.from), c.to) << std::hex << (static_cast<unsigned>(c.from) & 0xFF);
  // Every OEM character has an exact counterpart or a fit.
  for (int b = 0x80; b < 0x100; ++b) EXPECT_NE(OemCharToAnsi(static_cast<char>(b)), '?') << b;
}

TEST(CodePages, BufferFormsConvertExactlyTheGivenLength) {
  char buf[] = "\xc9t\xe9\xc0X";
  // One byte always becomes one byte, which is why source and target may be the same buffer. The
  // fourth byte, '\xc0', would have changed if the length were ignored.
  CharToOemBuff(buf, buf, 3);  // in place, the last two bytes untouched
  EXPECT_STREQ(buf, "\x90t\x82\xc0X");
  char out[8];
  // The filler shows how far the call writes: out[3] is still '#', so this form adds no
  // terminator.
  std::memset(out, '#', sizeof out);
  OemToCharBuff(buf, out, 3);
  EXPECT_EQ(std::string(out, 4), "\xc9t\xe9#");
}

TEST(CodePages, TerminatedFormsStopAtTheTerminator) {
  char out[6];
  std::memset(out, '#', sizeof out);
  CharToOem("\xe0z", out);
  EXPECT_EQ(std::string(out, 4), std::string("\x85z\0#", 4));
  // Writes two bytes, the character and its terminator. The second zero in the comparison is the
  // terminator left by the call before.
  OemToChar("\x85", out);
  EXPECT_EQ(std::string(out, 3), std::string("\xe0\0\0", 3));
  // The std::string form goes by length, so it converts the character behind the zero byte too.
  EXPECT_EQ(CharToOem(std::string("a\0\xe9", 3)), std::string("a\0\x82", 3));
}


// The host's code page: what a locale's character set asks for, names, and host text
// to and from Unicode in both code pages.
TEST(HostCodePage, TheLocalesCharacterSetChoosesIt) {
  const char* saved = std::getenv("LC_ALL");
  // Copied because the pointer from getenv may no longer hold the old text once setenv has run.
  // After this, saved only tells whether the variable was set at all, so that an unset one is not
  // restored as an empty one.
  const std::string before = saved ? saved : "";
  const struct {
    const char* locale;
    TCodePage page;
  } cases[] = {
      {"C.UTF-8", TCodePage::cpUtf8},
      {"POSIX", TCodePage::cpUtf8},  // ASCII: the first half of UTF-8
      {"C", TCodePage::cpUtf8},
      {"no_SUCH.locale", TCodePage::cpUtf8},  // one the system lacks
  };
  for (const auto& c : cases) {
    // LC_ALL overrides LANG and the other LC_ variables, so the result does not depend on the rest
    // of the machine's settings.
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(LocaleCodePage(), c.page) << c.locale;
  }
  if (saved)
    setenv("LC_ALL", before.c_str(), 1);
  else
    unsetenv("LC_ALL");

  const struct {
    const char* name;
    bool found;
    TCodePage page;
  } names[] = {
      {"UTF-8", true, TCodePage::cpUtf8},          {"utf8", true, TCodePage::cpUtf8},
      {"windows-1252", true, TCodePage::cpWindows1252}, {"CP1252", true, TCodePage::cpWindows1252},
      {"Win_1252", true, TCodePage::cpWindows1252}, {"latin9", false, TCodePage::cpUtf8},
  };
  // Case, hyphens and underscores make no difference to a name. For an unknown name just the
  // return value is checked, so the page in the latin9 row has no meaning.
  for (const auto& n : names) {
    TCodePage page = TCodePage::cpUtf8;
    EXPECT_EQ(FindCodePage(n.name, page), n.found) << n.name;
    if (n.found) {
      EXPECT_EQ(page, n.page) << n.name;
    }
  }
  EXPECT_STREQ(CodePageName(TCodePage::cpWindows1252), "windows-1252");
}

TEST(HostCodePage, TextConvertsExactlyOrNotAtAll) {
  const std::u32string text = U"caf\u00E9 \u20AC \u4E2D\U0001F600";
  EXPECT_EQ(AnsiToUnicode(UnicodeToAnsi(text, TCodePage::cpUtf8), TCodePage::cpUtf8), text);
  // U+0081 has no character of its own in windows-1252 and passes through as byte 81, while the
  // euro sign becomes 80.
  EXPECT_EQ(UnicodeToAnsi(U"caf\u00E9 \u20AC\u0081", TCodePage::cpWindows1252), "caf\xE9 \x80\x81");
  // The Chinese character and the emoji do not exist in windows-1252. This conversion throws,
  // where CharToOem would put a '?'.
  EXPECT_THROW(UnicodeToAnsi(text, TCodePage::cpWindows1252), EConvertError);
  EXPECT_EQ(AnsiToUnicode("a\xE9z", TCodePage::cpUtf8), U"a\uFFFDz") << "a stray byte reads as U+FFFD";
  EXPECT_TRUE(IsUtf8("caf\xC3\xA9"));
  // In order: a lead byte with nothing after it, a cut sequence, a surrogate (U+D800), an overlong
  // form of '/', and U+110000, one past the last code point.
  for (const char* bad : {"caf\xE9", "\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) EXPECT_FALSE(IsUtf8(bad)) << bad;
}

TEST(HostCodePage, StoredTextIsUtf8WhenItIsAndWindows1252Otherwise) {
  {
    hosttest::CodePageScope utf8(TCodePage::cpUtf8);
    EXPECT_EQ(StoredTextToAnsi("caf\xC3\xA9"), "caf\xC3\xA9");
    // The lone E9 makes the text invalid as UTF-8, so the whole of it is read as windows-1252: E9
    // becomes C3 A9 and 80 becomes E2 82 AC.
    EXPECT_EQ(StoredTextToAnsi("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
    // The character after 'a' fills bytes 1 to 3, so stepping back from 4 lands on 1 and stepping
    // forward from 1 lands on 4.
    EXPECT_EQ(PreviousCharacter("a\xE4\xB8\xAD", 4), 1u);
    EXPECT_EQ(NextCharacter("a\xE4\xB8\xAD", 1), 4u);
  }
  // The block above has ended, so its scope has already restored the earlier page before this one
  // saves it.
  hosttest::CodePageScope windows1252(TCodePage::cpWindows1252);
  EXPECT_EQ(StoredTextToAnsi("caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(StoredTextToAnsi("caf\xE9"), "caf\xE9");
  // Valid UTF-8, but the character has no place in windows-1252, so the call fails rather than
  // return the raw bytes.
  EXPECT_THROW(StoredTextToAnsi("\xE4\xB8\xAD"), EConvertError);
  // With one byte per character, the same string steps back by a single byte.
  EXPECT_EQ(PreviousCharacter("a\xE4\xB8\xAD", 4), 3u);
}

}  // namespace
