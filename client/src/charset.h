#pragma once
// The character set text travels in between the caller and the server.
//
// The caller's character set is the one `cs` names, or by default the character set of
// the environment's locale (LC_ALL, LC_CTYPE, LANG): UTF-8 on a UTF-8 locale and on the
// POSIX one (whose ASCII is a part of UTF-8), Windows-1252 on a Latin-1 or Windows-1252
// locale, UTF-8 on any other.
//
// UTF-8 passes as it is on a UTF8 connection. For Windows-1252 the connection speaks UTF8
// and the library converts, in the pass that already copies each value: the server's own
// conversion refuses the five bytes Windows-1252 leaves undefined, and converting on the
// server costs more than a table lookup here. Inside the library text is always in the
// connection's encoding (what the server sends and receives); it is converted where it
// enters from the caller (SQL text, names, input values) and where it leaves for the
// caller (result values, column names, messages). With any other character set named by
// `cs` the server converts and the bytes pass as they are.
#include <optional>
#include <string>
#include <string_view>

typedef struct pg_conn PGconn;

namespace qdbclient {

// How a connection carries the caller's character set.
struct CharsetChoice {
    std::string clientEncoding; // PostgreSQL's name, or what cs says when it is none we know
    bool windows1252 = false;   // the library converts (Charset::windows1252)
};

// For the connection parameter cs (absent or empty: the locale's character set).
CharsetChoice chooseCharset(const std::optional<std::string> &cs);

class Charset {
public:
    // The server converts (or nothing needs converting): bytes pass as they are. Without
    // a connection the longest character is taken as 4 bytes.
    static Charset server(const PGconn *connection = nullptr) noexcept { return Charset(connection, false); }
    // The caller's text is Windows-1252, the text of `connection` UTF8. Converts only
    // while the connection's client encoding is UTF8: one the caller sets is the server's
    // to convert to (and a RESET brings back UTF8 and the conversion).
    static Charset windows1252(const PGconn *connection) noexcept { return Charset(connection, true); }

    bool converts() const noexcept;
    // The most bytes one character takes in the caller's text: a column of n characters
    // needs n times as many bytes.
    int maxCharacterBytes() const noexcept;

    // Caller text for the server. Every Windows-1252 byte has a character (the five
    // undefined ones are U+0081, U+008D, U+008F, U+0090 and U+009D), so this never fails.
    std::string toServer(std::string_view text) const;
    // Server text for the caller, into `out` (replaced). A character without a
    // Windows-1252 form is Error(ConversionError) with the server's own text for it.
    void toCaller(std::string_view text, std::string &out) const;
    // Server text for the caller when it only informs (messages): a character without a
    // Windows-1252 form becomes '?', bytes that are no UTF-8 (caller text quoted in the
    // library's own messages) pass as they are.
    std::string messageToCaller(std::string_view text) const;

    // Whether `text` needs no conversion either way (it is all ASCII).
    static bool ascii(std::string_view text) noexcept;

private:
    Charset(const PGconn *connection, bool windows1252) noexcept : connection_(connection), windows1252_(windows1252) {}
    const PGconn *connection_;
    bool windows1252_;
};

} // namespace qdbclient
