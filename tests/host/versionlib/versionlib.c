/* A shared object that carries a product-version note and exports one function. */
#include "host/VersionNote.h"

QDB_VERSION_NOTE(V_MAJOR, V_MINOR, V_RELEASE, V_BUILD, V_TEXT);

__attribute__((visibility("default"))) int qdb_hostver_answer(void) { return V_ANSWER; }
