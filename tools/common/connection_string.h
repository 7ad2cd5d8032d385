// What the tools read of a connection string themselves ("key=value;key=value", keys in
// any case, a value quoted with ' or " when it starts with one, a doubled quote inside
// standing for one), read as the client library reads it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qdbtools {

// The connection string gives one of Keys (lower-case), as in {"pwd", "password"}.
bool HasParameter(std::string_view ConnectionString, std::initializer_list<std::string_view> Keys);
inline bool HasPassword(std::string_view ConnectionString) {
  return HasParameter(ConnectionString, {"pwd", "password"});
}
// Takes the pieces of one of Keys out of the connection string and returns the last
// one's value without its quotes (empty when none).
std::string TakeParameter(std::string& ConnectionString, std::initializer_list<std::string_view> Keys);

}  // namespace qdbtools
