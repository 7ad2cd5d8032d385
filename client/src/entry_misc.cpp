// Entry points that need no server: initialisation, descriptors, messages, versions.
#include "client/src/entry.h"
#include "client/src/identifiers.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace qdbclient;

namespace {

// libpq and the TLS, PKCS#11 and Kerberos libraries below it keep thread-local state and
// exit handlers that outlive an unload: once this library is loaded they stay for the
// life of the process, whatever the application later does with this library itself.
__attribute__((constructor)) void keepLibpqLoaded()
{
    dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

// Each dbpp_ entry point has the calling form of this build.
#ifdef QDB_ESQL_LONG_FORM
#define QDB_CHECK_FORM(name) static_assert(std::is_same_v<decltype(&name), name##_long_fn>, #name)
#else
// The comparison runs at compile time: the macro pastes the function name onto a type suffix, so
// dbpp_open is held against dbpp_open_short_fn here. If a signature drifts from its declared
// pointer type, the build stops and names the function.
#define QDB_CHECK_FORM(name) static_assert(std::is_same_v<decltype(&name), name##_short_fn>, #name)
#endif
QDB_CHECK_FORM(dbpp_commit);
QDB_CHECK_FORM(dbpp_rollback);
QDB_CHECK_FORM(dbpp_setoption);
QDB_CHECK_FORM(dbpp_getoption);
QDB_CHECK_FORM(dbpp_prepare);
QDB_CHECK_FORM(dbpp_dropstmt);
QDB_CHECK_FORM(dbpp_execute_into);
QDB_CHECK_FORM(dbpp_execute_imm);
QDB_CHECK_FORM(dbpp_describe);
QDB_CHECK_FORM(dbpp_describe_cursor);
QDB_CHECK_FORM(dbpp_declare);
QDB_CHECK_FORM(dbpp_open);
QDB_CHECK_FORM(dbpp_explain);
QDB_CHECK_FORM(dbpp_fetch);
QDB_CHECK_FORM(dbpp_fetch_array);
QDB_CHECK_FORM(dbpp_get_data);
QDB_CHECK_FORM(dbpp_put_into);
QDB_CHECK_FORM(dbpp_update);
QDB_CHECK_FORM(dbpp_delete);
QDB_CHECK_FORM(dbpp_resume);
QDB_CHECK_FORM(dbpp_close);
// These three take no caller information, so one pointer type serves both calling forms and the
// macro is not needed.
static_assert(std::is_same_v<decltype(&db_init), db_init_fn>);
static_assert(std::is_same_v<decltype(&db_version_check), db_version_check_fn>);
static_assert(std::is_same_v<decltype(&db_locate_servers), db_locate_servers_fn>);

extern "C" uint16_t db_init(SQLCA *sqlca)
{
    if (!sqlca)
        return 0;
    try {
        // The caller's memory may hold anything, so the whole block is wiped first. The
        // eye-catcher and length must be set here because clearSqlca leaves sqlcaid and sqlcabc
        // alone.
        std::memset(sqlca, 0, sizeof *sqlca);
        std::memcpy(sqlca->sqlcaid, "SQLCA   ", 8);
        sqlca->sqlcabc = sizeof(SQLCA);
        clearSqlca(*sqlca);
        // A second db_init on the same SQLCA starts afresh.
        removeConnection(sqlca);
        // Later lookups go by this pointer, so the program must keep using the same SQLCA; a copy
        // at another address is not registered.
        addConnection(sqlca);
        return 1;
    } catch (...) {
        // No exception may cross into a C caller. There is no connection to hand to report, hence
        // the nullptr.
        report(*sqlca, nullptr, Error(code::MemoryExhausted, defaultMessage(code::MemoryExhausted)));
        return 0;
    }
}

extern "C" uint16_t db_fini(SQLCA *sqlca)
{
    if (!sqlca)
        return 0;
    // Clearing comes before the lookup so that a NotInitialised error written below is not wiped
    // again. A second db_fini on the same SQLCA ends in that branch and returns 0.
    clearSqlca(*sqlca);
    if (!findConnection(sqlca)) {
        report(*sqlca, nullptr, Error(code::NotInitialised, defaultMessage(code::NotInitialised)));
        return 0;
    }
    removeConnection(sqlca);
    return 1;
}

extern "C" uint32_t db_version_check(SQLCA *, uint32_t generation)
{
    // A caller of the same or a lower generation gets 1, a higher one gets 0. The SQLCA is not
    // read, so this works before db_init.
    return generation <= static_cast<uint32_t>(kGeneration) ? 1 : 0;
}

extern "C" char *sqlerror_message(SQLCA *sqlca, char *buffer, int32_t max)
{
    // With no room for even the terminator, the buffer is handed back untouched.
    if (!buffer || max <= 0)
        return buffer;
    buffer[0] = '\0';
    if (!sqlca)
        return buffer;
    try {
        std::string text;
        auto conn = findConnection(sqlca);
        // The recorded full text counts only while its code still equals sqlcode; otherwise it
        // belongs to another outcome. The next choice is sqlerrmc, read by length because a full
        // field has no terminating NUL, and bounded by the field size in case sqlerrml is larger.
        // The table text comes last.
        if (conn && conn->lastMessageCode == sqlca->sqlcode && !conn->lastMessage.empty())
            text = conn->lastMessage;
        else if (sqlca->sqlerrml > 0)
            text.assign(sqlca->sqlerrmc,
                        std::min<size_t>(static_cast<size_t>(sqlca->sqlerrml), sizeof sqlca->sqlerrmc));
        else
            text = defaultMessage(sqlca->sqlcode);
        // One byte is kept for the terminator: with max 10 and a text of 25 bytes, 9 bytes are
        // copied and the NUL goes to index 9.
        const size_t n = std::min(text.size(), static_cast<size_t>(max) - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    } catch (...) {
        buffer[0] = '\0';
    }
    return buffer;
}

namespace {

// One block: header, the variables, then (alloc_sqlda) one indicator per variable.
SQLDA *allocate(uint32_t count, bool indicators) noexcept
{
    // sqln is a signed 16-bit field, so 32767 is the largest count it can hold.
    if (count > 32767)
        return nullptr;
    // A count of 0 still reserves one variable, while sqln stays 0.
    const size_t vars = std::max<uint32_t>(count, 1);
    const size_t head = offsetof(SQLDA, sqlvar) + vars * sizeof(SQLVAR);
    // For a count of 3 with indicators, the block is the header, three SQLVARs and three int16_t,
    // and the indicators begin at offset head.
    const size_t size = head + (indicators ? vars * sizeof(int16_t) : 0);
    auto *da = static_cast<SQLDA *>(std::calloc(1, size));
    if (!da)
        return nullptr;
    std::memcpy(da->sqldaid, "SQLDA   ", 8);
    da->sqldabc = static_cast<int32_t>(size);
    da->sqln = static_cast<int16_t>(count);
    da->sqld = 0;
    if (indicators) {
        // The indicators live inside the same block, so a single free releases them too, and they
        // must not be freed or used on their own afterwards.
        auto *ind = reinterpret_cast<int16_t *>(reinterpret_cast<char *>(da) + head);
        for (uint32_t i = 0; i < count; ++i)
            da->sqlvar[i].sqlind = &ind[i];
    }
    return da;
}

} // namespace

extern "C" SQLDA *alloc_sqlda(uint32_t count)
{
    return allocate(count, true);
}
extern "C" SQLDA *alloc_sqlda_noind(uint32_t count)
{
    return allocate(count, false);
}
extern "C" void free_sqlda(SQLDA *sqlda)
{
    std::free(sqlda);
}
extern "C" void free_sqlda_noind(SQLDA *sqlda)
{
    // Only the descriptor block is released; buffers that the program hung on its variables remain
    // the program's to free.
    std::free(sqlda);
}

extern "C" uint32_t sql_needs_quotes(SQLCA *sqlca, const char *name)
{
    bool needs = false;
    withConnection(sqlca, QDB_NO_CALLER, Form::Plain, [&](Connection &conn) {
        if (!name)
            throw Error(code::InvalidArgument, "sql_needs_quotes: no name given");
        // The answer is also left in the SQLCA as a warning. If the name is missing, needs stays
        // false and the result is 0, so a caller tells that case from a plain no by sqlcode.
        needs = identifierNeedsQuotes(name);
        if (needs)
            conn.warn(code::NeedsQuotes, defaultMessage(code::NeedsQuotes));
    });
    return needs ? 1 : 0;
}

extern "C" void db_register_a_callback(SQLCA *sqlca, QDB_CALLBACK_INDEX index, qdb_callback callback)
{
    withConnection(sqlca, QDB_NO_CALLER, Form::Plain, [&](Connection &conn) {
        Callbacks &cb = conn.callbacks;
        // A C caller may pass any integer; read it as one, since an enumeration value
        // outside the enumerators is not a value C++ may hold.
        std::underlying_type_t<QDB_CALLBACK_INDEX> number;
        static_assert(sizeof number == sizeof index);
        std::memcpy(&number, &index, sizeof number);
        switch (number) {
        case QDB_CALLBACK_START:
            // The pointer is stored as given, so a null callback removes the earlier one;
            // db_start_engine tests for null before calling.
            cb.start = reinterpret_cast<qdb_sqlca_callback>(callback);
            break;
        case QDB_CALLBACK_WAIT:
            cb.wait = reinterpret_cast<qdb_sqlca_callback>(callback);
            break;
        case QDB_CALLBACK_FINISH:
            cb.finish = reinterpret_cast<qdb_sqlca_callback>(callback);
            break;
        case QDB_CALLBACK_MESSAGE:
            cb.message = reinterpret_cast<qdb_message_callback>(callback);
            break;
        case QDB_CALLBACK_CONN_DROPPED:
            cb.dropped = reinterpret_cast<qdb_dropped_callback>(callback);
            break;
        default:
            throw Error(code::InvalidArgument,
                        "db_register_a_callback: unknown callback type " + std::to_string(number));
        }
    });
}
