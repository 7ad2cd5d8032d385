#pragma once
// PRIVATE: what the parts of the cursor share: open, close and fetch (cursor.cpp), windows
// and prefetch (cursor_windows.cpp), the position index (cursor_copy.cpp), keysets
// (cursor_keyset.cpp), long data (cursor_long.cpp).
#include "client/src/connection.h"
#include "client/src/cursor.h"

#include <cstdint>
#include <string>

namespace qdbclient::cursor_detail {

// The first window of a result is small: its row size is not known yet.
constexpr int kFirstWindowRows = 64;

// Walking a held result backwards costs about this many rows walked forwards (the server
// reads a tuple store on disk backwards tuple by tuple).
constexpr int64_t kBackwardCost = 25;

// A jump that would walk the server cursor over more rows than this is a far jump: it
// starts the position index, and each later one sends its next slice.
constexpr int64_t kIndexJump = 50000;

int64_t tagCount(PGresult *r);
// One step that runs `sql` with the statement's bound inputs.
Send withInputs(const std::string &sql, const Statement &s, const BoundInputs &b);
// One step without parameters; results in `format` (0 text, 1 binary).
Send plain(const std::string &sql, int format = 0);
// A name for a server object of the library's (a cursor, a table): `prefix` and a
// number no other name of this process has.
std::string serverObjectName(const char *prefix);

} // namespace qdbclient::cursor_detail
