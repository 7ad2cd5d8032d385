// Connecting, disconnecting, transactions, options and connection information.
#include "client/src/connparams.h"
#include "client/src/engine.h"
#include "client/src/entry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace qdbclient;

namespace {

constexpr const char *kDefaultPort = "5432";
// Text, because libpq takes its connection parameters as strings; the unit is seconds.
constexpr const char *kConnectTimeout = "10";
constexpr auto kPersonalConnectWait = std::chrono::seconds(10);
constexpr auto kPersonalConnectRetry = std::chrono::milliseconds(100);

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// libpq reports a failed connect only as text. Its texts (and those of a server running
// with lc_messages C, as ours do) tell the cases apart.
Error connectFailure(PGconn *pg)
{
    // The order of the tests matters: "does not exist" occurs for databases and for roles, so each
    // test also looks for the word before the quoted name. A missing database "sales" gives
    // DatabaseNotFound, a missing role "bob" gives InvalidLogin.
    Error raw = errorFromConnection(pg, code::ConnectionError);
    const std::string &m = raw.message();
    if (contains(m, "database \"") && contains(m, "does not exist"))
        return Error(code::DatabaseNotFound, "Specified database not found: " + m);
    if (PQconnectionNeedsPassword(pg) || contains(m, "password authentication failed") ||
        contains(m, "authentication failed") || (contains(m, "role \"") && contains(m, "does not exist")))
        return Error(code::InvalidLogin, "Invalid user ID or password: " + m);
    // The texts of a server that is starting, stopping or recovering belong here too:
    // db_string_connect retries a personal engine on EngineNotFound alone, so a text moved out of
    // this list ends the retry at once.
    if (contains(m, "Connection refused") || contains(m, "could not translate host name") ||
        contains(m, "No such file or directory") || contains(m, "timeout expired") ||
        contains(m, "the database system is starting up") || contains(m, "shutting down") ||
        contains(m, "server closed the connection unexpectedly") ||
        contains(m, "the database system is in recovery mode") ||
        contains(m, "the database system is not yet accepting connections"))
        return Error(code::EngineNotFound, "Database server not found: " + m);
    return raw;
}

// Where to connect, worked out by networkTarget() or personalTarget() and used by open(). It can
// be moved but serves one successful open(), which takes the lease out of it.
struct Target {
    engine::Lease lease; // a personal engine's, held while connected
    std::string host;    // host name or socket folder
    std::string port;
    std::string database;
    std::optional<std::string> user;
    Route route = Route::Network;
    std::string engineName;
    std::string databaseName;
};

// Makes no contact with the server. Without host and port the target is localhost and 5432, and
// without an engine name it is called "localhost:5432". An explicit database name wins over the
// name derived from a file.
Target networkTarget(const ConnectParams &p)
{
    Target t;
    t.host = p.host.empty() ? "localhost" : p.host;
    t.port = p.port ? std::to_string(p.port) : kDefaultPort;
    if (p.database && !p.database->empty())
        t.database = *p.database;
    else if (p.databaseFile && !p.databaseFile->empty())
        t.database = baseName(*p.databaseFile);
    // When no user was given this stays unset, and open() then leaves the choice to libpq.
    t.user = p.user;
    t.route = Route::Network;
    t.engineName = p.engine && !p.engine->empty() ? *p.engine : t.host + ":" + t.port;
    t.databaseName = t.database;
    return t;
}

// The first non-empty one of engine name, database file and database name decides, so a connection
// string with only a file reaches the engine called after that file.
std::string engineNameOf(const ConnectParams &p)
{
    if (p.engine && !p.engine->empty())
        return *p.engine;
    if (p.databaseFile && !p.databaseFile->empty())
        return baseName(*p.databaseFile);
    if (p.database && !p.database->empty())
        return *p.database;
    throw Error(code::EngineNotFound, "Database server not found: no engine named (eng, dbf or dbn)");
}

// With a database file the engine is started or joined; without one it must already be running,
// and nothing is started. The errors thrown here are not retried by db_string_connect.
Target personalTarget(Connection &conn, const ConnectParams &p)
{
    const std::string eng = engineNameOf(p);
    // May stay empty when only an engine is named; find() then gets no database name to go by.
    const std::string dbn = p.database && !p.database->empty()
                                ? *p.database
                                : (p.databaseFile && !p.databaseFile->empty() ? baseName(*p.databaseFile) : "");
    const bool hasFile = p.databaseFile && !p.databaseFile->empty();
    engine::Endpoint ep;
    if (hasFile) {
        // A database file named on connect starts on the running engine when needed.
        engine::Reached reached = engine::startOrJoin(eng, *p.databaseFile, p.database, p.autostart);
        // The callback runs before the connection is opened, so conn has no session yet at this
        // point.
        if (reached.started && conn.callbacks.start)
            conn.callbacks.start(conn.sqlca());
        ep = std::move(reached.endpoint);
    } else if (!engine::running(eng)) {
        throw Error(code::EngineNotFound, "Database server not found: no engine named " + eng + " is running");
    } else {
        ep = engine::find(eng, dbn);
    }
    Target t;
    // The lease passes from the endpoint to the target and then to the session without being let
    // go, so the engine stays held from the lookup until the connection ends.
    t.lease = std::move(ep.lease);
    // libpq takes a host that begins with a slash as the folder of a Unix socket; the port then
    // selects the socket file in it.
    t.host = ep.socketDir;
    t.port = std::to_string(ep.port);
    t.database = ep.database;
    // An empty user counts as none here and gives the engine's default user, whereas
    // networkTarget() passes an empty user on as it is.
    t.user = p.user && !p.user->empty() ? p.user : std::optional<std::string>(ep.defaultUser);
    t.route = Route::PersonalEngine;
    t.engineName = eng;
    t.databaseName = ep.name;
    return t;
}

// Returns a session only for a connection that is fully up. On any failure it throws, the PGconn
// is closed by its owner and the lease stays in t.
std::unique_ptr<Session> open(Target &t, const ConnectParams &p)
{
    const CharsetChoice charset = chooseCharset(p.charset);
    const std::string &encoding = charset.clientEncoding;
    // keys and values run in parallel, so each push to one needs a push to the other. The values
    // are borrowed pointers into t, p and charset, which must stay unchanged until the connect
    // call returns.
    std::vector<const char *> keys = {"host", "port", "client_encoding", "connect_timeout",
                                      "fallback_application_name"};
    std::vector<const char *> values = {t.host.c_str(), t.port.c_str(), encoding.c_str(), kConnectTimeout, "querndb"};
    if (!t.database.empty()) {
        keys.push_back("dbname");
        values.push_back(t.database.c_str());
    }
    if (t.user) {
        keys.push_back("user");
        values.push_back(t.user->c_str());
    }
    if (p.password) {
        keys.push_back("password");
        values.push_back(p.password->c_str());
    }
    if (p.connectionName && !p.connectionName->empty()) {
        // Overrides the fallback_application_name given above, which libpq uses only when no
        // application_name is set.
        keys.push_back("application_name");
        values.push_back(p.connectionName->c_str());
    }
    // libpq finds the end of the arrays by the null key.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // Tells an absent server from one that answers but refuses: only silence ends here, while a
    // refusal goes on to the real connect, where connectFailure() sorts its text. A personal
    // engine skips this, as a failed connect is retried anyway.
    if (t.route == Route::Network && PQpingParams(keys.data(), values.data(), 0) == PQPING_NO_RESPONSE)
        throw Error(code::EngineNotFound, "Database server not found: no server answers at " + t.host + ":" + t.port);
    PgConnPtr pg(PQconnectdbParams(keys.data(), values.data(), 0));
    // PQconnectdbParams returns null only when it cannot allocate the connection object; other
    // failures come back as an object with a bad status.
    if (!pg)
        throw Error(code::MemoryExhausted, defaultMessage(code::MemoryExhausted));
    if (PQstatus(pg.get()) != CONNECTION_OK)
        throw connectFailure(pg.get());
    auto session = std::make_unique<Session>();
    // Moved only now that the connection stands; from here on the session holds the engine.
    session->lease = std::move(t.lease);
    session->pg = std::move(pg);
    session->route = t.route;
    session->charset = charset.windows1252 ? Charset::windows1252(session->pg.get())
                                           : Charset::server(session->pg.get());
    session->engineName = t.engineName;
    // When the parameters named no database, libpq chose one, and PQdb tells which.
    session->databaseName = t.databaseName.empty() ? PQdb(session->pg.get()) : t.databaseName;
    const char *version = PQparameterStatus(session->pg.get(), "server_version");
    // The parameter status may be null, from which a std::string must not be built.
    session->serverVersion = version ? version : "";
    return session;
}

// ---- options ----------------------------------------------------------------------------

std::string optionName(const char *name)
{
    if (!name || !*name)
        throw Error(code::InvalidOption, "Invalid option: no option name given");
    std::string n(name);
    // Lower case lets applyOption() and readOption() compare names directly: "Row_Counts" becomes
    // "row_counts". The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    for (char &c : n)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
}

// Null descriptors and those with either count below one are refused, so callers may use the
// result without checking; its data pointer can still be null.
const SQLVAR &firstVariable(const SQLDA *da)
{
    if (!da || da->sqld < 1 || da->sqln < 1)
        throw Error(code::InvalidArgument, "The descriptor holds no variable");
    return da->sqlvar[0];
}

std::string readText(const SQLDA *da)
{
    const SQLVAR &v = firstVariable(da);
    // Checked before the data pointer, so a variable marked null by a negative indicator may come
    // without data. It reads as empty text.
    if (v.sqlind && *v.sqlind < 0)
        return {};
    if (!v.sqldata)
        throw Error(code::InvalidArgument, "The descriptor variable has no data");
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_STRING: {
        const char *s = static_cast<const char *>(v.sqldata);
        // The length is an upper bound: the text ends at its first zero byte or at sqllen,
        // whichever comes first, so it need not be terminated.
        const size_t max = v.sqllen > 0 ? static_cast<size_t>(v.sqllen) : 0;
        return std::string(s, strnlen(s, max));
    }
    case DT_FIXCHAR:
        // Taken at full length, padding included, unlike the string case above.
        return std::string(static_cast<const char *>(v.sqldata), v.sqllen > 0 ? static_cast<size_t>(v.sqllen) : 0);
    case DT_INT: {
        int32_t i;
        // Copied rather than read through a cast pointer, as the caller's buffer need not be
        // aligned for the type.
        std::memcpy(&i, v.sqldata, sizeof i);
        return std::to_string(i);
    }
    case DT_SMALLINT: {
        int16_t i;
        std::memcpy(&i, v.sqldata, sizeof i);
        return std::to_string(i);
    }
    default:
        throw Error(code::InvalidArgument, "Option values travel as text (type 460)");
    }
}

