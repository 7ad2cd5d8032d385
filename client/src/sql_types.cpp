/*
 * Turns the tokens of a declared variable type into a canonical server type name, its type number
 * and its modifier. The parser drops trivia, collects leading words and an optional size list,
 * then matches the joined words against fixed spellings. Input that fits no spelling or breaks a
 * size rule ends in a SyntaxError, so a returned type is complete. A separate predicate classifies
 * type numbers as character data.
 */
#include "client/src/sql_types.h"

#include "client/src/errors.h"

#include <charconv>

namespace qdbclient::sql {

namespace {

// Being noreturn, this may end a non-void function such as parseVariableType without a return
// statement.
[[noreturn]] void badType(std::string_view what)
{
    throw Error(code::SyntaxError, "Syntax error: unknown variable type '" + std::string(what) + "'");
}

// Accepts only a Number token that from_chars consumes to its last character, within 0 to max;
// "1.5" stops at the point and throws.
int parseCount(const Token &t, int max)
{
    int v = 0;
    auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
    if (t.kind != TokenKind::Number || r.ec != std::errc() || r.ptr != t.text.data() + t.text.size() || v < 0 ||
        v > max)
        throw Error(code::SyntaxError, "Syntax error: invalid type size '" + std::string(t.text) + "'");
    return v;
}

} // namespace

SqlType parseVariableType(const std::vector<Token> &tokens, std::size_t begin, std::size_t end)
{
    std::vector<const Token *> sig;
    // A semicolon is skipped only as the last token of the range; anywhere else it stays and is
    // rejected below.
    for (std::size_t i = begin; i < end; ++i)
        if (!isTrivia(tokens[i]) && !(tokens[i].kind == TokenKind::Punct && tokens[i].text == ";" && i + 1 >= end))
            sig.push_back(&tokens[i]);
    std::vector<std::string> words;
    std::vector<int> sizes;
    std::size_t i = 0;
    while (i < sig.size() && sig[i]->kind == TokenKind::Word)
        words.push_back(lowerAscii(sig[i++]->text));
    if (i < sig.size()) {
        if (sig[i]->text != "(")
            badType(sig[i]->text);
        ++i;
        // Each pass needs a number, so "()" and "(10,)" throw in parseCount, while "(10,2)" leaves
        // sizes as 10 and 2.
        while (true) {
            if (i >= sig.size())
                badType("(");
            sizes.push_back(parseCount(*sig[i++], 10485760));
            if (i < sig.size() && sig[i]->text == ",") {
                ++i;
                continue;
            }
            if (i < sig.size() && sig[i]->text == ")") {
                ++i;
                break;
            }
            badType(i < sig.size() ? sig[i]->text : "(");
        }
        // Nothing may follow the closing parenthesis.
        if (i != sig.size())
            badType(sig[i]->text);
    }
    // Joining with single spaces makes the match independent of the spacing or comments between
    // words.
    std::string name;
    for (const auto &w : words)
        name += (name.empty() ? "" : " ") + w;
    auto noSize = [&](SqlType t) {
        if (!sizes.empty())
            badType(name + "(...)");
        return t;
    };
    if (name == "integer" || name == "int")
        return noSize({"integer", oid::Int4});
    // Unsigned 32-bit values reach 4294967295, beyond the server's integer, hence the wider type.
    if (name == "bigint" || name == "unsigned int" || name == "unsigned integer")
        return noSize({"bigint", oid::Int8});
    // The largest unsigned 64-bit value has 20 digits.
    if (name == "unsigned bigint")
        return noSize({"numeric(20,0)", oid::Numeric, (20 << 16) + 4});
    if (name == "smallint" || name == "tinyint" || name == "unsigned smallint")
        return noSize({"smallint", oid::Int2});
    if (name == "bit" || name == "boolean" || name == "bool")
        return noSize({"boolean", oid::Bool});
    if (name == "double" || name == "double precision" || name == "float")
        return noSize({"double precision", oid::Float8});
    if (name == "real")
        return noSize({"real", oid::Float4});
    if (name == "text" || name == "long varchar")
        return noSize({"text", oid::Text});
    if (name == "long binary" || name == "bytea" || name == "image")
        return noSize({"bytea", oid::Bytea});
    if (name == "binary" || name == "varbinary") {
        // One size is accepted but dropped, since bytea has no length: binary(16) becomes plain
        // bytea.
        if (sizes.size() > 1)
            badType(name);
        return {"bytea", oid::Bytea};
    }
    if (name == "date")
        return noSize({"date", oid::Date});
    if (name == "time")
        return noSize({"time", oid::Time});
    if (name == "timestamp" || name == "datetime")
        return noSize({"timestamp", oid::Timestamp});
    if (name == "numeric" || name == "decimal") {
        // Without sizes this gives numeric(30,6); with a precision alone the scale is 0.
        int p = sizes.empty() ? 30 : sizes[0];
        int s = sizes.size() > 1 ? sizes[1] : (sizes.empty() ? 6 : 0);
        if (sizes.size() > 2 || p < 1 || p > 1000 || s > p)
            badType(name);
        // Precision sits in the upper 16 bits, scale below, plus 4: numeric(10,2) gives 655362 + 4
        // = 655366.
        return {"numeric(" + std::to_string(p) + "," + std::to_string(s) + ")", oid::Numeric, ((p << 16) | s) + 4};
    }
    if (name == "char" || name == "character" || name == "varchar" || name == "character varying") {
        if (sizes.size() > 1 || (!sizes.empty() && sizes[0] < 1))
            badType(name);
        bool fixed = name == "char" || name == "character";
        // A bare char means char(1), whereas a bare varchar returns below without a limit and
        // keeps modifier -1.
        int n = sizes.empty() ? 1 : sizes[0];
        if (!fixed && sizes.empty())
            return {"varchar", oid::Varchar};
        return {std::string(fixed ? "char(" : "varchar(") + std::to_string(n) + ")", fixed ? oid::Bpchar : oid::Varchar,
                n + 4};
    }
    badType(name.empty() ? "" : name);
}

bool isTextType(Oid type) noexcept
{
    switch (type) {
    case oid::Text:
    case oid::Varchar:
    case oid::Bpchar:
    case oid::Name:
    case oid::Char:
    case oid::Unknown:
        return true;
    default:
        return false;
    }
}

} // namespace qdbclient::sql
