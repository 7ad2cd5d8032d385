#include "client/src/statement.h"

#include "client/src/catalog.h"
#include "client/src/connection.h"
#include "client/src/variables.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qdbclient {

using sql::Action;
using sql::CallResults;

std::vector<OutputColumn> Statement::outputColumns() const
{
    std::vector<OutputColumn> out;
    auto add = [&](int c, const std::string &name) {
        if (c >= 0 && c < static_cast<int>(columns.size()))
            out.push_back({c, name, columns[c].type, columns[c].modifier});
    };
    if (tr.call && tr.call->results != CallResults::Rows) {
        for (const auto &o : tr.call->outputs)
            add(o.column, o.name);
        return out;
    }
    for (std::size_t c = 0; c < columns.size(); ++c)
        add(static_cast<int>(c), columns[c].name);
    return out;
}

bool Statement::fixedResult() const
{
    return !(tr.call && tr.call->results == CallResults::RefCursors);
}

sql::Oid Statement::inputType(std::size_t i) const
{
    const sql::InputMarker &m = tr.inputs[i];
    if (m.param > 0 && static_cast<std::size_t>(m.param) <= paramTypes.size())
        return paramTypes[m.param - 1];
    return m.type;
}

int16_t StatementTable::add(int16_t wanted, std::unique_ptr<Statement> s)
{
    int16_t n = wanted;
    if (n <= 0 || statements_.count(n)) {
        n = 1;
        for (const auto &[used, _] : statements_) {
            if (used > n)
                break;
            if (used == n)
                ++n;
        }
        if (n <= 0)
            throw Error(code::MemoryExhausted, "No statement number is free");
    }
    statements_[n] = std::move(s);
    return n;
}

Statement &StatementTable::get(int16_t number)
{
    auto it = statements_.find(number);
    if (it == statements_.end())
        throw Error(code::InvalidStatement, "Invalid statement number " + std::to_string(number));
    return *it->second;
}

std::unique_ptr<Statement> StatementTable::take(int16_t number)
{
    auto it = statements_.find(number);
    if (it == statements_.end())
        throw Error(code::InvalidStatement, "Invalid statement number " + std::to_string(number));
    std::unique_ptr<Statement> s = std::move(it->second);
    statements_.erase(it);
    return s;
}

std::string StatementTable::serverName()
{
    return "qdb_stmt_" + std::to_string(++serial_);
}

