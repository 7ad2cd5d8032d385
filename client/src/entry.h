#pragma once
// How an entry point is written. One source serves both builds:
//
//   extern "C" void dbpp_commit(SQLCA *sqlca, QDB_CALLER_PARAM uint32_t op)
//   {
//       qdbclient::withSession(sqlca, QDB_CALLER, [&](qdbclient::Connection &c, qdbclient::Session &) {
//           ...
//       });
//   }
//
// QDB_CALLER_PARAM (qdb_esql.h) is empty in libdblib7 and adds the caller-info pointer in
// libdblib6 (QDB_ESQL_LONG_FORM); QDB_CALLER names that pointer, or nullptr in the
// short form. db_ entry points have one form and pass QDB_NO_CALLER.
//
// The wrappers clear the SQLCA, find the Connection, run the body and turn anything
// it throws into an SQLCA error, so no exception leaves an entry point.
#include "client/src/connection.h"

#include <new>

#ifndef QDB_GENERATION
#error "entry.h serves the entry points, built per generation; client/CMakeLists.txt sets QDB_GENERATION"
#endif

#ifdef QDB_ESQL_LONG_FORM
#define QDB_CALLER caller
#else
#define QDB_CALLER static_cast<const QDB_CALLER_INFO *>(nullptr)
#endif
#define QDB_NO_CALLER static_cast<const QDB_CALLER_INFO *>(nullptr)

namespace qdbclient {

inline constexpr int kGeneration = QDB_GENERATION;

enum class Form { Plain, Dbpp };

// Runs `body` on the Connection of `sqlca`. Returns true unless the SQLCA ends with an
// error (warnings count as success here; sqlcode tells them apart).
template <class Body>
bool withConnection(SQLCA *sqlca, const QDB_CALLER_INFO *caller, Form form, Body &&body) noexcept
{
    if (!sqlca)
        return false;
    clearSqlca(*sqlca);
    std::shared_ptr<Connection> conn;
    try {
        if (form == Form::Dbpp && kGeneration < 7)
            checkCaller(caller);
        conn = findConnection(sqlca);
        if (!conn)
            throw Error(code::NotInitialised, defaultMessage(code::NotInitialised));
        body(*conn);
        return sqlca->sqlcode >= 0;
    } catch (const Error &e) {
        report(*sqlca, conn.get(), e);
    } catch (const std::bad_alloc &) {
        report(*sqlca, conn.get(), Error(code::MemoryExhausted, defaultMessage(code::MemoryExhausted)));
    } catch (const std::exception &e) {
        report(*sqlca, conn.get(), Error(code::RuntimeError, e.what()));
    } catch (...) {
        report(*sqlca, conn.get(), Error(code::RuntimeError, defaultMessage(code::RuntimeError)));
    }
    return false;
}

// As withConnection for a dbpp_ entry point; the body also gets the open Session
// (not connected: -101).
template <class Body>
bool withSession(SQLCA *sqlca, const QDB_CALLER_INFO *caller, Body &&body) noexcept
{
    return withConnection(sqlca, caller, Form::Dbpp, [&](Connection &conn) { body(conn, conn.session()); });
}

} // namespace qdbclient
