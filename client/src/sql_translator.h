#pragma once
// Turns a statement text of the embedded-SQL dialect into what the server runs:
// host variables become $n parameters, IF expressions become CASE, joins without a
// condition get the foreign-key condition, CALL becomes the server's call form, the
// catalogue views become subqueries, and the variable statements are recognised.
// Everything the translator writes that names something (procedures, tables, columns)
// is quoted, and values never become text: they travel as parameters.
#include "client/include/qdb_esql.h"
#include "client/src/sql_tokenizer.h"
#include "client/src/sql_types.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qdbclient::sql {

// One argument of a server routine as the catalogue lists it.
struct ProcArg {
    char mode = 'i'; // i in, o out, b inout, v variadic, t result column
    Oid type = 0;
    std::string typeName; // the server's own spelling of the type
    std::string name;     // empty when unnamed
};

struct ProcInfo {
    std::string schema;
    std::string name;
    bool procedure = false; // a procedure (CALL), else a function (SELECT)
    bool returnsSet = false;
    Oid returnType = 0;
    int defaults = 0; // trailing input arguments with defaults
    std::vector<ProcArg> args;
};

struct TableName {
    std::string schema; // empty: the first one on the search path
    std::string name;
};

// Column pairs (column of a, column of b) of one foreign key between two tables.
using KeyColumns = std::vector<std::pair<std::string, std::string>>;

// What the translator needs to know about the database and the connection.
class Catalog {
public:
    virtual ~Catalog() = default;
    // Routines called `name` (in `schema`, or visible on the search path when empty).
    virtual std::vector<ProcInfo> procedures(const std::string &schema, const std::string &name) = 0;
    // Every foreign key between the two tables, in either direction.
    virtual std::vector<KeyColumns> foreignKeys(const TableName &a, const TableName &b) = 0;
    // The type of connection variable `lowerName`, or nullptr when there is none.
    virtual const SqlType *variable(const std::string &lowerName) = 0;
    // The session's standard_conforming_strings (on unless the server says otherwise).
    virtual bool standardConformingStrings() { return true; }
};

// How a statement stands to the transaction it runs in.
enum class TransactionRole {
    Joins,        // runs in the chained transaction and is undone alone when it fails
    Control,      // SAVEPOINT, RELEASE, ROLLBACK TO, SET TRANSACTION: in the transaction, as written
    Begins,       // BEGIN, START TRANSACTION
    Ends,         // COMMIT, END, ROLLBACK, ABORT (also AND CHAIN), PREPARE TRANSACTION
    OutsideBlock, // cannot run inside a transaction block (VACUUM, CREATE DATABASE ...)
    MayEnd,       // CALL, DO: joins, unless the routine commits or rolls back itself
};

// Deepest nesting of brackets, IF and CASE the translator takes; deeper texts are
// refused (the server refuses far less deep ones for lack of stack).
inline constexpr int kMaxNesting = 1000;

// Statement kinds reported after prepare; a CALL is 5.
enum class StatementKind : int {
    Query = QDB_STATEMENT_QUERY,
    Insert = QDB_STATEMENT_INSERT,
    Update = QDB_STATEMENT_UPDATE,
    Delete = QDB_STATEMENT_DELETE,
    Call = QDB_STATEMENT_CALL,
    Other = QDB_STATEMENT_OTHER,
    Variable = QDB_STATEMENT_VARIABLE
};

enum class Action { Server, CreateVariable, SetVariable, DropVariable };

// One host-variable marker of the text, in text order. `param` is its $n, 0 when the
// marker stands for an output-only argument of a call and sends nothing.
struct InputMarker {
    std::string name;
    int param = 0;
    bool outputOnly = false;
    Oid type = 0; // the argument's type when known from the catalogue
};

// Where the value of one $n comes from.
struct ParamSource {
    int marker = -1;      // index into Translation::inputs, or
    std::string variable; // the connection variable (lower-case name) when marker < 0
};

enum class CallResults {
    None,       // nothing comes back
    Row,        // one row: OUT/INOUT values or the return value
    Rows,       // a set-returning function: its rows are the result
    RefCursors, // each refcursor the call returns is one result set
};

struct CallOutput {
    int column;       // column of the server's row
    std::string name; // name the output variable is described with
};

struct CallPlan {
    CallResults results = CallResults::None;
    // Output variables for None/Row/RefCursors; for Rows every server column is one.
    std::vector<CallOutput> outputs;
    // Columns of the server's row that hold refcursor names, in result-set order.
    std::vector<int> cursorColumns;
    // The server chose the routine (overloads, VARIADIC, named arguments): outputs and
    // result sets follow the columns it describes (describedBy fills them in).
    bool serverChosen = false;
};

// Outputs and result sets of a call the server chose, from its result columns: each
// refcursor column is a result set, every other column an output variable.
void describedBy(CallPlan &plan, const std::vector<std::pair<std::string, Oid>> &columns);

struct SetPlan {
    enum Mode { Evaluate, Assign, Append } mode = Evaluate;
    int marker = -1; // Assign/Append: the input marker whose value is taken
};

// A name of the text that is also a connection variable's, left as the name: only the
// server knows whether it is a column (which takes precedence) or the variable.
struct VariableName {
    std::size_t token = 0;  // its token in the text; a text always gives the same tokens
    std::string variable;   // lower-case name
    std::size_t offset = 0; // where it starts in Translation::sql
};

struct Translation {
    Action action = Action::Server;
    StatementKind kind = StatementKind::Other;
    TransactionRole role = TransactionRole::Joins;
    std::string sql; // server text; for SetVariable/Evaluate a SELECT of the new value
    std::vector<InputMarker> inputs;
    std::vector<ParamSource> params; // params[n-1] feeds $n
    std::optional<CallPlan> call;
    std::string variable; // variable statements: lower-case name
    SqlType variableType; // CREATE VARIABLE, and the target type of SET
    SetPlan set;
    std::vector<VariableName> variableNames; // in text order
};

// Token indexes of the names that are to stand for the connection variable of that name.
using VariablePlaces = std::set<std::size_t>;

// Throws Error with the library's sqlcode when the text cannot be translated. A name that
// can be a connection variable's becomes that variable where `variablesAt` lists it, or
// everywhere when `variablesAt` is null; every other such name is listed in variableNames.
Translation translate(std::string_view sql, Catalog &catalog, const VariablePlaces *variablesAt = nullptr);

} // namespace qdbclient::sql
