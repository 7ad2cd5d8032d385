// Positioned update, delete and insert through a cursor.
//
// The server cursor is insensitive and holdable, so the library does not change rows
// "where current of" it: it identifies the current row by the key of the one table the
// cursor's columns come from (its primary key, or a unique index over non-null columns,
// all of them among the cursor's columns) and changes that row by key, in one statement
// that either changes exactly that row or nothing. The same statement checks that the
// row still holds the values the cursor read, so a change someone committed since is
// never overwritten unseen.
#include "client/src/connection.h"
#include "client/src/cursor.h"
#include "client/src/sql_tokenizer.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qdbclient {

namespace {

// The name ends at the declared length, at the end of the fixed array or at the first zero byte,
// whichever comes first. A length of zero or less gives an empty name, which update() and insert()
// take as unnamed.
std::string varName(const SQLVAR &v)
{
    const std::size_t n = std::min<std::size_t>(v.sqlname.length > 0 ? static_cast<std::size_t>(v.sqlname.length) : 0,
                                                sizeof v.sqlname.data);
    return std::string(v.sqlname.data, strnlen(v.sqlname.data, n));
}

// Parameters that keep their values alive.
struct OwnedParams {
    // Owns the bytes that the pointers in params refer to. The pointers are taken in finish() and
    // not in add(), because a growing vector moves its elements and would leave earlier pointers
    // dangling.
    std::vector<PgValue> values;
    Params params;
    void add(PgValue v, sql::Oid type)
    {
        values.push_back(std::move(v));
        params.types.push_back(type);
    }
    // Call it once, after the last add(): it appends to the pointer arrays, so a second call would
    // double them, and a value added later would have a type but no pointer.
    const Params &finish()
    {
        for (const PgValue &v : values) {
            params.values.push_back(v.null ? nullptr : v.bytes.data());
            params.lengths.push_back(static_cast<int>(v.bytes.size()));
            params.formats.push_back(v.format);
        }
        return params;
    }
};

} // namespace

