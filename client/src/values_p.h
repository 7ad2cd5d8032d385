#pragma once
// PRIVATE: what the parts of the value conversions share: errors and descriptor checks
// (values.cpp), the calendar (values_calendar.cpp), packed decimals (values_decimal.cpp),
// host to server (values_to_server.cpp), text to host (values_from_text.cpp), binary to
// host (values_from_binary.cpp).
#include "client/src/errors.h"
#include "client/src/values.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace qdbclient::values_detail {

[[noreturn]] void cannotConvert(std::string_view what);
[[noreturn]] void outOfRange(std::string_view what);

// Long character and long binary host values: three 32-bit counts, then the bytes.
struct LongHeader {
    uint32_t arrayLen;   // bytes the caller made room for
    uint32_t storedLen;  // bytes stored
    uint32_t untruncLen; // bytes of the whole value
};
constexpr std::size_t kLongHeader = sizeof(LongHeader);

// ---- calendar -------------------------------------------------------------------------
int monthDays(int y, int m);
void fillDate(SQLDATETIME &r, int y, int m, int d, std::optional<long> known = std::nullopt);
std::string formatDate(const SQLDATETIME &r);
std::string formatTime(const SQLDATETIME &r);
void civilFromDays(long z, int &y, int &m, int &d);

// ---- packed decimal -------------------------------------------------------------------
std::string decimalToText(const unsigned char *p, int precision, int scale);
void textToDecimal(std::string_view text, unsigned char *p, int precision, int scale);
// The whole number a decimal text ("-12.50") rounds to, halves away from zero, exactly;
// Error(ValueOutOfRange) beyond 64 bits, Error(ConversionError) for no decimal text.
int64_t roundDecimal(std::string_view text);

// ---- into output variables, from either format ----------------------------------------
// Stores a server float (a real widened exactly) into a 480 or 482 variable; false when
// `v` is neither. Values of both formats meet here, so they deliver the same bytes.
// `shown` gives the value's text for the error.
template <class Shown>
bool storeFloat(double d, const Shown &shown, SQLVAR &v)
{
    auto *p = static_cast<unsigned char *>(v.sqldata);
    switch (v.sqltype & QDB_TYPE_MASK) {
    case DT_DOUBLE:
        std::memcpy(p, &d, 8);
        return true;
    case DT_FLOAT: {
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            outOfRange(shown());
        const float f = static_cast<float>(d);
        std::memcpy(p, &f, 4);
        return true;
    }
    default:
        return false;
    }
}

bool parseServerFloat(std::string_view text, bool real, double &out);
bool putString(std::string_view raw, SQLVAR &v);
bool deliver(std::string_view raw, SQLVAR &v);
void deliverNull(SQLVAR &v);
// Sets the indicator of a value about to be delivered (-1 for NULL, else 0); true when
// there is a value and a place to write it.
bool startDelivery(bool null, SQLVAR &v);

} // namespace qdbclient::values_detail
