#include "client/src/cursor.h"

#include "client/src/connection.h"
#include "client/src/sql_tokenizer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qdbclient {

namespace {

// Rows one server FETCH brings unless the caller asks for a window of its own.
constexpr int kDefaultPrefetchRows = 1000;
// Reading forwards without a window size of the caller's, each window sent ahead holds
// twice the rows of the one before, up to this many (and kWindowBytes).
constexpr int kSequentialRows = 2048;
// FETCHes on their way while the caller reads forwards: two keep the server busy.
constexpr std::size_t kAhead = 2;
// The first window of a result is small: its row size is not known yet.
constexpr int kFirstWindowRows = 64;
// A jump in a keyset reads few rows by key: each costs an index lookup.
constexpr int kKeysetJumpRows = 16;
// Later windows hold at most about this much memory (at least the block asked for).
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;
// A jump that would walk the server cursor over more rows than this builds the numbered
// copy: past it the walk costs more than a few milliseconds.
constexpr int64_t kCopyJump = 50000;
// Keys of a keyset cursor come from the server in slices of this many rows.
constexpr int kKeySlice = 65536;

// One element of an array literal, quoted so that any text survives.
void appendArrayElement(std::string &array, const std::string &text)
{
    array += '"';
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            array += '\\';
        array += ch;
    }
    array += '"';
}

// Reads the row number that closes every row of a keyset window (int8).
int64_t ordinalOf(const PGresult *r, int row, int field, bool binary)
{
    const char *v = PQgetvalue(r, row, field);
    if (!binary)
        return std::atoll(v);
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
        n = (n << 8) | static_cast<unsigned char>(v[i]);
    return static_cast<int64_t>(n);
}

int64_t tagCount(PGresult *r) { return std::atoll(PQcmdTuples(r)); }

std::string serverCursorName()
{
    static std::atomic<uint64_t> serial{0};
    return "qdb_cursor_" + std::to_string(++serial);
}

std::string copyTableName()
{
    static std::atomic<uint64_t> serial{0};
    return "qdb_rows_" + std::to_string(++serial);
}

// One step that runs `sql` with the statement's bound inputs.
Send withInputs(const std::string &sql, const Statement &s, const BoundInputs &b)
{
    return [&sql, &s, &b](PGconn *c) {
        const int n = static_cast<int>(b.values.size());
        const Oid *types = s.paramTypes.size() == b.values.size() && n > 0 ? s.paramTypes.data() : nullptr;
        return PQsendQueryParams(c, sql.c_str(), n, types, b.pointers.data(), b.lengths.data(), b.formats.data(), 0);
    };
}

// One step without parameters; results in `format` (0 text, 1 binary).
Send plain(const std::string &sql, int format = 0)
{
    return [&sql, format](PGconn *c) { return PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, format); };
}

PgResult runWith(Connection &conn, const std::string &sql, const Statement &s, const BoundInputs &b)
{
    return conn.request(withInputs(sql, s, b), Chain::Chained);
}

bool startsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

void PgResultDeleter::operator()(PGresult *result) const noexcept { PQclear(result); }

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

void Cursor::reset() noexcept
{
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
    copy_.clear();
    copySelect_.clear();
    copyFailed_ = false;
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
        openResultSet(conn, first, false);
        return;
    }

    const std::string server = serverCursorName();
    try {
        runWith(conn, "DECLARE " + sql::quoteIdentifier(server) + " SCROLL CURSOR WITH HOLD FOR " + tr.sql, s, inputs_);
    } catch (const Error &e) {
        // SELECT ... FOR UPDATE, a WITH that changes rows, INSERT ... RETURNING: no held
        // cursor can run them, so the statement runs once and its result is read whole.
        if (!conn.connected() || (e.sqlstate() != "0A000" && e.sqlstate() != "42601"))
            throw;
        stmt_ = &s;
        openWholeResult(conn, runWith(conn, tr.sql, s, inputs_));
        open_ = true;
        return;
    }
    stmt_ = &s;
    open_ = true;
    try {
        openResultSet(conn, server, true);
    } catch (const Error &) {
        if (conn.connected())
            close(conn);
        throw;
    }
}

