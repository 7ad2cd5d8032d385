#pragma once
// How qdbsql cuts its input into statements and commands, and the small text helpers
// the rest of the tool shares.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qdbsql {

// Collects input lines until a statement ends: at a ';' outside quotes ('...',
// "...", $tag$...$tag$) and comments (-- to the line's end, nested /* */). A line
// that starts with a backslash while nothing is collected is a command of its own.
class StatementSplitter {
public:
  // Adds one line (without its line feed) and returns what it completed, in order.
  std::vector<std::string> AddLine(std::string_view Line);
  // Whatever is collected and not yet ended (the end of a script ends it).
  std::string TakeRest();
  bool Empty() const;
  void Clear();

private:
  enum class State { Normal, SingleQuote, DoubleQuote, Dollar, LineComment, BlockComment };
  std::string buffer_;
  State state_ = State::Normal;
  std::string dollarTag_;
  int commentDepth_ = 0;
};

// Blanks and a trailing ';' removed at both ends.
std::string TrimStatement(std::string_view Text);
// The first word, lower-case.
std::string FirstWord(std::string_view Text);
// Words separated by blanks (a command's arguments).
std::vector<std::string> SplitWords(std::string_view Text);

// A text's '?' markers outside quotes and comments, written as named markers
// (:qdbsql_q1, :qdbsql_q2, ...) so that the dataset asks for their values like any
// other. A '?' that belongs to one of the server's operators (@?, ?|, ?&, ?-, ...)
// stays.
inline constexpr std::string_view kQuestionMarkPrefix = "qdbsql_q";
std::string NameQuestionMarks(std::string_view Text);

// The text holds a dollar-quoted string ($$...$$, $body$...$body$), such as a
// function's body, whose colons are no markers.
bool HasDollarQuote(std::string_view Text);

// A CALL statement's procedure name and the argument texts written in its
// parentheses (split at top-level commas); false when Text is no such call.
bool ParseCall(std::string_view Text, std::string& Name, std::vector<std::string>& Arguments);

// The connection string gives one of Keys (any case), as in {"pwd", "password"}, as
// the client library reads it; a string it cannot read gives none.
bool HasParameter(std::string_view ConnectionString, std::initializer_list<std::string_view> Keys);
inline bool HasPassword(std::string_view ConnectionString) {
  return HasParameter(ConnectionString, {"pwd", "password"});
}
// HasPassword, or the library cannot read the string (so it may hide one).
bool MayHoldPassword(std::string_view ConnectionString);
// Takes the pieces of one of Keys out of the connection string and returns the last
// one's value without its quotes (empty when none).
std::string TakeParameter(std::string& ConnectionString, std::initializer_list<std::string_view> Keys);

}  // namespace qdbsql
