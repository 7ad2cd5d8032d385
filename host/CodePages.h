#pragma once
// The host's ANSI code page, the character set of every host string: UTF-8 or
// Windows-1252. It follows the character set of the environment's locale
// (LC_ALL, LC_CTYPE, LANG) when first asked: UTF-8 on a UTF-8 locale and on the
// POSIX locale (whose ASCII is a part of UTF-8), Windows-1252 on a Latin-1 or
// Windows-1252 locale. A program may choose one with SetAnsiCodePage before it
// makes its first strings (stored files and peers that rely on Windows-1252).
// The process locale itself is never changed here.
//
// Conversion between the Windows-1252 and the OEM code page
// (437), one byte to one byte, as the platform converts: a character that
// exists in both code pages keeps its identity; one that does not is replaced
// by its best fit (an unaccented letter, a look-alike symbol), and by '?' when
// there is none. Bytes below 0x80 are the same in both code pages and are not
// changed (the OEM graphic characters at 0x01..0x1F are control codes here, as
// they are to the platform's conversion).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/HostExport.h"

namespace host {

enum class TCodePage : uint8_t { cpUtf8, cpWindows1252 };

QDB_API TCodePage AnsiCodePage() noexcept;
QDB_API void SetAnsiCodePage(TCodePage CodePage) noexcept;
// The code page the environment's locale asks for (what AnsiCodePage starts with).
QDB_API TCodePage LocaleCodePage() noexcept;
// "utf-8", "windows-1252": the names the client library's cs parameter takes.
QDB_API const char* CodePageName(TCodePage CodePage) noexcept;
// The code page a character-set name stands for (any case, with or without
// '-' and '_': utf8, UTF-8, windows-1252, cp1252, win1252); false when neither.
QDB_API bool FindCodePage(std::string_view Name, TCodePage& CodePage) noexcept;

// Host text <-> Unicode. Decoding never fails: a byte that is no part of a
// well-formed UTF-8 sequence stands for U+FFFD. Encoding a character the code
// page cannot hold raises EConvertError naming it ("The character U+4E2D cannot
// be represented in windows-1252"); nothing is ever replaced by '?'.
QDB_API std::u32string AnsiToUnicode(std::string_view Text, TCodePage CodePage);
QDB_API std::u32string AnsiToUnicode(std::string_view Text);
QDB_API std::string UnicodeToAnsi(std::u32string_view Text, TCodePage CodePage);
QDB_API std::string UnicodeToAnsi(std::u32string_view Text);
// Host text to UTF-8 (for the terminal, files, other programs) and back. Utf8ToAnsi
// raises EConvertError for bytes that are not UTF-8 and for characters the code
// page cannot hold.
QDB_API std::string AnsiToUtf8(std::string_view Text);
QDB_API std::string Utf8ToAnsi(std::string_view Text);
QDB_API bool IsUtf8(std::string_view Text) noexcept;
// Text stored before host strings could be UTF-8: bytes that are well-formed
// UTF-8 are read as UTF-8, anything else as Windows-1252; the result is host
// text (EConvertError when the code page cannot hold a character of it).
QDB_API std::string StoredTextToAnsi(std::string_view Bytes);
// Offsets of the characters around Offset in host text: where the one that
// ends at Offset begins, and where the one that begins at Offset ends.
QDB_API size_t PreviousCharacter(std::string_view Text, size_t Offset) noexcept;
QDB_API size_t NextCharacter(std::string_view Text, size_t Offset) noexcept;
// The Unicode character of a Windows-1252 byte (its five unassigned bytes stand
// for the C1 controls of the same number).
QDB_API char32_t Windows1252Character(unsigned char Byte) noexcept;

QDB_API char AnsiCharToOem(char c) noexcept;
QDB_API char OemCharToAnsi(char c) noexcept;

// Convert `length` bytes from src into dest; src and dest may be the same
// buffer (in-place conversion), otherwise they must not overlap.
QDB_API void CharToOemBuff(const char* src, char* dest, size_t length) noexcept;
QDB_API void OemToCharBuff(const char* src, char* dest, size_t length) noexcept;
// Zero-terminated forms: convert up to and including the terminator.
QDB_API void CharToOem(const char* src, char* dest) noexcept;
QDB_API void OemToChar(const char* src, char* dest) noexcept;
QDB_API std::string CharToOem(std::string_view s);
QDB_API std::string OemToChar(std::string_view s);

}  // namespace host
