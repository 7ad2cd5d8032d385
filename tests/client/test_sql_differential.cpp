// The differential check: every statement of a folder of .sql files runs once through
// libpq and once through libdblib7.so, each path in a fresh database of its own, and
// the outcomes (success, SQLSTATE, the rows as text) are compared statement by
// statement. Differences are counted by kind; the kinds docs/client-sql.md documents
// are counted apart from the rest.
//
// The test command runs it on the project's own corpus (tests/client/sql_corpus/),
// where no difference is expected. By hand, on any folder:
//
//   QDB_SQL_CORPUS=/path/to/folder ./build/bin/client_tests --gtest_filter='SqlDifferential.*'
//
// QDB_SQL_DIFF_LOG=file lists every difference found, one a line.
//
// A file named prelude.sql runs first (through libpq) in both databases and is not
// compared. psql's backslash commands are left out, and so are the data lines psql
// feeds to a COPY ... FROM STDIN.
#include "client/include/qdb_esql.h"
#include "client/src/errors.h"
#include "client/src/sql_tokenizer.h"
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qdbclient::sql::TokenKind;

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using PgRes = std::unique_ptr<PGresult, decltype(&PQclear)>;

// What one statement did on one path.
struct Outcome {
    // A default Outcome, not ok and without rows, also holds the place of a statement that is
    // skipped for its markers.
    bool ok = false;
    std::string sqlstate; // on failure
    std::string message;
    // Stays true for an empty result, which keeps zero rows apart from a statement that returns no
    // result set. The columns and values carry meaning only when this is set.
    bool rows = false; // returned a result set
    std::size_t columns = 0;
    // differenceKind looks up the type of a differing column here, so it has to ask libpq's
    // outcome and not the library's.
    std::vector<Oid> types;                       // libpq's path only
    std::vector<std::vector<std::string>> values; // "\N" for NULL
};