void Cursor::openWholeResult(Connection &conn, PgResult result)
{
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw Error(code::InvalidStatement, "The statement of cursor '" + name_ + "' does not return a result set");
    reset();
    ours_ = true;
    wholeResult_ = true;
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

void Cursor::openResultSet(Connection &conn, const std::string &serverCursor, bool ours)
{
    const std::string name = serverCursor;
    reset();
    serverCursor_ = name;
    ours_ = ours;
    PgResult d = conn.request([&](PGconn *c) { return PQsendDescribePortal(c, name.c_str()); }, Chain::Guarded);
    shape_.reset(d.release());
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
        PgResult digits = conn.execute("SELECT pg_catalog.current_setting('extra_float_digits')", Chain::Guarded);
        floatDigits_ = std::atoi(PQgetvalue(digits.get(), 0, 0));
    }
    if (wantsKeyset() && openKeyset(conn)) {
        conn.sqlca()->sqlerrd[2] = static_cast<int32_t>(std::min<int64_t>(rows_, INT32_MAX));
        return;
    }
    conn.sqlca()->sqlerrd[2] = static_cast<int32_t>(std::clamp<int64_t>(countRows(conn), INT32_MIN, INT32_MAX));
}

bool Cursor::wantsKeyset() const noexcept
{
    if (!ours_ || !stmt_ || stmt_->tr.call || (options_ & (cursor_option::ForwardOnly | cursor_option::Insensitive)))
        return false;
    return !(options_ & cursor_option::ReadOnly) || (options_ & (cursor_option::FixedScroll | cursor_option::Unique));
}

bool Cursor::openKeyset(Connection &conn)
{
    try {
        identity(conn);
    } catch (const Error &e) {
        if (!conn.connected() || e.sqlcode() != code::CursorNotUpdatable)
            throw;
        return false; // positioned changes answer the same reason
    }
    const CursorTableIdentity &id = *identity_;
    for (const std::string &attribute : id.attributes)
        if (attribute.empty())
            return false; // an expression cannot be read again by key
    std::string keyTypes = "{";
    for (std::size_t i = 0; i < id.keyColumns.size(); ++i)
        keyTypes += (i ? "," : "") + std::to_string(id.attributeTypes[static_cast<std::size_t>(id.keyColumns[i])]);
    keyTypes += "}";
    PgResult arrays = conn.execute("SELECT t.typarray FROM unnest($1::pg_catalog.oid[]) WITH ORDINALITY AS u(o, i) "
                                   "JOIN pg_catalog.pg_type t ON t.oid = u.o ORDER BY u.i",
                                   Params{{}, {keyTypes.c_str()}, {0}, {0}}, Chain::Chained);
    if (PQntuples(arrays.get()) != static_cast<int>(id.keyColumns.size()))
        return false;
    std::vector<sql::Oid> arrayTypes;
    for (int i = 0; i < PQntuples(arrays.get()); ++i) {
        arrayTypes.push_back(static_cast<sql::Oid>(std::strtoul(PQgetvalue(arrays.get(), i, 0), nullptr, 10)));
        if (arrayTypes.back() == 0)
            return false;
    }

    // Rows by key, in the keyset's order; qdb_n tells which keys found their row.
    std::string list, params, names, match, keyColumns, aliases;
    for (std::size_t k = 0; k < id.attributes.size(); ++k) {
        list += "t." + id.attributes[k] + ", ";
        aliases += (k ? ", c" : "c") + std::to_string(k + 1);
    }
    for (std::size_t i = 0; i < id.keyColumns.size(); ++i) {
        const auto k = static_cast<std::size_t>(id.keyColumns[i]);
        const std::string key = "k" + std::to_string(i + 1);
        params += (i ? ", $" : "$") + std::to_string(i + 1);
        names += key + ", ";
        match += (i ? " AND t." : "t.") + id.attributes[k] + " = k." + key;
        keyColumns += (i ? ", q.c" : "q.c") + std::to_string(k + 1);
    }
    keysetSelect_ = "SELECT " + list + "k.qdb_n FROM unnest(" + params + ") WITH ORDINALITY AS k(" + names +
                    "qdb_n) JOIN " + id.qualifiedName + " t ON " + match + " ORDER BY k.qdb_n";

    // The keys, read in slices by a cursor of their own (the query run for its keys).
    const std::string keyCursor = sql::quoteIdentifier(serverCursor_ + "_keys");
    const std::string declare = "DECLARE " + keyCursor + " NO SCROLL CURSOR FOR SELECT " + keyColumns + " FROM (" +
                                stmt_->tr.sql + ") AS q(" + aliases + ")";
    const std::string slice = "FETCH FORWARD " + std::to_string(kKeySlice) + " FROM " + keyCursor;
    std::vector<std::vector<std::string>> keys(id.keyColumns.size());
    PgResult r = conn.request({withInputs(declare, *stmt_, inputs_), plain(slice)}, Chain::Chained);
    for (;;) {
        const int got = PQntuples(r.get());
        // The server makes the next slice while the library files this one.
        std::shared_ptr<Flight> next = got == kKeySlice ? conn.requestAhead(plain(slice), Chain::Chained) : nullptr;
        for (std::size_t j = 0; j < keys.size(); ++j) {
            for (int row = 0; row < got; ++row)
                keys[j].emplace_back(PQgetvalue(r.get(), row, static_cast<int>(j)),
                                     static_cast<std::size_t>(PQgetlength(r.get(), row, static_cast<int>(j))));
        }
        if (!next)
            break;
        r = conn.collect(next);
    }
    const std::string closeKeys = "CLOSE " + keyCursor;
    const std::string closeRows = "CLOSE " + sql::quoteIdentifier(serverCursor_);
    conn.request({plain(closeKeys), plain(closeRows)}, Chain::Chained);
    keys_ = std::move(keys);
    keyArrayTypes_ = std::move(arrayTypes);
    keyset_ = true;
    rows_ = static_cast<int64_t>(keys_.front().size());
    return true;
}