// Writes text into a type-460 variable; a value longer than the space is cut, with
// warning 101 and the full length in the indicator.
void writeText(Connection &conn, SQLDA *da, const std::string &text)
{
    const SQLVAR &cv = firstVariable(da);
    // firstVariable() hands out a const reference to serve readText() as well; the descriptor here
    // is the caller's writable one.
    SQLVAR &v = const_cast<SQLVAR &>(cv);
    if ((v.sqltype & QDB_TYPE_MASK) != DT_STRING || !v.sqldata || v.sqllen < 1)
        throw Error(code::InvalidArgument, "The result variable must be text (type 460) with room");
    // One byte is kept for the terminator. With sqllen 5, "serializable" is stored as "seri", the
    // indicator becomes 12 and the warning is set; with sqllen 1 only the terminator fits.
    const size_t room = static_cast<size_t>(v.sqllen) - 1;
    const size_t n = std::min(room, text.size());
    std::memcpy(v.sqldata, text.data(), n);
    static_cast<char *>(v.sqldata)[n] = '\0';
    // The indicator has 16 bits, so a full length above 32767 is reported as 32767. Zero means
    // that the text was stored whole.
    if (v.sqlind)
        *v.sqlind = n < text.size() ? static_cast<int16_t>(std::min<size_t>(text.size(), 32767)) : 0;
    if (n < text.size())
        conn.warn(code::Truncated, "Value truncated");
}

