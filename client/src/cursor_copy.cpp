// The numbered copy: the cursor's rows in a temporary table, read by row number after a far jump.
#include "client/src/cursor_p.h"

#include "client/src/sql_tokenizer.h"

#include <algorithm>
#include <cstdlib>

namespace qdbclient {

using namespace cursor_detail;

namespace {

// A jump that would walk the server cursor over more rows than this builds the numbered
// copy: past it the walk costs more than a few milliseconds.
constexpr int64_t kCopyJump = 50000;

} // namespace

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
    const std::string name = serverObjectName("qdb_rows_");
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

} // namespace qdbclient