void Cursor::dropWindows(Connection &conn)
{
    dropAhead(conn);
    window_.reset();
    windowRows_ = 0;
    prior_.reset();
    priorRows_ = 0;
    longRow_ = -1;
}

void Cursor::dropVanished(Connection &conn, int64_t first, int expected)
{
    const int got = PQntuples(window_.get());
    if (got >= expected)
        return;
    const int field = PQnfields(window_.get()) - 1;
    std::vector<bool> found(static_cast<std::size_t>(expected), false);
    for (int row = 0; row < got; ++row) {
        const int64_t n = ordinalOf(window_.get(), row, field, binary_);
        if (n >= 1 && n <= expected)
            found[static_cast<std::size_t>(n - 1)] = true;
    }
    for (int i = expected - 1; i >= 0; --i) {
        if (found[static_cast<std::size_t>(i)])
            continue;
        for (std::vector<std::string> &column : keys_)
            column.erase(column.begin() + (first - 1 + i));
        --rows_;
    }
    // Windows on their way were asked for by the keys as they stood.
    dropAhead(conn);
}

std::string Cursor::fetchCommand(const char *what) const
{
    return std::string(what) + " " + sql::quoteIdentifier(serverCursor_);
}

// The exact count (row_counts ON) walks the result once and comes back; otherwise the
// planner's estimate, reported negative.
int64_t Cursor::countRows(Connection &conn)
{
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
    if (ours_ && !serverCursor_.empty() && !keyset_)
        names.push_back(serverCursor_);
    if (!copy_.empty()) {
        try {
            // Dropped in an open transaction, it would come back with a rollback.
            if (conn.inTransaction())
                conn.session().copiesDroppedInTransaction.push_back(copy_);
            conn.execute("DROP TABLE IF EXISTS " + copy_, Chain::Guarded);
        } catch (const Error &) {
            if (!conn.connected())
                return;
        } catch (const std::exception &) {
            return;
        }
        copy_.clear();
    }
    for (const std::string &n : names) {
        try {
            // A rollback may have removed it already; then there is nothing to close.
            conn.execute("CLOSE " + sql::quoteIdentifier(n));
        } catch (const Error &) {
            if (!conn.connected())
                return;
        } catch (const std::exception &) {
            return;
        }
    }
}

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
    try {
        conn.execute("CLOSE " + sql::quoteIdentifier(done));
    } catch (const Error &) {
        if (!conn.connected())
            throw;
        // a result set the server already closed needs no close
    }
    openResultSet(conn, next, false);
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
    PgResult plan = runWith(conn, "EXPLAIN " + stmt_->tr.sql, *stmt_, inputs_);
    std::string text;
    for (int i = 0; i < PQntuples(plan.get()); ++i) {
        if (i > 0)
            text += '\n';
        text += PQgetvalue(plan.get(), i, 0);
    }
    if (toHost(text.data(), static_cast<int>(text.size()), false, sql::oid::Text, into->sqlvar[0], conn.session().charset)) {
        markTruncated(*conn.sqlca());
    }
}

// ---- moving the server cursor and the window ----------------------------------------