// Finds the one table behind the columns, reads its attributes from the catalog, then picks a
// unique index whose columns are all shown. The outcome is kept either way, in identity_ or
// notUpdatable_, so later calls cost no round trip.
const CursorTableIdentity &Cursor::identity(Connection &conn)
{
    if (identity_)
        return *identity_;
    // Records the reason before throwing, so that the next call gives the same answer at once. An
    // error thrown by a catalog query itself is not recorded, and the next call tries again.
    auto refuse = [&](const std::string &why) {
        notUpdatable_ = why;
        throw Error(code::CursorNotUpdatable, why);
    };
    if (!notUpdatable_.empty())
        throw Error(code::CursorNotUpdatable, notUpdatable_);
    if (!ours_)
        refuse("Cursor '" + name_ + "' reads the result set of a procedure, which cannot be changed through it");
    sql::Oid table = 0;
    for (const OutputColumn &c : columns_) {
        // libpq reports table 0 for a column that is not a plain table column. Such columns are
        // skipped, so SELECT id, a + b FROM t still resolves to t.
        const sql::Oid t = PQftable(shape_.get(), c.column);
        if (t == 0)
            continue;
        if (table != 0 && t != table)
            refuse("Cursor '" + name_ + "' cannot be changed: its columns come from more than one table");
        table = t;
    }
    if (table == 0)
        refuse("Cursor '" + name_ + "' cannot be changed: none of its columns is a column of a table");

    // Must outlive the lambda below, whose parameters point into this string each time a catalog
    // query runs.
    const std::string oidText = std::to_string(table);
    auto query = [&](const char *sql) {
        return conn.execute(sql, Params{{sql::oid::ObjectId}, {oidText.c_str()}, {0}, {0}}, Chain::Chained);
    };
    PgResult rel = query("SELECT n.nspname, c.relname, c.relkind FROM pg_catalog.pg_class c "
                         "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = $1");
    if (PQntuples(rel.get()) != 1)
        refuse("Cursor '" + name_ + "' cannot be changed: its table no longer exists");
    const std::string tableName = PQgetvalue(rel.get(), 0, 1);
    const char kind = PQgetvalue(rel.get(), 0, 2)[0];
    // Ordinary and partitioned tables pass; views, materialized views and foreign tables have
    // other relkind letters and are refused.
    if (kind != 'r' && kind != 'p')
        refuse("Cursor '" + name_ + "' cannot be changed: '" + tableName + "' is not a table");

    CursorTableIdentity id;
    id.table = table;
    id.qualifiedName = sql::quoteIdentifier(PQgetvalue(rel.get(), 0, 0)) + "." + sql::quoteIdentifier(tableName);
    PgResult atts = query("SELECT attnum, attname, atttypid, attnotnull FROM pg_catalog.pg_attribute "
                          "WHERE attrelid = $1 AND attnum > 0 AND NOT attisdropped");
    struct Att {
        std::string name;
        sql::Oid type;
        bool notNull;
    };
    // Keyed by attribute number, the number that both PQftablecol and an index's indkey use.
    // Numbers need not be contiguous, since dropped columns leave gaps.
    std::map<int, Att> byNumber;
    for (int i = 0; i < PQntuples(atts.get()); ++i)
        byNumber[std::atoi(PQgetvalue(atts.get(), i, 0))] = {
            PQgetvalue(atts.get(), i, 1),
            static_cast<sql::Oid>(std::strtoul(PQgetvalue(atts.get(), i, 2), nullptr, 10)),
            PQgetvalue(atts.get(), i, 3)[0] == 't'};
    std::map<int, int> columnOfAttribute; // attnum -> first output column showing it
    for (std::size_t k = 0; k < columns_.size(); ++k) {
        const int c = columns_[k].column;
        // An expression gets number 0, which the catalog query above excludes, so the lookup fails
        // and the column is treated as not writable.
        const int attnum = PQftable(shape_.get(), c) == table ? PQftablecol(shape_.get(), c) : 0;
        auto att = byNumber.find(attnum);
        if (att == byNumber.end()) {
            // The placeholders keep both lists parallel to columns_, so that one index k serves
            // the column, its quoted name and its type throughout this code.
            id.attributes.emplace_back();
            id.attributeTypes.push_back(0);
            continue;
        }
        id.attributes.push_back(sql::quoteIdentifier(att->second.name));
        id.attributeTypes.push_back(att->second.type);
        // emplace keeps the first entry: for SELECT id, name, id the attribute of id maps to
        // output column 0, and the repeat at 2 changes nothing.
        columnOfAttribute.emplace(attnum, static_cast<int>(k));
    }
    // The primary key comes first, then other unique indexes by oid. A partial index is unique
    // only among the rows it covers, and an expression index has no plain columns to compare, so
    // neither can identify a row.
    PgResult keys = query("SELECT indkey::text FROM pg_catalog.pg_index WHERE indrelid = $1 AND indisunique "
                          "AND indisvalid AND indpred IS NULL AND indexprs IS NULL "
                          "ORDER BY indisprimary DESC, indexrelid");
    for (int i = 0; i < PQntuples(keys.get()) && id.keyColumns.empty(); ++i) {
        // indkey arrives as numbers separated by spaces. With "2 5", and attributes 2 and 5 shown
        // in output columns 0 and 3, cols becomes {0, 3}.
        std::istringstream in(PQgetvalue(keys.get(), i, 0));
        std::vector<int> cols;
        bool usable = true;
        for (int attnum; in >> attnum;) {
            auto shown = columnOfAttribute.find(attnum);
            auto att = byNumber.find(attnum);
            // A nullable column disqualifies the index: a unique index normally admits several
            // NULLs, and the key comparison with = would not match a NULL.
            if (shown == columnOfAttribute.end() || att == byNumber.end() || !att->second.notNull) {
                usable = false;
                break;
            }
            cols.push_back(shown->second);
        }
        if (usable && !cols.empty())
            id.keyColumns = std::move(cols);
    }
    if (id.keyColumns.empty())
        refuse(
            "Cursor '" + name_ + "' cannot be changed: the rows of '" + tableName +
            "' cannot be identified (no primary key or unique index of non-null columns among the cursor's columns)");
    // Set only after every check has passed, so a filled identity_ means the table and a usable
    // key are both known.
    identity_ = std::move(id);
    return *identity_;
}

