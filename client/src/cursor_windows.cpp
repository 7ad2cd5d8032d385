// Windows of rows: moving the server cursor, reading windows and sending the next ones ahead.
#include "client/src/cursor_p.h"

#include "client/src/sql_tokenizer.h"

#include <algorithm>
#include <cstdlib>

namespace qdbclient {

using namespace cursor_detail;

namespace {

// Reading forwards without a window size of the caller's, each window sent ahead holds
// twice the rows of the one before, up to this many (and kWindowBytes).
constexpr int kSequentialRows = 2048;

// FETCHes on their way while the caller reads forwards: two keep the server busy.
constexpr std::size_t kAhead = 2;

// A walk of the server cursor over this many rows forwards costs about what a window read
// by the position index does.
constexpr int64_t kShortWalk = 4096;

// A jump in a keyset reads few rows by key: each costs an index lookup.
constexpr int kKeysetJumpRows = 16;

// Later windows hold at most about this much memory (at least the block asked for).
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;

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

} // namespace

void Cursor::dropWindows(Connection &conn)
{
    dropAhead(conn);
    window_.reset();
    windowRows_ = 0;
    prior_.reset();
    priorRows_ = 0;
    longRow_ = -1;
}

void Cursor::serverMove(Connection &conn, int64_t target)
{
    dropAhead(conn);
    settleIndex(conn);
    // The server cursor failed with a row: reads before it run the query again.
    if (failure_) {
        if (target < failedRow_)
            return;
        throw *failure_;
    }
    if (rows_ >= 0)
        target = std::clamp<int64_t>(target, 0, rows_ + 1);
    if (target == serverPos_)
        return;
    const int64_t from = serverPos_;
    try {
        moveServerCursor(conn, target);
    } catch (const Error &e) {
        // A move over a row whose value fails takes the server cursor with it, as a
        // FETCH's failure does.
        if (!conn.connected() || !failsWithARow(e))
            throw;
        findFailingRow(conn, e, target > from ? from : 0, target);
        throw;
    }
}

bool Cursor::failsWithARow(const Error &e) const noexcept
{
    const std::string &state = e.sqlstate();
    return ours_ && !keyset_ && !wholeResult_ && e.sqlcode() != code::Cancelled && state != "34000" &&
           state != "25P02" && state != "55000";
}

// Finds the first row whose value fails by moving a cursor of the query run again
// (rows 1..good are known to be made, the failure lies at `bad` or before; beyond
// INT32_MAX: not known), on the error path only: a rerun per halving.
void Cursor::findFailingRow(Connection &conn, const Error &e, int64_t good, int64_t bad)
{
    const std::string again = sql::quoteIdentifier(serverCursor_ + "_again");
    const bool bounded = bad <= INT32_MAX;
    while (!bounded || bad - good > 1) {
        const int64_t tried = bounded ? good + (bad - good) / 2 : std::max<int64_t>(64, 2 * good);
        const std::string move = "MOVE FORWARD " + std::to_string(tried) + " IN " + again;
        try {
            PgResult r = runAgain(conn, again, {move}, 0);
            const int64_t moved = tagCount(r.get());
            good = moved;
            if (moved < tried) { // the rows end before the failing one now
                bad = moved + 1;
                break;
            }
        } catch (const Error &f) {
            if (!conn.connected() || f.sqlcode() == code::Cancelled)
                throw;
            bad = tried;
            if (!bounded)
                return findFailingRow(conn, e, good, bad);
        }
    }
    failure_ = e;
    failedRow_ = good + 1;
    dropAhead(conn);
}

void Cursor::moveServerCursor(Connection &conn, int64_t target)
{
    // Far behind, the walk back costs more than a walk from the start.
    if (target > 0 && target < serverPos_ && (serverPos_ - target) * kBackwardCost > target) {
        const std::string rewind = fetchCommand("MOVE ABSOLUTE 0 IN");
        const std::string forwards = fetchCommand(("MOVE FORWARD " + std::to_string(target) + " IN").c_str());
        conn.request({plain(rewind), plain(forwards)}, Chain::Chained);
        serverPos_ = target;
        return;
    }
    if (target < serverPos_ || (rows_ >= 0 && target <= rows_)) {
        conn.execute(fetchCommand(("MOVE ABSOLUTE " + std::to_string(target) + " IN").c_str()));
        serverPos_ = target;
        return;
    }
    const int64_t d = target - serverPos_;
    const std::string by = d > INT32_MAX ? std::string("ALL") : std::to_string(d);
    PgResult r = conn.execute(fetchCommand(("MOVE FORWARD " + by + " IN").c_str()));
    const int64_t moved = tagCount(r.get());
    if (moved < d) {
        rows_ = serverPos_ + moved;
        serverPos_ = rows_ + 1;
    } else {
        serverPos_ = target;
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

std::shared_ptr<Flight> Cursor::sendWindow(Connection &conn, int64_t first, int size, bool fromIndex)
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
            return PQsendQueryParams(c, keysetSelect_.c_str(), static_cast<int>(values.size()), keyArrayTypes_.data(),
                                     values.data(), nullptr, nullptr, binary_ ? 1 : 0);
            },
            Chain::Chained);
    }
    const std::string command = fromIndex ? indexSelect_
                                          : fetchCommand(("FETCH FORWARD " + std::to_string(size) + " FROM").c_str());
    const std::string from = std::to_string(first);
    const std::string to = std::to_string(first + size - 1);
    const char *const range[] = {from.c_str(), to.c_str()};
    const int format = binary_ ? 1 : 0;
    return conn.requestAhead(
        [&](PGconn *c) {
        return PQsendQueryParams(c, command.c_str(), fromIndex ? 2 : 0, nullptr, fromIndex ? range : nullptr, nullptr,
                                 nullptr, format);
        },
        Chain::Chained);
}

