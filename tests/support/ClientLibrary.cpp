/*
 * Loads a numbered client library with dlopen and fills function pointers from it, so a test can
 * call either generation without linking to it. clientLibrary hands out shared instances;
 * ScopedSqlca borrows one and pairs db_init with db_fini around an SQLCA. A missing file, a
 * missing symbol or a failed db_init ends in an exception.
 */
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace qdbtest {

namespace {

// Personal engines of the test program live here.
void isolateRunDir()
{
    if (std::getenv("QDB_RUN_DIR"))
        return;
    // The static folder lasts until the program exits; later calls return above because the
    // variable is set by then.
    static TempDir runDir("qdbtest-run", false);
    setenv("QDB_RUN_DIR", runDir.path().c_str(), 1);
}

} // namespace

ClientLibrary::ClientLibrary(int generation) : generation_(generation)
{
    isolateRunDir();
    path_ = std::string(QDB_TEST_LIBDIR) + "/libdblib" + std::to_string(generation) + ".so";
    // RTLD_LOCAL keeps the same-named symbols of two loaded generations apart; RTLD_NOW brings
    // unresolved references up here, not at a later call.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error(std::string("cannot load ") + path_ + ": " + dlerror());
    // The record points into this object's own words_, so a copied object would still refer to the
    // original's.
    caller_.generation = &words_[0];
    caller_.generation_again = &words_[1];
#define QDB_BIND(name) name = reinterpret_cast<name##_fn>(symbol(#name))
    QDB_BIND(db_init);
    QDB_BIND(db_fini);
    QDB_BIND(db_string_connect);
    QDB_BIND(db_string_disconnect);
    QDB_BIND(db_start_engine);
    QDB_BIND(db_stop_engine);
    QDB_BIND(db_start_database);
    QDB_BIND(db_stop_database);
    QDB_BIND(db_find_engine);
    QDB_BIND(db_string_ping_server);
    QDB_BIND(db_locate_servers);
    QDB_BIND(db_is_working);
    QDB_BIND(db_cancel_request);
    QDB_BIND(db_connection_info);
    QDB_BIND(sql_needs_quotes);
    QDB_BIND(alloc_sqlda);
    QDB_BIND(alloc_sqlda_noind);
    QDB_BIND(free_sqlda);
    QDB_BIND(free_sqlda_noind);
    QDB_BIND(sqlerror_message);
    QDB_BIND(db_register_a_callback);
    QDB_BIND(db_backup);
    QDB_BIND(db_version_check);
#undef QDB_BIND
}

ClientLibrary::~ClientLibrary()
{
    if (handle_)
        dlclose(handle_);
}

void *ClientLibrary::symbol(const char *name) const
{
    void *p = dlsym(handle_, name);
    if (!p)
        throw std::runtime_error(path_ + " lacks " + name);
    return p;
}

ClientLibrary &clientLibrary(int generation)
{
    if (generation == 7) {
        static ClientLibrary seven(7);
        return seven;
    }
    if (generation == 6) {
        static ClientLibrary six(6);
        return six;
    }
    throw std::invalid_argument("generation 6 or 7");
}

std::string errorText(const ClientLibrary &lib, SQLCA &ca)
{
    char buffer[512];
    return lib.sqlerror_message(&ca, buffer, sizeof buffer);
}

ScopedSqlca::ScopedSqlca(const ClientLibrary &lib) : lib_(lib)
{
    // A throw here skips the destructor, so db_fini does not run for an SQLCA that failed to
    // start.
    if (!lib_.db_init(&ca_))
        throw std::runtime_error("db_init failed");
}

ScopedSqlca::~ScopedSqlca()
{
    lib_.db_string_disconnect(&ca_, nullptr);
    lib_.db_fini(&ca_);
}

} // namespace qdbtest