void Cursor::checkChangeable(Connection &conn)
{
    requireUsable(conn);
    if (options_ & cursor_option::ReadOnly)
        throw Error(code::CursorNotUpdatable, "Cursor '" + name_ + "' was opened read-only");
    identity(conn);
}

std::vector<PgValue> Cursor::windowValues(int64_t row) const
{
    const auto [result, index] = locate(row);
    std::vector<PgValue> values;
    for (const OutputColumn &c : columns_) {
        PgValue v;
        v.null = PQgetisnull(result, index, c.column) != 0;
        v.format = binary_ ? 1 : 0;
        v.bytes.assign(PQgetvalue(result, index, c.column),
                       static_cast<std::size_t>(PQgetlength(result, index, c.column)));
        values.push_back(std::move(v));
    }
    return values;
}

std::vector<PgValue> Cursor::currentValues(Connection &conn)
{
    if (pos_ < 1 || (rows_ >= 0 && pos_ > rows_) || deleted_.count(pos_) || betweenRows_)
        throw Error(code::NoCurrentRow, "Cursor '" + name_ + "' is not on a row");
    if (keyset_ && seen_)
        return *seen_; // as the cursor last delivered or stored it
    if (auto changed = changedRows_.find(pos_); changed != changedRows_.end())
        return changed->second;
    if (!currentRow(conn).first)
        throw Error(code::RowChanged, "The current row of cursor '" + name_ + "' was deleted since it was read");
    return windowValues(pos_);
}

namespace {

// Which output column a descriptor variable names, and that it can be written.
int namedColumn(const std::vector<OutputColumn> &columns, const CursorTableIdentity &id, const std::string &name)
{
    // Names compare without regard to ASCII case, and the first matching column decides. The
    // answer is an index into columns_, and so also into the identity's parallel lists.
    const std::string wanted = sql::lowerAscii(name);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (sql::lowerAscii(columns[k].name) != wanted)
            continue;
        if (id.attributes[k].empty())
            throw Error(code::CursorNotUpdatable, "Column '" + name + "' of the cursor is not a column of its table");
        return static_cast<int>(k);
    }
    throw Error(code::ColumnNotFound, "Column '" + name + "' is not a column of the cursor");
}

// For DT_VARIABLE the data pointer holds the name of a session variable, and that variable's value
// is converted to the target type. Other types are converted straight from the host variable.
PgValue valueOf(Session &session, const SQLVAR &v, sql::Oid target)
{
    if ((v.sqltype & QDB_TYPE_MASK) == DT_VARIABLE) {
        if (!v.sqldata || (v.sqlind && *v.sqlind < 0))
            return PgValue{};
        const std::string name = session.charset.toServer(variableName(static_cast<const char *>(v.sqldata)));
        return Variables::valueFor(session.variables.get(name), target);
    }
    return fromHost(v, target, session.charset);
}

// The row as the cursor read it: found by its key, and still holding the values the
// cursor read of the columns in `checked` (compared as the server's text of each value,
// so that any type compares), so that a change someone made since is never overwritten.
std::string sameRowCondition(const CursorTableIdentity &id, OwnedParams &p, const std::vector<PgValue> &row,
                             const std::vector<bool> &checked)
{
    // Parameters are appended to those already in p, and each placeholder takes the count after
    // its add(). Updating name in a table keyed by id gives SET "name" = $1 WHERE "id" = $2 AND
    // "name"::text IS NOT DISTINCT FROM $3::text. Both row and checked need one entry per output
    // column.
    std::string where;
    for (std::size_t i = 0; i < id.keyColumns.size(); ++i) {
        const auto k = static_cast<std::size_t>(id.keyColumns[i]);
        // Keys compare with = in the column's own type, so the server can use the index.
        p.add(row[k], id.attributeTypes[k]);
        where += (i ? " AND " : "") + id.attributes[k] + " = $" + std::to_string(p.values.size());
    }
    for (std::size_t k = 0; k < id.attributes.size(); ++k) {
        if (id.attributes[k].empty() || !checked[k])
            continue;
        // IS NOT DISTINCT FROM counts two NULLs as equal; with = a row whose checked column was
        // read as NULL would not match.
        p.add(row[k], id.attributeTypes[k]);
        where += " AND " + id.attributes[k] + "::text IS NOT DISTINCT FROM $" + std::to_string(p.values.size()) +
                 "::text";
    }
    return where;
}

