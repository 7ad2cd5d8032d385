/*
 * Turns a connection string into a ConnectParams, or into the list of its pieces with their
 * positions, and cuts a file path down to its bare name. Both parsing entry points run the same
 * loop, so they accept and reject the same texts. One cursor moves left to right over the text and
 * is handed to the links parser and back, each picking up where the other stopped. Settings are
 * stored as they are met, so a repeated key keeps its last value. The first error throws and
 * nothing partial is returned.
 */
#include "client/src/connparams.h"
#include "client/src/errors.h"

#include <cctype>

namespace qdbclient {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw Error(code::ParseError, "Parse error: " + what);
}

std::string lower(std::string_view s)
{
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which bytes above 127 can be.
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A cursor over the text; every read checks the end.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}
    bool done() const { return i_ >= s_.size(); }
    // The end reads as '\0', which matches none of the delimiters, so callers can compare without
    // asking done() first.
    char peek() const { return done() ? '\0' : s_[i_]; }
    void skipBlanks()
    {
        while (!done() && blank(s_[i_]))
            ++i_;
    }
    // Up to (not including) one of `stops` or the end.
    std::string_view until(std::string_view stops)
    {
        // The stop character is left unread, so the caller can peek at which one ended the text.
        // The result is a view into the source and may be empty.
        const size_t start = i_;
        while (!done() && stops.find(s_[i_]) == std::string_view::npos)
            ++i_;
        return s_.substr(start, i_ - start);
    }
    void advance() { ++i_; }
    size_t pos() const { return i_; }

    // A value: quoted, or plain up to a stop character; surrounding blanks go.
    std::string value(std::string_view key, std::string_view stops)
    {
        skipBlanks();
        const char q = peek();
        if (q == '\'' || q == '"') {
            advance();
            std::string out;
            for (;;) {
                if (done())
                    fail("unterminated quoted value for '" + std::string(key) + "'");
                const char c = s_[i_++];
                if (c == q) {
                    // A quote of the opening kind followed by another stands for one and the value
                    // goes on; a single one ends it. So 'it''s' gives it's, and '' gives an empty
                    // value. The other kind of quote is an ordinary character.
                    if (peek() == q) {
                        out += q;
                        advance();
                        continue;
                    }
                    break;
                }
                out += c;
            }
            skipBlanks();
            if (!done() && stops.find(peek()) == std::string_view::npos)
                fail("unexpected text after the quoted value of '" + std::string(key) + "'");
            return out;
        }
        // Only the ends are trimmed: blanks inside a plain value stay, and a quote that is not its
        // first character is kept as text.
        std::string_view raw = until(stops);
        while (!raw.empty() && blank(raw.back()))
            raw.remove_suffix(1);
        return std::string(raw);
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

bool yes(std::string_view key, const std::string &value)
{
    const std::string v = lower(value);
    if (v == "yes" || v == "on" || v == "true" || v == "1")
        return true;
    if (v == "no" || v == "off" || v == "false" || v == "0")
        return false;
    fail("'" + std::string(key) + "' takes YES or NO");
}

int portNumber(const std::string &value)
{
    // Five digits at most keep the sum below 100000, so the int cannot overflow before the range
    // check.
    if (value.empty() || value.size() > 5)
        fail("invalid port in links");
    int port = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            fail("invalid port in links");
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        fail("invalid port in links");
    return port;
}

// links=tcpip(host=..;port=..),shmem
void parseLinks(Reader &r, ConnectParams &p)
{
    for (;;) {
        r.skipBlanks();
        const std::string protocol = lower(r.until("(,;"));
        // A view into protocol, which must stay alive and unchanged while name is used.
        std::string_view name = protocol;
        while (!name.empty() && blank(name.back()))
            name.remove_suffix(1);
        const bool tcp = name == "tcpip" || name == "tcp";
        if (!tcp && name != "shmem" && name != "local" && name != "all")
            fail("unknown link protocol '" + std::string(name) + "'");
        if (tcp)
            p.tcpip = true;
        if (r.peek() == '(') {
            r.advance();
            for (;;) {
                r.skipBlanks();
                // Tested before a key is read, so both tcpip() and a trailing ';' as in
                // (host=db1;) are accepted.
                if (r.peek() == ')') {
                    r.advance();
                    break;
                }
                if (r.done())
                    fail("missing ')' in links");
                std::string key = lower(r.until("=;)"));
                while (!key.empty() && blank(key.back()))
                    key.pop_back();
                if (r.peek() != '=')
                    fail("expected '=' after link parameter '" + key + "'");
                r.advance();
                const std::string value = r.value(key, ";)");
                if (key == "host" || key == "ip")
                    p.host = value;
                else if (key == "port" || key == "serverport")
                    p.port = portNumber(value);
                else
                    fail("unknown link parameter '" + key + "'");
                if (r.peek() == ';')
                    r.advance();
            }
        }
        // Without a comma the list is over. The character found is left for parse to judge.
        r.skipBlanks();
        if (r.peek() != ',')
            return;
        r.advance();
    }
}

// Reads `text` into `p`, and its pieces into `pieces` when given.
void parse(std::string_view text, ConnectParams &p, std::vector<ConnectPiece> *pieces)
{
    // The message spells the limit out, so it must change together with kMaxParamsLength.
    if (text.size() > kMaxParamsLength)
        fail("connection parameters are longer than 65536 bytes");
    Reader r(text);
    // An unquoted password holding ';' splits into a bogus next piece: a complaint about
    // that piece must not repeat its text.
    bool afterPassword = false;
    auto named = [&](const std::string &key) {
        return afterPassword ? std::string("the parameter after the password") : "'" + key + "'";
    };
    for (;;) {
        // Taken before the blanks are skipped, so they count as part of the piece. In "uid=a;
        // pwd=b" the pieces span 0 to 5 and 6 to 12, the end being exclusive.
        const size_t begin = r.pos();
        r.skipBlanks();
        if (r.done())
            break;
        // Empty pieces, as in ";;", are passed over and not recorded.
        if (r.peek() == ';') {
            r.advance();
            continue;
        }
        std::string key = lower(r.until("=;"));
        while (!key.empty() && blank(key.back()))
            key.pop_back();
        if (key.empty())
            fail("missing parameter name before '='");
        if (r.peek() != '=')
            fail("expected '=' after " + named(key));
        r.advance();
        std::string value;
        if (key == "links" || key == "commlinks" || key == "link") {
            const size_t linksStart = r.pos();
            parseLinks(r, p);
            // The slice is raw text, including the blanks parseLinks skipped on either side.
            value = std::string(text.substr(linksStart, r.pos() - linksStart));
        } else {
            // An empty value still sets its optional, which differs from a key that was not given.
            // For start, an empty value or "no" in any case means false and other text means true.
            value = r.value(key, ";");
            if (key == "eng" || key == "enginename" || key == "servername")
                p.engine = value;
            else if (key == "dbn" || key == "databasename")
                p.database = value;
            else if (key == "dbf" || key == "databasefile")
                p.databaseFile = value;
            else if (key == "uid" || key == "userid")
                p.user = value;
            else if (key == "pwd" || key == "password")
                p.password = value;
            else if (key == "cs" || key == "charset")
                p.charset = value;
            else if (key == "con" || key == "connectionname")
                p.connectionName = value;
            else if (key == "autostart" || key == "astart")
                p.autostart = yes(key, value);
            else if (key == "start" || key == "startline")
                p.autostart = !value.empty() && lower(value) != "no";
            else
                fail("unknown connection parameter " + named(key));
        }
        // Set only after a complete piece, so it survives empty ones: in "pwd=a;;b" the complaint
        // about b still hides its text.
        afterPassword = key == "pwd" || key == "password";
        r.skipBlanks();
        // The value can be moved because p already holds its own copy; the key is copied, since
        // the error below still names it.
        if (pieces)
            pieces->push_back(ConnectPiece{key, std::move(value), begin, r.pos()});
        if (r.done())
            break;
        // Other values end at ';' or the end of the text, so this catches what follows a links
        // list, such as the x in "links=tcpip(host=db1)x".
        if (r.peek() != ';')
            fail("expected ';' after the value of '" + key + "'");
        r.advance();
    }
}

} // namespace

ConnectParams parseConnectParams(std::string_view text)
{
    ConnectParams p;
    parse(text, p, nullptr);
    return p;
}

std::vector<ConnectPiece> connectPieces(std::string_view text)
{
    // Filled only because parse needs a target; the caller gets the pieces alone.
    ConnectParams p;
    std::vector<ConnectPiece> pieces;
    parse(text, p, &pieces);
    return pieces;
}

std::string baseName(std::string_view path)
{
    // The colon also separates, so "c:sales.db" gives "sales". A path that ends in a separator
    // gives an empty name.
    const size_t slash = path.find_last_of("/\\:");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot is not an extension: ".profile" stays whole, while "a.tar.gz" becomes "a.tar".
    if (dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return std::string(name);
}

} // namespace qdbclient
