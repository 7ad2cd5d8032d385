// CALL: the routine the catalogue offers, the server's call form of it, and what comes back
// (output variables, rows, or result sets of refcursors).
#include "client/src/sql_translator_p.h"

#include <algorithm>

namespace qdbclient::sql {

namespace detail {

bool Translator::isResultCursor(const ProcArg &a)
{
    // Modes are PostgreSQL's letters: 'o' OUT, 'b' INOUT, 't' a TABLE column, 'v' VARIADIC. A
    // refcursor that is plain input does not count, as the caller has to write it.
    return (a.mode == 'o' || a.mode == 'b') && a.type == oid::Refcursor;
}

// Positions of the arguments a caller writes: all but result columns and the
// refcursors that are the routine's result sets.
std::vector<std::size_t> Translator::visibleArgs(const ProcInfo &p)
{
    // Arguments (IN, OUT refcursor, IN) give {0, 2}: the second argument written belongs to
    // p.args[2]. procedureCall and functionCall do this pairing with a counter of their own, which
    // must skip the same arguments.
    std::vector<std::size_t> v;
    for (std::size_t k = 0; k < p.args.size(); ++k)
        if (p.args[k].mode != 't' && !isResultCursor(p.args[k]))
            v.push_back(k);
    return v;
}

// Checks the number of arguments, not their types, so overloads of equal length can all be
// accepted.
bool Translator::accepts(const ProcInfo &p, std::size_t given)
{
    auto vis = visibleArgs(p);
    int inputs = 0;
    for (const auto &a : p.args)
        inputs += isInput(a.mode);
    std::size_t minArgs = 0;
    int inputNo = 0;
    for (std::size_t v = 0; v < vis.size(); ++v) {
        const ProcArg &a = p.args[vis[v]];
        // Defaults belong to the last inputs: with three inputs and one default, the input
        // numbered 2 is optional. An OUT argument may be left out too.
        bool optional = a.mode == 'o' || (isInput(a.mode) && inputNo >= inputs - p.defaults);
        if (isInput(a.mode))
            ++inputNo;
        // Arguments pair up by position, so the minimum reaches to the last required one. (IN,
        // OUT) takes one or two, but (IN, OUT, IN) without defaults takes exactly three, because
        // the OUT in the middle holds a place.
        if (!optional)
            minArgs = v + 1;
    }
    return given >= minArgs && given <= vis.size();
}

std::string Translator::emitArg(const Arg &arg, const ProcArg &pa)
{
    std::string piece;
    // A lone marker takes the declared type of its parameter. Other text is emitted from its first
    // to its last significant token, without the space around it.
    if (arg.marker != npos)
        emitMarker(toks_[arg.marker], piece, pa.typeName, pa.type);
    else
        emit(nextSig(arg.begin, arg.end), prevSig(arg.end, arg.begin) + 1, piece);
    return piece;
}

std::string Translator::outputName(const Arg *arg, const ProcArg &pa, std::size_t position,
                                   const std::vector<Token> &toks)
{
    // The caller's own marker name goes before the parameter's name. The fallback counts from 1
    // over all declared arguments, hidden ones included: position 2 gives "column3".
    if (arg && arg->marker != npos && !markerName(toks[arg->marker]).empty())
        return markerName(toks[arg->marker]);
    if (!pa.name.empty())
        return pa.name;
    return "column" + std::to_string(position + 1);
}

// Handles the tokens from `at` up to but not including `end`; resultMarker is npos when the caller
// takes no return value. The result is moved out of t_, so a translator serves for one call.
Translation Translator::call(std::size_t at, std::size_t end, std::size_t resultMarker)
{
    t_.kind = StatementKind::Call;
    variables_ = true;
    std::size_t n = nextSig(at, end);
    if (n >= end || !isIdent(toks_[n]))
        syntax("CALL needs a procedure name");
    std::string schema, name = identifierName(toks_[n]);
    // Keeps the caller's spelling for error messages and for calls the server resolves; `schema`
    // and `name` are for the catalogue lookup.
    std::string written(toks_[n].text);
    std::size_t j = nextSig(n + 1, end);
    if (j < end && isPunct(toks_[j], ".")) {
        std::size_t k = nextSig(j + 1, end);
        if (k >= end || !isIdent(toks_[k]))
            syntax("incomplete procedure name");
        // The first word turns out to be the schema: a.b looks up b in a.
        schema = name;
        name = identifierName(toks_[k]);
        written += "." + std::string(toks_[k].text);
        j = nextSig(k + 1, end);
    }
    std::vector<Arg> args;
    std::size_t open = npos, close = npos;
    // The parentheses may be missing: CALL p then has no arguments, and `open` stays npos.
    if (j < end && isPunct(toks_[j], "(")) {
        open = j;
        close = matching(j, end);
        if (close == npos)
            syntax("missing ) in CALL");
        std::size_t start = j + 1;
        int depth = 0;
        // Splits at commas outside nested brackets: in p(a, g(b, c)) the comma after b has depth
        // 1, so two arguments result. The loop includes `close`, which ends the last argument.
        for (std::size_t k = j + 1; k <= close; ++k) {
            const Token &t = toks_[k];
            if (isPunct(t, "(") || isPunct(t, "["))
                ++depth;
            if ((isPunct(t, ")") || isPunct(t, "]")) && k != close)
                --depth;
            if (k == close || (depth == 0 && isPunct(t, ","))) {
                Arg a{start, k};
                std::size_t s = nextSig(start, k);
                // Nothing between two separators is an error, as in p(1,) or p(,1); only an empty
                // list as a whole is allowed.
                if (s >= k) {
                    if (k == close && args.empty())
                        break; // call p()
                    syntax("empty argument in CALL");
                }
                // Set when the marker is the whole argument. In an expression such as ? + 1 it is
                // plain input and cannot receive an output value.
                if (toks_[s].kind == TokenKind::Marker && nextSig(s + 1, k) >= k)
                    a.marker = s;
                args.push_back(a);
                start = k + 1;
            }
        }
        j = nextSig(close + 1, end);
    }
    if (j < end)
        syntax("unexpected '" + std::string(toks_[j].text) + "' after CALL");

    std::vector<ProcInfo> found = cat_.procedures(schema, name);
    // No routine of that name: the server answers as it answers its own calls (not
    // found, or not a procedure for an aggregate).
    if (found.empty())
        return serverChosenCall(resultMarker == npos, written, open, close, resultMarker);
    // The dialect calls user functions with CALL; the server's own functions are
    // called as the server calls them (CALL version() is no procedure).
    const bool serversOwn = std::all_of(found.begin(), found.end(), [](const ProcInfo &p) {
        return !p.procedure && (p.schema == "pg_catalog" || p.schema == "information_schema");
    });
    // With a result marker the server's own functions stay on the path below, which checks that
    // they return a single value.
    if (serversOwn && resultMarker == npos)
        return serverChosenCall(true, written, open, close, resultMarker);
    // A CALL finds procedures before functions of the same name.
    std::vector<const ProcInfo *> accepting, procedures;
    bool variadic = false;
    // `accepting` and `procedures` point into `found`, which must not change while they are in
    // use.
    for (const auto &p : found) {
        // Noted before the count is checked: a VARIADIC routine takes more arguments than it
        // declares, so accepts may turn down a valid call.
        for (const ProcArg &a : p.args)
            variadic |= a.mode == 'v';
        if (!accepts(p, args.size()))
            continue;
        accepting.push_back(&p);
        if (p.procedure)
            procedures.push_back(&p);
    }
    // If a procedure and a function both fit, the procedure alone is left and the call is not
    // ambiguous.
    const std::vector<const ProcInfo *> &candidates = procedures.empty() ? accepting : procedures;
    bool namedArgs = false;
    // Looks at nested calls too, so p(g(x => 1)) also counts as named; the effect is just that the
    // server resolves the call.
    for (const Arg &a : args)
        for (std::size_t k = a.begin; k < a.end; ++k)
            namedArgs |= isOp(toks_[k], "=>");
    // p(integer) and p(text) both accept one argument, and types are not compared here, so the
    // server has to choose.
    if (candidates.size() > 1 || variadic || namedArgs) {
        bool procedure = false;
        // Asks all routines found, not just the candidates, which may be none here.
        for (const auto &p : found)
            procedure |= p.procedure;
        return serverChosenCall(procedure, written, open, close, resultMarker);
    }
    if (candidates.empty())
        throw Error(code::WrongParameterCount, "Wrong number of parameters to procedure '" + written + "'");
    const ProcInfo *chosen = candidates.front();

    CallPlan plan;
    // Schema and name come from the catalogue, so the server's search path cannot lead to another
    // routine.
    std::string target = quoteIdentifier(chosen->schema) + "." + quoteIdentifier(chosen->name);
    if (chosen->procedure)
        procedureCall(*chosen, target, args, resultMarker, written, plan);
    else
        functionCall(*chosen, target, args, resultMarker, written, plan);
    t_.call = std::move(plan);
    return std::move(t_);
}

// The server resolves the routine as it resolves its own calls (overloads, defaults,
// VARIADIC, named arguments); the arguments go as written.
Translation Translator::serverChosenCall(bool procedure, const std::string &written, std::size_t open,
                                         std::size_t close, std::size_t resultMarker)
{
    if (procedure && resultMarker != npos)
        throw Error(code::SyntaxError, "Procedure '" + written + "' does not return a value");
    // Without parentheses the list stays empty, and the call is still written with ().
    std::string list;
    if (open != npos)
        emit(open + 1, close, list);
    CallPlan plan;
    std::string head;
    if (procedure) {
        head = "CALL " + written + "(";
        // Which routine runs is not known here, so neither are its output columns; describedBy can
        // fill them in from the columns of the result.
        plan.serverChosen = true;
    } else if (resultMarker != npos) {
        head = "SELECT " + written + "(";
        std::string rname = markerName(toks_[resultMarker]);
        // The single value is column 0, named after the marker or, failing that, after the
        // function as written.
        plan.outputs.push_back({0, rname.empty() ? written : rname});
        plan.results = CallResults::Row;
    } else {
        head = "SELECT * FROM " + written + "(";
        plan.serverChosen = true;
        plan.results = CallResults::Rows;
    }
    // Name positions were recorded relative to the list; they move by the text put before it, 7
    // characters for "CALL p(".
    moveNames(0, head.size());
    t_.sql = head + list + ")";
    t_.call = std::move(plan);
    return std::move(t_);
}

void Translator::outputOnlyMarker(const Arg &arg, const ProcArg &pa)
{
    // The marker stays on the statement's list although it has no place in the SQL: procedureCall
    // writes NULL for it and functionCall writes nothing.
    t_.inputs.push_back(InputMarker{markerName(toks_[arg.marker]), 0, true, pa.type});
}

void Translator::procedureCall(const ProcInfo &p, const std::string &target, const std::vector<Arg> &args,
                               std::size_t resultMarker, const std::string &written, CallPlan &plan)
{
    if (resultMarker != npos)
        throw Error(code::SyntaxError, "Procedure '" + written + "' does not return a value");
    std::string list;
    bool named = false; // an omitted argument forces names for the ones after it
    // CALL answers with one row holding the OUT and INOUT arguments in declared order, so cursors
    // and plain outputs share this counter. For (IN a, OUT b, INOUT c), b is column 0 and c is
    // column 1.
    int column = 0;
    std::size_t v = 0;
    for (std::size_t k = 0; k < p.args.size(); ++k) {
        const ProcArg &pa = p.args[k];
        std::string piece;
        const std::size_t names = t_.variableNames.size();
        bool cursor = isResultCursor(pa);
        const Arg *given = nullptr;
        // The caller does not write this argument, so `v` stays where it is and the next written
        // one goes to the next parameter.
        if (cursor) {
            piece = "NULL";
            plan.cursorColumns.push_back(column++);
        } else {
            given = v < args.size() ? &args[v] : nullptr;
            ++v;
            if (given) {
                // The server wants something in an OUT place but does not use its value, so NULL
                // stands in for the marker.
                if (pa.mode == 'o' && given->marker != npos) {
                    outputOnlyMarker(*given, pa);
                    piece = "NULL";
                } else {
                    piece = emitArg(*given, pa);
                }
            } else if (pa.mode == 'o') {
                piece = "NULL";
            } else {
                // Left to its default; an INOUT one still comes back in the row.
                if (pa.mode == 'b')
                    plan.outputs.push_back({column++, outputName(nullptr, pa, k, toks_)});
                // With p(a, b DEFAULT 5, OUT c), CALL p(1) becomes p(1, c => NULL): b is skipped,
                // and without the name the NULL would land in b.
                named = true;
                continue;
            }
            if (pa.mode == 'o' || pa.mode == 'b')
                plan.outputs.push_back({column++, outputName(given, pa, k, toks_)});
        }
        std::string head = list.empty() ? "" : ", ";
        if (named) {
            // A parameter without a name cannot be reached once an earlier one was skipped.
            if (pa.name.empty())
                throw Error(code::WrongParameterCount, "Wrong number of parameters to procedure '" + written + "'");
            head += quoteIdentifier(pa.name) + " => ";
        }
        // Moves just the names this argument added; the shift for the head follows after the loop.
        // In CALL s.p(1, x) the x moves by 3 here and by 9 there, to offset 12.
        moveNames(names, list.size() + head.size());
        list += head + piece;
    }
    const std::string head = "CALL " + target + "(";
    moveNames(0, head.size());
    t_.sql = head + list + ")";
    // Cursors decide the kind even when there are plain outputs too; those stay in plan.outputs.
    plan.results = !plan.cursorColumns.empty() ? CallResults::RefCursors
                   : !plan.outputs.empty()     ? CallResults::Row
                                               : CallResults::None;
}

void Translator::functionCall(const ProcInfo &p, const std::string &target, const std::vector<Arg> &args,
                              std::size_t resultMarker, const std::string &written, CallPlan &plan)
{
    std::string list;
    std::size_t v = 0;
    bool hasOutArgs = false;
    int column = 0;
    std::vector<CallOutput> outs;
    for (std::size_t k = 0; k < p.args.size(); ++k) {
        const ProcArg &pa = p.args[k];
        // TABLE columns count as output here, which rules out the scalar form, but they get no
        // entry in `outs` and take no written argument.
        if (pa.mode == 'o' || pa.mode == 'b' || pa.mode == 't')
            hasOutArgs = true;
        if (pa.mode == 't')
            continue;
        bool cursor = isResultCursor(pa);
        const Arg *given = nullptr;
        if (!cursor) {
            given = v < args.size() ? &args[v] : nullptr;
            ++v;
        }
        // A function call in SQL passes inputs only, so an OUT marker is registered without adding
        // any text.
        if (given && pa.mode == 'o' && given->marker != npos)
            outputOnlyMarker(*given, pa);
        // Inputs left to their defaults are simply dropped. PostgreSQL wants a default on each
        // input after the first that has one, so what is missing is the tail and no names are
        // needed.
        if (given && isInput(pa.mode)) {
            const std::size_t names = t_.variableNames.size();
            std::string piece = emitArg(*given, pa);
            if (!list.empty())
                list += ", ";
            moveNames(names, list.size());
            list += piece;
        }
        if (pa.mode == 'o' || pa.mode == 'b') {
            if (cursor)
                plan.cursorColumns.push_back(column);
            else
                outs.push_back({column, outputName(given, pa, k, toks_)});
            // Cursors take a column number too, which keeps the numbers in step with the row the
            // server returns.
            ++column;
        }
    }
    std::string invocation = target + "(" + list + ")";
    // A function returning integer is called as SELECT s.f(1). Sets, OUT arguments, void, record
    // and refcursor take the FROM form, which spreads a composite result into columns.
    bool scalar = !p.returnsSet && !hasOutArgs && p.returnType != oid::Void && p.returnType != oid::Record &&
                  p.returnType != oid::Refcursor;
    if (resultMarker != npos && !scalar)
        throw Error(code::SyntaxError, "Function '" + written + "' does not return a single value");
    const std::string head = scalar ? "SELECT " : "SELECT * FROM ";
    // The extra 1 is the opening parenthesis between target and list.
    moveNames(0, head.size() + target.size() + 1);
    t_.sql = head + invocation;
    if (scalar) {
        std::string rname = resultMarker != npos ? markerName(toks_[resultMarker]) : std::string();
        if (rname.empty())
            rname = p.name;
        plan.outputs.push_back({0, rname});
        plan.results = CallResults::Row;
        return;
    }
    // The return value itself is the cursor, so it is column 0; a set of refcursors comes here as
    // well.
    if (p.returnType == oid::Refcursor && !hasOutArgs) {
        plan.cursorColumns.push_back(0);
        plan.results = CallResults::RefCursors;
    } else if (!plan.cursorColumns.empty()) {
        plan.outputs = std::move(outs);
        // Tested before returnsSet, so a function with OUT cursors yields result sets even if it
        // returns a set.
        plan.results = CallResults::RefCursors;
    } else if (p.returnsSet) {
        // `outs` is dropped here: with many rows there is no single value to put in an output
        // variable.
        plan.results = CallResults::Rows;
    } else if (!outs.empty()) {
        plan.outputs = std::move(outs);
        plan.results = CallResults::Row;
    } else {
        plan.results = CallResults::None; // void
    }
}

} // namespace detail

void describedBy(CallPlan &plan, const std::vector<std::pair<std::string, Oid>> &columns)
{
    // Read before the kind is changed below, because a plan for rows stays one unless a refcursor
    // turns up.
    const bool rows = plan.results == CallResults::Rows;
    plan.outputs.clear();
    plan.cursorColumns.clear();
    // Replaces what the plan assumed with the real columns: (a integer, c refcursor) gives output
    // 0 named a, cursor column 1 and RefCursors.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].second == oid::Refcursor)
            plan.cursorColumns.push_back(static_cast<int>(c));
        else
            plan.outputs.push_back({static_cast<int>(c), columns[c].first});
    }
    // Without cursors a plan not meant for rows becomes Row, or None when there are no columns at
    // all.
    if (!plan.cursorColumns.empty())
        plan.results = CallResults::RefCursors;
    else if (!rows)
        plan.results = plan.outputs.empty() ? CallResults::None : CallResults::Row;
}

} // namespace qdbclient::sql
