#include "asa/QdbAsaLibrary.h"

namespace qdb {

TAsaLibraryState& AsaLibrary() {
  static TAsaLibraryState state;
  return state;
}

namespace {

using Lookup = std::function<void*(const char*)>;

template <typename F>
void Bind(F& proc, const Lookup& lookup, const char* name) {
  QdbAssignProcAddress(proc, lookup(name), &QdbDummyEntry<F>::Call);
}

template <typename F>
void BindOptional(F& proc, const Lookup& lookup, const char* name) {
  QdbAssignProcAddress(proc, lookup(name), static_cast<F>(nullptr));
}

template <typename S, typename L>
void Bind(TAsaDbppEntry<S, L>& entry, const Lookup& lookup, const char* name) {
  void* address = lookup(name);
  QdbAssignProcAddress(entry.Short, address, &QdbDummyEntry<S>::Call);
  QdbAssignProcAddress(entry.Long, address, &QdbDummyEntry<L>::Call);
}

}  // namespace

void AsaLoadProcs(const Lookup& lookup) {
  TAsaProcs& p = AsaLibrary().Procs;
#define QDB_BIND(name) Bind(p.name, lookup, #name)
  QDB_BIND(db_init);
  QDB_BIND(db_fini);
  QDB_BIND(db_string_connect);
  QDB_BIND(db_string_disconnect);
  QDB_BIND(dbpp_commit);
  QDB_BIND(dbpp_rollback);
  QDB_BIND(dbpp_setoption);
  QDB_BIND(dbpp_getoption);
  QDB_BIND(db_start_engine);
  QDB_BIND(db_stop_engine);
  QDB_BIND(db_start_database);
  QDB_BIND(db_stop_database);
  QDB_BIND(db_find_engine);
  BindOptional(p.db_string_ping_server, lookup, "db_string_ping_server");
  BindOptional(p.db_locate_servers, lookup, "db_locate_servers");
  QDB_BIND(db_is_working);
  QDB_BIND(db_cancel_request);
  QDB_BIND(db_connection_info);
  QDB_BIND(sql_needs_quotes);
  QDB_BIND(dbpp_prepare);
  QDB_BIND(dbpp_dropstmt);
  QDB_BIND(dbpp_execute_into);
  QDB_BIND(dbpp_execute_imm);
  QDB_BIND(dbpp_describe);
  QDB_BIND(dbpp_describe_cursor);
  QDB_BIND(dbpp_declare);
  QDB_BIND(dbpp_open);
  QDB_BIND(dbpp_explain);
  QDB_BIND(dbpp_fetch);
  QDB_BIND(dbpp_fetch_array);
  QDB_BIND(dbpp_get_data);
  QDB_BIND(dbpp_put_into);
  QDB_BIND(dbpp_update);
  QDB_BIND(dbpp_delete);
  QDB_BIND(dbpp_resume);
  QDB_BIND(dbpp_close);
  QDB_BIND(alloc_sqlda);
  QDB_BIND(alloc_sqlda_noind);
  QDB_BIND(free_sqlda);
  QDB_BIND(free_sqlda_noind);
  QDB_BIND(sqlerror_message);
  QDB_BIND(db_register_a_callback);
  QDB_BIND(db_backup);
  BindOptional(p.db_version_check, lookup, "db_version_check");
#undef QDB_BIND
}

void AsaUnloadProcs() { AsaLibrary().Procs = TAsaProcs{}; }

void AsaSetGeneration(TAsaLibraryGeneration generation, uint16_t versionWord) {
  TAsaLibraryState& lib = AsaLibrary();
  lib.Generation = generation;
  lib.CallerVersion[0] = versionWord;
  lib.CallerVersion[1] = versionWord;
}

}  // namespace qdb
