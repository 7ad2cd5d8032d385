#pragma once
// What the server said about a failed statement besides its message: the full
// SQLSTATE, the DETAIL and HINT lines and where in the statement the fault is. The
// client library keeps them for the connection's last error and gives them through
// db_connection_info.
#include <string>

namespace qdb {
class TAsaSession;
}

namespace qdbsql {

struct TServerDiagnostics {
  std::string Sqlstate;
  std::string Detail;
  std::string Hint;
  int Position = 0;  // the character of the statement, from 1; 0: none
};

// The diagnostics of the session's last error; empty when the library it loaded
// does not give them (an older one).
TServerDiagnostics LastErrorDiagnostics(qdb::TAsaSession& Session);

// The lines that show Position under Statement as the server's clients do: the
// statement's line holding that character, prefixed "LINE n: ", and a caret under
// the character. Empty when Position is outside the text.
std::string CaretLines(const std::string& Statement, int Position);

}  // namespace qdbsql
