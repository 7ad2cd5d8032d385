/*
 * Declares the class that turns one statement text into server text, with the token tests its
 * methods share. The constructor splits the text into toks_, and from then on the methods pass
 * token indexes to each other, mostly as half-open ranges, rather than pieces of text. run starts
 * the work and the result gathers in t_. When emit meets a FROM clause it has planItems look at
 * the clause first, then copies the tokens while heeding inserts_ and dropped_. An object serves
 * one run only, because t_ is moved out at the end.
 */
#pragma once
// PRIVATE: the translator class and the token helpers shared by its parts: the driver
// (sql_translator.cpp), calls (sql_calls.cpp), joins (sql_joins.cpp), variables (sql_variables.cpp).
#include "client/src/errors.h"
#include "client/src/sql_translator.h"
#include "client/src/sql_views.h"

#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qdbclient::sql {

namespace detail {

// Stands for "no such token". It is larger than any index, so a search that returns it needs its
// own test, unlike nextSig, which returns `end`.
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Never returns, so callers can go on below as if the checked condition held.
[[noreturn]] inline void syntax(std::string_view detail)
{
    throw Error(code::SyntaxError, "Syntax error: " + std::string(detail));
}

// The kind is compared as well as the text, so a bracket or comma inside a string or a quoted name
// does not match.
inline bool isPunct(const Token &t, std::string_view p)
{
    return t.kind == TokenKind::Punct && t.text == p;
}
inline bool isOp(const Token &t, std::string_view p)
{
    return t.kind == TokenKind::Operator && t.text == p;
}
// Unquoted keywords are of kind Word too and pass this test; where a keyword could follow, callers
// also ask isClauseWord.
inline bool isIdent(const Token &t)
{
    return t.kind == TokenKind::Word || t.kind == TokenKind::QuotedIdent;
}

inline bool isAnyKeyword(const Token &t, std::initializer_list<std::string_view> words)
{
    for (auto w : words)
        if (isKeyword(t, w))
            return true;
    return false;
}

// Words that end a FROM clause or follow a table reference, so they are never aliases.
inline bool isClauseWord(const Token &t)
{
    return isAnyKeyword(t, {"on",     "using",  "join",   "key",       "natural",     "left",  "right",   "full",
                            "inner",  "cross",  "outer",  "where",     "group",       "order", "having",  "limit",
                            "offset", "union",  "except", "intersect", "window",      "fetch", "for",     "returning",
                            "set",    "values", "select", "lateral",   "tablesample", "into",  "default", "and",
                            "or",     "then",   "else",   "end",       "when",        "as",    "with",    "do"});
}

// A narrower set than isClauseWord: JOIN, ON, USING and the like are missing because the clause
// goes on after them, while table names may still follow.
inline bool endsFrom(const Token &t)
{
    return isAnyKeyword(t, {"where", "group", "having", "order", "limit", "offset", "union", "except", "intersect",
                            "window", "fetch", "for", "returning", "set", "values", "select"});
}

// Filled in as the reference is read. For a function only the alias can be set, and `known` stays
// false.
struct TableRef {
    bool known = false;       // a named table or view (not a subquery or function)
    std::string schema, name; // folded names
    std::string alias;        // folded alias, empty when none
    // Not owned; null unless the reference is a two-part sys name found among the catalogue views.
    const CatalogView *view = nullptr;
};

// State of one bracket level while emit copies tokens; a new level starts with both flags off.
struct Scope {
    bool inFrom = false;
    // The next identifier on this level names a table. Set by FROM, JOIN and a comma inside FROM,
    // cleared once the item has been met.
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
    // Has no default, so whoever builds an element must set it; it tells whether `join` or
    // `primary` carries a meaning.
    enum Kind { Primary, Join, Condition } kind;
    std::size_t begin = 0, end = 0; // Join: the operator's first token
    JoinKind join = JoinKind::Qualified;
    FromPrimary primary;
};

class Translator {
public:
    // toks_ is declared before cat_ and so initialised first, which is why the tokenizer setting
    // is asked of the parameter and not of the member. The catalogue and the set behind
    // variablesAt are not copied and must outlive the object.
    Translator(std::string_view sql, Catalog &catalog, const VariablePlaces *variablesAt)
        : toks_(tokenize(sql, catalog.standardConformingStrings())), cat_(catalog), variablesAt_(variablesAt)
    {
    }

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
    // Returns the index after ENDIF, or npos when the IF at `at` is not an expression.
    std::size_t ifExpression(std::size_t at, std::size_t end, std::string &out);
    // Returns the index after the reference including its alias, where emit goes on.
    std::size_t tableReference(Scope &sc, std::size_t i, std::size_t end, std::string &out);

    // ---- joins ----------------------------------------------------------------------
    std::size_t fromEnd(std::size_t at, std::size_t end) const;
    std::size_t joinOperator(std::size_t i, std::size_t end, JoinKind &kind) const;
    std::size_t closing(std::size_t open, std::size_t end) const;
    FromPrimary primaryAt(std::size_t i, std::size_t end);
    bool fromElements(std::size_t begin, std::size_t end, std::vector<FromElement> &out);
    // Called by emit at each FROM with the range behind that word.
    void planItems(std::size_t begin, std::size_t end);
    void planJoinTree(std::size_t begin, std::size_t end);
    static std::string describe(const TableRef &r);
    static std::string qualifier(const TableRef &r);
    std::string joinCondition(const std::vector<const FromPrimary *> &lefts, const FromPrimary &rightPrimary);

    // ---- CALL -----------------------------------------------------------------------
    struct Arg {
        std::size_t begin, end;
        // Stays npos for an argument that is more than a lone marker, such as ? + 1.
        std::size_t marker = npos; // the argument is exactly this marker
    };

    static bool isResultCursor(const ProcArg &a);
    // Modes o and t are left out: the caller of the routine supplies no value for them.
    static bool isInput(char mode) { return mode == 'i' || mode == 'b' || mode == 'v'; }
    static std::vector<std::size_t> visibleArgs(const ProcInfo &p);
    static bool accepts(const ProcInfo &p, std::size_t given);
    std::string emitArg(const Arg &arg, const ProcArg &pa);
    static std::string outputName(const Arg *arg, const ProcArg &pa, std::size_t position,
                                  const std::vector<Token> &toks);
    // `at` is the token after CALL and may be trivia. resultMarker is the token index of the
    // marker in ? = CALL, or npos.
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
    // `at` is the token after the equals sign; `name` is already in lower case.
    Translation setVariable(const std::string &name, const SqlType &type, std::size_t at, std::size_t end);
    void moveNames(std::size_t first, std::size_t by);

    // Must keep its length and order after construction: inserts_, dropped_, insertColumns_ and
    // VariableName::token all address tokens by index, and run holds a pointer into it.
    std::vector<Token> toks_;
    Catalog &cat_;
    // Null and an empty set differ: null turns each candidate name into its variable, an empty set
    // turns none and lists them all.
    const VariablePlaces *variablesAt_;
    Translation t_;
    bool variables_ = false;
    // Indexes of the opening and closing bracket of an INSERT's column list; both npos when there
    // is none.
    std::pair<std::size_t, std::size_t> insertColumns_{npos, npos};
    // Text that goes before a token (join conditions), and tokens left out (KEY of KEY JOIN).
    std::map<std::size_t, std::string> inserts_;
    // Unlike the entries of inserts_, which emit erases once written, these are only looked up and
    // stay.
    std::set<std::size_t> dropped_;
};

} // namespace detail

} // namespace qdbclient::sql