// The position in both arrays is the option's numeric level, so they must keep the same order: 2
// is repeatable read in each.
constexpr const char *kIsolationNames[] = {"read uncommitted", "read committed", "repeatable read", "serializable"};
constexpr const char *kIsolationSql[] = {
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED",
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ",
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE",
};

// Any other text gives nullopt, which applyOption() turns into an InvalidOptionSetting error.
std::optional<bool> onOff(std::string v)
{
    for (char &c : v)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (v == "ON" || v == "YES" || v == "TRUE" || v == "1")
        return true;
    if (v == "OFF" || v == "NO" || v == "FALSE" || v == "0")
        return false;
    return std::nullopt;
}

// Sets a server option; Error -200 for an unknown name, -201 for a bad value.
void setServerOption(Connection &conn, const std::string &name, const std::string &value)
{
    Params params;
    // These are pointers into name and value, which outlive the call.
    params.values = {name.c_str(), value.c_str()};
    try {
        // The false makes the setting last for the session instead of the current transaction. A
        // rollback still undoes it, which is why applyOption() keeps a record.
        conn.execute("SELECT set_config($1, $2, false)", params, Chain::Guarded);
    } catch (const Error &e) {
        if (e.sqlcode() == code::InvalidOption)
            throw Error(code::InvalidOption, "Invalid option: " + e.message(), e.sqlstate());
        // A value the server cannot convert is reported like one it rejects: to the caller both
        // are a bad setting. The server's SQLSTATE is kept.
        if (e.sqlcode() == code::ConversionError || e.sqlcode() == code::InvalidOptionSetting)
            throw Error(code::InvalidOptionSetting, "Invalid setting for option " + name + ": " + e.message(),
                        e.sqlstate());
        throw;
    }
}