namespace {

void setName(SQLVAR &v, const std::string &serverName, const Charset &charset)
{
    std::string name;
    charset.toCaller(serverName, name);
    std::memset(v.sqlname.data, 0, sizeof v.sqlname.data);
    std::size_t n = std::min(name.size(), sizeof v.sqlname.data);
    std::memcpy(v.sqlname.data, name.data(), n);
    v.sqlname.length = static_cast<int16_t>(n);
}

PgValue inputValue(Session &session, const SQLDA *input, int index, sql::Oid target)
{
    if (!input || index < 0 || index >= input->sqld || index >= input->sqln)
        return PgValue{};
    const SQLVAR &v = input->sqlvar[index];
    if ((v.sqltype & QDB_TYPE_MASK) == DT_VARIABLE) {
        if (!v.sqldata || (v.sqlind && *v.sqlind < 0))
            return PgValue{};
        const std::string name = session.charset.toServer(variableName(static_cast<const char *>(v.sqldata)));
        return Variables::valueFor(session.variables.get(name), target);
    }
    return fromHost(v, target, session.charset);
}

PgResult runServer(Connection &conn, const Statement &s, const BoundInputs &b, Chain chain)
{
    // The program's own statement may close cursors (CLOSE ALL, a rollback to a savepoint).
    conn.cursorsMayBeLost();
    const int n = static_cast<int>(b.values.size());
    return conn.request(
        [&](PGconn *c) {
        if (!s.serverName.empty())
            return PQsendQueryPrepared(c, s.serverName.c_str(), n, b.pointers.data(), b.lengths.data(),
                                       b.formats.data(), 0);
        return PQsendQueryParams(c, s.tr.sql.c_str(), n, nullptr, b.pointers.data(), b.lengths.data(), b.formats.data(),
                                 0);
        },
        chain);
}

Chain chainFor(sql::TransactionRole role)
{
    switch (role) {
    case sql::TransactionRole::Control:
        return Chain::Unguarded;
    case sql::TransactionRole::Begins:
    case sql::TransactionRole::Ends:
    case sql::TransactionRole::OutsideBlock:
        return Chain::AsSent;
    case sql::TransactionRole::Joins:
    case sql::TransactionRole::MayEnd:
        break;
    }
    return Chain::Chained;
}

// Runs the server statement of `s` in the way its place in the transaction needs, and
// keeps the library's bookkeeping in step with the transaction the server reports.
PgResult runInTransaction(Connection &conn, Session &session, const Statement &s, const BoundInputs &b)
{
    const sql::TransactionRole role = s.tr.role;
    const bool idle = !conn.inTransaction();
    if (role == sql::TransactionRole::OutsideBlock && !idle)
        throw Error(sqlcodeForSqlstate("25001"),
                    "This statement cannot run inside a transaction: commit or roll back the open transaction first",
                    "25001");
    PgResult r;
    try {
        r = runServer(conn, s, b, chainFor(role));
    } catch (const Error &e) {
        // A COMMIT that fails (a deferred constraint) rolls the transaction back.
        if (role == sql::TransactionRole::Ends && !idle && conn.connected() && !conn.inTransaction())
            transactionEnded(conn, session, false);
        // A routine that ends transactions itself can only run outside a transaction
        // block. The chained transaction begun for it was rolled back with the failure,
        // so it runs again as sent, as the server would run it on its own.
        if (role != sql::TransactionRole::MayEnd || !idle || e.sqlstate() != "2D000" || !conn.connected())
            throw;
        r = runServer(conn, s, b, Chain::AsSent);
    }
    if (role == sql::TransactionRole::Ends) {
        // COMMIT of a failed transaction rolls it back (and says so).
        const std::string_view tag = PQcmdStatus(r.get());
        transactionEnded(conn, session, tag == "COMMIT" || tag == "PREPARE TRANSACTION");
    } else if (role == sql::TransactionRole::Control && std::string_view(PQcmdStatus(r.get())) == "ROLLBACK") {
        savepointRolledBack(conn, session);
    }
    return r;
}

void deallocate(Connection &conn, const std::string &name)
{
    conn.execute("DEALLOCATE " + sql::quoteIdentifier(name), Chain::Guarded);
}

} // namespace

BoundInputs bindInputs(Session &session, const Statement &s, const SQLDA *input)
{
    BoundInputs b;
    for (std::size_t n = 0; n < s.tr.params.size(); ++n) {
        const sql::ParamSource &src = s.tr.params[n];
        if (src.marker >= 0) {
            b.values.push_back(
                inputValue(session, input, src.marker, s.inputType(static_cast<std::size_t>(src.marker))));
        } else {
            Variable &v = session.variables.get(src.variable);
            b.values.push_back(Variables::valueFor(v, n < s.paramTypes.size() ? s.paramTypes[n] : v.type.oid));
        }
    }
    for (const PgValue &v : b.values) {
        b.pointers.push_back(v.null ? nullptr : v.bytes.data());
        b.lengths.push_back(static_cast<int>(v.bytes.size()));
        b.formats.push_back(v.format);
    }
    return b;
}

