#pragma once
// The driver's message table: named, replaceable texts (see core/QdbMessages.h for
// loading and replacing them). Numbers of this table start at 2001.
#include "core/QdbMessages.h"
#include "host/HostExport.h"

namespace qdb {

// A login or connection property holds a NUL character, which would cut the
// connection string short; %s is the property's name (never its value).
QDB_API extern const TQuernMessage QDBASA_ERR_NUL_IN_PARAMETER;
// Modify, Delete or a long-value read on a row that Append inserted: the library's
// cursor cannot stand on it.
QDB_API extern const TQuernMessage QDBASA_ERR_APPENDED_ROW;

}  // namespace qdb
