#pragma once
// Private to the driver: not installed, not for applications.
//
// The driver's binding of the embedded-SQL client library: the process-wide
// state that all sessions share (module, reference count, entry-point table,
// generation and caller record) and the two calling forms of the dbpp_ entry
// points. The session loads the library (TAsaSession); the statement layer
// calls through AsaLibrary().Procs.
//
// Threads: sessions of several threads share this state. Lock guards what changes
// it: the reference count, the load and unload, the binding of the table and the
// generation, all of which change only while no session holds the library (the
// generation is written only when it differs), so the calls through the table need
// no lock. A session and its statements belong to one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
// the current generation, so callers pass only the SQLCA and the arguments. The call
// takes the entry point's own parameter types, so literals and nullptr convert as
// they would in a direct call.
template <typename ShortFn, typename LongFn>
struct TAsaDbppEntry;

template <typename... Params>
struct TAsaDbppEntry<void (*)(SQLCA*, Params...), void (*)(SQLCA*, const QDB_CALLER_INFO*, Params...)> {
  void (*Short)(SQLCA*, Params...) = nullptr;
  void (*Long)(SQLCA*, const QDB_CALLER_INFO*, Params...) = nullptr;
  void operator()(SQLCA* sqlca, Params... args) const;
  explicit operator bool() const noexcept { return Short != nullptr; }
};

// The 44 entry points, named once for the table and its binding. PLAIN and DBPP
// entries that the library lacks are bound to a stand-in that raises
// QUERN_ERR_LIB_WRONG; OPTIONAL ones (db_string_ping_server, db_locate_servers,
// db_version_check) stay null so their callers can test for them.
#define QDB_ASA_ENTRY_POINTS(PLAIN, DBPP, OPTIONAL)                                                         \
  PLAIN(db_init) PLAIN(db_fini) PLAIN(db_string_connect) PLAIN(db_string_disconnect) DBPP(dbpp_commit)   \
  DBPP(dbpp_rollback) DBPP(dbpp_setoption) DBPP(dbpp_getoption)                                          \
  PLAIN(db_start_engine) PLAIN(db_stop_engine) PLAIN(db_start_database) PLAIN(db_stop_database)         \
  PLAIN(db_find_engine) OPTIONAL(db_string_ping_server) OPTIONAL(db_locate_servers) PLAIN(db_is_working) \
  PLAIN(db_cancel_request) PLAIN(db_connection_info) PLAIN(sql_needs_quotes)                             \
  DBPP(dbpp_prepare) DBPP(dbpp_dropstmt) DBPP(dbpp_execute_into) DBPP(dbpp_execute_imm)                  \
  DBPP(dbpp_describe) DBPP(dbpp_describe_cursor) DBPP(dbpp_declare) DBPP(dbpp_open) DBPP(dbpp_explain)   \
  DBPP(dbpp_fetch) DBPP(dbpp_fetch_array) DBPP(dbpp_get_data) DBPP(dbpp_put_into) DBPP(dbpp_update)      \
  DBPP(dbpp_delete) DBPP(dbpp_resume) DBPP(dbpp_close)                                                   \
  PLAIN(alloc_sqlda) PLAIN(alloc_sqlda_noind) PLAIN(free_sqlda) PLAIN(free_sqlda_noind)                  \
  PLAIN(sqlerror_message) PLAIN(db_register_a_callback) PLAIN(db_backup) OPTIONAL(db_version_check)

struct TAsaProcs {
#define QDB_ASA_PLAIN(name) name##_fn name = nullptr;
#define QDB_ASA_DBPP(name) TAsaDbppEntry<name##_short_fn, name##_long_fn> name;
  QDB_ASA_ENTRY_POINTS(QDB_ASA_PLAIN, QDB_ASA_DBPP, QDB_ASA_PLAIN)
#undef QDB_ASA_PLAIN
#undef QDB_ASA_DBPP
};

#define QDB_ASA_COUNT(name) +1
inline constexpr int AsaEntryPointCount = 0 QDB_ASA_ENTRY_POINTS(QDB_ASA_COUNT, QDB_ASA_COUNT, QDB_ASA_COUNT);
#undef QDB_ASA_COUNT
static_assert(AsaEntryPointCount == 44);

// The process-wide state of the driver.
struct TAsaLibraryState {
  std::mutex Lock;
  std::unique_ptr<host::DynLibrary> Module;  // null while not loaded
  std::string Folder;  // where the library was found, with a trailing '/'; "" for the loader's search
  std::string Path;    // what the loader was given: a full path, or a bare name it searched for
  int ReferenceCount = 0;  // sessions holding the library
  TAsaProcs Procs;
  TAsaLibraryGeneration Generation = lgUnversioned;
  // The caller record of the long form: its two pointers lead to these words.
  uint16_t CallerVersion[2] = {4, 4};
  QDB_CALLER_INFO CallerInfo{{}, &CallerVersion[0], &CallerVersion[1]};
};

QDB_TEST_API TAsaLibraryState& AsaLibrary();

// Binds every entry point through Lookup (the address of a name, or null).
QDB_TEST_API void AsaLoadProcs(const std::function<void*(const char* name)>& lookup);
// Empties the whole table.
QDB_TEST_API void AsaUnloadProcs();
// Sets the generation and the caller record's version words with it; what already
// holds these values is left unwritten (other threads read them meanwhile).
QDB_TEST_API void AsaSetGeneration(TAsaLibraryGeneration generation, uint16_t versionWord);

template <typename... Params>
void TAsaDbppEntry<void (*)(SQLCA*, Params...), void (*)(SQLCA*, const QDB_CALLER_INFO*, Params...)>::operator()(
    SQLCA* sqlca, Params... args) const {
  TAsaLibraryState& lib = AsaLibrary();
  if (lib.Generation == lgVersion7)
    Short(sqlca, args...);
  else
    Long(sqlca, &lib.CallerInfo, args...);
}

}  // namespace qdb
