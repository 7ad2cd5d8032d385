// Engine and database control: db_start_engine and its siblings act on the personal
// engines of this machine (engine.h); network servers are reached but never controlled.
#include "client/src/connparams.h"
#include "client/src/engine.h"
#include "client/src/entry.h"

using namespace qdbclient;

namespace {

// A missing parameter string is read as an empty one, since a std::string must not be built from a
// null pointer.
ConnectParams parse(const char *parms)
{
    return parseConnectParams(parms ? parms : "");
}

// The parameters of a request that controls a personal engine; network servers are
// reached but never controlled.
ConnectParams personalRequest(const char *parms, const char *what)
{
    ConnectParams p = parse(parms);
    // This test comes before the engine name is worked out, so a TCP/IP request is refused
    // whatever else it contains.
    if (p.tcpip)
        throw Error(code::StartStopDenied,
                    std::string("Request to start/stop database denied: ") + what + " acts on personal engines only");
    return p;
}

// Our own session on the engine, or on its database `dbn` when one is named, ends first
// rather than being cut off.
void leaveOwnSession(Connection &conn, const std::string &eng, const std::string &dbn = {})
{
    // connected() must be asked first, as the session is only looked at when there is one. An
    // empty dbn matches a session on whichever database of that engine; a session on another
    // engine or over the network stays.
    if (conn.connected() && conn.session().route == Route::PersonalEngine && conn.session().engineName == eng &&
        (dbn.empty() || conn.session().databaseName == dbn))
        conn.detach();
}

std::string engineOf(const ConnectParams &p)
{
    // An explicit engine name wins, and an empty one counts as absent. Otherwise the name is
    // derived from the database file, so a request with only dbf still names an engine.
    if (p.engine && !p.engine->empty())
        return *p.engine;
    if (p.databaseFile && !p.databaseFile->empty())
        return baseName(*p.databaseFile);
    throw Error(code::ParseError, "Parse error: no engine named (eng or dbf)");
}

// This follows the same order as engineOf, but a request with neither name fails with
// DatabaseNotFound instead of ParseError.
std::string databaseOf(const ConnectParams &p)
{
    if (p.database && !p.database->empty())
        return *p.database;
    if (p.databaseFile && !p.databaseFile->empty())
        return baseName(*p.databaseFile);
    throw Error(code::DatabaseNotFound, "Specified database not found: no database named (dbn or dbf)");
}

std::optional<std::string> fileOf(const ConnectParams &p)
{
    // An empty path is turned into no path, so callers need to test only whether the optional
    // holds a value.
    if (p.databaseFile && !p.databaseFile->empty())
        return p.databaseFile;
    return std::nullopt;
}

} // namespace

extern "C" uint16_t db_start_engine(SQLCA *sqlca, const char *parms)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &conn) {
        const ConnectParams p = personalRequest(parms, "db_start_engine");
        // The file is optional here, unlike in db_start_database. The start callback runs only
        // after engine::start has returned; if that throws, the callback is skipped and the result
        // is 0.
        engine::start(engineOf(p), fileOf(p), p.database);
        if (conn.callbacks.start)
            conn.callbacks.start(sqlca);
               })
        ? 1
        : 0;
}

extern "C" uint16_t db_stop_engine(SQLCA *sqlca, const char *parms)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &conn) {
        const ConnectParams p = personalRequest(parms, "db_stop_engine");
        const std::string eng = engineOf(p);
        leaveOwnSession(conn, eng);
        engine::stop(eng, fileOf(p));
        if (conn.callbacks.finish)
            conn.callbacks.finish(sqlca);
               })
        ? 1
        : 0;
}

extern "C" uint16_t db_start_database(SQLCA *sqlca, const char *parms)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &) {
        const ConnectParams p = personalRequest(parms, "db_start_database");
        const auto file = fileOf(p);
        // The file is checked before engineOf runs, so a request with neither eng nor dbf reports
        // the missing database file rather than a parse error.
        if (!file)
            throw Error(code::DatabaseNotFound, "Specified database not found: no database file (dbf) given");
        engine::startDatabase(engineOf(p), *file, p.database);
               })
        ? 1
        : 0;
}