void Cursor::serverMove(Connection &conn, int64_t target)
{
    dropAhead(conn);
    if (rows_ >= 0)
        target = std::clamp<int64_t>(target, 0, rows_ + 1);
    if (target == serverPos_)
        return;
    if (target == 0 || (rows_ >= 0 && target <= rows_)) {
        conn.execute(fetchCommand(("MOVE ABSOLUTE " + std::to_string(target) + " IN").c_str()));
        serverPos_ = target;
        return;
    }
    const int64_t d = target - serverPos_;
    if (d > 0) {
        const std::string by = d > INT32_MAX ? std::string("ALL") : std::to_string(d);
        PgResult r = conn.execute(fetchCommand(("MOVE FORWARD " + by + " IN").c_str()));
        const int64_t moved = tagCount(r.get());
        if (moved < d) {
            rows_ = serverPos_ + moved;
            serverPos_ = rows_ + 1;
        } else {
            serverPos_ = target;
        }
    } else {
        PgResult r = conn.execute(fetchCommand(("MOVE BACKWARD " + std::to_string(-d) + " IN").c_str()));
        serverPos_ = tagCount(r.get()) < -d ? 0 : target;
    }
}

void Cursor::fetched(int64_t start, int size, int got)
{
    if (keyset_)
        return; // the count is known; no server cursor moves
    if (rows_ >= 0 && start > rows_) {
        serverPos_ = rows_ + 1; // a FETCH sent ahead beyond the end
        return;
    }
    if (got < size) {
        rows_ = start - 1 + got;
        serverPos_ = rows_ + 1;
    } else {
        serverPos_ = start - 1 + got;
    }
}

std::shared_ptr<Flight> Cursor::sendWindow(Connection &conn, int64_t first, int size)
{
    if (keyset_) {
        const int64_t end = std::min<int64_t>(first + size, rows_ + 1);
        std::vector<std::string> arrays(keys_.size(), "{");
        for (std::size_t j = 0; j < keys_.size(); ++j) {
            for (int64_t row = first; row < end; ++row) {
                if (row > first)
                    arrays[j] += ',';
                appendArrayElement(arrays[j], keys_[j][static_cast<std::size_t>(row - 1)]);
            }
            arrays[j] += '}';
        }
        std::vector<const char *> values;
        for (const std::string &a : arrays)
            values.push_back(a.c_str());
        return conn.requestAhead(
            [&](PGconn *c) {
                return PQsendQueryParams(c, keysetSelect_.c_str(), static_cast<int>(values.size()),
                                         keyArrayTypes_.data(), values.data(), nullptr, nullptr, binary_ ? 1 : 0);
            },
            Chain::Chained);
    }
    const bool fromCopy = !copy_.empty();
    const std::string command =
        fromCopy ? copySelect_ : fetchCommand(("FETCH FORWARD " + std::to_string(size) + " FROM").c_str());
    const std::string from = std::to_string(first);
    const std::string to = std::to_string(first + size - 1);
    const char *const range[] = {from.c_str(), to.c_str()};
    const int format = binary_ ? 1 : 0;
    return conn.requestAhead(
        [&](PGconn *c) {
            return PQsendQueryParams(c, command.c_str(), fromCopy ? 2 : 0, nullptr, fromCopy ? range : nullptr,
                                     nullptr, nullptr, format);
        },
        Chain::Chained);
}

PgResult Cursor::receiveWindow(Connection &conn, const std::shared_ptr<Flight> &flight, int64_t first, int size)
{
    try {
        return conn.collect(flight);
    } catch (const Error &e) {
        // A FETCH sends its rows only once all are made, and a failure takes the server
        // cursor with it: the rows before the failing one are read again.
        if (!conn.connected() || !ours_ || keyset_ || !copy_.empty() || e.sqlcode() == code::Cancelled)
            throw;
        dropAhead(conn);
        PgResult rows = rowsBefore(conn, first, size);
        failure_ = e;
        failedRow_ = first + (rows ? PQntuples(rows.get()) : 0);
        if (!rows)
            throw;
        return rows;
    }
}

