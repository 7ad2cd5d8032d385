/*
 * Cuts input into statements and commands by scanning characters, and reads or rewrites parts of
 * statements and connection strings. StatementSplitter carries its buffer, quote state, dollar tag
 * and comment depth from one AddLine call to the next, so a statement may span lines; after the
 * last line TakeRest hands out what no ';' ended. The other functions keep no state between calls,
 * and those on connection strings leave the parsing to qdbclient::connectPieces.
 */
#include "tools/qdbsql/statements.h"

#include "client/src/connparams.h"

#include <cctype>

namespace qdbsql {

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string Lower(std::string_view Text) {
  std::string s(Text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The tag of a dollar quote starting at Text[i] ("$$", "$body$"), empty when none.
std::string DollarTag(std::string_view Text, size_t i) {
  if (Text[i] != '$') return {};
  if (i > 0 && IsWordChar(Text[i - 1])) return {};  // $1 placeholders and names with $
  // For $body$ j stops at the second dollar and the tag is all six characters; for $$ it stops at
  // once. A digit right after the dollar keeps j from moving, so $1 yields no tag.
  size_t j = i + 1;
  while (j < Text.size() && (IsWordChar(Text[j]) && !std::isdigit(static_cast<unsigned char>(Text[i + 1])))) ++j;
  if (j < Text.size() && Text[j] == '$') return std::string(Text.substr(i, j - i + 1));
  return {};
}

}  // namespace

std::vector<std::string> StatementSplitter::AddLine(std::string_view Line) {
  std::vector<std::string> done;
  // Blank lines and line comments collected so far trim to nothing and do not hinder a command,
  // but inside an open quote or comment a backslash is ordinary text.
  if (state_ == State::Normal && TrimStatement(buffer_).empty()) {
    size_t first = 0;
    while (first < Line.size() && IsBlank(Line[first])) ++first;
    if (first < Line.size() && Line[first] == '\\') {
      // The whole rest of the line is the command, semicolons included. The buffer is emptied so
      // that earlier comments do not end up in the next statement.
      buffer_.clear();
      done.emplace_back(Line.substr(first));
      return done;
    }
  }
  const std::string line(Line);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    switch (state_) {
      case State::Normal:
        if (c == '\'') {
          state_ = State::SingleQuote;
        } else if (c == '"') {
          state_ = State::DoubleQuote;
        } else if (c == '-' && next == '-') {
          state_ = State::LineComment;
        } else if (c == '/' && next == '*') {
          state_ = State::BlockComment;
          commentDepth_ = 1;
          buffer_ += c;
          buffer_ += next;
          ++i;
          continue;
        } else if (c == '$') {
          dollarTag_ = DollarTag(line, i);
          if (!dollarTag_.empty()) {
            state_ = State::Dollar;
            buffer_ += dollarTag_;
            i += dollarTag_.size() - 1;
            continue;
          }
        } else if (c == ';') {
          buffer_ += c;
          // A ';' after nothing but blanks or line comments completes nothing. The scan goes on
          // behind it, so "select 1; select 2;" yields two statements from one line.
          if (std::string s = TrimStatement(buffer_); !s.empty()) done.push_back(std::move(s));
          buffer_.clear();
          continue;
        }
        break;
      case State::SingleQuote:
        if (c == '\'') state_ = State::Normal;  // a doubled quote re-enters at once
        break;
      case State::DoubleQuote:
        if (c == '"') state_ = State::Normal;
        break;
      case State::Dollar:
        // Only the tag that opened the string closes it: within $body$ a $$ is plain text.
        if (c == '$' && line.compare(i, dollarTag_.size(), dollarTag_) == 0) {
          buffer_ += dollarTag_;
          i += dollarTag_.size() - 1;
          state_ = State::Normal;
          continue;
        }
        break;
      case State::LineComment: break;
      case State::BlockComment:
        if (c == '*' && next == '/') {
          buffer_ += "*/";
          ++i;
          if (--commentDepth_ == 0) state_ = State::Normal;
          continue;
        }
        if (c == '/' && next == '*') {
          buffer_ += "/*";
          ++i;
          ++commentDepth_;
          continue;
        }
        break;
    }
    buffer_ += c;
  }
  if (state_ == State::LineComment) state_ = State::Normal;
  // Quoted text keeps its line breaks this way, and TrimStatement needs the line feed to see where
  // a line comment ends.
  buffer_ += '\n';
  return done;
}

std::string StatementSplitter::TakeRest() {
  // Must come before Clear, which empties the buffer. Text in a still open quote or comment is
  // returned too.
  std::string rest = TrimStatement(buffer_);
  Clear();
  return rest;
}

bool StatementSplitter::Empty() const { return state_ == State::Normal && TrimStatement(buffer_).empty(); }

void StatementSplitter::Clear() {
  buffer_.clear();
  state_ = State::Normal;
  dollarTag_.clear();
  commentDepth_ = 0;
}

// Trims the ends first, then drops line comments and blanks in front of the statement: "-- note",
// a line feed and "select 1 ;" give "select 1". Block comments stay, as do comments after the
// statement's start.
std::string TrimStatement(std::string_view Text) {
  size_t b = 0, e = Text.size();
  while (b < e && IsBlank(Text[b])) ++b;
  while (e > b && (IsBlank(Text[e - 1]) || Text[e - 1] == ';')) --e;
  // Only comments left: nothing to run.
  std::string s(Text.substr(b, e - b));
  std::string_view rest = s;
  while (!rest.empty()) {
    if (rest.starts_with("--")) {
      const size_t nl = rest.find('\n');
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    } else if (IsBlank(rest.front())) {
      rest.remove_prefix(1);
    } else {
      break;
    }
  }
  return std::string(rest);
}

// The backslash counts as part of the word, so "\d t" gives "\d", while "call(1)" stops at the
// parenthesis and gives "call".
std::string FirstWord(std::string_view Text) {
  size_t b = 0;
  while (b < Text.size() && IsBlank(Text[b])) ++b;
  size_t e = b;
  while (e < Text.size() && (IsWordChar(Text[e]) || Text[e] == '\\')) ++e;
  return Lower(Text.substr(b, e - b));
}

std::vector<std::string> SplitWords(std::string_view Text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < Text.size()) {
    while (i < Text.size() && IsBlank(Text[i])) ++i;
    size_t j = i;
    while (j < Text.size() && !IsBlank(Text[j])) ++j;
    if (j > i) words.emplace_back(Text.substr(i, j - i));
    i = j;
  }
  return words;
}