PgResult Cursor::receiveWindow(Connection &conn, const std::shared_ptr<Flight> &flight, int64_t first, int size,
                               bool fromIndex)
{
    std::optional<Error> failed;
    PgResult r;
    const auto take = [&](const std::shared_ptr<Flight> &f) {
        try {
            r = conn.collect(f);
        } catch (const Error &e) {
            if (!conn.connected() || e.sqlcode() == code::Cancelled)
                throw;
            failed = e;
        }
    };
    take(flight);
    // Another request, sent before this one, failed, and this one ran in the transaction
    // it left failed (undone since): the read did not run, so it is sent again.
    if (failed && failed->sqlstate() == "25P02") {
        failed.reset();
        dropAhead(conn);
        if (!keyset_ && !fromIndex)
            serverMove(conn, first - 1);
        if (failure_)
            return rerunWindow(conn, first, static_cast<int>(std::min<int64_t>(size, failedRow_ - first)));
        take(sendWindow(conn, first, size, fromIndex));
    }
    if (fromIndex) {
        if (!failed && PQntuples(r.get()) == std::min<int64_t>(size, indexedRows_ - first + 1))
            return r;
        if (failed)
            leaveIndex(conn, *failed);
        dropAhead(conn);
        return walkWindow(conn, first, size);
    }
    if (!failed)
        return r;
    // A FETCH sends its rows only once all are made, and a failure takes the server
    // cursor with it: the rows before the failing one are read again. (A cursor that is
    // gone, or whose transaction is failed, has no failing row.)
    if (!failsWithARow(*failed))
        throw *failed;
    dropAhead(conn);
    PgResult rows = rowsBefore(conn, first, size);
    failure_ = failed;
    failedRow_ = first + (rows ? PQntuples(rows.get()) : 0);
    // Failing at its first row, the window holds none: a block that began in the window
    // before still gets its rows from there.
    if (!rows)
        rows.reset(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK));
    if (!rows)
        throw Error(code::MemoryExhausted, "Out of memory reading the rows of cursor '" + name_ + "'");
    return rows;
}

PgResult Cursor::walkWindow(Connection &conn, int64_t first, int size)
{
    serverMove(conn, first - 1);
    if (failure_)
        return rerunWindow(conn, first, static_cast<int>(std::min<int64_t>(size, failedRow_ - first)));
    PgResult r = receiveWindow(conn, sendWindow(conn, first, size, false), first, size, false);
    if (!failure_)
        fetched(first, size, PQntuples(r.get()));
    return r;
}