// Runs the query again in a cursor of its own and halves the block until it reads
// without failing: the longest run of rows from `first` that the server can make.
PgResult Cursor::rowsBefore(Connection &conn, int64_t first, int size)
{
    const std::string again = sql::quoteIdentifier(serverCursor_ + "_again");
    const std::string declare = "DECLARE " + again + " NO SCROLL CURSOR FOR " + stmt_->tr.sql;
    const std::string skip = "MOVE FORWARD " + std::to_string(first - 1) + " IN " + again;
    const int format = binary_ ? 1 : 0;
    PgResult best;
    int good = 0, bad = size;
    while (bad - good > 1) {
        const int tried = good + (bad - good) / 2;
        const std::string read = "FETCH FORWARD " + std::to_string(tried) + " FROM " + again;
        try {
            PgResult r = conn.request({withInputs(declare, *stmt_, inputs_), plain(skip), plain(read, format)},
                                      Chain::Chained);
            conn.execute("CLOSE " + again, Chain::Chained);
            if (PQntuples(r.get()) < tried) { // the rows end before the failing one now
                best.reset(r.release());
                break;
            }
            best.reset(r.release());
            good = tried;
        } catch (const Error &e) {
            if (!conn.connected() || e.sqlcode() == code::Cancelled)
                throw;
            bad = tried;
        }
    }
    return best;
}

void Cursor::sendAhead(Connection &conn, int size)
{
    while (ahead_.size() < kAhead) {
        const int64_t first = ahead_.empty() ? windowEnd() : ahead_.back().first + ahead_.back().size;
        if (keyset_ && first > rows_)
            return;
        if (!ahead_.empty() && prefetchGrows_)
            size = std::max(size, std::min({ahead_.back().size * 2, windowLimit_, kSequentialRows}));
        ahead_.push_back({sendWindow(conn, first, size), first, size, !copy_.empty()});
    }
}

void Cursor::takeAhead(Connection &conn)
{
    const Ahead next = std::move(ahead_.front());
    ahead_.pop_front();
    PgResult r = receiveWindow(conn, next.flight, next.first, next.size);
    const int got = PQntuples(r.get());
    prior_ = std::move(window_);
    priorFirst_ = windowFirst_;
    priorRows_ = windowRows_;
    window_ = std::move(r);
    windowFirst_ = next.first;
    windowRows_ = got;
    if (failure_) {
        dropAhead(conn);
        return;
    }
    if (keyset_) {
        const int expected = static_cast<int>(std::min<int64_t>(next.size, rows_ - next.first + 1));
        dropVanished(conn, next.first, expected);
        if (got < expected)
            return;
    }
    if (!next.fromCopy)
        fetched(next.first, next.size, got);
    if (got == next.size)
        sendAhead(conn, prefetchGrows_ ? std::max(next.size, std::min({next.size * 2, windowLimit_, kSequentialRows}))
                                       : next.size);
}

void Cursor::dropAhead(Connection &conn)
{
    while (!ahead_.empty()) {
        const Ahead next = std::move(ahead_.front());
        ahead_.pop_front();
        try {
            PgResult r = conn.collect(next.flight);
            if (!next.fromCopy)
                fetched(next.first, next.size, PQntuples(r.get()));
        } catch (const Error &) {
            if (!conn.connected())
                throw;
            // a FETCH that failed did not move the server cursor; the next one reports
        }
    }
}

void Cursor::window(Connection &conn, int64_t first, int count)
{
    for (;;) {
        const bool inside = windowRows_ > 0 && first >= windowStart() && first < windowEnd();
        const bool lastRows = (rows_ >= 0 && windowEnd() == rows_ + 1) || (failure_ && windowEnd() == failedRow_);
        if (inside && (first + count <= windowEnd() || lastRows))
            return;
        if (rows_ >= 0 && first > rows_)
            return;
        if (failure_ && first >= failedRow_)
            throw *failure_;
        try {
            if (!ahead_.empty() && ahead_.front().first == windowEnd() && first >= windowFirst_ &&
                first < ahead_.front().first + ahead_.front().size) {
                takeAhead(conn);
                continue;
            }
            fill(conn, first, count);
            // Rows gone from a keyset window leave it short: read on.
            if (!keyset_)
                return;
        } catch (const Error &e) {
            // A lost server has taken this cursor with its session: touch nothing.
            if (!conn.connected() || !lostCopy(conn, e))
                throw;
        }
    }
}

bool Cursor::lostCopy(Connection &conn, const Error &e)
{
    if (copy_.empty() || e.sqlstate() != "42P01")
        return false;
    dropAhead(conn);
    copy_.clear();
    copySelect_.clear();
    return true;
}

bool Cursor::useCopy(Connection &conn, int64_t target)
{
    if (!copy_.empty())
        return true;
    if (!ours_ || copyFailed_)
        return false;
    // MOVE ABSOLUTE to a row before the server's position walks from the first row.
    const int64_t walk = target >= serverPos_ ? target - serverPos_ : std::min(serverPos_ - target, target);
    return walk > kCopyJump && buildCopy(conn);
}

