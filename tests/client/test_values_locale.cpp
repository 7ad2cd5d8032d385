// The value conversions under a locale whose decimal separator is a comma: a program
// (or the terminal layer) that calls setlocale must not change what numbers read as or
// what is sent to the server.
#include "client/src/errors.h"
#include "client/src/values.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

using namespace qdbclient;
namespace oid = qdbclient::sql::oid;

namespace {

// Switches the whole process to de_DE.UTF-8 for one test and back afterwards.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (setup.sh makes it with localedef)";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

struct Variable {
    std::vector<unsigned char> storage;
    int16_t indicator = 0;
    SQLVAR var{};
    Variable(int sqltype, int sqllen) : storage(static_cast<std::size_t>(sqllen) + 16, 0)
    {
        var.sqltype = static_cast<int16_t>(sqltype);
        var.sqllen = static_cast<int16_t>(sqllen);
        var.sqldata = storage.data();
        var.sqlind = &indicator;
    }
    std::string text() const { return reinterpret_cast<const char *>(storage.data()); }
    template <class T>
    T as() const
    {
        T value;
        std::memcpy(&value, storage.data(), sizeof value);
        return value;
    }
};

TEST_F(CommaLocale, ServerTextsReadAsTheyDoInTheCLocale)
{
    struct Case {
        const char *text;
        sql::Oid type;
        int hostType;
        int sqllen;
        double number;     // for 480/482
        const char *shown; // for 460 and 484 (through its text)
    };
    const Case cases[] = {
        {"1.25", oid::Numeric, DT_DOUBLE, 8, 1.25, nullptr},
        {"-0.5", oid::Numeric, DT_FLOAT, 4, -0.5, nullptr},
        {"1.5e3", oid::Float8, DT_DOUBLE, 8, 1500, nullptr},
        {"12345678901234567890.123456789", oid::Numeric, DT_DOUBLE, 8, 12345678901234567890.123456789, nullptr},
        {"2.5", oid::Numeric, DT_INT, 4, 3, nullptr}, // halves away from zero
        {"-2.5", oid::Numeric, DT_BIGINT, 8, -3, nullptr},
        {"1.25", oid::Numeric, DT_DECIMAL, 5 | (2 << 8), 0, "1.25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Variable v(c.hostType, c.sqllen);
        ASSERT_NO_THROW(toHost(c.text, static_cast<int>(std::strlen(c.text)), false, c.type, v.var));
        switch (c.hostType) {
        case DT_DOUBLE:
            EXPECT_EQ(v.as<double>(), c.number);
            break;
        case DT_FLOAT:
            EXPECT_EQ(v.as<float>(), static_cast<float>(c.number));
            break;
        case DT_INT:
            EXPECT_EQ(v.as<int32_t>(), static_cast<int32_t>(c.number));
            break;
        case DT_BIGINT:
            EXPECT_EQ(v.as<int64_t>(), static_cast<int64_t>(c.number));
            break;
        default: {
            // A packed decimal goes back to the server as the same text.
            const PgValue back = fromHost(v.var, oid::Numeric);
            EXPECT_EQ(back.bytes, c.shown);
        }
        }
    }
}

TEST_F(CommaLocale, ParametersAndFloatTextsKeepTheirPoint)
{
    for (double d : {2.5, 0.1, -1e-300, 1.7976931348623157e308}) {
        SCOPED_TRACE(d);
        Variable v(DT_DOUBLE, 8);
        std::memcpy(v.storage.data(), &d, 8);
        const PgValue p = fromHost(v.var, oid::Float8);
        EXPECT_EQ(p.bytes.find(','), std::string::npos) << p.bytes;
        // What goes out reads back as the same double.
        Variable back(DT_DOUBLE, 8);
        toHost(p.bytes.data(), static_cast<int>(p.bytes.size()), false, oid::Float8, back.var);
        EXPECT_EQ(back.as<double>(), d);
    }
    // A packed decimal into an integer column rounds exactly, without a double.
    Variable dec(DT_DECIMAL, 20 | (1 << 8));
    const char *big = "922337203685477580.5";
    toHost(big, static_cast<int>(std::strlen(big)), false, oid::Numeric, dec.var);
    EXPECT_EQ(fromHost(dec.var, oid::Int8).bytes, "922337203685477581");
    // Floats shown with fewer digits than exact (extra_float_digits below 1) keep their point.
    const std::string binary("\x40\x04\x00\x00\x00\x00\x00\x00", 8); // 2.5
    EXPECT_EQ(binaryToText(binary.data(), 8, oid::Float8, 0), "2.5");
    Variable text(DT_STRING, 32);
    toHostBinary(binary.data(), 8, false, oid::Float8, text.var, 0);
    EXPECT_EQ(text.text(), "2.5");
}

} // namespace
