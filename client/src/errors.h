#pragma once
// The sqlcode table and the one place that writes outcomes into an SQLCA.
// Every entry point reports through these functions; nothing else touches
// sqlcode, sqlerrmc or sqlstate.
#include "client/include/qdb_esql.h"

#include <exception>
#include <string>
#include <string_view>

typedef struct pg_result PGresult;
typedef struct pg_conn PGconn;

namespace qdbclient {

// sqlcode values. The ones the components test keep their fixed meaning; the
// rest are stable codes of this library (docs/client.md lists them all).
namespace code {
inline constexpr int Success = 0;
// warnings
inline constexpr int NotFound = 100;          // no (more) rows
inline constexpr int Truncated = 101;         // value truncated, more data follows
inline constexpr int ProcedureComplete = 105; // no further result set
inline constexpr int NeedsQuotes = 200;       // identifier needs quotes
// engines, databases, connections
inline constexpr int StartStopDenied = -75;       // database start/stop refused
inline constexpr int DatabaseNameNotUnique = -77; // a database of that name is already running
inline constexpr int MemoryExhausted = -78;
inline constexpr int EngineStartFailed = -80;
inline constexpr int DatabaseStartFailed = -82;
inline constexpr int DatabaseNotFound = -83;
inline constexpr int ParseError = -95; // connection parameters
inline constexpr int EngineAlreadyRunning = -96;
inline constexpr int EngineNotFound = -100;
inline constexpr int NotConnected = -101;
inline constexpr int InvalidLogin = -103;
inline constexpr int ConnectionError = -832;
inline constexpr int DatabaseFileInUse = -816; // the file runs under another name
inline constexpr int ConnectionTerminated = -308;
// options
inline constexpr int InvalidOption = -200;
inline constexpr int InvalidOptionSetting = -201;
// statements and server errors
inline constexpr int SyntaxError = -131;
inline constexpr int FeatureNotImplemented = -134;
inline constexpr int PermissionDenied = -121;
inline constexpr int TableNotFound = -141;
inline constexpr int ColumnNotFound = -143;
inline constexpr int ConversionError = -157;
inline constexpr int ValueOutOfRange = -158;
inline constexpr int PrimaryKeyNotUnique = -193;
inline constexpr int ForeignKeyViolation = -194;
inline constexpr int NullNotAllowed = -195;
inline constexpr int CheckViolation = -209;
inline constexpr int LockTimeout = -210;
inline constexpr int PageNotReady = -242;
inline constexpr int ProcedureNotFound = -265;
inline constexpr int NoWayToJoin = -146;
inline constexpr int AmbiguousJoin = -147;
inline constexpr int WrongParameterCount = -154;
inline constexpr int VariableNotFound = -260;
inline constexpr int VariableExists = -261;
inline constexpr int Cancelled = -299;
inline constexpr int RuntimeError = -300; // any other server error
inline constexpr int Deadlock = -306;
inline constexpr int DivisionByZero = -628;
// misuse of the interface
inline constexpr int InvalidStatement = -130;
inline constexpr int CursorNotDeclared = -170;
inline constexpr int CursorAlreadyOpen = -172;
inline constexpr int CursorNotOpen = -180;
inline constexpr int CursorNotUpdatable = -192; // no single identifiable table behind the cursor
inline constexpr int NoIndicator = -181;        // a NULL for a variable without an indicator
inline constexpr int NoCurrentRow = -197;
inline constexpr int RowChanged = -208;         // the row is gone or its key changed since it was read
inline constexpr int NotInitialised = -1001;    // SQLCA not set up by db_init
inline constexpr int MissingCallerInfo = -1002; // long form called without caller info
inline constexpr int InvalidArgument = -1003;
// server states with a code of their own
inline constexpr int ReadOnlyTransaction = -1010;    // a write on a standby or in a read-only transaction
inline constexpr int TooManyConnections = -1011;     // the server takes no more connections
inline constexpr int DuplicateStatementName = -1012; // a prepared statement of that name exists
inline constexpr int RequestTimeout = -1013;         // cancelled after request_timeout
} // namespace code

// A failure on its way to the SQLCA. `sqlstate` is five characters; `position` is where
// the server found the fault in the statement text (1-based, in characters), 0 if nowhere.
class Error : public std::exception {
public:
    Error(int sqlcode, std::string message, std::string sqlstate = {}, int position = 0);
    int sqlcode() const noexcept { return sqlcode_; }
    const std::string &message() const noexcept { return message_; }
    const std::string &sqlstate() const noexcept { return sqlstate_; }
    int position() const noexcept { return position_; }
    // The server's DETAIL and HINT lines (empty when it gave none).
    const std::string &detail() const noexcept { return detail_; }
    const std::string &hint() const noexcept { return hint_; }
    void setDiagnostics(std::string detail, std::string hint)
    {
        detail_ = std::move(detail);
        hint_ = std::move(hint);
    }
    // For a text the server did not get as the caller wrote it: a position in the
    // server's text would point at the wrong character of the caller's.
    void forgetPosition() noexcept { position_ = 0; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    int sqlcode_;
    std::string message_;
    std::string sqlstate_;
    int position_;
    std::string detail_;
    std::string hint_;
};

// The sqlcode for a server SQLSTATE.
int sqlcodeForSqlstate(std::string_view sqlstate) noexcept;
// Our SQLSTATE for a library code, for errors the server did not produce.
const char *sqlstateForCode(int sqlcode) noexcept;
// The library's own text for a code (used when no message was recorded).
const char *defaultMessage(int sqlcode) noexcept;

// Errors from libpq. The primary message is kept; libpq never puts the password
// into its texts, and we pass it only as a separate keyword value.
Error errorFromResult(const PGresult *result);
Error errorFromConnection(PGconn *conn, int fallbackCode);

// SQLCA writers. `fullMessage` receives the whole text (sqlerrmc holds at most 70
// bytes); sqlerror_message returns it later.
void clearSqlca(SQLCA &ca) noexcept;
void setError(SQLCA &ca, const Error &error, std::string *fullMessage) noexcept;
void setWarning(SQLCA &ca, int sqlcode, std::string_view message, std::string *fullMessage) noexcept;
// Flags a value cut to fit its variable, leaving sqlcode as it is.
void markTruncated(SQLCA &ca) noexcept;

} // namespace qdbclient
