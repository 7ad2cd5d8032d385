#pragma once
// Connection parameters: "key=value;key=value". Keys are case-insensitive; a value may
// be quoted with ' or " (a doubled quote inside stands for one); links takes a list of
// protocols with parameters in parentheses: links=tcpip(host=db1;port=5432).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qdbclient {

struct ConnectParams {
    std::optional<std::string> engine;         // eng, enginename, servername
    std::optional<std::string> database;       // dbn, databasename
    std::optional<std::string> databaseFile;   // dbf, databasefile
    std::optional<std::string> user;           // uid, userid
    std::optional<std::string> password;       // pwd, password
    std::optional<std::string> charset;        // cs, charset
    std::optional<std::string> connectionName; // con, connectionname
    bool autostart = false;                    // start, autostart: start a personal engine on connect
    // links=tcpip(...): a network server
    bool tcpip = false;
    std::string host; // empty: localhost
    int port = 0;     // 0: 5432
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

// The file-name part of a path without its last extension: /data/sales.db -> sales.
std::string baseName(std::string_view path);

} // namespace qdbclient
