// Entry points whose work comes with later parts of the library (online backup).
// They exist in both builds and answer a clear error instead of pretending.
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

extern "C" void db_backup(SQLCA *sqlca, int32_t, int32_t, uint32_t, SQLDA *)
{
    notYet(sqlca, QDB_NO_CALLER, Form::Plain, "db_backup");
}