bool writeRow(const PGresult *result, int row, const std::vector<OutputColumn> &columns, SQLDA *output,
              const Charset &charset)
{
    bool truncated = false;
    const int n = std::min<int>({output->sqld, output->sqln, static_cast<int>(columns.size())});
    for (int i = 0; i < n; ++i) {
        const OutputColumn &c = columns[i];
        SQLVAR &v = output->sqlvar[i];
        if ((v.sqltype & QDB_TYPE_MASK) == DT_VARIABLE)
            throw Error(code::ConversionError, "Output into a variable (type 600) is not supported");
        truncated |= toHost(PQgetvalue(result, row, c.column), PQgetlength(result, row, c.column),
                            PQgetisnull(result, row, c.column) != 0, c.type, v, charset);
    }
    return truncated;
}

std::vector<std::string> resultCursors(const PGresult *result, const std::vector<int> &cursorColumns)
{
    std::vector<std::string> names;
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        return names;
    for (int row = 0; row < PQntuples(result); ++row)
        for (int c : cursorColumns)
            if (c < PQnfields(result) && !PQgetisnull(result, row, c))
                names.emplace_back(PQgetvalue(result, row, c));
    return names;
}

void describeOutputs(const std::vector<OutputColumn> &columns, SQLDA *sqlda, const Charset &charset)
{
    sqlda->sqld = static_cast<int16_t>(columns.size());
    for (int i = 0; i < sqlda->sqln && i < static_cast<int>(columns.size()); ++i) {
        Described d = describeType(columns[i].type, columns[i].modifier);
        // A length in characters is a length in bytes of the caller's text.
        if ((d.sqltype == DT_VARCHAR || d.sqltype == DT_FIXCHAR) && columns[i].modifier >= 5)
            d.sqllen = std::min(d.sqllen * charset.maxCharacterBytes(), 32767);
        SQLVAR &v = sqlda->sqlvar[i];
        v.sqltype = static_cast<int16_t>(d.sqltype | QDB_NULLS_ALLOWED);
        v.sqllen = static_cast<int16_t>(d.sqllen);
        setName(v, columns[i].name, charset);
    }
}

void describeInputs(const Statement &s, SQLDA *sqlda, const Charset &charset)
{
    const auto &inputs = s.tr.inputs;
    sqlda->sqld = static_cast<int16_t>(inputs.size());
    for (int i = 0; i < sqlda->sqln && i < static_cast<int>(inputs.size()); ++i) {
        Described d = describeType(s.inputType(static_cast<std::size_t>(i)), -1);
        SQLVAR &v = sqlda->sqlvar[i];
        v.sqltype = static_cast<int16_t>(d.sqltype | QDB_NULLS_ALLOWED);
        v.sqllen = static_cast<int16_t>(d.sqllen);
        setName(v, inputs[i].name, charset);
        // Bit 15 set with bit 14 clear: an argument that only returns a value.
        if (v.sqlind)
            *v.sqlind = inputs[i].outputOnly ? static_cast<int16_t>(QDB_PARAM_OUTPUT) : 0;
    }
}

