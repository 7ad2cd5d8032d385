// Cursors: open, close, describe and fetch, and the table of cursors by name.
#include "client/src/cursor_p.h"

#include "client/src/sql_tokenizer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qdbclient {

namespace cursor_detail {

// The row count in the command tag, such as 42 for "MOVE 42". libpq gives an empty string for a
// tag without a count, which reads as 0.
int64_t tagCount(PGresult *r)
{
    return std::atoll(PQcmdTuples(r));
}

// One step that runs `sql` with the statement's bound inputs.
Send withInputs(const std::string &sql, const Statement &s, const BoundInputs &b)
{
    // Captures by reference: the SQL, the statement and the inputs must stay alive until the step
    // has been sent. runWith() waits for its request, so a temporary SQL string is fine there.
    return [&sql, &s, &b](PGconn *c) {
        const int n = static_cast<int>(b.values.size());
        // Types are passed only when there is exactly one for each value; otherwise the server
        // infers them.
        const Oid *types = s.paramTypes.size() == b.values.size() && n > 0 ? s.paramTypes.data() : nullptr;
        return PQsendQueryParams(c, sql.c_str(), n, types, b.pointers.data(), b.lengths.data(), b.formats.data(), 0);
    };
}

// One step without parameters; results in `format` (0 text, 1 binary).
Send plain(const std::string &sql, int format)
{
    // The SQL is held by reference here as well and must outlive the returned step.
    return [&sql, format](PGconn *c) {
        return PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, format);
    };
}

// The counter is shared by the connections of the process, and being atomic it gives two threads
// different numbers.
std::string serverObjectName(const char *prefix)
{
    static std::atomic<uint64_t> serial{0};
    return prefix + std::to_string(++serial);
}

} // namespace cursor_detail

using namespace cursor_detail;

