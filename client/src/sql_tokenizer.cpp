/*
 * Cuts a statement into adjacent tokens in one left-to-right pass, and offers helpers that read
 * names back out of those tokens or write them quoted. tokenize() drives a Lexer whose run() calls
 * next() until the text is used up; next() picks a token kind from the first bytes and leaves the
 * cursor just past the token. The cursor and the count of open square brackets are the state the
 * scanning methods share. Token texts are views into the caller's statement, so that buffer must
 * outlive them, while the name helpers return strings of their own.
 */
#include "client/src/sql_tokenizer.h"

#include "client/src/errors.h"

namespace qdbclient::sql {

namespace {

bool isIdentStart(unsigned char c)
{
    // Bytes from 0x80 up count as letters, which keeps a multi-byte UTF-8 character whole inside a
    // word. The parameter must stay unsigned char: as a signed char such a byte would be negative
    // and fail this test.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool isIdentChar(unsigned char c)
{
    // Since '$' may continue a word, a$1 is one Word and not a word followed by a parameter. Tag
    // and marker scans that must stop at '$' exclude it themselves.
    return isIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}
bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isOperatorChar(unsigned char c)
{
    switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '<':
    case '>':
    case '=':
    case '~':
    case '!':
    case '@':
    case '#':
    case '%':
    case '^':
    case '&':
    case '|':
    case '`':
    case '?':
        return true;
    default:
        return false;
    }
}

// The offset is where the whole token starts, so for E'abc it points at the E and not at the
// quote.
[[noreturn]] void unterminated(const char *what, std::size_t at)
{
    throw Error(code::SyntaxError,
                std::string("Syntax error: unterminated ") + what + " at offset " + std::to_string(at));
}

class Lexer {
public:
    Lexer(std::string_view sql, bool standardStrings) : s_(sql), standardStrings_(standardStrings) {}

    std::vector<Token> run()
    {
        std::vector<Token> out;
        while (pos_ < s_.size()) {
            std::size_t start = pos_;
            TokenKind kind = next();
            // The text runs from where next() began to where it stopped, so the tokens join up
            // without gaps and their texts concatenated give the statement back. This relies on
            // next() consuming at least one byte per call; otherwise the loop would not end.
            out.push_back(Token{kind, s_.substr(start, pos_ - start), start});
        }
        return out;
    }

private:
    // Yields 0 past the end, so lookahead such as at(pos_ + 2) needs no bounds check. Loops that
    // accept only certain bytes stop there by themselves; loops that run until some byte appears
    // still have to test the size.
    unsigned char at(std::size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; }

    // The order of the tests matters: comment openers come before operators, or "--" would be read
    // as an operator run, and numbers come before punctuation, so that .5 is a Number and not a
    // dot followed by 5.
    TokenKind next()
    {
        unsigned char c = at(pos_);
        if (isSpace(c)) {
            while (pos_ < s_.size() && isSpace(at(pos_)))
                ++pos_;
            return TokenKind::Space;
        }
        if (c == '-' && at(pos_ + 1) == '-') {
            // The newline stays out of the comment and starts the following Space token.
            while (pos_ < s_.size() && at(pos_) != '\n')
                ++pos_;
            return TokenKind::Comment;
        }
        if (c == '/' && at(pos_ + 1) == '*') {
            blockComment();
            return TokenKind::Comment;
        }
        if (c == '\'') {
            quoted(pos_, '\'', !standardStrings_);
            return TokenKind::String;
        }
        if (c == '"') {
            quoted(pos_, '"', false);
            return TokenKind::QuotedIdent;
        }
        if (isIdentStart(c))
            return word();
        if (isDigit(c) || (c == '.' && isDigit(at(pos_ + 1)))) {
            number();
            return TokenKind::Number;
        }
        if (c == '$')
            return dollar();
        if (c == ':') {
            if (at(pos_ + 1) == ':' || at(pos_ + 1) == '=') {
                pos_ += 2;
                return TokenKind::Operator;
            }
            // Inside brackets a colon separates array slice bounds.
            if (brackets_ == 0 && at(pos_ + 1) == '"') {
                const std::size_t start = pos_;
                ++pos_;
                quoted(start, '"', false);
                return TokenKind::Marker;
            }
            // In a[1:n] the count is 1, so the colon is Punct and n a Word; outside brackets :n is
            // one Marker. The scan stops at '$', so a marker name cannot contain one.
            if (brackets_ == 0 && isIdentStart(at(pos_ + 1))) {
                ++pos_;
                while (pos_ < s_.size() && isIdentChar(at(pos_)) && at(pos_) != '$')
                    ++pos_;
                return TokenKind::Marker;
            }
            ++pos_;
            return TokenKind::Punct;
        }
        if (c == '[')
            ++brackets_;
        // An unmatched ']' leaves the count at 0; a negative count would fail the brackets_ == 0
        // tests and turn off :name markers for the rest of the text.
        if (c == ']' && brackets_ > 0)
            --brackets_;
        if (c == '(' || c == ')' || c == '[' || c == ']' || c == ',' || c == ';' || c == '.') {
            ++pos_;
            return TokenKind::Punct;
        }
        if (isOperatorChar(c))
            return operatorRun();
        // Any other byte (control characters, a stray backslash) is passed on as an
        // operator of its own; the server decides what it means.
        ++pos_;
        return TokenKind::Operator;
    }