// row_counts and chained live in the session and return early; the others are sent to the server
// and reach the record at the end.
void applyOption(Connection &conn, Session &s, const std::string &name, const std::string &value)
{
    if (name == "isolation_level") {
        // This check also guards the array index below: exactly one character from 0 to 3 passes,
        // so "2" selects entry 2, and "10" or an empty value is refused.
        if (value.size() != 1 || value[0] < '0' || value[0] > '3')
            throw Error(code::InvalidOptionSetting, "Invalid setting for option isolation_level: use 0, 1, 2 or 3");
        conn.execute(kIsolationSql[value[0] - '0'], Chain::AsSent);
    } else if (name == "row_counts") {
        const auto on = onOff(value);
        if (!on)
            throw Error(code::InvalidOptionSetting, "Invalid setting for option row_counts: use ON or OFF");
        s.rowCounts = *on;
        return; // kept here, not on the server: nothing for a rollback to undo
    } else if (name == "chained") {
        const auto on = onOff(value);
        if (!on)
            throw Error(code::InvalidOptionSetting, "Invalid setting for option chained: use ON or OFF");
        s.chained = *on;
        return;
    } else {
        setServerOption(conn, name, value);
    }
    // PostgreSQL takes back a setting made in a transaction that rolls back. The recorded pairs
    // let transactionEnded() apply them again, in order, so the last value set for a name wins.
    if (conn.inTransaction())
        s.optionsInTransaction.emplace_back(name, value);
}

std::string readOption(Connection &conn, Session &s, const std::string &name)
{
    if (name == "row_counts")
        return s.rowCounts ? "ON" : "OFF";
    if (name == "chained")
        return s.chained ? "ON" : "OFF";
    if (name == "client_encoding" && s.charset.converts())
        return "WIN1252"; // the caller's; the connection itself speaks UTF8
    // SET SESSION CHARACTERISTICS changes the default for later transactions, so that default is
    // read, not the level of the current transaction.
    const std::string server = name == "isolation_level" ? "default_transaction_isolation" : name;
    Params params;
    params.values = {server.c_str()};
    PgResult r;
    try {
        r = conn.execute("SELECT current_setting($1)", params, Chain::Guarded);
    } catch (const Error &e) {
        if (e.sqlcode() == code::InvalidOption)
            throw Error(code::InvalidOption, "Invalid option: " + e.message(), e.sqlstate());
        throw;
    }
    const std::string value = PQntuples(r.get()) == 1 ? PQgetvalue(r.get(), 0, 0) : "";
    // Turns the server's words back into the digit that applyOption() accepts: "read committed"
    // gives "1".
    if (name == "isolation_level") {
        for (int i = 0; i < 4; ++i)
            if (value == kIsolationNames[i])
                return std::to_string(i);
    }
    return value;
}

} // namespace