namespace {

// Rows one server FETCH brings unless the caller asks for a window of its own.
constexpr int kDefaultPrefetchRows = 1000;

PgResult runWith(Connection &conn, const std::string &sql, const Statement &s, const BoundInputs &b)
{
    // A procedure of the program's runs here; it may close cursors.
    conn.cursorsMayBeLost();
    return conn.request(withInputs(sql, s, b), Chain::Chained);
}

const std::string kFloatDigitsQuery = "SELECT pg_catalog.current_setting('extra_float_digits')";

bool startsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

void PgResultDeleter::operator()(PGresult *result) const noexcept
{
    PQclear(result);
}

Cursor::Cursor(std::string name, int16_t statement, uint32_t options)
    : name_(std::move(name)), statement_(statement), options_(options)
{
}

Cursor::~Cursor() = default;

void Cursor::requireOpen() const
{
    if (!open_)
        throw Error(code::CursorNotOpen, "Cursor '" + name_ + "' is not open");
}

void Cursor::requireUsable(Connection &conn)
{
    requireOpen();
    if (removed_)
        removed(conn);
}

void Cursor::removed(Connection &conn)
{
    // A close that loses the connection frees the cursor table, this cursor with it.
    const std::string message = "Cursor '" + name_ + "' was removed by the rollback of the transaction that opened it";
    close(conn);
    throw Error(code::CursorNotOpen, message);
}

void Cursor::rolledBack(uint64_t transaction) noexcept
{
    // Also a cursor whose rows the library took over in front of a commit that failed:
    // they are rows of a transaction that never was.
    if (open_ && ours_ && !keyset_ && declaredIn_ == transaction)
        removed_ = true;
}

void Cursor::beforeCommit(Connection &conn, uint64_t transaction)
{
    if (!open_ || !ours_ || keyset_ || wholeResult_ || serverCursor_.empty() || declaredIn_ != transaction ||
        rows_ < 0 || failure_ || !index_.empty())
        return;
    // Windows sent ahead beyond the last row bring nothing.
    dropAhead(conn);
    if (priorRows_ > 0 || windowFirst_ != 1 || windowRows_ != rows_ || (rows_ > 0 && !window_))
        return;
    conn.closeLater("CLOSE " + sql::quoteIdentifier(serverCursor_), lossesAtDeclare_);
    serverCursor_.clear();
    wholeResult_ = true;
}

bool Cursor::serverCursorGone(const Connection &conn, const Error &e) const noexcept
{
    // The program's own ROLLBACK TO SAVEPOINT or CLOSE removed it.
    return conn.connected() && open_ && ours_ && !keyset_ && !wholeResult_ && !serverCursor_.empty() &&
           e.sqlstate() == "34000";
}

void Cursor::reset() noexcept
{
    declaredIn_.reset();
    removed_ = false;
    seen_.reset();
    serverCursor_.clear();
    ours_ = false;
    shape_.reset();
    columns_.clear();
    pos_ = 0;
    rows_ = -1;
    serverPos_ = 0;
    binary_ = false;
    window_.reset();
    windowFirst_ = 1;
    windowRows_ = 0;
    prior_.reset();
    priorFirst_ = 1;
    priorRows_ = 0;
    ahead_.clear();
    failure_.reset();
    failedRow_ = 0;
    wholeResult_ = false;
    keyset_ = false;
    keys_.clear();
    keysetSelect_.clear();
    keyArrayTypes_.clear();
    betweenRows_ = false;
    index_.clear();
    indexShape_.clear();
    indexSelect_.clear();
    indexGrow_.clear();
    indexedRows_ = 0;
    indexDone_ = false;
    indexFailed_ = false;
    indexFlight_.reset();
    indexFlightRows_ = 0;
    farMove_ = false;
    windowLimit_ = kFirstWindowRows;
    longRow_ = -1;
    longColumn_ = -1;
    longValue_.clear();
    identity_.reset();
    notUpdatable_.clear();
    changedRows_.clear();
    deleted_.clear();
}

void Cursor::open(Connection &conn, Session &session, const SQLDA *input, int16_t blockSize)
{
    if (open_)
        throw Error(code::CursorAlreadyOpen, "Cursor '" + name_ + "' is already open");
    const Statement &s = session.statements.get(statement_);
    const sql::Translation &tr = s.tr;
    if (tr.action != sql::Action::Server || tr.sql.empty() || (s.columns.empty() && !tr.call))
        throw Error(code::InvalidStatement, "The statement of cursor '" + name_ + "' does not return a result set");
    reset();
    pendingSets_.clear();
    callCursors_.clear();
    inputs_ = bindInputs(session, s, input);
    prefetchRows_ = blockSize > 0 ? blockSize : kDefaultPrefetchRows;
    prefetchGrows_ = blockSize <= 0;
    SQLCA &ca = *conn.sqlca();

    // A call runs now; each refcursor it returns is one result set (none: 105).
    if (tr.call && (tr.call->results == sql::CallResults::RefCursors || tr.call->results == sql::CallResults::None ||
                    (tr.call->results == sql::CallResults::Row && startsWith(tr.sql, "CALL ")))) {
        PgResult r = runWith(conn, tr.sql, s, inputs_);
        callCursors_ = resultCursors(r.get(), tr.call->cursorColumns);
        stmt_ = &s;
        open_ = true;
        pendingSets_.assign(callCursors_.rbegin(), callCursors_.rend());
        if (pendingSets_.empty()) {
            ca.sqlerrd[2] = 0;
            conn.warn(code::ProcedureComplete, defaultMessage(code::ProcedureComplete));
            return;
        }
        std::string first = std::move(pendingSets_.back());
        pendingSets_.pop_back();
        openResultSet(conn, first, false, Declared{});
        return;
    }

    // The declare, the result's shape, the float digits (for floats the statement's
    // columns promise to read binary) and the exact count travel as one request: one
    // round trip where each would cost one. A failure in any of them undoes the declare
    // with it.
    const std::string server = serverObjectName("qdb_cursor_");
    const std::string declare = "DECLARE " + sql::quoteIdentifier(server) + " SCROLL CURSOR WITH HOLD FOR " + tr.sql;
    const std::string countAll = "MOVE FORWARD ALL IN " + sql::quoteIdentifier(server);
    const std::string rewind = "MOVE ABSOLUTE 0 IN " + sql::quoteIdentifier(server);
    stmt_ = &s;
    ours_ = true;
    const bool countWithDeclare = session.rowCounts && !wantsKeyset();
    const bool binaryExpected = std::all_of(s.columns.begin(), s.columns.end(),
                                            [](const Column &c) { return readsBinary(c.type); });
    const bool floatsExpected = binaryExpected && std::any_of(s.columns.begin(), s.columns.end(),
                                                              [](const Column &c) { return isFloatType(c.type); });
    std::vector<Send> steps{withInputs(declare, s, inputs_),
                            [&server](PGconn *c) { return PQsendDescribePortal(c, server.c_str()); }};
    if (floatsExpected)
        steps.push_back(plain(kFloatDigitsQuery));
    if (countWithDeclare) {
        steps.push_back(plain(countAll));
        steps.push_back(plain(rewind));
    }
    // Counted at open, the rows are all made: the first window's FETCH follows on the same
    // trip, in the format the prepared statement's columns promise. (Uncounted, a slow
    // query would keep the open waiting for the window.) It is a request of its own, so
    // that its failure leaves the cursor open and the rows before the failing one are
    // delivered.
    const int firstWindowRows = std::min(kFirstWindowRows, prefetchRows_);
    const bool windowWithDeclare = countWithDeclare && !s.columns.empty();
    const std::string firstFetch = "FETCH FORWARD " + std::to_string(firstWindowRows) + " FROM " +
                                   sql::quoteIdentifier(server);
    Declared declared;
    try {
        conn.settleUnlessHarmless();
        lossesAtDeclare_ = conn.cursorLosses();
        std::shared_ptr<Flight> declaring = conn.requestAhead(steps, Chain::Chained);
        const bool declaredInTransaction = declaring->transactionAfter;
        if (windowWithDeclare)
            declared.firstWindow = conn.requestAhead(plain(firstFetch, binaryExpected ? 1 : 0), Chain::Chained);
        std::vector<PgResult> answers = conn.collectEach(declaring);
        declared.shape = std::move(answers[1]);
        std::size_t next = 2;
        if (floatsExpected)
            declared.floatDigits = std::move(answers[next++]);
        if (countWithDeclare)
            declared.countingMove = std::move(answers[next]);
        declared.inTransaction = declaredInTransaction;
    } catch (const Error &e) {
        // A lost connection took the session's cursors, this one with it: nothing of it
        // may be touched any more.
        if (!conn.connected())
            throw;
        ours_ = false;
        // SELECT ... FOR UPDATE, a WITH that changes rows, INSERT ... RETURNING: no held
        // cursor can run them, so the statement runs once and its result is read whole.
        if (e.sqlstate() != "0A000" && e.sqlstate() != "42601")
            throw;
        openWholeResult(conn, runWith(conn, tr.sql, s, inputs_));
        open_ = true;
        return;
    }
    open_ = true;
    try {
        std::shared_ptr<Flight> firstWindow = declared.firstWindow;
        openResultSet(conn, server, true, std::move(declared));
        if (firstWindow) {
            ahead_.push_back({firstWindow, 1, firstWindowRows, false, true});
            // Rows in another format than the columns read are no window: the FETCH only
            // moved the server cursor.
            if (binary_ != binaryExpected)
                dropAhead(conn);
        }
    } catch (const Error &) {
        if (conn.connected())
            close(conn);
        throw;
    }
}

// Takes ownership of the result and makes it the one window, covering rows 1 to n, so that fetch()
// needs no server cursor. Values are read as text, since reset() leaves binary_ false and the
// statement was run with text results.
void Cursor::openWholeResult(Connection &conn, PgResult result)
{
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw Error(code::InvalidStatement, "The statement of cursor '" + name_ + "' does not return a result set");
    reset();
    // Lets explain() work, which refuses result sets that are not ours.
    ours_ = true;
    wholeResult_ = true;
    // Copies the column descriptions without the rows. libpq returns null when memory runs out.
    shape_.reset(PQcopyResult(result.get(), PG_COPYRES_ATTRS));
    if (!shape_)
        throw Error(code::MemoryExhausted, "Out of memory reading the result of cursor '" + name_ + "'");
    for (int i = 0; i < PQnfields(shape_.get()); ++i)
        columns_.push_back({i, PQfname(shape_.get(), i), PQftype(shape_.get(), i), PQfmod(shape_.get(), i)});
    rows_ = PQntuples(result.get());
    window_.reset(result.release());
    windowFirst_ = 1;
    windowRows_ = static_cast<int>(rows_);
    conn.sqlca()->sqlerrd[2] = static_cast<int32_t>(rows_);
}

void Cursor::openResultSet(Connection &conn, const std::string &serverCursor, bool ours, Declared declared)
{
    const std::string name = serverCursor;
    reset();
    serverCursor_ = name;
    ours_ = ours;
    if (declared.inTransaction)
        declaredIn_ = conn.transactions();
    if (declared.shape)
        shape_ = std::move(declared.shape);
    else
        shape_ = conn.request([&](PGconn *c) { return PQsendDescribePortal(c, name.c_str()); }, Chain::Guarded);
    const sql::CallPlan *call = stmt_->tr.call ? &*stmt_->tr.call : nullptr;
    if (ours && call && call->results != sql::CallResults::Rows) {
        columns_ = stmt_->outputColumns();
    } else {
        for (int i = 0; i < PQnfields(shape_.get()); ++i)
            columns_.push_back({i, PQfname(shape_.get(), i), PQftype(shape_.get(), i), PQfmod(shape_.get(), i)});
    }
    binary_ = true;
    bool floats = false;
    for (int i = 0; i < PQnfields(shape_.get()); ++i) {
        binary_ = binary_ && readsBinary(PQftype(shape_.get(), i));
        floats = floats || isFloatType(PQftype(shape_.get(), i));
    }
    // Floats read binary are written as the server would write them in text.
    floatDigits_ = kShortestFloatDigits;
    if (binary_ && floats) {
        PgResult digits = declared.floatDigits ? std::move(declared.floatDigits)
                                               : conn.execute(kFloatDigitsQuery, Chain::Guarded);
        floatDigits_ = std::atoi(PQgetvalue(digits.get(), 0, 0));
    }
    if (wantsKeyset() && openKeyset(conn)) {
        conn.sqlca()->sqlerrd[2] = static_cast<int32_t>(std::min<int64_t>(rows_, INT32_MAX));
        return;
    }
    const int64_t count = countRows(conn, std::move(declared.countingMove));
    conn.sqlca()->sqlerrd[2] = static_cast<int32_t>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
}

std::string Cursor::fetchCommand(const char *what) const
{
    return std::string(what) + " " + sql::quoteIdentifier(serverCursor_);
}

// The exact count (row_counts ON) walks the result once and comes back (`countingMove`:
// that walk, made already); otherwise the planner's estimate, reported negative.
int64_t Cursor::countRows(Connection &conn, PgResult countingMove)
{
    if (countingMove) {
        rows_ = tagCount(countingMove.get());
        serverPos_ = 0;
        return rows_;
    }
    bool scrollable = ours_;
    if (!ours_) {
        PgResult r = conn.execute("SELECT is_scrollable FROM pg_catalog.pg_cursors WHERE name = $1",
                                  Params{{sql::oid::Text}, {serverCursor_.c_str()}, {0}, {0}}, Chain::Chained);
        scrollable = PQntuples(r.get()) == 1 && std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
    }
    if (conn.session().rowCounts && scrollable) {
        PgResult r = conn.execute(fetchCommand("MOVE FORWARD ALL IN"));
        const int64_t n = tagCount(r.get());
        conn.execute(fetchCommand("MOVE ABSOLUTE 0 IN"));
        rows_ = n;
        serverPos_ = 0;
        return n;
    }
    if (!ours_)
        return -1;
    try {
        PgResult plan = runWith(conn, "EXPLAIN " + stmt_->tr.sql, *stmt_, inputs_);
        if (PQntuples(plan.get()) > 0) {
            const char *line = PQgetvalue(plan.get(), 0, 0);
            if (const char *at = std::strstr(line, " rows=")) {
                const int64_t estimate = std::atoll(at + 6);
                return -std::max<int64_t>(estimate, 1);
            }
        }
    } catch (const Error &) {
        if (!conn.connected())
            throw;
        // no estimate for this statement; the count stays unknown
    }
    return -1;
}

void Cursor::closeServerCursors(Connection &conn) noexcept
{
    std::vector<std::string> names = callCursors_;
    const bool held = ours_ && !serverCursor_.empty() && !keyset_;
    if (held)
        names.push_back(serverCursor_);
    if (!index_.empty()) {
        try {
            indexFlight_.reset(); // its answer is read before the drop's
            dropIndex(conn);
        } catch (const Error &) {
            if (!conn.connected())
                return;
        } catch (const std::exception &) {
            return;
        }
    }
    // Nobody waits for the closes: they travel with the next request. A rollback may have
    // removed a cursor already; then there is nothing to close.
    for (const std::string &n : names) {
        try {
            // A procedure's refcursors end with their transaction: never known to be there.
            conn.closeLater("CLOSE " + sql::quoteIdentifier(n),
                            held && n == serverCursor_ ? std::optional<uint64_t>(lossesAtDeclare_) : std::nullopt);
        } catch (const std::exception &) {
            return;
        }
    }
}

// Does nothing for a cursor that is not open, so it may be called twice. State is cleared only
// while the connection lives, because losing it destroys the session that holds this cursor.
void Cursor::close(Connection &conn) noexcept
{
    if (!open_)
        return;
    open_ = false;
    closeServerCursors(conn);
    if (!conn.connected())
        return;
    reset();
    pendingSets_.clear();
    callCursors_.clear();
    inputs_ = BoundInputs{};
    stmt_ = nullptr;
}

void Cursor::resume(Connection &conn)
{
    requireOpen();
    SQLCA &ca = *conn.sqlca();
    if (pendingSets_.empty()) {
        ca.sqlerrd[2] = 0;
        conn.warn(code::ProcedureComplete, defaultMessage(code::ProcedureComplete));
        return;
    }
    std::string next = std::move(pendingSets_.back());
    pendingSets_.pop_back();
    const std::string done = serverCursor_;
    // A result set the server already closed needs no close.
    conn.closeLater("CLOSE " + sql::quoteIdentifier(done));
    openResultSet(conn, next, false, Declared{});
}

void Cursor::describe(Connection &conn, SQLDA *into, uint32_t what) const
{
    requireOpen();
    if (!into)
        throw Error(code::InvalidArgument, "No descriptor to describe into");
    switch (what) {
    case QDB_DESCRIBE_OUTPUT:
        describeOutputs(columns_, into, conn.session().charset);
        break;
    case QDB_DESCRIBE_INPUT:
        describeInputs(*stmt_, into, conn.session().charset);
        break;
    case QDB_DESCRIBE_FIXED_COLUMNS:
        describeOutputs(columns_, into, conn.session().charset);
        // sqlerrd[2] tells the caller whether the columns are fixed (1) or not (0).
        conn.sqlca()->sqlerrd[2] = stmt_->fixedResult() ? 1 : 0;
        break;
    default:
        throw Error(code::InvalidArgument, "Unknown describe option " + std::to_string(what));
    }
}

void Cursor::explain(Connection &conn, SQLDA *into)
{
    requireOpen();
    if (!into || into->sqld < 1 || into->sqln < 1)
        throw Error(code::InvalidArgument, "dbpp_explain needs a descriptor with one variable");
    if (!ours_)
        throw Error(code::FeatureNotImplemented, "No plan is available for the result set of a procedure");
    // Uses the inputs bound at open, so the plan is for the values this cursor was opened with.
    PgResult plan = runWith(conn, "EXPLAIN " + stmt_->tr.sql, *stmt_, inputs_);
    std::string text;
    // The server returns one plan line per row; they are joined with newlines into one text value.
    for (int i = 0; i < PQntuples(plan.get()); ++i) {
        if (i > 0)
            text += '\n';
        text += PQgetvalue(plan.get(), i, 0);
    }
    if (toHost(text.data(), static_cast<int>(text.size()), false, sql::oid::Text, into->sqlvar[0],
               conn.session().charset)) {
        markTruncated(*conn.sqlca());
    }
}

void Cursor::fetch(Connection &conn, uint16_t offsetType, int32_t offset, SQLDA *output, int count)
{
    requireUsable(conn);
    try {
        fetchRows(conn, offsetType, offset, output, count);
    } catch (const Error &e) {
        if (serverCursorGone(conn, e))
            removed(conn);
        throw;
    }
}

void Cursor::fetchRows(Connection &conn, uint16_t offsetType, int32_t offset, SQLDA *output, int count)
{
    SQLCA &ca = *conn.sqlca();
    count = std::clamp(count, 1, 32767);
    auto notFound = [&](int64_t standing) {
        pos_ = standing;
        betweenRows_ = false;
        seen_.reset();
        ca.sqlerrd[2] = 0;
        conn.warn(code::NotFound, defaultMessage(code::NotFound));
    };
    if (serverCursor_.empty() && !wholeResult_) // a call that produced no result set
        return notFound(0);

    const int columnCount = static_cast<int>(columns_.size());
    if (output && columnCount > 0)
        count = std::clamp(std::min<int>(output->sqld, output->sqln) / columnCount, 1, count);

    // The current row read again comes from the table, as it is now.
    if (keyset_ && offsetType == QDB_FETCH_RELATIVE && offset == 0 && output && !betweenRows_)
        dropWindows(conn);
    // Rows that leave a keyset while its windows are read move the rows after them up:
    // the target is computed again from where the cursor's row stands now.
    for (;;) {
        int64_t first;
        switch (offsetType) {
        case QDB_FETCH_ABSOLUTE:
            if (offset >= 0) {
                first = offset;
            } else {
                if (rows_ < 0 && failure_)
                    throw *failure_; // the end lies behind the failing row
                if (rows_ < 0)
                    serverMove(conn, INT64_MAX / 2);
                first = rows_ + 1 + offset;
                // A block that ends with the last row starts at the first when the result is shorter.
                if (first < 1 && count > 1 && rows_ > 0)
                    first = 1;
            }
            break;
        case QDB_FETCH_RELATIVE:
            if (betweenRows_) {
                // Where the cursor's row was: the next row is the one after it.
                if (offset == 0) {
                    ca.sqlerrd[2] = 0;
                    conn.warn(code::NotFound, defaultMessage(code::NotFound));
                    return;
                }
                first = offset < 0 ? pos_ + 1 + offset : pos_ + offset;
            } else {
                first = pos_ + offset;
            }
            break;
        default:
            throw Error(code::InvalidArgument, "Unknown fetch offset type " + std::to_string(offsetType));
        }
        if (first < 1)
            return notFound(0);
        if (rows_ >= 0 && first > rows_)
            return notFound(rows_ + 1);
        if (failure_ && first >= failedRow_)
            throw *failure_;

        if (!output && count == 1) {
            // Positioning only: with the count known, or the row in the window or the position
            // index, this needs no round trip. A far move grows the index with the read after it.
            if (rows_ < 0 && !failure_ && !(windowRows_ > 0 && first >= windowFirst_ && first < windowEnd()) &&
                !indexHolds(first, 1)) {
                farMove_ = ours_ && walkLength(first) > kIndexJump;
                serverMove(conn, first);
                if (rows_ >= 0 && first > rows_)
                    return notFound(rows_ + 1);
            }
            pos_ = first;
            betweenRows_ = false;
            seen_.reset();
            ca.sqlerrd[2] = 1;
            return;
        }

        const uint64_t drops = keysetDrops_;
        window(conn, first, count);
        if (keysetDrops_ != drops)
            continue;
        if (first >= windowEnd() || first < windowStart())
            return notFound(rows_ >= 0 ? rows_ + 1 : pos_);
        deliver(conn, first, count, output);
        return;
    }
}

void Cursor::deliver(Connection &conn, int64_t first, int count, SQLDA *output)
{
    SQLCA &ca = *conn.sqlca();
    const int columnCount = static_cast<int>(columns_.size());
    int delivered = static_cast<int>(std::min<int64_t>(count, windowEnd() - first));
    bool truncated = false;
    if (output) {
        const int vars = std::min<int>(output->sqld, output->sqln);
        const Charset &charset = conn.session().charset;
        const auto convert = [this, &charset](const char *data, int length, bool null, sql::Oid type, SQLVAR &v) {
            return binary_ ? toHostBinary(data, length, null, type, v, floatDigits_, charset)
                           : toHost(data, length, null, type, v, charset);
        };
        for (int g = 0; g < delivered; ++g) {
            const auto [result, row] = locate(first + g);
            try {
                for (int i = 0; i < columnCount && g * columnCount + i < vars; ++i) {
                    SQLVAR &v = output->sqlvar[g * columnCount + i];
                    if ((v.sqltype & QDB_TYPE_MASK) == DT_VARIABLE)
                        throw Error(code::ConversionError, "Output into a variable (type 600) is not supported");
                    const int c = columns_[i].column;
                    truncated |= convert(PQgetvalue(result, row, c), PQgetlength(result, row, c),
                                         PQgetisnull(result, row, c) != 0, columns_[i].type, v);
                }
            } catch (const Error &) {
                // A value that cannot reach the caller (a character its character set lacks)
                // fails its own row: the rows before it arrive as a shorter block, and the
                // fetch that starts at it reports the error, as a window the server failed in.
                if (g == 0)
                    throw;
                delivered = g;
                break;
            }
        }
    }
    pos_ = first + delivered - 1;
    betweenRows_ = false;
    seen_.reset();
    // What a keyset cursor delivered is what its next positioned change acts on and checks.
    if (keyset_ && output)
        seen_ = windowValues(pos_);
    ca.sqlerrd[2] = delivered;
    if (truncated) {
        markTruncated(ca);
    }
}

// ---- the table of cursors -------------------------------------------------------------

Cursor &CursorTable::declare(const std::string &name, int16_t statement, uint32_t options)
{
    const std::string key = sql::lowerAscii(name);
    auto it = cursors_.find(key);
    if (it != cursors_.end() && it->second->isOpen())
        throw Error(code::CursorAlreadyOpen, "Cursor '" + name + "' is already open");
    auto cursor = std::make_unique<Cursor>(name, statement, options);
    // Taken before the pointer moves into the table; the object itself stays where it is.
    Cursor &result = *cursor;
    cursors_[key] = std::move(cursor);
    return result;
}

Cursor &CursorTable::get(const char *name)
{
    if (!name)
        throw Error(code::InvalidArgument, "No cursor name");
    auto it = cursors_.find(sql::lowerAscii(name));
    if (it == cursors_.end())
        throw Error(code::CursorNotDeclared, std::string("Cursor '") + name + "' has not been declared");
    return *it->second;
}

void CursorTable::beforeCommit(Connection &conn, uint64_t transaction)
{
    for (auto &[name, cursor] : cursors_)
        cursor->beforeCommit(conn, transaction);
}

void CursorTable::rolledBack(uint64_t transaction) noexcept
{
    for (auto &[name, cursor] : cursors_)
        cursor->rolledBack(transaction);
}

// Closes and removes the cursors of one statement. This has to happen before the statement goes
// away, because an open cursor keeps a pointer to it.
void CursorTable::dropStatement(Connection &conn, int16_t statement) noexcept
{
    for (auto it = cursors_.begin(); it != cursors_.end();) {
        if (it->second->statement() != statement) {
            ++it;
            continue;
        }
        it->second->close(conn);
        if (!conn.connected())
            return; // the session, and this table with it, is gone
        // erase() returns the next entry, since the iterator to the removed one is no longer
        // valid.
        it = cursors_.erase(it);
    }
}

} // namespace qdbclient