    // A run of operator characters is one operator, as the server reads it, also when
    // it holds a '?' (jsonb's @? and ?|, geometry's ?- and ?#). A lone '?' is a host
    // variable, and so is a '?' ending a run whose rest is an operator that takes a
    // value on its right (a=?, x||?, a<>?): no server operator ends in '?' but @?.
    TokenKind operatorRun()
    {
        std::size_t start = pos_;
        while (pos_ < s_.size() && isOperatorChar(at(pos_))) {
            // A comment opener ends the run even without a space before it: in 5*--note the
            // operator is just "*". The run still has at least one byte, because next() has
            // already handled a comment opener at its start.
            if ((at(pos_) == '-' && at(pos_ + 1) == '-') || (at(pos_) == '/' && at(pos_ + 1) == '*'))
                break;
            ++pos_;
        }
        std::string_view run = s_.substr(start, pos_ - start);
        if (run == "?")
            return TokenKind::Marker;
        if (run.size() > 1 && run.back() == '?' && takesValueOnTheRight(run.substr(0, run.size() - 1))) {
            // Gives the '?' back: for a=? the run "=?" shrinks to "=", and the next call finds '?'
            // alone and returns a Marker.
            --pos_;
            return TokenKind::Operator;
        }
        return TokenKind::Operator;
    }

    static bool takesValueOnTheRight(std::string_view op)
    {
        for (std::string_view known : {"=", "<", ">", "<=", ">=", "<>", "!=", "+", "-", "*", "/", "%", "^", "||"})
            if (op == known)
                return true;
        return false;
    }

    void blockComment()
    {
        std::size_t start = pos_;
        int depth = 0;
        while (pos_ < s_.size()) {
            if (at(pos_) == '/' && at(pos_ + 1) == '*') {
                ++depth;
                pos_ += 2;
            } else if (at(pos_) == '*' && at(pos_ + 1) == '/') {
                pos_ += 2;
                if (--depth == 0)
                    return;
            } else {
                ++pos_;
            }
        }
        unterminated("comment", start);
    }

