#include "core/QdbHelpers.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/QdbHelpers_p.h"
#include "core/QdbMessages.h"
#include "host/Platform.h"
#include "host/SysUtils.h"

namespace qdb {

EQuernException::~EQuernException() = default;

const char szQuernDBVersion[] = "1.87";
const char szQuernLibraryName[] = "QuernDB";
const char szQuernLibraryShortName[] = "QDB";

void QdbDummyProc() { throw EQuernException(QdbLoadMessage(QUERN_ERR_LIB_WRONG), 0); }

int QdbDummyProcNoExcept() { return 0; }

std::string QdbExtractFieldName(const std::string& fields, int& pos) {
  // A Pos of 0 or less counts as 1. For "A; B" the first call returns "A" and sets Pos to 3, the
  // second returns "B" and sets it to 5, past the 4 characters, which ends the caller's loop. A
  // Pos above size() + 1 makes substr raise std::out_of_range.
  const size_t start = pos > 0 ? static_cast<size_t>(pos - 1) : 0;
  size_t i = start;
  while (i < fields.size() && fields[i] != ';') ++i;
  std::string result = host::Trim(std::string_view(fields).substr(start, i - start));
  if (i < fields.size()) ++i;
  pos = static_cast<int>(i) + 1;
  return result;
}

void QdbConcateField(std::string& text, const std::string& separator, const std::string& piece) {
  if (!text.empty()) text += separator;
  text += piece;
}

void QdbConcateEmptyField(std::string& text, const std::string& separator, const std::string& piece) {
  if (!text.empty() && !piece.empty()) text += separator;
  text += piece;
}

void QdbDisposeMem(void*& p, [[maybe_unused]] int size) {
  if (!p) return;
  std::free(p);
  p = nullptr;
}

std::string QdbExtractFilePrefix(const std::string& fileName) {
  const size_t last = fileName.find_last_of(".\\:/");
  if (last != std::string::npos && fileName[last] == '.') return fileName.substr(0, last);
  return fileName;
}

bool QdbGetProductVersion(const std::string& fileName, uint16_t& major, uint16_t& minor, uint16_t& release,
                          uint16_t& build) {
  const std::optional<host::TProductVersion> v = host::ReadProductVersion(fileName);
  if (!v) return false;
  major = v->Major;
  minor = v->Minor;
  release = v->Release;
  build = v->Build;
  if (major != 0) return true;
  // The fixed numbers say nothing: read "major.minor.release.build" from the text,
  // part by part; parts that are missing keep the fixed values.
  std::string text = v->Text;
  uint16_t* const leading[] = {&major, &minor, &release};
  for (uint16_t* out : leading) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return true;
    *out = static_cast<uint16_t>(host::StrToInt(text.substr(0, dot)));
    text.erase(0, dot + 1);
  }
  build = static_cast<uint16_t>(host::StrToInt(text.substr(0, text.find('.'))));
  return true;
}

char* QdbTrimTrailBlanks(char* text) {
  if (!text || !*text) return text;
  // The cast in the loop keeps bytes 128-255: where char is signed they would be negative, compare
  // as below 32 and be cut. "ab \r\n" shrinks from 5 characters to 2, and a text of blanks alone
  // becomes empty.
  size_t n = std::strlen(text);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32) --n;
  text[n] = '\0';
  return text;
}

void QdbExtractTableName(const std::string& sql, std::string& tableName) {
  tableName.clear();
  std::string copy = sql;
  for (char& c : copy)
    if (c == '\r' || c == '\n') c = ' ';
  // Upper-casing in the ANSI code page keeps every byte in place, so the offset
  // found in the upper-cased text is valid in the copy.
  const size_t from = host::AnsiUpperCase(copy).find(" FROM ");
  if (from == std::string::npos) return;
  // The 6 skips " FROM " itself. "select * from Orders, Items" leaves "Orders, Items", the blank
  // cuts it to "Orders," and the comma to "Orders", in the spelling of the statement.
  std::string rest = copy.substr(from + 6);
  if (size_t blank = rest.find(' '); blank != std::string::npos) rest.resize(blank);
  if (size_t comma = rest.find(','); comma != std::string::npos) rest.resize(comma);
  tableName = std::move(rest);
}

}  // namespace qdb