// Copies the rows of the server cursor itself (not the query run again), so the copy
// holds the cursor's snapshot in its order; the key is built after the rows are in. The
// copy's columns take their types from the query (a table made from it without rows),
// and a function of the session fills it: no name the server supplies enters SQL text.
bool Cursor::buildCopy(Connection &conn)
{
    dropAhead(conn);
    const int n = PQnfields(shape_.get());
    std::string select;
    for (int i = 0; i < n; ++i)
        select += (i ? ", c" : "c") + std::to_string(i + 1);
    const std::string name = copyTableName();
    const std::string table = "pg_temp." + name;
    // The row number goes last, so that a row of the table takes a row of the cursor.
    const std::string create = "CREATE TEMPORARY TABLE pg_temp.qdb_rows_new (" + select +
                               ", qdb_row) ON COMMIT PRESERVE ROWS AS SELECT q.*, 0::bigint FROM (" + stmt_->tr.sql +
                               ") q WITH NO DATA";
    static const std::string filler =
        "CREATE OR REPLACE FUNCTION pg_temp.qdb_copy_rows(c refcursor) RETURNS bigint LANGUAGE plpgsql AS $qdb$ "
        "DECLARE r pg_temp.qdb_rows_new%ROWTYPE; n bigint := 0; "
        "BEGIN MOVE ABSOLUTE 0 IN c; LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; n := n + 1; r.qdb_row := n; "
        "INSERT INTO pg_temp.qdb_rows_new VALUES (r.*); END LOOP; RETURN n; END $qdb$";
    static const std::string fill = "SELECT pg_temp.qdb_copy_rows($1)";
    const std::string rename = "ALTER TABLE pg_temp.qdb_rows_new RENAME TO " + sql::quoteIdentifier(name);
    const std::string key = "ALTER TABLE " + table + " ADD PRIMARY KEY (qdb_row)";
    const std::string count = "SELECT count(*) FROM " + table;
    const char *cursorName = serverCursor_.c_str();
    try {
        const std::vector<Send> steps{
            withInputs(create, *stmt_, inputs_),
            plain(filler),
            [&](PGconn *c) { return PQsendQueryParams(c, fill.c_str(), 1, nullptr, &cursorName, nullptr, nullptr, 0); },
            plain(rename),
            plain(key),
            plain(count),
        };
        PgResult r = conn.request(steps, Chain::Chained);
        rows_ = std::atoll(PQgetvalue(r.get(), 0, 0));
        serverPos_ = rows_ + 1;
        copy_ = table;
        copySelect_ = "SELECT " + select + " FROM " + table + " WHERE qdb_row BETWEEN $1 AND $2 ORDER BY qdb_row";
        return true;
    } catch (const Error &e) {
        if (!conn.connected())
            throw;
        // The copy may have moved the server cursor before it failed.
        conn.execute(fetchCommand("MOVE ABSOLUTE 0 IN"));
        serverPos_ = 0;
        if (e.sqlcode() == code::Cancelled)
            throw;
        copyFailed_ = true;
        return false;
    }
}

void Cursor::fill(Connection &conn, int64_t first, int count)
{
    dropAhead(conn);
    int size = std::max(count, std::min(windowLimit_, prefetchRows_));
    // A jump read from the copy brings a small window: reading on from there, the next
    // windows come ahead as usual.
    if ((keyset_ || !copy_.empty()) && !(windowRows_ > 0 && first + count >= windowStart() - size && first <= windowEnd()))
        size = std::max(count, std::min(size, keyset_ ? kKeysetJumpRows : kFirstWindowRows));
    int64_t start = first;
    // A block that starts in the window and runs past it: the next window continues
    // this one, which stays for the block's first rows.
    const bool continues = windowRows_ > 0 && first >= windowFirst_ && first < windowEnd();
    if (continues)
        start = windowEnd();
    // Moving backwards: the window ends with the block asked for.
    else if (windowRows_ > 0 && first < windowFirst_)
        start = std::max<int64_t>(1, first + count - size);
    const bool forwards = continues || (windowRows_ > 0 && start == windowEnd());
    const bool copied = !keyset_ && useCopy(conn, start - 1);
    if (!copied && !keyset_)
        serverMove(conn, start - 1);
    if (continues) {
        prior_ = std::move(window_);
        priorFirst_ = windowFirst_;
        priorRows_ = windowRows_;
    } else {
        prior_.reset();
        priorRows_ = 0;
    }
    window_.reset();
    windowRows_ = 0;
    window_ = receiveWindow(conn, sendWindow(conn, start, size), start, size);
    const int got = PQntuples(window_.get());
    windowFirst_ = start;
    windowRows_ = got;
    if (failure_)
        return;
    if (keyset_) {
        const int expected = static_cast<int>(std::min<int64_t>(size, rows_ - start + 1));
        dropVanished(conn, start, expected);
        if (got < expected)
            return;
    }
    if (!copied)
        fetched(start, size, got);
    if (got > 0) {
        const std::size_t perRow = std::max<std::size_t>(1, PQresultMemorySize(window_.get()) / static_cast<std::size_t>(got));
        windowLimit_ = static_cast<int>(std::clamp<std::size_t>(kWindowBytes / perRow, 1, 32767));
    }
    if (forwards && got == size)
        sendAhead(conn, size);
}

