#pragma once
// What Tab completes at qdbsql's prompt, and how a statement of several lines is kept
// as one history entry. Pure text work: the tool gives the names from the catalogue.
#include <string>
#include <string_view>
#include <vector>

namespace qdbsql {

enum class TCompletionKind {
  Command,  // a backslash command's name
  File,     // the file of \i, \o, \copy ... from/to
  Sql,      // keywords, table and column names
};

// What the word being completed is, from the line's text before it.
TCompletionKind CompletionKind(std::string_view LineBefore, std::string_view Word);

// The commands, keywords and names (tables, columns) that start with Word (ignoring
// case), sorted, each once. Keywords follow Word's case: upper case when its letters
// are all upper case, else lower case. A name that the server would not read as
// written (upper case letters, blanks) is offered in double quotes.
std::vector<std::string> CommandCandidates(std::string_view Word);
std::vector<std::string> SqlCandidates(std::string_view Word, const std::vector<std::string>& Names);

// A history entry of several lines in the history file: its line feeds as \x01 (the
// file holds one entry a line), and back.
std::string HistoryFileLine(std::string_view Entry);
std::string HistoryEntry(std::string_view FileLine);

}  // namespace qdbsql
