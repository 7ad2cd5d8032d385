#pragma once
// Conversion between the ANSI code page (Windows-1252) and the OEM code page
// (437), one byte to one byte, as the platform converts: a character that
// exists in both code pages keeps its identity; one that does not is replaced
// by its best fit (an unaccented letter, a look-alike symbol), and by '?' when
// there is none. Bytes below 0x80 are the same in both code pages and are not
// changed (the OEM graphic characters at 0x01..0x1F are control codes here, as
// they are to the platform's conversion).
#include <cstddef>
#include <string>
#include <string_view>

#include "host/HostExport.h"

namespace host {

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
