// The C interface itself: initialisation, descriptors, versions, messages, forms.
#include "tests/support/ClientLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

using qdbtest::ClientLibrary;
using qdbtest::ScopedSqlca;

namespace {

// Calls the library's exported C functions and checks their answers, for generations 7 and 6 in
// turn. Each parameterised test reaches the functions through the ClientLibrary that clientLibrary
// hands out for its generation, and results come back both as return values and as codes in the
// SQLCA. No test here ends up connected, so the codes expected are those given when there is no
// session. One test reads the version note from the loaded library's program headers, and a last
// one, fixed to generation 6, calls commit in its longer form.
class Api : public ::testing::TestWithParam<int> {
protected:
    ClientLibrary &lib = qdbtest::clientLibrary(GetParam());
};

TEST_P(Api, InitFillsTheSqlcaAndFiniReleasesIt)
{
    SQLCA ca;
    // The 0x5A fill makes each check below prove a write by db_init: a field left alone would hold
    // neither zero nor the expected text.
    std::memset(&ca, 0x5A, sizeof ca);
    ASSERT_NE(lib.db_init(&ca), 0);
    EXPECT_EQ(std::string(ca.sqlcaid, 5), "SQLCA");
    EXPECT_EQ(ca.sqlcabc, 136);
    EXPECT_EQ(ca.sqlcode, 0);
    // Reads the five-character state at byte 128 of the 136. The string ends at the first zero
    // byte, so db_init must also write a terminator behind the digits, over the 0x5A fill.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&ca) + 128), "00000");
    ASSERT_NE(lib.db_fini(&ca), 0);
    // After db_fini the SQLCA is unknown again: a clear error, no crash.
    EXPECT_EQ(lib.db_fini(&ca), 0);
    EXPECT_EQ(ca.sqlcode, -1001);
    EXPECT_EQ(lib.db_string_connect(&ca, "eng=x"), 0);
    EXPECT_EQ(ca.sqlcode, -1001);
    EXPECT_NE(qdbtest::errorText(lib, ca).find("db_init"), std::string::npos);
}

TEST_P(Api, NullPointersAreRefusedQuietly)
{
    EXPECT_EQ(lib.db_init(nullptr), 0);
    EXPECT_EQ(lib.db_string_connect(nullptr, "eng=x"), 0);
    // Starts non-empty, so the empty string expected below shows that the call wrote to the
    // buffer.
    char buffer[8] = "x";
    EXPECT_EQ(lib.sqlerror_message(nullptr, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(lib.sqlerror_message(nullptr, nullptr, 10), nullptr);
}

TEST_P(Api, VersionCheckAcceptsUpToItsGeneration)
{
    const uint32_t generation = static_cast<uint32_t>(GetParam());
    EXPECT_NE(lib.db_version_check(nullptr, 4), 0u);
    EXPECT_NE(lib.db_version_check(nullptr, 6), 0u);
    EXPECT_NE(lib.db_version_check(nullptr, generation), 0u);
    // Generation 6 accepts 4 and 6 but refuses 7; generation 7 accepts all three and refuses 8.
    EXPECT_EQ(lib.db_version_check(nullptr, generation + 1), 0u);
    EXPECT_EQ(lib.db_version_check(nullptr, 7) != 0, generation == 7);
}

TEST_P(Api, AllFortyFourEntryPointsAreExported)
{
    const char *names[] = {"db_init",
                           "db_fini",
                           "db_string_connect",
                           "db_string_disconnect",
                           "dbpp_commit",
                           "dbpp_rollback",
                           "dbpp_setoption",
                           "dbpp_getoption",
                           "db_start_engine",
                           "db_stop_engine",
                           "db_start_database",
                           "db_stop_database",
                           "db_find_engine",
                           "db_string_ping_server",
                           "db_locate_servers",
                           "db_is_working",
                           "db_cancel_request",
                           "db_connection_info",
                           "sql_needs_quotes",
                           "dbpp_prepare",
                           "dbpp_dropstmt",
                           "dbpp_execute_into",
                           "dbpp_execute_imm",
                           "dbpp_describe",
                           "dbpp_describe_cursor",
                           "dbpp_declare",
                           "dbpp_open",
                           "dbpp_explain",
                           "dbpp_fetch",
                           "dbpp_fetch_array",
                           "dbpp_get_data",
                           "dbpp_put_into",
                           "dbpp_update",
                           "dbpp_delete",
                           "dbpp_resume",
                           "dbpp_close",
                           "alloc_sqlda",
                           "alloc_sqlda_noind",
                           "free_sqlda",
                           "free_sqlda_noind",
                           "sqlerror_message",
                           "db_register_a_callback",
                           "db_backup",
                           "db_version_check"};
    // Stops the build when a name is added or dropped without changing the count, which the test's
    // name repeats.
    static_assert(sizeof names / sizeof names[0] == 44);
    for (const char *name : names)
        EXPECT_NO_THROW(lib.symbol(name)) << name;
    // Internals stay hidden.
    void *handle = dlopen(lib.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a library already in the process, so this checks the
    // copy under test and never loads a second one. The dlclose below gives back the reference
    // taken here.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN9qdbclient14findConnectionEPK5sqlca"), nullptr);
    dlclose(handle);
}

// Carries the path to look for into findNote and the version and text back out, as dl_iterate_phdr
// passes only one untyped pointer.
struct NoteSearch {
    std::string path;
    bool found = false;
    uint16_t version[4] = {};
    std::string text;
};

// Called once for each loaded object. Answering 0 moves on to the next object; 1 ends the walk
// once the note is found.
int findNote(dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<NoteSearch *>(data);
    if (!info->dlpi_name || search->path != info->dlpi_name)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        // Header addresses are relative to where the object was loaded, so the load base is added.
        const char *p = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
        const char *end = p + ph.p_memsz;
        // A note starts with three 4-byte words, the name size, descriptor size and type; fewer
        // than 12 bytes left cannot hold another.
        while (p + 12 <= end) {
            uint32_t namesz, descsz, type;
            std::memcpy(&namesz, p, 4);
            std::memcpy(&descsz, p + 4, 4);
            std::memcpy(&type, p + 8, 4);
            const char *name = p + 12;
            // Name and descriptor are each padded to a multiple of 4: a size of 5 takes 8 bytes, a
            // size of 8 stays 8.
            const char *desc = name + ((namesz + 3) & ~3u);
            // The size 8 counts the seven letters and their terminator. It is tested first, so
            // strcmp only runs on a name of that length.
            if (namesz == 8 && std::strcmp(name, "QuernDB") == 0 && type == 0x5156) {
                std::memcpy(search->version, desc, 8);
                // The descriptor holds four 16-bit version numbers, 8 bytes in all, then the text.
                // strnlen stops at the terminator or at the descriptor's end.
                search->text.assign(desc + 8, strnlen(desc + 8, descsz - 8));
                search->found = true;
                return 1;
            }
            p = desc + ((descsz + 3) & ~3u);
        }
    }
    return 0;
}

TEST_P(Api, CarriesTheProductVersionNote)
{
    NoteSearch search;
    search.path = lib.path();
    dl_iterate_phdr(findNote, &search);
    ASSERT_TRUE(search.found);
    EXPECT_EQ(search.version[0], GetParam());
    // Takes two characters, a one-digit generation and its dot, such as "7.".
    EXPECT_EQ(search.text.substr(0, 2), std::to_string(GetParam()) + ".");
    EXPECT_EQ(search.text, std::to_string(search.version[0]) + "." + std::to_string(search.version[1]) + "." +
                               std::to_string(search.version[2]) + "." + std::to_string(search.version[3]));
}

TEST_P(Api, AllocSqldaOwnsOneIndicatorPerVariable)
{
    SQLDA *da = lib.alloc_sqlda(3);
    ASSERT_NE(da, nullptr);
    EXPECT_EQ(da->sqln, 3);
    EXPECT_EQ(da->sqld, 0);
    const char *begin = reinterpret_cast<const char *>(da);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(da->sqlvar[i].sqlind, nullptr);
        const char *ind = reinterpret_cast<const char *>(da->sqlvar[i].sqlind);
        // The indicators lie in the same block as the descriptor: behind the last of the three
        // variables and before the end that sqldabc gives.
        EXPECT_GE(ind, begin + offsetof(SQLDA, sqlvar) + 3 * sizeof(SQLVAR));
        EXPECT_LT(ind, begin + da->sqldabc);
        *da->sqlvar[i].sqlind = -1;
    }
    lib.free_sqlda(da);

    SQLDA *plain = lib.alloc_sqlda_noind(2);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->sqln, 2);
    EXPECT_EQ(plain->sqlvar[0].sqlind, nullptr);
    EXPECT_EQ(plain->sqlvar[1].sqlind, nullptr);
    lib.free_sqlda_noind(plain);

    SQLDA *empty = lib.alloc_sqlda(0); // the driver's probe descriptor
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->sqln, 0);
    lib.free_sqlda(empty);
    EXPECT_EQ(lib.alloc_sqlda(40000), nullptr);
}