namespace {

std::vector<std::pair<std::string, sql::Oid>> columnsOf(const PGresult *r)
{
    std::vector<std::pair<std::string, sql::Oid>> columns;
    for (int i = 0; i < PQnfields(r); ++i)
        columns.emplace_back(PQfname(r, i), PQftype(r, i));
    return columns;
}

// Prepares the server part of `st` and records what the server describes. `types` gives
// the type of each parameter, 0 (or none) where the server infers it.
void prepareOnServer(Connection &conn, Session &session, Statement *st, const std::vector<Oid> &types = {})
{
    // Transaction statements are not prepared: they take no values, and the savepoint a
    // prepare inside a transaction carries would count as its first query.
    const sql::TransactionRole role = st->tr.role;
    const bool transactionStatement = role == sql::TransactionRole::Control || role == sql::TransactionRole::Begins ||
                                      role == sql::TransactionRole::Ends;
    const bool onServer = !st->tr.sql.empty() && !transactionStatement &&
                          (st->tr.action == Action::Server ||
                           (st->tr.action == Action::SetVariable && st->tr.set.mode == sql::SetPlan::Evaluate));
    if (onServer) {
        std::string name = session.statements.serverName();
        // Prepared and described in one round trip; guarded, so that a statement that
        // does not prepare leaves an open transaction usable.
        std::size_t failedStep = 0;
        try {
            PgResult d = conn.request({[&](PGconn *c) {
                return PQsendPrepare(c, name.c_str(), st->tr.sql.c_str(), static_cast<int>(types.size()),
                                     types.empty() ? nullptr : types.data());
                                       },
                                       [&](PGconn *c) { return PQsendDescribePrepared(c, name.c_str()); }},
                                      Chain::Guarded, &failedStep);
            for (int i = 0; i < PQnparams(d.get()); ++i)
                st->paramTypes.push_back(PQparamtype(d.get(), i));
            for (int i = 0; i < PQnfields(d.get()); ++i)
                st->columns.push_back({PQfname(d.get(), i), PQftype(d.get(), i), PQfmod(d.get(), i)});
            if (st->tr.call && st->tr.call->serverChosen)
                sql::describedBy(*st->tr.call, columnsOf(d.get()));
        } catch (const Error &) {
            // A prepared statement outlives a rollback: one whose describe failed goes.
            if (failedStep > 0 && conn.connected()) {
                try {
                    deallocate(conn, name);
                } catch (const Error &) {
                    // the describe's error is the one to report
                }
            }
            throw;
        }
        st->serverName = std::move(name);
    }
}

// The parameter a "could not determine data type of parameter $n" error names (its
// number, in every language the server speaks), or 0.
std::size_t undeterminedParam(const Error &e)
{
    if (e.sqlstate() != "42P18")
        return 0;
    const std::string &m = e.message();
    for (std::size_t at = m.find('$'); at != std::string::npos; at = m.find('$', at + 1))
        if (at + 1 < m.size() && std::isdigit(static_cast<unsigned char>(m[at + 1])))
            return std::strtoul(m.c_str() + at + 1, nullptr, 10);
    return 0;
}

// A value whose place gives it no type (`:v is null`, `:v isnull`) is prepared with the
// type it is known to have: a connection variable's own, and text for a host variable
// (its type comes only with its value; every value can be sent as text, and a NULL test
// does not look at it). The others keep the types in `types` (0: the server infers it).
void prepareTypingUndetermined(Connection &conn, Session &session, Statement *st, std::vector<Oid> types = {})
{
    for (;;) {
        try {
            return prepareOnServer(conn, session, st, types);
        } catch (const Error &e) {
            const std::size_t n = undeterminedParam(e);
            types.resize(st->tr.params.size(), 0);
            if (n == 0 || n > types.size() || types[n - 1] != 0 || !conn.connected())
                throw;
            const sql::ParamSource &src = st->tr.params[n - 1];
            const sql::SqlType *variable = src.marker < 0 ? session.variables.type(src.variable) : nullptr;
            if (src.marker < 0 && !variable)
                throw;
            types[n - 1] = variable ? variable->oid : sql::oid::Text;
        }
    }
}

bool isTypeResolutionError(const Error &e)
{
    const std::string &state = e.sqlstate();
    return state == "42P18" || state == "42883" || state == "42804" || state == "42725";
}

// Whether `typed` (binary variables declared bytea) differs from `inferred` only in
// result columns that the server guessed as text and that are binary when typed: the
// variable flows into the result with no context giving it a type.
bool onlyGuessedResultsDiffer(const Statement &inferred, const Statement &typed)
{
    if (inferred.columns.size() != typed.columns.size())
        return false;
    bool differ = false;
    for (std::size_t i = 0; i < inferred.columns.size(); ++i) {
        const Column &a = inferred.columns[i], &b = typed.columns[i];
        if (a.type == b.type)
            continue;
        if (a.type != sql::oid::Text || b.type != sql::oid::Bytea)
            return false;
        differ = true;
    }
    return differ;
}

// A binary variable's place is left without a type in the text, so that a context that
// wants text turns its bytes into text. Where no context gives a type the server would
// guess text (read alone, `select v`) or fail (`v is null`): there the variable is
// prepared as binary.
void prepareWithBinaryVariables(Connection &conn, Session &session, Statement &st)
{
    std::vector<Oid> binary(st.tr.params.size(), 0);
    bool any = false;
    for (std::size_t n = 0; n < st.tr.params.size(); ++n) {
        const sql::ParamSource &src = st.tr.params[n];
        const sql::SqlType *type = src.marker < 0 ? session.variables.type(src.variable) : nullptr;
        if (type && type->oid == sql::oid::Bytea) {
            binary[n] = sql::oid::Bytea;
            any = true;
        }
    }
    if (!any)
        return prepareTypingUndetermined(conn, session, &st);
    try {
        prepareTypingUndetermined(conn, session, &st);
    } catch (const Error &e) {
        if (!isTypeResolutionError(e) || !conn.connected())
            throw;
        try {
            prepareTypingUndetermined(conn, session, &st, binary);
        } catch (const Error &) {
            throw e;
        }
        return;
    }
    if (st.tr.kind != sql::StatementKind::Query || st.serverName.empty())
        return;
    Statement typed;
    typed.tr = st.tr;
    try {
        prepareTypingUndetermined(conn, session, &typed, binary);
    } catch (const Error &) {
        if (!conn.connected())
            throw;
        return; // the binary form does not resolve: the inferred one stands
    }
    if (onlyGuessedResultsDiffer(st, typed))
        std::swap(st, typed);
    deallocate(conn, typed.serverName);
}

// The name left in the server text that the server reported as no column it knows.
const sql::VariableName *unknownColumn(Session &session, const sql::Translation &tr, const Error &e)
{
    if (e.sqlstate() != "42703" || e.position() <= 0)
        return nullptr;
    // The position counts characters of the client encoding.
    const int encoding = PQclientEncoding(session.pg.get());
    std::size_t at = 0;
    for (int c = 1; c < e.position() && at < tr.sql.size(); ++c)
        at += static_cast<std::size_t>(std::max(1, PQmblen(tr.sql.c_str() + at, encoding)));
    for (const sql::VariableName &n : tr.variableNames)
        if (n.offset == at)
            return &n;
    return nullptr;
}

// Translates `text` and prepares its server part. A column takes precedence over a
// connection variable of the same name, and only the server knows the columns: the text
// goes with every such name as written, and each one the server reports as no column
// becomes the variable before the next try (the names are finite, so the tries are). A
// failed prepare leaves an open transaction usable. An immediate text goes to the server
// unprepared unless it uses variables.
void translateAndPrepare(Connection &conn, Session &session, const char *text, Statement &st, bool immediate)
{
    ServerCatalog catalog(conn, session.variables);
    sql::VariablePlaces variables;
    const std::string serverText = session.charset.toServer(text);
    for (;;) {
        st.tr = sql::translate(serverText, catalog, &variables);
        if (immediate && !st.tr.inputs.empty())
            throw Error(code::InvalidArgument,
                        "A statement with host variables must be prepared and executed with a descriptor");
        // Variables used by name need the types the server infers for their places.
        if (immediate && st.tr.params.empty() && st.tr.variableNames.empty())
            return;
        try {
            prepareWithBinaryVariables(conn, session, st);
            return;
        } catch (Error &e) {
            const sql::VariableName *name = unknownColumn(session, st.tr, e);
            if (!name) {
                if (st.tr.sql != serverText)
                    e.forgetPosition();
                throw;
            }
            variables.insert(name->token);
        }
    }
}

} // namespace

