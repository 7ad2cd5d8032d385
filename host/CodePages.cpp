#include "host/CodePages.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "host/Exceptions.h"

namespace host {

namespace {

// Unicode of the bytes 0x80..0xFF of code page 437 (IBM PC).
constexpr uint16_t kOem437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Unicode of the bytes 0x80..0x9F of Windows-1252; 0xA0..0xFF are U+00A0..U+00FF.
// The five unassigned bytes stand for the C1 controls of the same number.
constexpr uint16_t kAnsi1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

struct BestFit {
  uint16_t unicode;
  uint8_t byte;
};

// OEM characters without a Windows-1252 counterpart, and what the platform's
// best-fit table for 1252 gives them: box drawing becomes + - and the broken
// bar, Greek letters their Latin look-alikes.
constexpr BestFit kBestFitToAnsi[] = {
    {0x20A7, 'P'},  {0x2310, 0xAC}, {0x2591, 0xA6}, {0x2592, 0xA6}, {0x2593, 0xA6}, {0x2502, 0xA6},
    {0x2524, 0xA6}, {0x2561, 0xA6}, {0x2562, 0xA6}, {0x2556, '+'},  {0x2555, '+'},  {0x2563, 0xA6},
    {0x2551, 0xA6}, {0x2557, '+'},  {0x255D, '+'},  {0x255C, '+'},  {0x255B, '+'},  {0x2510, '+'},
    {0x2514, '+'},  {0x2534, '-'},  {0x252C, '-'},  {0x251C, '+'},  {0x2500, '-'},  {0x253C, '+'},
    {0x255E, 0xA6}, {0x255F, 0xA6}, {0x255A, '+'},  {0x2554, '+'},  {0x2569, '-'},  {0x2566, '-'},
    {0x2560, 0xA6}, {0x2550, '-'},  {0x256C, '+'},  {0x2567, '-'},  {0x2568, '-'},  {0x2564, '-'},
    {0x2565, '-'},  {0x2559, '+'},  {0x2558, '+'},  {0x2552, '+'},  {0x2553, '+'},  {0x256B, '+'},
    {0x256A, '+'},  {0x2518, '+'},  {0x250C, '+'},  {0x2588, 0xA6}, {0x2584, '_'},  {0x258C, 0xA6},
    {0x2590, 0xA6}, {0x2580, 0xAF}, {0x03B1, 'a'},  {0x0393, 'G'},  {0x03C0, 'p'},  {0x03A3, 'S'},
    {0x03C3, 's'},  {0x03C4, 't'},  {0x03A6, 'F'},  {0x0398, 'T'},  {0x03A9, 'O'},  {0x03B4, 'd'},
    {0x221E, '8'},  {0x03C6, 'f'},  {0x03B5, 'e'},  {0x2229, 'n'},  {0x2261, '='},  {0x2265, '='},
    {0x2264, '='},  {0x2320, '('},  {0x2321, ')'},  {0x2248, 0x98}, {0x2219, 0xB7}, {0x221A, 'v'},
    {0x207F, 'n'},  {0x25A0, 0xA6},
};

// Windows-1252 characters without an OEM 437 counterpart: accented capitals
// and letters lose their accent, typographic quotes and dashes become their
// plain forms, and the symbols drawn at 0x07, 0x0F, 0x14 and 0x15 of the OEM
// chart take those positions. The rest (€, daggers, ¾, Þ, þ, the C1 controls)
// have no fit and become '?'.
constexpr BestFit kBestFitToOem[] = {
    {0x201A, ','},  {0x201E, '"'},  {0x2026, '.'},  {0x02C6, '^'},  {0x2030, '%'},  {0x0160, 'S'},
    {0x2039, '<'},  {0x0152, 'O'},  {0x017D, 'Z'},  {0x2018, '\''}, {0x2019, '\''}, {0x201C, '"'},
    {0x201D, '"'},  {0x2022, 0x07}, {0x2013, '-'},  {0x2014, '-'},  {0x02DC, '~'},  {0x2122, 'T'},
    {0x0161, 's'},  {0x203A, '>'},  {0x0153, 'o'},  {0x017E, 'z'},  {0x0178, 'Y'},  {0x00A4, 0x0F},
    {0x00A6, '|'},  {0x00A7, 0x15}, {0x00A8, '"'},  {0x00A9, 'c'},  {0x00AD, '-'},  {0x00AE, 'r'},
    {0x00AF, '_'},  {0x00B3, '3'},  {0x00B4, '\''}, {0x00B6, 0x14}, {0x00B8, ','},  {0x00B9, '1'},
    {0x00C0, 'A'},  {0x00C1, 'A'},  {0x00C2, 'A'},  {0x00C3, 'A'},  {0x00C8, 'E'},  {0x00CA, 'E'},
    {0x00CB, 'E'},  {0x00CC, 'I'},  {0x00CD, 'I'},  {0x00CE, 'I'},  {0x00CF, 'I'},  {0x00D0, 'D'},
    {0x00D2, 'O'},  {0x00D3, 'O'},  {0x00D4, 'O'},  {0x00D5, 'O'},  {0x00D7, 'x'},  {0x00D8, 'O'},
    {0x00D9, 'U'},  {0x00DA, 'U'},  {0x00DB, 'U'},  {0x00DD, 'Y'},  {0x00E3, 'a'},  {0x00F0, 'd'},
    {0x00F5, 'o'},  {0x00F8, 'o'},  {0x00FD, 'y'},
};

constexpr uint16_t AnsiUnicode(int b) { return b < 0xA0 ? kAnsi1252[b - 0x80] : static_cast<uint16_t>(b); }

template <size_t N>
constexpr std::array<uint8_t, 256> Build(uint16_t (*fromUnicodeOf)(int), uint16_t (*toUnicodeOf)(int),
                                         const BestFit (&bestFit)[N]) {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 0x80; ++b) table[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
  for (int b = 0x80; b < 0x100; ++b) {
    const uint16_t u = fromUnicodeOf(b);
    uint8_t result = '?';
    bool found = false;
    for (int t = 0x80; t < 0x100 && !found; ++t) {
      if (toUnicodeOf(t) == u) {
        result = static_cast<uint8_t>(t);
        found = true;
      }
    }
    for (size_t k = 0; k < N && !found; ++k) {
      if (bestFit[k].unicode == u) {
        result = bestFit[k].byte;
        found = true;
      }
    }
    table[static_cast<size_t>(b)] = result;
  }
  return table;
}

constexpr uint16_t OemUnicode(int b) { return kOem437[b - 0x80]; }

constexpr std::array<uint8_t, 256> kToOem = Build(AnsiUnicode, OemUnicode, kBestFitToOem);
constexpr std::array<uint8_t, 256> kToAnsi = Build(OemUnicode, AnsiUnicode, kBestFitToAnsi);

// Both code pages spell the same characters below 0x80, and the table for
// each direction must keep every character the other code page has.
static_assert(kToOem['A'] == 'A' && kToAnsi['A'] == 'A');
static_assert(kToOem[0xC4] == 0x8E && kToAnsi[0x8E] == 0xC4);  // Ä

void Translate(const std::array<uint8_t, 256>& table, const char* src, char* dest, size_t length) {
  for (size_t i = 0; i < length; ++i)
    dest[i] = static_cast<char>(table[static_cast<unsigned char>(src[i])]);
}

// Windows-1252 byte of a character, -1 when the code page has none.
int Windows1252Byte(char32_t c) noexcept {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kAnsi1252[i] == c) return 0x80 + i;
  return -1;
}

TCodePage CodePageOfLocale() noexcept {
  // A locale of its own, so that the process locale stays as the program set it.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return TCodePage::cpUtf8;
  const std::string_view name = nl_langinfo_l(CODESET, locale);
  TCodePage page = TCodePage::cpUtf8;
  // Latin-1 is Windows-1252 less the characters at 0x80..0x9F. Any other
  // character set gets UTF-8, the only code page that holds all of its text.
  if (!FindCodePage(name, page) && name == "ISO-8859-1") page = TCodePage::cpWindows1252;
  freelocale(locale);
  return page;
}

// The environment's locale is read once, at first use: every session asks for it when
// it connects, and loading a locale's data in many threads at once is what glibc guards
// with a lock of its own that the thread checker cannot see.
TCodePage EnvironmentCodePage() noexcept {
  static const TCodePage page = CodePageOfLocale();
  return page;
}

std::atomic<int>& CurrentCodePage() {
  static std::atomic<int> page{static_cast<int>(EnvironmentCodePage())};
  return page;
}

[[noreturn]] void CannotRepresent(char32_t c, TCodePage page) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  throw EConvertError(std::string("The character ") + code + " cannot be represented in " + CodePageName(page));
}

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(bytes), n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (error) {
    out += "\xEF\xBF\xBD";  // no character: U+FFFD
    return;
  }
  out.append(bytes, static_cast<size_t>(n));
}

}  // namespace

