/*
 * Tells whether a name has to be quoted to survive as a PostgreSQL identifier, and makes names for
 * server objects. The quoting test keeps no state: it checks length, then characters, then a
 * sorted word table. The name maker shares a random part and a counter between threads under one
 * mutex.
 */
#include "client/src/identifiers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <random>

namespace qdbclient {

namespace {

// PostgreSQL's reserved key words (those that cannot be column names), sorted.
constexpr std::string_view kReserved[] = {
    "all",
    "analyse",
    "analyze",
    "and",
    "any",
    "array",
    "as",
    "asc",
    "asymmetric",
    "authorization",
    "binary",
    "both",
    "case",
    "cast",
    "check",
    "collate",
    "collation",
    "column",
    "concurrently",
    "constraint",
    "create",
    "cross",
    "current_catalog",
    "current_date",
    "current_role",
    "current_schema",
    "current_time",
    "current_timestamp",
    "current_user",
    "default",
    "deferrable",
    "desc",
    "distinct",
    "do",
    "else",
    "end",
    "except",
    "false",
    "fetch",
    "for",
    "foreign",
    "freeze",
    "from",
    "full",
    "grant",
    "group",
    "having",
    "ilike",
    "in",
    "initially",
    "inner",
    "intersect",
    "into",
    "is",
    "isnull",
    "join",
    "lateral",
    "leading",
    "left",
    "like",
    "limit",
    "localtime",
    "localtimestamp",
    "natural",
    "not",
    "notnull",
    "null",
    "offset",
    "on",
    "only",
    "or",
    "order",
    "outer",
    "overlaps",
    "placing",
    "primary",
    "references",
    "returning",
    "right",
    "select",
    "session_user",
    "similar",
    "some",
    "symmetric",
    "system_user",
    "table",
    "tablesample",
    "then",
    "to",
    "trailing",
    "true",
    "union",
    "unique",
    "user",
    "using",
    "variadic",
    "verbose",
    "when",
    "where",
    "window",
    "with",
};
// The binary search needs this order; a word added out of place stops the build instead of being
// missed at run time.
static_assert(std::is_sorted(std::begin(kReserved), std::end(kReserved)));

bool reserved(std::string_view word)
{
    return std::binary_search(std::begin(kReserved), std::end(kReserved), word);
}

} // namespace

bool identifierNeedsQuotes(std::string_view name) noexcept
{
    // Counts bytes, not characters. The empty test must come first, since name[0] is read below.
    if (name.empty() || name.size() > 63)
        return true;
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!lower(name[0]) && name[0] != '_')
        return true;
    for (char c : name)
        if (!lower(c) && !digit(c) && c != '_' && c != '$')
            return true;
    // The table is lower case and the match exact, which suffices here: "Order" has already
    // returned true in the loop, "order" is caught now.
    return reserved(name);
}

std::string uniqueServerName(std::string_view prefix)
{
    // Drawn again in a forked child, which would otherwise count on from its parent's names.
    static std::mutex mutex;
    static pid_t drawnFor = 0;
    static std::string processPart;
    static uint64_t count = 0;
    std::lock_guard lock(mutex);
    if (drawnFor != getpid()) {
        std::random_device seed;
        const uint64_t bits = (static_cast<uint64_t>(seed()) << 32) ^ seed();
        constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        processPart.clear();
        // Stops on length, not at zero, so a small value is padded with '0' and the part always
        // has twelve characters.
        for (uint64_t v = bits; processPart.size() < 12; v /= 36)
            processPart += kDigits[v % 36];
        // Recorded only after the draw: if random_device throws, the next call draws again.
        drawnFor = getpid();
        count = 0;
    }
    // Counts while the lock is held, so two threads never get the same number; the first name ends
    // in "_1".
    return std::string(prefix) + processPart + "_" + std::to_string(++count);
}

} // namespace qdbclient
