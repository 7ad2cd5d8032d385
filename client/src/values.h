#pragma once
// Values between descriptor variables (SQLVAR, in the caller's type codes) and the
// server's representation. Cursor rows arrive in the server's binary format when every
// column has one we read (readsBinary), other results in its text format; parameters go
// as text, except binary strings, which go as raw bytes. Character data is converted
// with `charset` in the same pass (charset.h): from the caller's character set into
// parameters, into it from results.
#include "client/include/qdb_esql.h"
#include "client/src/charset.h"
#include "client/src/sql_types.h"

#include <string>
#include <string_view>

namespace qdbclient {

// One parameter value for libpq.
struct PgValue {
    bool null = true;
    int format = 0; // 0 text, 1 binary
    std::string bytes;
};

// Type code (without the NULL bit) and sqllen a column or parameter of server type
// `type` is described with. `modifier` is the server's type modifier.
struct Described {
    int sqltype;
    int sqllen;
};
Described describeType(sql::Oid type, int modifier) noexcept;

// The value of input variable `v` for a parameter of server type `target`. A variable
// without data, or whose indicator is negative, is NULL. Type 600 is not handled here
// (the statement layer resolves variables). Throws Error(ConversionError) for values
// that cannot be represented.
PgValue fromHost(const SQLVAR &v, sql::Oid target, const Charset &charset = Charset::server());

// Writes one result value (text format, or null) of server type `type` into output
// variable `v` in the type v asks for. Returns true when the value was truncated (the
// indicator then holds the full length). A NULL into a variable with data but without an
// indicator is Error(NoIndicator): the caller could not tell it from a value. Throws
// Error for conversions that fail.
bool toHost(const char *text, int length, bool null, sql::Oid type, SQLVAR &v,
            const Charset &charset = Charset::server());

// What a call does with a descriptor's variables.
enum class DescriptorUse {
    Input,  // reads their values
    Output, // writes values into them
    Pieces, // writes one piece of a long value into the first (dbpp_get_data)
};
// Refuses (Error InvalidArgument) a descriptor whose counts are out of range or one of
// whose variables in use has a length that cannot hold what its type needs, so that a
// bad descriptor is refused before anything is read or written. A NULL descriptor passes:
// callers decide whether they need one.
void checkDescriptor(const SQLDA *da, DescriptorUse use);

// Whether cursor results of server type `type` are read in the binary format.
bool readsBinary(sql::Oid type) noexcept;
// The session's extra_float_digits that gives the shortest text that reads back exactly
// (the server's default; any value above 0 does).
inline constexpr int kShortestFloatDigits = 1;
// As toHost, for a value in the server's binary format of `type` (readsBinary). Floats
// come out as the server would have sent them in text under `extraFloatDigits`.
bool toHostBinary(const char *data, int length, bool null, sql::Oid type, SQLVAR &v, int extraFloatDigits,
                  const Charset &charset = Charset::server());
// The server's text format of a value in its binary format, floats written as the server
// writes them under `extraFloatDigits`.
std::string binaryToText(const char *data, int length, sql::Oid type, int extraFloatDigits = kShortestFloatDigits);
// Whether the text of values of server type `type` depends on extra_float_digits.
bool isFloatType(sql::Oid type) noexcept;

// The bytes of a binary string in the server's text format (\x hex, or the old escape
// format).
std::string decodeBytea(std::string_view text);

// Date-time record of a date, time or timestamp text in ISO format; false when the
// text is none of these.
bool parseDateTime(std::string_view text, SQLDATETIME &out);

} // namespace qdbclient