TCodePage AnsiCodePage() noexcept { return static_cast<TCodePage>(CurrentCodePage().load(std::memory_order_relaxed)); }
void SetAnsiCodePage(TCodePage CodePage) noexcept {
  CurrentCodePage().store(static_cast<int>(CodePage), std::memory_order_relaxed);
}
TCodePage LocaleCodePage() noexcept { return EnvironmentCodePage(); }

const char* CodePageName(TCodePage CodePage) noexcept {
  return CodePage == TCodePage::cpWindows1252 ? "windows-1252" : "utf-8";
}

bool FindCodePage(std::string_view Name, TCodePage& CodePage) noexcept {
  std::string key;
  for (char c : Name)
    if (c != '-' && c != '_' && c != ' ') key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (key == "utf8") {
    CodePage = TCodePage::cpUtf8;
    return true;
  }
  // The POSIX locale's ASCII is the first half of UTF-8.
  if (key == "ansix3.41968" || key == "ascii" || key == "usascii") {
    CodePage = TCodePage::cpUtf8;
    return true;
  }
  if (key == "windows1252" || key == "cp1252" || key == "win1252") {
    CodePage = TCodePage::cpWindows1252;
    return true;
  }
  return false;
}

char32_t Windows1252Character(unsigned char Byte) noexcept { return Byte < 0x80 || Byte >= 0xA0 ? Byte : kAnsi1252[Byte - 0x80]; }

