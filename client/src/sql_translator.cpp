// The driver of the translation: what kind of statement a text is, how it stands to the
// transaction, and the text the server runs (markers, IF expressions, table references).
#include "client/src/sql_translator_p.h"

namespace qdbclient::sql {

namespace detail {

// A $n the caller wrote belongs to the server (PREPARE ... AS, a routine's body);
// only beside host variables, which take the numbers themselves, is it refused.
Translation Translator::run()
{
    // Only the first $n of the text is remembered, since one is enough for the refusal and for the
    // name shown in its message.
    const Token *positional = nullptr;
    for (const auto &t : toks_)
        if (t.kind == TokenKind::Param && !positional)
            positional = &t;
    Translation t = translateText();
    // params holds an entry for each host variable or connection variable that took a number.
    // SELECT $1 leaves it empty and passes through unchanged; in SELECT $1, ? the marker would
    // also be written as $1, so two different values would share one number and the text is
    // refused.
    if (positional && !t.params.empty())
        syntax("write host variables as ? or :name, not " + std::string(positional->text));
    return t;
}

// Picks out the statements that have a translation of their own (variable statements, SET of a
// known variable, CALL) and returns their result at once. Everything else only gets a kind and is
// then rewritten token by token by emit. The nesting check has to stay first, because emit and
// ifExpression call each other once per nested IF.
Translation Translator::translateText()
{
    checkNesting();
    std::size_t end = toks_.size();
    // One closing semicolon is left out of [a, end), so the special statements below never see it
    // as part of an argument or a value. The plain path at the bottom copies it with the rest of
    // the text.
    std::size_t last = prevSig(end, 0);
    if (last != npos && isPunct(toks_[last], ";"))
        end = last;
    std::size_t a = nextSig(0, end);
    // An empty text, a lone semicolon or nothing but comments ends here with empty server text,
    // and the role stays at its default, Joins.
    if (a >= end) {
        t_.kind = StatementKind::Other;
        return std::move(t_);
    }
    std::size_t b = nextSig(a + 1, end);
    const Token &first = toks_[a];
    // The role is stored before any of the early returns below, so it is already in t_ when a CALL
    // or a variable statement is handled.
    t_.role = transactionRole(a, end);
    // The whole statement is searched, not just the word after TO or FROM, because a bracketed
    // query or a column list may stand in between.
    if (isKeyword(first, "copy"))
        for (std::size_t i = b; i < end; ++i)
            if (isKeyword(toks_[i], "stdin") || isKeyword(toks_[i], "stdout"))
                throw Error(code::FeatureNotImplemented,
                            "Feature not implemented: COPY from or to the client (STDIN, STDOUT); copy from "
                            "or to a server file, or read the rows with a query",
                            "0A000");
    if (isKeyword(first, "create") && b < end && isKeyword(toks_[b], "variable"))
        return createVariable(b + 1, end);
    if (isKeyword(first, "drop") && b < end && isKeyword(toks_[b], "variable"))
        return dropVariable(b + 1, end);
    // Only SET name = ... with a name the catalogue knows as a connection variable is taken over.
    // A server setting, or SET with TO instead of the equals sign, falls through and reaches the
    // server as Other.
    if (isKeyword(first, "set") && b < end && isIdent(toks_[b])) {
        std::size_t c = nextSig(b + 1, end);
        if (c < end && isOp(toks_[c], "=")) {
            std::string name = lowerAscii(identifierName(toks_[b]));
            if (const SqlType *type = cat_.variable(name))
                return setVariable(name, *type, c + 1, end);
        }
    }
    if (isKeyword(first, "call"))
        return call(a + 1, end, npos);
    // In ? = CALL f(...) the marker in front receives the return value, so its token index goes
    // along; a plain CALL passes npos instead.
    if (first.kind == TokenKind::Marker && b < end && isOp(toks_[b], "=")) {
        std::size_t c = nextSig(b + 1, end);
        if (c < end && isKeyword(toks_[c], "call"))
            return call(c + 1, end, a);
    }
    // The first word alone decides, so a text starting with WITH counts as a query whatever
    // follows its common table expressions.
    if (isAnyKeyword(first, {"select", "with", "values", "table", "show", "explain"}))
        t_.kind = StatementKind::Query;
    else if (isKeyword(first, "insert"))
        t_.kind = StatementKind::Insert;
    else if (isKeyword(first, "update"))
        t_.kind = StatementKind::Update;
    else if (isKeyword(first, "delete"))
        t_.kind = StatementKind::Delete;
    else
        t_.kind = StatementKind::Other;
    // Both members have to be set before emit runs, as they steer how names in the text are read.
    // For Other statements, such as CREATE TABLE, variables_ stays false.
    variables_ = t_.kind != StatementKind::Other;
    if (t_.kind == StatementKind::Insert)
        insertColumns_ = insertColumnList(b, end);
    // The range is every token, not [a, end), so leading comments and the closing semicolon are
    // kept.
    emit(0, toks_.size(), t_.sql);
    return std::move(t_);
}

// Refuses texts nested deeper than kMaxNesting (brackets, IF and CASE together)
// before anything descends into them.
void Translator::checkNesting() const
{
    // One counter serves brackets, IF and CASE alike: ((IF reaches 3. It never drops below zero,
    // so a stray closing bracket or an END that ends a transaction cannot buy extra depth for
    // later text. An IF without ENDIF, as in DROP TABLE IF EXISTS, just leaves the counter one
    // higher.
    int depth = 0;
    for (const Token &t : toks_) {
        if (isPunct(t, "(") || isPunct(t, "[") || isKeyword(t, "if") || isKeyword(t, "case"))
            ++depth;
        else if ((isPunct(t, ")") || isPunct(t, "]") || isKeyword(t, "endif") || isKeyword(t, "end")) && depth > 0)
            --depth;
        // Depth 1000 still passes; the opening that makes it 1001 throws.
        if (depth > kMaxNesting)
            throw Error(sqlcodeForSqlstate("54001"),
                        "Statement too complex: nested deeper than " + std::to_string(kMaxNesting) + " levels",
                        "54001");
    }
}

// Lets the CLUSTER test see whether anything follows the leading words: CLUSTER "t" has one
// leading word but two significant tokens, so it names a table.
std::size_t Translator::significantTokens(std::size_t a, std::size_t end) const
{
    std::size_t n = 0;
    for (std::size_t i = a; i < end; ++i)
        n += !isTrivia(toks_[i]);
    return n;
}

// The lower-case words the statement starts with, up to `count` of them.
std::vector<std::string> Translator::leadingWords(std::size_t a, std::size_t end, std::size_t count) const
{
    // Collection stops at the first token that is not a plain word, so a quoted name, a bracket or
    // a number ends the list even when fewer than `count` words were found.
    std::vector<std::string> words;
    for (std::size_t i = a; i < end && words.size() < count && toks_[i].kind == TokenKind::Word;
         i = nextSig(i + 1, end))
        words.push_back(lowerAscii(toks_[i].text));
    return words;
}

// Compares the first words of the statement in a fixed order, in which narrower forms come before
// the general ones that share their first word. Moving a test can change the answer for COMMIT
// PREPARED or ROLLBACK TO.
TransactionRole Translator::transactionRole(std::size_t a, std::size_t end) const
{
    const std::vector<std::string> w = leadingWords(a, end, 4);
    // Words past the end read as empty, so the comparisons below need no length checks. The views
    // point into w and are good only within this method.
    auto word = [&](std::size_t k) { return k < w.size() ? std::string_view(w[k]) : std::string_view(); };
    auto contains = [&](std::string_view keyword) {
        for (std::size_t i = a; i < end; ++i)
            if (isKeyword(toks_[i], keyword))
                return true;
        return false;
    };
    const std::string_view first = word(0);
    if (first == "begin" || (first == "start" && word(1) == "transaction"))
        return TransactionRole::Begins;
    // Has to precede the Ends test, which would otherwise take COMMIT PREPARED for a plain COMMIT.
    if ((first == "commit" || first == "rollback") && word(1) == "prepared")
        return TransactionRole::OutsideBlock;
    // The third word is looked at for ROLLBACK WORK TO sp and ROLLBACK TRANSACTION TO sp. This too
    // comes before the Ends test, since going back to a savepoint leaves the transaction open.
    if (first == "rollback" && (word(1) == "to" || word(2) == "to"))
        return TransactionRole::Control;
    // PREPARE counts only with TRANSACTION behind it; preparing a named statement falls through to
    // Joins.
    if (first == "commit" || first == "end" || first == "rollback" || first == "abort" ||
        (first == "prepare" && word(1) == "transaction"))
        return TransactionRole::Ends;
    if (first == "savepoint" || first == "release" || (first == "set" && word(1) == "transaction"))
        return TransactionRole::Control;
    if (first == "vacuum")
        return TransactionRole::OutsideBlock;
    if ((first == "create" || first == "drop") && (word(1) == "database" || word(1) == "tablespace"))
        return TransactionRole::OutsideBlock;
    if ((first == "create" || first == "drop") && word(1) == "subscription")
        return TransactionRole::OutsideBlock;
    if (first == "alter" && word(1) == "system")
        return TransactionRole::OutsideBlock;
    // Other forms of ALTER DATABASE may run in a transaction, so the word TABLESPACE is required.
    if (first == "alter" && word(1) == "database" && contains("tablespace"))
        return TransactionRole::OutsideBlock;
    // UNIQUE moves INDEX one word along, hence the two positions. Without CONCURRENTLY, creating
    // or dropping an index joins the transaction like other statements.
    if ((first == "create" || first == "drop") && contains("concurrently") &&
        (word(1) == "index" || (word(1) == "unique" && word(2) == "index")))
        return TransactionRole::OutsideBlock;
    if (first == "reindex" &&
        (contains("concurrently") || word(1) == "system" || word(1) == "database" || word(1) == "schema"))
        return TransactionRole::OutsideBlock;
    // CLUSTER of every table, not of a named one.
    if (first == "cluster" && (w.size() == 1 || (w.size() == 2 && word(1) == "verbose")) &&
        significantTokens(a, end) == w.size())
        return TransactionRole::OutsideBlock;
    if (first == "discard" && word(1) == "all")
        return TransactionRole::OutsideBlock;
    if (first == "call" || first == "do")
        return TransactionRole::MayEnd;
    return TransactionRole::Joins;
}

// Returns `end`, not npos, when only trivia is left, and also when i is already past it; callers
// therefore test the result with < end.
std::size_t Translator::nextSig(std::size_t i, std::size_t end) const
{
    while (i < end && isTrivia(toks_[i]))
        ++i;
    return i < end ? i : end;
}

// Looks strictly before i and as far down as `begin` itself. Unlike nextSig it reports a miss as
// npos, because `begin` may be a valid hit.
std::size_t Translator::prevSig(std::size_t i, std::size_t begin) const
{
    while (i > begin) {
        --i;
        if (!isTrivia(toks_[i]))
            return i;
    }
    return npos;
}

// Index of the bracket closing the one at `open`, or npos.
std::size_t Translator::matching(std::size_t open, std::size_t end) const
{
    // Round and square brackets share the counter: from the first bracket of (a[1]) it runs 1, 2,
    // 1, 0 and stops at the last. `open` must be the index of an opening bracket.
    int depth = 0;
    for (std::size_t i = open; i < end; ++i) {
        const Token &t = toks_[i];
        if (isPunct(t, "(") || isPunct(t, "["))
            ++depth;
        if (isPunct(t, ")") || isPunct(t, "]"))
            if (--depth == 0)
                return i;
    }
    return npos;
}

// Puts a space in front of `piece` only where the two texts would otherwise run into one word:
// LIMIT? becomes LIMIT $1, not LIMIT$1.
void Translator::appendSeparated(std::string &out, std::string_view piece)
{
    if (!out.empty() && !piece.empty()) {
        // The cast matters where char is signed: bytes of non-ASCII letters would be negative and
        // fail the 0x80 test.
        unsigned char last = static_cast<unsigned char>(out.back());
        unsigned char next = static_cast<unsigned char>(piece.front());
        auto wordy = [](unsigned char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
                   c >= 0x80;
        };
        if (wordy(last) && wordy(next))
            out.push_back(' ');
    }
    out.append(piece);
}

// The size after the push is the number itself, so the first parameter is $1 and params[0] feeds
// it.
int Translator::addParam(ParamSource source)
{
    t_.params.push_back(std::move(source));
    return static_cast<int>(t_.params.size());
}

// Returns the zero-based index into inputs, not the $n. A name written twice gives two inputs and
// two parameters, so :x + :x is sent as $1 + $2.
int Translator::addMarker(const Token &t, Oid type)
{
    t_.inputs.push_back(InputMarker{markerName(t), 0, false, type});
    int index = static_cast<int>(t_.inputs.size()) - 1;
    t_.inputs.back().param = addParam(ParamSource{index, {}});
    return index;
}

void Translator::emitMarker(const Token &t, std::string &out, const std::string &castTo, Oid type)
{
    int index = addMarker(t, type);
    std::string text = "$" + std::to_string(t_.inputs[index].param);
    // With castTo "numeric" the text is ($1::numeric); the brackets keep the cast together with
    // its parameter whatever operator stands next to it.
    if (!castTo.empty())
        text = "(" + text + "::" + castTo + ")";
    appendSeparated(out, text);
}

// The brackets around the column list of INSERT INTO t [AS a] (columns) ..., where
// names are the table's columns and nothing else.
std::pair<std::size_t, std::size_t> Translator::insertColumnList(std::size_t into, std::size_t end) const
{
    const std::pair<std::size_t, std::size_t> none{npos, npos};
    if (into >= end || !isKeyword(toks_[into], "into"))
        return none;
    std::size_t j = nextSig(into + 1, end);
    // Steps over a dotted name such as s.t and leaves j on the first token after it.
    while (j < end && isIdent(toks_[j])) {
        std::size_t n = nextSig(j + 1, end);
        if (n >= end || !isPunct(toks_[n], ".")) {
            j = n;
            break;
        }
        j = nextSig(n + 1, end);
    }
    if (j < end && isKeyword(toks_[j], "as"))
        j = nextSig(j + 1, end);
    // An alias may also stand without AS. Clause words are excluded, or VALUES in INSERT INTO t
    // VALUES (1) would pass for an alias and (1) for the column list.
    if (j < end && isIdent(toks_[j]) && !isClauseWord(toks_[j]))
        j = nextSig(j + 1, end);
    if (j >= end || !isPunct(toks_[j], "("))
        return none;
    std::size_t first = nextSig(j + 1, end);
    // INSERT INTO t (SELECT ...) has a bracketed query here, not a list of columns.
    if (first < end && isAnyKeyword(toks_[first], {"select", "with", "values", "table"}))
        return none;
    std::size_t close = matching(j, end);
    return close == npos ? none : std::pair{j, close};
}

// Copies the tokens [begin, end) to `out` and rewrites markers, IF expressions, table references
// and connection variables on the way. It calls itself through ifExpression for the parts of an
// IF; each call has its own scopes, while inserts_, dropped_ and t_ are shared by all of them.
void Translator::emit(std::size_t begin, std::size_t end, std::string &out)
{
    // One scope per open round bracket, the first for the range itself, so a FROM in a subquery
    // does not disturb the clause around it.
    std::vector<Scope> scopes(1);
    std::size_t i = begin;
    // Writes pending text due at or before this token and erases it, so it appears once. The test
    // is <= because i can jump over several tokens, for instance past a whole table reference.
    auto flushInserts = [&](std::size_t at) {
        while (!inserts_.empty() && inserts_.begin()->first <= at) {
            out += inserts_.begin()->second;
            inserts_.erase(inserts_.begin());
        }
    };
    while (i < end) {
        flushInserts(i);
        const Token &t = toks_[i];
        Scope &sc = scopes.back();
        if (isTrivia(t)) {
            out.append(t.text);
            ++i;
            continue;
        }
        if (dropped_.count(i)) {
            i = nextSig(i + 1, end); // KEY JOIN is written as a plain JOIN with its condition
            continue;
        }
        if (t.kind == TokenKind::Marker) {
            emitMarker(t, out);
            ++i;
            continue;
        }
        // A bracket where a table was expected is that item, so the outer scope stops waiting for
        // a name. `sc` refers into the vector and must be written before emplace_back, which may
        // move the elements.
        if (isPunct(t, "(")) {
            sc.expectTable = false;
            scopes.emplace_back();
            out.append(t.text);
            ++i;
            continue;
        }
        if (isPunct(t, ")")) {
            // The base scope stays even when the text has a closing bracket too many, as
            // scopes.back() needs an element.
            if (scopes.size() > 1)
                scopes.pop_back();
            out.append(t.text);
            ++i;
            continue;
        }
        // Only a comma on the FROM clause's own level gets here; those between function arguments
        // or in a subquery's select list belong to another scope.
        if (isPunct(t, ",") && sc.inFrom)
            sc.expectTable = true;
        if (t.kind == TokenKind::Word) {
            if (isKeyword(t, "if")) {
                // npos means this IF is no expression, as in DROP TABLE IF EXISTS; nothing has
                // been written then and the word is copied like others.
                std::size_t next = ifExpression(i, end, out);
                if (next != npos) {
                    i = next;
                    continue;
                }
            }
            std::size_t p = prevSig(i, begin);
            // In a IS DISTINCT FROM b and ROWS FROM (...) the word opens no clause; without this
            // test b would be read as a table.
            if (isKeyword(t, "from") && !(p != npos && isAnyKeyword(toks_[p], {"distinct", "rows"}))) {
                sc = Scope{};
                sc.inFrom = sc.expectTable = true;
                // The clause is planned before any of its tokens is copied, because text to insert
                // and tokens to leave out have to be known by the time the loop reaches them.
                planItems(i + 1, fromEnd(i + 1, end));
                out.append(t.text);
                ++i;
                continue;
            }
            if (sc.inFrom) {
                if (endsFrom(t)) {
                    sc.inFrom = false;
                } else if (isKeyword(t, "join")) {
                    sc.expectTable = true;
                    out.append(t.text);
                    ++i;
                    continue;
                } else if (sc.expectTable && isAnyKeyword(t, {"lateral", "only"})) {
                    // LATERAL and ONLY stand before the table item, so expectTable stays set for
                    // what follows.
                    out.append(t.text);
                    ++i;
                    continue;
                }
            }
        }
        if (sc.inFrom && sc.expectTable && isIdent(t) && !isKeyword(t, "rows")) {
            i = tableReference(sc, i, end, out);
            continue;
        }
        if (const SqlType *type = variableAt(i, begin, end)) {
            std::string name = lowerAscii(identifierName(t));
            // With no list of places each candidate becomes a parameter. With a list, a name
            // outside it is copied as written and recorded with its token and its position in
            // `out`, measured before the name is appended.
            if (variablesAt_ && !variablesAt_->count(i)) {
                t_.variableNames.push_back(VariableName{i, std::move(name), out.size()});
                out.append(t.text);
                ++i;
                continue;
            }
            // A binary variable takes the type its place asks for (text or bytea), as
            // long binary values convert to character data; others keep their own.
            int n = addParam(ParamSource{-1, std::move(name)});
            std::string param = "$" + std::to_string(n);
            appendSeparated(out, type->oid == oid::Bytea ? param : "(" + param + "::" + type->text + ")");
            ++i;
            continue;
        }
        out.append(t.text);
        ++i;
    }
    flushInserts(end);
}

// IF cond THEN a [ELSE b] ENDIF. An unknown condition gives NULL, as the IF
// expression does, which a searched CASE would not.
std::size_t Translator::ifExpression(std::size_t at, std::size_t end, std::string &out)
{
    // Finds the THEN, ELSE and ENDIF belonging to this IF first and writes only when the form is
    // complete, so a return of npos leaves `out` untouched. depth counts brackets, nest inner IFs,
    // cases open CASEs.
    int depth = 0, nest = 0, cases = 0;
    std::size_t thenAt = npos, elseAt = npos, endifAt = npos;
    for (std::size_t j = at + 1; j < end && endifAt == npos; ++j) {
        const Token &t = toks_[j];
        if (isTrivia(t))
            continue;
        if (isPunct(t, "(") || isPunct(t, "[")) {
            ++depth;
            continue;
        }
        if (isPunct(t, ")") || isPunct(t, "]")) {
            // This bracket was opened before the IF, so the expression would have to end outside
            // its own brackets.
            if (depth == 0)
                return npos;
            --depth;
            continue;
        }
        if (depth != 0)
            continue;
        if (isPunct(t, ";"))
            return npos;
        // THEN, ELSE and END of a CASE inside belong to it.
        if (isKeyword(t, "case")) {
            ++cases;
            continue;
        }
        if (cases > 0) {
            cases -= isKeyword(t, "end");
            continue;
        }
        if (isKeyword(t, "if")) {
            ++nest;
        } else if (isKeyword(t, "endif")) {
            if (nest == 0)
                endifAt = j;
            else
                --nest;
        } else if (nest == 0 && isKeyword(t, "then") && thenAt == npos) {
            thenAt = j;
        } else if (nest == 0 && isKeyword(t, "else") && thenAt != npos && elseAt == npos) {
            elseAt = j;
        }
    }
    // ELSE may be missing, THEN and ENDIF may not.
    if (thenAt == npos || endifAt == npos)
        return npos;
    // Spacing aside, IF a > 1 THEN 'x' ELSE 'y' ENDIF becomes (CASE (a > 1)::boolean WHEN TRUE
    // THEN ('x') WHEN FALSE THEN ('y') END). A NULL condition equals neither TRUE nor FALSE, so no
    // branch is taken and the result is NULL.
    appendSeparated(out, "(CASE (");
    emit(at + 1, thenAt, out);
    out += ")::boolean WHEN TRUE THEN (";
    emit(thenAt + 1, elseAt != npos ? elseAt : endifAt, out);
    out += ")";
    if (elseAt != npos) {
        out += " WHEN FALSE THEN (";
        emit(elseAt + 1, endifAt, out);
        out += ")";
    }
    out += " END)";
    return endifAt + 1;
}

// Emits the table reference at `i` (a catalogue view becomes its subquery).
std::size_t Translator::tableReference(Scope &sc, std::size_t i, std::size_t end, std::string &out)
{
    // Token indexes of the name's parts, at most three, as in db.schema.table.
    std::vector<std::size_t> parts{i};
    std::size_t j = nextSig(i + 1, end);
    while (j < end && isPunct(toks_[j], ".") && parts.size() < 3) {
        std::size_t k = nextSig(j + 1, end);
        if (k >= end || !isIdent(toks_[k]))
            syntax("incomplete table name");
        parts.push_back(k);
        j = nextSig(k + 1, end);
    }
    // Just past the last name token rather than j, so spaces and comments behind the name are not
    // swallowed when nothing else belongs to the reference.
    std::size_t nameEnd = parts.back() + 1;
    TableRef ref;
    bool function = j < end && isPunct(toks_[j], "(");
    std::size_t after = nameEnd;
    if (function) {
        // If the closing bracket is missing, the rest of the range counts as part of the function.
        std::size_t close = matching(j, end);
        after = close == npos ? end : close + 1;
    } else {
        ref.known = true;
        ref.name = identifierName(toks_[parts.back()]);
        if (parts.size() >= 2)
            ref.schema = identifierName(toks_[parts[parts.size() - 2]]);
        // A catalogue view is recognised only as sys.name with exactly two parts; a third part or
        // no schema leaves the name to the server.
        if (parts.size() == 2 && ref.schema == "sys")
            ref.view = findCatalogView(lowerAscii(ref.name));
        if (j < end && isOp(toks_[j], "*"))
            after = j + 1;
    }
    std::size_t a = nextSig(after, end);
    if (a < end && isKeyword(toks_[a], "as"))
        a = nextSig(a + 1, end);
    // Clause words are no aliases, so in FROM a LEFT JOIN b the reference ends at a. `after` moves
    // only once an alias is found.
    if (a < end && isIdent(toks_[a]) && !isClauseWord(toks_[a])) {
        ref.alias = identifierName(toks_[a]);
        after = a + 1;
        std::size_t c = nextSig(after, end);
        if (c < end && isPunct(toks_[c], "(")) {
            std::size_t close = matching(c, end);
            after = close == npos ? end : close + 1;
        }
    }
    // Cleared until the next comma or JOIN, so names in an ON condition are not taken for tables.
    sc.expectTable = false;
    if (ref.view) {
        appendSeparated(out, ref.view->subquery);
        // Without an alias the subquery gets the view's own name, so columns qualified with that
        // name still resolve.
        if (ref.alias.empty())
            out += " AS " + quoteIdentifier(ref.view->name);
        // Only the name is replaced; an alias and its column list are copied behind the subquery.
        for (std::size_t k = nameEnd; k < after; ++k)
            out.append(toks_[k].text);
    } else {
        // This loop skips over the function's arguments in one go, so markers among them have to
        // be turned into parameters here; emit will not see these tokens again.
        for (std::size_t k = i; k < after; ++k) {
            if (function && toks_[k].kind == TokenKind::Marker) {
                emitMarker(toks_[k], out);
                continue;
            }
            out.append(toks_[k].text);
        }
    }
    return after;
}

} // namespace detail

// A Translator is built for one text and thrown away, since run moves the result out of it.
Translation translate(std::string_view sql, Catalog &catalog, const VariablePlaces *variablesAt)
{
    return detail::Translator(sql, catalog, variablesAt).run();
}

} // namespace qdbclient::sql
