// Statement entry points: prepare, describe, execute, drop.
#include "client/src/entry.h"
#include "client/src/statement.h"

using namespace qdbclient;

namespace {

// Returns a reference rather than a value so that dbpp_prepare can write the new number back into
// the program's variable. The null check here spares each caller its own.
a_sql_statement_number &statementNumber(a_sql_statement_number *stmt)
{
    if (!stmt)
        throw Error(code::InvalidArgument, "No statement number");
    return *stmt;
}

} // namespace

extern "C" void dbpp_prepare(SQLCA *sqlca, QDB_CALLER_PARAM const char *, const char *, a_sql_statement_number *stmt,
                             const char *sql, SQLDA *describe_into, uint32_t)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        a_sql_statement_number &number = statementNumber(stmt);
        // The old number goes in and the new one replaces it. If preparing throws, the assignment
        // never happens and the program's variable keeps its old value.
        number = prepareStatement(conn, session, number, sql);
        // Describing comes after the number is stored, so if it fails the program already holds
        // the number of the prepared statement.
        if (describe_into)
            describeOutputs(session.statements.get(number).outputColumns(), describe_into, session.charset);
    });
}

extern "C" void dbpp_dropstmt(SQLCA *sqlca, QDB_CALLER_PARAM const char *, const char *, a_sql_statement_number *stmt)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        const a_sql_statement_number number = statementNumber(stmt);
        // The result is not used; the lookup stands here so that a throw from it ends the call
        // before any cursor is dropped.
        session.statements.get(number);
        session.cursors.dropStatement(conn, number);
        // Dropping the cursors can end the connection, so it is asked again. Without this test,
        // dropStatement would go on working with the session of a lost connection.
        if (!conn.connected())
            throw Error(code::ConnectionTerminated, defaultMessage(code::ConnectionTerminated));
        dropStatement(conn, session, number);
    });
}

// what: 1 the output variables, 2 the input variables, 9 the outputs too, with
// sqlerrd[2] 0 when the result columns can change between result sets (a call that
// returns refcursors) and 1 otherwise.
extern "C" void dbpp_describe(SQLCA *sqlca, QDB_CALLER_PARAM const char *, const char *, a_sql_statement_number *stmt,
                              SQLDA *sqlda, uint32_t what)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &, Session &session) {
        // The statement is looked up before the descriptor is tested, so with both wrong the
        // statement error is the one reported.
        Statement &s = session.statements.get(statementNumber(stmt));
        if (!sqlda)
            throw Error(code::InvalidArgument, "No descriptor to describe into");
        switch (what) {
        case QDB_DESCRIBE_OUTPUT:
            describeOutputs(s.outputColumns(), sqlda, session.charset);
            break;
        case QDB_DESCRIBE_INPUT:
            describeInputs(s, sqlda, session.charset);
            break;
        case QDB_DESCRIBE_FIXED_COLUMNS:
            describeOutputs(s.outputColumns(), sqlda, session.charset);
            // Set only after describeOutputs has returned; if that throws, sqlerrd[2] is not
            // written.
            sqlca->sqlerrd[2] = s.fixedResult() ? 1 : 0;
            break;
        default:
            throw Error(code::InvalidArgument, "Unknown describe option " + std::to_string(what));
        }
    });
}

extern "C" void dbpp_execute_into(SQLCA *sqlca, QDB_CALLER_PARAM const char *, const char *,
                                  a_sql_statement_number *stmt, SQLDA *input, SQLDA *output)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // Both descriptors are checked before the statement runs, so a faulty output descriptor is
        // found before the statement can have changed data.
        checkDescriptor(input, DescriptorUse::Input);
        checkDescriptor(output, DescriptorUse::Output);
        executeStatement(conn, session, session.statements.get(statementNumber(stmt)), input, output);
    });
}

extern "C" void dbpp_execute_imm(SQLCA *sqlca, QDB_CALLER_PARAM const char *sql, uint32_t)
{
    // The text goes straight to execution: no statement number is handed back and no descriptors
    // are passed, so this call has no host variables to read from or fill.
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) { executeImmediate(conn, session, sql); });
}
