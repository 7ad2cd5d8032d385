// Fuzz target: the client library's decoding of result values in the server's binary
// format. The first byte picks the column's type, the second the output variable's, the
// third extra_float_digits; the rest is the value. Decoding either works or throws the
// library's Error. A value of the length the server sends for its type also goes the
// other way: its text (binaryToText, the server's text format) read as a text result
// into the same kind of variable gives the same bytes, truncation, indicator and error.
#include "client/src/errors.h"
#include "client/src/values.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace qdbclient;
namespace oid = qdbclient::sql::oid;

namespace {

struct Column {
    sql::Oid type;
    int length; // what the server sends; -1: any
};
constexpr std::array kColumns = {
    Column{oid::Bool, 1},     Column{oid::Int2, 2},    Column{oid::Int4, 4},      Column{oid::Int8, 8},
    Column{oid::ObjectId, 4}, Column{oid::Float4, 4},  Column{oid::Float8, 8},    Column{oid::Numeric, -1},
    Column{oid::Date, 4},     Column{oid::Time, 8},    Column{oid::Timestamp, 8}, Column{oid::Bytea, -1},
    Column{oid::Text, -1},    Column{oid::Varchar, -1}};

struct Kind {
    int sqltype;
    int sqllen;
};
constexpr std::array kKinds = {
    Kind{DT_STRING, 40},  Kind{DT_FIXCHAR, 12}, Kind{DT_VARCHAR, 2 + 30},    Kind{DT_LONGVARCHAR, 0},
    Kind{DT_BINARY, 34},  Kind{DT_LONGBINARY, 0}, Kind{DT_DOUBLE, 8},        Kind{DT_FLOAT, 4},
    Kind{DT_DECIMAL, 30 | (6 << 8)}, Kind{DT_DECIMAL, 5 | (2 << 8)},        Kind{DT_INT, 4},
    Kind{DT_SMALLINT, 2}, Kind{DT_TINYINT, 1},  Kind{DT_BIGINT, 8},          Kind{DT_UNSINT, 4},
    Kind{DT_UNSSMALLINT, 2}, Kind{DT_UNSBIGINT, 8}, Kind{DT_BIT, 1},         Kind{DT_DATE, 20},
    Kind{DT_TIME, 20},    Kind{DT_TIMESTAMP, 32}, Kind{DT_TIMESTAMP_STRUCT, 16}};

constexpr std::size_t kStorage = 512;

// One output variable with its storage; long variables get room for 400 bytes.
struct Variable {
    std::vector<unsigned char> storage = std::vector<unsigned char>(kStorage, 0xEE);
    int16_t indicator = 12345;
    SQLVAR var{};

    explicit Variable(const Kind &kind)
    {
        var.sqltype = static_cast<int16_t>(kind.sqltype);
        var.sqllen = static_cast<int16_t>(kind.sqllen);
        var.sqldata = storage.data();
        var.sqlind = &indicator;
        if (kind.sqltype == DT_LONGVARCHAR || kind.sqltype == DT_LONGBINARY) {
            const uint32_t room = 400;
            std::memcpy(storage.data(), &room, sizeof room);
        }
    }
};

// What a conversion left: its result or the error's code, and the variable.
struct Outcome {
    std::optional<bool> truncated;
    int sqlcode = 0;
    std::vector<unsigned char> storage;
    int16_t indicator = 0;
    bool operator==(const Outcome &) const = default;
};

template <class Convert>
Outcome run(const Kind &kind, Convert &&convert)
{
    Variable v(kind);
    Outcome o;
    try {
        o.truncated = convert(v.var);
    } catch (const Error &e) {
        o.sqlcode = e.sqlcode();
    }
    o.storage = v.storage;
    o.indicator = v.indicator;
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 4096)
        return 0;
    const Column column = kColumns[data[0] % kColumns.size()];
    const Kind kind = kKinds[data[1] % kKinds.size()];
    const int extraFloatDigits = static_cast<int>(data[2] % 19) - 15;
    const char *value = reinterpret_cast<const char *>(data + 3);
    const int length = static_cast<int>(size - 3);

    std::optional<std::string> text;
    try {
        text = binaryToText(value, length, column.type, extraFloatDigits);
    } catch (const Error &) {
    }
    const Outcome binary = run(kind, [&](SQLVAR &v) {
        return toHostBinary(value, length, false, column.type, v, extraFloatDigits, Charset::server());
    });
    // NaNs differ in their payload bits, which their text does not carry.
    if (!text || (column.length >= 0 && length != column.length) || *text == "NaN")
        return 0;
    const Outcome fromText = run(kind, [&](SQLVAR &v) {
        return toHost(text->data(), static_cast<int>(text->size()), false, column.type, v, Charset::server());
    });
    if (!(binary == fromText))
        std::abort();
    return 0;
}