int16_t prepareStatement(Connection &conn, Session &session, int16_t wanted, const char *text)
{
    if (!text)
        throw Error(code::InvalidArgument, "No statement text");
    auto st = std::make_unique<Statement>();
    translateAndPrepare(conn, session, text, *st, false);
    const int kind = static_cast<int>(st->tr.kind);
    int16_t n = session.statements.add(wanted, std::move(st));
    conn.sqlca()->sqlerrd[3] = kind;
    return n;
}

void dropStatement(Connection &conn, Session &session, int16_t number)
{
    std::unique_ptr<Statement> s = session.statements.take(number);
    if (!s->serverName.empty())
        deallocate(conn, s->serverName);
}

void executeStatement(Connection &conn, Session &session, Statement &s, const SQLDA *input, SQLDA *output)
{
    const sql::Translation &tr = s.tr;
    SQLCA &ca = *conn.sqlca();
    switch (tr.action) {
    case Action::CreateVariable:
        session.variables.create(tr.variable, tr.variableType);
        return;
    case Action::DropVariable:
        session.variables.drop(tr.variable);
        return;
    case Action::SetVariable: {
        Variable &v = session.variables.get(tr.variable);
        if (tr.set.mode != sql::SetPlan::Evaluate) {
            PgValue value = inputValue(session, input, tr.set.marker, v.type.oid);
            if (tr.set.mode == sql::SetPlan::Append)
                Variables::append(v, value);
            else
                Variables::assign(v, value);
            return;
        }
        BoundInputs b = bindInputs(session, s, input);
        PgResult r = runServer(conn, s, b, Chain::Chained);
        PgValue value;
        if (PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0)) {
            value.null = false;
            std::string_view text(PQgetvalue(r.get(), 0, 0), static_cast<std::size_t>(PQgetlength(r.get(), 0, 0)));
            value.bytes = v.type.oid == sql::oid::Bytea ? decodeBytea(text) : std::string(text);
        }
        Variables::assign(v, value);
        return;
    }
    case Action::Server:
        break;
    }
    if (tr.sql.empty())
        return;
    BoundInputs b = bindInputs(session, s, input);
    PgResult r = runInTransaction(conn, session, s, b);
    ca.sqlerrd[2] = std::atoi(PQcmdTuples(r.get()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        return;
    const int rows = PQntuples(r.get());
    if (tr.call) {
        ca.sqlerrd[2] = 0;
        // A call the server chose and that was not described before: its result tells.
        if (tr.call->serverChosen && s.columns.empty())
            sql::describedBy(s.tr.call.value(), columnsOf(r.get()));
        // Executed rather than opened, a call's result sets are not wanted: close them
        // so they do not stay open in the transaction. A call that was a transaction of
        // its own (chained OFF) took them with it.
        if (conn.inTransaction())
            for (const std::string &name : resultCursors(r.get(), tr.call->cursorColumns))
                conn.execute("CLOSE " + sql::quoteIdentifier(name), Chain::Chained);
    }
    std::vector<OutputColumn> columns = s.outputColumns();
    if (!output || columns.empty())
        return;
    if (rows == 0) {
        conn.warn(code::NotFound, defaultMessage(code::NotFound));
        return;
    }
    if (writeRow(r.get(), 0, columns, output, session.charset)) {
        markTruncated(ca);
    }
}

void executeImmediate(Connection &conn, Session &session, const char *text)
{
    if (!text)
        throw Error(code::InvalidArgument, "No statement text");
    Statement s;
    translateAndPrepare(conn, session, text, s, true);
    struct Deallocate {
        Connection &conn;
        const std::string &name;
        ~Deallocate()
        {
            if (name.empty())
                return;
            try {
                deallocate(conn, name);
            } catch (const Error &) {
                // the statement's own outcome is what the caller learns
            }
        }
    } cleanup{conn, s.serverName};
    // Known before the statement runs: a lost connection frees the session.
    const bool rewritten = s.tr.sql != session.charset.toServer(text);
    try {
        executeStatement(conn, session, s, nullptr, nullptr);
    } catch (Error &e) {
        if (rewritten)
            e.forgetPosition();
        throw;
    }
}

} // namespace qdbclient