// Every output column as stored, in the server's text format (NULL for expressions).
std::string returnedColumns(const CursorTableIdentity &id)
{
    // One entry per output column, so that field i of the returned row is output column i and key
    // column numbers can index it directly.
    std::string list;
    for (std::size_t k = 0; k < id.attributes.size(); ++k)
        list += (k ? ", " : "") + (id.attributes[k].empty() ? std::string("NULL") : id.attributes[k]);
    return list;
}

// Reads row 0 without testing that it exists; callers check the row count first.
std::vector<PgValue> returnedRow(const PGresult *r)
{
    std::vector<PgValue> row;
    for (int i = 0; i < PQnfields(r); ++i) {
        PgValue v;
        v.null = PQgetisnull(r, 0, i) != 0;
        v.bytes.assign(PQgetvalue(r, 0, i), static_cast<std::size_t>(PQgetlength(r, 0, i)));
        row.push_back(std::move(v));
    }
    return row;
}

} // namespace

void Cursor::update(Connection &conn, Session &session, const SQLDA *input)
{
    checkChangeable(conn);
    const CursorTableIdentity &id = *identity_;
    const std::vector<PgValue> read = currentValues(conn);
    OwnedParams p;
    std::string assignments;
    // An update checks the columns it writes: others' changes of other columns stay.
    std::vector<bool> written(columns_.size(), false);
    const int n = input ? std::min<int>(input->sqld, input->sqln) : 0;
    for (int i = 0; i < n; ++i) {
        const SQLVAR &v = input->sqlvar[i];
        const std::string name = session.charset.toServer(varName(v));
        if (name.empty())
            continue; // an unnamed variable leaves its column alone
        const auto k = static_cast<std::size_t>(namedColumn(columns_, id, name));
        if (!v.sqldata && !(v.sqlind && *v.sqlind < 0))
            throw Error(code::InvalidArgument,
                        "Column '" + name + "' is named without a value (no data, indicator not NULL)");
        p.add(valueOf(session, v, id.attributeTypes[k]), id.attributeTypes[k]);
        assignments += (assignments.empty() ? "" : ", ") + id.attributes[k] + " = $" + std::to_string(p.values.size());
        written[k] = true;
    }
    if (assignments.empty())
        return;
    const std::string sql = "UPDATE " + id.qualifiedName + " SET " + assignments + " WHERE " +
                            sameRowCondition(id, p, read, written) + " RETURNING " + returnedColumns(id);
    PgResult r = conn.execute(sql, p.finish(), Chain::Chained);
    if (PQntuples(r.get()) != 1)
        throw Error(code::RowChanged,
                    "The current row of cursor '" + name_ + "' was changed or deleted since it was read");
    if (keyset_) {
        // The row is read again by its key (which the update may have changed); until
        // then the values stored are what the next change of it checks.
        std::vector<PgValue> stored = returnedRow(r.get());
        std::vector<std::string> key;
        for (const int k : id.keyColumns)
            key.push_back(stored[static_cast<std::size_t>(k)].bytes);
        bool keyChanged = false;
        for (std::size_t i = 0; i < key.size(); ++i) {
            std::string &held = keys_[i][static_cast<std::size_t>(pos_ - 1)];
            keyChanged = keyChanged || held != key[i];
            held = key[i];
        }
        if (keyChanged)
            forgetKey(key, pos_);
        dropWindows(conn);
        seen_ = std::move(stored);
    } else {
        changedRows_[pos_] = returnedRow(r.get());
    }
    conn.sqlca()->sqlerrd[2] = 1;
}

