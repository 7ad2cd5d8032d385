#pragma once
#include <string>
#include <string_view>

namespace qdbclient {

// True when `name` cannot be written as a plain SQL identifier on PostgreSQL: empty,
// not of letters, digits, '_' and '$' starting with a letter or '_', holding capitals
// (PostgreSQL folds plain identifiers to lower case) or a reserved word.
bool identifierNeedsQuotes(std::string_view name) noexcept;

// A name for one of the library's server objects (a prepared statement, a cursor, a
// table of its own): `prefix`, a part drawn at random once in each process, and a count.
// Unique across connections and processes, so that behind a transaction pooler, which
// hands one server session to client after client, no client's name ever reaches
// another client's object: a switch gives "does not exist" instead.
std::string uniqueServerName(std::string_view prefix);

} // namespace qdbclient