// Runs the query again in a cursor of its own and halves the block until it reads
// without failing: the longest run of rows from `first` that the server can make.
PgResult Cursor::rowsBefore(Connection &conn, int64_t first, int size)
{
    const std::string again = sql::quoteIdentifier(serverCursor_ + "_again");
    const std::string skip = "MOVE FORWARD " + std::to_string(first - 1) + " IN " + again;
    const int format = binary_ ? 1 : 0;
    PgResult best;
    int good = 0, bad = size;
    while (bad - good > 1) {
        const int tried = good + (bad - good) / 2;
        const std::string read = "FETCH FORWARD " + std::to_string(tried) + " FROM " + again;
        try {
            PgResult r = runAgain(conn, again, {skip, read}, format);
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

PgResult Cursor::rerunWindow(Connection &conn, int64_t first, int size)
{
    const std::string again = sql::quoteIdentifier(serverCursor_ + "_again");
    const std::string skip = "MOVE FORWARD " + std::to_string(first - 1) + " IN " + again;
    const std::string read = "FETCH FORWARD " + std::to_string(size) + " FROM " + again;
    return runAgain(conn, again, {skip, read}, binary_ ? 1 : 0);
}

PgResult Cursor::runAgain(Connection &conn, const std::string &again, const std::vector<std::string> &commands,
                          int format)
{
    const std::string declare = "DECLARE " + again + " NO SCROLL CURSOR FOR " + stmt_->tr.sql;
    std::vector<Send> steps{withInputs(declare, *stmt_, inputs_)};
    for (std::size_t i = 0; i < commands.size(); ++i)
        steps.push_back(plain(commands[i], i + 1 == commands.size() ? format : 0));
    if (conn.session().chained || conn.inTransaction()) {
        PgResult r = conn.request(steps, Chain::Chained);
        conn.execute("CLOSE " + again, Chain::Chained);
        return r;
    }
    // A cursor without hold lives in a transaction: outside one (the option chained OFF)
    // the request brings its own and rolls it back.
    static const std::string begin = "BEGIN", rollback = "ROLLBACK";
    steps.insert(steps.begin(), plain(begin));
    steps.push_back(plain(rollback));
    const std::shared_ptr<Flight> flight = conn.requestAhead(steps, Chain::AsSent);
    try {
        std::vector<PgResult> results = conn.collectEach(flight);
        return std::move(results[results.size() - 2]);
    } catch (const Error &) {
        if (conn.connected() && conn.inTransaction())
            conn.execute(rollback, Chain::AsSent);
        throw;
    }
}

void Cursor::sendAhead(Connection &conn, int size)
{
    while (ahead_.size() < kAhead && !failure_) {
        const int64_t first = ahead_.empty() ? windowEnd() : ahead_.back().first + ahead_.back().size;
        if (keyset_ && first > rows_)
            return;
        if (!ahead_.empty() && prefetchGrows_)
            size = std::max(size, std::min({ahead_.back().size * 2, windowLimit_, kSequentialRows}));
        // A FETCH continues where the server cursor stands: it is the cheapest read there.
        bool fromIndex = false;
        if (!keyset_) {
            if (ahead_.empty())
                settleIndex(conn);
            const bool walks = ahead_.empty() ? serverPos_ == first - 1 : !ahead_.back().fromIndex;
            fromIndex = !walks && indexHolds(first, size);
            if (!walks && !fromIndex)
                return;
        }
        ahead_.push_back({sendWindow(conn, first, size, fromIndex), first, size, fromIndex});
    }
}

void Cursor::takeAhead(Connection &conn)
{
    const Ahead next = std::move(ahead_.front());
    ahead_.pop_front();
    PgResult r = receiveWindow(conn, next.flight, next.first, next.size, next.fromIndex);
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
    if (!next.fromIndex)
        fetched(next.first, next.size, got);
    if (next.opening) {
        // As a window read on its own: the row size sets the next windows' size, and
        // nothing is sent ahead before the caller reads on.
        limitWindows();
        return;
    }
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
            if (!next.fromIndex)
                fetched(next.first, next.size, PQntuples(r.get()));
        } catch (const Error &e) {
            if (!conn.connected())
                throw;
            // A FETCH that failed with a row took the server cursor with it: the failing
            // row lies in its window. (One that ran in a failed transaction or was
            // cancelled moved nothing; the next read reports.)
            if (!next.fromIndex && !failure_ && failsWithARow(e))
                findFailingRow(conn, e, next.first - 1, next.first + next.size - 1);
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
        if (!ahead_.empty() && ahead_.front().first == windowEnd() && first >= windowFirst_ &&
            first < ahead_.front().first + ahead_.front().size) {
            takeAhead(conn);
            continue;
        }
        fill(conn, first, count);
        if (failure_ && first >= failedRow_)
            throw *failure_;
        // Rows gone from a keyset window leave it short: read on.
        if (!keyset_)
            return;
    }
}

void Cursor::retireWindow(bool keepAsPrior)
{
    if (keepAsPrior) {
        prior_ = std::move(window_);
        priorFirst_ = windowFirst_;
        priorRows_ = windowRows_;
    } else {
        prior_.reset();
        priorRows_ = 0;
    }
    window_.reset();
    windowRows_ = 0;
}

void Cursor::fill(Connection &conn, int64_t first, int count)
{
    dropAhead(conn);
    // The slice on its way moves the server cursor (and the server answers it first anyway).
    settleIndex(conn);
    int size = std::max(count, std::min(windowLimit_, prefetchRows_));
    // A jump read by the index brings a small window: reading on from there, the next
    // windows come ahead as usual.
    if ((keyset_ || (!index_.empty() && !indexFailed_)) &&
        !(windowRows_ > 0 && first + count >= windowStart() - size && first <= windowEnd()))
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
    if (failure_) {
        // The server cursor failed with the failing row: the rows before it come from the
        // query run again.
        if (first >= failedRow_)
            throw *failure_;
        retireWindow(continues);
        window_ = rerunWindow(conn, start, static_cast<int>(std::min<int64_t>(size, failedRow_ - start)));
        windowFirst_ = start;
        windowRows_ = PQntuples(window_.get());
        return;
    }
    // Near the server cursor's position (forwards) a FETCH costs less than a read by the index.
    const int64_t back = serverPos_ - (start - 1);
    const int64_t walkCost = back > 0 ? std::min(back * kBackwardCost, start - 1) : -back;
    const bool fromIndex = !keyset_ && indexHolds(start, size) && walkCost > kShortWalk;
    // A far jump lands far from the window held (or, without one, from the server cursor,
    // which a slice of the index may have moved elsewhere); each grows the index by a slice.
    const int64_t distance = windowRows_ > 0 ? std::abs(start - windowFirst_) : walkLength(start - 1);
    const bool far = !keyset_ && ours_ && (distance > kIndexJump || farMove_);
    farMove_ = false;
    if (!fromIndex && !keyset_)
        serverMove(conn, start - 1);
    retireWindow(continues);
    window_ = receiveWindow(conn, sendWindow(conn, start, size, fromIndex), start, size, fromIndex);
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
    if (!fromIndex)
        fetched(start, size, got);
    limitWindows();
    if (forwards && got == size)
        sendAhead(conn, size);
    if (far)
        growIndex(conn);
}

void Cursor::limitWindows()
{
    if (windowRows_ <= 0)
        return;
    const std::size_t perRow = std::max<std::size_t>(1, PQresultMemorySize(window_.get()) /
                                                            static_cast<std::size_t>(windowRows_));
    windowLimit_ = static_cast<int>(std::clamp<std::size_t>(kWindowBytes / perRow, 1, 32767));
}

std::pair<const PGresult *, int> Cursor::locate(int64_t row) const
{
    if (row >= windowFirst_)
        return {window_.get(), static_cast<int>(row - windowFirst_)};
    return {prior_.get(), static_cast<int>(row - priorFirst_)};
}

std::pair<const PGresult *, int> Cursor::currentRow(Connection &conn)
{
    try {
        // A keyset cursor stays on its row while rows before it leave the keyset; when its
        // own row has gone, it stands where the row was.
        for (;;) {
            const uint64_t drops = keysetDrops_;
            window(conn, pos_, 1);
            if (betweenRows_)
                return {nullptr, -1};
            if (keysetDrops_ == drops)
                break;
        }
    } catch (const Error &e) {
        if (serverCursorGone(conn, e))
            removed(conn);
        throw;
    }
    if (pos_ < windowStart() || pos_ >= windowEnd())
        throw Error(code::NoCurrentRow, "Cursor '" + name_ + "' is not on a row");
    return locate(pos_);
}

std::string Cursor::windowText(const PGresult *result, int row, int column) const
{
    const char *value = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    if (binary_)
        return binaryToText(value, length, PQftype(result, column));
    return std::string(value, static_cast<std::size_t>(length));
}

} // namespace qdbclient
