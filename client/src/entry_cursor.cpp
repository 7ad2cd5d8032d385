// Cursor entry points: declare, open, describe, fetch, long values, positioned changes,
// result sets of calls, explain, close.
#include "client/src/cursor.h"
#include "client/src/entry.h"

using namespace qdbclient;

namespace {

// Rejects a null or empty name before any cursor is looked up. It hands the same pointer back, so
// callers can use it directly inside the lookup.
const char *cursorName(const char *cursor)
{
    if (!cursor || !*cursor)
        throw Error(code::InvalidArgument, "No cursor name");
    return cursor;
}

} // namespace

extern "C" void dbpp_declare(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, const char *, const char *,
                             a_sql_statement_number *stmt, uint32_t options)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &, Session &session) {
        if (!stmt)
            throw Error(code::InvalidArgument, "No statement number");
        // The statement found is not used here. The lookup stands first so that, if it throws, no
        // cursor has been declared.
        session.statements.get(*stmt);
        // The cursor receives the statement's number, not the caller's pointer to it, so the
        // caller's variable may change afterwards.
        session.cursors.declare(cursorName(cursor), *stmt, options);
    });
}

// block_size above 0 sets the rows one server round trip brings (the prefetch window).
extern "C" void dbpp_open(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, const char *, const char *,
                          a_sql_statement_number *, SQLDA *input, int16_t block_size, int16_t, uint32_t)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // Checked before the cursor is looked up or opened, so a bad descriptor leaves the cursor
        // as it was. The statement number passed to this call is ignored; the one given to
        // dbpp_declare counts.
        checkDescriptor(input, DescriptorUse::Input);
        session.cursors.get(cursorName(cursor)).open(conn, session, input, block_size);
    });
}

extern "C" void dbpp_describe_cursor(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, SQLDA *sqlda, uint32_t what)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // The descriptor and the selection in what go to the cursor just as the caller gave them.
        session.cursors.get(cursorName(cursor)).describe(conn, sqlda, what);
    });
}

extern "C" void dbpp_explain(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, uint32_t, SQLDA *sqlda)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // The plan is written into the caller's variable, so the descriptor is checked for output
        // before the cursor is asked to explain.
        checkDescriptor(sqlda, DescriptorUse::Output);
        session.cursors.get(cursorName(cursor)).explain(conn, sqlda);
    });
}

extern "C" void dbpp_fetch(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, uint16_t offset_type, int32_t offset,
                           SQLDA *output, int16_t, uint16_t)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        checkDescriptor(output, DescriptorUse::Output);
        // The single-row case of dbpp_fetch_array: both use the same Cursor::fetch, here with a
        // row count of 1, so a change to its positioning affects both.
        session.cursors.get(cursorName(cursor)).fetch(conn, offset_type, offset, output, 1);
    });
}

extern "C" void dbpp_fetch_array(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, uint16_t offset_type,
                                 int32_t offset, SQLDA *output, int16_t, uint16_t, uint16_t array_count)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // The limit is tested before the descriptor and the cursor are looked at: 1000 rows pass,
        // 1001 do not. A count of 0 is handed on to fetch as it is.
        if (array_count > 1000)
            throw Error(code::InvalidArgument, "dbpp_fetch_array: at most 1000 rows a call");
        checkDescriptor(output, DescriptorUse::Output);
        session.cursors.get(cursorName(cursor)).fetch(conn, offset_type, offset, output, array_count);
    });
}

extern "C" void dbpp_get_data(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, uint16_t column, int32_t offset,
                              SQLDA *output, uint16_t)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // Long values are fetched piece by piece, so the descriptor is checked under its own use
        // and not as plain output. Column and offset go to getData unchanged.
        checkDescriptor(output, DescriptorUse::Pieces);
        session.cursors.get(cursorName(cursor)).getData(conn, column, offset, output);
    });
}

extern "C" void dbpp_put_into(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, SQLDA *input, SQLDA *output)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // Both descriptors are checked before insert runs, so an unusable output descriptor is
        // reported before a row has been added and not after.
        checkDescriptor(input, DescriptorUse::Input);
        checkDescriptor(output, DescriptorUse::Output);
        session.cursors.get(cursorName(cursor)).insert(conn, session, input, output);
    });
}

extern "C" void dbpp_update(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, SQLDA *input)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // An update without columns has nothing to change, so a missing descriptor is refused here
        // with a message of its own, ahead of the general check.
        if (!input)
            throw Error(code::InvalidArgument, "dbpp_update needs a descriptor of the columns to change");
        checkDescriptor(input, DescriptorUse::Input);
        session.cursors.get(cursorName(cursor)).update(conn, session, input);
    });
}

// The row is chosen by the cursor's position alone; the two further names in the call are ignored.
extern "C" void dbpp_delete(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor, const char *, const char *)
{
    withSession(sqlca, QDB_CALLER,
                [&](Connection &conn, Session &session) { session.cursors.get(cursorName(cursor)).remove(conn); });
}

// Moves on to the next result set of a call. The cursor itself keeps track of where it is, so the
// name is all the caller passes.
extern "C" void dbpp_resume(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor)
{
    withSession(sqlca, QDB_CALLER,
                [&](Connection &conn, Session &session) { session.cursors.get(cursorName(cursor)).resume(conn); });
}

extern "C" void dbpp_close(SQLCA *sqlca, QDB_CALLER_PARAM const char *cursor)
{
    withSession(sqlca, QDB_CALLER, [&](Connection &conn, Session &session) {
        // A reference to the session's own cursor, so that closing it changes the registered one
        // and not a copy.
        Cursor &c = session.cursors.get(cursorName(cursor));
        // Closing a cursor that is declared but not open is an error, so a second close in a row
        // is reported to the caller. Nothing here takes the cursor out of the session's list.
        if (!c.isOpen())
            throw Error(code::CursorNotOpen, "Cursor '" + c.name() + "' is not open");
        c.close(conn);
    });
}
