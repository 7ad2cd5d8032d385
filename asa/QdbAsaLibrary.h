#pragma once
// The driver's binding of the embedded-SQL client library: the process-wide
// state that all sessions share (module, reference count, entry-point table,
// generation and caller record) and the two calling forms of the dbpp_ entry
// points. The session loads the library (TAsaSession); the statement layer
// calls through AsaLibrary().Procs.
//
// Nothing here is locked: sessions and their statements are used from the
// thread that owns them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/QdbHelpers.h"
#include "host/HostExport.h"
#include "host/Platform.h"
#include "qdb_esql.h"

namespace qdb {

// Which interface generation the loaded library has, and so which calling form
// its dbpp_ entry points take: the short form for lgVersion7, the long form
// (with the caller record after the SQLCA) for all others.
enum TAsaLibraryGeneration : uint8_t { lgUnversioned, lgOlder, lgVersion6, lgVersion7 };

// A dbpp_ entry point bound in both calling forms; calling it picks the form of
// the current generation, so callers pass only the SQLCA and the arguments.
template <typename ShortFn, typename LongFn>
struct TAsaDbppEntry {
  ShortFn Short = nullptr;
  LongFn Long = nullptr;
  template <typename... Args>
  void operator()(SQLCA* sqlca, Args... args) const;
  explicit operator bool() const noexcept { return Short != nullptr; }
};

// The 44 entry points. A missing one is bound to a stand-in that raises
// QUERN_ERR_LIB_WRONG, except db_string_ping_server, db_locate_servers and
// db_version_check, which stay null so their callers can test for them.
struct TAsaProcs {
  db_init_fn db_init = nullptr;
  db_fini_fn db_fini = nullptr;
  db_string_connect_fn db_string_connect = nullptr;
  db_string_disconnect_fn db_string_disconnect = nullptr;
  TAsaDbppEntry<dbpp_commit_short_fn, dbpp_commit_long_fn> dbpp_commit;
  TAsaDbppEntry<dbpp_rollback_short_fn, dbpp_rollback_long_fn> dbpp_rollback;
  TAsaDbppEntry<dbpp_setoption_short_fn, dbpp_setoption_long_fn> dbpp_setoption;
  TAsaDbppEntry<dbpp_getoption_short_fn, dbpp_getoption_long_fn> dbpp_getoption;

  db_start_engine_fn db_start_engine = nullptr;
  db_stop_engine_fn db_stop_engine = nullptr;
  db_start_database_fn db_start_database = nullptr;
  db_stop_database_fn db_stop_database = nullptr;
  db_find_engine_fn db_find_engine = nullptr;
  db_string_ping_server_fn db_string_ping_server = nullptr;
  db_locate_servers_fn db_locate_servers = nullptr;
  db_is_working_fn db_is_working = nullptr;
  db_cancel_request_fn db_cancel_request = nullptr;
  db_connection_info_fn db_connection_info = nullptr;
  sql_needs_quotes_fn sql_needs_quotes = nullptr;

  TAsaDbppEntry<dbpp_prepare_short_fn, dbpp_prepare_long_fn> dbpp_prepare;
  TAsaDbppEntry<dbpp_dropstmt_short_fn, dbpp_dropstmt_long_fn> dbpp_dropstmt;
  TAsaDbppEntry<dbpp_execute_into_short_fn, dbpp_execute_into_long_fn> dbpp_execute_into;
  TAsaDbppEntry<dbpp_execute_imm_short_fn, dbpp_execute_imm_long_fn> dbpp_execute_imm;
  TAsaDbppEntry<dbpp_describe_short_fn, dbpp_describe_long_fn> dbpp_describe;
  TAsaDbppEntry<dbpp_describe_cursor_short_fn, dbpp_describe_cursor_long_fn> dbpp_describe_cursor;
  TAsaDbppEntry<dbpp_declare_short_fn, dbpp_declare_long_fn> dbpp_declare;
  TAsaDbppEntry<dbpp_open_short_fn, dbpp_open_long_fn> dbpp_open;
  TAsaDbppEntry<dbpp_explain_short_fn, dbpp_explain_long_fn> dbpp_explain;
  TAsaDbppEntry<dbpp_fetch_short_fn, dbpp_fetch_long_fn> dbpp_fetch;
  TAsaDbppEntry<dbpp_fetch_array_short_fn, dbpp_fetch_array_long_fn> dbpp_fetch_array;
  TAsaDbppEntry<dbpp_get_data_short_fn, dbpp_get_data_long_fn> dbpp_get_data;
  TAsaDbppEntry<dbpp_put_into_short_fn, dbpp_put_into_long_fn> dbpp_put_into;
  TAsaDbppEntry<dbpp_update_short_fn, dbpp_update_long_fn> dbpp_update;
  TAsaDbppEntry<dbpp_delete_short_fn, dbpp_delete_long_fn> dbpp_delete;
  TAsaDbppEntry<dbpp_resume_short_fn, dbpp_resume_long_fn> dbpp_resume;
  TAsaDbppEntry<dbpp_close_short_fn, dbpp_close_long_fn> dbpp_close;

  alloc_sqlda_fn alloc_sqlda = nullptr;
  alloc_sqlda_noind_fn alloc_sqlda_noind = nullptr;
  free_sqlda_fn free_sqlda = nullptr;
  free_sqlda_noind_fn free_sqlda_noind = nullptr;

  sqlerror_message_fn sqlerror_message = nullptr;
  db_register_a_callback_fn db_register_a_callback = nullptr;
  db_backup_fn db_backup = nullptr;
  db_version_check_fn db_version_check = nullptr;
};

inline constexpr int AsaEntryPointCount = 44;

// The process-wide state of the driver.
struct TAsaLibraryState {
  std::unique_ptr<host::DynLibrary> Module;  // null while not loaded
  std::string Folder;  // where the library was found, with a trailing '/'; "" for the loader's search
  std::string File;    // the LibraryFile it was loaded under
  int ReferenceCount = 0;  // sessions holding the library
  TAsaProcs Procs;
  TAsaLibraryGeneration Generation = lgUnversioned;
  // The caller record of the long form: its two pointers lead to these words.
  uint16_t CallerVersion[2] = {4, 4};
  QDB_CALLER_INFO CallerInfo{{}, &CallerVersion[0], &CallerVersion[1]};
};

QDB_API TAsaLibraryState& AsaLibrary();

// Binds every entry point through Lookup (the address of a name, or null).
QDB_API void AsaLoadProcs(const std::function<void*(const char* name)>& lookup);
// Empties the whole table.
QDB_API void AsaUnloadProcs();
// Sets the generation and the caller record's version words with it.
QDB_API void AsaSetGeneration(TAsaLibraryGeneration generation, uint16_t versionWord);

template <typename ShortFn, typename LongFn>
template <typename... Args>
void TAsaDbppEntry<ShortFn, LongFn>::operator()(SQLCA* sqlca, Args... args) const {
  TAsaLibraryState& lib = AsaLibrary();
  if (lib.Generation == lgVersion7)
    Short(sqlca, args...);
  else
    Long(sqlca, &lib.CallerInfo, args...);
}

}  // namespace qdb
