/*
 * Answers the SQL translator's questions about the database over the caller's own connection. The
 * two catalogue queries return one row per argument or key column, sorted by the oid of the object
 * it belongs to, and their methods fold each run of rows with the same oid into one entry of the
 * result. Both run as Chain::Guarded, so a lookup that fails inside an open transaction is rolled
 * back to a savepoint and the caller's transaction stays usable. Variables are looked up in the
 * connection's Variables object, and the string-literal setting comes from what libpq last heard
 * from the server.
 */
#include "client/src/catalog.h"

#include "client/src/connection.h"

#include <cstdlib>
#include <string_view>

namespace qdbclient {

namespace {

// Names travel as parameters; an empty schema means "visible on the search path".
constexpr const char *kProcedures =
    "SELECT p.oid, n.nspname, p.proname, p.prokind = 'p', p.proretset, p.prorettype, p.pronargdefaults,"
    " a.ord, a.typ, a.mode, a.name, pg_catalog.format_type(a.typ, NULL)"
    " FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace"
    " LEFT JOIN LATERAL ROWS FROM (pg_catalog.unnest(COALESCE(p.proallargtypes, p.proargtypes::oid[])),"
    " pg_catalog.unnest(COALESCE(p.proargmodes, pg_catalog.array_fill('i'::\"char\", ARRAY[p.pronargs::integer]))),"
    " pg_catalog.unnest(COALESCE(p.proargnames, pg_catalog.array_fill(''::text, ARRAY[p.pronargs::integer]))))"
    " WITH ORDINALITY AS a(typ, mode, name, ord) ON true"
    " WHERE p.proname = $2 AND p.prokind IN ('f', 'p')"
    " AND (CASE WHEN $1 = '' THEN pg_catalog.pg_function_is_visible(p.oid)"
    " WHEN $1 = 'pg_temp' THEN p.pronamespace = pg_catalog.pg_my_temp_schema() ELSE n.nspname = $1 END)"
    " ORDER BY p.oid, a.ord";

// ta and tb hold the tables that match each name, and a constraint counts whichever of the two is
// the referencing side. Unnesting conkey and confkey together pairs the columns of a composite key
// by position, and ordering by ord keeps them in key order. The second output column tells the
// reader which side the first table is on.
constexpr const char *kForeignKeys =
    "WITH ta AS (SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.relname = $2 AND (CASE WHEN $1 = '' THEN pg_catalog.pg_table_is_visible(c.oid)"
    " WHEN $1 = 'pg_temp' THEN c.relnamespace = pg_catalog.pg_my_temp_schema() ELSE n.nspname = $1 END)),"
    " tb AS (SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.relname = $4 AND (CASE WHEN $3 = '' THEN pg_catalog.pg_table_is_visible(c.oid)"
    " WHEN $3 = 'pg_temp' THEN c.relnamespace = pg_catalog.pg_my_temp_schema() ELSE n.nspname = $3 END))"
    " SELECT k.oid, k.conrelid IN (SELECT oid FROM ta), fa.attname, pa.attname"
    " FROM pg_catalog.pg_constraint k"
    " CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(k.conkey), pg_catalog.unnest(k.confkey)) WITH ORDINALITY AS u(fk, pk, ord)"
    " JOIN pg_catalog.pg_attribute fa ON fa.attrelid = k.conrelid AND fa.attnum = u.fk"
    " JOIN pg_catalog.pg_attribute pa ON pa.attrelid = k.confrelid AND pa.attnum = u.pk"
    " WHERE k.contype = 'f' AND ((k.conrelid IN (SELECT oid FROM ta) AND k.confrelid IN (SELECT oid FROM tb))"
    " OR (k.conrelid IN (SELECT oid FROM tb) AND k.confrelid IN (SELECT oid FROM ta)))"
    " ORDER BY k.oid, u.ord";

// The parameters point into the given strings, which must therefore live until the request has
// been sent. Format 0 marks each one as text.
Params textParams(const std::vector<const std::string *> &values)
{
    Params p;
    for (const auto *v : values) {
        p.values.push_back(v->c_str());
        p.lengths.push_back(static_cast<int>(v->size()));
        p.formats.push_back(0);
    }
    return p;
}

} // namespace

// Overloads of one name come back as separate entries, since each has its own oid. A name that
// matches nothing gives an empty vector, not an error.
std::vector<sql::ProcInfo> ServerCatalog::procedures(const std::string &schema, const std::string &name)
{
    PgResult r = conn_.execute(kProcedures, textParams({&schema, &name}), Chain::Guarded);
    std::vector<sql::ProcInfo> out;
    std::string lastOid;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        auto at = [&](int c) { return std::string(PQgetvalue(r.get(), i, c)); };
        // No oid is the empty text, so the first row opens an entry and out.back() below is valid.
        // The columns taken here repeat on each argument row and are read once.
        if (at(0) != lastOid) {
            lastOid = at(0);
            sql::ProcInfo p;
            p.schema = at(1);
            p.name = at(2);
            p.procedure = at(3) == "t";
            p.returnsSet = at(4) == "t";
            p.returnType = static_cast<sql::Oid>(std::strtoul(at(5).c_str(), nullptr, 10));
            p.defaults = std::atoi(at(6).c_str());
            out.push_back(std::move(p));
        }
        // The LEFT JOIN keeps a procedure without arguments as a single row whose argument columns
        // are null.
        if (PQgetisnull(r.get(), i, 7))
            continue; // no arguments
        sql::ProcArg a;
        a.type = static_cast<sql::Oid>(std::strtoul(at(8).c_str(), nullptr, 10));
        // PQgetvalue gives an empty string for a null, so a missing mode counts as an input
        // argument.
        a.mode = at(9).empty() ? 'i' : at(9)[0];
        a.name = at(10);
        a.typeName = at(11);
        out.back().args.push_back(std::move(a));
    }
    return out;
}

std::vector<sql::KeyColumns> ServerCatalog::foreignKeys(const sql::TableName &a, const sql::TableName &b)
{
    PgResult r = conn_.execute(kForeignKeys, textParams({&a.schema, &a.name, &b.schema, &b.name}), Chain::Guarded);
    std::vector<sql::KeyColumns> out;
    std::string lastOid;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        std::string oid = PQgetvalue(r.get(), i, 0);
        if (oid != lastOid) {
            lastOid = oid;
            out.emplace_back();
        }
        bool fromA = std::string(PQgetvalue(r.get(), i, 1)) == "t";
        std::string referencing = PQgetvalue(r.get(), i, 2), referenced = PQgetvalue(r.get(), i, 3);
        // Pairs are (column of a, column of b) whichever table holds the key. If
        // orders.customer_id references customers.id and the call is (customers, orders), fromA is
        // false and the pair becomes (id, customer_id).
        if (fromA)
            out.back().emplace_back(referencing, referenced);
        else
            out.back().emplace_back(referenced, referencing);
    }
    return out;
}

const sql::SqlType *ServerCatalog::variable(const std::string &lowerName)
{
    return vars_.type(lowerName);
}

bool ServerCatalog::standardConformingStrings()
{
    // The server reports the setting whenever it changes; libpq keeps the last report.
    const char *value = PQparameterStatus(conn_.session().pg.get(), "standard_conforming_strings");
    // Without a report from the server the setting counts as on; only an explicit "off" turns it
    // off.
    return !value || std::string_view(value) != "off";
}

} // namespace qdbclient
