#pragma once
// Prepared statements of one server session, by statement number.
//
// A statement keeps its translation (what the text means: kind, host variables, call
// plan), the name it is prepared under on the server (empty for statements the library
// runs itself, such as the variable statements) and what the server described: the
// type of each $n and the result columns. Cursors (dbpp_declare/dbpp_open) build on the
// same object: bindInputs() gives the parameters of an OPEN, outputColumns() and
// writeRow() describe and deliver its rows, and Translation::call tells which columns
// of a CALL's row are refcursors, i.e. result sets.
#include "client/include/qdb_esql.h"
#include "client/src/sql_translator.h"
#include "client/src/values.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct pg_result PGresult;

namespace qdbclient {

class Connection;
struct Session;

struct Column {
    std::string name;
    sql::Oid type = 0;
    int modifier = -1;
};

// One output variable: server column `column` of the result, described as `name`.
struct OutputColumn {
    int column;
    std::string name;
    sql::Oid type;
    int modifier;
};

struct Statement {
    sql::Translation tr;
    std::string serverName;
    std::vector<sql::Oid> paramTypes; // of $1..$n, from the server's describe
    std::vector<Column> columns;      // result columns of the server statement

    // The variables dbpp_describe reports for option 1.
    std::vector<OutputColumn> outputColumns() const;
    // False where the result columns can change from one result set to the next.
    bool fixedResult() const;
    // The server type of input marker `i`.
    sql::Oid inputType(std::size_t i) const;
};

class StatementTable {
public:
    // Files `s` under `wanted` when that number is free, else under the lowest free one.
    int16_t add(int16_t wanted, std::unique_ptr<Statement> s);
    Statement &get(int16_t number); // Error -130 for an unknown number
    std::unique_ptr<Statement> take(int16_t number);
    // A fresh name for a server-side prepared statement, unique across connections and processes.
    std::string serverName();

private:
    std::map<int16_t, std::unique_ptr<Statement>> statements_;
};

// Parameters of one execution: the values and the libpq arrays pointing into them.
struct BoundInputs {
    std::vector<PgValue> values;
    std::vector<const char *> pointers;
    std::vector<int> lengths;
    std::vector<int> formats;
};
BoundInputs bindInputs(Session &session, const Statement &s, const SQLDA *input);

// Writes row `row` of `result` into `output` (one variable per output column, as far as
// the descriptor reaches). Returns true when a value was truncated.
bool writeRow(const PGresult *result, int row, const std::vector<OutputColumn> &columns, SQLDA *output,
              const Charset &charset);

// The refcursor names a call's result holds in `cursorColumns`, row by row: each is one
// result set, in this order (a function returning setof refcursor gives one per row).
std::vector<std::string> resultCursors(const PGresult *result, const std::vector<int> &cursorColumns);

// Describes `columns` (option 1) or the inputs (option 2) of `s` into `sqlda`.
void describeOutputs(const std::vector<OutputColumn> &columns, SQLDA *sqlda, const Charset &charset);
void describeInputs(const Statement &s, SQLDA *sqlda, const Charset &charset);

// The entry points' work.
int16_t prepareStatement(Connection &conn, Session &session, int16_t wanted, const char *sql);
void dropStatement(Connection &conn, Session &session, int16_t number);
void executeStatement(Connection &conn, Session &session, Statement &s, const SQLDA *input, SQLDA *output);
void executeImmediate(Connection &conn, Session &session, const char *sql);

} // namespace qdbclient