std::pair<const PGresult *, int> Cursor::locate(int64_t row) const
{
    if (row >= windowFirst_)
        return {window_.get(), static_cast<int>(row - windowFirst_)};
    return {prior_.get(), static_cast<int>(row - priorFirst_)};
}

std::pair<const PGresult *, int> Cursor::rowInWindow(Connection &conn, int64_t row)
{
    window(conn, row, 1);
    if (row < windowStart() || row >= windowEnd())
        throw Error(code::NoCurrentRow, "Cursor '" + name_ + "' is not on a row");
    return locate(row);
}

std::string Cursor::windowText(const PGresult *result, int row, int column) const
{
    const char *value = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    if (binary_)
        return binaryToText(value, length, PQftype(result, column));
    return std::string(value, static_cast<std::size_t>(length));
}

void Cursor::fetch(Connection &conn, uint16_t offsetType, int32_t offset, SQLDA *output, int count)
{
    requireOpen();
    SQLCA &ca = *conn.sqlca();
    count = std::clamp(count, 1, 32767);
    auto notFound = [&](int64_t standing) {
        pos_ = standing;
        betweenRows_ = false;
        ca.sqlerrd[2] = 0;
        conn.warn(code::NotFound, defaultMessage(code::NotFound));
    };
    if (serverCursor_.empty() && !wholeResult_) // a call that produced no result set
        return notFound(0);

    const int columnCount = static_cast<int>(columns_.size());
    if (output && columnCount > 0)
        count = std::clamp(std::min<int>(output->sqld, output->sqln) / columnCount, 1, count);

    int64_t first;
    switch (offsetType) {
    case QDB_FETCH_ABSOLUTE:
        if (offset >= 0) {
            first = offset;
        } else {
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
            // Where the cursor's deleted row was: the next row is the one after it.
            if (offset == 0) {
                ca.sqlerrd[2] = 0;
                conn.warn(code::NotFound, defaultMessage(code::NotFound));
                return;
            }
            first = offset < 0 ? pos_ + 1 + offset : pos_ + offset;
        } else {
            first = pos_ + offset;
            // The current row read again comes from the table, as it is now.
            if (keyset_ && offset == 0 && output)
                dropWindows(conn);
        }
        break;
    default:
        throw Error(code::InvalidArgument, "Unknown fetch offset type " + std::to_string(offsetType));
    }
    if (first < 1)
        return notFound(0);
    if (rows_ >= 0 && first > rows_)
        return notFound(rows_ + 1);

    if (!output && count == 1) {
        // Positioning only: with the count known this needs no round trip.
        if (rows_ < 0 && !(windowRows_ > 0 && first >= windowFirst_ && first < windowEnd())) {
            if (!useCopy(conn, first))
                serverMove(conn, first);
            if (rows_ >= 0 && first > rows_)
                return notFound(rows_ + 1);
        }
        pos_ = first;
        betweenRows_ = false;
        ca.sqlerrd[2] = 1;
        return;
    }

    window(conn, first, count);
    if (first >= windowEnd() || first < windowStart())
        return notFound(rows_ >= 0 ? rows_ + 1 : pos_);
    const int delivered = static_cast<int>(std::min<int64_t>(count, windowEnd() - first));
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
            for (int i = 0; i < columnCount && g * columnCount + i < vars; ++i) {
                SQLVAR &v = output->sqlvar[g * columnCount + i];
                if ((v.sqltype & QDB_TYPE_MASK) == DT_VARIABLE)
                    throw Error(code::ConversionError, "Output into a variable (type 600) is not supported");
                const int c = columns_[i].column;
                truncated |= convert(PQgetvalue(result, row, c), PQgetlength(result, row, c),
                                     PQgetisnull(result, row, c) != 0, columns_[i].type, v);
            }
        }
    }
    pos_ = first + delivered - 1;
    betweenRows_ = false;
    ca.sqlerrd[2] = delivered;
    if (truncated) {
        markTruncated(ca);
    }
}

