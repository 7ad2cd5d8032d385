#pragma once
// Server type identifiers the library knows by number, and the type names accepted by
// CREATE VARIABLE. Variable types are rendered by us from this table, so a type written
// by a caller never reaches a statement text as written.
#include "client/src/sql_tokenizer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qdbclient::sql {

using Oid = std::uint32_t;

namespace oid {
inline constexpr Oid Bool = 16;
inline constexpr Oid Bytea = 17;
inline constexpr Oid Char = 18;
inline constexpr Oid Name = 19;
inline constexpr Oid Int8 = 20;
inline constexpr Oid Int2 = 21;
inline constexpr Oid Int4 = 23;
inline constexpr Oid Text = 25;
inline constexpr Oid ObjectId = 26;
inline constexpr Oid Json = 114;
inline constexpr Oid Xml = 142;
inline constexpr Oid Float4 = 700;
inline constexpr Oid Float8 = 701;
inline constexpr Oid Unknown = 705;
inline constexpr Oid Money = 790;
inline constexpr Oid Bpchar = 1042;
inline constexpr Oid Varchar = 1043;
inline constexpr Oid Date = 1082;
inline constexpr Oid Time = 1083;
inline constexpr Oid Timestamp = 1114;
inline constexpr Oid TimestampTz = 1184;
inline constexpr Oid Interval = 1186;
inline constexpr Oid TimeTz = 1266;
inline constexpr Oid Numeric = 1700;
inline constexpr Oid Refcursor = 1790;
inline constexpr Oid Uuid = 2950;
inline constexpr Oid Void = 2278;
inline constexpr Oid Record = 2249;
inline constexpr Oid Jsonb = 3802;
} // namespace oid

// A server type as the library writes it into statements: `text` is a complete type
// name such as "varchar(20)"; `modifier` is the server's type modifier (-1 none).
struct SqlType {
    std::string text;
    Oid oid = 0;
    int modifier = -1;
};

// Parses the type of CREATE VARIABLE from tokens [begin, end) (trivia allowed).
// Accepts the usual names (integer, bigint, smallint, tinyint, bit, double, float,
// real, numeric/decimal[(p[,s])], char/varchar[(n)], long varchar, text,
// binary/varbinary[(n)], long binary, bytea, date, time, timestamp, datetime,
// boolean). Throws Error(SyntaxError) otherwise.
SqlType parseVariableType(const std::vector<Token> &tokens, std::size_t begin, std::size_t end);

// True for the types whose values are character data.
bool isTextType(Oid type) noexcept;

} // namespace qdbclient::sql
