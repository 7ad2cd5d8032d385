// Entry points whose work comes with later parts of the library (cursors, online
// backup). They exist in both builds and answer a clear error instead of pretending.
#include "client/src/entry.h"

using namespace qdbclient;

namespace {

void notYet(SQLCA *sqlca, const QDB_CALLER_INFO *caller, Form form, const char *name)
{
    withConnection(sqlca, caller, form, [&](Connection &) {
        throw Error(code::FeatureNotImplemented,
                    std::string("Feature not implemented: ") + name + " is not yet supported by this library");
    });
}

} // namespace

extern "C" void dbpp_describe_cursor(SQLCA *sqlca, QDB_CALLER_PARAM const char *, SQLDA *, uint32_t)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_describe_cursor");
}
extern "C" void dbpp_declare(SQLCA *sqlca, QDB_CALLER_PARAM const char *, const char *, const char *,
                             a_sql_statement_number *, uint32_t)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_declare");
}
extern "C" void dbpp_open(SQLCA *sqlca, QDB_CALLER_PARAM const char *, const char *, const char *,
                          a_sql_statement_number *, SQLDA *, int16_t, int16_t, uint32_t)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_open");
}
extern "C" void dbpp_explain(SQLCA *sqlca, QDB_CALLER_PARAM const char *, uint32_t, SQLDA *)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_explain");
}
extern "C" void dbpp_fetch(SQLCA *sqlca, QDB_CALLER_PARAM const char *, uint16_t, int32_t, SQLDA *, int16_t, uint16_t)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_fetch");
}
extern "C" void dbpp_fetch_array(SQLCA *sqlca, QDB_CALLER_PARAM const char *, uint16_t, int32_t, SQLDA *, int16_t,
                                 uint16_t, uint16_t)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_fetch_array");
}
extern "C" void dbpp_get_data(SQLCA *sqlca, QDB_CALLER_PARAM const char *, uint16_t, int32_t, SQLDA *, uint16_t)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_get_data");
}
extern "C" void dbpp_put_into(SQLCA *sqlca, QDB_CALLER_PARAM const char *, SQLDA *, SQLDA *)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_put_into");
}
extern "C" void dbpp_update(SQLCA *sqlca, QDB_CALLER_PARAM const char *, SQLDA *)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_update");
}
extern "C" void dbpp_delete(SQLCA *sqlca, QDB_CALLER_PARAM const char *, const char *, const char *)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_delete");
}
extern "C" void dbpp_resume(SQLCA *sqlca, QDB_CALLER_PARAM const char *)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_resume");
}
extern "C" void dbpp_close(SQLCA *sqlca, QDB_CALLER_PARAM const char *)
{
    notYet(sqlca, QDB_CALLER, Form::Dbpp, "dbpp_close");
}
extern "C" void db_backup(SQLCA *sqlca, int32_t, int32_t, uint32_t, SQLDA *)
{
    notYet(sqlca, QDB_NO_CALLER, Form::Plain, "db_backup");
}
