// What the conversions share: their errors, and how server types and descriptors are described and checked.
#include "client/src/values_p.h"

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace qdbclient {

using sql::Oid;
namespace oid = sql::oid;

namespace values_detail {

// Callers use this as the end of a branch and put no return after it, so it must keep throwing.
[[noreturn]] void cannotConvert(std::string_view what)
{
    throw Error(code::ConversionError, "Cannot convert " + std::string(what));
}
[[noreturn]] void outOfRange(std::string_view what)
{
    throw Error(code::ValueOutOfRange, "Value " + std::string(what) + " out of range for destination");
}

long double strtoldC(const char *text, char **end)
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtold_l(text, end, c);
}

} // namespace values_detail

// What sqllen means depends on the type: a byte size for numbers, a text length for character and
// date-time types, and two packed bytes for decimals.
Described describeType(Oid type, int modifier) noexcept
{
    switch (type) {
    case oid::Int2:
        return {DT_SMALLINT, 2};
    case oid::Int4:
        return {DT_INT, 4};
    case oid::Int8:
        return {DT_BIGINT, 8};
    case oid::ObjectId:
        return {DT_UNSINT, 4};
    case oid::Float4:
        return {DT_FLOAT, 4};
    case oid::Float8:
        return {DT_DOUBLE, 8};
    case oid::Numeric: {
        int p = 30, s = 6; // an unconstrained numeric is described as numeric(30,6)
        // The modifier is 4 plus precision in the high 16 bits and scale in the low 16. For
        // numeric(10,2) it is 655366; less 4 that is 10 * 65536 + 2, so p = 10 and s = 2.
        if (modifier >= 4) {
            p = ((modifier - 4) >> 16) & 0xFFFF;
            s = (modifier - 4) & 0xFFFF;
        }
        // Each number gets one byte of sqllen. Precision is capped first, so that the scale is
        // then held to the capped value and checkDescriptor accepts the result.
        if (p > 255)
            p = 255;
        if (s > p)
            s = p;
        // Precision is the low byte and scale the high one: (10,2) gives 10 + 2 * 256 = 522.
        return {DT_DECIMAL, p | (s << 8)};
    }
    case oid::Bool:
        return {DT_BIT, 1};
    case oid::Date:
        return {DT_DATE, 10};
    case oid::Time:
        // 15 is hh:mm:ss.ffffff; an offset such as +05:30 adds 6, and a date with its separator
        // adds 11.
        return {DT_TIME, 15};
    case oid::TimeTz:
        return {DT_TIME, 21};
    case oid::Timestamp:
        return {DT_TIMESTAMP, 26};
    case oid::TimestampTz:
        return {DT_TIMESTAMP, 32};
    case oid::Bytea:
        return {DT_LONGBINARY, 32767};
    case oid::Varchar:
        // The modifier counts 4 more than the declared length, so varchar(20) arrives as 24.
        // Without a declared length it is below 5 and the column is described as long text.
        return modifier >= 5 ? Described{DT_VARCHAR, modifier - 4 > 32767 ? 32767 : modifier - 4}
                             : Described{DT_LONGVARCHAR, 32767};
    case oid::Bpchar:
        return {DT_FIXCHAR, modifier >= 5 ? (modifier - 4 > 32767 ? 32767 : modifier - 4) : 1};
    case oid::Char:
        return {DT_FIXCHAR, 1};
    case oid::Name:
        return {DT_VARCHAR, 63};
    case oid::Refcursor:
        return {DT_VARCHAR, 63};
    case oid::Uuid:
        return {DT_VARCHAR, 36};
    default:
        return {DT_LONGVARCHAR, 32767};
    }
}

void checkDescriptor(const SQLDA *da, DescriptorUse use)
{
    if (!da)
        return;
    // The counts are checked before the loop, which indexes sqlvar up to sqld.
    if (da->sqln < 0 || da->sqld < 0 || da->sqld > da->sqln)
        throw Error(code::InvalidArgument, "The descriptor uses " + std::to_string(da->sqld) + " variables of the " +
                                               std::to_string(da->sqln) + " it has");
    if (use == DescriptorUse::Pieces && da->sqld < 1)
        throw Error(code::InvalidArgument, "The descriptor holds no variable for the piece");
    const int count = use == DescriptorUse::Pieces ? 1 : da->sqld;
    for (int i = 0; i < count; ++i) {
        const SQLVAR &v = da->sqlvar[i];
        // Without a buffer, the length has nothing to describe and is not checked.
        if (!v.sqldata)
            continue;
        const int type = v.sqltype & QDB_TYPE_MASK;
        auto refuse = [&](const char *needs) {
            throw Error(code::InvalidArgument, "Variable " + std::to_string(i + 1) + " of type " +
                                                   std::to_string(type) + " has sqllen " + std::to_string(v.sqllen) +
                                                   "; " + needs);
        };
        switch (type) {
        case DT_VARCHAR:
        case DT_BINARY:
            if (v.sqllen < 2)
                refuse("it needs at least 2 for its length count");
            break;
        case DT_STRING:
        case DT_DATE:
        case DT_TIME:
        case DT_TIMESTAMP:
            // An input text of sqllen 0 is read up to its terminator.
            if (v.sqllen < (use == DescriptorUse::Input ? 0 : 1))
                refuse("it needs at least 1 for the terminator");
            break;
        case DT_FIXCHAR:
            if (v.sqllen < 0)
                refuse("a length cannot be negative");
            break;
        case DT_DECIMAL:
            // A sqllen of 522 (precision 10, scale 2) passes; 1282 (precision 2, scale 5) is
            // refused.
            if ((v.sqllen & 0xFF) < 1 || ((v.sqllen >> 8) & 0xFF) > (v.sqllen & 0xFF))
                refuse("its precision (low byte) must be 1 or more and its scale (high byte) at most the precision");
            break;
        default:
            break;
        }
    }
}

} // namespace qdbclient
