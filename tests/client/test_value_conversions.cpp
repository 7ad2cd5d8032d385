// The value conversions of the client library on their own: server values (text and
// binary format) into descriptor variables, descriptor variables into parameters.
#include "client/src/errors.h"
#include "client/src/values.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace qdbclient;
namespace oid = qdbclient::sql::oid;

namespace {

// One descriptor variable with its own storage and indicator.
struct Variable {
    // The storage is filled with 0xEE so that a test can tell bytes a conversion wrote from bytes
    // it left alone. It must not be resized later, because sqldata points into it. A copied
    // Variable would still point at the storage and indicator of the original, so tests build each
    // one in place.
    std::vector<unsigned char> storage;
    // The odd start value shows that a conversion really wrote the indicator when a test then
    // finds 0, -1 or a length. Tests that read a variable as a parameter set it themselves first.
    int16_t indicator = 12345;
    SQLVAR var{};

    // Without an explicit size the storage is sqllen plus 16 spare bytes, so a DT_STRING of 6 gets
    // 22. Callers pass the size where sqllen is no byte count: a decimal's sqllen of 5 | (2 << 8)
    // is 517 for three bytes, and a long variable has sqllen 0.
    Variable(int sqltype, int sqllen, std::size_t bytes = 0)
        : storage(bytes ? bytes : static_cast<std::size_t>(sqllen > 0 ? sqllen : 0) + 16, 0xEE)
    {
        var.sqltype = static_cast<int16_t>(sqltype);
        var.sqllen = static_cast<int16_t>(sqllen);
        var.sqldata = storage.data();
        var.sqlind = &indicator;
    }
    // Stops at the first zero byte, so it depends on the conversion having written a terminator;
    // the 0xEE filler holds none.
    std::string text() const { return reinterpret_cast<const char *>(storage.data()); }
    // Takes an explicit count, so zero bytes and unterminated data come through whole. Nothing
    // checks the range: from + count must stay within the storage.
    std::string bytes(std::size_t from, std::size_t count) const
    {
        return std::string(reinterpret_cast<const char *>(storage.data()) + from, count);
    }
    template <class T>
    T as() const
    {
        // The copy avoids reading through a pointer of the wrong type or alignment. It starts at
        // offset 0, so for length-prefixed variables as<uint16_t>() gives the stored length.
        T value;
        std::memcpy(&value, storage.data(), sizeof value);
        return value;
    }
    template <class T>
    void set(const T &value)
    {
        // Overwrites just the first sizeof(T) bytes, which lets a test change a length prefix and
        // keep the data behind it.
        std::memcpy(storage.data(), &value, sizeof value);
    }
};

// The sqlcode a conversion throws, or nullopt when it succeeds.
template <class F>
std::optional<int> failureOf(F &&convert)
{
    // Only the library's Error is turned into a code. An exception of another type passes through
    // and fails the test, so it can't be mistaken for an expected refusal.
    try {
        convert();
        return std::nullopt;
    } catch (const Error &e) {
        return e.sqlcode();
    }
}

// Fills from the last byte backwards and drops bits above the requested width: 300 in two bytes
// gives 01 2C. Negative values are cast to unsigned by the caller, so -1 in eight bytes is eight
// times FF.
std::string bigEndian(uint64_t value, int bytes)
{
    std::string out(static_cast<std::size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    return out;
}

// The binary format of a numeric: digit count, weight, sign, display scale, base-10000 digits.
std::string binaryNumeric(int weight, unsigned sign, int scale, std::vector<int> digits)
{
    // The header is four two-byte fields, eight bytes in all, and each digit adds two more. 123.45
    // has the digits 123 and 4500 with weight 0 and scale 2, so it takes twelve bytes. A negative
    // weight goes through uint16_t to keep its two's complement form: -1 becomes FF FF.
    std::string out = bigEndian(digits.size(), 2) + bigEndian(static_cast<uint16_t>(weight), 2) + bigEndian(sign, 2) +
                      bigEndian(static_cast<uint64_t>(scale), 2);
    for (int d : digits)
        out += bigEndian(static_cast<uint64_t>(d), 2);
    return out;
}

// The fields of a date-time record, read by value (the record is packed).
std::string fields(const SQLDATETIME &r)
{
    char text[64];
    // The month is printed as stored, without adding one. Microseconds are padded to six digits,
    // so half a second shows as .500000 and can't be confused with 5 microseconds.
    std::snprintf(text, sizeof text, "%u %u %u dow %u doy %u %02u:%02u:%02u.%06u", unsigned{r.year}, unsigned{r.month},
                  unsigned{r.day}, unsigned{r.day_of_week}, unsigned{r.day_of_year}, unsigned{r.hour},
                  unsigned{r.minute}, unsigned{r.second}, unsigned{r.microsecond});
    return text;
}

// The first factor is made 64 bits wide before multiplying, because 86,400,000,000 doesn't fit a
// 32-bit int.
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;

// ---- text results into integer variables: the bounds of each width ----------------------

struct IntegerCase {
    const char *text;
    int sqltype;
    // One signed 64-bit field can hold the expectation of each row, from INT64_MIN to the unsigned
    // 4294967295. Refused rows put 0 here and it is not looked at.
    int64_t expected; // when accepted
    bool accepted;
};

TEST(ValueConversions, TextIntoIntegerVariablesKeepsTheirBounds)
{
    // Rows sit on a bound or one step past it, such as 127 and 128 for DT_TINYINT. A check done in
    // the wrong width or signedness fails at least one of them.
    const IntegerCase cases[] = {
        {"127", DT_TINYINT, 127, true},
        {"-128", DT_TINYINT, -128, true},
        {"128", DT_TINYINT, 0, false},
        {"32767", DT_SMALLINT, 32767, true},
        {"-32769", DT_SMALLINT, 0, false},
        {"2147483647", DT_INT, 2147483647, true},
        {"-2147483648", DT_INT, -2147483648LL, true},
        {"2147483648", DT_INT, 0, false},
        {"65535", DT_UNSSMALLINT, 65535, true},
        {"-1", DT_UNSSMALLINT, 0, false},
        {"4294967295", DT_UNSINT, 4294967295LL, true},
        {"-1", DT_UNSINT, 0, false},
        {"9223372036854775807", DT_BIGINT, INT64_MAX, true},
        {"-9223372036854775808", DT_BIGINT, INT64_MIN, true},
        {"2.5", DT_INT, 3, true}, // numbers with a fraction round half away from zero
        {"-2.5", DT_INT, -3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " into type " + std::to_string(c.sqltype));
        // Each variable gets sqllen 8, whatever its type. The refusal of 128 for DT_TINYINT
        // therefore shows that the bound follows sqltype and not sqllen.
        Variable v(c.sqltype, 8);
        auto failure = failureOf(
            [&] { toHost(c.text, static_cast<int>(std::strlen(c.text)), false, oid::Numeric, v.var); });
        if (!c.accepted) {
            EXPECT_EQ(failure, code::ValueOutOfRange);
            continue;
        }
        // A hard stop is needed here: after an unexpected failure the storage can't be taken as a
        // result, and the comparisons below would only add noise.
        ASSERT_EQ(failure, std::nullopt);
        // The value is read back in the C type that matches the variable. Read as int16_t, an
        // accepted 65535 would look like -1, and a wider read would pick up filler bytes. The
        // default branch serves DT_BIGINT.
        switch (c.sqltype) {
        case DT_TINYINT:
            EXPECT_EQ(v.as<int8_t>(), c.expected);
            break;
        case DT_SMALLINT:
            EXPECT_EQ(v.as<int16_t>(), c.expected);
            break;
        case DT_INT:
            EXPECT_EQ(v.as<int32_t>(), c.expected);
            break;
        case DT_UNSSMALLINT:
            EXPECT_EQ(v.as<uint16_t>(), c.expected);
            break;
        case DT_UNSINT:
            EXPECT_EQ(v.as<uint32_t>(), c.expected);
            break;
        default:
            EXPECT_EQ(v.as<int64_t>(), c.expected);
            break;
        }
        EXPECT_EQ(v.indicator, 0);
    }
}

TEST(ValueConversions, NullSetsTheIndicatorAndLeavesTheData)
{
    // One variable per path, text and binary, since each has its own NULL handling to prove. The
    // value pointer is null too, so a conversion must test the NULL flag before it touches the
    // data. The false result means that nothing was truncated.
    Variable text(DT_STRING, 8);
    Variable binary(DT_INT, 4);
    EXPECT_FALSE(toHost(nullptr, 0, true, oid::Text, text.var));
    EXPECT_FALSE(toHostBinary(nullptr, 0, true, oid::Int4, binary.var, kShortestFloatDigits));
    EXPECT_EQ(text.indicator, -1);
    EXPECT_EQ(binary.indicator, -1);
    // The filler still being there proves that NULL reaches the program through the indicator
    // alone; a program that ignores the indicator sees its old data.
    EXPECT_EQ(text.storage[0], 0xEE);
    EXPECT_EQ(binary.storage[0], 0xEE);
}

// ---- character and binary variables: lengths and truncation ------------------------------

TEST(ValueConversions, CharacterVariablesTruncateToTheirLengthAndReportTheFullOne)
{
    {
        Variable v(DT_STRING, 6); // room for five characters and the terminator
        EXPECT_FALSE(toHost("hello", 5, false, oid::Text, v.var));
        EXPECT_EQ(v.text(), "hello");
        EXPECT_EQ(v.indicator, 0);
        // The return value is the truncation flag. Six characters need seven bytes with the
        // terminator, so the last one is cut, the terminator is kept, and the indicator carries 6,
        // the length before the cut. When the value fits, the indicator is 0 and not the length.
        EXPECT_TRUE(toHost("hello!", 6, false, oid::Text, v.var));
        EXPECT_EQ(v.text(), "hello");
        EXPECT_EQ(v.indicator, 6);
    }
    {
        // A fixed character variable has no terminator: short values are padded with blanks to
        // sqllen, and all five bytes may hold data. The test therefore compares exact bytes and
        // doesn't use text().
        Variable v(DT_FIXCHAR, 5);
        EXPECT_FALSE(toHost("ab", 2, false, oid::Text, v.var));
        EXPECT_EQ(v.bytes(0, 5), "ab   ");
        EXPECT_TRUE(toHost("abcdefg", 7, false, oid::Text, v.var));
        EXPECT_EQ(v.bytes(0, 5), "abcde");
        EXPECT_EQ(v.indicator, 7);
    }
    {
        // For DT_VARCHAR sqllen includes the two-byte length prefix, so 2 + 4 leaves room for four
        // characters. The prefix gets the stored length, 4, while the indicator gets the full 6.
        Variable v(DT_VARCHAR, 2 + 4);
        EXPECT_TRUE(toHost("abcdef", 6, false, oid::Text, v.var));
        EXPECT_EQ(v.as<uint16_t>(), 4);
        EXPECT_EQ(v.bytes(2, 4), "abcd");
        EXPECT_EQ(v.indicator, 6);
    }
    {
        // Long variables: room, stored and whole length, then the bytes.
        Variable v(DT_LONGVARCHAR, 0, 12 + 4);
        // The room is an input that the program sets before the conversion. Left as filler it
        // would read as 0xEEEEEEEE, far more than the four bytes that really follow the header.
        v.set(uint32_t{4});
        EXPECT_TRUE(toHost("abcdef", 6, false, oid::Text, v.var));
        uint32_t header[3];
        std::memcpy(header, v.storage.data(), sizeof header);
        EXPECT_EQ(header[0], 4u);
        EXPECT_EQ(header[1], 4u);
        EXPECT_EQ(header[2], 6u);
        EXPECT_EQ(v.bytes(12, 4), "abcd");
    }
}

// ---- binary strings: the server's text formats and the binary one ------------------------

TEST(ValueConversions, DecodeByteaReadsHexAndEscapeFormats)
{
    const struct {
        std::string text, bytes;
    } cases[] = {
        {"\\x", ""},        {"\\x00ff41", std::string("\0\xff\x41", 3)}, {"\\xDEAD", "\xde\xad"}, {"abc", "abc"},
        {"a\\\\b", "a\\b"}, {"\\000\\377", std::string("\0\xff", 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeBytea(c.text), c.bytes);
    }
    // g is not a hex digit, so the whole value is refused instead of being returned up to the bad
    // character.
    EXPECT_EQ(failureOf([] { decodeBytea("\\x0g"); }), code::ConversionError);
}

TEST(ValueConversions, BinaryStringsArriveByteForByteInBothFormats)
{
    // The last byte is written \x41 because an A straight after \xff would be read as one more
    // digit of that hex escape.
    const std::string bytes("\0\xff\x41", 3);
    // As with DT_VARCHAR, two bytes of sqllen go to the length prefix. The text form is eight
    // characters long, yet the prefix must count the three decoded bytes.
    Variable fromText(DT_BINARY, 2 + 8);
    EXPECT_FALSE(toHost("\\x00ff41", 8, false, oid::Bytea, fromText.var));
    Variable fromBinary(DT_BINARY, 2 + 8);
    EXPECT_FALSE(toHostBinary(bytes.data(), 3, false, oid::Bytea, fromBinary.var, kShortestFloatDigits));
    for (const Variable *v : {&fromText, &fromBinary}) {
        EXPECT_EQ(v->as<uint16_t>(), 3);
        EXPECT_EQ(v->bytes(2, 3), bytes);
    }
    EXPECT_EQ(binaryToText(bytes.data(), 3, oid::Bytea), "\\x00ff41");
}

// ---- binary results: integers, floats, numerics ------------------------------------------

TEST(ValueConversions, BinaryIntegersAreSignedBigEndian)
{
    // The same bits mean different things by type: four FF bytes are 4294967295 as an ObjectId,
    // but would be -1 as an Int4. The other rows sit at a sign change or at the top of their
    // width.
    const struct {
        std::string data;
        sql::Oid type;
        const char *text;
    } cases[] = {
        {bigEndian(0xFFFF, 2), oid::Int2, "-1"},
        {bigEndian(0x80000000u, 4), oid::Int4, "-2147483648"},
        {bigEndian(0x7FFFFFFFFFFFFFFFull, 8), oid::Int8, "9223372036854775807"},
        {bigEndian(0xFFFFFFFFu, 4), oid::ObjectId, "4294967295"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(binaryToText(c.data.data(), static_cast<int>(c.data.size()), c.type), c.text);
        Variable v(DT_STRING, 24);
        EXPECT_FALSE(
            toHostBinary(c.data.data(), static_cast<int>(c.data.size()), false, c.type, v.var, kShortestFloatDigits));
        EXPECT_EQ(v.text(), c.text);
    }
    // 2^31 is valid as an Int8 but one more than an int can hold. Narrowing must check the value
    // and not just keep the low four bytes, which would give -2147483648.
    const std::string wide = bigEndian(uint64_t{1} << 31, 8);
    Variable narrow(DT_INT, 4);
    EXPECT_EQ(failureOf([&] { toHostBinary(wide.data(), 8, false, oid::Int8, narrow.var, kShortestFloatDigits); }),
              code::ValueOutOfRange);
    Variable fits(DT_INT, 4);
    // The companion case: eight FF bytes are -1, which fits, so the range check must compare
    // signed values and not reject bits set in the upper half.
    const std::string minusOne = bigEndian(~uint64_t{0}, 8);
    EXPECT_FALSE(toHostBinary(minusOne.data(), 8, false, oid::Int8, fits.var, kShortestFloatDigits));
    EXPECT_EQ(fits.as<int32_t>(), -1);
}

TEST(ValueConversions, BinaryFloatsGiveTheServersText)
{
    // Copies the bit pattern of the double and then puts it in network byte order, so the test
    // doesn't depend on the byte order of the machine.
    auto float8 = [](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return bigEndian(bits, 8);
    };
    // The rows cover plain and exponent notation. The exponent has a sign and at least two digits,
    // as in 1e-05, and 0.1 must come out without the digits of its inexact binary value.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {123.5, "123.5"}, {-0.25, "-0.25"}, {1e15, "1e+15"}, {1e-5, "1e-05"}, {0.1, "0.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string data = float8(c.value);
        EXPECT_EQ(binaryToText(data.data(), 8, oid::Float8), c.text);
    }
    // A real read into a double is the float widened exactly, as the text path reads it.
    const float tenth = 0.1f;
    // 0.1f is slightly more than 0.1, about 0.10000000149 when widened. Going through the short
    // text "0.1" and reading that as a double would give a different value, so the final
    // comparison tells the two apart.
    uint32_t bits;
    std::memcpy(&bits, &tenth, 4);
    const std::string data = bigEndian(bits, 4);
    Variable v(DT_DOUBLE, 8);
    EXPECT_FALSE(toHostBinary(data.data(), 4, false, oid::Float4, v.var, kShortestFloatDigits));
    EXPECT_EQ(v.as<double>(), static_cast<double>(tenth));
}

TEST(ValueConversions, BinaryValuesOfTheWrongLengthAreRefused)
{
    // The content is of no interest here, only the length. A Date of eight bytes and a Timestamp
    // of four are refused although each length would suit the other type: the type alone decides
    // how many bytes are right.
    const std::string bytes(8, '\x7f');
    const struct {
        sql::Oid type;
        int length;
    } cases[] = {
        {oid::Int4, 0},   {oid::Int4, 3}, {oid::Int2, 4},      {oid::Int8, 9}, {oid::Float8, 4},
        {oid::Float4, 2}, {oid::Date, 8}, {oid::Timestamp, 4}, {oid::Time, 1}, {oid::Bool, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " of " + std::to_string(c.length));
        EXPECT_EQ(failureOf([&] { binaryToText(bytes.data(), c.length, c.type); }), code::ConversionError);
        Variable v(DT_STRING, 40);
        // Both entry points have to refuse the value, because a program can reach either one and a
        // check in one doesn't show that the other has it.
        EXPECT_EQ(failureOf([&] { toHostBinary(bytes.data(), c.length, false, c.type, v.var, kShortestFloatDigits); }),
                  code::ConversionError);
    }
}

TEST(ValueConversions, BinaryFloatsGoWhereTheirTextGoes)
{
    auto float8 = [](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return bigEndian(bits, 8);
    };
    const struct {
        std::string data;
        sql::Oid type;
        int digits;
    } cases[] = {
        // 1.4411303e+17 as a real is 144113032002273280; its text reads 144113030000000000.
        {bigEndian(0x5BFFFF05u, 4), oid::Float4, kShortestFloatDigits},
        {bigEndian(0x5BFFFF05u, 4), oid::Float4, 0},
        {float8(2.5), oid::Float8, kShortestFloatDigits},
        // With one digit the text is -2e+308, beyond a double.
        {float8(-1.7413e308), oid::Float8, -15},
    };
    for (const auto &c : cases) {
        // The text made from the same bytes serves as the reference. Feeding it to toHost tells
        // what the binary path must do, including the cases where it must fail.
        const std::string text = binaryToText(c.data.data(), static_cast<int>(c.data.size()), c.type, c.digits);
        for (int type : {DT_BIGINT, DT_UNSBIGINT, DT_INT, DT_DOUBLE, DT_FLOAT}) {
            SCOPED_TRACE(text + " into " + std::to_string(type));
            // Both variables begin with identical filler, so comparing the whole storage also
            // catches a stray write beyond the value or a partial write before a failure.
            Variable fromBinary(type, 8);
            Variable fromText(type, 8);
            const auto binaryFailure = failureOf([&] {
                toHostBinary(c.data.data(), static_cast<int>(c.data.size()), false, c.type, fromBinary.var, c.digits);
            });
            const auto textFailure = failureOf(
                [&] { toHost(text.data(), static_cast<int>(text.size()), false, c.type, fromText.var); });
            // Two successes compare equal as nullopt, and two failures only when their codes
            // match, so a different reason for refusing also fails the test.
            EXPECT_EQ(binaryFailure, textFailure);
            EXPECT_EQ(fromBinary.storage, fromText.storage);
        }
    }
    // The loop above proves only that the two paths agree. This pins the number itself: the
    // rounded 144113030000000000 and not the exact value of the float.
    const std::string real = bigEndian(0x5BFFFF05u, 4);
    Variable big(DT_BIGINT, 8);
    EXPECT_FALSE(toHostBinary(real.data(), 4, false, oid::Float4, big.var, kShortestFloatDigits));
    EXPECT_EQ(big.as<int64_t>(), 144113030000000000);
}

// A program may set a locale whose decimal separator is a comma (the terminal
// programs take the user's for ncurses); numbers still go and come in the server's
// notation.
TEST(ValueConversions, NumbersDoNotDependOnTheProcessLocale)
{
    // The name is copied into a string because a later setlocale call may overwrite the buffer it
    // returns. The destructor puts the locale back on each way out, including a skip or a failed
    // assertion, so tests that run later are not affected.
    struct Locale {
        std::string before = std::setlocale(LC_ALL, nullptr);
        ~Locale() { std::setlocale(LC_ALL, before.c_str()); }
    } restore;
    // Systems spell the encoding differently, so two names are tried. A failed setlocale leaves
    // the locale as it was.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale on this machine";

    Variable real(DT_DOUBLE, 8);
    real.indicator = 0;
    real.set(2.5);
    EXPECT_EQ(fromHost(real.var, oid::Float8).bytes, "2.5");
    Variable decimal(DT_DECIMAL, 5 | (2 << 8), 3);
    decimal.indicator = 0;
    // The nibbles are the digits 0 0 2 5 0 and the sign C, and scale 2 makes that 2.50. An integer
    // target rounds the half away from zero, to 3.
    std::memcpy(decimal.storage.data(), "\x00\x25\x0c", 3); // 2.50
    EXPECT_EQ(fromHost(decimal.var, oid::Int4).bytes, "3");

    Variable integer(DT_INT, 4);
    // A parser that followed the locale would stop at the point and see 2, so the result 3 shows
    // that the fraction was read.
    EXPECT_FALSE(toHost("2.5", 3, false, oid::Numeric, integer.var));
    EXPECT_EQ(integer.as<int32_t>(), 3);

    const std::string tenth = bigEndian(0x3FB999999999999Aull, 8); // 0.1
    // Formatting takes the digits argument, so two values of it are tried. Either would show "0,1"
    // if the locale reached the output.
    EXPECT_EQ(binaryToText(tenth.data(), 8, oid::Float8, 0), "0.1");
    EXPECT_EQ(binaryToText(tenth.data(), 8, oid::Float8, -14), "0.1");
}

TEST(ValueConversions, BinaryNumericsGiveTheirDisplayScale)
{
    // The weight is the power of 10000 of the first digit. With weight -2 the digit 1200 is 1200 /
    // 100000000, which is 0.000012. With weight 1 the digits 1 and 2 are 10000 + 2. The scale then
    // sets how many decimals show: 4500 after the point becomes .45 at scale 2.
    const struct {
        std::string data;
        const char *text;
    } cases[] = {
        {binaryNumeric(0, 0x0000, 2, {123, 4500}), "123.45"},
        {binaryNumeric(-1, 0x4000, 1, {5000}), "-0.5"},
        {binaryNumeric(1, 0x0000, 0, {1, 2}), "10002"},
        {binaryNumeric(1, 0x0000, 0, {1}), "10000"}, // trailing zero groups are left out
        {binaryNumeric(-2, 0x0000, 6, {1200}), "0.000012"},
        {binaryNumeric(0, 0x0000, 0, {}), "0"},
        {binaryNumeric(0, 0xC000, 0, {}), "NaN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(binaryToText(c.data.data(), static_cast<int>(c.data.size()), oid::Numeric), c.text);
    }
    // Ten bytes are the eight of the header and one digit, while the header announces two. The
    // digit count must be checked against the length before the digits are read.
    const std::string cut = binaryNumeric(0, 0, 2, {123, 4500}).substr(0, 10);
    EXPECT_EQ(failureOf([&] { binaryToText(cut.data(), 10, oid::Numeric); }), code::ConversionError);
}

// ---- packed decimals, both ways -----------------------------------------------------------

TEST(ValueConversions, DecimalVariablesRoundToTheirScaleAndKeepTheirPrecision)
{
    const int precision5scale2 = 5 | (2 << 8); // three bytes: five digits and the sign
    // Rounding comes before the precision check. 999.994 becomes 999.99 and fits, but 999.995
    // becomes 1000.00, six digits where five are allowed. 1234.5 fails the same way because scale
    // 2 makes it 1234.50. -0.005 rounds away from zero to -0.01.
    const struct {
        const char *text;
        std::string packed; // empty: out of range
    } cases[] = {
        {"123.456", "\x12\x34\x6c"},
        {"-123.45", "\x12\x34\x5d"},
        {"-0.005", std::string("\x00\x00\x1d", 3)},
        {"0", std::string("\x00\x00\x0c", 3)},
        {"999.994", "\x99\x99\x9c"},
        {"999.995", ""},
        {"1234.5", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The size is given as exactly the three packed bytes.
        Variable v(DT_DECIMAL, precision5scale2, 3);
        auto failure = failureOf(
            [&] { toHost(c.text, static_cast<int>(std::strlen(c.text)), false, oid::Numeric, v.var); });
        if (c.packed.empty()) {
            EXPECT_EQ(failure, code::ValueOutOfRange);
            continue;
        }
        ASSERT_EQ(failure, std::nullopt);
        EXPECT_EQ(v.bytes(0, 3), c.packed);
    }

    Variable in(DT_DECIMAL, precision5scale2, 3);
    // The same bytes as the -123.45 row above, now read as a parameter: the sign nibble D gives
    // the minus, and an integer target drops the .45 by rounding.
    std::memcpy(in.storage.data(), "\x12\x34\x5d", 3);
    in.indicator = 0;
    EXPECT_EQ(fromHost(in.var, oid::Numeric).bytes, "-123.45");
    EXPECT_EQ(fromHost(in.var, oid::Int4).bytes, "-123");
    // The nibble A stands where a digit belongs. It is refused rather than carried into the
    // number.
    std::memcpy(in.storage.data(), "\x12\x3a\x5d", 3);
    EXPECT_EQ(failureOf([&] { fromHost(in.var, oid::Numeric); }), code::ConversionError);
}

// ---- dates and times ----------------------------------------------------------------------

TEST(ValueConversions, ParseDateTimeFillsTheWholeRecord)
{
    SQLDATETIME r;
    // The day of the year counts from 0 as well: 31 days of January and 28 of February come before
    // the 29th, which gives 59.
    ASSERT_TRUE(parseDateTime("2024-02-29 13:45:30.5", r));
    // month counts from 0, the day of the week from Sunday: a Thursday in February
    EXPECT_EQ(fields(r), "2024 1 29 dow 4 doy 59 13:45:30.500000");

    ASSERT_TRUE(parseDateTime("24:00:00", r)); // the end of the day
    // The end of the day is stored as its last microsecond, so the hour stays within 0 to 23. A
    // text without a date leaves all the date fields at zero.
    EXPECT_EQ(fields(r), "0 0 0 dow 0 doy 0 23:59:59.999999");

    // 1900 and 2000 show both sides of the century rule for leap years: divisible by 100 is not
    // enough, divisible by 400 is. Trailing characters and empty text are refused, while a zone
    // offset and the T separator are accepted. Only the return value is checked, so r can be
    // reused.
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"2024-02-29", true},          {"2023-02-29", false}, {"1900-02-29", false}, {"2000-02-29", true},
        {"2024-13-01", false},         {"2024-04-31", false}, {"0001-01-01", true},  {"12:00:00+05:30", true},
        {"2024-01-01T10:00:00", true}, {"10:61:00", false},   {"", false},           {"2024-01-01x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDateTime(c.text, r), c.valid);
    }
}

TEST(ValueConversions, BinaryDatesCountFromTheYear2000)
{
    // Dates are signed 32-bit days, and timestamps and times are 64-bit microseconds. Day 59 is 31
    // + 28 days after 1 January, the leap day of 2000. Just before zero the split must round down:
    // -1 microsecond is the last microsecond of 1999-12-31, not a negative time on 2000-01-01.
    // Trailing zeros of the fraction are dropped.
    const struct {
        std::string data;
        sql::Oid type;
        const char *text;
    } cases[] = {
        {bigEndian(0, 4), oid::Date, "2000-01-01"},
        {bigEndian(0xFFFFFFFFu, 4), oid::Date, "1999-12-31"},
        {bigEndian(0x7FFFFFFFu, 4), oid::Date, "infinity"},
        {bigEndian(0, 8), oid::Timestamp, "2000-01-01 00:00:00"},
        {bigEndian(static_cast<uint64_t>(-1), 8), oid::Timestamp, "1999-12-31 23:59:59.999999"},
        {bigEndian(static_cast<uint64_t>(59 * kMicrosPerDay + 1500000), 8), oid::Timestamp, "2000-02-29 00:00:01.5"},
        {bigEndian(static_cast<uint64_t>((13 * 3600 + 45 * 60 + 30) * int64_t{1000000} + 250000), 8), oid::Time,
         "13:45:30.25"},
        // Next to the infinities: the split into days and microseconds does not overflow.
        {bigEndian(static_cast<uint64_t>(INT64_MIN + 1), 8), oid::Timestamp, "290279-12-22 19:59:05.224193 BC"},
        {bigEndian(static_cast<uint64_t>(INT64_MAX - 1), 8), oid::Timestamp, "294277-01-09 04:00:54.775806"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(binaryToText(c.data.data(), static_cast<int>(c.data.size()), c.type), c.text);
    }

    const std::string leapDay = bigEndian(static_cast<uint64_t>(59 * kMicrosPerDay + 1500000), 8);
    // The same value goes straight into a record, where the weekday and the day of the year have
    // to be worked out and not just copied.
    Variable record(DT_TIMESTAMP_STRUCT, sizeof(SQLDATETIME));
    EXPECT_FALSE(toHostBinary(leapDay.data(), 8, false, oid::Timestamp, record.var, kShortestFloatDigits));
    const auto r = record.as<SQLDATETIME>();
    EXPECT_EQ(fields(r), "2000 1 29 dow 2 doy 59 00:00:01.500000"); // a Tuesday
}

TEST(ValueConversions, DateTimeRecordsBecomeTheTargetsText)
{
    SQLDATETIME r{};
    ASSERT_TRUE(parseDateTime("2024-02-29 13:45:30.5", r));
    Variable v(DT_TIMESTAMP_STRUCT, sizeof r);
    v.set(r);
    v.indicator = 0;
    // The target type picks the part of the record that is sent, so a Date leaves out the time.
    // The fraction is written with all six digits here, unlike the trimmed text of binary results.
    EXPECT_EQ(fromHost(v.var, oid::Date).bytes, "2024-02-29");
    EXPECT_EQ(fromHost(v.var, oid::Timestamp).bytes, "2024-02-29 13:45:30.500000");

    // The date fields stay zero, and day 0 is no valid date. It is still accepted for a Time
    // target, which uses only the time of day.
    SQLDATETIME timeOnly{};
    timeOnly.hour = 8;
    timeOnly.minute = 5;
    v.set(timeOnly);
    EXPECT_EQ(fromHost(v.var, oid::Time).bytes, "08:05:00.000000");

    // The month is still 1, February, so the day has to be checked against the length of its
    // month; a plain limit of 31 would let it through.
    SQLDATETIME bad = r;
    bad.day = 30; // 30 February
    v.set(bad);
    EXPECT_EQ(failureOf([&] { fromHost(v.var, oid::Timestamp); }), code::ConversionError);
}

// ---- parameters: NULLs, numbers, lengths ---------------------------------------------------

TEST(ValueConversions, ParametersAreNullWithoutDataOrWithANegativeIndicator)
{
    Variable v(DT_INT, 4);
    // Real data is in place from the start, so the first NULL can come only from the negative
    // indicator. The pointers are then taken away one at a time: without an indicator the value
    // still counts, without data it doesn't.
    v.set(int32_t{7});
    v.indicator = -1;
    EXPECT_TRUE(fromHost(v.var, oid::Int4).null);
    v.indicator = 0;
    const PgValue seven = fromHost(v.var, oid::Int4);
    EXPECT_FALSE(seven.null);
    EXPECT_EQ(seven.bytes, "7");
    v.var.sqlind = nullptr; // no indicator: the value is present
    EXPECT_EQ(fromHost(v.var, oid::Int4).bytes, "7");
    v.var.sqldata = nullptr;
    EXPECT_TRUE(fromHost(v.var, oid::Int4).null);
}

TEST(ValueConversions, NumericParametersBecomeTheTargetsText)
{
    Variable real(DT_DOUBLE, 8);
    real.indicator = 0;
    // Integer targets get a rounded value because the server's integer input takes no fraction,
    // and a Bool gets "1". 1e300 is a valid double but far beyond 64 bits, so it must fail before
    // a cast to an integer, which would be undefined.
    const struct {
        double value;
        sql::Oid target;
        const char *text; // nullptr: out of range
    } cases[] = {
        {2.5, oid::Int4, "3"}, {-2.5, oid::Int8, "-3"},     {0.5, oid::Float8, "0.5"},
        {2.0, oid::Bool, "1"}, {1e300, oid::Int8, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " to " + std::to_string(c.target));
        real.set(c.value);
        if (!c.text) {
            EXPECT_EQ(failureOf([&] { fromHost(real.var, c.target); }), code::ValueOutOfRange);
            continue;
        }
        EXPECT_EQ(fromHost(real.var, c.target).bytes, c.text);
    }
    Variable big(DT_UNSBIGINT, 8);
    big.indicator = 0;
    // All 64 bits are set, so a conversion that treated the variable as signed would send -1.
    big.set(UINT64_MAX);
    EXPECT_EQ(fromHost(big.var, oid::Numeric).bytes, "18446744073709551615");
}

TEST(ValueConversions, StringParametersKeepTheirLengths)
{
    Variable fixed(DT_FIXCHAR, 4);
    fixed.indicator = 0;
    // Trailing blanks are part of a fixed variable and are sent as they stand; they are not
    // trimmed here.
    std::memcpy(fixed.storage.data(), "ab  ", 4);
    EXPECT_EQ(fromHost(fixed.var, oid::Bpchar).bytes, "ab  ");

    Variable bounded(DT_STRING, 8);
    bounded.indicator = 0;
    // The bytes behind the eighth are filler, not zero, so a read that ran past sqllen would add
    // garbage to the result.
    std::memcpy(bounded.storage.data(), "12345678", 8); // no terminator within sqllen
    EXPECT_EQ(fromHost(bounded.var, oid::Text).bytes, "12345678");

    Variable binary(DT_BINARY, 2 + 3);
    binary.indicator = 0;
    // Parameters use the length prefix as an input. The data holds a zero byte, so the length
    // can't come from searching for a terminator.
    binary.set(uint16_t{3});
    std::memcpy(binary.storage.data() + 2, "a\0b", 3);
    const PgValue raw = fromHost(binary.var, oid::Bytea);
    // Format 1 marks the bytes as the binary format, which lets them go unescaped.
    EXPECT_EQ(raw.format, 1);
    EXPECT_EQ(raw.bytes, std::string("a\0b", 3));
    // Text cannot hold a zero byte.
    EXPECT_EQ(failureOf([&] { fromHost(binary.var, oid::Text); }), code::ConversionError);

    // sqllen 5 less the two-byte prefix leaves room for 3, so a prefix of 4 would make the library
    // read past the variable. It is refused before the copy.
    binary.set(uint16_t{4}); // longer than the variable
    EXPECT_EQ(failureOf([&] { fromHost(binary.var, oid::Bytea); }), code::ValueOutOfRange);
}

} // namespace