// Copies the text and numbers the value markers from 1, left to right: "a = ? and b ?| c" becomes
// "a = :qdbsql_q1 and b ?| c".
std::string NameQuestionMarks(std::string_view Text) {
  static constexpr std::string_view kOperatorChars = "+-*/<>=~!@#%^&|`?";
  std::string out;
  int count = 0;
  char quote = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '-' && i + 1 < Text.size() && Text[i + 1] == '-') {
      const size_t nl = Text.find('\n', i);
      const size_t end = nl == std::string_view::npos ? Text.size() : nl;
      out.append(Text.substr(i, end - i));
      // Stops one short because the loop's ++i follows; the line feed is then copied as ordinary
      // text.
      i = end - 1;
      continue;
    } else if (c == '?') {
      const char before = i > 0 ? Text[i - 1] : ' ';
      const char after = i + 1 < Text.size() ? Text[i + 1] : ' ';
      // ?| ?& ?- ?# and @? are the server's operators; a ? after =, <, > and the
      // like is a value.
      const bool operatorAfter = kOperatorChars.find(after) != std::string_view::npos;
      const bool operatorBefore = before == '@' || before == '?';
      if (!operatorAfter && !operatorBefore) {
        out += ":" + std::string(kQuestionMarkPrefix) + std::to_string(++count);
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool HasDollarQuote(std::string_view Text) {
  for (size_t i = 0; i < Text.size(); ++i)
    if (!DollarTag(Text, i).empty()) return true;
  return false;
}

// Name may already be overwritten when the result is false, so it has a meaning only after true.
bool ParseCall(std::string_view Text, std::string& Name, std::vector<std::string>& Arguments) {
  std::string text = TrimStatement(Text);
  if (FirstWord(text) != "call") return false;
  size_t i = 4;
  while (i < text.size() && IsBlank(text[i])) ++i;
  const size_t nameStart = i;
  while (i < text.size() && (IsWordChar(text[i]) || text[i] == '.' || text[i] == '"')) ++i;
  Name = text.substr(nameStart, i - nameStart);
  if (Name.empty()) return false;
  while (i < text.size() && IsBlank(text[i])) ++i;
  Arguments.clear();
  if (i == text.size()) return true;
  if (text[i] != '(' || text.back() != ')') return false;
  const std::string inside = text.substr(i + 1, text.size() - i - 2);
  std::string current;
  int depth = 0;
  char quote = 0;
  // Commas split only at depth 0 and outside quotes: (1, f(2, 3), 'a,b') gives the three arguments
  // 1, f(2, 3) and 'a,b'.
  for (char c : inside) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      Arguments.push_back(TrimStatement(current));
      current.clear();
      continue;
    }
    current += c;
  }
  // The last argument has no comma behind it. Empty parentheses add none, but after a comma an
  // empty text still counts, so (1,) gives two arguments.
  if (!TrimStatement(current).empty() || !Arguments.empty()) Arguments.push_back(TrimStatement(current));
  return true;
}

