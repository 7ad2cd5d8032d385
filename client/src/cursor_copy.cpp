// The position index: for the rows of a cursor over one table, the row versions they were
// read from, so that a far jump reads its window by row version instead of walking.
#include "client/src/cursor_p.h"

#include "client/src/sql_tokenizer.h"

#include <algorithm>
#include <cstdlib>

namespace qdbclient {

using namespace cursor_detail;

namespace {

// Rows one slice of the index takes: about 0.1 s of server time for rows of a hundred
// bytes, which the next far jump may have to wait for.
constexpr int kIndexSlice = 32768;

// Rows of one index block (one row of the index table); slices start on a block.
constexpr int kIndexBlock = 64;

} // namespace

int64_t Cursor::walkLength(int64_t target) const noexcept
{
    if (target >= serverPos_)
        return target - serverPos_;
    return std::min(serverPos_ - target, target);
}

bool Cursor::indexHolds(int64_t first, int size) const noexcept
{
    if (index_.empty() || indexFailed_ || first < 1)
        return false;
    const int64_t last = indexDone_ ? std::min<int64_t>(first + size - 1, rows_) : first + size - 1;
    return first <= last && last <= indexedRows_;
}

void Cursor::leaveIndex(Connection &conn, const Error &e)
{
    indexFlight_.reset();
    indexedRows_ = 0;
    indexDone_ = false;
    if (e.sqlstate() != "42P01") {
        indexFailed_ = true; // the table changed its columns, say: the walk stays
        return;
    }
    // A rollback of the transaction that made the index removed it (or the cursor's
    // table is gone): what is left goes, and the next far jump makes the index again.
    dropIndex(conn);
}

void Cursor::dropIndex(Connection &conn)
{
    // Dropped in an open transaction, they would come back with a rollback.
    if (conn.inTransaction()) {
        conn.session().copiesDroppedInTransaction.push_back(index_);
        conn.session().copiesDroppedInTransaction.push_back(indexShape_);
    }
    conn.execute("DROP TABLE IF EXISTS " + index_ + ", " + indexShape_, Chain::Guarded);
    index_.clear();
    indexShape_.clear();
}

// The cursor's rows come from the server cursor itself (a function of the session walks
// it), so the index holds the rows of the cursor's snapshot in its order; each is matched
// to the row version of the table by its key and by the binary image of every column. A
// row whose table row has changed since gets no version: its windows are read by the walk.
// The columns' types come from the query (a table made from it without rows): no type name
// enters SQL text.
bool Cursor::createIndex(Connection &conn)
{
    if (!ours_ || !stmt_ || stmt_->tr.call)
        return false;
    try {
        identity(conn);
    } catch (const Error &e) {
        if (!conn.connected() || e.sqlcode() == code::Cancelled)
            throw;
        return false;
    }
    const CursorTableIdentity &id = *identity_;
    const int n = PQnfields(shape_.get());
    if (static_cast<int>(id.attributes.size()) != n)
        return false;
    for (const std::string &attribute : id.attributes)
        if (attribute.empty())
            return false; // an expression has no row version
    const std::string oid = std::to_string(id.table);
    // Only a plain table's row versions are unique by ctid; a rewrite (VACUUM FULL,
    // CLUSTER, TRUNCATE) gives the table a new file and leaves the index.
    PgResult file = conn.execute("SELECT pg_catalog.pg_relation_filenode(c.oid) FROM pg_catalog.pg_class c "
                                 "WHERE c.oid = $1 AND c.relkind = 'r'",
                                 Params{{sql::oid::ObjectId}, {oid.c_str()}, {0}, {0}}, Chain::Chained);
    if (PQntuples(file.get()) != 1 || PQgetisnull(file.get(), 0, 0))
        return false;
    const std::string filenode = PQgetvalue(file.get(), 0, 0);

    const std::string number = serverObjectName("");
    const std::string index = "pg_temp.qdb_rows_" + number;
    const std::string shape = "pg_temp.qdb_shape_" + number;
    std::string columns, tableColumns, keys;
    for (int i = 0; i < n; ++i) {
        columns += (i ? ", q.c" : "q.c") + std::to_string(i + 1);
        tableColumns += (i ? ", t." : "t.") + id.attributes[static_cast<std::size_t>(i)];
    }
    for (std::size_t i = 0; i < id.keyColumns.size(); ++i) {
        const auto k = static_cast<std::size_t>(id.keyColumns[i]);
        keys += (i ? " AND t." : "t.") + id.attributes[k] + " = q.c" + std::to_string(k + 1);
    }
    std::string names;
    for (int i = 0; i < n; ++i)
        names += (i ? ", c" : "c") + std::to_string(i + 1);
    const std::string block = std::to_string(kIndexBlock);
    const std::string same = "pg_catalog.pg_relation_filenode(" + oid +
                             "::pg_catalog.oid::pg_catalog.regclass) = " + filenode + "::pg_catalog.oid";

    const std::string createShape = "CREATE TEMPORARY TABLE " + shape + " (" + names +
                                    ") ON COMMIT PRESERVE ROWS AS SELECT q.* FROM (" + stmt_->tr.sql +
                                    ") q WITH NO DATA";
    const std::string createIndex = "CREATE TEMPORARY TABLE " + index +
                                    " (qdb_block bigint PRIMARY KEY, qdb_tids tid[], qdb_xmins xid[]) "
                                    "ON COMMIT PRESERVE ROWS";
    // Walks the cursor (named by a parameter) from where it stands to the slice: forwards,
    // or from the start when the slice lies behind.
    static const std::string reader =
        "CREATE OR REPLACE FUNCTION pg_temp.qdb_cursor_rows(c refcursor, at bigint, skip bigint, n integer, "
        "shape anyelement) RETURNS SETOF anyelement LANGUAGE plpgsql AS $qdb$ "
        "DECLARE r ALIAS FOR $0; i integer := 0; step bigint; "
        "BEGIN IF skip < at THEN MOVE ABSOLUTE 0 IN c; at := 0; END IF; "
        "IF skip > at THEN step := skip - at; MOVE FORWARD step IN c; END IF; "
        "LOOP EXIT WHEN i >= n; FETCH c INTO r; EXIT WHEN NOT FOUND; i := i + 1; RETURN NEXT r; END LOOP; END $qdb$";
    try {
        conn.request({withInputs(createShape, *stmt_, inputs_), plain(createIndex), plain(reader)}, Chain::Chained);
    } catch (const Error &e) {
        if (!conn.connected() || e.sqlcode() == code::Cancelled)
            throw;
        return false;
    }
    index_ = index;
    indexShape_ = shape;
    indexedRows_ = 0;
    indexDone_ = false;
    indexGrow_ = "WITH slice AS (INSERT INTO " + index +
                 " (qdb_block, qdb_tids, qdb_xmins) "
                 "SELECT ($3::bigint + q.qdb_n - 1) / " +
                 block +
                 ", pg_catalog.array_agg(t.ctid ORDER BY q.qdb_n), pg_catalog.array_agg(t.xmin ORDER BY q.qdb_n) "
                 "FROM pg_temp.qdb_cursor_rows($1, $2::bigint, $3::bigint, $4::integer, NULL::" +
                 shape + ") WITH ORDINALITY AS q(" + names + ", qdb_n) LEFT JOIN ONLY " + id.qualifiedName + " t ON " +
                 keys + " AND " + same + " AND ROW(" + tableColumns + ")::" + shape + " OPERATOR(pg_catalog.*=) ROW(" +
                 columns + ")::" + shape +
                 " GROUP BY 1 RETURNING pg_catalog.cardinality(qdb_tids) AS n) "
                 "SELECT COALESCE(pg_catalog.sum(n), 0)::bigint FROM slice";
    indexSelect_ =
        "SELECT " + tableColumns + " FROM " + index +
        " i CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(i.qdb_tids), pg_catalog.unnest(i.qdb_xmins)) WITH ORDINALITY AS k(tid, x, n) "
        "JOIN ONLY " +
        id.qualifiedName +
        " t ON t.ctid = k.tid AND t.xmin OPERATOR(pg_catalog.=) k.x "
        "WHERE i.qdb_block BETWEEN ($1::bigint - 1) / " +
        block + " AND ($2::bigint - 1) / " + block + " AND i.qdb_block * " + block +
        " + k.n BETWEEN $1::bigint AND $2::bigint AND " + same + " ORDER BY i.qdb_block, k.n";
    return true;
}

void Cursor::growIndex(Connection &conn)
{
    // The slice before was sent ahead of the window just read: its answer is in.
    settleIndex(conn);
    if (indexFailed_ || indexDone_)
        return;
    if (index_.empty() && !createIndex(conn)) {
        indexFailed_ = true;
        return;
    }
    // Windows on their way move the server cursor: the slice starts from where they leave it.
    dropAhead(conn);
    if (failure_)
        return; // the server cursor failed with a row
    const std::string at = std::to_string(serverPos_);
    const std::string skip = std::to_string(indexedRows_);
    const std::string rows = std::to_string(kIndexSlice);
    const char *const values[] = {serverCursor_.c_str(), at.c_str(), skip.c_str(), rows.c_str()};
    indexFlightRows_ = kIndexSlice;
    indexFlight_ = conn.requestAhead(
        [&](PGconn *c) { return PQsendQueryParams(c, indexGrow_.c_str(), 4, nullptr, values, nullptr, nullptr, 0); },
        Chain::Chained);
}

void Cursor::settleIndex(Connection &conn)
{
    if (!indexFlight_)
        return;
    const std::shared_ptr<Flight> flight = std::move(indexFlight_);
    indexFlight_.reset();
    try {
        PgResult r = conn.collect(flight);
        const int64_t got = std::atoll(PQgetvalue(r.get(), 0, 0));
        indexedRows_ += got;
        serverPos_ = indexedRows_;
        if (got < indexFlightRows_) {
            rows_ = indexedRows_;
            serverPos_ = rows_ + 1;
            indexDone_ = true;
        }
    } catch (const Error &e) {
        if (!conn.connected())
            throw;
        // The slice may have moved the server cursor before it failed. A cancelled slice,
        // or one that ran in a transaction another request had failed, is undone alone
        // and sent again on the next far jump.
        const bool again = e.sqlcode() == code::Cancelled || e.sqlstate() == "25P02";
        if (!again)
            leaveIndex(conn, e);
        if (!failure_) {
            conn.execute(fetchCommand("MOVE ABSOLUTE 0 IN"));
            serverPos_ = 0;
        }
        if (e.sqlcode() == code::Cancelled)
            throw;
    }
}

} // namespace qdbclient
