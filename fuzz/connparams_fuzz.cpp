// Fuzz target: the connection-parameter parser of the client library. Any input must
// either parse or fail with a parse error (-95); nothing else may escape.
#include "client/src/connparams.h"
#include "client/src/errors.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        const qdbclient::ConnectParams p = qdbclient::parseConnectParams(text);
        for (const qdbclient::HostPort &h : p.hosts)
            if (h.port < 0 || h.port > 65535)
                std::abort();
        if (p.databaseFile)
            (void)qdbclient::baseName(*p.databaseFile);
    } catch (const qdbclient::Error &e) {
        if (e.sqlcode() != qdbclient::code::ParseError)
            std::abort();
    }
    return 0;
}