std::u32string AnsiToUnicode(std::string_view Text, TCodePage CodePage) {
  std::u32string out;
  out.reserve(Text.size());
  if (CodePage == TCodePage::cpWindows1252) {
    for (char c : Text) out += Windows1252Character(static_cast<unsigned char>(c));
    return out;
  }
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
  const auto length = static_cast<int32_t>(Text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
  }
  return out;
}

std::u32string AnsiToUnicode(std::string_view Text) { return AnsiToUnicode(Text, AnsiCodePage()); }

std::string UnicodeToAnsi(std::u32string_view Text, TCodePage CodePage) {
  std::string out;
  out.reserve(Text.size());
  for (char32_t c : Text) {
    if (CodePage == TCodePage::cpWindows1252) {
      const int b = Windows1252Byte(c);
      if (b < 0) CannotRepresent(c, CodePage);
      out += static_cast<char>(b);
    } else {
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) CannotRepresent(c, CodePage);
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string UnicodeToAnsi(std::u32string_view Text) { return UnicodeToAnsi(Text, AnsiCodePage()); }

bool IsUtf8(std::string_view Text) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
  const auto length = static_cast<int32_t>(Text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string AnsiToUtf8(std::string_view Text) {
  if (AnsiCodePage() == TCodePage::cpUtf8) return std::string(Text);
  std::string out;
  out.reserve(Text.size() + Text.size() / 4);
  for (char c : Text) AppendUtf8(out, Windows1252Character(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view Text) {
  if (!IsUtf8(Text)) throw EConvertError("The text is not valid UTF-8");
  if (AnsiCodePage() == TCodePage::cpUtf8) return std::string(Text);
  return UnicodeToAnsi(AnsiToUnicode(Text, TCodePage::cpUtf8), TCodePage::cpWindows1252);
}

size_t PreviousCharacter(std::string_view Text, size_t Offset) noexcept {
  if (Offset == 0) return 0;
  Offset = std::min(Offset, Text.size());
  if (AnsiCodePage() == TCodePage::cpWindows1252) return Offset - 1;
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
  auto i = static_cast<int32_t>(Offset);
  UChar32 c;
  U8_PREV(s, 0, i, c);
  (void)c;
  return static_cast<size_t>(i);
}

size_t NextCharacter(std::string_view Text, size_t Offset) noexcept {
  if (Offset >= Text.size()) return Text.size();
  if (AnsiCodePage() == TCodePage::cpWindows1252) return Offset + 1;
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
  auto i = static_cast<int32_t>(Offset);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(Text.size()), c);
  (void)c;
  return static_cast<size_t>(i);
}

std::string StoredTextToAnsi(std::string_view Bytes) {
  const TCodePage stored = IsUtf8(Bytes) ? TCodePage::cpUtf8 : TCodePage::cpWindows1252;
  if (stored == AnsiCodePage()) return std::string(Bytes);
  return UnicodeToAnsi(AnsiToUnicode(Bytes, stored));
}

char AnsiCharToOem(char c) noexcept { return static_cast<char>(kToOem[static_cast<unsigned char>(c)]); }
char OemCharToAnsi(char c) noexcept { return static_cast<char>(kToAnsi[static_cast<unsigned char>(c)]); }

void CharToOemBuff(const char* src, char* dest, size_t length) noexcept { Translate(kToOem, src, dest, length); }
void OemToCharBuff(const char* src, char* dest, size_t length) noexcept { Translate(kToAnsi, src, dest, length); }

void CharToOem(const char* src, char* dest) noexcept {
  size_t i = 0;
  do dest[i] = AnsiCharToOem(src[i]);
  while (src[i++] != '\0');
}

void OemToChar(const char* src, char* dest) noexcept {
  size_t i = 0;
  do dest[i] = OemCharToAnsi(src[i]);
  while (src[i++] != '\0');
}

std::string CharToOem(std::string_view s) {
  std::string r(s);
  CharToOemBuff(r.data(), r.data(), r.size());
  return r;
}

std::string OemToChar(std::string_view s) {
  std::string r(s);
  OemToCharBuff(r.data(), r.data(), r.size());
  return r;
}

}  // namespace host