    // pos_ is at the opening quote; doubling the quote escapes it, and in E'' strings
    // (and plain ones while standard_conforming_strings is off) a backslash escapes the
    // next byte. A string continues in the next quote after white space holding a
    // newline (the standard's continuation), with the same escapes.
    void quoted(std::size_t tokenStart, char q, bool backslashEscapes)
    {
        ++pos_;
        while (pos_ < s_.size()) {
            unsigned char c = at(pos_);
            if (backslashEscapes && c == '\\') {
                // Skipping both bytes keeps an escaped quote from closing the string. With a
                // backslash as the last byte this steps beyond the end, which the loop condition
                // tolerates.
                pos_ += 2;
                continue;
            }
            if (c == static_cast<unsigned char>(q)) {
                // Must be tested before the quote is taken as closing: 'it''s' is one token, not
                // two strings side by side.
                if (at(pos_ + 1) == static_cast<unsigned char>(q)) {
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                if (q != '\'' || !continuation())
                    return;
                // continuation() has put pos_ on the next opening quote; step over it and go on in
                // the same token.
                ++pos_;
                continue;
            }
            ++pos_;
        }
        pos_ = s_.size();
        unterminated(q == '"' ? "quoted identifier" : "string", tokenStart);
    }

    // After a closing quote: moves pos_ onto the quote that continues the string, if one
    // does (only white space and line comments between, at least one newline).
    bool continuation()
    {
        std::size_t i = pos_;
        bool newline = false;
        while (i < s_.size()) {
            if (at(i) == '\n')
                newline = true;
            if (isSpace(at(i))) {
                ++i;
            } else if (at(i) == '-' && at(i + 1) == '-') {
                // Stops on the newline without consuming it, so that the outer loop sees and
                // counts it.
                while (i < s_.size() && at(i) != '\n')
                    ++i;
            } else {
                break;
            }
        }
        if (!newline || at(i) != '\'')
            return false;
        pos_ = i;
        return true;
    }

    TokenKind word()
    {
        std::size_t start = pos_;
        unsigned char c = at(pos_);
        unsigned char n = at(pos_ + 1);
        // A prefix letter counts only directly before the quote: E'x' is one String, but E 'x' is
        // a Word, a Space and a String.
        if (n == '\'') {
            switch (c) {
            case 'e':
            case 'E':
                ++pos_;
                quoted(start, '\'', true);
                return TokenKind::String;
            case 'b':
            case 'B':
            case 'x':
            case 'X':
            case 'n':
            case 'N':
                ++pos_;
                quoted(start, '\'', false);
                return TokenKind::String;
            default:
                break;
            }
        }
        if ((c == 'u' || c == 'U') && n == '&' && (at(pos_ + 2) == '\'' || at(pos_ + 2) == '"')) {
            char q = static_cast<char>(at(pos_ + 2));
            pos_ += 2;
            quoted(start, q, false);
            return q == '"' ? TokenKind::QuotedIdent : TokenKind::String;
        }
        while (pos_ < s_.size() && isIdentChar(at(pos_)))
            ++pos_;
        return TokenKind::Word;
    }

    void number()
    {
        while (isDigit(at(pos_)) || at(pos_) == '_')
            ++pos_;
        // Two dots are left alone, so in 1..10 the number is just 1. A single trailing dot belongs
        // to it, as in "1.".
        if (at(pos_) == '.' && at(pos_ + 1) != '.') {
            ++pos_;
            while (isDigit(at(pos_)))
                ++pos_;
        }
        // The exponent is taken only if a digit follows, with or without a sign; 1else gives the
        // Number 1 and the Word else.
        if ((at(pos_) == 'e' || at(pos_) == 'E') &&
            (isDigit(at(pos_ + 1)) || ((at(pos_ + 1) == '+' || at(pos_ + 1) == '-') && isDigit(at(pos_ + 2))))) {
            pos_ += 2;
            while (isDigit(at(pos_)))
                ++pos_;
        }
    }

    TokenKind dollar()
    {
        std::size_t start = pos_;
        if (isDigit(at(pos_ + 1))) {
            ++pos_;
            while (isDigit(at(pos_)))
                ++pos_;
            return TokenKind::Param;
        }
        std::size_t i = pos_ + 1;
        if (isIdentStart(at(i))) {
            while (i < s_.size() && isIdentChar(at(i)) && at(i) != '$')
                ++i;
        }
        // No closing '$' for a tag: only the '$' itself is consumed, and $abc becomes an Operator
        // and a Word.
        if (at(i) != '$') {
            ++pos_;
            return TokenKind::Operator;
        }
        std::string_view tag = s_.substr(start, i + 1 - start);
        // The body is searched for the exact bytes of the tag, both dollars included, so quotes,
        // comment openers and other tags in it have no effect. Starting at i + 1 keeps the opening
        // tag from matching itself.
        std::size_t close = s_.find(tag, i + 1);
        if (close == std::string_view::npos) {
            pos_ = s_.size();
            unterminated("dollar-quoted string", start);
        }
        pos_ = close + tag.size();
        return TokenKind::DollarString;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int brackets_ = 0;
    bool standardStrings_;
};

} // namespace

std::vector<Token> tokenize(std::string_view sql, bool standardStrings)
{
    return Lexer(sql, standardStrings).run();
}

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isKeyword(const Token &t, std::string_view lowerKeyword) noexcept
{
    // Equal lengths make indexing lowerKeyword below valid. Only the token is folded, so a keyword
    // passed with capitals cannot match.
    if (t.kind != TokenKind::Word || t.text.size() != lowerKeyword.size())
        return false;
    for (std::size_t i = 0; i < t.text.size(); ++i) {
        char c = t.text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerKeyword[i])
            return false;
    }
    return true;
}

std::string identifierName(const Token &t)
{
    if (t.kind == TokenKind::QuotedIdent) {
        std::string_view body = t.text;
        if (body.size() >= 2 && (body[0] == 'u' || body[0] == 'U'))
            body.remove_prefix(2);
        // Relies on the text still having both its quotes, as tokenize() delivers it; a shorter
        // text would make the length wrap around.
        body = body.substr(1, body.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < body.size(); ++i) {
            out.push_back(body[i]);
            if (body[i] == '"')
                ++i;
        }
        return out;
    }
    return lowerAscii(t.text);
}

std::string markerName(const Token &t)
{
    if (t.text.size() > 1 && t.text[0] == ':') {
        std::string_view name = t.text.substr(1);
        if (name.size() < 2 || name.front() != '"')
            return std::string(name);
        // A quoted name keeps its spaces and case; a doubled quote is one.
        std::string out;
        // The bounds leave out the outer quotes. For :"a""b" the loop copies a, copies one quote
        // and skips its twin, then copies b, giving a"b.
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            out.push_back(name[i]);
            if (name[i] == '"')
                ++i;
        }
        return out;
    }
    // A lone '?' ends up here, as its text is a single byte.
    return {};
}

// Doubling turns a"b into "a""b", which identifierName() reads back as a"b. Case is kept, and an
// empty name gives just the two quotes.
std::string quoteIdentifier(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace qdbclient::sql
