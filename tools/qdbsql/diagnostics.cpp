/*
 * Fetches the server's details on the last error and draws the caret under the faulty place.
 * LastErrorDiagnostics looks up three functions in the client library already in memory and asks
 * for one item at a time through a single descriptor. Its Position can be handed to CaretLines,
 * which needs only the statement's text. Where the details cannot be had, the result stays empty
 * and no error is raised.
 */
#include "tools/qdbsql/diagnostics.h"

#include <dlfcn.h>

#include <vector>

#include "asa/QdbAsa.h"
#include "client/include/qdb_esql.h"

namespace qdbsql {

namespace {

// The library the session loaded, found again among those already loaded (nothing
// is loaded here); closed again when the lookup ends.
class LoadedLibrary {
public:
  // RTLD_NOLOAD gives null for a library not yet in memory; on success it adds a reference, which
  // the destructor gives back.
  explicit LoadedLibrary(const std::string& file) : handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}
  ~LoadedLibrary() {
    if (handle_) ::dlclose(handle_);
  }
  // A copy would give the same reference back twice.
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  void* Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

private:
  void* handle_;
};

}  // namespace

TServerDiagnostics LastErrorDiagnostics(qdb::TAsaSession& Session) {
  TServerDiagnostics found;
  auto* sqlca = static_cast<SQLCA*>(Session.Handle());
  if (!sqlca) return found;
  const LoadedLibrary library(Session.LibraryDir() + Session.LibraryFile());
  const auto info = reinterpret_cast<db_connection_info_fn>(library.Symbol("db_connection_info"));
  const auto alloc = reinterpret_cast<alloc_sqlda_fn>(library.Symbol("alloc_sqlda"));
  const auto release = reinterpret_cast<free_sqlda_fn>(library.Symbol("free_sqlda"));
  // The functions are used together, so one missing name ends the lookup before anything is
  // allocated.
  if (!info || !alloc || !release) return found;
  SQLDA* da = alloc(1);
  if (!da) return found;
  std::vector<char> buffer(8192);
  da->sqld = 1;
  da->sqlvar[0].sqltype = DT_STRING;
  // The length field has 16 bits, so the buffer may not grow past 32767 bytes.
  da->sqlvar[0].sqllen = static_cast<int16_t>(buffer.size());
  da->sqlvar[0].sqldata = buffer.data();
  const auto read = [&](uint32_t code) {
    // All reads share this buffer: it is emptied first, and its text is copied out before the next
    // read overwrites it.
    buffer[0] = '\0';
    return info(sqlca, code, da) == 1 ? std::string(buffer.data()) : std::string();
  };
  found.Sqlstate = read(QDB_INFO_LAST_SQLSTATE);
  found.Detail = read(QDB_INFO_LAST_DETAIL);
  found.Hint = read(QDB_INFO_LAST_HINT);
  const std::string position = read(QDB_INFO_LAST_POSITION);
  found.Position = position.empty() ? 0 : std::atoi(position.c_str());
  release(da);
  return found;
}

std::string CaretLines(const std::string& Statement, int Position) {
  const auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // The byte where character Position (of UTF-8 text) starts.
  size_t at = std::string::npos;
  // Counting starts at 1, so Position 0 matches no character and gives an empty result.
  int character = 0;
  for (size_t i = 0; i < Statement.size() && at == std::string::npos; ++i)
    if (!continues(Statement[i]) && ++character == Position) at = i;
  if (at == std::string::npos) return {};
  const size_t newline = Statement.rfind('\n', at);
  const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
  const size_t lineEnd = Statement.find('\n', at);
  int lineNumber = 1;
  for (size_t i = 0; i < lineStart; ++i)
    if (Statement[i] == '\n') ++lineNumber;
  std::string line = Statement.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
  // A tab would take more than the one cell the caret's line gives it.
  for (char& c : line)
    if (c == '\t') c = ' ';
  size_t cells = 0;
  for (size_t i = lineStart; i < at; ++i)
    if (!continues(Statement[i])) ++cells;
  const std::string prefix = "LINE " + std::to_string(lineNumber) + ": ";
  return prefix + line + "\n" + std::string(prefix.size() + cells, ' ') + "^";
}

}  // namespace qdbsql
