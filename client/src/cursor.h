#pragma once
// Cursors of one server session, by the name the caller declared them with.
//
// An insensitive cursor over a query is a server cursor declared SCROLL WITH HOLD, so it
// scrolls both ways and survives the connection's own commits (a rollback of the
// transaction that declared it removes it on the server; the next use then answers
// -180). A cursor over a CALL reads the procedure's refcursors one after the other
// (dbpp_resume).
//
// Positions are the library's own: 0 before the first row, 1..N on a row, N+1 after the
// last. The library cursor stands on the last row a fetch delivered (also after a block
// that came back shorter than asked); a fetch or move that leaves the result stands
// before the first row or after the last and answers 100. Rows come from a prefetch
// window: one server FETCH brings up to `prefetchRows` rows (never more than about
// kWindowBytes of memory once the row size is known), and blocks inside the window
// cost no round trip. Reading forwards, the next windows' FETCHes are already on their way
// while the caller converts the current one; a window that continues the one before
// keeps it, so that a block may span both. At most four windows are held: the one
// before, the current one and the two on their way. Positioning without values moves
// only the library's position when the row count is known.
//
// A query no held cursor can run (SELECT ... FOR UPDATE, a WITH that changes rows,
// INSERT ... RETURNING) runs once at open; its whole result is the one window.
//
// A keyset cursor (a writable or value-sensitive type over the rows of one table that
// can be identified) keeps only the keys of its rows, read at open in the result's order;
// every window is read from the table by those keys, so the cursor shows the values
// rows hold when they are read (its own changes and others' committed ones), skips rows
// gone since, and reaches any row in one round trip. No server cursor is held.
//
// A jump moves the server cursor (MOVE); far backwards it rewinds and walks forwards,
// which a held result reads many times faster. On the first jump of more than kIndexJump
// rows, a cursor whose columns are plain columns of one table starts a
// position index (pg_temp.qdb_rows_<n>): for blocks of 64 rows, the row versions (ctid and
// xmin) the cursor's rows were read from, checked against the cursor's own values. It
// grows by one slice of rows on each later far jump, sent ahead so that the caller does not
// wait for it. Windows the index holds are read by row version, so the rows are exactly
// those of the cursor's snapshot; a row changed since is no longer found, and that window
// is read by the walk. The index is dropped at close; without one the cursor keeps walking.
#include "client/include/qdb_esql.h"
#include "client/src/errors.h"
#include "client/src/statement.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct pg_result PGresult;

namespace qdbclient {

class Connection;
struct Session;
struct Flight;

// The one owner of a server result, for cursors and connections alike. It lives here
// because connection.h includes this header, and its deleter is defined out of line so
// that this header needs no libpq.
struct PgResultDeleter {
    void operator()(PGresult *result) const noexcept;
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// Declare/open option bits the statement layer sends.
namespace cursor_option {
inline constexpr uint32_t ReadOnly = QDB_CURSOR_READ_ONLY;
inline constexpr uint32_t ForwardOnly = QDB_CURSOR_FORWARD_ONLY;
inline constexpr uint32_t FixedScroll = QDB_CURSOR_FIXED_SCROLL;
inline constexpr uint32_t Insensitive = QDB_CURSOR_INSENSITIVE;
inline constexpr uint32_t Unique = QDB_CURSOR_UNIQUE;
inline constexpr uint32_t Writable = QDB_CURSOR_WRITABLE;
} // namespace cursor_option

// The table behind a cursor whose rows can be identified, and how.
struct CursorTableIdentity {
    sql::Oid table = 0;
    std::string qualifiedName;           // "schema"."table", quoted
    std::vector<std::string> attributes; // per output column: quoted column name, empty for expressions
    std::vector<sql::Oid> attributeTypes;
    std::vector<int> keyColumns; // output columns holding the key, in key order
};

class Cursor {
public:
    Cursor(std::string name, int16_t statement, uint32_t options);
    ~Cursor();

    const std::string &name() const noexcept { return name_; }
    int16_t statement() const noexcept { return statement_; }
    bool isOpen() const noexcept { return open_; }

    // Opens the cursor: answers sqlerrd[2] (row count, negative when estimated) and 105
    // for a call that produced no result set.
    void open(Connection &conn, Session &session, const SQLDA *input, int16_t blockSize);
    void close(Connection &conn) noexcept;
    // Next result set of a call: sqlerrd[2] its row count, or 105 when none is left.
    void resume(Connection &conn);

