#include "client/src/errors.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qdbclient {

Error::Error(int sqlcode, std::string message, std::string sqlstate, int position)
    : sqlcode_(sqlcode), message_(std::move(message)), sqlstate_(std::move(sqlstate)), position_(position)
{
    // A state that is not exactly five characters, including the empty default, is replaced from
    // the table. Error(code::ParseError, text) thus carries 08W06, while a server error keeps the
    // state it came with.
    if (sqlstate_.size() != 5)
        sqlstate_ = sqlstateForCode(sqlcode_);
}

namespace {

// The entries point to string literals, so pointers taken from them stay valid for the whole run
// and must not be freed.
struct CodeEntry {
    int sqlcode;
    const char *sqlstate; // what we report when the server gave none
    const char *text;
};

// The one table of library codes. Server errors keep the server's SQLSTATE.
constexpr CodeEntry kCodes[] = {
    {code::Success, "00000", "Success"},
    {code::NotFound, "02000", "Row not found"},
    {code::Truncated, "01004", "Value truncated"},
    {code::ProcedureComplete, "0100C", "Procedure has completed"},
    {code::NeedsQuotes, "01W00", "Identifier needs quotes"},
    {code::StartStopDenied, "08W01", "Request to start/stop database denied"},
    {code::DatabaseNameNotUnique, "08W02", "Database name not unique"},
    {code::MemoryExhausted, "53200", "Dynamic memory exhausted"},
    {code::EngineStartFailed, "08W03", "Unable to start database server"},
    {code::DatabaseStartFailed, "08W04", "Unable to start specified database"},
    {code::DatabaseNotFound, "08W05", "Specified database not found"},
    {code::ParseError, "08W06", "Parse error in connection parameters"},
    {code::EngineAlreadyRunning, "08W07", "Database server already running"},
    {code::EngineNotFound, "08W08", "Database server not found"},
    {code::NotConnected, "08003", "Not connected to a database"},
    {code::InvalidLogin, "28000", "Invalid user ID or password"},
    {code::ConnectionError, "08001", "Connection error"},
    {code::DatabaseFileInUse, "08W09", "Specified database file already in use"},
    {code::ConnectionTerminated, "08006", "Connection was terminated"},
    {code::InvalidOption, "42W10", "Invalid option"},
    {code::InvalidOptionSetting, "22W11", "Invalid setting for option"},
    {code::SyntaxError, "42601", "Syntax error"},
    {code::FeatureNotImplemented, "0A000", "Feature not implemented"},
    {code::PermissionDenied, "42501", "Permission denied"},
    {code::TableNotFound, "42P01", "Table not found"},
    {code::ColumnNotFound, "42703", "Column not found"},
    {code::ConversionError, "22018", "Cannot convert value"},
    {code::ValueOutOfRange, "22003", "Value out of range"},
    {code::PrimaryKeyNotUnique, "23505", "Primary key or unique index not unique"},
    {code::ForeignKeyViolation, "23503", "Foreign key violation"},
    {code::NullNotAllowed, "23502", "Column does not allow NULL"},
    {code::CheckViolation, "23514", "Check constraint violated"},
    {code::LockTimeout, "55P03", "Row or table locked by another connection"},
    {code::PageNotReady, "08W12", "Backup page not ready"},
    {code::ProcedureNotFound, "42883", "Procedure or function not found"},
    {code::NoWayToJoin, "52W08", "There is no way to join the tables"},
    {code::AmbiguousJoin, "52W09", "There is more than one way to join the tables"},
    {code::WrongParameterCount, "07001", "Wrong number of parameters to function"},
    {code::VariableNotFound, "42W14", "Variable not found"},
    {code::VariableExists, "42W15", "There is already a variable with that name"},
    {code::Cancelled, "57014", "Statement interrupted by user"},
    {code::RuntimeError, "HY000", "Run time SQL error"},
    {code::Deadlock, "40P01", "Deadlock detected"},
    {code::DivisionByZero, "22012", "Division by zero"},
    {code::InvalidStatement, "26000", "Invalid statement"},
    {code::CursorNotDeclared, "34W01", "Cursor has not been declared"},
    {code::CursorAlreadyOpen, "24W02", "Cursor already open"},
    {code::CursorNotOpen, "24501", "Cursor not open"},
    {code::CursorNotUpdatable, "42W30", "Cursor cannot be updated"},
    {code::NoIndicator, "22002", "No indicator variable for NULL result"},
    {code::NoCurrentRow, "24503", "No current row of cursor"},
    {code::RowChanged, "40W01", "Row has changed since it was read"},
    {code::NotInitialised, "08W13", "The SQLCA was not initialised by db_init"},
    {code::MissingCallerInfo, "08W14", "Caller information missing in a long-form call"},
    {code::InvalidArgument, "HY009", "Invalid argument"},
    {code::ReadOnlyTransaction, "25006", "The transaction is read-only (a standby server takes no writes)"},
    {code::TooManyConnections, "53300", "Too many connections"},
    {code::DuplicateStatementName, "42P05", "A prepared statement of that name already exists"},
    {code::RequestTimeout, "HYT00", "Request timeout"},
};

// A plain search through the table. Null means the code is not listed, and both callers then
// choose a fallback by the sign of the code.
const CodeEntry *findCode(int sqlcode) noexcept
{
    for (const auto &entry : kCodes)
        if (entry.sqlcode == sqlcode)
            return &entry;
    return nullptr;
}

// SQLSTATE to sqlcode: exact codes first, then whole classes.
struct StateEntry {
    // The length of this string decides how the entry is matched, so a new entry must have exactly
    // two or five characters; another length would never match.
    const char *state; // five characters, or two for a class
    int sqlcode;
};
constexpr StateEntry kStates[] = {
    {"42601", code::SyntaxError},
    {"42P01", code::TableNotFound},
    {"42703", code::ColumnNotFound},
    {"42883", code::ProcedureNotFound},
    {"42501", code::PermissionDenied},
    {"42704", code::InvalidOption}, // undefined object: also an unknown setting name
    {"22P02", code::ConversionError},
    {"22007", code::ConversionError},
    {"22008", code::ValueOutOfRange},
    {"22003", code::ValueOutOfRange},
    {"22012", code::DivisionByZero},
    {"22023", code::InvalidOptionSetting},
    {"23505", code::PrimaryKeyNotUnique},
    {"23503", code::ForeignKeyViolation},
    {"23502", code::NullNotAllowed},
    {"23514", code::CheckViolation},
    {"40P01", code::Deadlock},
    {"55P03", code::LockTimeout},
    {"57014", code::Cancelled},
    {"34000", code::CursorNotOpen},
    {"24000", code::CursorNotOpen},
    {"3D000", code::DatabaseNotFound},
    {"28P01", code::InvalidLogin},
    {"28000", code::InvalidLogin},
    {"0A000", code::FeatureNotImplemented},
    {"25006", code::ReadOnlyTransaction},
    {"53300", code::TooManyConnections},
    {"42P05", code::DuplicateStatementName},
    {"57P01", code::ConnectionTerminated},
    {"57P02", code::ConnectionTerminated},
    {"57P03", code::EngineNotFound},
    {"08", code::ConnectionError},
    {"22", code::ConversionError},
    {"42", code::SyntaxError},
};

void copyMessage(SQLCA &ca, std::string_view text) noexcept
{
    // A text that fills the field leaves no room for a NUL, so readers must go by sqlerrml. With a
    // field of 70 bytes, a text of 100 bytes is cut to 70 and sqlerrml becomes 70.
    const size_t n = std::min(text.size(), sizeof ca.sqlerrmc);
    // Clearing the whole field first keeps the tail of a longer earlier message from showing
    // behind a shorter one.
    std::memset(ca.sqlerrmc, 0, sizeof ca.sqlerrmc);
    std::memcpy(ca.sqlerrmc, text.data(), n);
    ca.sqlerrml = static_cast<int16_t>(n);
}

void copyState(SQLCA &ca, std::string_view state) noexcept
{
    std::memset(ca.sqlstate, 0, sizeof ca.sqlstate);
    // At most five characters are copied; whatever the field holds beyond them stays zero from the
    // line above.
    std::memcpy(ca.sqlstate, state.data(), std::min<size_t>(state.size(), 5));
}

// Copying may need memory, and the writers that call this are noexcept, so a failure is swallowed
// here. The text is emptied rather than left stale, and sqlerror_message passes over an empty
// recorded message.
void keep(std::string *fullMessage, std::string_view text) noexcept
{
    if (!fullMessage)
        return;
    try {
        fullMessage->assign(text);
    } catch (...) {
        fullMessage->clear(); // out of memory: sqlerrmc still holds the start
    }
}

// libpq ends its texts with a newline and indents its hints with a tab; messages go into
// one line, each run of line breaks and tabs one blank.
std::string oneLine(const char *text)
{
    std::string s;
    bool gap = false;
    for (const char *c = text ? text : ""; *c; ++c) {
        if (*c == '\n' || *c == '\r' || *c == '\t') {
            gap = true;
            continue;
        }
        if (gap && !s.empty() && s.back() != ' ')
            s += ' ';
        gap = false;
        s += *c;
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

int sqlcodeForSqlstate(std::string_view sqlstate) noexcept
{
    // Anything but five characters cannot be an SQLSTATE and counts as a general server error.
    if (sqlstate.size() != 5)
        return code::RuntimeError;
    // The exact pass must finish before the class pass starts, or the class could hide a more
    // precise code. 22003 is found here as ValueOutOfRange (-158), while 22001 is not listed and
    // falls to class 22, ConversionError (-157).
    for (const auto &entry : kStates)
        if (std::strlen(entry.state) == 5 && sqlstate == entry.state)
            return entry.sqlcode;
    for (const auto &entry : kStates)
        if (std::strlen(entry.state) == 2 && sqlstate.substr(0, 2) == entry.state)
            return entry.sqlcode;
    return code::RuntimeError;
}

const char *sqlstateForCode(int sqlcode) noexcept
{
    const CodeEntry *entry = findCode(sqlcode);
    // An unlisted code still gets a state of the right kind: HY000 for a negative code, the
    // general warning 01000 otherwise.
    return entry ? entry->sqlstate : (sqlcode < 0 ? "HY000" : "01000");
}

const char *defaultMessage(int sqlcode) noexcept
{
    const CodeEntry *entry = findCode(sqlcode);
    if (entry)
        return entry->text;
    // The sign decides here as well, so the result is never null and can go straight into a
    // std::string.
    return sqlcode < 0 ? "Run time SQL error" : "Warning";
}

Error errorFromResult(const PGresult *result)
{
    if (!result)
        return Error(code::MemoryExhausted, defaultMessage(code::MemoryExhausted));
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    std::string message = oneLine(primary ? primary : PQresultErrorMessage(result));
    if (message.empty())
        message = defaultMessage(code::RuntimeError);
    if (!state)
        return Error(code::ConnectionTerminated, message);
    const char *position = PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION);
    Error error(sqlcodeForSqlstate(state), message, state, position ? std::atoi(position) : 0);
    const char *detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
    const char *hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT);
    error.setDiagnostics(detail ? detail : "", hint ? hint : "");
    return error;
}

// The caller chooses the code because a connection's error text comes without an SQLSTATE; the
// state then follows from that code. A null connection or an empty text yields the default message
// of the same code.
Error errorFromConnection(PGconn *conn, int fallbackCode)
{
    std::string message = oneLine(conn ? PQerrorMessage(conn) : nullptr);
    if (message.empty())
        message = defaultMessage(fallbackCode);
    return Error(fallbackCode, message);
}

void clearSqlca(SQLCA &ca) noexcept
{
    // Resets the outcome fields only. The state becomes 00000 rather than zero bytes, because that
    // is the SQLSTATE for success.
    ca.sqlcode = 0;
    ca.sqlerrml = 0;
    std::memset(ca.sqlerrmc, 0, sizeof ca.sqlerrmc);
    std::memset(ca.sqlerrd, 0, sizeof ca.sqlerrd);
    std::memset(ca.sqlwarn, 0, sizeof ca.sqlwarn);
    copyState(ca, "00000");
}

void setError(SQLCA &ca, const Error &error, std::string *fullMessage) noexcept
{
    // A program recognises an error by a negative sqlcode, so an Error carrying zero or a positive
    // code is reported as RuntimeError (-300) and cannot pass for success or a warning.
    ca.sqlcode = error.sqlcode() < 0 ? error.sqlcode() : code::RuntimeError;
    copyMessage(ca, error.message());
    copyState(ca, error.sqlstate());
    keep(fullMessage, error.message());
}

void setWarning(SQLCA &ca, int sqlcode, std::string_view message, std::string *fullMessage) noexcept
{
    // The code is stored as given, without the sign check of setError. Truncated (101) raises both
    // warning flags, NeedsQuotes (200) only the general one.
    ca.sqlcode = sqlcode;
    copyMessage(ca, message);
    copyState(ca, sqlstateForCode(sqlcode));
    ca.sqlwarn[QDB_SQLWARN_ANY] = QDB_SQLWARN_SET;
    if (sqlcode == code::Truncated)
        ca.sqlwarn[QDB_SQLWARN_TRUNCATED] = QDB_SQLWARN_SET;
    keep(fullMessage, message);
}

void markTruncated(SQLCA &ca) noexcept
{
    // No message or state is written, so a fetch can succeed with sqlcode 0 and still show the cut
    // value in its flags. They stay set until clearSqlca.
    ca.sqlwarn[QDB_SQLWARN_ANY] = QDB_SQLWARN_SET;
    ca.sqlwarn[QDB_SQLWARN_TRUNCATED] = QDB_SQLWARN_SET;
}

} // namespace qdbclient
