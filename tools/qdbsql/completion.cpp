/*
 * Turns the text around the cursor into a list of completions. CompletionKind looks at the words
 * before the cursor to decide whether a command, a file or SQL text is wanted, and
 * CommandCandidates and SqlCandidates then filter fixed tables and the caller's names by prefix.
 * The last two functions convert a history entry to its one-line form and back. Nothing is kept
 * between calls, so they can be called in any order.
 */
#include "tools/qdbsql/completion.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "tools/qdbsql/statements.h"

namespace qdbsql {

namespace {

// Kept in lower case, since SqlCandidates only ever raises the case of a match.
constexpr std::array kKeywords = {
    "abort",     "add",       "all",        "alter",     "analyze",    "and",      "as",         "asc",
    "begin",     "between",   "by",         "call",      "cascade",    "case",     "cast",       "check",
    "column",    "commit",    "constraint", "create",    "cross",      "default",  "delete",     "desc",
    "distinct",  "drop",      "else",       "end",       "except",     "exists",   "explain",    "false",
    "foreign",   "from",      "full",       "function",  "grant",      "group",    "having",     "if",
    "in",        "index",     "inner",      "insert",    "intersect",  "into",     "is",         "join",
    "key",       "left",      "like",       "limit",     "materialized", "not",    "null",       "offset",
    "on",        "or",        "order",      "outer",     "primary",    "procedure", "references", "returning",
    "revoke",    "right",     "rollback",   "schema",    "select",     "sequence", "set",        "start",
    "table",     "then",      "transaction", "true",     "truncate",   "union",    "unique",     "update",
    "using",     "values",    "view",       "when",      "where",      "with",
};

constexpr std::array kCommands = {
    "\\?",  "\\backup", "\\c",  "\\cancel", "\\connect", "\\conninfo", "\\copy", "\\d",  "\\df",   "\\di",
    "\\dn", "\\ds",     "\\dt", "\\du",     "\\dv",      "\\i",        "\\l",    "\\o",  "\\q",    "\\set",
    "\\timing", "\\unset", "\\x", "\\!",
};

std::string Lower(std::string_view Text) {
  std::string out(Text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWithIgnoringCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && Lower(Text.substr(0, Prefix.size())) == Lower(Prefix);
}

// The server reads an unquoted name folded to lower case: other names need quotes.
bool NeedsQuotes(std::string_view Name) {
  // An empty name or one with a leading digit, such as 2024_sales, is no plain identifier,
  // whatever characters follow.
  if (Name.empty() || std::isdigit(static_cast<unsigned char>(Name[0]))) return true;
  // Bytes from 0x80 up are parts of multi-byte characters, which an unquoted name may hold.
  return !std::all_of(Name.begin(), Name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  });
}

}  // namespace

TCompletionKind CompletionKind(std::string_view LineBefore, std::string_view Word) {
  const std::vector<std::string> words = SplitWords(LineBefore);
  // With no word before it, the word itself decides: \d is a command, sel is SQL.
  if (words.empty()) return !Word.empty() && Word[0] == '\\' ? TCompletionKind::Command : TCompletionKind::Sql;
  const std::string& command = words[0];
  if (command == "\\i" || command == "\\o") return TCompletionKind::File;
  // \copy TABLE from|to FILE
  if (command == "\\copy") {
    // Only the word just before the cursor counts: after "\copy sales from" a file is due, after
    // "\copy sales" still SQL.
    const std::string last = Lower(words.back());
    return last == "from" || last == "to" ? TCompletionKind::File : TCompletionKind::Sql;
  }
  return TCompletionKind::Sql;
}

std::vector<std::string> CommandCandidates(std::string_view Word) {
  std::vector<std::string> out;
  for (const char* c : kCommands)
    if (std::string_view(c).starts_with(Word)) out.emplace_back(c);
  // The table is grouped for reading, so the order is made here.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> SqlCandidates(std::string_view Word, const std::vector<std::string>& Names) {
  // Needs at least one letter and no lower-case one: SE offers SELECT, while Se, an empty word or
  // _1 gets lower case.
  const bool upper = std::any_of(Word.begin(), Word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) &&
                     std::none_of(Word.begin(), Word.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
  // No keyword starts with a double quote, so an opened quote leaves only names to offer.
  const bool quoted = !Word.empty() && Word[0] == '"';
  std::vector<std::string> out;
  if (!quoted) {
    for (const char* k : kKeywords) {
      if (!StartsWithIgnoringCase(k, Word)) continue;
      std::string keyword = k;
      if (upper)
        for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.push_back(std::move(keyword));
    }
  }
  for (const std::string& name : Names) {
    // The match is made against this form, quotes included: Order becomes "Order", which an empty
    // word or one starting with the quote can match.
    const std::string shown = NeedsQuotes(name) ? "\"" + name + "\"" : name;
    // A quoted word compares as written; an unquoted one as the server folds it.
    if (quoted ? std::string_view(shown).starts_with(Word) : StartsWithIgnoringCase(shown, Word))
      out.push_back(shown);
  }
  std::sort(out.begin(), out.end());
  // Removes a name that equals a keyword or comes twice in Names; unique drops neighbours only, so
  // the sort must come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string HistoryFileLine(std::string_view Entry) {
  std::string out(Entry);
  // One byte replaces one byte, so the entry's length and all other text stay as they are.
  std::replace(out.begin(), out.end(), '\n', '\x01');
  return out;
}

std::string HistoryEntry(std::string_view FileLine) {
  std::string out(FileLine);
  std::replace(out.begin(), out.end(), '\x01', '\n');
  return out;
}

}  // namespace qdbsql
