// Fuzz target: what the terminal tools read of a connection string before the client
// library sees it: whether it gives a password or a database file, and the user and
// password they take out of it. For any string the client library parses, the tools
// find what the library finds, and what they pass on after taking the user and the
// password out parses to the same parameters less those two.
#include "client/src/connparams.h"
#include "client/src/errors.h"
#include "tools/qdbsql/statements.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::optional<qdbclient::ConnectParams> parse(std::string_view text)
{
    try {
        return qdbclient::parseConnectParams(text);
    } catch (const qdbclient::Error &) {
        return std::nullopt;
    }
}

bool sameHosts(const std::vector<qdbclient::HostPort> &a, const std::vector<qdbclient::HostPort> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].host != b[i].host || a[i].port != b[i].port)
            return false;
    return true;
}

bool sameRest(const qdbclient::ConnectParams &a, const qdbclient::ConnectParams &b)
{
    return a.engine == b.engine && a.database == b.database && a.databaseFile == b.databaseFile &&
           a.charset == b.charset && a.connectionName == b.connectionName && a.autostart == b.autostart &&
           a.tcpip == b.tcpip && sameHosts(a.hosts, b.hosts) &&
           a.loadBalanceHosts == b.loadBalanceHosts && a.requestTimeout == b.requestTimeout &&
           a.cancelTimeout == b.cancelTimeout && a.libpqOptions == b.libpqOptions;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<qdbclient::ConnectParams> params = parse(text);
    if (!params) {
        // Still read without a fault.
        std::string copy(text);
        (void)qdbsql::HasPassword(text);
        (void)qdbsql::TakeParameter(copy, {"uid", "userid"});
        return 0;
    }
    if (qdbsql::HasPassword(text) != params->password.has_value())
        std::abort();
    if (qdbsql::HasParameter(text, {"dbf", "databasefile"}) != params->databaseFile.has_value())
        std::abort();
    std::string rest(text);
    const std::string user = qdbsql::TakeParameter(rest, {"uid", "userid"});
    const std::string password = qdbsql::TakeParameter(rest, {"pwd", "password"});
    if (user != params->user.value_or("") || password != params->password.value_or(""))
        std::abort();
    const std::optional<qdbclient::ConnectParams> passedOn = parse(rest);
    if (!passedOn || passedOn->user || passedOn->password || !sameRest(*passedOn, *params))
        std::abort();
    return 0;
}