std::string lower(std::string s)
{
    // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
    // above 127 can be where char is signed.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s)
{
    // Newlines are not stripped, but a carriage return is, so lines of a file with CRLF endings
    // still compare equal to the bare text.
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The text of a file without psql's backslash commands and COPY data lines.
std::string scriptText(const fs::path &file)
{
    std::ifstream in(file);
    std::string line, out;
    bool copyData = false;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (copyData) {
            // The data ends at a line holding just a backslash and a dot. That line is dropped
            // too, because the flag changes before the continue.
            copyData = t != "\\.";
            continue;
        }
        if (!t.empty() && t[0] == '\\')
            continue;
        out += line;
        out += '\n';
        const std::string l = lower(t);
        // Data begins when one line both contains the phrase and ends in a semicolon, as in "copy
        // t from stdin;". The line itself is kept as a statement, and the lines after it are
        // skipped.
        if (l.find("from stdin") != std::string::npos && !l.empty() && l.back() == ';')
            copyData = true;
    }
    return out;
}

// Splits a script into statements at the semicolons the tokenizer finds outside
// strings, comments, dollar quotes and BEGIN ATOMIC bodies.
std::vector<std::string> statements(const std::string &text)
{
    std::vector<std::string> out;
    std::vector<qdbclient::sql::Token> tokens;
    try {
        tokens = qdbclient::sql::tokenize(text);
    } catch (const qdbclient::Error &) {
        return out;
    }
    std::string current;
    // Set by the first token that is not trivia, so a stretch of blanks or comments between two
    // semicolons produces no statement.
    bool meaningful = false;
    // Depth of open bodies. CASE counts as well because it closes with END too: in "begin atomic
    // select case when a then b end; end;" the depth goes 1, 2, 1, 0, and only the last semicolon
    // splits.
    int atomic = 0;
    // Holds the last word seen, so blanks or comments between BEGIN and ATOMIC do not hide the
    // pair.
    std::string previous;
    for (const auto &t : tokens) {
        if (t.kind == TokenKind::Word) {
            const std::string w = lower(std::string(t.text));
            if (w == "atomic" && previous == "begin")
                ++atomic;
            else if (atomic > 0 && w == "case")
                ++atomic;
            else if (atomic > 0 && w == "end")
                --atomic;
            previous = w;
        }
        if (t.kind == TokenKind::Punct && t.text == ";" && atomic == 0) {
            if (meaningful)
                out.push_back(trim(current));
            current.clear();
            meaningful = false;
            continue;
        }
        if (!qdbclient::sql::isTrivia(t))
            meaningful = true;
        // Trivia is appended as well, so both paths receive the statement with its inner comments
        // and spacing unchanged.
        current.append(t.text);
    }
    // The last statement of a script may lack its semicolon.
    if (meaningful)
        out.push_back(trim(current));
    return out;
}

// Tells whether a statement contains host-variable markers, for which this check has no values to
// supply. runFile and runThroughLibrary both ask it, so they skip the same statements.
bool hasMarkers(const std::string &sql)
{
    try {
        for (const auto &t : qdbclient::sql::tokenize(sql))
            if (t.kind == TokenKind::Marker)
                return true;
    } catch (const qdbclient::Error &) {
    }
    return false;
}

// Runs one statement and leaves the connection ready for the next. A COPY is brought to its end
// here, because libpq accepts no new command while one is in progress.
Outcome throughLibpq(PGconn *c, const std::string &sql)
{
    Outcome o;
    PgRes r(PQexec(c, sql.c_str()), &PQclear);
    const ExecStatusType st = PQresultStatus(r.get());
    // A null error message ends the copy normally, so the server receives zero rows. The results
    // are then read until null, which libpq requires before another command can be sent.
    if (st == PGRES_COPY_IN) {
        PQputCopyEnd(c, nullptr);
        r.reset(PQgetResult(c));
        while (PGresult *more = PQgetResult(c))
            PQclear(more);
    } else if (st == PGRES_COPY_OUT) {
        char *row = nullptr;
        // The copied rows are discarded, so COPY to the client is judged by its success alone. The
        // loop stops at the end of data or on an error, and the result fetched next tells which.
        while (PQgetCopyData(c, &row, 0) > 0)
            PQfreemem(row);
        r.reset(PQgetResult(c));
        while (PGresult *more = PQgetResult(c))
            PQclear(more);
    }
    // The status is read again because the COPY branches replace the result.
    const ExecStatusType end = PQresultStatus(r.get());
    o.ok = end == PGRES_COMMAND_OK || end == PGRES_TUPLES_OK || end == PGRES_EMPTY_QUERY;
    if (!o.ok) {
        // The field is null when the error did not come from the server, for example after a lost
        // connection. The question marks keep such a failure from looking like one without a
        // state.
        const char *state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
        o.sqlstate = state ? state : "?????";
        o.message = PQresultErrorMessage(r.get());
        return o;
    }
    // A query with zero columns is treated as having no result set, which matches the library
    // path, where zero columns lead to an execute without a descriptor.
    if (end == PGRES_TUPLES_OK && PQnfields(r.get()) > 0) {
        o.rows = true;
        o.columns = static_cast<std::size_t>(PQnfields(r.get()));
        for (int col = 0; col < PQnfields(r.get()); ++col)
            o.types.push_back(PQftype(r.get(), col));
        for (int row = 0; row < PQntuples(r.get()); ++row) {
            std::vector<std::string> values;
            for (int col = 0; col < PQnfields(r.get()); ++col)
                values.push_back(PQgetisnull(r.get(), row, col) ? "\\N" : PQgetvalue(r.get(), row, col));
            o.values.push_back(std::move(values));
        }
    }
    return o;
}

// One connection of the client library.
class LibrarySide {
public:
    // Keeps a reference to the library, which therefore has to outlive this object. db_init
    // prepares ca_ before the connect uses it, and a caller must test connected() before running
    // statements.
    LibrarySide(const qdbtest::ClientLibrary &lib, const std::string &database) : lib_(lib)
    {
        const auto &s = qdbtest::server();
        lib_.db_init(&ca_);
        const std::string parms = "uid=" + s.user() + ";pwd=" + s.password() + ";dbn=" + database +
                                  ";links=tcpip(host=" + s.host() + ";port=" + std::to_string(s.port()) + ")";
        lib_.db_string_connect(&ca_, parms.c_str());
        connected_ = ca_.sqlcode == 0;
    }
    // Disconnects before giving up the SQLCA. runThroughLibrary ends the object's life on return,
    // so the session is closed before runFile drops its database.
    ~LibrarySide()
    {
        lib_.db_string_disconnect(&ca_, "");
        lib_.db_fini(&ca_);
    }
    bool connected() const { return connected_; }
    void commit() { lib_.dbpp_commit(&ca_, 0u); }

    // Prepares, describes, then either reads through a cursor or executes, and finally drops the
    // statement. Each step reports through ca_, so failed() has to look at it before the next call
    // overwrites it.
    Outcome run(const std::string &sql)
    {
        Outcome o;
        a_sql_statement_number n = 0;
        lib_.dbpp_prepare(&ca_, nullptr, "QDB", &n, sql.c_str(), nullptr, 0u);
        if (failed(o))
            return o;
        // Must be saved now, since the describe call reuses the same SQLCA.
        const int kind = ca_.sqlerrd[3];
        // A descriptor without variables is enough to learn the column count, which describe
        // stores in sqld.
        SQLDA *probe = lib_.alloc_sqlda(0);
        lib_.dbpp_describe(&ca_, nullptr, "QDB", &n, probe, 1u);
        const int columns = probe->sqld;
        lib_.free_sqlda(probe);
        if (!failed(o)) {
            // A statement with columns is read through a cursor unless its kind is 5. Those, and
            // statements without columns, are executed directly.
            if (columns > 0 && kind != 5)
                readCursor(n, columns, o);
            else
                execute(n, columns, o);
        }
        // Reached after a failed describe or execution as well. The outcome is already in o, so
        // the result of the drop does not alter it.
        lib_.dbpp_dropstmt(&ca_, nullptr, "QDB", &n);
        return o;
    }

private:
    // Used both to allocate each buffer and to tell the library its length, so the two cannot
    // disagree.
    static constexpr int kValueRoom = 32000;

    // Copies the state of the last library call into o. Negative codes are failures; zero,
    // warnings and 100 count as success, so callers that care about the end of rows test for 100
    // themselves.
    bool failed(Outcome &o)
    {
        if (ca_.sqlcode >= 0) {
            o.ok = true;
            return false;
        }
        o.ok = false;
        // The length limit allows for a five-character state without a terminating zero.
        o.sqlstate = std::string(ca_.sqlstate, strnlen(ca_.sqlstate, 5));
        o.message = qdbtest::errorText(lib_, ca_);
        return true;
    }

    // An output descriptor of `columns` text variables.
    struct TextRow {
        // Owned by this struct and freed in its destructor. It holds pointers into buffers and
        // ind, so neither may be resized while the descriptor is in use.
        SQLDA *da;
        std::vector<std::vector<char>> buffers;
        std::vector<int16_t> ind;
        const qdbtest::ClientLibrary &lib;
        // Members are initialised in the order of their declaration, so da has to be allocated
        // through the parameter: lib is not bound yet at that point.
        TextRow(const qdbtest::ClientLibrary &l, int columns)
            : da(l.alloc_sqlda_noind(static_cast<uint32_t>(columns))),
              buffers(static_cast<std::size_t>(columns), std::vector<char>(kValueRoom)),
              ind(static_cast<std::size_t>(columns)), lib(l)
        {
            da->sqld = static_cast<int16_t>(columns);
            for (int i = 0; i < columns; ++i) {
                // The nullable flag goes with the indicator set below, through which a NULL is
                // reported.
                da->sqlvar[i].sqltype = DT_STRING | QDB_NULLS_ALLOWED;
                da->sqlvar[i].sqllen = kValueRoom;
                da->sqlvar[i].sqldata = buffers[static_cast<std::size_t>(i)].data();
                da->sqlvar[i].sqlind = &ind[static_cast<std::size_t>(i)];
            }
        }
        ~TextRow() { lib.free_sqlda_noind(da); }
        // Copies the current row out as strings, since the next fetch writes into the same
        // buffers. A negative indicator marks a NULL.
        std::vector<std::string> values() const
        {
            std::vector<std::string> out;
            for (std::size_t i = 0; i < buffers.size(); ++i)
                out.push_back(ind[i] < 0 ? "\\N" : std::string(buffers[i].data()));
            return out;
        }
    };

    // Runs a statement without a cursor. With columns it can deliver at most one row, because
    // there is one set of buffers and a single call.
    void execute(a_sql_statement_number n, int columns, Outcome &o)
    {
        if (columns == 0) {
            lib_.dbpp_execute_into(&ca_, nullptr, "QDB", &n, nullptr, nullptr);
            failed(o);
            return;
        }
        TextRow row(lib_, columns);
        lib_.dbpp_execute_into(&ca_, nullptr, "QDB", &n, nullptr, row.da);
        if (failed(o))
            return;
        o.rows = true;
        o.columns = static_cast<std::size_t>(columns);
        // Code 100 means no row came. The outcome then is a result set with zero rows, and the
        // buffers are not read.
        if (ca_.sqlcode != 100)
            o.values.push_back(row.values());
    }

    // Declares and opens a cursor over the prepared statement and reads it one row at a time,
    // reusing one TextRow. An error in the middle leaves o failed, with the rows read before it
    // still in place.
    void readCursor(a_sql_statement_number n, int columns, Outcome &o)
    {
        const char *cursor = "qdb_differential";
        lib_.dbpp_declare(&ca_, cursor, nullptr, "QDB", &n, 2u);
        if (failed(o))
            return;
        lib_.dbpp_open(&ca_, cursor, nullptr, "QDB", &n, nullptr, int16_t{0}, int16_t{0}, 2u);
        if (failed(o))
            return;
        o.rows = true;
        o.columns = static_cast<std::size_t>(columns);
        TextRow row(lib_, columns);
        for (;;) {
            lib_.dbpp_fetch(&ca_, cursor, uint16_t{2}, 1, row.da, int16_t{0}, uint16_t{0});
            // The end of rows is tested first because failed() would take 100 for success and the
            // loop would go on.
            if (ca_.sqlcode == 100 || failed(o))
                break;
            o.values.push_back(row.values());
        }
        const Outcome fetched = o;
        lib_.dbpp_close(&ca_, cursor);
        o = fetched;
    }

    const qdbtest::ClientLibrary &lib_;
    SQLCA ca_{};
    bool connected_ = false;
};

// The statement's first word, past comments.
std::string firstWord(const std::string &lowerSql)
{
    try {
        for (const auto &t : qdbclient::sql::tokenize(lowerSql))
            if (!qdbclient::sql::isTrivia(t))
                return std::string(t.text);
    } catch (const qdbclient::Error &) {
    }
    return {};
}

// A difference's kind; the documented ones start with "documented:".
std::string differenceKind(const std::string &sql, const Outcome &pq, const Outcome &lib)
{
    const std::string l = lower(sql);
    // The first matching rule decides, so the order of the tests matters; an empty result means no
    // difference. Equal failures are excluded from the first three rules, because the same error
    // on both paths needs no explanation there.
    const bool bothFail = !pq.ok && !lib.ok && pq.sqlstate == lib.sqlstate;
    // State 25P01 says no transaction is active: libpq rejects SAVEPOINT outside a block, while
    // the library already has a transaction open.
    if (!bothFail && !pq.ok && pq.sqlstate == "25P01")
        return "documented: savepoint statements join the chained transaction";
    // After an error inside a block, PostgreSQL answers further statements with 25P02 until the
    // rollback. The library path does not get stuck this way.
    if (!bothFail && !pq.ok && pq.sqlstate == "25P02")
        return "documented: a failed statement is undone alone";
    if (!bothFail && !lib.ok && lib.sqlstate == "0A000" && firstWord(l) == "copy")
        return "documented: COPY with the client";
    const std::string first = firstWord(l);
    // The message test catches errors that name the cursor declaration. The 42601 test covers
    // statements the server refuses as a syntax error there. This kind lacks the documented
    // prefix, so undocumented() counts it.
    if (!lib.ok && (lib.message.find("DECLARE CURSOR") != std::string::npos ||
                    (lib.sqlstate == "42601" && (first == "explain" || first == "show" || first == "fetch" ||
                                                 first == "execute" || l.find("returning") != std::string::npos))))
        return "rows a WITH HOLD cursor cannot be declared over (EXPLAIN, SHOW, FETCH, EXECUTE, RETURNING, FOR "
               "UPDATE)";
    if (pq.ok != lib.ok) {
        if (!pq.ok && firstWord(l) == "call" && pq.sqlstate == "42809")
            return "documented: CALL of a function";
        return pq.ok ? "library fails where libpq succeeds" : "library succeeds where libpq fails";
    }
    if (!pq.ok)
        return pq.sqlstate == lib.sqlstate ? std::string() : "different SQLSTATE";
    // Past this test both sides have the same number of columns, which the cell-by-cell loop below
    // relies on.
    if (pq.rows != lib.rows || pq.columns != lib.columns)
        return "different result columns";
    if (pq.values == lib.values)
        return {};
    if (l.find("pg_cursors") != std::string::npos || l.find("pg_prepared_statements") != std::string::npos)
        return "documented: the library's own cursors and statements in pg_cursors, pg_prepared_statements";
    // Takes its argument by value, so the outcomes keep their order. Equal sorted copies mean the
    // same rows with the same duplicates, merely in another order.
    auto sorted = [](std::vector<std::vector<std::string>> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    if (sorted(pq.values) == sorted(lib.values))
        return l.find("order by") == std::string::npos ? "documented: row order without ORDER BY" : "row order";
    // Guards the loop below, which uses one row index for both sides.
    if (pq.values.size() != lib.values.size())
        return "different row count";
    // The kind of the first column that differs.
    for (std::size_t row = 0; row < pq.values.size(); ++row)
        for (std::size_t col = 0; col < pq.columns; ++col) {
            if (pq.values[row][col] == lib.values[row][col])
                continue;
            // The type of the first differing cell, going row by row, names the kind for the whole
            // statement; later differences are not looked at.
            switch (pq.types[col]) {
            case 16: // boolean
                return "documented: booleans as 1 and 0";
            case 1082:
            case 1083:
            case 1114:
            case 1184:
            case 1266:
                return "documented: dates and times in ISO form";
            case 700:
            case 701:
                return "float text";
            case 17: // bytea
                return "documented: bytea as its bytes";
            default:
                return "different values";
            }
        }
    return "different values";
}

// Totals over all files of a run. statements equals compared plus withMarkers, and a kind enters
// kinds and examples together, so print() can look up its examples without a check.
struct Report {
    std::size_t statements = 0, compared = 0, withMarkers = 0;
    std::map<std::string, std::size_t> kinds;
    std::map<std::string, std::vector<std::string>> examples;
    // Not owned. The stream has to stay open until the last file has run; null turns the log off.
    std::ostream *log = nullptr; // every difference, one a line

    std::size_t undocumented() const
    {
        std::size_t n = 0;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        for (const auto &[kind, count] : kinds)
            if (kind.rfind("documented:", 0) != 0)
                n += count;
        return n;
    }
    void print(std::ostream &out) const
    {
        out << "statements " << statements << ", compared " << compared
            << ", with host-variable markers (not compared) " << withMarkers << "\n";
        for (const auto &[kind, count] : kinds) {
            out << "  " << kind << ": " << count << "\n";
            for (const std::string &e : examples.at(kind))
                out << "      " << e << "\n";
        }
    }
};

// Uses a connection of its own, so what carries over to the compared runs is what the prelude
// stores in the database, not its session settings. Results are discarded, and a failing statement
// does not stop the rest.
void runPrelude(const fs::path &folder, const std::string &database)
{
    const fs::path prelude = folder / "prelude.sql";
    if (!fs::exists(prelude))
        return;
    PgConn c(PQconnectdb(qdbtest::server().conninfo(database).c_str()), &PQfinish);
    for (const std::string &sql : statements(scriptText(prelude)))
        PQclear(PQexec(c.get(), sql.c_str()));
}

// The limit counts bytes, and the dots come on top: with a limit of 100, a longer text becomes 103
// bytes.
std::string oneLine(std::string s, std::size_t most)
{
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s.size() > most ? s.substr(0, most) + "..." : s;
}

// How an outcome reads in the report: the error, or the first row.
std::string describe(const Outcome &o)
{
    if (!o.ok)
        return o.sqlstate + " " + oneLine(o.message, 80);
    if (!o.rows)
        return "ok";
    // Two rows whose first is 1 and a read as "2 rows (1|a)".
    std::string first;
    if (!o.values.empty())
        for (const std::string &v : o.values.front())
            first += (first.empty() ? "" : "|") + oneLine(v, 30);
    return std::to_string(o.values.size()) + " rows (" + first + ")";
}

// The entries of reference and idleAfter at an index belong to the statement at that index in all,
// so the three must have equal length.
void runThroughLibrary(const fs::path &file, const std::string &database, const std::vector<std::string> &all,
                       const std::vector<Outcome> &reference, const std::vector<bool> &idleAfter, Report &report);

void runFile(const fs::path &file, int serial, Report &report)
{
    const auto &server = qdbtest::server();
    const std::string pqDb = "qdb_diff_pq_" + std::to_string(serial);
    const std::string libDb = "qdb_diff_lib_" + std::to_string(serial);
    for (const std::string &db : {pqDb, libDb}) {
        // Clears what an interrupted run may have left behind; the force option also ends sessions
        // still connected to it.
        server.exec("drop database if exists " + db + " with (force)");
        // template0 keeps local additions to template1 out, so both databases start alike.
        server.exec("create database " + db + " template template0");
        runPrelude(file.parent_path(), db);
    }
    // The whole file runs through libpq first, then through the library: roles and
    // other objects of the cluster, which the two databases share, are dropped by the
    // file before the second run creates them again.
    const std::vector<std::string> all = statements(scriptText(file));
    std::vector<Outcome> reference;
    std::vector<bool> idleAfter;
    {
        // The inner scope closes this connection before the library's run, which ends its open
        // transaction, locks and temporary objects.
        PgConn pq(PQconnectdb(server.conninfo(pqDb).c_str()), &PQfinish);
        ASSERT_EQ(PQstatus(pq.get()), CONNECTION_OK);
        // Without this, libpq prints each notice to standard error, where it would clutter the
        // report.
        PQsetNoticeProcessor(
            pq.get(), [](void *, const char *) {}, nullptr);
        for (const std::string &sql : all) {
            // Skipped statements still add an entry, which keeps the indexes aligned with the list
            // of statements.
            reference.push_back(hasMarkers(sql) ? Outcome{} : throughLibpq(pq.get(), sql));
            // True when no block is open afterwards: begin, insert, commit gives false, false,
            // true, so the library commits once, after the third.
            idleAfter.push_back(PQtransactionStatus(pq.get()) == PQTRANS_IDLE);
        }
    }
    runThroughLibrary(file, libDb, all, reference, idleAfter, report);
    for (const std::string &db : {pqDb, libDb})
        server.exec("drop database if exists " + db + " with (force)");
}

void runThroughLibrary(const fs::path &file, const std::string &database, const std::vector<std::string> &all,
                       const std::vector<Outcome> &reference, const std::vector<bool> &idleAfter, Report &report)
{
    LibrarySide lib(qdbtest::clientLibrary(7), database);
    // A failed assertion leaves just this function, so runFile still drops both databases.
    ASSERT_TRUE(lib.connected());
    for (std::size_t k = 0; k < all.size(); ++k) {
        const std::string &sql = all[k];
        ++report.statements;
        if (hasMarkers(sql)) {
            ++report.withMarkers;
            continue;
        }
        ++report.compared;
        const Outcome &a = reference[k];
        const Outcome b = lib.run(sql);
        // libpq commits each statement outside a transaction block of the caller's; the
        // library's chained transaction is committed at the same points.
        if (idleAfter[k])
            lib.commit();
        const std::string kind = differenceKind(sql, a, b);
        if (kind.empty())
            continue;
        ++report.kinds[kind];
        const std::string line = file.filename().string() + ": " + oneLine(sql, 100) + " | libpq " + describe(a) +
                                 ", library " + describe(b);
        auto &examples = report.examples[kind];
        // Five examples a kind keep the printed report short; the counts and the log stay
        // complete.
        if (examples.size() < 5)
            examples.push_back(line);
        if (report.log)
            *report.log << kind << " | " << line << "\n";
    }
}

Report runFolder(const fs::path &folder, std::ostream *log)
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".sql" && entry.path().filename() != "prelude.sql")
            files.push_back(entry.path());
    // Directory iteration has no defined order, and sorting makes the report and the database
    // numbers repeatable.
    std::sort(files.begin(), files.end());
    Report report;
    report.log = log;
    int serial = 0;
    for (const fs::path &f : files)
        runFile(f, ++serial, report);
    return report;
}

TEST(SqlDifferential, StatementsBehaveAsThroughLibpq)
{
    const char *given = std::getenv("QDB_SQL_CORPUS");
    // The default folder is found from this source file's path, so the sources must still be there
    // when the test runs.
    const fs::path folder = given ? fs::path(given) : fs::path(__FILE__).parent_path() / "sql_corpus";
    // QDB_SQL_DIFF_LOG names a file that receives every difference, not only examples.
    const char *logName = std::getenv("QDB_SQL_DIFF_LOG");
    // Declared here so that it outlives the run that writes to it through a pointer.
    std::ofstream log;
    if (logName)
        log.open(logName);
    const Report report = runFolder(folder, logName ? &log : nullptr);
    report.print(std::cout);
    // Keeps an empty folder, or one whose statements all contain markers, from passing as
    // agreement.
    EXPECT_GT(report.compared, 0u);
    // A folder named by the caller is merely reported on; the project's corpus must have no
    // undocumented difference.
    if (!given) {
        EXPECT_EQ(report.undocumented(), 0u) << "see the report above";
    }
}

} // namespace
