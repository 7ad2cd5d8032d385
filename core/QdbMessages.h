#pragma once
// Named, replaceable message texts.
//
// Every text the components show comes from an entry of a message table, so an
// application can localise it: look the entry up by its name or number and
// replace its text before (or while) the components run. Code always loads the
// current text at the moment it raises, never a copy taken earlier.
//
// The core's table is below. Other layers declare their own entries the same way
// and hand them to QdbRegisterMessages once, so they can be found by name too.
#include <initializer_list>
#include <string>
#include <string_view>

#include "host/HostExport.h"

namespace qdb {

// One entry of a message table: a unique number, a unique name and the built-in
// text. Texts that take an argument hold one "%s" for the host's Format.
struct TQuernMessage {
  int Id;
  const char* Name;
  const char* Text;
};

// The current text of an entry: the replacement if one was set, else the built-in text.
QDB_API std::string QdbLoadMessage(const TQuernMessage& message);
// The current text of the entry with that number or name (names compare exactly).
// An unknown number or name raises EListError.
QDB_API std::string QdbLoadMessage(int id);
QDB_API std::string QdbLoadMessage(std::string_view name);
// The current text of an entry filled with one string argument through Format.
QDB_API std::string QdbFormatMessage(const TQuernMessage& message, std::string_view arg);

// Look an entry up; nullptr when no registered entry has that number or name.
QDB_API const TQuernMessage* QdbFindMessage(int id);
QDB_API const TQuernMessage* QdbFindMessage(std::string_view name);

// Replace the text of an entry; QdbRestoreMessage goes back to the built-in text.
QDB_API void QdbReplaceMessage(const TQuernMessage& message, std::string text);
QDB_API void QdbRestoreMessage(const TQuernMessage& message);

// Make a table's entries known by number and name. A number or name that is
// already taken by another entry raises EListError and registers nothing.
QDB_API void QdbRegisterMessages(std::initializer_list<const TQuernMessage*> entries);

// The core's table.
QDB_API extern const TQuernMessage QUERN_ERR_LIB_PATH_NOT_FOUND;
QDB_API extern const TQuernMessage QUERN_ERR_LIB_LOAD_FAILED;
QDB_API extern const TQuernMessage QUERN_ERR_LIB_INIT_FAILED;
QDB_API extern const TQuernMessage QUERN_ERR_LIB_WRONG;
QDB_API extern const TQuernMessage QUERN_ERR_SESS_NIL;
QDB_API extern const TQuernMessage QUERN_ERR_SESS_TRANS_ACTIVE;
QDB_API extern const TQuernMessage QUERN_ERR_SESS_CONNECTED;
QDB_API extern const TQuernMessage QUERN_ERR_SESS_INVALID_HANDLE;
QDB_API extern const TQuernMessage QUERN_ERR_STMT_NOT_PREPARED;
QDB_API extern const TQuernMessage QUERN_ERR_CURS_NOT_QUERY;
QDB_API extern const TQuernMessage QUERN_ERR_CURS_IS_QUERY;
QDB_API extern const TQuernMessage QUERN_ERR_CURS_BI_NOT_SUPP;
QDB_API extern const TQuernMessage QUERN_ERR_CURS_NOT_PREPARED;
QDB_API extern const TQuernMessage QUERN_ERR_CURS_NOT_OPENED;
QDB_API extern const TQuernMessage QUERN_ERR_CURS_READ_ONLY;
QDB_API extern const TQuernMessage QUERN_ERR_CURS_MISSING_ROWID;
QDB_API extern const TQuernMessage QUERN_ERR_FIELD_NOT_FOUND;
QDB_API extern const TQuernMessage QUERN_ERR_PARAM_NOT_FOUND;
QDB_API extern const TQuernMessage QUERN_ERR_BLOB_REQUIRED;
QDB_API extern const TQuernMessage QUERN_ERR_BLOB_STREAM_INVALID;
QDB_API extern const TQuernMessage QUERN_ERR_BLOB_PICTURE_INVALID;
QDB_API extern const TQuernMessage QUERN_TXT_FALSE;
QDB_API extern const TQuernMessage QUERN_TXT_TRUE;

}  // namespace qdb