// Brings the session in line after the server's transaction has ended. Call it once per end, after
// COMMIT or ROLLBACK has gone through, because the statements it sends must not run in the old
// transaction.
void qdbclient::transactionEnded(Connection &conn, Session &s, bool committed)
{
    // Read before nextTransaction(), because the cursors are told which transaction was rolled
    // back, not which one begins.
    const uint64_t ended = conn.transactions();
    conn.nextTransaction();
    if (!committed) {
        conn.cursorsMayBeLost();
        s.cursors.rolledBack(ended);
    }
    if (committed) {
        s.optionsInTransaction.clear();
        s.copiesDroppedInTransaction.clear();
        return;
    }
    // The list is moved out first because applyOption() may append to the same list, which would
    // invalidate a loop over it. The clear() is needed since a moved-from vector has no promised
    // content.
    const auto again = std::move(s.optionsInTransaction);
    s.optionsInTransaction.clear();
    for (const auto &[name, value] : again)
        applyOption(conn, s, name, value);
    // The rollback brought these tables back, so they are dropped again. IF EXISTS covers a table
    // that was also created in that transaction and is gone with it.
    const auto copies = std::move(s.copiesDroppedInTransaction);
    s.copiesDroppedInTransaction.clear();
    for (const std::string &table : copies)
        conn.execute("DROP TABLE IF EXISTS " + table, Chain::Guarded);
}

// The list is read in place and kept, so a table may be dropped here more than once; IF EXISTS
// lets the repeats pass.
void qdbclient::savepointRolledBack(Connection &conn, Session &s)
{
    // Tables dropped since the savepoint are back; the list stays for a later rollback.
    for (const std::string &table : s.copiesDroppedInTransaction)
        conn.execute("DROP TABLE IF EXISTS " + table, Chain::Guarded);
}

// Returns 1 when connected and 0 on an error, which is then in the SQLCA. A null parameter string
// counts as an empty one.
extern "C" uint16_t db_string_connect(SQLCA *sqlca, const char *parms)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &conn) {
        if (conn.connected())
            throw Error(code::InvalidArgument, "This SQLCA is already connected; disconnect first");
        const ConnectParams p = parseConnectParams(parms ? parms : "");
        // A network server gets one attempt; the retry below is for personal engines.
        if (p.tcpip) {
            Target t = networkTarget(p);
            conn.attach(open(t, p));
            return;
        }
        // A personal server that does not answer yet is recovering from a crash, or
        // stopping with the engine whose starter ended (the next round starts it anew).
        const auto deadline = std::chrono::steady_clock::now() + kPersonalConnectWait;
        for (;;) {
            // Worked out anew in each round, since an engine that was restarted may have another
            // endpoint, and open() may have used up the old target. It stands outside the try, so
            // a failure to find or start the engine ends the call.
            Target t = personalTarget(conn, p);
            try {
                conn.attach(open(t, p));
                return;
            } catch (const Error &e) {
                // A wrong password or a missing database fails at once. The deadline is looked at
                // only after a failed attempt, so there is at least one, and an attempt under way
                // may run past the ten seconds.
                if (e.sqlcode() != code::EngineNotFound || std::chrono::steady_clock::now() > deadline)
                    throw;
            }
            std::this_thread::sleep_for(kPersonalConnectRetry);
        }
               })
        ? 1
        : 0;
}

// The second parameter is ignored. Disconnecting an SQLCA that is not connected is an error, not a
// no-op.
extern "C" uint16_t db_string_disconnect(SQLCA *sqlca, const char *)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &conn) {
        if (!conn.connected())
            throw Error(code::NotConnected, defaultMessage(code::NotConnected));
        conn.detach();
               })
        ? 1
        : 0;
}

extern "C" void dbpp_commit(SQLCA *sqlca, QDB_CALLER_PARAM uint32_t)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &s) {
        try {
            if (conn.inTransaction()) {
                // Must come before the COMMIT, while the transaction that the cursors belong to is
                // still open.
                s.cursors.beforeCommit(conn, conn.transactions());
                conn.endTransaction("COMMIT");
            } else {
                conn.closeWaiting();
            }
        } catch (const Error &) {
            // A commit that fails (a deferred constraint) rolls the transaction back.
            if (conn.connected() && !conn.inTransaction())
                transactionEnded(conn, s, false);
            // Thrown on after the clean-up, so the caller sees why the commit failed.
            throw;
        }
        // The clean-up may send statements, so it is skipped when the connection was lost. With no
        // transaction open it still runs, and a new transaction number begins.
        if (conn.connected())
            transactionEnded(conn, s, true);
    });
}