TEST_P(Api, NeedsQuotesAnswersWithWarning200)
{
    ScopedSqlca ca(lib);
    // Covers capitals, reserved words, a leading digit, a space, the empty name and a non-ASCII
    // byte. In the last name the v ends the hex escape, as it is not a hex digit.
    struct Case {
        const char *name;
        bool needs;
    } cases[] = {{"customer", false}, {"order_2", false}, {"_x$", false}, {"Customer", true}, {"select", true},
                 {"user", true},      {"2nd", true},      {"a b", true},  {"", true},         {"na\xe9ve", true}};
    for (const auto &c : cases) {
        EXPECT_EQ(lib.sql_needs_quotes(ca.get(), c.name), c.needs ? 1u : 0u) << c.name;
        EXPECT_EQ(ca.code(), c.needs ? 200 : 0) << c.name;
    }
}

TEST_P(Api, NotConnectedIsMinus101)
{
    ScopedSqlca ca(lib);
    // The commit's outcome is read from the SQLCA alone, while the disconnect below is checked by
    // both its return value and its code.
    lib.dbpp_commit(ca.get(), 0u);
    EXPECT_EQ(ca.code(), -101);
    EXPECT_EQ(lib.db_string_disconnect(ca.get(), nullptr), 0);
    EXPECT_EQ(ca.code(), -101);
    EXPECT_EQ(lib.db_is_working(ca.get()), 0);
    EXPECT_EQ(lib.db_cancel_request(ca.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Generations, Api, ::testing::Values(7, 6), qdbtest::GenerationName());

// The long form checks its caller record: a generation-6 call without one is refused.
TEST(LongForm, MissingCallerInfoIsAnError)
{
    ClientLibrary &lib = qdbtest::clientLibrary(6);
    ScopedSqlca ca(lib);
    // Both generations export the name dbpp_commit, but this form takes a caller record as its
    // second argument, so the address is cast to the long signature before the call.
    auto commit = reinterpret_cast<dbpp_commit_long_fn>(lib.symbol("dbpp_commit"));
    commit(ca.get(), nullptr, 0);
    EXPECT_EQ(ca.code(), -1002);
    commit(ca.get(), lib.callerInfo(), 0);
    EXPECT_EQ(ca.code(), -101); // the record is accepted; there is just no connection
}

} // namespace
