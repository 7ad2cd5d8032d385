#include "client/src/sql_translator.h"

#include "client/src/errors.h"
#include "client/src/sql_views.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>

namespace qdbclient::sql {

// The translator and the token helpers its parts share.
namespace detail {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

[[noreturn]] inline void syntax(std::string_view detail) {
    throw Error(code::SyntaxError, "Syntax error: " + std::string(detail));
}

inline bool isPunct(const Token &t, std::string_view p) { return t.kind == TokenKind::Punct && t.text == p; }
inline bool isOp(const Token &t, std::string_view p) { return t.kind == TokenKind::Operator && t.text == p; }
inline bool isIdent(const Token &t) { return t.kind == TokenKind::Word || t.kind == TokenKind::QuotedIdent; }

inline bool isAnyKeyword(const Token &t, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (isKeyword(t, w)) return true;
    return false;
}

// Words that end a FROM clause or follow a table reference, so they are never aliases.
inline bool isClauseWord(const Token &t) {
    return isAnyKeyword(t, {"on", "using", "join", "key", "natural", "left", "right", "full", "inner", "cross",
                            "outer", "where", "group", "order", "having", "limit", "offset", "union", "except",
                            "intersect", "window", "fetch", "for", "returning", "set", "values", "select",
                            "lateral", "tablesample", "into", "default", "and", "or", "then", "else", "end",
                            "when", "as", "with", "do"});
}

inline bool endsFrom(const Token &t) {
    return isAnyKeyword(t, {"where", "group", "having", "order", "limit", "offset", "union", "except", "intersect",
                            "window", "fetch", "for", "returning", "set", "values", "select"});
}

struct TableRef {
    bool known = false;       // a named table or view (not a subquery or function)
    std::string schema, name; // folded names
    std::string alias;        // folded alias, empty when none
    const CatalogView *view = nullptr;
};

struct Scope {
    bool inFrom = false;
    bool expectTable = false;
};

enum class JoinKind { Qualified, Cross, Natural, Key };

// One table reference of a FROM clause: tokens [begin, end).
struct FromPrimary {
    std::size_t begin = 0, end = 0;
    TableRef ref;
    bool renamedColumns = false; // an alias with a column list
};

// The FROM clause of one level as a flat sequence: table references, join operators
// and the ON/USING conditions in the order written.
struct FromElement {
    enum Kind { Primary, Join, Condition } kind;
    std::size_t begin = 0, end = 0; // Join: the operator's first token
    JoinKind join = JoinKind::Qualified;
    FromPrimary primary;
};

class Translator {
public:
    Translator(std::string_view sql, Catalog &catalog, const VariablePlaces *variablesAt)
        : toks_(tokenize(sql, catalog.standardConformingStrings())), cat_(catalog), variablesAt_(variablesAt) {}

    Translation run();

private:
    // ---- the statement and its text -------------------------------------------------
    Translation translateText();
    void checkNesting() const;
    std::size_t significantTokens(std::size_t a, std::size_t end) const;
    std::vector<std::string> leadingWords(std::size_t a, std::size_t end, std::size_t count) const;
    TransactionRole transactionRole(std::size_t a, std::size_t end) const;
    std::size_t nextSig(std::size_t i, std::size_t end) const;
    std::size_t prevSig(std::size_t i, std::size_t begin) const;
    std::size_t matching(std::size_t open, std::size_t end) const;
    static void appendSeparated(std::string &out, std::string_view piece);
    int addParam(ParamSource source);
    int addMarker(const Token &t, Oid type);
    void emitMarker(const Token &t, std::string &out, const std::string &castTo = {}, Oid type = 0);
    std::pair<std::size_t, std::size_t> insertColumnList(std::size_t into, std::size_t end) const;
    void emit(std::size_t begin, std::size_t end, std::string &out);
    std::size_t ifExpression(std::size_t at, std::size_t end, std::string &out);
    std::size_t tableReference(Scope &sc, std::size_t i, std::size_t end, std::string &out);

    // ---- joins ----------------------------------------------------------------------
    std::size_t fromEnd(std::size_t at, std::size_t end) const;
    std::size_t joinOperator(std::size_t i, std::size_t end, JoinKind &kind) const;
    std::size_t closing(std::size_t open, std::size_t end) const;
    FromPrimary primaryAt(std::size_t i, std::size_t end);
    bool fromElements(std::size_t begin, std::size_t end, std::vector<FromElement> &out);
    void planItems(std::size_t begin, std::size_t end);
    void planJoinTree(std::size_t begin, std::size_t end);
    static std::string describe(const TableRef &r);
    static std::string qualifier(const TableRef &r);
    std::string joinCondition(const std::vector<const FromPrimary *> &lefts, const FromPrimary &rightPrimary);

    // ---- CALL -----------------------------------------------------------------------
    struct Arg {
        std::size_t begin, end;
        std::size_t marker = npos; // the argument is exactly this marker
    };

    static bool isResultCursor(const ProcArg &a);
    static bool isInput(char mode) { return mode == 'i' || mode == 'b' || mode == 'v'; }
    static std::vector<std::size_t> visibleArgs(const ProcInfo &p);
    static bool accepts(const ProcInfo &p, std::size_t given);
    std::string emitArg(const Arg &arg, const ProcArg &pa);
    static std::string outputName(const Arg *arg, const ProcArg &pa, std::size_t position,
                                  const std::vector<Token> &toks);
    Translation call(std::size_t at, std::size_t end, std::size_t resultMarker);
    Translation serverChosenCall(bool procedure, const std::string &written, std::size_t open, std::size_t close,
                                 std::size_t resultMarker);
    void outputOnlyMarker(const Arg &arg, const ProcArg &pa);
    void procedureCall(const ProcInfo &p, const std::string &target, const std::vector<Arg> &args,
                       std::size_t resultMarker, const std::string &written, CallPlan &plan);
    void functionCall(const ProcInfo &p, const std::string &target, const std::vector<Arg> &args,
                      std::size_t resultMarker, const std::string &written, CallPlan &plan);

