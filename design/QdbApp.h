#pragma once
// For applications that list the databases their sessions point at and find the
// session of a database by name.
#include <string>

#include "core/QdbSession.h"
#include "host/Classes.h"
#include "host/HostExport.h"

namespace qdb {

// Fills List with the base names of the LoginDatabase of every session owned by a
// form of the screen (forms first, in order), then by a data module, each with its
// session as the item's object, sorted without regard to case; a name already
// listed (in any case) is not listed again, and sessions without a LoginDatabase
// are left out.
QDB_API void QdbGetDatabaseNames(host::TStrings& List);
// The session of the listed database named Name (compared without regard to
// case); nullptr when none.
QDB_API TQuernSession* QdbFindDatabase(const std::string& Name);

}  // namespace qdb
