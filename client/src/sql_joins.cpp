// Joins: the FROM clause read the dialect's way, and the foreign-key condition of a join
// written without one (KEY JOIN, or no ON or USING).
#include "client/src/sql_translator_p.h"

namespace qdbclient::sql::detail {

// The end of the FROM clause whose first token is `at`: the first word at this
// level that starts another clause, or the bracket closing this level.
std::size_t Translator::fromEnd(std::size_t at, std::size_t end) const
{
    int depth = 0;
    for (std::size_t i = at; i < end; ++i) {
        const Token &t = toks_[i];
        if (isPunct(t, "(") || isPunct(t, "[")) {
            ++depth;
        } else if (isPunct(t, ")") || isPunct(t, "]")) {
            if (depth == 0)
                return i;
            --depth;
        } else if (depth == 0 && (isPunct(t, ";") || endsFrom(t))) {
            return i;
        }
    }
    return end;
}

// A join operator at `i`: the index after its JOIN, or npos. LEFT, RIGHT and FULL
// count only before [OUTER] JOIN (else they are functions).
std::size_t Translator::joinOperator(std::size_t i, std::size_t end, JoinKind &kind) const
{
    std::size_t j = i;
    kind = JoinKind::Qualified;
    if (isKeyword(toks_[j], "natural"))
        kind = JoinKind::Natural;
    if (isKeyword(toks_[j], "cross"))
        kind = JoinKind::Cross;
    if (isKeyword(toks_[j], "key"))
        kind = JoinKind::Key;
    if (kind != JoinKind::Qualified)
        j = nextSig(j + 1, end);
    if (j < end && isAnyKeyword(toks_[j], {"left", "right", "full"})) {
        j = nextSig(j + 1, end);
        if (j < end && isKeyword(toks_[j], "outer"))
            j = nextSig(j + 1, end);
    } else if (j < end && isKeyword(toks_[j], "inner")) {
        j = nextSig(j + 1, end);
    }
    return j < end && isKeyword(toks_[j], "join") ? j + 1 : npos;
}

std::size_t Translator::closing(std::size_t open, std::size_t end) const
{
    const std::size_t close = matching(open, end);
    return close == npos ? npos : close + 1;
}

// The table reference at `i`, or npos in `p.end` when it is none the planner knows.
// A parenthesised join inside is planned on its own.
FromPrimary Translator::primaryAt(std::size_t i, std::size_t end)
{
    FromPrimary p;
    p.begin = i;
    p.end = npos;
    std::size_t j = i;
    if (j < end && isKeyword(toks_[j], "lateral"))
        j = nextSig(j + 1, end);
    if (j < end && isKeyword(toks_[j], "only"))
        j = nextSig(j + 1, end);
    if (j >= end)
        return p;
    std::size_t after = npos;
    bool routine = false;
    if (isPunct(toks_[j], "(")) {
        after = closing(j, end);
        const std::size_t inner = nextSig(j + 1, end);
        if (after != npos && inner < after - 1 && !isAnyKeyword(toks_[inner], {"select", "values", "with", "table"}) &&
            !isPunct(toks_[inner], "("))
            planItems(inner, after - 1);
    } else if (isKeyword(toks_[j], "rows") && nextSig(j + 1, end) < end &&
               isKeyword(toks_[nextSig(j + 1, end)], "from")) {
        const std::size_t open = nextSig(nextSig(j + 1, end) + 1, end);
        if (open >= end || !isPunct(toks_[open], "("))
            return p;
        after = closing(open, end);
        routine = true;
    } else if (isIdent(toks_[j])) {
        std::vector<std::size_t> parts{j};
        std::size_t k = nextSig(j + 1, end);
        while (k < end && isPunct(toks_[k], ".")) {
            const std::size_t n = nextSig(k + 1, end);
            if (n >= end || !isIdent(toks_[n]))
                return p;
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
            if (parts.size() >= 2)
                p.ref.schema = identifierName(toks_[parts[parts.size() - 2]]);
            if (parts.size() == 2 && p.ref.schema == "sys")
                p.ref.view = findCatalogView(lowerAscii(p.ref.name));
            if (k < end && isOp(toks_[k], "*"))
                after = k + 1;
        }
    } else {
        return p;
    }
    if (after == npos)
        return p;
    std::size_t a = nextSig(after, end);
    if (routine && a < end && isKeyword(toks_[a], "with") && nextSig(a + 1, end) < end &&
        isKeyword(toks_[nextSig(a + 1, end)], "ordinality")) {
        after = nextSig(a + 1, end) + 1;
        a = nextSig(after, end);
    }
    if (p.ref.known && a < end && isKeyword(toks_[a], "tablesample")) {
        std::size_t open = a;
        while (open < end && !isPunct(toks_[open], "("))
            ++open;
        after = open < end ? closing(open, end) : npos;
        if (after == npos)
            return p;
        a = nextSig(after, end);
        if (a < end && isKeyword(toks_[a], "repeatable")) {
            const std::size_t seed = nextSig(a + 1, end);
            if (seed >= end || !isPunct(toks_[seed], "("))
                return p;
            after = closing(seed, end);
            if (after == npos)
                return p;
            a = nextSig(after, end);
        }
    }
    if (a < end && isKeyword(toks_[a], "as"))
        a = nextSig(a + 1, end);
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
bool Translator::fromElements(std::size_t begin, std::size_t end, std::vector<FromElement> &out)
{
    std::size_t i = nextSig(begin, end);
    bool wantPrimary = true;
    while (i < end) {
        JoinKind kind;
        if (wantPrimary) {
            FromPrimary p = primaryAt(i, end);
            if (p.end == npos)
                return false;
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
                if (isPunct(t, "(") || isPunct(t, "["))
                    ++depth;
                if (isPunct(t, ")") || isPunct(t, "]"))
                    --depth;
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
void Translator::planItems(std::size_t begin, std::size_t end)
{
    int depth = 0;
    std::size_t start = begin;
    for (std::size_t i = begin; i <= end; ++i) {
        if (i < end) {
            const Token &t = toks_[i];
            if (isPunct(t, "(") || isPunct(t, "["))
                ++depth;
            if (isPunct(t, ")") || isPunct(t, "]"))
                --depth;
            if (!(depth == 0 && isPunct(t, ",")))
                continue;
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
void Translator::planJoinTree(std::size_t begin, std::size_t end)
{
    std::vector<FromElement> el;
    if (!fromElements(begin, end, el))
        return;
    int pending = 0;
    bool serverForm = true;
    for (const FromElement &e : el) {
        if (e.kind == FromElement::Join && e.join == JoinKind::Key)
            serverForm = false;
        if (e.kind == FromElement::Join && e.join == JoinKind::Qualified)
            ++pending;
        if (e.kind == FromElement::Condition && pending-- == 0)
            serverForm = false;
    }
    if (serverForm && pending == 0)
        return;
    // The dialect's reading: primary (join primary [condition])*.
    for (std::size_t k = 1; k < el.size(); ++k) {
        const bool joinAhead = el[k].kind == FromElement::Join;
        const bool conditionAfterPrimary = el[k].kind == FromElement::Condition &&
                                           el[k - 1].kind == FromElement::Primary && k >= 2;
        if (!joinAhead && !conditionAfterPrimary && el[k].kind != FromElement::Primary)
            return;
    }
    std::vector<const FromPrimary *> lefts{&el[0].primary};
    for (std::size_t k = 1; k + 1 < el.size(); ++k) {
        if (el[k].kind != FromElement::Join)
            continue;
        const FromElement &join = el[k];
        const FromPrimary &right = el[k + 1].primary;
        const bool hasCondition = k + 2 < el.size() && el[k + 2].kind == FromElement::Condition;
        if (join.join == JoinKind::Key) {
            if (hasCondition)
                syntax("KEY JOIN takes no ON or USING");
            dropped_.insert(join.begin);
        }
        if ((join.join == JoinKind::Key || join.join == JoinKind::Qualified) && !hasCondition)
            inserts_.emplace(right.end, joinCondition(lefts, right));
        lefts.push_back(&right);
    }
}

std::string Translator::describe(const TableRef &r)
{
    if (!r.alias.empty() && !r.known)
        return r.alias;
    return r.schema.empty() ? r.name : r.schema + "." + r.name;
}

std::string Translator::qualifier(const TableRef &r)
{
    if (!r.alias.empty())
        return quoteIdentifier(r.alias);
    if (r.view)
        return quoteIdentifier(r.view->name);
    return r.schema.empty() ? quoteIdentifier(r.name) : quoteIdentifier(r.schema) + "." + quoteIdentifier(r.name);
}

// The condition of a join without ON/USING: the one foreign key between the new
// table and one of the tables on the join's left.
std::string Translator::joinCondition(const std::vector<const FromPrimary *> &lefts, const FromPrimary &rightPrimary)
{
    const TableRef &right = rightPrimary.ref;
    if (!right.known)
        throw Error(code::NoWayToJoin, "There is no way to join to '" + describe(right) + "' without ON");
    if (rightPrimary.renamedColumns)
        throw Error(code::NoWayToJoin,
                    "There is no way to join to '" + describe(right) + "' without ON: its columns are renamed");
    const TableRef *matchLeft = nullptr;
    KeyColumns match;
    int found = 0;
    std::vector<TableRef> leftTables;
    for (const FromPrimary *l : lefts)
        if (l->ref.known && !l->renamedColumns)
            leftTables.push_back(l->ref);
    for (const TableRef &left : leftTables) {
        std::vector<KeyColumns> keys;
        if (left.view || right.view) {
            if (left.view && right.view) {
                KeyColumns k = catalogViewKey(left.view->name, right.view->name);
                if (!k.empty())
                    keys.push_back(std::move(k));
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
        if (k)
            cond += " AND ";
        cond += qualifier(*matchLeft) + "." + quoteIdentifier(match[k].first) + " = " + qualifier(right) + "." +
                quoteIdentifier(match[k].second);
    }
    return cond;
}

} // namespace qdbclient::sql::detail