extern "C" void dbpp_rollback(SQLCA *sqlca, QDB_CALLER_PARAM uint32_t)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &s) {
        if (conn.inTransaction())
            conn.endTransaction("ROLLBACK");
        else
            conn.closeWaiting();
        // Runs even when the server had no open transaction, so cursors and the transaction number
        // are treated alike in both cases.
        transactionEnded(conn, s, false);
    });
}

extern "C" void dbpp_setoption(SQLCA *sqlca, QDB_CALLER_PARAM int32_t temporary, int32_t, const char *name,
                               SQLDA *value)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &s) {
        // Refused before the name or value is read, so no setting is changed.
        if (temporary != 1)
            throw Error(code::FeatureNotImplemented,
                        "Feature not implemented: options are set for this connection only (temporary 1)");
        // Only the value is converted to the server's character set; the name is passed as given,
        // in lower case.
        applyOption(conn, s, optionName(name), s.charset.toServer(readText(value)));
    });
}

extern "C" void dbpp_getoption(SQLCA *sqlca, QDB_CALLER_PARAM int32_t, int32_t, const char *name, SQLDA *value)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &s) {
        std::string text;
        // Converted before writeText(), so that a cut and the length in the indicator are counted
        // in the caller's bytes.
        s.charset.toCaller(readOption(conn, s, optionName(name)), text);
        writeText(conn, value, text);
    });
}

extern "C" uint32_t db_connection_info(SQLCA *sqlca, uint32_t info, SQLDA *value)
{
    // Set only after writeText() has returned, so any error gives 0, while a value that was cut
    // gives 1 along with its warning.
    bool delivered = false;
    withConnection(sqlca, QDB_NO_CALLER, Form::Plain, [&](Connection &conn) {
        Session &s = conn.session();
        std::string text;
        switch (info) {
        case QDB_INFO_ENGINE_VERSION:
            text = s.serverVersion;
            break;
        case QDB_INFO_ENGINE_NAME:
            text = s.engineName;
            break;
        case QDB_INFO_DATABASE_NAME:
            text = s.databaseName;
            break;
        case QDB_INFO_LAST_SQLSTATE:
            text = conn.lastDiagnostics.sqlstate;
            break;
        case QDB_INFO_LAST_DETAIL:
            text = conn.lastDiagnostics.detail;
            break;
        case QDB_INFO_LAST_HINT:
            text = conn.lastDiagnostics.hint;
            break;
        case QDB_INFO_LAST_POSITION:
            // A position of zero or less means there is none and gives empty text, not "0".
            text = conn.lastDiagnostics.position > 0 ? std::to_string(conn.lastDiagnostics.position) : "";
            break;
        default:
            throw Error(code::InvalidArgument, "db_connection_info: unknown information code");
        }
        writeText(conn, value, text);
        delivered = true;
    });
    return delivered ? 1 : 0;
}

extern "C" uint16_t db_is_working(SQLCA *sqlca)
{
    if (!sqlca)
        return 0;
    // Does not go through withConnection(), which would clear the SQLCA of a request still running
    // on it. The shared pointer keeps the connection alive for the length of this call.
    auto conn = findConnection(sqlca);
    return conn && conn->working() ? 1 : 0;
}

extern "C" uint16_t db_cancel_request(SQLCA *sqlca)
{
    // Called from a wait callback or another thread while a request runs on this
    // SQLCA: the SQLCA and the stored message are the request's, so a cancel that
    // fails (the server gone) says so only by returning 0, and the request reports
    // its own outcome.
    if (!sqlca)
        return 0;
    auto conn = findConnection(sqlca);
    if (!conn)
        return 0;
    // withConnection() is not there to catch errors, so an Error from cancel() is turned into 0
    // here instead of leaving a C entry point.
    try {
        return conn->cancel() ? 1 : 0;
    } catch (const Error &) {
        return 0;
    }
}