namespace {

// The comparison is exact, so Keys must be spelled the way connectPieces spells a piece's key.
bool IsOneOf(const std::string& Key, std::initializer_list<std::string_view> Keys) {
  for (std::string_view k : Keys)
    if (Key == k) return true;
  return false;
}

}  // namespace

// The client library's parser reads the string, so that the tool sees what the library
// will. A string it cannot read holds nothing it could take, and goes to the library
// as it is (which refuses it with its own message).
bool HasParameter(std::string_view ConnectionString, std::initializer_list<std::string_view> Keys) {
  try {
    for (const qdbclient::ConnectPiece& piece : qdbclient::connectPieces(ConnectionString))
      if (IsOneOf(piece.key, Keys)) return true;
  } catch (const std::exception&) {
  }
  return false;
}

bool MayHoldPassword(std::string_view ConnectionString) {
  try {
    for (const qdbclient::ConnectPiece& piece : qdbclient::connectPieces(ConnectionString))
      if (piece.key == "pwd" || piece.key == "password") return true;
  } catch (const std::exception&) {
    return true;
  }
  return false;
}

// Drops each piece whose key matches, duplicates included, and joins the rest with ';'. A string
// that cannot be read is left unchanged and gives the same empty result as an absent key.
std::string TakeParameter(std::string& ConnectionString, std::initializer_list<std::string_view> Keys) {
  std::vector<qdbclient::ConnectPiece> pieces;
  try {
    pieces = qdbclient::connectPieces(ConnectionString);
  } catch (const std::exception&) {
    return {};
  }
  std::string value;
  std::string kept;
  for (const qdbclient::ConnectPiece& piece : pieces) {
    if (IsOneOf(piece.key, Keys)) {
      value = piece.value;
      continue;
    }
    if (!kept.empty()) kept += ';';
    // begin and end index the string as it was parsed, so ConnectionString must not change before
    // the loop is done. Copying the raw piece keeps it as written, quotes included.
    kept += ConnectionString.substr(piece.begin, piece.end - piece.begin);
  }
  ConnectionString = kept;
  return value;
}

}  // namespace qdbsql
