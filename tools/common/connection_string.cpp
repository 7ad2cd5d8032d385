#include "tools/common/connection_string.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace qdbtools {

namespace {

// The blanks the client library skips around keys and values.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The position just past the quoted text that starts at s[i], a doubled quote inside
// standing for one; the end when it is not closed.
size_t AfterQuoted(std::string_view s, size_t i) {
  const char quote = s[i++];
  for (; i < s.size(); ++i) {
    if (s[i] != quote) continue;
    if (i + 1 < s.size() && s[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return s.size();
}

// Where a list of links that starts at s[i] ends: at a ';' outside the parentheses of
// its protocols, whose parameters have ';' between them and may be quoted.
size_t EndOfLinks(std::string_view s, size_t i) {
  while (i < s.size() && s[i] != ';') {
    if (s[i++] != '(') continue;
    while (i < s.size() && s[i] != ')') {
      while (i < s.size() && s[i] != '=' && s[i] != ';' && s[i] != ')') ++i;
      if (i < s.size() && s[i] == '=') {
        ++i;
        while (i < s.size() && IsBlank(s[i])) ++i;
        if (i < s.size() && (s[i] == '\'' || s[i] == '"')) i = AfterQuoted(s, i);
        while (i < s.size() && s[i] != ';' && s[i] != ')') ++i;
      }
      if (i < s.size() && s[i] == ';') ++i;
    }
    if (i < s.size()) ++i;  // the ')'
  }
  return i;
}

// Calls Visit with each piece's key (lower-case) and value (without its quotes); Visit
// answers whether the piece stays. Returns the kept pieces, joined by ';'. A piece ends
// at a ';' outside a quoted value; a quote counts only where a value starts.
std::string ForEachPiece(std::string_view ConnectionString,
                         const std::function<bool(const std::string&, const std::string&)>& Visit) {
  std::string kept;
  const std::string_view s = ConnectionString;
  size_t i = 0;
  while (i <= s.size()) {
    const size_t start = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
    bool stays = true;
    if (i < s.size() && s[i] == '=') {
      const std::string key = Lower(Trimmed(s.substr(start, i - start)));
      ++i;
      while (i < s.size() && IsBlank(s[i])) ++i;
      std::string value;
      if (i < s.size() && (s[i] == '\'' || s[i] == '"')) {
        const char quote = s[i++];
        for (; i < s.size(); ++i) {
          if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
              value += quote;
              ++i;
              continue;
            }
            ++i;
            break;
          }
          value += s[i];
        }
        while (i < s.size() && s[i] != ';') ++i;
      } else {
        const size_t from = i;
        const bool links = key == "links" || key == "commlinks" || key == "link";
        i = links ? EndOfLinks(s, i) : std::min(s.find(';', i), s.size());
        value = Trimmed(s.substr(from, i - from));
      }
      stays = Visit(key, value);
    }
    const std::string_view piece = s.substr(start, i - start);
    if (stays && !Trimmed(piece).empty()) {
      if (!kept.empty()) kept += ';';
      kept += piece;
    }
    i += 1;  // past the ';' (or the end)
  }
  return kept;
}

bool IsOneOf(const std::string& Key, std::initializer_list<std::string_view> Keys) {
  for (std::string_view k : Keys)
    if (Key == k) return true;
  return false;
}

}  // namespace

bool HasParameter(std::string_view ConnectionString, std::initializer_list<std::string_view> Keys) {
  bool found = false;
  ForEachPiece(ConnectionString, [&](const std::string& key, const std::string&) {
    found = found || IsOneOf(key, Keys);
    return true;
  });
  return found;
}

std::string TakeParameter(std::string& ConnectionString, std::initializer_list<std::string_view> Keys) {
  std::string value;
  ConnectionString = ForEachPiece(ConnectionString, [&](const std::string& key, const std::string& v) {
    if (!IsOneOf(key, Keys)) return true;
    value = v;
    return false;
  });
  return value;
}

}  // namespace qdbtools
