/*
 * Parses the arguments of \copy, reads CSV records and normalises column names. ParseCopy works
 * from left to right, cutting each recognised part off the remaining text, so the order of its
 * steps is the grammar. It leaves table and column names as written; QuotedColumn later gives a
 * column the form the server compares. TCsvReader keeps only its stream and line counts between
 * calls, each of which consumes one whole record.
 */
#include "tools/qdbsql/copy_command.h"

#include <cctype>
#include <stdexcept>

#include "tools/qdbsql/statements.h"

namespace qdbsql {

namespace {

std::string Lower(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

std::string Trim(const std::string& Text) {
  const size_t begin = Text.find_first_not_of(" \t");
  // Text of blanks only has no last character to find, so it ends here.
  if (begin == std::string::npos) return {};
  return Text.substr(begin, Text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

bool ParseCopy(const std::string& Arguments, TCopyCommand& Command, std::string& Error) {
  const std::string usage = "\\copy TABLE [(COLUMN, ...)] from|to FILE [header]";
  // Clears what an earlier parse left; after a failure the parts read so far stay in Command.
  Command = {};
  std::string rest = Trim(Arguments);
  // The table: up to a blank or "(" outside double quotes.
  size_t at = 0;
  bool quoted = false;
  while (at < rest.size() && (quoted || (rest[at] != ' ' && rest[at] != '('))) {
    // A doubled quote flips the state twice and so stays inside the name: "my table"(id) gives "my
    // table", quotes kept, and leaves (id).
    if (rest[at] == '"') quoted = !quoted;
    ++at;
  }
  Command.Table = rest.substr(0, at);
  rest = Trim(rest.substr(at));
  if (Command.Table.empty()) {
    Error = "\\copy needs a table: " + usage;
    return false;
  }
  if (!rest.empty() && rest[0] == '(') {
    // Names split at commas outside double quotes, up to the closing parenthesis.
    std::string name;
    bool inQuotes = false, closed = false;
    size_t i = 1;
    // The increment still runs after the parenthesis is met, so i ends one past it and the text
    // from i on is what follows the list.
    for (; i < rest.size() && !closed; ++i) {
      const char c = rest[i];
      if (c == '"') inQuotes = !inQuotes;
      if (!inQuotes && (c == ',' || c == ')')) {
        // Catches (a,,b), (a,) and () alike, since the closing parenthesis ends a name just as a
        // comma does.
        if (Trim(name).empty()) {
          Error = "\\copy: an empty name in the column list";
          return false;
        }
        Command.Columns.push_back(Trim(name));
        name.clear();
        closed = c == ')';
      } else {
        name += c;
      }
    }
    if (!closed) {
      Error = "\\copy: the column list has no closing parenthesis";
      return false;
    }
    rest = Trim(rest.substr(i));
  }
  const std::vector<std::string> words = SplitWords(rest);
  const std::string direction = words.empty() ? "" : Lower(words[0]);
  if (direction != "from" && direction != "to") {
    Error = "\\copy needs from or to: " + usage;
    return false;
  }
  Command.From = direction == "from";
  // Lower keeps the length, so the size of direction is also the size of the word as typed.
  rest = Trim(rest.substr(direction.size()));
  // A last word "header" (or "csv header", "with csv header") asks for the header line.
  for (const char* option : {"header", "csv", "with"}) {
    const std::string word = option;
    // The word must follow a blank and leave text before it, so "from header" names a file called
    // header. One pass in this order strips "with csv header" from its end.
    if (rest.size() > word.size() && Lower(rest.substr(rest.size() - word.size())) == word &&
        rest[rest.size() - word.size() - 1] == ' ') {
      if (word == "header") Command.Header = true;
      rest = Trim(rest.substr(0, rest.size() - word.size()));
    }
  }
  // Done after the options, so 'old header' in quotes keeps its last word.
  if (rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'') rest = rest.substr(1, rest.size() - 2);
  if (rest.empty()) {
    Error = "\\copy needs a file: " + usage;
    return false;
  }
  Command.File = rest;
  return true;
}

bool TCsvReader::Next(std::vector<std::optional<std::string>>& Fields) {
  Fields.clear();
  std::string line;
  if (!std::getline(in_, line)) return false;
  recordLine_ = ++line_;
  std::string field;
  bool inQuotes = false, wasQuoted = false;
  size_t i = 0;
  for (;;) {
    if (i == line.size()) {
      if (inQuotes) {
        // A quoted field goes on over the line break.
        field += '\n';
        if (!std::getline(in_, line)) throw std::runtime_error("a quoted field is not closed");
        ++line_;
        i = 0;
        continue;
      }
      // The end of the line closes the last field, so a blank line is a record of one NULL. For
      // a,,"","x""y" the fields are a, NULL, an empty text and x"y.
      Fields.push_back(wasQuoted || !field.empty() ? std::optional<std::string>(field) : std::nullopt);
      return true;
    }
    const char c = line[i++];
    if (inQuotes) {
      if (c == '"') {
        // Looks one character ahead: a second quote is data and is skipped, a lone one ends the
        // quoted part.
        if (i < line.size() && line[i] == '"') {
          field += '"';
          ++i;
        } else {
          inQuotes = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"') {
      // wasQuoted outlives the closing quote, which is what tells "" from nothing at all.
      inQuotes = wasQuoted = true;
    } else if (c == ',') {
      Fields.push_back(wasQuoted || !field.empty() ? std::optional<std::string>(field) : std::nullopt);
      field.clear();
      wasQuoted = false;
    } else {
      field += c;
    }
  }
}

std::string QuotedColumn(const std::string& Written) {
  std::string name;
  if (Written.size() >= 2 && Written.front() == '"' && Written.back() == '"') {
    const std::string inner = Written.substr(1, Written.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      name += inner[i];
      // Skips the second quote of a pair, undoing the doubling that the loop below puts back:
      // "a""b" is held as a"b and returned as "a""b", while Id becomes "id".
      if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    }
  } else {
    name = Lower(Written);
  }
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace qdbsql
