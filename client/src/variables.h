#pragma once
// Connection-level variables (CREATE VARIABLE / SET / DROP VARIABLE). The library holds
// them itself: they live as long as the server session and take values of any size
// without a round trip per piece.
#include "client/src/sql_types.h"
#include "client/src/values.h"

#include <map>
#include <string>

namespace qdbclient {

struct Variable {
    sql::SqlType type;
    bool null = true;  // a new variable is NULL
    std::string value; // raw bytes for binary types, the server's text form otherwise
};

class Variables {
public:
    // Names are compared without regard to case; callers pass lower-case names.
    void create(const std::string &name, const sql::SqlType &type);
    void drop(const std::string &name);
    Variable &get(const std::string &name);
    const sql::SqlType *type(const std::string &name) const;

    // SET name = value, with a value already converted to the variable's type.
    static void assign(Variable &v, const PgValue &value);
    // SET name = name || value; a NULL on either side counts as empty.
    static void append(Variable &v, const PgValue &value);
    // The value for a parameter of server type `target`.
    static PgValue valueFor(const Variable &v, sql::Oid target);

private:
    std::map<std::string, Variable> vars_;
};

// The longest identifier the server accepts, in bytes.
inline constexpr std::size_t kMaxVariableName = 63;
// Lower-case variable name from a zero-terminated host text (type 600); reads at most
// kMaxVariableName + 1 bytes and throws Error(InvalidArgument) when no terminator is
// among them.
std::string variableName(const char *text);

} // namespace qdbclient
