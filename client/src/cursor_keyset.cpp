// Keyset cursors: the keys of the rows, read at open, and rows that have gone since.
#include "client/src/cursor_p.h"

#include "client/src/sql_tokenizer.h"

#include <cstdlib>

namespace qdbclient {

using namespace cursor_detail;

namespace {

// Keys of a keyset cursor come from the server in slices of this many rows.
constexpr int kKeySlice = 65536;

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

} // namespace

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

    // The keys, read in slices by a cursor of their own (the query run for its keys),
    // held so that it can be declared outside a transaction too (the option chained OFF);
    // it is closed before anything commits.
    const std::string keyCursor = sql::quoteIdentifier(serverCursor_ + "_keys");
    const std::string declare = "DECLARE " + keyCursor + " NO SCROLL CURSOR WITH HOLD FOR SELECT " + keyColumns +
                                " FROM (" + stmt_->tr.sql + ") AS q(" + aliases + ")";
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
        if (!found[static_cast<std::size_t>(i)])
            leaveKeyset(first + i);
    }
    // Windows on their way were asked for by the keys as they stood.
    dropAhead(conn);
}

void Cursor::leaveKeyset(int64_t position)
{
    for (std::vector<std::string> &column : keys_)
        column.erase(column.begin() + (position - 1));
    --rows_;
    ++keysetDrops_;
    longRow_ = -1;
    if (position < pos_ || (betweenRows_ && position == pos_)) {
        --pos_;
    } else if (position == pos_) {
        // The cursor's own row left: it stands where the row was.
        --pos_;
        betweenRows_ = true;
        seen_.reset();
    }
    // The rows of the windows held are numbered from their first: a row that leaves
    // before them moves them up with it.
    if (windowRows_ > 0 && position < windowFirst_)
        --windowFirst_;
    if (priorRows_ > 0 && position < priorFirst_)
        --priorFirst_;
}

void Cursor::forgetKey(const std::vector<std::string> &key, int64_t except)
{
    for (int64_t position = rows_; position >= 1; --position) {
        if (position == except)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = keys_[i][static_cast<std::size_t>(position - 1)] == key[i];
        if (!same)
            continue;
        leaveKeyset(position);
        if (position < except)
            --except;
    }
}

} // namespace qdbclient
