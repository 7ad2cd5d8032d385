// Long data: one column of the current row handed out in pieces (dbpp_get_data).
#include "client/src/cursor_p.h"

#include <algorithm>
#include <cstring>

namespace qdbclient {

using namespace cursor_detail;

// Converts the column's whole value once into longValue_ and serves each piece from that copy, so
// a later call for the same row and column reads nothing from the server. leaveKeyset and
// dropWindows set longRow_ to -1, which forces a new read.
void Cursor::getData(Connection &conn, int column, int32_t offset, SQLDA *output)
{
    requireUsable(conn);
    if (column < 1 || column > static_cast<int>(columns_.size()))
        throw Error(code::InvalidArgument,
                    "dbpp_get_data: cursor '" + name_ + "' has no column " + std::to_string(column));
    if (offset < 0)
        throw Error(code::InvalidArgument, "dbpp_get_data: negative offset");
    if (!output || output->sqld < 1 || output->sqln < 1)
        throw Error(code::InvalidArgument, "dbpp_get_data needs a descriptor with one variable");
    const auto notOnARow = [this] { return Error(code::NoCurrentRow, "Cursor '" + name_ + "' is not on a row"); };
    // A negative rows_ means the row count is not known yet, so only a known count can rule the
    // position out here.
    if ((serverCursor_.empty() && !wholeResult_) || pos_ < 1 || (rows_ >= 0 && pos_ > rows_) || betweenRows_)
        throw notOnARow();
    if (longRow_ != pos_ || longColumn_ != column) {
        // This may fetch a window, and in a keyset may find the row gone; the result is then null.
        const auto [result, row] = currentRow(conn);
        if (!result)
            throw notOnARow();
        const OutputColumn &c = columns_[static_cast<std::size_t>(column - 1)];
        longNull_ = PQgetisnull(result, row, c.column) != 0;
        std::string_view raw(PQgetvalue(result, row, c.column),
                             static_cast<std::size_t>(PQgetlength(result, row, c.column)));
        // Text is converted before it is cut, so offsets count bytes in the caller's charset.
        if (c.type == sql::oid::Bytea)
            longValue_ = binary_ ? std::string(raw) : decodeBytea(raw);
        else if (binary_)
            conn.session().charset.toCaller(
                binaryToText(raw.data(), static_cast<int>(raw.size()), c.type, floatDigits_), longValue_);
        else
            conn.session().charset.toCaller(raw, longValue_);
        // Taken after currentRow, which can lower pos_ when earlier rows leave the keyset.
        longRow_ = pos_;
        longColumn_ = column;
    }
    SQLVAR &v = output->sqlvar[0];
    if (!v.sqldata)
        throw Error(code::InvalidArgument, "dbpp_get_data: the variable has no data buffer");
    if (longNull_ && !v.sqlind)
        throw Error(code::NoIndicator, "No indicator variable for a NULL result");
    // An offset past the end is clamped: nothing is left, and the call delivers zero bytes without
    // a warning.
    const std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(offset), longValue_.size());
    const std::size_t left = longNull_ ? 0 : longValue_.size() - start;
    auto *p = static_cast<unsigned char *>(v.sqldata);
    std::size_t n;
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_BINARY:
    case DT_VARCHAR: {
        // sqllen includes the two-byte count: 102 leaves room for 100 bytes.
        n = std::min<std::size_t>(left, v.sqllen > 2 ? static_cast<std::size_t>(v.sqllen) - 2 : 0);
        const uint16_t count16 = static_cast<uint16_t>(n);
        std::memcpy(p, &count16, 2);
        std::memcpy(p + 2, longValue_.data() + start, n);
        break;
    }
    case DT_LONGBINARY:
    case DT_LONGVARCHAR: {
        uint32_t head[3];
        std::memcpy(head, p, sizeof head);
        // head[0] is the caller's capacity and stays as it was. With 1000 bytes, offset 900 and
        // capacity 64, head[1] becomes 64 and head[2] 100.
        n = std::min<std::size_t>(left, head[0]);
        head[1] = static_cast<uint32_t>(n);
        head[2] = static_cast<uint32_t>(std::min<std::size_t>(left, UINT32_MAX));
        std::memcpy(p, head, sizeof head);
        std::memcpy(p + sizeof head, longValue_.data() + start, n);
        break;
    }
    default:
        throw Error(code::ConversionError,
                    "dbpp_get_data delivers into binary or character variables (524, 448, 528, 456)");
    }
    conn.sqlca()->sqlerrd[2] = static_cast<int32_t>(n);
    // A cut piece reports the bytes left from offset, this piece included, capped at 32767 to fit
    // the indicator.
    if (v.sqlind)
        *v.sqlind = longNull_ ? -1 : static_cast<int16_t>(n < left ? std::min<std::size_t>(left, 32767) : 0);
    if (n < left)
        conn.warn(code::Truncated, "More data follows");
}

} // namespace qdbclient