void Cursor::remove(Connection &conn)
{
    checkChangeable(conn);
    const CursorTableIdentity &id = *identity_;
    const std::vector<PgValue> read = currentValues(conn);
    OwnedParams p;
    const std::string sql = "DELETE FROM " + id.qualifiedName + " WHERE " +
                            sameRowCondition(id, p, read, std::vector<bool>(columns_.size(), true)) + " RETURNING 1";
    PgResult r = conn.execute(sql, p.finish(), Chain::Chained);
    if (PQntuples(r.get()) != 1)
        throw Error(code::RowChanged,
                    "The current row of cursor '" + name_ + "' was changed or deleted since it was read");
    if (keyset_) {
        // The row leaves the keyset; the cursor stands where it was.
        leaveKeyset(pos_);
        dropWindows(conn);
    } else {
        deleted_.insert(pos_);
        changedRows_.erase(pos_);
    }
    conn.sqlca()->sqlerrd[2] = 1;
}

void Cursor::insert(Connection &conn, Session &session, const SQLDA *input, SQLDA *output)
{
    checkChangeable(conn);
    const CursorTableIdentity &id = *identity_;
    OwnedParams p;
    std::string names, places;
    const int n = input ? std::min<int>(input->sqld, input->sqln) : 0;
    for (int i = 0; i < n; ++i) {
        const SQLVAR &v = input->sqlvar[i];
        const std::string name = session.charset.toServer(varName(v));
        if (name.empty())
            continue; // unnamed: the column takes its default
        const auto k = static_cast<std::size_t>(namedColumn(columns_, id, name));
        // Without a data pointer the column is stored as NULL.
        p.add(valueOf(session, v, id.attributeTypes[k]), id.attributeTypes[k]);
        names += (names.empty() ? "" : ", ") + id.attributes[k];
        places += (places.empty() ? "$" : ", $") + std::to_string(p.values.size());
    }
    std::string returning;
    for (std::size_t k = 0; k < columns_.size(); ++k)
        returning += (k ? ", " : "") + (id.attributes[k].empty() ? std::string("NULL") : id.attributes[k]);
    const std::string sql = "INSERT INTO " + id.qualifiedName +
                            (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + places + ")") +
                            " RETURNING " + returning;
    PgResult r = conn.execute(sql, p.finish(), Chain::Chained);
    SQLCA &ca = *conn.sqlca();
    ca.sqlerrd[2] = 1;
    if (keyset_ && PQntuples(r.get()) == 1) {
        // An inserted row joins the keyset at its end (a deleted row's entry of the same
        // key leaves it); a cursor after the last row stays after it.
        std::vector<std::string> key;
        for (const int k : id.keyColumns)
            key.emplace_back(PQgetvalue(r.get(), 0, k), static_cast<std::size_t>(PQgetlength(r.get(), 0, k)));
        forgetKey(key, 0);
        const bool afterLast = pos_ > rows_;
        for (std::size_t i = 0; i < key.size(); ++i)
            keys_[i].push_back(key[i]);
        ++rows_;
        if (afterLast)
            pos_ = rows_ + 1;
        dropWindows(conn);
    }
    if (!output || PQntuples(r.get()) != 1)
        return;
    bool truncated = false;
    const int vars = std::min<int>(output->sqld, output->sqln);
    for (int k = 0; k < static_cast<int>(columns_.size()) && k < vars; ++k) {
        SQLVAR &v = output->sqlvar[k];
        truncated |= toHost(PQgetvalue(r.get(), 0, k), PQgetlength(r.get(), 0, k), PQgetisnull(r.get(), 0, k) != 0,
                            columns_[static_cast<std::size_t>(k)].type, v, session.charset);
    }
    if (truncated) {
        markTruncated(ca);
    }
}

} // namespace qdbclient
