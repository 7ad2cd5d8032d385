#pragma once
// Private to the core: not installed, not for applications.
#include <string>

#include "host/HostExport.h"

namespace qdb {

// The table a statement text reads from: the word after the first " FROM "
// (case-insensitive, line breaks taken as blanks), cut at a blank or ','.
// Empty when there is no " FROM " or two blanks follow it. Exported only so the
// tests of the core can reach it.
QDB_API void QdbExtractTableName(const std::string& sql, std::string& tableName);

}  // namespace qdb
