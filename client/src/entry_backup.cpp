// db_backup: the online backup's file and page operations (backup.h).
#include "client/src/backup.h"
#include "client/src/entry.h"

using namespace qdbclient;

extern "C" void db_backup(SQLCA *sqlca, int32_t op, int32_t file_num, uint32_t page_num, SQLDA *sqlda)
{
    withConnection(sqlca, QDB_NO_CALLER, Form::Plain,
                   [&](Connection &conn) { backup::run(conn, op, file_num, page_num, sqlda); });
}