    // ---- variables ------------------------------------------------------------------
    const SqlType *variableAt(std::size_t i, std::size_t begin, std::size_t end);
    std::string variableName(std::size_t &i, std::size_t end);
    Translation createVariable(std::size_t at, std::size_t end);
    Translation dropVariable(std::size_t at, std::size_t end);
    Translation setVariable(const std::string &name, const SqlType &type, std::size_t at, std::size_t end);
    void moveNames(std::size_t first, std::size_t by);

    std::vector<Token> toks_;
    Catalog &cat_;
    const VariablePlaces *variablesAt_;
    Translation t_;
    bool variables_ = false;
    std::pair<std::size_t, std::size_t> insertColumns_{npos, npos};
    // Text that goes before a token (join conditions), and tokens left out (KEY of KEY JOIN).
    std::map<std::size_t, std::string> inserts_;
    std::set<std::size_t> dropped_;
};

// A $n the caller wrote belongs to the server (PREPARE ... AS, a routine's body);
// only beside host variables, which take the numbers themselves, is it refused.
Translation Translator::run() {
    const Token *positional = nullptr;
    for (const auto &t : toks_)
        if (t.kind == TokenKind::Param && !positional) positional = &t;
    Translation t = translateText();
    if (positional && !t.params.empty())
        syntax("write host variables as ? or :name, not " + std::string(positional->text));
    return t;
}

Translation Translator::translateText() {
    checkNesting();
    std::size_t end = toks_.size();
    std::size_t last = prevSig(end, 0);
    if (last != npos && isPunct(toks_[last], ";")) end = last;
    std::size_t a = nextSig(0, end);
    if (a >= end) {
        t_.kind = StatementKind::Other;
        return std::move(t_);
    }
    std::size_t b = nextSig(a + 1, end);
    const Token &first = toks_[a];
    t_.role = transactionRole(a, end);
    if (isKeyword(first, "copy"))
        for (std::size_t i = b; i < end; ++i)
            if (isKeyword(toks_[i], "stdin") || isKeyword(toks_[i], "stdout"))
                throw Error(code::FeatureNotImplemented,
                            "Feature not implemented: COPY from or to the client (STDIN, STDOUT); copy from "
                            "or to a server file, or read the rows with a query",
                            "0A000");
    if (isKeyword(first, "create") && b < end && isKeyword(toks_[b], "variable")) return createVariable(b + 1, end);
    if (isKeyword(first, "drop") && b < end && isKeyword(toks_[b], "variable")) return dropVariable(b + 1, end);
    if (isKeyword(first, "set") && b < end && isIdent(toks_[b])) {
        std::size_t c = nextSig(b + 1, end);
        if (c < end && isOp(toks_[c], "=")) {
            std::string name = lowerAscii(identifierName(toks_[b]));
            if (const SqlType *type = cat_.variable(name)) return setVariable(name, *type, c + 1, end);
        }
    }
    if (isKeyword(first, "call")) return call(a + 1, end, npos);
    if (first.kind == TokenKind::Marker && b < end && isOp(toks_[b], "=")) {
        std::size_t c = nextSig(b + 1, end);
        if (c < end && isKeyword(toks_[c], "call")) return call(c + 1, end, a);
    }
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
    variables_ = t_.kind != StatementKind::Other;
    if (t_.kind == StatementKind::Insert) insertColumns_ = insertColumnList(b, end);
    emit(0, toks_.size(), t_.sql);
    return std::move(t_);
}

// Refuses texts nested deeper than kMaxNesting (brackets, IF and CASE together)
// before anything descends into them.
void Translator::checkNesting() const {
    int depth = 0;
    for (const Token &t : toks_) {
        if (isPunct(t, "(") || isPunct(t, "[") || isKeyword(t, "if") || isKeyword(t, "case"))
            ++depth;
        else if ((isPunct(t, ")") || isPunct(t, "]") || isKeyword(t, "endif") || isKeyword(t, "end")) && depth > 0)
            --depth;
        if (depth > kMaxNesting)
            throw Error(sqlcodeForSqlstate("54001"),
                        "Statement too complex: nested deeper than " + std::to_string(kMaxNesting) + " levels",
                        "54001");
    }
}

std::size_t Translator::significantTokens(std::size_t a, std::size_t end) const {
    std::size_t n = 0;
    for (std::size_t i = a; i < end; ++i) n += !isTrivia(toks_[i]);
    return n;
}

// The lower-case words the statement starts with, up to `count` of them.
std::vector<std::string> Translator::leadingWords(std::size_t a, std::size_t end, std::size_t count) const {
    std::vector<std::string> words;
    for (std::size_t i = a; i < end && words.size() < count && toks_[i].kind == TokenKind::Word;
         i = nextSig(i + 1, end))
        words.push_back(lowerAscii(toks_[i].text));
    return words;
}

TransactionRole Translator::transactionRole(std::size_t a, std::size_t end) const {
    const std::vector<std::string> w = leadingWords(a, end, 4);
    auto word = [&](std::size_t k) { return k < w.size() ? std::string_view(w[k]) : std::string_view(); };
    auto contains = [&](std::string_view keyword) {
        for (std::size_t i = a; i < end; ++i)
            if (isKeyword(toks_[i], keyword)) return true;
        return false;
    };
    const std::string_view first = word(0);
    if (first == "begin" || (first == "start" && word(1) == "transaction")) return TransactionRole::Begins;
    if ((first == "commit" || first == "rollback") && word(1) == "prepared") return TransactionRole::OutsideBlock;
    if (first == "rollback" && (word(1) == "to" || word(2) == "to")) return TransactionRole::Control;
    if (first == "commit" || first == "end" || first == "rollback" || first == "abort" ||
        (first == "prepare" && word(1) == "transaction"))
        return TransactionRole::Ends;
    if (first == "savepoint" || first == "release" || (first == "set" && word(1) == "transaction"))
        return TransactionRole::Control;
    if (first == "vacuum") return TransactionRole::OutsideBlock;
    if ((first == "create" || first == "drop") && (word(1) == "database" || word(1) == "tablespace"))
        return TransactionRole::OutsideBlock;
    if ((first == "create" || first == "drop") && word(1) == "subscription") return TransactionRole::OutsideBlock;
    if (first == "alter" && word(1) == "system") return TransactionRole::OutsideBlock;
    if (first == "alter" && word(1) == "database" && contains("tablespace")) return TransactionRole::OutsideBlock;
    if ((first == "create" || first == "drop") && contains("concurrently") &&
        (word(1) == "index" || (word(1) == "unique" && word(2) == "index")))
        return TransactionRole::OutsideBlock;
    if (first == "reindex" && (contains("concurrently") || word(1) == "system" || word(1) == "database" ||
                               word(1) == "schema"))
        return TransactionRole::OutsideBlock;
    // CLUSTER of every table, not of a named one.
    if (first == "cluster" && (w.size() == 1 || (w.size() == 2 && word(1) == "verbose")) &&
        significantTokens(a, end) == w.size())
        return TransactionRole::OutsideBlock;
    if (first == "discard" && word(1) == "all") return TransactionRole::OutsideBlock;
    if (first == "call" || first == "do") return TransactionRole::MayEnd;
    return TransactionRole::Joins;
}

std::size_t Translator::nextSig(std::size_t i, std::size_t end) const {
    while (i < end && isTrivia(toks_[i])) ++i;
    return i < end ? i : end;
}

std::size_t Translator::prevSig(std::size_t i, std::size_t begin) const {
    while (i > begin) {
        --i;
        if (!isTrivia(toks_[i])) return i;
    }
    return npos;
}

// Index of the bracket closing the one at `open`, or npos.
std::size_t Translator::matching(std::size_t open, std::size_t end) const {
    int depth = 0;
    for (std::size_t i = open; i < end; ++i) {
        const Token &t = toks_[i];
        if (isPunct(t, "(") || isPunct(t, "[")) ++depth;
        if (isPunct(t, ")") || isPunct(t, "]"))
            if (--depth == 0) return i;
    }
    return npos;
}

void Translator::appendSeparated(std::string &out, std::string_view piece) {
    if (!out.empty() && !piece.empty()) {
        unsigned char last = static_cast<unsigned char>(out.back());
        unsigned char next = static_cast<unsigned char>(piece.front());
        auto wordy = [](unsigned char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '$' || c >= 0x80;
        };
        if (wordy(last) && wordy(next)) out.push_back(' ');
    }
    out.append(piece);
}

int Translator::addParam(ParamSource source) {
    t_.params.push_back(std::move(source));
    return static_cast<int>(t_.params.size());
}

int Translator::addMarker(const Token &t, Oid type) {
    t_.inputs.push_back(InputMarker{markerName(t), 0, false, type});
    int index = static_cast<int>(t_.inputs.size()) - 1;
    t_.inputs.back().param = addParam(ParamSource{index, {}});
    return index;
}

void Translator::emitMarker(const Token &t, std::string &out, const std::string &castTo, Oid type) {
    int index = addMarker(t, type);
    std::string text = "$" + std::to_string(t_.inputs[index].param);
    if (!castTo.empty()) text = "(" + text + "::" + castTo + ")";
    appendSeparated(out, text);
}

// The brackets around the column list of INSERT INTO t [AS a] (columns) ..., where
// names are the table's columns and nothing else.
std::pair<std::size_t, std::size_t> Translator::insertColumnList(std::size_t into, std::size_t end) const {
    const std::pair<std::size_t, std::size_t> none{npos, npos};
    if (into >= end || !isKeyword(toks_[into], "into")) return none;
    std::size_t j = nextSig(into + 1, end);
    while (j < end && isIdent(toks_[j])) {
        std::size_t n = nextSig(j + 1, end);
        if (n >= end || !isPunct(toks_[n], ".")) {
            j = n;
            break;
        }
        j = nextSig(n + 1, end);
    }
    if (j < end && isKeyword(toks_[j], "as")) j = nextSig(j + 1, end);
    if (j < end && isIdent(toks_[j]) && !isClauseWord(toks_[j])) j = nextSig(j + 1, end);
    if (j >= end || !isPunct(toks_[j], "(")) return none;
    std::size_t first = nextSig(j + 1, end);
    if (first < end && isAnyKeyword(toks_[first], {"select", "with", "values", "table"})) return none;
    std::size_t close = matching(j, end);
    return close == npos ? none : std::pair{j, close};
}

// Whether the name at `i` stands where a connection variable could: in an expression,
// not qualified, not an alias, function or assignment target.
const SqlType *Translator::variableAt(std::size_t i, std::size_t begin, std::size_t end) {
    if (!variables_ || !isIdent(toks_[i])) return nullptr;
    if (insertColumns_.first != npos && i > insertColumns_.first && i < insertColumns_.second) return nullptr;
    std::size_t p = prevSig(i, begin);
    std::size_t n = nextSig(i + 1, end);
    if (p != npos && (isPunct(toks_[p], ".") || isKeyword(toks_[p], "as"))) return nullptr;
    if (n < end && (isPunct(toks_[n], ".") || isPunct(toks_[n], "("))) return nullptr;
    // UPDATE ... SET column = ...: the column keeps its meaning.
    if (n < end && isOp(toks_[n], "=") && p != npos && (isKeyword(toks_[p], "set") || isPunct(toks_[p], ",")) &&
        t_.kind == StatementKind::Update)
        return nullptr;
    return cat_.variable(lowerAscii(identifierName(toks_[i])));
}

void Translator::emit(std::size_t begin, std::size_t end, std::string &out) {
    std::vector<Scope> scopes(1);
    std::size_t i = begin;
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
        if (isPunct(t, "(")) {
            sc.expectTable = false;
            scopes.emplace_back();
            out.append(t.text);
            ++i;
            continue;
        }
        if (isPunct(t, ")")) {
            if (scopes.size() > 1) scopes.pop_back();
            out.append(t.text);
            ++i;
            continue;
        }
        if (isPunct(t, ",") && sc.inFrom) sc.expectTable = true;
        if (t.kind == TokenKind::Word) {
            if (isKeyword(t, "if")) {
                std::size_t next = ifExpression(i, end, out);
                if (next != npos) {
                    i = next;
                    continue;
                }
            }
            std::size_t p = prevSig(i, begin);
            if (isKeyword(t, "from") && !(p != npos && isAnyKeyword(toks_[p], {"distinct", "rows"}))) {
                sc = Scope{};
                sc.inFrom = sc.expectTable = true;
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
std::size_t Translator::ifExpression(std::size_t at, std::size_t end, std::string &out) {
    int depth = 0, nest = 0, cases = 0;
    std::size_t thenAt = npos, elseAt = npos, endifAt = npos;
    for (std::size_t j = at + 1; j < end && endifAt == npos; ++j) {
        const Token &t = toks_[j];
        if (isTrivia(t)) continue;
        if (isPunct(t, "(") || isPunct(t, "[")) {
            ++depth;
            continue;
        }
        if (isPunct(t, ")") || isPunct(t, "]")) {
            if (depth == 0) return npos;
            --depth;
            continue;
        }
        if (depth != 0) continue;
        if (isPunct(t, ";")) return npos;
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
    if (thenAt == npos || endifAt == npos) return npos;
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
std::size_t Translator::tableReference(Scope &sc, std::size_t i, std::size_t end, std::string &out) {
    std::vector<std::size_t> parts{i};
    std::size_t j = nextSig(i + 1, end);
    while (j < end && isPunct(toks_[j], ".") && parts.size() < 3) {
        std::size_t k = nextSig(j + 1, end);
        if (k >= end || !isIdent(toks_[k])) syntax("incomplete table name");
        parts.push_back(k);
        j = nextSig(k + 1, end);
    }
    std::size_t nameEnd = parts.back() + 1;
    TableRef ref;
    bool function = j < end && isPunct(toks_[j], "(");
    std::size_t after = nameEnd;
    if (function) {
        std::size_t close = matching(j, end);
        after = close == npos ? end : close + 1;
    } else {
        ref.known = true;
        ref.name = identifierName(toks_[parts.back()]);
        if (parts.size() >= 2) ref.schema = identifierName(toks_[parts[parts.size() - 2]]);
        if (parts.size() == 2 && ref.schema == "sys") ref.view = findCatalogView(lowerAscii(ref.name));
        if (j < end && isOp(toks_[j], "*")) after = j + 1;
    }
    std::size_t a = nextSig(after, end);
    if (a < end && isKeyword(toks_[a], "as")) a = nextSig(a + 1, end);
    if (a < end && isIdent(toks_[a]) && !isClauseWord(toks_[a])) {
        ref.alias = identifierName(toks_[a]);
        after = a + 1;
        std::size_t c = nextSig(after, end);
        if (c < end && isPunct(toks_[c], "(")) {
            std::size_t close = matching(c, end);
            after = close == npos ? end : close + 1;
        }
    }
    sc.expectTable = false;
    if (ref.view) {
        appendSeparated(out, ref.view->subquery);
        if (ref.alias.empty()) out += " AS " + quoteIdentifier(ref.view->name);
        for (std::size_t k = nameEnd; k < after; ++k) out.append(toks_[k].text);
    } else {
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

// The end of the FROM clause whose first token is `at`: the first word at this
// level that starts another clause, or the bracket closing this level.
std::size_t Translator::fromEnd(std::size_t at, std::size_t end) const {
    int depth = 0;
    for (std::size_t i = at; i < end; ++i) {
        const Token &t = toks_[i];
        if (isPunct(t, "(") || isPunct(t, "[")) {
            ++depth;
        } else if (isPunct(t, ")") || isPunct(t, "]")) {
            if (depth == 0) return i;
            --depth;
        } else if (depth == 0 && (isPunct(t, ";") || endsFrom(t))) {
            return i;
        }
    }
    return end;
}

// A join operator at `i`: the index after its JOIN, or npos. LEFT, RIGHT and FULL
// count only before [OUTER] JOIN (else they are functions).
std::size_t Translator::joinOperator(std::size_t i, std::size_t end, JoinKind &kind) const {
    std::size_t j = i;
    kind = JoinKind::Qualified;
    if (isKeyword(toks_[j], "natural")) kind = JoinKind::Natural;
    if (isKeyword(toks_[j], "cross")) kind = JoinKind::Cross;
    if (isKeyword(toks_[j], "key")) kind = JoinKind::Key;
    if (kind != JoinKind::Qualified) j = nextSig(j + 1, end);
    if (j < end && isAnyKeyword(toks_[j], {"left", "right", "full"})) {
        j = nextSig(j + 1, end);
        if (j < end && isKeyword(toks_[j], "outer")) j = nextSig(j + 1, end);
    } else if (j < end && isKeyword(toks_[j], "inner")) {
        j = nextSig(j + 1, end);
    }
    return j < end && isKeyword(toks_[j], "join") ? j + 1 : npos;
}

std::size_t Translator::closing(std::size_t open, std::size_t end) const {
    const std::size_t close = matching(open, end);
    return close == npos ? npos : close + 1;
}

// The table reference at `i`, or npos in `p.end` when it is none the planner knows.
// A parenthesised join inside is planned on its own.
FromPrimary Translator::primaryAt(std::size_t i, std::size_t end) {
    FromPrimary p;
    p.begin = i;
    p.end = npos;
    std::size_t j = i;
    if (j < end && isKeyword(toks_[j], "lateral")) j = nextSig(j + 1, end);
    if (j < end && isKeyword(toks_[j], "only")) j = nextSig(j + 1, end);
    if (j >= end) return p;
    std::size_t after = npos;
    bool routine = false;
    if (isPunct(toks_[j], "(")) {
        after = closing(j, end);
        const std::size_t inner = nextSig(j + 1, end);
        if (after != npos && inner < after - 1 &&
            !isAnyKeyword(toks_[inner], {"select", "values", "with", "table"}) && !isPunct(toks_[inner], "("))
            planItems(inner, after - 1);
    } else if (isKeyword(toks_[j], "rows") && nextSig(j + 1, end) < end &&
               isKeyword(toks_[nextSig(j + 1, end)], "from")) {
        const std::size_t open = nextSig(nextSig(j + 1, end) + 1, end);
        if (open >= end || !isPunct(toks_[open], "(")) return p;
        after = closing(open, end);
        routine = true;
    } else if (isIdent(toks_[j])) {
        std::vector<std::size_t> parts{j};
        std::size_t k = nextSig(j + 1, end);
        while (k < end && isPunct(toks_[k], ".")) {
            const std::size_t n = nextSig(k + 1, end);
            if (n >= end || !isIdent(toks_[n])) return p;
            parts.push_back(n);
            k = nextSig(n + 1, end);
        }
        after = parts.back() + 1;
        if (k < end && isPunct(toks_[k], "(")) {
            after = closing(k, end);
            routine = true;
        } else {
            p.ref.known = true;
            p.ref.name = identifierName(toks_[parts.back()]);
            if (parts.size() >= 2) p.ref.schema = identifierName(toks_[parts[parts.size() - 2]]);
            if (parts.size() == 2 && p.ref.schema == "sys") p.ref.view = findCatalogView(lowerAscii(p.ref.name));
            if (k < end && isOp(toks_[k], "*")) after = k + 1;
        }
    } else {
        return p;
    }
    if (after == npos) return p;
    std::size_t a = nextSig(after, end);
    if (routine && a < end && isKeyword(toks_[a], "with") && nextSig(a + 1, end) < end &&
        isKeyword(toks_[nextSig(a + 1, end)], "ordinality")) {
        after = nextSig(a + 1, end) + 1;
        a = nextSig(after, end);
    }
    if (p.ref.known && a < end && isKeyword(toks_[a], "tablesample")) {
        std::size_t open = a;
        while (open < end && !isPunct(toks_[open], "(")) ++open;
        after = open < end ? closing(open, end) : npos;
        if (after == npos) return p;
        a = nextSig(after, end);
        if (a < end && isKeyword(toks_[a], "repeatable")) {
            const std::size_t seed = nextSig(a + 1, end);
            if (seed >= end || !isPunct(toks_[seed], "(")) return p;
            after = closing(seed, end);
            if (after == npos) return p;
            a = nextSig(after, end);
        }
    }
    if (a < end && isKeyword(toks_[a], "as")) a = nextSig(a + 1, end);
    if (a < end && isIdent(toks_[a]) && !isClauseWord(toks_[a])) {
        p.ref.alias = identifierName(toks_[a]);
        after = a + 1;
        const std::size_t c = nextSig(after, end);
        if (c < end && isPunct(toks_[c], "(")) {
            after = closing(c, end);
            p.renamedColumns = true;
        }
    }
    p.end = after;
    return p;
}

// Splits [begin, end) into its elements; false when it holds something else.
bool Translator::fromElements(std::size_t begin, std::size_t end, std::vector<FromElement> &out) {
    std::size_t i = nextSig(begin, end);
    bool wantPrimary = true;
    while (i < end) {
        JoinKind kind;
        if (wantPrimary) {
            FromPrimary p = primaryAt(i, end);
            if (p.end == npos) return false;
            out.push_back({FromElement::Primary, p.begin, p.end, JoinKind::Qualified, p});
            wantPrimary = false;
            i = nextSig(p.end, end);
        } else if (std::size_t after = joinOperator(i, end, kind); after != npos) {
            out.push_back({FromElement::Join, i, after, kind, {}});
            wantPrimary = true;
            i = nextSig(after, end);
        } else if (isAnyKeyword(toks_[i], {"on", "using"})) {
            // The condition runs to the next join operator or condition of this level.
            std::size_t j = nextSig(i + 1, end);
            int depth = 0;
            for (; j < end; j = nextSig(j + 1, end)) {
                const Token &t = toks_[j];
                if (isPunct(t, "(") || isPunct(t, "[")) ++depth;
                if (isPunct(t, ")") || isPunct(t, "]")) --depth;
                JoinKind ignored;
                if (depth == 0 && (isAnyKeyword(t, {"on", "using"}) || joinOperator(j, end, ignored) != npos))
                    break;
            }
            out.push_back({FromElement::Condition, i, j, JoinKind::Qualified, {}});
            i = j;
        } else {
            return false;
        }
    }
    return !wantPrimary;
}

// Plans the FROM items [begin, end), separated by commas (a join never reaches
// across a comma).
void Translator::planItems(std::size_t begin, std::size_t end) {
    int depth = 0;
    std::size_t start = begin;
    for (std::size_t i = begin; i <= end; ++i) {
        if (i < end) {
            const Token &t = toks_[i];
            if (isPunct(t, "(") || isPunct(t, "[")) ++depth;
            if (isPunct(t, ")") || isPunct(t, "]")) --depth;
            if (!(depth == 0 && isPunct(t, ","))) continue;
        }
        planJoinTree(start, i);
        start = i + 1;
    }
}

// One FROM item. What the server's grammar takes (every qualified join finds its
// condition, nested joins taking the nearest one) stays as written. Otherwise the
// item is read the dialect's way, each join with the condition written right after
// its table: a KEY JOIN, or a join whose condition is missing, gets the foreign-key
// condition to the tables on its left.
void Translator::planJoinTree(std::size_t begin, std::size_t end) {
    std::vector<FromElement> el;
    if (!fromElements(begin, end, el)) return;
    int pending = 0;
    bool serverForm = true;
    for (const FromElement &e : el) {
        if (e.kind == FromElement::Join && e.join == JoinKind::Key) serverForm = false;
        if (e.kind == FromElement::Join && e.join == JoinKind::Qualified) ++pending;
        if (e.kind == FromElement::Condition && pending-- == 0) serverForm = false;
    }
    if (serverForm && pending == 0) return;
    // The dialect's reading: primary (join primary [condition])*.
    for (std::size_t k = 1; k < el.size(); ++k) {
        const bool joinAhead = el[k].kind == FromElement::Join;
        const bool conditionAfterPrimary = el[k].kind == FromElement::Condition &&
                                           el[k - 1].kind == FromElement::Primary && k >= 2;
        if (!joinAhead && !conditionAfterPrimary && el[k].kind != FromElement::Primary) return;
    }
    std::vector<const FromPrimary *> lefts{&el[0].primary};
    for (std::size_t k = 1; k + 1 < el.size(); ++k) {
        if (el[k].kind != FromElement::Join) continue;
        const FromElement &join = el[k];
        const FromPrimary &right = el[k + 1].primary;
        const bool hasCondition = k + 2 < el.size() && el[k + 2].kind == FromElement::Condition;
        if (join.join == JoinKind::Key) {
            if (hasCondition) syntax("KEY JOIN takes no ON or USING");
            dropped_.insert(join.begin);
        }
        if ((join.join == JoinKind::Key || join.join == JoinKind::Qualified) && !hasCondition)
            inserts_.emplace(right.end, joinCondition(lefts, right));
        lefts.push_back(&right);
    }
}

std::string Translator::describe(const TableRef &r) {
    if (!r.alias.empty() && !r.known) return r.alias;
    return r.schema.empty() ? r.name : r.schema + "." + r.name;
}

std::string Translator::qualifier(const TableRef &r) {
    if (!r.alias.empty()) return quoteIdentifier(r.alias);
    if (r.view) return quoteIdentifier(r.view->name);
    return r.schema.empty() ? quoteIdentifier(r.name) : quoteIdentifier(r.schema) + "." + quoteIdentifier(r.name);
}

// The condition of a join without ON/USING: the one foreign key between the new
// table and one of the tables on the join's left.
std::string Translator::joinCondition(const std::vector<const FromPrimary *> &lefts, const FromPrimary &rightPrimary) {
    const TableRef &right = rightPrimary.ref;
    if (!right.known)
        throw Error(code::NoWayToJoin, "There is no way to join to '" + describe(right) + "' without ON");
    if (rightPrimary.renamedColumns)
        throw Error(code::NoWayToJoin, "There is no way to join to '" + describe(right) +
                                           "' without ON: its columns are renamed");
    const TableRef *matchLeft = nullptr;
    KeyColumns match;
    int found = 0;
    std::vector<TableRef> leftTables;
    for (const FromPrimary *l : lefts)
        if (l->ref.known && !l->renamedColumns) leftTables.push_back(l->ref);
    for (const TableRef &left : leftTables) {
        std::vector<KeyColumns> keys;
        if (left.view || right.view) {
            if (left.view && right.view) {
                KeyColumns k = catalogViewKey(left.view->name, right.view->name);
                if (!k.empty()) keys.push_back(std::move(k));
            }
        } else {
            keys = cat_.foreignKeys(TableName{left.schema, left.name}, TableName{right.schema, right.name});
        }
        for (auto &k : keys) {
            ++found;
            matchLeft = &left;
            match = std::move(k);
        }
    }
    std::string leftNames;
    for (const FromPrimary *left : lefts)
        leftNames += (leftNames.empty() ? "'" : ", '") + describe(left->ref) + "'";
    if (found == 0)
        throw Error(code::NoWayToJoin, "There is no way to join " + leftNames + " to '" + describe(right) + "'");
    if (found > 1)
        throw Error(code::AmbiguousJoin,
                    "There is more than one way to join " + leftNames + " to '" + describe(right) + "'");
    std::string cond = " ON ";
    for (std::size_t k = 0; k < match.size(); ++k) {
        if (k) cond += " AND ";
        cond += qualifier(*matchLeft) + "." + quoteIdentifier(match[k].first) + " = " + qualifier(right) + "." +
                quoteIdentifier(match[k].second);
    }
    return cond;
}

bool Translator::isResultCursor(const ProcArg &a) {
    return (a.mode == 'o' || a.mode == 'b') && a.type == oid::Refcursor;
}

// Positions of the arguments a caller writes: all but result columns and the
// refcursors that are the routine's result sets.
std::vector<std::size_t> Translator::visibleArgs(const ProcInfo &p) {
    std::vector<std::size_t> v;
    for (std::size_t k = 0; k < p.args.size(); ++k)
        if (p.args[k].mode != 't' && !isResultCursor(p.args[k])) v.push_back(k);
    return v;
}

bool Translator::accepts(const ProcInfo &p, std::size_t given) {
    auto vis = visibleArgs(p);
    int inputs = 0;
    for (const auto &a : p.args) inputs += isInput(a.mode);
    std::size_t minArgs = 0;
    int inputNo = 0;
    for (std::size_t v = 0; v < vis.size(); ++v) {
        const ProcArg &a = p.args[vis[v]];
        bool optional = a.mode == 'o' || (isInput(a.mode) && inputNo >= inputs - p.defaults);
        if (isInput(a.mode)) ++inputNo;
        if (!optional) minArgs = v + 1;
    }
    return given >= minArgs && given <= vis.size();
}

std::string Translator::emitArg(const Arg &arg, const ProcArg &pa) {
    std::string piece;
    if (arg.marker != npos)
        emitMarker(toks_[arg.marker], piece, pa.typeName, pa.type);
    else
        emit(nextSig(arg.begin, arg.end), prevSig(arg.end, arg.begin) + 1, piece);
    return piece;
}

std::string Translator::outputName(const Arg *arg, const ProcArg &pa, std::size_t position,
                                   const std::vector<Token> &toks) {
    if (arg && arg->marker != npos && !markerName(toks[arg->marker]).empty()) return markerName(toks[arg->marker]);
    if (!pa.name.empty()) return pa.name;
    return "column" + std::to_string(position + 1);
}

Translation Translator::call(std::size_t at, std::size_t end, std::size_t resultMarker) {
    t_.kind = StatementKind::Call;
    variables_ = true;
    std::size_t n = nextSig(at, end);
    if (n >= end || !isIdent(toks_[n])) syntax("CALL needs a procedure name");
    std::string schema, name = identifierName(toks_[n]);
    std::string written(toks_[n].text);
    std::size_t j = nextSig(n + 1, end);
    if (j < end && isPunct(toks_[j], ".")) {
        std::size_t k = nextSig(j + 1, end);
        if (k >= end || !isIdent(toks_[k])) syntax("incomplete procedure name");
        schema = name;
        name = identifierName(toks_[k]);
        written += "." + std::string(toks_[k].text);
        j = nextSig(k + 1, end);
    }
    std::vector<Arg> args;
    std::size_t open = npos, close = npos;
    if (j < end && isPunct(toks_[j], "(")) {
        open = j;
        close = matching(j, end);
        if (close == npos) syntax("missing ) in CALL");
        std::size_t start = j + 1;
        int depth = 0;
        for (std::size_t k = j + 1; k <= close; ++k) {
            const Token &t = toks_[k];
            if (isPunct(t, "(") || isPunct(t, "[")) ++depth;
            if ((isPunct(t, ")") || isPunct(t, "]")) && k != close) --depth;
            if (k == close || (depth == 0 && isPunct(t, ","))) {
                Arg a{start, k};
                std::size_t s = nextSig(start, k);
                if (s >= k) {
                    if (k == close && args.empty()) break; // call p()
                    syntax("empty argument in CALL");
                }
                if (toks_[s].kind == TokenKind::Marker && nextSig(s + 1, k) >= k) a.marker = s;
                args.push_back(a);
                start = k + 1;
            }
        }
        j = nextSig(close + 1, end);
    }
    if (j < end) syntax("unexpected '" + std::string(toks_[j].text) + "' after CALL");

    std::vector<ProcInfo> found = cat_.procedures(schema, name);
    // No routine of that name: the server answers as it answers its own calls (not
    // found, or not a procedure for an aggregate).
    if (found.empty()) return serverChosenCall(resultMarker == npos, written, open, close, resultMarker);
    // The dialect calls user functions with CALL; the server's own functions are
    // called as the server calls them (CALL version() is no procedure).
    const bool serversOwn = std::all_of(found.begin(), found.end(), [](const ProcInfo &p) {
        return !p.procedure && (p.schema == "pg_catalog" || p.schema == "information_schema");
    });
    if (serversOwn && resultMarker == npos) return serverChosenCall(true, written, open, close, resultMarker);
    // A CALL finds procedures before functions of the same name.
    std::vector<const ProcInfo *> accepting, procedures;
    bool variadic = false;
    for (const auto &p : found) {
        for (const ProcArg &a : p.args) variadic |= a.mode == 'v';
        if (!accepts(p, args.size())) continue;
        accepting.push_back(&p);
        if (p.procedure) procedures.push_back(&p);
    }
    const std::vector<const ProcInfo *> &candidates = procedures.empty() ? accepting : procedures;
    bool namedArgs = false;
    for (const Arg &a : args)
        for (std::size_t k = a.begin; k < a.end; ++k) namedArgs |= isOp(toks_[k], "=>");
    if (candidates.size() > 1 || variadic || namedArgs) {
        bool procedure = false;
        for (const auto &p : found) procedure |= p.procedure;
        return serverChosenCall(procedure, written, open, close, resultMarker);
    }
    if (candidates.empty())
        throw Error(code::WrongParameterCount, "Wrong number of parameters to procedure '" + written + "'");
    const ProcInfo *chosen = candidates.front();

    CallPlan plan;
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
                                         std::size_t close, std::size_t resultMarker) {
    if (procedure && resultMarker != npos)
        throw Error(code::SyntaxError, "Procedure '" + written + "' does not return a value");
    std::string list;
    if (open != npos) emit(open + 1, close, list);
    CallPlan plan;
    std::string head;
    if (procedure) {
        head = "CALL " + written + "(";
        plan.serverChosen = true;
    } else if (resultMarker != npos) {
        head = "SELECT " + written + "(";
        std::string rname = markerName(toks_[resultMarker]);
        plan.outputs.push_back({0, rname.empty() ? written : rname});
        plan.results = CallResults::Row;
    } else {
        head = "SELECT * FROM " + written + "(";
        plan.serverChosen = true;
        plan.results = CallResults::Rows;
    }
    moveNames(0, head.size());
    t_.sql = head + list + ")";
    t_.call = std::move(plan);
    return std::move(t_);
}

void Translator::outputOnlyMarker(const Arg &arg, const ProcArg &pa) {
    t_.inputs.push_back(InputMarker{markerName(toks_[arg.marker]), 0, true, pa.type});
}

void Translator::procedureCall(const ProcInfo &p, const std::string &target, const std::vector<Arg> &args,
                               std::size_t resultMarker, const std::string &written, CallPlan &plan) {
    if (resultMarker != npos) throw Error(code::SyntaxError, "Procedure '" + written + "' does not return a value");
    std::string list;
    bool named = false; // an omitted argument forces names for the ones after it
    int column = 0;
    std::size_t v = 0;
    for (std::size_t k = 0; k < p.args.size(); ++k) {
        const ProcArg &pa = p.args[k];
        std::string piece;
        const std::size_t names = t_.variableNames.size();
        bool cursor = isResultCursor(pa);
        const Arg *given = nullptr;
        if (cursor) {
            piece = "NULL";
            plan.cursorColumns.push_back(column++);
        } else {
            given = v < args.size() ? &args[v] : nullptr;
            ++v;
            if (given) {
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
                if (pa.mode == 'b') plan.outputs.push_back({column++, outputName(nullptr, pa, k, toks_)});
                named = true;
                continue;
            }
            if (pa.mode == 'o' || pa.mode == 'b') plan.outputs.push_back({column++, outputName(given, pa, k, toks_)});
        }
        std::string head = list.empty() ? "" : ", ";
        if (named) {
            if (pa.name.empty())
                throw Error(code::WrongParameterCount, "Wrong number of parameters to procedure '" + written + "'");
            head += quoteIdentifier(pa.name) + " => ";
        }
        moveNames(names, list.size() + head.size());
        list += head + piece;
    }
    const std::string head = "CALL " + target + "(";
    moveNames(0, head.size());
    t_.sql = head + list + ")";
    plan.results = !plan.cursorColumns.empty() ? CallResults::RefCursors
                   : !plan.outputs.empty()     ? CallResults::Row
                                               : CallResults::None;
}

void Translator::functionCall(const ProcInfo &p, const std::string &target, const std::vector<Arg> &args,
                              std::size_t resultMarker, const std::string &written, CallPlan &plan) {
    std::string list;
    std::size_t v = 0;
    bool hasOutArgs = false;
    int column = 0;
    std::vector<CallOutput> outs;
    for (std::size_t k = 0; k < p.args.size(); ++k) {
        const ProcArg &pa = p.args[k];
        if (pa.mode == 'o' || pa.mode == 'b' || pa.mode == 't') hasOutArgs = true;
        if (pa.mode == 't') continue;
        bool cursor = isResultCursor(pa);
        const Arg *given = nullptr;
        if (!cursor) {
            given = v < args.size() ? &args[v] : nullptr;
            ++v;
        }
        if (given && pa.mode == 'o' && given->marker != npos) outputOnlyMarker(*given, pa);
        if (given && isInput(pa.mode)) {
            const std::size_t names = t_.variableNames.size();
            std::string piece = emitArg(*given, pa);
            if (!list.empty()) list += ", ";
            moveNames(names, list.size());
            list += piece;
        }
        if (pa.mode == 'o' || pa.mode == 'b') {
            if (cursor)
                plan.cursorColumns.push_back(column);
            else
                outs.push_back({column, outputName(given, pa, k, toks_)});
            ++column;
        }
    }
    std::string invocation = target + "(" + list + ")";
    bool scalar = !p.returnsSet && !hasOutArgs && p.returnType != oid::Void && p.returnType != oid::Record &&
                  p.returnType != oid::Refcursor;
    if (resultMarker != npos && !scalar)
        throw Error(code::SyntaxError, "Function '" + written + "' does not return a single value");
    const std::string head = scalar ? "SELECT " : "SELECT * FROM ";
    moveNames(0, head.size() + target.size() + 1);
    t_.sql = head + invocation;
    if (scalar) {
        std::string rname = resultMarker != npos ? markerName(toks_[resultMarker]) : std::string();
        if (rname.empty()) rname = p.name;
        plan.outputs.push_back({0, rname});
        plan.results = CallResults::Row;
        return;
    }
    if (p.returnType == oid::Refcursor && !hasOutArgs) {
        plan.cursorColumns.push_back(0);
        plan.results = CallResults::RefCursors;
    } else if (!plan.cursorColumns.empty()) {
        plan.outputs = std::move(outs);
        plan.results = CallResults::RefCursors;
    } else if (p.returnsSet) {
        plan.results = CallResults::Rows;
    } else if (!outs.empty()) {
        plan.outputs = std::move(outs);
        plan.results = CallResults::Row;
    } else {
        plan.results = CallResults::None; // void
    }
}

std::string Translator::variableName(std::size_t &i, std::size_t end) {
    std::size_t n = nextSig(i, end);
    if (n >= end || !isIdent(toks_[n])) syntax("a variable name is needed");
    i = n + 1;
    return lowerAscii(identifierName(toks_[n]));
}

Translation Translator::createVariable(std::size_t at, std::size_t end) {
    t_.kind = StatementKind::Variable;
    t_.action = Action::CreateVariable;
    t_.variable = variableName(at, end);
    t_.variableType = parseVariableType(toks_, at, end);
    return std::move(t_);
}

Translation Translator::dropVariable(std::size_t at, std::size_t end) {
    t_.kind = StatementKind::Variable;
    t_.action = Action::DropVariable;
    t_.variable = variableName(at, end);
    std::size_t n = nextSig(at, end);
    if (n < end) syntax("unexpected '" + std::string(toks_[n].text) + "' after DROP VARIABLE");
    return std::move(t_);
}

Translation Translator::setVariable(const std::string &name, const SqlType &type, std::size_t at, std::size_t end) {
    t_.kind = StatementKind::Variable;
    t_.action = Action::SetVariable;
    t_.variable = name;
    t_.variableType = type;
    std::vector<std::size_t> sig;
    for (std::size_t k = at; k < end; ++k)
        if (!isTrivia(toks_[k])) sig.push_back(k);
    if (sig.empty()) syntax("SET needs a value");
    // Assigning and appending a host value to a long value is done here, so that the
    // value already held does not travel to the server and back for every piece.
    bool local = type.oid == oid::Bytea || type.oid == oid::Text || (type.oid == oid::Varchar && type.modifier < 0);
    if (local && sig.size() == 1 && toks_[sig[0]].kind == TokenKind::Marker) {
        t_.set = {SetPlan::Assign, addMarker(toks_[sig[0]], type.oid)};
        return std::move(t_);
    }
    if (local && sig.size() == 3 && isIdent(toks_[sig[0]]) &&
        lowerAscii(identifierName(toks_[sig[0]])) == name && isOp(toks_[sig[1]], "||") &&
        toks_[sig[2]].kind == TokenKind::Marker) {
        t_.set = {SetPlan::Append, addMarker(toks_[sig[2]], type.oid)};
        return std::move(t_);
    }
    variables_ = true;
    std::string expr;
    emit(at, end, expr);
    const std::string head = "SELECT CAST((";
    moveNames(0, head.size());
    t_.sql = head + expr + ") AS " + type.text + ")";
    t_.set = {SetPlan::Evaluate, -1};
    return std::move(t_);
}

// Text emitted into a piece moves when the piece is placed `by` bytes into a longer
// text: the names listed from `first` on go with it.
void Translator::moveNames(std::size_t first, std::size_t by) {
    for (std::size_t k = first; k < t_.variableNames.size(); ++k) t_.variableNames[k].offset += by;
}

} // namespace detail

void describedBy(CallPlan &plan, const std::vector<std::pair<std::string, Oid>> &columns) {
    const bool rows = plan.results == CallResults::Rows;
    plan.outputs.clear();
    plan.cursorColumns.clear();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].second == oid::Refcursor)
            plan.cursorColumns.push_back(static_cast<int>(c));
        else
            plan.outputs.push_back({static_cast<int>(c), columns[c].first});
    }
    if (!plan.cursorColumns.empty())
        plan.results = CallResults::RefCursors;
    else if (!rows)
        plan.results = plan.outputs.empty() ? CallResults::None : CallResults::Row;
}

Translation translate(std::string_view sql, Catalog &catalog, const VariablePlaces *variablesAt) {
    return detail::Translator(sql, catalog, variablesAt).run();
}

} // namespace qdbclient::sql
