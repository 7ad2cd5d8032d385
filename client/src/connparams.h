#pragma once
// Connection parameters: "key=value;key=value". Keys are case-insensitive; a value may
// be quoted with ' or " (a doubled quote inside stands for one); links takes a list of
// protocols with parameters in parentheses: links=tcpip(host=db1;port=5432).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qdbclient {

// One network server to try: a host name or address, and its port (0: 5432).
struct HostPort {
    std::string host; // empty: localhost
    int port = 0;
};

struct ConnectParams {
    std::optional<std::string> engine;         // eng, enginename, servername
    std::optional<std::string> database;       // dbn, databasename
    std::optional<std::string> databaseFile;   // dbf, databasefile
    std::optional<std::string> user;           // uid, userid
    std::optional<std::string> password;       // pwd, password
    std::optional<std::string> charset;        // cs, charset
    std::optional<std::string> connectionName; // con, connectionname
    bool autostart = false;                    // start, autostart: start a personal engine on connect
    // links=tcpip(...),tcpip(...) or host=a:5432,b:5433: network servers, tried in order
    bool tcpip = false;
    std::vector<HostPort> hosts; // empty: localhost:5432
    // load_balance_hosts=random: the hosts are tried in a random order on each connect
    bool loadBalanceHosts = false;
    // request_timeout: a request running longer is cancelled (0: none); cancel_timeout:
    // how long a cancel waits for the server to take it.
    std::chrono::milliseconds requestTimeout{0};
    std::chrono::milliseconds cancelTimeout{5000};
    // Passed to libpq as they are, under libpq's keyword, once checked: TLS, timeouts,
    // keepalives, target_session_attrs.
    std::vector<std::pair<std::string, std::string>> libpqOptions;
};

inline constexpr size_t kMaxParamsLength = 65536;

// Throws Error -95 naming the offending key (never a value: it may be a password).
ConnectParams parseConnectParams(std::string_view text);

// One piece of a connection string as parseConnectParams reads it: its key as written
// (lower case), its value (unquoted; a links value as written) and where the piece lies
// in the text (from after the ';' before it to the ';' after it, blanks included).
struct ConnectPiece {
    std::string key;
    std::string value;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The pieces of a connection string, in order; throws as parseConnectParams does. The
// tools ask this (not a reading of their own) what a string holds.
std::vector<ConnectPiece> connectPieces(std::string_view text);

// libpq's host and port lists for `hosts` ("a,b" and "5432,5433"); localhost:5432 when empty.
struct HostLists {
    std::string hosts;
    std::string ports;
};
HostLists libpqHostLists(const std::vector<HostPort> &hosts);

// The file-name part of a path without its last extension: /data/sales.db -> sales.
std::string baseName(std::string_view path);

} // namespace qdbclient
