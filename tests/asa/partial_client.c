/* A client library that lacks most entry points: just enough to load, initialise,
 * connect (which reads the row_counts option) and disconnect, so the driver's
 * stand-ins for missing entry points can be seen at work. It has no
 * db_version_check, so it counts as unversioned and is called in the long form. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define QDB_ESQL_BUILD
#define QDB_ESQL_LONG_FORM
#include "qdb_esql.h"

uint16_t db_init(SQLCA *sqlca) {
    memset(sqlca, 0, sizeof *sqlca);
    return 1;
}

uint16_t db_fini(SQLCA *sqlca) {
    sqlca->sqlcode = 0;
    return 1;
}

/* Connections made and not yet ended, for the tests to read back. */
static int open_connections;

uint16_t db_string_connect(SQLCA *sqlca, const char *parms) {
    (void)parms;
    ++open_connections;
    sqlca->sqlcode = 0;
    return 1;
}

uint16_t db_string_disconnect(SQLCA *sqlca, const char *parms) {
    (void)parms;
    if (open_connections > 0)
        --open_connections;
    sqlca->sqlcode = 0;
    return 1;
}

__attribute__((visibility("default"))) int partial_client_open_connections(void) { return open_connections; }

char *sqlerror_message(SQLCA *sqlca, char *buffer, int32_t max) {
    /* "été" in the OEM code page, to show the session's conversion of messages */
    snprintf(buffer, (size_t)max, "partial client code %d \x82t\x82", (int)sqlca->sqlcode);
    return buffer;
}

SQLDA *alloc_sqlda(uint32_t count) {
    SQLDA *da = calloc(1, sizeof(SQLDA) + (count ? count - 1 : 0) * sizeof(SQLVAR));
    if (da)
        da->sqln = (int16_t)count;
    return da;
}

void free_sqlda(SQLDA *sqlda) { free(sqlda); }

void dbpp_getoption(SQLCA *sqlca, const QDB_CALLER_INFO *caller, int32_t reserved1, int32_t reserved2,
                    const char *name, SQLDA *value) {
    (void)caller, (void)reserved1, (void)reserved2, (void)name;
    snprintf((char *)value->sqlvar[0].sqldata, (size_t)value->sqlvar[0].sqllen, "ON");
    sqlca->sqlcode = 0;
}

/* db_find_engine answers only for the engine "demo"; the test reads back the
 * name it was given. */
static char last_find_name[256];

uint16_t db_find_engine(SQLCA *sqlca, const char *name) {
    snprintf(last_find_name, sizeof last_find_name, "%s", name ? name : "(null)");
    sqlca->sqlcode = name && strcmp(name, "demo") == 0 ? 0 : -100;
    return sqlca->sqlcode == 0;
}

__attribute__((visibility("default"))) const char *partial_client_last_find_name(void) { return last_find_name; }
