#pragma once
// The per-SQLCA state of the client library.
//
// db_init creates one Connection for the caller's SQLCA and files it in a process-wide
// registry keyed by the SQLCA's address; every entry point finds it again with
// findConnection(sqlca) (entry.h does that for you). A Connection lives until db_fini.
// While connected it owns a Session: the server connection and everything that belongs
// to one server session. db_string_disconnect (or a lost connection) destroys the
// Session, so state kept in it needs no reset code of its own.
#include "client/include/qdb_esql.h"
#include "client/src/charset.h"
#include "client/src/cursor.h"
#include "client/src/engine.h"
#include "client/src/errors.h"
#include "client/src/statement.h"
#include "client/src/variables.h"

#include <libpq-fe.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qdbclient {

struct PgConnDeleter {
    void operator()(PGconn *conn) const noexcept { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;

struct PgCancelDeleter {
    void operator()(PGcancel *cancel) const noexcept { PQfreeCancel(cancel); }
};

// How the session reached its server.
enum class Route { PersonalEngine, Network };

// One server session, from connect to disconnect.
struct Session {
    // A personal engine's hold for this connection, given up after the connection ends.
    engine::Lease lease;
    PgConnPtr pg;
    Route route = Route::Network;
    std::string engineName;    // personal engine name, or host[:port] of a network server
    std::string databaseName;  // dbn (personal) or the server's database name
    std::string serverVersion; // "15.4"
    // Who converts text between the caller's character set and the connection's.
    Charset charset = Charset::server();
    // row_counts option: exact row counts at open when true
    bool rowCounts = false;
    // chained option: when false, a statement run while no transaction is open is a
    // transaction of its own (committed by the server), and only a BEGIN opens one.
    bool chained = true;
    // Options set with dbpp_setoption inside a transaction; a rollback would undo them
    // on the server, so they are applied again afterwards.
    std::vector<std::pair<std::string, std::string>> optionsInTransaction;
    // Numbered copies of closed cursors dropped inside the open transaction; a rollback
    // would bring them back, so they are dropped again afterwards.
    std::vector<std::string> copiesDroppedInTransaction;
    // Prepared statements and connection-level variables belong to the server session.
    StatementTable statements;
    Variables variables;
    // Declared after the statements: cursors go first when the session ends.
    CursorTable cursors;
};

struct Callbacks {
    qdb_sqlca_callback start = nullptr;
    qdb_sqlca_callback wait = nullptr;
    qdb_sqlca_callback finish = nullptr;
    qdb_message_callback message = nullptr;
    qdb_dropped_callback dropped = nullptr;
};

// Whether a request joins the chained transaction (the embedded-SQL model: the first
// statement after a commit opens a transaction; a failing statement is undone alone and
// leaves the transaction usable), runs as sent, is guarded, or is in the transaction
// unguarded. Guarded: inside an open transaction a failure is undone alone like a
// chained statement's, outside one it runs as sent (no transaction is begun for it).
// AsSent is for what must not run inside a savepoint or transaction block (COMMIT,
// ROLLBACK, BEGIN, VACUUM); Unguarded for the caller's own savepoint statements and SET
// TRANSACTION, which begin the chained transaction but must not be wrapped in one of
// the library's savepoints. Everything else that can fail inside a transaction is
// guarded. A chained request that opens the transaction needs no savepoint: when it
// fails, the transaction holding nothing else is rolled back.
enum class Chain { Chained, AsSent, Guarded, Unguarded };

// One step of a request: issues exactly one PQsend* call of the extended protocol (the
// steps of a request travel as one pipeline) and returns its result.
using Send = std::function<int(PGconn *)>;

// Parameters of one request in text or binary format (libpq's conventions).
struct Params {
    std::vector<Oid> types;
    std::vector<const char *> values; // nullptr: SQL NULL
    std::vector<int> lengths;
    std::vector<int> formats; // 0 text, 1 binary
};

// One request on the wire: the result of each step that succeeded (null for those
// that failed or did not run), the first error, and how the chain wrapped it.
struct Flight {
    std::vector<PgResult> results;
    std::optional<Error> error;
    std::size_t failedStep = 0;
    bool pipelined = false;
    std::size_t sent = 0;
    bool received = false;
    bool begin = false;
    bool guard = false;
    std::size_t savepoint = 0;
    std::size_t first = 0; // the caller's first step
    std::size_t wanted = 0;
    // Whether a transaction is open once it has run (when it succeeds): the next request
    // sent behind it is wrapped by that, not by the state the server reports now.
    bool transactionAfter = false;
    // The CLOSE this request carries for a cursor already closed, whose answer nobody waits for.
    std::string closing;
    // A CLOSE of a cursor known to be there: it fails only when cancelled.
    bool sure = false;
};

// A CLOSE not sent yet, and for a held cursor the count of the connection's cursor
// losses (cursorLosses()) when it was declared.
struct Closing {
    std::string sql;
    std::optional<uint64_t> lossesAtDeclare;
};

class Connection {
public:
    explicit Connection(SQLCA *sqlca) : sqlca_(sqlca) {}
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    SQLCA *sqlca() const noexcept { return sqlca_; }

    bool connected() const noexcept { return session_ != nullptr; }
    // The open session; Error -101 when not connected.
    Session &session();
    // Takes over a freshly connected session (PQstatus OK).
    void attach(std::unique_ptr<Session> session);
    // Ends the session: rolls back what is open and closes the server connection.
    void detach() noexcept;

    // Runs one request and returns its result (command or tuples). A chained request
    // travels with its BEGIN, savepoint and release as one pipeline: one round trip on
    // success. Throws Error on failure; the connection stays usable, except after a lost
    // server (then -308 and the session is gone).
    PgResult request(const Send &send, Chain chain = Chain::Chained);
    // Runs `steps` as one request (one pipeline) and returns the last step's result; the
    // first failing step's error is thrown and later steps do not run. `failedStep`, when
    // given, learns which of `steps` failed (steps.size() for the chain's own).
    PgResult request(const std::vector<Send> &steps, Chain chain, std::size_t *failedStep = nullptr);
    PgResult execute(const std::string &sql, Chain chain = Chain::Chained);
    PgResult execute(const std::string &sql, const Params &params, Chain chain = Chain::Chained, int resultFormat = 0);

    // Sends a request without waiting for it (a cursor's next windows while the caller
    // works on the current one, the first window behind the open). Its answers are read
    // by collect(), or by the next request of the connection: before that is sent when
    // a failure would need an undo (it began the transaction or carries a savepoint),
    // else right after; requests sent ahead answer in the order they were sent.
    std::shared_ptr<Flight> requestAhead(const Send &send, Chain chain);
    // As above, `steps` as one request (one pipeline); collectEach() returns the result of
    // each step.
    std::shared_ptr<Flight> requestAhead(const std::vector<Send> &steps, Chain chain);
    PgResult collect(const std::shared_ptr<Flight> &flight);
    std::vector<PgResult> collectEach(const std::shared_ptr<Flight> &flight);
    // Reads the answers of the requests sent ahead unless none of them needs an undo when
    // it fails: what is sent next cannot then fail in a transaction another request left
    // failed (the declare of a cursor behind a window of another one on its way).
    void settleUnlessHarmless(bool sureClosesToo = false);
    // Ends the open transaction (`sql`: COMMIT or ROLLBACK); the cursors closed meanwhile
    // are closed on the server right behind it, in the same round trip.
    PgResult endTransaction(const char *sql);
    // Closes a server cursor without waiting: `sql` (CLOSE ...) travels with the next
    // request, behind the end of a transaction, in front of anything else. Its failure
    // touches no other request: a cursor that is gone (a rollback removed it) needs no
    // close, and inside a transaction the close is answered (and a failure undone) before
    // the request behind it is sent; a close that could not run (cancelled, in a failed
    // transaction) goes with the next request again.
    // `lossesAtDeclare`: for a held cursor of the library's, cursorLosses() at its
    // declare; while nothing has happened since that could have removed it, its close is
    // sure, and the reads of cursors follow it without waiting for its answer, also
    // inside a transaction.
    void closeLater(std::string sql, std::optional<uint64_t> lossesAtDeclare = std::nullopt);
    // Counts what may have removed server cursors: rollbacks, failed requests, the
    // program's own statements (a CLOSE ALL, a rollback to a savepoint).
    uint64_t cursorLosses() const noexcept { return cursorLosses_; }
    void cursorsMayBeLost() noexcept { ++cursorLosses_; }
    // Numbers the session's transactions: the one open (or the next) is transactions(),
    // and transactionEnded() moves on to the next.
    uint64_t transactions() const noexcept { return transactions_; }
    void nextTransaction() noexcept { ++transactions_; }
    // Sends the closes that wait (when no transaction is open: a commit or rollback with
    // nothing to end still lets the server free what the closed cursors held).
    void closeWaiting();
    // Whether a transaction is open (after the answers of a request sent ahead).
    bool inTransaction();

    // A warning for the current entry point (sqlcode > 0).
    void warn(int sqlcode, std::string_view message);

    // Request state, read by db_is_working and db_cancel_request from any thread.
    bool working() const noexcept { return working_.load(); }
    // Asks the server to cancel the running request; false when none runs.
    bool cancel();

    Callbacks callbacks;
    // Full text of the last error or warning; sqlerror_message returns it while
    // lastMessageCode matches the SQLCA's sqlcode.
    std::string lastMessage;
    int lastMessageCode = 0;
    // What the server said besides the message about the last error, for
    // db_connection_info: its SQLSTATE, DETAIL, HINT and position in the text.
    struct Diagnostics {
        std::string sqlstate;
        std::string detail;
        std::string hint;
        int position = 0;
    } lastDiagnostics;

private:
    std::vector<Send> assemble(const std::vector<Send> &steps, Chain chain, Flight &f);
    // Sends `steps` (more than one: as a pipeline) without waiting.
    // `pipeline`: as a pipeline also when it is one step.
    void dispatch(const std::vector<Send> &steps, Flight &f, bool pipeline = false);
    // Waits for the answers of `f` while calling the wait callback, and undoes a failed
    // guarded request alone.
    void receive(Flight &f);
    PgResult take(Flight &f);
    // Reads the answers up to those of `f`, a request sent ahead; -300 when it is not on
    // the wire any more.
    void awaitAhead(const Flight &f);
    // Leaves a COPY state the server entered, so that the connection stays usable.
    void endCopy(ExecStatusType status);
    Error connectionError(int fallback);
    void lost();

    SQLCA *sqlca_;
    std::unique_ptr<Session> session_;
    std::atomic<bool> working_{false};
    std::mutex cancelMutex_;
    std::unique_ptr<PGcancel, PgCancelDeleter> cancel_;
    std::deque<std::shared_ptr<Flight>> ahead_; // sent ahead, oldest first
    std::vector<Closing> closing_;              // CLOSEs not sent yet (closeLater)
    uint64_t cursorLosses_ = 0;
    uint64_t transactions_ = 0;
    std::size_t syncsAwaited_ = 0; // pipelines on the wire whose end has not been read
    // Whether the transaction is open once the requests sent ahead have run.
    bool transactionExpected();
    std::shared_ptr<Flight> sendAhead(const std::vector<Send> &steps, Chain chain);
    // Sends the CLOSEs waiting (closeLater) as requests ahead, each on its own.
    void sendClosing();
    // Reads the answers of the requests sent ahead, up to and including `until` (all
    // when null).
    void settle(const Flight *until = nullptr);
};

// Bookkeeping once the transaction has ended by `committed` or rollback, however it
// was asked for (dbpp_commit, dbpp_rollback or the statements themselves): what a
// rollback undid on the server is done again.
void transactionEnded(Connection &conn, Session &session, bool committed);
// After the program's ROLLBACK TO SAVEPOINT: what it undid of the library's is done again.
void savepointRolledBack(Connection &conn, Session &session);

// Registry of initialised SQLCAs.
std::shared_ptr<Connection> addConnection(SQLCA *sqlca);
std::shared_ptr<Connection> findConnection(const SQLCA *sqlca);
void removeConnection(const SQLCA *sqlca);

// Records a failure in the SQLCA (and the full text in the Connection when there is one).
void report(SQLCA &ca, Connection *conn, const Error &error) noexcept;
// Checks the caller record of a long-form call.
void checkCaller(const QDB_CALLER_INFO *caller);

} // namespace qdbclient
