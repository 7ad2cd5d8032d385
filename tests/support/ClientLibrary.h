#pragma once
// Test support: one generation of the client library (libdblib7.so or libdblib6.so),
// loaded with dlopen from the build's lib folder, with every entry point bound and the
// dbpp_ entry points callable in the library's own calling form:
//
//   qdbtest::ClientLibrary &lib = qdbtest::clientLibrary(7);
//   lib.db_init(&ca);
//   lib.dbpp_commit(&ca, 0u);   // short form for 7, long form with caller info for 6
//
// Loading also points QDB_RUN_DIR at a private folder (unless the environment sets it),
// so the tests' personal engines never meet anyone else's.
#include "client/include/qdb_esql.h"

#include <string>
#include <utility>

namespace qdbtest {

class ClientLibrary {
public:
    explicit ClientLibrary(int generation);
    ~ClientLibrary();
    ClientLibrary(const ClientLibrary &) = delete;
    ClientLibrary &operator=(const ClientLibrary &) = delete;

    int generation() const { return generation_; }
    const std::string &path() const { return path_; }
    void *symbol(const char *name) const;

    db_init_fn db_init;
    db_fini_fn db_fini;
    db_string_connect_fn db_string_connect;
    db_string_disconnect_fn db_string_disconnect;
    db_start_engine_fn db_start_engine;
    db_stop_engine_fn db_stop_engine;
    db_start_database_fn db_start_database;
    db_stop_database_fn db_stop_database;
    db_find_engine_fn db_find_engine;
    db_string_ping_server_fn db_string_ping_server;
    db_locate_servers_fn db_locate_servers;
    db_is_working_fn db_is_working;
    db_cancel_request_fn db_cancel_request;
    db_connection_info_fn db_connection_info;
    sql_needs_quotes_fn sql_needs_quotes;
    alloc_sqlda_fn alloc_sqlda;
    alloc_sqlda_noind_fn alloc_sqlda_noind;
    free_sqlda_fn free_sqlda;
    free_sqlda_noind_fn free_sqlda_noind;
    sqlerror_message_fn sqlerror_message;
    db_register_a_callback_fn db_register_a_callback;
    db_backup_fn db_backup;
    db_version_check_fn db_version_check;

#define QDB_TEST_DBPP(name)                                                                   \
    template <class... A>                                                                     \
    void name(SQLCA *ca, A &&...args) const                                                   \
    {                                                                                         \
        if (generation_ >= 7)                                                                 \
            reinterpret_cast<name##_short_fn>(symbol(#name))(ca, std::forward<A>(args)...);   \
        else                                                                                  \
            reinterpret_cast<name##_long_fn>(symbol(#name))(ca, &caller_, std::forward<A>(args)...); \
    }
    QDB_TEST_DBPP(dbpp_commit)
    QDB_TEST_DBPP(dbpp_rollback)
    QDB_TEST_DBPP(dbpp_setoption)
    QDB_TEST_DBPP(dbpp_getoption)
    QDB_TEST_DBPP(dbpp_prepare)
    QDB_TEST_DBPP(dbpp_dropstmt)
    QDB_TEST_DBPP(dbpp_execute_into)
    QDB_TEST_DBPP(dbpp_execute_imm)
    QDB_TEST_DBPP(dbpp_describe)
    QDB_TEST_DBPP(dbpp_describe_cursor)
    QDB_TEST_DBPP(dbpp_declare)
    QDB_TEST_DBPP(dbpp_open)
    QDB_TEST_DBPP(dbpp_explain)
    QDB_TEST_DBPP(dbpp_fetch)
    QDB_TEST_DBPP(dbpp_fetch_array)
    QDB_TEST_DBPP(dbpp_get_data)
    QDB_TEST_DBPP(dbpp_put_into)
    QDB_TEST_DBPP(dbpp_update)
    QDB_TEST_DBPP(dbpp_delete)
    QDB_TEST_DBPP(dbpp_resume)
    QDB_TEST_DBPP(dbpp_close)
#undef QDB_TEST_DBPP

    // The caller record the long form passes (generation words 6).
    const QDB_CALLER_INFO *callerInfo() const { return &caller_; }

private:
    int generation_;
    std::string path_;
    void *handle_ = nullptr;
    uint16_t words_[2] = {6, 6};
    QDB_CALLER_INFO caller_{};
};

// The process-wide instance of a generation (6 or 7), loaded on first use.
ClientLibrary &clientLibrary(int generation);

// The text sqlerror_message gives for the SQLCA's current code.
std::string errorText(const ClientLibrary &lib, SQLCA &ca);

// An SQLCA set up with db_init; the destructor disconnects (if connected) and calls db_fini.
class ScopedSqlca {
public:
    explicit ScopedSqlca(const ClientLibrary &lib);
    ~ScopedSqlca();
    ScopedSqlca(const ScopedSqlca &) = delete;
    ScopedSqlca &operator=(const ScopedSqlca &) = delete;
    SQLCA *get() { return &ca_; }
    int code() const { return ca_.sqlcode; }
    std::string text() { return errorText(lib_, ca_); }
    // The SQLSTATE subclass: the text from byte 130.
    std::string subclass() const { return reinterpret_cast<const char *>(&ca_) + 130; }

private:
    const ClientLibrary &lib_;
    SQLCA ca_{};
};

// Names a test instance after the client generation it runs against: "dblib7", "dblib6".
struct GenerationName {
    template <typename ParamInfo>
    std::string operator()(const ParamInfo &instance) const
    {
        return "dblib" + std::to_string(instance.param);
    }
};

} // namespace qdbtest
