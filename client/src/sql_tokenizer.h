#pragma once
// Lexical analysis of statement texts in PostgreSQL's dialect plus the embedded-SQL
// host-variable markers. The translator works on these tokens only, so that a quote,
// comment or dollar-quoted body can never be mistaken for syntax.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qdbclient::sql {

enum class TokenKind {
    Space,        // white space
    Comment,      // -- to end of line, or /* */ (nestable)
    Word,         // unquoted identifier or keyword
    QuotedIdent,  // "..." or U&"..."
    String,       // '...', E'...', B'...', X'...', N'...', U&'...'
    DollarString, // $tag$...$tag$
    Number,
    Param,    // $1: a positional parameter written by the user
    Marker,   // ? or :name (host variable)
    Operator, // run of operator characters, :: and :=
    Punct,    // ( ) [ ] , ; .
};

struct Token {
    TokenKind kind;
    std::string_view text; // view into the tokenized statement
    std::size_t offset;    // byte offset of text in the statement
};

// Splits `sql` into tokens covering every byte. Throws Error(SyntaxError) for an
// unterminated string, quoted identifier, dollar quote or comment. `standardStrings` is
// the session's standard_conforming_strings: when off, a backslash escapes in '' too.
std::vector<Token> tokenize(std::string_view sql, bool standardStrings = true);

// True for tokens that carry no meaning (spaces and comments).
inline bool isTrivia(const Token &t) noexcept
{
    return t.kind == TokenKind::Space || t.kind == TokenKind::Comment;
}

// Case-insensitive (ASCII) comparison of a Word token with a keyword in lower case.
bool isKeyword(const Token &t, std::string_view lowerKeyword) noexcept;

// The name an identifier token denotes: unquoted words fold to lower case as the
// server folds them; quoted identifiers lose their quotes and doubled quotes.
std::string identifierName(const Token &t);

// The host-variable name of a Marker token (empty for ?).
std::string markerName(const Token &t);

// "name" with embedded quotes doubled: safe to put into any statement text.
std::string quoteIdentifier(std::string_view name);

// ASCII lower case.
std::string lowerAscii(std::string_view s);

} // namespace qdbclient::sql