    // what 1: the result columns; 2: the statement's inputs; 9: the columns, with
    // sqlerrd[2] 0 when they can change from one result set to the next.
    void describe(Connection &conn, SQLDA *into, uint32_t what) const;
    void explain(Connection &conn, SQLDA *into);

    // Moves (offset type 1 absolute, 2 relative) and delivers up to `count` rows into
    // `output` (count groups of one variable per column); without output, positions only.
    void fetch(Connection &conn, uint16_t offsetType, int32_t offset, SQLDA *output, int count);
    void getData(Connection &conn, int column, int32_t offset, SQLDA *output);

    void update(Connection &conn, Session &session, const SQLDA *input);
    void remove(Connection &conn);
    void insert(Connection &conn, Session &session, const SQLDA *input, SQLDA *output);

    // The library's position (for tests of the arithmetic and for the documentation).
    int64_t position() const noexcept { return pos_; }

    // The transaction that was open when the server cursor was declared ended by a
    // rollback (`transaction`: Connection::transactions() while it was open): a held
    // cursor declared in it is gone on the server.
    void rolledBack(uint64_t transaction) noexcept;
    // Before the commit of transaction `transaction`: a held cursor declared in it whose
    // whole result the library holds gives up its server cursor (closed in front of the
    // commit), so that the server does not write it out.
    void beforeCommit(Connection &conn, uint64_t transaction);

private:
    void requireOpen() const;
    // requireOpen, and a cursor a rollback removed on the server answers -180 (closed).
    void requireUsable(Connection &conn);
    // Whether the cursor type asks for a keyset, and its rows allow one.
    bool wantsKeyset() const noexcept;
    // Reads the keys of the result (the query run again for its key columns) and closes
    // the server cursor; false when the rows cannot be identified by key.
    bool openKeyset(Connection &conn);
    // Forgets the windows held and on their way: the next read goes to the server.
    void dropWindows(Connection &conn);
    // Rows whose keys no longer find a row in window [first, ...): they leave the keyset,
    // and the cursor keeps standing on its row (or where it was, when that one left).
    void dropVanished(Connection &conn, int64_t first, int expected);
    // Takes row `position` (1..rows_) out of the keyset, keeping the cursor on its row.
    void leaveKeyset(int64_t position);
    // Another entry of the keyset holding `key` (one column per key column) leaves it: a
    // key the cursor's own change gave its row is that row's alone.
    void forgetKey(const std::vector<std::string> &key, int64_t except);
    // What the request that declared a cursor brought back besides: its shape, the
    // session's float digits and, when counted with it, the walk over its rows.
    struct Declared {
        PgResult shape;
        PgResult floatDigits;
        PgResult countingMove;
        std::shared_ptr<Flight> firstWindow; // the first window's FETCH, sent behind the declare
        bool inTransaction = false;          // the declare ran in a transaction
    };
    void openResultSet(Connection &conn, const std::string &serverCursor, bool ours, Declared declared);
    // A result read whole from the statement itself (no server cursor can hold it).
    void openWholeResult(Connection &conn, PgResult result);
    void closeServerCursors(Connection &conn) noexcept;
    // The server cursor is gone (a rollback removed it): closed here too, -180.
    [[noreturn]] void removed(Connection &conn);
    bool serverCursorGone(const Connection &conn, const Error &e) const noexcept;
    void fetchRows(Connection &conn, uint16_t offsetType, int32_t offset, SQLDA *output, int count);
    // Hands out up to `count` rows from `first` (which the window holds) and stands on the last.
    void deliver(Connection &conn, int64_t first, int count, SQLDA *output);
    void reset() noexcept;
    int64_t countRows(Connection &conn, PgResult countingMove = {});
    std::string fetchCommand(const char *what) const;
    void serverMove(Connection &conn, int64_t target);
    void moveServerCursor(Connection &conn, int64_t target);
    // A move failed with a row: finds it (rows 1..good made, the failure at `bad` or
    // before) and leaves the cursor failed there.
    void findFailingRow(Connection &conn, const Error &e, int64_t good, int64_t bad);
    // Whether a failed read of the server cursor failed with a row (and took the server
    // cursor with it), not because the cursor is gone, the transaction failed or a cancel.
    bool failsWithARow(const Error &e) const noexcept;
    // Makes the window hold rows [first, first + count) as far as they exist.
    void window(Connection &conn, int64_t first, int count);
    // Fills the window by a FETCH (the window before is kept when the new one continues it).
    // The window held goes: kept as the prior window when the next one continues it.
    void retireWindow(bool keepAsPrior);
    void fill(Connection &conn, int64_t first, int count);
    void fetched(int64_t start, int size, int got);
    // Sets the rows a window may hold from the row size of the window read.
    void limitWindows();
    // Sends FETCHes ahead until kAhead windows are on their way; `size` rows the next.
    void sendAhead(Connection &conn, int size);
    void takeAhead(Connection &conn);
    // Sends the read of window [first, first + size): a FETCH, or rows by the position index.
    std::shared_ptr<Flight> sendWindow(Connection &conn, int64_t first, int size, bool fromIndex);
    // The rows of a window sent. When the server failed inside it, the rows before the
    // failure, and the error waits for the block that reaches the failing row. A window
    // read by the index that misses rows (changed since the snapshot) is read by the walk.
    PgResult receiveWindow(Connection &conn, const std::shared_ptr<Flight> &flight, int64_t first, int size,
                           bool fromIndex);
    PgResult rowsBefore(Connection &conn, int64_t first, int size);
    // Rows [first, first + size) read from the query run again in a cursor of its own (the
    // server cursor failed with a row after them).
    PgResult rerunWindow(Connection &conn, int64_t first, int size);
    // Runs the query again in a cursor of its own named `again`, then `commands` on it;
    // the last one's result (in `format`). The cursor is closed again.
    PgResult runAgain(Connection &conn, const std::string &again, const std::vector<std::string> &commands, int format);
    void dropAhead(Connection &conn);
    // Reads window [first, first + size) by the server walk (waits for the index slice on
    // its way first: it moves the server cursor).
    PgResult walkWindow(Connection &conn, int64_t first, int size);
    // How far a jump to stand on row `target` is: the rows between it and the server
    // cursor's position, or from the first row when that is nearer.
    int64_t walkLength(int64_t target) const noexcept;
    // Whether the position index holds every row of window [first, first + size).
    bool indexHolds(int64_t first, int size) const noexcept;
    // Makes the position index (when the cursor allows one) or sends its next slice ahead.
    void growIndex(Connection &conn);
    bool createIndex(Connection &conn);
    // Takes the answer of the slice on its way: the server cursor stands after its rows.
    void settleIndex(Connection &conn);
    // Stops reading windows from the index (after an error, or when a rollback removed it).
    void leaveIndex(Connection &conn, const Error &e);
    // Drops the index's tables (again after a rollback of the transaction that drops them).
    void dropIndex(Connection &conn);
    int64_t windowEnd() const noexcept { return windowFirst_ + windowRows_; }
    int64_t windowStart() const noexcept { return priorRows_ > 0 ? priorFirst_ : windowFirst_; }
    // The result and row index holding result row `row` (which the window holds).
    std::pair<const PGresult *, int> locate(int64_t row) const;
    // The current row in the window: a null result when a keyset cursor's row has gone
    // (the cursor then stands where it was).
    std::pair<const PGresult *, int> currentRow(Connection &conn);
    // A window value in the server's text format, whatever format the window holds.
    std::string windowText(const PGresult *result, int row, int column) const;
    const CursorTableIdentity &identity(Connection &conn);
    // Every output column of the current row as the cursor read it, or as the cursor's own
    // update stored it.
    std::vector<PgValue> currentValues(Connection &conn);
    // Every output column of window row `row` (which the window holds).
    std::vector<PgValue> windowValues(int64_t row) const;
    void checkChangeable(Connection &conn);

