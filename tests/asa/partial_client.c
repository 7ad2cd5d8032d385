/* A client library that lacks most entry points: just enough to load, initialise,
 * connect and disconnect, so the driver's stand-ins for missing entry points can be
 * seen at work. It has no db_version_check, so it counts as unversioned. */
#include <stdio.h>
#include <string.h>

#define QDB_ESQL_BUILD
#include "qdb_esql.h"

uint16_t db_init(SQLCA *sqlca) {
    memset(sqlca, 0, sizeof *sqlca);
    return 1;
}

uint16_t db_fini(SQLCA *sqlca) {
    sqlca->sqlcode = 0;
    return 1;
}

uint16_t db_string_connect(SQLCA *sqlca, const char *parms) {
    (void)parms;
    sqlca->sqlcode = 0;
    return 1;
}

uint16_t db_string_disconnect(SQLCA *sqlca, const char *parms) {
    (void)parms;
    sqlca->sqlcode = 0;
    return 1;
}

char *sqlerror_message(SQLCA *sqlca, char *buffer, int32_t max) {
    snprintf(buffer, (size_t)max, "partial client code %d", (int)sqlca->sqlcode);
    return buffer;
}