extern "C" uint16_t db_stop_database(SQLCA *sqlca, const char *parms)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &conn) {
        const ConnectParams p = personalRequest(parms, "db_stop_database");
        const std::string eng = engineOf(p);
        // Both names are resolved before the session is touched; a request that lacks one fails
        // with the connection intact. Only a session on this very database is then ended.
        const std::string dbn = databaseOf(p);
        leaveOwnSession(conn, eng, dbn);
        engine::stopDatabase(eng, dbn);
               })
        ? 1
        : 0;
}

extern "C" uint16_t db_find_engine(SQLCA *sqlca, const char *name)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &) {
        const std::string eng = name ? name : "";
        // A null name becomes an empty one and is reported as not found, without asking for a
        // running engine.
        if (eng.empty() || !engine::running(eng))
            throw Error(code::EngineNotFound, "Database server not found: no engine named " + eng + " is running");
               })
        ? 1
        : 0;
}

extern "C" uint16_t db_string_ping_server(SQLCA *sqlca, const char *parms, uint32_t connect_to_db)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &) {
        const ConnectParams p = parse(parms);
        // These strings are declared outside both branches because the values array below borrows
        // their character pointers until the ping is done.
        std::string host, port, database;
        if (p.tcpip) {
            host = p.host.empty() ? "localhost" : p.host;
            // Port 0 means none was given, so a request that names neither host nor port pings
            // localhost:5432.
            port = std::to_string(p.port ? p.port : 5432);
            if (p.database)
                database = *p.database;
        } else {
            const std::string eng = engineOf(p);
            if (!engine::running(eng))
                throw Error(code::EngineNotFound, "Database server not found: no engine named " + eng + " is running");
            // For a personal engine without connect_to_db, the running check is the whole answer
            // and the call succeeds without a ping.
            if (!connect_to_db)
                return;
            const engine::Endpoint ep = engine::find(
                eng, p.database ? *p.database : (p.databaseFile ? baseName(*p.databaseFile) : ""));
            // libpq takes a host that is an absolute path as the directory of a Unix-domain
            // socket, so the same ping serves both branches.
            host = ep.socketDir;
            port = std::to_string(ep.port);
            database = ep.database;
        }
        // The two arrays run in parallel and end at the null key. The database falls back to
        // postgres, and the wait is limited to 10 seconds.
        const char *keys[] = {"host", "port", "dbname", "connect_timeout", nullptr};
        const char *values[] = {host.c_str(), port.c_str(), database.empty() ? "postgres" : database.c_str(), "10",
                                nullptr};
        const PGPing ping = PQpingParams(keys, values, 0);
        // PQPING_REJECT passes as well as PQPING_OK: a server that refuses connections, for
        // example while starting up, has still answered. A ping needs no valid user or password.
        if (ping == PQPING_NO_RESPONSE || ping == PQPING_NO_ATTEMPT)
            throw Error(code::EngineNotFound, "Database server not found: no server answers at " + host + ":" + port);
               })
        ? 1
        : 0;
}

extern "C" uint32_t db_locate_servers(SQLCA *sqlca, qdb_locate_callback callback, void *user_data)
{
    return withConnection(
               sqlca, QDB_NO_CALLER, Form::Plain,
               [&](Connection &) {
        if (!callback)
            throw Error(code::InvalidArgument, "db_locate_servers: no callback given");
        for (const auto &found : engine::list()) {
            // The address borrows its strings from the current list entry, so a callback that
            // wants to keep them must copy them.
            const QDB_SERVER_ADDRESS address{found.name.c_str(), found.socketDir.c_str(), found.port};
            // A callback returning 0 ends the listing early; that is still a success and the
            // function returns 1.
            if (callback(sqlca, &address, user_data) == 0)
                break;
        }
               })
        ? 1
        : 0;
}
