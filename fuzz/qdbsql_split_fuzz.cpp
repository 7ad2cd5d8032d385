// Fuzz target: how qdbsql cuts a script into statements and backslash commands (quotes,
// dollar quotes, nested comments), and what it then reads of each (the first word, ?
// markers, a CALL's arguments). Splitting what came out again, each statement written
// on its own lines and ended by a ';' line, each command on its line and the unfinished
// rest at the end, gives the same statements, commands and rest.
#include "tools/qdbsql/statements.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Split {
  std::vector<std::string> pieces;
  std::string rest;
  bool operator==(const Split&) const = default;
};

Split SplitScript(std::string_view Script) {
  qdbsql::StatementSplitter splitter;
  Split out;
  while (!Script.empty()) {
    const std::size_t nl = Script.find('\n');
    const std::string_view line = Script.substr(0, nl);
    for (std::string& piece : splitter.AddLine(line)) out.pieces.push_back(std::move(piece));
    Script = nl == std::string_view::npos ? std::string_view() : Script.substr(nl + 1);
  }
  out.rest = splitter.TakeRest();
  if (!splitter.Empty()) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  const Split first = SplitScript(script);

  std::string written;
  bool writable = true;
  for (const std::string& piece : first.pieces) {
    if (piece.empty()) __builtin_trap();
    // A statement that starts with a backslash after a ';' on its line (select 1; \x)
    // reads back as a command when it starts a line: the same text when it is one line,
    // not so when it goes on (nor the rest, which ends no line).
    const bool command = piece.front() == '\\';
    if (command && piece.find('\n') != std::string::npos) writable = false;
    written += piece;
    written += command ? "\n" : "\n;\n";
    (void)qdbsql::FirstWord(piece);
    (void)qdbsql::SplitWords(piece);
    (void)qdbsql::NameQuestionMarks(piece);
    (void)qdbsql::HasDollarQuote(piece);
    std::string name;
    std::vector<std::string> arguments;
    (void)qdbsql::ParseCall(piece, name, arguments);
  }
  if (!first.rest.empty() && first.rest.front() == '\\') writable = false;
  written += first.rest;
  if (writable && SplitScript(written) != first) __builtin_trap();
  return 0;
}
