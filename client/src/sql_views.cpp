#include "client/src/sql_views.h"

namespace qdbclient::sql {

namespace {

// Procedures and functions a user can call: not aggregates or window functions, and
// not the server's own schemas.
#define QDB_USER_ROUTINES                                                                 \
    " FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace" \
    " WHERE p.prokind IN ('f', 'p') AND n.nspname <> 'information_schema'"                \
    " AND n.nspname !~ '^pg_'"

// Domain numbers of the catalogue: 1 smallint, 2 integer, 3 numeric, 4 float and double,
// 5 date, 7 char, 8 varchar (and every type without a better match, passed as text),
// 9 long varchar, 11 long binary, 12 timestamp, 13 time, 19 bigint, 21 unsigned int,
// 23 bit.
// A domain type counts as its base type.
#define QDB_DOMAIN(t)                                                                                        \
    "(CASE COALESCE((SELECT NULLIF(d.typbasetype, 0) FROM pg_catalog.pg_type d WHERE d.oid = " t "), " t ")" \
    " WHEN 21 THEN 1 WHEN 23 THEN 2 WHEN 1700 THEN 3 WHEN 790 THEN 3"                                        \
    " WHEN 700 THEN 4 WHEN 701 THEN 4 WHEN 1082 THEN 5 WHEN 1042 THEN 7 WHEN 1043 THEN 8"                    \
    " WHEN 25 THEN 9 WHEN 17 THEN 11 WHEN 1114 THEN 12 WHEN 1184 THEN 12 WHEN 1083 THEN 13"                  \
    " WHEN 1266 THEN 13 WHEN 20 THEN 19 WHEN 26 THEN 21 WHEN 16 THEN 23 ELSE 8 END)::smallint"

constexpr std::string_view kProcedure =
    "(SELECT p.oid::integer AS proc_id, p.proowner::integer AS creator,"
    " p.proname::varchar(128) AS proc_name, n.nspname::varchar(128) AS proc_owner,"
    " p.prosrc AS proc_defn, pg_catalog.obj_description(p.oid, 'pg_proc') AS remarks" QDB_USER_ROUTINES ")";

} // namespace

// One row per argument (parm_type 0), per result column of a set-returning function
// (parm_type 1: its TABLE columns and OUT parameters), per refcursor output of a
// procedure or function (parm_type 1: a call leaves them out, they are its result sets)
// and per return value of a function (parm_type 4, parm_id 0; of a set-returning one
// without OUT or TABLE columns it is its result column, parm_type 1, after the
// arguments). Arguments come from unnesting the argument arrays of each routine.
static const std::string kProcParmText = std::string(
    "(SELECT p.oid::integer AS proc_id, a.ord::smallint AS parm_id,"
    " (CASE WHEN a.mode = 't' OR (p.proretset AND a.mode = 'o') OR (a.mode IN ('o', 'b')"
    " AND a.typ = 'pg_catalog.refcursor'::pg_catalog.regtype) THEN 1 ELSE 0 END)::smallint AS parm_type,"
    " (CASE WHEN a.mode IN ('i', 'b', 'v') THEN 'Y' ELSE 'N' END)::char(1) AS parm_mode_in,"
    " (CASE WHEN a.mode IN ('o', 'b', 't') THEN 'Y' ELSE 'N' END)::char(1) AS parm_mode_out,"
    " " QDB_DOMAIN(
        "a.typ") " AS domain_id,"
                 " COALESCE(NULLIF(a.name, ''), 'parm' || a.ord)::varchar(128) AS parm_name,"
                 " pg_catalog.format_type(a.typ, NULL)::varchar(128) AS base_type_str"
                 " FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace"
                 " CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(COALESCE(p.proallargtypes, p.proargtypes::oid[])),"
                 " pg_catalog.unnest(COALESCE(p.proargmodes, pg_catalog.array_fill('i'::\"char\", ARRAY[p.pronargs::integer]))),"
                 " pg_catalog.unnest(COALESCE(p.proargnames, pg_catalog.array_fill(''::text, ARRAY[p.pronargs::integer]))))"
                 " WITH ORDINALITY AS a(typ, mode, name, ord)"
                 " WHERE p.prokind IN ('f', 'p') AND n.nspname <> 'information_schema' AND n.nspname !~ '^pg_'"
                 " UNION ALL"
                 " SELECT p.oid::integer, (CASE WHEN p.proretset THEN p.pronargs + 1 ELSE 0 END)::smallint,"
                 " (CASE WHEN p.proretset THEN 1 ELSE 4 END)::smallint, 'N'::char(1), 'Y'::char(1),"
                 " " QDB_DOMAIN(
                     "p.prorettype") ", p.proname::varchar(128),"
                                     " pg_catalog.format_type(p.prorettype, NULL)::varchar(128)" QDB_USER_ROUTINES
                                     " AND p.prokind = 'f'"
                                     " AND p.prorettype NOT IN ('pg_catalog.void'::pg_catalog.regtype, 'pg_catalog.refcursor'::pg_catalog.regtype,"
                                     " 'pg_catalog.record'::pg_catalog.regtype, 'pg_catalog.trigger'::pg_catalog.regtype,"
                                     " 'pg_catalog.event_trigger'::pg_catalog.regtype)"
                                     " AND (p.proargmodes IS NULL OR NOT p.proargmodes && ARRAY['o', 'b', 't']::\"char\"[]))");

const CatalogView *findCatalogView(std::string_view lowerName) noexcept
{
    static const CatalogView views[] = {{"sysprocedure", kProcedure}, {"sysprocparm", kProcParmText}};
    for (const auto &v : views)
        if (v.name == lowerName)
            return &v;
    return nullptr;
}

std::vector<std::pair<std::string, std::string>> catalogViewKey(std::string_view a, std::string_view b)
{
    bool related = (a == "sysprocedure" && b == "sysprocparm") || (a == "sysprocparm" && b == "sysprocedure");
    if (!related)
        return {};
    return {{"proc_id", "proc_id"}};
}

} // namespace qdbclient::sql
