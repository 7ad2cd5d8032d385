// Misuse of the C interface answers a code and touches nothing: descriptors whose counts
// or lengths cannot hold what their types need, NULLs for variables without an
// indicator, missing descriptors and codes outside their enumeration.
#include "tests/client/test_cursor_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using cursortest::CursorFixture;

namespace {

// Hands faulty descriptors and codes to the client library and checks the answer code and that
// refused calls left the caller's memory alone. The table of Misuse entries drives most of it: run
// builds a descriptor with one variable from an entry, passes it to the step that Call selects,
// and returns the code of that step alone. Filled guard bytes and a preset indicator value reveal
// a write. The second test covers what the table cannot express, a missing update descriptor and
// callback numbers.
enum class Call { ExecuteOutput, ExecuteInput, FetchOutput, OpenInput, GetData };

// One faulty call and the code it must answer. sqllen is what the descriptor claims and room is
// what the buffer really has, so an entry can set them apart.
struct Misuse {
    const char *what;
    Call call;
    const char *sql;
    int type;
    int sqllen;
    std::size_t room; // bytes of the data buffer the variable points at
    bool indicator;
    int sqld; // of a descriptor with sqln 1
    int expected;
};

constexpr int kGuard = 32; // bytes behind the buffer that must stay as they were
constexpr unsigned char kFill = 0xAB;
constexpr int16_t kIndicatorBefore = 77;

class DescriptorChecks : public CursorFixture {
protected:
    // Runs one misuse; the answer code, with the buffer and indicator checked untouched.
    int run(const Misuse &m)
    {
        std::vector<unsigned char> data(m.room + kGuard, kFill);
        if (m.call == Call::ExecuteInput && m.room > 0) {
            // An input text of letters (text in any character set) ends within its room.
            std::fill(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(m.room - 1), 'a');
            data[m.room - 1] = 0;
        }
        const std::vector<unsigned char> before = data;
        int16_t ind = kIndicatorBefore;
        cursortest::Sqlda da(lib.alloc_sqlda_noind(1), cursortest::SqldaDeleter{&lib});
        da->sqld = static_cast<int16_t>(m.sqld);
        da->sqlvar[0].sqltype = static_cast<int16_t>(m.type | QDB_NULLS_ALLOWED);
        da->sqlvar[0].sqllen = static_cast<int16_t>(m.sqllen);
        da->sqlvar[0].sqldata = data.data();
        da->sqlvar[0].sqlind = m.indicator ? &ind : nullptr;
        int answer = 0;
        switch (m.call) {
        case Call::ExecuteOutput:
        case Call::ExecuteInput: {
            a_sql_statement_number n = prepare(m.sql);
            SQLDA *in = m.call == Call::ExecuteInput ? da.get() : nullptr;
            SQLDA *out = m.call == Call::ExecuteOutput ? da.get() : nullptr;
            lib.dbpp_execute_into(&ca, nullptr, "QDB", &n, in, out);
            answer = ca.sqlcode;
            lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
            break;
        }
        case Call::FetchOutput:
        case Call::OpenInput:
        case Call::GetData: {
            a_sql_statement_number n = open("misuse", m.sql, 2, m.call == Call::OpenInput ? da.get() : nullptr);
            if (m.call == Call::OpenInput) {
                answer = ca.sqlcode;
            } else if (m.call == Call::FetchOutput) {
                fetch("misuse", 1, 1, da.get(), 1);
                answer = ca.sqlcode;
            } else {
                move("misuse", 1, 1);
                EXPECT_EQ(ca.sqlcode, 0) << message();
                lib.dbpp_get_data(&ca, "misuse", uint16_t{1}, 0, da.get(), uint16_t{0});
                answer = ca.sqlcode;
            }
            lib.dbpp_close(&ca, "misuse");
            lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);
            break;
        }
        }
        lib.dbpp_rollback(&ca, 0u);
        if (answer < 0) {
            EXPECT_EQ(data, before) << "the buffer was written";
            EXPECT_EQ(ind, kIndicatorBefore) << "the indicator was written";
        }
        return answer;
    }
};