    std::string name_;
    int16_t statement_;
    uint32_t options_;
    bool open_ = false;

    const Statement *stmt_ = nullptr; // valid while open (a dropped statement closes its cursors)
    BoundInputs inputs_;
    std::string serverCursor_;     // the result set being read
    uint64_t lossesAtDeclare_ = 0; // the connection's cursorLosses() when we declared it
    // The transaction the server cursor was declared in (Connection::transactions()), when
    // one was open: its rollback removes the cursor.
    std::optional<uint64_t> declaredIn_;
    bool removed_ = false; // a rollback removed the server cursor: the next use answers -180
    bool ours_ = false;    // declared by us (else a procedure's refcursor)
    std::vector<std::string> pendingSets_;
    std::vector<std::string> callCursors_; // every refcursor of the call, closed at close
    PgResult shape_;                       // the server's description of the result set
    std::vector<OutputColumn> columns_;

    int64_t pos_ = 0;
    int64_t rows_ = -1; // row count, -1 while unknown
    int64_t serverPos_ = 0;
    int prefetchRows_ = 0;
    bool prefetchGrows_ = false;             // no window size of the caller's: sequential windows grow
    int windowLimit_ = 0;                    // rows the next window may hold, from the row size seen
    bool binary_ = false;                    // windows arrive in the binary format (all column types allow it)
    int floatDigits_ = kShortestFloatDigits; // the session's extra_float_digits at open, for floats read binary
    PgResult window_;
    int64_t windowFirst_ = 1;
    int windowRows_ = 0;
    // The window before, when the current one continues it (a block may span both).
    PgResult prior_;
    int64_t priorFirst_ = 1;
    int priorRows_ = 0;
    // Reading forwards, the FETCHes of the next windows are sent while the caller works
    // on this one (kAhead of them, oldest first).
    struct Ahead {
        std::shared_ptr<Flight> flight;
        int64_t first;
        int size;
        bool fromIndex;
        bool opening = false; // sent with the declare: the window read first, nothing follows it
    };
    std::deque<Ahead> ahead_;
    // A window the server failed inside: its rows before failedRow_ were delivered, the
    // error answers the block that reaches failedRow_. The failure took the server cursor
    // with it, so windows before the failing row are read by the query run again.
    std::optional<Error> failure_;
    int64_t failedRow_ = 0;

