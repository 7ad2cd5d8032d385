/* A shared object whose only content is a product-version note, built several
 * times with different numbers and texts (tests/core/CMakeLists.txt). */
#include "host/VersionNote.h"

#ifdef WITH_NOTE
QDB_VERSION_NOTE(V_MAJOR, V_MINOR, V_RELEASE, V_BUILD, V_TEXT);
#endif

int version_lib_marker(void) { return 1; }
