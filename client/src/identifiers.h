#pragma once
#include <string_view>

namespace qdbclient {

// True when `name` cannot be written as a plain SQL identifier on PostgreSQL: empty,
// not of letters, digits, '_' and '$' starting with a letter or '_', holding capitals
// (PostgreSQL folds plain identifiers to lower case) or a reserved word.
bool identifierNeedsQuotes(std::string_view name) noexcept;

} // namespace qdbclient