    bool wholeResult_ = false; // the window holds the whole result; no server cursor
    bool keyset_ = false;
    std::vector<std::vector<std::string>> keys_; // per key column, per row: the key's text
    std::string keysetSelect_;                   // reads rows by key ($1.. one array per key column)
    std::vector<sql::Oid> keyArrayTypes_;
    // After the cursor deleted its current row (or found it gone) it stands between pos_
    // and pos_ + 1.
    bool betweenRows_ = false;
    // The current row of a keyset cursor as the cursor last delivered or stored it: what
    // its next positioned change acts on (by its key) and checks.
    std::optional<std::vector<PgValue>> seen_;
    uint64_t keysetDrops_ = 0; // rows that left the keyset so far (positions computed before are stale)

    // The position index: for blocks of 64 rows, the row versions the rows were read from.
    std::string index_;                   // pg_temp.qdb_rows_<n>, once made
    std::string indexShape_;              // a table without rows of the cursor's row type
    std::string indexSelect_;             // reads rows by number ($1 first row, $2 last)
    std::string indexGrow_;               // indexes a slice ($1 cursor, $2 its position, $3 rows before, $4 rows)
    int64_t indexedRows_ = 0;             // rows 1..indexedRows_ are in the index
    bool indexDone_ = false;              // every row is in it
    bool indexFailed_ = false;            // the cursor allows none, or building it failed: the walk stays
    std::shared_ptr<Flight> indexFlight_; // the slice on its way
    int64_t indexFlightRows_ = 0;         // rows it asked for
    bool farMove_ = false;                // a far positioning without values: the next window read grows the index

    // The value dbpp_get_data hands out in pieces, decoded once.
    int64_t longRow_ = -1;
    int longColumn_ = -1;
    bool longNull_ = false;
    std::string longValue_;

    std::optional<CursorTableIdentity> identity_;
    std::string notUpdatable_;                            // why positioned changes are refused, once known
    std::map<int64_t, std::vector<PgValue>> changedRows_; // rows an update changed, as stored
    std::set<int64_t> deleted_;
};

class CursorTable {
public:
    // Declares (or declares again) `name` for statement `statement`.
    Cursor &declare(const std::string &name, int16_t statement, uint32_t options);
    Cursor &get(const char *name); // -170 when not declared
    // Closes and forgets every cursor of a statement that is being dropped.
    void dropStatement(Connection &conn, int16_t statement) noexcept;
    // The transaction `transaction` (Connection::transactions()) ended by a rollback.
    void rolledBack(uint64_t transaction) noexcept;
    // The transaction `transaction` is about to be committed.
    void beforeCommit(Connection &conn, uint64_t transaction);

private:
    std::map<std::string, std::unique_ptr<Cursor>> cursors_;
};

} // namespace qdbclient
