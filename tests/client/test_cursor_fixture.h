#pragma once
// A connection to the fixture's server through one generation of the client library,
// with the few steps cursor tests repeat: run SQL, read one integer, prepare, declare and
// open, fetch blocks of integers.
#include "client/include/qdb_esql.h"
#include "tests/support/ClientLibrary.h"
#include "tests/support/PgFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace cursortest {

struct SqldaDeleter {
    const qdbtest::ClientLibrary *lib;
    void operator()(SQLDA *d) const { lib->free_sqlda(d); }
};
using Sqlda = std::unique_ptr<SQLDA, SqldaDeleter>;

inline std::string connectString()
{
    auto &s = qdbtest::server();
    return "uid=" + s.user() + ";pwd=" + s.password() + ";dbn=postgres;links=tcpip(host=" + s.host() +
           ";port=" + std::to_string(s.port()) + ")";
}

// `count` integer variables (one column, `count` rows, or `count` columns of one row).
struct IntBlock {
    Sqlda da;
    std::vector<int32_t> values;
    std::vector<int16_t> ind;
    IntBlock(const qdbtest::ClientLibrary &lib, int count)
        : da(lib.alloc_sqlda_noind(static_cast<uint32_t>(count)), SqldaDeleter{&lib}),
          values(static_cast<std::size_t>(count), 0), ind(static_cast<std::size_t>(count), 0)
    {
        da->sqld = static_cast<int16_t>(count);
        for (int i = 0; i < count; ++i) {
            da->sqlvar[i].sqltype = DT_INT | QDB_NULLS_ALLOWED;
            da->sqlvar[i].sqllen = 4;
            da->sqlvar[i].sqldata = &values[static_cast<std::size_t>(i)];
            da->sqlvar[i].sqlind = &ind[static_cast<std::size_t>(i)];
        }
    }
    SQLDA *get() { return da.get(); }
};

class CursorFixture : public ::testing::TestWithParam<int> {
protected:
    const qdbtest::ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
    SQLCA ca{};

    void SetUp() override
    {
        ASSERT_NE(lib.db_init(&ca), 0);
        lib.db_string_connect(&ca, connectString().c_str());
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    void TearDown() override
    {
        lib.db_string_disconnect(&ca, "");
        lib.db_fini(&ca);
    }
    std::string message() { return qdbtest::errorText(lib, ca); }
    Sqlda makeSqlda(int n) { return Sqlda(lib.alloc_sqlda(static_cast<uint32_t>(n)), SqldaDeleter{&lib}); }

    void exec(const std::string &sql)
    {
        lib.dbpp_execute_imm(&ca, sql.c_str(), 0u);
        ASSERT_EQ(ca.sqlcode, 0) << sql << ": " << message();
        lib.dbpp_commit(&ca, 0u);
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
    a_sql_statement_number prepare(const std::string &sql)
    {
        a_sql_statement_number n = 0;
        lib.dbpp_prepare(&ca, nullptr, "QDB", &n, sql.c_str(), nullptr, 0u);
        EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
        return n;
    }
    // The integer the query `sql` gives (one row, one column), -1 when it is NULL.
    int scalar(const std::string &sql)
    {
        IntBlock one(lib, 1);
        a_sql_statement_number n = prepare(sql);
        lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, nullptr, one.get());
        EXPECT_EQ(ca.sqlcode, 0) << sql << ": " << message();
        lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
        return one.ind[0] < 0 ? -1 : one.values[0];
    }
    // Prepares, declares and opens `cursor`; leaves the open's outcome in the SQLCA.
    a_sql_statement_number open(const char *cursor, const std::string &sql, uint32_t options = 2,
                                SQLDA *input = nullptr, int16_t blockSize = 0)
    {
        a_sql_statement_number n = prepare(sql);
        lib.dbpp_declare(&ca, cursor, nullptr, "QDB", &n, options);
        EXPECT_EQ(ca.sqlcode, 0) << message();
        lib.dbpp_open(&ca, cursor, nullptr, "QDB", &n, input, blockSize, int16_t{0}, options);
        return n;
    }
    void fetch(const char *cursor, uint16_t type, int32_t offset, SQLDA *out, uint16_t count)
    {
        lib.dbpp_fetch_array(&ca, cursor, type, offset, out, int16_t{0}, uint16_t{0}, count);
    }
    void move(const char *cursor, uint16_t type, int32_t offset)
    {
        lib.dbpp_fetch(&ca, cursor, type, offset, static_cast<SQLDA *>(nullptr), int16_t{0}, uint16_t{0});
    }
    // The single value of the row the cursor stands on (re-read with a relative 0).
    int32_t current(const char *cursor)
    {
        IntBlock one(lib, 1);
        lib.dbpp_fetch(&ca, cursor, uint16_t{2}, 0, one.get(), int16_t{0}, uint16_t{0});
        EXPECT_EQ(ca.sqlcode, 0) << message();
        return one.values[0];
    }
    void setOption(const char *name, const char *value)
    {
        Sqlda d = makeSqlda(1);
        d->sqld = 1;
        d->sqlvar[0].sqltype = DT_STRING;
        d->sqlvar[0].sqllen = static_cast<int16_t>(std::strlen(value) + 1);
        d->sqlvar[0].sqldata = const_cast<char *>(value);
        lib.dbpp_setoption(&ca, 1, 0, name, d.get());
        ASSERT_EQ(ca.sqlcode, 0) << message();
    }
};

} // namespace cursortest