void Cursor::getData(Connection &conn, int column, int32_t offset, SQLDA *output)
{
    requireOpen();
    if (column < 1 || column > static_cast<int>(columns_.size()))
        throw Error(code::InvalidArgument, "dbpp_get_data: cursor '" + name_ + "' has no column " + std::to_string(column));
    if (offset < 0)
        throw Error(code::InvalidArgument, "dbpp_get_data: negative offset");
    if (!output || output->sqld < 1 || output->sqln < 1)
        throw Error(code::InvalidArgument, "dbpp_get_data needs a descriptor with one variable");
    if ((serverCursor_.empty() && !wholeResult_) || pos_ < 1 || (rows_ >= 0 && pos_ > rows_))
        throw Error(code::NoCurrentRow, "Cursor '" + name_ + "' is not on a row");
    if (longRow_ != pos_ || longColumn_ != column) {
        const auto [result, row] = rowInWindow(conn, pos_);
        const OutputColumn &c = columns_[static_cast<std::size_t>(column - 1)];
        longNull_ = PQgetisnull(result, row, c.column) != 0;
        std::string_view raw(PQgetvalue(result, row, c.column),
                             static_cast<std::size_t>(PQgetlength(result, row, c.column)));
        if (c.type == sql::oid::Bytea)
            longValue_ = binary_ ? std::string(raw) : decodeBytea(raw);
        else if (binary_)
            conn.session().charset.toCaller(binaryToText(raw.data(), static_cast<int>(raw.size()), c.type, floatDigits_),
                                            longValue_);
        else
            conn.session().charset.toCaller(raw, longValue_);
        longRow_ = pos_;
        longColumn_ = column;
    }
    SQLVAR &v = output->sqlvar[0];
    if (!v.sqldata)
        throw Error(code::InvalidArgument, "dbpp_get_data: the variable has no data buffer");
    if (longNull_ && !v.sqlind)
        throw Error(code::NoIndicator, "No indicator variable for a NULL result");
    const std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(offset), longValue_.size());
    const std::size_t left = longNull_ ? 0 : longValue_.size() - start;
    auto *p = static_cast<unsigned char *>(v.sqldata);
    std::size_t n;
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_BINARY:
    case DT_VARCHAR: {
        n = std::min<std::size_t>(left, v.sqllen > 2 ? static_cast<std::size_t>(v.sqllen) - 2 : 0);
        const uint16_t count16 = static_cast<uint16_t>(n);
        std::memcpy(p, &count16, 2);
        std::memcpy(p + 2, longValue_.data() + start, n);
        break;
    }
    case DT_LONGBINARY:
    case DT_LONGVARCHAR: {
        uint32_t head[3];
        std::memcpy(head, p, sizeof head);
        n = std::min<std::size_t>(left, head[0]);
        head[1] = static_cast<uint32_t>(n);
        head[2] = static_cast<uint32_t>(std::min<std::size_t>(left, UINT32_MAX));
        std::memcpy(p, head, sizeof head);
        std::memcpy(p + sizeof head, longValue_.data() + start, n);
        break;
    }
    default:
        throw Error(code::ConversionError, "dbpp_get_data delivers into binary or character variables (524, 448, 528, 456)");
    }
    conn.sqlca()->sqlerrd[2] = static_cast<int32_t>(n);
    if (v.sqlind)
        *v.sqlind = longNull_ ? -1 : static_cast<int16_t>(n < left ? std::min<std::size_t>(left, 32767) : 0);
    if (n < left)
        conn.warn(code::Truncated, "More data follows");
}

// ---- the table of cursors -------------------------------------------------------------

Cursor &CursorTable::declare(const std::string &name, int16_t statement, uint32_t options)
{
    const std::string key = sql::lowerAscii(name);
    auto it = cursors_.find(key);
    if (it != cursors_.end() && it->second->isOpen())
        throw Error(code::CursorAlreadyOpen, "Cursor '" + name + "' is already open");
    auto cursor = std::make_unique<Cursor>(name, statement, options);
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
        it = cursors_.erase(it);
    }
}

} // namespace qdbclient