TEST_P(DescriptorChecks, BadDescriptorsAnswerACodeAndWriteNothing)
{
    const char *shortText = "select 'abcdef'::varchar(10)";
    const char *longText = "select repeat('x', 100)";
    // Lengths and counts that cannot be right answer -1003, and a NULL with nowhere to report it
    // answers -181. A varchar has a 2-byte count in front of its text, so sqllen 1 is refused
    // while 2 is enough for an empty text. For a decimal, 2 | (5 << 8) means precision 2 and scale
    // 5. The entries at the end expect 0 and keep the checks from becoming too strict.
    const Misuse cases[] = {
        {"448 without room for its count", Call::ExecuteOutput, shortText, DT_VARCHAR, 1, 1, true, 1, -1003},
        {"524 without room for its count", Call::FetchOutput, "select '\\x0102'::bytea", DT_BINARY, 1, 1, true, 1,
         -1003},
        {"448 of sqllen 0 through a cursor", Call::FetchOutput, shortText, DT_VARCHAR, 0, 0, true, 1, -1003},
        {"a piece into a 524 of sqllen 1", Call::GetData, longText, DT_BINARY, 1, 1, true, 1, -1003},
        {"a piece into a 448 of sqllen 0", Call::GetData, longText, DT_VARCHAR, 0, 0, true, 1, -1003},
        {"460 with a negative sqllen", Call::ExecuteOutput, shortText, DT_STRING, -5, 0, true, 1, -1003},
        {"460 without room for the terminator", Call::FetchOutput, shortText, DT_STRING, 0, 0, true, 1, -1003},
        {"384 without room for the terminator", Call::ExecuteOutput, "select date '2024-01-02'", DT_DATE, 0, 0, true, 1,
         -1003},
        {"452 with a negative sqllen", Call::FetchOutput, shortText, DT_FIXCHAR, -1, 0, true, 1, -1003},
        {"484 of precision 0", Call::ExecuteOutput, "select 1.5::numeric", DT_DECIMAL, 0, 4, true, 1, -1003},
        {"484 with a scale above its precision", Call::FetchOutput, "select 1.5::numeric", DT_DECIMAL, 2 | (5 << 8), 2,
         true, 1, -1003},
        {"more variables in use than allocated", Call::ExecuteOutput, shortText, DT_STRING, 20, 20, true, 2, -1003},
        {"a negative count in use", Call::FetchOutput, shortText, DT_STRING, 20, 20, true, -1, -1003},
        {"input 448 without room for its count", Call::ExecuteInput, "select ?::text", DT_VARCHAR, 1, 1, true, 1,
         -1003},
        {"input 460 with a negative sqllen", Call::ExecuteInput, "select ?::text", DT_STRING, -1, 4, true, 1, -1003},
        {"input descriptor using more than it has", Call::OpenInput, "select ?::int", DT_INT, 4, 4, true, 2, -1003},
        {"NULL into an int without indicator", Call::ExecuteOutput, "select null::int", DT_INT, 4, 4, false, 1, -181},
        {"NULL through a cursor without indicator", Call::FetchOutput, "select null::int", DT_INT, 4, 4, false, 1,
         -181},
        {"NULL text without indicator", Call::ExecuteOutput, "select null::text", DT_STRING, 8, 8, false, 1, -181},
        {"a NULL piece without indicator", Call::GetData, "select null::text", DT_VARCHAR, 8, 8, false, 1, -181},
        // The lengths the checks leave alone.
        {"448 with room for its count only", Call::ExecuteOutput, "select ''::varchar(3)", DT_VARCHAR, 2, 2, true, 1,
         0},
        {"input 460 read to its terminator", Call::ExecuteInput, "select ?::text", DT_STRING, 0, 4, true, 1, 0},
        {"NULL with an indicator", Call::FetchOutput, "select null::int", DT_INT, 4, 4, true, 1, 0},
    };
    for (const Misuse &m : cases) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(run(m), m.expected) << message();
    }
}

TEST_P(DescriptorChecks, MissingDescriptorsAndUnknownCodesAreRefused)
{
    exec("drop table if exists misuse_" + std::to_string(GetParam()));
    exec("create table misuse_" + std::to_string(GetParam()) + " (k int primary key, v int)");
    exec("insert into misuse_" + std::to_string(GetParam()) + " values (1, 10)");
    // Option 4096 opens the cursor writable. With the move to a row below, the missing descriptor
    // is the only thing wrong with the update.
    a_sql_statement_number n = open("upd", "select k, v from misuse_" + std::to_string(GetParam()), 4096);
    ASSERT_EQ(ca.sqlcode, 0) << message();
    move("upd", 1, 1);
    lib.dbpp_update(&ca, "upd", nullptr);
    EXPECT_EQ(ca.sqlcode, -1003) << "an update without the columns to change";
    lib.dbpp_close(&ca, "upd");
    lib.dbpp_dropstmt(&ca, nullptr, "QDB", &n);

    // A C caller can pass any number where the header says QDB_CALLBACK_INDEX: call the
    // entry point as one would.
    using RegisterByNumber = void (*)(SQLCA *, int, qdb_callback);
    const auto registerByNumber = reinterpret_cast<RegisterByNumber>(lib.symbol("db_register_a_callback"));
    // Takes in a negative number and a large one besides the small ones, so a check at one end
    // only would not pass.
    for (int index : {3, 6, 9, 99, -1}) {
        registerByNumber(&ca, index, nullptr);
        EXPECT_EQ(ca.sqlcode, -1003) << "callback index " << index;
    }
    // The same null callback is accepted with a known index, which shows that the calls above were
    // refused for their number.
    lib.db_register_a_callback(&ca, QDB_CALLBACK_MESSAGE, nullptr);
    EXPECT_EQ(ca.sqlcode, 0) << message();
}

INSTANTIATE_TEST_SUITE_P(Generations, DescriptorChecks, ::testing::Values(7, 6), qdbtest::GenerationName());

} // namespace
